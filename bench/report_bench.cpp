// The examinee list of a 100,000-examinee track (about 3,600 pages) printed to a PDF file,
// beside a plain loop that draws the same texts at the same places on QPdfWriter. Counters:
// pages per second and the resident size after printing.
#include "reports/report_jobs.h"
#include "session/parameter_templates.h"
#include "session/track_lists.h"
#include "support/generated_track.h"

#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <memory>

using namespace zelmar;

namespace {

// Rows generated into the track. Both benchmarks print every one of them, so the page count grows
// with it.
constexpr int kExaminees = 100000;

// Members are built in declaration order and destroyed in reverse. So dir exists before paths are
// copied into it, and lists and templates are destroyed before the dm they were built from.
// layouts is loaded by its initializer before the constructor body runs.
struct Fixture {
    QTemporaryDir dir;
    SessionPaths paths;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TMBDataModule> templates;
    std::unique_ptr<TrackLists> lists;
    ReportLayouts layouts = ReportLayouts::load(reportLayoutPath());

    Fixture()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("bench"));
        bench::writeGeneratedTrack(paths, kExaminees);
        dm = std::make_unique<TMainDM>(paths);
        // The table read and the three Current codes (track 1/5/1) come before templates and lists
        // are built from dm.
        dm->ReadDMTable();
        dm->CurrentPCDM = QStringLiteral("1");
        dm->CurrentKLDM = QStringLiteral("5");
        dm->CurrentJHXZ = QStringLiteral("1");
        templates = std::make_unique<TMBDataModule>(*dm);
        lists = std::make_unique<TrackLists>(*dm, templates.get());
        // The layout choice is set before OpenTDD opens the list.
        lists->setLayoutChoice(TrackLists::LayoutChoice::CatalogueAll);
        // The print-position script below runs after OpenTDD. It first sets DYWZ to -1 on every
        // field, then gives ten fields positions 0 to 9 with widths in DYKD, so any other field
        // keeps -1.
        lists->OpenTDD();
        // An officer's list: ten columns.
        dm->UnivConn().execScript(
            QStringLiteral("UPDATE T_TDDZDXHKD SET DYWZ = -1;"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 0, DYKD = 110 WHERE upper(ZDDH) = 'KSH';"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 1, DYKD = 70 WHERE upper(ZDDH) = 'XM';"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 2, DYKD = 40 WHERE upper(ZDDH) = 'XBDM';"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 3, DYKD = 60 WHERE upper(ZDDH) = 'ZYYTJZCJ';"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 4, DYKD = 140 WHERE upper(ZDDH) = 'LQZY';"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 5, DYKD = 80 WHERE upper(ZDDH) = 'KSZT';"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 6, DYKD = 120 WHERE upper(ZDDH) = 'ZYDH1';"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 7, DYKD = 120 WHERE upper(ZDDH) = 'ZYDH2';"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 8, DYKD = 50 WHERE upper(ZDDH) = 'TDZY';"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 9, DYKD = 130 WHERE upper(ZDDH) = 'SFZH';"));
    }
};

// A function-local static, so the generation runs once, on the first call, and both benchmarks
// share one database and temporary folder. Whichever benchmark runs first pays for it, before its
// timed loop.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_ExamineeListToPdf(benchmark::State& state)
{
    Fixture& f = fixture();
    // The report is prepared outside the timed loop, so only writeReportPdf is measured.
    const PreparedReport prepared = prepareExamineeList(f.layouts, *f.dm, *f.lists);
    int pages = 0;
    for (auto _ : state)
        pages = writeReportPdf(f.dir.filePath(QStringLiteral("list.pdf")), prepared.report, prepared.input).pages;
    state.counters["pages"] = pages;
    // kIsRate divides by the run's seconds: 3,600 pages in one iteration lasting 2 s gives 1,800
    // pages per second.
    state.counters["pages_per_s"]
        = benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
    // Read once after the loop, so it includes the fixture's data as well as whatever printing
    // left resident.
    state.counters["rss_mb"] = bench::residentMegabytes();
}
BENCHMARK(BM_ExamineeListToPdf)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same texts and lines at the same places, without the layout or the row source.
void BM_PlainPdfLoop(benchmark::State& state)
{
    Fixture& f = fixture();
    const PreparedReport prepared = prepareExamineeList(f.layouts, *f.dm, *f.lists);
    const ReportDef& report = prepared.report;
    // The same rows and column widths the report reads, so both benchmarks draw the same cell
    // texts.
    const ReportRows& rows = *prepared.input.sources.at(QStringLiteral("TDDConn"));
    const auto& columns = prepared.input.columns;
    int pages = 0;
    for (auto _ : state) {
        QPdfWriter writer(f.dir.filePath(QStringLiteral("plain.pdf")));
        // All positions below are in inches and multiplied by dpi, which has to stay equal to this
        // resolution.
        writer.setResolution(600);
        // Zero margins put the painter's origin at the page corner, and report.margin is added by
        // hand to every coordinate.
        writer.setPageLayout(QPageLayout(QPageSize(QSizeF(report.pageHeight, report.pageWidth), QPageSize::Inch),
            QPageLayout::Landscape, QMarginsF(0, 0, 0, 0)));
        QPainter p(&writer);
        QFont font(defaultReportFontFamily());
        font.setPointSizeF(9);
        p.setFont(font);
        // rowHeight is 20 pixels at 96 dpi, about 0.208 in or 125 units at 600 dpi. The first page
        // starts one inch plus one row below the margin; later pages start one row below it.
        const double dpi = 600, rowHeight = 20 / 96.0, top = report.margin + 1.0 + rowHeight;
        const double bottom = report.pageHeight - report.margin - 0.3;
        double y = top;
        pages = 1;
        std::vector<QLineF> lines;
        for (int r = 0; r < rows.rowCount(); ++r) {
            // A row that would pass bottom starts a new page. The lines gathered for the current
            // page are drawn before newPage, since otherwise they would land on the next page.
            if (y + rowHeight > bottom) {
                p.drawLines(lines.data(), int(lines.size()));
                lines.clear();
                writer.newPage();
                ++pages;
                y = report.margin + rowHeight;
            }
            double left = report.margin;
            for (size_t c = 0; c < columns.size(); ++c) {
                // The text is inset 0.025 in from the cell's left line, and the width shrinks by
                // the same amount.
                const QRectF cell((left + 0.025) * dpi, y * dpi, (columns[c].width - 0.025) * dpi, rowHeight * dpi);
                p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, rows.text(r, int(c)));
                // Only each cell's left edge is drawn upright; the horizontal line after the
                // column loop closes the row across all columns.
                lines.emplace_back(left * dpi, y * dpi, left * dpi, (y + rowHeight) * dpi);
                left += columns[c].width;
            }
            lines.emplace_back(report.margin * dpi, (y + rowHeight) * dpi, left * dpi, (y + rowHeight) * dpi);
            y += rowHeight;
        }
        // Draws the lines of the last page, which no page break flushed.
        p.drawLines(lines.data(), int(lines.size()));
    }
    state.counters["pages"] = pages;
    state.counters["pages_per_s"]
        = benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainPdfLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // Offscreen unless the caller chose a platform, so the run needs no display. QGuiApplication
    // is created before any benchmark so that fonts and QPdfWriter work, and it takes its own
    // options out of argv before benchmark::Initialize reads the rest.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
