// The export window over the session fixtures' track: the track list with its ticks and
// buttons, "确定" only after a file was chosen, the ".xls" answer, the export run inside the
// long-operation bracket with its closing message, and the main window's two menu items. With
// ZELMAR_SCREENSHOT_DIR set it saves the window at 1024x768 and 1366x768.

#include "menu_action_window.h"
#include "message_recorder.h"
#include "track_fixture.h"
#include "ui/dump_to_file_form.h"
#include "ui/main_window.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Site builds a TrackFixture with one examinee, K1, and adds a row to T_KLJHXZZT before open().
// The added row's codes (PCDM 2, KLDM 1, JHXZ 2) are those of the second track the list is
// expected to show. ok holds open()'s result, and each test checks it before it uses the fixture.
struct Site {
    Site()
    {
        Examinee e;
        e.ksh = QStringLiteral("K1");
        e.xm = QStringLiteral("考生一");
        t.add(e);
        t.dm.UnivConn().exec(QStringLiteral(
            "INSERT INTO T_KLJHXZZT (PCDM, KLDM, JHXZ, ZT, DQTDDBH, ZDTDZY) VALUES ('2', '1', '2', '0', 0, '6')"));
        ok = t.open();
    }
    TrackFixture t;
    bool ok = false;
};

// Renders each top-level item, in list order, as its tick plus the first three column texts joined
// by spaces. For example, a ticked item "1本科一批", "5理工", "1非定向" becomes "[x] 1本科一批 5理工 1非定向". Tests
// can then compare whole rows, or the joined list, as one string.
QStringList checkedRows(const QTreeWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        rows << QStringLiteral("%1 %2 %3 %4")
                    .arg(item->checkState(0) == Qt::Checked ? QStringLiteral("[x]") : QStringLiteral("[ ]"),
                        item->text(0), item->text(1), item->text(2));
    }
    return rows;
}

} // namespace

class DumpToFileFormTest : public QObject {
    Q_OBJECT
private slots:
    // Execute() is modal, so every check on the open window runs in a zero-delay timer that fires
    // inside the dialog's own event loop. The lambda's last step clicks OK, which ends that loop
    // and lets Execute() return.
    void theTracksAreListedAndTheFileEnablesOk()
    {
        Site s;
        QVERIFY(s.ok);
        QTemporaryDir dir;
        TDumpToFileForm form(s.t.dm);
        MessageRecorder prompter(MessageRecorder::Icons::Recorded);
        form.SetPrompter(&prompter);
        // The chooser lambda captures answer by reference, so reassigning it later changes what
        // the next click of the path button receives.
        QString answer = dir.filePath(QStringLiteral("tdd.xls"));
        QStringList asked;
        form.SetFileChooser([&](const QString& initial) {
            asked << initial;
            return answer;
        });
        // These count the calls to the long-operation bracket's opening and closing callbacks; one
        // export run must produce exactly one of each.
        int begun = 0, ended = 0;
        form.SetLongTaskBracket([&] { ++begun; }, [&] { ++ended; });
        bool checked = false;
        QTimer::singleShot(0, [&] {
            QCOMPARE(form.windowTitle(), QStringLiteral("导出投档单"));
            QCOMPARE(checkedRows(form.trackList()),
                (QStringList { "[x] 1本科一批 5理工 1非定向", "[ ] 2本科二批 1文史 2定向" }));
            QVERIFY(!form.okButton()->isEnabled());
            // Inverting flips each tick, so the ticked and unticked tracks swap.
            form.invertButton()->click();
            QCOMPARE(checkedRows(form.trackList()).join(','),
                QStringLiteral("[ ] 1本科一批 5理工 1非定向,[x] 2本科二批 1文史 2定向"));
            form.selectAllButton()->click();
            QVERIFY(!checkedRows(form.trackList()).join(',').contains(QStringLiteral("[ ]")));
            // An .xls name is answered and chooses nothing.
            form.selectPathButton()->click();
            // The refusal of the ".xls" name appears as the recorder's only message so far, and it
            // names ".xlsx". The path stays empty, so OK stays disabled.
            QCOMPARE(prompter.shown.size(), 1);
            QVERIFY(prompter.shown[0].contains(QStringLiteral(".xlsx")));
            QVERIFY(form.pathEdit()->text().isEmpty());
            QVERIFY(!form.okButton()->isEnabled());
            answer = dir.filePath(QStringLiteral("tdd.dbf"));
            form.selectPathButton()->click();
            QCOMPARE(form.pathEdit()->text(), answer);
            QVERIFY(form.okButton()->isEnabled());
            checked = true;
            form.okButton()->click();
        });
        QVERIFY(form.Execute());
        QVERIFY(checked);
        // The chooser was asked twice, once per click of the path button, each time with the
        // initial name "tdd".
        QCOMPARE(asked, (QStringList { "tdd", "tdd" }));
        QCOMPARE(begun, 1);
        QCOMPARE(ended, 1);
        // With Icons::Recorded the recorder stores "caption|text|icon number". The closing message
        // must therefore be the last one shown, with the Information icon.
        QCOMPARE(prompter.shown.last(),
            QStringLiteral("导出投档单|已完成对所选考生信息数据表的导出。|%1").arg(int(MessageIcon::Information)));
        // The export writes T_TDD.dbf into the chosen directory, and nothing is written under the
        // chosen name tdd.dbf itself.
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("T_TDD.dbf"))).size() > 0);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("tdd.dbf"))));
    }

    // When the chooser returns an empty string, both exports return false and show no message. The
    // chooser is still asked first, with "tdks" and then "t_tddxx" as initial names.
    void aCancelledDialogWritesNothingAndSaysNothing()
    {
        Site s;
        QVERIFY(s.ok);
        TDumpToFileForm form(s.t.dm);
        MessageRecorder prompter(MessageRecorder::Icons::Recorded);
        form.SetPrompter(&prompter);
        QStringList asked;
        form.SetFileChooser([&](const QString& initial) {
            asked << initial;
            return QString();
        });
        QVERIFY(!form.ExecuteWithTDKS());
        QVERIFY(!form.ExecuteWithTextTable(s.t.lists));
        QCOMPARE(asked, (QStringList { "tdks", "t_tddxx" }));
        QVERIFY(prompter.shown.isEmpty());
    }

    // A successful grid export to an .xlsx file shows exactly one message, the closing one, and
    // leaves a non-empty file behind.
    void theGridTextsAreExportedWithTheirClosingMessage()
    {
        Site s;
        QVERIFY(s.ok);
        QTemporaryDir dir;
        TDumpToFileForm form(s.t.dm);
        MessageRecorder prompter(MessageRecorder::Icons::Recorded);
        form.SetPrompter(&prompter);
        const QString target = dir.filePath(QStringLiteral("grid.xlsx"));
        form.SetFileChooser([&](const QString&) { return target; });
        QVERIFY(form.ExecuteWithTextTable(s.t.lists));
        QCOMPARE(prompter.shown,
            QStringList { QStringLiteral("导出屏幕显示的投档单信息|已完成对屏幕显示的投档单信息的导出。|%1")
                              .arg(int(MessageIcon::Information)) });
        QVERIFY(QFileInfo(target).size() > 0);
        // A failure is shown as an error, without the closing message.
        form.SetFileChooser([&](const QString&) { return dir.filePath(QStringLiteral("none/grid.dbf")); });
        QVERIFY(!form.ExecuteWithTextTable(s.t.lists));
        QCOMPARE(prompter.shown.size(), 2);
        QVERIFY(prompter.shown[1].endsWith(QStringLiteral("|%1").arg(int(MessageIcon::Error))));
    }

    void theMenuItemsOpenTheExports()
    {
        Site s;
        QVERIFY(s.ok);
        TKVMainForm main;
        MessageRecorder prompter(MessageRecorder::Icons::Recorded);
        main.SetPrompter(&prompter);
        main.AttachSession(s.t.dm, s.t.lists);
        // Data is marked ready before UpdateActions() runs, so both export items are enabled when
        // checked. actionOpensWindow then triggers the dump item and expects a TDumpToFileForm to
        // open, with no message shown.
        main.SetDataReady(true);
        main.UpdateActions();
        QAction* dump = main.action(MainAction::DumpToFile);
        QVERIFY(dump->isEnabled());
        QVERIFY(main.action(MainAction::DumpTextToFile)->isEnabled());
        QVERIFY(actionOpensWindow<TDumpToFileForm>(dump));
        QVERIFY(prompter.shown.isEmpty());
    }

    // A fresh form is executed for each screen size. The lambda records minimumSizeHint(),
    // collects buttons narrower than their size hint, saves a picture when the directory is set,
    // then rejects, so Execute() returns false.
    void fitsTheScreensAndIsPictured()
    {
        Site s;
        QVERIFY(s.ok);
        const QString dir = qEnvironmentVariable("ZELMAR_SCREENSHOT_DIR");
        // The sizes are only compared with the minimum size hint and used in the file names; the
        // form itself is never resized to them.
        for (const QSize screen : { QSize(1024, 768), QSize(1366, 768) }) {
            TDumpToFileForm form(s.t.dm);
            QSize minimum;
            QStringList clipped;
            bool saved = true;
            QTimer::singleShot(0, [&] {
                minimum = form.minimumSizeHint();
                for (QPushButton* b : form.findChildren<QPushButton*>()) {
                    // A button narrower than its own size hint counts as clipped, and its text
                    // goes into the failure message.
                    if (b->width() < b->sizeHint().width())
                        clipped << b->text();
                }
                if (!dir.isEmpty()) {
                    const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
                    // saved stays true when no directory is set. Otherwise it is true only if both
                    // the directory creation and the save succeed.
                    saved = QDir().mkpath(dir)
                        && form.grab().save(QDir(dir).filePath(QStringLiteral("dump-to-file-%1.png").arg(size)));
                }
                form.reject();
            });
            QVERIFY(!form.Execute());
            QVERIFY(minimum.width() <= screen.width() && minimum.height() <= screen.height());
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(',')));
            QVERIFY(saved);
        }
    }
};

QTEST_MAIN(DumpToFileFormTest)
#include "dump_to_file_form_test.moc"
