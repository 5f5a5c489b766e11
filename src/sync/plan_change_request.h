#pragma once

// Plan change requests (T_JHXG of the admission database): more or fewer places for majors of
// the plan, or new majors, asked of the office.
//
// The pending page is the rows numbered -1 (XGNUM). When none is pending, the page is made
// from the whole plan (T_JHK): every major with its plan count (YZXS) and a change of 0. A
// major new in this request has no plan count. Sending reports only the real changes
// (t_jhxg_report, "mj.adtg" of the package "jhxg_<time stamp>.zip"); once the office accepts
// the package and answers its change number, in one transaction, the rows without a change go
// and the others take the number and the sending time, so a page is never half numbered. The
// next visit of the pending page starts again from the plan.
//
// Every function works on the given connection; changes are single transactions. Failures
// the user must see are RequestError with the texts of the plan-change window; others are
// DatabaseError or FileError.

#include "sync/request_common.h"

#include <QString>

#include <optional>
#include <vector>

namespace zelmar {

class Database;

inline const QString kPlanChangeCaption = QStringLiteral("修改招生计划");
inline constexpr int kPlanChangeEvent = 20;
inline const QString kPlanChangeMissingText = QStringLiteral("这个专业的某些重要信息还没有输入，请输入。");
inline const QString kPlanChangeStoreFailedText
    = QStringLiteral("输入的专业信息出错（例如专业代号\r\n重复），请仔细检查。");
inline const QString kPlanChangeRangeText = QStringLiteral("增加数必须是 -99999 到 99999 之间的整数。");

struct PlanChangeRow {
    qint64 xgnum = -1;
    QString pcdm, kldm, jhxz, tddw, zydh; // as stored: unit right-aligned in 3, major in 2
    QString zymc, xznx, sfsf;
    std::optional<qint64> yzxs; // the plan count before the change; none for a new major
    qint64 xgzxs = 0;
    double tjsj = 0; // sending time (OLE day), 0 while pending

    bool isNewMajor() const { return !yzxs.has_value(); }
    // Rows that stand out in the grid: a new major or a non-zero change.
    bool standsOut() const { return isNewMajor() || xgzxs != 0; }
    bool sameMajor(const PlanChangeRow& o) const
    {
        return pcdm == o.pcdm && kldm == o.kldm && jhxz == o.jhxz && tddw == o.tddw && zydh == o.zydh;
    }
    bool operator==(const PlanChangeRow&) const = default;
};

// The pending page sorted by batch, category, plan nature, unit and major; made from the plan
// first when no row is pending, else brought in step with the plan (a library update since):
// plan counts follow it and majors it gained join the page with no change (one transaction).
std::vector<PlanChangeRow> PlanChangePendingPage(Database& univ);
// The rows of the request the office numbered `number`, in the same order.
std::vector<PlanChangeRow> PlanChangeRequestRows(Database& univ, qint64 number);
// The requests sent, by number.
std::vector<SentRequest> PlanChangeHistory(Database& univ);

// ---- the editor (TJhXGEditorForm) ----
enum class PlanChangeEditMode {
    ChangeCount, // an existing major: the change only
    NewMajor, // "新专业"
    EditNewMajor, // "调整专业" on a new major
};
struct PlanChangeEditorTexts {
    QString caption;
    int helpContext = 0;
    QString prompt;
    bool everythingEditable = false;
};
PlanChangeEditorTexts planChangeEditorTexts(PlanChangeEditMode mode);

// What the editor's OK hands in: the unit chosen (index into the unit list, -1 none), the
// typed texts and the normal-school box.
struct PlanChangeEntry {
    int unit = -1;
    QString zydh, zymc, xznx, change;
    bool normalSchool = false;
};
struct PlanChangeCheck {
    bool accepted = false;
    QString message; // shown as a warning when not accepted; the editor stays open
    PlanChangeRow row; // what to store when accepted
};
// The editor's checks in their order: a new major's unit ("请选择合适的投档单位"), the major
// code, name and change present (kPlanChangeMissingText), the change within -99999..99999.
// `base` is the row edited (its key and plan count), ignored for a new major.
PlanChangeCheck CheckPlanChangeEntry(PlanChangeEditMode mode, const PlanChangeRow& base, const PlanChangeEntry& entry,
    const std::vector<DeliveryUnit>& units);

// Stores a pending row: a new one (`original` null) or over `original` (its key may change for
// a new major). A refused row (a duplicate major, a value too wide) throws RequestError with
// kPlanChangeStoreFailedText; nothing is stored.
void StorePlanChangeRow(Database& univ, const PlanChangeRow& row, const PlanChangeRow* original);
// "取消专业": deletes the pending row when it is a new major; false (nothing deleted) otherwise.
bool CancelNewMajor(Database& univ, const PlanChangeRow& row);
// "放弃": new majors go, every other pending change returns to 0 (one transaction).
void DiscardPlanChange(Database& univ);

// ---- sending ----
// Rebuilds t_jhxg_report from the pending rows with a change (codes without their blanks);
// returns its row count.
qint64 BuildPlanChangeReport(Database& univ);
// Writes "mj.adtg" from t_jhxg_report into `uploadDir`/jhxg, packs it as
// `uploadDir`/jhxg_<time stamp>.zip and removes the folder; returns the package's path.
QString WritePlanChangePackage(Database& univ, const QString& uploadDir);
// The office accepted the request as number `number`: rows without a change go, the others
// take the number and the time now, in one transaction. A negative number, or one already
// in the history, is refused (RequestError) and the rows stay pending.
void ApplyAcceptedPlanChange(Database& univ, qint64 number);

} // namespace zelmar
