/*
 * Turns a table of a local database, the main one or an attached one, into a recordset and saves
 * it as a file named after the table. The table's declared columns set each field's kind and width
 * through fieldForColumn, and the rows a query selects fill the recordset in column order.
 * saveTableRecordset wraps tableRecordset and reports any failure as a GroupError that names the
 * table.
 */
#include "group/table_recordset.h"

#include "common/column_types.h"
#include "common/error.h"
#include "common/recordset_file.h"
#include "group/group_error.h"

#include <QDir>

namespace zelmar {

namespace {

FieldDef fieldForColumn(const Database::Column& column)
{
    const quint32 nullable = FieldFlag::Write | FieldFlag::Nullable | FieldFlag::MaybeNull;
    const ColumnType type = parseDeclaredType(column.declaredType);
    switch (type.kind) {
    case ColumnKind::Code:
        // Codes are stored as UTF-16 bytes, two per character: a code of declared width 6 becomes
        // a 12-byte binary field.
        return makeField(column.name, FieldType::Bytes, quint32(type.width * 2), nullable);
    case ColumnKind::Text:
        // Only widths 1 to 255 are kept. A width of 0 or above 255 becomes long text with no
        // limit.
        if (type.width > 0 && type.width <= 255)
            return makeField(column.name, FieldType::WStr, quint32(type.width), nullable);
        return makeField(column.name, FieldType::WStr, kUnlimitedLength, nullable | FieldFlag::Long);
    case ColumnKind::Integer: {
        // Only a declared type that starts with SHORT, in any case and after leading blanks,
        // becomes a 2-byte small integer. Every other integer takes 4 bytes.
        const bool shortInt = column.declaredType.trimmed().startsWith(QLatin1String("SHORT"), Qt::CaseInsensitive);
        return makeField(column.name, shortInt ? FieldType::SmallInt : FieldType::Integer, shortInt ? 2 : 4,
            nullable | FieldFlag::FixedLength);
    }
    case ColumnKind::Real:
        return makeField(column.name, FieldType::Double, 8, nullable | FieldFlag::FixedLength);
    case ColumnKind::DateTime:
        return makeField(column.name, FieldType::Date, 8, nullable | FieldFlag::FixedLength);
    case ColumnKind::Blob:
        return makeField(column.name, FieldType::Bytes, kUnlimitedLength, nullable | FieldFlag::Long);
    case ColumnKind::Other:
        break;
    }
    return makeField(column.name, FieldType::WStr, kUnlimitedLength, nullable | FieldFlag::Long);
}

std::vector<Database::Column> tableColumns(Database& db, const QString& table, const QString& schema)
{
    if (schema.isEmpty())
        return db.columns(table);
    // PRAGMA table_info of an attached database: the schema is a checked identifier.
    std::vector<Database::Column> columns;
    Statement st(db, QStringLiteral("PRAGMA %1.table_info(%2)").arg(quotedIdentifier(schema), quotedIdentifier(table)));
    while (st.step())
        columns.push_back({ st.text(1), st.text(2), st.toInt64(5) > 0 });
    return columns;
}

} // namespace

Recordset tableRecordset(
    Database& db, const QString& table, const QString& fromWhere, const QVariantList& values, const QString& schema)
{
    const std::vector<Database::Column> columns = tableColumns(db, table, schema);
    // An unknown table yields no columns, so it is refused before any query runs.
    if (columns.empty())
        throw DatabaseError(QStringLiteral("no table %1").arg(table));
    std::vector<FieldDef> fields;
    QStringList selected;
    // Each column is qualified by the table's name, so a caller's FROM clause that joins other
    // tables still reads only this table's columns, in table order.
    const QString prefix = quotedIdentifier(table) + QLatin1Char('.');
    for (const Database::Column& c : columns) {
        fields.push_back(fieldForColumn(c));
        selected << prefix + quotedIdentifier(c.name);
    }
    // Without a caller's clause, the whole table is read in rowid order, from the named schema if
    // there is one.
    const QString from = fromWhere.isEmpty()
        ? QStringLiteral("FROM %1%2 ORDER BY rowid")
              .arg(schema.isEmpty() ? QString() : quotedIdentifier(schema) + QLatin1Char('.'), quotedIdentifier(table))
        : fromWhere;
    Recordset rs(std::move(fields));
    Statement st(db, QStringLiteral("SELECT ") + selected.join(QStringLiteral(", ")) + QLatin1Char(' ') + from);
    for (int i = 0; i < values.size(); ++i)
        st.bind(i + 1, values.at(i));
    QVariantList row;
    row.reserve(int(columns.size()));
    while (st.step()) {
        row.clear();
        for (int c = 0; c < int(columns.size()); ++c)
            row << (st.isNull(c) ? QVariant() : st.value(c));
        rs.appendRow(row);
    }
    rs.acceptChanges();
    return rs;
}

void saveTableRecordset(Database& db, const QString& table, const QString& folder, const QString& fromWhere,
    const QVariantList& values, const QString& schema)
{
    try {
        SaveRecordsetFile(tableRecordset(db, table, fromWhere, values, schema),
            QDir(folder).filePath(table + QStringLiteral(".adtg")));
    } catch (const std::exception& e) {
        // Failures from reading and from saving alike are rethrown with the table's name in
        // brackets in front.
        throw GroupError(QLatin1Char('[') + table + QStringLiteral("] ") + errorText(e));
    }
}

} // namespace zelmar
