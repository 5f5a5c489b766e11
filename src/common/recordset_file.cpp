/*
 * Reads and writes a binary recordset file, and opens and saves such files on disk. Decoding runs
 * a bounded Reader over the whole byte range through RecordsetDecoder: header, handler options,
 * result descriptor, an optional context, table and column descriptors, then row records. These
 * fill a Recordset's private storage through the RecordsetFileCodec friend, and malformed or
 * unsupported input throws RecordsetFormatError with a byte offset. Encoding runs RecordsetEncoder
 * over the same storage with a Writer, emitting the token sequence the decoder expects: deleted
 * rows first, then live rows as plain, changed or inserted records, then the end token.
 * SaveRecordsetFile writes through a temporary file in the target directory and renames it into
 * place.
 */
#include "common/recordset_file.h"

#include "common/file_error.h"
#include "common/lone_surrogates.h"
#include "common/private_files.h"
#include "common/recordset_impl.h"
#include "common/text_codepage.h"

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

// Keeps the offset apart from the message so a caller can read where decoding stopped without
// parsing the text.
RecordsetFormatError::RecordsetFormatError(qint64 offset, const QString& what)
    : ZelmarError(QStringLiteral("recordset file, byte offset %1: %2").arg(offset).arg(what))
    , m_offset(offset)
{
}

// The codec reaches into Recordset's private storage (declared a friend there).
class RecordsetFileCodec {
public:
    // Builds a Recordset from the whole file image; a returned recordset was read up to an end
    // token with no bytes after it, and anything else throws RecordsetFormatError.
    static Recordset decode(QByteArrayView bytes, const RecordsetFileOptions& options);
    // Serializes in the layout decode reads; throws std::invalid_argument when a count or name
    // exceeds a 16- or 32-bit field, or when a plain row would need a NULL its column cannot mark.
    static QByteArray encode(const Recordset& recordset);
};

namespace {

// Token bytes of the format.
enum Token : quint8 {
    // Must be the first byte; readHeader refuses any other file as not a recordset.
    kHeader = 0x01,
    kHandler = 0x02,
    kResultDescriptor = 0x03,
    kTableDescriptor = 0x05,
    kColumnDescriptor = 0x06,
    // Starts an unchanged row, and also the first half of a deleted or changed row, whose kDelete
    // or kChange follows right after the values.
    kRow = 0x07,
    kChange = 0x0A,
    kDelete = 0x0C,
    // Starts a new row that carries update and force-NULL maps instead of a presence map.
    kInsert = 0x0D,
    // Closes the rows and must be the file's last byte.
    kDone = 0x0F,
    // Allowed at most once and only before every table or column descriptor; its body is skipped.
    kContext = 0x10,
};

// Tokens that refuseToken reports as part of a hierarchical recordset rather than as unknown.
bool isChildToken(quint8 t)
{
    return t == 0x80 || t == 0x87 || t == 0x8A || t == 0x8C || t == 0x8D;
}

// Presence-map bits of a column descriptor.
namespace Present {
// Bits of the three-byte map read most significant byte first: the bytes 80 00 00 give 0x800000, a
// column name present.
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
// With this bit set, the visibility flag's position is summed from the flags before it; without
// it, the flag is the body's last two bytes.
constexpr quint32 CalculationInfo = 0x000004;
// The optional fields this codec reads and writes back.
constexpr quint32 Kept = Name | BaseTable | BaseColumn | BaseColumnName | Catalog | Schema | AutoIncrement;
} // namespace Present

// Type codes refused by readColumnDescriptor before the general isKnownFieldType test, each with
// its own message.
constexpr quint16 kVariantType = 12;
constexpr quint16 kChapterType = 136;
// Bounds a VARNUMERIC value without its count prefix: valueLength refuses anything under 3 or over
// 67 bytes.
constexpr int kMaxVarNumericBytes = 3 + 64;

// Bounded reader over the whole file: every read checks the bytes left first.
class Reader {
public:
    // Stores only a pointer into bytes, so the view must outlive the reader; a copied Reader
    // shares the data but keeps its own position.
    explicit Reader(QByteArrayView bytes)
        : m_data(bytes.data())
        , m_size(bytes.size())
    {
    }

    // Reports the current position; failAt is for errors about a byte already passed, such as a
    // field just read.
    [[noreturn]] void fail(const QString& what) const { throw RecordsetFormatError(m_pos, what); }
    [[noreturn]] void failAt(qsizetype pos, const QString& what) const { throw RecordsetFormatError(pos, what); }

    qsizetype pos() const { return m_pos; }
    qsizetype left() const { return m_size - m_pos; }
    const char* here() const { return m_data + m_pos; }
    const char* at(qsizetype pos) const { return m_data + pos; }
    bool atEnd() const { return m_pos >= m_size; }

    // Compares n with the bytes left instead of adding it to the position, so a huge or negative
    // count cannot overflow into a passing test.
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
    // No bounds check: callers seek only to offsets already bounded by need or by a body's end.
    void seek(qsizetype pos) { m_pos = pos; }
    // No bounds check: every caller tests atEnd or left first, since the byte at m_size is outside
    // the data.
    quint8 peek() const { return static_cast<quint8>(m_data[m_pos]); }
    quint8 u8(const char* what)
    {
        need(1, what);
        return static_cast<quint8>(m_data[m_pos++]);
    }
    quint16 u16(const char* what)
    {
        need(2, what);
        // memcpy because values sit at any byte offset; the file is little-endian whatever the
        // host.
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
        // A count of 3 takes 8 bytes in all, two for the count and six for the units; units are
        // copied as read, surrogates unchecked.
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
        // The size is 16 bits, so a body spans at most 65535 bytes; the position stays at the
        // body's start and the caller seeks to the returned end.
        const quint16 size = u16(what);
        need(size, what);
        return m_pos + size;
    }

private:
    const char* m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
};

// Checks done on some values while reading a row, besides their length. The ones after
// Decimal look inside the value: an impossible date or undecodable text is corruption.
enum class ValueCheck : quint8 {
    None,
    WideText, // an even byte count when not fixed, no lone surrogate
    // Only the byte length is bounded, in valueLength; the content is not inspected.
    VarNumeric,
    // Passes unchecked when read; makeSlot rewrites its first two bytes instead.
    Decimal,
    // A double day number tested with isPossibleOleDate.
    OleDate,
    DbDate,
    DbTime,
    // Date at bytes 0-5, time at 6-11 and a nanosecond fraction at 12-15, as checkContent reads
    // them.
    DbTimeStamp,
    // Bytes tested against the options' code page with undecodableByte.
    NarrowText
};

// Per-column facts set once in prepareRows so the row loops need not consult the field
// definitions.
struct ReadColumn {
    ColumnLayout layout;
    ValueCheck check = ValueCheck::None;
    // Nullable columns get a presence bit in plain rows; the others must carry a value in every
    // plain row.
    bool nullable = false;
};

// The choice rests on the field type alone; the layout argument is unused.
ValueCheck valueCheckFor(const FieldDef& f, const ColumnLayout&)
{
    switch (f.type) {
    case FieldType::WStr:
        return ValueCheck::WideText;
    case FieldType::VarNumeric:
        return ValueCheck::VarNumeric;
    case FieldType::Decimal:
        return ValueCheck::Decimal;
    case FieldType::Date:
        return ValueCheck::OleDate;
    case FieldType::DbDate:
        return ValueCheck::DbDate;
    case FieldType::DbTime:
        return ValueCheck::DbTime;
    case FieldType::DbTimeStamp:
        return ValueCheck::DbTimeStamp;
    case FieldType::Str:
        return ValueCheck::NarrowText;
    default:
        return ValueCheck::None;
    }
}

// Reads a little-endian value at any alignment; the caller must already have bounded p.
template<typename T> T valueAt(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return qFromLittleEndian(v);
}

// Reads one file into a recordset's storage, in the order the file holds its parts: header,
// handler options, result descriptor, context, table and column descriptors, then the rows.
// Each row's value bytes are checked once and copied into a slot as they are.
class RecordsetDecoder {
public:
    // Writes into target in place, so after a throw the storage holds a partial state, which
    // decode never returns.
    RecordsetDecoder(QByteArrayView bytes, const RecordsetFileOptions& options, Recordset::Impl& target)
        : r(bytes)
        , m_codePage(options.codePage)
        , d(target)
    {
    }

    // Calls follow the file's order: each step expects the reader at its own token and leaves it
    // at the next.
    void run()
    {
        readHeader();
        readHandlerOptions();
        readResultDescriptor();
        readDescriptors();
        // The fields reach the storage before prepareRows, which reads them and their layout back
        // from d.
        d.codePage = m_codePage;
        d.setFields(std::move(m_fields));
        d.baseTables = std::move(m_tables);
        prepareRows();
        readRows();
        // Bytes after the end token count as corruption, not padding.
        if (!r.atEnd())
            r.fail(QStringLiteral("%1 bytes after the end token").arg(r.left()));
        d.touch();
    }

private:
    void readHeader();
    void readHandlerOptions();
    void readResultDescriptor();
    void readDescriptors();
    void readContext();
    void readTableDescriptor();
    void readColumnDescriptor();
    [[noreturn]] void refuseToken(qsizetype pos, quint8 token, bool inRows) const;

    void prepareRows();
    void readRows();
    void readPlainRow();
    void readChange(const Slot& original);
    void readInsert();
    void readMaps(const char* what);
    qsizetype valueLength(int column);
    void checkContent(int column, qsizetype prefix, qsizetype length) const;
    [[noreturn]] void refuseValue(qsizetype pos, int column, const QString& what) const;
    Slot makeSlot(const char* values, qsizetype valueBytes);

    // Marks column i NULL in the bitmap being built, most significant bit first: column 10 sets
    // mask 0x20 in byte 1.
    void setNullBit(int i)
    {
        m_bitmap[size_t(i >> 3)] = char(static_cast<unsigned char>(m_bitmap[size_t(i >> 3)]) | (0x80u >> (i & 7)));
    }
    // Tests bit i of an update or force-NULL map with the same bit order as setNullBit.
    static bool bit(const std::vector<char>& m, int i)
    {
        return (static_cast<unsigned char>(m[size_t(i >> 3)]) & (0x80u >> (i & 7))) != 0;
    }

    // Copied into sub-readers for descriptor bodies; only this one advances from token to token.
    Reader r;
    // Used to check narrow text while reading and stored on the recordset afterwards.
    int m_codePage;
    Recordset::Impl& d;

    // What the result descriptor announces.
    quint16 m_totalColumns = 0;
    // Announced table count: readTableDescriptor refuses one more and readDescriptors refuses
    // fewer.
    quint16 m_tableCount = 0;
    // Sizes only the row reservation in prepareRows; no loop trusts it.
    quint32 m_declaredRows = 0;
    std::vector<FieldDef> m_fields;
    std::vector<BaseTableDef> m_tables;

    // Row reading state.
    int n = 0;
    // One bit per nullable column: 10 nullable columns take 2 bytes.
    int m_presenceBytes = 0;
    // One bit per column of all n, for each of the update and force-NULL maps.
    int m_mapBytes = 0;
    qsizetype m_rowNumber = 0; // row records read so far, in file order
    std::vector<ReadColumn> m_cols;
    // Columns whose first two value bytes makeSlot clears.
    std::vector<int> m_decimalColumns;
    // Null bitmap of the slot being built, d.nullBytes long, cleared before each row.
    std::vector<char> m_bitmap;
    // n + 1 offsets, so column i of a change's original spans entries i to i + 1.
    std::vector<quint32> m_cellStart;
    // Values of a changed row gathered in column order before makeSlot copies them.
    std::vector<char> m_scratch;
    std::vector<char> m_updateMap;
    std::vector<char> m_nullMap;
};

void RecordsetDecoder::readHeader()
{
    // 01 07 "TG!" major minor byte-order unicode.
    if (r.left() < 1 || r.peek() != kHeader)
        r.fail(QStringLiteral("not a recordset file (no header token)"));
    r.skip(1, "header");
    const quint8 headerSize = r.u8("header");
    // The size counts the bytes after it; 7 is the least that holds the signature and the two
    // bytes tested below.
    if (headerSize < 7)
        r.fail(QStringLiteral("header too short"));
    // Ensures all headerSize bytes exist before here()[5] and here()[6] are read.
    r.need(headerSize, "header");
    if (std::memcmp(r.here(), "TG!", 3) != 0)
        r.fail(QStringLiteral("not a recordset file (no \"TG!\" signature)"));
    // Offsets 5 and 6 past the size byte; only zero passes in each, and the error points at that
    // byte.
    if (r.here()[5] != 0)
        r.failAt(r.pos() + 5, QStringLiteral("big-endian files are not supported"));
    if (r.here()[6] != 0)
        r.failAt(r.pos() + 6, QStringLiteral("Unicode narrow-text mode is not supported"));
    // Bytes 3 and 4, and any after the seventh, are skipped unread.
    r.skip(headerSize, "header");
}

// Skips the whole body by its size without looking inside.
void RecordsetDecoder::readHandlerOptions()
{
    // Nothing in them changes how the file reads.
    if (r.atEnd() || r.peek() != kHandler)
        r.fail(QStringLiteral("handler options expected"));
    r.skip(1, "handler options");
    r.seek(r.body("handler options"));
}

void RecordsetDecoder::readResultDescriptor()
{
    if (r.atEnd() || r.peek() != kResultDescriptor)
        r.fail(QStringLiteral("result descriptor expected"));
    r.skip(1, "result descriptor");
    // Needs 33 body bytes: 19 skipped, five 16-bit counts and a 32-bit row count, 19 + 10 + 4.
    const qsizetype resultEnd = r.body("result descriptor");
    if (resultEnd - r.pos() < 33)
        r.fail(QStringLiteral("result descriptor too short"));
    r.skip(16 + 3, "result descriptor");
    // Visible, computed and order-by counts are read only to move past them.
    r.u16("visible column count");
    m_totalColumns = r.u16("column count");
    r.u16("computed column count");
    m_tableCount = r.u16("table count");
    r.u16("order-by column count");
    m_declaredRows = r.u32("row count");
    // Anything after the row count is skipped by seeking to the body's end.
    r.seek(resultEnd);
}

// The context, table descriptors and column descriptors, up to the first row token.
void RecordsetDecoder::readDescriptors()
{
    // Tracks the single context allowed.
    bool context = false;
    for (;;) {
        if (r.atEnd())
            r.fail(QStringLiteral("file ends before the rows"));
        const qsizetype tokenPos = r.pos();
        const quint8 token = r.peek();
        // A row, insert or end token ends the descriptors without being consumed; readRows reads
        // it again.
        if (token == kRow || token == kInsert || token == kDone)
            break;
        if (token == kContext) {
            if (context)
                r.fail(QStringLiteral("second recordset context"));
            // A context must precede every descriptor.
            if (!m_tables.empty() || !m_fields.empty())
                r.fail(QStringLiteral("recordset context after the descriptors"));
            context = true;
            readContext();
        } else if (token == kTableDescriptor) {
            readTableDescriptor();
        } else if (token == kColumnDescriptor) {
            readColumnDescriptor();
        } else {
            // Any other token here, change and delete included, is reported as hierarchical or
            // unknown.
            refuseToken(tokenPos, token, false);
        }
    }
    // Fewer descriptors than announced fail here; more were already refused as each extra one
    // began.
    if (m_fields.size() != m_totalColumns)
        r.fail(
            QStringLiteral("%1 column descriptors where %2 were announced").arg(m_fields.size()).arg(m_totalColumns));
    if (m_tables.size() != m_tableCount)
        r.fail(QStringLiteral("%1 table descriptors where %2 were announced").arg(m_tables.size()).arg(m_tableCount));
}

void RecordsetDecoder::readContext()
{
    r.skip(1, "context");
    r.seek(r.body("context"));
}

void RecordsetDecoder::readTableDescriptor()
{
    // Table descriptors must all come before the column descriptors.
    if (!m_fields.empty())
        r.fail(QStringLiteral("table descriptor after the column descriptors"));
    if (m_tables.size() >= m_tableCount)
        r.fail(QStringLiteral("more table descriptors than the %1 announced").arg(m_tableCount));
    r.skip(1, "table descriptor");
    const qsizetype end = r.body("table descriptor");
    // The copy's errors carry file offsets; within compares against the body's end because the
    // copy is still bounded only by the whole file.
    Reader b = r; // reads inside the body only
    BaseTableDef t;
    auto within = [&](qsizetype count) {
        if (b.pos() + count > end)
            b.fail(QStringLiteral("table descriptor shorter than its fields"));
    };
    // Room is checked before reads of known size; a name's length is known only after its count,
    // so a name that overruns is caught by the next check.
    within(2);
    t.ordinal = b.u16("table ordinal");
    t.originalName = b.lps("table name");
    t.updateName = b.lps("table name");
    within(6);
    // Code page and column count are read past; the encoder recomputes the column count.
    b.u16("code page");
    b.u16("column count");
    const quint16 keys = b.u16("key count");
    within(qsizetype(keys) * 2);
    for (int k = 0; k < keys; ++k)
        t.keyColumnOrdinals.push_back(b.u16("key column"));
    // A last guard that every read stayed inside the body.
    if (b.pos() > end)
        b.fail(QStringLiteral("table descriptor shorter than its fields"));
    m_tables.push_back(std::move(t));
    // Any bytes after the last key ordinal are skipped.
    r.seek(end);
}

void RecordsetDecoder::readColumnDescriptor()
{
    // A descriptor beyond the announced count is refused as soon as it begins.
    if (m_fields.size() >= m_totalColumns)
        r.fail(QStringLiteral("more column descriptors than the %1 announced").arg(m_totalColumns));
    r.skip(1, "column descriptor");
    const qsizetype end = r.body("column descriptor");
    Reader b = r;
    auto within = [&](qsizetype count, const char* what) {
        if (b.pos() + count > end)
            b.fail(QStringLiteral("column descriptor ends inside %1").arg(QLatin1String(what)));
    };
    // Checks room for the count first, then, after the read, that the units also fit in the body.
    auto lps = [&](const char* what) {
        within(2, what);
        QString s = b.lps(what);
        if (b.pos() > end)
            b.fail(QStringLiteral("column descriptor ends inside %1").arg(QLatin1String(what)));
        return s;
    };
    // Five bytes: the three-byte map and the two-byte ordinal.
    within(5, "presence map");
    // Most significant byte first, unlike every other field: the first byte fills bits 16-23.
    const quint32 map = (quint32(b.u8("map")) << 16) | (quint32(b.u8("map")) << 8) | b.u8("map");
    FieldDef f;
    // Only the Kept bits are stored; the fields they do not cover are skipped below and never
    // written back.
    f.presenceMap = map & Present::Kept;
    const quint16 ordinal = b.u16("column ordinal");
    // Ordinals run 1, 2, 3 in file order: the third descriptor must carry 3.
    if (ordinal != m_fields.size() + 1)
        b.failAt(b.pos() - 2,
            QStringLiteral("column ordinal %1 where %2 was expected").arg(ordinal).arg(m_fields.size() + 1));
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
    // Type 2, max length 4, precision 4, scale 4, flags 4: 18 bytes.
    within(18, "column type");
    const qsizetype typePos = b.pos();
    const quint16 type = b.u16("type");
    f.maxLength = b.u32("max length");
    f.precision = b.u32("precision");
    f.scale = qint32(b.u32("scale"));
    f.flags = b.u32("flags");
    // Flag 0x2000 marks a chapter column even under another type code; both cases are refused.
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
    // The skipped fields lie between the schema name and the auto-increment flag, in the order
    // summed here.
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
    // Any nonzero value reads as true; the encoder writes 0xFFFF or 0.
    if (map & Present::AutoIncrement) {
        within(2, "auto-increment flag");
        f.autoIncrement = b.u16("auto-increment flag") != 0;
    }
    // IsVisible closes the fixed part; without calculation info it is the last field, which
    // also settles the unclear width of IsSearchable.
    qsizetype visiblePos = end - 2;
    // Sums the widths of the flags before visibility: CaseSensitive with Searchable puts it 2 + 4
    // = 6 bytes past the current position.
    if (map & Present::CalculationInfo) {
        qsizetype rest = 0;
        rest += (map & Present::CaseSensitive) ? 2 : 0;
        rest += (map & Present::Multivalued) ? 2 : 0;
        rest += (map & Present::Searchable) ? 4 : 0;
        rest += (map & Present::Unique) ? 2 : 0;
        rest += (map & Present::OctetLength) ? 4 : 0;
        visiblePos = b.pos() + rest;
    }
    // The position must not step back over fields already read and must leave two bytes for the
    // flag.
    if (visiblePos < b.pos() || visiblePos + 2 > end)
        b.fail(QStringLiteral("column descriptor ends before its visibility flag"));
    b.seek(visiblePos);
    f.visible = b.u16("visibility flag") != 0;
    m_fields.push_back(std::move(f));
    // Bytes between the fields and the body's end are skipped; b's reads never moved r.
    r.seek(end);
}

// Only the message differs between the cases; every path throws.
void RecordsetDecoder::refuseToken(qsizetype pos, quint8 token, bool inRows) const
{
    // Inside the rows, change and delete are consumed by readPlainRow right after a row, so
    // meeting one in readRows means no row preceded it.
    if (inRows && (token == kChange || token == kDelete))
        r.failAt(pos, QStringLiteral("change or delete token without a row before it"));
    if (token == kResultDescriptor || isChildToken(token))
        r.failAt(pos,
            QStringLiteral("hierarchical recordsets are not supported (token 0x%1)")
                .arg(token, 2, 16, QLatin1Char('0')));
    r.failAt(pos, QStringLiteral("unknown token 0x%1").arg(token, 2, 16, QLatin1Char('0')));
}

// Per-column reading rules, work buffers, and room for the rows the file announces (as far as
// the bytes left can hold them: a lying row count costs nothing).
void RecordsetDecoder::prepareRows()
{
    // The column count comes from the storage just given the fields and bounds every per-row loop.
    n = int(d.fields.size());
    m_cols.resize(size_t(n));
    // Smallest plain row: token byte, presence map, and for each non-nullable column its fixed
    // width or count prefix; a nullable column may take no bytes.
    qsizetype minimalRow = 1 + qsizetype(d.nullableColumns.size() + 7) / 8;
    for (int i = 0; i < n; ++i) {
        const FieldDef& f = d.fields[size_t(i)];
        ReadColumn& c = m_cols[size_t(i)];
        c.layout = d.layout[size_t(i)];
        c.nullable = f.nullable();
        c.check = valueCheckFor(f, c.layout);
        if (c.check == ValueCheck::Decimal)
            m_decimalColumns.push_back(i);
        if (!c.nullable)
            minimalRow += c.layout.kind == ColumnLayout::Fixed ? c.layout.width
                : c.layout.kind == ColumnLayout::Count1        ? 1
                                                               : 4;
    }
    // With 1,000,000 rows announced, 100 bytes left and a 10-byte minimal row, 10 are reserved;
    // max with 1 keeps the divisor nonzero.
    d.rows.reserve(size_t(std::min<qsizetype>(m_declaredRows, r.left() / std::max<qsizetype>(1, minimalRow))));
    m_presenceBytes = int(d.nullableColumns.size() + 7) / 8;
    m_mapBytes = (n + 7) / 8;
    // The slot bitmap is d.nullBytes long, as each slot's null area is.
    m_bitmap.assign(size_t(d.nullBytes), 0);
    // n + 1 entries, as columnOffsets gives for a slot.
    m_cellStart.assign(size_t(n) + 1, 0);
    m_updateMap.assign(size_t(m_mapBytes), 0);
    m_nullMap.assign(size_t(m_mapBytes), 0);
}

void RecordsetDecoder::readRows()
{
    for (;;) {
        if (r.atEnd())
            r.fail(QStringLiteral("file ends without the end token"));
        const qsizetype tokenPos = r.pos();
        // Consumed here, unlike readDescriptors' peek, so each row reader starts at its presence
        // bits or maps.
        const quint8 token = r.u8("row token");
        if (token == kDone)
            return;
        if (token == kRow)
            readPlainRow();
        else if (token == kInsert)
            readInsert();
        else
            refuseToken(tokenPos, token, true);
    }
}

// An unchanged row: presence map and values. A delete or change token right after it makes
// it a deleted row or the original values of a changed one.
void RecordsetDecoder::readPlainRow()
{
    // Counted first so errors inside this row name it; a change that follows shares its number.
    ++m_rowNumber;
    // Checked before here() is kept, since the map is read through that pointer after the skip.
    r.need(m_presenceBytes, "a row's presence map");
    const char* presence = r.here();
    r.skip(m_presenceBytes, "presence map");
    std::fill(m_bitmap.begin(), m_bitmap.end(), 0);
    const qsizetype valuesStart = r.pos();
    int k = 0;
    for (int i = 0; i < n; ++i) {
        if (m_cols[size_t(i)].nullable) {
            // Presence bit k belongs to the k-th nullable column, not to column i; a set bit means
            // a value follows, a clear one NULL with no bytes.
            const bool present = (static_cast<unsigned char>(presence[k >> 3]) & (0x80u >> (k & 7))) != 0;
            ++k;
            if (!present) {
                setNullBit(i);
                continue;
            }
        }
        // valueLength checks the value at the reader's position before skip moves past it.
        r.skip(valueLength(i), "a value");
    }
    // The values lie contiguous in the file, so one copy from valuesStart takes them all.
    Slot slot = makeSlot(r.at(valuesStart), r.pos() - valuesStart);
    // A delete right after the values makes this a deleted row, stored apart from the live rows.
    if (!r.atEnd() && r.peek() == kDelete) {
        r.skip(1, "delete");
        d.deleted.push_back(slot);
        return;
    }
    if (!r.atEnd() && r.peek() == kChange) {
        r.skip(1, "change");
        readChange(slot);
        return;
    }
    // An unchanged row has no original slot.
    d.rows.push_back(RowEntry { slot, Slot(), RowState::Unchanged });
}

// The changed values of the row just read: updated ones from the file, forced NULLs, the
// rest as the original row holds them.
void RecordsetDecoder::readChange(const Slot& original)
{
    // The maps follow the change token directly.
    readMaps("a change's column maps");
    // Copied so column i of the original spans original.data + m_cellStart[i] up to m_cellStart[i
    // + 1].
    const quint32* orig = d.columnOffsets(original);
    std::memcpy(m_cellStart.data(), orig, sizeof(quint32) * (size_t(n) + 1));
    m_scratch.clear();
    std::fill(m_bitmap.begin(), m_bitmap.end(), 0);
    for (int i = 0; i < n; ++i) {
        // An update bit wins over a force-NULL bit; updated values come from the file in column
        // order.
        if (bit(m_updateMap, i)) {
            const qsizetype len = valueLength(i);
            m_scratch.insert(m_scratch.end(), r.here(), r.here() + len);
            r.skip(len, "a value");
        } else if (bit(m_nullMap, i) || d.isNull(original, i)) {
            setNullBit(i);
        } else {
            // An untouched column keeps the original's bytes.
            m_scratch.insert(
                m_scratch.end(), original.data + m_cellStart[size_t(i)], original.data + m_cellStart[size_t(i) + 1]);
        }
    }
    Slot current = makeSlot(m_scratch.data(), qsizetype(m_scratch.size()));
    // The entry holds both slots; the original is not also stored as an unchanged row.
    d.rows.push_back(RowEntry { current, original, RowState::Changed });
}

void RecordsetDecoder::readInsert()
{
    ++m_rowNumber;
    readMaps("an insert's column maps");
    std::fill(m_bitmap.begin(), m_bitmap.end(), 0);
    const qsizetype valuesStart = r.pos();
    for (int i = 0; i < n; ++i) {
        // Only updated columns have bytes in the file; every other column becomes NULL.
        if (bit(m_updateMap, i))
            r.skip(valueLength(i), "a value");
        else
            setNullBit(i); // forced NULL, or (never seen) not assigned
    }
    Slot slot = makeSlot(r.at(valuesStart), r.pos() - valuesStart);
    d.rows.push_back(RowEntry { slot, Slot(), RowState::Inserted });
}

// The update and force-NULL maps of an insert or change.
void RecordsetDecoder::readMaps(const char* what)
{
    // Update map then force-NULL map, each m_mapBytes long: 10 columns take 2 bytes each, 4 in
    // all.
    r.need(2 * qsizetype(m_mapBytes), what);
    std::memcpy(m_updateMap.data(), r.here(), size_t(m_mapBytes));
    std::memcpy(m_nullMap.data(), r.here() + m_mapBytes, size_t(m_mapBytes));
    r.skip(2 * qsizetype(m_mapBytes), what);
}

// Length of one value at the reader's position (count prefix included), checked against the
// bytes left and, for the types that need it, checked inside.
qsizetype RecordsetDecoder::valueLength(int i)
{
    const ReadColumn& c = m_cols[size_t(i)];
    const char* p = r.here();
    qsizetype len = 0;
    qsizetype prefix = 0;
    switch (c.layout.kind) {
    case ColumnLayout::Fixed:
        len = c.layout.width;
        break;
    case ColumnLayout::Count1:
        r.need(1, "a value's byte count");
        prefix = 1;
        // A count byte of 5 gives a 6-byte value, prefix included.
        len = 1 + static_cast<unsigned char>(p[0]);
        break;
    case ColumnLayout::Count4: {
        r.need(4, "a value's byte count");
        const quint32 count = readU32(p);
        // Compared with the bytes left before the prefix is added, so a count near 4 GB cannot
        // overflow len.
        if (count > quint64(r.left() - 4))
            r.fail(QStringLiteral("value of column \"%1\" claims %2 bytes, only %3 left")
                       .arg(d.fields[size_t(i)].name)
                       .arg(count)
                       .arg(r.left() - 4));
        prefix = 4;
        len = 4 + qsizetype(count);
        break;
    }
    }
    // Covers fixed widths and Count1 lengths; Count4 was bounded above.
    r.need(len, "a value");
    switch (c.check) {
    case ValueCheck::None:
    case ValueCheck::Decimal:
        break;
    case ValueCheck::WideText:
        // A fixed wide field may hold an odd byte count; only counted ones must be even.
        if (c.layout.kind != ColumnLayout::Fixed && (len - prefix) % 2 != 0)
            r.fail(QStringLiteral("wide text of column \"%1\" has an odd byte count").arg(d.fields[size_t(i)].name));
        checkContent(i, prefix, len);
        break;
    case ValueCheck::VarNumeric:
        // Bounds the length only; the bytes are not inspected.
        if (len - prefix < 3 || len - prefix > kMaxVarNumericBytes)
            r.fail(QStringLiteral("VARNUMERIC value of %1 bytes").arg(len - prefix));
        break;
    // Dates, times, timestamps and narrow text.
    default:
        checkContent(i, prefix, len);
        break;
    }
    return len;
}

// Errors name the column and the row count read so far, starting at 1.
void RecordsetDecoder::refuseValue(qsizetype pos, int column, const QString& what) const
{
    r.failAt(
        pos, QStringLiteral("column \"%1\", row %2: %3").arg(d.fields[size_t(column)].name).arg(m_rowNumber).arg(what));
}

// Dates and times that no calendar or clock holds, and narrow text the code page does not
// decode: refused where they lie, never turned into an empty or substitute value.
void RecordsetDecoder::checkContent(int i, qsizetype prefix, qsizetype length) const
{
    // File offset of the value's first byte after its count, so each error points into the file.
    const qsizetype at = r.pos() + prefix;
    const char* p = r.at(at);
    auto checkDate = [&](qsizetype offset) {
        // Year is signed and must be 1-9999; isPossibleDate rules on the day, so day 30 in 2023-2
        // is refused with the day's offset.
        const int year = valueAt<qint16>(p + offset);
        const int month = valueAt<quint16>(p + offset + 2);
        const int day = valueAt<quint16>(p + offset + 4);
        if (year < 1 || year > 9999)
            refuseValue(at + offset, i, QStringLiteral("year %1 is outside 1-9999").arg(year));
        if (month < 1 || month > 12)
            refuseValue(at + offset + 2, i, QStringLiteral("month %1 does not exist").arg(month));
        if (!isPossibleDate(year, month, day))
            refuseValue(
                at + offset + 4, i, QStringLiteral("day %1 does not exist in %2-%3").arg(day).arg(year).arg(month));
    };
    auto checkTime = [&](qsizetype offset) {
        // Unsigned fields, so only upper bounds apply.
        const int hour = valueAt<quint16>(p + offset);
        const int minute = valueAt<quint16>(p + offset + 2);
        const int second = valueAt<quint16>(p + offset + 4);
        if (hour > 23)
            refuseValue(at + offset, i, QStringLiteral("hour %1 does not exist").arg(hour));
        if (minute > 59)
            refuseValue(at + offset + 2, i, QStringLiteral("minute %1 does not exist").arg(minute));
        if (second > 59)
            refuseValue(at + offset + 4, i, QStringLiteral("second %1 does not exist").arg(second));
    };
    switch (m_cols[size_t(i)].check) {
    case ValueCheck::OleDate: {
        const quint64 bits = valueAt<quint64>(p);
        double day;
        std::memcpy(&day, &bits, 8);
        if (!isPossibleOleDate(day))
            refuseValue(at, i, QStringLiteral("day number %1 is no date between the years 100 and 9999").arg(day));
        break;
    }
    case ValueCheck::DbDate:
        checkDate(0);
        break;
    case ValueCheck::DbTime:
        checkTime(0);
        break;
    case ValueCheck::DbTimeStamp: {
        // The time starts 6 bytes into a timestamp, after year, month and day; the fraction starts
        // 12 bytes in.
        checkDate(0);
        checkTime(6);
        const quint32 fraction = valueAt<quint32>(p + 12);
        // The fraction counts nanoseconds, so 1,000,000,000 or more is a whole second or more.
        if (fraction >= 1000000000u)
            refuseValue(at + 12, i, QStringLiteral("fraction of %1 ns is a second or more").arg(fraction));
        break;
    }
    case ValueCheck::WideText: {
        // Half a character is no text: stored, it would join the character after it. A fixed
        // field ADO filled from XML holds leftover memory after a NUL, which is kept as data.
        const bool fixed = m_cols[size_t(i)].layout.kind == ColumnLayout::Fixed;
        // The prefix is excluded; integer division drops a trailing odd byte of a fixed field.
        qsizetype units = (length - prefix) / 2;
        // Only units before the first NUL are checked: a fixed field of 10 units with a NUL at
        // unit 3 has units 0-2 checked.
        if (fixed) {
            for (qsizetype k = 0; k < units; ++k) {
                if (valueAt<quint16>(p + 2 * k) == 0) {
                    units = k;
                    break;
                }
            }
        }
        // Index of the first lone surrogate, negative when there is none.
        const qsizetype lone
            = loneSurrogateAt(units, [&](qsizetype k) { return char16_t(valueAt<quint16>(p + 2 * k)); });
        if (lone >= 0)
            refuseValue(at + 2 * lone, i,
                QStringLiteral("lone UTF-16 surrogate U+%1 at character %2")
                    .arg(QString::number(valueAt<quint16>(p + 2 * lone), 16).toUpper())
                    .arg(lone));
        break;
    }
    case ValueCheck::NarrowText: {
        // Offset of the first byte that does not decode, negative when all decode.
        const qsizetype bad = undecodableByte(QByteArrayView(p, length - prefix), m_codePage);
        if (bad >= 0)
            refuseValue(
                at + bad, i, QStringLiteral("narrow text with bytes code page %1 does not decode").arg(m_codePage));
        break;
    }
    default:
        break;
    }
}

// Lays the slot out as the null bitmap followed by the values, each copied as given.
Slot RecordsetDecoder::makeSlot(const char* values, qsizetype valueBytes)
{
    const qsizetype size = d.nullBytes + valueBytes;
    // Slot sizes are 32-bit; a row beyond 0x7FFFFFFF bytes is refused.
    if (size > 0x7FFFFFFF)
        r.fail(QStringLiteral("row too large"));
    Slot s = d.allocateSlot(quint32(size), quint32(size));
    if (d.nullBytes > 0)
        std::memcpy(s.data, m_bitmap.data(), size_t(d.nullBytes));
    if (valueBytes > 0)
        std::memcpy(s.data + d.nullBytes, values, size_t(valueBytes));
    if (!m_decimalColumns.empty()) {
        // The first two bytes of a DECIMAL are reserved (seen as a type tag): written as zero.
        d.touch();
        // Offsets are taken from the new slot only once its bitmap and values are in place.
        const quint32* off = d.columnOffsets(s);
        for (int i : m_decimalColumns) {
            // A NULL decimal has no bytes to clear.
            if (!d.isNull(s, i))
                s.data[off[i]] = s.data[off[i] + 1] = 0;
        }
    }
    return s;
}

} // namespace

// The decoder fills a fresh Recordset's storage; the recordset is returned only if run completes.
Recordset RecordsetFileCodec::decode(QByteArrayView bytes, const RecordsetFileOptions& options)
{
    Recordset result;
    RecordsetDecoder(bytes, options, *result.d).run();
    return result;
}

// ---------------------------------------------------------------------------------------
// Writing

namespace {

// Append-only little-endian output; the 16-bit fields of the format bound lps and token.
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
    // Appends constant blocks given as pairs of hex digits.
    void hex(const char* h) { out.append(QByteArray::fromHex(h)); }
    // A 16-bit count, then the units; 65536 characters or more cannot be counted and throw.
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
        // Matches Reader::body, which reads the size as 16 bits.
        if (body.size() > 0xFFFF)
            throw std::invalid_argument("descriptor longer than 65535 bytes");
        u8(t);
        u16(quint16(body.size()));
        out.append(body);
    }
};

// Constant 16-byte identifiers, copied into the output as given.
constexpr const char* kHandlerGuid = "B692F23F04B2CF118D2300AA005FFE58";
constexpr const char* kResultGuid = "D2AD63F602EBCF11B0E300AA003F000F";
constexpr const char* kAdcPropertySet = "C13C8EB6EB6DD0118DF600AA005FFE58";
constexpr const char* kRowsetPropertySet = "BE22B5C8F35CCE11ADE500AA0044773D";

// Ten bytes: 32-bit id, 16-bit byte size 4, then the 32-bit value.
void longProperty(Writer& w, quint32 id, quint32 value)
{
    w.u32(id);
    w.u16(4);
    w.u32(value);
}

// Six bytes: the id and a byte size of zero.
void emptyStringProperty(Writer& w, quint32 id)
{
    w.u32(id);
    w.u16(0);
}

// Writes a recordset in ADO's own layout: its constant blocks, the descriptors, then the
// rows in the order ADO saves pending changes (deletions, live rows, inserts).
class RecordsetEncoder {
public:
    explicit RecordsetEncoder(const Recordset::Impl& source)
        : d(source)
        , n(int(source.fields.size()))
    {
    }

    // Each step appends to w in file order; prepareRows must run before writeRows, since it sizes
    // the maps and masks the row writers use.
    QByteArray run()
    {
        // Column counts and ordinals are 16-bit fields in the descriptors.
        if (n > 0xFFFF)
            throw std::invalid_argument("too many fields");
        if (d.baseTables.size() > 0xFFFF)
            throw std::invalid_argument("too many base tables");
        reserve();
        writeHeaderAndHandler();
        writeResultDescriptor();
        writeContext();
        writeTableDescriptors();
        writeColumnDescriptors();
        prepareRows();
        writeRows();
        // Closes the file; decode refuses anything after it.
        w.u8(kDone);
        return std::move(w.out);
    }

private:
    void reserve();
    void writeHeaderAndHandler();
    void writeResultDescriptor();
    void writeContext();
    void writeTableDescriptors();
    void writeColumnDescriptors();
    void prepareRows();
    void writeRows();
    void writePlainRow(const Slot& s);
    void writeChangedRow(const RowEntry& row);
    void writeInsertedRow(const RowEntry& row);
    void clearMaps()
    {
        std::fill(m_updateMap.begin(), m_updateMap.end(), 0);
        std::fill(m_nullMap.begin(), m_nullMap.end(), 0);
    }
    // Same most-significant-first order as the decoder: column 9 sets 0x40 in byte 1.
    static void setBit(std::vector<unsigned char>& m, int i) { m[size_t(i >> 3)] |= (0x80u >> (i & 7)); }
    // Update map first, then force-NULL map, as readMaps reads them.
    void writeMaps()
    {
        w.raw(reinterpret_cast<const char*>(m_updateMap.data()), m_mapBytes);
        w.raw(reinterpret_cast<const char*>(m_nullMap.data()), m_mapBytes);
    }

    const Recordset::Impl& d;
    const int n;
    Writer w;

    int m_presenceBytes = 0;
    int m_mapBytes = 0;
    // True when every column is nullable, so presence bits and null bits match one for one.
    bool m_allNullable = false;
    // Bits of the null bitmap that belong to non-nullable columns.
    std::vector<unsigned char> m_notNullableMask;
    std::vector<unsigned char> m_presence;
    std::vector<unsigned char> m_updateMap;
    std::vector<unsigned char> m_nullMap;
    // Views into the current slot's values, used at once by writeChangedRow.
    std::vector<QByteArrayView> m_changed;
};

// Sizes the buffer from slot sizes plus map and token bytes per row; only a hint, skipped at 2 GB
// or more.
void RecordsetEncoder::reserve()
{
    quint64 estimate = 1024 + quint64(n) * 64;
    for (const RowEntry& row : d.rows)
        estimate += row.current.size + (row.original.valid() ? row.original.size + 2 * (n / 8 + 1) : 0) + 4;
    for (const Slot& s : d.deleted)
        estimate += s.size + 4;
    if (estimate < 0x7FFFFFFF)
        w.out.reserve(qsizetype(estimate));
}

void RecordsetEncoder::writeHeaderAndHandler()
{
    w.hex("010754472100000000");
    w.hex("021900");
    w.hex(kHandlerGuid);
    w.hex("010000000000000000"); // update type 1, three empty names, async option 0
}

// Fields in the order readResultDescriptor reads them: visible count, column count, computed count
// 0, table count, order-by count 0, row count.
void RecordsetEncoder::writeResultDescriptor()
{
    Writer b;
    b.hex(kResultGuid);
    b.hex("000000");
    b.u16(quint16(std::count_if(d.fields.begin(), d.fields.end(), [](const FieldDef& f) { return f.visible; })));
    b.u16(quint16(n));
    b.u16(0);
    b.u16(quint16(d.baseTables.size()));
    b.u16(0);
    // The count covers live rows only; deleted ones follow as extra plain rows, and the decoder
    // uses the count only to reserve.
    if (d.rows.size() > 0xFFFFFFFFu)
        throw std::invalid_argument("too many rows");
    b.u32(quint32(d.rows.size()));
    // Everything from here on is skipped by the decoder, which seeks to the body's end after the
    // row count.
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

// Editable rowset (IRowsetChange, IRowsetUpdate), ADO's fetch settings.
void RecordsetEncoder::writeContext()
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
    // The decoder skips this body unread.
    w.token(kContext, b.out);
}

void RecordsetEncoder::writeTableDescriptors()
{
    for (const BaseTableDef& t : d.baseTables) {
        Writer b;
        b.u16(quint16(t.ordinal));
        b.lps(t.originalName);
        b.lps(t.updateName);
        // Code page written as 0; the decoder reads past it.
        b.u16(0);
        // Counts the fields whose base table ordinal matches this table's.
        b.u16(quint16(std::count_if(
            d.fields.begin(), d.fields.end(), [&](const FieldDef& f) { return f.baseTableOrdinal == t.ordinal; })));
        if (t.keyColumnOrdinals.size() > 0x7FFF)
            throw std::invalid_argument("too many key columns");
        b.u16(quint16(t.keyColumnOrdinals.size()));
        for (int k : t.keyColumnOrdinals)
            b.u16(quint16(k));
        w.token(kTableDescriptor, b.out);
    }
}

void RecordsetEncoder::writeColumnDescriptors()
{
    for (int i = 0; i < n; ++i) {
        const FieldDef& f = d.fields[size_t(i)];
        // Only kept bits and their fields are written, so CalculationInfo is never set and the
        // decoder finds visibility in the last two bytes.
        const quint32 map = f.presenceMap & Present::Kept;
        Writer b;
        b.u8(quint8(map >> 16));
        b.u8(quint8(map >> 8));
        b.u8(quint8(map));
        // 1-based and sequential, as the decoder requires.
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
        // Last field of the body, where the decoder looks for it.
        b.u16(f.visible ? 0xFFFF : 0);
        w.token(kColumnDescriptor, b.out);
    }
}

// Presence bits go to nullable columns only; a NULL elsewhere cannot be written as a plain row.
void RecordsetEncoder::prepareRows()
{
    m_presenceBytes = int(d.nullableColumns.size() + 7) / 8;
    m_mapBytes = (n + 7) / 8;
    m_notNullableMask.assign(size_t(d.nullBytes), 0);
    for (int i = 0; i < n; ++i) {
        // Same bit order as the slot's null bitmap, so writePlainRow can AND the two byte by byte.
        if (!d.fields[size_t(i)].nullable())
            m_notNullableMask[size_t(i >> 3)] |= (0x80u >> (i & 7));
    }
    m_allNullable = int(d.nullableColumns.size()) == n;
    m_presence.assign(size_t(m_presenceBytes), 0);
    m_updateMap.assign(size_t(m_mapBytes), 0);
    m_nullMap.assign(size_t(m_mapBytes), 0);
}

void RecordsetEncoder::writeRows()
{
    // Each deleted row is a plain row followed by the delete token, which readPlainRow turns back
    // into a deleted entry.
    for (const Slot& s : d.deleted) {
        writePlainRow(s);
        w.u8(kDelete);
    }
    for (const RowEntry& row : d.rows) {
        switch (row.state) {
        case RowState::Unchanged:
            writePlainRow(row.current);
            break;
        case RowState::Changed:
            writeChangedRow(row);
            break;
        case RowState::Inserted:
            writeInsertedRow(row);
            break;
        }
    }
}

void RecordsetEncoder::writePlainRow(const Slot& s)
{
    const auto* bits = reinterpret_cast<const unsigned char*>(s.data);
    // A NULL bit under the mask is a NULL in a non-nullable column, which has no presence bit to
    // carry it.
    for (int b = 0; b < d.nullBytes; ++b) {
        if (bits[b] & m_notNullableMask[size_t(b)])
            throw std::invalid_argument("a NULL in a field that does not allow NULL cannot be saved as a plain row");
    }
    w.u8(kRow);
    // All nullable: the presence map is the null bitmap inverted; with n = 10 the last of two
    // bytes is ORed with 0xFF >> 2 = 0x3F, so the six unused bits read as present.
    if (m_allNullable) {
        for (int b = 0; b < m_presenceBytes; ++b)
            m_presence[size_t(b)] = static_cast<unsigned char>(~bits[b]);
        if (n % 8)
            m_presence[size_t(m_presenceBytes - 1)] |= static_cast<unsigned char>(0xFFu >> (n % 8));
    } else {
        // Otherwise all start present, and bit k is cleared when the k-th nullable column is NULL.
        std::fill(m_presence.begin(), m_presence.end(), 0xFF);
        int k = 0;
        for (int c : d.nullableColumns) {
            if (bits[c >> 3] & (0x80u >> (c & 7)))
                m_presence[size_t(k >> 3)] &= static_cast<unsigned char>(~(0x80u >> (k & 7)));
            ++k;
        }
    }
    w.raw(reinterpret_cast<const char*>(m_presence.data()), m_presenceBytes);
    // The slot's value bytes follow the presence map unchanged.
    w.raw(s.data + d.nullBytes, qsizetype(s.size) - d.nullBytes);
}

// The original values as a plain row, then the columns that differ from them.
void RecordsetEncoder::writeChangedRow(const RowEntry& row)
{
    // The original goes first as a plain row; readPlainRow reads it and, on seeing kChange, hands
    // it to readChange as the original.
    writePlainRow(row.original);
    clearMaps();
    m_changed.clear();
    for (int i = 0; i < n; ++i) {
        // A newly NULL column goes in the force-NULL map; one NULL both before and now goes in
        // neither, and the decoder keeps it NULL from the original.
        const bool nowNull = d.isNull(row.current, i);
        const bool wasNull = d.isNull(row.original, i);
        if (nowNull) {
            if (!wasNull)
                setBit(m_nullMap, i);
            continue;
        }
        const QByteArrayView cur = d.encoded(row.current, i);
        // Encoded bytes are compared; a column with equal bytes is not written, and the decoder
        // copies it from the original.
        if (wasNull || cur != d.encoded(row.original, i)) {
            setBit(m_updateMap, i);
            m_changed.push_back(cur);
        }
    }
    w.u8(kChange);
    writeMaps();
    // Changed values in column order, as readChange consumes them.
    for (QByteArrayView v : m_changed)
        w.raw(v.data(), v.size());
}

void RecordsetEncoder::writeInsertedRow(const RowEntry& row)
{
    clearMaps();
    // Every column lands in exactly one map: NULL ones in the force-NULL map, the rest in the
    // update map with their bytes.
    for (int i = 0; i < n; ++i)
        setBit(d.isNull(row.current, i) ? m_nullMap : m_updateMap, i);
    w.u8(kInsert);
    writeMaps();
    // Every value byte after the bitmap is written, in column order.
    w.raw(row.current.data + d.nullBytes, qsizetype(row.current.size) - d.nullBytes);
}

} // namespace

QByteArray RecordsetFileCodec::encode(const Recordset& recordset)
{
    return RecordsetEncoder(*recordset.d).run();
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
        throw FileError(QStringLiteral("cannot open %1: %2").arg(fileName, file.errorString()));
    const qint64 size = file.size();
    // Files over 0x7FFFFFFF bytes are refused before any mapping or reading.
    if (size > 0x7FFFFFFF)
        throw RecordsetFormatError(0, QStringLiteral("file too large"));
    // An empty file still goes to the decoder, which fails with no header token.
    if (size == 0)
        return decodeRecordset(QByteArrayView(), options);
    // Mapped, not read: the rows are copied into the recordset's own storage once.
    if (uchar* mapped = file.map(0, size)) {
        // The decoder copies what it keeps into the recordset's storage, so the mapping can be
        // released once it returns.
        Recordset r = decodeRecordset(QByteArrayView(reinterpret_cast<const char*>(mapped), size), options);
        file.unmap(mapped);
        return r;
    }
    // When mapping fails, all bytes are read instead; a short read is an error.
    const QByteArray bytes = file.readAll();
    if (bytes.size() != size)
        throw FileError(QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString()));
    return decodeRecordset(bytes, options);
}

void SaveRecordsetFile(const Recordset& recordset, const QString& fileName)
{
    // Encoding comes first, so an encoding error leaves no temporary file behind.
    const QByteArray bytes = encodeRecordset(recordset);
    const QFileInfo info(fileName);
    const QString dir = info.absolutePath();
    // A hidden temporary in the target's own directory, so the final rename stays on one file
    // system; mkstemp replaces the six X characters.
    QByteArray tmpl
        = QFile::encodeName(dir + QLatin1Char('/') + QLatin1Char('.') + info.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        throw FileError(QStringLiteral("cannot create a temporary file in %1: %2")
                            .arg(dir, QString::fromLocal8Bit(std::strerror(errno))));
    // Saves errno before close and unlink can change it, removes the temporary, then throws.
    auto failed = [&](const char* step) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmpl.constData());
        throw FileError(QStringLiteral("cannot save %1 (%2): %3")
                            .arg(fileName, QLatin1String(step), QString::fromLocal8Bit(std::strerror(err))));
    };
    // mkstemp made it 0600; the saved file gets the mode any new file of the program gets.
    ::fchmod(fd, mode_t(newFileMode()));
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    // write may take fewer bytes than asked; the loop resumes after each partial write and after
    // EINTR.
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
    // The data reaches the disk before the rename shows it under the target name.
    if (::fsync(fd) != 0)
        failed("fsync");
    // A failing close cannot go through failed, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.constData());
        throw FileError(QStringLiteral("cannot save %1: %2").arg(fileName, QString::fromLocal8Bit(std::strerror(err))));
    }
    // rename replaces any existing target in one step, so readers see the old file or the whole
    // new one.
    if (::rename(tmpl.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        const int err = errno;
        ::unlink(tmpl.constData());
        throw FileError(QStringLiteral("cannot save %1: %2").arg(fileName, QString::fromLocal8Bit(std::strerror(err))));
    }
    // Make the rename itself durable.
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace zelmar
