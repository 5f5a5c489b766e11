// recordset dump / make: shows a recordset file (as text or as JSON) and writes one from the
// same JSON form, so that exchange files can be inspected and hand-made for tests.
#include "cli.h"
#include "common/recordset.h"
#include "common/recordset_file.h"
#include "common/recordset_json.h"
#include "common/text_codepage.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

using namespace zelmar;

namespace {

QString textValue(const Recordset& rs, qsizetype row, int column, RowVersion version)
{
    // Values go through their JSON form, so the text dump and --json agree.
    const QJsonValue j = recordsetJsonValue(rs, row, column, version);
    if (j.isNull())
        return QStringLiteral("NULL");
    const FieldDef& field = rs.fields()[size_t(column)];
    // String values are quoted only for text fields; other fields whose JSON form is a string are
    // printed bare.
    if (j.isString()) {
        if (field.isText())
            return QLatin1Char('"') + j.toString() + QLatin1Char('"');
        return j.toString();
    }
    if (j.isBool())
        return j.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Numbers use 17 significant digits so that doubles read back exactly, e.g. 0.1 prints as
    // 0.10000000000000001.
    return QString::number(j.toDouble(), 'g', 17);
}

QString textRow(const Recordset& rs, qsizetype row, RowVersion version)
{
    QStringList cells;
    for (int c = 0; c < rs.fieldCount(); ++c)
        cells << textValue(rs, row, c, version);
    return cells.join(QStringLiteral(" | "));
}

// Has three outcomes: nothing with no error when --codepage is absent, nothing with *error set
// when the value is bad, or the code page. Callers must check error, not only the optional.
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
        // Without --codepage the file is opened with code page 936.
        rs = OpenRecordsetFile(rest.first(), RecordsetFileOptions { cp.value_or(936) });
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromStdString(e.what()));
    }

    if (json) {
        const QJsonObject root = recordsetToJson(rs);
        const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
        // The JSON is written with fwrite as the UTF-8 bytes that toJson produces, bypassing out.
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
        // Field numbers start at 1, flags are in hexadecimal, and the unlimited length marker is
        // shown as "unlimited".
        QString line
            = QStringLiteral("  %1 %2 %3 size=%4 flags=0x%5")
                  .arg(c + 1)
                  .arg(f.name, fieldTypeName(f.type))
                  .arg(f.maxLength == kUnlimitedLength ? QStringLiteral("unlimited") : QString::number(f.maxLength))
                  .arg(f.flags, 0, 16);
        // Precision and scale are shown only for decimal and numeric fields.
        if (f.type == FieldType::Decimal || f.type == FieldType::Numeric)
            line += QStringLiteral(" precision=%1 scale=%2").arg(f.precision).arg(f.scale);
        zelmarc::out(line);
    }
    for (qsizetype r = 0; r < rs.rowCount(); ++r) {
        zelmarc::out(QStringLiteral("[%1] %2").arg(rowStateName(rs.rowState(r)), textRow(rs, r, RowVersion::Current)));
        // Changed rows are followed by their original values.
        if (rs.rowState(r) == RowState::Changed)
            zelmarc::out(QStringLiteral("  was %1").arg(textRow(rs, r, RowVersion::Original)));
    }
    // Deleted rows come after all live rows and are read through their deleted version.
    for (qsizetype r = 0; r < rs.deletedRowCount(); ++r)
        zelmarc::out(QStringLiteral("[deleted] %1").arg(textRow(rs, r, RowVersion::Deleted)));
    return zelmarc::kExitOk;
}

int make(zelmarc::Args& args)
{
    QString error;
    // Here the code page stays optional and is passed to recordsetFromJson as it is, with no 936
    // default.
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
    // A null document means the parse failed, and parseError gives the byte offset and reason.
    if (doc.isNull())
        return zelmarc::fail(QStringLiteral("%1: bad JSON at offset %2: %3")
                                 .arg(rest[0])
                                 .arg(parseError.offset)
                                 .arg(parseError.errorString()));
    // Valid JSON whose top level is not an object is refused before conversion.
    if (!doc.isObject())
        return zelmarc::fail(
            QStringLiteral("%1: the JSON must be an object with \"fields\" and \"rows\"").arg(rest[0]));
    const QJsonObject root = doc.object();

    try {
        // An exception from converting or from saving is reported with its message text.
        const Recordset rs = recordsetFromJson(root, cpOption);
        SaveRecordsetFile(rs, rest[1]);
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromStdString(e.what()));
    }
    return zelmarc::kExitOk;
}

} // namespace

int runRecordsetCommand(zelmarc::Args args, const QString& sub)
{
    // Only "dump" and "make" are accepted.
    if (sub == QLatin1String("dump"))
        return dump(args);
    if (sub == QLatin1String("make"))
        return make(args);
    return zelmarc::fail(QStringLiteral("unknown recordset command \"%1\"").arg(sub));
}
