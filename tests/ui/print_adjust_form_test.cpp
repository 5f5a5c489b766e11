// The print-layout window "打印宽度设置" over the session fixtures' track: what it shows, the keys
// and controls that change the layout, what it stores when it closes, the font rescale, the
// warning for a list wider than the page, what "打印(&P)" prints, and its place behind
// "打印投档单...". With ZELMAR_SCREENSHOT_DIR set it saves the window at 1024x768 and 1366x768.

#include "../support/query_rows.h"
#include "common/message_prompter.h"
#include "reports/report_layout.h"
#include "track_fixture.h"
#include "ui/main_window.h"
#include "ui/print_adjust_form.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Both calls append "caption|text" to `shown`, so one list holds every message and question in the
// order raised; `confirm` answers with `answer`.
struct RecordingPrompter : MessagePrompter {
    QStringList shown;
    // The reply to every question; a test sets it to false to decline the offer to rescale.
    bool answer = true;
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        shown << caption + QLatin1Char('|') + text;
    }
    bool confirm(const QString& caption, const QString& text, MessageIcon) override
    {
        shown << caption + QLatin1Char('|') + text;
        return answer;
    }
};

// Three examinees; printed: number (110 px), name (stored 3 px, shown 8), baseline, remark; the
// remark is not in the grid, so the print reads it apart. A second track shares the layout.
struct Site {
    // Adds K1 to K3 (scores 600, 599 and 598). The script first unprints every field (DYWZ = -1)
    // and takes BZ out of the grid (WZSY = -1). It then prints four fields at positions 0 to 3.
    // Last, it copies track '1' into a second track ('2', '5', '1'), so both tracks start with the
    // same layout.
    Site()
    {
        for (int i = 0; i < 3; ++i) {
            Examinee e;
            e.ksh = QStringLiteral("K%1").arg(i + 1);
            e.xm = QStringLiteral("考生%1").arg(i + 1);
            e.score = 600.0 - i;
            t.add(e);
        }
        t.dm.UnivConn().execScript(QStringLiteral(
            "UPDATE T_TDDZDXHKD SET DYWZ = -1, WZSY = CASE WHEN upper(ZDDH) = 'BZ' THEN -1 ELSE WZSY END;"
            "UPDATE T_TDDZDXHKD SET DYWZ = 0, DYKD = 110 WHERE upper(ZDDH) = 'KSH';"
            "UPDATE T_TDDZDXHKD SET DYWZ = 1, DYKD = 3 WHERE upper(ZDDH) = 'XM';"
            "UPDATE T_TDDZDXHKD SET DYWZ = 2, DYKD = 60 WHERE upper(ZDDH) = 'ZYYTJZCJ';"
            "UPDATE T_TDDZDXHKD SET DYWZ = 3, DYKD = 150 WHERE upper(ZDDH) = 'BZ';"
            "INSERT INTO T_TDDZDXHKD (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD, DYWZ, DYKD) "
            "SELECT '2', '5', '1', ZDDH, WZSY, KD, DYWZ, DYKD FROM T_TDDZDXHKD WHERE PCDM = '1';"));
        // Set only if the track opens and its grid has no BZ column, so a test that checks `ok`
        // knows the remark is reachable only through the print layout.
        ok = t.open() && t.column("BZ") < 0;
    }
    // Returns the field's index in the editor's list, or -1 if the code is absent; the match is
    // exact, so codes are passed in upper case. The tests use this index both as the check-list
    // row and as the sample column.
    int field(const TPrintAdjustForm& form, const char* code) const
    {
        const auto& fields = form.editor().fields();
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].ZDDH == QLatin1String(code))
                return int(i);
        }
        return -1;
    }
    // Captions of the shown sample columns, left to right.
    static QStringList shownColumns(const TPrintAdjustForm& form)
    {
        QStringList out;
        const QHeaderView* header = form.sampleList()->horizontalHeader();
        // Walks visual positions and maps each one to its logical section, so a column moved on
        // the header is reported where it is shown; hidden sections are skipped.
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (!header->isSectionHidden(logical))
                out << form.sampleList()->horizontalHeaderItem(logical)->text();
        }
        return out;
    }
    QStringList stored(const char* pcdm)
    {
        // Each row reads "CODE|position|width" for one track, in print order; fields stored with a
        // negative position, which are unprinted, are left out.
        return queryRows(t.dm.UnivConn(),
            QStringLiteral("SELECT upper(ZDDH), DYWZ, DYKD FROM T_TDDZDXHKD WHERE PCDM = '%1' AND DYWZ >= 0 "
                           "ORDER BY DYWZ")
                .arg(QLatin1String(pcdm)));
    }
    TrackFixture t;
    bool ok = false;
};

} // namespace

class PrintAdjustFormTest : public QObject {
    Q_OBJECT
private slots:
    void showsTheLayoutAndStoresTheEditsOnClosing()
    {
        Site s;
        QVERIFY(s.ok);
        TPrintAdjustForm form(s.t.dm, s.t.lists);
        form.show();
        QCOMPARE(form.windowTitle(), QStringLiteral("打印宽度设置"));
        QVERIFY(form.titleEdit()->text().endsWith(QStringLiteral("考生投档单")));
        // One check item per layout field, in the same order as the fields.
        QCOMPARE(form.checkList()->count(), int(form.editor().fields().size()));
        QCOMPARE(Site::shownColumns(form), QStringList({ "考生号", "姓名", "基准成绩", "备注" }));
        const int ksh = s.field(form, "KSH"), xm = s.field(form, "XM"), bz = s.field(form, "BZ");
        QCOMPARE(form.checkList()->item(ksh)->checkState(), Qt::Checked);
        QCOMPARE(form.checkList()->item(s.field(form, "XBDM"))->checkState(), Qt::Unchecked);
        // The stored width of 3 is shown as 8, the smallest width the window allows.
        QCOMPARE(form.sampleList()->columnWidth(xm), 8); // at least 8 pixels (96 dpi offscreen)
        // The sample row is the first listed examinee, the field the grid lacks included.
        const QString first = s.t.lists.CurrentKSList.front()->Ksh;
        // The sample row is the first examinee in the current list; the remark cell is filled even
        // though the grid has no such column.
        QCOMPARE(form.sampleList()->item(0, ksh)->text(), first);
        QCOMPARE(form.sampleList()->item(0, bz)->text(), QStringLiteral("备注"));

        // The keys, in either case, on the focused column.
        form.sampleList()->setFocus();
        // The keys act on the current cell's column, so the key number column is selected first.
        form.sampleList()->setCurrentCell(0, ksh);
        QTest::keyClick(form.sampleList(), Qt::Key_K);
        QTest::keyClick(form.sampleList(), Qt::Key_K);
        QTest::keyClick(form.sampleList(), Qt::Key_J);
        // Two K presses and one J take the width from 110 to 111.
        QCOMPARE(form.sampleList()->columnWidth(ksh), 111);
        QTest::keyClick(form.sampleList(), Qt::Key_H);
        // Lower-case letters work like upper-case ones; after these three presses 考生号 sits after
        // 姓名.
        QTest::keyClick(form.sampleList(), 'g'); // back, then
        QTest::keyClick(form.sampleList(), 'h'); // after the name again
        QCOMPARE(Site::shownColumns(form), QStringList({ "姓名", "考生号", "基准成绩", "备注" }));
        QTest::keyClick(form.sampleList(), Qt::Key_M);
        // M sets the row height to 21, and the sample row and the header both take the handle's
        // value.
        QCOMPARE(form.rowHeightHandle()->value(), 21);
        QCOMPARE(form.sampleList()->rowHeight(0), 21);
        QCOMPARE(form.sampleList()->horizontalHeader()->height(), 21);
        form.rowHeightHandle()->setValue(80);
        // At 80 a further M changes nothing, so 80 is the top of the range.
        QTest::keyClick(form.sampleList(), Qt::Key_M); // not above 80
        QCOMPARE(form.rowHeightHandle()->value(), 80);
        QCOMPARE(form.sampleList()->rowHeight(0), 80);

        // Unticking hides the column; the mouse moves a column on the header.
        form.checkList()->item(s.field(form, "ZYYTJZCJ"))->setCheckState(Qt::Unchecked);
        QVERIFY(form.sampleList()->isColumnHidden(s.field(form, "ZYYTJZCJ")));
        QHeaderView* header = form.sampleList()->horizontalHeader();
        // Dragging on the header moves the remark to the front; the unticked base score column no
        // longer appears among the shown columns.
        header->moveSection(header->visualIndex(bz), 0);
        QCOMPARE(Site::shownColumns(form), QStringList({ "备注", "姓名", "考生号" }));

        // Taken before closing, to prove that closing rewrites only the open track.
        const QStringList otherTrack = s.stored("2");
        form.closeButton()->click();
        QVERIFY(!form.isVisible());
        // The stored order follows the visual order. The name is saved at its shown width of 8
        // rather than 3, KSH at 111, and the unticked base score is no longer stored as printed.
        QCOMPARE(s.stored("1"), QStringList({ "BZ|0|150", "XM|1|8", "KSH|2|111" }));
        QCOMPARE(s.stored("2"), otherTrack);
        // The row height set on the handle is stored as HeaderHeight.
        QCOMPARE(s.t.dm.UnivConn().scalar(QStringLiteral("SELECT HeaderHeight FROM t_print_tdd")).toInt(), 80);
    }

    void everyTrackWhenTicked()
    {
        Site s;
        QVERIFY(s.ok);
        TPrintAdjustForm form(s.t.dm, s.t.lists);
        form.show();
        form.checkList()->item(s.field(form, "BZ"))->setCheckState(Qt::Unchecked);
        form.allTracksBox()->setChecked(true);
        // Rejecting still stores the layout. With the all-tracks box ticked, track 2 gets the same
        // rows as track 1.
        form.reject(); // closed by the window's own close: stored all the same
        QCOMPARE(s.stored("1"), QStringList({ "KSH|0|110", "XM|1|8", "ZYYTJZCJ|2|60" }));
        QCOMPARE(s.stored("2"), s.stored("1"));
    }

    // A table font of another size offers to rescale the row height and the widths; the
    // answer no keeps them; a cancelled font dialog changes nothing.
    void aNewTableFontSizeOffersTheRescale()
    {
        Site s;
        QVERIFY(s.ok);
        TPrintAdjustForm form(s.t.dm, s.t.lists);
        RecordingPrompter prompter;
        form.SetPrompter(&prompter);
        QFont chosen(QStringLiteral("黑体"));
        // Going from 12 to 18 px is a factor of 1.5.
        chosen.setPixelSize(18); // from 12
        std::optional<QFont> answer = chosen;
        QList<int> startSizes;
        form.SetFontChooser([&](const QFont& start) {
            startSizes << start.pixelSize();
            return answer;
        });
        form.show();
        const int ksh = s.field(form, "KSH");
        form.tableFontButton()->click();
        QCOMPARE(prompter.shown,
            QStringList({ QStringLiteral("打印宽度设置|需要按照字体放缩的比例自动调整表格的宽度和高度吗？") }));
        // A "yes" rescales: KSH 110 × 1.5 = 165, and the row height 20 × 1.5 = 30.
        QCOMPARE(form.sampleList()->columnWidth(ksh), 165);
        QCOMPARE(form.sampleList()->rowHeight(0), 30);
        QCOMPARE(form.sampleList()->font().family(), QStringLiteral("黑体"));

        // A "no" at 24 px still asks the question but leaves the width at 165 and the row height
        // at 30.
        prompter.answer = false;
        chosen.setPixelSize(24);
        answer = chosen;
        form.tableFontButton()->click();
        QCOMPARE(prompter.shown.size(), 2);
        QCOMPARE(form.sampleList()->columnWidth(ksh), 165);
        // With no font returned the chooser acts as cancelled, so the title font height stays -21.
        answer.reset();
        form.titleFontButton()->click();
        QCOMPARE(form.editor().settings().titleFontHeight, -21);
        // The second table dialog opens at 18, the size already in use, and the title dialog opens
        // at the title's 21 px.
        QCOMPARE(startSizes, QList<int>({ 12, 18, 21 })); // each dialog starts from the font in use
        form.accept();
        // The table font is stored as a negative pixel height (-24). HeaderHeight stays 30 because
        // the second rescale was declined.
        QCOMPARE(queryRows(s.t.dm.UnivConn(),
                     QStringLiteral("SELECT TableFontName, CAST(TableFontHeight AS INTEGER), "
                                    "CAST(HeaderHeight AS INTEGER) FROM t_print_tdd")),
            QStringList({ "黑体|-24|30" }));
    }

    void syncsWithTheGridAndWarnsWhenTooWide()
    {
        Site s;
        QVERIFY(s.ok);
        TPrintAdjustForm form(s.t.dm, s.t.lists);
        // The grid's column order, which differs from the layout's order, is what the sync button
        // copies.
        form.SetGridFields({ "XM", "ZYYTJZCJ", "KSH" });
        form.show();
        QVERIFY(form.widthWarning()->isHidden());
        for (int i = 0; i < form.checkList()->count(); ++i)
            form.checkList()->item(i)->setCheckState(Qt::Checked);
        // Ticking every field makes the printed width larger than the printable width, which shows
        // the warning.
        QVERIFY(!form.widthWarning()->isHidden());
        QVERIFY(form.widthWarning()->text().contains(QStringLiteral("超过了纸张可打印的宽度 10.89 英寸")));
        // Syncing takes the grid's order, unticks BZ because the grid lacks it, and the narrower
        // list hides the warning.
        form.syncButton()->click();
        QCOMPARE(Site::shownColumns(form), QStringList({ "姓名", "基准成绩", "考生号" }));
        QCOMPARE(form.checkList()->item(s.field(form, "BZ"))->checkState(), Qt::Unchecked);
        QVERIFY(form.widthWarning()->isHidden());
    }

    // "打印(&P)" prints the window's title, columns in its order and the list of the grid.
    void printsWhatTheWindowShows()
    {
        Site s;
        QVERIFY(s.ok);
        TPrintAdjustForm form(s.t.dm, s.t.lists);
        std::optional<PreparedReport> printed;
        // The handler receives the prepared report, so nothing is printed and the window stays
        // open.
        form.SetPrintHandler([&](PreparedReport r) { printed = std::move(r); });
        form.show();
        form.titleEdit()->setText(QStringLiteral("复核名单"));
        form.checkList()->item(s.field(form, "XM"))->setCheckState(Qt::Unchecked);
        form.printButton()->click();
        QVERIFY(printed);
        QVERIFY(form.isVisible());
        QCOMPARE(printed->input.parameters.at(QStringLiteral("TitleDataText")), QStringLiteral("复核名单"));
        QStringList captions;
        for (const ReportColumn& c : printed->input.columns)
            captions << c.caption;
        // Only ticked fields appear, in the window's order; the unticked name is missing.
        QCOMPARE(captions, QStringList({ "考生号", "基准成绩", "备注" }));
        const ReportRows& rows = *printed->input.sources.at(QStringLiteral("TDDConn"));
        QCOMPARE(rows.rowCount(), 3);
        // Row 2 is the third listed examinee. Columns follow the printed captions, so column 2 is
        // the remark.
        QCOMPARE(rows.text(2, 0), s.t.lists.CurrentKSList[2]->Ksh);
        QCOMPARE(rows.text(2, 2), QStringLiteral("备注"));
    }

    void fitsTheScreensAndIsPictured()
    {
        Site s;
        QVERIFY(s.ok);
        for (const QSize screen : { QSize(1024, 768), QSize(1366, 768) }) {
            TPrintAdjustForm form(s.t.dm, s.t.lists);
            // The window starts at three quarters of each screen size; its minimum size must fit
            // the width and the height less 40 px.
            form.resize(screen.width() * 3 / 4, screen.height() * 3 / 4);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QVERIFY(form.minimumSizeHint().width() <= screen.width());
            QVERIFY(form.minimumSizeHint().height() <= screen.height() - 40);
            const QString dir = qEnvironmentVariable("ZELMAR_SCREENSHOT_DIR");
            if (!dir.isEmpty()) {
                // Lets pending events run before the window is grabbed.
                QApplication::processEvents();
                QVERIFY(QDir().mkpath(dir));
                QVERIFY(form.grab().save(QDir(dir).filePath(
                    QStringLiteral("print-adjust-%1x%2.png").arg(screen.width()).arg(screen.height()))));
            }
        }
    }

    void theMenuItemOpensTheWindowOnceATrackIsOpen()
    {
        Site s;
        QVERIFY(s.ok);
        TKVMainForm main;
        RecordingPrompter prompter;
        main.SetPrompter(&prompter);
        main.AttachSession(s.t.dm, s.t.lists);
        // The print action is enabled only once the actions are updated after attaching a session
        // with an open track.
        main.UpdateActions();
        QAction* print = main.action(MainAction::PrintTDD);
        QVERIFY(print->isEnabled());
        QStringList shown;
        // The queued call runs only after `trigger` starts the window and enters its event loop,
        // so it finds the open form, reads its columns, syncs and closes it.
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* form = qobject_cast<TPrintAdjustForm*>(w)) {
                    shown = Site::shownColumns(*form);
                    form->syncButton()->click();
                    form->close();
                }
            }
        });
        print->trigger();
        QCOMPARE(shown, QStringList({ "考生号", "姓名", "基准成绩", "备注" }));
        QVERIFY(prompter.shown.isEmpty());
        // Synchronised with the grid: the grid's columns are what is stored now.
        const QStringList stored = s.stored("1");
        // After syncing, the stored rows match the grid's columns in number and start with the
        // grid's first column.
        QCOMPARE(stored.size(), int(s.t.lists.KVColumn.size()));
        QVERIFY(stored.front().startsWith(s.t.lists.KVColumn.front().Name + QLatin1Char('|')));
    }
};

QTEST_MAIN(PrintAdjustFormTest)
#include "print_adjust_form_test.moc"
