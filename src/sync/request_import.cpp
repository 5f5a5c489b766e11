/*
 * Imports rows of a user's table into the pending page of plan changes or special deliveries. The
 * Add…ImportItems functions list the target fields in a fixed order, and the …ImportColumns
 * functions read the user's choice of columns back by the same position, so the two must stay in
 * step. Each import loads the pending page, then goes through every source row, merging it into an
 * existing row or making a new one in memory and throwing a RequestError that names the row on bad
 * data. Only after every row has passed does it write all touched rows in one transaction. Source
 * rows without usable key values count as skipped, not as errors.
 */
#include "sync/request_import.h"

#include "common/column_types.h"
#include "common/database.h"
#include "common/import_source.h"
#include "sync/plan_change_request.h"
#include "sync/special_delivery_request.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace zelmar {

namespace {

// Placeholders stored when a new row's source gives no major name or examinee name, so the user
// sees what is left to fill in.
const QString kNewMajorName = QStringLiteral("(请填写专业名称)");
const QString kNoName = QStringLiteral("(请填写)");

QString mapped(const TFieldSelectCollection& items, int i)
{
    // The selection may hold fewer entries than items were added; a position past its end counts
    // as unmapped and gives an empty column name.
    return i < items.Count() ? items[i].FieldName() : QString();
}

// The trimmed text of a mapped cell; empty for an unmapped column.
class SourceRow {
public:
    SourceRow(const Recordset& rows, qsizetype row)
        : m_rows(rows)
        , m_row(row)
    {
    }
    QString text(const QString& column) const
    {
        // An empty column name and a column missing from the recordset both give empty text, which
        // the imports read as a value the source did not give.
        if (column.isEmpty())
            return QString();
        const int c = m_rows.indexOf(column);
        return c < 0 ? QString() : importCellText(m_rows, m_row, c).trimmed();
    }

private:
    const Recordset& m_rows;
    qsizetype m_row;
};

RequestError rowError(qsizetype row, const QString& what)
{
    return RequestError(QStringLiteral("第 %1 行：%2").arg(row + 1).arg(what));
}

QString majorKey(
    const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& tddw, const QString& zydh)
{
    // A control-character separator keeps the parts apart, so ("1","23") and ("12","3") give
    // different keys.
    return pcdm + QLatin1Char('\x1f') + kldm + QLatin1Char('\x1f') + jhxz + QLatin1Char('\x1f') + tddw
        + QLatin1Char('\x1f') + zydh;
}

qint64 checkedChange(qint64 value, qsizetype row)
{
    // The bound of parsePlanChange, applied to a value that is already parsed and reported with
    // the row.
    if (value < -kPlanChangeLimit || value > kPlanChangeLimit)
        throw rowError(row, QStringLiteral("计划变动数 %1 超出范围（-99999 至 99999）。").arg(value));
    return value;
}

} // namespace

void AddPlanChangeImportItems(TFieldSelectCollection& items)
{
    // The position of each Add is what planChangeImportColumns reads back, so reordering these
    // without the array there shifts every column.
    items.Add(QStringLiteral("批次"), FieldType::WStr, QStringLiteral("PCDM"), true);
    items.Add(QStringLiteral("科类"), FieldType::WStr, QStringLiteral("KLDM"), true);
    items.Add(QStringLiteral("计划性质"), FieldType::WStr, QStringLiteral("JHXZ"), true);
    items.Add(QStringLiteral("投档单位"), FieldType::WStr, QStringLiteral("TDDW"), true);
    items.Add(QStringLiteral("代号"), FieldType::WStr, QStringLiteral("ZYDH"), true);
    items.Add(QStringLiteral("专业名称"), FieldType::WStr, QStringLiteral("ZYMC"), false);
    items.Add(QStringLiteral("学制"), FieldType::WStr, QStringLiteral("XZNX"), false);
    items.Add(QStringLiteral("师范"), FieldType::WStr, QStringLiteral("SFSF"), false);
    items.Add(QStringLiteral("新计划数"), FieldType::Double, QStringLiteral("JHZXS"), false);
    items.Add(QStringLiteral("或:增加数"), FieldType::Double, QStringLiteral("XGZXS"), false);
}

PlanChangeImportColumns planChangeImportColumns(const TFieldSelectCollection& items)
{
    PlanChangeImportColumns c;
    // Positions 0 to 9 follow the order of the Adds in AddPlanChangeImportItems.
    QString* fields[]
        = { &c.pcdm, &c.kldm, &c.jhxz, &c.tddw, &c.zydh, &c.zymc, &c.xznx, &c.sfsf, &c.newCount, &c.increase };
    for (int i = 0; i < 10; ++i)
        *fields[i] = mapped(items, i);
    return c;
}

QString PlanChangeCountChoiceError(const PlanChangeImportColumns& columns)
{
    // Exactly one of new count and increase must be mapped: both or neither give the choice text,
    // and a valid choice gives empty text.
    return columns.newCount.isEmpty() == columns.increase.isEmpty() ? kPlanChangeCountChoiceText : QString();
}

void AddSpecialDeliveryImportItems(TFieldSelectCollection& items)
{
    items.Add(QStringLiteral("考生号"), FieldType::WStr, QStringLiteral("KSH"), true);
    items.Add(QStringLiteral("姓名"), FieldType::WStr, QStringLiteral("XM"), true);
    items.Add(QStringLiteral("高考成绩"), FieldType::Double, QStringLiteral("CJ"), false);
    items.Add(QStringLiteral("批次"), FieldType::WStr, QStringLiteral("PCDM"), false);
    items.Add(QStringLiteral("科类"), FieldType::WStr, QStringLiteral("KLDM"), false);
    items.Add(QStringLiteral("计划性质"), FieldType::WStr, QStringLiteral("JHXZ"), false);
    items.Add(QStringLiteral("投档单位"), FieldType::WStr, QStringLiteral("TDDW"), false);
    items.Add(QStringLiteral("投档志愿"), FieldType::WStr, QStringLiteral("TDZY"), false);
    items.Add(QStringLiteral("备注"), FieldType::WStr, QStringLiteral("BZ"), false);
}

SpecialDeliveryImportColumns specialDeliveryImportColumns(const TFieldSelectCollection& items)
{
    SpecialDeliveryImportColumns c;
    // Positions 0 to 8 follow the order of the Adds in AddSpecialDeliveryImportItems.
    QString* fields[] = { &c.ksh, &c.xm, &c.cj, &c.pcdm, &c.kldm, &c.jhxz, &c.tddw, &c.tdzy, &c.bz };
    for (int i = 0; i < 9; ++i)
        *fields[i] = mapped(items, i);
    return c;
}

RequestImportSummary ImportPlanChanges(Database& univ, const Recordset& rows, const PlanChangeImportColumns& columns,
    const std::vector<DeliveryUnit>& units, ProgressReporter& progress)
{
    const QString choice = PlanChangeCountChoiceError(columns);
    // Checked before any row is read, so a bad choice of columns stores nothing.
    if (!choice.isEmpty())
        throw RequestError(choice);
    QHash<QString, int> unitByKey;
    // Units are keyed without their padding, which matches the trimmed codes SourceRow hands out.
    for (size_t i = 0; i < units.size(); ++i)
        unitByKey.insert(units[i].trimmedKey(), int(i));
    std::vector<PlanChangeRow> page = PlanChangePendingPage(univ);
    QHash<QString, size_t> rowByKey;
    for (size_t i = 0; i < page.size(); ++i) {
        const PlanChangeRow& r = page[i];
        rowByKey.insert(majorKey(r.pcdm, r.kldm, r.jhxz, r.tddw, r.zydh), i);
    }
    // touched marks the pending rows to update, and lets a row that several source rows hit be
    // counted as matched only once.
    std::vector<bool> touched(page.size(), false);
    std::vector<PlanChangeRow> added;
    QHash<QString, size_t> addedByKey;
    RequestImportSummary summary;
    // With a new count the value is the target number of places; with an increase it is the change
    // itself.
    const bool byNewCount = !columns.newCount.isEmpty();

    progress.ShowProgress(kPlanChangeImportCaption, kPlanChangeImportProgress, int(rows.rowCount()), 100, 0);
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        progress.UpdateProgressTrans();
        const SourceRow src(rows, r);
        const auto unit = unitByKey.constFind(
            src.text(columns.pcdm) + src.text(columns.kldm) + src.text(columns.jhxz) + src.text(columns.tddw));
        const QString code = src.text(columns.zydh);
        const std::optional<qint64> value
            = parseWholeNumber(src.text(byNewCount ? columns.newCount : columns.increase));
        // An unknown unit, an empty major code or a cell that is not a whole number skips the row
        // instead of refusing the import.
        if (unit == unitByKey.constEnd() || code.isEmpty() || !value) {
            ++summary.skipped;
            continue;
        }
        if (code.size() > 2)
            throw rowError(r, QStringLiteral("专业代号 %1 超过 2 个字符。").arg(code));
        const DeliveryUnit& u = units[size_t(*unit)];
        // Padded to width 2 by padCode, so the key compares with keys built from the stored codes
        // of the page.
        const QString zydh = padCode(code, 2);
        const QString key = majorKey(u.pcdm, u.kldm, u.jhxz, u.tddw, zydh);
        if (const auto at = rowByKey.constFind(key); at != rowByKey.constEnd()) {
            PlanChangeRow& row = page[*at];
            const qint64 held = row.yzxs.value_or(0);
            // held 30 and new count 25 give -5; an increase of -40 gives max(-40, -30) = -30, so
            // the plan never drops below zero. A later source row for the same major overwrites an
            // earlier one.
            row.xgzxs = checkedChange(std::max(byNewCount ? *value - held : *value, -held), r);
            if (!touched[*at])
                ++summary.matched;
            touched[*at] = true;
            continue;
        }
        PlanChangeRow row;
        row.pcdm = u.pcdm;
        row.kldm = u.kldm;
        row.jhxz = u.jhxz;
        row.tddw = u.tddw;
        row.zydh = zydh;
        row.zymc = src.text(columns.zymc);
        if (row.zymc.isEmpty())
            row.zymc = kNewMajorName;
        row.xznx = src.text(columns.xznx);
        const QString sfsf = src.text(columns.sfsf);
        row.sfsf
            = sfsf == QLatin1String("1") || sfsf == QStringLiteral("是") ? QStringLiteral("1") : QStringLiteral("0");
        // A new major has no places yet, so zero or a negative value becomes 0 and only a positive
        // value is range-checked.
        row.xgzxs = *value < 1 ? 0 : checkedChange(*value, r);
        if (row.zymc.size() > 64 || row.xznx.size() > 1)
            throw rowError(r, QStringLiteral("专业名称或学制太长。"));
        // A new major named twice in one import keeps its first position but takes the later row's
        // values.
        if (const auto again = addedByKey.constFind(key); again != addedByKey.constEnd()) {
            added[*again] = row;
            continue;
        }
        addedByKey.insert(key, added.size());
        added.push_back(std::move(row));
    }

    // Writing starts only after every source row has been checked, so a bad row leaves the
    // database unchanged.
    Transaction t(univ);
    Statement update(univ,
        QStringLiteral("UPDATE T_JHXG SET XGZXS = ? WHERE XGNUM < 0 AND PCDM = ? AND KLDM = ? AND JHXZ = ? AND "
                       "TDDW = ? AND ZYDH = ?"));
    for (size_t i = 0; i < page.size(); ++i) {
        if (!touched[i])
            continue;
        const PlanChangeRow& row = page[i];
        const QVariantList values { double(row.xgzxs), row.pcdm, row.kldm, row.jhxz, row.tddw, row.zydh };
        for (int v = 0; v < values.size(); ++v)
            update.bind(v + 1, values[v]);
        update.exec();
    }
    for (const PlanChangeRow& row : added)
        StorePlanChangeRow(univ, row, nullptr);
    t.commit();
    summary.added = qint64(added.size());
    progress.HideProgress();
    return summary;
}

RequestImportSummary ImportSpecialDeliveries(Database& univ, const Recordset& rows,
    const SpecialDeliveryImportColumns& columns, const std::vector<DeliveryUnit>& units, const DeliveryUnit& lastUnit,
    ProgressReporter& progress)
{
    std::vector<SpecialDeliveryRow> page = SpecialDeliveryPendingPage(univ);
    QHash<QString, size_t> byKsh;
    // Upper-cased keys let an examinee number match a pending row whatever the letter case.
    for (size_t i = 0; i < page.size(); ++i)
        byKsh.insert(page[i].ksh.toUpper(), i);
    // Rows at indexes below held were pending before the import; the ones after are new.
    const size_t held = page.size();
    std::vector<bool> touched(page.size(), false);
    RequestImportSummary summary;

    progress.ShowProgress(kSpecialDeliveryImportCaption, kSpecialDeliveryImportProgress, int(rows.rowCount()), 100, 0);
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        progress.UpdateProgressTrans();
        const SourceRow src(rows, r);
        const QString ksh = src.text(columns.ksh);
        if (ksh.isEmpty()) {
            ++summary.skipped;
            continue;
        }
        if (!isRequestExamineeNumber(ksh))
            throw rowError(r, QStringLiteral("考生号 %1 无效。").arg(ksh));
        const auto at = byKsh.constFind(ksh.toUpper());
        const bool present = at != byKsh.constEnd();
        if (!present) {
            // A new examinee starts with the placeholder name and lastUnit's codes, which the unit
            // columns below may replace.
            SpecialDeliveryRow fresh;
            fresh.ksh = ksh;
            fresh.xm = kNoName;
            fresh.pcdm = lastUnit.pcdm;
            fresh.kldm = lastUnit.kldm;
            fresh.jhxz = lastUnit.jhxz;
            fresh.tddw = lastUnit.tddw;
            byKsh.insert(ksh.toUpper(), page.size());
            page.push_back(fresh);
            touched.push_back(true);
        }
        const size_t index = present ? *at : page.size() - 1;
        SpecialDeliveryRow& row = page[index];
        // Only rows that existed before count as matched, once each; a second source row for a new
        // examinee is present but its index is held or more.
        if (present && index < held && !touched[index])
            ++summary.matched;
        touched[index] = true;
        // Empty cells leave the current value, so an import fills in or corrects fields rather
        // than clearing them.
        if (const QString xm = src.text(columns.xm); !xm.isEmpty())
            row.xm = xm;
        if (const QString cj = src.text(columns.cj); !cj.isEmpty()) {
            bool ok = false;
            const double score = QLocale::c().toDouble(cj, &ok);
            if (!ok || !std::isfinite(score))
                throw rowError(r, QStringLiteral("高考成绩 %1 不是数。").arg(cj));
            row.cj = score;
        }
        // Unit codes that name no unit of the university are ignored, and the row keeps its
        // current or default unit.
        const int unit = findUnit(
            units, src.text(columns.pcdm), src.text(columns.kldm), src.text(columns.jhxz), src.text(columns.tddw));
        if (unit >= 0) {
            row.pcdm = units[size_t(unit)].pcdm;
            row.kldm = units[size_t(unit)].kldm;
            row.jhxz = units[size_t(unit)].jhxz;
            row.tddw = units[size_t(unit)].tddw;
        }
        if (const QString tdzy = src.text(columns.tdzy); !tdzy.isEmpty())
            row.tdzy = tdzy;
        if (const QString bz = src.text(columns.bz); !bz.isEmpty())
            row.bz = bz;
        // Checked after merging, so the lengths apply to the combined row, and the unit code must
        // have its stored width of 3.
        if (row.xm.size() > 64 || row.tdzy.size() > 1 || row.bz.size() > 254 || row.tddw.size() != 3)
            throw rowError(r, QStringLiteral("姓名、投档志愿、备注或投档单位不正确。"));
    }

    Transaction t(univ);
    for (size_t i = 0; i < page.size(); ++i) {
        if (!touched[i])
            continue;
        // Rows that were already pending are stored with a non-null original; new rows are stored
        // with nullptr and counted as added.
        if (i < held) {
            const SpecialDeliveryRow original = page[i];
            StoreSpecialDeliveryRow(univ, page[i], &original);
        } else {
            StoreSpecialDeliveryRow(univ, page[i], nullptr);
            ++summary.added;
        }
    }
    t.commit();
    progress.HideProgress();
    return summary;
}

} // namespace zelmar
