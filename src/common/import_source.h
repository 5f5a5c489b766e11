#pragma once

// Tables of files that other office tools wrote: a dBase/FoxPro table (.dbf, its memo file
// beside it), a worksheet of an .xls workbook or of an .xlsx workbook. One import source
// {kind, file, table} names what to read; the reader hands back the table as a recordset of
// typed columns, with the row number each record had in the file.
//
// Every file is untrusted: headers are checked against the file size, archive members and
// their relations stay inside the archive, unpacked bytes and row and column counts are
// capped while reading. Anything the readers cannot read whole is refused with
// ImportFormatError, whose message is the one the user sees ("文件格式不正确。"); never a
// crash and never a value quietly left empty.
//
// Column types:
//   .dbf   C, V -> WStr;  M (memo) -> WStr;  G, P, W, Q -> Bytes;  N, F, B, O -> Double;
//          I, + -> Integer;  Y -> Currency;  D, T, @ -> Date;  L -> Boolean.
//          Text is decoded by the language-driver byte, else by a ".cpg" file beside the
//          table, else as GBK (read as GB18030); a code page chosen by the caller wins.
//   sheets row 1 holds the field names (an empty one becomes "F" + column number, a repeat
//          gets a number appended); a column whose non-empty cells are all numbers is Double,
//          all dates (by the cells' number formats) Date, all booleans Boolean, else WStr.
//          Rows without any value are skipped.

#include "common/catalogue.h"
#include "common/error.h"
#include "common/recordset.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zelmar {

inline const QString kBadImportFileText = QStringLiteral("文件格式不正确。");

// A file the readers refuse. message() is the user's text; detail() says what was wrong
// (English, for logs and the command line).
class ImportFormatError : public ZelmarError {
public:
    explicit ImportFormatError(const QString& detail)
        : ZelmarError(kBadImportFileText)
        , m_detail(detail)
    {
    }
    QString detail() const { return m_detail; }

private:
    QString m_detail;
};

struct ImportSource {
    TExpImpFileType kind = TExpImpFileType::eiftDBF;
    QString file;
    QString table; // worksheet name; for .dbf the file name without its final suffix
    int codePage = 0; // .dbf only: 0 = as the file says
};

// The source for `file`: kind by extension (anything but .xls/.xlsx is dBase), and for dBase
// its one table.
ImportSource importSourceForFile(const QString& file);

// The tables of a file in their order: the worksheets of a workbook (no chart or macro
// sheets), the one table of a dBase file. Throws ImportFormatError.
QStringList importTables(const QString& file);

struct ImportLimits {
    qint64 maxRows = 1'000'000; // data rows; more refuse the file
    int maxColumns = 1'024;
    qint64 maxPartBytes = qint64(512) << 20; // unpacked bytes of one .xlsx part
    qint64 maxTotalBytes = qint64(1) << 30; // unpacked bytes of all parts read
    qint64 maxMemoBytes = qint64(64) << 20; // one memo value
};

struct ImportTable {
    Recordset rows;
    // For each row of `rows`, its row in the file: the record number of a .dbf (deleted
    // records counted), the worksheet row (row 1 being the field names).
    std::vector<qint64> fileRows;
    int codePage = 0; // .dbf: the code page the text was decoded with
    QString codePageOrigin; // .dbf: "file", "cpg", "default" or "chosen"
};

// Reads the table named by `source`, every row. Throws ImportFormatError.
ImportTable readImportTable(const ImportSource& source, const ImportLimits& limits = {});

// A value as previews show it: dates as "yyyy-MM-dd" (with the time when it has one), numbers
// without locale, text as it is; empty for NULL.
QString importCellText(const Recordset& rows, qsizetype row, int column);

// The groups the field mapping offers columns by.
enum class FieldGroup { Text, Number, Date, None };
FieldGroup fieldGroupOf(FieldType type);

// The code pages offered for re-decoding a .dbf: number and Chinese name.
struct CodePageChoice {
    int codePage;
    const char* name;
};
const std::vector<CodePageChoice>& dbfCodePageChoices();

} // namespace zelmar
