/*
 * Runs the client's start-up. TStartRunningDM finds the role, refuses a second instance of that
 * role, prepares the data folder, starts the background task thread and shows the login. It then
 * either runs first initialisation or goes straight to NormalStart. First initialisation asks the
 * thread for the university project, and its completion callback finishes setup and falls into the
 * same NormalStart. NormalStart builds the session's modules in dependency order, wires the menu
 * actions to them and hands RunNormalStart its remaining steps as callbacks. The object owns the
 * thread and the modules, tears them down in a fixed order and releases the instance guard last.
 */
#include "ui/startup_sequence.h"

#include "common/change_context.h"
#include "common/file_names.h"
#include "common/named_lock.h"
#include "common/screen_class.h"
#include "common/workspace.h"
#include "group/member_packages.h"
#include "reports/admin_reports.h"
#include "reports/request_reports.h"
#include "rules/action_enabling.h"
#include "rules/manual_admission.h"
#include "rules/score_evaluation.h"
#include "rules/session_opening.h"
#include "session/parameter_templates.h"
#include "session/session_state.h"
#include "session/track_lists.h"
#include "store/examinee_import.h"
#include "sync/office_actions.h"
#include "sync/plan_change_request.h"
#include "sync/query_chain.h"
#include "sync/result_writer.h"
#include "sync/special_delivery_request.h"
#include "sync/task/main_thread_dispatcher.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "ui/audit_results_form.h"
#include "ui/busy_window.h"
#include "ui/contact_form.h"
#include "ui/field_layout_page.h"
#include "ui/group_forms.h"
#include "ui/login_form.h"
#include "ui/mail_actions.h"
#include "ui/options_form.h"
#include "ui/print_notice_form.h"
#include "ui/progress_window.h"
#include "ui/report_output_form.h"
#include "ui/report_preview.h"
#include "ui/request_actions.h"
#include "ui/returned_examinees_form.h"
#include "ui/rule_editor_actions.h"
#include "ui/table_import_actions.h"
#include "ui/unit_template_editor.h"
#include "ui/value_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace zelmar {

namespace {

// Messages of the first initialisation and the normal start go to the main window, or to the
// prompter while it has no view.
class PrompterView : public SessionView {
public:
    // Holds a reference, so the chosen prompter must outlive the view. A null prompter is replaced
    // by silentPrompter().
    explicit PrompterView(MessagePrompter* prompter)
        : m_prompter(prompter ? *prompter : silentPrompter())
    {
    }
    void showMessage(const QString& caption, const QString& text, MessageIcon icon) override
    {
        m_prompter.showMessage(caption, text, icon);
    }

private:
    MessagePrompter& m_prompter;
};

// Appended to the window caption only when Leader() is true.
const QString kLeaderSuffix = QStringLiteral(" [组长使用]");

} // namespace

// An empty programDir is replaced by programDir(). Without a given prompter, a modal one is
// created with the window widget as parent and owned through m_ownPrompter. The fallback view
// wraps whichever prompter was chosen.
TStartRunningDM::TStartRunningDM(StartupOptions options, StartupWindow window, StartupHooks hooks)
    : m_options(std::move(options))
    , m_window(std::move(window))
    , m_hooks(std::move(hooks))
{
    if (m_options.programDir.isEmpty())
        m_options.programDir = programDir();
    m_prompter = m_options.prompter;
    if (!m_prompter) {
        m_ownPrompter = std::make_unique<ModalMessagePrompter>(m_window.widget);
        m_prompter = m_ownPrompter.get();
    }
    m_fallbackView = std::make_unique<PrompterView>(m_prompter);
}

TStartRunningDM::~TStartRunningDM()
{
    // The worker uses the office link and the busy window: it ends before they go.
    if (m_thread) {
        // Ending the thread first stops any completion callback from reaching modules that are
        // about to be destroyed.
        TerminateBgTaskThread();
        m_thread = nullptr;
    }
    m_mail.reset(); // it uses the session and the import
    m_network.reset();
    m_results.reset();
    m_tdd.reset();
    m_admin.reset();
    m_actions.reset();
    m_lists.reset();
    m_templates.reset();
    // m_mainDM goes after every module built on it, because openSessionModules hands them
    // *m_mainDM.
    m_mainDM.reset();
    // The accounts are built from m_users and go before it.
    m_accounts.reset();
    m_users.reset(); // its hooks live in the session
    // The guard is released last, so a new instance of the role can start only after this
    // teardown.
    if (m_guarded)
        releaseInstanceGuard(kInstanceLockPrefix + QString::number(m_role));
}

SessionView* TStartRunningDM::sessionView() const
{
    // The main window's view is used when it supplies one. Otherwise messages go to the prompter
    // through the fallback view.
    SessionView* view = m_window.sessionView ? m_window.sessionView() : nullptr;
    return view ? view : m_fallbackView.get();
}

void TStartRunningDM::fail(int code)
{
    // The exit code is set before the signal, so whoever handles it can read the code.
    m_exitCode = code;
    emit startupFinished(false); // the program connects this to the end of its message loop
}

bool TStartRunningDM::Start()
{
    // 1-2. Role and single-instance guard: a second instance of the role ends silently.
    m_role = detectRole(m_options.programDir);
    if (!acquireInstanceGuard(kInstanceLockPrefix + QString::number(m_role))) {
        // A second instance exits with 0 and shows no message.
        m_exitCode = 0;
        return false;
    }
    m_guarded = true;

    // 3. Prelude.
    Workspace& ws = Workspace::instance();
    // Failure to create the data folder ends the start with exit code 1, before any thread or
    // login.
    if (!ws.initDataDir(m_role)) {
        m_prompter->showMessage(kLoginCaption,
            QStringLiteral("无法建立数据文件夹 %1。").arg(QDir::toNativeSeparators(ws.dataDir())), MessageIcon::Error);
        m_exitCode = 1;
        return false;
    }
    m_commonDb = resolvePath(ws.dataDir(), fileNames::kCommonDb);
    // Caption is a space, the season text and, on the leader's workstation, kLeaderSuffix.
    if (m_window.setCaptionSuffix)
        m_window.setCaptionSuffix(
            QLatin1Char(' ') + QString::fromLatin1(kSeasonText) + (Leader() ? kLeaderSuffix : QString()));

    // Without given flags, the process-wide networkFlags() is used.
    NetworkFlags* flags = m_options.flags ? m_options.flags : &networkFlags();
    m_animate = std::make_unique<TAnimateForm>();
    // During a long foreground operation (an import from the query chain, a repair) the
    // progress window keeps the program painted: the thread holds completions back meanwhile.
    m_progress = std::make_unique<TProgressForm>([this] { return !m_thread || m_thread->FgLongTaskIdle(); });
    // The office link is required. Without one, the start ends before the thread is created.
    if (!m_options.link) {
        qWarning("no office link given to the start-up");
        m_exitCode = 1;
        return false;
    }
    m_dispatcher = std::make_unique<QueuedMainThreadDispatcher>(this);
    BgTaskEnvironment env;
    env.link = m_options.link.get();
    env.flags = flags;
    env.busy = m_animate.get();
    env.prompter = m_prompter;
    env.commonDbPath = m_commonDb;
    // m_thread is a raw pointer. It is ended through TerminateBgTaskThread in the destructor.
    m_thread = CreateBgTaskThread(*m_dispatcher, std::move(env));

    // 4. Login.
    LoginEnvironment loginEnv;
    loginEnv.thread = m_thread;
    loginEnv.flags = flags;
    loginEnv.busy = m_animate.get();
    loginEnv.prompter = m_prompter;
    loginEnv.commonDb = m_commonDb;
    loginEnv.role = m_role;
    loginEnv.dataDir = ws.dataDir();
    {
        // The login form lives in its own block, so it is gone before the main window is shown.
        TLoginForm login(loginEnv);
        // Cancelling the login ends the start with exit code 0.
        if (!login.Execute(m_gklqState)) {
            m_exitCode = 0;
            return false;
        }
    }
    // The login has set the user, so the thread now receives the user folders.
    updateThreadSession();

    // 5. The main window, then 6. first initialisation or normal start.
    if (m_window.showMaximized)
        m_window.showMaximized();
    // Anything but gklqOn needs first initialisation. Start returns true here only if that task
    // started, and the final outcome comes through startupFinished.
    if (m_gklqState != TGKLQState::gklqOn) {
        FirstInitialisation();
        return m_exitCode == 0;
    }
    // Unlike the asynchronous path, a failed normal start reports through the return value and
    // emits nothing.
    if (!NormalStart()) {
        m_exitCode = 1;
        return false;
    }
    emit startupFinished(true);
    return true;
}

void TStartRunningDM::updateThreadSession()
{
    if (!m_thread)
        return;
    BgTaskSession s;
    // If currentLogin throws, the folders stay empty, but the thread still gets the batch and the
    // initialised flag.
    try {
        const LoginValues& v = currentLogin();
        s.userDir = v.userDir();
        s.downloadDir = v.downloadDir();
        s.provincePinyin = v.provincePinyin;
    } catch (const std::exception& e) {
        qWarning("user folder: %s", e.what());
    }
    // The DefaultPcDm hook wins over the main DM's codes. Before openSessionModules, with no hook,
    // the batch is left at its default.
    if (m_hooks.DefaultPcDm)
        s.defaultPcDm = m_hooks.DefaultPcDm();
    else if (m_mainDM)
        s.defaultPcDm = m_mainDM->Codes().DefaultPcDm;
    // Tells the thread whether the data has been initialised.
    s.dataInitialised = m_gklqState == TGKLQState::gklqOn;
    m_thread->setSession(s);
}

void TStartRunningDM::FirstInitialisation()
{
    // A non-empty text is an error, and the start fails with exit code 1.
    const QString error = PrepareFirstInitFolders(currentLogin());
    if (!error.isEmpty()) {
        m_prompter->showMessage(kLoginCaption, error, MessageIcon::Error);
        fail(1);
        return;
    }
    updateThreadSession();
    NetworkFlags& flags = m_thread->flags();
    // Marks the network as busy. Every path below sets it back to true.
    flags.NetTaskIdle = false;
    m_animate->ShowAnim(QStringLiteral("接收院校信息"), QStringLiteral("正在接收院校的有关信息，请稍候。"));
    TAdminBgTaskThread* thread = m_thread;
    // QPointer lets the completion callback notice if this object is gone and do nothing.
    QPointer<TStartRunningDM> self(this);
    const bool started = thread->ExecBgTask(
        [thread](const QVariantList& in, QVariantList& out) { thread->DoRequestUnivProject(in, out); }, {},
        [self](const QVariantList&, const QVariantList& out) {
            if (self)
                self->onUnivProject(out.value(0, kTaskFailedStatus).toInt(), out.value(1).toString());
        });
    // If the task could not start, the busy window and the flag are undone here, because no
    // completion will come.
    if (!started) {
        m_animate->StopAnim();
        flags.NetTaskIdle = true;
        fail(1);
    }
}

void TStartRunningDM::onUnivProject(int status, const QString& file)
{
    m_animate->StopAnim();
    m_thread->flags().NetTaskIdle = true;
    const FirstInitResult result
        = CompleteFirstInitialisation(currentLogin(), m_commonDb, status, file, sessionView(), BuildCodeLibraryPackage);
    // Only StateUpdateFailed is reported by this method. Every result other than Ok ends the start
    // with exit code 1.
    if (result == FirstInitResult::StateUpdateFailed)
        m_prompter->showMessage(kLoginCaption, kStateUpdateFailedText, MessageIcon::Error);
    if (result != FirstInitResult::Ok) {
        fail(1);
        return;
    }
    // The state changes before updateThreadSession, so the thread sees dataInitialised as true.
    m_gklqState = TGKLQState::gklqOn;
    updateThreadSession();
    if (!NormalStart()) {
        fail(1);
        return;
    }
    // The hook replaces the built-in contact-info window when it is set.
    if (m_hooks.TryUpdateContactInfo)
        m_hooks.TryUpdateContactInfo();
    else
        openContactInfo();
    emit startupFinished(true);
}

// The session's data modules over the admission database, in the order they need each other.
void TStartRunningDM::openSessionModules(const LoginValues& v)
{
    SessionPaths paths;
    paths.univDb = v.univDb();
    paths.univShareDb = v.univShareDb();
    paths.commonDb = m_commonDb;
    paths.provincePinyin = v.provincePinyin;
    paths.provinceName = v.provinceName;
    // The main DM comes first, and every module below takes it by reference.
    m_mainDM = std::make_unique<TMainDM>(paths, sessionView());
    setChangeUser(m_mainDM->UnivConn(), v.userName);
    m_templates = std::make_unique<TMBDataModule>(*m_mainDM);
    m_lists = std::make_unique<TrackLists>(
        *m_mainDM, m_templates.get(), m_window.trackView ? m_window.trackView() : nullptr);
    m_lists->setProgress(*m_progress);
    // The main DM and the track lists refer to each other, so the loader is set after both exist.
    m_mainDM->setTrackLoader(m_lists.get());
    m_actions = std::make_unique<TAdminActionForm>();
    m_admin = std::make_unique<TAdminMainDM>(*m_mainDM, *m_lists, m_templates.get());
    m_admin->InstallHooks();
    m_admin->setOperator(v.userName);

    // The examinee-file import and the office exchange of the session.
    TTDDDMEnvironment tddEnv;
    tddEnv.userDir = v.userDir();
    tddEnv.downloadDir = v.downloadDir();
    tddEnv.univShareDb = paths.univShareDb;
    tddEnv.provincePinyin = v.provincePinyin;
    tddEnv.prompter = sessionView();
    tddEnv.baselineScoring = UpdateImportedBaselines;
    tddEnv.progress = m_progress.get();
    TAdminBgTaskThread* thread = m_thread;
    // Captures the raw thread pointer and checks it for null at each call.
    tddEnv.photoListChanged = [thread] {
        if (thread)
            thread->NotifyEvent();
    };
    m_tdd = std::make_unique<TTDDDM>(m_mainDM->UnivConn(), tddEnv);
    // Group work: member packages on every workstation, opinions on the leader's.
    UsersEnvironment usersEnv;
    usersEnv.serverDir = serverFolderOf(v.userDir());
    usersEnv.prompter = m_prompter;
    usersEnv.progress = m_progress.get();
    m_users = std::make_unique<TKVUsersDM>(*m_mainDM, m_lists.get(), usersEnv);
    if (Leader()) {
        m_users->InstallLeaderHooks();
        // A failed package recovery is only logged, and the start goes on.
        try {
            m_users->RecoverPendingPackages();
        } catch (const std::exception& e) {
            qWarning("member packages left pending: %s", e.what());
        }
    }
    m_results = std::make_unique<TResultWriter>(*m_mainDM, *m_progress);
    m_results->setTemplates(m_templates.get());
    NetWorkEnvironment netEnv;
    netEnv.main = m_mainDM.get();
    netEnv.thread = m_thread;
    netEnv.tdd = m_tdd.get();
    netEnv.flags = m_thread ? &m_thread->flags() : nullptr;
    netEnv.busy = m_animate.get();
    netEnv.prompter = m_prompter;
    netEnv.progress = m_progress.get();
    netEnv.downloadDir = v.downloadDir();
    netEnv.uploadDir = v.uploadDir();
    netEnv.results = ResultWriterHandlers(*m_results);
    netEnv.checkPassWord = [this] { return CheckPassWord(); };
    // After a library update the session is read the way it is opened at start.
    netEnv.rereadSession = [this] { return OpenAdmissionSession(*m_mainDM, *m_templates); };
    netEnv.screenClass = CurrentScreenClass(); // computed when the program started
    netEnv.rebuildMemberPackages = [this] { m_users->ModifyDMK(); };
    // m_mail does not exist yet and is created later in connectOfficeAndMail. It is therefore
    // checked when the callback runs.
    netEnv.downloadMessages = [this] {
        if (m_mail)
            m_mail->DownloadMessages();
    };
    m_network = std::make_unique<TNetWorkDM>(netEnv);
}

// The office link's actions, then the mail's (which set the task thread's delayed starters
// after them).
void TStartRunningDM::connectOfficeAndMail(const LoginValues& v)
{
    TAdminBgTaskThread* thread = m_thread;
    OfficeActionParts office;
    office.actions = m_actions.get();
    office.admin = m_admin.get();
    office.main = m_mainDM.get();
    office.network = m_network.get();
    office.thread = m_thread;
    office.downloadMenu = m_window.setDownloadMenu;
    ConnectOfficeActions(office);
    // Mail actions are connected only when there is a task thread. Without one, m_mail stays null.
    if (thread) {
        // After the office actions, which set the task thread's delayed starters afresh.
        MailActionParts mail;
        mail.actions = m_actions.get();
        mail.main = m_mainDM.get();
        mail.tdd = m_tdd.get();
        mail.thread = thread;
        mail.busy = m_animate.get();
        mail.prompter = m_prompter;
        mail.parent = m_window.widget;
        mail.downloadDir = v.downloadDir();
        mail.uploadDir = v.uploadDir();
        // The mail code can ask whether the progress window is showing, and can bring an examinee
        // into view in the track lists.
        mail.progressVisible = [this] { return m_progress && m_progress->isVisible(); };
        mail.findExaminee = [this](const QString& ksh) {
            if (m_lists)
                m_lists->MakeKSVisible(ksh);
        };
        m_mail = ConnectMailActions(mail);
    }
}

// The table imports, the rule and template editors and the options.
void TStartRunningDM::connectEditorsAndImports()
{
    TAdminBgTaskThread* thread = m_thread;
    TableImportActionParts imports;
    imports.actions = m_actions.get();
    imports.main = m_mainDM.get();
    imports.templates = m_templates.get();
    imports.lists = m_lists.get();
    imports.parent = m_window.widget;
    imports.prompter = m_prompter;
    imports.progress = m_progress.get();
    // Without a thread, the imports get no foreground long-task bracket.
    if (thread) {
        imports.beginFgLongTask = [thread] { thread->BeginFgLongTask(); };
        imports.endFgLongTask = [thread] { thread->EndFgLongTask(); };
    }
    ConnectTableImportActions(imports);
    RuleEditorActionParts ruleEditors;
    ruleEditors.actions = m_actions.get();
    ruleEditors.main = m_mainDM.get();
    ruleEditors.templates = m_templates.get();
    ruleEditors.parent = m_window.widget;
    ruleEditors.prompter = m_prompter;
    ruleEditors.progress = m_progress.get();
    ruleEditors.showHelp = [](int topic) { ShowHelpContext(topic); };
    ConnectRuleEditorActions(ruleEditors);
    ConnectUnitTemplateEditor(*m_actions, *m_mainDM, *m_templates, m_window.widget, m_options.prompter);
    m_actions->SetHandler(AdminAction::Options, [this] { runOptions(); });
}

// The office requests and the printed reports of the administration menu.
void TStartRunningDM::connectRequestsAndReports(const LoginValues& v)
{
    TAdminBgTaskThread* thread = m_thread;
    RequestActionParts requests;
    requests.actions = m_actions.get();
    requests.parent = m_window.widget;
    requests.env.univ = &m_mainDM->UnivConn();
    requests.env.main = m_mainDM.get();
    requests.env.thread = m_thread;
    requests.env.busy = m_animate.get();
    requests.env.prompter = m_prompter;
    requests.env.progress = m_progress.get();
    requests.env.checkPassWord = [this] { return CheckPassWord(); };
    requests.env.uploadDir = v.uploadDir();
    requests.env.downloadDir = v.downloadDir();
    requests.env.provinceName = v.provinceName;
    requests.env.afterChange = m_window.updateActions;
    // Report layouts are loaded again for each print. p.planChange chooses both the caption and
    // the report.
    requests.env.print = [this, parent = m_window.widget](const RequestPrint& p) {
        PrintReport(parent, m_prompter, p.planChange ? kPlanChangeCaption : kSpecialDeliveryCaption, [&] {
            const ReportLayouts layouts = ReportLayouts::load(reportLayoutPath());
            return p.planChange ? preparePlanChangeReport(layouts, *m_mainDM, p.number, p.numberText, p.sentText)
                                : prepareSpecialDeliveryReport(layouts, *m_mainDM, p.number, p.numberText, p.sentText);
        });
    };
    if (thread) {
        requests.env.beginFgLongTask = [thread] { thread->BeginFgLongTask(); };
        requests.env.endFgLongTask = [thread] { thread->EndFgLongTask(); };
    }
    ConnectRequestActions(requests);
    m_actions->SetHandler(AdminAction::UploadContactInfo, [this] { openContactInfo(); });
    m_actions->SetHandler(AdminAction::ShowTDKS, [this, thread] {
        TShowTuiDangKsForm form(*m_mainDM, m_window.widget);
        form.SetPrompter(m_prompter);
        // The bracket is given only with a thread. The form can then hold completions back and ask
        // whether the foreground is idle.
        if (thread)
            form.SetLongTaskBracket([thread] { thread->BeginFgLongTask(); }, [thread] { thread->EndFgLongTask(); },
                [thread] { return thread->FgLongTaskIdle(); });
        form.SetDetailHandler(m_window.showReturnedExamineeDetail);
        form.Execute();
    });
    m_actions->SetHandler(AdminAction::PrintLQJZ, [this] {
        PrintReport(m_window.widget, m_prompter, QStringLiteral("打印录取进展"),
            [this] { return prepareProgressReport(ReportLayouts::load(reportLayoutPath()), *m_mainDM); });
    });
    m_actions->SetHandler(AdminAction::PrintNotice, [this] {
        TPrintNoticeForm form(*m_mainDM, m_window.widget);
        form.SetPrompter(m_prompter);
        form.SetProgress(m_progress.get());
        form.Execute();
    });
}

// The main window's session, the audit window and, on the leader, the group work.
void TStartRunningDM::connectWindowsAndGroup()
{
    // attachSession is optional. The audit window is connected either way.
    if (m_window.attachSession)
        m_window.attachSession(*m_mainDM, *m_lists, *m_templates, *m_actions, *m_admin);
    AuditWindowParts audit;
    audit.actions = m_actions.get();
    audit.main = m_mainDM.get();
    audit.lists = m_lists.get();
    audit.window = m_window.widget;
    audit.showDetail = m_window.showListDetail;
    audit.afterChange = m_window.updateActions;
    ConnectAuditWindow(audit);
    // Member accounts and group actions exist only on the leader's workstation. Elsewhere
    // m_accounts stays null.
    if (Leader()) {
        m_accounts = std::make_unique<MemberAccounts>(*m_mainDM, m_users.get(), m_lists.get());
        GroupActionParts group;
        group.actions = m_actions.get();
        group.main = m_mainDM.get();
        group.lists = m_lists.get();
        group.users = m_users.get();
        group.accounts = m_accounts.get();
        group.parent = m_window.widget;
        group.prompter = m_prompter;
        group.afterChange = m_window.updateActions;
        group.showDetail = m_window.showListDetail;
        ConnectGroupActions(group);
    }
}

bool TStartRunningDM::NormalStart()
{
    // The steps capture v by reference, so they must not be kept beyond RunNormalStart.
    const LoginValues& v = currentLogin();
    NormalStartSteps steps;
    // Any exception while building or wiring modules is shown and turns into false. Modules built
    // before it stay in place.
    steps.openUnivConn = [this, &v] {
        try {
            openSessionModules(v);
            connectOfficeAndMail(v);
            connectEditorsAndImports();
            connectRequestsAndReports(v);
            connectWindowsAndGroup();
            return true;
        } catch (const std::exception& e) {
            m_prompter->showMessage(kLoginCaption, QString::fromUtf8(e.what()), MessageIcon::Error);
            return false;
        }
    };
    steps.openSession = [this] { return OpenAdmissionSession(*m_mainDM, *m_templates); };
    steps.prepareMail = [this] {
        // Each of these steps prefers its hook and otherwise uses the module, if the module
        // exists.
        if (m_hooks.PrepareMail)
            m_hooks.PrepareMail();
        else if (m_mail)
            m_mail->Init();
    };
    steps.startLeaderServer = [this] { StartLeaderServer(m_options.programDir); };
    steps.initialDownloadAfterLogin = [this] {
        if (m_hooks.InitialDownloadAfterLogin)
            m_hooks.InitialDownloadAfterLogin();
        else if (m_network)
            m_network->InitialDownloadAfterLogin();
    };
    steps.setQueryTimer = [this] {
        if (m_hooks.SetQueryTimer)
            m_hooks.SetQueryTimer();
        else if (m_network)
            m_network->SetQueryTimer();
    };
    // May be an empty function when the hook is not set.
    steps.dockStatePanel = m_hooks.DockStatePanel;
    steps.setDataReady = [this] {
        if (m_window.setDataReady)
            m_window.setDataReady(true);
    };
    steps.changeBatch = [this](const QString& pcdm) { m_mainDM->ChangeCurrTDDPc(pcdm); };
    steps.defaultPcDm = [this] { return m_hooks.DefaultPcDm ? m_hooks.DefaultPcDm() : m_mainDM->Codes().DefaultPcDm; };
    // Whether the thread is online is passed in. Without a thread, the start runs as offline.
    if (!RunNormalStart(steps, Leader(), m_thread && m_thread->flags().Online))
        return false;
    // The main DM now exists, so the thread is refreshed with its default batch.
    updateThreadSession();
    return true;
}

void TStartRunningDM::openContactInfo()
{
    // Does nothing before the session or without a thread.
    if (!m_mainDM || !m_thread)
        return;
    ContactFormEnvironment env;
    env.univ = &m_mainDM->UnivConn();
    env.thread = m_thread;
    env.busy = m_animate.get();
    env.prompter = m_prompter;
    env.parent = m_window.widget;
    TryUpdateContactInfo(env);
}

void TStartRunningDM::runOptions()
{
    if (!m_mainDM)
        return;
    OptionsFormEnvironment env;
    env.main = m_mainDM.get();
    env.prompter = m_prompter;
    if (TAdminBgTaskThread* thread = m_thread) {
        env.flags = &thread->flags();
        env.wakeWorker = [thread] { thread->NotifyEvent(); };
    }
    env.afterSave = [this](const TOptionsChanges& changes) {
        // A change of periods restarts the query timer, through the hook if it is set.
        if (changes.periods) {
            if (m_hooks.SetQueryTimer)
                m_hooks.SetQueryTimer();
            else if (m_network)
                m_network->SetQueryTimer();
        }
        // Nothing more is done unless the layout or the code display changed.
        if (!changes.layout && !changes.codeDisplay)
            return;
        // The code tables carry both flags; the examinee files are reopened for the layout,
        // only repainted for the codes.
        if (m_mainDM->ReadDMTable())
            return;
        // Changing the layout with a track open reopens the current category and plan nature.
        // Otherwise every child widget of the main window is repainted.
        if (changes.layout && m_mainDM->TrackIsOpen)
            m_mainDM->ChangeCurrTDDKlJhxz(m_mainDM->CurrentKLDM, m_mainDM->CurrentJHXZ);
        else if (m_window.widget)
            for (QWidget* w : m_window.widget->findChildren<QWidget*>())
                w->update();
    };
    TOptionsForm form(env, m_window.widget);
    // The layout page is added only while the track lists are open. Without it, the widths below
    // are not written.
    TFieldLayoutOptionsPage* layoutPage = m_lists && m_lists->IsOpen() ? AddFieldLayoutPage(form, *m_mainDM) : nullptr;
    if (!form.Execute() || !layoutPage)
        return;
    // The grid's widths go to every track with the layout when the page says so.
    std::vector<FieldLayoutEditor::GridWidth> widths;
    const std::vector<int> pixels = m_lists->view() ? m_lists->view()->columnPixels() : std::vector<int>();
    // Names and pixel widths are paired up to the shorter of the two lists.
    for (size_t i = 0; i < m_lists->KVColumn.size() && i < pixels.size(); ++i)
        widths.push_back({ m_lists->KVColumn[i].Name, pixels[i] });
    // The current track is reopened only when the layout was written and a track is open.
    if (layoutPage->WriteLayout(widths, m_prompter) && m_mainDM->TrackIsOpen)
        m_mainDM->ChangeCurrTDDKlJhxz(m_mainDM->CurrentKLDM, m_mainDM->CurrentJHXZ);
}

void TStartRunningDM::ReConnect()
{
    // Reconnects only when there is a thread, it is offline and no network task is running.
    if (!m_thread || m_thread->flags().Online || !m_thread->flags().NetTaskIdle)
        return;
    LoginEnvironment env;
    env.thread = m_thread;
    env.flags = &m_thread->flags();
    env.busy = m_animate.get();
    env.prompter = m_prompter;
    env.commonDb = m_commonDb;
    env.role = m_role;
    env.dataDir = Workspace::instance().dataDir();
    TLoginForm login(env, m_window.widget);
    login.ReConnectToHost();
    if (m_window.updateStatusBar)
        m_window.updateStatusBar();
    // If the login form left the program offline, the initial download is skipped.
    if (!m_thread->flags().Online)
        return;
    if (m_hooks.InitialDownloadAfterLogin)
        m_hooks.InitialDownloadAfterLogin();
    else if (m_network)
        m_network->InitialDownloadAfterLogin();
}

void TStartRunningDM::Disconnect()
{
    // Disconnects only when there is a thread and it is online.
    if (!m_thread || !m_thread->flags().Online)
        return;
    TAdminBgTaskThread* thread = m_thread;
    QPointer<TStartRunningDM> self(this);
    TAnimateForm* busy = m_animate.get();
    NetworkFlags* flags = &m_thread->flags();
    StartNetworkTask(
        *thread, *flags, busy, QStringLiteral("断开连接"), QStringLiteral("正在断开与招办服务器的连接，请稍候。"),
        [thread](const QVariantList& in, QVariantList& out) { thread->DoDisconnect(in, out); }, {},
        [self, busy, flags](const QVariantList&, const QVariantList&) {
            busy->StopAnim();
            flags->NetTaskIdle = true;
            if (self && self->m_window.updateStatusBar)
                self->m_window.updateStatusBar();
        });
}

bool TStartRunningDM::CheckPassWord()
{
    // The password check needs only the prompter, the role and the data folder, with no thread or
    // flags.
    LoginEnvironment env;
    env.prompter = m_prompter;
    env.role = m_role;
    env.dataDir = Workspace::instance().dataDir();
    TLoginForm login(env, m_window.widget);
    return login.CheckPassWord();
}

} // namespace zelmar
