#include "common/workspace.h"
#include "ui/main_window_shell.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("KvsCASvr"));
    // The leader server always works in the leader workstation's data tree.
    zelmar::Workspace::instance().initDataDir(1);
    zelmar::MainWindowShell window(QStringLiteral("组长服务器"));
    window.show();
    return app.exec();
}
