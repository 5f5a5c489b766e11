#pragma once

// One end of a leader service connection: the 8-byte header buffer, the 512-byte payload
// buffer and the body key in force, with the framing both sides share. Replies are built in
// the buffers the request arrived in; a reply header keeps bytes 1 to 3 of the last header
// received, which is how TransId comes back to the member.

#include "common/kvap_cipher.h"
#include "server/protocol/byte_channel.h"
#include "server/protocol/kvap_message.h"

#include <array>
#include <functional>

class QIODevice;

namespace zelmar::kvap {

class KvapLink {
public:
    explicit KvapLink(ByteChannel& channel)
        : m_channel(channel)
    {
    }

    ByteChannel& channel() { return m_channel; }
    std::uint8_t* header() { return m_header.data(); }
    std::uint8_t* payload() { return m_payload.data(); }
    MsgHeader lastHeader() const { return MsgHeader::read(m_header.data()); }

    const DesKey& key() const { return m_key; }
    void setKey(const DesKey& key) { m_key = key; }

    // Reads the next 8 header bytes into the header buffer.
    bool readHeader();
    // Reads the body the header buffer announces into the payload buffer: min(PayloadLen, 511)
    // plaintext bytes. Returns the plaintext length, or -1 for a negative PayloadLen, a short
    // read, or a body that does not decipher to exactly that length.
    int readBody();

    // Sets MsgType and PayloadLen in the header buffer and sends it with the first
    // min(PayloadLen, 511) payload bytes as the enciphered body (no body for a negative
    // length). The payload buffer is overwritten by the ciphertext.
    bool sendMessage(std::uint8_t type, std::int32_t payloadLen);
    // A header with no body of its own (file data and opinion data announce their chunks).
    bool sendHeaderOnly(std::uint8_t type, std::int32_t payloadLen);

    // Sends count bytes from source as chunks of at most 511 plaintext bytes, each enciphered
    // on its own. False when the source runs short or the transport fails.
    bool sendChunks(QIODevice& source, std::int64_t count);
    // Reads count bytes of chunks and hands each plaintext chunk to sink. Once sink returns
    // false it is not called again, but the chunks are still read so the stream stays in
    // step; *sinkOk tells whether every chunk was taken. False on a transport or cipher error.
    bool receiveChunks(std::int64_t count, const std::function<bool(const std::uint8_t*, int)>& sink, bool* sinkOk);

    bool flush() { return m_channel.flush(); }
    void close() { m_channel.close(); }

private:
    bool sendBody(int plainLen);

    ByteChannel& m_channel;
    std::array<std::uint8_t, kHeaderSize> m_header {};
    std::array<std::uint8_t, kBufferSize> m_payload {};
    DesKey m_key;
};

} // namespace zelmar::kvap
