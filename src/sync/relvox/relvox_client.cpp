/*
 * Implements the office link over a TLS socket that carries framed requests and replies. A login
 * builds a Session, runs the Hello, Challenge, Login exchange on it, and stores it in a
 * process-wide table under a positive handle. Each later call finds its session, locks the
 * session's mutex, pulls the socket into the calling thread, runs one Exchange with its own
 * request id, and then leaves the socket without a thread again. Received files go through a
 * digest into a QSaveFile that is committed only on status 0; sent files are announced with their
 * size, streamed in chunks and closed with a digest. Any transport failure or protocol violation
 * kills the session, so later calls get kErrNotLoggedIn until a new login; the reason is kept per
 * thread.
 */
#include "sync/relvox/relvox_client.h"

#include "common/workspace.h"
#include "sync/relvox/office_link_protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

namespace zelmar::relvox {

using namespace link;

namespace {

// Each public call except IsConnected and lastErrorText either overwrites this with its own
// failure or clears it, so lastErrorText describes only the latest call made from the same thread.
thread_local QString t_lastError;

// Records the reason on the current thread and passes the status through, so a failure can be
// returned in one statement.
Status failWith(Status status, const QString& why)
{
    t_lastError = why;
    return status;
}

// Bytes of a received file after which their write-back to disk is started.
constexpr qint64 kWritebackWindow = 4 * 1024 * 1024;

// Starts writing the received bytes [from, to) of `file` to disk without waiting, so that the
// flush before the rename finds little left to do. Only a hint: failures are ignored.
void startWriteback(QFileDevice& file, qint64 from, qint64 to)
{
#ifdef Q_OS_LINUX
    // A negative descriptor or an empty range is skipped; SYNC_FILE_RANGE_WRITE only queues the
    // write-out and does not wait for it.
    const int fd = file.handle();
    if (fd >= 0 && to > from)
        ::sync_file_range(fd, off64_t(from), off64_t(to - from), SYNC_FILE_RANGE_WRITE);
#else
    // Outside Linux there is no such hint, so the arguments go unused.
    Q_UNUSED(file);
    Q_UNUSED(from);
    Q_UNUSED(to);
#endif
}

// One logged-in connection. Its mutex serialises the calls on the handle.
struct Session {
    // withSession and DisConnect hold this for the whole of a call, so frames of two exchanges
    // never interleave on the socket.
    std::mutex mutex;
    // The channel is built over this socket's raw pointer, so DisConnect resets the channel before
    // the socket.
    std::unique_ptr<QSslSocket> socket;
    std::unique_ptr<FrameChannel> channel;
    // Each exchange takes the next number, and the login exchange gets 1; a frame carrying another
    // request id is treated as a violation.
    quint32 nextRequestId = 1;
    // Read without the mutex by IsConnected, which must not wait for a call in progress.
    std::atomic<bool> alive { false };

    // The socket belongs to no thread between calls; the caller's thread takes it for a call.
    void attach()
    {
        // Because detach left the socket with no thread, the calling thread is allowed to pull it
        // in, and the blocking waits then run on whichever thread made the call.
        if (socket && socket->thread() != QThread::currentThread())
            socket->moveToThread(QThread::currentThread());
    }
    void detach()
    {
        if (!socket || socket->thread() != QThread::currentThread())
            return;
        // The socket is driven by blocking calls, and no event loop runs for it: the queued calls
        // it posts to itself during an exchange (buffer flushes, signals) are never delivered.
        // Kept, they would travel with it on every move, each move leaving their empty slots in
        // the calling thread's event queue, and each call would cost more than the one before.
        QCoreApplication::removePostedEvents(socket.get());
        for (QObject* child : socket->findChildren<QObject*>())
            QCoreApplication::removePostedEvents(child);
        // Qt lets an object be moved only from its owning thread or when it has no thread, so
        // leaving it threadless lets the next caller take it.
        socket->moveToThread(nullptr);
    }
    void kill()
    {
        // abort drops the connection at once without flushing. Clearing alive makes withSession
        // refuse every later call on this handle, while the handle stays in the table until
        // DisConnect.
        if (socket)
            socket->abort();
        alive = false;
    }
};

// The handles of the process. Never destroyed: sessions still open at exit are left alone.
struct SessionTable {
    std::mutex mutex;
    std::unordered_map<Handle, std::shared_ptr<Session>> sessions;
    // Starts at 1, so 0, the "none" handle, is never given out.
    Handle next = 1;

    Handle add(std::shared_ptr<Session> s)
    {
        std::lock_guard lock(mutex);
        // Skips non-positive values and numbers still in use. Example: next is 3 and handle 3 is
        // held, so 4 is returned and next becomes 5.
        while (next <= 0 || sessions.count(next))
            next = next <= 0 ? 1 : next + 1;
        const Handle h = next++;
        sessions.emplace(h, std::move(s));
        return h;
    }
    // Hands out a shared owner, so a session that DisConnect removes from the table stays alive
    // until the call holding it ends.
    std::shared_ptr<Session> find(Handle h)
    {
        std::lock_guard lock(mutex);
        auto it = sessions.find(h);
        return it == sessions.end() ? nullptr : it->second;
    }
    void remove(Handle h)
    {
        std::lock_guard lock(mutex);
        sessions.erase(h);
    }
};

SessionTable& table()
{
    static auto* t = new SessionTable;
    return *t;
}

Status statusFromChannel(FrameChannel::Result r)
{
    // A malformed frame maps to kErrIncompleteData (8); a time-out or any other channel failure
    // maps to kErrConnectionLost (3).
    return r == FrameChannel::Result::Malformed ? kErrIncompleteData : kErrConnectionLost;
}

QString channelText(FrameChannel::Result r)
{
    switch (r) {
    case FrameChannel::Result::TimedOut:
        return QStringLiteral("the office did not answer within the read time-out");
    case FrameChannel::Result::Malformed:
        return QStringLiteral("the office sent a malformed or oversized frame");
    default:
        return QStringLiteral("the connection to the office was lost");
    }
}

// A status number from the office must be one the callers know how to show.
bool plausibleStatus(qint32 s)
{
    // Example: an answer of 1000 or -1 fails this test, so the reply is treated as a violation and
    // the session is killed.
    return s >= 0 && s < 1000;
}

// The caller's status for the office's answer: kOk, or the office's own number.
Status officeAnswer(qint32 office)
{
    // A non-zero number is handed on as the status itself: an office answer of 4 returns
    // kErrServerBusy, and 1 passes through as kNothing.
    return office == kOk ? kOk : failWith(office, QStringLiteral("the office answered %1").arg(office));
}

// One exchange on a locked, attached session.
class Exchange {
public:
    // The id is taken from the session when the exchange is built, so each exchange on a session
    // has its own.
    explicit Exchange(Session& s)
        : m_s(s)
        , m_id(s.nextRequestId++)
    {
    }

    Status send(MsgType type, const QByteArray& body)
    {
        // writeFrame only queues the frame and flush pushes it out. If either fails, the state of
        // the stream is unknown, so the session is killed.
        if (!m_s.channel->writeFrame(type, m_id, body) || !m_s.channel->flush()) {
            m_s.kill();
            return failWith(kErrConnectionLost, QStringLiteral("the request could not be sent"));
        }
        return kOk;
    }

    // Reads the next frame of this exchange; it must be one of the expected types.
    Status read(FrameHeader* h, QByteArray* body, std::initializer_list<MsgType> expected)
    {
        const FrameChannel::Result r = m_s.channel->readFrame(h, body);
        if (r != FrameChannel::Result::Ok) {
            // A partly read frame would leave every later exchange out of step, so any channel
            // failure ends the session.
            m_s.kill();
            return failWith(statusFromChannel(r), channelText(r));
        }
        bool known = false;
        for (MsgType t : expected)
            known = known || h->type == quint16(t);
        // A frame of the wrong type, or one answering another request id, is a violation, because
        // the frames that follow can no longer be matched to their exchange.
        if (!known || h->requestId != m_id)
            return violation(QStringLiteral("unexpected frame type %1").arg(h->type));
        return kOk;
    }

    // Reads the Reply of the exchange: the office's status and the reader over what follows.
    Status readReply(qint32* officeStatus, QByteArray* body)
    {
        FrameHeader h;
        if (Status st = read(&h, body, { MsgType::Reply }); st != kOk)
            return st;
        // body keeps the status at its front; callers that read further fields from it skip that
        // i32 first.
        FieldReader r(*body);
        *officeStatus = r.i32();
        // failed() also covers a body too short to hold the status.
        if (r.failed() || !plausibleStatus(*officeStatus))
            return violation(QStringLiteral("the office's reply carries no valid status"));
        return kOk;
    }

    // Sends a request and reads its Reply: kOk only when the office answered 0, with what
    // follows the status in `reply`.
    Status ask(MsgType type, const QByteArray& request, QByteArray* reply)
    {
        if (Status st = send(type, request); st != kOk)
            return st;
        qint32 office = 0;
        if (Status st = readReply(&office, reply); st != kOk)
            return st;
        // The transport worked; the office's own answer now decides the status, and `reply` is
        // filled either way.
        return officeAnswer(office);
    }

    Status violation(const QString& why)
    {
        // Every violation kills the session, since the position in the frame stream is no longer
        // known.
        m_s.kill();
        return failWith(kErrIncompleteData, why);
    }

    // Receives one file stream into `out` (opened). `extension` receives the announced one
    // when asked for (and must then be valid).
    Status receiveFile(QSaveFile& out, qint64 cap, QString* extension)
    {
        FrameHeader h;
        QByteArray body;
        if (Status st = read(&h, &body, { MsgType::FileBegin }); st != kOk)
            return st;
        FieldReader r(body);
        // The announcement holds the size and an extension of at most 64 units; any bytes after
        // them make atEndOk fail.
        const qint64 size = r.i64();
        const QString ext = r.text(64);
        if (!r.atEndOk())
            return violation(QStringLiteral("malformed file announcement"));
        // Example: for a photo the cap is kMaxImageSize, so an announced size one byte above it is
        // refused before any chunk is read; a negative size is refused the same way.
        if (size < 0 || size > cap)
            return violation(QStringLiteral("the announced file size %1 is out of bounds").arg(size));
        // The extension is checked only when the caller asks for it.
        if (extension) {
            if (!isValidExtension(ext))
                return violation(QStringLiteral("the office sent an invalid file extension"));
            *extension = ext;
        }
        // This thread only takes the chunks off the connection. Each is hashed and written to
        // the file in one pass beside it, and the file's bytes go to disk while the rest
        // arrives, a window at a time. `out`, `written` and `localOk` belong to that pass
        // until the digest's result is in.
        qint64 written = 0;
        qint64 writtenBack = 0;
        bool localOk = true;
        StreamSha1 digest(size);
        digest.setConsumer([&](const QByteArray& chunk) {
            // Once a write falls short, no further bytes are written, but reading goes on, so the
            // stream is still read to its end.
            if (!localOk)
                return;
            if (out.write(chunk) != chunk.size()) {
                localOk = false;
                return;
            }
            written += chunk.size();
            // Example: the first write that brings `written` to 4 MiB or more starts write-back of
            // [0, written) and moves writtenBack there; the next one starts once another 4 MiB has
            // built up.
            if (written - writtenBack >= kWritebackWindow) {
                startWriteback(out, writtenBack, written);
                writtenBack = written;
            }
        });
        qint64 received = 0;
        // With an announced size of 0 the loop is skipped and FileEnd is read straight away.
        while (received < size) {
            // The chunk is read into a buffer taken from the digest, then moved back into it with
            // add.
            QByteArray chunk = digest.buffer();
            if (Status st = read(&h, &chunk, { MsgType::FileChunk }); st != kOk)
                return st;
            // Example: with size 10 and 8 bytes received, a 3-byte chunk runs 1 past the end and
            // is refused. An empty chunk is refused too, since it makes no progress.
            if (chunk.isEmpty() || chunk.size() > size - received)
                return violation(QStringLiteral("a file chunk runs past the announced size"));
            received += chunk.size();
            digest.add(std::move(chunk));
        }
        if (Status st = read(&h, &body, { MsgType::FileEnd }); st != kOk)
            return st;
        // The digest is compared before local write errors are reported, so a corrupt transfer is
        // named even when the disk also failed.
        const QByteArray actual = digest.result();
        FieldReader end(body);
        // Exactly kDigestSize bytes must follow; a shorter digest or any extra bytes is a
        // violation.
        const QByteArray expected = end.bytes(kDigestSize);
        if (!end.atEndOk() || expected.size() != kDigestSize)
            return violation(QStringLiteral("malformed end of file"));
        // The stream was read to its end: the connection stays usable whatever follows.
        if (!constantTimeEqual(actual, expected))
            return failWith(kErrIncompleteData, QStringLiteral("the received file does not match its digest"));
        // Reported only after the digest matched: the stream was fully consumed, so a local
        // failure costs the file but not the session.
        if (!localOk)
            return failWith(
                kErrLocalFile, QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()));
        return kOk;
    }

    // Sends one file stream from `in` (opened, `size` bytes).
    Status sendFile(QFile& in, qint64 size)
    {
        // The announcement carries the size and an empty extension. Frames are only queued until
        // FileEnd, whose send flushes them all.
        if (Status st = sendNoFlush(MsgType::FileBegin, FieldWriter().i64(size).text(QString()).data()); st != kOk)
            return st;
        StreamSha1 digest(size);
        qint64 sent = 0;
        while (sent < size) {
            QByteArray chunk = digest.buffer();
            // Example: a file of 2.5 kChunkSize goes out as two full chunks and one half chunk.
            chunk.resize(qMin<qint64>(kChunkSize, size - sent));
            if (in.read(chunk.data(), chunk.size()) != chunk.size()) {
                m_s.kill(); // the announced size can no longer be kept
                return failWith(kErrLocalFile, QStringLiteral("cannot read %1").arg(in.fileName()));
            }
            // Each chunk is hashed before it is queued, so the trailing digest covers exactly the
            // bytes sent.
            digest.add(chunk);
            if (Status st = sendNoFlush(MsgType::FileChunk, chunk); st != kOk)
                return st;
            sent += chunk.size();
        }
        return send(MsgType::FileEnd, FieldWriter().bytes(digest.result()).data());
    }

private:
    // Leaves flushing to the final send, so a file goes out without a flush for each chunk.
    Status sendNoFlush(MsgType type, const QByteArray& body)
    {
        if (!m_s.channel->writeFrame(type, m_id, body)) {
            m_s.kill();
            return failWith(kErrConnectionLost, QStringLiteral("the connection to the office was lost while sending"));
        }
        return kOk;
    }

    Session& m_s;
    quint32 m_id;
};

// Runs `op` on the session of `handle`, serialised with the other calls on it.
template<typename Op> Status withSession(Handle handle, Op&& op)
{
    t_lastError.clear();
    std::shared_ptr<Session> s = table().find(handle);
    if (!s)
        return failWith(kErrNotLoggedIn, QStringLiteral("no such connection"));
    // The lock is held through the whole operation, so a second call on the same handle waits
    // here.
    std::lock_guard lock(s->mutex);
    // Checked under the lock, so a session killed by the call before this one is refused without
    // touching its socket.
    if (!s->alive)
        return failWith(kErrNotLoggedIn, QStringLiteral("the connection has ended; connect again"));
    s->attach();
    const Status st = op(*s);
    // detach follows op, so the socket is left without a thread for whichever thread calls next.
    s->detach();
    return st;
}

// A received file: the target is gone before the exchange starts, so that any status but 0
// leaves no file there; the bytes go to a temporary file beside it, renamed on success.
class IncomingFile {
public:
    explicit IncomingFile(const QString& path)
        : m_file(path)
    {
    }

    Status open()
    {
        // An empty path gives QSaveFile nothing to rename to, so it is refused as a local file
        // error.
        if (m_file.fileName().isEmpty())
            return failWith(kErrLocalFile, QStringLiteral("no target file given"));
        // The old file is removed first, so even if this call fails nothing is left at the path.
        if (QFileInfo::exists(m_file.fileName()) && !QFile::remove(m_file.fileName()))
            return failWith(kErrLocalFile, QStringLiteral("cannot replace %1").arg(m_file.fileName()));
        // QSaveFile writes to a temporary file beside the target; the target path appears only at
        // commit.
        if (!m_file.open(QIODevice::WriteOnly))
            return failWith(
                kErrLocalFile, QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), m_file.errorString()));
        return kOk;
    }
    QSaveFile& file() { return m_file; }

    // Keeps the file when the status is 0 (and the rename works), drops it otherwise.
    Status finish(Status st)
    {
        // commit flushes and renames. If that fails, the status becomes kErrLocalFile even though
        // the exchange itself succeeded.
        if (st == kOk && !m_file.commit())
            return failWith(kErrLocalFile, QStringLiteral("cannot store %1").arg(m_file.fileName()));
        // cancelWriting drops the temporary file, so the target stays absent.
        if (st != kOk)
            m_file.cancelWriting();
        return st;
    }
    ~IncomingFile()
    {
        // A save file still open here was never committed; it is discarded so that no temporary
        // file is left beside the target.
        if (m_file.isOpen())
            m_file.cancelWriting();
    }

private:
    QSaveFile m_file;
};

// Request, reply, and on status 0 a file stream into `path`.
Status download(
    Session& s, MsgType type, const QByteArray& request, const QString& path, qint64 cap, QString* extension = nullptr)
{
    IncomingFile target(path);
    // The target is prepared before any request is sent, so a local file problem costs no exchange
    // with the office.
    if (Status st = target.open(); st != kOk)
        return st;
    Exchange ex(s);
    QByteArray body;
    // An office refusal or a transport failure goes through finish, which drops the temporary
    // file.
    if (Status st = ex.ask(type, request, &body); st != kOk)
        return target.finish(st);
    // The stream follows only when the office answered 0. Its status, or a later commit failure,
    // becomes the call's result.
    return target.finish(ex.receiveFile(target.file(), cap, extension));
}

// An outgoing file: opened and bounded before anything is sent.
Status openOutgoing(const QString& path, QFile* file, qint64* size)
{
    file->setFileName(path);
    if (path.isEmpty() || !file->open(QIODevice::ReadOnly))
        return failWith(kErrLocalFile, QStringLiteral("cannot read %1").arg(path));
    *size = file->size();
    // Refused before any session is touched, so an oversized file never starts an exchange.
    if (*size < 0 || *size > kMaxPackageSize)
        return failWith(kErrLocalFile, QStringLiteral("%1 is too large to send").arg(path));
    return kOk;
}

// Request announcing an upload; on Proceed the file follows and the final reply is read.
// `reply` receives the body of the final reply (after its status).
Status upload(Session& s, Exchange& ex, MsgType type, const QByteArray& request, QFile& in, qint64 size, qint32* office,
    QByteArray* reply)
{
    if (Status st = ex.send(type, request); st != kOk)
        return st;
    FrameHeader h;
    QByteArray body;
    // The office either asks for the file with Proceed or answers at once with a Reply.
    if (Status st = ex.read(&h, &body, { MsgType::Proceed, MsgType::Reply }); st != kOk)
        return st;
    if (h.type == quint16(MsgType::Proceed)) {
        if (Status st = ex.sendFile(in, size); st != kOk)
            return st;
        // After Proceed, the office's final reply decides; readReply fills `office` and `reply`.
        return ex.readReply(office, reply);
    }
    FieldReader r(body);
    *office = r.i32();
    // A Reply in place of Proceed must carry a refusal: an answer of 0 here would claim a file
    // that was never sent.
    if (r.failed() || !plausibleStatus(*office) || *office == kOk)
        return ex.violation(QStringLiteral("the office accepted an upload it did not receive"));
    *reply = body;
    Q_UNUSED(s);
    // kOk here means only that the exchange ran to its end; the caller reads the refusal from
    // *office.
    return kOk;
}

bool trackArgsOk(const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    // Each track code must pass isCleanText within 8 units.
    return isCleanText(pcdm, 8) && isCleanText(kldm, 8) && isCleanText(jhxz, 8);
}

// Any status but 0 leaves no file at a download's target, whatever stopped the call.
void removeTarget(const QString& path)
{
    // Callers run this before their argument checks and before the session lookup, so even a bad
    // argument or an unknown handle leaves nothing at the target.
    if (!path.isEmpty())
        QFile::remove(path);
}

Status badArgument(const QString& what)
{
    // Invalid arguments map to kErrRefused (9) and never reach the network.
    return failWith(kErrRefused, QStringLiteral("invalid argument: %1").arg(what));
}

// A package of one track: the track codes are the whole request.
Status trackPackage(
    Handle handle, MsgType type, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file)
{
    removeTarget(file);
    if (!trackArgsOk(pcdm, kldm, jhxz))
        return badArgument(QStringLiteral("track"));
    return withSession(handle, [&](Session& s) {
        return download(s, type, FieldWriter().text(pcdm).text(kldm).text(jhxz).data(), file, kMaxPackageSize);
    });
}

} // namespace

QString defaultOfficeCaFile()
{
    // The CA file sits beside the program under the name office-ca.pem.
    return QDir(programDir()).filePath(QStringLiteral("office-ca.pem"));
}

RelvoxClient::RelvoxClient()
    : RelvoxClient(RelvoxClientOptions {})
{
}

RelvoxClient::RelvoxClient(const QString& caFile)
    : RelvoxClient(RelvoxClientOptions { .caFile = caFile })
{
}

RelvoxClient::RelvoxClient(RelvoxClientOptions options)
    : m_options(std::move(options))
{
    // An empty CA path, including the one the default and single-path constructors can pass, falls
    // back to the file beside the program.
    if (m_options.caFile.isEmpty())
        m_options.caFile = defaultOfficeCaFile();
}

void RelvoxClient::setTimeouts(int connectTimeoutMs, int readTimeoutMs)
{
    // Only later connections use these. The connect time-out is read at login, and each session's
    // read time-out is fixed when its channel is built; DisConnect reads the current value for its
    // capped goodbye.
    m_options.connectTimeoutMs = connectTimeoutMs;
    m_options.readTimeoutMs = readTimeoutMs;
}

QString RelvoxClient::lastErrorText()
{
    // Per thread: it reports the last call made from the calling thread, not the last call on a
    // handle.
    return t_lastError;
}

Status RelvoxClient::ConnectToHost(
    const QString& host, int port, const QString& userName, const QString& password, int mode, Handle* handle)
{
    t_lastError.clear();
    // *handle is zeroed first, so every failure below leaves it at 0, the "none" handle.
    if (!handle)
        return badArgument(QStringLiteral("no handle"));
    *handle = 0;
    // Address problems report kErrConnectFailed and credential problems report kErrLoginRefused,
    // with no network traffic; the password is checked only for length.
    if (!isCleanText(host, 255) || host.isEmpty() || port <= 0 || port > 65535)
        return failWith(kErrConnectFailed, QStringLiteral("invalid server address"));
    if (!isCleanText(userName, 64) || userName.isEmpty() || password.size() > kMaxTextUnits)
        return failWith(kErrLoginRefused, QStringLiteral("invalid user name or password"));
    if (mode != kModeClientProgram && mode != kModeLeaderServer)
        return badArgument(QStringLiteral("mode"));

    const QList<QSslCertificate> cas = QSslCertificate::fromPath(m_options.caFile, QSsl::Pem);
    // If fromPath yields no certificate, the login stops before a socket is created.
    if (cas.isEmpty())
        return failWith(kErrConnectFailed, QStringLiteral("no CA certificate in %1").arg(m_options.caFile));

    auto s = std::make_shared<Session>();
    s->socket = std::make_unique<QSslSocket>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    // setCaCertificates replaces the default set, so only the certificates from the CA file can
    // verify the office.
    config.setCaCertificates(cas);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    s->socket->setSslConfiguration(config);
    // Limits how much the socket buffers ahead of the reader to two chunk bodies.
    s->socket->setReadBufferSize(2 * qint64(kMaxChunkBody));
    s->socket->connectToHostEncrypted(host, quint16(port));
    // waitForConnected and waitForEncrypted each get the full connect time-out, so with 10 s the
    // login can take up to 20 s before the first frame.
    if (!s->socket->waitForConnected(m_options.connectTimeoutMs)) {
        const QString why = s->socket->errorString();
        s->kill();
        return failWith(kErrConnectFailed, QStringLiteral("cannot reach %1:%2: %3").arg(host).arg(port).arg(why));
    }
    if (!s->socket->waitForEncrypted(m_options.connectTimeoutMs)) {
        QStringList why;
        for (const QSslError& e : s->socket->sslHandshakeErrors())
            why << e.errorString();
        // If the handshake listed no errors, as after a time-out, the socket's own error text is
        // used.
        if (why.isEmpty())
            why << s->socket->errorString();
        s->kill();
        return failWith(
            kErrConnectFailed, QStringLiteral("TLS with %1:%2 failed: %3").arg(host).arg(port).arg(why.join("; ")));
    }
    s->channel = std::make_unique<FrameChannel>(s->socket.get(), m_options.readTimeoutMs);
    // Set before the login exchange so the session enters the table alive. Every failure path
    // below runs kill, which clears it, and the local shared pointer then drops the session and
    // its socket.
    s->alive = true;

    // Hello -> Challenge -> Login -> Reply.
    Exchange ex(*s);
    // Both nonces, the salt, the user name and the mode go into the proof; the password itself is
    // never sent.
    const QByteArray clientNonce = randomBytes(kNonceSize);
    if (Status st = ex.send(
            MsgType::Hello, FieldWriter().u32(kProtocolVersion).i32(mode).text(userName).bytes(clientNonce).data());
        st != kOk)
        return st;
    FrameHeader h;
    QByteArray body;
    if (Status st = ex.read(&h, &body, { MsgType::Challenge }); st != kOk)
        return st;
    FieldReader r(body);
    const quint32 version = r.u32();
    const QByteArray salt = r.bytes(64);
    const QByteArray serverNonce = r.bytes(64);
    // The challenge must name this protocol version and carry a non-empty salt and a server nonce
    // of 16 to 64 bytes, with nothing after them.
    if (!r.atEndOk() || version != kProtocolVersion || salt.isEmpty() || serverNonce.size() < 16)
        return ex.violation(QStringLiteral("malformed login challenge"));
    const QByteArray proof = loginProof(passwordDigest(salt, password), serverNonce, clientNonce, userName, mode);
    if (Status st = ex.send(MsgType::Login, FieldWriter().bytes(proof).data()); st != kOk)
        return st;
    qint32 office = 0;
    if (Status st = ex.readReply(&office, &body); st != kOk)
        return st;
    if (office != kOk) {
        s->kill();
        // An answer of 1 means "nothing to deliver", which has no sense for a login, so it is
        // reported as kErrServerFailed. Other numbers pass as they are, such as 10 for a wrong
        // password.
        return failWith(office == kNothing ? kErrServerFailed : office,
            QStringLiteral("the office refused the login (%1)").arg(office));
    }
    // Released from this thread before the handle is published, so any thread can attach it.
    s->detach();
    *handle = table().add(std::move(s));
    return kOk;
}

Status RelvoxClient::DisConnect(Handle handle)
{
    t_lastError.clear();
    std::shared_ptr<Session> s = table().find(handle);
    if (!s)
        return failWith(kErrNotLoggedIn, QStringLiteral("no such connection"));
    {
        std::lock_guard lock(s->mutex);
        // attach runs even for a dead session, so the socket is deleted below from the thread that
        // owns it.
        s->attach();
        if (s->alive) {
            Exchange ex(*s);
            qint32 office = 0;
            QByteArray body;
            // A polite goodbye, not waited for long; the connection is closed whatever the answer.
            s->channel->setReadTimeout(qMin(m_options.readTimeoutMs, 2000));
            if (ex.send(MsgType::Bye, {}) == kOk)
                ex.readReply(&office, &body);
            s->socket->disconnectFromHost();
            s->kill();
        }
        // This runs for dead sessions too, so DisConnect also releases a session that ended on its
        // own.
        s->channel.reset();
        s->socket.reset();
    }
    // A call already holding the session then finds it refused, since alive is false.
    table().remove(handle);
    // Text left by a failed goodbye is dropped, because DisConnect reports success whatever
    // happened on the wire.
    t_lastError.clear();
    return kOk;
}

bool RelvoxClient::IsConnected(Handle handle)
{
    const std::shared_ptr<Session> s = table().find(handle);
    // Takes the table's lock only briefly and reads alive atomically, so it answers even while a
    // call holds the session; an unknown handle reads as not connected.
    return s && s->alive.load();
}

Status RelvoxClient::RequestPCDM(Handle handle, QString* pcdm)
{
    return withSession(handle, [&](Session& s) {
        Exchange ex(s);
        QByteArray body;
        // The request has an empty body.
        if (Status st = ex.ask(MsgType::RequestPCDM, {}, &body); st != kOk)
            return st;
        FieldReader r(body);
        // Skips the office status that ask already checked; the batch code follows it.
        r.i32();
        const QString code = r.text(2);
        // The code must be at most 2 units with nothing after it and must pass isCleanText, or the
        // session is killed.
        if (!r.atEndOk() || !isCleanText(code, 2))
            return ex.violation(QStringLiteral("invalid batch code"));
        // A null out-pointer is allowed: the exchange still runs and its status is returned.
        if (pcdm)
            *pcdm = code;
        return kOk;
    });
}

Status RelvoxClient::RequestUnivProject(Handle handle, const QString& file)
{
    removeTarget(file);
    return withSession(
        handle, [&](Session& s) { return download(s, MsgType::RequestUnivProject, {}, file, kMaxPackageSize); });
}

Status RelvoxClient::RequestData(Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz,
    const QString& file, qint32 lastNumber)
{
    removeTarget(file);
    if (!trackArgsOk(pcdm, kldm, jhxz))
        return badArgument(QStringLiteral("track"));
    return withSession(handle, [&](Session& s) {
        // lastNumber goes as given; the header's -1 asks for all current files.
        return download(s, MsgType::RequestData, FieldWriter().text(pcdm).text(kldm).text(jhxz).i32(lastNumber).data(),
            file, kMaxPackageSize);
    });
}

Status RelvoxClient::RequestRemoteResult(
    Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file)
{
    return trackPackage(handle, MsgType::RequestRemoteResult, pcdm, kldm, jhxz, file);
}

Status RelvoxClient::RequestUnivReturn(
    Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file)
{
    return trackPackage(handle, MsgType::RequestUnivReturn, pcdm, kldm, jhxz, file);
}

Status RelvoxClient::RequestStudentList(
    Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file)
{
    return trackPackage(handle, MsgType::RequestStudentList, pcdm, kldm, jhxz, file);
}

Status RelvoxClient::RequestTDZYXZ(
    Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, QString* limit)
{
    // There is no target file here, so nothing is removed before the checks.
    if (!trackArgsOk(pcdm, kldm, jhxz))
        return badArgument(QStringLiteral("track"));
    return withSession(handle, [&](Session& s) {
        Exchange ex(s);
        QByteArray body;
        if (Status st = ex.ask(MsgType::RequestTDZYXZ, FieldWriter().text(pcdm).text(kldm).text(jhxz).data(), &body);
            st != kOk)
            return st;
        FieldReader r(body);
        r.i32();
        const QString value = r.text(1);
        // Only a single 0-9 or upper-case A-Z passes; 'b' or an empty value is a violation and
        // kills the session.
        const bool base36 = value.size() == 1
            && ((value[0] >= QLatin1Char('0') && value[0] <= QLatin1Char('9'))
                || (value[0] >= QLatin1Char('A') && value[0] <= QLatin1Char('Z')));
        if (!r.atEndOk() || !base36)
            return ex.violation(QStringLiteral("invalid return limit"));
        if (limit)
            *limit = value;
        return kOk;
    });
}

Status RelvoxClient::UpLoadResult(
    Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file)
{
    // Track codes and the local file are checked before the session, so these failures leave the
    // handle and its lock untouched.
    if (!trackArgsOk(pcdm, kldm, jhxz))
        return badArgument(QStringLiteral("track"));
    QFile in;
    qint64 size = 0;
    if (Status st = openOutgoing(file, &in, &size); st != kOk)
        return st;
    return withSession(handle, [&](Session& s) {
        Exchange ex(s);
        qint32 office = 0;
        QByteArray reply;
        // The size in the request is the one openOutgoing measured, and sendFile sends exactly
        // that many bytes.
        if (Status st = upload(s, ex, MsgType::UpLoadResult,
                FieldWriter().text(pcdm).text(kldm).text(jhxz).i64(size).data(), in, size, &office, &reply);
            st != kOk)
            return st;
        // A refusal given in place of Proceed, or after the file, becomes the status here.
        return officeAnswer(office);
    });
}

Status RelvoxClient::RequestMessage(Handle handle, double newestHeld, const QString& file)
{
    removeTarget(file);
    return withSession(handle, [&](Session& s) {
        return download(s, MsgType::RequestMessage, FieldWriter().f64(newestHeld).data(), file, kMaxPackageSize);
    });
}

Status RelvoxClient::UpLoadMessage(Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz,
    const QString& groupCode, const QString& file)
{
    // The group code may be up to 64 units.
    if (!trackArgsOk(pcdm, kldm, jhxz) || !isCleanText(groupCode, 64))
        return badArgument(QStringLiteral("track or group"));
    QFile in;
    qint64 size = 0;
    if (Status st = openOutgoing(file, &in, &size); st != kOk)
        return st;
    return withSession(handle, [&](Session& s) {
        Exchange ex(s);
        qint32 office = 0;
        QByteArray reply;
        if (Status st = upload(s, ex, MsgType::UpLoadMessage,
                FieldWriter().text(pcdm).text(kldm).text(jhxz).text(groupCode).i64(size).data(), in, size, &office,
                &reply);
            st != kOk)
            return st;
        return officeAnswer(office);
    });
}

Status RelvoxClient::UpLoadModifyPlan(Handle handle, const QString& file, qint32* requestNumber)
{
    QFile in;
    qint64 size = 0;
    if (Status st = openOutgoing(file, &in, &size); st != kOk)
        return st;
    return withSession(handle, [&](Session& s) {
        Exchange ex(s);
        qint32 office = 0;
        QByteArray reply;
        if (Status st
            = upload(s, ex, MsgType::UpLoadModifyPlan, FieldWriter().i64(size).data(), in, size, &office, &reply);
            st != kOk)
            return st;
        // On a refusal, *requestNumber is left unwritten.
        if (office != kOk)
            return officeAnswer(office);
        FieldReader r(reply);
        r.i32();
        // After the skipped status comes the number the office gave this plan change; any further
        // bytes are a violation.
        const qint32 number = r.i32();
        if (!r.atEndOk())
            return ex.violation(QStringLiteral("the plan change reply has no number"));
        if (requestNumber)
            *requestNumber = number;
        return kOk;
    });
}

Status RelvoxClient::UpNameRecruit(Handle handle, const QString& requestFile, const QString& replyFile)
{
    // The request file is opened before the session, but the reply target only inside it.
    removeTarget(replyFile);
    QFile in;
    qint64 size = 0;
    if (Status st = openOutgoing(requestFile, &in, &size); st != kOk)
        return st;
    return withSession(handle, [&](Session& s) {
        // Opened under the session lock just before the exchange, so its temporary file exists
        // only while the call runs.
        IncomingFile target(replyFile);
        if (Status st = target.open(); st != kOk)
            return st;
        Exchange ex(s);
        qint32 office = 0;
        QByteArray reply;
        if (Status st
            = upload(s, ex, MsgType::UpNameRecruit, FieldWriter().i64(size).data(), in, size, &office, &reply);
            st != kOk)
            return target.finish(st);
        // The reply package follows only when the office accepted with 0; any other answer drops
        // the target.
        if (office != kOk)
            return target.finish(officeAnswer(office));
        return target.finish(ex.receiveFile(target.file(), kMaxPackageSize, nullptr));
    });
}

Status RelvoxClient::UploadContactInfo(
    Handle handle, const QString& telephone, const QString& contact, const QString& email)
{
    // The contact name may hold any text up to kMaxContactUnits except NUL; telephone and e-mail
    // must pass isCleanText within 64 and 128 units.
    if (!isCleanText(telephone, 64) || contact.size() > kMaxContactUnits || contact.contains(QChar(0))
        || !isCleanText(email, 128))
        return badArgument(QStringLiteral("contact information"));
    return withSession(handle, [&](Session& s) {
        Exchange ex(s);
        QByteArray body;
        return ex.ask(
            MsgType::UploadContactInfo, FieldWriter().text(telephone).text(contact).text(email).data(), &body);
    });
}

Status RelvoxClient::LoadPhoto(Handle handle, const QString& ksh, const QString& file, int kind, QString* extension)
{
    removeTarget(file);
    // An image kind outside 0..3, or an examinee number that isValidExaminee rejects, is refused
    // before the network.
    if (!isValidExaminee(ksh) || kind < 0 || kind > 3)
        return badArgument(QStringLiteral("examinee number or image kind"));
    return withSession(handle, [&](Session& s) {
        QString ext;
        const Status st
            = download(s, MsgType::LoadPhoto, FieldWriter().text(ksh).i32(kind).data(), file, kMaxImageSize, &ext);
        // The extension is handed out only when the image was stored.
        if (st == kOk && extension)
            *extension = ext;
        return st;
    });
}

Status RelvoxClient::RequestKSZY(Handle handle, const QString& ksh, const QString& file)
{
    removeTarget(file);
    if (!isValidExaminee(ksh))
        return badArgument(QStringLiteral("examinee number"));
    return withSession(handle, [&](Session& s) {
        return download(s, MsgType::RequestKSZY, FieldWriter().text(ksh).data(), file, kMaxPackageSize);
    });
}

} // namespace zelmar::relvox
