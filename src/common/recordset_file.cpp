#include "common/recordset_file.h"

#include "common/recordset_impl.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmar {

RecordsetFormatError::RecordsetFormatError(qint64 offset, const QString& what)
    : std::runtime_error(QStringLiteral("recordset file, byte offset %1: %2").arg(offset).arg(what).toStdString())
    , m_offset(offset)
{
}

// The codec reaches into Recordset's private storage (declared a friend there).
class RecordsetFileCodec {
public:
    static Recordset decode(QByteArrayView bytes, const RecordsetFileOptions& options);
    static QByteArray encode(const Recordset& recordset);
};

namespace {

// Token bytes of the format.
enum Token : quint8 {
    kHeader = 0x01,
    kHandler = 0x02,
    kResultDescriptor = 0x03,
    kTableDescriptor = 0x05,
    kColumnDescriptor = 0x06,
    kRow = 0x07,
    kChange = 0x0A,
    kDelete = 0x0C,
    kInsert = 0x0D,
    kDone = 0x0F,
    kContext = 0x10,
};

bool isChildToken(quint8 t)
{
    return t == 0x80 || t == 0x87 || t == 0x8A || t == 0x8C || t == 0x8D;
}

// Presence-map bits of a column descriptor.
namespace Present {
constexpr quint32 Name = 0x800000;
constexpr quint32 BaseTable = 0x400000;
constexpr quint32 BaseColumn = 0x200000;
constexpr quint32 BaseColumnName = 0x100000;
constexpr quint32 Catalog = 0x020000;
constexpr quint32 Schema = 0x010000;
constexpr quint32 Collating = 0x008000;
constexpr quint32 ComputeMode = 0x004000;
constexpr quint32 DateTimePrecision = 0x002000;
constexpr quint32 VariantDefault = 0x001000;
constexpr quint32 AutoIncrement = 0x000100;
constexpr quint32 CaseSensitive = 0x000080;
constexpr quint32 Multivalued = 0x000040;
constexpr quint32 Searchable = 0x000020;
constexpr quint32 Unique = 0x000010;
constexpr quint32 OctetLength = 0x000008;
constexpr quint32 CalculationInfo = 0x000004;
// The optional fields this codec reads and writes back.
constexpr quint32 Kept = Name | BaseTable | BaseColumn | BaseColumnName | Catalog | Schema | AutoIncrement;
} // namespace Present

constexpr quint16 kVariantType = 12;
constexpr quint16 kChapterType = 136;
constexpr int kMaxVarNumericBytes = 3 + 64;

// Bounded reader over the whole file: every read checks the bytes left first.
class Reader {
public:
    explicit Reader(QByteArrayView bytes)
        : m_data(bytes.data())
        , m_size(bytes.size())
    {
    }

    [[noreturn]] void fail(const QString& what) const { throw RecordsetFormatError(m_pos, what); }
    [[noreturn]] void failAt(qsizetype pos, const QString& what) const { throw RecordsetFormatError(pos, what); }

    qsizetype pos() const { return m_pos; }
    qsizetype left() const { return m_size - m_pos; }
    const char* here() const { return m_data + m_pos; }
    const char* at(qsizetype pos) const { return m_data + pos; }
    bool atEnd() const { return m_pos >= m_size; }

    void need(qsizetype n, const char* what) const
    {
        if (n < 0 || n > m_size - m_pos)
            fail(QStringLiteral("file ends inside %1 (%2 bytes needed, %3 left)")
                     .arg(QLatin1String(what))
                     .arg(n)
                     .arg(m_size - m_pos));
    }
    void skip(qsizetype n, const char* what)
    {
        need(n, what);
        m_pos += n;
    }
    void seek(qsizetype pos) { m_pos = pos; }
    quint8 peek() const { return static_cast<quint8>(m_data[m_pos]); }
    quint8 u8(const char* what)
    {
        need(1, what);
        return static_cast<quint8>(m_data[m_pos++]);
    }
    quint16 u16(const char* what)
    {
        need(2, what);
        quint16 v;
        std::memcpy(&v, m_data + m_pos, 2);
        m_pos += 2;
        return qFromLittleEndian(v);
    }
    quint32 u32(const char* what)
    {
        need(4, what);
        const quint32 v = readU32(m_data + m_pos);
        m_pos += 4;
        return v;
    }
    // USHORT count of UTF-16 units, then the units.
    QString lps(const char* what)
    {
        const quint16 count = u16(what);
        need(qsizetype(count) * 2, what);
        QString s(count, Qt::Uninitialized);
        for (int i = 0; i < count; ++i) {
            quint16 u;
            std::memcpy(&u, m_data + m_pos + 2 * i, 2);
            s[i] = QChar(qFromLittleEndian(u));
        }
        m_pos += qsizetype(count) * 2;
        return s;
    }
    // Size-prefixed token body: returns the offset where it ends.
    qsizetype body(const char* what)
    {
        const quint16 size = u16(what);
        need(size, what);
        return m_pos + size;
    }

private:
    const char* m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

// Checks done on some values while reading a row, besides their length.
enum class ValueCheck : quint8 { None, EvenCount, VarNumeric, Decimal };

struct ReadColumn {
    ColumnLayout layout;
    ValueCheck check = ValueCheck::None;
    bool nullable = false;
};

} // namespace

Recordset RecordsetFileCodec::decode(QByteArrayView bytes, const RecordsetFileOptions& options)
{
    Reader r(bytes);

    // Header: 01 07 "TG!" major minor byte-order unicode.
    if (r.left() < 1 || r.peek() != kHeader)
        r.fail(QStringLiteral("not a recordset file (no header token)"));
    r.skip(1, "header");
    const quint8 headerSize = r.u8("header");
    if (headerSize < 7)
        r.fail(QStringLiteral("header too short"));
    r.need(headerSize, "header");
    if (std::memcmp(r.here(), "TG!", 3) != 0)
        r.fail(QStringLiteral("not a recordset file (no \"TG!\" signature)"));
    if (r.here()[5] != 0)
        r.failAt(r.pos() + 5, QStringLiteral("big-endian files are not supported"));
    if (r.here()[6] != 0)
        r.failAt(r.pos() + 6, QStringLiteral("Unicode narrow-text mode is not supported"));
    r.skip(headerSize, "header");

    // Handler options: nothing in them changes how the file reads.
    if (r.atEnd() || r.peek() != kHandler)
        r.fail(QStringLiteral("handler options expected"));
    r.skip(1, "handler options");
    r.seek(r.body("handler options"));

    // Result descriptor.
    if (r.atEnd() || r.peek() != kResultDescriptor)
        r.fail(QStringLiteral("result descriptor expected"));
    r.skip(1, "result descriptor");
    const qsizetype resultEnd = r.body("result descriptor");
    if (resultEnd - r.pos() < 33)
        r.fail(QStringLiteral("result descriptor too short"));
    r.skip(16 + 3, "result descriptor");
    r.u16("visible column count");
    const quint16 totalColumns = r.u16("column count");
    r.u16("computed column count");
    const quint16 tableCount = r.u16("table count");
    r.u16("order-by column count");
    const quint32 declaredRows = r.u32("row count");
    r.seek(resultEnd);

    std::vector<FieldDef> fields;
    std::vector<BaseTableDef> tables;
    bool context = false;
    for (;;) {
        if (r.atEnd())
            r.fail(QStringLiteral("file ends before the rows"));
        const qsizetype tokenPos = r.pos();
        const quint8 token = r.peek();
        if (token == kRow || token == kInsert || token == kDone)
            break;
        if (token == kContext) {
            if (context)
                r.fail(QStringLiteral("second recordset context"));
            if (!tables.empty() || !fields.empty())
                r.fail(QStringLiteral("recordset context after the descriptors"));
            context = true;
            r.skip(1, "context");
            r.seek(r.body("context"));
        } else if (token == kTableDescriptor) {
            if (!fields.empty())
                r.fail(QStringLiteral("table descriptor after the column descriptors"));
            if (tables.size() >= tableCount)
                r.fail(QStringLiteral("more table descriptors than the %1 announced").arg(tableCount));
            r.skip(1, "table descriptor");
            const qsizetype end = r.body("table descriptor");
            Reader b = r; // reads inside the body only
            BaseTableDef t;
            auto within = [&](qsizetype n) {
                if (b.pos() + n > end)
                    b.fail(QStringLiteral("table descriptor shorter than its fields"));
            };
            within(2);
            t.ordinal = b.u16("table ordinal");
            t.originalName = b.lps("table name");
            t.updateName = b.lps("table name");
            within(6);
            b.u16("code page");
            b.u16("column count");
            const quint16 keys = b.u16("key count");
            within(qsizetype(keys) * 2);
            for (int k = 0; k < keys; ++k)
                t.keyColumnOrdinals.push_back(b.u16("key column"));
            if (b.pos() > end)
                b.fail(QStringLiteral("table descriptor shorter than its fields"));
            tables.push_back(std::move(t));
            r.seek(end);
        } else if (token == kColumnDescriptor) {
            if (fields.size() >= totalColumns)
                r.fail(QStringLiteral("more column descriptors than the %1 announced").arg(totalColumns));
            r.skip(1, "column descriptor");
            const qsizetype end = r.body("column descriptor");
            Reader b = r;
            auto within = [&](qsizetype n, const char* what) {
                if (b.pos() + n > end)
                    b.fail(QStringLiteral("column descriptor ends inside %1").arg(QLatin1String(what)));
            };
            within(5, "presence map");
            const quint32 map = (quint32(b.u8("map")) << 16) | (quint32(b.u8("map")) << 8) | b.u8("map");
            FieldDef f;
            f.presenceMap = map & Present::Kept;
            const quint16 ordinal = b.u16("column ordinal");
            if (ordinal != fields.size() + 1)
                b.failAt(b.pos() - 2,
                    QStringLiteral("column ordinal %1 where %2 was expected").arg(ordinal).arg(fields.size() + 1));
            auto lps = [&](const char* what) {
                within(2, what);
                QString s = b.lps(what);
                if (b.pos() > end)
                    b.fail(QStringLiteral("column descriptor ends inside %1").arg(QLatin1String(what)));
                return s;
            };
            if (map & Present::Name)
                f.name = lps("column name");
            if (map & Present::BaseTable) {
                within(2, "base table ordinal");
                f.baseTableOrdinal = b.u16("base table ordinal");
            }
            if (map & Present::BaseColumn) {
                within(2, "base column ordinal");
                f.baseColumnOrdinal = b.u16("base column ordinal");
            }
            if (map & Present::BaseColumnName)
                f.baseColumnName = lps("base column name");
            within(18, "column type");
            const qsizetype typePos = b.pos();
            const quint16 type = b.u16("type");
            f.maxLength = b.u32("max length");
            f.precision = b.u32("precision");
            f.scale = qint32(b.u32("scale"));
            f.flags = b.u32("flags");
            if (type == kChapterType || (f.flags & 0x2000))
                b.failAt(typePos, QStringLiteral("hierarchical recordsets (chapter columns) are not supported"));
            if (type == kVariantType)
                b.failAt(typePos, QStringLiteral("column \"%1\": VARIANT columns are not supported").arg(f.name));
            if (!isKnownFieldType(type))
                b.failAt(typePos, QStringLiteral("column \"%1\": unsupported data type %2").arg(f.name).arg(type));
            f.type = static_cast<FieldType>(type);
            if (map & Present::Catalog)
                f.baseCatalogName = lps("catalog name");
            if (map & Present::Schema)
                f.baseSchemaName = lps("schema name");
            qsizetype skipBytes = 0;
            if (map & Present::Collating)
                skipBytes += 4;
            if (map & Present::ComputeMode)
                skipBytes += 4;
            if (map & Present::DateTimePrecision)
                skipBytes += 4;
            if (map & Present::VariantDefault)
                skipBytes += 16;
            within(skipBytes, "optional fields");
            b.skip(skipBytes, "optional fields");
            if (map & Present::AutoIncrement) {
                within(2, "auto-increment flag");
                f.autoIncrement = b.u16("auto-increment flag") != 0;
            }
            // IsVisible closes the fixed part; without calculation info it is the last field,
            // which also settles the unclear width of IsSearchable.
            qsizetype visiblePos = end - 2;
            if (map & Present::CalculationInfo) {
                qsizetype rest = 0;
                rest += (map & Present::CaseSensitive) ? 2 : 0;
                rest += (map & Present::Multivalued) ? 2 : 0;
                rest += (map & Present::Searchable) ? 4 : 0;
                rest += (map & Present::Unique) ? 2 : 0;
                rest += (map & Present::OctetLength) ? 4 : 0;
                visiblePos = b.pos() + rest;
            }
            if (visiblePos < b.pos() || visiblePos + 2 > end)
                b.fail(QStringLiteral("column descriptor ends before its visibility flag"));
            b.seek(visiblePos);
            f.visible = b.u16("visibility flag") != 0;
            fields.push_back(std::move(f));
            r.seek(end);
        } else if (token == kResultDescriptor || isChildToken(token)) {
            r.failAt(tokenPos,
                QStringLiteral("hierarchical recordsets are not supported (token 0x%1)")
                    .arg(token, 2, 16, QLatin1Char('0')));
        } else {
            r.failAt(tokenPos, QStringLiteral("unknown token 0x%1").arg(token, 2, 16, QLatin1Char('0')));
        }
    }
    if (fields.size() != totalColumns)
        r.fail(QStringLiteral("%1 column descriptors where %2 were announced").arg(fields.size()).arg(totalColumns));
    if (tables.size() != tableCount)
        r.fail(QStringLiteral("%1 table descriptors where %2 were announced").arg(tables.size()).arg(tableCount));

    Recordset result;
    Recordset::Impl& d = *result.d;
    d.codePage = options.codePage;
    d.setFields(std::move(fields));
    d.baseTables = std::move(tables);

    const int n = int(d.fields.size());
    std::vector<ReadColumn> cols(static_cast<size_t>(n));
    std::vector<int> decimalColumns;
    qsizetype minimalRow = 1 + qsizetype(d.nullableColumns.size() + 7) / 8;
    for (int i = 0; i < n; ++i) {
        const FieldDef& f = d.fields[size_t(i)];
        ReadColumn& c = cols[size_t(i)];
        c.layout = d.layout[size_t(i)];
        c.nullable = f.nullable();
        if (f.type == FieldType::WStr && c.layout.kind != ColumnLayout::Fixed)
            c.check = ValueCheck::EvenCount;
        else if (f.type == FieldType::VarNumeric)
            c.check = ValueCheck::VarNumeric;
        else if (f.type == FieldType::Decimal) {
            c.check = ValueCheck::Decimal;
            decimalColumns.push_back(i);
        }
        if (!c.nullable)
            minimalRow += c.layout.kind == ColumnLayout::Fixed ? c.layout.width
                : c.layout.kind == ColumnLayout::Count1        ? 1
                                                               : 4;
    }
    d.rows.reserve(size_t(std::min<qsizetype>(declaredRows, r.left() / std::max<qsizetype>(1, minimalRow))));

    const int presenceBytes = int(d.nullableColumns.size() + 7) / 8;
    const int mapBytes = (n + 7) / 8;
    std::vector<char> bitmap(size_t(d.nullBytes));
    std::vector<quint32> cellStart(size_t(n) + 1);
    std::vector<char> scratch;

    // Length of one value at the reader's position, checked against the bytes left.
    auto valueLength = [&](int i) -> qsizetype {
        const ReadColumn& c = cols[size_t(i)];
        const char* p = r.here();
        qsizetype len = 0;
        switch (c.layout.kind) {
        case ColumnLayout::Fixed:
            len = c.layout.width;
            break;
        case ColumnLayout::Count1:
            r.need(1, "a value's byte count");
            len = 1 + static_cast<unsigned char>(p[0]);
            break;
        case ColumnLayout::Count4: {
            r.need(4, "a value's byte count");
            const quint32 count = readU32(p);
            if (count > quint64(r.left() - 4))
                r.fail(QStringLiteral("value of column \"%1\" claims %2 bytes, only %3 left")
                           .arg(d.fields[size_t(i)].name)
                           .arg(count)
                           .arg(r.left() - 4));
            len = 4 + qsizetype(count);
            break;
        }
        }
        r.need(len, "a value");
        switch (c.check) {
        case ValueCheck::None:
        case ValueCheck::Decimal:
            break;
        case ValueCheck::EvenCount:
            if ((len - (c.layout.kind == ColumnLayout::Count1 ? 1 : 4)) % 2 != 0)
                r.fail(
                    QStringLiteral("wide text of column \"%1\" has an odd byte count").arg(d.fields[size_t(i)].name));
            break;
        case ValueCheck::VarNumeric: {
            const qsizetype payload = len
                - (c.layout.kind == ColumnLayout::Fixed         ? 0
                        : c.layout.kind == ColumnLayout::Count1 ? 1
                                                                : 4);
            if (payload < 3 || payload > kMaxVarNumericBytes)
                r.fail(QStringLiteral("VARNUMERIC value of %1 bytes").arg(payload));
            break;
        }
        }
        return len;
    };

    auto makeSlot = [&](const char* values, qsizetype valueBytes) -> Slot {
        const qsizetype size = d.nullBytes + valueBytes;
        if (size > 0x7FFFFFFF)
            r.fail(QStringLiteral("row too large"));
        Slot s = d.allocateSlot(quint32(size), quint32(size));
        if (d.nullBytes > 0)
            std::memcpy(s.data, bitmap.data(), size_t(d.nullBytes));
        if (valueBytes > 0)
            std::memcpy(s.data + d.nullBytes, values, size_t(valueBytes));
        if (!decimalColumns.empty()) {
            // The first two bytes of a DECIMAL are reserved (seen as a type tag): written as zero.
            d.touch();
            const quint32* off = d.columnOffsets(s);
            for (int i : decimalColumns) {
                if (!d.isNull(s, i))
                    s.data[off[i]] = s.data[off[i] + 1] = 0;
            }
        }
        return s;
    };

    auto setNullBit = [&](int i) {
        bitmap[size_t(i >> 3)] = char(static_cast<unsigned char>(bitmap[size_t(i >> 3)]) | (0x80u >> (i & 7)));
    };

    // Reads U/F maps and the values of an insert or change; returns start/end of the values.
    std::vector<char> updateMap(static_cast<size_t>(mapBytes)), nullMap(static_cast<size_t>(mapBytes));
    auto readMaps = [&](const char* what) {
        r.need(2 * qsizetype(mapBytes), what);
        std::memcpy(updateMap.data(), r.here(), size_t(mapBytes));
        std::memcpy(nullMap.data(), r.here() + mapBytes, size_t(mapBytes));
        r.skip(2 * qsizetype(mapBytes), what);
    };
    auto bit = [](const std::vector<char>& m, int i) {
        return (static_cast<unsigned char>(m[size_t(i >> 3)]) & (0x80u >> (i & 7))) != 0;
    };

    for (;;) {
        if (r.atEnd())
            r.fail(QStringLiteral("file ends without the end token"));
        const qsizetype tokenPos = r.pos();
        const quint8 token = r.u8("row token");
        if (token == kDone)
            break;
        if (token == kRow) {
            r.need(presenceBytes, "a row's presence map");
            const char* presence = r.here();
            r.skip(presenceBytes, "presence map");
            std::fill(bitmap.begin(), bitmap.end(), 0);
            const qsizetype valuesStart = r.pos();
            int k = 0;
            for (int i = 0; i < n; ++i) {
                if (cols[size_t(i)].nullable) {
                    const bool present = (static_cast<unsigned char>(presence[k >> 3]) & (0x80u >> (k & 7))) != 0;
                    ++k;
                    if (!present) {
                        setNullBit(i);
                        continue;
                    }
                }
                r.skip(valueLength(i), "a value");
            }
            Slot slot = makeSlot(r.at(valuesStart), r.pos() - valuesStart);
            if (!r.atEnd() && r.peek() == kDelete) {
                r.skip(1, "delete");
                d.deleted.push_back(slot);
                continue;
            }
            if (!r.atEnd() && r.peek() == kChange) {
                r.skip(1, "change");
                readMaps("a change's column maps");
                const quint32* orig = d.columnOffsets(slot);
                std::memcpy(cellStart.data(), orig, sizeof(quint32) * (size_t(n) + 1));
                scratch.clear();
                std::fill(bitmap.begin(), bitmap.end(), 0);
                for (int i = 0; i < n; ++i) {
                    if (bit(updateMap, i)) {
                        const qsizetype len = valueLength(i);
                        scratch.insert(scratch.end(), r.here(), r.here() + len);
                        r.skip(len, "a value");
                    } else if (bit(nullMap, i) || d.isNull(slot, i)) {
                        setNullBit(i);
                    } else {
                        scratch.insert(
                            scratch.end(), slot.data + cellStart[size_t(i)], slot.data + cellStart[size_t(i) + 1]);
                    }
                }
                Slot current = makeSlot(scratch.data(), qsizetype(scratch.size()));
                d.rows.push_back(RowEntry { current, slot, RowState::Changed });
                continue;
            }
            d.rows.push_back(RowEntry { slot, Slot(), RowState::Unchanged });
            continue;
        }
        if (token == kInsert) {
            readMaps("an insert's column maps");
            std::fill(bitmap.begin(), bitmap.end(), 0);
            const qsizetype valuesStart = r.pos();
            for (int i = 0; i < n; ++i) {
                if (bit(updateMap, i))
                    r.skip(valueLength(i), "a value");
                else
                    setNullBit(i); // forced NULL, or (never seen) not assigned
            }
            Slot slot = makeSlot(r.at(valuesStart), r.pos() - valuesStart);
            d.rows.push_back(RowEntry { slot, Slot(), RowState::Inserted });
            continue;
        }
        if (token == kChange || token == kDelete)
            r.failAt(tokenPos, QStringLiteral("change or delete token without a row before it"));
        if (token == kResultDescriptor || isChildToken(token))
            r.failAt(tokenPos,
                QStringLiteral("hierarchical recordsets are not supported (token 0x%1)")
                    .arg(token, 2, 16, QLatin1Char('0')));
        r.failAt(tokenPos, QStringLiteral("unknown token 0x%1").arg(token, 2, 16, QLatin1Char('0')));
    }
    if (!r.atEnd())
        r.fail(QStringLiteral("%1 bytes after the end token").arg(r.left()));
    d.touch();
    return result;
}

// ---------------------------------------------------------------------------------------
// Writing

namespace {

class Writer {
public:
    QByteArray out;
    void u8(quint8 v) { out.append(char(v)); }
    void u16(quint16 v)
    {
        v = qToLittleEndian(v);
        out.append(reinterpret_cast<const char*>(&v), 2);
    }
    void u32(quint32 v)
    {
        v = qToLittleEndian(v);
        out.append(reinterpret_cast<const char*>(&v), 4);
    }
    void raw(const char* p, qsizetype n) { out.append(p, n); }
    void hex(const char* h) { out.append(QByteArray::fromHex(h)); }
    void lps(const QString& s)
    {
        if (s.size() > 0xFFFF)
            throw std::invalid_argument("name longer than 65535 characters");
        u16(quint16(s.size()));
        for (QChar c : s)
            u16(c.unicode());
    }
    // token, USHORT size, body
    void token(quint8 t, const QByteArray& body)
    {
        if (body.size() > 0xFFFF)
            throw std::invalid_argument("descriptor longer than 65535 bytes");
        u8(t);
        u16(quint16(body.size()));
        out.append(body);
    }
};

constexpr const char* kHandlerGuid = "B692F23F04B2CF118D2300AA005FFE58";
constexpr const char* kResultGuid = "D2AD63F602EBCF11B0E300AA003F000F";
constexpr const char* kAdcPropertySet = "C13C8EB6EB6DD0118DF600AA005FFE58";
constexpr const char* kRowsetPropertySet = "BE22B5C8F35CCE11ADE500AA0044773D";

void longProperty(Writer& w, quint32 id, quint32 value)
{
    w.u32(id);
    w.u16(4);
    w.u32(value);
}

void emptyStringProperty(Writer& w, quint32 id)
{
    w.u32(id);
    w.u16(0);
}

} // namespace

QByteArray RecordsetFileCodec::encode(const Recordset& recordset)
{
    const Recordset::Impl& d = *recordset.d;
    const int n = int(d.fields.size());
    if (n > 0xFFFF)
        throw std::invalid_argument("too many fields");
    if (d.baseTables.size() > 0xFFFF)
        throw std::invalid_argument("too many base tables");

    quint64 estimate = 1024 + quint64(n) * 64;
    for (const RowEntry& row : d.rows)
        estimate += row.current.size + (row.original.valid() ? row.original.size + 2 * (n / 8 + 1) : 0) + 4;
    for (const Slot& s : d.deleted)
        estimate += s.size + 4;
    Writer w;
    if (estimate < 0x7FFFFFFF)
        w.out.reserve(qsizetype(estimate));

    // Header and handler options.
    w.hex("010754472100000000");
    w.hex("021900");
    w.hex(kHandlerGuid);
    w.hex("010000000000000000"); // update type 1, three empty names, async option 0

    // Result descriptor.
    {
        Writer b;
        b.hex(kResultGuid);
        b.hex("000000");
        b.u16(quint16(std::count_if(d.fields.begin(), d.fields.end(), [](const FieldDef& f) { return f.visible; })));
        b.u16(quint16(n));
        b.u16(0);
        b.u16(quint16(d.baseTables.size()));
        b.u16(0);
        if (d.rows.size() > 0xFFFFFFFFu)
            throw std::invalid_argument("too many rows");
        b.u32(quint32(d.rows.size()));
        b.u16(1);
        b.hex(kAdcPropertySet);
        b.u16(7);
        longProperty(b, 0x0B, 1);
        longProperty(b, 0x13, 1);
        emptyStringProperty(b, 0x0D);
        emptyStringProperty(b, 0x0E);
        emptyStringProperty(b, 0x0F);
        emptyStringProperty(b, 0x10);
        emptyStringProperty(b, 0x12);
        w.token(kResultDescriptor, b.out);
    }
    // Context: editable rowset (IRowsetChange, IRowsetUpdate), ADO's fetch settings.
    {
        Writer b;
        b.u16(2);
        b.hex(kRowsetPropertySet);
        b.u16(4);
        b.hex("7F0000000200FFFF");
        b.hex("860000000200FFFF");
        longProperty(b, 0x22, 0);
        longProperty(b, 0x49, 0);
        b.hex(kAdcPropertySet);
        b.u16(5);
        longProperty(b, 0x04, 15);
        longProperty(b, 0x05, 2);
        longProperty(b, 0x03, 15);
        longProperty(b, 0x07, 50);
        longProperty(b, 0x08, 3);
        w.token(kContext, b.out);
    }
    for (const BaseTableDef& t : d.baseTables) {
        Writer b;
        b.u16(quint16(t.ordinal));
        b.lps(t.originalName);
        b.lps(t.updateName);
        b.u16(0);
        b.u16(quint16(std::count_if(
            d.fields.begin(), d.fields.end(), [&](const FieldDef& f) { return f.baseTableOrdinal == t.ordinal; })));
        if (t.keyColumnOrdinals.size() > 0x7FFF)
            throw std::invalid_argument("too many key columns");
        b.u16(quint16(t.keyColumnOrdinals.size()));
        for (int k : t.keyColumnOrdinals)
            b.u16(quint16(k));
        w.token(kTableDescriptor, b.out);
    }
    for (int i = 0; i < n; ++i) {
        const FieldDef& f = d.fields[size_t(i)];
        const quint32 map = f.presenceMap & Present::Kept;
        Writer b;
        b.u8(quint8(map >> 16));
        b.u8(quint8(map >> 8));
        b.u8(quint8(map));
        b.u16(quint16(i + 1));
        if (map & Present::Name)
            b.lps(f.name);
        if (map & Present::BaseTable)
            b.u16(quint16(f.baseTableOrdinal));
        if (map & Present::BaseColumn)
            b.u16(quint16(f.baseColumnOrdinal));
        if (map & Present::BaseColumnName)
            b.lps(f.baseColumnName);
        b.u16(static_cast<quint16>(f.type));
        b.u32(f.maxLength);
        b.u32(f.precision);
        b.u32(quint32(f.scale));
        b.u32(f.flags);
        if (map & Present::Catalog)
            b.lps(f.baseCatalogName);
        if (map & Present::Schema)
            b.lps(f.baseSchemaName);
        if (map & Present::AutoIncrement)
            b.u16(f.autoIncrement ? 0xFFFF : 0);
        b.u16(f.visible ? 0xFFFF : 0);
        w.token(kColumnDescriptor, b.out);
    }

    // Rows. Presence bits go to nullable columns only; a NULL elsewhere cannot be written
    // as a plain row.
    const int presenceBytes = int(d.nullableColumns.size() + 7) / 8;
    const int mapBytes = (n + 7) / 8;
    std::vector<unsigned char> notNullableMask(size_t(d.nullBytes), 0);
    for (int i = 0; i < n; ++i) {
        if (!d.fields[size_t(i)].nullable())
            notNullableMask[size_t(i >> 3)] |= (0x80u >> (i & 7));
    }
    const bool allNullable = int(d.nullableColumns.size()) == n;
    std::vector<unsigned char> presence(static_cast<size_t>(presenceBytes));
    auto plainRow = [&](const Slot& s) {
        const auto* bits = reinterpret_cast<const unsigned char*>(s.data);
        for (int b = 0; b < d.nullBytes; ++b) {
            if (bits[b] & notNullableMask[size_t(b)])
                throw std::invalid_argument(
                    "a NULL in a field that does not allow NULL cannot be saved as a plain row");
        }
        w.u8(kRow);
        if (allNullable) {
            for (int b = 0; b < presenceBytes; ++b)
                presence[size_t(b)] = static_cast<unsigned char>(~bits[b]);
            if (n % 8)
                presence[size_t(presenceBytes - 1)] |= static_cast<unsigned char>(0xFFu >> (n % 8));
        } else {
            std::fill(presence.begin(), presence.end(), 0xFF);
            int k = 0;
            for (int c : d.nullableColumns) {
                if (bits[c >> 3] & (0x80u >> (c & 7)))
                    presence[size_t(k >> 3)] &= static_cast<unsigned char>(~(0x80u >> (k & 7)));
                ++k;
            }
        }
        w.raw(reinterpret_cast<const char*>(presence.data()), presenceBytes);
        w.raw(s.data + d.nullBytes, qsizetype(s.size) - d.nullBytes);
    };
    std::vector<unsigned char> updateMap(static_cast<size_t>(mapBytes)), nullMap(static_cast<size_t>(mapBytes));
    auto setBit = [](std::vector<unsigned char>& m, int i) { m[size_t(i >> 3)] |= (0x80u >> (i & 7)); };

    for (const Slot& s : d.deleted) {
        plainRow(s);
        w.u8(kDelete);
    }
    for (const RowEntry& row : d.rows) {
        switch (row.state) {
        case RowState::Unchanged:
            plainRow(row.current);
            break;
        case RowState::Changed: {
            plainRow(row.original);
            std::fill(updateMap.begin(), updateMap.end(), 0);
            std::fill(nullMap.begin(), nullMap.end(), 0);
            std::vector<QByteArrayView> changed;
            for (int i = 0; i < n; ++i) {
                const bool nowNull = d.isNull(row.current, i);
                const bool wasNull = d.isNull(row.original, i);
                if (nowNull) {
                    if (!wasNull)
                        setBit(nullMap, i);
                    continue;
                }
                const QByteArrayView cur = d.encoded(row.current, i);
                if (wasNull || cur != d.encoded(row.original, i)) {
                    setBit(updateMap, i);
                    changed.push_back(cur);
                }
            }
            w.u8(kChange);
            w.raw(reinterpret_cast<const char*>(updateMap.data()), mapBytes);
            w.raw(reinterpret_cast<const char*>(nullMap.data()), mapBytes);
            for (QByteArrayView v : changed)
                w.raw(v.data(), v.size());
            break;
        }
        case RowState::Inserted: {
            std::fill(updateMap.begin(), updateMap.end(), 0);
            std::fill(nullMap.begin(), nullMap.end(), 0);
            for (int i = 0; i < n; ++i)
                setBit(d.isNull(row.current, i) ? nullMap : updateMap, i);
            w.u8(kInsert);
            w.raw(reinterpret_cast<const char*>(updateMap.data()), mapBytes);
            w.raw(reinterpret_cast<const char*>(nullMap.data()), mapBytes);
            w.raw(row.current.data + d.nullBytes, qsizetype(row.current.size) - d.nullBytes);
            break;
        }
        }
    }
    w.u8(kDone);
    return w.out;
}

// ---------------------------------------------------------------------------------------

Recordset decodeRecordset(QByteArrayView bytes, const RecordsetFileOptions& options)
{
    return RecordsetFileCodec::decode(bytes, options);
}

QByteArray encodeRecordset(const Recordset& recordset)
{
    return RecordsetFileCodec::encode(recordset);
}

Recordset OpenRecordsetFile(const QString& fileName, const RecordsetFileOptions& options)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot open %1: %2").arg(fileName, file.errorString()).toStdString());
    const qint64 size = file.size();
    if (size > 0x7FFFFFFF)
        throw RecordsetFormatError(0, QStringLiteral("file too large"));
    if (size == 0)
        return decodeRecordset(QByteArrayView(), options);
    // Mapped, not read: the rows are copied into the recordset's own storage once.
    if (uchar* mapped = file.map(0, size)) {
        Recordset r = decodeRecordset(QByteArrayView(reinterpret_cast<const char*>(mapped), size), options);
        file.unmap(mapped);
        return r;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() != size)
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString()).toStdString());
    return decodeRecordset(bytes, options);
}

void SaveRecordsetFile(const Recordset& recordset, const QString& fileName)
{
    const QByteArray bytes = encodeRecordset(recordset);
    const QFileInfo info(fileName);
    const QString dir = info.absolutePath();
    QByteArray tmpl
        = QFile::encodeName(dir + QLatin1Char('/') + QLatin1Char('.') + info.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        throw std::runtime_error(QStringLiteral("cannot create a temporary file in %1: %2")
                                     .arg(dir, QString::fromLocal8Bit(std::strerror(errno)))
                                     .toStdString());
    auto failed = [&](const char* step) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmpl.constData());
        throw std::runtime_error(QStringLiteral("cannot save %1 (%2): %3")
                                     .arg(fileName, QLatin1String(step), QString::fromLocal8Bit(std::strerror(err)))
                                     .toStdString());
    };
    ::fchmod(fd, 0644);
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, p, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failed("write");
        }
        p += written;
        left -= written;
    }
    if (::fsync(fd) != 0)
        failed("fsync");
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.constData());
        throw std::runtime_error(QStringLiteral("cannot save %1: %2")
                                     .arg(fileName, QString::fromLocal8Bit(std::strerror(err)))
                                     .toStdString());
    }
    if (::rename(tmpl.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const int err = errno;
        ::unlink(tmpl.constData());
        throw std::runtime_error(QStringLiteral("cannot save %1: %2")
                                     .arg(fileName, QString::fromLocal8Bit(std::strerror(err)))
                                     .toStdString());
    }
    // Make the rename itself durable.
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace zelmar
