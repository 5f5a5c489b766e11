#pragma once

// Tables of the local databases saved as recordset files for the member packages: each field
// keeps the kind and width its column declares (codes as binary UTF-16 text, texts with their
// width, integers, numbers, dates), so the member client reads the same shapes the office's
// packages have.

#include "common/database.h"
#include "common/recordset.h"

#include <QString>
#include <QVariantList>

namespace zelmar {

// The rows of `table` that `fromWhere` selects ("FROM T WHERE …", bound `values`; empty: the
// whole table in table order) with the fields of the table's columns. `schema` names an
// attached database holding the table (empty: the main one). Throws what the database or the
// recordset throws.
Recordset tableRecordset(Database& db, const QString& table, const QString& fromWhere = {},
    const QVariantList& values = {}, const QString& schema = {});

// Saves the rows as `folder`/`table`.adtg. A failure throws std::runtime_error whose text
// starts with "[" + table + "] ".
void saveTableRecordset(Database& db, const QString& table, const QString& folder, const QString& fromWhere = {},
    const QVariantList& values = {}, const QString& schema = {});

} // namespace zelmar
