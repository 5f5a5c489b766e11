#pragma once

// Which examinee fields the grid shows: the field catalogue T_TDDZDSX and the per-track layout
// T_TDDZDXHKD become the column list KVColumn, and the set of T_TDD columns the grid query
// fetches. The layout is data, so every field name is checked against the real columns of
// T_TDD before it reaches SQL; a field T_TDD lacks is left out of the query and its column
// shows empty cells, with a warning.

#include "session/grid_query.h"

#include <QChar>
#include <QString>
#include <QStringList>

#include <vector>

namespace zelmar {

class Database;
class TCodeTables;

struct TKVColumnRec {
    QString Name; // field code, upper case
    QString Desc; // caption
    QChar ColType; // first letter of ZDLX, upper case; a null character for an empty type
    int DMTableIndex = -1; // code table ("C", "T") or rank id ("N", "R")
    int DefaultWidth = 0; // pixels at 96 dots per inch
    int Tag = 0; // sub-kind of "J" and "Z" columns
    int MainField = -1; // field of the grid query the column reads, -1 none
};

// One row of a layout: position, field code, caption, code table, type, width.
struct LayoutRow {
    int WZSY = 0;
    QString ZDDH, ZDMC, DMK, ZDLX;
    int KD = 0;
};

// The layout of a track (rows with WZSY >= 0, in position order).
std::vector<LayoutRow> readTrackLayout(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz);
// The catalogue's own layout: the default positions and widths of a screen class (0..3) with or
// without rank scores, or, with `everyField`, every catalogue field in catalogue order.
std::vector<LayoutRow> readCatalogueLayout(Database& univ, int screenClass, bool rankScores, bool everyField);

struct GridLayout {
    std::vector<TKVColumnRec> columns;
    QStringList fields; // T_TDD columns of the grid query, as stored, sorted ignoring case
    std::vector<GridQuery::Kind> kinds; // per field
    int sortColIndex = -1; // the last "K" column, -1 none
    QStringList warnings; // layout fields T_TDD lacks
};

// Builds the column list and the grid query's field set from a layout. `tddColumns` are the
// columns of T_TDD with their declared types (Database::columns).
struct TddColumn {
    QString name;
    QString declaredType;
};
GridLayout buildGridLayout(
    const std::vector<LayoutRow>& layout, const TCodeTables& codes, const std::vector<TddColumn>& tddColumns);

// The grid query's statement: the fields quoted, the track's rows in examinee-number order.
QString gridQuerySql(const QStringList& fields);

// Sets every column's MainField from the opened query.
void bindMainFields(std::vector<TKVColumnRec>& columns, const GridQuery& query);

// Widths: the grid's pixels from a layout width (at least 1, 16 more for the first column), and
// back (the first column's 16 removed; below 2 stored as 1).
int gridColumnPixels(int layoutWidth, int pixelsPerInch, bool firstColumn);
int layoutColumnWidth(int pixels, int pixelsPerInch, bool firstColumn);

// Writes the grid's column widths (pixels) into the track's layout, in one transaction.
void saveLayoutWidths(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz,
    const std::vector<TKVColumnRec>& columns, const std::vector<int>& pixels, int pixelsPerInch);

} // namespace zelmar
