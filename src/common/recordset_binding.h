#pragma once

// Recordset cells bound straight into a prepared statement: the stored bytes are read in
// place (no QVariant, no intermediate QString) and text goes to the database as UTF-8, the
// encoding it stores, so that the statement has nothing left to convert. What a cell binds to
// is what the general conversion (columnValue in the table builder, then Statement::bind)
// would bind; the uncommon cases are left to that conversion.

#include "common/column_types.h"
#include "common/database.h"
#include "common/recordset.h"

#include <QStringView>

namespace zelmar {

enum class CellBinding {
    Bound, // the parameter holds the cell's value (or NULL)
    Refused, // the column would not take the value (too wide, a code of odd bytes)
    Unhandled, // an uncommon type: nothing bound, the general conversion decides
};

// Binds the value at (row, column) of `rs` to `parameter` as a column of type `dest` takes it.
CellBinding bindRecordsetCell(
    Statement& st, int parameter, const Recordset& rs, qsizetype row, int column, const ColumnType& dest);

// Binds text as UTF-8; the same stored text as Statement::bindText.
void bindTextUtf8(Statement& st, int parameter, QStringView text);

// The text of a WStr, Bytes (UTF-16LE) or ASCII narrow-text cell without going through
// QVariant: `*text` receives the units (fixed-length values at full width, zero units kept),
// empty for NULL. False for other field types and odd-sized Bytes: the caller decodes those.
bool recordsetCellText(const Recordset& rs, qsizetype row, int column, QString* text);

// The text of a cell as the office means it: codes held as bytes are UTF-16LE without their
// zero padding, numbers without locale, other values as QVariant converts them. Empty for NULL
// and for a negative column (a field the table lacks).
QString recordsetValueText(const Recordset& rs, qsizetype row, int column);

} // namespace zelmar
