#pragma once

// The office link's wire format, shared by the client library and the stand-in office's
// server. Everything travels inside TLS; see docs/office-link.md for the message set.
//
// A frame is a 16-byte header (magic, type, flags, request id, body length; little-endian)
// followed by the body. Bodies are lists of typed fields written in a fixed order per message
// type. Every length read from the peer is bounded before anything is allocated.

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QSslSocket;
class QIODevice;

namespace zelmar::relvox::link {

inline constexpr quint32 kMagic = 0x4B4C4F5A; // "ZOLK"
inline constexpr quint32 kProtocolVersion = 1;
inline constexpr int kHeaderSize = 16;

// Limits. A control message is small; a chunk carries part of a file.
inline constexpr quint32 kMaxControlBody = 64 * 1024;
inline constexpr quint32 kChunkSize = 256 * 1024;
inline constexpr quint32 kMaxChunkBody = 1024 * 1024;
inline constexpr qint64 kMaxPackageSize = qint64(2) * 1024 * 1024 * 1024;
inline constexpr qint64 kMaxImageSize = 64 * 1024 * 1024;
inline constexpr qsizetype kMaxTextUnits = 1024; // any text field, in UTF-16 units
inline constexpr qsizetype kMaxContactUnits = 128;
inline constexpr int kNonceSize = 32;
inline constexpr int kSaltSize = 16;
inline constexpr int kDigestSize = 20; // SHA-1

enum class MsgType : quint16 {
    // Session
    Hello = 1, // C->S: version u32, mode i32, user name, client nonce
    Challenge = 2, // S->C: version u32, salt, server nonce
    Login = 3, // C->S: proof (HMAC-SHA-1)
    Reply = 4, // S->C: status i32, then the operation's values
    Bye = 5, // C->S: end of session; answered by Reply
    // Operations, C->S (arguments in the order of the interface)
    RequestPCDM = 16,
    RequestUnivProject = 17,
    RequestData = 18,
    RequestRemoteResult = 19,
    RequestUnivReturn = 20,
    RequestStudentList = 21,
    RequestTDZYXZ = 22,
    UpLoadResult = 23,
    RequestMessage = 24,
    UpLoadMessage = 25,
    UpLoadModifyPlan = 26,
    UpNameRecruit = 27,
    UploadContactInfo = 28,
    LoadPhoto = 29,
    RequestKSZY = 30,
    // File streams, either direction
    FileBegin = 64, // size i64, extension text
    FileChunk = 65, // raw bytes
    FileEnd = 66, // SHA-1 of the whole file
    Proceed = 67, // S->C: the upload announced in the request may be sent
};

bool isOperation(quint16 type);

struct FrameHeader {
    quint16 type = 0;
    quint16 flags = 0;
    quint32 requestId = 0;
    quint32 length = 0;
};

QByteArray encodeHeader(const FrameHeader& header);
// False when the magic is wrong.
bool decodeHeader(QByteArrayView bytes, FrameHeader* header);

// Field writer: integers little-endian, texts as a u32 unit count and raw UTF-16LE units
// (lone surrogates kept), byte strings as a u32 length and the bytes.
class FieldWriter {
public:
    FieldWriter& u32(quint32 v);
    FieldWriter& i32(qint32 v);
    FieldWriter& i64(qint64 v);
    FieldWriter& f64(double v);
    FieldWriter& text(const QString& s);
    FieldWriter& bytes(QByteArrayView b);
    const QByteArray& data() const& { return m_data; }
    QByteArray data() && { return std::move(m_data); }

private:
    QByteArray m_data;
};

// Field reader over a received body, held by shared reference (so a temporary is safe). A
// read past the end, or a text or byte string longer than its bound, sets failed() and
// returns an empty value; later reads fail too.
class FieldReader {
public:
    explicit FieldReader(QByteArray body)
        : m_body(std::move(body))
    {
    }
    quint32 u32();
    qint32 i32();
    qint64 i64();
    double f64();
    QString text(qsizetype maxUnits = kMaxTextUnits);
    QByteArray bytes(qsizetype maxSize);
    bool failed() const { return m_failed; }
    // True when every byte was read and nothing failed.
    bool atEndOk() const { return !m_failed && m_pos == m_body.size(); }

private:
    bool take(qsizetype n, const char** p);
    QByteArray m_body;
    qsizetype m_pos = 0;
    bool m_failed = false;
};

// A blocking frame channel over a TLS socket, used from the socket's own thread. A read waits
// at most the read time-out for each piece of data; a cancel flag (the server's stop switch)
// is checked between short waits.
//
// A server also bounds whole frames and whole phases, so that a peer sending (or reading) a
// byte now and then cannot hold the connection: a frame time-out counts from a frame's first
// byte to its last, in either direction, and a deadline ends every wait at a fixed time (the
// login's). Both are off unless set.
class FrameChannel {
public:
    enum class Result { Ok, TimedOut, Closed, Malformed, Cancelled };

    FrameChannel(QSslSocket* socket, int readTimeoutMs)
        : m_socket(socket)
        , m_timeoutMs(readTimeoutMs)
    {
    }
    void setReadTimeout(int ms) { m_timeoutMs = ms; }
    void setCancelFlag(const std::atomic<bool>* flag) { m_cancel = flag; }
    // 0: frames are not bounded as a whole.
    void setFrameTimeout(int ms) { m_frameTimeoutMs = ms; }
    // A deadline for every wait from now on; QDeadlineTimer::Forever lifts it.
    void setDeadline(QDeadlineTimer deadline) { m_deadline = deadline; }

    // Reads one frame; a body longer than maxBody for its type is Malformed (nothing of it
    // is read or allocated).
    Result readFrame(FrameHeader* header, QByteArray* body);
    // Queues one frame; waits while more than a few chunks are queued. False on failure.
    bool writeFrame(MsgType type, quint32 requestId, QByteArrayView body);
    // Waits until every queued byte has been handed to the peer.
    bool flush();

private:
    bool waitReadable();
    bool waitWritten(QDeadlineTimer frame);
    qint64 waitLimitMs(qint64 sinceStartMs, QDeadlineTimer frame) const;
    Result readExact(char* dst, qint64 size);
    QSslSocket* m_socket;
    int m_timeoutMs;
    int m_frameTimeoutMs = 0;
    QDeadlineTimer m_deadline { QDeadlineTimer::Forever };
    QDeadlineTimer m_frameDeadline { QDeadlineTimer::Forever };
    const std::atomic<bool>* m_cancel = nullptr;
    Result m_lastWaitResult = Result::Ok;
};

// The largest body accepted for a frame type.
quint32 maxBodyFor(quint16 type);

// SHA-1 over a stream of pieces.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;
    void add(QByteArrayView bytes);
    QByteArray result(); // 20 bytes; resets the state

private:
    struct Ctx;
    Ctx* m_ctx;
};

// SHA-1 of a file stream, computed beside the caller: a stream longer than a few chunks is hashed
// on a helper thread, so that the digest overlaps the caller's file and TLS work; a short one is
// hashed in place. When the helper falls behind, add() hashes the waiting pieces on the caller's
// thread, so a busy machine is never slower than hashing in place. Pieces are handed over by shared
// reference; the caller drops its reference rather than writing into a piece again. At most two
// pieces wait, so memory stays bounded. buffer() hands back a hashed piece for the next one (its
// bytes are to be overwritten), so that a stream cycles through a few buffers instead of allocating
// one per piece. A consumer, when set, receives each piece right after it is hashed, on whichever
// thread hashed it, one piece at a time and in order (so that, say, a received file is written in
// the same pass without holding up the caller); what it touches is the caller's again once result()
// has returned or the object is gone. Dropping the object abandons the digest and the pieces still
// waiting.
class StreamSha1 {
public:
    explicit StreamSha1(qint64 expectedSize);
    ~StreamSha1();
    StreamSha1(const StreamSha1&) = delete;
    StreamSha1& operator=(const StreamSha1&) = delete;
    void setConsumer(std::function<void(const QByteArray&)> consumer); // before the first add()
    void add(QByteArray piece);
    QByteArray buffer(); // a hashed piece to reuse, or an empty array
    QByteArray result(); // 20 bytes, once every piece is hashed

private:
    struct State;
    std::unique_ptr<State> m_state;
};

QByteArray sha1(QByteArrayView bytes);
QByteArray hmacSha1(QByteArrayView key, QByteArrayView message);
QByteArray utf16Bytes(const QString& s); // raw UTF-16LE units
QByteArray randomBytes(int size); // from the system's secure generator
bool constantTimeEqual(QByteArrayView a, QByteArrayView b);

// The login key, which the office may keep in place of the password: PBKDF2-HMAC-SHA-256 of the
// UTF-16LE password under the salt of the Challenge, stretched so that a copy of the office's
// accounts does not give the passwords back cheaply; kDigestSize bytes.
inline constexpr unsigned kLoginKeyIterations = 10000;
QByteArray passwordDigest(QByteArrayView salt, const QString& password);
// The login proof: HMAC-SHA-1 keyed by the password digest over both nonces, the user name
// and the mode, so that neither the password nor its digest crosses the link.
QByteArray loginProof(QByteArrayView digest, QByteArrayView serverNonce, QByteArrayView clientNonce,
    const QString& userName, qint32 mode);

// Names from the peer.
bool isValidExaminee(const QString& ksh); // 1..14 ASCII letters and digits
bool isValidExtension(const QString& ext); // "." + 1..10 ASCII letters and digits
// A short code or text argument: bounded, no control characters or NUL.
bool isCleanText(const QString& s, qsizetype maxUnits);

} // namespace zelmar::relvox::link
