#pragma once

// The rows of the printed examinee list: the main window's current list, in its order, one
// cell per printed column, each the grid's text of the field (a major column without its
// preference number starts with "." instead of the blank, so the column stays straight).
//
// A printed field need not be shown in the grid. Fields the grid query holds are read from it;
// the others are read once for the whole track (or, for the print-layout window's sample row,
// for the first listed examinee only) and matched to the examinees by number once, so a
// printed row is taken by index and never looked up in the database.

#include "reports/report_renderer.h"
#include "session/examinee_fields.h"
#include "session/grid_query.h"

#include <vector>

namespace zelmar {

class TMainDM;
class TrackLists;

class ExamineeListRows : public ReportRows {
public:
    // `columns`: the printed fields in order (code, caption, code table, type). Throws
    // DatabaseError when the extra fields cannot be read.
    ExamineeListRows(
        TMainDM& dm, const TrackLists& lists, const std::vector<LayoutRow>& columns, bool firstOnly = false);

    int rowCount() const override;
    int fieldIndex(const QString&) const override { return -1; }
    QString text(int row, int field) const override;

private:
    const TrackLists& m_lists;
    std::vector<TKVColumnRec> m_columns;
    std::vector<int> m_extraField; // per column: its field in m_extra, -1 when read as the grid does
    GridQuery m_extra;
    std::vector<int> m_extraRow; // per examinee (KsId): his row in m_extra, -1 none
    bool m_firstOnly = false;
};

} // namespace zelmar
