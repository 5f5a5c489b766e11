#pragma once

// A writer of small RAR 4 archives with stored (uncompressed) members, byte for byte as the
// tests want them: hostile names, links, lying sizes and encryption flags included. No tool of
// the test machine writes RAR, and stored members need no compressor: the format is a marker,
// a main header, one header per member followed by its bytes, and an end block, each header
// checked by the low 16 bits of its CRC-32.

#include <QByteArray>
#include <QtEndian>

#include <vector>

namespace zelmar::testing {

struct RarMember {
    QByteArray name; // as stored; "/" or "\\" between folders
    QByteArray data;
    quint32 attributes = 0100644; // Unix mode: 0040755 a folder, 0120777 a symbolic link
    qint64 declaredSize = -1; // the unpacked size the header claims; -1: the data's
    bool encrypted = false;
};

inline quint32 rarCrc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `body` is a header from its type byte on; the result carries its CRC in front.
inline QByteArray rarHeader(const QByteArray& body)
{
    QByteArray crc(2, '\0');
    qToLittleEndian<quint16>(quint16(rarCrc32(body) & 0xFFFF), crc.data());
    return crc + body;
}

inline QByteArray rarArchive(const std::vector<RarMember>& members)
{
    auto le16 = [](quint16 v) {
        QByteArray b(2, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    QByteArray out("Rar!\x1a\x07\x00", 7);
    out += rarHeader(QByteArray("\x73", 1) + le16(0) + le16(13) + QByteArray(6, '\0'));
    for (const RarMember& m : members) {
        const bool folder = (m.attributes & 0170000) == 0040000;
        quint16 flags = 0x8000; // the data size field follows
        if (folder)
            flags |= 0x00E0;
        if (m.encrypted)
            flags |= 0x0004;
        QByteArray body = QByteArray("\x74", 1) + le16(flags) + le16(quint16(32 + m.name.size()));
        body += le32(quint32(m.data.size()));
        body += le32(quint32(m.declaredSize >= 0 ? m.declaredSize : m.data.size()));
        body += QByteArray("\x03", 1); // written on Unix: the attributes are a mode
        body += le32(rarCrc32(m.data));
        body += le32(0x5A210000u); // 2025-01-01 00:00 in DOS time
        body += QByteArray("\x14\x30", 2); // version 2.0 to unpack, stored
        body += le16(quint16(m.name.size()));
        body += le32(m.attributes);
        body += m.name;
        out += rarHeader(body) + m.data;
    }
    out += rarHeader(QByteArray("\x7b", 1) + le16(0x4000) + le16(7));
    return out;
}

} // namespace zelmar::testing
