#pragma once

// How the member-connection fuzz targets turn their input into the bytes a member sends: the
// login request of member m1 of province 11, a session string every draw makes the same, and
// the segments of the input (plain or enciphered under the key in force). Both targets read
// the same input format, so the inputs one keeps seed the other.

#include "server/protocol/member_protocol_client.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zelmar::kvap::fuzz {

// Session strings of 17 units of 'A' (every draw gives its lowest value but the units).
inline std::uint32_t fixedDraw(std::uint32_t lowest, std::uint32_t highest)
{
    return highest == 0xFFFF ? 0x41 : lowest;
}

// The bytes of member m1's login request with password pw1 (no reply comes: only the request).
inline QByteArray loginRequest()
{
    BufferChannel channel;
    MemberProtocolClient client(channel);
    client.login(QStringLiteral("11"), QStringLiteral("m1"), QStringLiteral("pw1"));
    return channel.output();
}

// tag & 1 == 0: one length byte n, then n bytes passed on as they are;
// tag & 1 == 1: two length bytes (little-endian, modulo 512, at most the largest plain body),
//               then that many plaintext bytes passed on enciphered under `key`.
inline QByteArray segments(const std::uint8_t* data, std::size_t size, const DesKey& key)
{
    QByteArray out;
    std::size_t at = 0;
    std::uint8_t buf[kBufferSize];
    while (at < size) {
        const std::uint8_t tag = data[at++];
        if ((tag & 1) == 0) {
            if (at >= size)
                break;
            const std::size_t want = data[at++];
            const std::size_t n = std::min(want, size - at);
            out.append(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(n));
            at += n;
        } else {
            if (at + 2 > size)
                break;
            const std::size_t want = std::min<std::size_t>((data[at] | data[at + 1] << 8) % 512, kMaxPlainBody);
            at += 2;
            const std::size_t n = std::min(want, size - at);
            std::copy(data + at, data + at + n, buf);
            at += n;
            const int cipher = key.encrypt(buf, static_cast<int>(n));
            out.append(reinterpret_cast<const char*>(buf), cipher);
        }
    }
    return out;
}

} // namespace zelmar::kvap::fuzz
