// Compaction of the admission database: it shrinks a file changed in bulk, and whatever fails
// the file stays at its place, byte for byte as it was.

#include "common/database.h"
#include "store/compaction.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelmar;

namespace {

// SHA-256 of the whole file. An unopenable or missing file yields an empty array.
QByteArray digest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

class CompactionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("ZelmarCUniv.mdb"));
        QFile empty(path); // an empty file is an empty database
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        empty.close();
        Database db(path);
        db.execScript(QStringLiteral("CREATE TABLE T_TDD (KSH TEXT COLLATE NOCASE PRIMARY KEY NOT NULL, XM TEXT);"));
        // All 20000 inserts go into one commit instead of one transaction each.
        Transaction t(db);
        Statement insert(db, QStringLiteral("INSERT INTO T_TDD VALUES (?1, ?2)"));
        for (int i = 0; i < 20000; ++i) {
            insert.reset();
            // Numbers are zero-padded to eight digits, so text order matches numeric order. The
            // later delete compares text and keeps K00000000 through K00000100, which is 101 rows.
            insert.bindText(1, QStringLiteral("K%1").arg(i, 8, 10, QLatin1Char('0')));
            // Forty copies of one non-ASCII character, so that each row takes real space and the
            // delete frees pages.
            insert.bindText(2, QString(40, QChar(0x8003)));
            insert.exec();
        }
        t.commit();
        // A bulk change leaves free pages behind.
        db.exec(QStringLiteral("DELETE FROM T_TDD WHERE KSH > 'K00000100'"));
    }
    // Opens a new connection on every call, so it counts what is in the file now.
    qint64 rows()
    {
        Database db(path);
        return db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")).toLongLong();
    }

    QTemporaryDir dir;
    QString path;
};

TEST_F(CompactionTest, ShrinksTheFileInPlaceAndKeepsTheData)
{
    // The copy sits next to the database, with "2" added to its base name.
    EXPECT_EQ(compactionCopyPath(path), dir.filePath(QStringLiteral("ZelmarCUniv2.mdb")));
    const qint64 before = QFileInfo(path).size();
    const CompactionResult r = compactDatabase(path);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_LT(QFileInfo(path).size(), before);
    EXPECT_EQ(r.bytesAfter, QFileInfo(path).size());
    EXPECT_FALSE(QFileInfo::exists(compactionCopyPath(path)));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
    EXPECT_EQ(rows(), 101);
    // The file keeps working as the admission database afterwards.
    Database db(path);
    db.exec(QStringLiteral("INSERT INTO T_TDD VALUES ('X1', 'x')"));
    // The lowercase key finds 'X1' because KSH was declared COLLATE NOCASE.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT XM FROM T_TDD WHERE KSH = 'x1'")).toString(), QStringLiteral("x"));
}

TEST_F(CompactionTest, EveryFailingStageLeavesTheFileAsItWas)
{
    const struct {
        CompactionStage stage;
        const char* name;
    } cases[] = {
        { CompactionStage::Checkpoint, "checkpoint" },
        { CompactionStage::Copy, "copy" },
        { CompactionStage::Verify, "verify" },
        { CompactionStage::Sync, "sync" },
        { CompactionStage::Replace, "replace" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = digest(path);
        // The hook returns true for the stage under test, and compactDatabase is expected to fail
        // there and report that stage in failedAt.
        const CompactionResult r = compactDatabase(path, [&](CompactionStage s) { return s == c.stage; });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failedAt, c.stage);
        // before is recomputed in every iteration, so each stage is compared with the file as the
        // previous stage left it.
        EXPECT_EQ(digest(path), before);
        EXPECT_FALSE(QFileInfo::exists(compactionCopyPath(path)));
        EXPECT_EQ(rows(), 101);
    }
}

TEST_F(CompactionTest, RefusesWhileTheDatabaseIsStillOpen)
{
    Database open(path);
    open.exec(QStringLiteral("INSERT INTO T_TDD VALUES ('Y1', 'y')"));
    const CompactionResult r = compactDatabase(path);
    EXPECT_FALSE(r.ok);
    // The open connection still sees its own data and keeps writing.
    open.exec(QStringLiteral("INSERT INTO T_TDD VALUES ('Y2', 'y')"));
    // 101 rows from SetUp, plus Y1 and Y2.
    EXPECT_EQ(open.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")).toLongLong(), 103);
    open.close();
    EXPECT_EQ(rows(), 103);
}

TEST_F(CompactionTest, SomethingElseUnderTheCopyNameIsLeftAlone)
{
    // A directory holding the copy's name makes compaction fail, and the test checks that the
    // directory survives.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("ZelmarCUniv2.mdb")));
    const QByteArray before = digest(path);
    const CompactionResult r = compactDatabase(path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(digest(path), before);
    EXPECT_TRUE(QFileInfo(compactionCopyPath(path)).isDir());
}

TEST_F(CompactionTest, ALeftoverCopyOfAnEarlierRunIsReplaced)
{
    // A regular file of non-database bytes under the copy name does not stop compaction, which
    // succeeds past it.
    QFile stale(compactionCopyPath(path));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("not a database");
    stale.close();
    const CompactionResult r = compactDatabase(path);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(rows(), 101);
}

TEST(CompactionFile, AFileThatIsNoDatabaseStaysUntouched)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ZelmarCUniv.mdb"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 8192 bytes that are not a database; compaction must fail and leave them exactly as written.
    f.write(QByteArray(8192, 'x'));
    f.close();
    const QByteArray before = digest(path);
    EXPECT_FALSE(compactDatabase(path).ok);
    EXPECT_EQ(digest(path), before);
    // A path with no file behind it also fails.
    EXPECT_FALSE(compactDatabase(dir.filePath(QStringLiteral("missing.mdb"))).ok);
}

} // namespace
