#pragma once

// Table maintenance: keeping a university's own settings while a table is refilled from the
// office. A table T is copied aside as T_tmp, replaced, and then either copied back column by
// column (RestoreTable) or merged back by key (ModifyTable). Each operation is one transaction
// (a savepoint inside the caller's), so a failure leaves the tables as they were, and a copy
// left behind by anything else is never dropped or overwritten silently: BackupTable refuses
// to make a copy that exists already.

#include "common/database.h"
#include "common/error.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace zelmar {

// A failed maintenance operation. The message starts with the operation and the table in
// brackets: "(BackupTable T_JHK) …".
class TableMaintenanceError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

// The name of the copy of `table`: the table name followed by "_tmp".
QString backupTableName(const QString& table);

// Copies every row of `table` into a new table `table`_tmp.
void BackupTable(Database& db, const QString& table);

// Refills `table` from its copy: the columns both have (in the copy's order) are copied, the
// others keep their defaults; then the copy is dropped.
void RestoreTable(Database& db, const QString& table);

// Copies `setColumns` from the copy into the rows of `table` whose `keyColumns` match, then
// drops the copy. Rows without a partner keep their values. With no key columns every row
// takes the values of the copy (one-row tables).
void ModifyTable(Database& db, const QString& table, const QStringList& setColumns, const QStringList& keyColumns);

} // namespace zelmar
