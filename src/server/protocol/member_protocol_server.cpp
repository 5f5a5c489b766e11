/*
 * Runs one member connection: serveOne reads a header through KvapLink, refuses requests that do
 * not fit the state, reads and decrypts the body, and dispatch hands it to one handler that asks
 * MemberServices and writes exactly one reply into the same payload buffer. The state moves from
 * Connected to Idle on a successful login, which also switches the link from the initial key to
 * the session key, and from Idle to Uploading and back inside an opinion upload. Every failure
 * goes through end(), which closes the link once and ends the session registration if addSession
 * succeeded. Handlers return false only through end(), so a false result always stops run().
 */
#include "server/protocol/member_protocol_server.h"

#include "common/codes.h"
#include "common/file_names.h"
#include "common/password_field.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>

#include <limits>
#include <stdexcept>

namespace zelmar::kvap {

namespace {

// Each login reply draws between 17 and 65 random units for the session string, both bounds
// included.
constexpr int kSessionMinUnits = 17;
constexpr int kSessionMaxDrawn = 65;

} // namespace

MemberProtocolServer::MemberProtocolServer(
    ByteChannel& channel, MemberServices& services, const DesKey& initialKey, RandomSource random)
    : m_link(channel)
    , m_services(services)
    , m_random(std::move(random))
{
    m_link.setKey(initialKey);
    // The key is set even when invalid, but the connection is then ended at once, so the first
    // serveOne() returns false.
    if (!initialKey.isValid())
        end("no initial key");
}

MemberProtocolServer::~MemberProtocolServer()
{
    // A connection still open when its object goes away is closed and its registration removed
    // here.
    if (m_open)
        end("connection object destroyed");
}

std::uint32_t MemberProtocolServer::draw(std::uint32_t lowest, std::uint32_t highest)
{
    // An injected source is clamped, so a source that strays out of range still cannot exceed the
    // bounds.
    if (m_random)
        return std::clamp(m_random(lowest, highest), lowest, highest);
    // bounded() excludes its upper limit, so highest + 1 makes highest itself reachable.
    return QRandomGenerator::system()->bounded(lowest, highest + 1);
}

bool MemberProtocolServer::end(const char* reason)
{
    // Only the first call acts and keeps its reason; later calls change nothing and
    // removeSession() runs at most once.
    if (m_open) {
        m_open = false;
        m_closeReason = QString::fromLatin1(reason);
        m_link.close();
        if (m_registered) {
            m_registered = false;
            m_services.removeSession();
        }
    }
    // Always false, so handlers can write return end(...) or sendMessage(...) || end(...).
    return false;
}

void MemberProtocolServer::run()
{
    while (serveOne()) { }
}

bool MemberProtocolServer::serveOne()
{
    if (!m_open)
        return false;
    // Whatever the last request left unread, the next message is bounded from its own start.
    m_link.channel().endFrame();
    // waiting fires before the blocking read and serving after a header arrives, so the listener
    // can tell an idle connection from one being served.
    if (m_hooks.waiting)
        m_hooks.waiting();
    if (!m_link.readHeader())
        return end("connection lost");
    if (m_hooks.serving)
        m_hooks.serving();
    const MsgHeader header = m_link.lastHeader();
    if (m_state == State::Connected && header.type != request::kLogin)
        return end("request before login");
    // Opinion data is only read inside an upload; codes beyond the catalogue are not requests.
    if (header.type == request::kOpinionData || header.type > request::kReceiveFile)
        return end("unknown request code");
    const int plainLen = m_link.readBody();
    // The header tells the two failures apart: a negative announced length versus a body that did
    // not decrypt.
    if (plainLen < 0)
        return end(header.payloadLen < 0 ? "negative payload length" : "Decrypt error!");
    if (!dispatch(header.type, plainLen))
        return false;
    // Keep-alives leave the activity text alone; any other request served while logged in, a
    // successful login included, resets it to the idle text.
    if (header.type != request::kKeepAlive && m_state == State::Idle)
        m_services.setActivity(idleActivityText());
    return true;
}

bool MemberProtocolServer::dispatch(std::uint8_t type, int plainLen)
{
    const QString activity = activityText(type);
    // Login gets no activity text because no member is registered yet.
    if (type != request::kLogin && !activity.isEmpty())
        m_services.setActivity(activity);
    switch (type) {
    case request::kLogin:
        return handleLogin(plainLen);
    case request::kDisconnect:
        return end("member disconnected");
    case request::kKeepAlive:
        if (m_state != State::Idle)
            return end("keep-alive outside the idle state");
        return m_link.sendMessage(reply::kKeepAlive, 0) || end("Encrypt error!");
    case request::kUserState:
        return handleUserState(plainLen);
    case request::kCodeLibrary:
    case request::kPlanLibrary:
        return handleLibrary(type, plainLen);
    case request::kCurrentBatch:
        return handleCurrentBatch(plainLen);
    case request::kExamineeFiles:
        return handleExamineeFiles(plainLen);
    case request::kSendOpinions:
        return handleSendOpinions(plainLen);
    case request::kAllPreferences:
        return handleAllPreferences(plainLen);
    case request::kExamineeImage:
        return handleExamineeImage(plainLen);
    case request::kReceiveFile:
        return handleReceiveFile(plainLen);
    default:
        return end("unknown request code");
    }
}

bool MemberProtocolServer::sendResultOnly(std::uint8_t type, int length, std::uint8_t result)
{
    std::uint8_t* p = m_link.payload();
    std::fill(p, p + length, 0);
    p[0] = result;
    // The reply is zero-filled first because the buffer still holds the request, so none of its
    // bytes can go back out.
    return m_link.sendMessage(type, length) || end("Encrypt error!");
}

bool MemberProtocolServer::handleLogin(int plainLen)
{
    std::uint8_t* p = m_link.payload();
    std::uint8_t result = result::kProtocolViolation;
    DesKey sessionKey;
    // A login in any state but Connected or of the wrong length is a protocol violation; an
    // unknown account or a wrong password is a refusal.
    if (m_state == State::Connected && plainLen == size::kLoginRequest) {
        result = result::kRefused;
        const QString province = readUnits(p, kProvinceUnits);
        const QString user = readUnits(p + 6, kUserNameUnits);
        const AccountLookup account = m_services.findAccount(province, user);
        // A stored password that cannot be decoded refuses the login: it must never pass as
        // the empty password.
        const std::optional<QString> stored
            = account.result == result::kDone ? decryptPasswordField(account.storedPassword) : std::nullopt;
        if (stored) {
            const DesKey passwordKey = stringKey(*stored);
            if (!passwordKey.isValid()) {
                result = result::kProtocolViolation;
            } else if (passwordKey.decrypt(p + 72, 72) == kPasswordBlockBytes
                && readUnits(p + 72, kPasswordUnits) == *stored) {
                const auto n = static_cast<int>(draw(kSessionMinUnits, kSessionMaxDrawn));
                for (int i = 0; i < n; ++i)
                    qToLittleEndian<quint16>(static_cast<quint16>(draw(1, 0xFFFF)), p + 2 + 2 * i);
                qToLittleEndian<quint16>(0, p + 2 + 2 * n);
                // The session key comes from the very string just written, so the member derives
                // the same key after decrypting the reply.
                sessionKey = stringKey(readUnits(p + 2, kSessionMaxUnits));
                if (!sessionKey.isValid() || passwordKey.encrypt(p + 2, kPasswordBlockBytes) != 72) {
                    result = result::kProtocolViolation;
                } else if (m_services.addSession()) {
                    m_registered = true;
                    if (m_hooks.loggedIn)
                        m_hooks.loggedIn();
                    result = result::kDone;
                }
            }
        }
    }
    if (result != result::kDone)
        std::fill(p + 1, p + size::kLoginReply, 0);
    p[0] = result;
    p[1] = 0;
    // The reply still goes out under the initial key; the switch to the session key must follow
    // it, or the member could not read its reply.
    if (!m_link.sendMessage(reply::kLogin, size::kLoginReply))
        return end("Encrypt error!");
    if (result != result::kDone)
        return end("login refused");
    m_state = State::Idle;
    m_link.setKey(sessionKey);
    return true;
}

bool MemberProtocolServer::handleUserState(int plainLen)
{
    UserStateInfo info;
    // A non-empty body leaves info at its default, so the reply carries the refusal code and no
    // flags.
    if (plainLen == 0)
        info = m_services.userState();
    std::uint8_t* p = m_link.payload();
    // A wrong length is answered with 1 here, not 11.
    const bool done = info.result == result::kDone;
    p[0] = done ? result::kDone : result::kRefused;
    p[1] = done && info.newCodeLibrary ? 1 : 0;
    p[2] = done && info.newPlanLibrary ? 1 : 0;
    return m_link.sendMessage(reply::kUserState, size::kUserStateReply) || end("Encrypt error!");
}

bool MemberProtocolServer::sendFileReady(const FileOffer& offer)
{
    std::uint8_t* p = m_link.payload();
    std::fill(p, p + size::kFileReadyRecord, 0);
    std::uint8_t result = offer.result;
    // A successful offer is turned into a refusal when its name is empty, has kFileNameUnits units
    // or more, or its size does not fit in 32 bits.
    if (result == result::kDone
        && (offer.name.isEmpty() || offer.name.size() >= kFileNameUnits
            || offer.size > std::numeric_limits<std::int32_t>::max()))
        result = result::kRefused;
    p[0] = result;
    if (result == result::kDone) {
        p[1] = offer.folder;
        writeUnits(p + 2, kFileNameUnits, offer.name);
        // Name at offset 2, size at offset 132; a negative size is sent as 0.
        writeInt32(p + 132, static_cast<std::int32_t>(std::max<std::int64_t>(offer.size, 0)));
    }
    return m_link.sendMessage(reply::kFileReady, size::kFileReadyRecord) || end("Encrypt error!");
}

bool MemberProtocolServer::handleLibrary(std::uint8_t type, int plainLen)
{
    if (plainLen != 0)
        return sendResultOnly(reply::kFileReady, size::kFileReadyRecord, result::kProtocolViolation);
    return sendFileReady(type == request::kCodeLibrary ? m_services.codeLibrary() : m_services.planLibrary());
}

bool MemberProtocolServer::handleCurrentBatch(int plainLen)
{
    if (plainLen != 0)
        return sendResultOnly(reply::kCurrentBatch, size::kCurrentBatchReply, result::kProtocolViolation);
    const CurrentBatchInfo info = m_services.currentBatch();
    // An empty batch code has no first character to send.
    if (info.result != result::kDone || info.batch.isEmpty() || info.batch.at(0).unicode() == 0)
        return sendResultOnly(reply::kCurrentBatch, size::kCurrentBatchReply,
            info.result == result::kDone ? result::kRefused : info.result);
    std::uint8_t* p = m_link.payload();
    p[0] = result::kDone;
    p[1] = 0;
    // Only the first unit of the batch code goes out, in a two-unit field at offset 2.
    writeUnits(p + 2, 2, info.batch.left(1));
    return m_link.sendMessage(reply::kCurrentBatch, size::kCurrentBatchReply) || end("Encrypt error!");
}

bool MemberProtocolServer::handleExamineeFiles(int plainLen)
{
    if (plainLen != size::kExamineeFilesRequest)
        return sendResultOnly(reply::kFileReady, size::kFileReadyRecord, result::kProtocolViolation);
    const std::uint8_t* p = m_link.payload();
    const TrackCodes track = TrackCodes::read(p);
    // The codes name the member's package and lock: nothing but real codes goes further.
    if (!isTrackCode(track.pcdm) || !isTrackCode(track.kldm) || !isTrackCode(track.jhxz))
        return sendResultOnly(reply::kFileReady, size::kFileReadyRecord, result::kRefused);
    // The held serial at offset 12 follows the track codes at the start of the body.
    return sendFileReady(m_services.examineeFiles(track, readInt32(p + 12)));
}

bool MemberProtocolServer::handleSendOpinions(int plainLen)
{
    if (plainLen != size::kSendOpinionsRequest)
        return sendResultOnly(reply::kAck, size::kAck, result::kProtocolViolation);
    const std::uint8_t* p = m_link.payload();
    const TrackCodes track = TrackCodes::read(p);
    const std::int32_t serial = readInt32(p + 12);
    const std::int32_t size = readInt32(p + 16);
    OpinionStart start;
    const bool known = isTrackCode(track.pcdm) && isTrackCode(track.kldm) && isTrackCode(track.jhxz);
    // The announced size is checked against maxOpinionBytes() before beginOpinions() is called, so
    // no sink is made for a package that is too large.
    if (known && size >= 0 && static_cast<std::int64_t>(size) <= m_services.maxOpinionBytes()) {
        start = m_services.beginOpinions(track, serial, size);
        if (start.result == result::kDone && !start.sink)
            start.result = result::kRefused;
    }
    if (start.result != result::kDone)
        return sendResultOnly(reply::kAck, size::kAck, start.result == result::kDone ? result::kRefused : start.result);
    // From here every path either commits or aborts the sink exactly once.
    if (!sendResultOnly(reply::kAck, size::kAck, result::kDone)) {
        start.sink->abort();
        return false;
    }

    // The upload body comes as a second message read here; a separate kOpinionData message is
    // refused by serveOne.
    m_state = State::Uploading;
    if (!m_link.readHeader()) {
        start.sink->abort();
        return end("connection lost during upload");
    }
    const MsgHeader data = m_link.lastHeader();
    std::uint8_t final = result::kRefused;
    // The data message must announce exactly the size accepted in the first request.
    if (data.type != request::kOpinionData || data.payloadLen != size) {
        // The member announced something else: nothing is read, the upload fails.
        start.sink->abort();
    } else {
        bool taken = true;
        OpinionSink* sink = start.sink.get();
        // Each chunk goes straight to the sink as it arrives; taken carries back whether the sink
        // accepted them.
        const bool read = m_link.receiveChunks(
            size, [sink](const std::uint8_t* bytes, int n) { return sink->write(bytes, n); }, &taken);
        if (!read) {
            sink->abort();
            return end("connection lost during upload");
        }
        if (taken) {
            final = sink->commit();
        } else {
            sink->abort();
        }
    }
    m_state = State::Idle;
    // The state returns to Idle before the final acknowledgement, which carries commit()'s result
    // or a refusal.
    return sendResultOnly(reply::kAck, size::kAck, final);
}

bool MemberProtocolServer::isValidExamineeNumber(const QString& ksh)
{
    if (ksh.isEmpty() || ksh.size() > 14)
        return false;
    for (const QChar c : ksh) {
        const char16_t u = c.unicode();
        // Only code units in the ASCII ranges pass: "A1b2" is valid, "A-1" is not, and so is any
        // name of 15 or more units.
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z')))
            return false;
    }
    return true;
}

bool MemberProtocolServer::handleAllPreferences(int plainLen)
{
    if (plainLen != size::kAllPreferencesRequest)
        return sendResultOnly(reply::kFileReady, size::kFileReadyRecord, result::kProtocolViolation);
    const QString ksh = readUnits(m_link.payload(), kExamineeNumberUnits);
    if (!isValidExamineeNumber(ksh))
        return sendResultOnly(reply::kFileReady, size::kFileReadyRecord, result::kDataUnavailable);
    return sendFileReady(m_services.allPreferences(ksh));
}

bool MemberProtocolServer::handleExamineeImage(int plainLen)
{
    if (plainLen != size::kExamineeImageRequest)
        return sendResultOnly(reply::kFileReady, size::kFileReadyRecord, result::kProtocolViolation);
    const QString ksh = readUnits(m_link.payload(), kExamineeNumberUnits);
    const int kind = m_link.payload()[30];
    // The kind byte at offset 30 is unsigned, so only its upper bound needs checking.
    if (kind >= kImageKinds || !isValidExamineeNumber(ksh))
        return sendResultOnly(reply::kFileReady, size::kFileReadyRecord, result::kDataUnavailable);
    return sendFileReady(m_services.examineeImage(ksh, kind));
}

QString MemberProtocolServer::resolveRequestedFile(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || name.isEmpty())
        return {};
    QString path = name;
    // "a\\b.txt" becomes "a/b.txt" and splits into "a" and "b.txt"; a leading slash is refused
    // before any part is checked.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.startsWith(QLatin1Char('/')))
        return {};
    const QStringList parts = path.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (!isSafeEntryName(part))
            return {};
    }
    QString current = folder;
    try {
        for (const QString& part : parts) {
            // The path is walked one entry at a time from folder, and every step must exist.
            current = resolveEntry(current, part);
            // A symbolic link anywhere on the way could lead out of the folder.
            if (current.isEmpty() || QFileInfo(current).isSymLink())
                return {};
        }
    } catch (const std::exception&) {
        // Any exception while walking refuses the request instead of ending the connection.
        return {};
    }
    return QFileInfo(current).isFile() ? current : QString();
}

bool MemberProtocolServer::handleReceiveFile(int plainLen)
{
    QFile file;
    std::int64_t remaining = 0;
    if (plainLen == size::kFileReadyRecord) {
        const std::uint8_t* p = m_link.payload();
        // Any non-zero flag byte selects the download folder; zero selects the server folder.
        const std::uint8_t folderFlag = p[0] != 0 ? kDownloadFolder : kServerFolder;
        const QString name = readUnits(p + 2, kFileNameUnits);
        const std::int32_t offset = readInt32(p + 132);
        const QString path = resolveRequestedFile(m_services.folderPath(folderFlag), name);
        // A negative offset is never used to seek: it announces nothing.
        if (offset >= 0 && !path.isEmpty()) {
            file.setFileName(path);
            if (file.open(QIODevice::ReadOnly)) {
                // The bytes left after the offset, floored at 0: a 1000-byte file at offset 600
                // sends 400, and an offset past the end sends nothing.
                remaining = std::max<std::int64_t>(0, file.size() - offset);
                if (remaining > std::numeric_limits<std::int32_t>::max() || (remaining > 0 && !file.seek(offset)))
                    remaining = 0;
            }
        }
    }
    // Every failure above leaves remaining at 0, so a refused request is answered as an empty
    // file, not as an error code.
    if (!m_link.sendHeaderOnly(reply::kFileData, static_cast<std::int32_t>(remaining)))
        return end("connection lost");
    if (!m_link.sendChunks(file, remaining))
        return end(remaining > 0 ? "file transfer failed" : "connection lost");
    return true;
}

} // namespace zelmar::kvap
