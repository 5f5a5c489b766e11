// The .dbf reader. The header is read and checked here first (version, field descriptors,
// record layout against the file size), then shapelib opens the table and hands out the raw
// records, and every field is decoded from the raw bytes: shapelib knows the dBase III types
// only, while FoxPro tables also hold binary integers, doubles, currency and date-times, and
// memo columns point into a memo file beside the table (.fpt for FoxPro, .dbt for dBase).
#include "common/file_names.h"
#include "common/import_sheet.h"
#include "common/text_codepage.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <shapefil.h>

namespace zelmar::import_detail {

namespace {

// Used only when no chosen page, language-driver byte or .cpg file names a code page.
constexpr int kDefaultCodePage = 936;
// Code page 936 text is read as GB18030, its superset.
constexpr int kGb18030 = 54936;
// Day 0 of OLE dates.
const QDate kOleEpochDate(1899, 12, 30);

// Reads four bytes little-endian: the bytes 01 02 03 04 give 0x04030201.
quint32 le32(const uchar* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}
// Big-endian counterpart, used for the FPT memo header: the bytes 00 00 00 01 give 1.
quint32 be32(const uchar* p)
{
    return quint32(p[3]) | quint32(p[2]) << 8 | quint32(p[1]) << 16 | quint32(p[0]) << 24;
}
// Two bytes little-endian: the bytes 41 01 give 0x0141, that is 321.
quint16 le16(const uchar* p)
{
    return quint16(p[0] | p[1] << 8);
}

// Language-driver bytes and their code pages; 0 = the byte says nothing.
int codePageOfLanguageDriver(uchar id)
{
    // Several bytes can share one page, and any byte not listed yields 0, so readDbf falls through
    // to the .cpg file.
    switch (id) {
    case 0x01:
        return 437;
    case 0x02:
        return 850;
    case 0x03:
        return 1252;
    case 0x13:
    case 0x7B:
        return 932;
    case 0x4D:
    case 0x7A:
        return 936;
    case 0x4E:
    case 0x79:
        return 949;
    case 0x4F:
    case 0x78:
        return 950;
    case 0x64:
        return 852;
    case 0x65:
    case 0x26:
        return 866;
    case 0x7C:
        return 874;
    case 0x7D:
        return 1255;
    case 0x7E:
        return 1256;
    case 0xC8:
        return 1250;
    case 0xC9:
        return 1251;
    case 0xCA:
        return 1254;
    case 0xCB:
        return 1253;
    default:
        // 0x00 and 0x57 ("ANSI", the writer's own code page) say nothing useful.
        return 0;
    }
}

// The code page a ".cpg" file names: "936", "CP936", "GBK", "UTF-8", "ANSI 1252"...
int codePageOfCpg(const QString& tableFile)
{
    const QFileInfo info(tableFile);
    QString cpg;
    // An exception from resolveEntry and an empty result are both taken as no .cpg, so a missing
    // file never stops the import.
    try {
        cpg = resolveEntry(info.absolutePath(), info.completeBaseName() + QStringLiteral(".cpg"));
    } catch (const std::exception&) {
        return 0;
    }
    if (cpg.isEmpty())
        return 0;
    QFile f(cpg);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // Only the first 64 bytes count, read as Latin-1, trimmed and upper-cased, so "utf-8", "Gbk"
    // and "cp936" all match the tests below.
    const QString text = QString::fromLatin1(f.read(64)).trimmed().toUpper();
    if (text.startsWith(QLatin1String("UTF-8")) || text == QLatin1String("UTF8") || text == QLatin1String("65001"))
        return 65001;
    if (text.startsWith(QLatin1String("GB")) || text.contains(QLatin1String("936")))
        return 936;
    if (text.startsWith(QLatin1String("BIG5")))
        return 950;
    // Failing the named cases, the first run of digits is the page: "ANSI 1252" gives 1252 and
    // "CP1251" gives 1251; digits after a later non-digit are ignored.
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit())
            digits += c;
        else if (!digits.isEmpty())
            break;
    }
    const int page = digits.toInt();
    // An unsupported page counts as no hint at all, so the default can still apply.
    return page > 0 && isCodePageSupported(page) ? page : 0;
}

int decodingCodePage(int codePage)
{
    // 936 is decoded as GB18030 and every other page passes unchanged, which is why readDbf checks
    // support on the mapped page.
    return codePage == 936 ? kGb18030 : codePage;
}

QString decodeText(QByteArrayView bytes, int codePage)
{
    // Text with no byte of 0x80 or above takes the Latin-1 shortcut and never touches a codec; one
    // such byte sends the whole value through UTF-8 or the code page.
    bool ascii = true;
    for (const char c : bytes) {
        if (uchar(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return QString::fromLatin1(bytes);
    if (codePage == 65001)
        return QString::fromUtf8(bytes);
    return decodeCodePage(bytes, decodingCodePage(codePage));
}

// Trailing blanks and NULs are padding.
QByteArrayView trimmedRight(QByteArrayView bytes)
{
    // Stops at the first byte from the end that is neither blank nor NUL; an all-padding field
    // becomes empty.
    qsizetype n = bytes.size();
    while (n > 0 && (bytes[n - 1] == ' ' || bytes[n - 1] == '\0'))
        --n;
    return bytes.first(n);
}

// The leading side strips blanks only, not NULs; the trailing side strips both through
// trimmedRight.
QByteArrayView trimmed(QByteArrayView bytes)
{
    bytes = trimmedRight(bytes);
    qsizetype i = 0;
    while (i < bytes.size() && bytes[i] == ' ')
        ++i;
    return bytes.sliced(i);
}

// One field descriptor plus what readHeader and readDbf derive from it.
struct DbfField {
    QByteArray rawName;
    char type = 'C';
    int offset = 0; // in the record, the deletion flag at 0
    int width = 0;
    int decimals = 0;
    // Descriptor flag byte, read for FoxPro versions only: 0x01 marks a system field that gets no
    // column, 0x02 a field that receives a null bit.
    uchar flags = 0;
    int column = -1; // recordset column; -1 for system fields
    // Positions in the _NullFlags field, handed out in descriptor order; -1 when the field has
    // none.
    int varBit = -1, nullBit = -1; // bits of the _NullFlags field
};

// Chosen from the version byte in readHeader, and only when some field is a memo type.
enum class MemoKind { None, Fpt, DbtIII, DbtIV };

struct DbfHeader {
    uchar version = 0;
    qint64 records = 0;
    int headerLength = 0;
    int recordLength = 0;
    uchar languageDriver = 0;
    std::vector<DbfField> fields;
    // Index of the type '0' field that holds the null and length bits, or -1; flagBit reads it
    // whenever a field has a bit.
    int nullFlagsField = -1;
    MemoKind memoKind = MemoKind::None;
};

// These versions get the descriptor flag byte and an .fpt memo file.
bool isFoxPro(uchar version)
{
    return version == 0x30 || version == 0x31 || version == 0x32 || version == 0xF5 || version == 0xFB;
}

// Types whose width the type fixes; 0 means the descriptor's width is accepted as it stands.
int fixedWidth(char type)
{
    switch (type) {
    case 'I':
        return 4;
    case 'B':
    case 'Y':
    case 'T':
    case 'D':
        return 8;
    case 'L':
        return 1;
    default:
        return 0;
    }
}

// Reads and checks the 32-byte header and the descriptors after it; throws ImportFormatError at
// the first inconsistency, so a returned header is self-consistent.
DbfHeader readHeader(QFile& file)
{
    const qint64 fileSize = file.size();
    // 33 bytes is the 32-byte header plus the descriptor terminator.
    if (fileSize < 33)
        throw ImportFormatError(QStringLiteral("file too short for a table"));
    uchar head[32];
    if (file.read(reinterpret_cast<char*>(head), 32) != 32)
        throw ImportFormatError(QStringLiteral("header cannot be read"));
    DbfHeader h;
    h.version = head[0];
    // Built once; any version byte outside this set is refused.
    static const QSet<uchar> versions = { 0x03, 0x83, 0x8B, 0xCB, 0x43, 0x63, 0xF5, 0xFB, 0x30, 0x31, 0x32 };
    if (!versions.contains(h.version))
        throw ImportFormatError(QStringLiteral("version byte 0x%1").arg(h.version, 2, 16, QLatin1Char('0')));
    h.records = le32(head + 4);
    h.headerLength = le16(head + 8);
    h.recordLength = le16(head + 10);
    h.languageDriver = head[29];
    // 65 is the smallest header with one field: 32 header bytes, one 32-byte descriptor and the
    // 0x0D terminator.
    if (h.headerLength < 65 || h.headerLength > fileSize)
        throw ImportFormatError(
            QStringLiteral("header length %1 in a file of %2 bytes").arg(h.headerLength).arg(fileSize));
    if (h.recordLength < 2)
        throw ImportFormatError(QStringLiteral("record length %1").arg(h.recordLength));
    // records is a qint64 and both factors come from 32- and 16-bit fields, so the product cannot
    // overflow; e.g. 1000 records of 50 bytes behind a 97-byte header need 50097 bytes.
    if (h.headerLength + h.records * h.recordLength > fileSize)
        throw ImportFormatError(QStringLiteral("%1 records of %2 bytes do not fit in %3 bytes")
                                    .arg(h.records)
                                    .arg(h.recordLength)
                                    .arg(fileSize));

    const QByteArray descriptors = file.read(h.headerLength - 32);
    if (descriptors.size() != h.headerLength - 32)
        throw ImportFormatError(QStringLiteral("field descriptors cannot be read"));
    const auto* d = reinterpret_cast<const uchar*>(descriptors.constData());
    // Byte 0 of each record is the deletion flag, so the first field starts at 1.
    int offset = 1;
    bool terminated = false;
    int bit = 0;
    for (qsizetype at = 0; at < descriptors.size(); at += 32) {
        // The terminator is tested before the size check, so a 0x0D in a final partial slot still
        // ends the list.
        if (d[at] == 0x0D) {
            terminated = true;
            break;
        }
        // A descriptor cut short by headerLength leaves the list unterminated, which is refused
        // below.
        if (at + 32 > descriptors.size())
            break;
        DbfField f;
        f.rawName = QByteArray(reinterpret_cast<const char*>(d + at), 11);
        // The 11-byte name ends at its first NUL.
        f.rawName.truncate(qsizetype(qstrnlen(f.rawName.constData(), 11)));
        f.type = char(d[at + 11]);
        f.width = d[at + 16];
        f.decimals = d[at + 17];
        f.flags = isFoxPro(h.version) ? d[at + 18] : 0;
        f.offset = offset;
        if (f.width < 1)
            throw ImportFormatError(QStringLiteral("field %1 of width 0").arg(QString::fromLatin1(f.rawName)));
        offset += f.width;
        const int fixed = fixedWidth(f.type);
        static const QByteArray knownTypes("CNFLDMGPIBYTVQW0");
        // Beyond a known type letter, fixed types must match fixedWidth, memo pointers are 4 bytes
        // (binary block number) or 10 (decimal digits), and 'W' is always 4.
        if (!knownTypes.contains(f.type) || (fixed && f.width != fixed)
            || ((f.type == 'M' || f.type == 'G' || f.type == 'P') && f.width != 4 && f.width != 10)
            || (f.type == 'W' && f.width != 4))
            throw ImportFormatError(QStringLiteral("field %1 of type '%2' and width %3")
                                        .arg(QString::fromLatin1(f.rawName), QChar::fromLatin1(f.type))
                                        .arg(f.width));
        // The '0' field is the _NullFlags field: marked as a system field so it gets no column,
        // with its index kept for flagBit.
        if (f.type == '0') {
            f.flags |= 0x01;
            h.nullFlagsField = int(h.fields.size());
        }
        // Bits go to non-system fields in order, a length bit before a null bit: a nullable 'V', a
        // plain 'C' and a nullable 'N' get bits 0 and 1, none, and 2.
        if (!(f.flags & 0x01)) {
            if (f.type == 'V' || f.type == 'Q')
                f.varBit = bit++;
            if (f.flags & 0x02)
                f.nullBit = bit++;
        }
        h.fields.push_back(f);
        if (h.fields.size() > 2048)
            throw ImportFormatError(QStringLiteral("too many fields"));
    }
    if (!terminated || h.fields.empty())
        throw ImportFormatError(QStringLiteral("field descriptors not terminated"));
    if (offset > h.recordLength)
        throw ImportFormatError(QStringLiteral("fields of %1 bytes in records of %2").arg(offset).arg(h.recordLength));
    // The null-flags field must exist and hold every bit handed out: 9 bits need a width of at
    // least 2 bytes.
    if (bit > 0 && (h.nullFlagsField < 0 || h.fields[size_t(h.nullFlagsField)].width * 8 < bit))
        throw ImportFormatError(QStringLiteral("null flags missing"));

    bool memo = false;
    for (const DbfField& f : h.fields)
        memo = memo || f.type == 'M' || f.type == 'G' || f.type == 'P' || f.type == 'W';
    // The memo file kind follows the version: FoxPro versions use .fpt, 0x8B and 0xCB the dBase IV
    // .dbt layout, every other version the dBase III one.
    if (memo) {
        if (isFoxPro(h.version))
            h.memoKind = MemoKind::Fpt;
        else if (h.version == 0x8B || h.version == 0xCB)
            h.memoKind = MemoKind::DbtIV;
        else
            h.memoKind = MemoKind::DbtIII;
    }
    return h;
}

// The memo file beside the table, read block by block on demand.
class MemoFile {
public:
    // Opens the memo file at once so that its block size is known before any record is read; a
    // table without memo fields does nothing here.
    MemoFile(const QString& tableFile, MemoKind kind, const ImportLimits& limits)
        : m_kind(kind)
        , m_limits(limits)
    {
        if (kind == MemoKind::None)
            return;
        const QFileInfo info(tableFile);
        const QString suffix = kind == MemoKind::Fpt ? QStringLiteral(".fpt") : QStringLiteral(".dbt");
        QString path;
        try {
            path = resolveEntry(info.absolutePath(), info.completeBaseName() + suffix);
        } catch (const std::exception&) {
            throw ImportFormatError(QStringLiteral("two memo files differ only in case"));
        }
        // A missing memo file is allowed here; read throws only when a record points into it, so a
        // table whose memos are all empty still imports.
        if (path.isEmpty())
            return; // refused only when a record points into it
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly))
            throw ImportFormatError(QStringLiteral("memo file cannot be opened"));
        uchar head[32] = {};
        if (m_file.read(reinterpret_cast<char*>(head), 32) != 32)
            throw ImportFormatError(QStringLiteral("memo file too short"));
        if (kind == MemoKind::Fpt) {
            // FPT keeps the block size big-endian at bytes 6 and 7, and its blocks start after a
            // 512-byte header area.
            m_blockSize = quint16(head[6] << 8 | head[7]);
            m_firstBlockOffset = 512;
        } else if (kind == MemoKind::DbtIV) {
            // dBase IV keeps it little-endian at byte 20, 0 meaning 512; block 0 is the header
            // itself, so data starts one block in.
            m_blockSize = le16(head + 20);
            if (m_blockSize == 0)
                m_blockSize = 512;
            m_firstBlockOffset = m_blockSize;
        } else {
            m_blockSize = 512;
            m_firstBlockOffset = 512;
        }
        // Only an FPT header can leave 0 here, which would place every block at byte 0.
        if (m_blockSize == 0)
            throw ImportFormatError(QStringLiteral("memo block size 0"));
    }

    // The bytes of the memo in `block`; `binary` tells whether an FPT memo holds a picture or
    // object rather than text.
    QByteArray read(quint32 block, bool* binary)
    {
        *binary = false;
        if (!m_file.isOpen())
            throw ImportFormatError(QStringLiteral("memo file missing"));
        // Block numbers scale by the block size: block 3 with 64-byte blocks starts at byte 192,
        // which an FPT file refuses as lying below 512.
        const qint64 at = qint64(block) * m_blockSize;
        if (at < m_firstBlockOffset || at + 8 > m_file.size())
            throw ImportFormatError(QStringLiteral("memo block %1 outside the memo file").arg(block));
        if (!m_file.seek(at))
            throw ImportFormatError(QStringLiteral("memo block %1 cannot be read").arg(block));
        uchar head[8];
        if (m_file.read(reinterpret_cast<char*>(head), 8) != 8)
            throw ImportFormatError(QStringLiteral("memo block %1 cannot be read").arg(block));
        qint64 length = 0;
        qint64 dataAt = at + 8;
        // An FPT block starts with a big-endian type, 1 for text, and a big-endian data length.
        if (m_kind == MemoKind::Fpt) {
            *binary = be32(head) != 1;
            length = be32(head + 4);
        } else if (m_kind == MemoKind::DbtIV && head[0] == 0xFF && head[1] == 0xFF && head[2] == 0x08
            && head[3] == 0x00) {
            length = qint64(le32(head + 4)) - 8;
        } else {
            return readTerminated(at);
        }
        // The length is checked against the limit and the file size before reading, so a bad
        // length never allocates more than maxMemoBytes.
        if (length < 0 || length > m_limits.maxMemoBytes || dataAt + length > m_file.size())
            throw ImportFormatError(QStringLiteral("memo block %1 of %2 bytes").arg(block).arg(length));
        QByteArray data = m_file.read(length);
        if (data.size() != length)
            throw ImportFormatError(QStringLiteral("memo block %1 cannot be read").arg(block));
        return data;
    }

private:
    // dBase III memos end with 0x1A (written twice) or at the end of the file.
    QByteArray readTerminated(qint64 at)
    {
        // Reads 4096-byte chunks up to the first 0x1A, the end of the file or an empty read, and
        // throws as soon as the collected bytes pass maxMemoBytes.
        if (!m_file.seek(at))
            throw ImportFormatError(QStringLiteral("memo cannot be read"));
        QByteArray data;
        while (!m_file.atEnd()) {
            const QByteArray chunk = m_file.read(4096);
            const qsizetype end = chunk.indexOf('\x1A');
            data += end < 0 ? chunk : chunk.left(end);
            if (data.size() > m_limits.maxMemoBytes)
                throw ImportFormatError(QStringLiteral("memo longer than its limit"));
            if (end >= 0 || chunk.isEmpty())
                break;
        }
        return data;
    }

    MemoKind m_kind;
    ImportLimits m_limits;
    QFile m_file;
    quint32 m_blockSize = 512;
    qint64 m_firstBlockOffset = 512;
};

// shapelib's hooks: quiet, and opening the file the reader chose whatever name shapelib
// builds from it (it swaps the extension for ".dbf" and looks for a ".cpg" itself).
thread_local QByteArray t_tablePath;

// Every open shapelib makes for a name ending in ".dbf", in any letter case, goes to the path
// openWithShapelib set; any other file shapelib looks for gets nullptr and counts as absent.
SAFile openHook(const char* name, const char* access)
{
    const qsizetype n = qsizetype(std::strlen(name));
    if (n >= 4 && qstricmp(name + n - 4, ".dbf") == 0)
        return reinterpret_cast<SAFile>(std::fopen(t_tablePath.constData(), access));
    return nullptr;
}

// Silences shapelib's own messages; failures still come back through its return values, which the
// caller checks.
void quietError(const char*) { }

struct DbfCloser {
    void operator()(DBFInfo* h) const { DBFClose(h); }
};

// Opens the table through shapelib, then compares shapelib's reading of the header with
// readHeader's, so the raw records it returns use the offsets the decoder relies on.
std::unique_ptr<DBFInfo, DbfCloser> openWithShapelib(const QString& file, const DbfHeader& header)
{
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
    hooks.FOpen = openHook;
    hooks.Error = quietError;
    // Set just before DBFOpenLL and cleared right after it; thread_local keeps readers on
    // different threads from seeing each other's path.
    t_tablePath = QFile::encodeName(file);
    std::unique_ptr<DBFInfo, DbfCloser> h(DBFOpenLL(t_tablePath.constData(), "rb", &hooks));
    t_tablePath.clear();
    if (!h)
        throw ImportFormatError(QStringLiteral("the table cannot be opened"));
    // shapelib reads the same header; any disagreement means a header we do not understand.
    if (DBFGetRecordCount(h.get()) != header.records || DBFGetFieldCount(h.get()) != int(header.fields.size())
        || h->nRecordLength != header.recordLength)
        throw ImportFormatError(QStringLiteral("header read differently"));
    // Each field's offset, width and type letter must agree too; descriptors are matched by
    // position.
    for (int i = 0; i < DBFGetFieldCount(h.get()); ++i) {
        const DbfField& f = header.fields[size_t(i)];
        if (h->panFieldOffset[i] != f.offset || h->panFieldSize[i] != f.width
            || DBFGetNativeFieldType(h.get(), i) != f.type)
            throw ImportFormatError(QStringLiteral("field %1 read differently").arg(i + 1));
    }
    return h;
}

// Types without a case, 'C', 'V' and 'M' among them, become WStr.
FieldType recordsetType(char type)
{
    switch (type) {
    case 'N':
    case 'F':
    case 'B':
        return FieldType::Double;
    case 'I':
        return FieldType::Integer;
    case 'Y':
        return FieldType::Currency;
    case 'D':
    case 'T':
        return FieldType::Date;
    case 'L':
        return FieldType::Boolean;
    case 'G':
    case 'P':
    case 'W':
    case 'Q':
        return FieldType::Bytes;
    default:
        return FieldType::WStr;
    }
}

// Turns raw record bytes into QVariants one field at a time; it keeps references to the header and
// memo file, which readDbf holds alive for its whole loop.
class RecordDecoder {
public:
    RecordDecoder(const DbfHeader& header, int codePage, MemoFile& memo)
        : m_header(header)
        , m_codePage(codePage)
        , m_memo(memo)
    {
    }

    // Decodes one field of a raw record; throws ImportFormatError with the reason.
    QVariant decode(const uchar* record, const DbfField& f)
    {
        // The null bit wins over the field's bytes: a null field yields an invalid QVariant
        // whatever it holds.
        if (f.nullBit >= 0 && flagBit(record, f.nullBit))
            return {};
        const QByteArrayView raw(reinterpret_cast<const char*>(record + f.offset), f.width);
        switch (f.type) {
        case 'C':
            return decodeText(trimmedRight(raw), m_codePage);
        case 'V':
        case 'Q': {
            QByteArrayView data = raw;
            // With the length bit set, the last byte holds the used length: a 10-byte field ending
            // in 3 yields its first 3 bytes; 10 or more cannot fit beside that byte and is
            // refused.
            if (f.varBit >= 0 && flagBit(record, f.varBit)) {
                const int length = uchar(raw[f.width - 1]);
                if (length >= f.width)
                    throw ImportFormatError(QStringLiteral("variable length %1").arg(length));
                data = raw.first(length);
            }
            if (f.type == 'Q')
                return QByteArray(data.data(), data.size());
            // A field that has a length bit keeps its bytes untrimmed whether or not the bit is
            // set in this record; one without is right-trimmed like 'C'.
            return decodeText(f.varBit >= 0 ? data : trimmedRight(data), m_codePage);
        }
        case 'N':
        case 'F':
            return number(raw);
        case 'I':
            // A signed 32-bit little-endian value: FF FF FF FF gives -1.
            return QVariant(int(qint32(le32(record + f.offset))));
        case 'B': {
            double v;
            std::memcpy(&v, record + f.offset, 8);
            // Infinities and NaN are refused rather than stored.
            if (!std::isfinite(v))
                throw ImportFormatError(QStringLiteral("double not finite"));
            return v;
        }
        case 'Y': {
            qint64 v;
            std::memcpy(&v, record + f.offset, 8);
            v = qFromLittleEndian(v);
            // 'Y' is a 64-bit little-endian count of ten-thousandths, turned into exact decimal
            // text rather than a double.
            return currencyText(v);
        }
        case 'D':
            return date(raw);
        case 'T':
            return dateTime(record + f.offset);
        case 'L':
            return logical(raw[0]);
        case 'M':
        case 'G':
        case 'P':
        case 'W':
            return memo(raw, f);
        default:
            throw ImportFormatError(QStringLiteral("field type '%1'").arg(QChar::fromLatin1(f.type)));
        }
    }

private:
    bool flagBit(const uchar* record, int bit) const
    {
        // Called only for fields that have a bit, and readHeader guarantees a null-flags field
        // wide enough for every bit it handed out.
        const DbfField& flags = m_header.fields[size_t(m_header.nullFlagsField)];
        // Bits count from the lowest bit of the first byte: bit 10 is bit 2 of the field's second
        // byte.
        return (record[flags.offset + bit / 8] >> (bit % 8)) & 1;
    }

    static QVariant number(QByteArrayView raw)
    {
        const QByteArrayView text = trimmed(raw);
        // A blank numeric field is null, not zero.
        if (text.isEmpty())
            return {};
        if (const std::optional<double> plain = plainDecimal(text))
            return *plain;
        bool ok = false;
        const double v = QByteArray(text.data(), text.size()).toDouble(&ok);
        if (!ok || !std::isfinite(v))
            throw ImportFormatError(QStringLiteral("number \"%1\"").arg(QString::fromLatin1(text)));
        return v;
    }

    static QString currencyText(qint64 tenThousandths)
    {
        const bool negative = tenThousandths < 0;
        // Negating in unsigned arithmetic keeps the most negative qint64 from overflowing.
        const quint64 magnitude = negative ? quint64(0) - quint64(tenThousandths) : quint64(tenThousandths);
        // E.g. -12345 gives "1" and fraction "2345", so "-1.2345"; 15000 gives fraction "5000"
        // trimmed to "5", so "1.5"; 20000 gives "2" with no point.
        QString text = QString::number(magnitude / 10000);
        QString fraction = QStringLiteral("%1").arg(magnitude % 10000, 4, 10, QLatin1Char('0'));
        while (fraction.endsWith(QLatin1Char('0')))
            fraction.chop(1);
        if (!fraction.isEmpty())
            text += QLatin1Char('.') + fraction;
        return negative ? QLatin1Char('-') + text : text;
    }

    static QVariant date(QByteArrayView raw)
    {
        const QByteArrayView text = trimmed(raw);
        // A blank or all-zero date means no date.
        if (text.isEmpty() || text == "00000000")
            return {};
        // Anything but exactly eight ASCII digits fails; digits reads year (4), month (2) and day
        // (2) only when that holds.
        bool ok = text.size() == 8;
        for (const char c : text)
            ok = ok && c >= '0' && c <= '9';
        const auto digits = [&text](qsizetype from, qsizetype count) {
            int n = 0;
            for (qsizetype i = from; i < from + count; ++i)
                n = n * 10 + (text[i] - '0');
            return n;
        };
        const int y = ok ? digits(0, 4) : 0, m = ok ? digits(4, 2) : 0, d = ok ? digits(6, 2) : 0;
        if (!ok || !isPossibleDate(y, m, d))
            throw ImportFormatError(QStringLiteral("date \"%1\"").arg(QString::fromLatin1(text)));
        // Midnight: the OLE day is the whole number of days since its epoch.
        return double(kOleEpochDate.daysTo(QDate(y, m, d)));
    }

    static QVariant dateTime(const uchar* p)
    {
        // A FoxPro date-time is a Julian day number and milliseconds since midnight, both 32-bit
        // little-endian.
        const qint32 julianDay = qint32(le32(p));
        const qint32 ms = qint32(le32(p + 4));
        // Both zero is an empty date-time.
        if (julianDay == 0 && ms == 0)
            return {};
        const QDate day = QDate::fromJulianDay(julianDay);
        // The day must be valid and pass isPossibleDate, and the milliseconds must lie in [0,
        // 86400000).
        if (!day.isValid() || !isPossibleDate(day.year(), day.month(), day.day()) || ms < 0 || ms >= 86400000)
            throw ImportFormatError(QStringLiteral("date-time %1/%2").arg(julianDay).arg(ms));
        return dateTimeToOleDate(QDateTime(day, QTime::fromMSecsSinceStartOfDay(ms), Qt::UTC));
    }

    static QVariant logical(char c)
    {
        // T/Y and F/N in either case; '?', blank and NUL are the unset states and become null; any
        // other byte fails the record.
        switch (c) {
        case 'T':
        case 't':
        case 'Y':
        case 'y':
            return true;
        case 'F':
        case 'f':
        case 'N':
        case 'n':
            return false;
        case '?':
        case ' ':
        case '\0':
            return {};
        default:
            throw ImportFormatError(QStringLiteral("logical '%1'").arg(QChar::fromLatin1(c)));
        }
    }

    QVariant memo(QByteArrayView raw, const DbfField& f)
    {
        quint32 block = 0;
        // A 4-byte pointer is a little-endian block number; a 10-byte one is decimal digits padded
        // with blanks, blank meaning 0.
        if (f.width == 4) {
            block = le32(reinterpret_cast<const uchar*>(raw.data()));
        } else {
            const QByteArrayView text = trimmed(raw);
            if (!text.isEmpty()) {
                bool ok = false;
                block = QByteArray(text.data(), text.size()).toUInt(&ok);
                if (!ok)
                    throw ImportFormatError(QStringLiteral("memo block \"%1\"").arg(QString::fromLatin1(text)));
            }
        }
        // Block 0 means no memo, and the memo file is never touched.
        if (block == 0)
            return {};
        bool binary = false;
        const QByteArray data = m_memo.read(block, &binary);
        // Only 'M' memos become text, and only when an FPT block does not mark them binary; 'G',
        // 'P' and 'W' always stay bytes.
        if (f.type != 'M' || binary)
            return data;
        return decodeText(trimmedRight(data), m_codePage);
    }

    const DbfHeader& m_header;
    int m_codePage;
    MemoFile& m_memo;
};

} // namespace

// Reads the whole table into a Recordset: header check, code page choice and column definitions
// first, then each undeleted record decoded field by field.
ImportTable readDbf(const QString& file, int chosenCodePage, const ImportLimits& limits)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw ImportFormatError(QStringLiteral("%1 cannot be opened").arg(file));
    DbfHeader header = readHeader(f);
    // The handle used for the header is closed before shapelib opens the same file anew.
    f.close();
    // The row limit is checked from the header before any row is read or reserved.
    if (header.records > limits.maxRows)
        throw ImportFormatError(QStringLiteral("%1 records").arg(header.records));

    ImportTable table;
    // Precedence: a page chosen by the caller, then the language-driver byte, then the .cpg file,
    // then 936; codePageOrigin records which source won.
    if (chosenCodePage > 0) {
        table.codePage = chosenCodePage;
        table.codePageOrigin = QStringLiteral("chosen");
    } else if (const int page = codePageOfLanguageDriver(header.languageDriver)) {
        table.codePage = page;
        table.codePageOrigin = QStringLiteral("file");
    } else if (const int page = codePageOfCpg(file)) {
        table.codePage = page;
        table.codePageOrigin = QStringLiteral("cpg");
    } else {
        table.codePage = kDefaultCodePage;
        table.codePageOrigin = QStringLiteral("default");
    }
    // decodeText reads UTF-8 without a codec, so only other pages must be supported, checked after
    // 936 is mapped to GB18030.
    if (table.codePage != 65001 && !isCodePageSupported(decodingCodePage(table.codePage)))
        throw ImportFormatError(QStringLiteral("code page %1 not supported").arg(table.codePage));

    // Columns: every field but the system ones, named as the file names them (decoded with
    // the table's code page), an empty name "F" + number, repeats made unique.
    std::vector<FieldDef> defs;
    QSet<QString> seen;
    for (DbfField& field : header.fields) {
        if (field.flags & 0x01)
            continue;
        QString name = decodeText(field.rawName, table.codePage).trimmed();
        // Numbering follows the columns made so far: an empty name when two columns exist becomes
        // "F3".
        if (name.isEmpty())
            name = QStringLiteral("F%1").arg(defs.size() + 1);
        QString unique = name;
        // Uniqueness ignores case: a second "Name" after "NAME" becomes "Name1", a third "Name2".
        for (int n = 1; seen.contains(unique.toUpper()); ++n)
            unique = name + QString::number(n);
        seen.insert(unique.toUpper());
        const FieldType type = recordsetType(field.type);
        // Only fixed text fields carry a width; memo text and every other type get 0.
        const quint32 width = (type == FieldType::WStr && field.type != 'M') ? quint32(field.width) : 0;
        // field.column links each descriptor to its column; system fields keep -1 and are skipped
        // when decoding.
        field.column = int(defs.size());
        defs.push_back(makeField(unique, type, width, FieldFlag::Write | FieldFlag::Nullable));
    }
    if (int(defs.size()) > limits.maxColumns)
        throw ImportFormatError(QStringLiteral("%1 columns").arg(defs.size()));
    table.rows = Recordset(std::move(defs));
    table.rows.setCodePage(table.codePage);

    // shapelib and the memo file are opened only after the code page and columns have passed their
    // checks.
    const auto handle = openWithShapelib(file, header);
    MemoFile memo(file, header.memoKind, limits);
    RecordDecoder decoder(header, table.codePage, memo);
    QVariantList values;
    // Reserved for every record; deleted records only leave it shorter.
    table.fileRows.reserve(size_t(header.records));
    for (qint64 r = 0; r < header.records; ++r) {
        const char* tuple = DBFReadTuple(handle.get(), int(r));
        if (!tuple)
            throw ImportFormatError(QStringLiteral("record %1 cannot be read").arg(r + 1));
        const auto* record = reinterpret_cast<const uchar*>(tuple);
        // '*' marks a deleted record, skipped without a row; any flag other than '*' or a blank
        // rejects the file.
        if (record[0] == '*')
            continue;
        if (record[0] != ' ')
            throw ImportFormatError(
                QStringLiteral("record %1 has deletion flag 0x%2").arg(r + 1).arg(record[0], 2, 16));
        values.clear();
        for (const DbfField& field : header.fields) {
            if (field.column < 0)
                continue;
            try {
                // Values are appended in descriptor order, which is the column order built above.
                values << decoder.decode(record, field);
            } catch (const ImportFormatError& e) {
                // The decoder's reason is wrapped with the 1-based record number and the column's
                // final, de-duplicated name.
                throw ImportFormatError(QStringLiteral("record %1, field %2: %3")
                                            .arg(r + 1)
                                            .arg(table.rows.fields()[size_t(field.column)].name, e.detail()));
            }
        }
        try {
            table.rows.appendRow(values);
        } catch (const std::exception& e) {
            throw ImportFormatError(QStringLiteral("record %1: %2").arg(r + 1).arg(QString::fromUtf8(e.what())));
        }
        // fileRows[i] is the 1-based record number of row i, so rows trace back to the file past
        // skipped deleted records.
        table.fileRows.push_back(r + 1);
    }
    table.rows.acceptChanges();
    return table;
}

// Checks only the header and descriptors; no record, memo file or code page is read.
void checkDbf(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw ImportFormatError(QStringLiteral("%1 cannot be opened").arg(file));
    (void)readHeader(f);
}

} // namespace zelmar::import_detail
