/*
 * Serves office link connections over TLS, answering each request from an OfficeProvince. One
 * accept thread listens with a QTcpServer subclass that only collects descriptors, passes each one
 * through the ConnectionLimiter, and starts a Worker thread for every connection it admits. That
 * thread builds the QSslSocket, runs the handshake under the login deadline, then runs a
 * ConnectionSession. The session does Hello, Challenge and Login, then loops: read a frame,
 * dispatch it to the province, answer with a Reply or a file stream. Workers share with the server
 * their cancel flags, the limiter, the scratch folder, the counters and the map of claimed user
 * names; finished workers are joined by the accept loop, and stop() cancels and joins everything.
 */
#include "server/office_server.h"

#include "sync/relvox/office_link_protocol.h"
#include "sync/relvox/relvox.h"

#include <QBuffer>
#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <exception>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelmar::office {

using namespace relvox::link;
namespace rv = relvox;

// Shared between the accept thread, which sets cancel and reaps the worker once done is true, and
// the connection's own thread; done is set last in that thread, after the limiter release.
struct OfficeServer::Worker {
    std::thread thread;
    std::atomic<bool> done { false };
    std::atomic<bool> cancel { false }; // the server stops, or the limiter dropped the connection
    // The accepted socket descriptor; claimUser reads it from another connection's thread to ask
    // whether the peer has hung up.
    qintptr descriptor = -1;
    // The limiter's id for this connection, used for loggedIn, idle, busy and release, and matched
    // against an Admission's drop list.
    ConnectionLimiter::Id id = 0;
};

// Filled once by start() and then only read by worker threads as they build their
// QSslConfiguration.
struct OfficeServer::Tls {
    QSslCertificate certificate;
    // The whole list from the certificate file, the first entry (the server's own certificate)
    // included.
    QList<QSslCertificate> chain;
    QSslKey key;
};

namespace {

// A QTcpServer that hands accepted descriptors over instead of making sockets, so that each
// connection's socket is created on the thread that serves it.
class DescriptorServer : public QTcpServer {
public:
    // Descriptors collected during one waitForNewConnection call; the accept loop drains and
    // clears it after each wait.
    std::vector<qintptr> pending;

protected:
    // Not calling the base means no QTcpSocket is made on the accept thread; the descriptor is
    // only recorded.
    void incomingConnection(qintptr descriptor) override { pending.push_back(descriptor); }
};

// Reads the PEM once and tries it as RSA, then as EC; the first non-null key wins. An unreadable
// file or a key of neither kind gives a null key, which start() reports.
QSslKey loadKey(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = f.readAll();
    for (QSsl::KeyAlgorithm alg : { QSsl::Rsa, QSsl::Ec }) {
        QSslKey key(pem, alg, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return {};
}

// A plan change or special delivery package: small, and refused (11, wrong data) above this.
constexpr qint64 kMaxRequestUpload = qint64(16) * 1024 * 1024;
constexpr Status kRequestRefused = 11;

// Callers send any province status outside 0..999 as kErrServerFailed instead, so -1 or 1000 never
// reaches the client as such.
bool plausible(Status st)
{
    return st >= 0 && st < 1000;
}

} // namespace

// One connection: login, then requests until Bye, silence or the server's stop.
class ConnectionSession {
public:
    // The login deadline bounds the whole Hello, Challenge and Login exchange, and the cancel flag
    // lets stop() or the limiter cut any wait short.
    ConnectionSession(OfficeServer& server, QSslSocket& socket, OfficeServer::Worker& worker, QDeadlineTimer login)
        : m_server(server)
        , m_province(server.m_province)
        , m_socket(socket)
        , m_worker(worker)
        , m_channel(&socket, server.m_options.readTimeoutMs)
    {
        m_channel.setCancelFlag(&worker.cancel);
        m_channel.setFrameTimeout(server.m_options.frameTimeoutMs);
        m_channel.setDeadline(login);
    }

    // Releases the name claim on every way out of the session, a mid-request return included.
    ~ConnectionSession() { releaseClaim(); }

    // The deadline is lifted and the limiter told of the login only after login() succeeds, so a
    // connection still logging in counts as not logged in. Between requests the connection is
    // marked idle with the long idle timeout; while a request is served it is busy, with the
    // shorter read timeout.
    void run()
    {
        if (!login())
            return;
        m_channel.setDeadline(QDeadlineTimer(QDeadlineTimer::Forever));
        m_server.m_limiter->loggedIn(m_worker.id);
        FrameHeader h;
        QByteArray body;
        for (;;) {
            m_server.m_limiter->idle(m_worker.id);
            m_channel.setReadTimeout(m_server.m_options.idleTimeoutMs);
            if (m_channel.readFrame(&h, &body) != FrameChannel::Result::Ok)
                return;
            m_server.m_limiter->busy(m_worker.id);
            m_channel.setReadTimeout(m_server.m_options.readTimeoutMs);
            // Every frame sent for this request echoes this id, and receiveUpload demands it on
            // each file frame.
            m_id = h.requestId;
            // Bye is never counted toward a fault number and never affected by one.
            if (h.type != quint16(MsgType::Bye) && injectFault())
                return;
            if (h.type == quint16(MsgType::Bye)) {
                // The name is free once the client holds the answer, so that it may log in
                // again at once.
                releaseClaim();
                reply(rv::kOk);
                m_channel.flush();
                m_socket.disconnectFromHost();
                return;
            }
            // An unknown type, or a dispatch that returns false, ends the connection; a request
            // refused with a status keeps it open.
            if (!isOperation(h.type) || !dispatch(MsgType(h.type), body))
                return;
            // All frames of one request are flushed here; a failed flush ends the connection.
            if (!m_channel.flush())
                return;
        }
    }

private:
    // True when this request is the one the options leave unanswered; a stall waits first
    // (cut short by the server's stop).
    bool injectFault()
    {
        // The counter is shared by all connections and advances only while a drop or stall is set.
        // With stallAtRequest = 3, the third counted request on the whole server waits stallMs in
        // 20 ms steps, ending early on stop, and its connection then ends unanswered. When both
        // options hold the same number, the stall is what happens.
        const OfficeServerOptions& o = m_server.m_options;
        if (o.dropAtRequest <= 0 && o.stallAtRequest <= 0)
            return false;
        const int number = ++m_server.m_requestCounter;
        if (number == o.stallAtRequest) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.stallMs);
            while (!m_server.m_stopping.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return true;
        }
        return number == o.dropAtRequest;
    }

    void releaseClaim()
    {
        // Clearing m_claimed keeps the Bye path and the destructor from both releasing;
        // releaseUser also leaves a name alone once another worker has taken it over.
        if (m_claimed)
            m_server.releaseUser(m_account.userName, &m_worker);
        m_claimed = false;
    }

    // Hello carries version, mode, user (at most 64 units) and a client nonce of 16 to 64 bytes.
    // The Challenge returns a salt and a fresh server nonce, and Login carries the proof. Any
    // framing or format fault returns false with no reply; only a well-formed Login is answered
    // with a status.
    bool login()
    {
        FrameHeader h;
        QByteArray body;
        if (m_channel.readFrame(&h, &body) != FrameChannel::Result::Ok || h.type != quint16(MsgType::Hello))
            return false;
        m_id = h.requestId;
        FieldReader r(body);
        const quint32 version = r.u32();
        const qint32 mode = r.i32();
        const QString user = r.text(64);
        const QByteArray clientNonce = r.bytes(64);
        if (!r.atEndOk() || version != kProtocolVersion || clientNonce.size() < 16 || user.isEmpty()
            || !isCleanText(user, 64))
            return false;
        // The account is looked up before the Challenge, whose salt is the one its login key was
        // made with. An unknown user gets a salt all the same, made from the province and the
        // name, so that the answer does not tell whether the user exists.
        std::optional<Account> account;
        // A lookup that throws is only reported once the Login arrives, so nothing on the wire
        // differs up to that point.
        bool lookupFailed = false;
        try {
            account = m_province.account(user);
        } catch (const std::exception&) {
            lookupFailed = true;
        }
        // An account with a stored loginKey gets its stored loginSalt. An account without one, and
        // an unknown user, get the first kSaltSize bytes of SHA-1 over the UTF-16 of the prefix,
        // the province name, ':' and the lowercased user. Because of the lowercasing, any
        // capitalisation of a name gets the same salt.
        const QByteArray salt = account && !account->loginKey.isEmpty()
            ? account->loginSalt
            : sha1(utf16Bytes(QStringLiteral("office-link salt:") + m_province.provinceName() + QLatin1Char(':')
                       + user.toLower()))
                  .left(kSaltSize);
        const QByteArray serverNonce = randomBytes(kNonceSize);
        if (!m_channel.writeFrame(
                MsgType::Challenge, m_id, FieldWriter().u32(kProtocolVersion).bytes(salt).bytes(serverNonce).data())
            || !m_channel.flush())
            return false;
        if (m_channel.readFrame(&h, &body) != FrameChannel::Result::Ok || h.type != quint16(MsgType::Login))
            return false;
        m_id = h.requestId;
        FieldReader lr(body);
        const QByteArray proof = lr.bytes(kDigestSize);
        if (!lr.atEndOk())
            return false;

        Status st = rv::kOk;
        try {
            // No account gives an empty key. An account without a stored key uses passwordDigest
            // of the derived salt and its password, and otherwise the stored key is used as is.
            const QByteArray key = !account   ? QByteArray()
                : account->loginKey.isEmpty() ? passwordDigest(salt, account->password)
                                              : account->loginKey;
            // The first failing check sets the status: failed lookup, then the proof, then
            // disabled, then mode, then the name claim. An unknown user gets the same refusal as a
            // wrong proof, and only a peer that proved the password learns that the account is
            // disabled. Only client-program logins claim the name, so leader-server logins never
            // collide over it.
            if (lookupFailed)
                st = rv::kErrServerFailed;
            else if (!account || !constantTimeEqual(proof, loginProof(key, serverNonce, clientNonce, user, mode)))
                st = rv::kErrLoginRefused;
            else if (account->disabled)
                st = rv::kErrAccountDisabled;
            else if (mode != rv::kModeClientProgram && mode != rv::kModeLeaderServer)
                st = rv::kErrRefused;
            else if (mode == rv::kModeClientProgram && !m_server.claimUser(account->userName, &m_worker))
                st = rv::kErrAlreadyLoggedIn;
            if (st == rv::kOk) {
                m_account = *account;
                // Set only in the one case where claimUser ran and succeeded.
                m_claimed = mode == rv::kModeClientProgram;
            }
        } catch (const std::exception&) {
            // Any std::exception from key derivation, proof or claim becomes server-failed.
            st = rv::kErrServerFailed;
        }
        // Refusals are sent and flushed before the disconnect, so the client can read the reason.
        reply(st);
        m_channel.flush();
        if (st != rv::kOk)
            m_socket.disconnectFromHost();
        return st == rv::kOk;
    }

    bool reply(Status st, const FieldWriter& values = {})
    {
        // The body is the i32 status followed by the fields of values, framed as a Reply under the
        // current request id.
        QByteArray body = FieldWriter().i32(st).data();
        body.append(values.data());
        return m_channel.writeFrame(MsgType::Reply, m_id, body);
    }

    QString scratchFile()
    {
        // The atomic counter makes names unique across connections (p0.zip, p1.zip, …) inside the
        // server's temporary folder.
        return m_server.m_scratchDir + QStringLiteral("/p%1.zip").arg(m_server.m_fileCounter.fetch_add(1));
    }

    // Streams the bytes of `file` (or `bytes` when file is empty) after a Reply of 0.
    bool sendStream(QIODevice& in, qint64 size, const QString& extension)
    {
        // On the wire: Reply 0, then FileBegin with the size and extension, then FileChunk frames,
        // then FileEnd with the digest. A size of 0 sends FileBegin and FileEnd with no chunk
        // between.
        if (!reply(rv::kOk)
            || !m_channel.writeFrame(MsgType::FileBegin, m_id, FieldWriter().i64(size).text(extension).data()))
            return false;
        // One read of the file: each chunk goes to the digest (hashed beside this thread) and
        // into TLS from the same buffer.
        StreamSha1 digest(size);
        qint64 sent = 0;
        while (sent < size) {
            QByteArray chunk = digest.buffer();
            // Full kChunkSize chunks, then a shorter last one; for a size of 2.5 × kChunkSize that
            // gives kChunkSize, kChunkSize and half of it.
            chunk.resize(qMin<qint64>(kChunkSize, size - sent));
            if (in.read(chunk.data(), chunk.size()) != chunk.size())
                return false; // the peer sees the connection end short of the announced size
            digest.add(chunk);
            if (!m_channel.writeFrame(MsgType::FileChunk, m_id, chunk))
                return false;
            sent += chunk.size();
        }
        return m_channel.writeFrame(MsgType::FileEnd, m_id, FieldWriter().bytes(digest.result()).data());
    }

    // A package the province wrote to `file` under status `st`.
    bool answerWithPackage(Status st, const QString& file)
    {
        // Removes the scratch file on every return, whether the province succeeded, refused, or
        // wrote nothing.
        struct Cleanup {
            QString path;
            ~Cleanup() { QFile::remove(path); }
        } cleanup { file };
        // A refusal sends only the status; any file the province wrote is discarded.
        if (st != rv::kOk)
            return reply(plausible(st) ? st : rv::kErrServerFailed);
        QFile in(file);
        // A missing file, or one above kMaxPackageSize, after a reported success becomes
        // server-failed rather than a stream.
        if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxPackageSize)
            return reply(rv::kErrServerFailed);
        // Packages carry no extension; only photos send one.
        return sendStream(in, in.size(), QString());
    }

    // Receives the file stream of an upload into `path`: exactly the announced size, then its
    // digest. A stream that breaks the framing ends the connection (*connectionOk false); a
    // complete stream whose digest differs, or a file that cannot be written, gives a status.
    Status receiveUpload(const QString& path, qint64 announced, bool* connectionOk)
    {
        *connectionOk = false;
        FrameHeader h;
        QByteArray body;
        // A frame of another type or request id means the peer is out of step, so connectionOk
        // stays false and the caller ends the connection.
        if (m_channel.readFrame(&h, &body) != FrameChannel::Result::Ok || h.type != quint16(MsgType::FileBegin)
            || h.requestId != m_id)
            return rv::kErrIncompleteData;
        FieldReader begin(body);
        const qint64 size = begin.i64();
        // The extension is read only so that the fields parse; its value is not used.
        begin.text(64);
        if (!begin.atEndOk() || size != announced)
            return rv::kErrIncompleteData;
        QFile out(path);
        // A file that cannot be opened does not stop the read: the stream is still consumed to
        // keep the framing in step, and localOk later turns the result into server-failed.
        bool localOk = out.open(QIODevice::WriteOnly);
        Sha1 digest;
        qint64 received = 0;
        while (received < size) {
            // Each chunk must be non-empty and must not pass the announced size, so the loop stops
            // at exactly size. For 100 bytes, chunks of 60 and 40 pass; 60 then 50 is rejected.
            if (m_channel.readFrame(&h, &body) != FrameChannel::Result::Ok || h.type != quint16(MsgType::FileChunk)
                || h.requestId != m_id || body.isEmpty() || body.size() > size - received)
                return rv::kErrIncompleteData;
            digest.add(body);
            localOk = localOk && out.write(body) == body.size();
            received += body.size();
        }
        if (m_channel.readFrame(&h, &body) != FrameChannel::Result::Ok || h.type != quint16(MsgType::FileEnd)
            || h.requestId != m_id)
            return rv::kErrIncompleteData;
        FieldReader end(body);
        const QByteArray expected = end.bytes(kDigestSize);
        if (!end.atEndOk() || expected.size() != kDigestSize)
            return rv::kErrIncompleteData;
        *connectionOk = true;
        out.close();
        if (!constantTimeEqual(digest.result(), expected))
            return rv::kErrIncompleteData;
        // The error is read after close() so a failure while flushing the last bytes counts too.
        return localOk && out.error() == QFileDevice::NoError ? rv::kOk : rv::kErrServerFailed;
    }

    // An upload the province allowed (0) before its file travels: Proceed, the file into a
    // scratch file, then `accept` on it; the reply is the refusal or accept's status.
    template<typename F> bool receiveThen(Status allowed, qint64 size, F&& accept)
    {
        // A refusal is answered before Proceed, so the client never sends the file.
        if (allowed != rv::kOk)
            return reply(plausible(allowed) ? allowed : rv::kErrServerFailed);
        return receiveScratch(size, [&](const QString& file) {
            // guarded keeps a throwing accept from ending the connection; it becomes
            // server-failed.
            const Status st = guarded([&] { return accept(file); });
            return reply(plausible(st) ? st : rv::kErrServerFailed);
        });
    }

    // Proceed, the file into a scratch file removed afterwards, then `answer` on it (it sends
    // the reply); a failed transfer is answered here. False when the connection is lost.
    template<typename F> bool receiveScratch(qint64 size, F&& answer)
    {
        const QString file = scratchFile();
        struct Cleanup {
            QString path;
            ~Cleanup() { QFile::remove(path); }
        } cleanup { file };
        // Flushed at once because the client waits for Proceed before sending the file.
        if (!m_channel.writeFrame(MsgType::Proceed, m_id, {}) || !m_channel.flush())
            return false;
        bool connectionOk = true;
        const Status received = receiveUpload(file, size, &connectionOk);
        if (!connectionOk)
            return false;
        // A transfer that arrived complete but bad is answered here with its status, and answer is
        // not called.
        if (received != rv::kOk)
            return reply(received);
        return answer(file);
    }

    // Only std::exception is turned into kErrServerFailed; anything else propagates.
    template<typename F> Status guarded(F&& f)
    {
        try {
            return f();
        } catch (const std::exception&) {
            return rv::kErrServerFailed;
        }
    }

    // False ends the connection (a malformed request, or the peer went away).
    bool dispatch(MsgType type, const QByteArray& body)
    {
        // Each case reads its fields and then checks atEndOk, so a short body or trailing bytes
        // end the connection, while bad values inside a well-formed body get a status.
        FieldReader r(body);
        // Every request is scoped to the logged-in account's universityCode; no request supplies
        // its own.
        const QString yxdm = m_account.universityCode;
        switch (type) {
        case MsgType::RequestPCDM: {
            if (!r.atEndOk())
                return false;
            QString pcdm;
            const Status st = guarded([&] {
                pcdm = m_province.currentBatch();
                // The batch must pass isCleanText with a limit of 2, or the answer is
                // server-failed.
                return isCleanText(pcdm, 2) ? rv::kOk : rv::kErrServerFailed;
            });
            return st == rv::kOk ? reply(rv::kOk, FieldWriter().text(pcdm)) : reply(st);
        }
        case MsgType::RequestUnivProject: {
            if (!r.atEndOk())
                return false;
            const QString file = scratchFile();
            // The province writes the package into the scratch file; answerWithPackage streams it
            // and removes the file.
            return answerWithPackage(guarded([&] { return m_province.libraryPackage(yxdm, file); }), file);
        }
        case MsgType::RequestData: {
            const QString pcdm = r.text(8), kldm = r.text(8), jhxz = r.text(8);
            const qint32 last = r.i32();
            if (!r.atEndOk())
                return false;
            const QString file = scratchFile();
            return answerWithPackage(
                guarded([&] { return m_province.examineePackage(yxdm, pcdm, kldm, jhxz, last, file); }), file);
        }
        case MsgType::RequestTDZYXZ: {
            const QString pcdm = r.text(8), kldm = r.text(8), jhxz = r.text(8);
            if (!r.atEndOk())
                return false;
            QString limit;
            const Status st = guarded([&] {
                limit = m_province.returnLimit(yxdm, pcdm, kldm, jhxz);
                // The limit must be exactly one character; anything else is server-failed.
                return limit.size() == 1 ? rv::kOk : rv::kErrServerFailed;
            });
            return st == rv::kOk ? reply(rv::kOk, FieldWriter().text(limit)) : reply(st);
        }
        case MsgType::LoadPhoto: {
            const QString ksh = r.text(64);
            const qint32 kind = r.i32();
            if (!r.atEndOk())
                return false;
            // A malformed examinee number or a kind outside 0..3 is refused with a status, and the
            // connection stays open.
            if (!isValidExaminee(ksh) || kind < 0 || kind > 3)
                return reply(rv::kErrRefused);
            QByteArray bytes;
            QString ext;
            Status st = guarded([&] { return m_province.image(ksh, kind, &bytes, &ext); });
            // A bad extension or oversized image is checked even on the province's success, before
            // any stream starts.
            if (st == rv::kOk && (!isValidExtension(ext) || bytes.size() > kMaxImageSize))
                st = rv::kErrServerFailed;
            if (st != rv::kOk)
                return reply(plausible(st) ? st : rv::kErrServerFailed);
            // The photo is streamed from memory, in the same frames as a package.
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            return sendStream(buffer, bytes.size(), ext);
        }
        case MsgType::RequestKSZY: {
            const QString ksh = r.text(64);
            if (!r.atEndOk())
                return false;
            if (!isValidExaminee(ksh))
                return reply(rv::kErrRefused);
            const QString file = scratchFile();
            return answerWithPackage(guarded([&] { return m_province.allPreferences(ksh, file); }), file);
        }
        case MsgType::UploadContactInfo: {
            const QString telephone = r.text(), contact = r.text(), email = r.text();
            if (!r.atEndOk())
                return false;
            // Telephone (at most 64) and email (at most 128) must pass isCleanText; the contact is
            // checked only for its length.
            if (!isCleanText(telephone, 64) || contact.size() > kMaxContactUnits || !isCleanText(email, 128))
                return reply(rv::kErrLoginRefused); // 10: the contact information holds wrong data
            const Status st = guarded([&] { return m_province.storeContactInfo(yxdm, telephone, contact, email); });
            return reply(plausible(st) ? st : rv::kErrServerFailed);
        }
        case MsgType::RequestRemoteResult:
        case MsgType::RequestUnivReturn:
        case MsgType::RequestStudentList: {
            const QString pcdm = r.text(8), kldm = r.text(8), jhxz = r.text(8);
            if (!r.atEndOk())
                return false;
            const QString file = scratchFile();
            // The three requests share their fields; the type picks the province call inside the
            // guarded lambda.
            return answerWithPackage(guarded([&] {
                if (type == MsgType::RequestRemoteResult)
                    return m_province.remoteResults(yxdm, pcdm, kldm, jhxz, file);
                if (type == MsgType::RequestUnivReturn)
                    return m_province.auditOpinions(yxdm, pcdm, kldm, jhxz, file);
                return m_province.studentList(yxdm, pcdm, kldm, jhxz, file);
            }),
                file);
        }
        case MsgType::UpLoadResult: {
            const QString pcdm = r.text(8), kldm = r.text(8), jhxz = r.text(8);
            // The announced size is judged by the province's resultUploadAllowed.
            const qint64 size = r.i64();
            if (!r.atEndOk())
                return false;
            // Refused before the package travels: the client then sends nothing.
            const Status allowed
                = guarded([&] { return m_province.resultUploadAllowed(yxdm, pcdm, kldm, jhxz, size); });
            return receiveThen(allowed, size,
                [&](const QString& file) { return m_province.acceptResults(yxdm, pcdm, kldm, jhxz, file); });
        }
        case MsgType::UpLoadModifyPlan:
        case MsgType::UpNameRecruit: {
            const qint64 size = r.i64();
            if (!r.atEndOk())
                return false;
            // For example, a size of 0 or 16 MiB + 1 (16777217 bytes) is refused before Proceed.
            if (size <= 0 || size > kMaxRequestUpload)
                return reply(kRequestRefused); // before the package travels
            // A plan change answers with the number the province returns. A special delivery
            // answers with a package written to a second scratch file, which answerWithPackage
            // also removes.
            return receiveScratch(size, [&](const QString& file) {
                if (type == MsgType::UpLoadModifyPlan) {
                    qint32 number = 0;
                    const Status st = guarded([&] { return m_province.acceptPlanChange(yxdm, file, &number); });
                    return st == rv::kOk ? reply(rv::kOk, FieldWriter().i32(number))
                                         : reply(plausible(st) ? st : rv::kErrServerFailed);
                }
                const QString answer = scratchFile();
                return answerWithPackage(
                    guarded([&] { return m_province.acceptSpecialDelivery(yxdm, file, answer); }), answer);
            });
        }
        case MsgType::RequestMessage: {
            const double newestHeld = r.f64();
            if (!r.atEndOk())
                return false;
            const QString file = scratchFile();
            return answerWithPackage(guarded([&] { return m_province.mailsSince(yxdm, newestHeld, file); }), file);
        }
        case MsgType::UpLoadMessage: {
            const QString pcdm = r.text(8), kldm = r.text(8), jhxz = r.text(8), group = r.text(64);
            const qint64 size = r.i64();
            if (!r.atEndOk())
                return false;
            // The permission is evaluated as an argument before receiveThen runs, so a refusal
            // goes out before any Proceed.
            return receiveThen(
                guarded([&] { return m_province.mailUploadAllowed(yxdm, pcdm, kldm, jhxz, group, size); }), size,
                [&](const QString& file) { return m_province.acceptMail(yxdm, pcdm, kldm, jhxz, group, file); });
        }
        default:
            // Anything else is refused; an upload before its file is sent.
            return reply(rv::kErrRefused);
        }
    }

    OfficeServer& m_server;
    OfficeProvince& m_province;
    QSslSocket& m_socket;
    OfficeServer::Worker& m_worker;
    FrameChannel m_channel;
    // Request id of the exchange being answered; set at each frame read in login() and run().
    quint32 m_id = 0;
    // A copy taken at a successful login; its universityCode scopes all requests after that.
    Account m_account;
    // True only while this session holds its user name in the server's map.
    bool m_claimed = false;
};

// Nothing is loaded or opened until start().
OfficeServer::OfficeServer(OfficeProvince& province, OfficeServerOptions options)
    : m_province(province)
    , m_options(std::move(options))
{
}

OfficeServer::~OfficeServer()
{
    // Joins every thread before the members they use are destroyed.
    stop();
}

bool OfficeServer::start(const QHostAddress& address, quint16 port)
{
    // After stop() the accept thread has been joined, so a stopped server may be started again.
    if (m_acceptThread.joinable()) {
        m_error = QStringLiteral("already started");
        return false;
    }
    m_tls = std::make_unique<Tls>();
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(m_options.certFile, QSsl::Pem);
    if (certs.isEmpty()) {
        m_error = QStringLiteral("no certificate in %1").arg(m_options.certFile);
        return false;
    }
    m_tls->certificate = certs.first();
    m_tls->chain = certs;
    m_tls->key = loadKey(m_options.keyFile);
    if (m_tls->key.isNull()) {
        m_error = QStringLiteral("no usable private key in %1").arg(m_options.keyFile);
        return false;
    }
    // QTemporaryDir removes the folder and its contents when it is replaced or destroyed.
    m_scratch = std::make_unique<QTemporaryDir>();
    if (!m_scratch->isValid()) {
        m_error = QStringLiteral("cannot create a scratch folder");
        return false;
    }
    m_scratchDir = m_scratch->path();
    m_limiter = std::make_unique<ConnectionLimiter>(
        ConnectionLimits { m_options.maxConnections, m_options.maxPendingPerAddress });
    // Reset so that a restarted server's loop runs.
    m_stopping = false;
    std::promise<bool> started;
    std::future<bool> ready = started.get_future();
    // start() blocks on ready until acceptLoop sets the value, so the promise outlives its use;
    // acceptLoop must not touch it after set_value.
    m_acceptThread = std::thread([this, &started, address, port] { acceptLoop(&started, address, port); });
    // Listening failed: m_error is already set and the thread has returned, so it is joined before
    // returning.
    if (!ready.get()) {
        m_acceptThread.join();
        return false;
    }
    return true;
}

void OfficeServer::acceptLoop(std::promise<bool>* started, QHostAddress address, quint16 port)
{
    DescriptorServer server;
    if (!server.listen(address, port)) {
        m_error = server.errorString();
        started->set_value(false);
        return;
    }
    // Recorded before the promise is fulfilled, so address() and port() hold the real values (port
    // 0 resolved) when start() returns.
    m_address = server.serverAddress();
    m_port = server.serverPort();
    started->set_value(true);
    while (!m_stopping.load()) {
        // The 200 ms wait bounds how long a stop takes to be seen; incomingConnection may fill
        // pending during it.
        server.waitForNewConnection(200);
        for (qintptr descriptor : server.pending) {
            reapWorkers(false);
            admit(descriptor);
        }
        server.pending.clear();
        reapWorkers(false);
    }
    server.close();
}

// Gives the connection a thread when the limiter finds it room, ending the connections it
// drops for it.
void OfficeServer::admit(qintptr descriptor)
{
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    QHostAddress from;
    // On failure from stays a null QHostAddress and is passed to the limiter as such.
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&peer), &length) == 0)
        from.setAddress(reinterpret_cast<const sockaddr*>(&peer));
    const ConnectionLimiter::Admission admission = m_limiter->admit(from.toString(), from.isLoopback());
    if (!admission.admitted) {
        ::close(int(descriptor));
        return;
    }
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    w->descriptor = descriptor;
    w->id = admission.id;
    {
        std::lock_guard lock(m_workersMutex);
        // Connections the limiter drops to make room are cancelled here; their threads end at
        // their next wait.
        for (const auto& other : m_workers)
            if (std::find(admission.drop.begin(), admission.drop.end(), other->id) != admission.drop.end())
                other->cancel = true;
        // A connection admitted after stop() set m_stopping starts cancelled, since stop() cancels
        // only the workers it finds after the accept thread is joined.
        if (m_stopping.load())
            w->cancel = true;
        m_workers.push_back(std::move(worker));
    }
    ++m_connections;
    // The limiter release and the count decrement come before done, so a worker is never reaped
    // while it still holds its slot.
    w->thread = std::thread([this, w] {
        serveConnection(w);
        m_limiter->release(w->id);
        --m_connections;
        w->done = true;
    });
}

// The TLS handshake within the login's deadline, in short waits so that a dropped or stopped
// connection ends at once. A wait that runs out is no failure: the peer may be slow, and the
// deadline bounds it (a failed handshake closes the socket).
bool OfficeServer::handshake(QSslSocket& socket, Worker* worker, QDeadlineTimer deadline)
{
    while (!socket.isEncrypted()) {
        const qint64 left = deadline.remainingTime();
        // A worker cancelled by stop or the limiter, a peer gone, or the deadline passed all end
        // the handshake.
        if (left <= 0 || worker->cancel.load() || socket.state() != QAbstractSocket::ConnectedState)
            return false;
        // Waits in slices of at most 200 ms; with 50 ms left it waits 50.
        if (!socket.waitForEncrypted(int(qMin<qint64>(left, 200)))
            && socket.error() == QAbstractSocket::SslHandshakeFailedError)
            return false;
    }
    return true;
}

void OfficeServer::serveConnection(Worker* worker)
{
    // Started before the socket is made, so the TLS handshake counts against loginTimeoutMs.
    const QDeadlineTimer loginDeadline(m_options.loginTimeoutMs);
    QSslSocket socket;
    if (!socket.setSocketDescriptor(worker->descriptor)) {
        ::close(int(worker->descriptor));
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setLocalCertificate(m_tls->certificate);
    config.setLocalCertificateChain(m_tls->chain);
    config.setPrivateKey(m_tls->key);
    // Clients are not asked for certificates; they log in with the proof.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setSslConfiguration(config);
    // Qt's read buffer limit keeps the socket from reading more than two chunk bodies ahead.
    socket.setReadBufferSize(2 * qint64(kMaxChunkBody));
    socket.startServerEncryption();
    if (handshake(socket, worker, loginDeadline)) {
        ConnectionSession session(*this, socket, *worker, loginDeadline);
        session.run();
    }
    // Closes at once; any answer the session meant to send has already been flushed.
    socket.abort();
}

void OfficeServer::reapWorkers(bool all)
{
    // Finished workers are collected under the lock and joined outside it, so admit and other
    // reaps do not wait on a thread's end.
    std::list<std::unique_ptr<Worker>> finished;
    {
        std::lock_guard lock(m_workersMutex);
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            // all is true only from stop(), after every worker has been cancelled.
            if (all || (*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : finished)
        if (w->thread.joinable())
            w->thread.join();
}

void OfficeServer::stop()
{
    // Order: no new accepts, then join the accept thread so no worker can be added, then cancel
    // all workers, then join them. A second call finds nothing left to do.
    m_stopping = true;
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    {
        std::lock_guard lock(m_workersMutex);
        for (const auto& w : m_workers)
            w->cancel = true;
    }
    reapWorkers(true);
}

bool OfficeServer::claimUser(const QString& userName, Worker* worker)
{
    std::lock_guard lock(m_usersMutex);
    // Names are compared lowercased; the same worker claiming again succeeds.
    auto [it, inserted] = m_users.try_emplace(userName.toLower(), worker);
    if (inserted || it->second == worker)
        return true;
    // The holder's thread may not have noticed yet that its peer is gone; the kernel knows.
    if (!peerHasHungUp(it->second->descriptor))
        return false;
    // The old holder is cancelled, and its later releaseUser leaves the name alone because the
    // entry now points to this worker.
    it->second->cancel = true;
    it->second = worker;
    return true;
}

void OfficeServer::releaseUser(const QString& userName, const Worker* worker)
{
    std::lock_guard lock(m_usersMutex);
    auto it = m_users.find(userName.toLower());
    // Only the holding worker can erase the entry, so a release from a connection whose name was
    // taken over has no effect.
    if (it != m_users.end() && it->second == worker)
        m_users.erase(it);
}

} // namespace zelmar::office
