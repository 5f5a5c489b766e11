/*
 * Finds which numeric cells of a BIFF5/BIFF8 workbook carry a date or time format, and builds a
 * copy of the file whose cell formats all point at General. findXlsDateCells opens the compound
 * file and follows its sector table to assemble the workbook stream, recording each stream
 * sector's file offset. It then reads the global records (version, 1904 flag, format strings, cell
 * formats, sheet offsets), classifies each cell format and walks every sheet substream to note
 * date-formatted cells by cell key. The recorded offsets let the copy's format indexes be zeroed
 * in place in the original file layout.
 */
#include "common/xls_date_cells.h"

#include <cmath>
#include <cstring>

namespace zelmar::import_detail {

namespace {

constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFreeSector = 0xFFFFFFFF;
constexpr qint64 kHeaderBytes = 512;
// Streams no larger than this live in the mini stream, which this reader does not follow; open()
// also requires the header's cutoff field to equal it.
constexpr qint64 kMiniStreamCutoff = 4096;

// Record types of the BIFF5/BIFF8 workbook stream.
constexpr quint16 kBof = 0x0809;
constexpr quint16 kEof = 0x000A;
constexpr quint16 kDateMode = 0x0022;
constexpr quint16 kFilePass = 0x002F;
constexpr quint16 kFormat = 0x041E;
constexpr quint16 kXf = 0x00E0;
constexpr quint16 kBoundSheet = 0x0085;
constexpr quint16 kNumber = 0x0203;
constexpr quint16 kRk = 0x027E;
constexpr quint16 kMulRk = 0x00BD;

quint16 u16(const char* p)
{
    // Little-endian reads byte by byte, so they work at any alignment.
    return quint16(quint8(p[0]) | (quint8(p[1]) << 8));
}

quint32 u32(const char* p)
{
    return quint32(u16(p)) | (quint32(u16(p + 2)) << 16);
}

QString utf16Text(const char* p, int count)
{
    // Takes `count` little-endian UTF-16 units as they are, with no terminator handling.
    QString text(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i)
        text[i] = QChar(u16(p + 2 * i));
    return text;
}

// The compound file around the workbook stream: its sector table and the stream's sectors.
class CompoundFile {
public:
    explicit CompoundFile(const QByteArray& file)
        : m_file(file)
    {
    }

    // Reads the header, the sector table and the directory; false when anything is off.
    bool open()
    {
        static const char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
        // The file must hold at least a full header and start with the compound file signature.
        if (m_file.size() < kHeaderBytes || std::memcmp(m_file.constData(), kSignature, 8) != 0)
            return false;
        const char* h = m_file.constData();
        const quint16 shift = u16(h + 0x1E);
        // Sector size is 512 or 4096 bytes (shift 9 or 12); any other shift rejects the file.
        if (shift != 9 && shift != 12)
            return false;
        m_sectorSize = qint64(1) << shift;
        // The header fills the first sector-sized slot, hence the -1, and sector n starts at (n +
        // 1) * sectorSize as sectorOffset computes. Example: a 5120-byte file with 512-byte
        // sectors has 9 sectors.
        m_sectorCount = m_file.size() / m_sectorSize - 1;
        if (m_sectorCount <= 0 || u32(h + 0x38) != kMiniStreamCutoff)
            return false;
        // The header fields at 0x2C, 0x44 and 0x48 give the sector table's sector count and the
        // start and length of its list chain; 0x30 gives the first directory sector.
        return readSectorTable(u32(h + 0x2C), u32(h + 0x44), u32(h + 0x48)) && findWorkbook(u32(h + 0x30));
    }

    // The file offset of each sector of the workbook stream, and the stream's bytes.
    bool workbookStream(std::vector<qint64>* offsets, QByteArray* stream) const
    {
        // Only streams above the cutoff are read from regular sectors; smaller ones, or sizes
        // beyond the file, are refused.
        if (m_streamSize <= kMiniStreamCutoff || m_streamSize > m_file.size())
            return false;
        // Ceiling division: a 5000-byte stream with 512-byte sectors needs 10 sectors, the last
        // holding 392 used bytes.
        const qint64 needed = (m_streamSize + m_sectorSize - 1) / m_sectorSize;
        offsets->reserve(size_t(needed));
        stream->reserve(needed * m_sectorSize);
        quint32 sector = m_streamStart;
        for (qint64 i = 0; i < needed; ++i) {
            // Each sector number is checked against both the file and the table, so a corrupt
            // chain cannot index outside either; the loop is bounded by `needed`.
            if (!validSector(sector))
                return false;
            offsets->push_back(sectorOffset(sector));
            stream->append(m_file.constData() + offsets->back(), m_sectorSize);
            sector = m_table[sector];
        }
        // The stream is cut to its declared size; offsets keeps one entry per sector, which
        // findXlsDateCells indexes by stream offset divided by sector size.
        stream->truncate(m_streamSize);
        return true;
    }

    qint64 sectorSize() const { return m_sectorSize; }

private:
    bool validSector(quint32 sector) const { return qint64(sector) < m_sectorCount && sector < m_table.size(); }
    qint64 sectorOffset(quint32 sector) const { return (qint64(sector) + 1) * m_sectorSize; }

    // The sector table's own sectors are listed in the header (109) and in a chain of list
    // sectors after it.
    bool readSectorTable(quint32 tableSectors, quint32 listStart, quint32 listSectors)
    {
        // Counts larger than the file's sector count are refused before reading, which bounds the
        // loops below.
        if (tableSectors == 0 || qint64(tableSectors) > m_sectorCount || qint64(listSectors) > m_sectorCount)
            return false;
        std::vector<quint32> sectors;
        // Collects table sector numbers until tableSectors are found, ignoring free entries and
        // any surplus.
        const auto take = [&](quint32 s) {
            if (s != kFreeSector && sectors.size() < tableSectors)
                sectors.push_back(s);
        };
        for (int i = 0; i < 109; ++i)
            take(u32(m_file.constData() + 0x4C + 4 * i));
        // Each list sector holds sectorSize / 4 - 1 sector numbers followed by the number of the
        // next list sector: 127 entries per 512-byte sector.
        const int perList = int(m_sectorSize / 4) - 1;
        quint32 list = listStart;
        for (quint32 n = 0; n < listSectors && sectors.size() < tableSectors; ++n) {
            if (qint64(list) >= m_sectorCount)
                return false;
            const char* p = m_file.constData() + sectorOffset(list);
            for (int i = 0; i < perList; ++i)
                take(u32(p + 4 * i));
            list = u32(p + 4 * perList);
        }
        // Fewer table sectors than the header announces means a truncated list, and the file is
        // rejected.
        if (sectors.size() != tableSectors)
            return false;
        // m_table is the concatenation of the table sectors: entry n gives the sector that follows
        // sector n in its chain.
        m_table.reserve(sectors.size() * size_t(m_sectorSize / 4));
        for (quint32 s : sectors) {
            if (qint64(s) >= m_sectorCount)
                return false;
            const char* p = m_file.constData() + sectorOffset(s);
            for (qint64 i = 0; i < m_sectorSize / 4; ++i)
                m_table.push_back(u32(p + 4 * i));
        }
        return true;
    }

    // The first stream named "Workbook" (BIFF8) or "Book" (BIFF5) of the directory.
    bool findWorkbook(quint32 directory)
    {
        const QString names[] = { QStringLiteral("Workbook"), QStringLiteral("Book") };
        quint32 sector = directory;
        // steps bounds the walk by the sector count, so a directory chain that loops is rejected
        // instead of spinning.
        for (qint64 steps = 0; sector != kEndOfChain; ++steps) {
            if (steps >= m_sectorCount || !validSector(sector))
                return false;
            const char* p = m_file.constData() + sectorOffset(sector);
            // Directory entries are 128 bytes each: 4 per 512-byte sector, 32 per 4096-byte one.
            for (qint64 e = 0; e + 128 <= m_sectorSize; e += 128) {
                const char* entry = p + e;
                const int nameBytes = u16(entry + 0x40);
                // Only entries with type byte 2 and a name length of 2 to 64 bytes, counting a
                // two-byte terminator, are compared; the terminator is dropped from the name.
                if (entry[0x42] != 2 || nameBytes < 2 || nameBytes > 64)
                    continue;
                const QString name = utf16Text(entry, (nameBytes - 2) / 2);
                if (name == names[0] || name == names[1]) {
                    m_streamStart = u32(entry + 0x74);
                    m_streamSize = u32(entry + 0x78);
                    return true;
                }
            }
            sector = m_table[sector];
        }
        return false;
    }

    const QByteArray& m_file;
    qint64 m_sectorSize = 512;
    qint64 m_sectorCount = 0;
    std::vector<quint32> m_table;
    quint32 m_streamStart = kEndOfChain;
    qint64 m_streamSize = 0;
};

// One record seen in place: data points into the stream buffer and stays valid only while that
// buffer does.
struct Record {
    quint16 type = 0;
    qint64 at = 0; // the header's offset in the stream
    int length = 0;
    const char* data = nullptr;
};

// The records of the workbook stream from an offset; false at its end or at a broken record.
class RecordWalk {
public:
    RecordWalk(const QByteArray& stream, qint64 from)
        : m_stream(stream)
        , m_at(from)
    {
    }
    bool next(Record* r)
    {
        // Fewer than 4 header bytes left ends the walk without marking it broken.
        if (m_at < 0 || m_at + 4 > m_stream.size())
            return false;
        const char* p = m_stream.constData() + m_at;
        r->type = u16(p);
        r->length = u16(p + 2);
        r->at = m_at;
        r->data = p + 4;
        // A zero type with zero length is taken as the end of the records, not as breakage.
        if (r->type == 0 && r->length == 0)
            return false;
        // A record whose length runs past the stream marks the walk broken; readSheet checks this
        // to reject a truncated sheet.
        if (m_at + 4 + r->length > m_stream.size()) {
            m_broken = true;
            return false;
        }
        m_at += 4 + r->length;
        return true;
    }
    bool broken() const { return m_broken; }

private:
    const QByteArray& m_stream;
    qint64 m_at;
    bool m_broken = false;
};

// A format record's text: BIFF8 writes a unicode string with a flags byte, BIFF5 bytes of
// the code page (only the format's ASCII letters matter here).
bool formatText(const Record& r, bool biff8, QString* text)
{
    if (!biff8) {
        // BIFF5: byte 2 is the text length and the characters start at offset 3; the length must
        // fit in the record.
        if (r.length < 3 || 3 + quint8(r.data[2]) > r.length)
            return false;
        *text = QString::fromLatin1(r.data + 3, quint8(r.data[2]));
        return true;
    }
    if (r.length < 5)
        return false;
    // BIFF8: a 16-bit character count, then a flags byte. Flags 0x08 and 0x04 add 2 and 4 bytes
    // before the characters, and 0x01 means two bytes per character. Example: count 5 with flags
    // 0x01 needs 5 + 10 = 15 bytes of record.
    const int count = u16(r.data + 2);
    const quint8 flags = quint8(r.data[4]);
    int at = 5;
    if (flags & 0x08)
        at += 2;
    if (flags & 0x04)
        at += 4;
    const int bytes = (flags & 0x01) ? count * 2 : count;
    if (at + bytes > r.length)
        return false;
    *text = (flags & 0x01) ? utf16Text(r.data + at, count) : QString::fromLatin1(r.data + at, count);
    return true;
}

struct Globals {
    bool biff8 = false;
    bool dates1904 = false;
    QHash<int, QString> formats; // format records by index
    std::vector<std::pair<qint64, int>> xfs; // each cell format: its record offset, its format index
    std::vector<qint64> sheetOffsets;
};

bool readGlobals(const QByteArray& stream, Globals* g)
{
    RecordWalk walk(stream, 0);
    Record r;
    // The stream must open with a BOF record of version 0x0600 (BIFF8) or 0x0500 (BIFF5); anything
    // else is refused.
    if (!walk.next(&r) || r.type != kBof || r.length < 4)
        return false;
    const quint16 version = u16(r.data);
    if (version != 0x0600 && version != 0x0500)
        return false;
    g->biff8 = version == 0x0600;
    while (walk.next(&r)) {
        switch (r.type) {
        // Globals end at the first EOF, and only reaching it counts as success.
        case kEof:
            return true;
        case kFilePass:
            // A workbook containing this record is refused.
            return false;
        case kDateMode:
            if (r.length >= 2)
                g->dates1904 = u16(r.data) != 0;
            break;
        case kFormat: {
            QString text;
            if (!formatText(r, g->biff8, &text))
                return false;
            // The format index is the record's first two bytes; a later record with the same index
            // replaces the earlier one.
            g->formats.insert(u16(r.data), text);
            break;
        }
        case kXf:
            if (r.length < 4)
                return false;
            // Keeps the record's stream offset, needed to patch the copy, and the format index at
            // data bytes 2 and 3. Their order gives the cell format numbers that cells refer to.
            g->xfs.emplace_back(r.at, u16(r.data + 2));
            break;
        case kBoundSheet:
            if (r.length < 4)
                return false;
            g->sheetOffsets.push_back(u32(r.data));
            break;
        default:
            break;
        }
    }
    // Running out of records before EOF is a failure.
    return false;
}

// The noted cells of one sheet's substream; embedded chart substreams are passed over.
bool readSheet(const QByteArray& stream, qint64 offset, const std::vector<std::optional<XlsDateKind>>& xfKinds,
    XlsSheetDateCells* cells)
{
    RecordWalk walk(stream, offset);
    Record r;
    if (!walk.next(&r) || r.type != kBof)
        return false;
    // A cell whose cell format has a date kind is recorded; any other numeric record for the same
    // key removes an earlier note, so the last record for a cell wins.
    const auto note = [&](quint32 row, quint32 column, quint16 xf) {
        const quint32 key = xlsCellKey(row, column);
        if (xf < xfKinds.size() && xfKinds[xf])
            cells->insert(key, *xfKinds[xf]);
        else
            cells->remove(key);
    };
    // depth counts nested BOF/EOF pairs: records of an embedded substream (depth above 1) are
    // skipped, and the sheet ends at the EOF that brings depth back to 0.
    int depth = 1;
    while (depth > 0 && walk.next(&r)) {
        if (r.type == kBof)
            ++depth;
        else if (r.type == kEof)
            --depth;
        else if (depth > 1)
            continue;
        else if ((r.type == kNumber && r.length >= 14) || (r.type == kRk && r.length >= 10))
            note(u16(r.data), u16(r.data + 2), u16(r.data + 4));
        else if (r.type == kMulRk && r.length >= 6) {
            // Data: row, first column, then 6-byte entries starting with the cell format, then a
            // trailing 2-byte field that the loop condition leaves out. Example: length 18 gives
            // two cells, i = 0 and 1.
            const quint32 row = u16(r.data);
            const quint32 first = u16(r.data + 2);
            for (int i = 0; 4 + 6 * i + 6 < r.length; ++i)
                note(row, first + quint32(i), u16(r.data + 4 + 6 * i));
        }
    }
    // Success needs the closing EOF and no truncated record.
    return depth == 0 && !walk.broken();
}

} // namespace

std::optional<XlsDateKind> xlsBuiltInFormatKind(int index)
{
    // Built-in indices with no format record: these ranges are dates, the next are times, and 22
    // is date and time; every other index is no date.
    if ((index >= 14 && index <= 17) || (index >= 27 && index <= 31) || index == 36 || (index >= 50 && index <= 54)
        || index == 57 || index == 58)
        return XlsDateKind::Date;
    if ((index >= 18 && index <= 21) || (index >= 32 && index <= 35) || (index >= 45 && index <= 47) || index == 55
        || index == 56)
        return XlsDateKind::Time;
    if (index == 22)
        return XlsDateKind::DateTime;
    return std::nullopt;
}

std::optional<XlsDateKind> xlsFormatTextKind(const QString& format)
{
    bool date = false, time = false, month = false;
    // Lower-casing makes the letter checks case-blind. Quoted text, the character after a
    // backslash, underscore or asterisk, and bracketed sections are skipped, so literal letters in
    // them do not count.
    const QString f = format.toLower();
    for (qsizetype i = 0; i < f.size(); ++i) {
        const QChar c = f.at(i);
        if (c == QLatin1Char('"')) {
            const qsizetype end = f.indexOf(QLatin1Char('"'), i + 1);
            i = end < 0 ? f.size() : end;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            ++i;
        } else if (c == QLatin1Char('[')) {
            // Colours, conditions and locales are skipped; [h], [mm], [ss] are elapsed times.
            const qsizetype end = f.indexOf(QLatin1Char(']'), i + 1);
            const QString inside = f.mid(i + 1, end < 0 ? -1 : end - i - 1);
            // A bracket of one repeated letter, such as [h] or [mm], marks an elapsed time;
            // anything else in brackets is only skipped.
            if (!inside.isEmpty()
                && (inside.count(QLatin1Char('h')) == inside.size() || inside.count(QLatin1Char('m')) == inside.size()
                    || inside.count(QLatin1Char('s')) == inside.size()))
                time = true;
            i = end < 0 ? f.size() : end;
        } else if (c == QLatin1Char('y') || c == QLatin1Char('d')) {
            date = true;
        } else if (c == QLatin1Char('h') || c == QLatin1Char('s')) {
            time = true;
        } else if (c == QLatin1Char('m')) {
            month = true;
        } else if (f.mid(i, 5) == QLatin1String("am/pm") || f.mid(i, 3) == QLatin1String("a/p")) {
            time = true;
            // Skips the rest of the marker: 4 more characters for am/pm, 2 for a/p.
            i += f.at(i + 1) == QLatin1Char('m') ? 4 : 2;
        }
    }
    // An "m" is a month beside a day or year or alone, a minute beside hours or seconds.
    if (month && !time)
        date = true;
    if (date && time)
        return XlsDateKind::DateTime;
    if (date)
        return XlsDateKind::Date;
    if (time)
        return XlsDateKind::Time;
    return std::nullopt;
}

std::optional<double> xlsSerialToOleDay(double serial, XlsDateKind kind, bool dates1904)
{
    // Negative, infinite or NaN serials have no date.
    if (!std::isfinite(serial) || serial < 0)
        return std::nullopt;
    // Rounds a day fraction to whole seconds: 0.50001 is 43200.864 seconds, rounded to 43201 /
    // 86400.
    const auto seconds = [](double fraction) { return double(std::llround(fraction * 86400)) / 86400; };
    if (kind == XlsDateKind::Time)
        return seconds(serial - std::floor(serial));
    // The 1900 system counts a 29 February 1900 that never was: serials before it are a day
    // behind the OLE count.
    const double day = dates1904 ? serial + 1462 : (serial < 60 ? serial + 1 : serial);
    if (day >= 2958466) // 10000-01-01
        return std::nullopt;
    // A Date keeps the whole day; a DateTime adds the fraction rounded to seconds, which can round
    // up to the next whole day.
    const double whole = std::floor(day);
    return kind == XlsDateKind::Date ? whole : whole + seconds(day - whole);
}

XlsDateCells findXlsDateCells(const QByteArray& file)
{
    XlsDateCells result;
    CompoundFile compound(file);
    std::vector<qint64> offsets;
    QByteArray stream;
    Globals g;
    // Any failure in the container or the globals returns result as constructed, before usable is
    // set.
    if (!compound.open() || !compound.workbookStream(&offsets, &stream) || !readGlobals(stream, &g))
        return result;
    std::vector<std::optional<XlsDateKind>> xfKinds;
    xfKinds.reserve(g.xfs.size());
    bool anyDate = false;
    for (const auto& xf : g.xfs) {
        const auto format = g.formats.constFind(xf.second);
        // A format record with the cell format's index takes precedence over the built-in table,
        // so a workbook that redefines an index is classified by its text.
        xfKinds.push_back(format != g.formats.cend() ? xlsFormatTextKind(*format) : xlsBuiltInFormatKind(xf.second));
        anyDate = anyDate || xfKinds.back().has_value();
    }
    result.sheets.resize(g.sheetOffsets.size());
    // Without any date format, no sheet is read and generalCopy is not filled, but the result is
    // still usable.
    if (anyDate) {
        for (size_t s = 0; s < g.sheetOffsets.size(); ++s) {
            // A sheet that fails to parse ends the search before usable is set.
            if (!readSheet(stream, g.sheetOffsets[s], xfKinds, &result.sheets[s]))
                return result;
        }
        // The copy: each cell format's format index (two bytes after the record header's four,
        // possibly across a sector boundary) set to 0, "General".
        result.generalCopy = file;
        char* copy = result.generalCopy.data();
        const qint64 sector = compound.sectorSize();
        for (const auto& xf : g.xfs) {
            // Bytes 6 and 7 from the record header hold the format index. Example: with 512-byte
            // sectors, a record at stream offset 1529 has them at 1535 (stream sector 2, byte 511)
            // and 1536 (sector 3, byte 0), each written at its own sector's file offset.
            for (qint64 at = xf.first + 6; at < xf.first + 8; ++at)
                copy[offsets[size_t(at / sector)] + at % sector] = 0;
        }
    }
    // dates1904 is reported even when no cell format is a date.
    result.dates1904 = g.dates1904;
    result.usable = true;
    return result;
}

} // namespace zelmar::import_detail
