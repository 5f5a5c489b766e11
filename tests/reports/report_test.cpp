// The printed reports read back from their PDF files with pdftotext: the examinee list prints
// the main window's list in order under headings repeated on every page, the statistics print
// their tables, the layout file's faults name the file, and a PDF that cannot be completed
// leaves nothing at its target.
#include "common/states.h"
#include "reports/admin_reports.h"
#include "reports/examinee_list_rows.h"
#include "reports/pdf_text_map.h"
#include "reports/report_jobs.h"
#include "reports/request_reports.h"
#include "reports/statistics.h"
#include "store/examinee_tables.h"
#include "sync/plan_change_request.h"
#include "sync/special_delivery_request.h"
#include "track_fixture.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Same single application as the notices test, named after this binary.
void ensureGui()
{
    static int argc = 1;
    static char name[] = "reports_report_test";
    static char* argv[] = { name, nullptr };
    static QGuiApplication* app = QGuiApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
    (void)app;
}

// The pages of a PDF as text (pdftotext -layout), as extracted: no folding of any character.
QStringList pdfPages(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), path, QStringLiteral("-") });
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return { QStringLiteral("<pdftotext failed>") };
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    // Columns come out as runs of blanks: one blank is enough to tell them apart.
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    for (QString& page : pages)
        page.replace(blanks, QStringLiteral(" "));
    return pages;
}

// Tests that read PDFs back skip themselves when the program is not on the PATH.
bool havePdfToText()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty();
}

// Examinees, a temporary folder and the report layouts loaded from the layout file. Members are
// built in declaration order, so the layouts load before the constructor body creates the GUI
// application.
struct ListSite {
    TrackFixture t;
    QTemporaryDir dir;
    ReportLayouts layouts = ReportLayouts::load(reportLayoutPath());

    explicit ListSite(int examinees)
    {
        ensureGui();
        for (int i = 0; i < examinees; ++i) {
            Examinee e;
            // Numbers are padded to three digits (K000, K001, …) and scores rise by one per
            // examinee: 500, 501, ….
            e.ksh = QStringLiteral("K%1").arg(i, 3, 10, QLatin1Char('0'));
            e.xm = QStringLiteral("考生%1").arg(i);
            e.score = 500.0 + i;
            t.add(e);
        }
        // The print layout: number, name, baseline; the rest hidden.
        t.dm.UnivConn().execScript(
            QStringLiteral("UPDATE T_TDDZDXHKD SET DYWZ = -1;"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 0, DYKD = 120 WHERE upper(ZDDH) = 'KSH';"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 1, DYKD = 3 WHERE upper(ZDDH) = 'XM';"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 2, DYKD = 90 WHERE upper(ZDDH) = 'ZYYTJZCJ';"));
        t.lists.setLayoutChoice(TrackLists::LayoutChoice::CatalogueAll);
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

} // namespace

TEST(Reports, ExamineeListPrintsTheShownListInOrderWithHeadingsOnEveryPage)
{
    if (!havePdfToText())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    ListSite s(80);
    ASSERT_TRUE(s.t.open());
    // Sorted by the baseline, as the grid can show them: not the order of examinee numbers.
    ASSERT_GE(s.t.column("ZYYTJZCJ"), 0);
    s.t.lists.SortKS(s.t.column("ZYYTJZCJ"));
    const PreparedReport prepared = prepareExamineeList(s.layouts, s.t.dm, s.t.lists);
    // Only the three fields with a print position become columns.
    ASSERT_EQ(prepared.input.columns.size(), 3u);
    const ReportRows& source = *prepared.input.sources.at(QStringLiteral("TDDConn"));
    // Row 0 of the report's source is the list's first entry, so the rows follow the list as shown
    // rather than the table.
    EXPECT_EQ(source.text(0, 0), s.t.lists.CurrentKSList[0]->Ksh);
    // The name's width of 3 is raised to the 8-pixel minimum and given in inches at 96 pixels per
    // inch: 8/96.
    EXPECT_DOUBLE_EQ(prepared.input.columns[1].width, 8 / 96.0); // at least 8 pixels
    const ReportOutcome outcome = writeReportPdf(s.path("list.pdf"), prepared.report, prepared.input);
    EXPECT_EQ(outcome.rows, 80);
    EXPECT_EQ(outcome.warnings,
        QStringList({ QStringLiteral("字体“宋体”没有安装，改用“%1”。").arg(defaultReportFontFamily()) }));
    const QStringList pages = pdfPages(s.path("list.pdf"));
    // The page count the writer reports must equal the pages pdftotext finds. Eighty rows need at
    // least three pages.
    ASSERT_EQ(pages.size(), outcome.pages);
    ASSERT_GE(pages.size(), 3);
    EXPECT_TRUE(pages[0].contains(QStringLiteral("某省考生投档单"))) << pages[0].toStdString();
    EXPECT_TRUE(pages[0].contains(QStringLiteral("批次: 1 本科一批")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("投档单位: 全部")));
    QStringList printed;
    for (int p = 0; p < pages.size(); ++p) {
        const QString& page = pages[p];
        EXPECT_TRUE(page.contains(QStringLiteral("考生号"))) << "page " << p;
        // Blanks are removed before the search, so a page number split by spacing, such as "第 2
        // 页", still matches "第2页".
        EXPECT_TRUE(QString(page).remove(QLatin1Char(' ')).contains(QStringLiteral("第%1页").arg(p + 1)))
            << "page " << p;
        for (const QString& line : page.split(QLatin1Char('\n'))) {
            // A line whose first word starts with K is a data row. Its first word is the number
            // and its last word the baseline, e.g. "K079/579".
            const QString word = line.trimmed().section(QLatin1Char(' '), 0, 0);
            if (word.startsWith(QLatin1Char('K')))
                printed << word + QLatin1Char('/') + line.trimmed().section(QLatin1Char(' '), -1);
        }
    }
    QStringList expected;
    for (const TKSItem* ks : s.t.lists.CurrentKSList)
        expected << ks->Ksh + QLatin1Char('/') + QString::number(ks->ZyytJzCj);
    EXPECT_EQ(printed, expected) << pages[0].toStdString();
    // The first entry is not the first examinee inserted, so the comparison checks the sorted
    // order and not insertion order.
    EXPECT_NE(expected.first(), QStringLiteral("K000/500"));
}

TEST(Reports, AnEmptyListPrintsItsHeadingsOnly)
{
    if (!havePdfToText())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    ListSite s(3);
    ASSERT_TRUE(s.t.open());
    // Choosing the second unit empties the list while leaving the report's headings to print.
    s.t.lists.UnitMenuChosen(1); // unit 002 has nobody
    ASSERT_TRUE(s.t.lists.CurrentKSList.empty());
    const PreparedReport prepared = prepareExamineeList(s.layouts, s.t.dm, s.t.lists, QStringLiteral("空名单"));
    // Even with no rows, the report still prints one page.
    EXPECT_EQ(writeReportPdf(s.path("empty.pdf"), prepared.report, prepared.input).pages, 1);
    const QStringList pages = pdfPages(s.path("empty.pdf"));
    ASSERT_EQ(pages.size(), 1);
    EXPECT_TRUE(pages[0].contains(QStringLiteral("空名单")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("投档单位: 002 分校")));
    EXPECT_TRUE(pages[0].contains(QStringLiteral("考生号")));
    EXPECT_FALSE(pages[0].contains(QStringLiteral("K00")));
}

TEST(Reports, StatisticsPrintTheirReportTables)
{
    if (!havePdfToText())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    ListSite s(5);
    ASSERT_TRUE(s.t.open());
    // The statistics tables must be filled before the report is prepared, because the report
    // prints them.
    TrackStatistics(s.t.dm.UnivConn(), s.t.dm.Codes(),
        StatScope { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), QString(), kAllUnitsText })
        .FillReportTables();
    const PreparedReport prepared = prepareStatReport(s.layouts, s.t.dm, QStringLiteral("全部"));
    writeReportPdf(s.path("stat.pdf"), prepared.report, prepared.input);
    const QString text = pdfPages(s.path("stat.pdf")).join(QLatin1Char('\f'));
    // The five baselines 500–504 all fall in the band "500 - 509", and the total counts all five
    // examinees.
    for (const char* expected : { "某省考生统计信息", "投档单位: 全部", "所占比例(%)", "男", "500 - 509", "共有考生：5",
             "001-01 计算机科学与技术", "总 计", "报考专业满足率", "第1专业" })
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
    // The sections must appear in this order: sex, then baseline, then the first major's choices.
    EXPECT_LT(text.indexOf(QStringLiteral("性别")), text.indexOf(QStringLiteral("预投基准分")));
    EXPECT_LT(text.indexOf(QStringLiteral("预投基准分")), text.indexOf(QStringLiteral("专业1报考取向")));
}

TEST(Reports, RequestsPrintTheirChangedRowsAndExaminees)
{
    if (!havePdfToText())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    ListSite s(0);
    ASSERT_TRUE(s.t.open());
    Database& db = s.t.dm.UnivConn();
    std::vector<PlanChangeRow> page = PlanChangePendingPage(db);
    // Only the first pending row changes. Storing it alongside its original lets the report print
    // it as a changed row.
    PlanChangeRow changed = page.front();
    changed.xgzxs = 3;
    StorePlanChangeRow(db, changed, &page.front());
    ApplyAcceptedPlanChange(db, 6);
    const PreparedReport plan = preparePlanChangeReport(s.layouts, s.t.dm, 6, "6", "2026年7月1日 9:05");
    // Only the changed row is printed, not every row of the plan.
    EXPECT_EQ(writeReportPdf(s.path("plan.pdf"), plan.report, plan.input).rows, 1); // changed rows only
    const QString planText = pdfPages(s.path("plan.pdf")).join(QLatin1Char('\f'));
    for (const char* expected : { "某省计划修改请求列表", "请求编号: 6", "2026年7月1日 9:05", "1 本科一批", "001 本部",
             "计算机科学与技术", "否", "3" })
        EXPECT_TRUE(planText.contains(QString::fromUtf8(expected))) << expected;

    SpecialDeliveryRow row;
    row.ksh = QStringLiteral("24110100000007");
    row.xm = QStringLiteral("张三");
    row.pcdm = QStringLiteral("1");
    row.kldm = QStringLiteral("5");
    row.jhxz = QStringLiteral("1");
    row.tddw = QStringLiteral("002");
    // A null previous row stores the row as new. The report below is prepared for a request not
    // yet sent, numbered -1 and shown as "无".
    StoreSpecialDeliveryRow(db, row, nullptr);
    const PreparedReport pending = prepareSpecialDeliveryReport(s.layouts, s.t.dm, -1, "无", "尚未提交");
    EXPECT_EQ(writeReportPdf(s.path("pjtd.pdf"), pending.report, pending.input).rows, 1);
    const QString text = pdfPages(s.path("pjtd.pdf")).join(QLatin1Char('\f'));
    for (const char* expected :
        { "某省批件投档请求考生名单", "请求编号: 无", "尚未提交", "24110100000007", "张三", "002 分校", "投档单位" })
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
}

// Printed fields the grid does not show are read apart, once, and matched to the examinees by
// number: codes decoded as the grid would, in the list's order; the print-layout window's
// sample reads the first listed examinee only.
TEST(Reports, PrintedFieldsTheGridLacksAreReadApart)
{
    TrackFixture t;
    for (int i = 0; i < 3; ++i) {
        Examinee e;
        e.ksh = QStringLiteral("K%1").arg(i);
        e.xm = QStringLiteral("考生%1").arg(i);
        e.xbdm = QString::number(i % 2 + 1);
        e.score = 500.0 + i;
        t.add(e);
    }
    // XBDM and BZ are hidden from the grid by their WZSY of -1 but get print positions 1 and 2.
    // That makes the report read them on its own.
    t.dm.UnivConn().execScript(QStringLiteral("UPDATE T_TDDZDXHKD SET DYWZ = -1;"
                                              "UPDATE T_TDDZDXHKD SET WZSY = -1 WHERE upper(ZDDH) IN ('XBDM', 'BZ');"
                                              "UPDATE T_TDDZDXHKD SET DYWZ = 0 WHERE upper(ZDDH) = 'KSH';"
                                              "UPDATE T_TDDZDXHKD SET DYWZ = 1 WHERE upper(ZDDH) = 'XBDM';"
                                              "UPDATE T_TDDZDXHKD SET DYWZ = 2 WHERE upper(ZDDH) = 'BZ';"));
    ASSERT_TRUE(t.open());
    // The grid really lacks the sex field, so its printed value has to come from the separate
    // read.
    ASSERT_LT(t.column("XBDM"), 0);
    ASSERT_GE(t.column("ZYYTJZCJ"), 0);
    t.lists.SortKS(t.column("ZYYTJZCJ")); // not the order the extra fields are read in
    const PreparedReport prepared
        = prepareExamineeList(ReportLayouts::load(reportLayoutPath()), t.dm, t.lists, QStringLiteral("名单"));
    const ReportRows& rows = *prepared.input.sources.at(QStringLiteral("TDDConn"));
    QStringList printed;
    for (int r = 0; r < rows.rowCount(); ++r)
        printed << rows.text(r, 0) + QLatin1Char('|') + rows.text(r, 1) + QLatin1Char('|') + rows.text(r, 2);
    QStringList expected;
    for (const TKSItem* ks : t.lists.CurrentKSList)
        expected << ks->Ksh
                + (ks->Ksh == QLatin1String("K1") ? QStringLiteral("|女|备注") : QStringLiteral("|男|备注"));
    EXPECT_EQ(printed, expected);
    EXPECT_NE(t.lists.CurrentKSList.front()->Ksh, QStringLiteral("K0"));

    std::vector<LayoutRow> columns { { 0, QStringLiteral("BZ"), QStringLiteral("备注"), QString(), QStringLiteral("S"),
        150 } };
    // The last argument asks for the sample the print-layout window shows, which reads only the
    // first listed examinee.
    const ExamineeListRows sample(t.dm, t.lists, columns, true);
    ASSERT_EQ(sample.rowCount(), 1);
    EXPECT_EQ(sample.text(0, 0), QStringLiteral("备注"));
}

TEST(Reports, PrintLayoutPlacesColumnsByPosition)
{
    TrackFixture t;
    Database& db = t.dm.UnivConn();
    // Catalogue order by XH: KSH, XM, then others. Two fields ask for position 0 (the later
    // takes it), one for a position beyond the catalogue (last), one is hidden.
    db.execScript(QStringLiteral("UPDATE T_TDDZDXHKD SET DYWZ = -1;"
                                 "UPDATE T_TDDZDXHKD SET DYWZ = 0 WHERE upper(ZDDH) IN ('KSH', 'XM');"
                                 "UPDATE T_TDDZDXHKD SET DYWZ = 999 WHERE upper(ZDDH) = 'ZYYTJZCJ';"
                                 "UPDATE T_TDDZDXHKD SET DYWZ = 1 WHERE upper(ZDDH) = 'KSZT';"));
    QStringList names;
    for (const PrintColumn& c : printLayout(db, QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1")))
        names << c.name;
    EXPECT_EQ(names, QStringList({ "XM", "KSZT", "KSH", "ZYYTJZCJ" }));
}

TEST(Reports, LayoutFileFaultsNameTheFileAndReport)
{
    // Returns the message of a ReportLayoutError, or a marker when f returns normally. Any other
    // exception passes through and fails the test.
    const auto message = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const ReportLayoutError& e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    };
    EXPECT_TRUE(message([] {
        ReportLayouts::load(QStringLiteral("/nonexistent/ZelmarReports.layout"));
    }).contains(QStringLiteral("/nonexistent/ZelmarReports.layout")));
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        { "report A\nband B data height 0.2\n", "ZelmarReports.layout 第 2 行（报表 A）" },
        { "report A\npage 8 11\nband T title height 1\n  text X x 0 y 0 w 1\n",
            "第 4 行（报表 A）有误: X 缺少 x、y、w 或 h" },
        { "report A\nband T title height 1\n  text X x 0 y 0 w 1 h 1 value \"open\n", "引号不成对" },
        { "text X x 0\n", "第 1 行（报表 -）" },
        { "report A\nreport A\n", "报表 A 重复" },
    };
    for (const auto& c : cases) {
        const QString m = message([&] { ReportLayouts::parse(QString::fromUtf8(c.text), kReportLayoutFile); });
        EXPECT_TRUE(m.contains(QString::fromUtf8(c.expected))) << c.text << " -> " << m.toStdString();
    }
    // Parsing one empty report succeeds, so the lookup of a report the file lacks is what raises
    // the error.
    const ReportLayouts layouts = ReportLayouts::parse(QStringLiteral("report A\n"), kReportLayoutFile);
    EXPECT_EQ(message([&] { layouts.report(QStringLiteral("TDDReport")); }),
        QStringLiteral("报表格式文件 ZelmarReports.layout 中没有报表 TDDReport"));
}

TEST(Reports, AnUnfinishedPdfLeavesTheTargetAsItWas)
{
    ensureGui();
    QTemporaryDir dir;
    const ReportLayouts layouts = ReportLayouts::load(reportLayoutPath());
    ReportDef report = layouts.report(QStringLiteral("StatReport"));
    // Moving and removing components by name, as the rank-mode request list does.
    ASSERT_TRUE(report.removeItem(QStringLiteral("TDDWText")));
    ASSERT_FALSE(report.removeItem(QStringLiteral("TDDWText")));
    report.item(QStringLiteral("PCText"))->x = 2.9;

    // Rows that throw at row 300 of 500 make the writer fail after it has already started laying
    // out pages.
    struct FailingRows : ReportRows {
        int rowCount() const override { return 500; }
        int fieldIndex(const QString&) const override { return 0; }
        QString text(int row, int) const override
        {
            if (row == 300)
                throw ZelmarError(QStringLiteral("row source failed"));
            return QStringLiteral("行%1").arg(row);
        }
    } rows;
    ReportInput input;
    input.sources[QStringLiteral("BMXXConn")] = &rows;
    const QString target = dir.filePath(QStringLiteral("stat.pdf"));
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The target already holds other content, which must still be there after the failed
        // write.
        old.write("previous report");
    }
    EXPECT_THROW(writeReportPdf(target, report, input), ZelmarError);
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("previous report"));
    // No temporary file is left beside the target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({ "stat.pdf" }));
    // A folder that does not exist: a clear error and no file.
    EXPECT_THROW(writeReportPdf(dir.filePath(QStringLiteral("missing/stat.pdf")), report, input), ReportError);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing/stat.pdf"))));
}

// Ideographs the CJK font draws with the glyph of a radical come back from the PDF as the
// ideographs printed, never as the radicals.
TEST(Reports, CjkTextExtractsAsPrinted)
{
    if (!havePdfToText())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    ensureGui();
    QTemporaryDir dir;
    ReportDef report = ReportLayouts::load(reportLayoutPath()).report(QStringLiteral("StatReport"));
    ReportInput input;
    const QString printed = QStringLiteral("学生页面大马门长车黄贝青鱼西见言食飞走");
    input.parameters[QStringLiteral("TitleDataText")] = printed;
    input.parameters[QStringLiteral("TDDWDataText")] = QStringLiteral("一人口土女子山工心日月木水火");
    writeReportPdf(dir.filePath(QStringLiteral("cjk.pdf")), report, input);
    const QString text = pdfPages(dir.filePath(QStringLiteral("cjk.pdf"))).join(QLatin1Char('\f'));
    EXPECT_TRUE(text.contains(printed)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("一人口土女子山工心日月木水火"))) << text.toStdString();
    // U+2E80–U+2FDF covers the CJK Radicals Supplement and Kangxi Radicals blocks. Any character
    // from them means a radical leaked into the extracted text.
    for (const QChar c : text)
        EXPECT_FALSE(c.unicode() >= 0x2E80 && c.unicode() <= 0x2FDF) << "radical U+" << std::hex << int(c.unicode());
}

TEST(Reports, TextMapMendRenamesRadicalDestinationsOnly)
{
    ensureGui();
    EXPECT_EQ(int(ideographForRadical(0x2F63)), int(u'生')); // Kangxi radical: its decomposition
    EXPECT_EQ(int(ideographForRadical(0x2EDA)), int(u'页')); // supplement: the shared glyph
    // A character that is already an ideograph has no entry and gives 0.
    EXPECT_EQ(int(ideographForRadical(u'生')), 0);
    // Sources are never renamed; a range of several codes counts on from its first and is
    // left alone; arrays and single entries are renamed.
    QByteArray map("stream\nbegincmap\n1 beginbfchar\n<2F63> <2F63>\nendbfchar\n"
                   "3 beginbfrange\n<0001> <0003> [<5B66> <2F63> <2EDA>]\n<0004> <0004> <2F24>\n"
                   "<0005> <0006> <2F24>\nendbfrange\nendcmap\n<2F63> outside\n");
    const QByteArray expected("stream\nbegincmap\n1 beginbfchar\n<2F63> <751F>\nendbfchar\n"
                              "3 beginbfrange\n<0001> <0003> [<5B66> <751F> <9875>]\n<0004> <0004> <5927>\n"
                              "<0005> <0006> <2F24>\nendbfrange\nendcmap\n<2F63> outside\n");
    // Four destinations are renamed: one in bfchar, two in the array and the one-code range. The
    // range 0005–0006 and everything outside begincmap…endcmap stay as they were.
    EXPECT_EQ(repairPdfTextMaps(map.data(), map.size()), 4);
    EXPECT_EQ(map, expected);
}

// The admission progress counts each major's placed examinees with their highest and lowest
// baseline; the returned list prints one operation, or all of them ("所有").
TEST(Reports, ProgressAndReturnedListsPrintTheTrack)
{
    if (!havePdfToText())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    ListSite s(0);
    // Two pre-admitted examinees in major 01 give the progress row its count of two placed, with
    // 612.5 highest and 598 lowest.
    for (const auto& [ksh, score] : { std::pair { "P1", 612.5 }, std::pair { "P2", 598.0 } }) {
        Examinee e;
        e.ksh = QString::fromLatin1(ksh);
        e.xm = QStringLiteral("录取");
        e.lqzy = QStringLiteral("01");
        e.kszt = QString(QLatin1Char(code(ExamineeState::PreAdmitted)));
        e.score = score;
        s.t.add(e);
    }
    Database& db = s.t.dm.UnivConn();
    ExamineeTableLayout layout;
    layout.scoreItemCodes = { QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03") };
    // The returned-examinee table is created with three score items before its two rows are
    // inserted.
    db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Returned, layout)));
    db.execScript(QStringLiteral(
        "INSERT INTO T_TDKS (KSH, XM, XBDM, PCDM, KLDM, JHXZ, TDDW, TDZY, ZYYTJZCJ, TDYYDM, TDXH, TDSJ) VALUES"
        " ('K8', '八号', '2', '1', '5', '1', '001', '1', 580.5, '01', 1, 40057.5),"
        " ('K7', '七号', '1', '1', '5', '1', '001', '1', 590, '01', 2, 40058.25);"));
    ASSERT_TRUE(s.t.open());

    const PreparedReport progress = prepareProgressReport(s.layouts, s.t.dm);
    // The progress report prints three rows. The last one expected is unit 002's 英语 with nobody
    // placed.
    EXPECT_EQ(writeReportPdf(s.path("lqjz.pdf"), progress.report, progress.input).rows, 3);
    const QString text = pdfPages(s.path("lqjz.pdf")).join(QLatin1Char('\f'));
    for (const char* expected : { "某省考生录取进展情况", "批次: 1 本科一批",
             "001 本部 01 计算机科学与技术 4 2 2 612.5 598", "002 分校 01 英语 4 1 0" })
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();

    for (const auto& [operation, shown, hidden] :
        { std::tuple { std::optional<qint64>(), "所有", "" }, std::tuple { std::optional<qint64>(2), "2", "八号" } }) {
        const PreparedReport returned = prepareReturnedReport(s.layouts, s.t.dm, operation);
        writeReportPdf(s.path("tuidang.pdf"), returned.report, returned.input);
        const QString list = pdfPages(s.path("tuidang.pdf")).join(QLatin1Char('\f'));
        EXPECT_TRUE(list.contains(QStringLiteral("某省退档考生名单"))) << list.toStdString();
        EXPECT_TRUE(list.contains(QStringLiteral("退档序号: ") + QString::fromUtf8(shown))) << list.toStdString();
        EXPECT_TRUE(list.contains(QStringLiteral("K7 七号"))) << list.toStdString();
        EXPECT_TRUE(list.contains(QStringLiteral("分数不够"))) << list.toStdString();
        // hidden is a C string, so an empty one means nothing is meant to be absent. In that case
        // the test checks instead that K7 prints before K8.
        if (*hidden)
            EXPECT_FALSE(list.contains(QString::fromUtf8(hidden)));
        else
            EXPECT_LT(list.indexOf(QStringLiteral("K7")), list.indexOf(QStringLiteral("K8")));
    }
}
