#include "sync/relvox/office_link_protocol.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QtEndian>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha1.h>
#include <thread>

namespace zelmar::relvox::link {

namespace {

// Queued bytes beyond which a writer waits for the peer: a few chunks.
constexpr qint64 kWriteHighWater = 4 * qint64(kChunkSize);
// Slice of a cancellable wait.
constexpr int kWaitSliceMs = 200;

template<typename T> void appendLE(QByteArray& out, T v)
{
    char buf[sizeof(T)];
    qToLittleEndian(v, buf);
    out.append(buf, sizeof(T));
}

} // namespace

bool isOperation(quint16 type)
{
    return type >= quint16(MsgType::RequestPCDM) && type <= quint16(MsgType::RequestKSZY);
}

quint32 maxBodyFor(quint16 type)
{
    return type == quint16(MsgType::FileChunk) ? kMaxChunkBody : kMaxControlBody;
}

QByteArray encodeHeader(const FrameHeader& header)
{
    QByteArray out;
    out.reserve(kHeaderSize);
    appendLE<quint32>(out, kMagic);
    appendLE<quint16>(out, header.type);
    appendLE<quint16>(out, header.flags);
    appendLE<quint32>(out, header.requestId);
    appendLE<quint32>(out, header.length);
    return out;
}

bool decodeHeader(QByteArrayView bytes, FrameHeader* header)
{
    if (bytes.size() < kHeaderSize)
        return false;
    const char* p = bytes.data();
    if (qFromLittleEndian<quint32>(p) != kMagic)
        return false;
    header->type = qFromLittleEndian<quint16>(p + 4);
    header->flags = qFromLittleEndian<quint16>(p + 6);
    header->requestId = qFromLittleEndian<quint32>(p + 8);
    header->length = qFromLittleEndian<quint32>(p + 12);
    return true;
}

// --- fields ---------------------------------------------------------------------------------

FieldWriter& FieldWriter::u32(quint32 v)
{
    appendLE(m_data, v);
    return *this;
}

FieldWriter& FieldWriter::i32(qint32 v)
{
    appendLE(m_data, v);
    return *this;
}

FieldWriter& FieldWriter::i64(qint64 v)
{
    appendLE(m_data, v);
    return *this;
}

FieldWriter& FieldWriter::f64(double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    appendLE(m_data, bits);
    return *this;
}

FieldWriter& FieldWriter::text(const QString& s)
{
    appendLE<quint32>(m_data, quint32(s.size()));
    m_data.append(utf16Bytes(s));
    return *this;
}

FieldWriter& FieldWriter::bytes(QByteArrayView b)
{
    appendLE<quint32>(m_data, quint32(b.size()));
    m_data.append(b.data(), b.size());
    return *this;
}

bool FieldReader::take(qsizetype n, const char** p)
{
    if (m_failed || n < 0 || n > m_body.size() - m_pos) {
        m_failed = true;
        return false;
    }
    *p = m_body.data() + m_pos;
    m_pos += n;
    return true;
}

quint32 FieldReader::u32()
{
    const char* p;
    return take(4, &p) ? qFromLittleEndian<quint32>(p) : 0;
}

qint32 FieldReader::i32()
{
    const char* p;
    return take(4, &p) ? qFromLittleEndian<qint32>(p) : 0;
}

qint64 FieldReader::i64()
{
    const char* p;
    return take(8, &p) ? qFromLittleEndian<qint64>(p) : 0;
}

double FieldReader::f64()
{
    const char* p;
    if (!take(8, &p))
        return 0;
    const quint64 bits = qFromLittleEndian<quint64>(p);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

QString FieldReader::text(qsizetype maxUnits)
{
    const quint32 units = u32();
    if (m_failed || units > quint64(maxUnits)) {
        m_failed = true;
        return {};
    }
    const char* p;
    if (!take(qsizetype(units) * 2, &p))
        return {};
    QString s(qsizetype(units), Qt::Uninitialized);
    for (quint32 i = 0; i < units; ++i)
        s[i] = QChar(qFromLittleEndian<quint16>(p + 2 * i));
    return s;
}

QByteArray FieldReader::bytes(qsizetype maxSize)
{
    const quint32 size = u32();
    if (m_failed || size > quint64(maxSize)) {
        m_failed = true;
        return {};
    }
    const char* p;
    if (!take(qsizetype(size), &p))
        return {};
    return QByteArray(p, qsizetype(size));
}

// --- frames ---------------------------------------------------------------------------------

// The longest the next wait may last: the read time-out left, the frame's and the phase's
// deadlines, whichever ends first (0: none is left).
qint64 FrameChannel::waitLimitMs(qint64 sinceStartMs, QDeadlineTimer frame) const
{
    qint64 left = m_timeoutMs - sinceStartMs;
    if (!frame.isForever())
        left = qMin(left, frame.remainingTime());
    if (!m_deadline.isForever())
        left = qMin(left, m_deadline.remainingTime());
    return qMax<qint64>(left, 0);
}

bool FrameChannel::waitReadable()
{
    if (m_socket->bytesAvailable() > 0)
        return true;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const qint64 left = waitLimitMs(timer.elapsed(), m_frameDeadline);
        if (left <= 0) {
            m_lastWaitResult = Result::TimedOut;
            return false;
        }
        const int slice = m_cancel ? int(qMin<qint64>(left, kWaitSliceMs)) : int(left);
        if (m_socket->waitForReadyRead(slice) || m_socket->bytesAvailable() > 0)
            return true;
        if (m_socket->state() != QAbstractSocket::ConnectedState
            || m_socket->error() != QAbstractSocket::SocketTimeoutError) {
            m_lastWaitResult = Result::Closed;
            return false;
        }
        if (m_cancel && m_cancel->load()) {
            m_lastWaitResult = Result::Cancelled;
            return false;
        }
    }
}

FrameChannel::Result FrameChannel::readExact(char* dst, qint64 size)
{
    while (size > 0) {
        if (!waitReadable())
            return m_lastWaitResult;
        const qint64 got = m_socket->read(dst, size);
        if (got < 0)
            return Result::Closed;
        dst += got;
        size -= got;
    }
    return Result::Ok;
}

FrameChannel::Result FrameChannel::readFrame(FrameHeader* header, QByteArray* body)
{
    struct FrameEnd {
        QDeadlineTimer& deadline;
        ~FrameEnd() { deadline = QDeadlineTimer(QDeadlineTimer::Forever); }
    } frameEnd { m_frameDeadline };
    char raw[kHeaderSize];
    // The wait for a frame's first byte is the silence between messages; from there on the
    // whole frame has its time-out.
    Result r = readExact(raw, 1);
    if (r != Result::Ok)
        return r;
    if (m_frameTimeoutMs > 0)
        m_frameDeadline = QDeadlineTimer(m_frameTimeoutMs);
    r = readExact(raw + 1, kHeaderSize - 1);
    if (r != Result::Ok)
        return r;
    if (!decodeHeader(QByteArrayView(raw, kHeaderSize), header) || header->length > maxBodyFor(header->type))
        return Result::Malformed;
    body->resize(header->length);
    if (header->length == 0)
        return Result::Ok;
    r = readExact(body->data(), header->length);
    if (r != Result::Ok)
        body->clear();
    return r;
}

// Waits for the peer to take queued bytes, in slices so that the cancel flag is seen; false
// when the connection ends, a time-out or deadline passes or the wait is cancelled.
bool FrameChannel::waitWritten(QDeadlineTimer frame)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const qint64 left = waitLimitMs(timer.elapsed(), frame);
        if (left <= 0 || m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        const int slice = m_cancel ? int(qMin<qint64>(left, kWaitSliceMs)) : int(left);
        if (m_socket->waitForBytesWritten(slice))
            return true;
        if (m_socket->state() != QAbstractSocket::ConnectedState
            || m_socket->error() != QAbstractSocket::SocketTimeoutError)
            return false;
        if (m_cancel && m_cancel->load())
            return false;
    }
}

bool FrameChannel::writeFrame(MsgType type, quint32 requestId, QByteArrayView body)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    const QDeadlineTimer frame
        = m_frameTimeoutMs > 0 ? QDeadlineTimer(m_frameTimeoutMs) : QDeadlineTimer(QDeadlineTimer::Forever);
    FrameHeader h;
    h.type = quint16(type);
    h.requestId = requestId;
    h.length = quint32(body.size());
    const QByteArray head = encodeHeader(h);
    if (m_socket->write(head) != head.size())
        return false;
    if (!body.isEmpty() && m_socket->write(body.data(), body.size()) != body.size())
        return false;
    while (m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() > kWriteHighWater) {
        if (!waitWritten(frame))
            return false;
    }
    return true;
}

bool FrameChannel::flush()
{
    const QDeadlineTimer frame
        = m_frameTimeoutMs > 0 ? QDeadlineTimer(m_frameTimeoutMs) : QDeadlineTimer(QDeadlineTimer::Forever);
    while (m_socket->bytesToWrite() > 0 || m_socket->encryptedBytesToWrite() > 0) {
        if (!waitWritten(frame))
            return false;
    }
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

// --- digests --------------------------------------------------------------------------------

struct Sha1::Ctx {
    sha1_ctx ctx;
};

Sha1::Sha1()
    : m_ctx(new Ctx)
{
    sha1_init(&m_ctx->ctx);
}

Sha1::~Sha1()
{
    delete m_ctx;
}

void Sha1::add(QByteArrayView bytes)
{
    sha1_update(&m_ctx->ctx, size_t(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()));
}

QByteArray Sha1::result()
{
    QByteArray out(SHA1_DIGEST_SIZE, Qt::Uninitialized);
    sha1_digest(&m_ctx->ctx, SHA1_DIGEST_SIZE, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

namespace {

// A stream up to this size is hashed in place: a helper thread would cost more than it saves.
constexpr qint64 kHelperThreshold = 2 * qint64(kChunkSize);
// Pieces waiting for the helper before add() blocks.
constexpr std::size_t kMaxWaitingPieces = 2;
// Hashed pieces kept for reuse: the producer takes one back per piece it adds. As many as can
// be out at once (waiting, being hashed, being filled), so that a stream whose helper falls
// behind now and then does not drop buffers only to allocate (and fault in) new ones.
constexpr std::size_t kMaxSparePieces = kMaxWaitingPieces + 2;

} // namespace

struct StreamSha1::State {
    Sha1 digest;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> waiting;
    std::deque<QByteArray> spare; // hashed pieces, for buffer()
    std::function<void(const QByteArray&)> consumer;
    bool busy = false; // a piece is being hashed: the digest and the consumer are taken
    bool finishing = false; // no more pieces: hash what waits, then stop
    bool abandoned = false; // stop at once
    std::thread helper;

    // Hashes the oldest waiting piece on the calling thread. Called with the lock held and
    // `busy` clear; the pieces are taken strictly in order, whichever thread takes them.
    void hashNext(std::unique_lock<std::mutex>& lock)
    {
        QByteArray piece = std::move(waiting.front());
        waiting.pop_front();
        busy = true;
        lock.unlock();
        digest.add(piece);
        if (consumer)
            consumer(piece);
        lock.lock();
        busy = false;
        if (spare.size() < kMaxSparePieces)
            spare.push_back(std::move(piece));
        changed.notify_all();
    }

    // The helper runs at the priority of the threads that move the data: a lower one left it
    // starved on a busy machine, so that the connection's thread ended up hashing the waiting
    // pieces itself (see add()) and the stream lost the overlap.
    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return abandoned || finishing || (!waiting.empty() && !busy); });
            if (abandoned)
                return;
            if (!waiting.empty() && !busy)
                hashNext(lock);
            else if (finishing && waiting.empty())
                return;
            else
                changed.wait(lock); // the producer is hashing the last pieces
        }
    }

    // Hashes on the calling thread until fewer than `limit` pieces wait.
    void drainTo(std::unique_lock<std::mutex>& lock, std::size_t limit)
    {
        while (waiting.size() > limit || (limit == 0 && busy)) {
            if (!waiting.empty() && !busy)
                hashNext(lock);
            else
                changed.wait(lock);
        }
    }
};

StreamSha1::StreamSha1(qint64 expectedSize)
    : m_state(std::make_unique<State>())
{
    if (expectedSize > kHelperThreshold)
        m_state->helper = std::thread([state = m_state.get()] { state->run(); });
}

StreamSha1::~StreamSha1()
{
    if (m_state->helper.joinable()) {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->abandoned = true;
        }
        m_state->changed.notify_all();
        m_state->helper.join();
    }
}

void StreamSha1::setConsumer(std::function<void(const QByteArray&)> consumer)
{
    std::lock_guard lock(m_state->mutex);
    m_state->consumer = std::move(consumer);
}

void StreamSha1::add(QByteArray piece)
{
    std::unique_lock lock(m_state->mutex);
    m_state->waiting.push_back(std::move(piece));
    if (!m_state->helper.joinable()) {
        m_state->hashNext(lock);
        return;
    }
    // A helper that falls behind (a busy machine) does not hold the stream up.
    m_state->drainTo(lock, kMaxWaitingPieces);
    lock.unlock();
    m_state->changed.notify_all();
}

QByteArray StreamSha1::buffer()
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->spare.empty())
        return {};
    QByteArray piece = std::move(m_state->spare.front());
    m_state->spare.pop_front();
    return piece;
}

QByteArray StreamSha1::result()
{
    if (m_state->helper.joinable()) {
        {
            std::unique_lock lock(m_state->mutex);
            m_state->drainTo(lock, 0);
            m_state->finishing = true;
        }
        m_state->changed.notify_all();
        m_state->helper.join();
    }
    return m_state->digest.result();
}

QByteArray sha1(QByteArrayView bytes)
{
    Sha1 h;
    h.add(bytes);
    return h.result();
}

QByteArray hmacSha1(QByteArrayView key, QByteArrayView message)
{
    hmac_sha1_ctx ctx;
    hmac_sha1_set_key(&ctx, size_t(key.size()), reinterpret_cast<const uint8_t*>(key.data()));
    hmac_sha1_update(&ctx, size_t(message.size()), reinterpret_cast<const uint8_t*>(message.data()));
    QByteArray out(SHA1_DIGEST_SIZE, Qt::Uninitialized);
    hmac_sha1_digest(&ctx, SHA1_DIGEST_SIZE, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

QByteArray utf16Bytes(const QString& s)
{
    QByteArray out(s.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i)
        qToLittleEndian<quint16>(s.at(i).unicode(), out.data() + 2 * i);
    return out;
}

QByteArray randomBytes(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    for (int i = size / 4 * 4; i < size; ++i)
        out[i] = char(QRandomGenerator::system()->bounded(256));
    return out;
}

bool constantTimeEqual(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray passwordDigest(QByteArrayView salt, const QString& password)
{
    const QByteArray units = utf16Bytes(password);
    QByteArray key(kDigestSize, Qt::Uninitialized);
    pbkdf2_hmac_sha256(size_t(units.size()), reinterpret_cast<const uint8_t*>(units.constData()), kLoginKeyIterations,
        size_t(salt.size()), reinterpret_cast<const uint8_t*>(salt.data()), size_t(key.size()),
        reinterpret_cast<uint8_t*>(key.data()));
    return key;
}

QByteArray loginProof(
    QByteArrayView digest, QByteArrayView serverNonce, QByteArrayView clientNonce, const QString& userName, qint32 mode)
{
    FieldWriter m;
    m.bytes("office-link login").bytes(serverNonce).bytes(clientNonce).text(userName).i32(mode);
    return hmacSha1(digest, m.data());
}

// --- names ----------------------------------------------------------------------------------

namespace {

bool asciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

} // namespace

bool isValidExaminee(const QString& ksh)
{
    if (ksh.isEmpty() || ksh.size() > 14)
        return false;
    for (QChar c : ksh)
        if (!asciiAlnum(c))
            return false;
    return true;
}

bool isValidExtension(const QString& ext)
{
    if (ext.size() < 2 || ext.size() > 11 || ext.at(0) != QLatin1Char('.'))
        return false;
    for (qsizetype i = 1; i < ext.size(); ++i)
        if (!asciiAlnum(ext.at(i)))
            return false;
    return true;
}

bool isCleanText(const QString& s, qsizetype maxUnits)
{
    if (s.size() > maxUnits)
        return false;
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

} // namespace zelmar::relvox::link
