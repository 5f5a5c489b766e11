#pragma once

// The member's side of a leader service connection: the login handshake, each request with
// its reply, and both file transfers. The connection probe and the tests talk to a leader
// through it; a member client outside this system speaks the same messages.

#include "server/protocol/kvap_link.h"
#include "server/protocol/member_services.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QIODevice;

namespace zelmar::kvap {

struct LoginOutcome {
    std::uint8_t result = result::kRefused;
    QString sessionString; // set when result is 0
};

class MemberProtocolClient {
public:
    explicit MemberProtocolClient(ByteChannel& channel);

    // Every exchange gives no value when it broke: the transport failed, a body did not
    // decipher, or the reply was not the one the request calls for. errorString() says which;
    // the connection is of no further use then.
    std::optional<LoginOutcome> login(const QString& provinceCode, const QString& userName, const QString& password);
    bool keepAlive();
    std::optional<UserStateInfo> userState();
    std::optional<FileOffer> codeLibrary();
    std::optional<FileOffer> planLibrary();
    std::optional<CurrentBatchInfo> currentBatch();
    std::optional<FileOffer> examineeFiles(const TrackCodes& track, std::int32_t heldSerial);
    std::optional<FileOffer> allPreferences(const QString& ksh);
    std::optional<FileOffer> examineeImage(const QString& ksh, int kind);
    // Downloads a file from offset on into sink; gives the number of bytes received.
    std::optional<std::int64_t> receiveFile(
        std::uint8_t folder, const QString& name, std::int32_t offset, QIODevice& sink);
    // Uploads size bytes of source as the opinion package; gives the first result when it is
    // not 0, else the final result.
    std::optional<std::uint8_t> sendOpinions(
        const TrackCodes& track, std::int32_t serial, QIODevice& source, std::int32_t size);
    // Says goodbye and closes the channel.
    void disconnect();

    // Low-level access for probes and tests. sendRequest sends a header announcing
    // payloadLen with the first min(payloadLen, 511) bytes of payload (zero-filled) as its
    // enciphered body; a negative length sends the header alone.
    bool sendRequest(std::uint8_t type, std::int32_t payloadLen, const QByteArray& payload = {});
    bool sendHeaderOnly(std::uint8_t type, std::int32_t payloadLen);
    struct Reply {
        MsgHeader header;
        QByteArray payload; // deciphered, min(PayloadLen, 511) bytes
    };
    std::optional<Reply> readReply();
    // Reads one RepFileData-style header (no body).
    std::optional<MsgHeader> readHeaderOnly();

    // TransId of the next request; it counts up by one per request.
    void setNextTransId(std::uint8_t id) { m_nextTransId = id; }
    KvapLink& link() { return m_link; }
    QString errorString() const { return m_error; }

private:
    std::optional<Reply> exchange(std::uint8_t type, int payloadLen, std::uint8_t replyType, int replyLen);
    std::optional<FileOffer> fileReady(std::uint8_t type, int payloadLen);
    void stampHeader(std::uint8_t type);
    template<typename T> std::optional<T> fail(const QString& why)
    {
        m_error = why;
        return std::nullopt;
    }

    KvapLink m_link;
    std::uint8_t m_nextTransId = 1;
    QString m_error;
};

} // namespace zelmar::kvap
