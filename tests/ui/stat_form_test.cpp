// The statistics window over the session fixtures' track: the tree, the table and the chart
// built from the core's description (checked by their series), the filters, the warnings, the
// view kept across statistics, and its place in the main window's menu. With
// ZELMAR_SCREENSHOT_DIR set it saves the window at 1024x768 and 1366x768.

#include "menu_action_window.h"
#include "message_recorder.h"
#include "reports/report_layout.h"
#include "track_fixture.h"
#include "ui/main_window.h"
#include "ui/report_preview.h"
#include "ui/stat_form.h"

#include <QAction>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHorizontalBarSeries>
#include <QPieSeries>
#include <QPieSlice>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Builds the four-examinee track that every test here reads: majors 01, 01, 02 and " ?", sex codes
// 1, 2, 1, 2, scores 590, 597, 604 and 611, and only the fourth examinee in unit 002; ok records
// whether the fixture opened.
struct Site {
    Site()
    {
        const char* majors[] = { "01", "01", "02", " ?" };
        for (int i = 0; i < 4; ++i) {
            Examinee e;
            e.ksh = QStringLiteral("K%1").arg(i + 1);
            e.xm = QStringLiteral("考生%1").arg(i + 1);
            // i % 2 + 1 alternates 1 and 2, so there are two of each sex code, which is where the
            // pie's 2 and 2 slices at 50.0% come from.
            e.xbdm = QString::number(i % 2 + 1);
            e.lqzy = QString::fromLatin1(majors[i]);
            e.kszt = e.lqzy == QLatin1String(" ?") ? QStringLiteral("0") : QStringLiteral("1");
            // 590 + i * 7 gives 590, 597, 604 and 611: the status line's highest 611 and lowest
            // 590, and 611 alone falls in the 610 - 619 band.
            e.score = 590.0 + i * 7;
            // Only this examinee is moved to 002, so filtering on that unit leaves one examinee,
            // the 611 score, at 100.00.
            if (i == 3)
                e.tddw = e.dqtddw = QStringLiteral("002");
            t.add(e);
        }
        ok = t.open();
    }
    TrackFixture t;
    bool ok = false;
};

// Flattens a table to one string per row, cells joined by '|'; a missing item becomes an empty
// cell so the columns stay in place.
QStringList rowTexts(const QTableWidget* table)
{
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << (table->item(r, c) ? table->item(r, c)->text() : QString());
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Describes the chart's first series as "label=value color" per slice. When there is no series, or
// the first one is not a pie, value(0) or the cast gives null and the single "<no pie>" entry
// makes the comparison fail readably.
QStringList pieSlices(QChartView* view)
{
    QStringList out;
    auto* pie = qobject_cast<QPieSeries*>(view->chart()->series().value(0));
    if (!pie)
        return { QStringLiteral("<no pie>") };
    for (QPieSlice* s : pie->slices())
        out << QStringLiteral("%1=%2 %3").arg(s->label()).arg(s->value()).arg(s->color().name());
    return out;
}

} // namespace

class StatFormTest : public QObject {
    Q_OBJECT
private slots:
    // The steps depend on their order: the chosen view (chart or table) carries over to the next
    // statistic, and the unit filter is left where the previous step put it.
    void showsEachStatisticAsChartOrTable()
    {
        Site s;
        QVERIFY(s.ok);
        MessageRecorder prompter(MessageRecorder::Icons::Recorded);
        TStatForm form(s.t.dm, s.t.lists.CurrentTDDWTable);
        form.SetPrompter(&prompter);
        form.show();
        QCOMPARE(form.windowTitle(), QStringLiteral("统计信息"));
        // Item 1 is the first unit, and index 0 is what the test later selects to leave the filter
        // off.
        QCOMPARE(form.unitBox()->count(), 3);
        QCOMPARE(form.unitBox()->itemText(1), QStringLiteral("001 本部"));
        // The table action stays disabled until a statistic is focused.
        QVERIFY(!form.tableAction()->isEnabled());

        // The chart is the default view: a pie, one slice per group in palette order.
        QVERIFY(form.focusStatistic(QStringLiteral("性别")));
        QVERIFY(form.showsChart());
        QCOMPARE(form.chartView()->chart()->title(), QStringLiteral("所有投档单位类考生性别比例统计图"));
        QCOMPARE(pieSlices(form.chartView()), QStringList({ "男 50.0%=2 #c0c0c0", "女 50.0%=2 #c0c0ff" }));
        QCOMPARE(form.statusText(0), QStringLiteral("共有考生：4"));

        // The table, kept as the view for the next statistic.
        form.tableAction()->trigger();
        QVERIFY(form.showsTable());
        // The table shows percentages with two decimals, while the pie labels show one.
        QCOMPARE(rowTexts(form.table()), QStringList({ "男|2| 50.00", "女|2| 50.00" }));
        QVERIFY(form.focusStatistic(QStringLiteral("预投基准分")));
        QVERIFY(form.showsTable());
        QCOMPARE(form.table()->horizontalHeaderItem(0)->text(), QStringLiteral("分数段"));
        // The top band comes first: one examinee of four (611) gives 25.00.
        QCOMPARE(rowTexts(form.table()).first(), QStringLiteral("610 - 619|1| 25.00"));
        QCOMPARE(form.statusText(1), QStringLiteral("最高分：611; 最低分：590"));

        // The unit filter recomputes the focused statistic.
        form.unitBox()->setCurrentIndex(2);
        QCOMPARE(rowTexts(form.table()), QStringList({ "610 - 619|1|100.00" }));

        // Majors: horizontal bars with the running totals of plan and count.
        form.unitBox()->setCurrentIndex(0);
        // The table view was kept from the earlier step, so the chart has to be asked for again
        // before the bar series can be checked.
        form.chartAction()->trigger();
        QVERIFY(form.focusStatistic(QStringLiteral("各专业录取进展")));
        // The cast gives null for any other series type, and the QVERIFY below stops the test
        // there.
        auto* bars = qobject_cast<QHorizontalBarSeries*>(form.chartView()->chart()->series().value(0));
        QVERIFY(bars);
        QCOMPARE(bars->barSets().size(), 2);
        QCOMPARE(bars->barSets()[1]->label(), QStringLiteral("预录取数"));
        QCOMPARE(bars->barSets()[1]->color().name(), QStringLiteral("#c0c0ff"));
        // The count set's third running total, 3, equals the three examinees that Site gives
        // status 1.
        QCOMPARE(bars->barSets()[1]->count(), 3);
        QCOMPARE(bars->barSets()[1]->at(2), 3.0);
        QCOMPARE(form.statusText(0), QStringLiteral("共有专业：4"));

        // A group node shows the empty page; nothing to show is a warning and keeps the view.
        QVERIFY(form.focusStatistic(QStringLiteral("成绩信息")));
        // A group node leaves neither view shown and disables the chart action.
        QVERIFY(!form.showsChart() && !form.showsTable());
        QVERIFY(!form.chartAction()->isEnabled());
        QVERIFY(form.focusStatistic(QStringLiteral("性别")));
        // Unit filter is off, yet this subject is absent, so a warning is recorded and the
        // previous 性别 chart stays on screen.
        QVERIFY(form.focusStatistic(QStringLiteral("01 语文")));
        QCOMPARE(prompter.shown,
            QStringList({ QStringLiteral("统计信息|此投档单位中不包含此科目。|%1").arg(int(MessageIcon::Warning)) }));
        QVERIFY(form.showsChart());
        QCOMPARE(form.chartView()->chart()->title(), QStringLiteral("所有投档单位类考生性别比例统计图"));

        // Printing needs the printed report: until then the action says so.
        QVERIFY(!form.printAction()->isEnabled());
        QString printed;
        form.SetPrintHandler([&](const QString& unit) { printed = unit; });
        QVERIFY(form.printAction()->isEnabled());
        form.printAction()->trigger();
        // The filter is on index 0, so the handler is given "全部" as the unit.
        QCOMPARE(printed, QStringLiteral("全部"));
        // After the print request the university database's bmxx table must hold at least one row.
        QVERIFY(s.t.dm.UnivConn().scalar(QStringLiteral("SELECT count(*) FROM bmxx")).toInt() > 0);
    }

    void fitsTheScreensAndIsPictured()
    {
        Site s;
        QVERIFY(s.ok);
        // A fresh form is made for each screen size, so no size or view carries over from the
        // previous pass.
        for (const QSize screen : { QSize(1024, 768), QSize(1366, 768) }) {
            TStatForm form(s.t.dm, s.t.lists.CurrentTDDWTable);
            form.resize(screen.width() - 40, screen.height() - 80);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QVERIFY(form.focusStatistic(QStringLiteral("专业1报考取向")));
            // The layout has to be able to shrink to the screen's width, whatever size the window
            // was given.
            QVERIFY(form.minimumSizeHint().width() <= screen.width());
            const QString dir = qEnvironmentVariable("ZELMAR_SCREENSHOT_DIR");
            // Pictures are taken only when the variable is set: chart, then table, then the 性别
            // pie, each after processing events so the layout is drawn.
            if (!dir.isEmpty()) {
                QApplication::processEvents();
                QVERIFY(QDir().mkpath(dir));
                const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
                QVERIFY(form.grab().save(QDir(dir).filePath(QStringLiteral("stat-chart-%1.png").arg(size))));
                form.tableAction()->trigger();
                QApplication::processEvents();
                QVERIFY(form.grab().save(QDir(dir).filePath(QStringLiteral("stat-table-%1.png").arg(size))));
                QVERIFY(form.focusStatistic(QStringLiteral("性别")));
                // The table view would otherwise be kept for 性别, so the chart is asked for before
                // the pie picture.
                form.chartAction()->trigger();
                QApplication::processEvents();
                QVERIFY(form.grab().save(QDir(dir).filePath(QStringLiteral("stat-pie-%1.png").arg(size))));
            }
        }
    }

    void thePrintedStatisticsArePreviewedAndSaved()
    {
        Site s;
        QVERIFY(s.ok);
        // The report tables for track 1/5/1 and all units are filled before the statistics report
        // is prepared from them.
        TrackStatistics(s.t.dm.UnivConn(), s.t.dm.Codes(),
            StatScope { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), QString(), kAllUnitsText })
            .FillReportTables();
        const ReportLayouts layouts = ReportLayouts::load(reportLayoutPath());
        TReportPreviewForm preview(prepareStatReport(layouts, s.t.dm, QStringLiteral("全部")));
        MessageRecorder prompter(MessageRecorder::Icons::Recorded);
        preview.SetPrompter(&prompter);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("stat.pdf"));
        preview.SetFileChooser([&] { return target; });
        preview.show();
        QCOMPARE(preview.windowTitle(), QStringLiteral("Report Preview")); // the print module's own title
        QVERIFY(preview.pageCount() >= 1);
        preview.pdfAction()->trigger();
        // More than 1000 bytes is taken as proof that a real PDF was written.
        QVERIFY(QFileInfo(target).size() > 1000);
        // A folder that does not exist: said, nothing written.
        const QString missing = dir.filePath(QStringLiteral("none/stat.pdf"));
        // Saving into a folder that does not exist gives exactly one message and leaves no file.
        preview.SetFileChooser([&] { return missing; });
        preview.pdfAction()->trigger();
        QCOMPARE(prompter.shown.size(), 1);
        QVERIFY(!QFile::exists(missing));
    }

    void theMenuItemOpensTheWindowOnceATrackIsOpen()
    {
        Site s;
        QVERIFY(s.ok);
        TKVMainForm main;
        MessageRecorder prompter(MessageRecorder::Icons::Recorded);
        main.SetPrompter(&prompter);
        main.AttachSession(s.t.dm, s.t.lists);
        // The actions are recomputed after the session is attached; only then is the statistics
        // action expected to be enabled.
        main.UpdateActions();
        QAction* stat = main.action(MainAction::Stat);
        QVERIFY(stat->isEnabled());
        // Triggering the action must open a TStatForm.
        QVERIFY(actionOpensWindow<TStatForm>(stat));
    }
};

QTEST_MAIN(StatFormTest)
#include "stat_form_test.moc"
