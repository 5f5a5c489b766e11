#pragma once

// TZYYTDM: the automatic major assignment of the open track. For each chosen delivery unit the
// undetermined examinees are queued in ranking order under the unit's template and walked
// through their preferences, the adjustment majors and return; each major takes at most its
// pre-delivery count.
//
// The run is a state machine without windows. Execute and Resume return either "done" or "needs
// a decision" carrying a ZyytPause: equal-ranked examinees at the last places of a major
// ("选择考生") or examinees to adjust by hand ("待调剂考生"). The caller shows the pause (the
// docked examinee list, a terminal, a file of answers) and calls Resume with the decision. A
// resume first drops from the queue the examinees changed, locked or moved meanwhile.
//
// Conditions and extra comparisons are evaluated once per unit, one query per distinct text,
// into per-examinee tables; allocation then compares in memory only. The queue is sorted once
// and afterwards kept sorted by moving single entries. The results of each pass are written in
// one transaction and memory follows only after the commit.

#include "rules/manual_admission.h"
#include "session/track_lists.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelmar {

class TMBDataModule;
class TTDDWCSMB;

// Texts of the assignment.
namespace zyyt_texts {
inline const QString kRunCaption = QStringLiteral("自动分配专业");
inline const QString kClearCaption = QStringLiteral("清空考生专业");
inline const QString kSelectCaption = QStringLiteral("选择考生");
inline const QString kAdjustCaption = QStringLiteral("待调剂考生");
inline const QString kSelectButton = QStringLiteral("预录所选考生");
inline const QString kAdjustButton = QStringLiteral("调剂所选考生");
inline const QString kUnitDialogTitle = QStringLiteral("选择参加投档的投档单位");
inline const QString kRunUnitMessage = QStringLiteral("请选择要为哪几个投档单位的考生自动分配专业。");
inline const QString kClearUnitMessage = QStringLiteral("请选择要清空哪几个投档单位的所有考生的专业。");
inline const QString kClearConfirm = QStringLiteral("本操作将清空所选投档单位的所有考生的预录专业。\r\n继续吗？");
inline const QString kPreDeliveryCaption = QStringLiteral("参与投档的专业的信息");
inline const QString kYtsDialogCaption = QStringLiteral("输入预投数");
inline const QString kYtsField = QStringLiteral("预投数:");
inline const QString kYtsError = QStringLiteral("预投数输入错误。");
inline const QString kAdjustPosition = QStringLiteral("调剂");
inline constexpr int kRunHelpContext = 12240;
inline constexpr int kClearHelpContext = 12250;
inline constexpr int kPauseHelpContext = 2140;
} // namespace zyyt_texts

// Refusal reasons of CheckZy; kNoMajor is never noted.
enum ZyRefusal : int {
    kRefusedPhysical = 0, // "体检受限"
    kRefusedCondition = 1, // "录取条件受限"
    kRefusedOtherUnit = 2, // "投档单位不匹配"
    kRefusedFull = 3, // "已录满"
    kRefusedCourse = 4, // "选测科目不合要求"
    kRefusedNoMajor = 5,
};
QString ZyRefusalText(int code);

// Positions of the assignment's tries for one examinee (TYtKsInfo::TempZyXh).
inline constexpr int kBeforeFirstPreference = 0;
inline constexpr int kLastPreference = 6; // the preference slots are 1..6
inline constexpr int kAdjustmentPosition = 7; // after the slots: adjustment into another major

// The display text of an examinee's extra comparison as the assignment wrote it (value
// `fjbjtj`, rank mode: grade-combination code `fjCode` and combination `fjRank`): in rank mode
// the combination's text when one was stored; else, for a single rank code other than "000"
// that the rank-code list holds, that rank's grade text of the rounded value (empty when there
// is no value); otherwise the value as text (empty when there is none).
QString ExtraComparisonText(
    const TCodeTables& codes, bool rankMode, const QString& fjCode, const QString& fjRank, double fjbjtj);

// One examinee in the assignment queue.
struct TYtKsInfo {
    int YTKSIndex = -1; // position at which he entered the queue: indexes the condition tables
    TKSItem* KsItem = nullptr; // the examinee
    QString ZYTJFC; // per major category: "1" = accepts adjustment into it
    int TempZyXh = kBeforeFirstPreference; // which try: a preference slot, or kAdjustmentPosition
    int DpZySortIndex = -1; // position in the unit's priority list during adjustment
    int TempZyId = -1; // major being tried: -1 adjustment pending, TDId return, BlankId manual
    int OldZyId = -1; // LqZyId when queued
    double TempZyytTddwDxCj = kMissingScore; // baseline less grade differences for this try
    double TempFJBJTJ = 0; // extra comparison value for the major tried, 0 when it has none
    QString TDYYDM = QStringLiteral("  "); // return reason to store, "  " none
    QString BZ; // note to store (why majors refused him, when notes are enabled)
};

// One distinct extra comparison among the unit's majors, and an examinee's value for it.
struct TFJTJBDSRec {
    int FJBJZT = 0;
    QString FJBJBDS;
};
struct TZyytFjBjTjRec {
    QString Rank; // kind 5: the grade combination
    double Score = kMissingScore;
};

// ---------------------------------------------------------------------------------------------
// Unit choice

// A row of the unit dialog ("选择参加投档的投档单位").
struct ZyytUnitRow {
    int Tddw = -1;
    QString UnitText; // "(" + code + ")" + name
    QString TemplateText; // "(" + code + ")" + name, empty without a template
    int Undetermined = 0; // "未定专业人数"
    bool HasTemplate = false; // a unit without one cannot be chosen for a run
    bool Checked = false; // initially checked
};

// ---------------------------------------------------------------------------------------------
// Pre-delivery list of one unit ("参与投档的专业的信息"): the unit's majors with their counts,
// the pre-delivery count of each and, with automatic adjustment, their priority. The window
// puts a view on this model; Confirm stores the choice.
class TYTZYListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColXh, ColZydh, ColZymc, ColJhs, ColYls, ColKqs, ColYts, ColumnCount };
    // True for a row whose pre-delivery count differs from its vacancy (drawn in kChangedRgb).
    static constexpr int ChangedRole = Qt::UserRole + 1;
    static constexpr int ZyIdRole = Qt::UserRole + 2;
    static constexpr uint32_t kChangedRgb = 0x0000E0; // red 0, green 0, blue 224

    struct Row {
        int ZyId = -1;
        QString Zydh, Zymc;
        int Jhs = 0, Yls = 0;
        int Kqs = 0; // vacancy: plan count less the examinees in the major's list
        int Yts = 0; // pre-delivery count
        bool Edited = false; // set by hand in this dialog: its offset is stored
        qint64 StoredYxxh = -1; // the priority as stored, -1 for none
    };

    // Reads the unit's majors and their stored offsets and priorities (T_JHK).
    TYTZYListModel(TrackLists& lists, int tddw, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    int Tddw() const { return m_tddw; }
    const std::vector<Row>& Rows() const { return m_rows; }
    // The message above the list (it names the priority when the rows can be moved).
    QString Message() const;
    // With automatic adjustment the rows can be reordered ("上移", "下移", drag and drop).
    bool Movable() const { return m_movable; }
    bool MoveRow(int from, int to);
    bool MoveUp(int row) { return MoveRow(row, row - 1); }
    bool MoveDown(int row) { return MoveRow(row, row + 1); }
    // The prompt of the value dialog asking a row's count.
    QString YtsPrompt(int row) const;
    // A new count typed for a row: empty on success, else the error text ("预投数输入错误。").
    QString SetYtsText(int row, const QString& text);
    bool SetYts(int row, int value);
    // "确定": the majors' YTs and the priority order; T_JHK keeps edited offsets and, with
    // automatic adjustment, every row's priority (one transaction). Throws DatabaseError.
    std::vector<int> Confirm();

private:
    TrackLists& m_lists;
    int m_tddw;
    bool m_movable = false;
    std::vector<Row> m_rows;
};

// The pre-delivery dialog of a unit: 0 OK (the run then confirms the model), -1 skip this unit
// ("取消投档"), -2 stop the run ("取消后面所有投档单位的投档").
// The user's answer for one unit's pre-delivery list.
enum class PreDeliveryAnswer {
    Confirm, // "确定": the unit runs with the counts and order shown
    SkipUnit, // "取消投档": this unit is left out
    StopRun, // "取消后面所有投档单位的投档": the run ends before the next unit
};

class PreDeliveryDialog {
public:
    virtual ~PreDeliveryDialog() = default;
    [[nodiscard]] virtual PreDeliveryAnswer Execute(TYTZYListModel& model) = 0;
};

// ---------------------------------------------------------------------------------------------
// Pauses and decisions

enum class ZyytPauseKind {
    None,
    SelectKs, // "选择考生": check exactly CheckCount of the tied examinees
    AdjustKs, // "待调剂考生": adjust at least one by hand
};

// One line of the docked list in assignment mode.
struct ZyytPauseEntry {
    TKSItem* Ks = nullptr;
    QString Ksh, Xm;
    QString JzCjText; // "基准成绩"
    QString ZyXhText; // "专业序号": the position, "调剂" for adjustment
    QString DxCjText; // "等效成绩"
    int TempZyXh = 0;
    double ZyytJzCj = kMissingScore;
    double TempZyytTddwDxCj = kMissingScore;
};

struct ZyytPause {
    ZyytPauseKind Kind = ZyytPauseKind::None;
    QString Caption;
    QString Message;
    int HelpContext = zyyt_texts::kPauseHelpContext;
    QString ConfirmButton;
    // >= 0: exactly this many must be checked; -2: at least one.
    int CheckCount = -2;
    std::vector<ZyytPauseEntry> Entries;
    // Whether `checked` (one flag per entry) satisfies the count rule.
    bool CanConfirm(const std::vector<bool>& checked) const;
    // Flags for the entries whose examinee numbers are listed (ignoring case); unknown
    // numbers are returned in `unknown` when given.
    std::vector<bool> CheckedFromKsh(const QStringList& kshs, QStringList* unknown = nullptr) const;
};

enum class ZyytDecisionAction {
    Confirm, // the checked entries (SelectKs: these take the places; AdjustKs: these go to TargetZyId)
    Continue, // AdjustKs only: the changes were made elsewhere (manual actions); look again and go on
    Cancel, // "取消": the run ends here; committed results stay, the rest stays undetermined
};

struct ZyytDecision {
    ZyytDecisionAction Action = ZyytDecisionAction::Confirm;
    std::vector<bool> Checked; // one flag per entry of the pause
    // AdjustKs with Confirm: the chosen plan item (JhRecCount = return, JhRecCount + 1 =
    // undetermined) with its return reason and note; nothing = the major dialog was cancelled
    // (the examinees stay in the list).
    std::optional<int> TargetZyId;
    QString TDYYDM = QStringLiteral("  ");
    QString TDYYBZ;
};

enum class ZyytStatus {
    Done, // every chosen unit is finished (or was skipped)
    NeedsDecision, // Pause() holds the question; Resume answers it
    WaitingForChange, // an adjustment waits for an answer in the docked list of the manual
                      // actions; call Resume with Continue once it is answered
    Stopped, // cancelled by the user or refused (see Messages)
    Failed, // a database error (see Messages); the track should be reloaded
};

// Where a call spent its time (nanoseconds): preparing units (pre-delivery counts, queue,
// condition tables), allocating in memory, writing back (the database's part) and updating the
// lists in memory after the commits.
struct ZyytTimings {
    qint64 PrepareNs = 0, AllocateNs = 0, WriteNs = 0, ApplyNs = 0;
    // The processor time of the thread in the first two (a busy machine stretches the others).
    qint64 PrepareCpuNs = 0, AllocateCpuNs = 0;
};

struct ZyytRunResult {
    ZyytStatus Status = ZyytStatus::Done;
    QStringList Messages; // what the run told the user on its way (skipped units, warnings)
    int Assigned = 0; // examinees written in this call
    ZyytTimings Timings;
};

// ---------------------------------------------------------------------------------------------

class TZYYTDM {
public:
    // `templates` may be null (units then have no templates and are refused).
    TZYYTDM(TMainDM& main, TrackLists& lists, TMBDataModule* templates = nullptr);
    ~TZYYTDM();
    TZYYTDM(const TZYYTDM&) = delete;
    TZYYTDM& operator=(const TZYYTDM&) = delete;

    // The manual actions module: options (return reasons, notes), the checked change of major
    // for manual adjustment, the operator name and the track's generation. Without it the
    // options below are used and adjustments by target are refused.
    void setAdmin(TAdminMainDM* admin) { m_admin = admin; }
    // The pre-delivery dialog; without one every unit runs with its default counts and order.
    void setPreDeliveryDialog(PreDeliveryDialog* dialog) { m_preDelivery = dialog; }
    AdminOptions Options; // used when no admin module is set

    // The unit dialog's rows: for a run (with templates and undetermined counts) or for
    // clearing (nothing checked).
    std::vector<ZyytUnitRow> UnitRows(bool forClearing = false) const;

    // Starts a run over the chosen units (one flag per unit of the track); a run waiting for a
    // decision is abandoned first.
    ZyytRunResult Execute(const std::vector<bool>& units);
    // Answers the current pause.
    ZyytRunResult Resume(const ZyytDecision& decision);
    bool IsWaiting() const { return m_pause.Kind != ZyytPauseKind::None || m_waitingForChange; }
    const ZyytPause& Pause() const { return m_pause; }
    // Abandons a waiting run (as "取消").
    void Cancel();

    // "清空考生专业" (the caller has asked kClearConfirm): examinees of state 1 or 2, unlocked, of
    // the chosen units become undetermined (one transaction). Returns the number cleared;
    // nothing when the track may not change (the user was told). Throws DatabaseError.
    [[nodiscard]] std::optional<int> ExecuteClearAllZy(const std::vector<bool>& units);
    void ClearKsQueue();

    // --- the algorithm's steps (public for tests) ---------------------------------------------
    // Prepares unit `tddw` with the pre-delivery counts already in the majors' YTs and the
    // priority `order` (major ids). False with the reason in `error` when it cannot run.
    [[nodiscard]] bool PrepareTddwWith(int tddw, const std::vector<int>& order, QString* error = nullptr);
    bool CheckZy(const TYtKsInfo& e, int zyId, int* reason) const;
    void NextZy(TYtKsInfo& e) const;
    // Negative when a ranks before b; `level` gets how far apart they are (0..4).
    int CompareYtKs(const TYtKsInfo& a, const TYtKsInfo& b, int* level) const;
    // The uncommitted entries (YTKSIndex) in ranking order.
    std::vector<int> QueueOrder() const;

    // State of the run.
    std::vector<bool> TddwSelArray;
    int TddwId = -1;
    const TTDDWCSMB* TDDWCSMB = nullptr;
    int TDId = 0, BlankId = 1;
    std::vector<int> ZySortIndexArray;
    qint64 YTSCount = 0;
    // The queued examinees by YTKSIndex; their ranking order is kept beside them (QueueOrder).
    std::vector<TYtKsInfo> KsQueue;
    int YTKsNum = 0;
    int DxCjFrontIndex = 0;
    int ZyytStartIndex = 0;
    int SelectNeededFront = -1;
    int AdjustLen = 0;
    bool StopZyyt = false;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    friend struct Impl;
    TMainDM& m_main;
    TrackLists& m_lists;
    TMBDataModule* m_templates;
    TAdminMainDM* m_admin = nullptr;
    PreDeliveryDialog* m_preDelivery = nullptr;
    ZyytPause m_pause;
    bool m_waitingForChange = false;
};

} // namespace zelmar
