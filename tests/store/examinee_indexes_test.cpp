// An admission database of an earlier version, whose examinee tables lack the newer indexes,
// gains them when a session opens it: once, without touching a row, and the marked rows are
// then found through the index.
#include "../support/query_plan_watch.h"
#include "../support/query_rows.h"
#include "store/examinee_indexes.h"
#include "store/examinee_tables.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

QStringList indexes(Database& db)
{
    return queryRows(db,
        QStringLiteral("SELECT tbl_name || ' ' || name FROM sqlite_master WHERE type = 'index' AND name LIKE 'IX_%' "
                       "ORDER BY name"));
}

// T_TDD and T_TDKS as an earlier version made them: the track index only.
void makeEarlierTables(Database& db)
{
    ExamineeTableLayout layout;
    layout.scoreItemCodes = { "01" };
    db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Current, layout)));
    db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Returned, layout)));
    db.execScript(QStringLiteral("CREATE INDEX IX_T_TDD_TRACK ON T_TDD (PCDM, KLDM, JHXZ);"
                                 "CREATE INDEX IX_T_TDKS_TRACK ON T_TDKS (PCDM, KLDM, JHXZ);"
                                 "CREATE INDEX IX_T_TDKS_KSH ON T_TDKS (KSH);"
                                 "INSERT INTO T_TDD (KSH, PCDM, KLDM, JHXZ, KSLSCZBZ) VALUES "
                                 "('A1', '1', '5', '1', '0'), ('A2', '1', '5', '1', '1');"));
}

} // namespace

TEST(ExamineeIndexes, EarlierDatabaseGainsTheMissingIndexesOnce)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("univ.db"));
    {
        QFile empty(file); // an empty file is an empty database
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    {
        Database db(file);
        makeEarlierTables(db);
    }
    Database db(file);
    const QStringList rows = queryRows(db, QStringLiteral("SELECT * FROM T_TDD ORDER BY KSH"));
    ensureExamineeIndexes(db);
    const QStringList after = indexes(db);
    EXPECT_EQ(after,
        QStringList({ "T_TDD IX_T_TDD_MAJOR", "T_TDD IX_T_TDD_MARK", "T_TDD IX_T_TDD_TASK", "T_TDD IX_T_TDD_TRACK",
            "T_TDKS IX_T_TDKS_KSH", "T_TDKS IX_T_TDKS_TRACK" }));
    EXPECT_EQ(queryRows(db, QStringLiteral("SELECT * FROM T_TDD ORDER BY KSH")), rows);
    // Again: nothing to do, nothing written.
    const qint64 changes = db.scalar(QStringLiteral("SELECT total_changes()")).toLongLong();
    ensureExamineeIndexes(db);
    EXPECT_EQ(indexes(db), after);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT total_changes()")).toLongLong(), changes);
    EXPECT_FALSE(db.inTransaction());

    QueryPlanWatch watch(db);
    EXPECT_EQ(queryRows(db, QStringLiteral("SELECT KSH FROM T_TDD WHERE KSLSCZBZ = '1'")), QStringList { "A2" });
    EXPECT_TRUE(watch.planOf(watch.statements().value(0)).join('\n').contains(QLatin1String("IX_T_TDD_MARK")));
}

// Clearing a mark finds the marked rows through the mark's index, never by a walk over the whole
// examinee table, and leaves every other column (and a mark that was never set) alone.
TEST(ExamineeIndexes, MarksAreClearedThroughTheirIndex)
{
    Database db(QStringLiteral(":memory:"));
    makeEarlierTables(db);
    ensureExamineeIndexes(db);
    db.exec(QStringLiteral("UPDATE T_TDD SET task_tag = '1' WHERE KSH = 'A1'"));
    for (const auto& [mark, index] :
        { std::pair { ExamineeMark::Task, "IX_T_TDD_TASK" }, std::pair { ExamineeMark::Operation, "IX_T_TDD_MARK" } }) {
        QueryPlanWatch watch(db);
        clearExamineeMark(db, mark);
        ASSERT_EQ(watch.statements().size(), 1);
        const QString plan = watch.planOf(watch.statements().value(0)).join('\n');
        EXPECT_TRUE(plan.contains(QLatin1String(index))) << qPrintable(plan);
        EXPECT_FALSE(plan.contains(QLatin1String("SCAN T_TDD"))) << qPrintable(plan);
    }
    EXPECT_EQ(queryRows(db,
                  QStringLiteral("SELECT KSH || PCDM || ifnull(task_tag, '-') || KSLSCZBZ FROM T_TDD ORDER BY KSH")),
        QStringList({ "A1100", "A21-0" }));
}

TEST(ExamineeIndexes, DatabaseWithoutExamineeTablesIsLeftAlone)
{
    Database db(QStringLiteral(":memory:"));
    ensureExamineeIndexes(db);
    EXPECT_EQ(db.tableNames(), QStringList());
    EXPECT_EQ(indexes(db), QStringList());
}
