/*
 * Copies a recordset's rows into a database table. BuildTable creates the table from the fields,
 * optionally with a primary key, or empties it unless merging, pairs each table column with the
 * source field of the same name, and inserts row by row inside one transaction; when merging with
 * a complete key, a row whose insert breaks a constraint is updated by key instead.
 * CopyFieldValues binds a row's paired values, trying the recordset's direct binding, then
 * bindFast, then columnValue, and reports false when any value does not fit its column.
 */
#include "common/table_builder.h"

#include "common/lone_surrogates.h"
#include "common/recordset_binding.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>

namespace zelmar {

QStringList splitKeyFields(const QString& keyFields)
{
    QStringList out;
    QString current;
    for (const QChar c : keyFields) {
        // Semicolons, whitespace and control characters all separate names, and runs of them make
        // no empty names: "A; B;;C" gives A, B, C.
        if (c == QLatin1Char(';') || c.isSpace() || c.unicode() < 0x20) {
            if (!current.isEmpty())
                out << current;
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        out << current;
    return out;
}

void SetBinaryParam(Statement& query, const char* name, int charCount, const QString& text)
{
    query.bindText(query.parameterIndex(name), padCode(text, charCount));
}

namespace {

// Every type not listed, Boolean and the integer and floating types among them, counts as numeric.
bool isNumericField(FieldType t)
{
    switch (t) {
    case FieldType::Str:
    case FieldType::WStr:
    case FieldType::Bytes:
    case FieldType::Guid:
    case FieldType::DbDate:
    case FieldType::DbTime:
    case FieldType::DbTimeStamp:
        return false;
    default:
        return true;
    }
}

// Text for Code and Text columns; ok is false when binary text does not decode or a lone surrogate
// remains, while floating values return early as jetNumberText.
QString textOf(const QVariant& value, const FieldDef& source, bool* ok)
{
    *ok = true;
    QString text;
    if (source.type == FieldType::Bytes)
        *ok = codeTextFromBytes(value.toByteArray(), &text);
    else if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return jetNumberText(value.toDouble());
    else
        text = value.toString();
    // Half a character cannot be stored as it is: the database would join it to the next one.
    if (*ok && loneSurrogateAt(text) >= 0)
        *ok = false;
    return text;
}

std::optional<double> numberOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString: {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok); // C-locale parsing
        return ok ? std::optional<double>(d) : std::nullopt;
    }
    case QMetaType::Bool:
        // True becomes -1 and false 0.
        return value.toBool() ? -1.0 : 0.0;
    case QMetaType::QDate:
        return oleDayFromDateTime(QDateTime(value.toDate(), QTime(0, 0)));
    case QMetaType::QDateTime:
        return oleDayFromDateTime(value.toDateTime());
    case QMetaType::QTime:
        // Fraction of a day: 06:00 gives 21600000 / 86400000 = 0.25.
        return QTime(0, 0).msecsTo(value.toTime()) / 86400000.0;
    default: {
        bool ok = false;
        const double d = value.toDouble(&ok);
        return ok ? std::optional<double>(d) : std::nullopt;
    }
    }
}

} // namespace

std::optional<QVariant> columnValue(const QVariant& value, const FieldDef& source, const ColumnType& dest)
{
    // A NULL value converts successfully to a NULL QVariant; only nullopt means refused.
    if (!value.isValid())
        return QVariant();
    switch (dest.kind) {
    case ColumnKind::Code: {
        bool ok;
        const QString code = padCode(textOf(value, source, &ok), dest.width);
        // A width of zero or less sets no length limit.
        if (!ok || (dest.width > 0 && code.size() > dest.width))
            return std::nullopt;
        return QVariant(code);
    }
    case ColumnKind::Text: {
        bool ok;
        const QString text = textOf(value, source, &ok);
        if (!ok || (dest.width > 0 && text.size() > dest.width))
            return std::nullopt;
        return QVariant(text);
    }
    case ColumnKind::Integer:
    case ColumnKind::Real:
    case ColumnKind::DateTime: {
        // Only text values reach the inner test: an empty or blank text becomes NULL, while any
        // other text must parse as a number in numberOf.
        if (!isNumericField(source.type) || value.typeId() == QMetaType::QString) {
            // Text into a number column: an empty text is NULL, anything else must read as a number.
            if (value.typeId() == QMetaType::QString && value.toString().trimmed().isEmpty())
                return QVariant();
        }
        const std::optional<double> d = numberOf(value);
        if (!d)
            return std::nullopt;
        if (dest.kind == ColumnKind::Integer) {
            // Integers pass through unchanged; other values are rounded half away from zero by
            // llround, so 2.5 becomes 3 and -2.5 becomes -3.
            if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
                return value;
            return QVariant(qlonglong(std::llround(*d)));
        }
        return QVariant(*d);
    }
    case ColumnKind::Blob:
    case ColumnKind::Other:
        return value;
    }
    return value;
}

namespace {

// Writes a code right-aligned into `out` (at least `width` units): leading blanks and the zero
// padding of fixed-width fields are dropped. False when the code does not fit.
template<typename UnitAt> bool padCodeInto(qsizetype length, UnitAt unitAt, int width, char16_t* out)
{
    // Example: units "12\0\0" with width 4 lose the trailing NULs, leaving n = 2, and become "
    // 12"; the output always fills exactly width units.
    qsizetype end = length;
    while (end > 0 && unitAt(end - 1) == u'\0')
        --end;
    qsizetype first = 0;
    while (first < end && unitAt(first) == u' ')
        ++first;
    const qsizetype n = end - first;
    if (n > width)
        return false;
    std::fill(out, out + (width - n), u' ');
    for (qsizetype i = 0; i < n; ++i)
        out[width - n + i] = unitAt(first + i);
    return true;
}

// The common cases bound straight from the value; false when the general conversion must decide.
bool bindFast(
    const QVariant& v, const FieldDef& field, const ColumnType& dest, int parameter, Statement& st, bool* refused)
{
    constexpr int kMaxFastWidth = 128;
    switch (dest.kind) {
    case ColumnKind::Code: {
        // The code is built in a stack buffer, so only widths 1..128 take this path; others go to
        // the general conversion.
        if (dest.width <= 0 || dest.width > kMaxFastWidth)
            return false;
        char16_t buffer[kMaxFastWidth];
        bool fits;
        if (field.type == FieldType::Bytes && v.typeId() == QMetaType::QByteArray) {
            const QByteArray bytes = v.toByteArray();
            // A binary value is read as UTF-16 code units, low byte first; an odd byte count
            // cannot be such text and refuses the row.
            if (bytes.size() % 2 != 0) {
                *refused = true;
                return true;
            }
            const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
            fits = padCodeInto(
                bytes.size() / 2, [p](qsizetype i) { return char16_t(p[2 * i] | (p[2 * i + 1] << 8)); }, dest.width,
                buffer);
        } else if (v.typeId() == QMetaType::QString) {
            const QString text = v.toString();
            fits = padCodeInto(
                text.size(), [&text](qsizetype i) { return text.at(i).unicode(); }, dest.width, buffer);
        } else {
            return false;
        }
        // A refusal still returns true: the value was decided here and the caller must not retry
        // it through the general conversion.
        if (!fits)
            *refused = true;
        else
            st.bindText(parameter, buffer, dest.width);
        return true;
    }
    case ColumnKind::Text:
        if (v.typeId() != QMetaType::QString)
            return false;
        // Too long text is refused rather than bound truncated.
        if (dest.width > 0 && v.toString().size() > dest.width)
            *refused = true;
        else
            st.bindText(parameter, v.toString());
        return true;
    case ColumnKind::Real:
    case ColumnKind::DateTime:
        if (v.typeId() != QMetaType::Double)
            return false;
        st.bindDouble(parameter, v.toDouble());
        return true;
    case ColumnKind::Integer:
        if (v.typeId() != QMetaType::Int && v.typeId() != QMetaType::LongLong)
            return false;
        st.bindInt64(parameter, v.toLongLong());
        return true;
    default:
        return false;
    }
}

} // namespace

// Stops at the first refused value and returns false, leaving earlier parameters bound; a NULL
// source value binds NULL. Each pair's parameter is the statement's 1-based index.
bool CopyFieldValues(const Recordset& source, qsizetype row, const std::vector<FieldPair>& pairs, Statement& dest)
{
    const auto& fields = source.fields();
    for (const FieldPair& pair : pairs) {
        // Common cells go straight from the recordset's bytes into the statement.
        const CellBinding bound = bindRecordsetCell(dest, pair.parameter, source, row, pair.sourceColumn, pair.dest);
        if (bound == CellBinding::Bound)
            continue;
        if (bound == CellBinding::Refused)
            return false;
        const QVariant value = source.value(row, pair.sourceColumn);
        if (!value.isValid()) {
            dest.bindNull(pair.parameter);
            continue;
        }
        const FieldDef& field = fields[size_t(pair.sourceColumn)];
        bool refused = false;
        if (bindFast(value, field, pair.dest, pair.parameter, dest, &refused)) {
            if (refused)
                return false;
            continue;
        }
        const std::optional<QVariant> v = columnValue(value, field, pair.dest);
        if (!v)
            return false;
        dest.bind(pair.parameter, *v);
    }
    return true;
}

BuildTableResult BuildTable(Recordset& source, Database& db, const QString& tableName, ProgressReporter& progress,
    int flags, const QString& keyFields)
{
    const bool merge = (flags & BuildTableMerge) != 0;
    const QString quotedTable = quotedIdentifier(tableName);
    QStringList keys = splitKeyFields(keyFields);
    const auto& fields = source.fields();

    BuildTableResult result;
    // Creation, emptying and every row write share this transaction, committed only after the last
    // row.
    Transaction transaction(db);

    QString stored = db.storedTableName(tableName);
    if (stored.isEmpty()) {
        // A key the source lacks could never be filled, so the table gets no primary key rather
        // than a partial one.
        for (const QString& key : keys) {
            if (source.indexOf(key) < 0) {
                keys.clear(); // a key the source lacks: no primary key at all
                break;
            }
        }
        QStringList columns;
        for (const FieldDef& field : fields) {
            QString column = quotedIdentifier(field.name) + QLatin1Char(' ') + declaredTypeForField(field);
            if (keys.contains(field.name, Qt::CaseInsensitive))
                column += QStringLiteral(" NOT NULL");
            columns << column;
        }
        if (!keys.isEmpty()) {
            QStringList quotedKeys;
            for (const QString& key : keys)
                quotedKeys << quotedIdentifier(key);
            columns << QStringLiteral("PRIMARY KEY (%1)").arg(quotedKeys.join(QLatin1Char(',')));
        }
        db.execScript(QStringLiteral("CREATE TABLE %1 (%2)").arg(quotedTable, columns.join(QLatin1Char(','))));
        stored = tableName;
    } else if (!merge) {
        db.execScript(QStringLiteral("DELETE FROM %1").arg(quotedIdentifier(stored)));
    }
    // Without merging no update is prepared, so rows duplicating a key created above are refused.
    if (!merge)
        keys.clear();

    // Pair every column of the table with the source field of the same name.
    std::vector<FieldPair> insertPairs;
    std::vector<FieldPair> updatePairs;
    std::vector<FieldPair> keyPairs;
    QStringList insertColumns;
    QStringList setColumns;
    QStringList keyConditions;
    // Table columns without a same-named source field are left out of every statement, and source
    // fields without a column are ignored.
    for (const Database::Column& column : db.columns(stored)) {
        const int sourceColumn = source.indexOf(column.name);
        if (sourceColumn < 0)
            continue;
        const ColumnType type = parseDeclaredType(column.declaredType);
        const QString quoted = QLatin1Char('"') + QString(column.name).replace(QLatin1Char('"'), QStringLiteral("\"\""))
            + QLatin1Char('"');
        insertColumns << quoted;
        // Insert parameters are numbered 1..n in column order, matching the ?1..?n marks below.
        insertPairs.push_back(FieldPair { sourceColumn, int(insertPairs.size()) + 1, type });
        if (keys.contains(column.name, Qt::CaseInsensitive))
            keyPairs.push_back(FieldPair { sourceColumn, 0, type });
        else
            updatePairs.push_back(FieldPair { sourceColumn, 0, type });
        (keys.contains(column.name, Qt::CaseInsensitive) ? keyConditions : setColumns) << quoted;
    }
    // Updating needs every key among the paired columns, otherwise the WHERE clause could not name
    // the whole key.
    const bool keyMatching = !keys.isEmpty() && keyPairs.size() == size_t(keys.size());

    const qsizetype total = source.rowCount();
    if (!insertPairs.empty()) {
        QStringList marks;
        for (size_t i = 1; i <= insertPairs.size(); ++i)
            marks << QStringLiteral("?%1").arg(i);
        Statement insert(db,
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(quotedIdentifier(stored), insertColumns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        std::optional<Statement> update;
        if (keyMatching) {
            QStringList sets, where;
            // Set columns take the first parameters and key columns the rest: columns k, a, b with
            // key k give "a=?1,b=?2 WHERE k=?3".
            int p = 1;
            for (FieldPair& pair : updatePairs) {
                pair.parameter = p;
                sets << QStringLiteral("%1=?%2").arg(setColumns.at(p - 1)).arg(p);
                ++p;
            }
            for (size_t k = 0; k < keyPairs.size(); ++k) {
                keyPairs[k].parameter = p;
                where << QStringLiteral("%1=?%2").arg(keyConditions.at(qsizetype(k))).arg(p);
                ++p;
            }
            // With only key columns there is nothing to set, so k=k keeps the statement valid and
            // still counts the matching row.
            if (sets.isEmpty())
                sets << QStringLiteral("%1=%1").arg(keyConditions.first());
            update.emplace(db,
                QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                    .arg(quotedIdentifier(stored), sets.join(QLatin1Char(',')), where.join(QStringLiteral(" AND "))));
        }

        for (qsizetype row = 0; row < total; ++row) {
            bool posted = false;
            // A row whose values do not convert for the insert is not inserted and is tried as an
            // update.
            if (CopyFieldValues(source, row, insertPairs, insert)) {
                try {
                    insert.exec();
                    posted = true;
                    ++result.inserted;
                } catch (const DatabaseError& e) {
                    // Constraint failures such as a duplicate key move the row on to the update;
                    // any other database error propagates and stops the build.
                    if (!e.isConstraint())
                        throw;
                }
            }
            if (!posted) {
                bool done = false;
                if (update && CopyFieldValues(source, row, updatePairs, *update)
                    && CopyFieldValues(source, row, keyPairs, *update)) {
                    try {
                        // Counted as updated only when at least one row changed; a row the key
                        // does not find is counted as refused.
                        done = update->exec() > 0;
                    } catch (const DatabaseError& e) {
                        if (!e.isConstraint())
                            throw;
                    }
                }
                if (done)
                    ++result.updated;
                else
                    ++result.refused;
            }
            progress.UpdateProgressTrans();
        }
    }
    transaction.commit();

    if (result.refused > 0)
        qInfo("table %s: %lld row(s) refused", qUtf8Printable(stored), static_cast<long long>(result.refused));
    // Rows are removed only after the commit, so a build that throws leaves the source intact.
    if (flags & BuildTableConsume)
        source.removeAllRows();
    return result;
}

} // namespace zelmar
