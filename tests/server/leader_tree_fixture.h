/*
 * Builds a leader data tree in a temporary directory, made of a province list, a shared database
 * with member accounts and marker files in Server, and then starts a MemberProtocolListener on
 * loopback that gives each connection its own LeaderMemberServices built from one environment.
 * Tests derive from LeaderTree, connect Member objects that chain socket, channel and protocol
 * client, log in, and check replies against the shared database and the Server and Download
 * folders. A subclass that wants an office side sets `office` before calling LeaderTree::SetUp,
 * because the environment copies it when the listener is made.
 */
#pragma once

// A small leader data tree for tests of the leader server's member services, served on
// loopback by the real services, and a member-side client to drive them.
#include "common/codes.h"
#include "common/database.h"
#include "common/file_names.h"
#include "common/password_field.h"
#include "common/recordset.h"
#include "common/recordset_file.h"
#include "server/leader_member_services.h"
#include "server/protocol/member_protocol_client.h"
#include "server/protocol/member_protocol_listener.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace zelmar::testing {

using namespace zelmar::kvap;

// One bound for everything here: polling in waitFor, socket connect, channel reads, the listener's
// read timeout and its stop.
inline constexpr int kWaitMs = 5000;
// The codes 1, 5, 1 match m1's row in T_ZYYHLQZTB and the "151" in the TDD and LQJG file names.
inline const TrackCodes kTrack { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1") };

// Polls every 10 ms for up to kWaitMs, then evaluates the predicate once more, so a condition that
// turns true right at the deadline still counts.
template<typename Pred> bool waitFor(Pred pred)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!pred() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
}

// If opening fails, ASSERT_TRUE records a fatal failure but returns only from this helper, and the
// calling test carries on.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// A missing or unreadable file yields empty bytes, so a content comparison fails instead of
// aborting.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Province 11 ("hb") led by "leader": members m1 (handles track 1/5/1, package 2 prepared),
// m2 and the disabled m3; a code library, m1's plan library and examinee package in place.
class LeaderTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The trailing slash matters because file names such as kProvinceList are appended
        // directly; "hb/leader" comes from the pinyin and user of province 11's row.
        dataDir = dir.path() + QStringLiteral("/data/");
        const QString userDir = dataDir + QStringLiteral("hb/leader");
        serverDir = userDir + QStringLiteral("/Server");
        downloadDir = userDir + QStringLiteral("/Download");
        shareDb = userDir + QLatin1Char('/') + fileNames::kUnivShareDb;
        ASSERT_TRUE(QDir().mkpath(serverDir));
        ASSERT_TRUE(QDir().mkpath(downloadDir + QStringLiteral("/KSZP")));

        std::vector<FieldDef> fields;
        for (const char* name : { "SSDM", "SSPY", "SSMC", "YHM" }) {
            FieldDef f;
            f.name = QString::fromLatin1(name);
            f.maxLength = 20;
            fields.push_back(f);
        }
        Recordset provinces(fields);
        provinces.appendRow(
            { QStringLiteral("11"), QStringLiteral("hb"), QStringLiteral("湖北"), QStringLiteral("leader") });
        provinces.appendRow(
            { QStringLiteral("12"), QStringLiteral(".."), QStringLiteral("外"), QStringLiteral("leader") });
        SaveRecordsetFile(provinces, dataDir + fileNames::kProvinceList);

        writeFile(shareDb, {}); // an empty file is an empty database; the server never creates one
        Database share(shareDb, Database::Mode::Shared);
        share.execScript(QStringLiteral(
            "CREATE TABLE T_ZYYHB (YHM TEXT PRIMARY KEY, YHMS TEXT, ZT TEXT, YHKL TEXT, XDMK TEXT, XJHK TEXT);"
            "CREATE TABLE T_ZYYHLQZTB (YHM TEXT, PCDM BLOB, KLDM BLOB, JHXZ BLOB, BH INTEGER, ZT TEXT);"
            "CREATE TABLE T_YXZT (ZDPCDM TEXT);"
            "INSERT INTO T_YXZT VALUES ('1');"
            "INSERT INTO T_ZYYHLQZTB VALUES ('m1', '1', '5', '1', 2, '1');"));
        // m3's state "1" makes it the disabled member; each password is "pw-" plus the name,
        // stored through encryptPasswordField, and loggedIn rebuilds it the same way.
        for (const auto& [name, state] : { std::pair { "m1", "0" }, { "m2", "0" }, { "m3", "1" } })
            share.exec(QStringLiteral("INSERT INTO T_ZYYHB VALUES (?1, '', ?2, ?3, '1', '1')"),
                { QString::fromLatin1(name), QString::fromLatin1(state),
                    encryptPasswordField(QStringLiteral("pw-") + QString::fromLatin1(name)) });
        share.close();

        // The contents are plain marker text, so a download can be compared byte for byte.
        writeFile(serverDir + QStringLiteral("/DMK.ZIP"), "code library");
        writeFile(serverDir + QStringLiteral("/JHK_m1.ZIP"), "plan of m1");
        writeFile(
            serverDir + QStringLiteral("/TDD_m1_") + TrackFileCode(QStringLiteral("151")) + QStringLiteral(".ZIP"),
            "examinees of m1");

        LeaderServerEnvironment env;
        env.dataDir = dataDir;
        // The aliasing constructor with an empty owner never deletes the registry; listener is
        // declared after registry, so it is destroyed first.
        env.registry = std::shared_ptr<MemberSessionRegistry>(std::shared_ptr<void>(), &registry); // not owned
        // maxUpload is shared, so a test can change the limit through the atomic after SetUp and
        // the services see it.
        env.maxUploadBytes = maxUpload;
        env.office = office;
        listener = std::make_unique<MemberProtocolListener>(
            [env](const QString& peer, quint64 id) { return std::make_unique<LeaderMemberServices>(env, peer, id); });
        listener->setReadTimeout(kWaitMs);
        // Port 0 lets the system pick a free port, and Member and loggedIn read it back through
        // listener->port().
        ASSERT_TRUE(listener->listen(QHostAddress::LocalHost, 0)) << listener->errorString().toStdString();
    }
    // When SetUp failed before the listener existed, there is nothing to stop; otherwise stop must
    // finish within kWaitMs.
    void TearDown() override { EXPECT_TRUE(!listener || listener->stop(kWaitMs)); }

    struct Member {
        // Members are built in declaration order (socket, connected, channel, client), so the
        // channel and client are bound to the socket before this body connects it.
        explicit Member(quint16 port)
        {
            socket.connectToHost(QHostAddress::LocalHost, port);
            connected = socket.waitForConnected(kWaitMs);
        }
        QTcpSocket socket;
        bool connected = false;
        SocketChannel channel { socket, kWaitMs };
        MemberProtocolClient client { channel };

        // Reads from offset 0 into memory, and any failure returns "(broken)" so a comparison
        // fails visibly instead of matching an empty download.
        QByteArray download(const FileOffer& offer)
        {
            QBuffer sink;
            sink.open(QIODevice::WriteOnly);
            const auto n = client.receiveFile(offer.folder, offer.name, 0, sink);
            return n ? sink.data() : QByteArray("(broken)");
        }
        // bytes is taken by value so the QBuffer can read a local copy; the length is narrowed to
        // int32 for the protocol.
        std::optional<std::uint8_t> upload(std::int32_t serial, QByteArray bytes, const TrackCodes& track = kTrack)
        {
            QBuffer source(&bytes);
            source.open(QIODevice::ReadOnly);
            return client.sendOpinions(track, serial, source, std::int32_t(bytes.size()));
        }
    };

    std::uint8_t login(Member& m, const QString& province, const QString& user, const QString& password)
    {
        EXPECT_TRUE(m.connected);
        const auto outcome = m.client.login(province, user, password);
        // 99 stands for no reply at all, so a check against any result code fails.
        return outcome ? outcome->result : 99;
    }
    std::unique_ptr<Member> loggedIn(const QString& user = QStringLiteral("m1"))
    {
        auto m = std::make_unique<Member>(listener->port());
        EXPECT_EQ(login(*m, QStringLiteral("11"), user, QStringLiteral("pw-") + user.toLower()), result::kDone);
        return m;
    }

    // Opens a fresh shared connection for each query and returns the scalar as text, which is why
    // counts are compared with strings like "2".
    QString share(const QString& sql)
    {
        Database db(shareDb, Database::Mode::Shared);
        return db.scalar(sql).toString();
    }
    QString opinionFile() const
    {
        return serverDir + QStringLiteral("/LQJG_m1_") + TrackFileCode(QStringLiteral("151")) + QStringLiteral(".ZIP");
    }
    QStringList serverFiles() const { return QDir(serverDir).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir dir;
    QString dataDir, serverDir, downloadDir, shareDb;
    MemberSessionRegistry registry;
    // The default limit is 1 << 20 = 1048576 bytes.
    std::shared_ptr<std::atomic<qint64>> maxUpload = std::make_shared<std::atomic<qint64>>(1 << 20);
    // The office side of each connection; set before SetUp() to have one.
    std::function<std::unique_ptr<OfficeBridge>()> office;
    std::unique_ptr<MemberProtocolListener> listener;
};

} // namespace zelmar::testing
