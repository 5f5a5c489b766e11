// A leader data tree with many members and the member and stranger sessions that load the
// leader server on loopback, shared by the server's benchmark and the small version of it in
// the tests.
//
// Each member logs in and makes its requests as a member client does: user state, the code
// and plan library offers and downloads, the examinee-file offer and download of its track,
// the current batch, and finally its opinion package. Every answer is checked against the
// tree: a result other than 0 or a download whose bytes differ counts as a failure. Strangers
// connect and send malformed frames, one per connection.
#pragma once

#include "common/codes.h"
#include "common/database.h"
#include "common/file_names.h"
#include "common/password_field.h"
#include "common/recordset.h"
#include "common/recordset_file.h"
#include "common/states.h"
#include "server/protocol/member_protocol_client.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace zelmar::bench {

inline const kvap::TrackCodes kLoadTrack { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1") };

class LeaderLoadTree {
public:
    // `members` members m00, m01, …; packages of the given sizes (bytes).
    LeaderLoadTree(int members, int codeBytes, int planBytes, int examineeBytes)
    {
        dataDir = m_dir.path() + QStringLiteral("/data/");
        const QString userDir = dataDir + QStringLiteral("hb/leader");
        serverDir = userDir + QStringLiteral("/Server");
        shareDb = userDir + QLatin1Char('/') + fileNames::kUnivShareDb;
        QDir().mkpath(serverDir);
        QDir().mkpath(userDir + QStringLiteral("/Download"));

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
        SaveRecordsetFile(provinces, dataDir + fileNames::kProvinceList);

        auto field = [](const char* name, FieldType type) {
            FieldDef f;
            f.name = QString::fromLatin1(name);
            f.type = type;
            f.maxLength = 5;
            return f;
        };
        Recordset settings({ field("ZDQDFW", FieldType::WStr), field("ZDLJS", FieldType::Integer),
            field("FWDKH", FieldType::WStr), field("ZDWJDX", FieldType::Integer) });
        settings.appendRow({ QStringLiteral("0"), 1000, QStringLiteral("9410"), 4 });
        SaveRecordsetFile(settings, dataDir + fileNames::kServerSettings);

        write(shareDb, {});
        Database share(shareDb, Database::Mode::Shared);
        share.execScript(QStringLiteral(
            "CREATE TABLE T_ZYYHB (YHM TEXT PRIMARY KEY, YHMS TEXT, ZT TEXT, YHKL TEXT, XDMK TEXT, XJHK TEXT);"
            "CREATE TABLE T_ZYYHLQZTB (YHM TEXT, PCDM BLOB, KLDM BLOB, JHXZ BLOB, BH INTEGER, ZT TEXT,"
            " PRIMARY KEY (YHM, PCDM, KLDM, JHXZ));"
            "CREATE TABLE T_YXZT (ZDPCDM TEXT);"
            "INSERT INTO T_YXZT VALUES ('1');"));
        code = bytes(codeBytes, 1);
        write(serverDir + QStringLiteral("/DMK.ZIP"), code);
        const QString trackFile = TrackFileCode(QStringLiteral("151"));
        Transaction tx(share);
        for (int i = 0; i < members; ++i) {
            const QString name = user(i);
            share.exec(QStringLiteral("INSERT INTO T_ZYYHB VALUES (?1, '', '0', ?2, '1', '1')"),
                { name, kvap::encryptPasswordField(password(i)) });
            share.exec(QStringLiteral("INSERT INTO T_ZYYHLQZTB VALUES (?1, '1', '5', '1', 2, %1)")
                           .arg(sql(MemberTrackState::PackagePrepared)),
                { name });
            plans.push_back(bytes(planBytes, 2 + i));
            examinees.push_back(bytes(examineeBytes, 100 + i));
            write(serverDir + QStringLiteral("/JHK_") + name + QStringLiteral(".ZIP"), plans.back());
            write(serverDir + QStringLiteral("/TDD_") + name + QLatin1Char('_') + trackFile + QStringLiteral(".ZIP"),
                examinees.back());
        }
        tx.commit();
    }

    static QString user(int i) { return QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')); }
    static QString password(int i) { return QStringLiteral("pw-") + user(i); }

    // Track states "3" (opinions received) of the members.
    int opinionsReceived() const
    {
        Database share(shareDb, Database::Mode::Shared);
        return share
            .scalar(QStringLiteral("SELECT COUNT(*) FROM T_ZYYHLQZTB WHERE ZT = %1")
                        .arg(sql(MemberTrackState::OpinionsReceived)))
            .toInt();
    }

    QString dataDir, serverDir, shareDb;
    QByteArray code;
    std::vector<QByteArray> plans, examinees;

private:
    static QByteArray bytes(int size, int seed)
    {
        QByteArray b(size, '\0');
        std::mt19937 generator { std::uint32_t(seed) };
        for (char& c : b)
            c = char(generator());
        return b;
    }
    static void write(const QString& path, const QByteArray& content)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
    }

    QTemporaryDir m_dir;
};

struct MemberRun {
    int requests = 0;
    int failed = 0;
    std::vector<double> userStateMs; // round trips of the user-state requests
};

// One member on its own connection (call on the thread that runs it): logs in and makes
// `cycles` rounds of eight requests, then sends its opinions. A broken connection ends the run
// with the rest counted as failed.
inline MemberRun runMember(quint16 port, const LeaderLoadTree& tree, int member, int cycles, bool sendOpinions = true)
{
    MemberRun run;
    const int planned = cycles * 8 + (sendOpinions ? 1 : 0) + 1;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(30000)) {
        run.failed = planned;
        return run;
    }
    kvap::SocketChannel channel(socket, 60000);
    kvap::MemberProtocolClient client(channel);
    auto check = [&run](bool ok) {
        ++run.requests;
        if (!ok)
            ++run.failed;
        return ok;
    };
    auto download = [&](const std::optional<kvap::FileOffer>& offer, const QByteArray& expected) {
        if (!check(offer && offer->result == kvap::result::kDone && offer->size == expected.size()))
            return false;
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        const auto n = client.receiveFile(offer->folder, offer->name, 0, sink);
        return check(n && *n == expected.size() && sink.data() == expected);
    };
    const auto login
        = client.login(QStringLiteral("11"), LeaderLoadTree::user(member), LeaderLoadTree::password(member));
    if (!check(login && login->result == kvap::result::kDone)) {
        run.failed += planned - run.requests;
        return run;
    }
    for (int c = 0; c < cycles; ++c) {
        const auto start = std::chrono::steady_clock::now();
        const auto state = client.userState();
        run.userStateMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        bool ok = check(state && state->result == kvap::result::kDone);
        ok = ok && download(client.codeLibrary(), tree.code);
        ok = ok && download(client.planLibrary(), tree.plans[size_t(member)]);
        ok = ok && download(client.examineeFiles(kLoadTrack, 1), tree.examinees[size_t(member)]);
        const auto batch = client.currentBatch();
        ok = ok && check(batch && batch->result == kvap::result::kDone && batch->batch == QLatin1String("1"));
        if (!ok) {
            run.failed += planned - run.requests;
            return run;
        }
    }
    if (sendOpinions) {
        QByteArray opinions = QByteArray("opinions of ") + LeaderLoadTree::user(member).toUtf8();
        QBuffer source(&opinions);
        source.open(QIODevice::ReadOnly);
        const auto sent = client.sendOpinions(kLoadTrack, 2, source, std::int32_t(opinions.size()));
        check(sent && *sent == kvap::result::kDone);
    }
    client.disconnect();
    return run;
}

// Sends `frames` malformed frames, one per connection: a random header (every third one with
// a known request type) followed by more random bytes than any body takes, so the server
// never waits for more. Gives the number of connections the server closed by itself within
// 10 s; the rest are aborted here.
inline int sendGarbage(quint16 port, int frames, std::uint32_t seed)
{
    std::mt19937 random(seed);
    int closedByServer = 0;
    for (int i = 0; i < frames; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(30000))
            continue;
        QByteArray frame(kvap::kHeaderSize + 520, '\0');
        for (char& c : frame)
            c = char(random());
        if (i % 3 == 0)
            frame[0] = char(random() % 13);
        socket.write(frame);
        socket.waitForBytesWritten(30000);
        while (socket.state() != QAbstractSocket::UnconnectedState && socket.waitForReadyRead(10000))
            socket.readAll();
        if (socket.state() == QAbstractSocket::UnconnectedState)
            ++closedByServer;
        else
            socket.abort();
    }
    return closedByServer;
}

} // namespace zelmar::bench
