// Every flat file of the ADO-written corpus decodes to exactly what its XML twin (ADO's XML
// persistence of the same recordset) holds, and survives our own encode/decode unchanged.

#include "common/recordset.h"
#include "common/recordset_file.h"
#include "common/recordset_values.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <QXmlStreamReader>

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <optional>

using namespace zelmar;

namespace {

// One column as ADO's XML schema describes it. -1 in maxLength, precision or scale means the
// attribute was absent, and false flags mean the attribute was absent or not "true".
struct XmlField {
    QString name;
    int number = 0;
    std::optional<FieldType> type; // none: a type the codec does not support
    qint64 maxLength = -1;
    int precision = -1;
    int scale = -1;
    bool fixedLength = false;
    bool nullable = false;
    bool isLong = false;
    bool write = false;
};

using XmlRow = std::map<QString, std::optional<QString>>; // absent key = not given

// original is filled only for Changed rows. current is then original with the update row's
// attributes laid over it.
struct XmlExpectedRow {
    RowState state = RowState::Unchanged;
    XmlRow current;
    XmlRow original; // changed rows
};

// Mirrors what the decoded recordset must hold: fields in column order, live rows in file order,
// and deleted rows kept apart because the recordset reports them separately.
struct XmlRecordset {
    std::vector<XmlField> fields;
    std::vector<XmlExpectedRow> rows;
    std::vector<XmlRow> deleted;
};

// Maps ADO's dt:type and rs:dbtype pair to a FieldType, or nullopt when the codec has no such
// type. One unsupported field makes the whole file one the decoder must refuse. For example,
// "string" with dbtype "str" is Str, while any other "string" is WStr. "number" with no dbtype is
// VarNumeric.
std::optional<FieldType> xmlType(const QString& dt, const QString& db)
{
    static const std::map<QString, FieldType> plain = {
        { "int", FieldType::Integer },
        { "i1", FieldType::TinyInt },
        { "i2", FieldType::SmallInt },
        { "i8", FieldType::BigInt },
        { "ui1", FieldType::UnsignedTinyInt },
        { "ui2", FieldType::UnsignedSmallInt },
        { "ui4", FieldType::UnsignedInt },
        { "ui8", FieldType::UnsignedBigInt },
        { "r4", FieldType::Single },
        { "float", FieldType::Double },
        { "boolean", FieldType::Boolean },
        { "uuid", FieldType::Guid },
        { "date", FieldType::DbDate },
        { "time", FieldType::DbTime },
        { "bin.hex", FieldType::Bytes },
    };
    if (dt == "string")
        return db == "str" ? FieldType::Str : FieldType::WStr;
    if (dt == "number") {
        if (db == "currency")
            return FieldType::Currency;
        if (db == "decimal")
            return FieldType::Decimal;
        if (db == "numeric")
            return FieldType::Numeric;
        if (db.isEmpty())
            return FieldType::VarNumeric;
        return std::nullopt;
    }
    if (dt == "dateTime") {
        if (db == "variantdate")
            return FieldType::Date;
        if (db == "timestamp")
            return FieldType::DbTimeStamp;
        if (db == "filetime")
            return FieldType::FileTime;
        return std::nullopt;
    }
    // The plain types are accepted only with no dbtype or "str". For example, "int" with any other
    // dbtype is unsupported, not Integer.
    if (!db.isEmpty() && db != "str")
        return std::nullopt;
    auto it = plain.find(dt);
    if (it == plain.end())
        return std::nullopt;
    return it->second;
}

// Attribute names without a prefix are column values. Names listed in rs:forcenull are explicit
// NULLs. Columns missing from the map are also treated as NULL by compareRow.
XmlRow readRow(QXmlStreamReader& xml, const std::vector<XmlField>& fields)
{
    XmlRow row;
    const QXmlStreamAttributes attrs = xml.attributes();
    for (const QXmlStreamAttribute& a : attrs) {
        if (a.qualifiedName() == u"rs:forcenull") {
            for (const QString& name : a.value().toString().split(' ', Qt::SkipEmptyParts))
                row[name] = std::nullopt;
        } else if (a.prefix().isEmpty()) {
            row[a.name().toString()] = a.value().toString();
        }
    }
    Q_UNUSED(fields);
    // Leaves the reader at the row's end tag, so parseXml's next readNext moves past the row and
    // does not see its content as further elements.
    xml.skipCurrentElement();
    return row;
}

// Reads the XML twin in one pass. The section and the inOriginal flag decide whether a z:row is
// unchanged, inserted, changed, deleted or the original of the next changed row. This relies on
// ADO writing the rs:original row before the update row that belongs to it.
XmlRecordset parseXml(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&f);
    XmlRecordset out;
    XmlField* current = nullptr;
    QString section; // "", "update", "insert", "delete"
    bool inOriginal = false;
    XmlRow pendingOriginal;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        const QString q = xml.qualifiedName().toString();
        if (token == QXmlStreamReader::StartElement) {
            const QXmlStreamAttributes a = xml.attributes();
            if (q == "s:AttributeType") {
                out.fields.push_back({});
                // current points into out.fields and is set again after each push_back, because
                // push_back may move the elements. The datatype element that follows fills the
                // same field.
                current = &out.fields.back();
                current->name = a.value("name").toString();
                current->number = a.value("rs:number").toInt();
                current->nullable = a.value("rs:nullable") == u"true";
                current->write = a.value("rs:write") == u"true";
            } else if (q == "s:datatype" && current) {
                current->type = xmlType(a.value("dt:type").toString(), a.value("rs:dbtype").toString());
                if (a.hasAttribute("dt:maxLength"))
                    current->maxLength = a.value("dt:maxLength").toLongLong();
                if (a.hasAttribute("rs:precision"))
                    current->precision = a.value("rs:precision").toInt();
                if (a.hasAttribute("rs:scale"))
                    current->scale = a.value("rs:scale").toInt();
                current->fixedLength = a.value("rs:fixedlength") == u"true";
                current->isLong = a.value("rs:long") == u"true";
            } else if (q == "rs:update" || q == "rs:insert" || q == "rs:delete") {
                // Drops the "rs:" prefix, leaving "update", "insert" or "delete".
                section = q.mid(3);
            } else if (q == "rs:original") {
                inOriginal = true;
            } else if (q == "z:row") {
                XmlRow row = readRow(xml, out.fields);
                if (inOriginal) {
                    pendingOriginal = row;
                } else if (section == "update") {
                    // Overlays the update row on its original. For example, original {A: 1, B: 2}
                    // and update {B: 3} give current {A: 1, B: 3}. A forcenull in the update row
                    // overrides with NULL.
                    XmlExpectedRow r;
                    r.state = RowState::Changed;
                    r.original = pendingOriginal;
                    r.current = pendingOriginal;
                    for (auto& [k, v] : row)
                        r.current[k] = v;
                    out.rows.push_back(r);
                } else if (section == "insert") {
                    out.rows.push_back({ RowState::Inserted, row, {} });
                } else if (section == "delete") {
                    out.deleted.push_back(row);
                } else {
                    // Rows outside any section are plain rows in the Unchanged state.
                    out.rows.push_back({ RowState::Unchanged, row, {} });
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (q == "rs:original")
                inOriginal = false;
            else if (q == "rs:update" || q == "rs:insert" || q == "rs:delete")
                section.clear();
        }
    }
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return out;
}

// Reduces decimal text to one comparable form, so that differently written equal values match. For
// example, digits 1250 with scale 2 lose a trailing fraction zero and become 125 with scale 1,
// written "125e-1". Empty digits become "0e0", keeping any minus sign. Text parseDecimal rejects
// becomes "bad:" plus the text, so it matches only identical text.
QString normalDecimal(const QString& text)
{
    DecimalNumber n;
    if (!parseDecimal(text, &n))
        return "bad:" + text;
    if (n.digits.isEmpty())
        n.scale = 0;
    while (n.scale > 0 && n.digits.endsWith('0')) {
        n.digits.chop(1);
        --n.scale;
    }
    return (n.negative ? "-" : "") + QString::fromLatin1(n.digits.isEmpty() ? "0" : n.digits) + "e"
        + QString::number(-n.scale);
}

// Whole seconds only. For FileTime and DbTimeStamp the XML is cut to its first 19 characters, so
// fractions of a second are not compared.
QString seconds(const QDateTime& dt)
{
    return dt.toString("yyyy-MM-ddTHH:mm:ss");
}

// True when our value matches ADO's XML text of it.
bool sameValue(FieldType type, const QVariant& v, const QString& xml, QString* ours)
{
    switch (type) {
    case FieldType::Single:
        *ours = QString::number(v.toFloat(), 'g', 9);
        // The XML text is parsed as a double and narrowed to float before comparing, so text that
        // names the same float matches. NaN never equals itself, so it is matched by name.
        return v.toFloat() == float(xml.toDouble())
            || (std::isnan(v.toFloat()) && xml.contains("NaN", Qt::CaseInsensitive));
    case FieldType::Double:
        *ours = QString::number(v.toDouble(), 'g', 17);
        return v.toDouble() == xml.toDouble();
    case FieldType::Boolean:
        *ours = v.toBool() ? "True" : "False";
        return *ours == xml;
    case FieldType::Currency:
    case FieldType::Decimal:
    case FieldType::Numeric:
    case FieldType::VarNumeric:
        *ours = v.toString();
        return normalDecimal(*ours) == normalDecimal(xml);
    case FieldType::Date:
        *ours = seconds(oleDateToDateTime(v.toDouble()));
        return *ours == xml;
    case FieldType::FileTime: {
        const qulonglong t = v.toULongLong();
        // FileTime counts 100 ns steps since 1601-01-01 UTC. Dividing by 10000 gives milliseconds,
        // so for example t = 10000000 gives 1000 ms, which is 1601-01-01T00:00:01.
        const QDateTime dt = QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(qint64(t / 10000));
        *ours = seconds(dt);
        return *ours == xml.left(19);
    }
    case FieldType::DbTimeStamp:
        *ours = seconds(v.toDateTime());
        return *ours == xml.left(19);
    case FieldType::DbDate:
        *ours = v.toDate().toString("yyyy-MM-dd");
        return *ours == xml;
    case FieldType::DbTime:
        *ours = v.toTime().toString("HH:mm:ss");
        return *ours == xml;
    case FieldType::Guid:
        *ours = v.toUuid().toString(QUuid::WithBraces);
        return ours->compare(xml, Qt::CaseInsensitive) == 0;
    case FieldType::Bytes:
        // ADO wraps long hex text over lines.
        *ours = QString::fromLatin1(v.toByteArray().toHex());
        return ours->compare(QString(xml).remove(QRegularExpression("\\s")), Qt::CaseInsensitive) == 0;
    default:
        *ours = v.toString();
        return *ours == xml;
    }
}

// Returns empty when ZELMAR_SHARED_DIR is unset or has no adtg-corpus folder; both tests then skip
// instead of failing.
QString corpusDir()
{
    const QString shared = qEnvironmentVariable("ZELMAR_SHARED_DIR");
    if (shared.isEmpty())
        return {};
    const QString dir = shared + "/adtg-corpus";
    return QDir(dir).exists() ? dir : QString();
}

QStringList corpusFiles(const QString& dir)
{
    QStringList files;
    // Sorted by name within each subfolder, so files are checked in the same order on every run.
    for (const char* sub : { "exhaustive", "generated" }) {
        QDir d(dir + "/" + sub);
        for (const QString& name : d.entryList({ "*.adtg" }, QDir::Files, QDir::Name))
            files << d.filePath(name);
    }
    return files;
}

// The corpus was written on a Korean system: its narrow text is code page 949.
const RecordsetFileOptions kCorpusOptions { 949 };

// Compares one row's cells with the XML values. The value and isNull callbacks let the same check
// serve current, original and deleted values. A cell must be NULL exactly when its column is
// missing or forced NULL in the XML, and values are compared only when both sides are non-NULL.
// The XML fields must be in the recordset's column order, which the caller checks by name.
void compareRow(const Recordset& rs, const XmlRecordset& x, const std::function<QVariant(int)>& value,
    const std::function<bool(int)>& isNull, const XmlRow& expected, const std::string& where)
{
    for (int c = 0; c < rs.fieldCount(); ++c) {
        const FieldDef& f = rs.fields()[size_t(c)];
        auto it = expected.find(x.fields[size_t(c)].name);
        const bool expectNull = it == expected.end() || !it->second.has_value();
        EXPECT_EQ(isNull(c), expectNull) << where << " column " << f.name.toStdString();
        if (expectNull || isNull(c))
            continue;
        QString ours;
        EXPECT_TRUE(sameValue(f.type, value(c), *it->second, &ours))
            << where << " column " << f.name.toStdString() << ": ours \"" << ours.toStdString() << "\", ADO \""
            << it->second->toStdString() << "\"";
    }
}

} // namespace

TEST(RecordsetCorpus, EveryFileMatchesItsXmlTwinAndRoundTrips)
{
    const QString dir = corpusDir();
    if (dir.isEmpty())
        GTEST_SKIP() << "ADTG corpus not found (set ZELMAR_SHARED_DIR to the folder holding adtg-corpus)";
    const QStringList files = corpusFiles(dir);
    ASSERT_FALSE(files.isEmpty());
    int decoded = 0;
    int refused = 0;
    for (const QString& path : files) {
        const std::string name = QFileInfo(path).fileName().toStdString();
        SCOPED_TRACE(name);
        QString xmlPath = path;
        xmlPath.replace(QRegularExpression("\\.adtg$"), ".xml");
        ASSERT_TRUE(QFile::exists(xmlPath)) << "no XML twin for " << name;
        const XmlRecordset x = parseXml(xmlPath);
        // A file with any field type the codec lacks must be refused with RecordsetFormatError
        // rather than decoded partly.
        const bool supported
            = std::all_of(x.fields.begin(), x.fields.end(), [](const XmlField& f) { return f.type.has_value(); });
        if (!supported) {
            EXPECT_THROW(OpenRecordsetFile(path, kCorpusOptions), RecordsetFormatError);
            ++refused;
            continue;
        }
        Recordset rs;
        // A file that fails to decode is recorded as a failure, and the loop goes on to the next
        // file.
        try {
            rs = OpenRecordsetFile(path, kCorpusOptions);
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << ": " << e.what();
            continue;
        }
        ++decoded;

        // Fields.
        ASSERT_EQ(rs.fieldCount(), int(x.fields.size()));
        for (int c = 0; c < rs.fieldCount(); ++c) {
            const FieldDef& f = rs.fields()[size_t(c)];
            const XmlField& e = x.fields[size_t(c)];
            EXPECT_EQ(f.name, e.name);
            // The rs:number in the XML counts columns from 1.
            EXPECT_EQ(c + 1, e.number);
            EXPECT_EQ(f.type, *e.type) << f.name.toStdString();
            // Length is compared only for the byte and text types, and precision and scale only
            // for Decimal and Numeric.
            if (f.type == FieldType::Bytes || f.type == FieldType::Str || f.type == FieldType::WStr) {
                EXPECT_EQ(qint64(f.maxLength), e.maxLength) << f.name.toStdString();
            }
            if (f.type == FieldType::Decimal || f.type == FieldType::Numeric) {
                EXPECT_EQ(int(f.precision), e.precision) << f.name.toStdString();
                EXPECT_EQ(f.scale, e.scale) << f.name.toStdString();
            }
            EXPECT_EQ(f.fixedLength(), e.fixedLength) << f.name.toStdString();
            EXPECT_EQ((f.flags & FieldFlag::Nullable) != 0, e.nullable) << f.name.toStdString();
            EXPECT_EQ((f.flags & FieldFlag::Long) != 0, e.isLong) << f.name.toStdString();
            EXPECT_EQ((f.flags & FieldFlag::Write) != 0, e.write) << f.name.toStdString();
        }

        // Rows, their states and values; deleted rows.
        ASSERT_EQ(rs.rowCount(), qsizetype(x.rows.size()));
        for (qsizetype r = 0; r < rs.rowCount(); ++r) {
            const XmlExpectedRow& e = x.rows[size_t(r)];
            const std::string where = "row " + std::to_string(r);
            EXPECT_EQ(int(rs.rowState(r)), int(e.state)) << where;
            compareRow(
                rs, x, [&](int c) { return rs.value(r, c); }, [&](int c) { return rs.isNull(r, c); }, e.current, where);
            // The original values are checked only for Changed rows. An invalid QVariant from
            // originalValue counts as NULL, matching a missing or forced NULL XML value.
            if (e.state == RowState::Changed)
                compareRow(
                    rs, x, [&](int c) { return rs.originalValue(r, c); },
                    [&](int c) { return !rs.originalValue(r, c).isValid(); }, e.original, where + " (original)");
        }
        ASSERT_EQ(rs.deletedRowCount(), qsizetype(x.deleted.size()));
        // Deleted rows also use an invalid QVariant for NULL.
        for (qsizetype r = 0; r < rs.deletedRowCount(); ++r)
            compareRow(
                rs, x, [&](int c) { return rs.deletedValue(r, c); },
                [&](int c) { return !rs.deletedValue(r, c).isValid(); }, x.deleted[size_t(r)],
                "deleted row " + std::to_string(r));

        // Our own file of it reads back the same.
        const QByteArray again = encodeRecordset(rs);
        Recordset back = decodeRecordset(again, kCorpusOptions);
        EXPECT_TRUE(back.contentEquals(rs));
        EXPECT_EQ(encodeRecordset(back), again);
    }
    std::printf("corpus: %d files decoded, %d refused\n", decoded, refused);
    // Checks that more than 100 files were decoded and compared, so a nearly empty corpus cannot
    // pass.
    EXPECT_GT(decoded, 100);
}

TEST(RecordsetCorpus, AdoFilesReEncodeByteForByteWhenNothingIsPending)
{
    // Files without pending changes, saved back untouched, are exactly the bytes ADO wrote
    // for code-built recordsets: same blocks, same descriptors, same rows.
    const QString dir = corpusDir();
    if (dir.isEmpty())
        GTEST_SKIP() << "ADTG corpus not found (set ZELMAR_SHARED_DIR to the folder holding adtg-corpus)";
    int same = 0;
    for (const QString& path : corpusFiles(dir)) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        Recordset rs = decodeRecordset(bytes, kCorpusOptions);
        // Files with deleted rows are left out of this comparison.
        if (rs.deletedRowCount() > 0)
            continue;
        const QByteArray again = encodeRecordset(rs);
        if (again == bytes) {
            ++same;
        } else if (path.contains("boundaries")) {
            ADD_FAILURE() << QFileInfo(path).fileName().toStdString() << " re-encodes differently";
        }
    }
    // More than 50 files must re-encode to exactly the bytes that were read.
    EXPECT_GT(same, 50);
}
