// KvsCASvr: the leader server program, started by the client of the leader workstation after
// its login. Its window lists the members logged in and controls the service; it lives in the
// tray where the desktop has one. It runs once per user (a second start ends silently) and
// ends when the leader confirms the exit, or with the leader workstation's client, whose
// single-instance guard it watches: without the client nobody prepares what members fetch.

#include "common/kvap_cipher.h"
#include "common/named_lock.h"
#include "common/workspace.h"
#include "leader_office_bridge.h"
#include "server/leader_server_service.h"
#include "sync/relvox/relvox_client.h"
#include "ui/program_setup.h"
#include "ui/server_window.h"
#include "ui/standard_buttons.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <memory>

namespace {

// How often the client's guard is looked at.
constexpr int kWatchIntervalMs = 1000;

// The guard of the leader workstation's client (role 1).
QString clientGuardName()
{
    return zelmar::kInstanceLockPrefix + QStringLiteral("1");
}

// Whether the client still runs. A guard that cannot be looked at counts as gone: a server
// that cannot tell would otherwise outlive its client.
bool clientRuns()
{
    try {
        return zelmar::isInstanceGuardHeld(clientGuardName());
    } catch (const std::exception& e) {
        qWarning("the client's guard cannot be looked at: %s", e.what());
        return false;
    }
}

void tellAndEnd(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, zelmar::server_window_texts::kCaption, text, QMessageBox::Ok);
    zelmar::SetChineseButtonTexts(box);
    box.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("KvsCASvr"));
    zelmar::SetUpProgram();
    // The window hides in the tray; the program ends on a confirmed exit only.
    app.setQuitOnLastWindowClosed(false);
    if (!zelmar::acquireInstanceGuard(zelmar::kServerInstanceLockName))
        return 0;
    auto release = [] { zelmar::releaseInstanceGuard(zelmar::kServerInstanceLockName); };
    // Without its client there is nobody to serve.
    if (!clientRuns()) {
        release();
        return 0;
    }
    // The key every member connection starts with.
    if (!zelmar::kvap::initialKey().isValid()) {
        tellAndEnd(QStringLiteral("初始密钥生成失败。"));
        release();
        return 1;
    }
    // The leader server always works in the leader workstation's data tree.
    zelmar::Workspace::instance().initDataDir(1);
    const QString dataDir = zelmar::Workspace::instance().dataDir();

    auto link = std::make_shared<zelmar::relvox::RelvoxClient>();
    int code = 0;
    {
        zelmar::LeaderServerService service(
            dataDir, [dataDir, link] { return std::make_unique<zelmar::LeaderOfficeBridge>(dataDir, link); });
        zelmar::TKVServerForm window(service);
        // exit(), not quit(): quit() would first ask every window to close, and the window's
        // close asks the leader again.
        QObject::connect(&window, &zelmar::TKVServerForm::exitConfirmed, &app, [] { QCoreApplication::exit(0); });
        window.StartUp();

        QTimer watch;
        watch.setInterval(kWatchIntervalMs);
        QObject::connect(&watch, &QTimer::timeout, &app, [] {
            if (!clientRuns())
                QCoreApplication::exit(0); // without a question: the leader has gone
        });
        watch.start();
        code = app.exec();
        // Bounded: a member waiting on the office cannot hold the program.
        service.stop();
    }
    release();
    return code;
}
