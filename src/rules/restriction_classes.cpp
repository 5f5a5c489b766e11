#include "rules/restriction_classes.h"

#include "common/database.h"
#include "common/states.h"
#include "session/code_tables.h"
#include "session/session_state.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zelmar {

namespace {

// TJHG of the examinees pre-admitted (1), with a member (4) or admitted (5) to one of the
// majors bound as a list of [PCDM, KLDM, JHXZ, TDDW, ZYDH] (the list drives the statement through
// the plan's key and the examinees' major index, so a few majors cost little): "0" when the examination found them
// unfit, or when one of their restriction codes is a whole code of the major's TJSXBZ; "1" otherwise.
QString compatibilityStatement()
{
    QString refused = QStringLiteral("t.TJJLDM = %1").arg(sql(MedicalConclusion::Unfit));
    for (int n = 1; n <= 6; ++n) {
        // The whole-code test first: the blank test runs only for the rare rows it passes.
        refused += QStringLiteral(" OR (instr(';' || j.TJSXBZ || ';', ';' || t.ZYSXDM%1 || ';') > 0 "
                                  "AND trim(t.ZYSXDM%1) <> '')")
                       .arg(n);
    }
    return QStringLiteral(
        "UPDATE T_TDD AS t SET TJHG = CASE WHEN %1 THEN %2 ELSE %3 END FROM T_JHK AS j "
        "WHERE t.KSZT IN (%4, %5, %6) AND j.PCDM = t.PCDM AND j.KLDM = t.KLDM "
        "AND j.JHXZ = t.JHXZ AND j.TDDW = t.DQTDDW AND j.ZYDH = t.LQZY "
        "AND (j.PCDM, j.KLDM, j.JHXZ, j.TDDW, j.ZYDH) IN (SELECT value ->> 0, value ->> 1, value ->> 2, "
        "value ->> 3, value ->> 4 FROM json_each(?1))")
        .arg(refused, sql(Flag::Off), sql(Flag::On), sql(ExamineeState::PreAdmitted), sql(ExamineeState::WithMember),
            sql(ExamineeState::Admitted));
}

} // namespace

RestrictionClasses::RestrictionClasses(TMainDM& main)
    : m_main(main)
{
    try {
        Database& db = m_main.UnivConn();
        Statement codes(db, QStringLiteral("SELECT ZYSXDM, ZYSXNR FROM TD_ZYSXDM ORDER BY rowid"));
        while (codes.step()) {
            m_codes << codes.text(0);
            m_descriptions << codes.text(1);
        }
        Statement items(db,
            QStringLiteral("SELECT j.PCDM, j.KLDM, j.JHXZ, j.TDDW, j.ZYDH, j.ZYMC, j.TJSXBZ, w.TDDWMC FROM T_JHK j "
                           "LEFT JOIN T_TDDW w ON w.PCDM = j.PCDM AND w.KLDM = j.KLDM AND w.JHXZ = j.JHXZ "
                           "AND w.TDDWDM = j.TDDW ORDER BY j.rowid"));
        while (items.step()) {
            RestrictionPlanItem item;
            item.PCDM = items.text(0);
            item.KLDM = items.text(1);
            item.JHXZ = items.text(2);
            item.TDDW = items.text(3);
            item.ZYDH = items.text(4);
            item.ZYMC = items.text(5);
            item.storedTJSXBZ = items.text(6);
            item.unitName = items.text(7);
            item.loaded = QString(m_codes.size(), QLatin1Char('0'));
            for (const QString& part : splitCodeList(item.storedTJSXBZ, QStringLiteral(";"))) {
                const int at = CodeIndex(part);
                if (at >= 0)
                    item.loaded[at] = QLatin1Char('1');
            }
            item.working = item.loaded;
            m_items.push_back(std::move(item));
        }
    } catch (const std::exception& e) {
        throw RestrictionError(errorText(e));
    }
}

int RestrictionClasses::CodeIndex(const QString& code) const
{
    const int exact = int(m_codes.indexOf(code));
    if (exact >= 0)
        return exact;
    const QString wanted = code.trimmed();
    if (wanted.isEmpty())
        return -1;
    for (int i = 0; i < m_codes.size(); ++i) {
        if (m_codes.at(i).trimmed() == wanted)
            return i;
    }
    return -1;
}

int RestrictionClasses::ItemIndex(const QString& path) const
{
    const QString wanted = path.trimmed();
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].path() == wanted)
            return int(i);
    }
    return -1;
}

bool RestrictionClasses::IsRestricted(int item, int code) const
{
    if (item < 0 || item >= int(m_items.size()) || code < 0 || code >= m_codes.size())
        return false;
    return m_items[size_t(item)].working.at(code) == QLatin1Char('1');
}

void RestrictionClasses::SetRestricted(int item, int code, bool restricted)
{
    if (item < 0 || item >= int(m_items.size()) || code < 0 || code >= m_codes.size())
        return;
    m_items[size_t(item)].working[code] = restricted ? QLatin1Char('1') : QLatin1Char('0');
}

QString RestrictionClasses::ItemCaption(const RestrictionPlanItem& item, int column) const
{
    return item.caption(m_main.Codes(), column);
}

QString RestrictionClasses::StoredForm(const QString& selection) const
{
    QStringList codes;
    for (qsizetype i = 0; i < selection.size() && i < m_codes.size(); ++i) {
        if (selection.at(i) == QLatin1Char('1'))
            codes << m_codes.at(i);
    }
    return codes.join(QLatin1Char(';'));
}

bool RestrictionClasses::Changed() const
{
    for (const RestrictionPlanItem& item : m_items) {
        if (item.working != item.loaded)
            return true;
    }
    return false;
}

RestrictionSaveResult RestrictionClasses::Save()
{
    RestrictionSaveResult result;
    QJsonArray keys;
    std::vector<size_t> changed;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].working != m_items[i].loaded)
            changed.push_back(i);
    }
    if (changed.empty())
        return result;
    Database& db = m_main.UnivConn();
    std::vector<QString> written(m_items.size());
    try {
        Transaction transaction(db);
        // One statement for every changed major: [PCDM, KLDM, JHXZ, TDDW, ZYDH, TJSXBZ] each.
        QJsonArray stored;
        for (size_t i : changed) {
            const RestrictionPlanItem& item = m_items[i];
            written[i] = StoredForm(item.working);
            keys.append(QJsonArray { item.PCDM, item.KLDM, item.JHXZ, item.TDDW, item.ZYDH });
            stored.append(QJsonArray { item.PCDM, item.KLDM, item.JHXZ, item.TDDW, item.ZYDH, written[i] });
        }
        result.planItems
            = db.exec(QStringLiteral("UPDATE T_JHK SET TJSXBZ = v.value ->> 5 FROM json_each(?1) AS v "
                                     "WHERE T_JHK.PCDM = v.value ->> 0 AND T_JHK.KLDM = v.value ->> 1 AND T_JHK.JHXZ = "
                                     "v.value ->> 2 AND T_JHK.TDDW = v.value ->> 3 AND T_JHK.ZYDH = v.value ->> 4"),
                { QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)) });
        result.examinees = db.exec(
            compatibilityStatement(), { QString::fromUtf8(QJsonDocument(keys).toJson(QJsonDocument::Compact)) });
        transaction.commit();
    } catch (const std::exception& e) {
        throw RestrictionError(errorText(e));
    }
    for (size_t i : changed) {
        m_items[i].loaded = m_items[i].working;
        m_items[i].storedTJSXBZ = written[i];
    }
    return result;
}

} // namespace zelmar
