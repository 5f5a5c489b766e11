// The stand-in office's server cannot be held by silent, slow or killed peers: workstations
// are served within a bound while idle TCP connections fill every slot and a client trickles
// bytes; a slow frame after the login ends at the frame's deadline; a workstation killed in
// the middle of a request may log in again at once.

#include "../sync/relvox_test_support.h"
#include "server/office_server.h"
#include "sync/relvox/office_link_protocol.h"
#include "sync/relvox/relvox_client.h"

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace zelmar;
using namespace zelmar::relvox;
using namespace zelmar::relvox::link;
using zelmar::testing::FakeProvince;
using zelmar::testing::TestCerts;

namespace {

constexpr int kSlots = 40;
constexpr int kDeadlineMs = 1500;
// Enough to keep the server busy, so that handshakes outlast its short waits.
constexpr int kWorkstations = 30;

// A province whose examinee package waits until the test lets it go, so that a request can be
// caught in the middle.
class HeldProvince : public FakeProvince {
public:
    office::Status examineePackage(const QString& yxdm, const QString& pcdm, const QString& kldm, const QString& jhxz,
        qint32 lastNumber, const QString& file) override
    {
        std::unique_lock lock(m_gate);
        m_inside = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        lock.unlock();
        return FakeProvince::examineePackage(yxdm, pcdm, kldm, jhxz, lastNumber, file);
    }
    bool waitInside()
    {
        std::unique_lock lock(m_gate);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_inside; });
    }
    void open()
    {
        std::lock_guard lock(m_gate);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_gate;
    std::condition_variable m_changed;
    bool m_inside = false;
    bool m_open = false;
};

// A TLS connection driven by hand: logs in with the link's own proof, then sends what a test
// wants, as slowly as it wants.
class RawSession {
public:
    explicit RawSession(quint16 port)
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(TestCerts::get().caFile));
        m_socket.setSslConfiguration(config);
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }
    Status login(const QString& user, const QString& password)
    {
        if (!m_socket.waitForEncrypted(5000))
            return -1;
        FrameChannel channel(&m_socket, 5000);
        const QByteArray clientNonce = randomBytes(kNonceSize);
        if (!channel.writeFrame(MsgType::Hello, 1,
                FieldWriter().u32(kProtocolVersion).i32(kModeClientProgram).text(user).bytes(clientNonce).data())
            || !channel.flush())
            return -1;
        FrameHeader h;
        QByteArray body;
        if (channel.readFrame(&h, &body) != FrameChannel::Result::Ok)
            return -1;
        FieldReader challenge(body);
        challenge.u32();
        const QByteArray salt = challenge.bytes(64), serverNonce = challenge.bytes(64);
        const QByteArray proof
            = loginProof(passwordDigest(salt, password), serverNonce, clientNonce, user, kModeClientProgram);
        if (!channel.writeFrame(MsgType::Login, 2, FieldWriter().bytes(proof).data()) || !channel.flush()
            || channel.readFrame(&h, &body) != FrameChannel::Result::Ok)
            return -1;
        return FieldReader(body).i32();
    }
    void send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(1000);
    }
    // Whether the server closed the connection within `ms`.
    bool closedWithin(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return true;
            m_socket.waitForReadyRead(50);
            m_socket.readAll();
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }
    QSslSocket& socket() { return m_socket; }

private:
    QSslSocket m_socket;
};

QByteArray frame(MsgType type, quint32 id, const QByteArray& body)
{
    FrameHeader h;
    h.type = quint16(type);
    h.requestId = id;
    h.length = quint32(body.size());
    return encodeHeader(h) + body;
}

class ServerLimitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZELMAR_REQUIRE_CERTS();
        for (int i = 1; i <= kWorkstations; ++i)
            province.addAccount(
                QStringLiteral("w%1").arg(i), "secret", QStringLiteral("1%1").arg(i, 3, 10, QChar('0')));
        province.images[{ "24110101000001", 3 }] = { QByteArray(2048, 'p'), ".png" };
        province.examineePackages[-1] = "files";
        const TestCerts& certs = TestCerts::get();
        office::OfficeServerOptions options;
        options.certFile = certs.certFile;
        options.keyFile = certs.keyFile;
        options.readTimeoutMs = 5000;
        options.frameTimeoutMs = kDeadlineMs;
        options.loginTimeoutMs = kDeadlineMs;
        options.maxConnections = kSlots;
        server = std::make_unique<office::OfficeServer>(province, options);
        ASSERT_TRUE(server->start(QHostAddress::LocalHost, 0)) << qPrintable(server->errorText());
        client = std::make_unique<RelvoxClient>(RelvoxClientOptions { certs.caFile, 5000, 5000 });
    }
    void TearDown() override
    {
        if (server) {
            province.open();
            server->stop();
        }
    }

    HeldProvince province;
    std::unique_ptr<office::OfficeServer> server;
    std::unique_ptr<RelvoxClient> client;
};

} // namespace

// Every slot held by a silent TCP connection, one more peer trickling the start of a TLS
// handshake a byte every half second: thirty workstations at once still log in and get twenty answers
// each, well within a bound, and the trickling peer is gone at its login deadline.
TEST_F(ServerLimitsTest, IdleAndSlowPeersNeverLockWorkstationsOut)
{
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < kSlots; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, server->port());
        ASSERT_TRUE(idle.back()->waitForConnected(5000));
    }
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, server->port());
    ASSERT_TRUE(slow.waitForConnected(5000));
    std::atomic<bool> slowDropped { false };
    std::atomic<qint64> slowLifeMs { 0 };
    std::thread trickle([&] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, server->port());
        if (!s.waitForConnected(5000))
            return;
        QElapsedTimer life;
        life.start();
        const QByteArray hello = QByteArray::fromHex("160301002a0100002603");
        for (int i = 0; i < 40 && s.state() == QAbstractSocket::ConnectedState; ++i) {
            s.write(hello.mid(i % hello.size(), 1));
            s.waitForBytesWritten(200);
            s.waitForReadyRead(500);
            s.readAll();
        }
        slowDropped = s.state() != QAbstractSocket::ConnectedState;
        slowLifeMs = life.elapsed();
    });

    QElapsedTimer wall;
    wall.start();
    std::atomic<int> answered { 0 };
    std::vector<std::thread> workstations;
    for (int w = 1; w <= kWorkstations; ++w) {
        workstations.emplace_back([&, w] {
            Handle h = 0;
            if (client->ConnectToHost(
                    "127.0.0.1", server->port(), QStringLiteral("w%1").arg(w), "secret", kModeClientProgram, &h)
                != kOk)
                return;
            for (int r = 0; r < 20; ++r) {
                QString text;
                if (r % 2 ? client->RequestPCDM(h, &text) == kOk
                          : client->RequestTDZYXZ(h, "1", "5", "1", &text) == kOk)
                    ++answered;
            }
            client->DisConnect(h);
        });
    }
    for (std::thread& t : workstations)
        t.join();
    const qint64 servedMs = wall.elapsed();
    trickle.join();

    EXPECT_EQ(answered.load(), kWorkstations * 20);
    EXPECT_LT(servedMs, 15000);
    EXPECT_TRUE(slowDropped.load());
    EXPECT_LT(slowLifeMs.load(), kDeadlineMs + 2000);
    EXPECT_LE(server->connectionCount(), 2 * kSlots);
}

// A peer slower than the server's short waits, but within the login's deadline, is served: the
// handshake starts a while after the connection and takes its time.
TEST_F(ServerLimitsTest, ASlowButTimelyHandshakeLogsIn)
{
    QSslSocket socket;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslCertificate::fromPath(TestCerts::get().caFile));
    socket.setSslConfiguration(config);
    socket.connectToHost(QStringLiteral("127.0.0.1"), server->port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(kDeadlineMs / 4));
    // The first message, then a pause in the middle of the handshake while the server waits.
    socket.startClientEncryption();
    socket.waitForBytesWritten(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(kDeadlineMs / 3));
    ASSERT_TRUE(socket.isEncrypted() || socket.waitForEncrypted(5000)) << qPrintable(socket.errorString());
    // The server waits for the login on a live connection.
    socket.waitForReadyRead(300);
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
}

// After the login a frame has its own deadline: a request header trickled a byte at a time
// ends the connection at the frame's deadline, though no single wait is long.
TEST_F(ServerLimitsTest, ASlowFrameEndsAtItsDeadline)
{
    RawSession raw(server->port());
    ASSERT_EQ(raw.login("w1", "secret"), kOk);
    const QByteArray request = frame(MsgType::RequestPCDM, 3, {});
    QElapsedTimer t;
    t.start();
    bool closed = false;
    for (int i = 0; i < request.size() && !closed; ++i) {
        raw.send(request.mid(i, 1));
        closed = raw.closedWithin(300);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(t.elapsed(), kDeadlineMs + 1500);
    // The name is free again.
    Handle h = 0;
    EXPECT_EQ(client->ConnectToHost("127.0.0.1", server->port(), "w1", "secret", kModeClientProgram, &h), kOk);
    client->DisConnect(h);
}

// A workstation killed while the office prepares its answer: its connection is closed by the
// system, the office's thread is still busy, and the workstation, started again, logs in at
// once instead of being told it is logged in elsewhere.
TEST_F(ServerLimitsTest, AKilledWorkstationLogsInAgainAtOnce)
{
    RawSession raw(server->port());
    ASSERT_EQ(raw.login("w2", "secret"), kOk);
    raw.send(frame(MsgType::RequestData, 3, FieldWriter().text("1").text("5").text("1").i32(-1).data()));
    ASSERT_TRUE(province.waitInside());
    raw.socket().abort(); // what the system does to the connection of a killed process

    Handle h = 0;
    EXPECT_EQ(client->ConnectToHost("127.0.0.1", server->port(), "w2", "secret", kModeClientProgram, &h), kOk)
        << qPrintable(RelvoxClient::lastErrorText());
    // A live session still keeps the name.
    Handle second = 0;
    EXPECT_EQ(client->ConnectToHost("127.0.0.1", server->port(), "w2", "secret", kModeClientProgram, &second),
        kErrAlreadyLoggedIn);
    province.open();
    QString pcdm;
    EXPECT_EQ(client->RequestPCDM(h, &pcdm), kOk);
    client->DisConnect(h);
}
