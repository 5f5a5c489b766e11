// The office link client against servers that lie, stall or drop: every failure must come
// back as an error status within the time-outs, leave no file at the target (nor a temporary
// one beside it), and leave the library usable for the next call and the next connection.
#include "relvox_test_support.h"
#include "sync/relvox/office_link_protocol.h"
#include "sync/relvox/relvox_client.h"

#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

using namespace zelmar;
using namespace zelmar::relvox;
using namespace zelmar::relvox::link;
using zelmar::testing::folderEntries;
using zelmar::testing::readAll;
using zelmar::testing::TestCerts;

namespace {

// Connect time-out in milliseconds given to every client here; the connection-failure test allows
// each attempt up to twice this plus one second.
constexpr int kConnectTimeoutMs = 1500;
// Read time-out in milliseconds; every lie, including the silent ones that answer nothing, must
// come back within this plus 1.5 seconds.
constexpr int kReadTimeoutMs = 1000;

// The server end of one scripted connection.
class Peer {
public:
    Peer(QSslSocket& socket, const std::atomic<bool>& stop)
        : m_socket(socket)
        , m_channel(&socket, 5000)
    {
        // The channel gets the server's stop flag, which ~ScriptedServer sets before it joins the
        // server thread.
        m_channel.setCancelFlag(&stop);
    }

    // Reads the next frame (Hello, Login or a request); false when the client went away.
    bool read(FrameHeader* h = nullptr, QByteArray* body = nullptr)
    {
        // Scratch header and body stand in when the caller passes null, so a script can skip a
        // frame it does not care about.
        FrameHeader hh;
        QByteArray bb;
        if (m_channel.readFrame(h ? h : &hh, body ? body : &bb) != FrameChannel::Result::Ok)
            return false;
        // The request id of the frame just read is kept, so that later send() and reply() calls
        // answer that request unless told otherwise.
        m_id = (h ? h : &hh)->requestId;
        return true;
    }

    // Any proof is good enough here.
    bool acceptLogin()
    {
        // Reads the client's Hello, sends a Challenge of protocol version, salt and 32 random
        // bytes, reads the Login and replies kOk without looking at the proof.
        if (!read())
            return false;
        send(MsgType::Challenge,
            FieldWriter().u32(kProtocolVersion).bytes("salt-salt-salt-1").bytes(randomBytes(32)).data());
        if (!read())
            return false;
        reply(kOk);
        return true;
    }

    void send(MsgType type, const QByteArray& body, quint32 id = 0)
    {
        // An id of 0 means "answer the last request", so the "reply to another request" lie passes
        // id() + 1 explicitly.
        m_channel.writeFrame(type, id ? id : m_id, body);
        // Each frame is flushed at once, so it reaches the client before the script goes on, for
        // example before drop() cuts the socket.
        m_channel.flush();
    }
    void reply(qint32 status, const FieldWriter& values = {})
    {
        // A Reply body is the i32 status followed by the optional values, appended as they were
        // written.
        QByteArray body = FieldWriter().i32(status).data();
        body.append(values.data());
        send(MsgType::Reply, body);
    }
    void fileBegin(qint64 size, const QString& ext = {})
    {
        // FileBegin carries the announced size as i64 and then the extension as text; a negative
        // or oversized size is written as given.
        send(MsgType::FileBegin, FieldWriter().i64(size).text(ext).data());
    }
    void chunk(const QByteArray& bytes) { send(MsgType::FileChunk, bytes); }
    void fileEnd(const QByteArray& digest) { send(MsgType::FileEnd, FieldWriter().bytes(digest).data()); }
    // A whole, honest file stream after a Reply of 0.
    void file(const QByteArray& bytes, const QString& ext = {})
    {
        reply(kOk);
        fileBegin(bytes.size(), ext);
        // An empty file sends no FileChunk at all: FileBegin(0) and then FileEnd with the SHA-1 of
        // no bytes.
        if (!bytes.isEmpty())
            chunk(bytes);
        fileEnd(sha1(bytes));
    }
    void raw(const QByteArray& bytes)
    {
        // Bytes go straight to the socket, past the channel's framing, which lets a script send
        // truncated bodies or broken headers.
        m_socket.write(bytes);
        m_channel.flush();
    }
    QByteArray header(MsgType type, quint32 length, quint32 magic = kMagic)
    {
        // Builds an ordinary header for the current request id and the given length; for the
        // "wrong magic" lie, the first four bytes are then overwritten, little-endian, with the
        // other magic.
        QByteArray h = encodeHeader(FrameHeader { quint16(type), 0, m_id, length });
        if (magic != kMagic)
            qToLittleEndian(magic, h.data());
        return h;
    }
    // abort() closes the connection at once, discarding anything not yet written, which is why
    // every write before it is flushed.
    void drop() { m_socket.abort(); }
    // Takes whatever comes and answers nothing until the client gives up.
    void holdSilently()
    {
        // Loops until the client disconnects, reading and throwing away whatever arrives; unlike
        // holdUntilClosed, it does not check the stop flag.
        while (m_socket.state() == QAbstractSocket::ConnectedState) {
            m_socket.waitForReadyRead(50);
            m_socket.readAll();
        }
    }
    quint32 id() const { return m_id; }

private:
    QSslSocket& m_socket;
    FrameChannel m_channel;
    quint32 m_id = 0;
};

// A TLS server on 127.0.0.1 that runs a script on each connection, one after another.
class ScriptedServer {
public:
    using Script = std::function<void(Peer&, int connection)>;
    // Office presents the certificate from certFile; Stranger presents the one from otherCertFile,
    // which the client is expected to reject; None never starts TLS at all.
    enum class Tls { Office, Stranger, None };

    explicit ScriptedServer(Script script, Tls tls = Tls::Office)
        : m_script(std::move(script))
        , m_tls(tls)
    {
        // The constructor blocks on the future until the thread is listening; capturing the local
        // promise by reference holds because loop() uses it only before ready.get() returns.
        std::promise<quint16> port;
        auto ready = port.get_future();
        m_thread = std::thread([this, &port] { loop(&port); });
        m_port = ready.get();
    }
    ~ScriptedServer()
    {
        // The loop polls the stop flag every 50 ms, so the join waits for the connection being
        // served to end.
        m_stop = true;
        m_thread.join();
    }
    quint16 port() const { return m_port; }

private:
    // incomingConnection is overridden to keep the raw descriptors, so that serve() can hand each
    // one to a QSslSocket instead of a plain QTcpSocket.
    class Acceptor : public QTcpServer {
    public:
        std::vector<qintptr> pending;

    protected:
        void incomingConnection(qintptr d) override { pending.push_back(d); }
    };

    void loop(std::promise<quint16>* port)
    {
        Acceptor server;
        // Port 0 lets the system choose a free port, which is passed back through the promise.
        server.listen(QHostAddress::LocalHost, 0);
        port->set_value(server.serverPort());
        int index = 0;
        while (!m_stop) {
            server.waitForNewConnection(50);
            // Connections are served one at a time on this thread, in arrival order; the running
            // index tells a script its first connection (0) from later ones.
            for (qintptr d : server.pending)
                serve(d, index++);
            server.pending.clear();
        }
    }

    void serve(qintptr descriptor, int index)
    {
        QSslSocket socket;
        socket.setSocketDescriptor(descriptor);
        if (m_tls == Tls::None) {
            // With no TLS handshake answered, the client's encryption attempt can only run into
            // its connect time-out.
            holdUntilClosed(socket); // accepts, then says nothing at all
            return;
        }
        const TestCerts& c = TestCerts::get();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        const bool office = m_tls == Tls::Office;
        // Only the first certificate found in the file is used.
        config.setLocalCertificate(QSslCertificate::fromPath(office ? c.certFile : c.otherCertFile).value(0));
        QFile keyFile(office ? c.keyFile : c.otherKeyFile);
        keyFile.open(QIODevice::ReadOnly);
        // The test key is read as an elliptic-curve key.
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        // The server does not ask the client for a certificate.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.setSslConfiguration(config);
        socket.startServerEncryption();
        // A failed handshake, for example the client refusing the Stranger certificate, ends the
        // connection when the socket goes out of scope.
        if (!socket.waitForEncrypted(3000))
            return;
        Peer peer(socket, m_stop);
        m_script(peer, index);
        // Whatever comes after the script (the client's goodbye) is answered with 0.
        FrameHeader h;
        QByteArray body;
        // After the script returns, every further frame is answered with kOk until the client
        // leaves, the socket is dropped or the server stops; this also answers the disconnect.
        while (!m_stop && socket.state() == QAbstractSocket::ConnectedState && peer.read(&h, &body))
            peer.reply(kOk);
    }

    void holdUntilClosed(QSslSocket& socket)
    {
        // Keeps the bare TCP connection open, discarding input, until the client gives up or the
        // server stops.
        while (!m_stop && socket.state() == QAbstractSocket::ConnectedState) {
            socket.waitForReadyRead(50);
            socket.readAll();
        }
    }

    Script m_script;
    Tls m_tls;
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    quint16 m_port = 0;
};

class HostileServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZELMAR_REQUIRE_CERTS();
        ASSERT_TRUE(folder.isValid());
        // The client trusts the test CA file and uses the short time-outs above, so that hostile
        // cases finish quickly.
        client = std::make_unique<RelvoxClient>(
            RelvoxClientOptions { TestCerts::get().caFile, kConnectTimeoutMs, kReadTimeoutMs });
    }

    Status connect(quint16 port, Handle* h)
    {
        // Every connection logs in as "u" with password "p" in kModeClientProgram mode; the handle
        // is written to h.
        return client->ConnectToHost("127.0.0.1", port, "u", "p", kModeClientProgram, h);
    }

    // All targets live in this temporary folder, and the lie test requires it to be empty after
    // each failed call.
    QTemporaryDir folder;
    std::unique_ptr<RelvoxClient> client;
};

// The second connection of every lying script is an honest one.
void honestSecondConnection(Peer& peer)
{
    // Logs in, reads one request and answers kOk with the text "1", which is the value RequestPCDM
    // is expected to return on the fresh connection.
    if (!peer.acceptLogin() || !peer.read())
        return;
    peer.reply(kOk, FieldWriter().text("1"));
}

enum class Call { Package, Photo, Batch, Limit };

struct Lie {
    const char* name;
    Call call;
    std::function<void(Peer&)> answer;
    Status expected;
    // When true, the client read the whole lying exchange off the wire, so the same handle must
    // still serve the next request.
    bool inStep = false; // the exchange was read to its end: the connection stays usable
};

TEST_F(HostileServerTest, LiesBecomeErrorsWithoutFiles)
{
    // 600 KiB of one byte, sent as a single FileChunk by the mid-file lies and as the whole
    // announced file by the digest lie.
    const QByteArray data(600 * 1024, 'd');
    const std::vector<Lie> lies = {
        { "reply body cut short by a drop", Call::Package,
            [](Peer& p) {
                // The header announces a 50-byte body, only 10 bytes follow, and the drop turns
                // the short read into a lost connection.
                p.raw(p.header(MsgType::Reply, 50) + QByteArray(10, 0));
                p.drop();
            },
            kErrConnectionLost },
        { "reply too short for its status", Call::Package, [](Peer& p) { p.send(MsgType::Reply, QByteArray(2, 0)); },
            kErrIncompleteData },
        { "status out of range", Call::Package, [](Peer& p) { p.reply(-7); }, kErrIncompleteData },
        { "frame announcing 4 GB", Call::Package, [](Peer& p) { p.raw(p.header(MsgType::Reply, 0xFFFFFFF0u)); },
            kErrIncompleteData },
        { "wrong magic", Call::Package,
            [](Peer& p) { p.raw(p.header(MsgType::Reply, 4, 0x12345678) + QByteArray(4, 0)); }, kErrIncompleteData },
        { "reply to another request", Call::Package,
            [](Peer& p) { p.send(MsgType::Reply, FieldWriter().i32(0).data(), p.id() + 1); }, kErrIncompleteData },
        { "negative file size", Call::Package,
            [](Peer& p) {
                p.reply(kOk);
                p.fileBegin(-5);
            },
            kErrIncompleteData },
        { "file over the package cap", Call::Package,
            [](Peer& p) {
                p.reply(kOk);
                p.fileBegin(kMaxPackageSize + 1);
            },
            kErrIncompleteData },
        { "chunk past the announced size", Call::Package,
            [](Peer& p) {
                p.reply(kOk);
                p.fileBegin(10);
                p.chunk(QByteArray(20, 'x'));
            },
            kErrIncompleteData },
        { "chunk frame over the chunk bound", Call::Package,
            [](Peer& p) {
                p.reply(kOk);
                p.fileBegin(qint64(8) << 20);
                // Only the header of an oversized chunk frame is sent, with no body after it, so
                // the client must refuse on the announced length alone.
                p.raw(p.header(MsgType::FileChunk, 4u << 20));
            },
            kErrIncompleteData },
        { "file ends before its size", Call::Package,
            [](Peer& p) {
                p.reply(kOk);
                // The stream stops at 50 of 100 announced bytes; the digest sent with FileEnd does
                // not matter here.
                p.fileBegin(100);
                p.chunk(QByteArray(50, 'x'));
                p.fileEnd(sha1("x"));
            },
            kErrIncompleteData },
        { "dropped mid-file", Call::Package,
            [&](Peer& p) {
                p.reply(kOk);
                // A 4 MiB file is announced, only 600 KiB arrive, and the connection is then cut.
                p.fileBegin(qint64(4) << 20);
                p.chunk(data);
                p.drop();
            },
            kErrConnectionLost },
        { "silent mid-file", Call::Package,
            [&](Peer& p) {
                p.reply(kOk);
                p.fileBegin(qint64(4) << 20);
                // Same as above, but the server then goes quiet, so only the read time-out ends
                // the call.
                p.chunk(data);
            },
            kErrConnectionLost },
        { "silent after the request", Call::Package, [](Peer&) {}, kErrConnectionLost },
        { "digest does not match", Call::Package,
            [&](Peer& p) {
                p.reply(kOk);
                p.fileBegin(data.size());
                p.chunk(data);
                // Every byte arrives and only the final digest lies, so the stream is read to its
                // end and the connection stays usable (inStep).
                p.fileEnd(sha1("other"));
            },
            kErrIncompleteData, true },
        { "traversal extension", Call::Photo, [](Peer& p) { p.file("img", "/../../x"); }, kErrIncompleteData },
        { "extension with a folder", Call::Photo, [](Peer& p) { p.file("img", ".jpg/../a"); }, kErrIncompleteData },
        { "dot-dot extension", Call::Photo, [](Peer& p) { p.file("img", ".."); }, kErrIncompleteData },
        { "bare dot extension", Call::Photo, [](Peer& p) { p.file("img", "."); }, kErrIncompleteData },
        { "extension of 11 letters", Call::Photo, [](Peer& p) { p.file("img", ".abcdefghijk"); }, kErrIncompleteData },
        { "extension with NUL", Call::Photo, [](Peer& p) { p.file("img", QString(".jp") + QChar(0) + "g"); },
            kErrIncompleteData },
        { "no extension", Call::Photo, [](Peer& p) { p.file("img", ""); }, kErrIncompleteData },
        { "image over the image cap", Call::Photo,
            [](Peer& p) {
                p.reply(kOk);
                p.fileBegin(kMaxImageSize + 1, ".jpg");
            },
            kErrIncompleteData },
        { "batch code too long", Call::Batch, [](Peer& p) { p.reply(kOk, FieldWriter().text("12345")); },
            kErrIncompleteData },
        { "batch code with a control character", Call::Batch, [](Peer& p) { p.reply(kOk, FieldWriter().text("\n")); },
            kErrIncompleteData },
        { "return limit not base 36", Call::Limit, [](Peer& p) { p.reply(kOk, FieldWriter().text("a")); },
            kErrIncompleteData },
        { "return limit missing", Call::Limit, [](Peer& p) { p.reply(kOk); }, kErrIncompleteData },
    };

    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.name);
        // A fresh server for each lie: connection 0 logs in, reads the request and lies, and
        // connection 1 is honest.
        ScriptedServer server([&](Peer& peer, int connection) {
            if (connection > 0)
                return honestSecondConnection(peer);
            if (!peer.acceptLogin() || !peer.read())
                return;
            lie.answer(peer);
            // For in-step lies, the script serves the follow-up RequestPCDM on the same connection
            // with "1".
            if (lie.inStep && peer.read())
                peer.reply(kOk, FieldWriter().text("1"));
        });
        Handle h = 0;
        ASSERT_EQ(connect(server.port(), &h), kOk) << qPrintable(RelvoxClient::lastErrorText());
        const QString target = folder.filePath("target");
        if (lie.call == Call::Package || lie.call == Call::Photo) {
            // An existing file at the target makes the later check prove that a failed download
            // also removes what was there before.
            QFile stale(target); // whatever lay there before is gone too
            ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        }

        QElapsedTimer timer;
        timer.start();
        // Sentinel values show that a failed call never writes its text out-parameter.
        Status st = -1;
        QString text = "untouched";
        switch (lie.call) {
        case Call::Package:
            st = client->RequestUnivProject(h, target);
            break;
        case Call::Photo:
            // A 14-character examinee number, the longest one the name rules accept.
            st = client->LoadPhoto(h, "12110101150001", target, 0, &text);
            break;
        case Call::Batch:
            st = client->RequestPCDM(h, &text);
            break;
        case Call::Limit:
            st = client->RequestTDZYXZ(h, "1", "1", "1", &text);
            break;
        }
        EXPECT_EQ(st, lie.expected) << qPrintable(RelvoxClient::lastErrorText());
        EXPECT_LT(timer.elapsed(), kReadTimeoutMs + 1500);
        EXPECT_EQ(text, "untouched");
        EXPECT_FALSE(QFile::exists(target));
        // No temporary file may be left beside the target either.
        EXPECT_TRUE(folderEntries(folder.path()).isEmpty()) << qPrintable(folderEntries(folder.path()).join(' '));

        // The handle either goes on (the stream was read to its end) or says the session ended.
        QString pcdm;
        // After an in-step error the session goes on and returns "1"; after any other failure the
        // handle reports kErrNotLoggedIn.
        EXPECT_EQ(client->RequestPCDM(h, &pcdm), lie.inStep ? kOk : kErrNotLoggedIn);
        EXPECT_EQ(client->DisConnect(h), kOk);

        Handle again = 0;
        // A second connection to the same server, which is honest this time, shows that the client
        // still works after the lie.
        ASSERT_EQ(connect(server.port(), &again), kOk);
        EXPECT_EQ(client->RequestPCDM(again, &pcdm), kOk);
        EXPECT_EQ(pcdm, "1");
        client->DisConnect(again);
    }
}

TEST_F(HostileServerTest, ConnectionFailuresWithinTheTimeOut)
{
    struct Case {
        const char* name;
        ScriptedServer::Tls tls;
        ScriptedServer::Script script;
        Status expected;
    } cases[] = {
        { "certificate from another CA", ScriptedServer::Tls::Stranger, [](Peer&, int) {}, kErrConnectFailed },
        { "TCP accepted, TLS never answered", ScriptedServer::Tls::None, [](Peer&, int) {}, kErrConnectFailed },
        { "no challenge after TLS", ScriptedServer::Tls::Office, [](Peer& p, int) { p.holdSilently(); },
            kErrConnectionLost },
        { "garbage instead of the challenge", ScriptedServer::Tls::Office,
            [](Peer& p, int) {
                // Reads the Hello and answers with 64 bytes that do not form a valid frame header.
                p.read();
                p.raw(QByteArray(64, 'G'));
            },
            kErrIncompleteData },
        { "challenge without nonce", ScriptedServer::Tls::Office,
            [](Peer& p, int) {
                p.read();
                // The Challenge holds only the version, without the salt and nonce fields that
                // follow it in a valid one.
                p.send(MsgType::Challenge, FieldWriter().u32(kProtocolVersion).data());
            },
            kErrIncompleteData },
        { "login answered with status 1", ScriptedServer::Tls::Office,
            [](Peer& p, int) {
                p.read();
                p.send(
                    MsgType::Challenge, FieldWriter().u32(kProtocolVersion).bytes("s").bytes(randomBytes(32)).data());
                p.read();
                p.reply(kNothing);
            },
            kErrServerFailed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script, c.tls);
        QElapsedTimer timer;
        timer.start();
        // The handle starts non-zero so the test can check that a failed connect resets it to 0.
        Handle h = 77;
        EXPECT_EQ(connect(server.port(), &h), c.expected) << qPrintable(RelvoxClient::lastErrorText());
        EXPECT_EQ(h, 0);
        EXPECT_LT(timer.elapsed(), 2 * kConnectTimeoutMs + 1000);
    }
}

TEST_F(HostileServerTest, UnreachableServerAndMissingCaFile)
{
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        // The probe frees its port when the block ends, so nothing listens there and the connect
        // is refused.
        closedPort = probe.serverPort();
    }
    Handle h = 0;
    EXPECT_EQ(connect(closedPort, &h), kErrConnectFailed);

    ScriptedServer server([](Peer& p, int) { honestSecondConnection(p); });
    // A client whose CA file does not exist fails to connect, and its error text names the missing
    // file.
    RelvoxClient noCa(RelvoxClientOptions { folder.filePath("absent-ca.pem"), kConnectTimeoutMs, kReadTimeoutMs });
    EXPECT_EQ(noCa.ConnectToHost("127.0.0.1", server.port(), "u", "p", kModeClientProgram, &h), kErrConnectFailed);
    EXPECT_TRUE(RelvoxClient::lastErrorText().contains("absent-ca.pem"));

    // The certificate names 127.0.0.1 and localhost: another name for the same machine fails.
    EXPECT_EQ(client->ConnectToHost("127.0.0.2", server.port(), "u", "p", kModeClientProgram, &h), kErrConnectFailed);
    // The same server accepts under the name localhost; its honest script answers this login.
    EXPECT_EQ(client->ConnectToHost("localhost", server.port(), "u", "p", kModeClientProgram, &h), kOk);
    client->DisConnect(h);
}

TEST_F(HostileServerTest, PasswordNeverCrossesTheLink)
{
    // The promise carries the Hello and Login bodies from the server thread to the test, and get()
    // waits until the script has read both.
    std::promise<QByteArray> seen;
    ScriptedServer server([&](Peer& p, int) {
        FrameHeader h;
        QByteArray hello, login;
        p.read(&h, &hello);
        p.send(MsgType::Challenge, FieldWriter().u32(kProtocolVersion).bytes("salt").bytes(randomBytes(32)).data());
        p.read(&h, &login);
        seen.set_value(hello + login);
        p.reply(kOk);
    });
    Handle h = 0;
    ASSERT_EQ(client->ConnectToHost("127.0.0.1", server.port(), "u", "Pa55word-Zelmar", kModeClientProgram, &h), kOk);
    const QByteArray wire = seen.get_future().get();
    // Neither the UTF-16 password, its plain bytes, nor its salted digest may appear in what the
    // client sent.
    EXPECT_FALSE(wire.contains(utf16Bytes("Pa55word-Zelmar")));
    EXPECT_FALSE(wire.contains("Pa55word-Zelmar"));
    EXPECT_FALSE(wire.contains(passwordDigest("salt", "Pa55word-Zelmar")));
    client->DisConnect(h);
}

// Uploads the stand-in office does not take yet, against a server that accepts them: the
// file arrives whole with its digest, and the answers come back.
TEST_F(HostileServerTest, UploadsStreamTheFileAndReadTheAnswer)
{
    // 700 KiB plus 3 bytes, an uneven size for the upload stream.
    const QByteArray request(700 * 1024 + 3, 'q');
    const QString requestFile = folder.filePath("request.zip");
    QFile out(requestFile);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(request);
    out.close();

    // The counter is atomic because the server thread increments it while the test thread reads
    // it.
    std::atomic<int> uploadsOk { 0 };
    ScriptedServer server([&](Peer& p, int) {
        if (!p.acceptLogin())
            return;
        // Sends Proceed, then expects FileBegin with an i64 size, collects FileChunk bodies up to
        // that size and requires a FileEnd; the upload counts only if the bytes equal the request
        // file and the 20-byte digest equals their SHA-1.
        auto receive = [&]() {
            FrameHeader h;
            QByteArray body, got;
            p.send(MsgType::Proceed, {});
            if (!p.read(&h, &body) || h.type != quint16(MsgType::FileBegin))
                return false;
            const qint64 size = FieldReader(body).i64();
            while (got.size() < size && p.read(&h, &body) && h.type == quint16(MsgType::FileChunk))
                got += body;
            if (!p.read(&h, &body) || h.type != quint16(MsgType::FileEnd))
                return false;
            return got == request && FieldReader(body).bytes(20) == sha1(got);
        };
        FrameHeader h;
        QByteArray body;
        while (p.read(&h, &body)) {
            // An accepted plan is answered with kOk and the number 42, which the client hands back
            // through its out-parameter.
            if (h.type == quint16(MsgType::UpLoadModifyPlan) && receive()) {
                ++uploadsOk;
                p.reply(kOk, FieldWriter().i32(42));
            } else if (h.type == quint16(MsgType::UpNameRecruit) && receive()) {
                ++uploadsOk;
                // The name-recruit upload is answered with a file stream, which the client writes
                // to replyFile.
                p.file("reply package");
            } else if (h.type == quint16(MsgType::UpLoadResult)) {
                // For UpLoadResult, the server lets the upload start, reads its FileBegin and then
                // cuts the connection, so the client must report kErrConnectionLost and then
                // kErrNotLoggedIn.
                p.send(MsgType::Proceed, {});
                p.read(&h, &body); // FileBegin, then the connection is cut
                p.drop();
                return;
            } else {
                // Any other frame, or an upload that failed the checks in receive(), is refused.
                p.reply(kErrRefused);
            }
        }
    });
    Handle h = 0;
    ASSERT_EQ(connect(server.port(), &h), kOk);
    qint32 number = 0;
    EXPECT_EQ(client->UpLoadModifyPlan(h, requestFile, &number), kOk);
    EXPECT_EQ(number, 42);
    const QString replyFile = folder.filePath("pjres.zip");
    EXPECT_EQ(client->UpNameRecruit(h, requestFile, replyFile), kOk);
    EXPECT_EQ(readAll(replyFile), "reply package");
    EXPECT_EQ(uploadsOk.load(), 2);
    const Status cut = client->UpLoadResult(h, "1", "1", "1", requestFile);
    EXPECT_TRUE(cut == kErrConnectionLost) << cut;
    EXPECT_EQ(client->UpLoadResult(h, "1", "1", "1", requestFile), kErrNotLoggedIn);
    client->DisConnect(h);
}

} // namespace
