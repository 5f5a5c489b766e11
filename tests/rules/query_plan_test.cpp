// The plans SQLite makes for the statements of the manual actions: every join on the examinee
// number or a code is served by an index, and a change looks its examinees up by key instead of
// walking the track. The watch itself is checked first on the shapes that went wrong before.
#include "../support/query_plan_watch.h"
#include "rules/manual_admission.h"
#include "store/examinee_tables.h"
#include "track_fixture.h"

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// A connection with a small examinee table as the schema declares it, and temporary lists of
// examinee numbers under both collations.
struct PlanScratch {
    // An in-memory database, so each scratch starts empty and leaves nothing behind.
    Database db { QStringLiteral(":memory:") };
    PlanScratch()
    {
        // T_TDD.KSH and key_list.KSH both take the declared type from examineeKeyType(), while
        // binary_list.KSH is plain TEXT. The cases below depend on this difference. The track
        // columns have an index, but T_TDDW can be reached only through its primary key (PCDM,
        // TDDWDM).
        db.execScript(QStringLiteral("CREATE TABLE T_TDD (KSH %1 NOT NULL, PCDM BINARY TEXT(2), KLDM BINARY TEXT(2), "
                                     "JHXZ BINARY TEXT(2), TDDW BINARY TEXT(6), KSZT TEXT(1), PRIMARY KEY (KSH));"
                                     "CREATE INDEX IX_T_TDD_TRACK ON T_TDD (PCDM, KLDM, JHXZ);"
                                     "CREATE TABLE T_TDDW (PCDM BINARY TEXT(2), TDDWDM BINARY TEXT(6), "
                                     "PRIMARY KEY (PCDM, TDDWDM));"
                                     "CREATE TEMP TABLE binary_list (KSH TEXT PRIMARY KEY, V TEXT);"
                                     "CREATE TEMP TABLE key_list (KSH %1 PRIMARY KEY, V TEXT);")
                          .arg(examineeKeyType()));
    }
};

} // namespace

TEST(QueryPlanWatch, FindsScansNestedInAnotherLoop)
{
    struct Case {
        const char* name;
        const char* sql;
        // True when the watch must report at least one scan repeated inside another loop. A scan
        // that runs once, or a single-table scan, must not count.
        bool nested;
    };
    const Case cases[] = {
        { "join with a key of another collation",
            "UPDATE T_TDD SET KSZT = r.V FROM temp.binary_list r WHERE T_TDD.PCDM = ?1 AND T_TDD.KLDM = ?2 "
            "AND T_TDD.JHXZ = ?3 AND T_TDD.KSH = r.KSH",
            true },
        { "join with the examinee key's collation",
            "UPDATE T_TDD SET KSZT = r.V FROM temp.key_list r WHERE T_TDD.PCDM = ?1 AND T_TDD.KLDM = ?2 "
            "AND T_TDD.JHXZ = ?3 AND T_TDD.KSH = r.KSH",
            false },
        { "correlated lookup without an index",
            "SELECT KSH, (SELECT count(*) FROM T_TDD o WHERE o.KSZT = t.KSZT) FROM T_TDD t WHERE PCDM = ?1", true },
        { "correlated lookup by key", "SELECT KSH, (SELECT V FROM temp.key_list r WHERE r.KSH = T_TDD.KSH) FROM T_TDD",
            false },
        { "list of another collation, run once",
            "SELECT KSH FROM T_TDD WHERE PCDM = ?1 AND KSH IN (SELECT KSH FROM temp.binary_list)", false },
        { "join on a code column without index", "SELECT * FROM T_TDD t JOIN T_TDDW w ON w.TDDWDM = t.TDDW", false },
        { "join on a code compared as text",
            "SELECT * FROM T_TDDW w JOIN T_TDD t ON t.TDDW = w.TDDWDM COLLATE NOCASE WHERE w.PCDM = ?1", true },
        { "single table scan", "SELECT count(*) FROM T_TDD WHERE KSZT = '1'", false },
    };
    // One scratch serves every case, since the tables stay empty and stepping the UPDATEs changes
    // no rows.
    PlanScratch s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new watch per case, so statements() holds only this case's statement and the size
        // check below can ask for exactly one.
        QueryPlanWatch watch(s.db);
        Statement st(s.db, QString::fromLatin1(c.sql));
        st.step();
        // Assigning an empty Statement releases the prepared one before the watch is queried.
        st = Statement();
        ASSERT_EQ(watch.statements().size(), 1);
        // On a mismatch the recorded plan is printed one step per line.
        EXPECT_EQ(!watch.nestedScans().isEmpty(), c.nested)
            << watch.planOf(watch.statements()[0]).join('\n').toStdString();
    }
}

TEST(QueryPlans, ManualActionsLookTheirExamineesUpByKey)
{
    TrackFixture t;
    Database& db = t.dm.UnivConn();
    {
        Transaction tr(db);
        // Two hundred examinees Q0000 to Q0199 are inserted in one transaction. For example, i = 7
        // gives "Q0007" with score 407.
        for (int i = 0; i < 200; ++i) {
            Examinee e;
            e.ksh = QStringLiteral("Q%1").arg(i, 4, 10, QLatin1Char('0'));
            e.xm = e.ksh;
            e.score = 400.0 + i;
            t.add(e);
        }
        tr.commit();
    }
    ASSERT_TRUE(t.open());
    t.dm.TrackState = 1;
    t.dm.LowestReturnPreference = 0;
    // The template lives on this stack frame and is referenced from JhTable[0]->MB, so it must
    // outlive every admin call below.
    TZYCSMB mb;
    mb.MBH = QStringLiteral("X");
    mb.XZTJBDS = QStringLiteral("ZYYTJZCJ >= 450");
    mb.SetFJBJZT(1);
    mb.FJBJBDS = QStringLiteral("ZYYTJZCJ * 2");
    t.lists.JhTable[0]->MB = &mb;
    // Confirms every listed examinee, so each change proceeds without a user.
    struct YesList : ExamineeListPrompter {
        void Show(const ExamineeListRequest& r, Answer answer) override
        {
            answer(std::vector<bool>(r.Entries.size(), true));
        }
        void Clear() override { }
    } yes;
    TAdminMainDM admin(t.dm, t.lists, &t.templates);
    admin.setExamineeList(&yes);
    // Half of the track is chosen, so a statement that walks the whole track would still touch 100
    // other rows.
    std::vector<TKSItem*> some;
    for (int i = 0; i < 100; ++i)
        some.push_back(&t.lists.KsTable[size_t(i)]);

    // The watch starts after setup, so it records only the statements of the five actions below.
    QueryPlanWatch watch(db);
    const int returned = t.lists.JhRecCount;
    ASSERT_EQ(admin.ChangeZY(some, 0, QStringLiteral("  "), QString(), QStringLiteral("x")), AdminResult::Done);
    ASSERT_EQ(admin.ChangeZY(some, returned, QStringLiteral("01"), QStringLiteral("分数不够"), QStringLiteral("x")),
        AdminResult::Done);
    ASSERT_EQ(admin.ChangeLQFS(some, QStringLiteral("1")), AdminResult::Done);
    ASSERT_EQ(admin.LockKSZT(some, true), AdminResult::Done);
    ASSERT_EQ(admin.LockKSZT(some, false), AdminResult::Done);

    EXPECT_EQ(watch.nestedScans(), QStringList());
    // Each statement over the list of a change reaches the examinee table through its key, never
    // through the track's index (the whole track) or a scan.
    const QStringList changes = watch.statementsContaining(QStringLiteral("admin_change_rows"));
    EXPECT_GE(changes.size(), 4);
    for (const QString& sql : changes) {
        // Only the UPDATEs of the examinee table are held to the key index; other statements over
        // the list are checked by the nested-scan test above.
        if (!sql.startsWith(QLatin1String("UPDATE T_TDD")))
            continue;
        const QString plan = watch.planOf(sql).join(QLatin1Char('\n'));
        // sqlite_autoindex_T_TDD_1 is the index SQLite builds for the text primary key KSH.
        EXPECT_TRUE(plan.contains(QLatin1String("SEARCH T_TDD USING INDEX sqlite_autoindex_T_TDD_1 (KSH=?)")))
            << sql.toStdString() << "\n"
            << plan.toStdString();
    }
    // After the whole sequence, exactly the 100 chosen examinees of the 200 carry these values.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD WHERE KSZT = '2' AND TDYYDM = '01'")).toInt(), 100);
}
