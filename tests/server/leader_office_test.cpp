// The leader server's office side end to end on loopback: a member asks for preferences and
// images the leader does not hold, and the server fetches them from the stand-in office on a
// session of the connection's own, with the leader's office account.
#include "../sync/relvox_test_support.h"
#include "common/zip_archive.h"
#include "leader_office_bridge.h"
#include "leader_tree_fixture.h"
#include "server/office_server.h"
#include "store/examinee_tables.h"
#include "sync/relvox/relvox_client.h"

#include <QElapsedTimer>

#include <future>

using namespace zelmar;
using namespace zelmar::kvap;
using namespace zelmar::testing;

namespace {

const QString kOfficeUser = QStringLiteral("10001");
const QString kOfficePassword = QStringLiteral("demo1234");

// An all-preferences package as the office sends it: one recordset Z.adtg.
QByteArray preferencesPackage(const QTemporaryDir& dir, const QString& ksh)
{
    std::vector<FieldDef> fields;
    for (const auto& [name, size] : std::initializer_list<std::pair<const char*, int>> {
             { "KSH", 14 }, { "PCDM", 1 }, { "KLDM", 1 }, { "JHXZDM", 1 }, { "ZYH", 1 }, { "TDDW", 3 } }) {
        FieldDef field;
        field.name = QString::fromLatin1(name);
        field.type = FieldType::WStr;
        field.maxLength = quint32(size);
        field.flags = FieldFlag::Write | FieldFlag::Nullable;
        fields.push_back(field);
    }
    Recordset rs(std::move(fields));
    rs.appendRow({ ksh, QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("1"),
        QStringLiteral("001") });
    rs.appendRow({ ksh, QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("2"),
        QStringLiteral("002") });
    rs.acceptChanges();
    const QString folder = dir.filePath(QStringLiteral("pkg_") + ksh);
    QDir().mkpath(folder);
    SaveRecordsetFile(rs, folder + QStringLiteral("/Z.adtg"));
    const QString zip = dir.filePath(ksh + QStringLiteral(".zip"));
    EXPECT_EQ(ZipDirectory(zip, folder), kZipOk);
    return readAll(zipArchivePath(zip));
}

// The leader tree of LeaderTree, its province at a stand-in office on loopback and the
// leader's office account in T_YXZT.
class LeaderOffice : public LeaderTree {
protected:
    void SetUp() override
    {
        ZELMAR_REQUIRE_CERTS();
        const TestCerts& certs = TestCerts::get();
        province.addAccount(kOfficeUser, kOfficePassword, QStringLiteral("1001"));
        province.preferences[QStringLiteral("K05")] = preferencesPackage(scratch, QStringLiteral("K05"));
        province.images[{ QStringLiteral("K05"), 3 }] = { "photo of K05", QStringLiteral(".png") };
        officeOptions.certFile = certs.certFile;
        officeOptions.keyFile = certs.keyFile;
        officeOptions.readTimeoutMs = 5000;
        officeServer = std::make_unique<office::OfficeServer>(province, officeOptions);
        ASSERT_TRUE(officeServer->start(QHostAddress::LocalHost, 0)) << qPrintable(officeServer->errorText());
        link = std::make_shared<relvox::RelvoxClient>(relvox::RelvoxClientOptions { certs.caFile, 5000, 5000 });
        office = [this] { return std::make_unique<LeaderOfficeBridge>(dataDir, link); };
        LeaderTree::SetUp();
        pointAtOffice(QStringLiteral("127.0.0.1"), QString::number(officeServer->port()));
        Database share(shareDb, Database::Mode::Shared);
        share.execScript(
            QStringLiteral("ALTER TABLE T_YXZT ADD COLUMN YHM TEXT; ALTER TABLE T_YXZT ADD COLUMN YHKL TEXT;"));
        share.exec(joinStatement(createAllPreferencesTableLines()));
        setOfficePassword(kOfficePassword);
    }
    void TearDown() override
    {
        LeaderTree::TearDown();
        if (officeServer)
            officeServer->stop();
    }

    // The province list of the tree with the office's address and port.
    void pointAtOffice(const QString& host, const QString& port)
    {
        std::vector<FieldDef> fields;
        for (const char* name : { "SSDM", "SSPY", "SSMC", "YHM", "FWQDZ", "FWQDKH" }) {
            FieldDef f;
            f.name = QString::fromLatin1(name);
            f.maxLength = 20;
            fields.push_back(f);
        }
        Recordset provinces(fields);
        provinces.appendRow({ QStringLiteral("11"), QStringLiteral("hb"), QStringLiteral("湖北"),
            QStringLiteral("leader"), host, port });
        SaveRecordsetFile(provinces, dataDir + fileNames::kProvinceList);
    }
    void setOfficePassword(const QString& password)
    {
        Database share(shareDb, Database::Mode::Shared);
        share.exec(
            QStringLiteral("UPDATE T_YXZT SET YHM = ?1, YHKL = ?2"), { kOfficeUser, encryptPasswordField(password) });
    }

    QTemporaryDir scratch;
    FakeProvince province;
    office::OfficeServerOptions officeOptions;
    std::unique_ptr<office::OfficeServer> officeServer;
    std::shared_ptr<relvox::RelvoxClient> link;
};

TEST_F(LeaderOffice, PreferencesAndImagesTheLeaderLacksComeFromTheOffice)
{
    auto m = loggedIn();
    const auto preferences = m->client.allPreferences(QStringLiteral("K05"));
    ASSERT_TRUE(preferences);
    ASSERT_EQ(preferences->result, result::kDone);
    EXPECT_EQ(preferences->folder, kServerFolder);
    EXPECT_EQ(preferences->name, QStringLiteral("Z_m1_K05.ZIP"));
    const QByteArray zip = m->download(*preferences);
    EXPECT_EQ(zip.size(), preferences->size);
    writeFile(scratch.filePath(QStringLiteral("z.zip")), zip);
    const auto members = listArchive(scratch.filePath(QStringLiteral("z.zip")));
    ASSERT_TRUE(members && members->size() == 1);
    EXPECT_EQ(members->front().name, QStringLiteral("Z.adtg"));
    // The leader holds them now, for his own views and the next member.
    EXPECT_EQ(share(QStringLiteral("SELECT COUNT(*) FROM T_QBZYK WHERE KSH = 'K05'")), QStringLiteral("2"));

    const auto image = m->client.examineeImage(QStringLiteral("K05"), 3);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->result, result::kDone);
    EXPECT_EQ(image->folder, kDownloadFolder);
    EXPECT_EQ(image->name, QStringLiteral("KSZP\\K05.png"));
    EXPECT_EQ(m->download(*image), QByteArray("photo of K05"));
    EXPECT_EQ(readFile(downloadDir + QStringLiteral("/KSZP/K05.png")), QByteArray("photo of K05"));

    // What the office does not have is unavailable, and the connection goes on.
    EXPECT_EQ(m->client.allPreferences(QStringLiteral("K06"))->result, result::kDataUnavailable);
    EXPECT_EQ(m->client.examineeImage(QStringLiteral("K05"), 1)->result, result::kDataUnavailable);
    EXPECT_EQ(m->client.userState()->result, result::kDone);

    // The member's office session is the leader server's kind: the leader's own workstation
    // logs in to the office beside it.
    relvox::Handle workstation = 0;
    EXPECT_EQ(link->ConnectToHost(QStringLiteral("127.0.0.1"), officeServer->port(), kOfficeUser, kOfficePassword,
                  relvox::kModeClientProgram, &workstation),
        relvox::kOk);
    link->DisConnect(workstation);

    // Held data is served with the office gone.
    officeServer->stop();
    auto other = loggedIn(QStringLiteral("m2"));
    const auto again = other->client.allPreferences(QStringLiteral("K05"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result, result::kDone);
    EXPECT_EQ(again->name, QStringLiteral("Z_m2_K05.ZIP"));
    EXPECT_EQ(other->client.examineeImage(QStringLiteral("K05"), 3)->result, result::kDone);
    EXPECT_FALSE(QFileInfo::exists(serverDir + QStringLiteral("/T_m2_K05")));
}

TEST_F(LeaderOffice, WithoutAUsableOfficeTheMemberGets12AndStaysServed)
{
    struct Case {
        const char* what;
        QString host, port, password;
    } cases[] = {
        { "no office address", QString(), QStringLiteral("1"), kOfficePassword },
        { "nobody listens", QStringLiteral("127.0.0.1"), QStringLiteral("1"), kOfficePassword },
        { "wrong account password", QStringLiteral("127.0.0.1"), QString::number(officeServer->port()),
            QStringLiteral("wrong") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pointAtOffice(c.host, c.port);
        setOfficePassword(c.password);
        auto m = loggedIn();
        EXPECT_EQ(m->client.allPreferences(QStringLiteral("K05"))->result, result::kDataUnavailable);
        EXPECT_EQ(m->client.examineeImage(QStringLiteral("K05"), 3)->result, result::kDataUnavailable);
        EXPECT_EQ(m->client.userState()->result, result::kDone);
        m->client.disconnect();
        EXPECT_TRUE(waitFor([&] { return registry.count() == 0; }));
    }
    EXPECT_EQ(share(QStringLiteral("SELECT COUNT(*) FROM T_QBZYK")), QStringLiteral("0"));
    EXPECT_FALSE(QFileInfo::exists(downloadDir + QStringLiteral("/KSZP/K05.png")));
}

TEST_F(LeaderOffice, AStopWhileAMemberWaitsOnTheOfficeIsBounded)
{
    // The office stays silent on the next request for 3 s.
    officeServer->stop();
    officeOptions.stallAtRequest = 1;
    officeOptions.stallMs = 3000;
    officeServer = std::make_unique<office::OfficeServer>(province, officeOptions);
    ASSERT_TRUE(officeServer->start(QHostAddress::LocalHost, 0));
    pointAtOffice(QStringLiteral("127.0.0.1"), QString::number(officeServer->port()));

    // The member lives on a thread of its own, as its socket must.
    auto waiting = std::async(std::launch::async, [&] {
        Member m(listener->port());
        EXPECT_EQ(login(m, QStringLiteral("11"), QStringLiteral("m1"), QStringLiteral("pw-m1")), result::kDone);
        return m.client.examineeImage(QStringLiteral("K05"), 3);
    });
    ASSERT_TRUE(waitFor([&] { return officeServer->faultCountedRequests() == 1; }));

    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(listener->stop(500)); // the connection's thread is inside the office call
    EXPECT_LT(clock.elapsed(), 2000);
    // The member's connection is cut; its thread ends once the office call returns.
    const auto answer = waiting.get();
    EXPECT_FALSE(answer && answer->result == result::kDone);
    EXPECT_TRUE(waitFor([&] { return listener->connectionCount() == 0; }));
    EXPECT_EQ(registry.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(downloadDir + QStringLiteral("/KSZP/K05.png")));
}

} // namespace
