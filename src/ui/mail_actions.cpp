/*
 * Sets up the mail centre, which ties the session's mail exchange to one viewer window and opens
 * an editor on demand. TMailCentre builds the MailExchange and the TMsgViewerForm from the same
 * parts, and the viewer opens the editor through a callback into the centre. ConnectMailActions
 * connects the centre to the ViewMsg action and to the thread's delayed message download. Both
 * call it through a plain pointer, so the returned centre must outlive those handlers.
 */
#include "ui/mail_actions.h"

#include "rules/action_enabling.h"
#include "session/code_tables.h"
#include "session/session_state.h"
#include "sync/mail_exchange.h"
#include "sync/mail_recipients.h"
#include "sync/task/office_tasks.h"
#include "ui/mail_editor_form.h"
#include "ui/mail_viewer_form.h"
#include "ui/value_dialog.h"

#include <stdexcept>

namespace zelmar {

TMailCentre::TMailCentre(const MailActionParts& parts)
    : m_parts(parts)
{
    // These three are dereferenced during construction and later, so a missing one throws before
    // anything is built.
    if (!parts.main || !parts.tdd || !parts.thread)
        throw std::invalid_argument("the mail centre needs the session, the import and the task thread");
    MessagePrompter* prompter = parts.prompter;
    if (!prompter) {
        m_ownPrompter = std::make_unique<ModalMessagePrompter>(parts.parent);
        prompter = m_ownPrompter.get();
    }
    m_parts.prompter = prompter;
    MailEnvironment env;
    env.main = parts.main;
    env.tdd = parts.tdd;
    env.thread = parts.thread;
    env.busy = parts.busy;
    env.prompter = prompter;
    env.downloadDir = parts.downloadDir;
    env.uploadDir = parts.uploadDir;
    env.progressVisible = parts.progressVisible;
    m_exchange = std::make_unique<MailExchange>(env);

    MailViewerEnvironment view;
    view.univ = &parts.main->UnivConn();
    view.mail = m_exchange.get();
    view.prompter = parts.prompter; // message boxes over the mail window when none was given
    view.openEditor = [this](const QString& r, const QString& s, const QString& b) { OpenEditor(r, s, b); };
    view.findExaminee = parts.findExaminee;
    m_viewer = new TMsgViewerForm(view, parts.parent);
}

// The viewer is held by a QPointer; if its parent already destroyed it, data() is null and the
// delete does nothing.
TMailCentre::~TMailCentre()
{
    delete m_viewer.data();
}

TMsgViewerForm* TMailCentre::viewer() const
{
    return m_viewer.data();
}

void TMailCentre::DownloadMessages()
{
    m_exchange->DownloadMessages();
}

void TMailCentre::Init()
{
    // Init and Show do nothing once the viewer is gone.
    if (m_viewer)
        m_viewer->Init();
}

void TMailCentre::Show()
{
    if (!m_viewer)
        return;
    m_viewer->show();
    m_viewer->raise();
    m_viewer->activateWindow();
}

void TMailCentre::OpenEditor(const QString& recipients, const QString& subject, const QString& body)
{
    TMainDM* main = m_parts.main;
    // The editor lives only for this call; it opens over the viewer when that exists, otherwise
    // over the parent.
    TMsgEditorForm editor(*m_exchange, m_parts.prompter, m_viewer ? m_viewer.data() : m_parts.parent);
    // Each track's batch, category and plan nature codes are turned into their names through the
    // session's code tables.
    editor.SetTracks(MailTrackList(main->UnivConn()), [main](const QString& p, const QString& k, const QString& j) {
        return QStringList { main->GetDMMC(kBatchTable, p), main->GetDMMC(kCategoryTable, k),
            main->GetDMMC(kPlanNatureTable, j) };
    });
    editor.Execute(recipients, subject, body);
}

std::unique_ptr<TMailCentre> ConnectMailActions(const MailActionParts& parts)
{
    auto centre = std::make_unique<TMailCentre>(parts);
    TMailCentre* c = centre.get();
    if (parts.actions)
        parts.actions->SetHandler(AdminAction::ViewMsg, [c] { c->Show(); });
    // The starters are copied, changed and set back, so the thread's other delayed starters are
    // kept.
    DelayedRequestStarters starters = parts.thread->delayedRequestStarters();
    starters.downloadMessages = [c] { c->DownloadMessages(); };
    parts.thread->setDelayedRequestStarters(std::move(starters));
    return centre;
}

} // namespace zelmar
