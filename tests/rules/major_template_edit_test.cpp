/*
 * Exercises MajorTemplateEditor. The editor loads a major template by code and holds edits to its
 * comparison, conditions, plan items and masked ranks in memory, reporting them through Changes().
 * On Save it writes only the changed parts and recomputes ZYHG and ZYYTFJCJ for the affected
 * examinees. The fixture's open seeds the database, and tests compare column() and snapshot()
 * output before and after. Refused saves, bad JSON and killed processes must leave stored data
 * unchanged, and JSON export and import must round-trip. Examinees a save did not touch keep the
 * seeded x:-7.0.
 */
#include "../support/kill_after_writes.h"
#include "major_template_fixture.h"
#include "rules/major_template_edit.h"
#include "rules/major_template_json.h"

#include <QFile>
#include <QJsonDocument>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

class MajorTemplates : public MajorTemplateFixture {
protected:
    // Maps a condition code to the index that SetCodeCondition, ConditionContent and XZStr use.
    int catalogueId(const char* code) { return m_mb->GetTJId(QString::fromLatin1(code)); }
    std::vector<double> minima(MajorTemplateEditor& e, const char* field, double value)
    {
        // The vector is aligned with FullCJZDList: every item holds kNoMinimum except the named
        // field.
        std::vector<double> m(size_t(e.FullCJZDList().size()), kNoMinimum);
        m[size_t(e.FullCJZDList().indexOf(QString::fromLatin1(field)))] = value;
        return m;
    }
    // Examinee columns as "KSH:ZYHG:ZYYTFJCJ".
    QString examinees() { return column("SELECT KSH || ':' || ZYHG || ':' || ZYYTFJCJ AS v FROM T_TDD ORDER BY KSH"); }
};

} // namespace

TEST_F(MajorTemplates, SaveWritesTheChangedPartsAndRecomputesTheTemplatesExaminees)
{
    open();
    MajorTemplateEditor e(*m_dm, *m_mb);
    e.Load(QStringLiteral("m1")); // found ignoring case
    EXPECT_EQ(e.CurrentMBH(), QStringLiteral("M1"));
    EXPECT_EQ(e.ComparisonDescription(e.Current()), QStringLiteral("投档成绩 (TDCJ) 较高者优先"));
    ASSERT_EQ(e.PlanItems().size(), 3u);
    EXPECT_TRUE(e.PlanItems()[0].checked);
    EXPECT_EQ(e.PlanItemCaption(e.PlanItems()[0], 3), QStringLiteral("001 甲大学"));
    EXPECT_EQ(e.PlanItemCaption(e.PlanItems()[1], 5), QStringLiteral("(00000)缺省专业参数模板"));
    EXPECT_FALSE(e.Changes().any());

    e.Current().FJBJTJZt = 2;
    e.Current().FJBJTJStr = QStringLiteral("GKCJX01*2");
    // Each character of the selection string stands for one code in order. Here '10' is stored as
    // DM 1; in the copy test, '01' is stored as DM 2.
    e.SetCodeCondition(catalogueId("01"), QStringLiteral("10"));
    e.SetMinimumCondition(minima(e, "TDCJ", 500));
    EXPECT_EQ(e.ConditionContent(catalogueId("01")), QStringLiteral("1男 "));
    EXPECT_EQ(e.ConditionContent(catalogueId("20")), QStringLiteral(" 投档成绩 (TDCJ):500 "));
    const MajorTemplateChanges c = e.Changes();
    EXPECT_TRUE(c.comparison && c.conditions);
    EXPECT_FALSE(c.planItems || c.maskedRanks);

    // M1's two examinees, a1 and a2, are rescored for both the comparison and the conditions. No
    // major changed template, so the default recompute touches no row.
    const MajorTemplateSaveResult r = e.Save();
    EXPECT_EQ(r.comparisonRows, 2);
    EXPECT_EQ(r.conditionRows, 2);
    EXPECT_EQ(r.defaultRows, 0);
    // a1 is male with 600: condition met, comparison 2*90; a2 is female with 480.
    EXPECT_EQ(examinees(), QStringLiteral("a1:1:180.0,a2:0:160.0,b1:x:-7.0,b2:x:-7.0,c1:x:-7.0,c2:x:-7.0,d1:x:-7.0"));
    // Kind 2 leaves FJBJTJDH empty and stores its expression in FJBJCS.
    EXPECT_EQ(column("SELECT FJBJZT || '|' || FJBJTJDH || '|' || FJBJCS AS v FROM T_ZYCSMB WHERE MBH = 'M1'"),
        QStringLiteral("2||GKCJX01*2"));
    // Condition 20 is stored with an empty DM; its minima go to T_ZYCSMBZDCJB.
    EXPECT_EQ(column("SELECT TJDH || '=' || DM AS v FROM T_ZYCSMBXZTJB WHERE MBH = 'M1' ORDER BY rowid"),
        QStringLiteral("01=1,20="));
    EXPECT_EQ(column("SELECT CJXZDDM || '=' || ZDCJ AS v FROM T_ZYCSMBZDCJB"), QStringLiteral("TDCJ=500.0"));
    EXPECT_TRUE(e.ReloadTDDNeeded);
    // Save reloads the template, so nothing counts as changed afterwards.
    EXPECT_FALSE(e.Changes().any()); // reloaded: memory follows the commit
    EXPECT_EQ(e.ConditionRows(), (std::vector<int> { catalogueId("01"), catalogueId("20") }));
    // Saving again without a change writes nothing.
    EXPECT_FALSE(e.Save().changes.any());
}

TEST_F(MajorTemplates, MovingPlanItemsRecomputesOnlyTheirExaminees)
{
    open();
    // This seeds the male condition, so examinees moving into M1 are filtered by it.
    exec("INSERT INTO T_ZYCSMBXZTJB VALUES ('M1', '01', '1');");
    MajorTemplateEditor e(*m_dm, *m_mb);
    e.Load(QStringLiteral("M1"));
    ASSERT_TRUE(e.SetPlanItemChecked(1, true)); // 001/02 joins M1
    ASSERT_TRUE(e.SetPlanItemChecked(0, false)); // 001/01 falls back to the default template
    // The two moved majors count one each. b1 and b2 of 001/02 get M1's TDCJ comparison, and only
    // b1 meets the condition. a1 and a2 of 001/01 get the default template's 1 and 0.0.
    const MajorTemplateSaveResult r = e.Save();
    EXPECT_TRUE(r.changes.planItems);
    EXPECT_FALSE(r.changes.comparison || r.changes.conditions);
    EXPECT_EQ(r.planItemsMoved, 2);
    EXPECT_EQ(r.comparisonRows, 2);
    EXPECT_EQ(r.defaultRows, 2);
    EXPECT_EQ(examinees(), QStringLiteral("a1:1:0.0,a2:1:0.0,b1:1:550.0,b2:0:530.0,c1:x:-7.0,c2:x:-7.0,d1:x:-7.0"));
    EXPECT_EQ(column("SELECT ZYDH || '=' || CSMBH AS v FROM T_JHK WHERE TDDW = '001' ORDER BY ZYDH"),
        QStringLiteral("01=00000,02=M1"));
    EXPECT_FALSE(e.PlanItems()[0].checked);
    EXPECT_TRUE(e.PlanItems()[1].checked);
}

TEST_F(MajorTemplates, TheDefaultTemplatesItemsCannotBeUnchecked)
{
    open();
    MajorTemplateEditor e(*m_dm, *m_mb);
    EXPECT_TRUE(e.IsDefaultMB());
    // Index 1 is the default template's own item, so it is locked while the default template is
    // current.
    EXPECT_TRUE(e.PlanItemLocked(1));
    EXPECT_FALSE(e.SetPlanItemChecked(1, false));
    EXPECT_TRUE(e.PlanItems()[1].checked);
    EXPECT_FALSE(e.PlanItemLocked(0));
    // Checking another template's item under the default template moves that major off its old
    // template.
    ASSERT_TRUE(e.SetPlanItemChecked(0, true)); // M1's major moves to the default template
    e.Save();
    EXPECT_EQ(column("SELECT CSMBH AS v FROM T_JHK WHERE TDDW = '001' AND ZYDH = '01'"), QStringLiteral("00000"));
    EXPECT_EQ(examinees().left(20), QStringLiteral("a1:1:0.0,a2:1:0.0,b1"));
}

TEST_F(MajorTemplates, RefusedExpressionsStoreNothingAndKeepTheEdits)
{
    open();
    struct Case {
        int kind; // 0: the free condition; 2 or 4: the comparison
        const char* text;
        const char* message;
    };
    // kind 0 sets the free condition; other kinds set the comparison kind and its expression. Each
    // text must be refused with the matching message.
    const Case cases[] = {
        { 0, "TDCJ > 1; DELETE FROM T_TDD", "其他限制表达式有错！" },
        { 0, "NOSUCH > 1", "其他限制表达式有错！" },
        { 0, "TDCJ > 1 -- AND 0", "其他限制表达式有错！" },
        { 0, "KSH IN (SELECT KSH FROM T_TDD)", "其他限制表达式有错！" },
        { 2, "TDCJ, XBDM", "附加比较条件表达式有错！" },
        { 2, "", "附加比较条件表达式有错！" },
        { 4, "nosuch(TDCJ) > 1", "附加比较条件表达式有错！" },
        { 4, "XBDM = \"1\" /* x */", "附加比较条件表达式有错！" },
    };
    // One snapshot serves every case, since no case may write anything.
    const QString before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case gets a fresh editor, so edits from one refused case cannot reach the next.
        MajorTemplateEditor e(*m_dm, *m_mb);
        e.Load(QStringLiteral("M1"));
        e.SetCodeCondition(catalogueId("01"), QStringLiteral("01"));
        if (c.kind == 0) {
            e.Current().QTXZStr = QString::fromUtf8(c.text);
        } else {
            e.Current().FJBJTJZt = c.kind;
            e.Current().FJBJTJStr = QString::fromUtf8(c.text);
        }
        try {
            e.Save();
            ADD_FAILURE() << "saved";
        } catch (const MajorTemplateEditError& error) {
            EXPECT_EQ(error.text(), QString::fromUtf8(c.message));
            EXPECT_FALSE(error.detail().isEmpty()); // the compiler's reason goes under it
        }
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(e.Changes().conditions); // the edits stay for the user to mend
    }
}

TEST_F(MajorTemplates, MinimaCompareExactlyAndAreStoredExactly)
{
    open();
    // The NOSUCH row shows that unknown items are dropped while loading.
    exec("INSERT INTO T_ZYCSMBXZTJB VALUES ('M1', '20', '');"
         "INSERT INTO T_ZYCSMBZDCJB VALUES ('M1', 'TDCJ', 500), ('M1', 'NOSUCH', 1);");
    MajorTemplateEditor e(*m_dm, *m_mb);
    e.Load(QStringLiteral("M1"));
    e.SetMinimumCondition(minima(e, "TDCJ", 500));
    EXPECT_FALSE(e.Changes().any()); // the same minima; the unknown item was dropped at loading
    // Minima compare exactly, so a difference of 0.001 counts as a change and is stored without
    // rounding.
    e.SetMinimumCondition(minima(e, "TDCJ", 500.001));
    ASSERT_TRUE(e.Changes().conditions);
    e.Save();
    EXPECT_EQ(
        m_dm->UnivConn().scalar(QStringLiteral("SELECT ZDCJ FROM T_ZYCSMBZDCJB WHERE MBH = 'M1'")).toDouble(), 500.001);
    // a1 has 600, a2 has 480; the comparison did not change and was not recomputed.
    EXPECT_EQ(examinees().left(20), QStringLiteral("a1:1:-7.0,a2:0:-7.0,"));
}

TEST_F(MajorTemplates, StoredKindsThatNoLongerFitLoadByTheDefaultsAndStayUntouched)
{
    open();
    // This stores kind 3 on condition 20 directly, plus a condition row with code 77 and a DM list
    // '9;1' that holds an unknown code.
    exec("UPDATE T_ZYCSMB SET FJBJZT = '3', FJBJTJDH = '20', FJBJCS = '1' WHERE MBH = 'M1';"
         "INSERT INTO T_ZYCSMBXZTJB VALUES ('M1', '77', 'x'), ('M1', '01', '9;1');");
    MajorTemplateEditor e(*m_dm, *m_mb);
    e.Load(QStringLiteral("M1"));
    EXPECT_EQ(e.Current().FJBJTJZt, 0); // kind 3 on the minimum-score condition
    EXPECT_EQ(e.ComparisonDescription(e.Current()), QStringLiteral("无"));
    // Only the known code 1 survives loading, which gives the selection '10'.
    EXPECT_EQ(e.Current().XZStr[size_t(catalogueId("01"))], QStringLiteral("10")); // code 9 is not in the table
    EXPECT_EQ(e.ConditionRows().size(), 1u); // condition 77 does not exist
    e.Current().QTXZStr = QStringLiteral("TDCJ >= 500");
    // Saving only the free condition leaves the stored comparison fields as they were. The
    // concatenation reads FJBJZT 3, FJBJTJDH 20, FJBJCS 1 and QTTJZT 1.
    e.Save();
    EXPECT_EQ(column("SELECT FJBJZT || FJBJTJDH || FJBJCS || QTTJZT AS v FROM T_ZYCSMB WHERE MBH = 'M1'"),
        QStringLiteral("32011"));
}

TEST_F(MajorTemplates, NewCopyAndDelete)
{
    open();
    MajorTemplateEditor e(*m_dm, *m_mb);
    struct Refusal {
        QString code;
        const char* message;
    };
    // Codes are checked for blanks, for a duplicate regardless of case, for length over 16 and for
    // control characters.
    const Refusal refusals[] = {
        { QStringLiteral("  "), "模板号不能为空。" },
        { QStringLiteral("m1"), "模板号不能与已有模板重复。" },
        { QStringLiteral("12345678901234567"), "模板号不能超过 16 个字符。" },
        { QStringLiteral("a\tb"), "模板号和模板名称中不能有控制字符。" },
    };
    for (const Refusal& r : refusals) {
        try {
            e.NewTemplate(r.code, QStringLiteral("x"));
            ADD_FAILURE() << r.code.toStdString();
        } catch (const MajorTemplateEditError& error) {
            EXPECT_EQ(error.text(), QString::fromUtf8(r.message));
        }
    }
    // Quote characters in the code and the name are accepted and stored as given.
    const QString quoted = QStringLiteral("a'b\"c");
    e.NewTemplate(quoted, QStringLiteral("名'称"));
    EXPECT_EQ(e.CurrentMBH(), quoted);
    // The default template 00000 stays first in the list after a new one is added.
    EXPECT_EQ(e.Templates().front().MBH, QStringLiteral("00000"));
    EXPECT_GE(e.TemplateIndex(quoted), 1);

    // A copy takes the unsaved comparison and conditions, not the plan items or masked ranks.
    e.Load(QStringLiteral("M1"));
    e.SetCodeCondition(catalogueId("01"), QStringLiteral("01"));
    e.Current().QTXZStr = QStringLiteral(" TDCJ > 520 ");
    // C1 is written at once, with the trimmed free condition and the selection '01' stored as DM
    // 2. M1's edits stay unsaved and the editor stays on M1.
    e.CopyTemplate(QStringLiteral("C1"), QStringLiteral("复制的"));
    EXPECT_EQ(e.CurrentMBH(), QStringLiteral("M1"));
    EXPECT_TRUE(e.Changes().conditions);
    EXPECT_EQ(column("SELECT MBMC || FJBJZT || FJBJCS || QTTJZT || QTTJBDS AS v FROM T_ZYCSMB WHERE MBH = 'C1'"),
        QStringLiteral("复制的1TDCJ1TDCJ > 520"));
    EXPECT_EQ(column("SELECT TJDH || '=' || DM AS v FROM T_ZYCSMBXZTJB WHERE MBH = 'C1'"), QStringLiteral("01=2"));
    EXPECT_EQ(column("SELECT count(*) AS v FROM T_JHK WHERE CSMBH = 'C1'"), QStringLiteral("0"));
    EXPECT_EQ(column("SELECT count(*) AS v FROM T_ZYCSMBXZTJB WHERE MBH = 'M1'"), QStringLiteral("0"));

    // Deleting M1 puts its major on the default template and recomputes its examinees.
    exec("INSERT INTO T_ZYCSMBXZTJB VALUES ('M1', '01', '2');");
    e.Load(QStringLiteral("M1"));
    // The call returns 2 here. The major moves to 00000, a1 and a2 get the default template's
    // results, and the editor switches to the default template.
    EXPECT_EQ(e.DeleteCurrent(), 2);
    EXPECT_TRUE(e.IsDefaultMB());
    EXPECT_EQ(e.TemplateIndex(QStringLiteral("M1")), -1);
    EXPECT_EQ(column("SELECT count(*) AS v FROM T_ZYCSMB WHERE MBH = 'M1'"), QStringLiteral("0"));
    EXPECT_EQ(column("SELECT count(*) AS v FROM T_ZYCSMBXZTJB WHERE MBH = 'M1'"), QStringLiteral("0"));
    EXPECT_EQ(column("SELECT CSMBH AS v FROM T_JHK WHERE TDDW = '001' AND ZYDH = '01'"), QStringLiteral("00000"));
    EXPECT_EQ(examinees().left(20), QStringLiteral("a1:1:0.0,a2:1:0.0,b1"));
    try {
        e.DeleteCurrent();
        ADD_FAILURE() << "the default template was deleted";
    } catch (const MajorTemplateEditError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("警告！不能删除缺省模板！"));
    }
}

TEST_F(MajorTemplates, JsonRoundTripAndRefusals)
{
    open();
    MajorTemplateEditor e(*m_dm, *m_mb);
    e.Load(QStringLiteral("M1"));
    // SelectionFromStored turns the stored DM '2' into the editor's selection string.
    e.SetCodeCondition(catalogueId("01"), e.SelectionFromStored(catalogueId("01"), QStringLiteral("2")));
    const QJsonObject shown = majorTemplateToJson(e);
    MajorTemplateEditor f(*m_dm, *m_mb);
    f.Load(QStringLiteral("M1"));
    // Applying the exported object to a second editor must reproduce the same JSON.
    applyMajorTemplateJson(f, shown);
    EXPECT_EQ(majorTemplateToJson(f), shown);

    // Each object is invalid in one way, including an unknown key and a repeated condition.
    // Applying must throw before any part takes effect.
    const char* bad[] = {
        R"({"comparison": {"kind": 7}})",
        R"({"comparison": {"kind": 1, "field": "XM"}})",
        R"({"comparison": {"kind": 3, "condition": "20", "values": []}})",
        R"({"conditions": [{"condition": "01", "values": ["9"]}]})",
        R"({"conditions": [{"condition": "01", "values": []}]})",
        R"({"conditions": [{"condition": "20", "minima": {"TDCJ": "x"}}]})",
        R"({"conditions": [{"condition": "01", "values": ["1"]}, {"condition": "01", "values": ["2"]}]})",
        R"({"plan_items": ["1/5/1/009/01"]})",
        R"({"masked_ranks": []})",
        R"({"colour": 1})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        MajorTemplateEditor g(*m_dm, *m_mb);
        g.Load(QStringLiteral("M1"));
        EXPECT_THROW(applyMajorTemplateJson(g, QJsonDocument::fromJson(text).object()), MajorTemplateEditError);
        EXPECT_FALSE(g.Changes().any()); // nothing applied
    }
}

TEST_F(MajorTemplates, ASaveKilledMidwayLeavesAllBeforeOrAllSaved)
{
    open();
    exec("INSERT INTO T_ZYCSMBXZTJB VALUES ('M1', '01', '1');");
    const QString db = m_univ->paths.univDb;
    // Each killed run starts from this copy of the file.
    const QString pristine = db + QStringLiteral(".pristine");
    auto edit = [this] {
        MajorTemplateEditor e(*m_dm, *m_mb);
        e.Load(QStringLiteral("M1"));
        e.Current().FJBJTJZt = 2;
        e.Current().FJBJTJStr = QStringLiteral("GKCJX01");
        e.Current().QTXZStr = QStringLiteral("TDCJ >= 500");
        e.SetPlanItemChecked(1, true);
        e.SetPlanItemChecked(0, false);
        e.Save();
    };
    const QString before = snapshot();
    // Releasing the editor objects closes the database before the file is copied.
    m_mb.reset();
    m_dm.reset();
    ASSERT_TRUE(QFile::copy(db, pristine));
    auto restore = [&] {
        // Stale -wal and -shm files are removed so SQLite cannot apply them to the restored copy.
        QFile::remove(db + QStringLiteral("-wal"));
        QFile::remove(db + QStringLiteral("-shm"));
        QFile::remove(db);
        ASSERT_TRUE(QFile::copy(pristine, db));
    };
    // A first uninterrupted run records the expected after state.
    reopen();
    edit();
    const QString after = snapshot();
    ASSERT_NE(after, before);
    m_mb.reset();
    m_dm.reset();
    bool completed = false;
    // k is the number of writes allowed before the run is killed. The loop ends once a run
    // finishes, and one of up to 19 tries must finish.
    for (int k = 1; k < 20 && !completed; ++k) {
        SCOPED_TRACE(k);
        restore();
        // The result says whether the run was killed; an empty result fails the test.
        const std::optional<bool> killed = runKilledAfterWrites(k, [&] {
            reopen();
            edit();
        });
        ASSERT_TRUE(killed.has_value());
        completed = !*killed;
        reopen();
        // After reopening, the data must match the complete before or the complete after state;
        // any mix of the two would fail this check.
        EXPECT_EQ(snapshot(), *killed ? before : after);
        m_mb.reset();
        m_dm.reset();
    }
    EXPECT_TRUE(completed);
}
