/*
 * Compacts the database file in five stages: fold the write-ahead log into the file, write a
 * vacuumed copy beside it under compactionCopyPath's name, check that copy's integrity, flush it
 * to disk, and rename it over the original. Every failing stage goes through the one fail lambda,
 * which records the stage and error and removes the copy, so the original is untouched until the
 * rename. Connection and run close each connection and finalize each statement on every return.
 * The fault callback can make any stage fail, mostly after that stage's real work is done.
 */
#include "store/compaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace zelmar {

namespace {

// One raw connection, closed on every path.
class Connection {
public:
    // The open's result code is kept for ok(). A handle given back by a failed open is still
    // closed by the destructor. The busy timeout lets the checkpoint wait up to 2 seconds for
    // another connection's lock before it reports busy.
    Connection(const QString& path, int flags)
    {
        const QByteArray name = QFile::encodeName(path);
        m_rc = sqlite3_open_v2(name.constData(), &m_db, flags, nullptr);
        if (m_rc == SQLITE_OK)
            sqlite3_busy_timeout(m_db, 2000);
    }
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return m_rc == SQLITE_OK; }
    QString error() const { return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory"); }
    sqlite3* handle() const { return m_db; }
    // The handle is cleared whatever the result, so the destructor never closes it twice. Only
    // compactDatabase's explicit call looks at the result: a failed close there fails the
    // compaction.
    bool close()
    {
        if (!m_db)
            return true;
        const int rc = sqlite3_close(m_db);
        m_db = nullptr;
        return rc == SQLITE_OK;
    }

private:
    sqlite3* m_db = nullptr;
    // Starts as an error, so ok() is false until an open succeeds.
    int m_rc = SQLITE_ERROR;
};

// Runs one statement with an optional text parameter; the first row's columns go to `row`.
bool run(sqlite3* db, const char* sql, const QString* param, QStringList* row, QString& error)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    if (param) {
        const QByteArray utf8 = param->toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because utf8 goes away at
        // the closing brace, before the statement is stepped.
        sqlite3_bind_text(stmt, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    // Only the first row is kept. The remaining rows are stepped through so the statement runs to
    // its end, and success means reaching SQLITE_DONE.
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && row) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c)
            *row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)));
    }
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE)
        error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

bool syncPath(const QString& path, bool directory)
{
    const QByteArray name = QFile::encodeName(path);
    // A directory can only be opened read-only, so it gets O_DIRECTORY. Its fsync makes the
    // rename's new entry lasting.
    const int fd = ::open(name.constData(), directory ? (O_RDONLY | O_DIRECTORY) : O_RDWR);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// "/data/ZelmarCUniv.mdb" gives suffix "mdb", base "ZelmarCUniv" and "/data/ZelmarCUniv2.mdb".
// "a.b.c" gives "a.b2.c", and "db" with no suffix gives "db2".
QString compactionCopyPath(const QString& path)
{
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    QString base = info.fileName();
    if (!suffix.isEmpty())
        base.chop(suffix.size() + 1);
    return info.dir().filePath(base + QLatin1Char('2') + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
}

CompactionResult compactDatabase(const QString& path, const CompactionFault& fault)
{
    CompactionResult result;
    const QString copy = compactionCopyPath(path);
    auto fail = [&](CompactionStage stage, const QString& error) {
        result.ok = false;
        result.failedAt = stage;
        result.error = error;
        if (QFileInfo(copy).isFile())
            QFile::remove(copy);
        return result;
    };
    // Most stages test the fault after their real work, so an injected Copy failure still finds a
    // copy to remove. Replace tests it before renaming.
    auto injected = [&](CompactionStage stage) { return fault && fault(stage); };

    const QFileInfo original(path);
    if (!original.isFile())
        return fail(CompactionStage::Checkpoint, QStringLiteral("no database file"));
    result.bytesBefore = original.size();
    // A leftover copy of an earlier run is replaced; anything else under that name is not ours.
    if (QFileInfo::exists(copy) && !(QFileInfo(copy).isFile() && QFile::remove(copy)))
        return fail(CompactionStage::Copy, QStringLiteral("cannot remove ") + copy);

    {
        Connection db(path, SQLITE_OPEN_READWRITE);
        if (!db.ok())
            return fail(CompactionStage::Checkpoint, db.error());
        QString error;
        QStringList row;
        // Every committed change in the file itself before it is copied; a reader or writer
        // elsewhere makes the checkpoint busy and the compaction is given up.
        if (!run(db.handle(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, &row, error)
            || injected(CompactionStage::Checkpoint))
            return fail(CompactionStage::Checkpoint, error.isEmpty() ? QStringLiteral("checkpoint failed") : error);
        // The checkpoint's first column is its busy flag. Any value other than "0" means another
        // connection held the log, so the file may not be whole.
        if (!row.isEmpty() && row.first() != QLatin1String("0"))
            return fail(CompactionStage::Checkpoint, QStringLiteral("database in use"));
        // VACUUM INTO writes a fresh, compacted database at the bound path. The target must not
        // already exist as a non-empty file, which is why a leftover copy was removed above.
        if (!run(db.handle(), "VACUUM INTO ?1", &copy, nullptr, error) || injected(CompactionStage::Copy))
            return fail(CompactionStage::Copy, error.isEmpty() ? QStringLiteral("copy failed") : error);
        // The connection is closed here, inside the block, so the log check below sees the state
        // after this last connection has gone.
        if (!db.close())
            return fail(CompactionStage::Copy, QStringLiteral("cannot close the database"));
    }
    // The last connection removes the log; one that stays means the file is still open
    // somewhere, and a renamed file would not match that log.
    if (QFileInfo::exists(path + QStringLiteral("-wal")))
        return fail(CompactionStage::Checkpoint, QStringLiteral("database in use"));

    {
        Connection check(copy, SQLITE_OPEN_READONLY);
        QString error;
        QStringList row;
        // integrity_check gives a single row "ok" when the copy is sound. If the check ran but
        // found damage, error stays empty and the generic text is used.
        if (!check.ok() || !run(check.handle(), "PRAGMA integrity_check", nullptr, &row, error) || row.isEmpty()
            || row.first() != QLatin1String("ok") || injected(CompactionStage::Verify)) {
            return fail(
                CompactionStage::Verify, error.isEmpty() ? QStringLiteral("the compacted copy is damaged") : error);
        }
    }
    if (!syncPath(copy, false) || injected(CompactionStage::Sync))
        return fail(CompactionStage::Sync, QString::fromLocal8Bit(std::strerror(errno)));
    const QByteArray from = QFile::encodeName(copy);
    const QByteArray to = QFile::encodeName(path);
    if (injected(CompactionStage::Replace) || std::rename(from.constData(), to.constData()) != 0)
        return fail(CompactionStage::Replace, QString::fromLocal8Bit(std::strerror(errno)));
    // The result is ignored: the rename has already happened, so the compaction counts as done.
    syncPath(original.absolutePath(), true);
    result.ok = true;
    result.bytesAfter = QFileInfo(path).size();
    return result;
}

} // namespace zelmar
