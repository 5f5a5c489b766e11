#pragma once

// The reports of the workstation made ready to paint: the layout chosen by name, its named
// parameters, and its row sources.
//
// - "TDDReport", the examinee list: exactly the examinees of the main window's current list,
//   in its order, one column per printed field of the track's print layout (T_TDDZDXHKD.DYWZ,
//   DYKD). Rows are taken by index from the list; each cell is the grid's text of the field.
// - "StatReport": the report tables bmxx, cjxx and zyxx (filled by TrackStatistics).

#include "reports/report_layout.h"
#include "reports/report_renderer.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace zelmar {

class Database;
class TMainDM;
class TrackLists;
class PrintLayoutEditor;
struct PrintSettings;

// A printed column of the examinee list.
struct PrintColumn {
    QString name; // ZDDH
    QString caption; // ZDMC
    int width = 8; // DYKD, pixels at 96 dpi (at least 8)
    int position = -1; // DYWZ as stored
    QString codeTable; // DMK
    QString type; // ZDLX
};

// The track's print layout in printing order, as PrintLayoutEditor places it, the hidden
// fields (position below 0) left out.
std::vector<PrintColumn> printLayout(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz);
std::vector<PrintColumn> printColumns(const PrintLayoutEditor& editor);

// Rows already turned into the report's texts, for the small lists of the admission reports.
class TextRows : public ReportRows {
public:
    explicit TextRows(QStringList fields)
        : m_fields(std::move(fields))
    {
    }
    void add(QStringList row) { m_rows.push_back(std::move(row)); }
    int rowCount() const override { return int(m_rows.size()); }
    int fieldIndex(const QString& name) const override { return int(m_fields.indexOf(name)); }
    QString text(int row, int field) const override { return m_rows[size_t(row)].value(field); }

private:
    QStringList m_fields;
    std::vector<QStringList> m_rows;
};

struct PreparedReport {
    ReportDef report;
    ReportInput input;
    std::vector<std::unique_ptr<ReportRows>> rows; // the sources the input points to
};

// The track parameters, the print date and the title of any report of the open track.
void setTrackParameters(const TMainDM& dm, ReportInput& input);

// The examinee list's default title: the roster of new students once the office has finished
// the track, else the delivery list; both named by university and province.
QString examineeListTitle(const TMainDM& dm);

// The examinee list of the open track as the main window shows it. `title` empty: the title
// by the track's state. `columns`: the printed columns (printLayout() when empty). `settings`:
// fonts and row height (t_print_tdd when null).
PreparedReport prepareExamineeList(const ReportLayouts& layouts, TMainDM& dm, const TrackLists& lists,
    const QString& title = QString(), std::vector<PrintColumn> columns = {}, const PrintSettings* settings = nullptr);

// The statistics report from the report tables; `unitText` is "全部" or the unit's text.
PreparedReport prepareStatReport(const ReportLayouts& layouts, TMainDM& dm, const QString& unitText);

} // namespace zelmar
