/*
 * Assembles reader inputs in memory and writes them to disk. DbfBuilder collects field specs
 * first, then records padded to those widths, and bytes() lays out header, descriptors, records
 * and end marker. FptBuilder appends memo blocks and stamps its header only in bytes(). xlsxParts
 * maps ZIP member names to XML texts, which writeZip packs into an archive. The endian helpers
 * supply every multi-byte number.
 */
#pragma once

// Small writers of the files the import readers take, byte for byte as the tests want them:
// dBase/FoxPro tables with their memo files, and .xlsx archives from XML texts. Used by the
// reader tests, the fuzz targets' seeds and the benchmarks.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstring>
#include <map>
#include <vector>
#include <zip.h>

namespace zelmar::testing {

// Least significant byte first, e.g. 0x01020304 becomes 04 03 02 01; the DBF header and
// descriptors use this order.
inline QByteArray le32Bytes(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}
// Most significant byte first, e.g. 0x01020304 becomes 01 02 03 04; FptBuilder writes its memo
// headers in this order.
inline QByteArray be32Bytes(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * (3 - i))) & 0xFF);
    return b;
}
inline QByteArray le64Bytes(quint64 v)
{
    // Low 32 bits first, then high, which makes the whole value little-endian.
    return le32Bytes(quint32(v)) + le32Bytes(quint32(v >> 32));
}
inline QByteArray doubleBytes(double d)
{
    // memcpy copies the double's bit pattern into an integer without aliasing problems, so binary
    // numeric fields get the 8 IEEE bytes in little-endian order.
    quint64 v;
    std::memcpy(&v, &d, 8);
    return le64Bytes(v);
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // True only when the file opens and every byte is written; Truncate drops any older content.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// One field descriptor; width, decimals and flags each go into a single descriptor byte.
struct DbfFieldSpec {
    QByteArray name;
    char type = 'C';
    int width = 10;
    int decimals = 0;
    uchar flags = 0;
};

// A table: header, field descriptors, records. Text values are padded with blanks to their
// width; values of binary types are given as their bytes and must have the field's width.
class DbfBuilder {
public:
    // Written to header byte 0; languageDriver goes to byte 29.
    uchar version = 0x03;
    uchar languageDriver = 0x4D;
    bool foxProBacklink = false; // 263 reserved bytes after the descriptors
    std::vector<DbfFieldSpec> fields;
    // Each entry is the flag byte (' ' or '*') followed by every field's value at its width.
    std::vector<QByteArray> records; // with the deletion flag

    DbfBuilder& field(const char* name, char type, int width, int decimals = 0, uchar flags = 0)
    {
        fields.push_back({ QByteArray(name), type, width, decimals, flags });
        return *this;
    }
    // Uses the fields declared so far, so add all fields before any record. A missing value
    // becomes all blanks, a longer one is cut, and extra values are ignored, e.g. "ab" in a
    // width-5 field becomes "ab   ".
    DbfBuilder& record(const std::vector<QByteArray>& values, bool deleted = false)
    {
        QByteArray r(1, deleted ? '*' : ' ');
        for (size_t i = 0; i < fields.size(); ++i) {
            QByteArray v = i < values.size() ? values[i] : QByteArray();
            v = v.left(fields[i].width);
            if (v.size() < fields[i].width)
                v += QByteArray(fields[i].width - v.size(), ' ');
            r += v;
        }
        records.push_back(r);
        return *this;
    }
    int recordLength() const
    {
        // Starts at 1 for the deletion flag, e.g. fields of width 10 and 8 give 19.
        int n = 1;
        for (const DbfFieldSpec& f : fields)
            n += f.width;
        return n;
    }
    // A non-negative claimedRecords is written as the record count in place of the real one, so a
    // header can disagree with the records that follow; -1 uses records.size().
    QByteArray bytes(qint64 claimedRecords = -1) const
    {
        // 32 header bytes, 32 per descriptor, one 0x0D terminator and the optional 263 bytes, e.g.
        // two fields without backlink give 97.
        const int headerLength = 32 + 32 * int(fields.size()) + 1 + (foxProBacklink ? 263 : 0);
        QByteArray h(32, '\0');
        h[0] = char(version);
        h[1] = char(124);
        // Bytes 1 to 3 are fixed, so the same builder always yields identical bytes.
        h[2] = 1;
        h[3] = 1;
        const QByteArray count = le32Bytes(quint32(claimedRecords >= 0 ? claimedRecords : qint64(records.size())));
        h.replace(4, 4, count);
        // Header and record lengths are 16-bit little-endian at bytes 8–9 and 10–11.
        h[8] = char(headerLength & 0xFF);
        h[9] = char(headerLength >> 8);
        h[10] = char(recordLength() & 0xFF);
        h[11] = char(recordLength() >> 8);
        h[29] = char(languageDriver);
        int offset = 1;
        for (const DbfFieldSpec& f : fields) {
            QByteArray d(32, '\0');
            // Names are cut to 10 bytes; byte 10 stays zero as the terminator.
            d.replace(0, qMin<qsizetype>(f.name.size(), 10), f.name.left(10));
            d[11] = f.type;
            // The field's offset inside a record, starting at 1 after the deletion flag.
            d.replace(12, 4, le32Bytes(quint32(offset)));
            d[16] = char(f.width);
            d[17] = char(f.decimals);
            d[18] = char(f.flags);
            h += d;
            offset += f.width;
        }
        h += '\x0D';
        if (foxProBacklink)
            h += QByteArray(263, '\0');
        for (const QByteArray& r : records)
            h += r;
        // 0x1A follows the last record as the end-of-file marker.
        h += '\x1A';
        return h;
    }
};

// A FoxPro memo file (.fpt): 512 header bytes, then blocks of `blockSize`.
class FptBuilder {
public:
    // m_bytes starts as the 512 zero header bytes, so with the default 64 the first memo lands in
    // block 8.
    explicit FptBuilder(int blockSize = 64)
        : m_blockSize(blockSize)
        , m_bytes(512, '\0')
    {
    }
    // Adds a memo (type 1 text, 0 picture, 2 object); returns its block number.
    quint32 add(const QByteArray& data, quint32 type = 1)
    {
        // Every add pads to a whole block, so the size divided by the block size is the next free
        // block.
        const quint32 block = quint32(m_bytes.size() / m_blockSize);
        // Each memo is a 4-byte type and a 4-byte length, both big-endian, then the data, e.g. 10
        // data bytes make 18, padded by 46 to 64.
        QByteArray b = be32Bytes(type) + be32Bytes(quint32(data.size())) + data;
        const int pad = (m_blockSize - int(b.size() % m_blockSize)) % m_blockSize;
        m_bytes += b + QByteArray(pad, '\0');
        return block;
    }
    QByteArray bytes() const
    {
        QByteArray b = m_bytes;
        // The header starts with the next free block number; bytes 6–7 hold the block size
        // big-endian.
        b.replace(0, 4, be32Bytes(quint32(b.size() / m_blockSize)));
        b[6] = char((m_blockSize >> 8) & 0xFF);
        b[7] = char(m_blockSize & 0xFF);
        return b;
    }

private:
    int m_blockSize;
    QByteArray m_bytes;
};

// An .xlsx (or any ZIP) from member names and contents.
inline bool writeZip(const QString& path, const std::map<QString, QByteArray>& members)
{
    QFile::remove(path);
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za)
        return false;
    for (const auto& [name, content] : members) {
        // The buffer is neither copied nor freed by the source; the caller's map keeps it alive
        // until zip_close reads it.
        zip_source_t* src = zip_source_buffer(za, content.constData(), zip_uint64_t(content.size()), 0);
        if (!src || zip_file_add(za, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) < 0) {
            // A failed add leaves the source with the caller, so it is freed here, and zip_discard
            // drops the archive without writing it.
            zip_source_free(src);
            zip_discard(za);
            return false;
        }
    }
    // The archive is only written at zip_close, so write errors surface here.
    return zip_close(za) == 0;
}

struct XlsxSheet {
    QString name;
    QByteArray sheetData; // the <row> elements
};

// The parts of a plain workbook: its sheets, shared strings (may be empty) and cell styles
// (each the numFmtId of one xf), plus custom number formats "id=code".
inline std::map<QString, QByteArray> xlsxParts(const std::vector<XlsxSheet>& sheets,
    const QStringList& sharedStrings = {}, const std::vector<int>& styleFormats = {},
    const QStringList& customFormats = {}, bool date1904 = false)
{
    std::map<QString, QByteArray> parts;
    const QByteArray ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
    const QByteArray relNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // The content-types part declares no types.
    parts["[Content_Types].xml"] = "<?xml version=\"1.0\"?><Types "
                                   "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
    parts["_rels/.rels"] = "<?xml version=\"1.0\"?><Relationships "
                           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                           "<Relationship Id=\"rId1\" Type=\""
        + relNs + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    QByteArray workbook = "<?xml version=\"1.0\"?><workbook " + ns + ">";
    if (date1904)
        workbook += "<workbookPr date1904=\"1\"/>";
    workbook += "<sheets>";
    QByteArray rels = "<?xml version=\"1.0\"?><Relationships "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // Sheet i gets sheetId, relationship id rId(i+1) and file sheet(i+1).xml, all numbered from 1.
    for (size_t i = 0; i < sheets.size(); ++i) {
        const QByteArray n = QByteArray::number(qulonglong(i + 1));
        workbook += "<sheet name=\"" + sheets[i].name.toUtf8() + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + relNs + "/worksheet\" Target=\"worksheets/sheet" + n
            + ".xml\"/>";
        parts["xl/worksheets/sheet" + QString::number(i + 1) + ".xml"] = "<?xml version=\"1.0\"?><worksheet " + ns
            + "><sheetData>" + sheets[i].sheetData + "</sheetData></worksheet>";
    }
    workbook += "</sheets></workbook>";
    // Written only when non-empty; the id rIdS cannot clash with the numbered sheet ids.
    if (!sharedStrings.isEmpty()) {
        rels += "<Relationship Id=\"rIdS\" Type=\"" + relNs + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        QByteArray sst = "<?xml version=\"1.0\"?><sst " + ns + ">";
        for (const QString& s : sharedStrings)
            sst += "<si><t>" + s.toHtmlEscaped().toUtf8() + "</t></si>";
        parts["xl/sharedStrings.xml"] = sst + "</sst>";
    }
    // Written only when styleFormats is non-empty, so customFormats alone produce nothing. A
    // cell's style index picks the xf at that 0-based position.
    if (!styleFormats.empty()) {
        rels += "<Relationship Id=\"rIdT\" Type=\"" + relNs + "/styles\" Target=\"styles.xml\"/>";
        QByteArray styles = "<?xml version=\"1.0\"?><styleSheet " + ns + "><numFmts>";
        for (const QString& f : customFormats) {
            // "164=0.00%" yields numFmtId 164 and formatCode 0.00%.
            const qsizetype eq = f.indexOf(QLatin1Char('='));
            styles += "<numFmt numFmtId=\"" + f.left(eq).toUtf8() + "\" formatCode=\""
                + f.mid(eq + 1).toHtmlEscaped().toUtf8() + "\"/>";
        }
        styles += "</numFmts><cellXfs>";
        for (const int id : styleFormats)
            styles += "<xf numFmtId=\"" + QByteArray::number(id) + "\"/>";
        parts["xl/styles.xml"] = styles + "</cellXfs></styleSheet>";
    }
    // Stored last because the shared-string and style steps add relationships to rels first.
    parts["xl/workbook.xml"] = workbook;
    parts["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
    return parts;
}

} // namespace zelmar::testing
