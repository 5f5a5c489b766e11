/*
 * Converts a recordset to and from a JSON object. recordsetToJson writes the code page, the field
 * definitions, the live rows with their states and values (original values too for changed rows)
 * and the deleted rows, each cell formatted by recordsetJsonValue from its field type.
 * recordsetFromJson reads the code page and fields, then JsonRecordsetBuilder loads the rows as
 * accepted data and replays changes, deletions and inserts on them. Malformed input leaves through
 * refuse as std::invalid_argument.
 */
#include "common/recordset_json.h"

#include "common/text_codepage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>
#include <stdexcept>

namespace zelmar {

namespace {

// Beyond this magnitude not every integer has an exact double, so JSON readers that keep numbers
// as doubles could alter it; larger integers are written as text instead.
constexpr double kMaxExactInteger = 9007199254740992.0; // 2^53

// Errors of this file leave as std::invalid_argument; the builder also catches the recordset's own
// invalid_argument and rethrows it through here with the row's location prefixed.
[[noreturn]] void refuse(const QString& text)
{
    throw std::invalid_argument(text.toStdString());
}

QVariant versionValue(const Recordset& rs, qsizetype row, int column, RowVersion version)
{
    switch (version) {
    case RowVersion::Current:
        return rs.value(row, column);
    case RowVersion::Original:
        return rs.originalValue(row, column);
    case RowVersion::Deleted:
        return rs.deletedValue(row, column);
    }
    return {};
}

// JSON numbers lose the sign of a negative zero (and have no NaN or infinities): those are
// written as text, which the make side reads back as the same number.
QJsonValue floatingValue(double d)
{
    // Zero compares equal to negative zero, so only signbit tells -0.0 from 0.0.
    if (d == 0 && std::signbit(d))
        return QStringLiteral("-0");
    if (!std::isfinite(d))
        return QString::number(d);
    return d;
}

QJsonArray jsonRow(const Recordset& rs, qsizetype row, RowVersion version)
{
    QJsonArray a;
    for (int c = 0; c < rs.fieldCount(); ++c)
        a.append(recordsetJsonValue(rs, row, c, version));
    return a;
}

} // namespace

QString rowStateName(RowState s)
{
    switch (s) {
    case RowState::Unchanged:
        return QStringLiteral("unchanged");
    case RowState::Changed:
        return QStringLiteral("changed");
    case RowState::Inserted:
        return QStringLiteral("inserted");
    }
    return {};
}

QJsonValue recordsetJsonValue(const Recordset& rs, qsizetype row, int column, RowVersion version)
{
    // An invalid QVariant becomes JSON null whatever the field's type.
    const QVariant v = versionValue(rs, row, column, version);
    if (!v.isValid())
        return QJsonValue::Null;
    const FieldDef& field = rs.fields()[size_t(column)];
    switch (field.type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::TinyInt:
    case FieldType::UnsignedTinyInt:
    case FieldType::UnsignedSmallInt:
    case FieldType::UnsignedInt:
    case FieldType::BigInt: {
        // Example: 42 is under 2^53 and stays a number; 9007199254740993 converts to the double
        // 2^53, fails the test and is written as the text "9007199254740993", so no digit is lost.
        const qlonglong n = v.toLongLong();
        if (std::fabs(double(n)) < kMaxExactInteger)
            return QJsonValue(n);
        return QString::number(n);
    }
    case FieldType::UnsignedBigInt:
    case FieldType::FileTime: {
        // Unsigned values below 2^53 also fit in qint64, so they go out as ordinary numbers;
        // larger ones, up to 18446744073709551615, go out as their full decimal text.
        const qulonglong n = v.toULongLong();
        if (double(n) < kMaxExactInteger)
            return QJsonValue(qint64(n));
        return QString::number(n);
    }
    case FieldType::Single:
    case FieldType::Double:
    case FieldType::Date:
        return floatingValue(v.toDouble());
    case FieldType::Boolean:
        return v.toBool();
    case FieldType::Bytes:
        // Two lowercase hex digits per byte, e.g. bytes 0x0A 0xFF give "0aff"; variantFromJson
        // reads either case back.
        return QString::fromLatin1(v.toByteArray().toHex());
    case FieldType::Guid:
        return v.toUuid().toString(QUuid::WithBraces).toUpper();
    case FieldType::DbDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case FieldType::DbTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case FieldType::DbTimeStamp:
        // Read from preciseDateTime rather than from the QVariant so the value's nanoseconds are
        // kept in the text.
        return rs.preciseDateTime(row, column, version)->toText();
    default:
        return v.toString();
    }
}

QJsonObject recordsetToJson(const Recordset& rs)
{
    QJsonObject root;
    root.insert(QStringLiteral("codePage"), rs.codePage());
    QJsonArray fields;
    for (const FieldDef& f : rs.fields()) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), f.name);
        o.insert(QStringLiteral("type"), fieldTypeName(f.type));
        o.insert(QStringLiteral("size"), qint64(f.maxLength));
        o.insert(QStringLiteral("flags"), qint64(f.flags));
        o.insert(QStringLiteral("precision"), qint64(f.precision));
        o.insert(QStringLiteral("scale"), f.scale);
        fields.append(o);
    }
    root.insert(QStringLiteral("fields"), fields);
    QJsonArray rows;
    for (qsizetype r = 0; r < rs.rowCount(); ++r) {
        QJsonObject o;
        o.insert(QStringLiteral("state"), rowStateName(rs.rowState(r)));
        o.insert(QStringLiteral("values"), jsonRow(rs, r, RowVersion::Current));
        // Only changed rows carry "original"; unchanged and inserted rows hold one version,
        // rebuilt on reading from "state" alone.
        if (rs.rowState(r) == RowState::Changed)
            o.insert(QStringLiteral("original"), jsonRow(rs, r, RowVersion::Original));
        rows.append(o);
    }
    root.insert(QStringLiteral("rows"), rows);
    QJsonArray deleted;
    for (qsizetype r = 0; r < rs.deletedRowCount(); ++r)
        deleted.append(jsonRow(rs, r, RowVersion::Deleted));
    root.insert(QStringLiteral("deleted"), deleted);
    return root;
}

namespace {

// A JSON value as the QVariant setValue converts to the field's type.
QVariant variantFromJson(const FieldDef& field, const QJsonValue& v, const QString& where)
{
    if (v.isNull() || v.isUndefined())
        return {};
    if (v.isArray() || v.isObject())
        refuse(where + QStringLiteral(": a value must be a number, text, true/false or null"));
    if (field.type == FieldType::Bytes) {
        if (!v.isString())
            refuse(where + QStringLiteral(": binary values are hex text"));
        const QString hex = v.toString();
        // Pairs of hex digits only, so "abc" is refused while "0aff" gives the two bytes 0x0A
        // 0xFF.
        static const QRegularExpression hexPattern(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
        if (!hexPattern.match(hex).hasMatch())
            refuse(where + QStringLiteral(": \"%1\" is not hex bytes").arg(hex));
        return QByteArray::fromHex(hex.toLatin1());
    }
    if (v.isBool())
        return v.toBool();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Whole, non-negative values below 2^53 become qlonglong so setValue receives an integer;
        // fractions, larger values and anything negative, negative zero included, stay double,
        // which keeps -0 distinct from 0.
        if (d == std::trunc(d) && std::fabs(d) < kMaxExactInteger && !std::signbit(d))
            return qlonglong(d);
        return d;
    }
    // Strings, including the "-0", non-finite and large-integer texts the writer produces, are
    // left for setValue to convert to the field's type.
    return v.toString();
}

FieldDef fieldFromJson(const QJsonObject& o)
{
    FieldDef f;
    f.name = o.value(QStringLiteral("name")).toString();
    if (f.name.isEmpty())
        refuse(QStringLiteral("every field needs a \"name\""));
    const QJsonValue t = o.value(QStringLiteral("type"));
    // A numeric type is passed as its integer's decimal text, so 3 and "3" look up alike; the
    // error message shows the raw JSON value, compactly serialized.
    const std::optional<FieldType> type = fieldTypeFromName(t.isDouble() ? QString::number(t.toInt()) : t.toString());
    if (!type)
        refuse(QStringLiteral("field %1: unknown type %2")
                   .arg(f.name, QString::fromUtf8(QJsonDocument(QJsonArray { t }).toJson(QJsonDocument::Compact))));
    f.type = *type;
    // Reads an optional whole-number key: missing or null gives the fallback; a non-number, a
    // fraction or a value outside lo..hi is refused. Example: "scale": -3 is accepted,
    // "precision": 300 and "size": 1.5 are refused.
    auto number = [&](const char* key, qint64 fallback, qint64 lo, qint64 hi) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return fallback;
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || d != std::trunc(d) || d < double(lo) || d > double(hi))
            refuse(QStringLiteral("field %1: \"%2\" must be a whole number").arg(f.name, QLatin1String(key)));
        return qint64(d);
    };
    f.maxLength = quint32(number("size", 0, 0, 0xFFFFFFFFll));
    f.flags = quint32(number("flags", FieldFlag::Write | FieldFlag::Nullable, 0, 0xFFFFFFFFll));
    f.precision = quint32(number("precision", 0, 0, 255));
    f.scale = qint32(number("scale", 0, -128, 255));
    return f;
}

// Builds the recordset row by row: the file's data first (deleted rows, then plain and
// changed rows as they were), accepted; then the changes, the deletions and the inserts.
class JsonRecordsetBuilder {
public:
    explicit JsonRecordsetBuilder(Recordset& rs)
        : m_rs(rs)
    {
    }

    // Row indexes depend on this order: deleted rows are appended first at 0..D-1, so the other
    // rows start at D. Changes are applied at the indexes append returned, and only then are the
    // first D rows removed, shifting the rest down. Example: with two deleted rows, the third
    // entry of "rows" is appended at 4, changed at 4, and ends at 2. Inserts come after
    // acceptChanges so they stay new rows.
    void build(const QJsonObject& root)
    {
        // A "deleted" key that is missing or not an array gives an empty array, unlike "rows",
        // whose non-array form is refused.
        const QJsonArray deleted = root.value(QStringLiteral("deleted")).toArray();
        for (qsizetype i = 0; i < deleted.size(); ++i) {
            const QString where = QStringLiteral("deleted row %1").arg(i + 1);
            append(values(deleted[i], where), where);
        }
        const QJsonValue rowsValue = root.value(QStringLiteral("rows"));
        if (!rowsValue.isUndefined() && !rowsValue.isArray())
            refuse(QStringLiteral("\"rows\" must be an array"));
        const QJsonArray rows = rowsValue.toArray();
        for (qsizetype i = 0; i < rows.size(); ++i)
            addRow(rows[i], QStringLiteral("row %1").arg(i + 1));
        m_rs.acceptChanges();
        applyChanges();
        // Always index 0: each removal brings the next deleted row to the front.
        for (qsizetype i = 0; i < deleted.size(); ++i)
            m_rs.removeRow(0);
        for (const auto& [list, where] : m_inserts)
            append(list, where);
    }

private:
    // A bare array is taken as an unchanged row, and so is an object without "state".
    void addRow(const QJsonValue& row, const QString& where)
    {
        if (row.isArray()) {
            append(values(row, where), where);
            return;
        }
        const QJsonObject o = row.toObject();
        const QString state = o.value(QStringLiteral("state")).toString(QStringLiteral("unchanged"));
        const QVariantList current = values(o.value(QStringLiteral("values")), where);
        if (state == u"unchanged") {
            append(current, where);
        } else if (state == u"changed") {
            const QJsonValue original = o.value(QStringLiteral("original"));
            const qsizetype index = append(
                original.isUndefined() ? current : values(original, where + QStringLiteral(" original")), where);
            m_changes.push_back({ index, current, where });
        } else if (state == u"inserted") {
            m_inserts.emplace_back(current, where);
        } else {
            refuse(where + QStringLiteral(": unknown state \"%1\"").arg(state));
        }
    }

    void applyChanges()
    {
        for (const Pending& p : m_changes) {
            for (int c = 0; c < m_rs.fieldCount(); ++c) {
                // Values missing at the end of a changed row's array are set to NULL.
                const QVariant v = c < p.current.size() ? p.current[c] : QVariant();
                try {
                    m_rs.setValue(p.row, c, v);
                } catch (const std::invalid_argument& e) {
                    refuse(p.where + QStringLiteral(": ") + QString::fromStdString(e.what()));
                }
            }
        }
    }

    QVariantList values(const QJsonValue& v, const QString& where) const
    {
        if (!v.isArray())
            refuse(where + QStringLiteral(": values must be an array"));
        const QJsonArray a = v.toArray();
        if (a.size() > m_rs.fieldCount())
            refuse(where + QStringLiteral(": more values than fields"));
        QVariantList list;
        for (qsizetype c = 0; c < a.size(); ++c) {
            const FieldDef& f = m_rs.fields()[size_t(c)];
            list << variantFromJson(f, a[c], where + QStringLiteral(", field %1").arg(f.name));
        }
        return list;
    }

    // Returns the index appendRow gives, which addRow records for changed rows; refuse never
    // returns, so nothing follows the catch.
    qsizetype append(const QVariantList& list, const QString& where)
    {
        try {
            return m_rs.appendRow(list);
        } catch (const std::invalid_argument& e) {
            refuse(where + QStringLiteral(": ") + QString::fromStdString(e.what()));
        }
    }

    struct Pending {
        qsizetype row;
        QVariantList current;
        QString where;
    };
    Recordset& m_rs;
    std::vector<Pending> m_changes;
    std::vector<std::pair<QVariantList, QString>> m_inserts;
};

} // namespace

Recordset recordsetFromJson(const QJsonObject& root, std::optional<int> codePage)
{
    // Used when the form has no codePage key; a present key must name a supported code page (a
    // non-integer reads as -1), and the codePage argument, when given, takes the place of both.
    int cp = 936;
    if (root.contains(QStringLiteral("codePage"))) {
        cp = root.value(QStringLiteral("codePage")).toInt(-1);
        if (!isCodePageSupported(cp))
            refuse(QStringLiteral("\"codePage\" is not a code page this system converts"));
    }
    if (codePage)
        cp = *codePage;
    if (!root.value(QStringLiteral("fields")).isArray())
        refuse(QStringLiteral("\"fields\" must be an array"));
    std::vector<FieldDef> fields;
    for (const QJsonValue& fv : root.value(QStringLiteral("fields")).toArray())
        fields.push_back(fieldFromJson(fv.toObject()));
    if (fields.empty())
        refuse(QStringLiteral("a recordset needs at least one field"));
    Recordset rs(fields);
    rs.setCodePage(cp);
    JsonRecordsetBuilder(rs).build(root);
    return rs;
}

} // namespace zelmar
