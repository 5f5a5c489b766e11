/*
 * Drives the member end of the protocol over a KvapLink. Each request is stamped with the next
 * TransId and has its fields written into the link's payload buffer before it is sent. The reply
 * must have the expected type and announced length before its fields are parsed. Login starts
 * under the initial key and, on success, switches the link to a key made from the session string,
 * which all later bodies use. A failure records its reason in m_error and returns no value.
 */
#include "server/protocol/member_protocol_client.h"

#include <QIODevice>

#include <cstring>

namespace zelmar::kvap {

MemberProtocolClient::MemberProtocolClient(ByteChannel& channel)
    : m_link(channel)
{
    // Bodies before login, the login request included, are sent under the initial key.
    m_link.setKey(initialKey());
}

void MemberProtocolClient::stampHeader(std::uint8_t type)
{
    std::uint8_t* h = m_link.header();
    h[0] = type;
    // The uint8 counter wraps from 255 to 0.
    h[1] = m_nextTransId++;
    h[2] = 0;
    h[3] = 0;
}

bool MemberProtocolClient::sendRequest(std::uint8_t type, std::int32_t payloadLen, const QByteArray& payload)
{
    stampHeader(type);
    // The clamp makes a negative length copy nothing and makes a long one fit the buffer, while
    // the header still announces payloadLen unchanged.
    const int body = std::clamp<std::int32_t>(payloadLen, 0, kMaxPlainBody);
    std::uint8_t* p = m_link.payload();
    std::memset(p, 0, kBufferSize);
    std::memcpy(p, payload.constData(), static_cast<std::size_t>(std::min<qsizetype>(payload.size(), body)));
    return m_link.sendMessage(type, payloadLen);
}

bool MemberProtocolClient::sendHeaderOnly(std::uint8_t type, std::int32_t payloadLen)
{
    stampHeader(type);
    // The link's sendHeaderOnly does not flush, so the header is flushed here on its own.
    return m_link.sendHeaderOnly(type, payloadLen) && m_link.flush();
}

std::optional<MemberProtocolClient::Reply> MemberProtocolClient::readReply()
{
    if (!m_link.readHeader())
        return fail<Reply>(QStringLiteral("connection closed by the leader"));
    const int plain = m_link.readBody();
    if (plain < 0)
        return fail<Reply>(QStringLiteral("reply body cannot be read or deciphered"));
    return Reply { m_link.lastHeader(), QByteArray(reinterpret_cast<const char*>(m_link.payload()), plain) };
}

std::optional<MsgHeader> MemberProtocolClient::readHeaderOnly()
{
    if (!m_link.readHeader())
        return fail<MsgHeader>(QStringLiteral("connection closed by the leader"));
    return m_link.lastHeader();
}

std::optional<MemberProtocolClient::Reply> MemberProtocolClient::exchange(
    std::uint8_t type, int payloadLen, std::uint8_t replyType, int replyLen)
{
    stampHeader(type);
    if (!m_link.sendMessage(type, payloadLen))
        return fail<Reply>(QStringLiteral("cannot send the request"));
    auto reply = readReply();
    if (!reply)
        return reply;
    // Both the type and the announced length must match, so callers can rely on the fixed layout
    // of each reply.
    if (reply->header.type != replyType || reply->header.payloadLen != replyLen)
        return fail<Reply>(QStringLiteral("unexpected reply %1 of %2 bytes to request %3")
                               .arg(reply->header.type)
                               .arg(reply->header.payloadLen)
                               .arg(type));
    return reply;
}

std::optional<LoginOutcome> MemberProtocolClient::login(
    const QString& provinceCode, const QString& userName, const QString& password)
{
    std::uint8_t* p = m_link.payload();
    // Layout: province 3 units at bytes 0 to 5, user name 33 units at 6 to 71, and the password 33
    // units (66 bytes) at 72. Enciphered, the password takes 72 bytes and ends at 143, which gives
    // the 144-byte request.
    std::memset(p, 0, kBufferSize);
    writeUnits(p, kProvinceUnits, provinceCode);
    writeUnits(p + 6, kUserNameUnits, userName);
    writeUnits(p + 72, kPasswordUnits, password);
    const DesKey passwordKey = stringKey(password);
    // The password block is enciphered under a key made from the password itself, on top of the
    // body cipher the link applies.
    if (passwordKey.encrypt(p + 72, kPasswordBlockBytes) != 72)
        return fail<LoginOutcome>(QStringLiteral("Encrypt error!"));
    auto reply = exchange(request::kLogin, size::kLoginRequest, reply::kLogin, size::kLoginReply);
    if (!reply)
        return std::nullopt;
    LoginOutcome outcome;
    outcome.result = static_cast<std::uint8_t>(reply->payload.at(0));
    // A refusal returns its result code with no session string, and the link keeps the initial
    // key.
    if (outcome.result != result::kDone)
        return outcome;
    // The session string travels under the password key in bytes 2 to 73.
    if (passwordKey.decrypt(m_link.payload() + 2, 72) != kPasswordBlockBytes)
        return fail<LoginOutcome>(QStringLiteral("Decrypt error!"));
    // The session is read from the link buffer, where it was deciphered just above; reply->payload
    // holds a copy that is still under the password key.
    outcome.sessionString = readUnits(m_link.payload() + 2, kSessionMaxUnits);
    // From here on, every body in both directions uses the session key.
    m_link.setKey(stringKey(outcome.sessionString));
    return outcome;
}

bool MemberProtocolClient::keepAlive()
{
    return exchange(request::kKeepAlive, 0, reply::kKeepAlive, 0).has_value();
}

std::optional<UserStateInfo> MemberProtocolClient::userState()
{
    auto reply = exchange(request::kUserState, 0, reply::kUserState, size::kUserStateReply);
    if (!reply)
        return std::nullopt;
    UserStateInfo info;
    info.result = static_cast<std::uint8_t>(reply->payload.at(0));
    info.newCodeLibrary = reply->payload.at(1) != 0;
    info.newPlanLibrary = reply->payload.at(2) != 0;
    return info;
}

std::optional<FileOffer> MemberProtocolClient::fileReady(std::uint8_t type, int payloadLen)
{
    auto reply = exchange(type, payloadLen, reply::kFileReady, size::kFileReadyRecord);
    if (!reply)
        return std::nullopt;
    const auto* p = reinterpret_cast<const std::uint8_t*>(reply->payload.constData());
    FileOffer offer;
    // Folder, name and size are parsed only when the result is done; otherwise they keep the
    // FileOffer defaults.
    offer.result = p[0];
    if (offer.result == result::kDone) {
        offer.folder = p[1];
        offer.name = readUnits(p + 2, kFileNameUnits);
        // Record layout: result at 0, folder at 1, name of 65 units at 2 to 131 and size at 132 to
        // 135, which is 136 bytes.
        offer.size = readInt32(p + 132);
    }
    return offer;
}

std::optional<FileOffer> MemberProtocolClient::codeLibrary()
{
    return fileReady(request::kCodeLibrary, 0);
}

std::optional<FileOffer> MemberProtocolClient::planLibrary()
{
    return fileReady(request::kPlanLibrary, 0);
}

std::optional<CurrentBatchInfo> MemberProtocolClient::currentBatch()
{
    auto reply = exchange(request::kCurrentBatch, 0, reply::kCurrentBatch, size::kCurrentBatchReply);
    if (!reply)
        return std::nullopt;
    const auto* p = reinterpret_cast<const std::uint8_t*>(reply->payload.constData());
    CurrentBatchInfo info;
    info.result = p[0];
    if (info.result == result::kDone)
        info.batch = readUnits(p + 2, 2);
    return info;
}

std::optional<FileOffer> MemberProtocolClient::examineeFiles(const TrackCodes& track, std::int32_t heldSerial)
{
    std::uint8_t* p = m_link.payload();
    track.write(p);
    // The track codes fill bytes 0 to 11 and the held serial fills 12 to 15, making the 16-byte
    // request.
    writeInt32(p + 12, heldSerial);
    return fileReady(request::kExamineeFiles, size::kExamineeFilesRequest);
}

std::optional<FileOffer> MemberProtocolClient::allPreferences(const QString& ksh)
{
    // The 15 units fill bytes 0 to 29 of the 30-byte request.
    writeUnits(m_link.payload(), kExamineeNumberUnits, ksh);
    return fileReady(request::kAllPreferences, size::kAllPreferencesRequest);
}

std::optional<FileOffer> MemberProtocolClient::examineeImage(const QString& ksh, int kind)
{
    std::uint8_t* p = m_link.payload();
    writeUnits(p, kExamineeNumberUnits, ksh);
    // kind is cut to one byte; the examinee number fills bytes 0 to 29 and byte 31 is zero, 32
    // bytes in all.
    p[30] = static_cast<std::uint8_t>(kind);
    p[31] = 0;
    return fileReady(request::kExamineeImage, size::kExamineeImageRequest);
}

std::optional<std::int64_t> MemberProtocolClient::receiveFile(
    std::uint8_t folder, const QString& name, std::int32_t offset, QIODevice& sink)
{
    std::uint8_t* p = m_link.payload();
    // Only the 136-byte record is zeroed. It uses the file-offer layout, with the start offset in
    // place of the size.
    std::memset(p, 0, size::kFileReadyRecord);
    p[0] = folder;
    writeUnits(p + 2, kFileNameUnits, name);
    writeInt32(p + 132, offset);
    stampHeader(request::kReceiveFile);
    if (!m_link.sendMessage(request::kReceiveFile, size::kFileReadyRecord))
        return fail<std::int64_t>(QStringLiteral("cannot send the request"));
    const auto header = readHeaderOnly();
    if (!header)
        return std::nullopt;
    if (header->type != reply::kFileData || header->payloadLen < 0)
        return fail<std::int64_t>(QStringLiteral("unexpected reply %1 to a file request").arg(header->type));
    // written stays true unless a chunk is only partly written; the chunks after that are read but
    // not written.
    bool written = true;
    const bool read = m_link.receiveChunks(
        header->payloadLen,
        [&sink](const std::uint8_t* data, int n) { return sink.write(reinterpret_cast<const char*>(data), n) == n; },
        &written);
    if (!read)
        return fail<std::int64_t>(QStringLiteral("file transfer broken off"));
    if (!written)
        return fail<std::int64_t>(QStringLiteral("cannot write the received file"));
    // Once both checks pass, the announced length equals the number of bytes handed to sink.
    return header->payloadLen;
}

std::optional<std::uint8_t> MemberProtocolClient::sendOpinions(
    const TrackCodes& track, std::int32_t serial, QIODevice& source, std::int32_t size)
{
    std::uint8_t* p = m_link.payload();
    track.write(p);
    writeInt32(p + 12, serial);
    writeInt32(p + 16, size);
    // Phase one: the 20-byte request (track codes, serial at 12, size at 16) must be acknowledged
    // with a one-byte result.
    auto ack = exchange(request::kSendOpinions, size::kSendOpinionsRequest, reply::kAck, size::kAck);
    if (!ack)
        return std::nullopt;
    const auto first = static_cast<std::uint8_t>(ack->payload.at(0));
    // A non-zero first result ends the exchange before any data is sent.
    if (first != result::kDone)
        return first;
    if (!sendHeaderOnly(request::kOpinionData, size))
        return fail<std::uint8_t>(QStringLiteral("cannot send the opinion data header"));
    // Phase two: a header announcing size, then the package in chunks; sendChunks does the flush.
    if (!m_link.sendChunks(source, size))
        return fail<std::uint8_t>(QStringLiteral("cannot send the opinion package"));
    auto final = readReply();
    if (!final)
        return std::nullopt;
    if (final->header.type != reply::kAck || final->payload.size() != size::kAck)
        return fail<std::uint8_t>(QStringLiteral("unexpected reply to the opinion package"));
    return static_cast<std::uint8_t>(final->payload.at(0));
}

void MemberProtocolClient::disconnect()
{
    // The result of the send is ignored; the channel is closed either way.
    sendRequest(request::kDisconnect, 0);
    m_link.close();
}

} // namespace zelmar::kvap
