/*
 * Drives a TZYYTDM run from the main window. Execute asks for the units, runs the core under a
 * wait cursor, and handle() routes the status it returns. A pause fills the docked TSelectKSForm
 * with the pause's examinees, and the list's confirm and cancel handlers call resume(), which
 * comes back to handle(). A run is therefore a chain of pause, answer and resume until Done,
 * Stopped or Failed emits finished. WaitingForChange hands control to the list's prompter, and the
 * run resumes with Continue once that question is answered. DryRun runs the same core inside
 * AssignmentDryRun, answers tied choices itself and shows what would change.
 */
#include "ui/assignment_runner.h"

#include "rules/assignment_dry_run.h"
#include "ui/admin_dialogs.h"
#include "ui/examinee_choice_list.h"
#include "ui/pre_delivery_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace zelmar {

namespace {

// The wait cursor while the core works on the main thread.
class BusyCursor {
public:
    // Restores the cursor on scope exit even when the core throws. The copy operations are
    // deleted, so each override is restored exactly once.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

bool askYesNo(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    // No is the default, so pressing Enter does not confirm.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

AssignmentRunner::AssignmentRunner(TMainDM& main, TrackLists& lists, TMBDataModule* templates, TAdminMainDM* admin,
    QMainWindow* window, TSelectKSForm* list)
    : QObject(window)
    , m_main(main)
    , m_lists(lists)
    , m_admin(admin)
    , m_window(window)
    , m_list(list)
    , m_dm(std::make_unique<TZYYTDM>(main, lists, templates))
    , m_preDelivery(std::make_unique<WidgetPreDeliveryDialog>(lists, window))
{
    // Connects the core to the admin module and the pre-delivery dialog before any run can start.
    m_dm->setAdmin(admin);
    m_dm->setPreDeliveryDialog(m_preDelivery.get());
    if (!m_list) {
        // The window owns the new list as a dock. Without a window, m_ownList makes the destructor
        // delete it.
        m_list = new TSelectKSForm(lists, window); // the window owns it, as a docked window
        m_ownList = window == nullptr;
    }
    dockList();
    // After a prompter question is answered, a pending pause may need to be shown again.
    connect(m_list, &TSelectKSForm::prompterAnswered, this, &AssignmentRunner::restorePause);
    // A unit's pause answered, the run goes on with the next unit: its dialog must not open over
    // the previous unit's examinees, which no longer wait for anything.
    const QPointer<AssignmentRunner> self(this);
    m_preDelivery->setBeforeOpen([self] {
        // The list must not be cleared while the prompter waits, because it is showing a question
        // that still needs an answer.
        if (!self || !self->m_list || self->m_list->prompterWaiting())
            return;
        self->m_list->ClearKsList();
        emit self->listChanged();
    });
}

void AssignmentRunner::restorePause()
{
    // The pause is shown again only when the core still waits on one, the list asks nothing else
    // and is empty. That happens, for example, after a prompter answer cleared the list.
    if (m_list && m_dm->IsWaiting() && m_dm->Pause().Kind != ZyytPauseKind::None && !m_list->prompterWaiting()
        && !m_list->hasEntries())
        showPause();
}

AssignmentRunner::~AssignmentRunner()
{
    // The core keeps no pointer to the pre-delivery dialog once the runner is being destroyed.
    m_dm->setPreDeliveryDialog(nullptr);
    if (m_ownList)
        delete m_list.data();
}

void AssignmentRunner::dockList()
{
    if (!m_window || !m_list)
        return;
    // Docks the list only once. A list the user moved or floated keeps its place, and a newly
    // docked one stays hidden until ShowKsList.
    if (m_window->dockWidgetArea(m_list) == Qt::NoDockWidgetArea && !m_list->isFloating()) {
        m_window->addDockWidget(Qt::BottomDockWidgetArea, m_list);
        m_list->hide();
    }
}

void AssignmentRunner::Execute()
{
    if (!m_lists.IsOpen() || !m_list)
        return;
    std::unique_ptr<TSelectYTTDDWForm> form(TSelectYTTDDWForm::forRun(*m_dm, m_window));
    std::vector<bool> units;
    // False means the user closed the unit choice.
    if (!form->Execute(units))
        return;
    if (form->DryRunChosen()) {
        // The unit form is destroyed before the core runs, so its window is gone before any pause
        // or message appears.
        form.reset();
        DryRun(units);
        return;
    }
    form.reset();
    // Entries of an earlier run must not remain beside this run's first pause.
    m_list->ClearKsList();
    emit listChanged();
    ZyytRunResult result;
    {
        BusyCursor busy;
        // The cursor is back before handle() shows a pause or the list.
        result = m_dm->Execute(units);
    }
    handle(result);
}

void AssignmentRunner::DryRun(const std::vector<bool>& units)
{
    // A core that waits on a pause is mid-run, and a dry run would reuse it.
    if (!m_lists.IsOpen() || m_dm->IsWaiting())
        return;
    const QString caption = zyyt_texts::kRunCaption + QStringLiteral(" - 预演");
    m_list->ClearKsList();
    emit listChanged();
    QStringList lines;
    // Calls the end hook on scope exit, even after an exception. It holds a reference to
    // m_endForeground, so it calls whatever hook is set at that moment.
    struct Foreground {
        const std::function<void()>& end;
        ~Foreground()
        {
            if (end)
                end();
        }
    };
    if (m_beginForeground)
        m_beginForeground();
    {
        const Foreground bracket { m_endForeground };
        try {
            BusyCursor busy;
            AssignmentDryRun dry(m_main, m_lists);
            ZyytRunResult result = m_dm->Execute(units);
            int ties = 0;
            // Every tie is answered by checking the first CheckCount entries. For example,
            // CheckCount 2 of 5 checks entries 0 and 1. Any other pause ends the loop.
            while (result.Status == ZyytStatus::NeedsDecision && m_dm->Pause().Kind == ZyytPauseKind::SelectKs) {
                const ZyytPause& pause = m_dm->Pause();
                ZyytDecision decision;
                decision.Checked.assign(pause.Entries.size(), false);
                for (int i = 0; i < pause.CheckCount && i < int(pause.Entries.size()); ++i)
                    decision.Checked[size_t(i)] = true;
                result = m_dm->Resume(decision);
                ++ties;
            }
            // A pause that needs a person ends the dry run. Cancel leaves the core no longer
            // waiting.
            if (result.Status == ZyytStatus::NeedsDecision || result.Status == ZyytStatus::WaitingForChange) {
                m_dm->Cancel();
                lines << QStringLiteral("预演在“待调剂考生”处结束：需要手工调剂的考生保持未定。");
            }
            const DryRunResult difference = dry.Difference();
            // The list of differences comes first, and the notes about how the dry run ended
            // follow it.
            lines = dry.Lines(difference) + lines;
            if (ties > 0)
                lines << QStringLiteral("有 %1 处等效成绩相同的考生，预演取排在前面的考生。").arg(ties);
            lines << QStringLiteral("预演没有保存任何结果。");
            dry.Finish(false);
        } catch (const std::exception& e) {
            // After an error no result is shown, only the message.
            lines.clear();
            m_main.ShowMessage(caption, QStringLiteral("预演出错:\r\n") + errorText(e), MessageIcon::Error);
        }
    }
    m_dm->ClearKsQueue();
    m_list->ClearKsList();
    // Memory followed the run: it follows the database again.
    m_main.ChangeCurrTDDKlJhxz(m_main.CurrentKLDM, m_main.CurrentJHXZ);
    emit listChanged();
    if (lines.isEmpty())
        return;
    // A hook, when set, takes the lines in place of the dialog below.
    if (m_showDryRun) {
        m_showDryRun(caption, lines);
        return;
    }
    QDialog dialog(m_window);
    dialog.setWindowTitle(caption);
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QPlainTextEdit(&dialog);
    text->setObjectName(QStringLiteral("DryRunText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setTabStopDistance(150); // the major column holds a code and a name
    text->setPlainText(lines.join(QLatin1Char('\n')));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(720, 480);
    dialog.exec();
}

void AssignmentRunner::ExecuteClearAllZy()
{
    if (!m_lists.IsOpen() || !m_list)
        return;
    std::unique_ptr<TSelectYTTDDWForm> form(TSelectYTTDDWForm::forClearing(*m_dm, m_window));
    std::vector<bool> units;
    if (!form->ExecuteClearAllZy(units))
        return;
    form.reset();
    const bool yes = m_confirm ? m_confirm(zyyt_texts::kClearCaption, zyyt_texts::kClearConfirm)
                               : askYesNo(m_window, zyyt_texts::kClearCaption, zyyt_texts::kClearConfirm);
    if (!yes)
        return;
    try {
        BusyCursor busy;
        (void)m_dm->ExecuteClearAllZy(units); // a refusal is reported by the core
    } catch (const std::exception& e) {
        // One transaction: nothing was cleared.
        m_main.ShowMessage(zyyt_texts::kClearCaption, QString::fromUtf8(e.what()), MessageIcon::Error);
    }
    // The list is cleared whether clearing succeeded or failed.
    m_list->ClearKsList();
    emit listChanged();
}

void AssignmentRunner::TrackClosing()
{
    // A paused run is cancelled first, so no pause refers to the closing track's examinees.
    if (m_dm->IsWaiting())
        m_dm->Cancel();
    m_dm->ClearKsQueue();
    if (m_list)
        m_list->ClearKsList();
    emit listChanged();
}

void AssignmentRunner::resume(const ZyytDecision& decision)
{
    ZyytRunResult result;
    {
        BusyCursor busy;
        result = m_dm->Resume(decision);
    }
    handle(result);
}

void AssignmentRunner::handle(const ZyytRunResult& result)
{
    // m_lastStatus is kept even for the two statuses that return early without emitting finished.
    m_lastStatus = result.Status;
    const bool failed = result.Status == ZyytStatus::Failed;
    switch (result.Status) {
    case ZyytStatus::NeedsDecision:
        showPause();
        return;
    case ZyytStatus::WaitingForChange:
        waitForChange();
        return;
    case ZyytStatus::Done:
    case ZyytStatus::Stopped:
    case ZyytStatus::Failed:
        break;
    }
    // A waiting prompter keeps the list, because its question still needs an answer.
    if (!m_list->prompterWaiting())
        m_list->ClearKsList();
    emit listChanged();
    // After a failure, memory is reloaded from the database, but only while a track is open to
    // reload from.
    if (failed && m_lists.IsOpen()) // memory may no longer match the database
        m_main.ChangeCurrTDDKlJhxz(m_main.CurrentKLDM, m_main.CurrentJHXZ);
    emit finished(result.Status);
}

void AssignmentRunner::showPause()
{
    const ZyytPause& pause = m_dm->Pause();
    // Entries are added in pause order, so the list's checkedFlags line up by index with
    // pause.Entries, which confirmPause relies on.
    m_list->ClearKsList();
    for (const ZyytPauseEntry& entry : pause.Entries)
        m_list->AddKs(entry);
    TSelectKSForm::ShowParams params;
    params.Mode = TSelectKSForm::ListMode::Assignment;
    params.Caption = pause.Caption;
    params.Message = pause.Message;
    params.HelpContext = pause.HelpContext;
    params.CheckCount = pause.CheckCount;
    params.ConfirmCaption = pause.ConfirmButton;
    params.Checking = true;
    // The list may outlive the runner (both belong to the window): its handlers check.
    const QPointer<AssignmentRunner> self(this);
    // The handlers hold a QPointer, so a list that outlives the runner calls nothing on a
    // destroyed object.
    params.OnConfirm = [self] {
        if (self)
            self->confirmPause();
    };
    params.OnCancel = [self] {
        if (self)
            self->cancelPause();
    };
    dockList();
    // Cancel goes through resume(), so handle() still ends the run and emits finished.
    if (!m_list->ShowKsList(params)) {
        // A pause without examinees cannot be answered: the run ends where it stands.
        ZyytDecision cancel;
        cancel.Action = ZyytDecisionAction::Cancel;
        resume(cancel);
        return;
    }
    emit listChanged();
}

void AssignmentRunner::confirmPause()
{
    const ZyytPause& pause = m_dm->Pause();
    const std::vector<bool> checked = m_list->model()->checkedFlags();
    // A confirm that the pause rejects is ignored, and the list stays open for another answer.
    if (pause.Kind == ZyytPauseKind::None || checked.size() != pause.Entries.size() || !pause.CanConfirm(checked))
        return;
    ZyytDecision decision;
    decision.Action = ZyytDecisionAction::Confirm;
    decision.Checked = checked;
    if (pause.Kind == ZyytPauseKind::AdjustKs) {
        // The examinees are found again by number: the items of the pause may be gone when the
        // track was reloaded meanwhile (the core then refuses the answer).
        std::vector<TKSItem*> selected;
        for (size_t i = 0; i < checked.size(); ++i) {
            if (!checked[i])
                continue;
            const int id = m_lists.GetKsId(pause.Entries[i].Ksh);
            // An examinee whose number is no longer found is left out. If none is left, nothing is
            // decided.
            if (id >= 0)
                selected.push_back(&m_lists.KsTable[size_t(id)]);
        }
        if (selected.empty())
            return;
        // Passes TrackGeneration when there is an admin module, so the dialogs can notice a reload
        // while they are open.
        WidgetAdminDialogs dialogs(m_lists, m_admin ? &m_admin->TrackGeneration : nullptr, m_window);
        const std::optional<int> target = dialogs.SelectZY(selected);
        if (!target)
            return; // the list stays as it is
        // The return item needs a reason. Cancelling the reason dialog leaves the pause waiting,
        // just as cancelling the major choice does.
        if (*target == m_lists.JhRecCount) {
            const std::optional<ReturnReasonChoice> reason = dialogs.SelectTDYY(selected);
            if (!reason)
                return; // a return without its reason changes nothing
            decision.TDYYDM = reason->TDYYDM;
            decision.TDYYBZ = reason->TDYYBZ;
        }
        decision.TargetZyId = *target;
    }
    resume(decision);
}

void AssignmentRunner::cancelPause()
{
    // Cancel can arrive after the run already ended, and is then ignored.
    if (!m_dm->IsWaiting())
        return;
    ZyytDecision decision;
    decision.Action = ZyytDecisionAction::Cancel;
    resume(decision);
}

void AssignmentRunner::waitForChange()
{
    // Without a question in the list, Cancel ends the run here. What was committed stays, and a
    // new run takes up the rest.
    if (!m_list->prompterWaiting()) {
        // Nothing is asked in the list (the core refused to go on, e.g. while results are
        // being sent): end the run here; what was committed stays, and a new run takes the rest.
        ZyytDecision stop;
        stop.Action = ZyytDecisionAction::Cancel;
        resume(stop);
        return;
    }
    emit listChanged();
    const QPointer<AssignmentRunner> self(this);
    m_list->setAfterPrompterAnswer([self](bool reshown) {
        if (!self)
            return;
        // If the answer brought the question back, the runner waits again. Otherwise the run
        // continues from where the core stopped.
        if (reshown && self->m_list->prompterWaiting()) {
            self->waitForChange(); // the change asks again
            return;
        }
        ZyytDecision next;
        next.Action = ZyytDecisionAction::Continue;
        self->resume(next);
    });
}

} // namespace zelmar
