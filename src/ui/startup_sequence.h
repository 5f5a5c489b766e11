#pragma once

// TStartRunningDM: the client program's start-up and its end. In order: the role of the
// workstation (the leader server program beside the client makes a leader workstation), the
// single-instance guard of that role (a second instance ends silently), the data folder, the
// background thread, the login dialog, then either the first initialisation of the
// university's data (library package from the office, examinee tables) or the normal start
// (code tables, templates, mail, the leader server program, the query chain's first download
// and timers), and the main window. Destroying it ends the background thread.
//
// The main window and the query chain are reached through hooks, so that the start-up does not
// depend on which main window or network module the program links.

#include "sync/login/first_start.h"
#include "sync/login/login_session.h"
#include "sync/relvox/relvox.h"
#include "sync/task/ui_hooks.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace zelmar {

class MainThreadDispatcher;
class NetworkFlags;
class SessionView;
class TAdminActionForm;
class TAdminBgTaskThread;
class TAdminMainDM;
class TKVUsersDM;
class TMailCentre;
class MemberAccounts;
class TAnimateForm;
class TNetWorkDM;
class TResultWriter;
class TTDDDM;
class TMBDataModule;
class TMainDM;
class TProgressForm;
class TrackLists;
class TrackView;

// What the start-up asks of the main window; every member may be empty.
struct StartupWindow {
    QWidget* widget = nullptr; // parent of dialogs
    std::function<void(const QString& suffix)> setCaptionSuffix; // " 2012" (+ " [组长使用]")
    std::function<void()> showMaximized;
    std::function<SessionView*()> sessionView;
    std::function<TrackView*()> trackView;
    // The session objects exist; the window attaches to them before the code tables are read.
    std::function<void(TMainDM&, TrackLists&, TMBDataModule&, TAdminActionForm&, TAdminMainDM&)> attachSession;
    std::function<void(bool)> setDataReady;
    std::function<void()> updateStatusBar;
    std::function<void()> updateActions; // after group work changed what may be done
    // The detail page over the opinion window's list: opens on kshs[index] with its remark and
    // steps through the list.
    std::function<void(const QStringList& kshs, int index, const std::function<QString(int)>& remarkOf)> showListDetail;
    // The detail page of an archived returned examinee (the returned-examinee window).
    std::function<void(const QString& ksh, qint64 tdxh)> showReturnedExamineeDetail;
    // The drop-down of "接收考生投档单(&D)": captions ("-" a separator) and what an item does.
    std::function<void(const QStringList& captions, std::function<void(int index)> chosen)> setDownloadMenu;
};

// The query chain and the other modules the start hands over to. The first download and the
// query timers default to the start-up's own network module; the batch to the university's
// current batch of the code tables.
struct StartupHooks {
    std::function<void()> InitialDownloadAfterLogin;
    std::function<void()> SetQueryTimer;
    std::function<QString()> DefaultPcDm; // the office's current batch
    std::function<void()> PrepareMail; // the mail window prepares itself
    std::function<void()> TryUpdateContactInfo; // after a first initialisation
    std::function<void()> DockStatePanel; // the major state panel into the bottom dock
};

struct StartupOptions {
    QString programDir; // default: the program's folder
    std::unique_ptr<relvox::Relvox> link; // the office link (required)
    MessagePrompter* prompter = nullptr; // default: modal message boxes
    NetworkFlags* flags = nullptr; // default: the process's flags
};

class TStartRunningDM : public QObject {
    Q_OBJECT
public:
    TStartRunningDM(StartupOptions options, StartupWindow window, StartupHooks hooks = {});
    ~TStartRunningDM() override;

    // Runs the start-up up to the message loop. True when the loop should run; false when the
    // program ends now with ExitCode() (second instance, no login, failure). A first
    // initialisation finishes inside the loop; when it fails, startupFinished(false) tells the
    // program to end its loop with ExitCode().
    bool Start();
    int ExitCode() const { return m_exitCode; }

    int Role() const { return m_role; }
    bool Leader() const { return m_role == 1; }
    TGKLQState GKLQState() const { return m_gklqState; }
    QString CommonDb() const { return m_commonDb; }
    TAdminBgTaskThread* BgThread() const { return m_thread; }
    TAnimateForm* AnimateForm() const { return m_animate.get(); }
    TProgressForm* ProgressForm() const { return m_progress.get(); }
    MessagePrompter* Prompter() const { return m_prompter; }
    TMainDM* MainDM() const { return m_mainDM.get(); }
    TrackLists* Lists() const { return m_lists.get(); }
    TMBDataModule* Templates() const { return m_templates.get(); }
    TAdminMainDM* AdminMainDM() const { return m_admin.get(); }
    TAdminActionForm* AdminActionForm() const { return m_actions.get(); }
    TTDDDM* TDDDM() const { return m_tdd.get(); }
    TNetWorkDM* NetWorkDM() const { return m_network.get(); }
    TMailCentre* MailCentre() const { return m_mail.get(); }
    StartupHooks& Hooks() { return m_hooks; }

    // "连接网络(&C)...": the reconnection dialog, then the status bar and, when online, the
    // first download.
    void ReConnect();
    // "断开连接(&D)": the disconnect task; its completion repaints the status bar.
    void Disconnect();
    // The identity check before a submission.
    bool CheckPassWord();
    // "更新联系信息...": the contact information dialog beside the main window.
    void openContactInfo();
    // "选项...": the options dialog; after a save the timers and the examinee files follow.
    void runOptions();

    // Steps, public for tests.
    void FirstInitialisation();
    bool NormalStart();

signals:
    // The start-up finished (normal start done); false when it failed and the program ends.
    void startupFinished(bool ok);

private:
    void fail(int code);
    void onUnivProject(int status, const QString& file);
    SessionView* sessionView() const;
    void updateThreadSession();
    // The parts of the normal start's opening of the session.
    void openSessionModules(const LoginValues& v);
    void connectOfficeAndMail(const LoginValues& v);
    void connectEditorsAndImports();
    void connectRequestsAndReports(const LoginValues& v);
    void connectWindowsAndGroup();

    StartupOptions m_options;
    StartupWindow m_window;
    StartupHooks m_hooks;
    int m_role = 0;
    bool m_guarded = false;
    int m_exitCode = 0;
    TGKLQState m_gklqState = TGKLQState::gklqOff;
    QString m_commonDb;
    MessagePrompter* m_prompter = nullptr;
    std::unique_ptr<MessagePrompter> m_ownPrompter;
    std::unique_ptr<SessionView> m_fallbackView;
    std::unique_ptr<MainThreadDispatcher> m_dispatcher;
    std::unique_ptr<TAnimateForm> m_animate;
    std::unique_ptr<TProgressForm> m_progress;
    TAdminBgTaskThread* m_thread = nullptr;
    std::unique_ptr<TMainDM> m_mainDM;
    std::unique_ptr<TMBDataModule> m_templates;
    std::unique_ptr<TrackLists> m_lists;
    std::unique_ptr<TAdminActionForm> m_actions;
    std::unique_ptr<TAdminMainDM> m_admin;
    std::unique_ptr<TTDDDM> m_tdd;
    std::unique_ptr<TResultWriter> m_results;
    std::unique_ptr<TNetWorkDM> m_network;
    std::unique_ptr<TMailCentre> m_mail;
    std::unique_ptr<TKVUsersDM> m_users;
    std::unique_ptr<MemberAccounts> m_accounts;
};

} // namespace zelmar
