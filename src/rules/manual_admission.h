#pragma once

// TAdminMainDM: the manual admission actions of the open track — changing the pre-admitted
// major, returning with a reason, changing the admission method, locking and unlocking — and
// the housekeeping of the admission-rules module (options of the shared state table, batch and
// unit lists, the hooks run when a track is opened and closed).
//
// Every change is checked against the examinee's state and lock first; the user decides in the
// docked examinee list whether invalid examinees are left out and whether restricted ones are
// changed anyway. A change is written in one transaction (the rows are marked, then one UPDATE
// changes them) and the lists in memory follow only after the commit, so a failed write leaves
// memory and database equal. Windows are reached through AdminDialogs and ExamineeListPrompter;
// messages go through the session's view.

#include "session/track_lists.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace zelmar {

class TMBDataModule;

// A return reason and its note, as the reason dialog gives them.
struct ReturnReasonChoice {
    QString TDYYDM;
    QString TDYYBZ;
};

// The three choices of the manual actions. Each returns nothing when the user cancels.
class AdminDialogs {
public:
    virtual ~AdminDialogs() = default;
    // "选择预录专业": a plan item id (JhRecCount = return, JhRecCount + 1 = undetermined).
    virtual std::optional<int> SelectZY(const std::vector<TKSItem*>& selected) = 0;
    // "退档原因": a return reason and note.
    virtual std::optional<ReturnReasonChoice> SelectTDYY(const std::vector<TKSItem*>& selected) = 0;
    // "修改录取方式": an admission-method code.
    virtual std::optional<QString> SelectLQFS(const std::vector<TKSItem*>& selected) = 0;
};

// One line of the docked examinee list.
struct ExamineeNote {
    TKSItem* Ks = nullptr;
    QString Note;
};

struct ExamineeListRequest {
    QString Caption;
    QString Message;
    int HelpContext = 0;
    QString ConfirmButton;
    bool CheckBoxes = false;
    std::vector<ExamineeNote> Entries;
};

// The docked examinee list in note mode. It does not block: the change waits for the answer.
class ExamineeListPrompter {
public:
    // Nothing when the user cancels, else one flag per entry: checked (always false without
    // check boxes).
    using Answer = std::function<void(const std::optional<std::vector<bool>>&)>;
    virtual ~ExamineeListPrompter() = default;
    // Shows the list and returns; `answer` is called once when the user confirms or cancels,
    // possibly before Show returns. Showing a list again replaces the one before.
    virtual void Show(const ExamineeListRequest& request, Answer answer) = 0;
    // Empties the list.
    virtual void Clear() = 0;
};

// Texts of the docked-list questions.
namespace admin_texts {
inline const QString kLockedNote = QStringLiteral("考生被锁定，解除锁定方可执行操作");
inline const QString kStateNote = QStringLiteral("考生状态不允许修改操作");
inline const QString kConditionNote = QStringLiteral("考生的特征与该专业录取要求不符");
inline const QString kCourseNote = QStringLiteral("考生的选测科目不合该专业录取要求");
inline const QString kExamFailedNote = QStringLiteral("考生体检结果与该专业有冲突 (考生体检不合格)");
inline const QString kReturnLimitNote = QStringLiteral("招办已经不允许这个志愿的考生退档");
inline const QString kInvalidCaption = QStringLiteral("不合格考生显示");
inline const QString kInvalidMessage
    = QStringLiteral("下列考生无法执行本次调整。请选择是调整其他合格的考生，还是取消这次调整。");
inline const QString kInvalidButton = QStringLiteral("调整其他考生");
inline const QString kRestrictedCaption = QStringLiteral("受限考生选择");
inline const QString kRestrictedMessage
    = QStringLiteral("下列考生不宜执行本次调整。单击“调整所选考生”可调整其他不受限的考生以及选中的受限考生。");
inline const QString kRestrictedButton = QStringLiteral("调整所选考生");
inline const QString kNotEditableText = QStringLiteral("正在发送预录取结果或当前录取状态不允许调整，本次操作被取消。");
} // namespace admin_texts

// Why a new template's code is refused ("" when it is accepted): empty, longer than 16
// characters, or equal to an existing one ignoring letter case.
QString NewMBNameError(const QString& code, const QStringList& existing);

// Splits a delivery-unit key (batch, category, plan nature: one character each; unit code:
// three). False for a key of another length.
[[nodiscard]] bool SplitTDDWKey(const QString& key, QString& pcdm, QString& kldm, QString& jhxz, QString& tddw);

// How a change ended.
enum class AdminResult {
    Done, // written (possibly for no examinee)
    Pending, // waits for the user's answer in the docked examinee list
    Cancelled, // the user cancelled a question or dialog, or the change was overtaken; nothing written
    Refused, // the track or the examinees allow no change; nothing written
    Failed, // a database error (reported); nothing written
};

// Options of T_YXZT read by ReadDMKAppendix.
struct AdminOptions {
    bool ZDHTXZ = false;
    QString HTXZTXLX;
    QString CJTDYY, ZYTJTDYY, TJJLTDYY, QTTDYY;
    bool TXTDYYBZ = false;
};

class TAdminMainDM {
public:
    // `templates` may be null (majors then have no templates); `dialogs` and `list` may be null
    // (every question is then answered "cancel").
    TAdminMainDM(TMainDM& main, TrackLists& lists, TMBDataModule* templates = nullptr);
    void setDialogs(AdminDialogs* dialogs) { m_dialogs = dialogs; }
    void setExamineeList(ExamineeListPrompter* list) { m_list = list; }
    void setOperator(const QString& name) { InternalCZR = name; }

    // Actions on the grid's selection.
    AdminResult SelectNewZY();
    AdminResult ChangeTDYY();
    AdminResult ChangeLQFSAction();
    AdminResult LockKSZT(bool toLock);

    // The checked change of major; ids as in AdminDialogs::SelectZY. A change waiting in the
    // docked list is replaced by the next one; when its answer comes, the change resumes once,
    // and only while the same examinee files are open and the track may change.
    AdminResult ChangeZY(
        const std::vector<TKSItem*>& ksList, int zyId, const QString& tdyy, const QString& tdyybz, const QString& czr);
    AdminResult ChangeLQFS(const std::vector<TKSItem*>& ksList, const QString& lqfs);
    AdminResult LockKSZT(const std::vector<TKSItem*>& ksList, bool toLock);

    // Selected grid rows dropped on a plan item of the major list: a return asks its reason
    // first and is dropped when the reason is cancelled.
    AdminResult DropOnMajor(int zyId);
    // A double click in the grid's column `fieldName`: the major or reason change when the
    // track may change, else `showExaminee` (the detail page).
    void GridDblClick(const QString& fieldName, const std::function<void()>& showExaminee);

    // Housekeeping.
    void ReadDMKAppendix();
    // The download button's drop-down: "所有批次", a separator ("-"), then code + " " + name of
    // every batch of PCTable; item i > 1 downloads PCTable[i - 1].
    QStringList DownloadMenuCaptions() const;
    // What a unit key of TDDWDMList is drawn as: batch name, category name, plan-nature name,
    // unit code + " " + unit name. Empty for an unknown key.
    QStringList TDDWKeyTexts(const QString& key) const;
    void OpenTDDAppendix();
    void CloseTDDAppendix();
    // Installs the hooks of the session (ReadDMKAppendix, track open and close, the grid's
    // major and reason choices).
    void InstallHooks();

    // Exit is refused while a side window is open (the flags of those windows); the user is told.
    bool MainFormCloseQuery(const std::vector<bool>& sideWindowsOpen);

    // True when the open track may be changed: examinee files open, not being uploaded,
    // editable, track state neither 0 nor 3.
    bool TrackChangeable() const;

    AdminOptions Options;
    QStringList PCTable;
    QStringList TDDWDMList, TDDWMCList, TrimTDDWDMList;
    std::vector<TKSItem*> InternalKsList;
    // Counts the openings and closings of examinee files: a dialog open across a change of it
    // was opened on lists that no longer exist.
    int TrackGeneration = 0;
    int InternalZyId = -1;
    QString InternalTDYY, InternalTDYYBZ, InternalCZR, InternalLQFS;

private:
    struct Evaluation;
    bool refuseUnchangeable(const QString& caption);
    using Resume = std::function<AdminResult(const std::optional<std::vector<bool>>&)>;
    // Shows the docked list and continues with `resume` when it is answered.
    AdminResult ask(const ExamineeListRequest& request, const QString& caption, Resume resume);
    // Step 1: the locked and finished examinees of InternalKsList, as the list shows them.
    ExamineeListRequest invalidRequest() const;
    // Leaves out the examinees of a confirmed list.
    void dropListed(const ExamineeListRequest& request, const std::vector<bool>& checked);
    AdminResult runChangeZY(bool restrictionChecks);
    AdminResult runChangeLQFS();
    void evaluate(Evaluation& ev, int& step);
    void writeChange(const Evaluation& ev, int& step);
    void applyChange(const Evaluation& ev);
    void listRows(const std::vector<TKSItem*>& list);
    void refreshAfterChange(const std::vector<bool>& recount);
    void message(const QString& caption, const QString& text, MessageIcon icon);

    TMainDM& m_main;
    TrackLists& m_lists;
    TMBDataModule* m_templates;
    AdminDialogs* m_dialogs = nullptr;
    ExamineeListPrompter* m_list = nullptr;
    int m_changeToken = 0; // the change in progress; an answer for another one is ignored
};

} // namespace zelmar
