/*
 * Edits one major parameter template: its extra comparison and code conditions from T_ZYCSMB, its
 * condition rows from T_ZYCSMBXZTJB, its minima from T_ZYCSMBZDCJB, and which plan items of T_JHK
 * use it. The constructor reads the code lists first, then the template menu, then loads the
 * default template. Load fills m_loaded from the database and copies it into m_current. The
 * setters change only m_current, and Changes compares the two. Save writes only the changed parts
 * in one transaction, moves plan items, recomputes ZYYTFJCJ and ZYHG in T_TDD for the majors it
 * touched, then reloads.
 */
#include "rules/major_template_edit.h"

#include "common/database.h"
#include "common/expression_compiler.h"
#include "common/states.h"
#include "common/write_crash_points.h"
#include "rules/row_selector.h"
#include "rules/score_evaluation.h"
#include "rules/template_names.h"
#include "session/code_tables.h"
#include "session/parameter_templates.h"
#include "session/session_state.h"

#include <QLocale>

#include <cmath>

namespace zelmar {

namespace {

// Crash tests stop a save between its writes.
struct MajorTemplateWrites { };
using SaveCrashPoints = WriteCrashPoints<MajorTemplateWrites>;

// Trims before parsing, so " 3 " gives 3, while "x" or an empty text gives `fallback`.
int numberOr(const QString& text, int fallback)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

// Only the wanted value is trimmed, not the list entries. The match ignores case, the first match
// wins, and -1 means none.
int indexNoCase(const QStringList& list, const QString& value)
{
    const QString wanted = value.trimmed();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Both sides are trimmed and case is ignored, so " a01" and "A01 " are the same code.
bool sameCode(const QString& a, const QString& b)
{
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// Shortest text that reads back as the same double, in 'g' form: 60 gives "60" and 0.5 gives
// "0.5". Very large or very small values may come out in exponent form.
QString shortestNumber(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// The rows pre-admitted to one of the majors: pcdm+kldm+jhxz+dqtddw+lqzy among the keys.
RowSelector majorRows(const QStringList& keys)
{
    RowSelector rows;
    rows.whereMajorKeyIn(keys);
    return rows;
}

// Both values of a major template for the examinees of `keys` in one pass over the rows:
// ZYYTFJCJ as CalcFJBJTJ computes it and ZYHG as CalcXZ does, with their operation names in
// front of a failure. A kind-5 comparison in rank mode needs its grade-combination columns and
// takes CalcFJBJTJ's own statement. Returns the rows written.
int recomputeMajors(Database& db, bool rankMode, const TZYCSMB& t, const QStringList& keys)
{
    TScoreEvaluator evaluator(db, rankMode);
    // A kind-5 comparison in rank mode hands both values to the evaluator as two statements, each
    // with its own row selector. Only the comparison's row count is returned.
    if (t.FJBJZT() == 5 && rankMode) {
        const int rows = evaluator.CalcFJBJTJ(t.FJBJZT(), t.FJBJBDS, majorRows(keys));
        evaluator.CalcXZ(t.XZTJBDS, majorRows(keys));
        return rows;
    }
    // Columns of T_TDD as they are actually named, so compiled expressions and the names set here
    // match the table. `column` quotes the stored name and throws EvaluationError naming the field
    // when it is absent.
    const ExpressionColumns columns = ExpressionColumns::fromTable(db, QStringLiteral("T_TDD"));
    auto column = [&](const char* name) {
        const ExpressionColumns::Column* c = columns.find(QString::fromLatin1(name));
        if (!c)
            throw EvaluationError(QStringLiteral("考生表中没有字段 %1").arg(QLatin1String(name)));
        return QLatin1Char('"') + c->name + QLatin1Char('"');
    };
    // Both assignments collect into one SET clause, so every selected row gets ZYYTFJCJ and ZYHG
    // from the same UPDATE.
    SqlFragment set;
    try {
        const int kind = t.FJBJZT();
        const QString& b = t.FJBJBDS;
        set << column("ZYYTFJCJ") << QStringLiteral(" = ");
        // Kinds 1 and 2 store the expression's value, wrapped by AddIfNullToExpr. Kinds 3 and 4
        // store 1 or 0 from a condition, so "XB='1'" becomes iif(XB='1', 1, 0). Any other kind, or
        // a blank text, stores 0.
        if ((kind == 1 || kind == 2) && !b.trimmed().isEmpty())
            set << compileJetExpression(AddIfNullToExpr(b), columns, ExpressionUse::Value).sql;
        else if ((kind == 3 || kind == 4) && !b.trimmed().isEmpty())
            set << QStringLiteral("iif(") << compileJetExpression(b, columns, ExpressionUse::Condition).sql
                << QStringLiteral(", 1, 0)");
        else
            set << QStringLiteral("0");
        // Outside kind 5 nothing fills the grade-combination columns, so in rank mode they are
        // emptied to leave no value from an earlier comparison.
        if (rankMode)
            set << QStringLiteral(", ") << column("zyytfjdjlx") << QStringLiteral(" = '', ") << column("zyytfjdj")
                << QStringLiteral(" = ''");
    } catch (const std::exception& e) {
        throw EvaluationError(QStringLiteral("(CalcFJBJTJ) ") + errorText(e));
    }
    try {
        // With no condition expression every selected row is marked eligible (Flag::On). Otherwise
        // the condition chooses between On and Off.
        set << QStringLiteral(", ") << column("ZYHG") << QStringLiteral(" = ");
        if (t.XZTJBDS.trimmed().isEmpty())
            set << sql(Flag::On);
        else
            set << QStringLiteral("iif(") << compileJetExpression(t.XZTJBDS, columns, ExpressionUse::Condition).sql
                << QStringLiteral(", %1, %2)").arg(sql(Flag::On), sql(Flag::Off));
    } catch (const std::exception& e) {
        throw EvaluationError(QStringLiteral("(CalcXZ) ") + errorText(e));
    }
    SqlFragment statement;
    // whereClause limits the UPDATE to rows whose pcdm+kldm+jhxz+dqtddw+lqzy is among `keys`.
    statement << QStringLiteral("UPDATE T_TDD SET ") << set << majorRows(keys).whereClause(columns);
    // The single UPDATE runs in its own Transaction and returns the number of rows it changed.
    Transaction transaction(db);
    const int rows = execFragment(db, statement);
    transaction.commit();
    return rows;
}

} // namespace

// ---------------------------------------------------------------------------------------

MajorTemplateEditor::MajorTemplateEditor(TMainDM& main, TMBDataModule& templates)
    : m_main(main)
    , m_mb(templates)
{
    // readLists must come first, because Load sizes the minima and masked-rank arrays from those
    // lists. Load throws MajorTemplateEditError if the default template is missing.
    readLists();
    ReadTemplates();
    Load(kDefaultTemplateCode);
}

const std::vector<TZYCSMB_TJDMRec>& MajorTemplateEditor::Catalogue() const
{
    // Condition catalogue; a tjId is an index into it.
    return m_mb.ZYCSMB_TJDMRec();
}

bool MajorTemplateEditor::RankMode() const
{
    return m_main.RankScoreSupported();
}

bool MajorTemplateEditor::IsDefaultMB() const
{
    return sameCode(m_mbh, kDefaultTemplateCode);
}

void MajorTemplateEditor::readLists()
{
    const TCodeTables& codes = m_main.Codes();
    Database& db = m_main.UnivConn();
    // m_courseStart is where course codes begin in the full score list. MinimaText maps positions
    // from there onto CourseRankIdArray. The second call fills the digital list, and its return
    // value is not used.
    m_courseStart = GetScoreCodeList(db, codes, m_fullCodes, m_fullNames, false);
    GetScoreCodeList(db, codes, m_digitalCodes, m_digitalNames, true);
    // Outside rank mode these lists stay empty. A kind-5 comparison then loads as kind 0, and
    // MaskedRanks has no entries.
    m_rankPermCodes.clear();
    m_rankPermNames.clear();
    m_maskableCodes.clear();
    m_maskableCaptions.clear();
    if (RankMode()) {
        GetFullRankPermList(codes, m_rankPermCodes, m_rankPermNames, false);
        // Each maskable code is captioned "code name". value() gives an empty name for an unknown
        // rank id.
        for (const auto& [code, rankId] : codes.MaskableRankCodeList) {
            m_maskableCodes << code;
            m_maskableCaptions << code + QLatin1Char(' ') + codes.RankNameList.value(rankId);
        }
    }
}

void MajorTemplateEditor::ReadTemplates()
{
    std::vector<MajorTemplateEntry> list;
    // Templates keep their storage order, except that the default template is moved to the front
    // of the menu.
    Statement st(m_main.UnivConn(), QStringLiteral("SELECT MBH, MBMC FROM T_ZYCSMB ORDER BY rowid"));
    while (st.step()) {
        MajorTemplateEntry e { st.text(0), st.text(1) };
        if (sameCode(e.MBH, kDefaultTemplateCode))
            list.insert(list.begin(), e);
        else
            list.push_back(e);
    }
    m_templates = std::move(list);
}

int MajorTemplateEditor::TemplateIndex(const QString& code) const
{
    // Compared with sameCode; -1 when no template has the code.
    for (size_t i = 0; i < m_templates.size(); ++i) {
        if (sameCode(m_templates[i].MBH, code))
            return int(i);
    }
    return -1;
}

int MajorTemplateEditor::codeTableOf(int tjId) const
{
    const auto& cat = Catalogue();
    // Returns -1 for an id outside the catalogue, for a condition that is not a code kind, and for
    // a DMTableIndex outside DMTables.
    if (tjId < 0 || tjId >= int(cat.size()) || !isCodeKind(tjId))
        return -1;
    const int table = cat[size_t(tjId)].DMTableIndex;
    return table >= 0 && table < int(m_main.Codes().DMTables.size()) ? table : -1;
}

bool MajorTemplateEditor::isCodeKind(int tjId) const
{
    const auto& cat = Catalogue();
    if (tjId < 0 || tjId >= int(cat.size()))
        return false;
    // Code kinds have ColType 'C' or 'T'; the minimum-score kind has 'N'.
    const QChar t = cat[size_t(tjId)].ColType;
    return t == QLatin1Char('C') || t == QLatin1Char('T');
}

bool MajorTemplateEditor::isMinimumKind(int tjId) const
{
    const auto& cat = Catalogue();
    return tjId >= 0 && tjId < int(cat.size()) && cat[size_t(tjId)].ColType == QLatin1Char('N');
}

QString MajorTemplateEditor::SelectionFromStored(int tjId, const QString& stored) const
{
    // Turns stored codes into one character per entry of the code table, '1' where the entry's
    // trimmed DM equals a part. With entries 01, 02, 03, the stored "01;03" gives "101". Parts
    // that match no entry are dropped, and a non-code condition gives an empty text.
    const int table = codeTableOf(tjId);
    if (table < 0)
        return QString();
    const TDMTable& entries = m_main.Codes().DMTables[size_t(table)];
    QString selection(qsizetype(entries.size()), QLatin1Char('0'));
    for (const QString& part : splitCodeList(stored, QStringLiteral(";"))) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].DM.trimmed() == part) {
                selection[qsizetype(i)] = QLatin1Char('1');
                break;
            }
        }
    }
    return selection;
}

QString MajorTemplateEditor::StoredFromSelection(int tjId, const QString& selection) const
{
    const int table = codeTableOf(tjId);
    if (table < 0)
        return QString();
    const TDMTable& entries = m_main.Codes().DMTables[size_t(table)];
    QStringList codes;
    for (qsizetype i = 0; i < selection.size() && i < qsizetype(entries.size()); ++i) {
        if (selection.at(i) == QLatin1Char('1'))
            codes << entries[size_t(i)].DM;
    }
    return codes.join(QLatin1Char(';'));
}

// Each selected entry is shown as its code followed by its name, and a space ends each one.
QString MajorTemplateEditor::DisplayXZStr(int tjId, const QString& xzStr) const
{
    const int table = codeTableOf(tjId);
    if (table < 0)
        return QString();
    const TDMTable& entries = m_main.Codes().DMTables[size_t(table)];
    QString text;
    for (qsizetype i = 0; i < xzStr.size() && i < qsizetype(entries.size()); ++i) {
        if (xzStr.at(i) == QLatin1Char('1'))
            text += entries[size_t(i)].DM + entries[size_t(i)].DMMC + QLatin1Char(' ');
    }
    return text;
}

QString MajorTemplateEditor::MinimaText(const std::vector<double>& minima) const
{
    const TCodeTables& codes = m_main.Codes();
    // Begins with a space. Entries at or below kNoMinimum are skipped, and only as many entries as
    // m_fullNames holds are shown.
    QString text = QStringLiteral(" ");
    for (size_t i = 0; i < minima.size() && i < size_t(m_fullNames.size()); ++i) {
        const double value = minima[i];
        if (value <= kNoMinimum)
            continue;
        QString shown = shortestNumber(value);
        // In rank mode a course with a rank id shows the grade description of floor(value) instead
        // of the number. For example, position m_courseStart+2 maps to course 2 of
        // CourseRankIdArray.
        const int course = int(i) - m_courseStart;
        if (RankMode() && course >= 0 && course < int(codes.CourseRankIdArray.size())
            && codes.CourseRankIdArray[size_t(course)] >= 0)
            shown = codes.GetRankDesc(codes.CourseRankIdArray[size_t(course)], int(std::floor(value)));
        text += m_fullNames.at(qsizetype(i)) + QLatin1Char(':') + shown + QLatin1Char(' ');
    }
    return text;
}

QString MajorTemplateEditor::ConditionContent(int tjId) const
{
    if (isCodeKind(tjId))
        return DisplayXZStr(tjId, m_current.XZStr[size_t(tjId)]);
    if (isMinimumKind(tjId))
        return MinimaText(m_current.ZDFXZ);
    return QString();
}

QString MajorTemplateEditor::ComparisonDescription(const MajorTemplateValues& v) const
{
    // One text per comparison kind. value() gives an empty name when the id is outside the list,
    // and kind 3 with a bad id reads "无".
    switch (v.FJBJTJZt) {
    case 1:
        return m_digitalNames.value(v.FJBJZDId) + QStringLiteral(" 较高者优先");
    case 2:
        return QStringLiteral("成绩表达式 ") + v.FJBJTJStr + QStringLiteral(" 分值高者优先");
    case 3:
        if (v.FJBJZDId < 0 || v.FJBJZDId >= int(Catalogue().size()))
            return QStringLiteral("无");
        return QStringLiteral("下列") + TMBDataModule::GetTJDescAndName(Catalogue()[size_t(v.FJBJZDId)])
            + QStringLiteral(" 优先: ") + DisplayXZStr(v.FJBJZDId, v.FJBJTJStr);
    case 4:
        return QStringLiteral("特征表达式 ") + v.FJBJTJStr + QStringLiteral(" 成立者优先");
    case 5:
        return QStringLiteral("等级成绩 ") + m_rankPermNames.value(v.FJBJZDId) + QStringLiteral(" 较高者优先");
    default:
        return QStringLiteral("无");
    }
}

QString MajorTemplateEditor::PlanItemCaption(const MajorPlanItem& item, int column) const
{
    // Column 5 shows the template the item had when it was read, as "(MBH)MBMC"; every other
    // column comes from the item itself.
    if (column == 5)
        return QLatin1Char('(') + item.loadedMBH + QLatin1Char(')') + item.loadedMBMC;
    return item.caption(m_main.Codes(), column);
}

// ---------------------------------------------------------------------------------------
// Loading

void MajorTemplateEditor::Load(const QString& code)
{
    // Throws when no template has the trimmed code. m_mbh then takes the code as stored.
    Statement st(m_main.UnivConn(),
        QStringLiteral("SELECT MBH, MBMC, FJBJZT, FJBJTJDH, FJBJCS, QTTJZT, QTTJBDS, masked_rank_list "
                       "FROM T_ZYCSMB WHERE MBH = ?1"));
    st.bindText(1, code.trimmed());
    if (!st.step())
        throw MajorTemplateEditError(QStringLiteral("专业参数模板 %1 不存在。").arg(code.trimmed()));
    m_mbh = st.text(0);
    m_mbmc = st.text(1);
    MajorTemplateValues v;
    v.XZStr.assign(Catalogue().size(), QString());
    v.ZDFXZ.assign(size_t(m_fullCodes.size()), kNoMinimum);
    v.MaskedRanks.assign(size_t(m_maskableCodes.size()), false);
    // m_loaded is reset to fresh, correctly sized values before loadComparison and loadConditions
    // write into it. Without this, values from the previous template would carry over.
    m_loaded = v;
    loadComparison(st.text(2), st.text(3), st.text(4));
    loadConditions();
    // The free expression counts only when QTTJZT is on. Otherwise it loads empty, whatever
    // QTTJBDS holds.
    m_loaded.QTXZStr = is(st.text(5), Flag::On) ? st.text(6).trimmed() : QString();
    if (RankMode()) {
        // Masked codes match case-insensitively, and stored codes that are not maskable are
        // dropped.
        for (const QString& part : splitCodeList(st.text(7), QStringLiteral(";"))) {
            const int at = indexNoCase(m_maskableCodes, part);
            if (at >= 0)
                m_loaded.MaskedRanks[size_t(at)] = true;
        }
    }
    // The working copy starts equal to the loaded one, so Changes reports nothing until an edit.
    m_current = m_loaded;
    // Re-reads plan items so that `checked` reflects the template just loaded.
    readPlanItems();
}

void MajorTemplateEditor::loadComparison(const QString& kindText, const QString& fjbjtjdh, const QString& fjbjcs)
{
    // A kind outside 0..5, or kind 5 without rank mode, loads as 0 (no comparison).
    int kind = numberOr(kindText, 0);
    if (kind < 0 || kind > 5 || (kind == 5 && !RankMode()))
        kind = 0;
    int id = -1;
    QString text;
    switch (kind) {
    case 1:
        id = indexNoCase(m_digitalCodes, fjbjcs);
        break;
    case 2:
    case 4:
        text = fjbjcs;
        break;
    case 3:
        // Kind 3 names a condition through FJBJTJDH, which must be a code kind. Its FJBJCS codes
        // become a selection string.
        id = m_mb.GetTJId(fjbjtjdh);
        if (isCodeKind(id))
            text = SelectionFromStored(id, fjbjcs);
        else
            id = -1;
        break;
    case 5:
        id = indexNoCase(m_rankPermCodes, fjbjcs);
        break;
    default:
        break;
    }
    // Kinds 1, 3 and 5 need a resolved id, so an unresolved one falls back to no comparison. Kind
    // 0 always gets id -1.
    if ((kind == 1 || kind == 3 || kind == 5) && id < 0)
        kind = 0;
    m_loaded.FJBJTJZt = kind;
    m_loaded.FJBJZDId = kind == 0 ? -1 : id;
    m_loaded.FJBJTJStr = text;
}

void MajorTemplateEditor::loadConditions()
{
    // m_conditionRows keeps the stored order, and TJDH codes missing from the catalogue are
    // skipped.
    m_conditionRows.clear();
    Database& db = m_main.UnivConn();
    Statement rows(db, QStringLiteral("SELECT TJDH, DM FROM T_ZYCSMBXZTJB WHERE MBH = ?1 ORDER BY rowid"));
    rows.bindText(1, m_mbh);
    while (rows.step()) {
        const int id = m_mb.GetTJId(rows.text(0));
        if (id < 0)
            continue;
        if (isCodeKind(id)) {
            m_loaded.XZStr[size_t(id)] = SelectionFromStored(id, rows.text(1));
        } else if (isMinimumKind(id)) {
            // The minimum kind reads every minimum row of the template. Rows with an unknown score
            // code or a NULL ZDCJ leave kNoMinimum in place.
            m_loaded.ZDFXZZt = true;
            Statement minima(
                db, QStringLiteral("SELECT CJXZDDM, ZDCJ FROM T_ZYCSMBZDCJB WHERE MBH = ?1 ORDER BY rowid"));
            minima.bindText(1, m_mbh);
            while (minima.step()) {
                const int at = indexNoCase(m_fullCodes, minima.text(0));
                if (at >= 0 && !minima.isNull(1))
                    m_loaded.ZDFXZ[size_t(at)] = minima.toDouble(1);
            }
        }
        // Every known condition row is listed, even one of neither kind.
        m_conditionRows.push_back(id);
    }
}

void MajorTemplateEditor::readPlanItems()
{
    std::vector<MajorPlanItem> items;
    // Every plan item of every track is read. The LEFT JOINs keep items whose template or unit has
    // no row.
    Statement st(m_main.UnivConn(),
        QStringLiteral("SELECT j.PCDM, j.KLDM, j.JHXZ, j.TDDW, j.ZYDH, j.ZYMC, j.CSMBH, m.MBMC, w.TDDWMC "
                       "FROM T_JHK j LEFT JOIN T_ZYCSMB m ON m.MBH = j.CSMBH "
                       "LEFT JOIN T_TDDW w ON w.PCDM = j.PCDM AND w.KLDM = j.KLDM AND w.JHXZ = j.JHXZ "
                       "AND w.TDDWDM = j.TDDW "
                       "ORDER BY j.PCDM, j.KLDM, j.JHXZ, j.TDDW, j.ZYDH"));
    while (st.step()) {
        MajorPlanItem item;
        item.PCDM = st.text(0);
        item.KLDM = st.text(1);
        item.JHXZ = st.text(2);
        item.TDDW = st.text(3);
        item.ZYDH = st.text(4);
        item.ZYMC = st.text(5);
        item.loadedMBH = st.text(6);
        item.loadedMBMC = st.text(7);
        item.unitName = st.text(8);
        // An item is checked exactly when it is assigned to the template now loaded.
        item.checked = sameCode(item.loadedMBH, m_mbh);
        items.push_back(std::move(item));
    }
    m_items = std::move(items);
}

// ---------------------------------------------------------------------------------------
// Editing

std::vector<bool> MajorTemplateEditor::OfferedForAdd() const
{
    // A code condition is offered while it has no selection, and the minimum condition while it is
    // off. Other kinds are never offered.
    std::vector<bool> offered(Catalogue().size(), false);
    for (size_t i = 0; i < offered.size(); ++i) {
        if (isCodeKind(int(i)))
            offered[i] = m_current.XZStr[i].isEmpty();
        else if (isMinimumKind(int(i)))
            offered[i] = !m_current.ZDFXZZt;
    }
    return offered;
}

void MajorTemplateEditor::SetCodeCondition(int tjId, const QString& selection)
{
    if (!isCodeKind(tjId))
        throw MajorTemplateEditError(QStringLiteral("条件代码不是代码类条件。"));
    // A selection with no '1' is refused, because no examinee could meet it. A condition id is
    // appended to m_conditionRows once.
    if (!selection.contains(QLatin1Char('1')))
        throw MajorTemplateEditError(QStringLiteral("至少应选择一项，否则\r\n将没有考生符合条件！"));
    m_current.XZStr[size_t(tjId)] = selection;
    if (std::find(m_conditionRows.begin(), m_conditionRows.end(), tjId) == m_conditionRows.end())
        m_conditionRows.push_back(tjId);
}

void MajorTemplateEditor::SetMinimumCondition(const std::vector<double>& minima)
{
    int id = -1;
    // The first minimum-kind entry of the catalogue stands for the minimum condition.
    for (size_t i = 0; i < Catalogue().size() && id < 0; ++i) {
        if (isMinimumKind(int(i)))
            id = int(i);
    }
    if (id < 0)
        throw MajorTemplateEditError(QStringLiteral("条件代码表中没有最低分限制条件。"));
    m_current.ZDFXZZt = true;
    // All minima are reset first. Each given value that is not finite, or is not above kNoMinimum,
    // stays kNoMinimum, and entries beyond the full code list are ignored.
    m_current.ZDFXZ.assign(size_t(m_fullCodes.size()), kNoMinimum);
    for (size_t i = 0; i < minima.size() && i < m_current.ZDFXZ.size(); ++i)
        m_current.ZDFXZ[i] = std::isfinite(minima[i]) && minima[i] > kNoMinimum ? minima[i] : kNoMinimum;
    if (std::find(m_conditionRows.begin(), m_conditionRows.end(), id) == m_conditionRows.end())
        m_conditionRows.push_back(id);
}

void MajorTemplateEditor::RemoveCondition(int tjId)
{
    // Old minima stay in ZDFXZ, but with ZDFXZZt off, Changes and writeConditions ignore them.
    if (isCodeKind(tjId))
        m_current.XZStr[size_t(tjId)].clear();
    else if (isMinimumKind(tjId))
        m_current.ZDFXZZt = false;
    m_conditionRows.erase(std::remove(m_conditionRows.begin(), m_conditionRows.end(), tjId), m_conditionRows.end());
}

bool MajorTemplateEditor::PlanItemLocked(int index) const
{
    // An index out of range counts as locked. In the default template, an item already on it
    // cannot be unchecked, because Save moves unchecked items to the default template, which is
    // this same one.
    if (index < 0 || index >= int(m_items.size()))
        return true;
    return IsDefaultMB() && sameCode(m_items[size_t(index)].loadedMBH, m_mbh);
}

bool MajorTemplateEditor::SetPlanItemChecked(int index, bool checked)
{
    if (index < 0 || index >= int(m_items.size()))
        return false;
    // Checking is always allowed; only unchecking a locked item is refused, and the return value
    // tells the caller which happened.
    if (!checked && PlanItemLocked(index))
        return false;
    m_items[size_t(index)].checked = checked;
    return true;
}

MajorTemplateChanges MajorTemplateEditor::Changes() const
{
    MajorTemplateChanges c;
    const MajorTemplateValues& l = m_loaded;
    const MajorTemplateValues& v = m_current;
    const int kind = v.FJBJTJZt;
    // Only the fields the current kind uses are compared: the id for kinds 1, 3 and 5, and the
    // text for kinds 2, 3 and 4. A kind change alone is a change.
    c.comparison = kind != l.FJBJTJZt || ((kind == 1 || kind == 3 || kind == 5) && v.FJBJZDId != l.FJBJZDId)
        || ((kind == 2 || kind == 3 || kind == 4) && v.FJBJTJStr != l.FJBJTJStr);
    // Minima compare as numbers, exactly: a change beyond two decimals is a change.
    c.conditions = v.XZStr != l.XZStr || v.ZDFXZZt != l.ZDFXZZt || (v.ZDFXZZt && v.ZDFXZ != l.ZDFXZ)
        || v.QTXZStr.trimmed() != l.QTXZStr.trimmed();
    // A plan-item change is any item whose `checked` differs from its assignment as read.
    for (const MajorPlanItem& item : m_items)
        c.planItems = c.planItems || item.checked != sameCode(item.loadedMBH, m_mbh);
    // Masked ranks count only in rank mode.
    c.maskedRanks = RankMode() && v.MaskedRanks != l.MaskedRanks;
    return c;
}

// ---------------------------------------------------------------------------------------
// Saving

void MajorTemplateEditor::testExpressions(const MajorTemplateValues& v)
{
    // Expression functions are registered on the connection before any text is compiled.
    Database& db = m_main.UnivConn();
    registerExpressionFunctions(db);
    const ExpressionColumns columns = ExpressionColumns::fromTable(db, QStringLiteral("T_TDD"));
    // Each text is compiled, then run once over the first examinee, as the engine would
    // evaluate it; nothing is written.
    auto tryOn = [&](const QString& text, ExpressionUse use, const QString& message) {
        try {
            const CompiledExpression e = compileJetExpression(text, columns, use);
            SqlFragment f;
            if (use == ExpressionUse::Condition)
                f << QStringLiteral("SELECT KSH FROM T_TDD WHERE (") << e.sql << QStringLiteral(")");
            else
                f << QStringLiteral("SELECT ") << e.sql << QStringLiteral(" FROM T_TDD WHERE 1");
            // The run is limited to the first row by rowid. On an empty T_TDD the step finds no
            // row, but the text has still been compiled and prepared.
            f << QStringLiteral(" AND rowid = (SELECT min(rowid) FROM T_TDD)");
            Statement st(db, f.sql);
            bindFragmentValues(st, f.values);
            (void)st.step();
        } catch (const std::exception& e) {
            // Any failure becomes MajorTemplateEditError with the given message and the error's
            // text.
            throw MajorTemplateEditError(message, errorText(e));
        }
    };
    const QString comparisonError = QStringLiteral("附加比较条件表达式有错！");
    // Only kinds 2 and 4 have expressions. Kind 2 is wrapped with AddIfNullToExpr, as
    // recomputeMajors compiles it.
    if (v.FJBJTJZt == 2)
        tryOn(AddIfNullToExpr(v.FJBJTJStr), ExpressionUse::Value, comparisonError);
    else if (v.FJBJTJZt == 4)
        tryOn(v.FJBJTJStr, ExpressionUse::Condition, comparisonError);
    if (!v.QTXZStr.trimmed().isEmpty())
        tryOn(v.QTXZStr.trimmed(), ExpressionUse::Condition, QStringLiteral("其他限制表达式有错！"));
}

// FJBJCS gets the digital code (kind 1), the expression (kinds 2 and 4), the stored codes (kind 3,
// with FJBJTJDH as the condition's code) or the rank code (kind 5). Any other kind writes empty
// texts.
void MajorTemplateEditor::writeComparison(const QString& code, const MajorTemplateValues& v)
{
    QString fjbjtjdh;
    QString fjbjcs;
    switch (v.FJBJTJZt) {
    case 1:
        fjbjcs = m_digitalCodes.value(v.FJBJZDId);
        break;
    case 2:
    case 4:
        fjbjcs = v.FJBJTJStr;
        break;
    case 3:
        if (v.FJBJZDId >= 0 && v.FJBJZDId < int(Catalogue().size())) {
            fjbjtjdh = Catalogue()[size_t(v.FJBJZDId)].TJCode;
            fjbjcs = StoredFromSelection(v.FJBJZDId, v.FJBJTJStr);
        }
        break;
    case 5:
        fjbjcs = m_rankPermCodes.value(v.FJBJZDId);
        break;
    default:
        break;
    }
    m_main.UnivConn().exec(QStringLiteral("UPDATE T_ZYCSMB SET FJBJZT = ?1, FJBJTJDH = ?2, FJBJCS = ?3 WHERE MBH = ?4"),
        { QString::number(v.FJBJTJZt), fjbjtjdh, fjbjcs, code });
}

void MajorTemplateEditor::writeConditions(const QString& code, const MajorTemplateValues& v)
{
    Database& db = m_main.UnivConn();
    // All rows of the template are deleted and rewritten, so the stored order becomes catalogue
    // order rather than m_conditionRows order.
    db.exec(QStringLiteral("DELETE FROM T_ZYCSMBXZTJB WHERE MBH = ?1"), { code });
    db.exec(QStringLiteral("DELETE FROM T_ZYCSMBZDCJB WHERE MBH = ?1"), { code });
    Statement condition(db, QStringLiteral("INSERT INTO T_ZYCSMBXZTJB (MBH, TJDH, DM) VALUES (?1, ?2, ?3)"));
    Statement minimum(db, QStringLiteral("INSERT INTO T_ZYCSMBZDCJB (MBH, CJXZDDM, ZDCJ) VALUES (?1, ?2, ?3)"));
    const auto& cat = Catalogue();
    for (size_t i = 0; i < cat.size(); ++i) {
        if (isCodeKind(int(i)) && !v.XZStr[i].isEmpty()) {
            condition.reset();
            condition.bindText(1, code);
            condition.bindText(2, cat[i].TJCode);
            condition.bindText(3, StoredFromSelection(int(i), v.XZStr[i]));
            condition.exec();
        } else if (isMinimumKind(int(i)) && v.ZDFXZZt) {
            condition.reset();
            condition.bindText(1, code);
            condition.bindText(2, cat[i].TJCode);
            condition.bindText(3, QString());
            condition.exec();
            for (size_t k = 0; k < v.ZDFXZ.size() && k < size_t(m_fullCodes.size()); ++k) {
                if (v.ZDFXZ[k] <= kNoMinimum)
                    continue;
                minimum.reset();
                minimum.bindText(1, code);
                minimum.bindText(2, m_fullCodes.at(qsizetype(k)));
                minimum.bindDouble(3, v.ZDFXZ[k]);
                minimum.exec();
            }
        }
    }
    const QString free = v.QTXZStr.trimmed();
    // With no free expression only QTTJZT is turned off; the old QTTJBDS is kept, and Load ignores
    // it while QTTJZT is off.
    if (free.isEmpty())
        db.exec(QStringLiteral("UPDATE T_ZYCSMB SET QTTJZT = ?1 WHERE MBH = ?2"), { text(Flag::Off), code });
    else
        db.exec(QStringLiteral("UPDATE T_ZYCSMB SET QTTJZT = ?1, QTTJBDS = ?2 WHERE MBH = ?3"),
            { text(Flag::On), free, code });
}

MajorTemplateSaveResult MajorTemplateEditor::Save()
{
    MajorTemplateSaveResult result;
    result.changes = Changes();
    // Nothing is tested or written when no part changed.
    if (!result.changes.any())
        return result;
    // Expressions are tried before the transaction opens, so a bad expression throws before
    // anything is written.
    testExpressions(m_current);
    Database& db = m_main.UnivConn();
    const MajorTemplateChanges& c = result.changes;
    try {
        // Each crash.step marks a point between writes where a crash test can stop the save.
        SaveCrashPoints crash;
        Transaction transaction(db);
        if (c.comparison)
            writeComparison(m_mbh, m_current);
        crash.step();
        if (c.conditions)
            writeConditions(m_mbh, m_current);
        crash.step();
        if (c.maskedRanks) {
            QStringList codes;
            for (size_t i = 0; i < m_current.MaskedRanks.size(); ++i) {
                if (m_current.MaskedRanks[i])
                    codes << m_maskableCodes.at(qsizetype(i));
            }
            db.exec(QStringLiteral("UPDATE T_ZYCSMB SET masked_rank_list = ?1 WHERE MBH = ?2"),
                { codes.join(QLatin1Char(';')), m_mbh });
        }
        // checkedAll holds every checked item, checkedNew the items newly checked, and leaving the
        // items unchecked from this template.
        QStringList checkedAll, checkedNew, leaving;
        Statement move(db,
            QStringLiteral("UPDATE T_JHK SET CSMBH = ?1 WHERE PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4 AND TDDW = ?5 "
                           "AND ZYDH = ?6"));
        for (const MajorPlanItem& item : m_items) {
            const bool wasHere = sameCode(item.loadedMBH, m_mbh);
            if (item.checked) {
                checkedAll << item.key();
                if (!wasHere)
                    checkedNew << item.key();
            } else if (wasHere) {
                leaving << item.key();
            }
            // Items whose assignment is unchanged are not updated. Unchecked ones go to the
            // default template.
            if (item.checked == wasHere)
                continue;
            move.reset();
            move.bindText(1, item.checked ? m_mbh : kDefaultTemplateCode);
            move.bindText(2, item.PCDM);
            move.bindText(3, item.KLDM);
            move.bindText(4, item.JHXZ);
            move.bindText(5, item.TDDW);
            move.bindText(6, item.ZYDH);
            result.planItemsMoved += move.exec();
            crash.step();
        }
        TScoreEvaluator evaluator(db, RankMode());
        // The template is read back inside the transaction, so recomputation uses the values just
        // written.
        if (const std::unique_ptr<TZYCSMB> saved = m_mb.ReadZYCSMB(m_mbh)) {
            // A changed part is recomputed for all checked items; an unchanged one only for newly
            // checked items. For example, if only conditions changed and one item was added,
            // comparisonKeys holds one key and conditionKeys holds all, so they take separate
            // calls.
            const QStringList& comparisonKeys = c.comparison ? checkedAll : checkedNew;
            const QStringList& conditionKeys = c.conditions ? checkedAll : checkedNew;
            if (comparisonKeys == conditionKeys) {
                // The same examinees for both: one pass over them.
                if (!comparisonKeys.isEmpty())
                    result.comparisonRows = result.conditionRows
                        = recomputeMajors(db, RankMode(), *saved, comparisonKeys);
            } else {
                if (!comparisonKeys.isEmpty())
                    result.comparisonRows
                        = evaluator.CalcFJBJTJ(saved->FJBJZT(), saved->FJBJBDS, majorRows(comparisonKeys));
                if (!conditionKeys.isEmpty())
                    result.conditionRows = evaluator.CalcXZ(saved->XZTJBDS, majorRows(conditionKeys));
            }
            crash.step();
        }
        // Items leaving this template get the default template's values recomputed.
        if (!IsDefaultMB() && !leaving.isEmpty()) {
            if (const std::unique_ptr<TZYCSMB> fallback = m_mb.ReadZYCSMB(kDefaultTemplateCode)) {
                result.defaultRows = recomputeMajors(db, RankMode(), *fallback, leaving);
                crash.step();
            }
        }
        // If anything throws before this commit, the transaction is not committed and the error is
        // rethrown as MajorTemplateEditError.
        transaction.commit();
    } catch (const std::exception& e) {
        throw MajorTemplateEditError(QStringLiteral("保存专业参数模板出错:"), errorText(e));
    }
    // Re-reading and reloading makes m_loaded match what was saved, so Changes is empty again.
    ReloadTDDNeeded = true;
    ReadTemplates();
    Load(m_mbh);
    return result;
}

// ---------------------------------------------------------------------------------------
// New, copy, delete

std::optional<QString> MajorTemplateEditor::CheckNewName(const QString& code, const QString& name) const
{
    // Every stored code counts, also one the menu does not show.
    QStringList held;
    // Reads every stored MBH rather than m_templates. The name is trimmed before checking, and the
    // code is passed as given.
    Statement st(m_main.UnivConn(), QStringLiteral("SELECT MBH FROM T_ZYCSMB"));
    while (st.step())
        held << st.text(0);
    const NewTemplateNameCheck check = CheckNewTemplateName(held, code, name.trimmed());
    if (!check.accepted)
        return check.message;
    return std::nullopt;
}

void MajorTemplateEditor::NewTemplate(const QString& code, const QString& name)
{
    if (const auto refused = CheckNewName(code, name))
        throw MajorTemplateEditError(*refused);
    const QString mbh = code.trimmed();
    const QString mbmc = name.trimmed();
    Database& db = m_main.UnivConn();
    try {
        Transaction transaction(db);
        // Leftover condition and minimum rows under the new code are cleared before the default
        // template's rows are copied.
        db.exec(QStringLiteral("DELETE FROM T_ZYCSMBXZTJB WHERE MBH = ?1"), { mbh });
        db.exec(QStringLiteral("DELETE FROM T_ZYCSMBZDCJB WHERE MBH = ?1"), { mbh });
        const int made
            = db.exec(QStringLiteral("INSERT INTO T_ZYCSMB (MBH, MBMC, FJBJZT, FJBJTJDH, FJBJCS, QTTJZT, QTTJBDS, "
                                     "masked_rank_list) SELECT ?1, ?2, FJBJZT, FJBJTJDH, FJBJCS, QTTJZT, QTTJBDS, "
                                     "masked_rank_list FROM T_ZYCSMB WHERE MBH = ?3"),
                { mbh, mbmc, kDefaultTemplateCode });
        // No default template means nothing was inserted. The error is rethrown unwrapped, and
        // nothing is committed.
        if (made == 0)
            throw MajorTemplateEditError(QStringLiteral("缺省模板 %1 不存在。").arg(kDefaultTemplateCode));
        // The default template's condition and minimum rows are copied under the new code in their
        // stored order.
        db.exec(QStringLiteral("INSERT INTO T_ZYCSMBXZTJB (MBH, TJDH, DM) SELECT ?1, TJDH, DM FROM T_ZYCSMBXZTJB "
                               "WHERE MBH = ?2 ORDER BY rowid"),
            { mbh, kDefaultTemplateCode });
        db.exec(QStringLiteral("INSERT INTO T_ZYCSMBZDCJB (MBH, CJXZDDM, ZDCJ) SELECT ?1, CJXZDDM, ZDCJ FROM "
                               "T_ZYCSMBZDCJB WHERE MBH = ?2 ORDER BY rowid"),
            { mbh, kDefaultTemplateCode });
        transaction.commit();
    } catch (const MajorTemplateEditError&) {
        throw;
    } catch (const std::exception& e) {
        throw MajorTemplateEditError(QStringLiteral("新建专业参数模板出错:"), errorText(e));
    }
    ReadTemplates();
    Load(mbh);
}

void MajorTemplateEditor::CopyTemplate(const QString& code, const QString& name)
{
    if (const auto refused = CheckNewName(code, name))
        throw MajorTemplateEditError(*refused);
    // The copy takes the values as edited in m_current, not as saved, so they are tested first.
    // Plan items are not copied, and the editor stays on the current template.
    testExpressions(m_current);
    const QString mbh = code.trimmed();
    Database& db = m_main.UnivConn();
    try {
        Transaction transaction(db);
        // A blank header with FJBJZT and QTTJZT both Flag::Off text; writeComparison and
        // writeConditions then fill it in.
        db.exec(QStringLiteral("INSERT INTO T_ZYCSMB (MBH, MBMC, FJBJZT, FJBJTJDH, FJBJCS, QTTJZT, QTTJBDS, "
                               "masked_rank_list) VALUES (?1, ?2, ?3, '', '', ?3, '', '')"),
            { mbh, name.trimmed(), text(Flag::Off) });
        writeComparison(mbh, m_current);
        writeConditions(mbh, m_current);
        transaction.commit();
    } catch (const std::exception& e) {
        throw MajorTemplateEditError(QStringLiteral("复制专业参数模板出错:"), errorText(e));
    }
    ReadTemplates();
}

int MajorTemplateEditor::DeleteCurrent()
{
    if (IsDefaultMB())
        throw MajorTemplateEditError(QStringLiteral("警告！不能删除缺省模板！"));
    Database& db = m_main.UnivConn();
    int recomputed = 0;
    try {
        Transaction transaction(db);
        // Majors of this template are recomputed with the default template's values before they
        // are moved to it. If the default template cannot be read, they are still moved but not
        // recomputed.
        if (const std::unique_ptr<TZYCSMB> fallback = m_mb.ReadZYCSMB(kDefaultTemplateCode)) {
            QStringList keys;
            Statement st(db, QStringLiteral("SELECT PCDM || KLDM || JHXZ || TDDW || ZYDH FROM T_JHK WHERE CSMBH = ?1"));
            st.bindText(1, m_mbh);
            while (st.step())
                keys << st.text(0);
            if (!keys.isEmpty())
                recomputed = recomputeMajors(db, RankMode(), *fallback, keys);
        }
        db.exec(QStringLiteral("UPDATE T_JHK SET CSMBH = ?1 WHERE CSMBH = ?2"), { kDefaultTemplateCode, m_mbh });
        // The header and its condition and minimum rows are deleted in the same transaction as the
        // moves.
        db.exec(QStringLiteral("DELETE FROM T_ZYCSMB WHERE MBH = ?1"), { m_mbh });
        db.exec(QStringLiteral("DELETE FROM T_ZYCSMBXZTJB WHERE MBH = ?1"), { m_mbh });
        db.exec(QStringLiteral("DELETE FROM T_ZYCSMBZDCJB WHERE MBH = ?1"), { m_mbh });
        transaction.commit();
    } catch (const std::exception& e) {
        throw MajorTemplateEditError(QStringLiteral("删除专业参数模板出错:"), errorText(e));
    }
    ReloadTDDNeeded = true;
    ReadTemplates();
    Load(kDefaultTemplateCode);
    // Returns the T_TDD rows recomputed, or 0 when no plan item used the template.
    return recomputed;
}

} // namespace zelmar
