// The office link end to end: the client library against the stand-in office's server on
// loopback, over a province held in memory.
#include "relvox_test_support.h"
#include "server/office_server.h"
#include "sync/relvox/relvox_client.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace zelmar;
using namespace zelmar::relvox;
using zelmar::testing::FakeProvince;
using zelmar::testing::folderEntries;
using zelmar::testing::readAll;
using zelmar::testing::TestCerts;

namespace {

// Each test runs a real OfficeServer over FakeProvince on loopback against one RelvoxClient.
// Handles from login() are kept in opened and disconnected in TearDown.
class OfficeLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZELMAR_REQUIRE_CERTS();
        const TestCerts& certs = TestCerts::get();
        // "off" is created with the last argument true; LoginOutcomes expects kErrAccountDisabled
        // for it. u10002's password is empty.
        province.addAccount("u10001", "secret", "10001");
        province.addAccount("u10002", "", "10002");
        province.addAccount("off", "pw", "10003", true);
        office::OfficeServerOptions options;
        options.certFile = certs.certFile;
        options.keyFile = certs.keyFile;
        options.readTimeoutMs = 2000;
        server = std::make_unique<office::OfficeServer>(province, options);
        // Port 0 lets the system choose a free port, which server->port() reads back for every
        // connection.
        ASSERT_TRUE(server->start(QHostAddress::LocalHost, 0)) << qPrintable(server->errorText());
        client = std::make_unique<RelvoxClient>(RelvoxClientOptions { certs.caFile, 3000, 3000 });
        // All download targets live in this temporary folder, and some tests assert its full
        // listing.
        ASSERT_TRUE(downloads.isValid());
    }

    void TearDown() override
    {
        // Handles are disconnected before the server stops. Tests that disconnect a handle
        // themselves remove it from opened so it is not disconnected twice.
        for (Handle h : opened)
            client->DisConnect(h);
        if (server)
            server->stop();
    }

    // A refused login fails the test but still returns 0. Only nonzero handles are recorded for
    // TearDown.
    Handle login(const QString& user = "u10001", const QString& password = "secret", int mode = kModeClientProgram)
    {
        Handle h = 0;
        const Status st = client->ConnectToHost("127.0.0.1", server->port(), user, password, mode, &h);
        EXPECT_EQ(st, kOk) << qPrintable(RelvoxClient::lastErrorText());
        if (h)
            opened.push_back(h);
        return h;
    }

    QString target(const QString& name) const { return downloads.filePath(name); }

    FakeProvince province;
    std::unique_ptr<office::OfficeServer> server;
    std::unique_ptr<RelvoxClient> client;
    QTemporaryDir downloads;
    std::vector<Handle> opened;
};

TEST_F(OfficeLinkTest, LoginOutcomes)
{
    struct Case {
        const char* user;
        const char* password;
        Status expected;
    } cases[] = {
        { "u10001", "secret", kOk }, { "u10002", "", kOk }, // an empty password is still proven, not skipped
        { "u10001", "Secret", kErrLoginRefused }, { "u10001", "", kErrLoginRefused },
        { "nobody", "secret", kErrLoginRefused }, { "off", "pw", kErrAccountDisabled },
        { "off", "wrong", kErrLoginRefused }, // a disabled account does not reveal itself without its password
    };
    for (const Case& c : cases) {
        // Starting at -1 lets the check below prove that a refused login writes 0 into the handle,
        // rather than leaving it untouched.
        Handle h = -1;
        const Status st
            = client->ConnectToHost("127.0.0.1", server->port(), c.user, c.password, kModeClientProgram, &h);
        EXPECT_EQ(st, c.expected) << c.user << "/" << c.password;
        EXPECT_EQ(h != 0, st == kOk) << c.user;
        if (h) {
            EXPECT_EQ(client->DisConnect(h), kOk);
        }
    }
}

TEST_F(OfficeLinkTest, SecondWorkstationLoginIsRefusedUntilTheFirstDisconnects)
{
    // The first client-program login of u10001 holds that name, so the next login of the same name
    // is refused and gets handle 0.
    const Handle first = login();
    Handle second = 0;
    EXPECT_EQ(client->ConnectToHost("127.0.0.1", server->port(), "u10001", "secret", kModeClientProgram, &second),
        kErrAlreadyLoggedIn);
    EXPECT_EQ(second, 0);
    // The leader server's sessions for members (mode 0) are not counted.
    const Handle leader1 = login("u10001", "secret", kModeLeaderServer);
    const Handle leader2 = login("u10001", "secret", kModeLeaderServer);
    EXPECT_NE(leader1, leader2);

    ASSERT_EQ(client->DisConnect(first), kOk);
    // This handle is already disconnected, so TearDown must not see it.
    opened.erase(std::find(opened.begin(), opened.end(), first));
    // The server releases the name when the connection ends; give its thread a moment.
    Status st = kErrAlreadyLoggedIn;
    // The loop retries up to 50 times, 20 ms apart (about one second), until the server frees the
    // name. A successful handle is recorded for TearDown.
    for (int i = 0; i < 50 && st == kErrAlreadyLoggedIn; ++i) {
        Handle again = 0;
        st = client->ConnectToHost("127.0.0.1", server->port(), "u10001", "secret", kModeClientProgram, &again);
        if (again)
            opened.push_back(again);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(st, kOk);
}

TEST_F(OfficeLinkTest, ValuesAndPackages)
{
    // 3 MiB plus 17 random bytes is 3145745 bytes, compared byte for byte after the download.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized); // several chunks, not a multiple of one
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(QRandomGenerator::global()->bounded(256));
    province.batch = "2";
    province.library = big;
    // Key -1 asks for all files. Key 7 has an empty package, which must still arrive as a 0-byte
    // file.
    province.examineePackages[-1] = "all files";
    province.examineePackages[7] = QByteArray(); // an empty package is still a package
    province.limit = "B";
    province.images[{ "12110101150001", 3 }] = { "JPEGDATA", ".jpg" };
    province.preferences["12110101150001"] = "preferences";

    const Handle h = login();
    QString pcdm;
    EXPECT_EQ(client->RequestPCDM(h, &pcdm), kOk);
    EXPECT_EQ(pcdm, "2");

    EXPECT_EQ(client->RequestUnivProject(h, target("yxjhk.zip")), kOk);
    EXPECT_EQ(readAll(target("yxjhk.zip")), big);

    EXPECT_EQ(client->RequestData(h, "2", "1", "1", target("tdd_all.zip"), -1), kOk);
    EXPECT_EQ(readAll(target("tdd_all.zip")), "all files");
    // The server saw unit 10001 with the codes "2", "1" and "1" joined as the track.
    EXPECT_EQ(province.lastTrack, "10001/211");
    EXPECT_EQ(client->RequestData(h, "2", "1", "1", target("tdd_7.zip"), 7), kOk);
    EXPECT_TRUE(QFile::exists(target("tdd_7.zip")));
    EXPECT_EQ(QFileInfo(target("tdd_7.zip")).size(), 0);

    QString limit;
    EXPECT_EQ(client->RequestTDZYXZ(h, "2", "1", "1", &limit), kOk);
    EXPECT_EQ(limit, "B");

    QString ext;
    EXPECT_EQ(client->LoadPhoto(h, "12110101150001", target("TMP_12110101150001"), 3, &ext), kOk);
    EXPECT_EQ(ext, ".jpg");
    EXPECT_EQ(readAll(target("TMP_12110101150001")), "JPEGDATA");

    EXPECT_EQ(client->RequestKSZY(h, "12110101150001", target("QBZY.ZIP")), kOk);
    EXPECT_EQ(readAll(target("QBZY.ZIP")), "preferences");

    // 128 characters are accepted; ProvinceFailuresAndLocalFailures shows that 129 are refused.
    const QString contact = QString(128, QChar(0x8054)); // 128 CJK characters: the most allowed
    EXPECT_EQ(client->UploadContactInfo(h, "010-1234", contact, "a@b.cn"), kOk);
    ASSERT_EQ(province.contacts.size(), 1u);
    EXPECT_EQ(province.contacts[0].university, "10001");
    EXPECT_EQ(province.contacts[0].contact, contact);

    // Only the packages asked for (plus nothing temporary) are in the folder.
    EXPECT_EQ(folderEntries(downloads.path()).join(' ').toStdString(),
        "QBZY.ZIP TMP_12110101150001 tdd_7.zip tdd_all.zip yxjhk.zip");
}

TEST_F(OfficeLinkTest, NonZeroStatusesLeaveNoFileAndKeepTheSession)
{
    // The province answers the library request with status 10, which the client must pass back
    // unchanged.
    province.libraryStatus = 10;
    const Handle h = login();
    struct Case {
        const char* what;
        std::function<Status(const QString&)> call;
        Status expected;
    } cases[] = {
        { "library not published", [&](const QString& f) { return client->RequestUnivProject(h, f); }, 10 },
        { "no new files", [&](const QString& f) { return client->RequestData(h, "1", "1", "1", f, 99); }, kNothing },
        { "no image",
            [&](const QString& f) {
                QString e;
                return client->LoadPhoto(h, "1", f, 0, &e);
            },
            10 },
        { "no preferences", [&](const QString& f) { return client->RequestKSZY(h, "2", f); }, 10 },
        { "results not offered", [&](const QString& f) { return client->RequestRemoteResult(h, "1", "1", "1", f); },
            kErrRefused },
        { "audit not offered", [&](const QString& f) { return client->RequestUnivReturn(h, "1", "1", "1", f); },
            kErrRefused },
        { "roster not offered", [&](const QString& f) { return client->RequestStudentList(h, "1", "1", "1", f); },
            kErrRefused },
        { "mail not offered", [&](const QString& f) { return client->RequestMessage(h, 41000.5, f); }, kErrRefused },
        { "traversal examinee", [&](const QString& f) { return client->RequestKSZY(h, "../etc", f); }, kErrRefused },
        { "bad image kind",
            [&](const QString& f) {
                QString e;
                return client->LoadPhoto(h, "1", f, 4, &e);
            },
            kErrRefused },
    };
    for (const auto& c : cases) {
        const QString file = target("out.zip");
        // An empty file is placed at the target first, so the check below proves that a failed
        // call removes an earlier file, not only that it creates none.
        QFile stale(file); // whatever lay there before is gone too
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.close();
        EXPECT_EQ(c.call(file), c.expected) << c.what;
        EXPECT_FALSE(QFile::exists(file)) << c.what;
        EXPECT_TRUE(folderEntries(downloads.path()).isEmpty()) << c.what;
    }
    // After every failure above, the same session still answers.
    QString pcdm;
    EXPECT_EQ(client->RequestPCDM(h, &pcdm), kOk);
}

TEST_F(OfficeLinkTest, UploadsAreRefusedBeforeTheFileIsSent)
{
    const QString file = target("result.zip");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(100000, 'r'));
    out.close();
    const Handle h = login();
    // -5 marks the out value; it must stay untouched when the upload is refused.
    qint32 number = -5;
    EXPECT_EQ(client->UpLoadResult(h, "1", "1", "1", file), kErrRefused);
    EXPECT_EQ(client->UpLoadMessage(h, "1", "1", "1", "G1", file), kErrRefused);
    EXPECT_EQ(client->UpLoadModifyPlan(h, file, &number), kErrRefused);
    EXPECT_EQ(number, -5);
    EXPECT_EQ(client->UpNameRecruit(h, file, target("pjres.zip")), kErrRefused);
    EXPECT_FALSE(QFile::exists(target("pjres.zip")));
    // A file that cannot be read never reaches the wire.
    EXPECT_EQ(client->UpLoadResult(h, "1", "1", "1", target("missing.zip")), kErrLocalFile);
    QString pcdm;
    EXPECT_EQ(client->RequestPCDM(h, &pcdm), kOk);
}

TEST_F(OfficeLinkTest, ProvinceFailuresAndLocalFailures)
{
    const Handle h = login();
    // A province that throws is reported as kErrServerFailed; the flag is reset so later calls
    // succeed.
    province.libraryThrows = true;
    EXPECT_EQ(client->RequestUnivProject(h, target("a.zip")), kErrServerFailed);
    province.libraryThrows = false;

    // The target folder does not exist: a local error, and the session is unharmed.
    EXPECT_EQ(client->RequestUnivProject(h, downloads.filePath("no/such/folder/a.zip")), kErrLocalFile);
    EXPECT_EQ(client->RequestUnivProject(h, target("a.zip")), kOk);

    EXPECT_EQ(client->UploadContactInfo(h, "1", QString(129, 'x'), "e"), kErrRefused);
    province.limit = "";
    QString limit = "unchanged";
    // An empty limit from the province is reported as a server failure, and the out value is left
    // untouched.
    EXPECT_EQ(client->RequestTDZYXZ(h, "1", "1", "1", &limit), kErrServerFailed);
    EXPECT_EQ(limit, "unchanged");
}

TEST_F(OfficeLinkTest, HandlesAfterDisconnectAndUnknownHandles)
{
    QString pcdm;
    EXPECT_EQ(client->RequestPCDM(0, &pcdm), kErrNotLoggedIn);
    EXPECT_EQ(client->RequestPCDM(123456, &pcdm), kErrNotLoggedIn);
    EXPECT_EQ(client->DisConnect(123456), kErrNotLoggedIn);
    const Handle h = login();
    ASSERT_EQ(client->DisConnect(h), kOk);
    // h was disconnected above, so TearDown must not disconnect it again.
    opened.clear();
    EXPECT_EQ(client->RequestPCDM(h, &pcdm), kErrNotLoggedIn);
    EXPECT_EQ(client->RequestUnivProject(h, target("x.zip")), kErrNotLoggedIn);
    EXPECT_FALSE(QFile::exists(target("x.zip")));
}

TEST_F(OfficeLinkTest, ServerStopEndsTheSessionAndTheHandleSaysSo)
{
    const Handle h = login();
    server->stop();
    QString pcdm;
    const Status first = client->RequestPCDM(h, &pcdm);
    // The first call after the stop reports the lost connection. The second call shows the client
    // has dropped the handle.
    EXPECT_TRUE(first == kErrConnectionLost) << first;
    EXPECT_EQ(client->RequestPCDM(h, &pcdm), kErrNotLoggedIn);
}

TEST_F(OfficeLinkTest, HandlesWorkAcrossThreads)
{
    province.library = QByteArray(600 * 1024, 'L');
    for (int i = 0; i < 6; ++i)
        province.addAccount(QString("m%1").arg(i), "pw", "10001");
    // One handle taken up by a second thread after the first one made it.
    const Handle shared = login();
    Status fromOther = -1;
    // The handle is made on this thread and used on another, then used again here.
    std::thread([&] { fromOther = client->RequestUnivProject(shared, target("other-thread.zip")); }).join();
    EXPECT_EQ(fromOther, kOk);
    QString pcdm;
    EXPECT_EQ(client->RequestPCDM(shared, &pcdm), kOk);

    // Several threads, each with its own handle, plus two threads sharing one handle.
    std::vector<std::thread> threads;
    // This counter is atomic because all six worker threads increment it.
    std::atomic<int> failures { 0 };
    for (int i = 0; i < 6; ++i) {
        // Each thread logs in with its own account (m0–m5), downloads three files under distinct
        // names and also queries the shared handle, so that handle is used by six threads at once.
        threads.emplace_back([&, i] {
            Handle h = 0;
            if (client->ConnectToHost("127.0.0.1", server->port(), QString("m%1").arg(i), "pw", kModeClientProgram, &h)
                != kOk) {
                ++failures;
                return;
            }
            for (int k = 0; k < 3; ++k) {
                const QString file = target(QString("t%1_%2.zip").arg(i).arg(k));
                if (client->RequestUnivProject(h, file) != kOk || readAll(file) != province.library)
                    ++failures;
                QString batch;
                // The batch must be "1" in this test.
                if (client->RequestPCDM(shared, &batch) != kOk || batch != "1")
                    ++failures;
            }
            client->DisConnect(h);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(OfficeLinkTest, LoginRoundTripIsQuickOnLoopback)
{
    QElapsedTimer timer;
    timer.start();
    const Handle h = login();
    EXPECT_NE(h, 0);
    // 1000 ms is only a loose upper bound for one login round trip.
    EXPECT_LT(timer.elapsed(), 1000); // generous: the benchmark measures the real figure
}

} // namespace
