#include "common/database.h"

#include "common/change_context.h"
#include "common/lone_surrogates.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <atomic>
#include <cmath>
#include <limits>
#include <sqlite3.h>

namespace zelmar {

namespace {

// The page cache of a Local database, in KiB (negative: SQLite's unit for a size in KiB).
constexpr int kLocalCacheKiB = -131072;

} // namespace

DatabaseError::DatabaseError(const QString& message, int code)
    : ZelmarError(message)
    , m_code(code)
{
}

bool DatabaseError::isConstraint() const
{
    // Only the primary code is compared because open() turns on extended codes, so an extended
    // code such as SQLITE_CONSTRAINT_UNIQUE still counts; a type mismatch counts as a constraint
    // too.
    return (m_code & 0xff) == SQLITE_CONSTRAINT || (m_code & 0xff) == SQLITE_MISMATCH;
}

// --- Statement ---------------------------------------------------------------------------

Statement::Statement(Database& db, const QString& sql)
    : m_db(&db)
{
    if (!db.isOpen())
        throw DatabaseError(QStringLiteral("the database is not open"));
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = nullptr;
    // Only the first statement in the text is prepared, and the tail is not used. The persistent
    // flag suits statements that are kept and run many times.
    const int rc = sqlite3_prepare_v3(
        db.handle(), utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &m_stmt, &tail);
    if (rc != SQLITE_OK)
        throw DatabaseError(QStringLiteral("%1\n%2").arg(db.lastError(), sql), rc);
    // Text holding only blanks or comments prepares without an error but yields no statement.
    if (!m_stmt)
        throw DatabaseError(QStringLiteral("empty statement"));
}

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db)
    , m_stmt(other.m_stmt)
{
    // The source keeps its database pointer but no statement, so its destructor finalizes nothing.
    other.m_stmt = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        // Finalizing a null statement is a no-op in SQLite, so assigning into a moved-from
        // Statement needs no check.
        sqlite3_finalize(m_stmt);
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        other.m_stmt = nullptr;
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::check(int rc, const char* what) const
{
    if (rc != SQLITE_OK)
        throw DatabaseError(QStringLiteral("%1: %2").arg(QLatin1String(what), m_db->lastError()), rc);
}

int Statement::parameterIndex(const char* name) const
{
    const int i = sqlite3_bind_parameter_index(m_stmt, name);
    // SQLite returns 0 for a name the statement does not contain.
    if (i == 0)
        throw DatabaseError(QStringLiteral("no parameter %1").arg(QLatin1String(name)));
    return i;
}

int Statement::parameterCount() const
{
    return sqlite3_bind_parameter_count(m_stmt);
}

void Statement::bindText(int index, const QString& text)
{
    // A null QString binds as empty text, not NULL; bindNull gives NULL.
    bindText(index, text.isNull() ? u"" : reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

void Statement::bindText(int index, const char16_t* text, qsizetype length)
{
    // UTF-16 keeps the text exactly as the program holds it, except half a character: SQLite
    // would join a lone surrogate to the unit after it, so it is refused instead.
    if (const qsizetype lone = loneSurrogateAt(length, [text](qsizetype i) { return text[i]; }); lone >= 0)
        throw DatabaseError(QStringLiteral("text of parameter %1 refused: %2")
                                .arg(index)
                                .arg(loneSurrogateText(QStringView(text, length), lone)));
    // The length is in bytes, two per unit. SQLITE_TRANSIENT makes SQLite copy the text, so the
    // caller's buffer may go away after the call.
    check(sqlite3_bind_text16(m_stmt, index, text, int(length * 2), SQLITE_TRANSIENT), "bind");
}

void Statement::bindDouble(int index, double value)
{
    check(sqlite3_bind_double(m_stmt, index, value), "bind");
}

void Statement::bindInt64(int index, qint64 value)
{
    check(sqlite3_bind_int64(m_stmt, index, value), "bind");
}

void Statement::bindNull(int index)
{
    check(sqlite3_bind_null(m_stmt, index), "bind");
}

void Statement::bind(int index, const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        bindNull(index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        bindInt64(index, value.toBool() ? -1 : 0); // Yes/No columns hold -1 for yes
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        bindInt64(index, value.toLongLong());
        break;
    case QMetaType::ULongLong:
        // Values above the qint64 range are stored as doubles rather than wrapping negative; above
        // 2^53 this rounds them.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            bindDouble(index, double(value.toULongLong()));
        else
            bindInt64(index, qint64(value.toULongLong()));
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        bindDouble(index, value.toDouble());
        break;
    case QMetaType::QDateTime:
        // Dates are stored as OLE day numbers that carry local wall-clock time.
        bindDouble(index, oleDayFromDateTime(value.toDateTime()));
        break;
    case QMetaType::QDate:
        // A date alone binds as midnight of that day, which is a whole day number.
        bindDouble(index, oleDayFromDateTime(QDateTime(value.toDate(), QTime(0, 0))));
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        check(sqlite3_bind_blob(m_stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT), "bind");
        break;
    }
    default:
        // Any type not listed binds as its text form.
        bindText(index, value.toString());
        break;
    }
}

void Statement::bind(const char* name, const QVariant& value)
{
    bind(parameterIndex(name), value);
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    const QString message = m_db->lastError();
    const int ext = sqlite3_extended_errcode(m_db->handle());
    sqlite3_reset(m_stmt);
    // The statement is reset before the throw so it can be stepped again. The extended code is
    // preferred, with the step's own code as fallback.
    throw DatabaseError(message, ext ? ext : rc);
}

int Statement::exec()
{
    while (step()) { }
    // This is the row count of the last completed INSERT, UPDATE or DELETE on the connection. The
    // reset afterwards lets the statement run again, and it keeps the bindings.
    const int changed = sqlite3_changes(m_db->handle());
    sqlite3_reset(m_stmt);
    return changed;
}

void Statement::reset()
{
    sqlite3_reset(m_stmt);
    // Unlike the reset in exec(), this also clears every binding to NULL.
    sqlite3_clear_bindings(m_stmt);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

QString Statement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_stmt, column));
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

QString Statement::text(int column) const
{
    const void* p = sqlite3_column_text16(m_stmt, column);
    if (!p)
        return QString();
    // The byte count is taken after the UTF-16 conversion, so halving it gives the number of
    // units.
    return QString(reinterpret_cast<const QChar*>(p), sqlite3_column_bytes16(m_stmt, column) / 2);
}

double Statement::toDouble(int column) const
{
    return sqlite3_column_double(m_stmt, column);
}

qint64 Statement::toInt64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QVariant Statement::value(int column) const
{
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        // Integers come back as qlonglong, so a Yes/No column reads as -1 or 0, not as a bool.
        return QVariant(qlonglong(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, column));
    case SQLITE_TEXT:
        return QVariant(text(column));
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        return QVariant(QByteArray(p, sqlite3_column_bytes(m_stmt, column)));
    }
    default:
        return QVariant();
    }
}

// --- Database ----------------------------------------------------------------------------

Database::Database(const QString& path, Mode mode)
{
    open(path, mode);
}

Database::Database(Database&& other) noexcept
    : m_db(other.m_db)
    , m_path(std::move(other.m_path))
{
    other.m_db = nullptr;
}

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        close();
        m_db = other.m_db;
        m_path = std::move(other.m_path);
        other.m_db = nullptr;
    }
    return *this;
}

Database::~Database()
{
    close();
}

QString Database::lastError() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("database not open");
}

void Database::open(const QString& path, Mode mode)
{
    close();
    // NOMUTEX leaves the connection without its own mutex, so two threads must not use it at the
    // same time.
    int flags = SQLITE_OPEN_NOMUTEX;
    flags |= mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // The database files are made from templates; opening a missing one is an error, never a
    // silently created empty database.
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A handle can come back even when opening fails, so it is closed here; a null handle
        // means SQLite could not allocate one.
        const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        sqlite3_close(db);
        throw DatabaseError(QStringLiteral("cannot open %1: %2").arg(path, message), rc);
    }
    m_db = db;
    m_path = path;
    // Extended codes let DatabaseError carry subtypes such as the kind of constraint, which
    // isConstraint masks away.
    sqlite3_extended_result_codes(m_db, 1);
    // A double-quoted word must always mean a name; as a literal it could silently turn into
    // a column of the same name.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    registerJetFunctions(m_db);
    registerChangeContextFunctions(m_db);
    try {
        if (mode == Mode::Local) {
            // A page cache that holds the examinee table of a large province: with the default
            // few megabytes, each pass over a track reads its pages again from the file, and a
            // transaction that touches more rows than the cache holds writes the same pages to
            // the log more than once. Pages are taken as used, so a small database costs little.
            execScript(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA cache_size=%1;")
                           .arg(kLocalCacheKiB));
        } else if (mode == Mode::Shared) {
            // Shared mode waits up to 30 seconds for another connection's lock before reporting
            // busy. DELETE journaling works without the -wal and -shm files that WAL needs beside
            // the database.
            sqlite3_busy_timeout(m_db, 30000);
            execScript(QStringLiteral("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"));
        }
        // Foreign keys are switched off in every mode.
        execScript(QStringLiteral("PRAGMA foreign_keys=OFF;"));
    } catch (...) {
        close();
        throw;
    }
}

void Database::close()
{
    if (m_db) {
        // close_v2 puts off the real close until every statement still prepared on the handle is
        // finalized.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void Database::execScript(const QString& sql)
{
    if (!m_db)
        throw DatabaseError(QStringLiteral("the database is not open"));
    char* error = nullptr;
    // sqlite3_exec runs each statement of the text in order and stops at the first error.
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : lastError();
        sqlite3_free(error);
        throw DatabaseError(message, sqlite3_extended_errcode(m_db));
    }
}

int Database::exec(const QString& sql, const QVariantList& values)
{
    Statement st(*this, sql);
    // Values bind to ?1, ?2 and so on, in list order.
    for (int i = 0; i < values.size(); ++i)
        st.bind(i + 1, values.at(i));
    return st.exec();
}

QVariant Database::scalar(const QString& sql, const QVariantList& values)
{
    Statement st(*this, sql);
    for (int i = 0; i < values.size(); ++i)
        st.bind(i + 1, values.at(i));
    // Only the first column of the first row is read; when there is no row, an invalid QVariant
    // comes back.
    return st.step() ? st.value(0) : QVariant();
}

QStringList Database::tableNames()
{
    QStringList names;
    Statement st(*this,
        QStringLiteral("SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                       "ORDER BY name"));
    while (st.step())
        names << st.text(0);
    return names;
}

QString Database::storedTableName(const QString& name)
{
    // Matched ignoring case; the name comes back as stored, and empty when no table matches.
    Statement st(*this, QStringLiteral("SELECT name FROM sqlite_schema WHERE type='table' AND name=?1 COLLATE NOCASE"));
    st.bindText(1, name);
    return st.step() ? st.text(0) : QString();
}

bool Database::hasTable(const QString& name)
{
    return !storedTableName(name).isEmpty();
}

std::vector<Database::Column> Database::columns(const QString& table)
{
    std::vector<Column> out;
    // pk is the column's position in the primary key and 0 when the column is not part of it, so
    // any value above 0 marks a key column.
    Statement st(*this, QStringLiteral("SELECT name, type, pk FROM pragma_table_info(?1)"));
    st.bindText(1, table);
    while (st.step())
        out.push_back(Column { st.text(0), st.text(1), st.toInt64(2) > 0 });
    return out;
}

void Database::attach(const QString& path, const QString& alias)
{
    // The path binds as a parameter; the alias cannot, so it is checked and quoted instead.
    exec(QStringLiteral("ATTACH DATABASE ?1 AS %1").arg(quotedIdentifier(alias)), { path });
}

void Database::detach(const QString& alias)
{
    execScript(QStringLiteral("DETACH DATABASE %1").arg(quotedIdentifier(alias)));
}

void Database::begin()
{
    // IMMEDIATE takes the write lock at once, so a locked database fails here rather than at the
    // first write.
    execScript(QStringLiteral("BEGIN IMMEDIATE"));
}

void Database::commit()
{
    execScript(QStringLiteral("COMMIT"));
}

void Database::rollback()
{
    // Does nothing when no transaction is open.
    if (m_db && !sqlite3_get_autocommit(m_db))
        execScript(QStringLiteral("ROLLBACK"));
}

bool Database::inTransaction() const
{
    return m_db && !sqlite3_get_autocommit(m_db);
}

Transaction::Transaction(Database& db)
    : m_db(db)
{
    // Inside an open transaction a savepoint is used, so an inner Transaction can roll back only
    // its own work.
    if (m_db.inTransaction()) {
        // The counter is shared by the whole process and atomic, so savepoint names stay distinct
        // across nested scopes and threads.
        static std::atomic<int> counter { 0 };
        m_savepoint = QStringLiteral("sp%1").arg(++counter);
        m_db.execScript(QStringLiteral("SAVEPOINT ") + m_savepoint);
    } else {
        m_db.begin();
    }
}

Transaction::~Transaction()
{
    if (m_done)
        return;
    try {
        // Without commit(), the whole transaction is rolled back, or only the work since the
        // savepoint, which is then released. Errors are swallowed because a destructor must not
        // throw.
        if (m_savepoint.isEmpty())
            m_db.rollback();
        else
            m_db.execScript(QStringLiteral("ROLLBACK TO %1; RELEASE %1").arg(m_savepoint));
    } catch (...) {
    }
}

void Transaction::commit()
{
    if (m_savepoint.isEmpty())
        m_db.commit();
    else
        m_db.execScript(QStringLiteral("RELEASE ") + m_savepoint);
    // Set only after the commit has succeeded, so a commit that throws still leaves the rollback
    // to the destructor.
    m_done = true;
}

bool isPlainIdentifier(const QString& name)
{
    // Accepts 1 to 128 ASCII letters, digits or underscores; spaces, quotes and any other
    // character are refused.
    if (name.isEmpty() || name.size() > 128)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_'))
            return false;
    }
    return true;
}

QString quotedIdentifier(const QString& name)
{
    if (!isPlainIdentifier(name))
        throw DatabaseError(QStringLiteral("\"%1\" is not a valid table or column name").arg(name));
    // No quote character can pass the check, so wrapping the name in double quotes needs no
    // escaping.
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// --- Dates ---------------------------------------------------------------------------------

namespace {
const QDateTime& oleEpoch()
{
    // Day 0 of the OLE scale, taken in UTC so that no offset or daylight change enters the
    // arithmetic.
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    return epoch;
}
} // namespace

double oleDayFromDateTime(const QDateTime& localTime)
{
    // Wall-clock fields, no zone shift: the day number carries local time.
    const QDateTime wall(localTime.date(), localTime.time(), Qt::UTC);
    const qint64 ms = oleEpoch().msecsTo(wall);
    const qint64 msPerDay = 86400000;
    qint64 day = ms / msPerDay;
    // C++ division truncates toward zero, so a time before the epoch gives a negative remainder,
    // which is moved into the previous day here. For 1899-12-29 12:00, ms is -43,200,000, so day 0
    // and rest -43,200,000 become day -1 and rest 43,200,000.
    qint64 rest = ms % msPerDay;
    if (rest < 0) {
        day -= 1;
        rest += msPerDay;
    }
    // Before the epoch the integer part is the day and the fraction still the time of day:
    // 1899-12-29 12:00 is -1.5.
    if (day < 0)
        return double(day) - double(rest) / msPerDay;
    return double(day) + double(rest) / msPerDay;
}

QDateTime dateTimeFromOleDay(double value)
{
    // trunc keeps the day of -1.5 at -1, and the magnitude of the fraction is added forward as the
    // time of day, giving 1899-12-29 12:00 again.
    double whole = std::trunc(value);
    const double fraction = std::fabs(value - whole);
    // The time of day is rounded to whole milliseconds.
    const qint64 ms = qint64(std::llround(fraction * 86400000.0));
    const QDateTime wall = oleEpoch().addDays(qint64(whole)).addMSecs(ms);
    // The wall-clock fields are returned as local time, with no zone shift.
    return QDateTime(wall.date(), wall.time());
}

QString jetNumberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    // Whole numbers below 1e15 print with no decimal point: 3.0 gives "3".
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    // 'g' with 15 significant digits switches to exponent form for very large or very small
    // values.
    QString text = QString::number(value, 'g', 15);
    const qsizetype e = text.indexOf(QLatin1Char('e'));
    if (e < 0)
        return text;
    // Exponents as the dialect writes them: "1E+20", "1.5E-07".
    QString mantissa = text.left(e);
    const int exponent = text.mid(e + 1).toInt();
    // The mantissa is kept as printed, the sign of the exponent is always written, and the
    // exponent is padded to at least two digits: an exponent of -7 becomes "E-07".
    return mantissa + (exponent < 0 ? QStringLiteral("E-") : QStringLiteral("E+"))
        + QStringLiteral("%1").arg(std::abs(exponent), 2, 10, QLatin1Char('0'));
}

} // namespace zelmar
