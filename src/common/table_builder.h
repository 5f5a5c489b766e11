#pragma once

// The table builder: turns a recordset into a table of a local database, creating the table
// from the recordset's fields when it does not exist and appending or merging the rows.

#include "common/column_types.h"
#include "common/database.h"
#include "common/progress_reporter.h"
#include "common/recordset.h"

#include <QString>

#include <optional>

namespace zelmar {

enum BuildTableFlags {
    // Keep the rows of an existing table; a row whose key exists updates that row.
    BuildTableMerge = 1,
    // Delete the source rows once they are written.
    BuildTableConsume = 2,
};

struct BuildTableResult {
    qsizetype inserted = 0;
    qsizetype updated = 0;
    // Rows the table would not take (a duplicate key without key matching, a NULL key, a value
    // wider than its column) and that matched no existing row: skipped, as the database would.
    qsizetype refused = 0;
};

// Builds `tableName` from `source` in one transaction (a savepoint inside the caller's). Key
// field names are separated by ";", blanks or control characters. Every source row handled
// advances `progress` one step (UpdateProgressTrans); the caller shows the step, its count the
// source's row count. Database failures throw DatabaseError after the transaction is rolled
// back; the source is then left as it was.
BuildTableResult BuildTable(Recordset& source, Database& db, const QString& tableName, ProgressReporter& progress,
    int flags, const QString& keyFields);

// Splits a key field list.
QStringList splitKeyFields(const QString& keyFields);

// Binds a code parameter as its column holds it: right-aligned in `charCount` characters.
void SetBinaryParam(Statement& query, const char* name, int charCount, const QString& text);

// The value a column of type `dest` takes from a recordset value of field `source`, or
// nothing when the database would refuse it (too wide, not a number, a code of odd bytes).
std::optional<QVariant> columnValue(const QVariant& value, const FieldDef& source, const ColumnType& dest);

// Dates and times go into datetime columns as the OLE day number: DbTimeStamp and FileTime
// values rounded once from their exact moment (docs/recordset-json.md, "In database tables").
// Copies the values of one recordset row into the bound parameters of an insert or update:
// pairs of (recordset column, statement parameter index, destination column type). Returns
// false when a value is refused.
struct FieldPair {
    int sourceColumn = -1;
    int parameter = 0;
    ColumnType dest;
};
bool CopyFieldValues(const Recordset& source, qsizetype row, const std::vector<FieldPair>& pairs, Statement& dest);

} // namespace zelmar
