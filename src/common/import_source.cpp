/*
 * Sends each import request to the .xls, .xlsx or .dbf reader by the kind taken from the file's
 * extension, and turns the cells the sheet readers collect into a typed recordset. importTables
 * and readImportTable first check that the file exists, then choose a reader from the kind.
 * typeSheet orders the rows by worksheet row and refuses duplicates. It takes row 1 as the field
 * names, drops rows and trailing cells that hold nothing, decides one type per column, then
 * appends each row and records its file row. The text helpers convert between OLE day numbers and
 * date or time text, and parse plain decimals with std::from_chars.
 */
#include "common/import_source.h"

#include "common/database.h"
#include "common/import_sheet.h"
#include "common/recordset_binding.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zelmar {

using namespace import_detail;

ImportSource importSourceForFile(const QString& file)
{
    ImportSource source;
    source.file = file;
    source.kind = exchangeFileType(file);
    // A dBase file holds one table, named after the file; for workbooks the worksheet is left
    // empty for the caller to fill in.
    if (source.kind == TExpImpFileType::eiftDBF)
        source.table = QFileInfo(file).completeBaseName();
    return source;
}

QStringList importTables(const QString& file)
{
    if (!QFileInfo(file).isFile())
        throw ImportFormatError(QStringLiteral("%1: no such file").arg(file));
    // Only the two workbook kinds return from this switch; every other kind goes on to the dBase
    // header check below.
    switch (exchangeFileType(file)) {
    case TExpImpFileType::eiftXLS:
        return xlsTables(file);
    case TExpImpFileType::eiftXLSX:
        return xlsxTables(file, ImportLimits());
    case TExpImpFileType::eiftDBF:
        break;
    }
    // Reading the header proves the file is a table before it is offered.
    checkDbf(file);
    return { QFileInfo(file).completeBaseName() };
}

ImportTable readImportTable(const ImportSource& source, const ImportLimits& limits)
{
    if (!QFileInfo(source.file).isFile())
        throw ImportFormatError(QStringLiteral("%1: no such file").arg(source.file));
    switch (source.kind) {
    case TExpImpFileType::eiftXLS:
        return readXls(source.file, source.table, limits);
    case TExpImpFileType::eiftXLSX:
        return readXlsx(source.file, source.table, limits);
    case TExpImpFileType::eiftDBF:
        // A .dbf has only the table named after it, matched ignoring case: "Scores.dbf" accepts
        // "scores" and refuses any other name.
        if (source.table.compare(QFileInfo(source.file).completeBaseName(), Qt::CaseInsensitive) != 0)
            throw ImportFormatError(QStringLiteral("%1: no table \"%2\"").arg(source.file, source.table));
        return readDbf(source.file, source.codePage, limits);
    }
    // Reached only for a kind value outside the three handled cases.
    throw ImportFormatError(QStringLiteral("unknown file kind"));
}

QString importCellText(const Recordset& rows, qsizetype row, int column)
{
    if (rows.isNull(row, column))
        return {};
    const FieldType type = rows.fields()[size_t(column)].type;
    // A Date column stores an OLE day as a double, so the value is wrapped in a Date cell to reuse
    // cellText, which drops a midnight time or the day-zero date.
    if (type == FieldType::Date) {
        SheetCell cell;
        cell.kind = SheetCell::Date;
        cell.number = rows.value(row, column).toDouble();
        return cellText(cell);
    }
    return recordsetValueText(rows, row, column);
}

FieldGroup fieldGroupOf(FieldType type)
{
    switch (type) {
    case FieldType::Str:
    case FieldType::WStr:
    case FieldType::Bytes:
        return FieldGroup::Text;
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::BigInt:
    case FieldType::Single:
    case FieldType::Double:
    case FieldType::Currency:
    case FieldType::Decimal:
    case FieldType::Numeric:
    case FieldType::VarNumeric:
        return FieldGroup::Number;
    case FieldType::Date:
    case FieldType::DbDate:
    case FieldType::DbTime:
    case FieldType::DbTimeStamp:
        return FieldGroup::Date;
    default:
        return FieldGroup::None;
    }
}

const std::vector<CodePageChoice>& dbfCodePageChoices()
{
    static const std::vector<CodePageChoice> choices = {
        { 936, "简体中文 (GBK/GB18030)" },
        { 950, "繁体中文 (Big5)" },
        { 65001, "Unicode (UTF-8)" },
        { 1252, "西欧 (Windows 1252)" },
        { 437, "美国 (DOS 437)" },
        { 932, "日文 (Shift-JIS)" },
        { 949, "韩文" },
    };
    return choices;
}

namespace import_detail {

bool oleDayFromText(QStringView text, double* day)
{
    text = text.trimmed();
    // 1899-12-30 is OLE day zero, so text holding only a time converts to a fraction of a day
    // below 1.
    QDate date(1899, 12, 30);
    QStringView timePart;
    // A date is recognised only by dashes at positions 4 and 7; whatever follows the first ten
    // characters is the time, optionally after an ISO "T".
    if (text.size() >= 10 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')) {
        date = QDate::fromString(text.left(10).toString(), QStringLiteral("yyyy-MM-dd"));
        if (!date.isValid())
            return false;
        timePart = text.mid(10).trimmed();
        if (timePart.startsWith(QLatin1Char('T')))
            timePart = timePart.mid(1);
    } else {
        timePart = text;
    }
    QTime time(0, 0);
    if (!timePart.isEmpty()) {
        const QStringView whole = timePart.left(8);
        time = QTime::fromString(whole.toString(), QStringLiteral("HH:mm:ss"));
        if (!time.isValid())
            return false;
        // Anything after "HH:mm:ss" must be a point followed by at least one more character, which
        // is parsed as a decimal fraction of a second.
        QStringView fraction = timePart.mid(8);
        if (!fraction.isEmpty()) {
            if (fraction.at(0) != QLatin1Char('.') || fraction.size() < 2)
                return false;
            bool ok = false;
            const double f = (QStringLiteral("0") + fraction.toString()).toDouble(&ok);
            if (!ok)
                return false;
            // The fraction is rounded to milliseconds, and the modulo keeps it within the second.
            // ".25" gives 0.25*1000+0.5 = 250.5, so 250 ms. ".9996" gives 1000.1, so 1000 % 1000 =
            // 0 ms and the seconds do not carry.
            time = time.addMSecs(int(f * 1000 + 0.5) % 1000);
        }
    }
    if (!isPossibleDate(date.year(), date.month(), date.day()))
        return false;
    *day = dateTimeToOleDate(QDateTime(date, time, Qt::UTC));
    return true;
}

std::optional<double> plainDecimal(QByteArrayView text)
{
    // Longer texts are left to Qt's conversion.
    constexpr qsizetype kLongest = 40;
    if (text.isEmpty() || text.size() > kLongest)
        return std::nullopt;
    qsizetype i = text.front() == '-' ? 1 : 0;
    const qsizetype digitsStart = i;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // One point is allowed, and only with a digit on both sides: "5.", ".5" and "-.5" all
        // return nothing.
        if (c == '.' && !point && i > digitsStart && i + 1 < text.size())
            point = true;
        else if (c < '0' || c > '9')
            return std::nullopt;
    }
    // A lone "-" has no digits and is refused.
    if (i == digitsStart)
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Zero in any spelling ("0", "-0.0") returns nothing, so Qt's conversion decides it.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value == 0)
        return std::nullopt;
    return value;
}

QString cellText(const SheetCell& cell)
{
    switch (cell.kind) {
    case SheetCell::Empty:
        return {};
    case SheetCell::Text:
        return cell.text;
    case SheetCell::Number:
        return jetNumberText(cell.number);
    case SheetCell::Bool:
        return cell.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case SheetCell::Date: {
        const QDateTime t = oleDateToDateTime(cell.number);
        // A midnight time shows the date only and the day-zero date shows the time only. So 0.5
        // shows "12:00:00", while day zero at midnight shows "1899-12-30" because the first test
        // wins.
        if (t.time() == QTime(0, 0))
            return t.date().toString(QStringLiteral("yyyy-MM-dd"));
        if (t.date() == QDate(1899, 12, 30))
            return t.time().toString(QStringLiteral("HH:mm:ss"));
        return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    }
    return {};
}

namespace {

bool rowIsEmpty(const SheetRow& row)
{
    // Empty text counts as no value, the same as in columnTypes, so a row holding only "" cells is
    // skipped.
    return std::all_of(row.cells.begin(), row.cells.end(), [](const SheetCell& c) {
        return c.kind == SheetCell::Empty || (c.kind == SheetCell::Text && c.text.isEmpty());
    });
}

// Field names from the header row: "F" + column number for an empty one; a name met before
// (ignoring case) gets the lowest number that makes it new.
QStringList fieldNames(const SheetRow* header, int columns)
{
    QStringList names;
    QSet<QString> seen;
    for (int c = 0; c < columns; ++c) {
        QString name;
        if (header && c < int(header->cells.size()))
            name = cellText(header->cells[size_t(c)]).trimmed();
        if (name.isEmpty())
            name = QStringLiteral("F%1").arg(c + 1);
        QString unique = name;
        // Names are compared in upper case; "Name", "name", "" in three columns become "Name",
        // "name1", "F3".
        for (int n = 1; seen.contains(unique.toUpper()); ++n)
            unique = name + QString::number(n);
        seen.insert(unique.toUpper());
        names << unique;
    }
    return names;
}

// The type of every column, decided in one pass over the rows: a column whose non-empty
// cells are all of one kind takes that kind's type, any other column is text.
std::vector<FieldType> columnTypes(const std::vector<SheetRow>& data, int columns)
{
    // Each column collects one bit per kind it meets. Any mix sets two or more bits and falls to
    // WStr: Number|Date = 3 gives WStr. A column with no value at all (0) is WStr too.
    enum : quint8 { Number = 1, Date = 2, Text = 4, Boolean = 8 };
    std::vector<quint8> kinds(size_t(columns), 0);
    for (const SheetRow& row : data) {
        const size_t n = std::min(row.cells.size(), kinds.size());
        for (size_t c = 0; c < n; ++c) {
            const SheetCell& cell = row.cells[c];
            switch (cell.kind) {
            case SheetCell::Empty:
                break;
            case SheetCell::Number:
                kinds[c] |= Number;
                break;
            case SheetCell::Date:
                kinds[c] |= Date;
                break;
            case SheetCell::Bool:
                kinds[c] |= Boolean;
                break;
            case SheetCell::Text:
                if (!cell.text.isEmpty())
                    kinds[c] |= Text;
                break;
            }
        }
    }
    std::vector<FieldType> types;
    types.reserve(kinds.size());
    for (const quint8 k : kinds) {
        switch (k) {
        case Number:
            types.push_back(FieldType::Double);
            break;
        case Date:
            types.push_back(FieldType::Date);
            break;
        case Boolean:
            types.push_back(FieldType::Boolean);
            break;
        default:
            types.push_back(FieldType::WStr);
            break;
        }
    }
    return types;
}

} // namespace

ImportTable typeSheet(std::vector<SheetRow> rows, const ImportLimits& limits)
{
    const auto byFileRow = [](const SheetRow& a, const SheetRow& b) { return a.fileRow < b.fileRow; };
    // Writers keep their rows in order; only a sheet that does not is sorted.
    if (!std::is_sorted(rows.begin(), rows.end(), byFileRow))
        std::stable_sort(rows.begin(), rows.end(), byFileRow);
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].fileRow == rows[i - 1].fileRow)
            throw ImportFormatError(QStringLiteral("row %1 given twice").arg(rows[i].fileRow));
    }
    const SheetRow* header = nullptr;
    std::vector<SheetRow> data;
    data.reserve(rows.size());
    int columns = 0;
    for (SheetRow& row : rows) {
        // Worksheet rows are 1-based; zero or a negative number refuses the sheet.
        if (row.fileRow < 1)
            throw ImportFormatError(QStringLiteral("row number %1").arg(row.fileRow));
        // Trimming trailing empty cells keeps them from widening the table.
        while (!row.cells.empty() && row.cells.back().kind == SheetCell::Empty)
            row.cells.pop_back();
        if (row.fileRow == 1) {
            // The header stays in `rows`, which is not resized after this point, so the pointer
            // remains valid. Its width counts toward the column count even when the data rows are
            // narrower.
            header = &row;
            columns = std::max(columns, int(row.cells.size()));
            continue;
        }
        // Skipped rows never reach fileRows, so the recorded file rows can have gaps.
        if (rowIsEmpty(row))
            continue;
        columns = std::max(columns, int(row.cells.size()));
        data.push_back(std::move(row));
    }
    // Both limits are tested after the trimming and the skipping of empty rows, so blank rows or
    // cells do not count.
    if (columns > limits.maxColumns)
        throw ImportFormatError(QStringLiteral("%1 columns").arg(columns));
    if (qint64(data.size()) > limits.maxRows)
        throw ImportFormatError(QStringLiteral("more than %1 rows").arg(limits.maxRows));

    const QStringList names = fieldNames(header, columns);
    const std::vector<FieldType> types = columnTypes(data, columns);
    std::vector<FieldDef> fields;
    for (int c = 0; c < columns; ++c)
        fields.push_back(makeField(names.at(c), types[size_t(c)], 0, FieldFlag::Write | FieldFlag::Nullable));
    ImportTable table;
    table.rows = Recordset(std::move(fields));
    table.fileRows.reserve(data.size());
    QVariantList values;
    values.reserve(columns);
    for (const SheetRow& row : data) {
        values.clear();
        for (int c = 0; c < columns; ++c) {
            // An empty cell, or one beyond the row's last value, becomes NULL whatever the
            // column's type.
            if (c >= int(row.cells.size()) || row.cells[size_t(c)].kind == SheetCell::Empty) {
                values << QVariant();
                continue;
            }
            const SheetCell& cell = row.cells[size_t(c)];
            // Only a column of one kind keeps the number; in a WStr column every cell becomes its
            // text, a Bool becoming "TRUE" or "FALSE".
            switch (types[size_t(c)]) {
            case FieldType::Double:
            case FieldType::Date:
                values << QVariant(cell.number);
                break;
            case FieldType::Boolean:
                values << QVariant(cell.number != 0);
                break;
            default:
                values << QVariant(cellText(cell));
                break;
            }
        }
        try {
            table.rows.appendRow(values);
        } catch (const std::exception& e) {
            // The failure is re-raised with the worksheet row, so the logged detail says where it
            // happened.
            throw ImportFormatError(QStringLiteral("row %1: %2").arg(row.fileRow).arg(QString::fromUtf8(e.what())));
        }
        table.fileRows.push_back(row.fileRow);
    }
    table.rows.acceptChanges();
    return table;
}

} // namespace import_detail

} // namespace zelmar
