// A picture of the main window with a generated track open, saved as main-window.png into the
// folder named by ZELMAR_SCREENSHOT_DIR (skipped without it). scripts/screenshots.sh runs it.

#include "rules/manual_admission.h"
#include "track_fixture.h"
#include "ui/examinee_grid.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QtTest>

#include <random>

using namespace zelmar;
using namespace zelmar::testing;

// A single test slot fills a fixture track with generated examinees, sets up the window as a user
// would see it, and saves its image; nothing is compared against a reference.
class MainFormScreenshotTest : public QObject {
    Q_OBJECT
private slots:
    void mainWindowWithAGeneratedTrack()
    {
        // An unset or empty variable skips the test, so ordinary test runs write no files.
        const QString dir = qEnvironmentVariable("ZELMAR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("ZELMAR_SCREENSHOT_DIR is not set");
        TrackFixture t;
        const QStringList family = { "王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴" };
        const QStringList given = { "伟", "芳", "娜", "敏", "静", "磊", "洋", "艳", "勇", "军", "杰", "娟" };
        // The fixed seed 7 makes every name, state and score the same on each run, so successive
        // screenshots differ only when the window does.
        std::mt19937 random(7);
        // Indexes 0 and 1 are the two major codes; 2 and 3 are the same lqzy values the main test
        // gives K2 and K3.
        const char* majors[] = { "01", "02", " ?", "  " };
        Database& db = t.dm.UnivConn();
        // One transaction wraps all 240 inserts instead of one per examinee.
        db.begin();
        for (int i = 0; i < 240; ++i) {
            Examinee e;
            // The number is "2444010" plus the 1-based index padded to seven digits, e.g. i = 0
            // gives 24440100000001.
            e.ksh = QStringLiteral("2444010%1").arg(i + 1, 7, 10, QLatin1Char('0'));
            // Two rows in three (i % 3 nonzero) get a second given-name character, so i = 0 has a
            // two-character name and i = 1 a three-character one.
            e.xm = family[int(random() % family.size())] + given[int(random() % given.size())]
                + (i % 3 ? given[int(random() % given.size())] : QString());
            // kind runs 0 to 9: 0–5 take major 01 or 02 by parity with state 1, 6–7 take " ?" with
            // state 0, 8–9 take the blank code with state 2; e.g. kind 3 gives "02" and "1".
            const int kind = int(random() % 10);
            const char* lqzy = kind < 6 ? majors[kind % 2] : (kind < 8 ? majors[2] : majors[3]);
            e.lqzy = QString::fromLatin1(lqzy);
            e.kszt = kind < 6 ? QStringLiteral("1") : (kind < 8 ? QStringLiteral("0") : QStringLiteral("2"));
            // random() % 1200 is 0 to 1199, so scores run from 560.0 to 679.9 in steps of 0.1.
            e.score = 560.0 + double(random() % 1200) / 10.0;
            e.xbdm = QString::number(int(random() % 2) + 1);
            e.zydh1 = QString::fromLatin1(majors[random() % 2]);
            // Roughly one examinee in nine (remainder 0) gets "0".
            e.zyhg = random() % 9 ? QStringLiteral("1") : QStringLiteral("0");
            t.add(e);
        }
        db.commit();
        // Rows whose rowid is a multiple of 17 get SDBZ '1'; this and the next update run after
        // the commit, outside the transaction.
        db.exec(QStringLiteral("UPDATE T_TDD SET SDBZ = '1' WHERE rowid % 17 = 0"));
        db.exec(QStringLiteral("UPDATE T_TDD SET TDYYDM = '  ', BZ = NULL WHERE KSZT <> '2'"));

        // As in the main test's Window, session and admin actions are attached before the track is
        // opened.
        TKVMainForm form;
        TAdminActionForm actions;
        TAdminMainDM admin(t.dm, t.lists, &t.templates);
        form.AttachSession(t.dm, t.lists);
        form.AttachAdmin(actions, &admin);
        form.SetCaptionSuffix(QStringLiteral(" 2012"));
        form.SetDataReady(true);
        QVERIFY(t.open());
        // State 1 is the one under which the main test finds the admission actions enabled; 3
        // disables them.
        t.dm.TrackState = 1;
        form.setUnivButton(QStringLiteral("某大学"));
        form.setBatchButton(QStringLiteral("1 本科一批"));
        form.setTrackButton(QStringLiteral("5 理工 - 1 非定向"));
        form.setStateButton(QStringLiteral("[阅档中]"));
        auto* majorPanel = new QLabel(QStringLiteral("专业信息"));
        majorPanel->setWindowTitle(QStringLiteral("专业信息"));
        majorPanel->setAlignment(Qt::AlignCenter);
        form.resize(1100, 640);
        form.show();
        // The major panel is docked after show(), which opens the bottom dock panel.
        form.SetMajorStatePanel(majorPanel);
        form.SortByField(QStringLiteral("ZYYTJZCJ"));
        form.clearSelection();
        // Rows 2 to 4 end up selected with row 4 focused, so the picture shows a multi-row
        // selection.
        for (int r : { 2, 3, 4 })
            form.selectRow(r);
        form.focusRow(4);
        form.grid()->scrollToTop();
        // Recomputes action enabling for the new selection before the grab.
        form.UpdateActions();
        // Lets pending layout and paint events run so the grab shows the final state.
        QApplication::processEvents();
        // The grab is reduced to an 8-bit palette with threshold dithering rather than error
        // diffusion.
        const QImage shot = form.grab().toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        // mkpath also succeeds when the folder already exists.
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(shot.save(QDir(dir).filePath(QStringLiteral("main-window.png"))));
    }
};

QTEST_MAIN(MainFormScreenshotTest)
#include "main_form_screenshot_test.moc"
