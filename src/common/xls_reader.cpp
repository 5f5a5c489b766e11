// The .xls reader: freexl parses the workbook (BIFF5/BIFF8 inside its compound file) and hands
// out the cells. Date cells are recognised beforehand by our own walk of the records and
// freexl reads a copy in which they are plain numbers (see xls_date_cells.h for why); when
// the walk cannot read the file, freexl reads the original and recognises the dates itself.
#include "common/import_sheet.h"
#include "common/xls_date_cells.h"

#include <QFile>
#include <QTemporaryFile>

#include <freexl.h>

namespace zelmar::import_detail {

namespace {

// Larger workbooks are read the slow way rather than held three times in memory.
constexpr qint64 kMaxWalkedBytes = qint64(128) << 20;

// Owns one freexl handle: the constructor opens the workbook and throws when freexl refuses it or
// reports a password, and the destructor closes the handle.
class Workbook {
public:
    // `infoOnly`: the sheets are listed without parsing their cells.
    explicit Workbook(const QString& file, bool infoOnly = false)
    {
        // QFile::encodeName gives the path in the local file-system encoding, which is what
        // freexl's C functions take.
        const QByteArray path = QFile::encodeName(file);
        const int rc
            = infoOnly ? freexl_open_info(path.constData(), &m_handle) : freexl_open(path.constData(), &m_handle);
        if (rc != FREEXL_OK) {
            m_handle = nullptr;
            throw ImportFormatError(QStringLiteral("freexl refuses the workbook (%1)").arg(rc));
        }
        unsigned int password = 0;
        // A failed password query counts as protected as well, so a workbook is read only when
        // freexl reports it as plain.
        if (freexl_get_info(m_handle, FREEXL_BIFF_PASSWORD, &password) != FREEXL_OK || password != FREEXL_BIFF_PLAIN)
            throw ImportFormatError(QStringLiteral("the workbook is protected by a password"));
    }
    ~Workbook()
    {
        if (m_handle)
            freexl_close(m_handle);
    }
    // Copying is deleted because two copies would both close the same handle.
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    QStringList sheets() const
    {
        unsigned int count = 0;
        if (freexl_get_info(m_handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK)
            throw ImportFormatError(QStringLiteral("no sheet count"));
        QStringList names;
        // The 0xFFFF bound keeps the index within the unsigned short that
        // freexl_get_worksheet_name takes.
        for (unsigned int i = 0; i < count && i < 0xFFFF; ++i) {
            const char* name = nullptr;
            // A missing name throws instead of being skipped, so each name's position in the list
            // stays equal to freexl's sheet index, which readXls relies on when it selects the
            // sheet.
            if (freexl_get_worksheet_name(m_handle, (unsigned short)i, &name) != FREEXL_OK || !name)
                throw ImportFormatError(QStringLiteral("sheet %1 has no name").arg(i));
            names << QString::fromUtf8(name);
        }
        return names;
    }
    const void* handle() const { return m_handle; }

private:
    const void* m_handle = nullptr;
};

// Integers and doubles both become numbers, and both text kinds become text. Dates, times and
// date-times arrive as text and become an OLE day when oleDayFromText parses them, and stay text
// when it cannot. Every other type leaves the cell default-constructed.
SheetCell cellOf(const FreeXL_CellValue& value)
{
    SheetCell cell;
    switch (value.type) {
    case FREEXL_CELL_INT:
        cell.kind = SheetCell::Number;
        cell.number = value.value.int_value;
        break;
    case FREEXL_CELL_DOUBLE:
        cell.kind = SheetCell::Number;
        cell.number = value.value.double_value;
        break;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
        cell.kind = SheetCell::Text;
        cell.text = QString::fromUtf8(value.value.text_value ? value.value.text_value : "");
        break;
    // freexl reports these types when it reads the original file. On the General copy, date cells
    // come back as plain numbers instead.
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME: {
        const QString text = QString::fromUtf8(value.value.text_value ? value.value.text_value : "");
        double day = 0;
        if (oleDayFromText(text, &day)) {
            cell.kind = SheetCell::Date;
            cell.number = day;
        } else {
            cell.kind = SheetCell::Text;
            cell.text = text;
        }
        break;
    }
    default:
        break;
    }
    return cell;
}

} // namespace

QStringList xlsTables(const QString& file)
{
    return Workbook(file, true).sheets();
}

ImportTable readXls(const QString& file, const QString& table, const ImportLimits& limits)
{
    XlsDateCells dates;
    // Declared before `book`, so the temporary copy outlives the freexl handle that is opened on
    // it by name.
    QTemporaryFile copy;
    QString opened = file;
    {
        QFile in(file);
        // When the file is too large or cannot be opened, the walk is skipped, `dates` stays
        // unusable and the original file is read.
        if (in.size() <= kMaxWalkedBytes && in.open(QIODevice::ReadOnly))
            dates = findXlsDateCells(in.readAll());
        // An empty copy means the walk found no date formats, so the original is read as it is.
        if (dates.usable && !dates.generalCopy.isEmpty()) {
            // If the write is short or the flush fails, the original is read and the walk's date
            // cells are dropped, because freexl then recognises the dates itself.
            if (copy.open() && copy.write(dates.generalCopy) == dates.generalCopy.size() && copy.flush())
                opened = copy.fileName();
            else
                dates.usable = false;
            dates.generalCopy.clear();
        }
    }
    Workbook book(opened);
    // The same index selects the sheet in freexl and its map among the walk's sheets.
    const int index = book.sheets().indexOf(table);
    if (index < 0)
        throw ImportFormatError(QStringLiteral("no worksheet \"%1\"").arg(table));
    if (freexl_select_active_worksheet(book.handle(), (unsigned short)index) != FREEXL_OK)
        throw ImportFormatError(QStringLiteral("worksheet \"%1\" cannot be selected").arg(table));
    unsigned int rowCount = 0;
    unsigned short columnCount = 0;
    if (freexl_worksheet_dimensions(book.handle(), &rowCount, &columnCount) != FREEXL_OK)
        throw ImportFormatError(QStringLiteral("worksheet \"%1\" has no dimensions").arg(table));
    // The limit allows one row more than maxRows: with maxRows 1000, a sheet of 1001 rows passes
    // and one of 1002 rows throws.
    if (qint64(rowCount) > limits.maxRows + 1)
        throw ImportFormatError(QStringLiteral("%1 rows").arg(rowCount));
    const XlsSheetDateCells* dateCells
        = dates.usable && size_t(index) < dates.sheets.size() ? &dates.sheets[size_t(index)] : nullptr;
    std::vector<SheetRow> rows;
    rows.reserve(rowCount);
    for (unsigned int r = 0; r < rowCount; ++r) {
        SheetRow row;
        row.fileRow = qint64(r) + 1;
        for (unsigned short c = 0; c < columnCount; ++c) {
            FreeXL_CellValue value;
            if (freexl_get_cell_value(book.handle(), r, c, &value) != FREEXL_OK)
                throw ImportFormatError(QStringLiteral("cell %1,%2 cannot be read").arg(r + 1).arg(c + 1));
            SheetCell cell = cellOf(value);
            // Only number cells that the walk noted are retyped. For example, the cell at r 3, c 2
            // is looked up under the key (3 << 16) | 2 = 196610.
            if (cell.kind == SheetCell::Number && dateCells) {
                const auto kind = dateCells->constFind(xlsCellKey(r, c));
                if (kind != dateCells->cend()) {
                    // A serial outside the years 1900…9999 gets no day, so the cell stays a
                    // number.
                    if (const auto day = xlsSerialToOleDay(cell.number, *kind, dates.dates1904)) {
                        cell.kind = SheetCell::Date;
                        cell.number = *day;
                    }
                }
            }
            // Empty cells are skipped before the column limit is checked, so blank cells beyond
            // maxColumns never throw.
            if (cell.kind == SheetCell::Empty)
                continue;
            if (int(c) >= limits.maxColumns)
                throw ImportFormatError(QStringLiteral("column %1").arg(c + 1));
            // Columns rise within a row, so the resize only ever grows the row. Any skipped
            // columns stay default cells.
            row.cells.resize(size_t(c) + 1);
            row.cells[c] = std::move(cell);
        }
        // Rows without cells are dropped, while fileRow keeps the numbering of the rows that
        // remain.
        if (!row.cells.empty())
            rows.push_back(std::move(row));
    }
    return typeSheet(std::move(rows), limits);
}

} // namespace zelmar::import_detail
