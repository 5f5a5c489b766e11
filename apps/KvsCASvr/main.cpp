// KvsCASvr: the leader server program, started by the client of the leader workstation after
// its login. Until the server has a window of its own it works unseen, so that it never covers
// the leader's work with an empty window: a tray icon where the desktop has a system tray,
// nothing otherwise. It runs once per user (a second start ends silently) and ends with the
// leader workstation's client, whose single-instance guard it watches.

#include "common/named_lock.h"
#include "common/workspace.h"
#include "ui/program_setup.h"
#include "ui/standard_buttons.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

namespace {

const QString kCaption = QStringLiteral("院校子系统服务器 2012");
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

QIcon trayImage()
{
    QPixmap p(32, 32);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(0x30, 0x30, 0x30), 2));
    g.setBrush(QColor(0x90, 0x90, 0x90));
    g.drawRoundedRect(QRectF(6, 3, 20, 26), 3, 3);
    g.drawLine(QPointF(10, 10), QPointF(22, 10));
    g.drawLine(QPointF(10, 16), QPointF(22, 16));
    return QIcon(p);
}

// The tray icon: its hint names the program, its menu (also on a click) ends it.
std::unique_ptr<QSystemTrayIcon> makeTrayIcon(QApplication& app)
{
    auto tray = std::make_unique<QSystemTrayIcon>(trayImage());
    tray->setToolTip(kCaption + QStringLiteral(" - 已停止"));
    auto* menu = new QMenu;
    QObject::connect(tray.get(), &QObject::destroyed, menu, &QObject::deleteLater);
    QAction* exit = menu->addAction(QStringLiteral("退出"));
    QObject::connect(exit, &QAction::triggered, &app, [&app] {
        QMessageBox box(
            QMessageBox::Question, kCaption, QStringLiteral("您确实要退出吗?"), QMessageBox::Yes | QMessageBox::No);
        zelmar::SetChineseButtonTexts(box);
        if (box.exec() == QMessageBox::Yes)
            app.quit();
    });
    tray->setContextMenu(menu);
    QObject::connect(tray.get(), &QSystemTrayIcon::activated, menu, [menu](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger)
            menu->popup(QCursor::pos());
    });
    tray->show();
    return tray;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("KvsCASvr"));
    zelmar::SetUpProgram();
    // No window is shown; the program ends when its client does.
    app.setQuitOnLastWindowClosed(false);
    if (!zelmar::acquireInstanceGuard(zelmar::kServerInstanceLockName))
        return 0;
    // Without its client there is nobody to serve.
    if (!clientRuns()) {
        zelmar::releaseInstanceGuard(zelmar::kServerInstanceLockName);
        return 0;
    }
    // The leader server always works in the leader workstation's data tree.
    zelmar::Workspace::instance().initDataDir(1);

    std::unique_ptr<QSystemTrayIcon> tray;
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray = makeTrayIcon(app);

    QTimer watch;
    watch.setInterval(kWatchIntervalMs);
    QObject::connect(&watch, &QTimer::timeout, &app, [] {
        if (!clientRuns())
            QCoreApplication::quit();
    });
    watch.start();
    const int code = app.exec();
    tray.reset();
    zelmar::releaseInstanceGuard(zelmar::kServerInstanceLockName);
    return code;
}
