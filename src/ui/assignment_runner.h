#pragma once

// AssignmentRunner: the automatic major assignment and the clearing of majors as the main
// window starts them, each from one call.
//
//   auto* runner = new AssignmentRunner(mainDM, lists, &templates, &adminDM, mainWindow);
//   adminDM.setExamineeList(runner->selectKsForm());     // one docked list for both modules
//   connect(doZyytAction, &QAction::triggered, runner, &AssignmentRunner::Execute);
//   connect(clearZyAction, &QAction::triggered, runner, &AssignmentRunner::ExecuteClearAllZy);
//
// Execute asks for the delivery units ("选择参加投档的投档单位"), then runs the assignment;
// for each unit the core asks the pre-delivery dialog ("参与投档的专业的信息"). A pause of the
// run ("选择考生", "待调剂考生") is shown in the docked examinee list and Execute returns; the
// rest of the program stays usable, and the run goes on when the user confirms in that list.
// "取消" there ends the run with what was committed so far. The core reports its own messages;
// after a run that failed on the database the runner reloads the track, so that memory
// follows the database again. A question of the manual actions may take the docked list while
// a run waits; once it is answered the run's pause comes back. `finished` tells when a run is
// over.

#include "rules/major_assignment.h"
#include "ui/examinee_choice_list.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QMainWindow;

namespace zelmar {

class TAdminMainDM;
class TMBDataModule;
class WidgetPreDeliveryDialog;

class AssignmentRunner : public QObject {
    Q_OBJECT
public:
    // `admin` (may be null) gives the options, the manual change of major and the track's
    // generation; `window` holds the docked list and parents the dialogs. Without `list` the
    // runner creates the docked list and docks it at the bottom of `window`.
    AssignmentRunner(TMainDM& main, TrackLists& lists, TMBDataModule* templates, TAdminMainDM* admin,
        QMainWindow* window, TSelectKSForm* list = nullptr);
    ~AssignmentRunner() override;

    // Yes/No question (caption, text) → true on Yes; a message box by default.
    void setConfirm(std::function<bool(const QString&, const QString&)> confirm) { m_confirm = std::move(confirm); }

    TZYYTDM& core() { return *m_dm; }
    TSelectKSForm* selectKsForm() const { return m_list; }
    WidgetPreDeliveryDialog& preDeliveryDialog() { return *m_preDelivery; }
    // True while a run waits for the user in the docked list.
    bool isWaiting() const { return m_dm->IsWaiting(); }
    // The status of the last Execute/Resume.
    ZyytStatus lastStatus() const { return m_lastStatus; }

    // Holds the office's completions back while a dry run keeps its writes open (the background
    // thread's foreground bracket); nothing by default.
    void setForegroundBracket(std::function<void()> begin, std::function<void()> end)
    {
        m_beginForeground = std::move(begin);
        m_endForeground = std::move(end);
    }
    // Shows a dry run's result (caption, lines); a window of text by default.
    void setDryRunShower(std::function<void(const QString&, const QStringList&)> show)
    {
        m_showDryRun = std::move(show);
    }
    // "预演" over the chosen units: the run with every write rolled back, in one go: a tie takes
    // the first examinees of the list (the ranking order), a manual adjustment ends the dry run
    // there. The lists are read again afterwards and what the run would change is shown.
    void DryRun(const std::vector<bool>& units);

public slots:
    // "自动分配专业(&Y)...": units, pre-delivery dialogs, the run and its pauses.
    void Execute();
    // "清除预录专业...": units, the question, clearing.
    void ExecuteClearAllZy();
    // The track is about to close: a waiting run and its list are dropped.
    void TrackClosing();

signals:
    // A run ended (done, stopped, cancelled or failed); not emitted while it waits.
    void finished(zelmar::ZyytStatus status);
    // The docked list was filled or emptied (the show/hide action's enabling follows it).
    void listChanged();

private:
    void handle(const ZyytRunResult& result);
    void showPause();
    void confirmPause();
    void cancelPause();
    void waitForChange();
    // A question of the manual actions took the list while the run waited: show the pause again.
    void restorePause();
    void resume(const ZyytDecision& decision);
    void dockList();

    TMainDM& m_main;
    TrackLists& m_lists;
    TAdminMainDM* m_admin;
    QMainWindow* m_window;
    QPointer<TSelectKSForm> m_list;
    bool m_ownList = false; // created here without a window to own it
    std::unique_ptr<TZYYTDM> m_dm;
    std::unique_ptr<WidgetPreDeliveryDialog> m_preDelivery;
    std::function<bool(const QString&, const QString&)> m_confirm;
    ZyytStatus m_lastStatus = ZyytStatus::Done;
    std::function<void()> m_beginForeground, m_endForeground;
    std::function<void(const QString&, const QStringList&)> m_showDryRun;
};

} // namespace zelmar
