/*
 * Loads the restriction codes of TD_ZYSXDM and every plan item of T_JHK with its stored TJSXBZ.
 * Each item's code list becomes a string of '0'/'1' flags, one per code in list order. The grid
 * edits the working flags. Save writes only the items whose working flags differ from the loaded
 * ones, in one transaction: their new lists go into a temporary table. That table then drives both
 * the T_JHK update and the recomputation of TJHG for the examinees on those majors. Memory follows
 * only after the commit.
 */
#include "rules/restriction_classes.h"

#include "common/database.h"
#include "common/states.h"
#include "session/code_tables.h"
#include "session/session_state.h"

namespace zelmar {

namespace {

// The changed plan items of one save, keyed like T_JHK with the same collation so that
// both statements below find their rows through the keys.
const char* const kChangedTable
    = "CREATE TEMP TABLE IF NOT EXISTS restriction_changes (PCDM BINARY TEXT(2) NOT NULL, "
      "KLDM BINARY TEXT(2) NOT NULL, JHXZ BINARY TEXT(2) NOT NULL, "
      "TDDW BINARY TEXT(6) NOT NULL, ZYDH BINARY TEXT(4) NOT NULL, "
      "TJSXBZ TEXT COLLATE NOCASE, PRIMARY KEY (PCDM, KLDM, JHXZ, TDDW, ZYDH)) WITHOUT ROWID;"
      "DELETE FROM temp.restriction_changes;";

// TJHG of the examinees pre-admitted (1), with a member (4) or admitted (5) to one of the
// changed majors: "0" when the examination found them unfit, or when one of their
// restriction codes is a whole code of the major's new TJSXBZ; "1" otherwise. A blank code
// matches nothing; the plain "<> ''" test goes first because it turns most rows away before
// any text is built.
// When most majors changed, the statement walks T_TDD once and looks each row's major up;
// when few did, it reaches their examinees through the majors' index instead, so a few
// majors cost little.
QString compatibilityStatement(bool fewMajors)
{
    // Medically unfit examinees are refused whatever their restriction codes. Each of the six
    // ZYSXDM columns adds one more alternative.
    QString refused = QStringLiteral("t.TJJLDM = %1").arg(sql(MedicalConclusion::Unfit));
    for (int n = 1; n <= 6; ++n) {
        refused
            += QStringLiteral(" OR (t.ZYSXDM%1 <> '' AND instr(';' || c.TJSXBZ || ';', ';' || t.ZYSXDM%1 || ';') > 0 "
                              "AND trim(t.ZYSXDM%1) <> '')")
                   .arg(n);
    }
    // The row-value IN only narrows which rows are tried; the join conditions below still decide
    // each row's major.
    const QString throughIndex = fewMajors
        ? QStringLiteral(" AND (t.PCDM, t.KLDM, t.JHXZ, t.DQTDDW, t.LQZY) IN "
                         "(SELECT PCDM, KLDM, JHXZ, TDDW, ZYDH FROM temp.restriction_changes)")
        : QString();
    return QStringLiteral("UPDATE T_TDD AS t SET TJHG = CASE WHEN %1 THEN %2 ELSE %3 END "
                          "FROM temp.restriction_changes AS c WHERE t.KSZT IN (%4, %5, %6) AND c.PCDM = t.PCDM "
                          "AND c.KLDM = t.KLDM AND c.JHXZ = t.JHXZ AND c.TDDW = t.DQTDDW AND c.ZYDH = t.LQZY%7")
        .arg(refused, sql(Flag::Off), sql(Flag::On), sql(ExamineeState::PreAdmitted), sql(ExamineeState::WithMember),
            sql(ExamineeState::Admitted), throughIndex);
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
        // The LEFT JOIN keeps items whose unit is missing from T_TDDW; their unitName is then
        // empty.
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
            // Keeps one flag per code. With codes A, B, C and TJSXBZ "C;A", loaded becomes "101".
            // Codes in TJSXBZ that are not in the list are dropped.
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
    // An exact match wins. Otherwise codes are compared with surrounding spaces removed, and a
    // blank code matches nothing.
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
        // Compares against each item's trimmed path and returns the first item with that path.
        if (m_items[i].path() == wanted)
            return int(i);
    }
    return -1;
}

bool RestrictionClasses::IsRestricted(int item, int code) const
{
    // An out-of-range item or code reads as unrestricted.
    if (item < 0 || item >= int(m_items.size()) || code < 0 || code >= m_codes.size())
        return false;
    return m_items[size_t(item)].working.at(code) == QLatin1Char('1');
}

void RestrictionClasses::SetRestricted(int item, int code, bool restricted)
{
    // An out-of-range position changes nothing.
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
    // Codes come out in list order, not in the order they were set: "101" over A, B, C gives
    // "A;C". Flags beyond the code list are ignored.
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
    std::vector<size_t> changed;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].working != m_items[i].loaded)
            changed.push_back(i);
    }
    if (changed.empty())
        return result;
    Database& db = m_main.UnivConn();
    // Indexed like m_items but filled only for changed items, so that memory can take the written
    // text after the commit.
    std::vector<QString> written(m_items.size());
    try {
        Transaction transaction(db);
        // The script creates the temp table once per connection and empties it, so leftover rows
        // of an earlier save are removed.
        db.execScript(QString::fromLatin1(kChangedTable));
        Statement insert(db, QStringLiteral("INSERT INTO temp.restriction_changes VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        for (size_t i : changed) {
            const RestrictionPlanItem& item = m_items[i];
            written[i] = StoredForm(item.working);
            insert.reset();
            insert.bindText(1, item.PCDM);
            insert.bindText(2, item.KLDM);
            insert.bindText(3, item.JHXZ);
            insert.bindText(4, item.TDDW);
            insert.bindText(5, item.ZYDH);
            insert.bindText(6, written[i]);
            insert.exec();
        }
        // Counts the T_JHK rows updated, which the caller receives as planItems.
        result.planItems = db.exec(QStringLiteral(
            "UPDATE T_JHK AS j SET TJSXBZ = c.TJSXBZ FROM temp.restriction_changes AS c WHERE j.PCDM = c.PCDM "
            "AND j.KLDM = c.KLDM AND j.JHXZ = c.JHXZ AND j.TDDW = c.TDDW AND j.ZYDH = c.ZYDH"));
        // Fewer than half of the items changed counts as few. With 10 items, 4 changed uses the
        // index path and 5 do not.
        result.examinees = db.exec(compatibilityStatement(changed.size() * 2 < m_items.size()));
        // Emptied inside the transaction, so the temp table holds nothing once the save ends.
        db.exec(QStringLiteral("DELETE FROM temp.restriction_changes"));
        transaction.commit();
    } catch (const std::exception& e) {
        // Memory is untouched on failure, so the edits remain and Changed stays true.
        throw RestrictionError(errorText(e));
    }
    for (size_t i : changed) {
        m_items[i].loaded = m_items[i].working;
        m_items[i].storedTJSXBZ = written[i];
    }
    return result;
}

} // namespace zelmar
