// The leader service protocol on a real loopback connection: the listener's threads on one
// side, a member written at byte level (or the member-side client) on the other.
#include "fake_member_services.h"
#include "server/protocol/member_protocol_client.h"
#include "server/protocol/member_protocol_listener.h"

#include <QBuffer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include <chrono>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

using namespace zelmar::kvap;
using zelmar::kvap::testing::FakeServices;
using zelmar::kvap::testing::FakeWorld;

namespace {

// Five seconds bounds every wait here: connecting, each socket read, the listener's read time-out,
// stopping the listener, and eventually(), which polls 500 times at 10 ms.
constexpr int kWaitMs = 5000;

// Builds the fixed-size header with the codec's own writer, so the same bytes serve both to send a
// request and to compare a reply's header byte for byte.
QByteArray headerBytes(std::uint8_t type, std::uint8_t transId, std::uint8_t u1, std::uint8_t u2, std::int32_t len)
{
    QByteArray h(kHeaderSize, '\0');
    MsgHeader { type, transId, u1, u2, len }.write(reinterpret_cast<std::uint8_t*>(h.data()));
    return h;
}

// The body of a frame: min(len, 511) bytes of plain enciphered under key.
QByteArray body(const DesKey& key, QByteArray plain)
{
    // n is the plaintext length; the buffer is then grown to the cipher length and enciphered in
    // place, which the tests below show turns 0 into 8, 66 into 72, 136 into 144 and 511 into 512
    // bytes.
    const int n = static_cast<int>(plain.size());
    plain.resize(cipherLength(n));
    key.encrypt(reinterpret_cast<std::uint8_t*>(plain.data()), n);
    return plain;
}

// The header carries len unchanged, even when negative or huge, while the body is built from a
// clamped count; transId defaults to 0x10 so a reply can be told apart from the login's.
QByteArray frame(std::uint8_t type, std::int32_t len, const DesKey& key, std::uint8_t transId = 0x10)
{
    // Clamping to 0..kMaxPlainBody gives the INT32_MAX frame 511 plaintext and 512 cipher bytes; a
    // negative len sends the header alone, with no body.
    const int plain = std::clamp(len, 0, kMaxPlainBody);
    return headerBytes(type, transId, 0, 0, len) + (len < 0 ? QByteArray() : body(key, QByteArray(plain, '\0')));
}

// Returns fewer than n bytes when nothing arrives within kWaitMs; callers compare the size instead
// of relying on a failure signal.
QByteArray readExactly(QTcpSocket& socket, qint64 n)
{
    QByteArray out;
    while (out.size() < n) {
        // Waiting only when the buffer is empty keeps bytes already received from being held back
        // behind a needless five-second wait.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(kWaitMs))
            break;
        out += socket.read(n - out.size());
    }
    return out;
}

// True when the leader closes the connection (whatever it sent before that is dropped).
bool closedByLeader(QTcpSocket& socket)
{
    // Incoming bytes are read and thrown away so the socket keeps processing and notices the
    // close; the 200 ms waits and the deadline bound the loop at about kWaitMs.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (socket.state() == QAbstractSocket::ConnectedState && std::chrono::steady_clock::now() < until) {
        socket.waitForReadyRead(200);
        socket.readAll();
    }
    return socket.state() != QAbstractSocket::ConnectedState;
}

// A 150 ms quiet window after a reply shows that the leader sent exactly the expected bytes, with
// no trailing extra block.
bool nothingMoreArrives(QTcpSocket& socket)
{
    return !socket.waitForReadyRead(150) && socket.bytesAvailable() == 0;
}

// Up to 500 checks 10 ms apart, then one final check, so a condition set on a connection thread
// has about kWaitMs to become true.
template<typename Pred> bool eventually(Pred pred)
{
    for (int i = 0; i < kWaitMs / 10; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// A member connection through the member-side client.
struct Member {
    // Records whether the connection succeeded instead of asserting; callers check connected
    // before relying on it.
    explicit Member(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        connected = socket.waitForConnected(kWaitMs);
    }
    QTcpSocket socket;
    bool connected = false;
    // Declared after socket, so the channel and the client are built over an existing socket;
    // reads through the channel wait up to kWaitMs.
    SocketChannel channel { socket, kWaitMs };
    MemberProtocolClient client { channel };
};

class ProtocolLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The world's temporary directory must exist, because the download and upload tests put
        // files under it.
        ASSERT_TRUE(world.dir.isValid());
        world.addAccount(QStringLiteral("m1"), QStringLiteral("pw1"));
        // The second account has a non-ASCII password, which the login tests use to check raw unit
        // encoding.
        world.addAccount(QStringLiteral("m2"), QStringLiteral("密码二"));
        startListener({});
    }
    // Every test must leave the listener able to stop within kWaitMs, including tests that leave
    // connections open.
    void TearDown() override { EXPECT_TRUE(listener->stop(kWaitMs)); }

    // Any earlier listener is stopped before a new one is made; each accepted connection gets its
    // own FakeServices over the shared world, and port 0 lets the system choose a free port, read
    // back through port().
    void startListener(MemberProtocolServer::RandomSource random)
    {
        if (listener)
            listener->stop(kWaitMs);
        listener = std::make_unique<MemberProtocolListener>(
            [this](const QString&, quint64) { return std::make_unique<FakeServices>(world); });
        listener->setReadTimeout(kWaitMs);
        listener->setRandomSource(std::move(random));
        ASSERT_TRUE(listener->listen(QHostAddress::LocalHost, 0)) << listener->errorString().toStdString();
    }

    // Uses EXPECT instead of ASSERT so it can return the member; the 99 fallback keeps an empty
    // outcome from being dereferenced.
    std::unique_ptr<Member> loggedIn(
        const QString& user = QStringLiteral("m1"), const QString& pw = QStringLiteral("pw1"))
    {
        auto m = std::make_unique<Member>(listener->port());
        EXPECT_TRUE(m->connected);
        const auto outcome = m->client.login(QStringLiteral("11"), user, pw);
        EXPECT_TRUE(outcome.has_value()) << m->client.errorString().toStdString();
        EXPECT_EQ(outcome ? outcome->result : 99, result::kDone);
        return m;
    }

    // A login written byte by byte with the codec's primitives only. Returns the session key,
    // or an invalid key when the result is not 0 (the result goes to *result).
    DesKey rawLogin(QTcpSocket& socket, const QString& user, const QString& password, std::uint8_t* result = nullptr,
        std::uint8_t transId = 0x01, std::uint8_t u1 = 0, std::uint8_t u2 = 0)
    {
        // Body layout: province units at offset 0, user name at 6 and password at 72. The password
        // block is first enciphered under a key made from the password itself, then the whole body
        // goes under the initial key.
        QByteArray p(size::kLoginRequest, '\0');
        auto* b = reinterpret_cast<std::uint8_t*>(p.data());
        writeUnits(b, kProvinceUnits, QStringLiteral("11"));
        writeUnits(b + 6, kUserNameUnits, user);
        writeUnits(b + 72, kPasswordUnits, password);
        const DesKey pwKey = stringKey(password);
        pwKey.encrypt(b + 72, kPasswordBlockBytes);
        socket.write(headerBytes(request::kLogin, transId, u1, u2, size::kLoginRequest) + body(initialKey(), p));
        // A login reply is always read as the header plus 80 cipher bytes; a short read means the
        // leader closed or stayed silent, and gives an invalid key.
        const QByteArray reply = readExactly(socket, kHeaderSize + 80);
        if (reply.size() != kHeaderSize + 80)
            return {};
        // The reply must echo the request's transaction id and both following header bytes, and
        // announce size::kLoginReply.
        EXPECT_EQ(reply.left(kHeaderSize), headerBytes(reply::kLogin, transId, u1, u2, size::kLoginReply));
        QByteArray plain = reply.mid(kHeaderSize);
        // decrypt returns the plaintext length it recovered, which must equal the announced reply
        // size.
        EXPECT_EQ(initialKey().decrypt(reinterpret_cast<std::uint8_t*>(plain.data()), 80), size::kLoginReply);
        if (result)
            *result = static_cast<std::uint8_t>(plain.at(0));
        // A non-zero result carries no session block, so nothing past the result byte is read.
        if (plain.at(0) != 0)
            return {};
        auto* r = reinterpret_cast<std::uint8_t*>(plain.data());
        // The session string starts at offset 2 and is enciphered under the password key, not the
        // initial key; both sides then derive the session key from that string.
        EXPECT_EQ(pwKey.decrypt(r + 2, 72), kPasswordBlockBytes);
        return stringKey(readUnits(r + 2, kSessionMaxUnits));
    }

    FakeWorld world;
    std::unique_ptr<MemberProtocolListener> listener;
};

// The login uses transId 0xA5 and header bytes 0x5A and 0xC3, so the echo check in rawLogin covers
// values that a zero-filled default would miss.
TEST_F(ProtocolLoopback, RepliesEchoHeaderBytesOneToThreeAndKeepAliveSendsEightCipherBytes)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, listener->port());
    ASSERT_TRUE(s.waitForConnected(kWaitMs));
    const DesKey session = rawLogin(s, QStringLiteral("m1"), QStringLiteral("pw1"), nullptr, 0xA5, 0x5A, 0xC3);
    ASSERT_TRUE(session.isValid());
    ASSERT_TRUE(nothingMoreArrives(s));

    // An empty keep-alive still sends one full cipher block, and the reply holds 8 cipher bytes
    // that decipher to zero plaintext bytes.
    s.write(headerBytes(request::kKeepAlive, 0x17, 0x00, 0xFF, 0) + body(session, {}));
    const QByteArray reply = readExactly(s, kHeaderSize + 8);
    ASSERT_EQ(reply.size(), kHeaderSize + 8);
    EXPECT_EQ(reply.left(kHeaderSize), headerBytes(reply::kKeepAlive, 0x17, 0x00, 0xFF, 0));
    QByteArray cipher = reply.mid(kHeaderSize);
    EXPECT_EQ(session.decrypt(reinterpret_cast<std::uint8_t*>(cipher.data()), 8), 0);
    EXPECT_TRUE(nothingMoreArrives(s));

    // Replies of 3 and 136 bytes travel as 8 and 144 cipher bytes.
    s.write(headerBytes(request::kUserState, 0x21, 1, 2, 0) + body(session, {}));
    // The header announces 3 bytes while 8 cipher bytes arrive, and 136 bytes become 144; reading
    // exactly those sizes is checked by nothingMoreArrives.
    QByteArray state = readExactly(s, kHeaderSize + 8);
    EXPECT_EQ(state.left(kHeaderSize), headerBytes(reply::kUserState, 0x21, 1, 2, 3));
    s.write(headerBytes(request::kCodeLibrary, 0x22, 3, 4, 0) + body(session, {}));
    QByteArray ready = readExactly(s, kHeaderSize + 144);
    EXPECT_EQ(ready.left(kHeaderSize), headerBytes(reply::kFileReady, 0x22, 3, 4, 136));
    EXPECT_TRUE(nothingMoreArrives(s));
}

// After each frame the same connection must answer the next keep-alive with the right transaction
// id, so a body read at a wrong length would show up in the following reply.
TEST_F(ProtocolLoopback, RequestBodiesAreReadAtTheirCipherLength)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, listener->port());
    ASSERT_TRUE(s.waitForConnected(kWaitMs));
    const DesKey session = rawLogin(s, QStringLiteral("m1"), QStringLiteral("pw1"));
    ASSERT_TRUE(session.isValid());
    // Keep-alive takes any length; a body read one byte short or long would break the next
    // request on the same connection. Above 511 only 511 plaintext bytes (512 cipher) follow.
    const std::int32_t lengths[] = { 0, 66, 511, 512, 600, std::numeric_limits<std::int32_t>::max(), 7 };
    const int expectedCipher[] = { 8, 72, 512, 512, 512, 512, 8 };
    // Each frame gets a fresh id (0x41, 0x42 and so on) so every reply is matched to its own
    // request.
    std::uint8_t id = 0x40;
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        const QByteArray f = frame(request::kKeepAlive, lengths[i], session, ++id);
        ASSERT_EQ(f.size(), kHeaderSize + expectedCipher[i]);
        s.write(f);
        const QByteArray reply = readExactly(s, kHeaderSize + 8);
        EXPECT_EQ(reply.left(kHeaderSize), headerBytes(reply::kKeepAlive, id, 0, 0, 0)) << lengths[i];
    }
    EXPECT_TRUE(nothingMoreArrives(s));
}

// Each wrong length gets a reply of the normal type and size, whose first byte is the result code;
// the connection must stay usable for the next case.
TEST_F(ProtocolLoopback, WrongPayloadLengthIsAnsweredAndTheConnectionStays)
{
    auto m = loggedIn();
    struct Case {
        std::uint8_t request;
        std::int32_t len;
        std::uint8_t reply;
        int replyLen;
        std::uint8_t result;
    };
    const Case cases[] = {
        { request::kUserState, 1, reply::kUserState, 3, result::kRefused }, // 1, not 11, here
        { request::kCodeLibrary, 4, reply::kFileReady, 136, result::kProtocolViolation },
        { request::kPlanLibrary, 136, reply::kFileReady, 136, result::kProtocolViolation },
        { request::kCurrentBatch, 2, reply::kCurrentBatch, 6, result::kProtocolViolation },
        { request::kExamineeFiles, 15, reply::kFileReady, 136, result::kProtocolViolation },
        { request::kExamineeFiles, 17, reply::kFileReady, 136, result::kProtocolViolation },
        { request::kSendOpinions, 19, reply::kAck, 1, result::kProtocolViolation },
        { request::kAllPreferences, 32, reply::kFileReady, 136, result::kProtocolViolation },
        { request::kExamineeImage, 30, reply::kFileReady, 136, result::kProtocolViolation },
        { request::kExamineeImage, 600, reply::kFileReady, 136, result::kProtocolViolation },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m->client.sendRequest(c.request, c.len));
        const auto reply = m->client.readReply();
        ASSERT_TRUE(reply.has_value()) << int(c.request);
        EXPECT_EQ(reply->header.type, c.reply);
        ASSERT_EQ(reply->payload.size(), c.replyLen) << int(c.request);
        EXPECT_EQ(reply->payload.at(0), char(c.result)) << int(c.request) << " len " << c.len;
    }
    // A file request of the wrong length announces no bytes.
    ASSERT_TRUE(m->client.sendRequest(request::kReceiveFile, 135));
    // A wrong-length file request gets a file-data header that announces no bytes, so only the
    // header is read; the keep-alive then shows that the stream is still in step.
    const auto data = m->client.readHeaderOnly();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->type, reply::kFileData);
    EXPECT_EQ(data->payloadLen, 0);
    EXPECT_TRUE(m->client.keepAlive());
    // Nothing was uploaded, so the wrong-length opinion request did not start an upload.
    EXPECT_EQ(world.uploaded.size(), 0);
}

// Each case uses a fresh socket and logs in first only when login is set; otherwise session stays
// default-built and invalid, and only the initial key is used.
TEST_F(ProtocolLoopback, FramesThatEndTheConnection)
{
    const DesKey initial = initialKey();
    struct Case {
        const char* what;
        bool login;
        std::function<QByteArray(const DesKey& session)> bytes;
    };
    const Case cases[] = {
        { "request before login", false, [&](const DesKey&) { return frame(request::kUserState, 0, initial); } },
        { "keep-alive before login", false, [&](const DesKey&) { return frame(request::kKeepAlive, 0, initial); } },
        { "login of the wrong length", false, [&](const DesKey&) { return frame(request::kLogin, 143, initial); } },
        { "login body that does not decipher", false,
            [&](const DesKey&) { return headerBytes(request::kLogin, 1, 0, 0, 144) + QByteArray(152, '\x5c'); } },
        { "negative length", true, [](const DesKey& k) { return frame(request::kKeepAlive, -1, k); } },
        { "most negative length", true,
            [](const DesKey& k) { return frame(request::kUserState, std::numeric_limits<std::int32_t>::min(), k); } },
        { "unknown code 13", true, [](const DesKey& k) { return frame(13, 0, k); } },
        { "unknown code 255", true, [](const DesKey& k) { return frame(255, 0, k); } },
        { "opinion data outside an upload", true, [](const DesKey&) { return headerBytes(9, 1, 0, 0, 100); } },
        { "body under another key", true, [&](const DesKey&) { return frame(request::kUserState, 0, initial); } },
        { "second login", true, [](const DesKey& k) { return frame(request::kLogin, 144, k); } },
        { "disconnect", true, [](const DesKey& k) { return frame(request::kDisconnect, 3, k); } },
        { "short header then end", true, [](const DesKey&) { return QByteArray("\x03\x01\x00", 3); } },
        { "short body then end", true,
            [](const DesKey&) { return headerBytes(request::kUserState, 1, 0, 0, 0) + QByteArray(5, '\0'); } },
    };
    for (const Case& c : cases) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, listener->port());
        ASSERT_TRUE(s.waitForConnected(kWaitMs));
        DesKey session;
        if (c.login) {
            session = rawLogin(s, QStringLiteral("m1"), QStringLiteral("pw1"));
            ASSERT_TRUE(session.isValid()) << c.what;
        }
        s.write(c.bytes(session));
        s.flush();
        // For the two short cases the member closes its side, so the leader meets end of stream in
        // the middle of a header or a body.
        if (QByteArray(c.what).startsWith("short"))
            s.disconnectFromHost();
        EXPECT_TRUE(closedByLeader(s)) << c.what;
        // The member's registration goes with its connection.
        EXPECT_TRUE(eventually([&] { return world.sessionCount() == 0 && listener->connectionCount() == 0; }))
            << c.what;
    }
}

// Extra accounts written straight into the world under its mutex: one whose stored flag is false,
// one with an undecodable password field, and one stored with province "12" while rawLogin always
// sends "11".
TEST_F(ProtocolLoopback, LoginRefusalsCloseTheConnection)
{
    {
        std::lock_guard lock(world.mutex);
        world.accounts[QStringLiteral("off")]
            = { QStringLiteral("11"), encryptPasswordField(QStringLiteral("x")), false };
        // A stored field that cannot be decoded must not pass as the empty password.
        world.accounts[QStringLiteral("broken")] = { QStringLiteral("11"), QStringLiteral("00FF"), true };
        world.accounts[QStringLiteral("other")]
            = { QStringLiteral("12"), encryptPasswordField(QStringLiteral("x")), true };
    }
    struct Case {
        QString user;
        QString password;
    };
    // Wrong password, empty password, unknown user, the three accounts above; every case must get
    // a refusal and then a closed connection.
    const Case cases[] = { { QStringLiteral("m1"), QStringLiteral("pw2") }, { QStringLiteral("m1"), QString() },
        { QStringLiteral("nobody"), QStringLiteral("x") }, { QStringLiteral("off"), QStringLiteral("x") },
        { QStringLiteral("broken"), QString() }, { QStringLiteral("other"), QStringLiteral("x") } };
    for (const Case& c : cases) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, listener->port());
        ASSERT_TRUE(s.waitForConnected(kWaitMs));
        // 0xEE is not a result code, so a reply that was never parsed cannot pass as a refusal.
        std::uint8_t result = 0xEE;
        EXPECT_FALSE(rawLogin(s, c.user, c.password, &result).isValid());
        EXPECT_EQ(result, result::kRefused) << c.user.toStdString();
        EXPECT_TRUE(closedByLeader(s)) << c.user.toStdString();
    }
    // No refused login may leave a registration behind.
    EXPECT_EQ(world.sessionCount(), 0);
    // Non-ASCII passwords go as raw units.
    auto m = loggedIn(QStringLiteral("m2"), QStringLiteral("密码二"));
    EXPECT_TRUE(m->client.keepAlive());
}

TEST_F(ProtocolLoopback, SecondLoginOfTheSameMemberIsRefused)
{
    // The second connection is refused while the first login of m1 stays registered and working;
    // logging in another member is not affected.
    auto first = loggedIn();
    Member second(listener->port());
    const auto outcome = second.client.login(QStringLiteral("11"), QStringLiteral("m1"), QStringLiteral("pw1"));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->result, result::kRefused);
    EXPECT_TRUE(closedByLeader(second.socket));
    EXPECT_TRUE(first->client.keepAlive());
    auto otherMember = loggedIn(QStringLiteral("m2"), QStringLiteral("密码二"));
    EXPECT_EQ(world.sessionCount(), 2);

    // After m1 disconnects, its registration is dropped on the leader's thread, so the test waits
    // before logging m1 in again.
    first->client.disconnect();
    ASSERT_TRUE(eventually([&] { return world.sessionCount() == 1; }));
    auto again = loggedIn();
    EXPECT_TRUE(again->client.keepAlive());
}

TEST_F(ProtocolLoopback, SessionStringHasMinOfDrawnLengthAnd33Units)
{
    // The random source returns the drawn value for the draw between 17 and 65, taken here as the
    // length, and the highest value for every other draw; the session string must then hold
    // min(drawn, 33) units of 0xFFFF, so 65 gives 33 units.
    for (const std::uint32_t drawn : { 17u, 32u, 33u, 34u, 65u }) {
        // Unit values are drawn at their highest so that none is ever zero by construction.
        startListener([drawn](std::uint32_t lowest, std::uint32_t highest) {
            return highest == 65 && lowest == 17 ? drawn : highest;
        });
        auto m = std::make_unique<Member>(listener->port());
        const auto outcome = m->client.login(QStringLiteral("11"), QStringLiteral("m1"), QStringLiteral("pw1"));
        ASSERT_TRUE(outcome && outcome->result == result::kDone);
        EXPECT_EQ(outcome->sessionString, QString(std::min<int>(drawn, 33), QChar(0xFFFF))) << drawn;
        // A keep-alive succeeds only when the member derived the same session key as the leader.
        EXPECT_TRUE(m->client.keepAlive()) << drawn; // both sides agree on the session key
        m->client.disconnect();
        ASSERT_TRUE(eventually([&] { return world.sessionCount() == 0; }));
    }
    startListener({});
    // With the default random source, five rounds of login and disconnect each leave no
    // registration, while a probe connection that never logs in stays open during the disconnect.
    for (int i = 0; i < 5; ++i) {
        auto m = loggedIn();
        Member probe(listener->port());
        m->client.disconnect();
        ASSERT_TRUE(eventually([&] { return world.sessionCount() == 0; }));
    }
}

TEST_F(ProtocolLoopback, DownloadFromOffsetsAtInsideAndBeyondTheFile)
{
    // A 1500-byte file whose name the fake services offer as the code library for m1.
    const QByteArray content = FakeWorld::writePatternFile(world.serverDir + QStringLiteral("/TMP_DMK_m1.ZIP"), 1500);
    auto m = loggedIn();
    const auto offer = m->client.codeLibrary();
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->name, QStringLiteral("TMP_DMK_m1.ZIP"));
    struct Case {
        std::int32_t offset;
        qint64 expected;
    };
    // The bytes returned are 1500 minus the offset inside the file, for example 1022 gives 478; an
    // offset at or past the end, or a negative one, gives zero bytes.
    for (const Case c : { Case { 0, 1500 }, Case { 700, 800 }, Case { 1022, 478 }, Case { 1499, 1 }, Case { 1500, 0 },
             Case { 4000, 0 }, Case { -5, 0 }, Case { std::numeric_limits<std::int32_t>::min(), 0 } }) {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        const auto got = m->client.receiveFile(kServerFolder, offer->name, c.offset, sink);
        ASSERT_TRUE(got.has_value()) << c.offset << m->client.errorString().toStdString();
        EXPECT_EQ(*got, c.expected) << c.offset;
        EXPECT_EQ(sink.data(), c.expected ? content.mid(c.offset) : QByteArray()) << c.offset;
    }
    // After all eight downloads the connection is still in step.
    EXPECT_TRUE(m->client.keepAlive());
}

TEST_F(ProtocolLoopback, DownloadChunksAre511BytesEachEncipheredOnItsOwn)
{
    const QByteArray content = FakeWorld::writePatternFile(world.serverDir + QStringLiteral("/f.bin"), 1500);
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, listener->port());
    ASSERT_TRUE(s.waitForConnected(kWaitMs));
    const DesKey session = rawLogin(s, QStringLiteral("m1"), QStringLiteral("pw1"));
    ASSERT_TRUE(session.isValid());
    // The file-ready record carries the name at offset 2 and is otherwise zero-filled.
    QByteArray req(size::kFileReadyRecord, '\0');
    writeUnits(reinterpret_cast<std::uint8_t*>(req.data()) + 2, kFileNameUnits, QStringLiteral("f.bin"));
    s.write(headerBytes(request::kReceiveFile, 0x33, 0, 0, 136) + body(session, req));
    // The file-data header announces the whole 1500 bytes before any chunk arrives.
    EXPECT_EQ(readExactly(s, kHeaderSize), headerBytes(reply::kFileData, 0x33, 0, 0, 1500));
    QByteArray received;
    // 1500 bytes arrive as 511 + 511 + 478, each chunk its own cipher block run (512, 512 and 480
    // bytes) deciphered separately.
    for (const int plain : { 511, 511, 478 }) {
        QByteArray chunk = readExactly(s, cipherLength(plain));
        ASSERT_EQ(chunk.size(), cipherLength(plain));
        ASSERT_EQ(session.decrypt(reinterpret_cast<std::uint8_t*>(chunk.data()), cipherLength(plain)), plain);
        received += chunk.left(plain);
    }
    EXPECT_EQ(received, content);
    EXPECT_TRUE(nothingMoreArrives(s));
}

// secret.txt lies in the world directory, outside both served folders, and must never be
// reachable; the other two files are inside them.
TEST_F(ProtocolLoopback, FileNamesNeverLeaveTheirFolder)
{
    FakeWorld::writePatternFile(world.dir.path() + QStringLiteral("/secret.txt"), 100);
    FakeWorld::writePatternFile(world.serverDir + QStringLiteral("/ok.zip"), 10);
    FakeWorld::writePatternFile(world.downloadDir + QStringLiteral("/BMB/1234.jpg"), 20);
    auto m = loggedIn();
    struct Case {
        std::uint8_t folder;
        QString name;
        qint64 expected;
    };
    const Case cases[] = {
        { kServerFolder, QStringLiteral("ok.zip"), 10 },
        { kServerFolder, QStringLiteral("OK.ZIP"), 10 }, // names written by Windows peers differ in case
        { kDownloadFolder, QStringLiteral("BMB\\1234.jpg"), 20 },
        { 7, QStringLiteral("bmb/1234.JPG"), 20 }, // any flag but 0 is the Download folder
        { kServerFolder, QStringLiteral("../secret.txt"), 0 },
        { kServerFolder, QStringLiteral("..\\secret.txt"), 0 },
        { kDownloadFolder, QStringLiteral("BMB\\..\\..\\secret.txt"), 0 },
        { kServerFolder, world.dir.path() + QStringLiteral("/secret.txt"), 0 },
        { kServerFolder, QStringLiteral("C:secret.txt"), 0 },
        { kServerFolder, QStringLiteral("./ok.zip"), 0 },
        { kServerFolder, QStringLiteral("ok.zip/"), 0 },
        { kServerFolder, QString(), 0 },
        { kDownloadFolder, QStringLiteral("BMB"), 0 }, // a folder is not a file
        { kServerFolder, QStringLiteral("missing.zip"), 0 },
    };
    // Each refused name still gets a well-formed reply with zero bytes, so receiveFile returns a
    // value rather than failing.
    for (const Case& c : cases) {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        const auto got = m->client.receiveFile(c.folder, c.name, 0, sink);
        ASSERT_TRUE(got.has_value()) << c.name.toStdString();
        EXPECT_EQ(*got, c.expected) << c.name.toStdString();
    }
}

TEST_F(ProtocolLoopback, OpinionUpload)
{
    auto m = loggedIn();
    const TrackCodes track { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("0") };
    // A 1200-byte package with a non-repeating byte pattern (i * 13), spanning several chunks.
    QByteArray package(1200, '\0');
    for (int i = 0; i < package.size(); ++i)
        package[i] = static_cast<char>(i * 13);

    QBuffer source(&package);
    source.open(QIODevice::ReadOnly);
    EXPECT_EQ(m->client.sendOpinions(track, 42, source, static_cast<std::int32_t>(package.size())),
        std::optional<std::uint8_t>(result::kDone));
    EXPECT_EQ(world.uploaded, package);
    EXPECT_EQ(world.lastTrack.kldm, QStringLiteral("5"));
    EXPECT_EQ(world.lastSerial, 42);

    QByteArray empty;
    QBuffer none(&empty);
    none.open(QIODevice::ReadOnly);
    // A zero-byte upload also completes with kDone.
    EXPECT_EQ(m->client.sendOpinions(track, 42, none, 0), std::optional<std::uint8_t>(result::kDone));

    // Refused before any data: negative size, over the limit, the leader's refusal.
    world.maxOpinionBytes = 1000;
    // The seek rewinds the source that the first upload consumed; -1 and 1001, one over the
    // 1000-byte limit, are refused before any data is sent.
    for (const std::int32_t size : { -1, 1001 }) {
        source.seek(0);
        EXPECT_EQ(m->client.sendOpinions(track, 42, source, size), std::optional<std::uint8_t>(result::kRefused));
    }
    world.opinionStartResult = result::kRefused;
    EXPECT_EQ(m->client.sendOpinions(track, 42, source, 10), std::optional<std::uint8_t>(result::kRefused));
    // Two commits: the 1200-byte upload and the empty one; none of the refused uploads commit.
    EXPECT_EQ(world.commits, 2);
    EXPECT_TRUE(m->client.keepAlive());
}

TEST_F(ProtocolLoopback, UploadWithAWrongDataHeaderEndsWithResultOne)
{
    auto m = loggedIn();
    struct Case {
        std::uint8_t type;
        std::int32_t size;
    };
    int aborts = 0;
    // Three wrong data headers: another message type, a size that differs from the announced 100,
    // and zero.
    for (const Case c :
        { Case { request::kUserState, 100 }, Case { request::kOpinionData, 99 }, Case { request::kOpinionData, 0 } }) {
        QByteArray p(size::kSendOpinionsRequest, '\0');
        TrackCodes { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1") }.write(
            reinterpret_cast<std::uint8_t*>(p.data()));
        writeInt32(reinterpret_cast<std::uint8_t*>(p.data()) + 16, 100);
        ASSERT_TRUE(m->client.sendRequest(request::kSendOpinions, size::kSendOpinionsRequest, p));
        const auto first = m->client.readReply();
        // The first reply, a single zero byte, lets the upload begin.
        ASSERT_TRUE(first && first->payload == QByteArray(1, '\0'));
        m->client.setNextTransId(0x77);
        ASSERT_TRUE(m->client.sendHeaderOnly(c.type, c.size));
        // The final reply is an acknowledgement carrying result 1, and every wrong header aborts
        // the pending upload.
        const auto final = m->client.readReply();
        ASSERT_TRUE(final.has_value());
        EXPECT_EQ(final->header.type, reply::kAck);
        EXPECT_EQ(final->header.transId, 0x77); // the data header's, not the request's
        EXPECT_EQ(final->payload, QByteArray(1, '\1'));
        EXPECT_EQ(world.aborts, ++aborts);
    }
    EXPECT_EQ(world.commits, 0);
    EXPECT_TRUE(m->client.keepAlive());
}

TEST_F(ProtocolLoopback, RequestFieldsReachTheServicesAndActivityIsShown)
{
    auto m = loggedIn();
    // The track's first and third codes and the serial reach the services unchanged; 1234 is the
    // size the fake services report.
    const auto files = m->client.examineeFiles({ QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("4") }, 7);
    ASSERT_TRUE(files && files->result == result::kDone);
    EXPECT_EQ(world.lastTrack.pcdm, QStringLiteral("2"));
    EXPECT_EQ(world.lastTrack.jhxz, QStringLiteral("4"));
    EXPECT_EQ(world.lastSerial, 7);
    EXPECT_EQ(files->size, 1234);

    const auto batch = m->client.currentBatch();
    ASSERT_TRUE(batch && batch->result == result::kDone);
    EXPECT_EQ(batch->batch, QStringLiteral("2")); // the first character only
    const auto state = m->client.userState();
    ASSERT_TRUE(state && state->result == result::kDone);
    EXPECT_TRUE(state->newCodeLibrary);
    EXPECT_FALSE(state->newPlanLibrary);

    const auto image = m->client.examineeImage(QStringLiteral("21110101150001"), 0);
    ASSERT_TRUE(image && image->result == result::kDone);
    EXPECT_EQ(image->folder, kDownloadFolder);
    EXPECT_EQ(image->name, QStringLiteral("BMB\\21110101150001.jpg"));
    struct Bad {
        QString ksh;
        int kind;
    };
    // Bad image requests: kinds 4 and 255, a path part, an empty number, 15 digits, and a space;
    // each is answered as data unavailable.
    for (const Bad& b :
        { Bad { QStringLiteral("1234"), 4 }, Bad { QStringLiteral("1234"), 255 }, Bad { QStringLiteral("../1"), 0 },
            Bad { QString(), 0 }, Bad { QStringLiteral("123456789012345"), 0 }, Bad { QStringLiteral("12 4"), 1 } }) {
        EXPECT_EQ(m->client.examineeImage(b.ksh, b.kind)->result, result::kDataUnavailable) << b.ksh.toStdString();
        // The preference request takes no kind, so it is sent once for each of the four cases
        // whose kind is below kImageKinds.
        if (b.kind < kImageKinds) {
            EXPECT_EQ(m->client.allPreferences(b.ksh)->result, result::kDataUnavailable) << b.ksh.toStdString();
        }
    }
    // The services still hold the last valid number, so none of the bad numbers reached them.
    EXPECT_EQ(world.lastKsh, QStringLiteral("21110101150001"));

    // The idle text follows the reply, so it may land a moment after the member has it.
    ASSERT_TRUE(eventually([&] { return world.activitiesSnapshot().size() >= 9; }));
    const QStringList shown = world.activitiesSnapshot();
    const QStringList expected = { QStringLiteral("空闲"), QStringLiteral("接收投档单"), QStringLiteral("空闲"),
        QStringLiteral("询问当前批次"), QStringLiteral("空闲"), QStringLiteral("取得用户状态"), QStringLiteral("空闲"),
        QStringLiteral("接收考生图像信息"), QStringLiteral("空闲") };
    EXPECT_EQ(shown.mid(0, expected.size()), expected);
    // Login's idle text, then an activity and the idle text for each of the 14 requests.
    const qsizetype before = 1 + 2 * 14;
    ASSERT_TRUE(eventually([&] { return world.activitiesSnapshot().size() == before; }));
    EXPECT_TRUE(m->client.keepAlive()); // shows nothing
    EXPECT_EQ(world.activitiesSnapshot().size(), before);
}

TEST_F(ProtocolLoopback, FileOffersThatCannotBeSentAreRefused)
{
    auto m = loggedIn();
    struct Case {
        QString name;
        std::int64_t size;
        std::uint8_t expected;
    };
    // Names up to 64 units pass and 65 are refused; a size of 2^31 is refused; an unknown size of
    // -1 is offered as size 0.
    for (const Case& c : { Case { QString(64, QLatin1Char('n')), 5, result::kDone },
             Case { QString(65, QLatin1Char('n')), 5, result::kRefused },
             Case { QStringLiteral("big.zip"), std::int64_t(1) << 31, result::kRefused },
             Case { QStringLiteral("unknown-size.zip"), -1, result::kDone } }) {
        {
            // The offer is read on the connection's thread, so it is changed under the world's
            // mutex.
            std::lock_guard lock(world.mutex);
            world.offer = { result::kDone, kServerFolder, c.name, c.size };
        }
        const auto offer = m->client.planLibrary();
        ASSERT_TRUE(offer.has_value());
        EXPECT_EQ(offer->result, c.expected) << c.name.size();
        if (c.expected == result::kDone) {
            EXPECT_EQ(offer->size, std::max<std::int64_t>(c.size, 0));
        }
    }
}

TEST_F(ProtocolLoopback, StopCutsBlockedConnections)
{
    // One logged-in member and one that never logs in, both blocked in reads, must be counted
    // before stop is called.
    auto a = loggedIn();
    Member idle(listener->port()); // connected, never logs in
    ASSERT_TRUE(eventually([&] { return listener->connectionCount() == 2; }));
    // Stop must close both connections and drop the logged-in member's registration before it
    // returns.
    EXPECT_TRUE(listener->stop(kWaitMs));
    EXPECT_EQ(listener->connectionCount(), 0);
    EXPECT_EQ(world.sessionCount(), 0);
    EXPECT_TRUE(closedByLeader(a->socket));
}

TEST_F(ProtocolLoopback, SilentAndSlowPeersAreCutAndIdleMembersMakeRoom)
{
    // A fresh listener with short login and frame deadlines (300 ms) and room for only two
    // connections; the read time-out stays at kWaitMs.
    listener->stop(kWaitMs);
    listener = std::make_unique<MemberProtocolListener>(
        [this](const QString&, quint64) { return std::make_unique<FakeServices>(world); });
    listener->setReadTimeout(kWaitMs);
    listener->setLoginTimeout(300);
    listener->setFrameTimeout(300);
    listener->setMaxConnections(2);
    ASSERT_TRUE(listener->listen(QHostAddress::LocalHost, 0));
    using Clock = std::chrono::steady_clock;
    // 2.5 seconds is half the read time-out, so a close within it comes from the login or frame
    // deadline.
    const auto within = [](Clock::time_point start) { return Clock::now() - start < std::chrono::milliseconds(2500); };

    // Connected and silent: cut at the login deadline, long before the read time-out.
    Member silent(listener->port());
    auto start = Clock::now();
    EXPECT_TRUE(closedByLeader(silent.socket));
    EXPECT_TRUE(within(start));

    // Logged in, then half a header and nothing more: the message is bounded as a whole.
    auto slow = loggedIn(QStringLiteral("m1"));
    // Three header bytes and then silence; the frame deadline counts from the start of the
    // message, so the trickle cannot keep the connection open.
    slow->socket.write(QByteArray(3, '\0'));
    slow->socket.flush();
    start = Clock::now();
    EXPECT_TRUE(closedByLeader(slow->socket));
    EXPECT_TRUE(within(start));
    ASSERT_TRUE(eventually([&] { return listener->connectionCount() == 0; }));

    // Full of idle members: a newcomer gets the slot of the member idle longest.
    auto first = loggedIn(QStringLiteral("m1"));
    auto second = loggedIn(QStringLiteral("m2"), QStringLiteral("密码二"));
    // The keep-alive makes the second member the more recently active one, so the newcomer takes
    // the first member's slot.
    EXPECT_TRUE(second->client.keepAlive());
    Member newcomer(listener->port());
    EXPECT_TRUE(closedByLeader(first->socket));
    // The second member keeps its connection after the eviction.
    EXPECT_TRUE(second->client.keepAlive());
}

} // namespace
