#pragma once

// The "导入" of the plan-change and special-delivery windows over the rows of a table another
// tool wrote (read by common/import_source, columns chosen in the field mapping): each source
// row is matched with the pending page through an in-memory key map and the whole import is
// one transaction, so a row the import refuses leaves the page as it was.
//
// Plan change: a row whose delivery unit (batch + category + plan nature + unit without blanks)
// is one of the university's is matched with the pending row of the same major (code
// right-aligned to 2). Found: the change becomes the new count minus the plan count, or the
// increase given, never below minus the plan count. Not found: a new major with the mapped
// values, the name "(请填写专业名称)" when empty, and the given value as its change, 0 when
// below 1. Rows of other units, or without a major code or a count, are skipped.
//
// Special delivery: rows are matched by examinee number with the pending page; an examinee
// already there takes the mapped values that are not empty, one missing is appended. An empty
// name becomes "(请填写)"; a row whose unit is not the university's takes `lastUnit`.

#include "common/field_selection.h"
#include "common/progress_reporter.h"
#include "common/recordset.h"
#include "sync/request_common.h"

#include <QString>

#include <vector>

namespace zelmar {

class Database;

inline const QString kPlanChangeImportCaption = QStringLiteral("导入计划修改请求信息");
inline constexpr int kPlanChangeImportHelp = 2250;
inline const QString kPlanChangeImportProgress = QStringLiteral("正在读取计划修改请求信息，请稍候。");
inline const QString kPlanChangeImportDone = QStringLiteral("计划修改请求信息导入完毕。");
inline const QString kPlanChangeCountChoiceText
    = QStringLiteral("必须在“新计划数”或“增加数”中选一项设置其字段，而且只能选一项。");
inline const QString kSpecialDeliveryImportCaption = QStringLiteral("导入批件投档请求信息");
inline const QString kSpecialDeliveryImportProgress = QStringLiteral("正在读取批件投档请求信息，请稍候。");
inline const QString kSpecialDeliveryImportDone = QStringLiteral("批件投档请求信息导入完毕。");

// Column names of the source table per item; empty = not mapped.
struct PlanChangeImportColumns {
    QString pcdm, kldm, jhxz, tddw, zydh, zymc, xznx, sfsf, newCount, increase;
};
struct SpecialDeliveryImportColumns {
    QString ksh, xm, cj, pcdm, kldm, jhxz, tddw, tdzy, bz;
};

// The items of the field mapping, in the grid's order ("*" marks the required ones).
void AddPlanChangeImportItems(TFieldSelectCollection& items);
PlanChangeImportColumns planChangeImportColumns(const TFieldSelectCollection& items);
// kPlanChangeCountChoiceText unless exactly one of the two counts is mapped; else empty.
QString PlanChangeCountChoiceError(const PlanChangeImportColumns& columns);
void AddSpecialDeliveryImportItems(TFieldSelectCollection& items);
SpecialDeliveryImportColumns specialDeliveryImportColumns(const TFieldSelectCollection& items);

struct RequestImportSummary {
    qint64 matched = 0; // rows of the page changed
    qint64 added = 0; // rows appended
    qint64 skipped = 0; // source rows not used
};

// The matching above. A value the page cannot hold (a change outside -99999..99999, a code
// or name too wide, an examinee number that is not one) throws RequestError naming the
// source row; nothing is stored then.
RequestImportSummary ImportPlanChanges(Database& univ, const Recordset& rows, const PlanChangeImportColumns& columns,
    const std::vector<DeliveryUnit>& units, ProgressReporter& progress = silentProgress());
RequestImportSummary ImportSpecialDeliveries(Database& univ, const Recordset& rows,
    const SpecialDeliveryImportColumns& columns, const std::vector<DeliveryUnit>& units, const DeliveryUnit& lastUnit,
    ProgressReporter& progress = silentProgress());

} // namespace zelmar
