/*
 * Edits the delivery-unit templates of T_TDDWCSMB and their difference rows in T_TDDWCSMBZYJCB,
 * and moves units of T_TDDW between templates. load turns a stored row into dialog values, changes
 * compares loaded and edited values, and save writes only what changed, moves units and recomputes
 * the baseline scores of the units affected, in one transaction. The default template is the
 * source of new templates and the home of units that leave one. writeDone marks where a crash test
 * may stop a write.
 */
#include "rules/unit_template_edit.h"

#include "common/codes.h"
#include "common/states.h"
#include "common/write_crash_points.h"
#include "rules/row_selector.h"
#include "rules/score_evaluation.h"
#include "rules/template_dialogs.h"
#include "session/code_tables.h"
#include "session/parameter_templates.h"

#include <algorithm>

namespace zelmar {

namespace {

int numberOr(const QString& text, int fallback)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

int ruleOr(const QString& text, int fallback)
{
    const int value = numberOr(text, fallback);
    // Only rules 1 to 3 exist; "4" or "0" also falls back.
    return value >= 1 && value <= 3 ? value : fallback;
}

bool sameCode(const QString& a, const QString& b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

QString flagText(bool on)
{
    return text(on ? Flag::On : Flag::Off);
}

// A preference-difference row's slot: "1".."Y" are 1..34; "Z", "0" and anything else 35.
int preferenceSlot(const QString& xh)
{
    const int slot = Base36Digit(xh);
    return slot >= 1 && slot <= TDDWTemplateValues::kPreferenceSlots ? slot : TDDWTemplateValues::kPreferenceSlots;
}

// Serves only as the template argument of this file's WriteCrashPoints.
struct UnitTemplateWrites;

// Where a crash test may kill an edit part-way (ZELMAR_TEST_KILL_AFTER_WRITES).
void writeDone()
{
    // One counter for the process, shared by every editor and every edit.
    static WriteCrashPoints<UnitTemplateWrites> points;
    points.step();
}

} // namespace

QString TDDWUnitRow::path() const
{
    // Each part is trimmed, so codes "A ", "B", "C" and "D01" give "A/B/C/D01".
    return QStringList { pcdm.trimmed(), kldm.trimmed(), jhxz.trimmed(), tddwdm.trimmed() }.join(QLatin1Char('/'));
}

QString differenceText(const int* values, int count)
{
    QString text;
    // Each value is followed by a dot, the last one included: {20, 20, 0} gives "20.20.0."; a
    // count of 0 gives an empty text.
    for (int i = 0; i < count; ++i)
        text += QString::number(values[i]) + QLatin1Char('.');
    return text;
}

int parseDifference(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return 0;
    // Not a number gives 0; larger values are held to eight digits, so "123456789" gives 99999999.
    return int(std::clamp<qlonglong>(value, -99999999, 99999999));
}

TDDWTemplateEditor::TDDWTemplateEditor(Database& univ, const TCodeTables& codes)
    : m_db(univ)
    , m_codes(codes)
    , m_rankMode(codes.RankScoreSupported)
{
    // These lists stay fixed for the editor's lifetime, so templates are loaded and checked
    // against the offers read here.
    registerExpressionFunctions(m_db);
    GetScoreCodeList(m_db, codes, m_scoreCodes, m_scoreNames, true);
    if (m_rankMode)
        GetFullRankPermList(codes, m_rankCodes, m_rankNames, true);
}

std::vector<TDDWTemplateEditor::Template> TDDWTemplateEditor::templates()
{
    std::vector<Template> list;
    Statement st(m_db, QStringLiteral("SELECT MBH, MBMC FROM T_TDDWCSMB ORDER BY rowid"));
    while (st.step()) {
        Template t { st.text(0), st.text(1) };
        if (sameCode(t.code, kDefaultTemplateCode))
            list.insert(list.begin(), t);
        else
            list.push_back(t);
    }
    return list;
}

QStringList TDDWTemplateEditor::templateCodes()
{
    QStringList codes;
    for (const Template& t : templates())
        codes << t.code;
    return codes;
}

std::optional<TDDWTemplateValues> TDDWTemplateEditor::load(const QString& mbh)
{
    Statement st(m_db,
        QStringLiteral("SELECT MBH, MBMC, JZCJZT, JZCJBDS, ZYJBZT, ZYZYJBZT, ZYTJZT, zytj_low_prio, "
                       "rank_score_order, rank_code FROM T_TDDWCSMB WHERE MBH = ?1"));
    st.bindText(1, mbh.trimmed());
    if (!st.step())
        return std::nullopt;
    TDDWTemplateValues v;
    v.MBH = st.text(0);
    v.MBMC = st.text(1);
    // A missing or unknown baseline state becomes 2.
    v.JzCjZt = numberOr(st.text(2), 2);
    if (v.JzCjZt != 1 && v.JzCjZt != 2)
        v.JzCjZt = 2;
    v.JzCjBds = st.text(3);
    if (v.JzCjZt == 1) {
        // The stored field as offered, or the examinee's delivery score.
        v.JzCjBds = QStringLiteral("TDCJ");
        // A match ignoring case and blanks replaces the stored text with the offered spelling.
        for (const QString& code : m_scoreCodes) {
            if (sameCode(code, st.text(3)))
                v.JzCjBds = code;
        }
    }
    // Prepared once for both kinds of difference row, kind "1" for preferences and kind "2" for
    // majors; it is reset before its second use.
    Statement rows(
        m_db, QStringLiteral("SELECT XH, JCFS FROM T_TDDWCSMBZYJCB WHERE MBH = ?1 AND JCLX = ?2 ORDER BY rowid"));
    if (m_rankMode) {
        // A stored order outside 1 to 3, or NULL, becomes 1.
        v.RankScoreOrder = ruleOr(QString::number(st.toInt64(8)), 1);
        if (st.isNull(8))
            v.RankScoreOrder = 1;
        const QString code = st.text(9);
        // The stored rank code must equal an offered one exactly after trimming; otherwise the
        // first offered code is used, empty when none is offered.
        v.RankCode = m_rankCodes.value(0);
        for (const QString& offered : m_rankCodes) {
            if (!offered.isEmpty() && offered == code.trimmed())
                v.RankCode = offered;
        }
    } else {
        v.ZhiYuanZt = ruleOr(st.text(4), 2);
        if (v.ZhiYuanZt == 3) {
            rows.bindText(1, v.MBH);
            rows.bindText(2, QStringLiteral("1"));
            while (rows.step())
                v.ZhiYuanJc[size_t(preferenceSlot(rows.text(0)) - 1)] = int(rows.toInt64(1));
        } else {
            // What "志愿级差" offers when the user switches to it.
            v.ZhiYuanJc[0] = v.ZhiYuanJc[1] = 20;
        }
    }
    // The major rule is read in both modes, the preference rule only outside rank mode.
    v.ZyZt = ruleOr(st.text(5), 2);
    if (v.ZyZt == 3) {
        rows.reset();
        rows.bindText(1, v.MBH);
        rows.bindText(2, QStringLiteral("2"));
        while (rows.step()) {
            // A non-numeric XH falls back to the last slot, while a number outside 1..kMajorSlots
            // is dropped.
            const int slot = numberOr(rows.text(0), TDDWTemplateValues::kMajorSlots);
            if (slot >= 1 && slot <= TDDWTemplateValues::kMajorSlots)
                v.ZyJc[size_t(slot - 1)] = int(rows.toInt64(1));
        }
    } else {
        v.ZyJc[0] = v.ZyJc[1] = 5;
    }
    v.AutoZyTj = is(st.text(6), Flag::On);
    v.ZyTjLowPrio = is(st.text(7), Flag::On);
    return v;
}

std::vector<TDDWUnitRow> TDDWTemplateEditor::units(const QString& currentMbh)
{
    std::vector<TDDWUnitRow> list;
    // Every unit of every track is listed; tddwmc shows the unit code followed by its name.
    Statement st(m_db,
        QStringLiteral("SELECT w.PCDM, w.KLDM, w.JHXZ, w.TDDWDM, w.TDDWDM || coalesce(w.TDDWMC, ''), w.CSMBH, m.MBMC "
                       "FROM T_TDDW w LEFT JOIN T_TDDWCSMB m ON m.MBH = w.CSMBH "
                       "ORDER BY w.PCDM, w.KLDM, w.JHXZ, w.TDDWDM"));
    while (st.step()) {
        TDDWUnitRow row;
        row.pcdm = st.text(0);
        row.kldm = st.text(1);
        row.jhxz = st.text(2);
        row.tddwdm = st.text(3);
        row.tddwmc = st.text(4);
        row.csmbh = st.text(5);
        row.mbmc = st.text(6);
        row.checked = sameCode(row.csmbh, currentMbh);
        list.push_back(row);
    }
    return list;
}

TDDWTemplateChanges TDDWTemplateEditor::changes(
    const TDDWTemplateValues& loaded, const TDDWTemplateValues& edited, const std::vector<TDDWUnitRow>& units) const
{
    TDDWTemplateChanges c;
    c.baseline = loaded.JzCjZt != edited.JzCjZt || loaded.JzCjBds != edited.JzCjBds;
    if (m_rankMode)
        c.baseline = c.baseline || loaded.RankScoreOrder != edited.RankScoreOrder || loaded.RankCode != edited.RankCode;
    // Preference slots count only when the edited rule is 3, as other rules ignore the slots;
    // major slots likewise.
    if (!m_rankMode) {
        c.rules
            = loaded.ZhiYuanZt != edited.ZhiYuanZt || (edited.ZhiYuanZt == 3 && loaded.ZhiYuanJc != edited.ZhiYuanJc);
    }
    c.rules = c.rules || loaded.ZyZt != edited.ZyZt || (edited.ZyZt == 3 && loaded.ZyJc != edited.ZyJc)
        || loaded.AutoZyTj != edited.AutoZyTj || loaded.ZyTjLowPrio != edited.ZyTjLowPrio;
    // Set as soon as one row's check differs from whether the unit is on the loaded template.
    for (const TDDWUnitRow& u : units)
        c.units = c.units || u.checked != sameCode(u.csmbh, loaded.MBH);
    return c;
}

void TDDWTemplateEditor::checkBaseline(const TDDWTemplateValues& edited)
{
    const QString text = edited.JzCjBds.trimmed();
    std::optional<QString> reason;
    // State 1 must name an offered score code; every non-empty text, an offered code included,
    // then goes through the compiler.
    if (text.isEmpty())
        reason = QStringLiteral("表达式为空");
    else if (edited.JzCjZt == 1 && !m_scoreCodes.contains(text, Qt::CaseInsensitive))
        reason = QStringLiteral("%1 不是可选的成绩项").arg(text);
    else
        reason = CheckScoreExpression(m_db, text);
    // The rank code is compared case-sensitively, unlike the score code.
    if (!reason && m_rankMode && !m_rankCodes.contains(edited.RankCode))
        reason = QStringLiteral("等级成绩组合 %1 不存在").arg(edited.RankCode);
    if (reason)
        throw TemplateEditError(QStringLiteral("基准成绩表达式有错！"), *reason);
}

void TDDWTemplateEditor::writeBaseline(const QString& mbh, const TDDWTemplateValues& v)
{
    m_db.exec(QStringLiteral("UPDATE T_TDDWCSMB SET JZCJZT = ?1, JZCJBDS = ?2 WHERE MBH = ?3"),
        { QString::number(v.JzCjZt), v.JzCjBds.trimmed(), mbh });
    if (m_rankMode) {
        m_db.exec(QStringLiteral("UPDATE T_TDDWCSMB SET rank_score_order = ?1, rank_code = ?2 WHERE MBH = ?3"),
            { v.RankScoreOrder, v.RankCode, mbh });
    }
}

void TDDWTemplateEditor::writeRules(const QString& mbh, const TDDWTemplateValues& v)
{
    // All difference rows of the template, both kinds, are removed and only non-zero slots are
    // written back; in rank mode only kind 2 rows return.
    m_db.exec(QStringLiteral("DELETE FROM T_TDDWCSMBZYJCB WHERE MBH = ?1"), { mbh });
    Statement row(m_db, QStringLiteral("INSERT INTO T_TDDWCSMBZYJCB (MBH, JCLX, XH, JCFS) VALUES (?1, ?2, ?3, ?4)"));
    const auto insert = [&](const QString& kind, const QString& position, int points) {
        row.reset();
        row.bindText(1, mbh);
        row.bindText(2, kind);
        row.bindText(3, position);
        row.bindInt64(4, points);
        row.exec();
    };
    if (!m_rankMode) {
        m_db.exec(
            QStringLiteral("UPDATE T_TDDWCSMB SET ZYJBZT = ?1 WHERE MBH = ?2"), { QString::number(v.ZhiYuanZt), mbh });
        for (int k = 1; v.ZhiYuanZt == 3 && k <= TDDWTemplateValues::kPreferenceSlots; ++k) {
            // Preference positions go through Base36Digit, which load reads back with
            // preferenceSlot; major positions are plain decimal.
            if (v.ZhiYuanJc[size_t(k - 1)] != 0)
                insert(QStringLiteral("1"), Base36Digit(k), v.ZhiYuanJc[size_t(k - 1)]);
        }
    }
    m_db.exec(QStringLiteral("UPDATE T_TDDWCSMB SET ZYZYJBZT = ?1, ZYTJZT = ?2, zytj_low_prio = ?3 WHERE MBH = ?4"),
        { QString::number(v.ZyZt), flagText(v.AutoZyTj), flagText(v.ZyTjLowPrio), mbh });
    for (int k = 1; v.ZyZt == 3 && k <= TDDWTemplateValues::kMajorSlots; ++k) {
        if (v.ZyJc[size_t(k - 1)] != 0)
            insert(QStringLiteral("2"), QString::number(k), v.ZyJc[size_t(k - 1)]);
    }
}

// The baseline scores of the units' examinees under the template as stored now.
int TDDWTemplateEditor::recompute(const QString& mbh, const QStringList& unitKeys)
{
    // An empty key list returns 0 without checking that the template exists.
    if (unitKeys.isEmpty())
        return 0;
    // Values are read back from the table, so within save they are the ones just written in the
    // same transaction.
    Statement st(m_db, QStringLiteral("SELECT JZCJBDS, rank_score_order, rank_code FROM T_TDDWCSMB WHERE MBH = ?1"));
    st.bindText(1, mbh);
    if (!st.step())
        throw TemplateEditError(QStringLiteral("模板 %1 不存在。").arg(mbh), QString());
    const QString expr = st.text(0);
    const int order = int(st.toInt64(1));
    const QString rank = st.text(2);
    st.reset();
    // No track condition is added; the unit keys alone choose the rows.
    RowSelector rows;
    rows.whereUnitKeyIn(unitKeys);
    return TScoreEvaluator(m_db, m_rankMode).CalcBaselineScore(expr, order, rows, rank);
}

TDDWSaveResult TDDWTemplateEditor::save(
    const TDDWTemplateValues& loaded, const TDDWTemplateValues& edited, const std::vector<TDDWUnitRow>& units)
{
    TDDWSaveResult result;
    result.changes = changes(loaded, edited, units);
    // Nothing changed: nothing is checked or written and every count stays at its default.
    if (!result.changes.any())
        return result;
    // Checked even when only units or rules changed, and before the transaction opens.
    checkBaseline(edited);
    const QString mbh = loaded.MBH;
    const bool isDefault = sameCode(mbh, kDefaultTemplateCode);
    Transaction transaction(m_db);
    // Loaded again inside the transaction to confirm the template still exists.
    if (!load(mbh))
        throw TemplateEditError(QStringLiteral("模板 %1 不存在。").arg(mbh), QString());
    if (result.changes.baseline)
        writeBaseline(mbh, edited);
    if (result.changes.rules)
        writeRules(mbh, edited);
    writeDone();
    QStringList keysOnTemplate, keysNew, keysBackToDefault;
    Statement move(m_db,
        QStringLiteral("UPDATE T_TDDW SET CSMBH = ?1 WHERE PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4 AND TDDWDM = ?5"));
    for (const TDDWUnitRow& u : units) {
        const bool wasOn = sameCode(u.csmbh, mbh);
        // The default template's units can only leave it by joining another template.
        const bool checked = u.checked || (isDefault && wasOn);
        if (checked)
            keysOnTemplate << u.key();
        // Only units whose membership changes are updated; a unit unchecked from another template
        // returns to the default.
        if (checked == wasOn)
            continue;
        move.reset();
        move.bindText(1, checked ? mbh : kDefaultTemplateCode);
        move.bindText(2, u.pcdm);
        move.bindText(3, u.kldm);
        move.bindText(4, u.jhxz);
        move.bindText(5, u.tddwdm);
        result.unitsChanged += move.exec();
        writeDone();
        (checked ? keysNew : keysBackToDefault) << u.key();
    }
    // A changed baseline recomputes every unit on the template; otherwise only units that just
    // joined, whose score came from their old template.
    result.recomputed = recompute(mbh, result.changes.baseline ? keysOnTemplate : keysNew);
    writeDone();
    // When the default itself is edited no unit goes back to it, so that recompute is skipped.
    if (!isDefault)
        result.recomputedWithDefault = recompute(kDefaultTemplateCode, keysBackToDefault);
    writeDone();
    transaction.commit();
    writeDone();
    return result;
}

QStringList TDDWTemplateEditor::checkNewName(const NewTemplateName& name)
{
    const QStringList held = templateCodes();
    const NewTemplateNameCheck check = CheckNewTemplateName(held, name.code, name.name);
    if (!check.accepted)
        throw TemplateEditError(check.message, QString());
    return held;
}

void TDDWTemplateEditor::createTemplate(const NewTemplateName& name)
{
    checkNewName(name);
    const QString code = name.code.trimmed();
    Transaction transaction(m_db);
    // The new template copies every setting of the default; if the default is missing the insert
    // adds no row.
    const int added = m_db.exec(
        QStringLiteral("INSERT INTO T_TDDWCSMB (MBH, MBMC, JZCJZT, JZCJBDS, ZYJBZT, ZYZYJBZT, ZYTJZT, zytj_low_prio, "
                       "rank_score_order, rank_code) "
                       "SELECT ?1, ?2, JZCJZT, JZCJBDS, ZYJBZT, ZYZYJBZT, ZYTJZT, zytj_low_prio, rank_score_order, "
                       "rank_code FROM T_TDDWCSMB WHERE MBH = ?3"),
        { code, name.name, kDefaultTemplateCode });
    if (added != 1)
        throw TemplateEditError(QStringLiteral("缺省模板不存在，不能新建模板。"), QString());
    // The default's difference rows are copied too, so the new template starts with the same
    // slots.
    m_db.exec(QStringLiteral("INSERT INTO T_TDDWCSMBZYJCB (MBH, JCLX, XH, JCFS) "
                             "SELECT ?1, JCLX, XH, JCFS FROM T_TDDWCSMBZYJCB WHERE MBH = ?2"),
        { code, kDefaultTemplateCode });
    transaction.commit();
}

void TDDWTemplateEditor::copyTemplate(const NewTemplateName& name, const TDDWTemplateValues& present)
{
    checkNewName(name);
    checkBaseline(present);
    const QString code = name.code.trimmed();
    Transaction transaction(m_db);
    // A bare row with order 1 and an empty rank code; outside rank mode writeBaseline leaves those
    // two as they are.
    m_db.exec(QStringLiteral("INSERT INTO T_TDDWCSMB (MBH, MBMC, rank_score_order, rank_code) VALUES (?1, ?2, 1, '')"),
        { code, name.name });
    writeBaseline(code, present);
    // Called whatever changed, so the copy gets every rule column and non-zero slot of the present
    // values.
    writeRules(code, present);
    transaction.commit();
}

int TDDWTemplateEditor::deleteTemplate(const QString& mbh)
{
    if (sameCode(mbh, kDefaultTemplateCode))
        throw TemplateEditError(QStringLiteral("警告！不能删除缺省模板！"), QString());
    Transaction transaction(m_db);
    if (!load(mbh))
        throw TemplateEditError(QStringLiteral("模板 %1 不存在。").arg(mbh.trimmed()), QString());
    QStringList keys;
    for (const TDDWUnitRow& u : units(mbh)) {
        if (u.checked)
            keys << u.key();
    }
    // The units are recomputed under the default template's stored expression and rank settings.
    const int recomputed = recompute(kDefaultTemplateCode, keys);
    writeDone();
    // Units are moved by an exact match on the trimmed code.
    m_db.exec(QStringLiteral("UPDATE T_TDDW SET CSMBH = ?1 WHERE CSMBH = ?2"), { kDefaultTemplateCode, mbh.trimmed() });
    writeDone();
    m_db.exec(QStringLiteral("DELETE FROM T_TDDWCSMB WHERE MBH = ?1"), { mbh.trimmed() });
    // Both kinds of difference row go with the template.
    m_db.exec(QStringLiteral("DELETE FROM T_TDDWCSMBZYJCB WHERE MBH = ?1"), { mbh.trimmed() });
    writeDone();
    transaction.commit();
    return recomputed;
}

} // namespace zelmar
