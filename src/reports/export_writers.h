#pragma once

// Writers of the export files: tables streamed row by row, never held whole, into
//   - dBase IV tables (one .dbf per table in a folder, through shapelib): text in GBK (written
//     with the GB18030 encoder) with code page 936 in the language-driver byte; text widths in
//     bytes, at most 254; a value too long for its column is cut between two characters and
//     the cut is counted per column; field names over 10 characters are shortened, uniquely;
//   - an .xlsx workbook (through libxlsxwriter in constant-memory mode): one worksheet per
//     table in the order written, row 1 the field names, codes and texts as strings, numbers
//     as numbers, dates as dates.
// Every file is written under a hidden temporary name in its folder and renamed over the final
// name only when it is whole and flushed to disk: a failure removes the temporary file and
// leaves files finished before it as they are. A number too wide for its dBase column fails
// the table (ExportError) instead of being written wrong.

#include "common/error.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <string_view>
#include <vector>

namespace zelmar {

// A failure of an export; the message is the user's text and names the file.
class ExportError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

enum class ExportType {
    Code, // a code: written as text with its leading blanks removed
    Text,
    Number,
    Date, // OLE day number
    Logical,
};

struct ExportColumn {
    QString name; // as the source names it (the worksheet's heading)
    ExportType type = ExportType::Text;
    int byteWidth = 254; // dBase: bytes of a text column (1..254), digits of a number (1..20)
    int decimals = 0; // dBase numbers
};

// Values cut to fit their column, per table and column.
struct ExportCut {
    QString table;
    QString column;
    qint64 count = 0;
};

class ExportTableWriter {
public:
    virtual ~ExportTableWriter() = default;
    // Starts a table; `name` is the file name without ".dbf" or the worksheet name.
    virtual void beginTable(const QString& name, const std::vector<ExportColumn>& columns) = 0;
    // One row: every column set once (a column not set is empty), then endRow().
    virtual void setNull(int column) = 0;
    virtual void setText(int column, std::string_view utf8) = 0;
    virtual void setNumber(int column, double value) = 0;
    virtual void setDate(int column, double oleDay) = 0;
    virtual void setLogical(int column, bool value) = 0;
    virtual void endRow() = 0;
    // Ends the table: a dBase table is closed and renamed into place here.
    virtual void endTable() = 0;
    // Ends the export: a workbook is closed and renamed into place here.
    virtual void finish() = 0;
    // Drops what is not finished (the temporary file); never throws.
    virtual void abandon() noexcept = 0;

    // The files renamed into place so far, in order.
    const QStringList& files() const { return m_files; }
    const std::vector<ExportCut>& cuts() const { return m_cuts; }

protected:
    void countCut(const QString& table, const QString& column);
    QStringList m_files;
    std::vector<ExportCut> m_cuts;
};

// dBase tables in `folder`, each under its table name + ".dbf" (an existing file of that name
// is replaced).
std::unique_ptr<ExportTableWriter> makeDbfWriter(const QString& folder);
// One dBase table written to `file` (its name, not the table's, is the final name).
std::unique_ptr<ExportTableWriter> makeDbfFileWriter(const QString& file);
// One workbook at `file`.
std::unique_ptr<ExportTableWriter> makeXlsxWriter(const QString& file);

// The most data rows a worksheet holds (row 1 holds the field names).
inline constexpr qint64 kXlsxMaxDataRows = 1'048'575;
// The longest text a cell holds, in UTF-16 units.
inline constexpr int kXlsxMaxCellText = 32'767;

// dBase field names for `names`, in order: names of at most 10 characters stay; longer ones
// are cut to 10 and, when that clashes with another name (ignoring letter case), end in a
// number instead ("ABCDEFGH_1"). A name that is not plain ASCII letters, digits and "_"
// becomes "F" + its position (1-based), made unique the same way.
QStringList dbfFieldNames(const QStringList& names);

// How many leading bytes of GB18030 text fit in `maxBytes` without splitting a character.
qsizetype gb18030CutLength(std::string_view bytes, qsizetype maxBytes);

// GB18030 bytes of UTF-8 text (plain ASCII is copied as it is).
std::string gb18030FromUtf8(std::string_view utf8);

} // namespace zelmar
