// ZelmarCA: the workstation client. The start-up (role, single-instance guard, login, first
// initialisation or normal start) runs before the message loop; the program ends at once when
// it does not lead to a working session.
//
//   ZelmarCA [--office PINYIN=HOST:PORT]
//
// --office points the province PINYIN of the province list at an office server before the
// login dialog opens (as "修改服务器地址..." would), for a stand-in office on this machine.

#include "common/file_names.h"
#include "common/workspace.h"
#include "sync/login/province_list.h"
#include "sync/relvox/relvox_client.h"
#include "sync/task/office_tasks.h"
#include "ui/assignment_runner.h"
#include "ui/busy_window.h"
#include "ui/detail_form.h"
#include "ui/main_window.h"
#include "ui/major_state_form.h"
#include "ui/program_setup.h"
#include "ui/request_actions.h"
#include "ui/rule_editor_actions.h"
#include "ui/splash_form.h"
#include "ui/startup_sequence.h"
#include "ui/value_dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// "PINYIN=HOST:PORT" into the province list of the data folder. False (with a note on
// standard error) when the text or the province is not right.
bool pointProvinceAtOffice(int role, const QString& spec)
{
    const qsizetype eq = spec.indexOf(QLatin1Char('=')), colon = spec.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const QString pinyin = spec.left(eq), host = spec.mid(eq + 1, colon - eq - 1);
    const int port = colon > eq ? spec.mid(colon + 1).toInt(&portOk) : 0;
    if (eq <= 0 || colon <= eq || host.isEmpty() || !portOk || port <= 0 || port > 65535) {
        std::fprintf(stderr, "ZelmarCA: --office takes PINYIN=HOST:PORT, not %s\n", qUtf8Printable(spec));
        return false;
    }
    zelmar::Workspace& ws = zelmar::Workspace::instance();
    if (!ws.initDataDir(role))
        return false;
    const QString file = zelmar::resolvePath(ws.dataDir(), zelmar::fileNames::kProvinceList);
    try {
        const zelmar::ProvinceList list = zelmar::ProvinceList::Load(file);
        const int index = list.indexOfPinyin(pinyin);
        if (index < 0) {
            std::fprintf(stderr, "ZelmarCA: province %s is not in %s\n", qUtf8Printable(pinyin), qUtf8Printable(file));
            return false;
        }
        const zelmar::ProvinceRow& row = list.rows().at(size_t(index));
        zelmar::ProvinceList::SaveServer(file, row.SSDM, host, QString::number(port), row.ZYDZ, row.ZYDKH);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ZelmarCA: %s\n", e.what());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ZelmarCA"));
    app.setQuitOnLastWindowClosed(true);
    zelmar::SetUpProgram();

    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--office") && i + 1 < args.size()) {
            if (!pointProvinceAtOffice(zelmar::detectRole(), args.at(++i)))
                return 2;
        } else {
            std::fprintf(stderr, "usage: ZelmarCA [--office PINYIN=HOST:PORT]\n");
            return 2;
        }
    }

    const int role = zelmar::detectRole();
    std::optional<zelmar::TStartRunningDM> start;
    // The automatic assignment works on the session the start-up owns, so it goes first.
    std::unique_ptr<zelmar::AssignmentRunner> assignment;
    zelmar::TKVMainForm window;
    window.SetLeader(role == 1);
    zelmar::MainFormEnvironment env;
    env.webAddress = [] {
        const zelmar::LoginValues& v = zelmar::currentLogin();
        return v.webPort.isEmpty() ? v.webAddress : v.webAddress + QLatin1Char(':') + v.webPort;
    };
    env.inputValue = [&window](const QString& title, const QString& prompt, const QString& label, int help,
                         const QString& initial) -> std::optional<QString> {
        QString text = initial;
        if (!zelmar::InputValue(title, prompt, label, QPixmap(), false, 0, help, text, &window))
            return std::nullopt;
        return text;
    };
    env.showHelp = [](int topic) { zelmar::ShowHelpContext(topic); };
    env.openUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    // Closing and the database-writing actions wait for a long foreground operation (an import
    // that lets the window repaint) to end.
    env.fgLongTaskIdle = [&start] { return !start || !start->BgThread() || start->BgThread()->FgLongTaskIdle(); };
    env.beginFgLongTask = [&start] {
        if (start && start->BgThread())
            start->BgThread()->BeginFgLongTask();
    };
    env.endFgLongTask = [&start] {
        if (start && start->BgThread())
            start->BgThread()->EndFgLongTask();
    };
    // The main window stays while a request window, the restriction-class window or the
    // grade-score window is open.
    env.sideWindowsOpen = [] {
        std::vector<bool> open = zelmar::RequestWindowsOpen();
        open.push_back(zelmar::RuleEditorWindowsOpen());
        return open;
    };
    window.SetEnvironment(env);
    window.SetActionHandler(zelmar::MainAction::Login, [&start] {
        if (start)
            start->ReConnect();
    });
    window.SetActionHandler(zelmar::MainAction::Logout, [&start] {
        if (start)
            start->Disconnect();
    });

    // The splash window while the program starts; it hides itself after three seconds.
    zelmar::TSplashForm splash;
    splash.ShowAndPaint();
    QTimer::singleShot(3000, &splash, &QWidget::hide);

    zelmar::StartupWindow startupWindow;
    startupWindow.widget = &window;
    startupWindow.setCaptionSuffix = [&window](const QString& suffix) { window.SetCaptionSuffix(suffix); };
    startupWindow.showMaximized = [&window] { window.ShowMaximizedWindow(); };
    startupWindow.sessionView = [&window]() -> zelmar::SessionView* { return &window; };
    startupWindow.trackView = [&window]() -> zelmar::TrackView* { return &window; };
    startupWindow.attachSession
        = [&window, &assignment, &start](zelmar::TMainDM& dm, zelmar::TrackLists& lists,
              zelmar::TMBDataModule& templates, zelmar::TAdminActionForm& actions, zelmar::TAdminMainDM& admin) {
              window.AttachSession(dm, lists);
              window.AttachAdmin(actions, &admin);
              assignment.reset();
              assignment = std::make_unique<zelmar::AssignmentRunner>(dm, lists, &templates, &admin, &window);
              assignment->setForegroundBracket(
                  [&start] {
                      if (start && start->BgThread())
                          start->BgThread()->BeginFgLongTask();
                  },
                  [&start] {
                      if (start && start->BgThread())
                          start->BgThread()->EndFgLongTask();
                  });
              window.AttachAssignment(*assignment);
          };
    startupWindow.setDataReady = [&window](bool ready) { window.SetDataReady(ready); };
    startupWindow.updateStatusBar = [&window] { window.UpdateStatusBar(); };
    startupWindow.updateActions = [&window] { window.UpdateActions(); };
    startupWindow.showListDetail
        = [&window](const QStringList& kshs, int index, const std::function<QString(int)>& remarkOf) {
              window.ShowListDetail(kshs, index, remarkOf);
          };
    startupWindow.showReturnedExamineeDetail
        = [&window](const QString& ksh, qint64 tdxh) { window.ShowReturnedExamineeDetail(ksh, tdxh); };
    startupWindow.setDownloadMenu = [&window](const QStringList& captions, std::function<void(int)> chosen) {
        window.SetDownloadMenu(captions, std::move(chosen));
    };

    // The major state panel docks at the bottom once the login has led to a session.
    auto* statePanel = new zelmar::TZyStateForm(&window);
    statePanel->hide();
    zelmar::StartupHooks hooks;
    hooks.DockStatePanel = [&window, statePanel] { window.SetMajorStatePanel(statePanel); };

    zelmar::StartupOptions options;
    options.link = std::make_unique<zelmar::relvox::RelvoxClient>();
    start.emplace(std::move(options), startupWindow, std::move(hooks));
    QObject::connect(&*start, &zelmar::TStartRunningDM::startupFinished, &app, [&start](bool ok) {
        if (!ok)
            QCoreApplication::exit(start->ExitCode());
    });
    if (!start->Start())
        return start->ExitCode();
    zelmar::UseBackgroundDownloads(
        window, [&start] { return start ? start->BgThread() : nullptr; }, start->AnimateForm());
    const int code = app.exec();
    // "重新登录": the single-instance guard goes with the start-up, then the program starts anew.
    const bool restart = window.RestartAfterClose();
    assignment.reset();
    start.reset();
    if (restart)
        zelmar::TKVMainForm::StartProgramAgain();
    return code;
}
