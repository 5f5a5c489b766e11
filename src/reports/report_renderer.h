#pragma once

// Paints a report layout on any paged device with QPainter: QPdfWriter for files, a QPrinter
// from the windows. Pages are streamed: a data band asks its row source for one row at a time
// by index, so memory stays flat however long the list. The first page carries the title
// bands, every page the header and footer bands ("{page}" becomes its number); a data band
// without fields of its own prints the columns its caller built (heading cells in the header
// band, one cell per column in the data band), each text clipped to its cell.
//
// A font family that is not installed falls back to the default family; the fallback is
// reported once per family in the result. Writing a PDF goes to a temporary file renamed over
// the target only once every page is written: a failure leaves no file at the target and an
// existing one as it was.

#include "common/progress_reporter.h"
#include "reports/report_layout.h"

#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

class QPagedPaintDevice;

namespace zelmar {

// Rows of a data band, read by index.
class ReportRows {
public:
    virtual ~ReportRows() = default;
    virtual int rowCount() const = 0;
    // The index of a field by name (the band's fields), -1 when the source lacks it.
    virtual int fieldIndex(const QString& name) const = 0;
    // The text of one cell; `field` is an index from fieldIndex() or, for built columns, the
    // column's position.
    virtual QString text(int row, int field) const = 0;
};

// A column a caller builds for a data band without fields (the examinee list).
struct ReportColumn {
    QString caption;
    double width = 1; // inches
};

struct ReportInput {
    std::map<QString, QString> parameters; // texts by component name
    std::map<QString, const ReportRows*> sources; // by connection name
    std::vector<ReportColumn> columns;
    QString fontFamily; // every text's family; empty: the default
    QString titleFontFamily; // "TitleDataText" only; empty: fontFamily
    double titleFontSize = 0; // points; 0: the layout's
    double tableFontSize = 0; // built columns; 0: 9 points
    double rowHeight = 0; // inches, header and data bands of built columns; 0: the layout's
    // Called as each page starts, with its number from 1 (the status window's page count);
    // it may throw to stop the report, which then leaves no file behind.
    std::function<void(int page)> pageStarted;
};

struct ReportOutcome {
    int pages = 0;
    int rows = 0;
    QStringList warnings; // font fallbacks, once each
};

class ReportError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

// The family used when none is given or the given one is not installed.
QString defaultReportFontFamily();

// Paints the report on `device`, whose page size the caller has set (writeReportPdf sets it
// from the layout). Throws ReportError when the device cannot be painted on.
ReportOutcome paintReport(const ReportDef& report, const ReportInput& input, QPagedPaintDevice& device,
    ProgressReporter& progress = silentProgress());

// Paints the report into a PDF file at `target` (temporary file, renamed when complete).
// Throws ReportError when the file cannot be written; the target is then untouched.
ReportOutcome writeReportPdf(const QString& target, const ReportDef& report, const ReportInput& input,
    ProgressReporter& progress = silentProgress());

} // namespace zelmar
