#pragma once

// The date cells of an .xls workbook, found by walking its records, and the copy of the
// workbook the library is given in their place.
//
// freexl turns a date cell into text by counting days one by one from 1900 (some 45,000 steps
// for a date of this century, tens of microseconds a cell), so a sheet with a date column of
// 65,535 rows costs seconds, and a lying cell value of two billion costs minutes. The walk
// reads the compound file and the BIFF5/BIFF8 records itself, classifies every cell format,
// notes which number cells of each sheet carry a date, time or date-time format, and writes a
// copy whose cell formats all say "General": freexl then hands out plain numbers and the
// reader types the noted cells from their serial numbers.
//
// The walk is an optimisation, never a gate: whatever it does not understand (an older BIFF,
// a stream kept in the mini stream, a broken chain or record, a password) gives
// `usable == false`, and the caller reads the original file, where freexl itself decides what
// is refused.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace zelmar::import_detail {

enum class XlsDateKind : quint8 { Date, DateTime, Time };

using XlsSheetDateCells = QHash<quint32, XlsDateKind>; // by xlsCellKey(row, column)

struct XlsDateCells {
    bool usable = false; // the walk understood the workbook; the fields below are valid
    bool dates1904 = false; // serial numbers count from 1904-01-01
    QByteArray generalCopy; // the workbook with every cell format "General"; empty: no date formats
    std::vector<XlsSheetDateCells> sheets; // in the order of the workbook's sheet records
};

constexpr quint32 xlsCellKey(quint32 row, quint32 column)
{
    return (row << 16) | (column & 0xFFFF);
}

// Walks `file`, the whole workbook.
XlsDateCells findXlsDateCells(const QByteArray& file);

// The kind of a number format: a built-in index without a format record, or a format text.
std::optional<XlsDateKind> xlsBuiltInFormatKind(int formatIndex);
std::optional<XlsDateKind> xlsFormatTextKind(const QString& format);

// The OLE day (days since 1899-12-30) of a cell's serial number, typed by its format: a date
// drops the time of day, a time keeps nothing else, both round to the second. Nothing when
// the serial lies outside the years 1900…9999.
std::optional<double> xlsSerialToOleDay(double serial, XlsDateKind kind, bool dates1904);

} // namespace zelmar::import_detail
