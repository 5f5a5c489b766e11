#include "common/workspace.h"
#include "ui/main_window_shell.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ZelmarCA"));
    const int role = zelmar::detectRole();
    zelmar::Workspace::instance().initDataDir(role);
    zelmar::MainWindowShell window(role == 1 ? QStringLiteral("网上录取院校子系统 [组长使用]")
                                             : QStringLiteral("网上录取院校子系统"));
    window.show();
    return app.exec();
}
