/*
 * Manages the plan change rows of T_JHXG: pending rows have a negative XGNUM, and sent requests
 * carry the office's number. PlanChangePendingPage seeds the pending page from T_JHK or brings it
 * in step with T_JHK. CheckPlanChangeEntry builds the row the editor wants, and StorePlanChangeRow
 * inserts it or updates it by the original key. CancelNewMajor and DiscardPlanChange undo pending
 * work. Sending needs BuildPlanChangeReport before WritePlanChangePackage, which reads
 * t_jhxg_report. ApplyAcceptedPlanChange then numbers the pending rows.
 */
#include "sync/plan_change_request.h"

#include "common/column_types.h"
#include "common/database.h"
#include "common/recordset.h"
#include "common/write_crash_points.h"

namespace zelmar {

namespace {

// The crash points of an accepted request: the rows dropped, then the rows numbered.
struct PlanChangeWrites;
void writePoint()
{
    WriteCrashPoints<PlanChangeWrites>().step();
}

// The trailing blank lets readRows append "WHERE" directly after the table name.
const QString kRowColumns
    = QStringLiteral("XGNUM, PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYMC, XZNX, YZXS, XGZXS, SFSF, TJSJ FROM T_JHXG ");
const QString kRowOrder = QStringLiteral(" ORDER BY PCDM, KLDM, JHXZ, TDDW, ZYDH");
// Matches only pending rows by their five key columns. The placeholders follow the order of
// keyValues.
const QString kKeyWhere = QStringLiteral("XGNUM < 0 AND PCDM = ? AND KLDM = ? AND JHXZ = ? AND TDDW = ? AND ZYDH = ?");

std::vector<PlanChangeRow> readRows(Database& univ, const QString& where, const QVariantList& values)
{
    std::vector<PlanChangeRow> rows;
    Statement st(univ, QStringLiteral("SELECT ") + kRowColumns + QStringLiteral("WHERE ") + where + kRowOrder);
    for (int i = 0; i < values.size(); ++i)
        st.bind(i + 1, values[i]);
    while (st.step()) {
        PlanChangeRow r;
        // Numbers are read as doubles and truncated.
        r.xgnum = qint64(st.toDouble(0));
        r.pcdm = st.text(1);
        r.kldm = st.text(2);
        r.jhxz = st.text(3);
        r.tddw = st.text(4);
        r.zydh = st.text(5);
        r.zymc = st.text(6);
        r.xznx = st.text(7);
        // A NULL plan count leaves yzxs empty, which marks a new major.
        if (!st.isNull(8))
            r.yzxs = qint64(st.toDouble(8));
        r.xgzxs = qint64(st.toDouble(9));
        r.sfsf = st.text(10);
        r.tjsj = st.isNull(11) ? 0 : st.toDouble(11);
        rows.push_back(std::move(r));
    }
    return rows;
}

QVariantList keyValues(const PlanChangeRow& r)
{
    return { r.pcdm, r.kldm, r.jhxz, r.tddw, r.zydh };
}

QVariant count(const std::optional<qint64>& v)
{
    // An empty count binds NULL, so a new major's YZXS stays NULL when stored.
    return v ? QVariant(double(*v)) : QVariant();
}

// The fields of mj.adtg, as t_jhxg_report declares them.
std::vector<FieldDef> reportFields()
{
    const quint32 f = FieldFlag::Write | FieldFlag::Nullable | FieldFlag::MaybeNull;
    return {
        makeField(QStringLiteral("pcdm"), FieldType::WStr, 1, f),
        makeField(QStringLiteral("kldm"), FieldType::WStr, 1, f),
        makeField(QStringLiteral("jhxz"), FieldType::WStr, 1, f),
        makeField(QStringLiteral("tddw"), FieldType::WStr, 3, f),
        makeField(QStringLiteral("zydh"), FieldType::WStr, 2, f),
        makeField(QStringLiteral("zymc"), FieldType::WStr, 64, f),
        makeField(QStringLiteral("xznx"), FieldType::WStr, 1, f),
        makeField(QStringLiteral("xgzxs"), FieldType::Double, 8, f),
        makeField(QStringLiteral("sfsf"), FieldType::WStr, 1, f),
    };
}

} // namespace

std::vector<PlanChangeRow> PlanChangePendingPage(Database& univ)
{
    const QString fromPlan = QStringLiteral(
        "INSERT INTO T_JHXG (XGNUM, PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYMC, XZNX, YZXS, XGZXS, SFSF) "
        "SELECT -1, PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYMC, XZNX, coalesce(JHZXS, 0), 0, SFSF FROM T_JHK k");
    Transaction t(univ);
    // With no pending row, the whole plan is copied as one pending row per major with change 0.
    if (!univ.scalar(QStringLiteral("SELECT 1 FROM T_JHXG WHERE XGNUM < 0 LIMIT 1")).isValid()) {
        univ.exec(fromPlan);
    } else {
        // A page kept across a library update would compute and show its changes against the
        // plan it was made from: its plan counts follow the plan, and majors the plan gained
        // join the page.
        const QString sameMajor
            = QStringLiteral("k.PCDM = T_JHXG.PCDM AND k.KLDM = T_JHXG.KLDM AND k.JHXZ = T_JHXG.JHXZ "
                             "AND k.TDDW = T_JHXG.TDDW AND k.ZYDH = T_JHXG.ZYDH");
        // Only rows with a plan count whose major is still in T_JHK are updated. "IS NOT" compares
        // values that may be NULL. For example, JHZXS 30→35 moves YZXS from 30 to 35 and leaves
        // XGZXS alone. A major dropped from the plan keeps its old count.
        univ.exec(QStringLiteral("UPDATE T_JHXG SET YZXS = (SELECT coalesce(k.JHZXS, 0) FROM T_JHK k WHERE %1) "
                                 "WHERE XGNUM < 0 AND YZXS IS NOT NULL AND EXISTS (SELECT 1 FROM T_JHK k WHERE %1) "
                                 "AND YZXS IS NOT (SELECT coalesce(k.JHZXS, 0) FROM T_JHK k WHERE %1)")
                      .arg(sameMajor));
        // Majors of the plan not yet on the page are added with change 0.
        univ.exec(fromPlan
            + QStringLiteral(" WHERE NOT EXISTS (SELECT 1 FROM T_JHXG WHERE XGNUM < 0 AND %1)").arg(sameMajor));
    }
    t.commit();
    return readRows(univ, QStringLiteral("XGNUM < 0"), {});
}

std::vector<PlanChangeRow> PlanChangeRequestRows(Database& univ, qint64 number)
{
    return readRows(univ, QStringLiteral("XGNUM = ?"), { double(number) });
}

std::vector<SentRequest> PlanChangeHistory(Database& univ)
{
    std::vector<SentRequest> list;
    // The sending time of a request is the latest TJSJ among its rows, with NULL counting as 0.
    Statement st(univ,
        QStringLiteral(
            "SELECT XGNUM, max(coalesce(TJSJ, 0)) FROM T_JHXG WHERE XGNUM >= 0 GROUP BY XGNUM ORDER BY XGNUM"));
    while (st.step())
        list.push_back({ qint64(st.toDouble(0)), st.toDouble(1) });
    return list;
}

PlanChangeEditorTexts planChangeEditorTexts(PlanChangeEditMode mode)
{
    switch (mode) {
    case PlanChangeEditMode::ChangeCount:
        return { QStringLiteral("修改专业计划数"), 2040,
            QStringLiteral("请在“增加数”项中输入这个专业的招生计划变动数。如果要减少计划，请输入负数。"), false };
    case PlanChangeEditMode::NewMajor:
        return { QStringLiteral("增加新专业"), 2020, QStringLiteral("请输入这个专业的下列信息。"), true };
    case PlanChangeEditMode::EditNewMajor:
        break;
    }
    // EditNewMajor breaks out of the switch to these texts, and so does any value outside the
    // enum.
    return { QStringLiteral("修改新专业"), 2030, QStringLiteral("请修改这个专业的下列信息。"), true };
}

PlanChangeCheck CheckPlanChangeEntry(PlanChangeEditMode mode, const PlanChangeRow& base, const PlanChangeEntry& entry,
    const std::vector<DeliveryUnit>& units)
{
    PlanChangeCheck check;
    check.row = base;
    // For a new major the key comes from the chosen unit and the typed code instead of `base`. Its
    // xgnum becomes -1 and its plan count is cleared, so the row is a new major.
    const bool everything = mode != PlanChangeEditMode::ChangeCount;
    if (everything) {
        if (entry.unit < 0 || entry.unit >= int(units.size())) {
            check.message = kChooseUnitText;
            return check;
        }
        const DeliveryUnit& u = units[size_t(entry.unit)];
        check.row.xgnum = -1;
        check.row.pcdm = u.pcdm;
        check.row.kldm = u.kldm;
        check.row.jhxz = u.jhxz;
        check.row.tddw = u.tddw;
        check.row.zydh = padCode(entry.zydh.trimmed(), 2);
        check.row.zymc = entry.zymc.trimmed();
        check.row.xznx = entry.xznx.trimmed();
        check.row.sfsf = entry.normalSchool ? QStringLiteral("1") : QStringLiteral("0");
        check.row.yzxs.reset();
        if (entry.zydh.trimmed().isEmpty() || check.row.zymc.isEmpty()) {
            check.message = kPlanChangeMissingText;
            return check;
        }
    }
    // Presence is checked before range, so an empty change shows the missing text rather than the
    // range text.
    if (entry.change.trimmed().isEmpty()) {
        check.message = kPlanChangeMissingText;
        return check;
    }
    const std::optional<qint64> change = parsePlanChange(entry.change);
    if (!change) {
        check.message = kPlanChangeRangeText;
        return check;
    }
    // In ChangeCount mode only the change replaces the value in `base`; the key and plan count are
    // kept.
    check.row.xgzxs = *change;
    check.accepted = true;
    return check;
}

void StorePlanChangeRow(Database& univ, const PlanChangeRow& row, const PlanChangeRow* original)
{
    // Jet refused values wider than their columns; the key columns must keep their widths.
    if (row.zydh.size() != 2 || row.zydh.trimmed().isEmpty() || row.tddw.size() != 3 || row.zymc.size() > 64
        || row.xznx.size() > 1 || row.sfsf.size() > 1 || row.xgzxs < -kPlanChangeLimit || row.xgzxs > kPlanChangeLimit)
        throw RequestError(kPlanChangeStoreFailedText);
    // The order of these values matches the placeholders of both statements. For an update, the
    // original key is appended for the WHERE clause.
    const QVariantList values { row.pcdm, row.kldm, row.jhxz, row.tddw, row.zydh, row.zymc, row.xznx, count(row.yzxs),
        double(row.xgzxs), row.sfsf };
    StoreRequestRow(univ, kPlanChangeStoreFailedText, [&] {
        if (original) {
            const int changed = univ.exec(QStringLiteral("UPDATE T_JHXG SET PCDM = ?, KLDM = ?, JHXZ = ?, TDDW = ?, "
                                                         "ZYDH = ?, ZYMC = ?, XZNX = ?, YZXS = ?, XGZXS = ?, SFSF = ? "
                                                         "WHERE ")
                    + kKeyWhere,
                values + keyValues(*original));
            // An update that matches no pending row under the original key is refused as well.
            if (changed != 1)
                throw RequestError(kPlanChangeStoreFailedText);
        } else {
            univ.exec(
                QStringLiteral("INSERT INTO T_JHXG (XGNUM, PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYMC, XZNX, YZXS, XGZXS, "
                               "SFSF) VALUES (-1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                values);
        }
    });
}

bool CancelNewMajor(Database& univ, const PlanChangeRow& row)
{
    if (!row.isNewMajor())
        return false;
    // YZXS IS NULL repeats the new-major test in SQL. The result is true only if a row was
    // deleted.
    return univ.exec(QStringLiteral("DELETE FROM T_JHXG WHERE YZXS IS NULL AND ") + kKeyWhere, keyValues(row)) > 0;
}

void DiscardPlanChange(Database& univ)
{
    Transaction t(univ);
    // New majors are deleted first, then every remaining pending change is reset to 0.
    univ.exec(QStringLiteral("DELETE FROM T_JHXG WHERE XGNUM < 0 AND YZXS IS NULL"));
    univ.exec(QStringLiteral("UPDATE T_JHXG SET XGZXS = 0 WHERE XGNUM < 0"));
    t.commit();
}

qint64 BuildPlanChangeReport(Database& univ)
{
    Transaction t(univ);
    // The table is emptied first so it holds only this build's rows.
    univ.exec(QStringLiteral("DELETE FROM t_jhxg_report"));
    // Leading blanks are removed from unit and major codes, so "  7" becomes "7". Rows whose
    // change is 0 or NULL are left out.
    univ.exec(QStringLiteral("INSERT INTO t_jhxg_report (pcdm, kldm, jhxz, tddw, zydh, zymc, xznx, xgzxs, sfsf) "
                             "SELECT PCDM, KLDM, JHXZ, ltrim(TDDW, ' '), ltrim(ZYDH, ' '), ZYMC, XZNX, XGZXS, SFSF "
                             "FROM T_JHXG WHERE XGNUM < 0 AND coalesce(XGZXS, 0) <> 0 "
                             "ORDER BY PCDM, KLDM, JHXZ, TDDW, ZYDH"));
    t.commit();
    return univ.scalar(QStringLiteral("SELECT count(*) FROM t_jhxg_report")).toLongLong();
}

QString WritePlanChangePackage(Database& univ, const QString& uploadDir)
{
    // Reading by rowid follows the sorted order in which BuildPlanChangeReport inserted the rows.
    return WriteRequestPackage(univ, uploadDir,
        { QStringLiteral("jhxg"), QStringLiteral("mj.adtg"), reportFields(),
            QStringLiteral("SELECT pcdm, kldm, jhxz, tddw, zydh, zymc, xznx, xgzxs, sfsf FROM t_jhxg_report "
                           "ORDER BY rowid") });
}

void ApplyAcceptedPlanChange(Database& univ, qint64 number)
{
    // The number is validated before the transaction opens, so a refused number leaves the page
    // untouched.
    CheckOfficeRequestNumber(univ, number, QStringLiteral("SELECT 1 FROM T_JHXG WHERE XGNUM = ? LIMIT 1"),
        QStringLiteral("招办返回的计划修改编号 %1 无效。"), QStringLiteral("编号为 %1 的计划修改请求已经存在。"));
    Transaction t(univ);
    // Unchanged rows are dropped first, so only the real changes take the number.
    univ.exec(QStringLiteral("DELETE FROM T_JHXG WHERE XGNUM < 0 AND coalesce(XGZXS, 0) = 0"));
    writePoint();
    univ.exec(QStringLiteral("UPDATE T_JHXG SET XGNUM = ?, TJSJ = now() WHERE XGNUM < 0"), { double(number) });
    writePoint();
    t.commit();
    writePoint();
}

} // namespace zelmar
