#pragma once

// Inside the import readers: the cells of one worksheet as the .xls and .xlsx readers collect
// them, and the step that turns them into a typed table (field names from row 1, one type per
// column). Not for use outside the readers.

#include "common/import_source.h"

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace zelmar::import_detail {

struct SheetCell {
    enum Kind : quint8 { Empty, Number, Date, Text, Bool };
    Kind kind = Empty;
    double number = 0; // Number, Date (OLE day), Bool (0/1)
    QString text;
};

struct SheetRow {
    qint64 fileRow = 0; // 1-based worksheet row
    std::vector<SheetCell> cells; // by column, 0-based; missing trailing cells are empty
};

// Turns the collected rows (any order, each file row at most once) into the table: row 1
// names the fields, later rows are the data. Throws ImportFormatError when the limits are
// passed or a row appears twice.
ImportTable typeSheet(std::vector<SheetRow> rows, const ImportLimits& limits);

// The readers of each kind.
QStringList xlsTables(const QString& file);
ImportTable readXls(const QString& file, const QString& table, const ImportLimits& limits);
QStringList xlsxTables(const QString& file, const ImportLimits& limits);
ImportTable readXlsx(const QString& file, const QString& table, const ImportLimits& limits);
ImportTable readDbf(const QString& file, int chosenCodePage, const ImportLimits& limits);
// Checks the header of a .dbf; throws ImportFormatError.
void checkDbf(const QString& file);

// "yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss" or "HH:mm:ss" (optionally with a fraction) to an OLE
// day; false for anything else.
bool oleDayFromText(QStringView text, double* day);

// The text a non-text cell shows in a text column.
QString cellText(const SheetCell& cell);

// A non-zero decimal written plainly ("-12.5", "600"), converted without Qt's locale
// machinery; nothing for any other spelling (blanks, signs other than a leading "-",
// exponents, zero), which the readers hand to Qt's own conversion so that every spelling
// keeps its meaning. Both conversions round correctly: a plain decimal gets the same double.
std::optional<double> plainDecimal(QByteArrayView text);

} // namespace zelmar::import_detail
