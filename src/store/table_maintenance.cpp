/*
 * Implements the copy-aside workflow for refilling tables. BackupTable makes T_tmp with CREATE
 * TABLE AS; later, RestoreTable or ModifyTable puts the saved values back and drops the copy. Each
 * operation runs its work through maintain, which commits only after the work completes. maintain
 * also rewraps any exception as TableMaintenanceError, prefixed with the operation and table.
 * storedOrFail refuses tables that do not exist, so the copy must already exist before
 * RestoreTable or ModifyTable is called.
 */
#include "store/table_maintenance.h"

#include <QSet>

namespace zelmar {

namespace {

// Runs `work` in one transaction; any failure leaves with the operation's prefix.
template<typename Work> void maintain(Database& db, const char* operation, const QString& table, Work work)
{
    const QString prefix = QStringLiteral("(%1 %2) ").arg(QLatin1String(operation), table);
    // When work throws, the Transaction is destroyed without commit. TableMaintenanceError is
    // caught first so that its message() is reused under the new prefix.
    try {
        Transaction transaction(db);
        work();
        transaction.commit();
    } catch (const TableMaintenanceError& e) {
        throw TableMaintenanceError(prefix + e.message());
    } catch (const std::exception& e) {
        throw TableMaintenanceError(prefix + QString::fromUtf8(e.what()));
    }
}

QString storedOrFail(Database& db, const QString& name)
{
    const QString stored = db.storedTableName(name);
    // An empty stored name means the table does not exist.
    if (stored.isEmpty())
        throw TableMaintenanceError(QStringLiteral("表 %1 不存在").arg(name));
    return stored;
}

QStringList columnNames(Database& db, const QString& table)
{
    QStringList names;
    for (const Database::Column& c : db.columns(table))
        names << c.name;
    return names;
}

} // namespace

QString backupTableName(const QString& table)
{
    // Example: T_JHK gives T_JHK_tmp.
    return table + QStringLiteral("_tmp");
}

void BackupTable(Database& db, const QString& table)
{
    maintain(db, "BackupTable", table, [&] {
        const QString source = storedOrFail(db, table);
        const QString copy = backupTableName(table);
        // As "select * into" does, the copy must not exist yet: a leftover copy may hold the
        // only record of settings and is never replaced.
        if (db.hasTable(copy))
            throw TableMaintenanceError(QStringLiteral("备份表 %1 已存在").arg(copy));
        db.exec(QStringLiteral("CREATE TABLE %1 AS SELECT * FROM %2")
                    .arg(quotedIdentifier(copy), quotedIdentifier(source)));
    });
}

void RestoreTable(Database& db, const QString& table)
{
    maintain(db, "RestoreTable", table, [&] {
        const QString target = storedOrFail(db, table);
        const QString copy = storedOrFail(db, backupTableName(table));
        // The target is emptied inside the same transaction, so a failing insert brings the old
        // rows back with the rollback.
        db.exec(QStringLiteral("DELETE FROM %1").arg(quotedIdentifier(target)));
        QSet<QString> targetColumns;
        // Names are compared upper-cased, so TEL1 in the copy matches tel1 in the table. Columns
        // only in the copy are dropped; columns only in the target take their defaults.
        for (const QString& name : columnNames(db, target))
            targetColumns.insert(name.toUpper());
        QStringList shared;
        for (const QString& name : columnNames(db, copy)) {
            if (targetColumns.contains(name.toUpper()))
                shared << quotedIdentifier(name);
        }
        // With no shared column the target stays empty, and the copy is still dropped.
        if (!shared.isEmpty()) {
            const QString list = shared.join(QLatin1Char(','));
            // %2 appears twice, so one column list, in the copy's order, names both the insert
            // targets and the selected values.
            db.exec(QStringLiteral("INSERT INTO %1 (%2)\nSELECT %2 FROM %3")
                        .arg(quotedIdentifier(target), list, quotedIdentifier(copy)));
        }
        db.exec(QStringLiteral("DROP TABLE %1").arg(quotedIdentifier(copy)));
    });
}

void ModifyTable(Database& db, const QString& table, const QStringList& setColumns, const QStringList& keyColumns)
{
    maintain(db, "ModifyTable", table, [&] {
        const QString target = quotedIdentifier(storedOrFail(db, table));
        const QString copy = quotedIdentifier(storedOrFail(db, backupTableName(table)));
        if (!setColumns.isEmpty()) {
            QStringList sets;
            for (const QString& column : setColumns) {
                const QString c = quotedIdentifier(column);
                // Each assignment reads the same-named column of the copy. Example: for column a
                // it reads a=copy.a, with both names quoted.
                sets << QStringLiteral("%1=%2.%1").arg(c, copy);
            }
            // The table's own column stands left in every comparison, so its collation decides
            // (a copy made by CREATE TABLE AS has lost the collations).
            QStringList keys;
            for (const QString& column : keyColumns) {
                const QString c = quotedIdentifier(column);
                keys << QStringLiteral("%1.%2=%3.%2").arg(target, c, copy);
            }
            if (!keys.isEmpty()) {
                // The copy of a keyed table is unique on its key; an index makes the join linear.
                QStringList quotedKeys;
                for (const QString& column : keyColumns)
                    quotedKeys << quotedIdentifier(column);
                // The index name is the unquoted copy name plus _key, for example T_JHK_tmp_key.
                db.exec(QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                            .arg(quotedIdentifier(backupTableName(table) + QStringLiteral("_key")), copy,
                                quotedKeys.join(QLatin1Char(','))));
            }
            QString sql = QStringLiteral("UPDATE %1\nSET %2\nFROM %3").arg(target, sets.join(QLatin1Char(',')), copy);
            // Without keys the UPDATE has no WHERE, so every row of the table takes values from
            // the copy.
            if (!keys.isEmpty())
                sql += QStringLiteral("\nWHERE ") + keys.join(QStringLiteral(" AND "));
            db.exec(sql);
        }
        // The copy is dropped even when setColumns is empty; the call then only discards the
        // backup.
        db.exec(QStringLiteral("DROP TABLE %1").arg(copy));
    });
}

} // namespace zelmar
