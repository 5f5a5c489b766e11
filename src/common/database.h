#pragma once

// A thin C++ layer over SQLite for the workstation's database files: connections set up the
// same way everywhere (double-quoted literals off, the functions of the SQL dialect the
// admission queries are written in, journal mode by use), prepared statements with bound
// values, and scoped transactions.

#include "common/error.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace zelmar {

class DatabaseError : public ZelmarError {
public:
    DatabaseError(const QString& message, int code = 0);
    int code() const { return m_code; }
    // True for a refused row: a key, NOT NULL or CHECK constraint.
    bool isConstraint() const;

private:
    int m_code;
};

class Database;

class Statement {
public:
    Statement() = default;
    Statement(Database& db, const QString& sql);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binding: index is 1-based; names include their prefix (":name").
    void bind(int index, const QVariant& value);
    void bind(const char* name, const QVariant& value);
    void bindText(int index, const QString& text);
    void bindText(int index, const char16_t* text, qsizetype length);
    void bindDouble(int index, double value);
    void bindInt64(int index, qint64 value);
    void bindNull(int index);
    int parameterIndex(const char* name) const;
    int parameterCount() const;

    // Steps once: true when a row is available. Throws DatabaseError on failure (the
    // statement is reset so that it can be used again).
    bool step();
    // Runs a statement that returns no rows; returns the number of changed rows.
    int exec();
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    QVariant value(int column) const;
    QString text(int column) const;
    double toDouble(int column) const;
    qint64 toInt64(int column) const;

    sqlite3_stmt* handle() const { return m_stmt; }

private:
    void check(int rc, const char* what) const;
    Database* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

class Database {
public:
    enum class Mode {
        // A database held open by one program for long: write-ahead log, every commit durable.
        Local,
        // A file opened and closed per operation by two programs: rollback journal, waits
        // for the other program instead of failing at once.
        Shared,
        ReadOnly,
    };

    Database() = default;
    explicit Database(const QString& path, Mode mode = Mode::Local);
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    void open(const QString& path, Mode mode = Mode::Local);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    QString path() const { return m_path; }

    // Runs one or more statements without parameters (schema scripts, pragmas).
    void execScript(const QString& sql);
    // Runs one statement with positional values; returns the number of changed rows.
    int exec(const QString& sql, const QVariantList& values = {});
    // The first column of the first row, or an invalid QVariant when there is none.
    QVariant scalar(const QString& sql, const QVariantList& values = {});

    QStringList tableNames();
    bool hasTable(const QString& name); // ignoring letter case, as table names compare
    // The table's name as stored, found ignoring case; empty when absent.
    QString storedTableName(const QString& name);

    struct Column {
        QString name;
        QString declaredType;
        bool primaryKey = false;
    };
    std::vector<Column> columns(const QString& table);

    // Another database file under an alias, for statements that reach into it. The path is
    // bound, never spliced into SQL.
    void attach(const QString& path, const QString& alias);
    void detach(const QString& alias);

    void begin();
    void commit();
    void rollback();
    bool inTransaction() const;

    sqlite3* handle() const { return m_db; }
    QString lastError() const;

private:
    sqlite3* m_db = nullptr;
    QString m_path;
};

// Commits when told to; rolls back when it goes out of scope first (an exception passed).
// Inside a transaction already open it becomes a savepoint, so an operation that is atomic on
// its own stays atomic as one step of a larger one.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    void commit();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    Database& m_db;
    QString m_savepoint; // empty for an outermost transaction
    bool m_done = false;
};

// A checked SQL identifier (letters, digits and "_"), double-quoted for SQLite. Throws
// DatabaseError for anything else: names from files and users never reach SQL unchecked.
QString quotedIdentifier(const QString& name);
bool isPlainIdentifier(const QString& name);

// The functions of the admission queries' SQL dialect, registered on every connection:
// jet_instr, cstr, ucase, jet_int, jet_idiv, jet_mod, now.
void registerJetFunctions(sqlite3* db);

// Dates are kept as the OLE day number: days since 1899-12-30 in local time, the fraction
// being the time of day.
double oleDayFromDateTime(const QDateTime& localTime);
QDateTime dateTimeFromOleDay(double day);

// cstr(): integral numbers without a decimal point, others with at most 15 significant
// digits and "." whatever the locale.
QString jetNumberText(double value);

} // namespace zelmar
