/*
 * Tests the SQLite-based Database wrapper. It covers the Jet-style SQL functions the wrapper
 * registers, its refusal of double-quoted literals and of unchecked identifiers, nested
 * transactions as savepoints, opening that never creates a file, OLE day numbers, and the locked
 * shared-database helper. Each test builds its own file through TempDatabase, which creates an
 * empty file with the raw SQLite API before Database opens it. The shared-database test points the
 * lock folder at a temporary one through an environment variable and clears that variable at the
 * end.
 */
#include "common/database.h"
#include "common/named_lock.h"
#include "common/shared_database.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

using namespace zelmar;

namespace {

// A fresh database file in a temporary folder (files are never created by opening them).
struct TempDatabase {
    TempDatabase()
    {
        path = dir.filePath("t.db");
        sqlite3* raw = nullptr;
        sqlite3_open(path.toUtf8().constData(), &raw);
        sqlite3_close(raw);
        db.open(path);
    }
    // Declared first, so the folder exists before path and db are built and is removed only after
    // db has closed the file.
    QTemporaryDir dir;
    QString path;
    Database db;
};

} // namespace

TEST(JetFunctions, MeanWhatTheQueryDialectMeans)
{
    TempDatabase t;
    struct Case {
        const char* sql;
        QVariant expected;
    };
    // Positions are 1-based and 0 means not found. With no start or mode the match ignores case
    // ('B' found at 2). Mode 0 is case-sensitive (5 from 1), and mode 1 ignores case from the
    // start given (5 from 3). An empty needle returns the start, and a start past the end gives 0.
    // cstr prints whole doubles without a point, rounds 0.1 + 0.2 to 0.3 and uses E+ for large
    // exponents. jet_int floors (-0.5 gives -1), jet_mod takes the dividend's sign, and jet_idiv
    // rounds half to even first.
    const Case cases[] = {
        { "SELECT jet_instr('abcABC', 'B')", 2 },
        { "SELECT jet_instr(1, 'abcABC', 'B', 0)", 5 },
        { "SELECT jet_instr(3, 'abcABC', 'b', 1)", 5 },
        { "SELECT jet_instr(2, 'abc', '')", 2 },
        { "SELECT jet_instr(1, '', 'a')", 0 },
        { "SELECT jet_instr(9, 'abc', 'a')", 0 },
        { "SELECT jet_instr(1, 'k1;k2;', ' 1A', 0)", 0 },
        { "SELECT jet_instr(NULL, 'a')", QVariant() },
        { "SELECT cstr(3.0)", "3" },
        { "SELECT cstr(650.5)", "650.5" },
        { "SELECT cstr(0.1 + 0.2)", "0.3" },
        { "SELECT cstr(-1e20)", "-1E+20" },
        { "SELECT cstr(NULL)", QVariant() },
        { "SELECT cstr(7) || '/'", "7/" },
        { "SELECT jet_int(-0.5)", -1.0 },
        { "SELECT jet_int(2.7)", 2.0 },
        { "SELECT jet_idiv(7, 2)", 3 },
        { "SELECT jet_mod(-7, 3)", -1 },
        { "SELECT jet_idiv(2.5, 1)", 2 }, // operands rounded half to even first
        { "SELECT ucase('abc中')", QString::fromUtf8("ABC中") },
        { "SELECT iif(NULL, 1, 2)", 2 },
    };
    for (const Case& c : cases) {
        const QVariant v = t.db.scalar(QString::fromUtf8(c.sql));
        // An invalid expected QVariant stands for SQL NULL, so only an invalid result passes.
        if (!c.expected.isValid()) {
            EXPECT_FALSE(v.isValid()) << c.sql;
            continue;
        }
        // Doubles are compared numerically and everything else as text, so an integer 2 and the
        // text "2" count as equal.
        if (c.expected.typeId() == QMetaType::Double)
            EXPECT_DOUBLE_EQ(v.toDouble(), c.expected.toDouble()) << c.sql;
        else
            EXPECT_EQ(v.toString(), c.expected.toString()) << c.sql;
    }
    // Dividing by zero raises DatabaseError instead of yielding NULL, as SQLite's own division
    // would.
    EXPECT_THROW(t.db.scalar("SELECT jet_idiv(1, 0)"), DatabaseError);
}

TEST(Database, DoubleQuotedWordsAreNamesNeverLiterals)
{
    TempDatabase t;
    t.db.execScript("CREATE TABLE t (KSH TEXT); INSERT INTO t VALUES ('x')");
    // SQLite can take "abc" as a string when no column has that name; here it is an error, so
    // values must go through parameters such as ?1.
    EXPECT_THROW(t.db.scalar("SELECT count(*) FROM t WHERE KSH = \"abc\""), DatabaseError);
    EXPECT_EQ(t.db.scalar("SELECT count(*) FROM t WHERE KSH = ?1", { "x" }).toInt(), 1);
}

TEST(Database, TransactionsRollBackUnlessCommittedAndNestAsSavepoints)
{
    TempDatabase t;
    t.db.execScript("CREATE TABLE t (v INTEGER)");
    {
        Transaction outer(t.db);
        t.db.exec("INSERT INTO t VALUES (1)");
        {
            // Destroyed without commit, this inner transaction undoes only its own savepoint. The
            // outer insert of 1 survives, and the committed inner insert of 3 stays, giving 1,3.
            Transaction inner(t.db);
            t.db.exec("INSERT INTO t VALUES (2)");
        } // inner rolled back alone
        {
            Transaction inner(t.db);
            t.db.exec("INSERT INTO t VALUES (3)");
            inner.commit();
        }
        outer.commit();
    }
    EXPECT_EQ(t.db.scalar("SELECT group_concat(v) FROM t").toString(), "1,3");
    {
        // An uncommitted top-level Transaction undoes the delete when it goes out of scope,
        // leaving both rows and no transaction open.
        Transaction dropped(t.db);
        t.db.exec("DELETE FROM t");
    }
    EXPECT_EQ(t.db.scalar("SELECT count(*) FROM t").toInt(), 2);
    EXPECT_FALSE(t.db.inTransaction());
}

TEST(Database, OpeningAMissingFileFailsInsteadOfCreatingIt)
{
    QTemporaryDir dir;
    // The constructor throws on a missing path, and the next check shows the failed open left no
    // empty file behind.
    EXPECT_THROW(Database(dir.filePath("absent.mdb")), DatabaseError);
    EXPECT_FALSE(QFile::exists(dir.filePath("absent.mdb")));
}

TEST(Database, IdentifiersAreCheckedBeforeTheyReachSql)
{
    // A valid name comes back wrapped in double quotes. Empty names, spaces, quotes, semicolons
    // and non-ASCII letters all throw before any SQL is built.
    EXPECT_EQ(quotedIdentifier("GKCJX01"), "\"GKCJX01\"");
    for (const char* bad : { "", "a b", "x\"y", "t;DROP", "名" })
        EXPECT_THROW(quotedIdentifier(QString::fromUtf8(bad)), DatabaseError) << bad;
}

TEST(OleDates, RoundTripIncludingDaysBeforeTheEpoch)
{
    struct Case {
        QDateTime time;
        double day;
    };
    // The integer part picks the day relative to 1899-12-30, and the fraction's absolute value
    // gives the time. So -1.5 is noon of the day before the epoch, not 36 hours before it.
    // 41091.25 is 6:00 on 2012-07-01.
    const Case cases[] = {
        { QDateTime(QDate(1899, 12, 30), QTime(0, 0)), 0.0 },
        { QDateTime(QDate(1899, 12, 29), QTime(12, 0)), -1.5 },
        { QDateTime(QDate(2012, 7, 1), QTime(6, 0)), 41091.25 },
        { QDateTime(QDate(1900, 1, 1), QTime(18, 0)), 2.75 },
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(oleDayFromDateTime(c.time), c.day) << c.time.toString().toStdString();
        EXPECT_EQ(dateTimeFromOleDay(c.day), c.time) << c.day;
    }
    // A time on the epoch day may be stored negative; it is the same moment.
    EXPECT_EQ(dateTimeFromOleDay(-0.25), QDateTime(QDate(1899, 12, 30), QTime(6, 0)));
}

TEST(UnivShare, ClosesAndReleasesOnFailure)
{
    QTemporaryDir locks;
    // Set before any lock is taken, so the named locks of this test live in the temporary folder.
    qputenv("ZELMAR_LOCK_DIR", locks.path().toLocal8Bit());
    TempDatabase t;
    // Closed so that withUnivShare opens the file through its own handle.
    t.db.close();
    // The callback throws. withUnivShare must still close its database and give up the lock as the
    // exception passes out.
    EXPECT_THROW(
        withUnivShare("beijing", t.path, [](Database& db) { db.execScript("SELECT * FROM missing"); }), DatabaseError);
    // The lock is free again: another thread can take it at once.
    bool taken = false;
    // Taking the lock from another thread shows it was released; a lock still held by the failed
    // call would keep this from succeeding.
    std::thread([&] {
        NamedLockHandle h = LockUnivShare("beijing");
        taken = true;
        ReleaseNamedLock(h);
    }).join();
    EXPECT_TRUE(taken);
    int rows = -1;
    // After the failure, the same name and file work normally. The table created in the callback
    // is seen, empty, through the same handle.
    withUnivShare("beijing", t.path, [&](Database& db) {
        db.execScript("CREATE TABLE T_YXZT (GKLQZ TEXT(1))");
        rows = db.scalar("SELECT count(*) FROM T_YXZT").toInt();
    });
    EXPECT_EQ(rows, 0);
    qunsetenv("ZELMAR_LOCK_DIR");
}
