// Where a printed report goes: the output set-up window with its three destinations, the
// status window that counts the pages with each report module's texts, a PDF written whole or
// not at all when "取消" is pressed, and the printer path (a PDF-printing printer here). With
// ZELMAR_SCREENSHOT_DIR set it saves the set-up window at 1024x768 and 1366x768.

#include "message_recorder.h"
#include "reports/admin_reports.h"
#include "reports/report_layout.h"
#include "reports/statistics.h"
#include "track_fixture.h"
#include "ui/report_output_form.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Builds a track with three examinees, K1 to K3 (考生1 to 考生3), all with major "01", status "1" and
// scores 600, 601 and 602, then opens it. ok records whether opening worked, and each test checks
// it before using the site.
struct Site {
    Site()
    {
        for (int i = 0; i < 3; ++i) {
            Examinee e;
            e.ksh = QStringLiteral("K%1").arg(i + 1);
            e.xm = QStringLiteral("考生%1").arg(i + 1);
            e.lqzy = QStringLiteral("01");
            e.kszt = QStringLiteral("1");
            e.score = 600.0 + i;
            t.add(e);
        }
        ok = t.open();
    }
    // Loads the report layouts afresh on each call and prepares the progress report over the
    // fixture's data module.
    PreparedReport progress() { return prepareProgressReport(ReportLayouts::load(reportLayoutPath()), t.dm); }
    // The report tables are filled first, for PCDM 1, KLDM 5, JHXZ 1 over all units, and only then
    // is the statistics report prepared with the heading "全部". Preparing before filling would
    // build the report from empty tables.
    PreparedReport statistics()
    {
        TrackStatistics(t.dm.UnivConn(), t.dm.Codes(),
            StatScope { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), QString(), kAllUnitsText })
            .FillReportTables();
        return prepareStatReport(ReportLayouts::load(reportLayoutPath()), t.dm, QStringLiteral("全部"));
    }
    TrackFixture t;
    bool ok = false;
};

// Returns the whole file, or an empty array when it cannot be opened. A missing file then simply
// fails the startsWith("%PDF") checks below.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class ReportOutputFormTest : public QObject {
    Q_OBJECT
private slots:
    // The admin module (LQJZReport) has Chinese texts, and both print modules have English ones.
    // %p in the page texts stands for the page number, as the printer test shows with "Printing
    // page 1".
    void eachModuleKeepsItsOwnTitles()
    {
        const ReportEngineTexts admin = reportEngineTexts(QStringLiteral("LQJZReport"));
        QCOMPARE(QStringList({ admin.output, admin.status, admin.preview, admin.generating, admin.printing }),
            QStringList({ "输出选项", "报表状态", "报表预览", "生成第 %p 页", "打印第 %p 页" }));
        for (const char* name : { "TDDReport", "StatReport" }) {
            const ReportEngineTexts print = reportEngineTexts(QString::fromLatin1(name));
            QCOMPARE(QStringList({ print.output, print.status, print.preview, print.generating, print.printing }),
                QStringList(
                    { "Output Options", "Report Status", "Report Preview", "Generating page %p", "Printing page %p" }));
        }
    }

    // Button ids follow ReportDestination, so button(int(File)) picks "文件". Choosing it enables
    // the format box. The buttons read 确定/取消 and never OK/Cancel.
    void theSetUpWindowPreviewsByDefaultAndOffersAFileFormat()
    {
        QPrinter printer(QPrinter::HighResolution);
        TReportOutputForm form(reportEngineTexts(QStringLiteral("LQJZReport")), printer);
        QCOMPARE(form.windowTitle(), QStringLiteral("输出选项"));
        QCOMPARE(form.choice().destination, ReportDestination::Preview);
        QVERIFY(!form.format()->isEnabled());
        QStringList texts;
        for (QAbstractButton* b : form.destinations()->buttons())
            texts << b->text();
        QCOMPARE(texts, QStringList({ "打印机", "打印预览", "文件" }));
        form.destinations()->button(int(ReportDestination::File))->click();
        QVERIFY(form.format()->isEnabled());
        QVERIFY(!form.copies()->isEnabled()); // copies are the printer's
        QCOMPARE(form.choice().destination, ReportDestination::File);
        QStringList buttons;
        for (const QPushButton* b : form.findChildren<QPushButton*>())
            buttons << b->text();
        QVERIFY(buttons.contains(QStringLiteral("确定")) && buttons.contains(QStringLiteral("取消")));
        QVERIFY(!buttons.contains(QStringLiteral("OK")) && !buttons.contains(QStringLiteral("Cancel")));

        const QString dir = qEnvironmentVariable("ZELMAR_SCREENSHOT_DIR");
        // The form's minimum size must fit each screen even when no screenshots are taken. The
        // grab happens only when the directory variable is set.
        for (const QSize screen : { QSize(1024, 768), QSize(1366, 768) }) {
            form.show();
            QVERIFY(form.minimumSizeHint().width() <= screen.width());
            QVERIFY(form.minimumSizeHint().height() <= screen.height());
            if (!dir.isEmpty()) {
                QVERIFY(QDir().mkpath(dir));
                const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
                QVERIFY(form.grab().save(QDir(dir).filePath(QStringLiteral("report-output-%1.png").arg(size))));
            }
        }
    }

    // One report is written three times to the same target: a normal run, a run cancelled on its
    // first page, and a run into a folder that does not exist.
    void aFileIsWrittenWholeOrNotAtAll()
    {
        Site s;
        QVERIFY(s.ok);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("progress")); // ".pdf" is added
        MessageRecorder prompter(MessageRecorder::Icons::Recorded);
        QStringList seen;
        ReportOutputRun run;
        run.prompter = &prompter;
        run.caption = QStringLiteral("打印录取进展");
        run.chooseFile = [&] { return target; };
        // Records window title and page for each page the status window reports. A single "报表状态|1"
        // means the three-examinee progress report is one page and uses the admin module's texts.
        run.watch = [&](TReportStatusForm& status, int page) {
            seen << status.windowTitle() + QLatin1Char('|') + QString::number(page);
        };
        QPrinter printer;
        RunReportOutput(s.progress(), { ReportDestination::File }, printer, run);
        QCOMPARE(seen, QStringList({ "报表状态|1" }));
        QVERIFY(contents(target + QStringLiteral(".pdf")).startsWith("%PDF"));
        QVERIFY(prompter.shown.isEmpty());

        // "取消" on the first page: the file there before stays as it was, nothing is said.
        QFile old(target + QStringLiteral(".pdf"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("kept");
        old.close();
        run.watch = [](TReportStatusForm& status, int) { status.cancelButton()->click(); };
        RunReportOutput(s.progress(), { ReportDestination::File }, printer, run);
        QCOMPARE(contents(target + QStringLiteral(".pdf")), QByteArray("kept"));
        QVERIFY(prompter.shown.isEmpty());
        // Only the kept file is left in the folder, so the cancelled run leaves no partial or
        // extra file beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({ "progress.pdf" }));

        // A folder that does not exist: said under the caller's caption.
        run.watch = {};
        run.chooseFile = [&] { return dir.filePath(QStringLiteral("none/progress.pdf")); };
        RunReportOutput(s.progress(), { ReportDestination::File }, printer, run);
        // Exactly one message, and it carries run.caption, not a fixed title.
        QCOMPARE(prompter.shown.size(), 1);
        QVERIFY(prompter.shown.first().contains(QStringLiteral("打印录取进展")));
    }

    // The printer prints to a PDF file, so the pages can be checked on disk without a real device.
    void thePrinterGetsThePagesWithThePrintModulesTexts()
    {
        Site s;
        QVERIFY(s.ok);
        QTemporaryDir dir;
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath(QStringLiteral("printed.pdf")));
        QStringList seen;
        ReportOutputRun run;
        run.watch = [&](TReportStatusForm& status, int page) {
            // The test itself calls pageStarted so that the status text is set. Page 1 with the
            // print module's texts reads "Printing page 1".
            status.pageStarted(page);
            seen << status.windowTitle() + QLatin1Char('|') + status.text();
        };
        // Printer destination with 2 copies. The copy count must reach the QPrinter, which is
        // checked after the run.
        ReportOutputChoice choice { ReportDestination::Printer, 2, true, false };
        RunReportOutput(s.statistics(), choice, printer, run);
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first(), QStringLiteral("Report Status|Printing page 1"));
        QCOMPARE(printer.copyCount(), 2);
        QVERIFY(contents(dir.filePath(QStringLiteral("printed.pdf"))).startsWith("%PDF"));
    }
};

QTEST_MAIN(ReportOutputFormTest)
#include "report_output_form_test.moc"
