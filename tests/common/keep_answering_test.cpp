// Long work on the main thread that keeps the program answering: work aside, long statements
// that report from inside, and the log checkpoint after a big write made aside.

#include "common/database.h"
#include "common/keep_answering.h"
#include "common/progress_part.h"

#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdexcept>
#include <thread>

using namespace zelmar;

namespace {

struct CountingProgress : ProgressReporter {
    void KeepAnswering() override
    {
        ++calls;
        thread = std::this_thread::get_id();
    }
    int calls = 0;
    std::thread::id thread;
};

struct TempDatabase {
    TempDatabase()
    {
        path = dir.filePath("t.db");
        sqlite3* raw = nullptr;
        sqlite3_open(path.toUtf8().constData(), &raw);
        sqlite3_close(raw);
        db.open(path);
    }
    QTemporaryDir dir;
    QString path;
    Database db;
};

// A statement that runs a few million steps of its program.
const QString kLongStatement = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                              "WHERE i < 300000) SELECT sum(i) FROM n");

} // namespace

TEST(KeepAnswering, WorkAsideReturnsItsResultOrItsFailureWhileTheCallerAnswers)
{
    CountingProgress progress;
    const auto caller = std::this_thread::get_id();
    std::thread::id worker;
    const int result = runAside(progress, [&] {
        worker = std::this_thread::get_id();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_NE(worker, caller);
    EXPECT_GE(progress.calls, 2);
    EXPECT_EQ(progress.thread, caller); // the reporter is only ever called on the caller's thread
    EXPECT_THROW(runAside(progress, []() -> int { throw std::runtime_error("bad package"); }), std::runtime_error);
}

TEST(KeepAnswering, LongStatementsReportFromInsideTheInnermostScope)
{
    TempDatabase t;
    CountingProgress outer, inner;
    {
        const AnsweringStatements outerScope(t.db, outer);
        t.db.scalar(kLongStatement);
        EXPECT_GT(outer.calls, 10);
        {
            const AnsweringStatements innerScope(t.db, inner);
            const int before = outer.calls;
            t.db.scalar(kLongStatement);
            EXPECT_GT(inner.calls, 10);
            EXPECT_EQ(outer.calls, before);
        }
        const int before = outer.calls;
        t.db.scalar(kLongStatement);
        EXPECT_GT(outer.calls, before); // the outer scope reports again
    }
    const int outerCalls = outer.calls, innerCalls = inner.calls;
    t.db.scalar(kLongStatement);
    EXPECT_EQ(outer.calls, outerCalls);
    EXPECT_EQ(inner.calls, innerCalls);
}

// A part of a longer operation draws on its share of the whole's bar and keeps the whole's
// window answering: work inside a part must not freeze the program.
TEST(KeepAnswering, APartDrawsOnItsShareAndAnswersThroughTheWhole)
{
    struct Recording : CountingProgress {
        void ShowProgress(const QString& caption, const QString& text, int stepCount, int ratio, int base) override
        {
            log << QStringLiteral("show %1|%2|%3|%4|%5").arg(caption, text).arg(stepCount).arg(ratio).arg(base);
        }
        void UpdateProgressTrans() override { log << QStringLiteral("step"); }
        void HideProgress() override { log << QStringLiteral("hide"); }
        QStringList log;
    } whole;
    TempDatabase t;
    {
        ProgressPart part(whole, 20, 60);
        ProgressPart inner(part, 50, 50); // the second half of the part: 50..80 of the whole
        part.ShowProgress(QStringLiteral("c"), QStringLiteral("t"), 4, 100, 0);
        part.UpdateProgressTrans();
        inner.ShowProgress(QString(), QStringLiteral("u"), 2, 100, 0);
        inner.ShowProgress(QString(), QString(), 1, 20, 50);
        const AnsweringStatements scope(t.db, inner);
        t.db.scalar(kLongStatement);
        inner.HideProgress();
    }
    EXPECT_EQ(whole.log, QStringList({ "show c|t|4|60|20", "step", "show |u|2|30|50", "show ||1|6|65", "hide" }));
    EXPECT_GT(whole.calls, 10);
}

// The committing connection copies nothing into the database file while the scope lives; its
// end makes the copy (on a connection of its own), and the data are whole either way.
TEST(KeepAnswering, ABigWriteReachesTheDatabaseFileAfterwards)
{
    TempDatabase t;
    t.db.execScript(QStringLiteral("CREATE TABLE big (v TEXT)"));
    const qint64 before = QFileInfo(t.path).size();
    CountingProgress progress;
    {
        const CheckpointAfterwards checkpoint(t.db, progress);
        t.db.begin();
        t.db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                                 "INSERT INTO big SELECT printf('%0100d', i) FROM n"));
        t.db.commit();
        EXPECT_EQ(QFileInfo(t.path).size(), before); // still only in the log
        EXPECT_EQ(t.db.scalar(QStringLiteral("SELECT count(*) FROM big")).toInt(), 20000);
    }
    EXPECT_GT(QFileInfo(t.path).size(), before + 2'000'000);
    EXPECT_EQ(t.db.scalar(QStringLiteral("PRAGMA wal_autocheckpoint")).toInt(), 1000); // restored
    Database other(t.path);
    EXPECT_EQ(other.scalar(QStringLiteral("SELECT count(*) FROM big")).toInt(), 20000);
}

// The commit of a big write runs aside: the data are committed for every connection, the
// reporter is only called on the caller's thread, the connection's long statements report to
// the caller's scope again afterwards, and a commit that fails throws and rolls everything back.
TEST(KeepAnswering, ACommitAsideCommitsOrFailsAsACommitInPlace)
{
    TempDatabase t;
    t.db.execScript(
        QStringLiteral("PRAGMA foreign_keys=ON; CREATE TABLE big (v TEXT);"
                       "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                       "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
    CountingProgress progress;
    const AnsweringStatements scope(t.db, progress);
    {
        Transaction transaction(t.db);
        t.db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                                 "INSERT INTO big SELECT printf('%0100d', i) FROM n"));
        commitAside(t.db, transaction, progress);
    }
    EXPECT_FALSE(t.db.inTransaction());
    EXPECT_EQ(progress.thread, std::this_thread::get_id());
    Database other(t.path);
    EXPECT_EQ(other.scalar(QStringLiteral("SELECT count(*) FROM big")).toInt(), 20000);

    const int before = progress.calls;
    t.db.scalar(kLongStatement);
    EXPECT_GT(progress.calls, before + 10);

    {
        Transaction transaction(t.db);
        t.db.exec(QStringLiteral("INSERT INTO big VALUES ('lost')"));
        t.db.exec(QStringLiteral("INSERT INTO child VALUES (7)")); // no parent 7: the commit refuses
        EXPECT_ANY_THROW(commitAside(t.db, transaction, progress));
    }
    EXPECT_FALSE(t.db.inTransaction());
    EXPECT_EQ(other.scalar(QStringLiteral("SELECT count(*) FROM big WHERE v = 'lost'")).toInt(), 0);
    EXPECT_EQ(progress.thread, std::this_thread::get_id());
}
