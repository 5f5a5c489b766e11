#pragma once

// The layouts of the printed reports, read from one text file beside the programs
// ("ZelmarReports.layout", made at build from data/reports/reports.layout, which documents the
// format). A report is a page and its bands; a band holds named texts (fixed, or a report
// parameter by name) and fields (columns of its band's row source). Reading checks the whole
// file and refuses it with the file, line and report named, so a broken file prints nothing.
// A caller may change a loaded report by component name (move, remove) before painting it.

#include "common/error.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace zelmar {

inline const QString kReportLayoutFile = QStringLiteral("ZelmarReports.layout");

class ReportLayoutError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

enum class BandKind { Title, Header, Data, Footer };

struct ReportItem {
    QString name;
    bool field = false; // a column of the band's source; else a text
    double x = 0, y = 0, w = 0, h = 0; // inches
    double size = 9; // points
    bool bold = false;
    Qt::Alignment align = Qt::AlignLeft;
    bool box = false;
    QString value; // the fixed text ("{page}" = page number)
};

struct ReportBand {
    QString name;
    BandKind kind = BandKind::Data;
    QString source; // the row source of a data band
    double height = 0.25; // inches
    std::vector<ReportItem> items;
};

struct ReportDef {
    QString name;
    double pageWidth = 8.27, pageHeight = 11.69, margin = 0.5; // inches
    std::vector<ReportBand> bands;

    ReportBand* band(const QString& bandName);
    // The component of that name in any band, or null.
    ReportItem* item(const QString& itemName);
    // Removes a component; false when there is none of that name.
    bool removeItem(const QString& itemName);
};

class ReportLayouts {
public:
    // Reads and checks the whole file. Throws ReportLayoutError naming the file (and the line
    // and report for a broken one) when it is missing or broken.
    static ReportLayouts load(const QString& path);
    static ReportLayouts parse(const QString& text, const QString& fileName);
    // The report of that name, copied so that the caller may change it. Throws
    // ReportLayoutError naming the file and the report when the file has none.
    ReportDef report(const QString& name) const;

private:
    QString m_fileName;
    std::map<QString, ReportDef> m_reports;
};

// The report layout file beside the programs.
QString reportLayoutPath();

} // namespace zelmar
