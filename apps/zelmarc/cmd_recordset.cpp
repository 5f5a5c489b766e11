// recordset dump / make: shows a recordset file (as text or as JSON) and writes one from the
// same JSON form, so that exchange files can be inspected and hand-made for tests.
#include "cli.h"
#include "common/recordset.h"
#include "common/recordset_file.h"
#include "common/text_codepage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>
#include <stdexcept>

using namespace zelmar;

namespace {

constexpr double kMaxExactInteger = 9007199254740992.0; // 2^53

QJsonValue jsonValue(const FieldDef& field, const QVariant& v)
{
    if (!v.isValid())
        return QJsonValue::Null;
    switch (field.type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::TinyInt:
    case FieldType::UnsignedTinyInt:
    case FieldType::UnsignedSmallInt:
    case FieldType::UnsignedInt:
    case FieldType::BigInt: {
        const qlonglong n = v.toLongLong();
        if (std::fabs(double(n)) < kMaxExactInteger)
            return QJsonValue(n);
        return QString::number(n);
    }
    case FieldType::UnsignedBigInt:
    case FieldType::FileTime: {
        const qulonglong n = v.toULongLong();
        if (double(n) < kMaxExactInteger)
            return QJsonValue(qint64(n));
        return QString::number(n);
    }
    case FieldType::Single:
    case FieldType::Double:
    case FieldType::Date: {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return QString::number(d);
        return d;
    }
    case FieldType::Boolean:
        return v.toBool();
    case FieldType::Bytes:
        return QString::fromLatin1(v.toByteArray().toHex());
    case FieldType::Guid:
        return v.toUuid().toString(QUuid::WithBraces).toUpper();
    case FieldType::DbDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case FieldType::DbTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case FieldType::DbTimeStamp:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    default:
        return v.toString();
    }
}

QString textValue(const FieldDef& field, const QVariant& v)
{
    if (!v.isValid())
        return QStringLiteral("NULL");
    const QJsonValue j = jsonValue(field, v);
    if (j.isString()) {
        if (field.isText())
            return QLatin1Char('"') + j.toString() + QLatin1Char('"');
        return j.toString();
    }
    if (j.isBool())
        return j.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::number(j.toDouble(), 'g', 17);
}

template<typename Getter> QJsonArray jsonRow(const Recordset& rs, Getter get)
{
    QJsonArray a;
    for (int c = 0; c < rs.fieldCount(); ++c)
        a.append(jsonValue(rs.fields()[size_t(c)], get(c)));
    return a;
}

template<typename Getter> QString textRow(const Recordset& rs, Getter get)
{
    QStringList cells;
    for (int c = 0; c < rs.fieldCount(); ++c)
        cells << textValue(rs.fields()[size_t(c)], get(c));
    return cells.join(QStringLiteral(" | "));
}

QString stateName(RowState s)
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

std::optional<int> codePageOption(zelmarc::Args& args, QString* error)
{
    const std::optional<QString> text = args.option(QStringLiteral("codepage"));
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int cp = text->toInt(&ok);
    if (!ok || !isCodePageSupported(cp)) {
        *error = QStringLiteral("--codepage needs a code page this system converts (936, 949, 1252, ...), not \"%1\"")
                     .arg(*text);
        return std::nullopt;
    }
    return cp;
}

int dump(zelmarc::Args& args)
{
    const bool json = args.flag(QStringLiteral("json"));
    QString error;
    const std::optional<int> cp = codePageOption(args, &error);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const QStringList rest = args.positional(&error);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    if (!args.missingValueError().isEmpty())
        return zelmarc::fail(args.missingValueError());
    if (rest.size() != 1)
        return zelmarc::fail(QStringLiteral("recordset dump takes one file"));
    Recordset rs;
    try {
        rs = OpenRecordsetFile(rest.first(), RecordsetFileOptions { cp.value_or(936) });
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromStdString(e.what()));
    }

    if (json) {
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
            o.insert(QStringLiteral("state"), stateName(rs.rowState(r)));
            o.insert(QStringLiteral("values"), jsonRow(rs, [&](int c) { return rs.value(r, c); }));
            if (rs.rowState(r) == RowState::Changed)
                o.insert(QStringLiteral("original"), jsonRow(rs, [&](int c) { return rs.originalValue(r, c); }));
            rows.append(o);
        }
        root.insert(QStringLiteral("rows"), rows);
        QJsonArray deleted;
        for (qsizetype r = 0; r < rs.deletedRowCount(); ++r)
            deleted.append(jsonRow(rs, [&](int c) { return rs.deletedValue(r, c); }));
        root.insert(QStringLiteral("deleted"), deleted);
        const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return zelmarc::kExitOk;
    }

    zelmarc::out(QStringLiteral("fields: %1, rows: %2, deleted rows: %3, code page %4")
                     .arg(rs.fieldCount())
                     .arg(rs.rowCount())
                     .arg(rs.deletedRowCount())
                     .arg(rs.codePage()));
    for (int c = 0; c < rs.fieldCount(); ++c) {
        const FieldDef& f = rs.fields()[size_t(c)];
        QString line
            = QStringLiteral("  %1 %2 %3 size=%4 flags=0x%5")
                  .arg(c + 1)
                  .arg(f.name, fieldTypeName(f.type))
                  .arg(f.maxLength == kUnlimitedLength ? QStringLiteral("unlimited") : QString::number(f.maxLength))
                  .arg(f.flags, 0, 16);
        if (f.type == FieldType::Decimal || f.type == FieldType::Numeric)
            line += QStringLiteral(" precision=%1 scale=%2").arg(f.precision).arg(f.scale);
        zelmarc::out(line);
    }
    for (qsizetype r = 0; r < rs.rowCount(); ++r) {
        zelmarc::out(QStringLiteral("[%1] %2").arg(
            stateName(rs.rowState(r)), textRow(rs, [&](int c) { return rs.value(r, c); })));
        if (rs.rowState(r) == RowState::Changed)
            zelmarc::out(QStringLiteral("  was %1").arg(textRow(rs, [&](int c) { return rs.originalValue(r, c); })));
    }
    for (qsizetype r = 0; r < rs.deletedRowCount(); ++r)
        zelmarc::out(QStringLiteral("[deleted] %1").arg(textRow(rs, [&](int c) { return rs.deletedValue(r, c); })));
    return zelmarc::kExitOk;
}

// A JSON value as the QVariant setValue converts to the field's type.
QVariant variantFromJson(const FieldDef& field, const QJsonValue& v, const QString& where)
{
    if (v.isNull() || v.isUndefined())
        return {};
    if (v.isArray() || v.isObject())
        throw std::invalid_argument(
            (where + QStringLiteral(": a value must be a number, text, true/false or null")).toStdString());
    if (field.type == FieldType::Bytes) {
        if (!v.isString())
            throw std::invalid_argument((where + QStringLiteral(": binary values are hex text")).toStdString());
        const QString hex = v.toString();
        static const QRegularExpression hexPattern(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
        if (!hexPattern.match(hex).hasMatch())
            throw std::invalid_argument((where + QStringLiteral(": \"%1\" is not hex bytes").arg(hex)).toStdString());
        return QByteArray::fromHex(hex.toLatin1());
    }
    if (v.isBool())
        return v.toBool();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == std::trunc(d) && std::fabs(d) < kMaxExactInteger)
            return qlonglong(d);
        return d;
    }
    return v.toString();
}

int make(zelmarc::Args& args)
{
    QString error;
    const std::optional<int> cpOption = codePageOption(args, &error);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const QStringList rest = args.positional(&error);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    if (!args.missingValueError().isEmpty())
        return zelmarc::fail(args.missingValueError());
    if (rest.size() != 2)
        return zelmarc::fail(QStringLiteral("recordset make takes IN.json and OUT.adtg"));

    QFile in(rest[0]);
    if (!in.open(QIODevice::ReadOnly))
        return zelmarc::fail(QStringLiteral("cannot open %1: %2").arg(rest[0], in.errorString()));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &parseError);
    if (doc.isNull())
        return zelmarc::fail(QStringLiteral("%1: bad JSON at offset %2: %3")
                                 .arg(rest[0])
                                 .arg(parseError.offset)
                                 .arg(parseError.errorString()));
    if (!doc.isObject())
        return zelmarc::fail(
            QStringLiteral("%1: the JSON must be an object with \"fields\" and \"rows\"").arg(rest[0]));
    const QJsonObject root = doc.object();

    try {
        int codePage = 936;
        if (root.contains(QStringLiteral("codePage"))) {
            codePage = root.value(QStringLiteral("codePage")).toInt(-1);
            if (!isCodePageSupported(codePage))
                throw std::invalid_argument("\"codePage\" is not a code page this system converts");
        }
        if (cpOption)
            codePage = *cpOption;

        if (!root.value(QStringLiteral("fields")).isArray())
            throw std::invalid_argument("\"fields\" must be an array");
        std::vector<FieldDef> fields;
        for (const QJsonValue& fv : root.value(QStringLiteral("fields")).toArray()) {
            const QJsonObject o = fv.toObject();
            FieldDef f;
            f.name = o.value(QStringLiteral("name")).toString();
            if (f.name.isEmpty())
                throw std::invalid_argument("every field needs a \"name\"");
            const QJsonValue t = o.value(QStringLiteral("type"));
            const std::optional<FieldType> type
                = fieldTypeFromName(t.isDouble() ? QString::number(t.toInt()) : t.toString());
            if (!type)
                throw std::invalid_argument(
                    QStringLiteral("field %1: unknown type %2")
                        .arg(f.name, QString::fromUtf8(QJsonDocument(QJsonArray { t }).toJson(QJsonDocument::Compact)))
                        .toStdString());
            f.type = *type;
            auto number = [&](const char* key, qint64 fallback, qint64 lo, qint64 hi) {
                const QJsonValue v = o.value(QLatin1String(key));
                if (v.isUndefined() || v.isNull())
                    return fallback;
                const double d = v.toDouble(std::nan(""));
                if (!v.isDouble() || d != std::trunc(d) || d < double(lo) || d > double(hi))
                    throw std::invalid_argument(QStringLiteral("field %1: \"%2\" must be a whole number")
                                                    .arg(f.name, QLatin1String(key))
                                                    .toStdString());
                return qint64(d);
            };
            f.maxLength = quint32(number("size", 0, 0, 0xFFFFFFFFll));
            f.flags = quint32(number("flags", FieldFlag::Write | FieldFlag::Nullable, 0, 0xFFFFFFFFll));
            f.precision = quint32(number("precision", 0, 0, 255));
            f.scale = qint32(number("scale", 0, -128, 255));
            fields.push_back(f);
        }
        if (fields.empty())
            throw std::invalid_argument("a recordset needs at least one field");

        Recordset rs(fields);
        rs.setCodePage(codePage);
        auto values = [&](const QJsonValue& v, const QString& where) {
            if (!v.isArray())
                throw std::invalid_argument((where + QStringLiteral(": values must be an array")).toStdString());
            const QJsonArray a = v.toArray();
            if (a.size() > rs.fieldCount())
                throw std::invalid_argument((where + QStringLiteral(": more values than fields")).toStdString());
            QVariantList list;
            for (qsizetype c = 0; c < a.size(); ++c)
                list << variantFromJson(rs.fields()[size_t(c)], a[c],
                    where + QStringLiteral(", field %1").arg(rs.fields()[size_t(c)].name));
            return list;
        };
        auto append = [&](const QVariantList& list, const QString& where) {
            try {
                return rs.appendRow(list);
            } catch (const std::invalid_argument& e) {
                throw std::invalid_argument(
                    (where + QStringLiteral(": ") + QString::fromStdString(e.what())).toStdString());
            }
        };

        // Deleted rows first (their values as read), then plain and changed rows as they were,
        // accepted as the file's data; then the changes, the deletions and the inserts.
        const QJsonArray deleted = root.value(QStringLiteral("deleted")).toArray();
        for (qsizetype i = 0; i < deleted.size(); ++i)
            append(values(deleted[i], QStringLiteral("deleted row %1").arg(i + 1)),
                QStringLiteral("deleted row %1").arg(i + 1));
        struct Pending {
            qsizetype row;
            QVariantList current;
            QString where;
        };
        std::vector<Pending> changes;
        std::vector<std::pair<QVariantList, QString>> inserts;
        const QJsonValue rowsValue = root.value(QStringLiteral("rows"));
        if (!rowsValue.isUndefined() && !rowsValue.isArray())
            throw std::invalid_argument("\"rows\" must be an array");
        const QJsonArray rows = rowsValue.toArray();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QString where = QStringLiteral("row %1").arg(i + 1);
            if (rows[i].isArray()) {
                append(values(rows[i], where), where);
                continue;
            }
            const QJsonObject o = rows[i].toObject();
            const QString state = o.value(QStringLiteral("state")).toString(QStringLiteral("unchanged"));
            const QVariantList current = values(o.value(QStringLiteral("values")), where);
            if (state == u"unchanged") {
                append(current, where);
            } else if (state == u"changed") {
                const QJsonValue original = o.value(QStringLiteral("original"));
                const qsizetype row = append(
                    original.isUndefined() ? current : values(original, where + QStringLiteral(" original")), where);
                changes.push_back({ row, current, where });
            } else if (state == u"inserted") {
                inserts.emplace_back(current, where);
            } else {
                throw std::invalid_argument(
                    (where + QStringLiteral(": unknown state \"%1\"").arg(state)).toStdString());
            }
        }
        rs.acceptChanges();
        for (const Pending& p : changes) {
            for (int c = 0; c < rs.fieldCount(); ++c) {
                const QVariant v = c < p.current.size() ? p.current[c] : QVariant();
                try {
                    rs.setValue(p.row, c, v);
                } catch (const std::invalid_argument& e) {
                    throw std::invalid_argument(
                        (p.where + QStringLiteral(": ") + QString::fromStdString(e.what())).toStdString());
                }
            }
        }
        for (qsizetype i = 0; i < deleted.size(); ++i)
            rs.removeRow(0);
        for (const auto& [list, where] : inserts)
            append(list, where);
        SaveRecordsetFile(rs, rest[1]);
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromStdString(e.what()));
    }
    return zelmarc::kExitOk;
}

} // namespace

int runRecordsetCommand(zelmarc::Args args, const QString& sub)
{
    if (sub == QLatin1String("dump"))
        return dump(args);
    if (sub == QLatin1String("make"))
        return make(args);
    return zelmarc::fail(QStringLiteral("unknown recordset command \"%1\"").arg(sub));
}
