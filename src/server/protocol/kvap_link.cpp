/*
 * Frames messages over a ByteChannel: 8-byte headers in plain, and bodies clipped to kMaxPlainBody
 * that are enciphered in place in the single payload buffer while a valid key is set. Large
 * transfers send one header and then a run of chunks, each enciphered on its own.
 */
#include "server/protocol/kvap_link.h"

#include <QIODevice>

namespace zelmar::kvap {

bool KvapLink::readHeader()
{
    return m_channel.readExactly(m_header.data(), kHeaderSize);
}

int KvapLink::readBody()
{
    const std::int32_t announced = lastHeader().payloadLen;
    // A negative length is rejected before any read, so readExactly never gets a negative size.
    if (announced < 0)
        return -1;
    // An announced length above kMaxPlainBody reads only kMaxPlainBody plaintext bytes.
    const int plain = std::min<std::int32_t>(announced, kMaxPlainBody);
    if (!m_key.isValid()) {
        if (!m_channel.readExactly(m_payload.data(), plain))
            return -1;
        m_channel.endFrame();
        return plain;
    }
    const int cipher = cipherLength(plain);
    if (!m_channel.readExactly(m_payload.data(), cipher))
        return -1;
    m_channel.endFrame();
    // Any deciphered count other than plain, an error included, becomes -1.
    return m_key.decrypt(m_payload.data(), cipher) == plain ? plain : -1;
}

bool KvapLink::sendBody(int plainLen)
{
    if (!m_key.isValid())
        return m_channel.write(m_payload.data(), plainLen);
    // Enciphering happens in place, so the plaintext in the payload buffer is gone after a send.
    const int cipher = m_key.encrypt(m_payload.data(), plainLen);
    return cipher > 0 && m_channel.write(m_payload.data(), cipher);
}

bool KvapLink::sendMessage(std::uint8_t type, std::int32_t payloadLen)
{
    m_header[0] = type;
    writeInt32(m_header.data() + 4, payloadLen);
    if (!m_channel.write(m_header.data(), kHeaderSize))
        return false;
    if (payloadLen >= 0 && !sendBody(std::min<std::int32_t>(payloadLen, kMaxPlainBody)))
        return false;
    return m_channel.flush();
}

bool KvapLink::sendHeaderOnly(std::uint8_t type, std::int32_t payloadLen)
{
    m_header[0] = type;
    writeInt32(m_header.data() + 4, payloadLen);
    // There is no flush here, so the chunks that follow can be gathered together with this header.
    return m_channel.write(m_header.data(), kHeaderSize);
}

bool KvapLink::sendChunks(QIODevice& source, std::int64_t count)
{
    while (count > 0) {
        const int chunk = static_cast<int>(std::min<std::int64_t>(count, kMaxPlainBody));
        int got = 0;
        while (got < chunk) {
            const qint64 n = source.read(reinterpret_cast<char*>(m_payload.data()) + got, chunk - got);
            // read may return fewer bytes than asked for; zero or less means the source ran short
            // or failed.
            if (n <= 0)
                return false;
            got += static_cast<int>(n);
        }
        if (!sendBody(chunk))
            return false;
        // Example: count = 2*kMaxPlainBody + 10 goes out as two full chunks and one chunk of 10
        // bytes, followed by a single flush.
        count -= chunk;
    }
    return m_channel.flush();
}

bool KvapLink::receiveChunks(
    std::int64_t count, const std::function<bool(const std::uint8_t*, int)>& sink, bool* sinkOk)
{
    bool taking = true;
    while (count > 0) {
        const int chunk = static_cast<int>(std::min<std::int64_t>(count, kMaxPlainBody));
        const int cipher = m_key.isValid() ? cipherLength(chunk) : chunk;
        if (!m_channel.readExactly(m_payload.data(), cipher))
            return false;
        if (m_key.isValid() && m_key.decrypt(m_payload.data(), cipher) != chunk)
            return false;
        // Ending the frame after each chunk lets a frame time-out bound each chunk rather than the
        // whole transfer.
        m_channel.endFrame();
        if (taking)
            taking = sink(m_payload.data(), chunk);
        count -= chunk;
    }
    // This also covers a count of zero or less, where no chunk was read and sinkOk ends up true.
    m_channel.endFrame();
    if (sinkOk)
        *sinkOk = taking;
    return true;
}

} // namespace zelmar::kvap
