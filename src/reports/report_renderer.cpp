/*
 * Paints a report layout onto a paged device and, for files, produces the PDF. Fonts turns the
 * requested families into installed ones and records each fallback as a warning in the outcome.
 * PagePainter walks the bands in order: a page starts with its title and header bands, data rows
 * follow until the next row would cross the footer area, then the footers and the page's gathered
 * grid lines are drawn. paintReport runs one PagePainter and hides the progress display
 * afterwards. writeReportPdf paints into a scratch PDF, repairs its text maps, and copies it into
 * a QSaveFile that replaces the target only on commit.
 */
#include "reports/report_renderer.h"

#include "reports/pdf_text_map.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLineF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTemporaryFile>

#include <optional>
#include <set>

namespace zelmar {

namespace {

constexpr double kCellPadding = 0.025; // inches between a cell's left line and its text
const QString kPagePlaceholder = QStringLiteral("{page}");
const QString kLatinFamily = QStringLiteral("DejaVu Sans");

// Resolves the body and title font families once per report and builds the QFont for each text.
// Warnings go into the outcome it was given.
class Fonts {
public:
    Fonts(const ReportInput& input, ReportOutcome& outcome)
        : m_outcome(outcome)
    {
        // Resolved in the constructor so that a missing family is reported while the outcome is
        // still empty, before any page is painted.
        m_family = resolve(input.fontFamily);
        // An empty title family follows the body family as resolved, so it never raises a second
        // warning.
        m_titleFamily = input.titleFontFamily.isEmpty() ? m_family : resolve(input.titleFontFamily);
    }
    // Builds a font for one text. `title` picks the title family, and only the item named
    // "TitleDataText" passes it.
    QFont font(double points, bool bold, bool title = false) const
    {
        QFont f;
        const QString& family = title ? m_titleFamily : m_family;
        // The default CJK family draws Latin letters and digits through alternate glyphs that
        // the PDF's text map cannot name, so they take a Latin family first.
        if (family == defaultReportFontFamily() && QFontDatabase::hasFamily(kLatinFamily))
            f.setFamilies({ kLatinFamily, family });
        else
            f.setFamilies({ family });
        f.setPointSizeF(points);
        f.setBold(bold);
        return f;
    }

private:
    // Gives `family` if it is installed, else the default family. The empty string means the
    // default and raises no warning.
    QString resolve(const QString& family)
    {
        if (family.isEmpty())
            return defaultReportFontFamily();
        if (QFontDatabase::hasFamily(family))
            return family;
        // m_warned holds every missing family already reported. A family missing from both the
        // body and title settings therefore yields one warning.
        if (m_warned.insert(family).second)
            m_outcome.warnings << QStringLiteral("字体“%1”没有安装，改用“%2”。").arg(family, defaultReportFontFamily());
        return defaultReportFontFamily();
    }
    ReportOutcome& m_outcome;
    QString m_family, m_titleFamily;
    std::set<QString> m_warned;
};

// Paints one report onto one device. It holds the page cursor and the grid lines of the current
// page, and it needs run() to be called exactly once.
class PagePainter {
public:
    PagePainter(const ReportDef& report, const ReportInput& input, QPagedPaintDevice& device,
        ProgressReporter& progress, ReportOutcome& outcome)
        : m_report(report)
        , m_input(input)
        , m_device(device)
        , m_progress(progress)
        , m_outcome(outcome)
        , m_fonts(input, outcome)
    {
    }

    // Begins the painter, sets up the pen and progress, opens the first page, prints every data
    // band's rows with page breaks, and closes the last page. A band whose source is not in
    // input.sources prints nothing.
    void run()
    {
        if (!m_painter.begin(&m_device))
            throw ReportError(QStringLiteral("无法在输出设备上绘制报表 %1").arg(m_report.name));
        // The device's vertical logical DPI converts inches to device units; 96 is used when the
        // device reports none.
        m_dpi = m_device.logicalDpiY() > 0 ? m_device.logicalDpiY() : 96;
        m_painter.setRenderHint(QPainter::TextAntialiasing);
        QPen pen(Qt::black);
        pen.setWidthF(m_dpi / 144.0); // half a point
        m_linePen = pen;
        // The footers' total height is fixed before the first page, because bottom() reserves that
        // room on every page.
        for (const ReportBand& b : m_report.bands) {
            if (b.kind == BandKind::Footer)
                m_footerHeight += b.height;
        }
        // The progress range is the number of rows across all data bands that have a source. It is
        // at least 1, so an empty report still gets a valid range.
        int total = 0;
        for (const ReportBand& b : m_report.bands) {
            if (b.kind == BandKind::Data)
                total += rowsOf(b) ? rowsOf(b)->rowCount() : 0;
        }
        m_progress.ShowProgress(QString(), QStringLiteral("正在生成报表,请稍候..."), std::max(total, 1), 100, 0);
        // The first page is opened even with no rows, so a report always has at least one page
        // with its title, headers and footers.
        startPage();
        for (const ReportBand& b : m_report.bands) {
            if (b.kind != BandKind::Data)
                continue;
            const ReportRows* rows = rowsOf(b);
            if (!rows)
                continue;
            const double height = bandHeight(b);
            const std::vector<int> fields = fieldIndexes(b, *rows);
            const int count = rows->rowCount();
            for (int r = 0; r < count; ++r) {
                // A row that would cross bottom() moves to a new page, but only once the current
                // page holds a row. A row taller than the free room is therefore printed anyway
                // rather than looping on empty pages. The 1e-9 absorbs rounding when rows fill the
                // space exactly.
                if (m_y + height > bottom() + 1e-9 && m_rowsOnPage > 0)
                    nextPage();
                // The row is drawn at the current m_y before the cursor advances, so m_y always
                // marks the top of the next row.
                drawDataRow(b, *rows, fields, r, height);
                m_y += height;
                ++m_rowsOnPage;
                ++m_outcome.rows;
                m_progress.UpdateProgressTrans();
            }
        }
        endPage();
        m_painter.end();
    }

private:
    // The band's rows from input.sources by the band's source name, or nullptr when the caller
    // gave none.
    const ReportRows* rowsOf(const ReportBand& b) const
    {
        const auto it = m_input.sources.find(b.source);
        return it == m_input.sources.end() ? nullptr : it->second;
    }
    // A band without items takes the caller's columns, but only when the caller gave some.
    bool builtColumns(const ReportBand& b) const { return b.items.empty() && !m_input.columns.empty(); }
    double bandHeight(const ReportBand& b) const
    {
        // input.rowHeight replaces the layout height only for bands with built columns. For
        // example, rowHeight 0.3 turns a 0.25-inch header or data band into 0.3 inches.
        return builtColumns(b) && m_input.rowHeight > 0 ? m_input.rowHeight : b.height;
    }
    // The lowest y, in inches, a data row may reach: page height less the bottom margin and all
    // footers. The footers are drawn from this line downwards.
    double bottom() const { return m_report.pageHeight - m_report.margin - m_footerHeight; }
    // Inches to device units. At 600 dpi, rect(1, 2, 0.5, 0.25) is the rectangle at (600, 1200) of
    // size 300 x 150.
    QRectF rect(double x, double y, double w, double h) const
    {
        return QRectF(x * m_dpi, y * m_dpi, w * m_dpi, h * m_dpi);
    }
    // One entry per column or item, found once per band instead of once per row. Built columns use
    // their position as the field. An item gets the source's index of its name when it is a field
    // and -1 when it is fixed text, so the vector is indexed like b.items.
    std::vector<int> fieldIndexes(const ReportBand& b, const ReportRows& rows) const
    {
        std::vector<int> out;
        if (builtColumns(b)) {
            for (size_t i = 0; i < m_input.columns.size(); ++i)
                out.push_back(int(i));
        } else {
            for (const ReportItem& item : b.items)
                out.push_back(item.field ? rows.fieldIndex(item.name) : -1);
        }
        return out;
    }

    // The page count is raised before pageStarted, so the callback and every "{page}" on this page
    // see the new number (1 on the first page). An exception from the callback stops the report
    // before anything is drawn on that page.
    void startPage()
    {
        ++m_outcome.pages;
        if (m_input.pageStarted)
            m_input.pageStarted(m_outcome.pages);
        m_rowsOnPage = 0;
        // m_y starts at the top margin and the title and header bands push it down. Data rows
        // begin below the last header.
        m_y = m_report.margin;
        for (const ReportBand& b : m_report.bands) {
            // Title bands appear only on page 1, above the headers.
            if (b.kind == BandKind::Title && m_outcome.pages == 1)
                drawFixedBand(b, m_y);
        }
        for (const ReportBand& b : m_report.bands) {
            if (b.kind == BandKind::Header)
                drawFixedBand(b, m_y);
        }
    }
    // Closes the current page: footers from bottom() downwards, then all grid lines gathered since
    // startPage in one call with the thin pen, cleared for the next page.
    void endPage()
    {
        double y = bottom();
        for (const ReportBand& b : m_report.bands) {
            if (b.kind == BandKind::Footer)
                drawFixedBand(b, y);
        }
        if (!m_lines.empty()) {
            // The pen is set here because the text drawn in between may leave the painter with
            // another pen.
            m_painter.setPen(m_linePen);
            m_painter.drawLines(m_lines.data(), int(m_lines.size()));
            m_lines.clear();
        }
    }
    // endPage must run before newPage, or the footers and lines would land on the next page.
    void nextPage()
    {
        endPage();
        if (!m_device.newPage())
            throw ReportError(QStringLiteral("无法开始报表 %1 的新页").arg(m_report.name));
        startPage();
    }

    // A rectangle's four edges are queued in m_lines rather than drawn, so all the page's lines go
    // out together in endPage.
    void box(const QRectF& r)
    {
        m_lines.emplace_back(r.topLeft(), r.topRight());
        m_lines.emplace_back(r.bottomLeft(), r.bottomRight());
        m_lines.emplace_back(r.topLeft(), r.bottomLeft());
        m_lines.emplace_back(r.topRight(), r.bottomRight());
    }
    void text(const QRectF& r, Qt::Alignment align, const QString& value)
    {
        // Empty texts are skipped, and every text is centred vertically in its rectangle whatever
        // the horizontal alignment.
        if (!value.isEmpty())
            m_painter.drawText(r, int(align | Qt::AlignVCenter), value);
    }
    // A cell's text cut to its width (the cut shown by an ellipsis), so that no text runs
    // into its neighbour, on paper or when the text is read back from the file. Only a
    // text that may not fit is measured.
    void cellText(const QRectF& r, Qt::Alignment align, const QString& value)
    {
        if (value.isEmpty())
            return;
        // The metrics are rebuilt only when the painter's font changed. Consecutive cells in one
        // font reuse them, which is the common case for a table.
        if (!m_metrics || m_metricsFont != m_painter.font()) {
            m_metrics.emplace(m_painter.font(), &m_device);
            m_metricsFont = m_painter.font();
        }
        // Measuring is skipped when the text's length times the font height fits the width, taking
        // one line height as the width allowed per character. For example, 5 characters at a
        // 0.15-inch height fit a 1-inch cell unmeasured, and 8 characters are measured and elided
        // if needed.
        if (value.size() * m_metrics->height() <= r.width())
            text(r, align, value);
        else
            text(r, align, m_metrics->elidedText(value, Qt::ElideRight, r.width()));
    }

    // A parameter named like the item replaces its layout text. Either way, every "{page}" becomes
    // the current page number.
    QString itemText(const ReportItem& item) const
    {
        const auto it = m_input.parameters.find(item.name);
        QString value = it != m_input.parameters.end() ? it->second : item.value;
        if (value.contains(kPagePlaceholder))
            value.replace(kPagePlaceholder, QString::number(m_outcome.pages));
        return value;
    }

    // A title, header or footer band at y; y moves below it.
    void drawFixedBand(const ReportBand& b, double& y)
    {
        // A fixed band with built columns draws one boxed heading cell per column, each caption
        // centred. Its own items, if it has any, are drawn after them.
        const double height = bandHeight(b);
        if (builtColumns(b)) {
            m_painter.setFont(m_fonts.font(tableSize(), false));
            double left = m_report.margin;
            for (const ReportColumn& c : m_input.columns) {
                const QRectF cell = rect(left, y, c.width, height);
                box(cell);
                text(cell, Qt::AlignHCenter, c.caption);
                left += c.width;
            }
        }
        double grow = 0;
        for (const ReportItem& item : b.items) {
            // Only the item named "TitleDataText" takes the title family and the caller's title
            // size.
            const bool title = item.name == QLatin1String("TitleDataText");
            const double size = title && m_input.titleFontSize > 0 ? m_input.titleFontSize : item.size;
            m_painter.setFont(m_fonts.font(size, item.bold, title));
            double h = item.h;
            if (title && m_input.titleFontSize > 0) {
                // A larger title font makes the title band grow with it.
                h = std::max(h, size * 1.6 / 72.0);
                grow = std::max(grow, h - item.h);
            }
            // Item x is measured from the left margin and item y from the band's top.
            const QRectF r = rect(m_report.margin + item.x, y + item.y, item.w, h);
            if (item.box)
                box(r);
            text(r, item.align, itemText(item));
        }
        // The band's growth is the most any title item grew, so the bands below move down by that
        // much.
        y += height + grow;
    }

    double tableSize() const { return m_input.tableFontSize > 0 ? m_input.tableFontSize : 9; }

    void drawDataRow(
        const ReportBand& b, const ReportRows& rows, const std::vector<int>& fields, int row, double height)
    {
        // Built columns: one font for the whole band, gridlines shared between cells, text
        // indented by kCellPadding and clipped to the cell.
        if (builtColumns(b)) {
            // The font is set again on each new page, because the page's header and footer bands
            // changed it. It is also set when another band's rows came before.
            if (m_rowsOnPage == 0 || m_fontRow != &b) {
                m_painter.setFont(m_fonts.font(tableSize(), false));
                m_fontRow = &b;
            }
            double left = m_report.margin;
            // The row's left edge is one vertical line. Each cell then adds only its right edge,
            // so neighbouring cells never draw a shared edge twice.
            const QRectF line = rect(left, m_y, 0, height);
            m_lines.emplace_back(line.topLeft(), line.bottomLeft());
            for (size_t i = 0; i < m_input.columns.size(); ++i) {
                const double w = m_input.columns[i].width;
                const QRectF cell = rect(left, m_y, w, height);
                m_lines.emplace_back(cell.topRight(), cell.bottomRight());
                // The text rectangle keeps at least 0.01 inch of width, so a column narrower than
                // the padding still gets a valid rectangle.
                cellText(rect(left + kCellPadding, m_y, std::max(w - kCellPadding, 0.01), height), Qt::AlignLeft,
                    rows.text(row, fields[i]));
                left += w;
            }
            // Top and bottom lines span the whole row; after the loop, `left` is the right edge of
            // the last column.
            const QRectF whole = rect(m_report.margin, m_y, left - m_report.margin, height);
            m_lines.emplace_back(whole.topLeft(), whole.topRight());
            m_lines.emplace_back(whole.bottomLeft(), whole.bottomRight());
            return;
        }
        // Item bands set their own fonts, so the built-column font can no longer be assumed to be
        // the painter's.
        m_fontRow = nullptr;
        for (size_t i = 0; i < b.items.size(); ++i) {
            const ReportItem& item = b.items[i];
            m_painter.setFont(m_fonts.font(item.size, item.bold));
            const QRectF r = rect(m_report.margin + item.x, m_y + item.y, item.w, item.h);
            if (item.box)
                box(r);
            // A field item whose name the source lacks prints nothing. A fixed item prints its
            // text or parameter, with the page number substituted.
            cellText(
                r, item.align, item.field ? (fields[i] >= 0 ? rows.text(row, fields[i]) : QString()) : itemText(item));
        }
    }

    const ReportDef& m_report;
    const ReportInput& m_input;
    QPagedPaintDevice& m_device;
    ProgressReporter& m_progress;
    ReportOutcome& m_outcome;
    Fonts m_fonts;
    // The painter lives as long as PagePainter and is begun and ended in run().
    QPainter m_painter;
    QPen m_linePen;
    double m_dpi = 96;
    double m_y = 0;
    double m_footerHeight = 0;
    int m_rowsOnPage = 0;
    // The built-column band whose table font was last set on the painter, or nullptr after
    // anything else changed the font.
    const ReportBand* m_fontRow = nullptr;
    // The current page's grid lines in device units, drawn and cleared by endPage.
    std::vector<QLineF> m_lines;
    // Metrics for m_metricsFont, created on first use by cellText.
    std::optional<QFontMetricsF> m_metrics;
    QFont m_metricsFont;
};

} // namespace

// The default family is looked up once, on the first call, and kept for the life of the process.
QString defaultReportFontFamily()
{
    static const QString family = [] {
        // Candidates are tried in order, and the first installed one wins.
        for (const char* candidate :
            { "Noto Sans CJK SC", "Noto Serif CJK SC", "WenQuanYi Zen Hei", "AR PL UMing CN" }) {
            if (QFontDatabase::hasFamily(QString::fromLatin1(candidate)))
                return QString::fromLatin1(candidate);
        }
        // With none installed, the system's general font family is used.
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

ReportOutcome paintReport(
    const ReportDef& report, const ReportInput& input, QPagedPaintDevice& device, ProgressReporter& progress)
{
    ReportOutcome outcome;
    // Hides the progress display when paintReport returns or throws.
    struct HideOnExit {
        ProgressReporter& progress;
        ~HideOnExit() { progress.HideProgress(); }
    } hide { progress };
    PagePainter(report, input, device, progress, outcome).run();
    return outcome;
}

ReportOutcome writeReportPdf(
    const QString& target, const ReportDef& report, const ReportInput& input, ProgressReporter& progress)
{
    // Every failure becomes a ReportError naming the target and the failing file's own error text.
    const auto failed = [&](const QFileDevice& f) {
        return ReportError(QStringLiteral("无法写入文件 %1: %2").arg(target, f.errorString()));
    };
    // The QSaveFile is opened first, so a target that cannot be written fails before any page is
    // painted. Nothing reaches the target until commit().
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        throw failed(file);
    // The pages go to a scratch file first: its text maps are mended in place before the
    // document is copied to the target.
    QTemporaryFile scratch(QDir::tempPath() + QStringLiteral("/zelmar-report-XXXXXX.pdf"));
    if (!scratch.open())
        throw failed(scratch);
    ReportOutcome outcome;
    {
        // The writer is scoped so that it is destroyed, and the PDF finished in the scratch file,
        // before the file is flushed and repaired.
        QPdfWriter writer(&scratch);
        writer.setCreator(QStringLiteral("ZelmarCA"));
        // The document title is the report's title parameter when given, else the report's name.
        writer.setTitle(input.parameters.count(QStringLiteral("TitleDataText"))
                ? input.parameters.at(QStringLiteral("TitleDataText"))
                : report.name);
        // 600 dpi gives device units of 1/600 inch for rect().
        writer.setResolution(600);
        // A layout wider than tall is passed as portrait-shaped paper with landscape orientation.
        // An 11 x 8.5-inch layout becomes 8.5 x 11 paper turned landscape, so the painted page is
        // 11 wide. Margins are zero because the layout places everything itself.
        const bool landscape = report.pageWidth > report.pageHeight;
        const QSizeF paper
            = landscape ? QSizeF(report.pageHeight, report.pageWidth) : QSizeF(report.pageWidth, report.pageHeight);
        writer.setPageLayout(QPageLayout(QPageSize(paper, QPageSize::Inch),
            landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        outcome = paintReport(report, input, writer, progress);
    }
    // seek(0) rewinds the scratch file so the copy starts from the first byte of the repaired
    // document.
    if (!scratch.flush() || !repairPdfTextMaps(scratch) || !scratch.seek(0))
        throw failed(scratch);
    // Copied in 1 MiB pieces, so memory use does not grow with the size of the document.
    constexpr qint64 kChunk = 1 << 20;
    while (!scratch.atEnd()) {
        const QByteArray chunk = scratch.read(kChunk);
        // An empty read before the end counts as a read error.
        if (chunk.isEmpty())
            throw failed(scratch);
        if (file.write(chunk) != chunk.size())
            throw failed(file);
    }
    // Only commit() replaces the target; an exception before it leaves the target as it was.
    if (!file.commit())
        throw failed(file);
    return outcome;
}

} // namespace zelmar
