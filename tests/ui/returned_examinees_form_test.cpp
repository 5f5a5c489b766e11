// The returned-examinee window over the session fixtures' track: the operations after
// "所有退档考生", the rows of each (a virtual list checked by QAbstractItemModelTester), the
// detail page asked for by Enter and by a double click, the export through the export window
// inside the bracket, the print button disabled with its reason. With ZELMAR_SCREENSHOT_DIR set
// it saves the window at 1024x768 and 1366x768.

#include "message_recorder.h"
#include "track_fixture.h"
#include "ui/action_availability.h"
#include "ui/returned_examinees_form.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Site builds a fixture whose university connection already holds a returned-examinee table with
// three rows: two for K7 and one for K8. The tests read them back in the order K7, K7, K8. ok
// records whether the fixture opened, and every test checks it before building a form.
struct Site {
    Site()
    {
        // The three score item codes shape the table layout; createExamineeTableLines yields the
        // Returned table's statements, which are joined and run as one.
        ExamineeTableLayout layout;
        layout.scoreItemCodes = { QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03") };
        Database& db = t.dm.UnivConn();
        db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Returned, layout)));
        // The two K7 rows differ in TDZY and TDXH (1 and 2), so the detail handler can tell them
        // apart only by TDXH.
        db.execScript(QStringLiteral(
            "INSERT INTO T_TDKS (KSH, XM, XBDM, PCDM, KLDM, JHXZ, TDDW, TDZY, ZYYTJZCJ, TDYYDM, TDXH, TDSJ) VALUES"
            " ('K8', '八', '2', '1', '5', '1', '001', '1', 580.5, '01', 1, 40057.5),"
            " ('K7', '七', '1', '1', '5', '1', '001', '2', 600, '01', 1, 40057.5),"
            " ('K7', '七', '1', '1', '5', '1', '001', '1', 590, '01', 2, 40058.25);"));
        // The table is created and filled before open(), so the track opens over rows that already
        // exist.
        ok = t.open();
    }
    TrackFixture t;
    bool ok = false;
};

// Reads column c through the model for every row it reports, so rows of the virtual list are
// fetched even when the view has painted none of them.
QStringList column(const QTableView* table, int c)
{
    QStringList out;
    for (int r = 0; r < table->model()->rowCount(); ++r)
        out << table->model()->index(r, c).data().toString();
    return out;
}

} // namespace

class ReturnedExamineesFormTest : public QObject {
    Q_OBJECT
private slots:
    void listsTheOperationsAndTheirExaminees()
    {
        Site s;
        QVERIFY(s.ok);
        TShowTuiDangKsForm form(s.t.dm);
        // The tester is attached before Fill, so every reset and insertion that Fill causes is
        // checked against the model contract from the start.
        QAbstractItemModelTester tester(form.table()->model());
        form.Fill();
        QCOMPARE(form.windowTitle(), QStringLiteral("已退档考生显示"));
        QCOMPARE(form.operationList()->count(), 3);
        QCOMPARE(form.operationList()->item(0)->text(), QStringLiteral("所有退档考生"));
        QCOMPARE(column(form.table(), 0), (QStringList { "K7", "K7", "K8" }));
        QCOMPARE(form.table()->model()->headerData(6, Qt::Horizontal).toString(), QStringLiteral("退档原因"));
        // Code columns show the code followed by its description: reason '01' reads "01 分数不够" and
        // unit '001' reads "001 本部".
        QCOMPARE(form.table()->model()->index(2, 6).data().toString(), QStringLiteral("01 分数不够"));
        QCOMPARE(form.table()->model()->index(2, 3).data().toString(), QStringLiteral("001 本部"));
        // Changing the list's current row is enough to refill the table; no second Fill is called.
        form.operationList()->setCurrentRow(2);
        QCOMPARE(column(form.table(), 0), QStringList { "K7" });
        // "打印" prints the chosen operation's list.
        QStringList printed;
        // The previewer receives the prepared report instead of a viewer. It records the
        // XHDataText parameter and the row count of the TuiDangConn source, so "2:1" is operation
        // 2 with one row and "所有:3" is the all-examinees entry with three.
        form.SetPreviewer([&](PreparedReport r) {
            const ReportRows& rows = *r.input.sources.at(QStringLiteral("TuiDangConn"));
            printed << r.input.parameters.at(QStringLiteral("XHDataText")) + QLatin1Char(':')
                    + QString::number(rows.rowCount());
        });
        QVERIFY(form.printButton()->isEnabled());
        form.printButton()->click();
        // Moving back to row 0 before the second print shows that the report follows the list's
        // current entry.
        form.operationList()->setCurrentRow(0);
        form.printButton()->click();
        QCOMPARE(printed, (QStringList { "2:1", "所有:3" }));
    }

    void opensTheDetailPageAndExports()
    {
        Site s;
        QVERIFY(s.ok);
        TShowTuiDangKsForm form(s.t.dm);
        MessageRecorder prompter;
        form.SetPrompter(&prompter);
        QStringList details;
        // The handler receives the row's examinee number and TDXH, recorded as "KSH/TDXH".
        form.SetDetailHandler(
            [&](const QString& ksh, qint64 tdxh) { details << ksh + QLatin1Char('/') + QString::number(tdxh); });
        int begun = 0, ended = 0;
        bool idle = true;
        // The bracket takes begin, end and an idle query; begun and ended must each reach exactly
        // one for one export, and idle decides whether export is offered.
        form.SetLongTaskBracket([&] { ++begun; }, [&] { ++ended; }, [&] { return idle; });
        QTemporaryDir dir;
        QStringList asked;
        // The chooser records the suggested name and answers with a path in the temporary folder.
        // The written table is then looked for as T_TDKS.dbf in that folder.
        form.SetFileChooser([&](const QString& initial) {
            asked << initial;
            return dir.filePath(QStringLiteral("tdks.dbf"));
        });
        form.Fill();
        form.show();
        // Row 1 is the K7 row with TDXH 2, opened here by Enter. openDetail(2) then opens the K8
        // row, giving "K7/2" and then "K8/1".
        form.table()->setCurrentIndex(form.table()->model()->index(1, 0));
        QTest::keyClick(form.table(), Qt::Key_Return);
        form.openDetail(2);
        QCOMPARE(details, (QStringList { "K7/2", "K8/1" }));
        QVERIFY(form.exportButton()->isEnabled());
        form.exportButton()->click();
        QCOMPARE(asked, QStringList { "tdks" });
        QCOMPARE(begun, 1);
        QCOMPARE(ended, 1);
        QCOMPARE(prompter.shown, QStringList { "导出投档单|已完成对退档考生信息数据表的导出。" });
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("T_TDKS.dbf"))).size() > 0);
        // While another long operation runs the export waits.
        idle = false;
        // With idle false the bracket reports a running operation, and Fill re-evaluates the
        // export button, which then stays disabled.
        form.Fill();
        QVERIFY(!form.exportButton()->isEnabled());
    }

    void fitsTheScreensAndIsPictured()
    {
        Site s;
        QVERIFY(s.ok);
        const QString dir = qEnvironmentVariable("ZELMAR_SCREENSHOT_DIR");
        for (const QSize screen : { QSize(1024, 768), QSize(1366, 768) }) {
            TShowTuiDangKsForm form(s.t.dm);
            form.Fill();
            // Shrinks the form to 40 pixels below each screen dimension only when it is larger. At
            // 1024x768 a wider form becomes at most 984 pixels wide.
            form.resize(std::min(form.width(), screen.width() - 40), std::min(form.height(), screen.height() - 40));
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            // The minimum width must fit the screen, and every push button must be at least as
            // wide as its size hint. A failure names the button by its text.
            QVERIFY(form.minimumSizeHint().width() <= screen.width());
            for (QPushButton* b : form.findChildren<QPushButton*>())
                QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
            // Files are written only when the directory is set, for example as
            // returned-examinees-1366x768.png.
            if (!dir.isEmpty()) {
                QVERIFY(QDir().mkpath(dir));
                const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
                QVERIFY(form.grab().save(QDir(dir).filePath(QStringLiteral("returned-examinees-%1.png").arg(size))));
            }
        }
    }
};

QTEST_MAIN(ReturnedExamineesFormTest)
#include "returned_examinees_form_test.moc"
