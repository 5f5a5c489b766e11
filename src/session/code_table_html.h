#pragma once

// The code-table page: every code table of the admission season in one HTML file, written as
// UTF-16 with a byte-order mark. Every value from the database is escaped and every number is
// written in the C locale. Opening the file in a browser is left to the windows.

#include "common/file_error.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zelmar {

class Database;
class TCodeTables;

// A code table the page cannot be made from (a missing column); the message names the table.
class CodeTableError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

// The page width: 750 on screens narrower than 1024 pixels at 96 dots per inch, else 960.
int codeTablePageWidth(int screenWidthPixels, int pixelsPerInch);

struct CodeTableField {
    QString field; // column of the source
    QString header;
    int width = 0; // positive: centred; negative: left-aligned
};

struct CodeTableSectionOptions {
    bool headerRow = true;
    bool spacer = true; // "<p></p>" before the table
    QString caption; // HTML of a caption row, empty for none
};

// One code table as an HTML table: the entries (header entries first, then the rows' texts) run
// down the first group column, then the next; `groupWidth` decides how many groups share a row.
QString codeTableSectionHtml(const std::vector<QStringList>& rows, const std::vector<CodeTableField>& fields,
    int groupWidth, int pageWidth, const CodeTableSectionOptions& options = {});

// Writes the whole page into `filePath` (created or overwritten). Throws FileError when the file
// cannot be written, CodeTableError when a table cannot be read; what was written so far stays
// in the file.
void writeCodeTablePage(Database& univ, const TCodeTables& codes, const QString& provinceName, int year, int pageWidth,
    const QString& filePath);

} // namespace zelmar
