/*
 * Reads parameter templates and the condition catalogue from the databases into memory, and turns
 * a major template's rows into one condition text. SetTJDMRec fills the catalogue that GetTJId,
 * BuildTJCondition and ReadZYCSMB look codes up in, so it has to run before InitZYCSMB. The two
 * Init functions read each template named for the current CurrentPCDM, CurrentKLDM and CurrentJHXZ
 * and keep them sorted without regard to case, so the Get functions can find them by binary
 * search. Rows that cannot be used are skipped and described in Warnings. TTDDWCSMB keeps prefix
 * sums of its differences, so CalcDxCj subtracts them in one step.
 */
#include "session/parameter_templates.h"

#include "common/codes.h"
#include "common/expression_compiler.h"
#include "common/states.h"
#include "session/session_state.h"

#include <QLocale>

#include <algorithm>

namespace zelmar {

namespace {

// The same ordering is used to sort the lists and to search them, so the binary searches always
// agree with the sorts.
bool lessNoCase(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

template<typename T> int findNoCase(const std::vector<std::pair<QString, T>>& list, const QString& code)
{
    const auto it = std::lower_bound(list.begin(), list.end(), code,
        [](const std::pair<QString, T>& e, const QString& c) { return lessNoCase(e.first, c); });
    if (it == list.end() || lessNoCase(code, it->first))
        return -1;
    return int(it - list.begin());
}

int numberOr(const QString& text, int fallback)
{
    bool ok = false;
    // Surrounding spaces are accepted, and empty or non-numeric text gives fallback: " 3 " gives
    // 3, and "x" gives fallback.
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

// Template codes typed by users: trimmed, at most 16 characters.
bool normaliseCode(const QString& code, QString* out)
{
    *out = code.trimmed();
    // Empty or over-long codes return false, and the Read functions then return null without
    // running a query.
    return !out->isEmpty() && out->size() <= 16;
}

} // namespace

// ---------------------------------------------------------------------------------------

void TTDDWCSMB::SetZhiYuanJbZt(int value)
{
    // Values outside 1..3 become 2. Mode 3 zeroes every difference, so slots that a template's
    // rows leave out count 0; this is why ReadTddwCSMB sets the mode before the differences.
    m_zhiYuanJbZt = value >= 1 && value <= 3 ? value : 2;
    if (m_zhiYuanJbZt == 3)
        m_zhiYuanJc.fill(0);
    updatePrefixSums();
}

void TTDDWCSMB::SetZyJbZt(int value)
{
    m_zyJbZt = value >= 1 && value <= 3 ? value : 2;
    if (m_zyJbZt == 3)
        m_zyJc.fill(0);
    updatePrefixSums();
}

void TTDDWCSMB::SetRankScoreOrder(int value)
{
    m_rankScoreOrder = value >= 1 && value <= 3 ? value : 1;
    RankScoreCode.clear();
}

int TTDDWCSMB::ZhiYuanJc(int slot) const
{
    // Slot 0 and slots beyond the range read as 0. updatePrefixSums relies on this for its extra
    // last slot.
    return slot >= 1 && slot <= kPreferenceSlots ? m_zhiYuanJc[size_t(slot)] : 0;
}

void TTDDWCSMB::SetZhiYuanJc(int slot, int points)
{
    if (slot < 1 || slot > kPreferenceSlots)
        return;
    m_zhiYuanJc[size_t(slot)] = points;
    updatePrefixSums();
}

int TTDDWCSMB::ZyJc(int slot) const
{
    return slot >= 1 && slot <= kMajorSlots ? m_zyJc[size_t(slot)] : 0;
}

void TTDDWCSMB::SetZyJc(int slot, int points)
{
    if (slot < 1 || slot > kMajorSlots)
        return;
    m_zyJc[size_t(slot)] = points;
    updatePrefixSums();
}

void TTDDWCSMB::updatePrefixSums()
{
    // Entry [k] holds the sum of slots 1..k, and the extra last entry repeats the total because
    // slot kPreferenceSlots+1 reads 0. Example: slots 1 and 2 at 5 and 3, with the rest 0, give 0,
    // 5, 8, 8, ...
    m_zhiYuanPrefix[0] = 0;
    for (int k = 1; k <= kPreferenceSlots + 1; ++k)
        m_zhiYuanPrefix[size_t(k)] = m_zhiYuanPrefix[size_t(k - 1)] + ZhiYuanJc(k);
    m_zyPrefix[0] = 0;
    for (int k = 1; k <= kMajorSlots + 1; ++k)
        m_zyPrefix[size_t(k)] = m_zyPrefix[size_t(k - 1)] + ZyJc(k);
}

double TTDDWCSMB::CalcDxCj(int TDZhiYuan, int ZyXh, double score) const
{
    // Scores at or below -1e20 mark a missing score and pass through unchanged in every mode.
    if (score <= -1e20)
        return score;
    if (m_zhiYuanJbZt == 3) {
        // Only mode 3 subtracts. Preference z from 1 to 35 subtracts slots 1..z-1, and preference
        // 0 becomes 36 and subtracts all 35 slots. Example: with slots at 5 and 3, preference 3
        // takes 600 to 592 and preference 1 leaves it at 600. Negative preferences subtract
        // nothing.
        int z = std::min(TDZhiYuan, kPreferenceSlots);
        if (z == 0)
            z = kPreferenceSlots + 1;
        if (z >= 1)
            score -= m_zhiYuanPrefix[size_t(z - 1)];
    }
    if (m_zyJbZt == 3) {
        // Majors work the same way, with y capped at 7: 0, or 7 and above, subtract all six slots,
        // and y from 1 to 6 subtracts slots 1..y-1.
        int y = std::min(ZyXh, kMajorSlots + 1);
        if (y == 0)
            y = kMajorSlots + 1;
        if (y >= 1)
            score -= m_zyPrefix[size_t(y - 1)];
    }
    return score;
}

void TZYCSMB::SetFJBJZT(int kind)
{
    // Kinds outside 0..5 become 0. FJBJBDS is cleared, so a text built for the former kind never
    // stays.
    m_fjbjzt = kind >= 0 && kind <= 5 ? kind : 0;
    FJBJBDS.clear();
}

QString minimumScoreNumber(double value)
{
    // QString::number always writes '.', so the text does not depend on the locale. Example: 550
    // gives "550.00", while 550.125 gives "550.125" because its two-decimal text reads back as
    // another number.
    const QString twoDecimals = QString::number(value, 'f', 2);
    if (twoDecimals.toDouble() == value)
        return twoDecimals;
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// ---------------------------------------------------------------------------------------

TMBDataModule::TMBDataModule(TMainDM& main)
    : m_main(main)
{
}

TMBDataModule::~TMBDataModule() = default;

bool TMBDataModule::SetTJDMRec()
{
    // Records are built in a local vector, so a failure keeps the previous catalogue. The common
    // database's connection lasts only for this block.
    try {
        std::vector<TZYCSMB_TJDMRec> records;
        {
            Database common(m_main.Paths().commonDb, Database::Mode::ReadOnly);
            Statement st(common, QStringLiteral("SELECT TJDH, TJLX, ZDDH FROM T_ZYCSMBTJLX ORDER BY rowid"));
            Statement field(m_main.UnivConn(), QStringLiteral("SELECT ZDLX, ZDMC, DMK FROM T_TDDZDSX WHERE ZDDH = ?1"));
            while (st.step()) {
                TZYCSMB_TJDMRec rec;
                rec.TJCode = st.text(0);
                const QString kind = st.text(1).trimmed().toUpper();
                rec.ColType = kind.isEmpty() ? QChar(QLatin1Char(' ')) : kind.at(0);
                // Kind "T" rows name a field code in ZDDH, which is upper-cased into Name. When
                // T_TDDZDSX has that field, its type letter replaces ColType, and its name and
                // code table give Desc and DMTableIndex. Without a match the record keeps 'T' and
                // an empty Desc.
                if (rec.ColType == QLatin1Char('T')) {
                    rec.Name = st.text(2).toUpper();
                    field.reset();
                    field.bindText(1, rec.Name);
                    if (field.step()) {
                        const QString zdlx = field.text(0).trimmed().toUpper();
                        rec.ColType = zdlx.isEmpty() ? QChar(QLatin1Char(' ')) : zdlx.at(0);
                        rec.Desc = field.text(1);
                        rec.DMTableIndex = m_main.GetDMTableIndex(field.text(2).toUpper());
                    }
                } else {
                    // Other kinds keep ZDDH as their description and get no Name.
                    rec.Desc = st.text(2);
                }
                records.push_back(rec);
            }
        }
        m_tjdm = std::move(records);
        m_tjdmLookup.clear();
        for (size_t i = 0; i < m_tjdm.size(); ++i)
            m_tjdmLookup.emplace_back(m_tjdm[i].TJCode, int(i));
        // stable_sort keeps codes that are equal without regard to case in table order, so GetTJId
        // finds the first of them.
        std::stable_sort(m_tjdmLookup.begin(), m_tjdmLookup.end(),
            [](const auto& a, const auto& b) { return lessNoCase(a.first, b.first); });
        // false means success. The catch shows the message and then returns true.
        return false;
    } catch (const std::exception& e) {
        m_main.ShowMessage(QStringLiteral("模板单元初始化"),
            QStringLiteral("设置条件代码出错:\r\n") + QString::fromUtf8(e.what()), MessageIcon::Warning);
        return true;
    }
}

QStringList TMBDataModule::TakeWarnings()
{
    // Clearing after the move leaves Warnings empty whatever state the move left it in.
    // removeDuplicates keeps each text at its first place.
    QStringList taken = std::move(Warnings);
    Warnings.clear();
    taken.removeDuplicates();
    return taken;
}

void TMBDataModule::ShowWarnings()
{
    const QStringList skipped = TakeWarnings();
    if (skipped.isEmpty())
        return;
    m_main.ShowMessage(QStringLiteral("模板单元初始化"),
        QStringLiteral("以下模板内容不能使用，相应的限制不起作用:\r\n") + skipped.join(QStringLiteral("\r\n")),
        MessageIcon::Warning);
}

int TMBDataModule::GetTJId(const QString& tjdm) const
{
    // The code is compared as given, without trimming. The result is -1 when no catalogue entry
    // matches.
    const int at = findNoCase(m_tjdmLookup, tjdm);
    return at < 0 ? -1 : m_tjdmLookup[size_t(at)].second;
}

QString TMBDataModule::GetTJDescAndName(const TZYCSMB_TJDMRec& rec)
{
    if (rec.ColType == QLatin1Char('C') || rec.ColType == QLatin1Char('T'))
        return rec.Desc + QStringLiteral(" (") + rec.Name + QLatin1Char(')');
    return rec.Desc;
}

QString TMBDataModule::BuildTJCondition(int conditionIndex, const QString& values) const
{
    if (conditionIndex < 0 || conditionIndex >= int(m_tjdm.size()))
        return QString();
    const TZYCSMB_TJDMRec& rec = m_tjdm[size_t(conditionIndex)];
    const QString& f = rec.Name;
    // Name is pasted into the text unquoted, so only names passing isPlainIdentifier give a
    // condition; values go through jetQuote.
    if (!isPlainIdentifier(f))
        return QString();
    // Kind C holds when the field is non-empty and its value is a substring of values. Example:
    // with values "12;13", a field holding "12" passes.
    if (rec.ColType == QLatin1Char('C'))
        return QStringLiteral("(%1<>\"\" and instr(1,%2,%1,0)>0)").arg(f, jetQuote(values));
    if (rec.ColType == QLatin1Char('T')) {
        QString text;
        // Kind T splits values at ';' and then at spaces. Each non-empty token adds an "or" clause
        // that is true when the field contains that token. Example: "A B;C" gives three
        // alternatives, and no tokens give "". mid(4) then drops the leading " or ".
        for (const QString& v : values.split(QLatin1Char(';'))) {
            for (const QString& part : v.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QString value = part.trimmed();
                if (!value.isEmpty())
                    text += QStringLiteral(" or (instr(1,%1,%2,0)>0)").arg(f, jetQuote(value));
            }
        }
        if (text.isEmpty())
            return QString();
        return QLatin1Char('(') + text.mid(4) + QLatin1Char(')');
    }
    return QString();
}

std::unique_ptr<QStringList> TMBDataModule::numericColumns()
{
    // Returns null when there is no T_TDD, and minimumScoreText then accepts any plain identifier.
    // Names are upper-cased for its comparison.
    if (!m_main.UnivConn().hasTable(QStringLiteral("T_TDD")))
        return nullptr;
    auto names = std::make_unique<QStringList>();
    const ExpressionColumns columns = ExpressionColumns::fromTable(m_main.UnivConn(), QStringLiteral("T_TDD"));
    for (const Database::Column& c : m_main.UnivConn().columns(QStringLiteral("T_TDD"))) {
        const ExpressionColumns::Column* col = columns.find(c.name);
        if (col && col->type == ExprType::Number)
            *names << c.name.toUpper();
    }
    return names;
}

QString TMBDataModule::minimumScoreText(const QString& mbh)
{
    const std::unique_ptr<QStringList> numeric = numericColumns();
    Statement st(
        m_main.UnivConn(), QStringLiteral("SELECT CJXZDDM, ZDCJ FROM T_ZYCSMBZDCJB WHERE MBH = ?1 ORDER BY rowid"));
    st.bindText(1, mbh);
    QString text;
    while (st.step()) {
        const QString field = st.text(0).trimmed();
        // A row counts only when its field is a plain identifier that is a numeric T_TDD column
        // (compared upper-cased) and its score is not null. Other rows are skipped with a warning.
        const bool numericField = isPlainIdentifier(field) && (!numeric || numeric->contains(field.toUpper()));
        if (!numericField || st.isNull(1)) {
            Warnings << QStringLiteral("专业参数模板 %1 的最低分限制字段 %2 不是数值字段，已忽略。").arg(mbh, field);
            continue;
        }
        text += QStringLiteral(" and (%1>=%2)").arg(field, minimumScoreNumber(st.toDouble(1)));
    }
    if (text.isEmpty())
        return QString();
    // Example: rows ZF 500 and SX 90 build " and (ZF>=500.00) and (SX>=90.00)". mid(5) drops the
    // first " and ", which gives "((ZF>=500.00) and (SX>=90.00))".
    return QLatin1Char('(') + text.mid(5) + QLatin1Char(')');
}

std::unique_ptr<TTDDWCSMB> TMBDataModule::ReadTddwCSMB(const QString& code)
{
    QString mbh;
    if (!normaliseCode(code, &mbh))
        return nullptr;
    Database& db = m_main.UnivConn();
    Statement st(db,
        QStringLiteral("SELECT MBH, MBMC, JZCJBDS, ZYJBZT, ZYZYJBZT, ZYTJZT, zytj_low_prio, rank_score_order, "
                       "rank_code FROM T_TDDWCSMB WHERE MBH = ?1"));
    st.bindText(1, mbh);
    if (!st.step())
        return nullptr;
    auto t = std::make_unique<TTDDWCSMB>();
    t->MBH = st.text(0);
    t->MBMC = st.text(1);
    t->JzCjBds = st.text(2);
    // In rank-score mode the preference mode is fixed at 2, and the stored preference differences
    // are not read.
    const bool rankMode = m_main.RankScoreSupported();
    Statement steps(
        db, QStringLiteral("SELECT XH, JCFS FROM T_TDDWCSMBZYJCB WHERE MBH = ?1 AND JCLX = ?2 ORDER BY rowid"));
    if (rankMode) {
        t->SetZhiYuanJbZt(2);
    } else {
        t->SetZhiYuanJbZt(numberOr(st.text(3), 2));
        if (t->ZhiYuanJbZt() == 3) {
            steps.bindText(1, t->MBH);
            steps.bindText(2, QStringLiteral("1"));
            while (steps.step()) {
                // JCLX "1" rows give the preference differences. An XH that Base36Digit turns into
                // 0 goes to slot 35, and SetZhiYuanJc drops slots out of range.
                int slot = Base36Digit(steps.text(0));
                if (slot == 0)
                    slot = TTDDWCSMB::kPreferenceSlots;
                t->SetZhiYuanJc(slot, int(steps.toInt64(1)));
            }
        }
    }
    t->SetZyJbZt(numberOr(st.text(4), 2));
    if (t->ZyJbZt() == 3) {
        // The same statement is reset and rebound for JCLX "2" rows, the major differences. A
        // non-numeric XH goes to slot 6.
        steps.reset();
        steps.bindText(1, t->MBH);
        steps.bindText(2, QStringLiteral("2"));
        while (steps.step()) {
            const int slot = numberOr(steps.text(0), TTDDWCSMB::kMajorSlots);
            if (slot >= 1 && slot <= TTDDWCSMB::kMajorSlots)
                t->SetZyJc(slot, int(steps.toInt64(1)));
        }
    }
    t->AutoZyTj = is(st.text(5), Flag::On);
    t->ZyTjLowPrio = is(st.text(6), Flag::On);
    if (rankMode) {
        // The order is set before the code, because SetRankScoreOrder clears RankScoreCode.
        t->SetRankScoreOrder(numberOr(st.text(7), 1));
        t->RankScoreCode = st.text(8);
    }
    return t;
}

std::unique_ptr<TZYCSMB> TMBDataModule::ReadZYCSMB(const QString& code)
{
    QString mbh;
    if (!normaliseCode(code, &mbh))
        return nullptr;
    Database& db = m_main.UnivConn();
    Statement st(db,
        QStringLiteral("SELECT MBH, MBMC, FJBJZT, FJBJTJDH, FJBJCS, QTTJZT, QTTJBDS, masked_rank_list "
                       "FROM T_ZYCSMB WHERE MBH = ?1"));
    st.bindText(1, mbh);
    if (!st.step())
        return nullptr;
    const bool rankMode = m_main.RankScoreSupported();
    auto t = std::make_unique<TZYCSMB>();
    t->MBH = st.text(0);
    t->MBMC = st.text(1);
    int kind = numberOr(st.text(2), 0);
    // Kind 5 is kept only in rank-score mode; otherwise it becomes 0.
    if (kind == 5 && !rankMode)
        kind = 0;
    t->SetFJBJZT(kind);
    // Kind 3 builds its comparison from the catalogue condition FJBJTJDH, which must be of kind C
    // or T, with FJBJCS as values. When that gives no text, the template falls back to kind 0 and
    // a warning is added. Other non-zero kinds take FJBJCS as it stands.
    if (t->FJBJZT() == 3) {
        const int id = GetTJId(st.text(3));
        const bool usable = id >= 0
            && (m_tjdm[size_t(id)].ColType == QLatin1Char('C') || m_tjdm[size_t(id)].ColType == QLatin1Char('T'));
        const QString text = usable ? BuildTJCondition(id, st.text(4)) : QString();
        if (text.isEmpty()) {
            t->SetFJBJZT(0);
            Warnings << QStringLiteral("专业参数模板 %1 的附加比较条件 (条件代码 %2，特征值 %3) 不能使用，已忽略。")
                            .arg(t->MBH, st.text(3).trimmed(), st.text(4).trimmed());
        } else {
            t->FJBJBDS = text;
        }
    } else if (t->FJBJZT() != 0) {
        t->FJBJBDS = st.text(4);
    }

    QString conditions;
    Statement rows(db, QStringLiteral("SELECT TJDH, DM FROM T_ZYCSMBXZTJB WHERE MBH = ?1 ORDER BY rowid"));
    rows.bindText(1, t->MBH);
    while (rows.step()) {
        const int id = GetTJId(rows.text(0));
        if (id < 0) {
            Warnings << QStringLiteral("专业参数模板 %1 的录取条件代码 %2 不在条件代码表中，已忽略。")
                            .arg(t->MBH, rows.text(0).trimmed());
            continue;
        }
        // Catalogue rows of kind N add the template's minimum-score text and ignore the row's DM.
        // An empty result adds no warning here, because minimumScoreText warns for each row it
        // skips.
        const bool minimum = m_tjdm[size_t(id)].ColType == QLatin1Char('N');
        const QString text = minimum ? minimumScoreText(t->MBH) : BuildTJCondition(id, rows.text(1));
        if (!text.isEmpty())
            conditions += QStringLiteral(" and ") + text;
        else if (!minimum)
            Warnings << QStringLiteral("专业参数模板 %1 的录取条件 %2 (%3) 不能使用，已忽略。")
                            .arg(t->MBH, GetTJDescAndName(m_tjdm[size_t(id)]), rows.text(1).trimmed());
    }
    // mid(5) drops the leading " and ". An enabled, non-blank free condition (QTTJBDS) is then
    // appended in brackets.
    conditions = conditions.mid(5);
    const QString free = st.text(6);
    if (is(st.text(5), Flag::On) && !free.trimmed().isEmpty()) {
        conditions = conditions.isEmpty() ? QLatin1Char('(') + free + QLatin1Char(')')
                                          : conditions + QStringLiteral(" AND (") + free + QLatin1Char(')');
    }
    t->XZTJBDS = conditions;
    // The finished condition is compiled against T_TDD's columns only as a check. A refusal sets
    // Problem and adds a warning, but XZTJBDS keeps the text.
    if (!conditions.isEmpty() && db.hasTable(QStringLiteral("T_TDD"))) {
        try {
            compileJetExpression(
                conditions, ExpressionColumns::fromTable(db, QStringLiteral("T_TDD")), ExpressionUse::Condition);
        } catch (const ExpressionError& e) {
            t->Problem = QStringLiteral("专业参数模板 %1 的录取条件无效：%2").arg(t->MBH, e.message());
            Warnings << t->Problem;
        }
    }

    if (rankMode) {
        const TCodeTables& codes = m_main.Codes();
        // Holds one flag per maskable rank code, all false at first, then true for each code
        // listed in masked_rank_list. Unknown codes are ignored.
        t->RankMaskStatus.assign(codes.MaskableRankCodeList.size(), false);
        for (const QString& part : splitCodeList(st.text(7), QStringLiteral(";"))) {
            const int at = codes.GetMaskableRankIndex(part);
            if (at >= 0)
                t->RankMaskStatus[size_t(at)] = true;
        }
    }
    return t;
}

QStringList TMBDataModule::trackTemplateCodes(const QString& templateTable, const QString& ownerTable)
{
    // The templates named by the open track's units or majors; both table names are fixed here.
    Statement st(m_main.UnivConn(),
        QStringLiteral("SELECT DISTINCT %1.MBH FROM %1, %2 WHERE %1.MBH = %2.CSMBH "
                       "AND %2.PCDM = ?1 AND %2.KLDM = ?2 AND %2.JHXZ = ?3 ORDER BY %1.MBH")
            .arg(templateTable, ownerTable));
    // Selects the templates named by units or majors of the current CurrentPCDM, CurrentKLDM and
    // CurrentJHXZ, each code once.
    st.bindText(1, m_main.CurrentPCDM);
    st.bindText(2, m_main.CurrentKLDM);
    st.bindText(3, m_main.CurrentJHXZ);
    QStringList codes;
    while (st.step())
        codes << st.text(0);
    return codes;
}

void TMBDataModule::InitTddwCSMB()
{
    // Clearing frees the loaded templates, so pointers returned earlier by GetTddwCSMB no longer
    // point to them.
    m_tddwList.clear();
    const QStringList codes = trackTemplateCodes(QStringLiteral("T_TDDWCSMB"), QStringLiteral("T_TDDW"));
    // Codes whose template cannot be read are skipped without a warning. The list is sorted
    // afterwards because GetTddwCSMB searches it in lessNoCase order.
    for (const QString& code : codes) {
        if (auto t = ReadTddwCSMB(code))
            m_tddwList.emplace_back(code, std::move(t));
    }
    std::stable_sort(m_tddwList.begin(), m_tddwList.end(),
        [](const auto& a, const auto& b) { return lessNoCase(a.first, b.first); });
}

void TMBDataModule::InitZYCSMB()
{
    m_zyList.clear();
    const QStringList codes = trackTemplateCodes(QStringLiteral("T_ZYCSMB"), QStringLiteral("T_JHK"));
    for (const QString& code : codes) {
        if (auto t = ReadZYCSMB(code))
            m_zyList.emplace_back(code, std::move(t));
    }
    std::stable_sort(
        m_zyList.begin(), m_zyList.end(), [](const auto& a, const auto& b) { return lessNoCase(a.first, b.first); });
}

const TTDDWCSMB* TMBDataModule::GetTddwCSMB(const QString& mbh) const
{
    // The code is trimmed before the search, which ignores case. The result is null when no
    // template was loaded for that code.
    const int at = findNoCase(m_tddwList, mbh.trimmed());
    return at < 0 ? nullptr : m_tddwList[size_t(at)].second.get();
}

const TZYCSMB* TMBDataModule::GetZYCSMB(const QString& mbh) const
{
    const int at = findNoCase(m_zyList, mbh.trimmed());
    return at < 0 ? nullptr : m_zyList[size_t(at)].second.get();
}

} // namespace zelmar
