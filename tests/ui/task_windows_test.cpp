// The busy window and the progress window of network tasks and long operations, offscreen.

#include "ui/busy_window.h"
#include "ui/progress_window.h"

#include <QProgressBar>
#include <QTimer>
#include <QtTest>

class TaskWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void busyWindowShowsTextsAnimatesAndStops()
    {
        zelmar::TAnimateForm form;
        form.ShowAnim(QStringLiteral("连接网络"), QStringLiteral("正在连接招办服务器，请稍候..."));
        QVERIFY(form.isVisible());
        QCOMPARE(form.windowTitle(), QStringLiteral("连接网络"));
        QCOMPARE(form.message(), QStringLiteral("正在连接招办服务器，请稍候..."));
        QVERIFY(form.isAnimating());
        QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(form.windowFlags() & Qt::Tool, Qt::Tool);
        // The window sits at the top of the given screen area, 150 pixels in from its right edge:
        // 1920 - width - 150 on the first screen, and 1920 + 1280 - width - 150 on a second screen
        // that starts at x 1920.
        QCOMPARE(form.placement(QRect(0, 0, 1920, 1080)), QPoint(1920 - form.width() - 150, 0));
        QCOMPARE(form.placement(QRect(1920, 0, 1280, 1024)), QPoint(1920 + 1280 - form.width() - 150, 0));

        form.StopAnim();
        QVERIFY(!form.isVisible());
        QVERIFY(!form.isAnimating());
    }

    void progressWindowAdvancesByStepsAndKeepsItsTexts()
    {
        zelmar::TProgressForm form;
        // Four steps over a range of 100 from base 0 gives 25 per step, so two updates reach 50.
        form.ShowProgress(QStringLiteral("导入投档单"), QStringLiteral("正在导入考生数据..."), 4, 100, 0);
        QVERIFY(form.isVisible());
        QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(form.windowTitle(), QStringLiteral("导入投档单"));
        QCOMPARE(form.position(), 0);
        form.UpdateProgressTrans();
        form.UpdateProgressTrans();
        QCOMPARE(form.position(), 50);

        // A second phase: empty texts keep the ones shown, the bar starts at the base.
        form.ShowProgress(QString(), QString(), 0, 100, 0);
        QCOMPARE(form.windowTitle(), QStringLiteral("导入投档单"));
        QCOMPARE(form.message(), QStringLiteral("正在导入考生数据..."));
        QCOMPARE(form.position(), 0);
        form.UpdateProgressTrans();
        QCOMPARE(form.position(), 100);
        form.UpdateProgressTrans();
        QCOMPARE(form.position(), 100);

        form.HideProgress();
        QVERIFY(!form.isVisible());
    }

    void progressDuringLongOperationLetsEventsThrough()
    {
        bool idle = false;
        // The callback says whether the program is idle. While it returns false, an update also
        // processes pending events; while it returns true, an update only repaints.
        zelmar::TProgressForm form([&idle] { return idle; });
        form.ShowProgress(QStringLiteral("导入"), QStringLiteral("..."), 2, 100, 0);
        bool fired = false;
        QTimer::singleShot(0, &form, [&fired] { fired = true; });
        form.UpdateProgressTrans();
        QVERIFY(fired); // a held-back completion could arrive here

        idle = true;
        fired = false;
        QTimer::singleShot(0, &form, [&fired] { fired = true; });
        form.UpdateProgressTrans();
        QVERIFY(!fired); // a plain repaint handles no events
        // Two steps over 100 means the second update reaches 100, even though no events were
        // handled.
        QCOMPARE(form.position(), 100);
    }
};

QTEST_MAIN(TaskWindowsTest)
#include "task_windows_test.moc"
