/*
 * Builds a MainWindowShell with a Chinese caption, waits until it is exposed on screen, and checks
 * that its window title is exactly that caption.
 */
#include "ui/main_window_shell.h"

#include <QtTest>

class MainWindowShellTest : public QObject {
    Q_OBJECT
private slots:
    void showsCaption()
    {
        zelmar::MainWindowShell window(QStringLiteral("网上录取院校子系统 [组长使用]"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), QStringLiteral("网上录取院校子系统 [组长使用]"));
    }
};

QTEST_MAIN(MainWindowShellTest)
#include "main_window_shell_test.moc"
