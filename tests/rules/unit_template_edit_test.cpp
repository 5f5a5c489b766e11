// The delivery-unit template editor's operations against hand-worked results: what a save
// stores and recomputes, new, copy and delete, the defaulting rules, and a save killed part-way.

#include "../support/kill_after_writes.h"
#include "../support/query_rows.h"
#include "rules/unit_template_edit.h"
#include "session/parameter_templates.h"
#include "session_fixture.h"

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Units 001 (default template) and 002, 003 (template M1) of track 1/5/1; two examinees each.
// TDCJ 600, 610, ..., GKCJX01 = 100 + row, baseline scores all -1 before any computation.
class UnitTemplates : public ::testing::Test {
protected:
    // Each call builds a new university, so a test may reopen to start over.
    void open(bool rank = false)
    {
        m_univ = std::make_unique<University>(rank);
        m_dm = std::make_unique<TMainDM>(m_univ->paths);
        ASSERT_FALSE(m_dm->ReadDMTable());
        // M1 takes TDCJ+GKCJX01 as its baseline, with preference difference 10 at slot 1 and major
        // difference 3 at slot 6. Unit 003 names it as "m1", which still counts as M1.
        db().execScript(QStringLiteral(
            "INSERT INTO T_TDDWCSMB (MBH, MBMC, JZCJZT, JZCJBDS, ZYJBZT, ZYZYJBZT, ZYTJZT, zytj_low_prio, "
            "rank_score_order, rank_code) VALUES ('M1', '加语文', '2', 'TDCJ+GKCJX01', '3', '3', '0', '0', 1, '');"
            "INSERT INTO T_TDDWCSMBZYJCB VALUES ('M1', '1', '1', 10), ('M1', '2', '6', 3);"
            "INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC, CSMBH) VALUES "
            "('1', '5', '1', '001', '本部', '00000'), ('1', '5', '1', '002', '分校', 'M1'),"
            "('1', '5', '1', '003', '医学院', 'm1');"));
        const char* units[] = { "001", "002", "003" };
        // i / 2 picks the unit: K0 and K1 go to 001, K2 and K3 to 002, K4 and K5 to 003. For
        // example K3 has TDCJ 630 and GKCJX01 103.
        for (int i = 0; i < 6; ++i) {
            db().exec(QStringLiteral("INSERT INTO T_TDD (KSH, PCDM, KLDM, JHXZ, TDDW, TDCJ, GKCJX01, ZYYTJZCJ) "
                                     "VALUES (?1, '1', '5', '1', ?2, ?3, ?4, -1)"),
                { QStringLiteral("K%1").arg(i), QString::fromLatin1(units[i / 2]), 600 + 10 * i, 100 + i });
        }
        m_editor = std::make_unique<TDDWTemplateEditor>(db(), m_dm->Codes());
    }
    Database& db() { return m_dm->UnivConn(); }
    // The baseline scores are REAL, so −1 reads as "-1.0".
    QStringList baselines() { return queryRows(db(), "SELECT KSH || '=' || ZYYTJZCJ FROM T_TDD ORDER BY KSH"); }
    // Equal states mean nothing in the template tables, the unit mapping or the scores was
    // written.
    QStringList state()
    {
        return queryRows(db(), "SELECT * FROM T_TDDWCSMB ORDER BY MBH")
            + queryRows(db(), "SELECT * FROM T_TDDWCSMBZYJCB ORDER BY MBH, JCLX, XH")
            + queryRows(db(), "SELECT TDDWDM || CSMBH FROM T_TDDW ORDER BY TDDWDM") + baselines();
    }
    // value() throws if the code is not found, failing the test.
    TDDWTemplateValues load(const char* mbh) { return m_editor->load(QString::fromLatin1(mbh)).value(); }

    std::unique_ptr<University> m_univ;
    std::unique_ptr<TMainDM> m_dm;
    std::unique_ptr<TDDWTemplateEditor> m_editor;
};

} // namespace

TEST_F(UnitTemplates, LoadsByTheDefaultingRules)
{
    open();
    // Arrays are indexed from 0, so ZhiYuanJc[0] is preference 1 and ZyJc[5] is major slot 6.
    const TDDWTemplateValues m1 = load("m1");
    EXPECT_EQ(m1.JzCjZt, 2);
    EXPECT_EQ(m1.ZhiYuanJc[0], 10);
    EXPECT_EQ(m1.ZyJc[5], 3);
    EXPECT_EQ(m1.ZyJc[0], 0); // under the difference rule the stored values only
    const auto units = m_editor->units(m1.MBH);
    // 002 ("M1") and 003 ("m1") are both checked, matched regardless of case.
    EXPECT_EQ(std::count_if(units.begin(), units.end(), [](const TDDWUnitRow& u) { return u.checked; }), 2);

    // Kinds and fields that no longer exist read as the editor's defaults, rows untouched.
    db().execScript(QStringLiteral("UPDATE T_TDDWCSMB SET JZCJZT = '1', JZCJBDS = 'GONE', ZYJBZT = '9', "
                                   "ZYZYJBZT = 'x' WHERE MBH = 'M1';"));
    const QStringList before = state();
    const TDDWTemplateValues odd = load("M1");
    EXPECT_EQ(odd.JzCjZt, 1);
    EXPECT_EQ(odd.JzCjBds, QStringLiteral("TDCJ"));
    EXPECT_EQ(odd.ZhiYuanZt, 2);
    EXPECT_EQ(odd.ZhiYuanJc[0], 20); // what "志愿级差" would offer
    EXPECT_EQ(odd.ZyZt, 2);
    EXPECT_EQ(odd.ZyJc[1], 5);
    db().execScript(QStringLiteral("UPDATE T_TDDWCSMB SET JZCJZT = '7' WHERE MBH = 'M1';"));
    // Kind 7 is unknown and reads as 2, while kind 1 with an unknown field read as 1 with TDCJ.
    EXPECT_EQ(load("M1").JzCjZt, 2);
    // Identical loaded and edited values with unchanged units report no change.
    EXPECT_FALSE(m_editor->changes(odd, odd, m_editor->units(QStringLiteral("M1"))).any());
    db().execScript(QStringLiteral("UPDATE T_TDDWCSMB SET JZCJZT = '1' WHERE MBH = 'M1';"));
    EXPECT_EQ(state(), before); // loading wrote nothing
}

TEST_F(UnitTemplates, SavesDifferencesAsTheirPositions)
{
    open();
    TDDWTemplateValues edited = load("M1");
    const TDDWTemplateValues loaded = edited;
    edited.ZhiYuanJc = {};
    edited.ZhiYuanJc[11] = 7; // preferences 12 and 13
    edited.ZhiYuanJc[34] = 9; // to the adjustment preference
    edited.ZyJc = {};
    // A zero difference is not stored, so slot 6 loses its row.
    edited.ZyJc[5] = 0;
    edited.ZyJc[2] = 4;
    const TDDWSaveResult r = m_editor->save(loaded, edited, m_editor->units(loaded.MBH));
    EXPECT_TRUE(r.changes.rules);
    EXPECT_FALSE(r.changes.baseline);
    EXPECT_EQ(r.recomputed, 0); // rules alone change no baseline score
    EXPECT_EQ(queryRows(db(), "SELECT JCLX || XH || '=' || JCFS FROM T_TDDWCSMBZYJCB WHERE MBH = 'M1' ORDER BY rowid"),
        QStringList({ "1C=7", "1Z=9", "23=4" }));
    const TDDWTemplateValues again = load("M1");
    EXPECT_EQ(again.ZhiYuanJc[11], 7);
    EXPECT_EQ(again.ZhiYuanJc[34], 9);
    EXPECT_EQ(again.ZyJc[5], 0);
    // The template the evaluation reads sees the same.
    TMBDataModule mb(*m_dm);
    // The evaluation's accessors count from 1, so slot 12 is ZhiYuanJc[11].
    const auto t = mb.ReadTddwCSMB(QStringLiteral("M1"));
    EXPECT_EQ(t->ZhiYuanJc(12), 7);
    EXPECT_EQ(t->ZhiYuanJc(35), 9);
    // A changed check box alone: stored, nothing recomputed.
    TDDWTemplateValues flags = again;
    flags.AutoZyTj = true;
    const QStringList scores = baselines();
    EXPECT_EQ(m_editor->save(again, flags, m_editor->units(again.MBH)).recomputed, 0);
    EXPECT_EQ(baselines(), scores);
    EXPECT_TRUE(load("M1").AutoZyTj);
}

TEST_F(UnitTemplates, BaselineAndUnitChangesRecomputeTheirUnits)
{
    open();
    TDDWTemplateValues loaded = load("M1");
    TDDWTemplateValues edited = loaded;
    edited.JzCjBds = QStringLiteral("TDCJ + GKCJX01 * 2");
    auto units = m_editor->units(loaded.MBH);
    TDDWSaveResult r = m_editor->save(loaded, edited, units);
    EXPECT_TRUE(r.changes.baseline);
    EXPECT_EQ(r.recomputed, 4); // both units of M1, all their examinees
    // Only M1's units change: K2 = 620 + 2·102 = 824 and K5 = 650 + 2·105 = 860. K0 and K1 in 001
    // keep −1.
    EXPECT_EQ(baselines(), QStringList({ "K0=-1.0", "K1=-1.0", "K2=824.0", "K3=836.0", "K4=848.0", "K5=860.0" }));

    // Unchecking 003 moves it to the default template (TDCJ) with its examinees; checking 001
    // brings 001 to M1 without touching 002 (the baseline did not change).
    loaded = load("M1");
    // Unit 001 gets checked and 003 unchecked, and 002 stays as it is.
    units = m_editor->units(loaded.MBH);
    for (TDDWUnitRow& u : units)
        u.checked = u.tddwdm != QLatin1String("003");
    r = m_editor->save(loaded, loaded, units);
    EXPECT_TRUE(r.changes.units);
    EXPECT_EQ(r.unitsChanged, 2);
    EXPECT_EQ(r.recomputed, 2);
    EXPECT_EQ(r.recomputedWithDefault, 2);
    // K0 = 600 + 2·100 = 800 and K1 = 610 + 2·101 = 812 under M1. K4 and K5 fall back to TDCJ,
    // giving 640 and 650.
    EXPECT_EQ(baselines(), QStringList({ "K0=800.0", "K1=812.0", "K2=824.0", "K3=836.0", "K4=640.0", "K5=650.0" }));
    EXPECT_EQ(queryRows(db(), "SELECT TDDWDM || CSMBH FROM T_TDDW ORDER BY TDDWDM"),
        QStringList({ "001M1", "002M1", "00300000" }));

    // The default template keeps its units: unchecking them changes nothing.
    const TDDWTemplateValues def = load("00000");
    units = m_editor->units(def.MBH);
    for (TDDWUnitRow& u : units)
        u.checked = false;
    m_editor->save(def, def, units);
    EXPECT_EQ(queryRows(db(), "SELECT TDDWDM || CSMBH FROM T_TDDW ORDER BY TDDWDM"),
        QStringList({ "001M1", "002M1", "00300000" }));
}

TEST_F(UnitTemplates, RefusedBaselineChangesNothing)
{
    open();
    const TDDWTemplateValues loaded = load("M1");
    const QStringList before = state();
    for (const char* text : { "TDCJ; DELETE FROM T_TDD", "TDCJ -- x", "TDCJ, GKCJX01", "NOPE + 1", "evil(TDCJ)" }) {
        TDDWTemplateValues edited = loaded;
        edited.JzCjBds = QString::fromUtf8(text);
        // A rule change rides along, so the check also proves that a refused baseline stops the
        // whole save.
        edited.AutoZyTj = true;
        try {
            m_editor->save(loaded, edited, m_editor->units(loaded.MBH));
            ADD_FAILURE() << text;
        } catch (const TemplateEditError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("基准成绩表达式有错！"));
            EXPECT_FALSE(e.detail().isEmpty()) << text;
        }
        EXPECT_EQ(state(), before) << text;
    }
    // A field that is not offered is no field.
    TDDWTemplateValues field = loaded;
    // Kind 1 takes a single field, and KSH is not among those offered.
    field.JzCjZt = 1;
    field.JzCjBds = QStringLiteral("KSH");
    EXPECT_THROW(m_editor->save(loaded, field, m_editor->units(loaded.MBH)), TemplateEditError);
    EXPECT_EQ(state(), before);
}

TEST_F(UnitTemplates, NewCopyAndDelete)
{
    open();
    // The code is trimmed to N"1' and stored with its quotes as typed. A new template's baseline
    // defaults to TDCJ.
    m_editor->createTemplate({ QStringLiteral(" N\"1' "), QStringLiteral("名称 \"带引号\"") });
    EXPECT_EQ(queryRows(db(), "SELECT MBMC || '|' || JZCJBDS FROM T_TDDWCSMB WHERE MBH = 'N\"1'''"),
        QStringList({ "名称 \"带引号\"|TDCJ" }));
    // Codes are unique ignoring case, trimmed, at most 16 characters.
    const QStringList before = state();
    // The refused codes are a duplicate of M1 differing only in case, a blank code, 17 characters
    // and a tab.
    for (const char* code : { "m1", "  ", "12345678901234567", "A\tB" }) {
        EXPECT_THROW(m_editor->createTemplate({ QString::fromLatin1(code), QStringLiteral("x") }), TemplateEditError)
            << code;
        EXPECT_THROW(
            m_editor->copyTemplate({ QString::fromLatin1(code), QStringLiteral("x") }, load("M1")), TemplateEditError)
            << code;
    }
    EXPECT_EQ(state(), before);

    // The copy takes the edited values passed in, not the stored row, and gets no units.
    TDDWTemplateValues present = load("M1");
    present.ZhiYuanJc[1] = 4;
    m_editor->copyTemplate({ QStringLiteral("M2"), QStringLiteral("副本") }, present);
    const TDDWTemplateValues copy = load("M2");
    EXPECT_EQ(copy.JzCjBds, present.JzCjBds);
    EXPECT_EQ(copy.ZhiYuanJc, present.ZhiYuanJc);
    EXPECT_EQ(copy.ZyJc, present.ZyJc);
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT count(*) FROM T_TDDW WHERE CSMBH = 'M2'")).toInt(), 0);

    EXPECT_THROW(m_editor->deleteTemplate(QStringLiteral("00000")), TemplateEditError);
    // M1's units 002 and 003 go to 00000, so its four examinees K2 to K5 get TDCJ as their
    // baseline.
    EXPECT_EQ(m_editor->deleteTemplate(QStringLiteral("m1")), 4);
    EXPECT_EQ(queryRows(db(), "SELECT TDDWDM || CSMBH FROM T_TDDW ORDER BY TDDWDM"),
        QStringList({ "00100000", "00200000", "00300000" }));
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT count(*) FROM T_TDDWCSMBZYJCB WHERE MBH = 'M1'")).toInt(), 0);
    EXPECT_EQ(baselines(), QStringList({ "K0=-1.0", "K1=-1.0", "K2=620.0", "K3=630.0", "K4=640.0", "K5=650.0" }));
}

TEST_F(UnitTemplates, RankModeOrderAndCodeAreBaseline)
{
    open(true);
    const TDDWTemplateValues loaded = load("M1");
    EXPECT_EQ(loaded.RankCode, QString()); // "无"
    TDDWTemplateValues edited = loaded;
    // Order and rank code both count as baseline changes, so all four examinees of M1's units are
    // recomputed.
    edited.RankScoreOrder = 2;
    edited.RankCode = QStringLiteral("A1/C03");
    const TDDWTemplateChanges c = m_editor->changes(loaded, edited, m_editor->units(loaded.MBH));
    EXPECT_TRUE(c.baseline);
    EXPECT_FALSE(c.rules);
    EXPECT_EQ(m_editor->save(loaded, edited, m_editor->units(loaded.MBH)).recomputed, 4);
    EXPECT_EQ(queryRows(db(), "SELECT rank_score_order || rank_code FROM T_TDDWCSMB WHERE MBH = 'M1'"),
        QStringList({ "2A1/C03" }));
    // A rank code that is not in the list of permutations is refused.
    edited.RankCode = QStringLiteral("NOT/LISTED");
    EXPECT_THROW(m_editor->save(load("M1"), edited, m_editor->units(loaded.MBH)), TemplateEditError);
}

TEST_F(UnitTemplates, SaveKilledPartWayIsAllOrNothing)
{
    // A baseline, a rule and two units changed: every table the save writes.
    const auto saveAll = [](TDDWTemplateEditor& editor) {
        const TDDWTemplateValues loaded = editor.load(QStringLiteral("M1")).value();
        TDDWTemplateValues edited = loaded;
        edited.JzCjBds = QStringLiteral("TDCJ*2");
        edited.ZyZt = 1;
        auto units = editor.units(loaded.MBH);
        for (TDDWUnitRow& u : units)
            u.checked = u.tddwdm != QLatin1String("003");
        editor.save(loaded, edited, units);
    };
    open();
    // A save that runs to the end gives the after state that every killed run is compared with.
    const QStringList before = state();
    saveAll(*m_editor);
    const QStringList after = state();
    ASSERT_NE(after, before);
    bool finished = false;
    // Each pass builds a new university and kills a save after k writes. The passes stop once a
    // save finishes unkilled, so every write count up to the save's total is tried, with at most
    // 20.
    for (int k = 1; k <= 20 && !finished; ++k) {
        open();
        const SessionPaths paths = m_univ->paths;
        // The editor holds the session's connection, so it is released before the session.
        m_editor.reset();
        m_dm.reset(); // no connection crosses the fork
        // The child opens its own session from the paths, as a separate program would.
        const std::optional<bool> killed = runKilledAfterWrites(k, [&paths, &saveAll] {
            TMainDM dm(paths);
            if (dm.ReadDMTable())
                throw std::runtime_error("no code tables");
            TDDWTemplateEditor editor(dm.UnivConn(), dm.Codes());
            saveAll(editor);
        });
        ASSERT_TRUE(killed.has_value()) << k;
        // A new session in this process reads what the killed run left.
        m_dm = std::make_unique<TMainDM>(paths);
        const QStringList now = state();
        EXPECT_TRUE(now == before || now == after) << "killed at write " << k;
        finished = !*killed;
    }
    // Some pass must have run the save to its end, or the kill points did not cover every write.
    EXPECT_TRUE(finished);
}
