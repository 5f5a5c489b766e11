// Arbitrary byte streams into a member connection served by the leader's real member services
// over a small leader data tree: accounts and track states in a shared database, packages in
// the Server folder, an image in the Download folder, a symbolic link out of the tree and an
// office that has nothing. The database rows are reset before each input, so every input
// starts from the same tree.
//
// Input: the format of fuzz_protocol (first byte: bit 0 logs in as member m1 of province 11
// with password pw1, bit 1 reads the rest as plain or enciphered segments), so its kept inputs
// seed this target.
#include "common/codes.h"
#include "common/database.h"
#include "common/file_names.h"
#include "common/password_field.h"
#include "common/recordset.h"
#include "common/recordset_file.h"
#include "member_stream_input.h"
#include "server/leader_member_services.h"
#include "server/protocol/member_protocol_client.h"
#include "server/protocol/member_protocol_server.h"
#include "store/examinee_tables.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

using namespace zelmar;
using namespace zelmar::kvap;
using namespace zelmar::kvap::fuzz;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// An office that holds nothing: the services' path through the office side, without a network.
class EmptyOffice : public OfficeBridge {
public:
    FileOffer allPreferences(const MemberContext&, const QString&) override
    {
        return { result::kDataUnavailable, kServerFolder, {}, 0 };
    }
    QString fetchImage(const MemberContext&, const QString&, int) override { return {}; }
};

struct Tree {
    Tree()
    {
        dataDir = dir.path() + QStringLiteral("/data/");
        const QString userDir = dataDir + QStringLiteral("hb/leader");
        serverDir = userDir + QStringLiteral("/Server");
        shareDb = userDir + QLatin1Char('/') + fileNames::kUnivShareDb;
        QDir().mkpath(serverDir);
        QDir().mkpath(userDir + QStringLiteral("/Download/KSZP"));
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

        writeFile(shareDb, {});
        Database share(shareDb, Database::Mode::Shared);
        share.execScript(QStringLiteral(
            "CREATE TABLE T_ZYYHB (YHM TEXT PRIMARY KEY, YHMS TEXT, ZT TEXT, YHKL TEXT, XDMK TEXT, XJHK TEXT);"
            "CREATE TABLE T_ZYYHLQZTB (YHM TEXT, PCDM BLOB, KLDM BLOB, JHXZ BLOB, BH INTEGER, ZT TEXT);"
            "CREATE TABLE T_YXZT (ZDPCDM TEXT);"));
        share.exec(joinStatement(createAllPreferencesTableLines()));
        share.exec(QStringLiteral("INSERT INTO T_QBZYK (KSH, PCDM, KLDM, JHXZDM, ZYH, TDDW) "
                                  "VALUES ('K01', '1', '5', '1', 1, '001')"));
        password = encryptPasswordField(QStringLiteral("pw1"));
        share.close();

        writeFile(serverDir + QStringLiteral("/DMK.ZIP"), QByteArray(3000, 'd'));
        writeFile(serverDir + QStringLiteral("/JHK_m1.ZIP"), "plan of m1");
        writeFile(
            serverDir + QStringLiteral("/TDD_m1_") + TrackFileCode(QStringLiteral("151")) + QStringLiteral(".ZIP"),
            QByteArray(700, 't'));
        writeFile(userDir + QStringLiteral("/Download/KSZP/K01.jpg"), "photo");
        writeFile(dir.path() + QStringLiteral("/secret"), "secret");
        QFile::link(dir.path() + QStringLiteral("/secret"), serverDir + QStringLiteral("/link.zip"));

        env.dataDir = dataDir;
        env.registry = std::make_shared<MemberSessionRegistry>();
        env.maxUploadBytes = std::make_shared<std::atomic<qint64>>(4096);
        env.office = [] { return std::make_unique<EmptyOffice>(); };
    }

    // The rows every input starts from: m1 with new libraries and a package prepared, m2
    // forbidden, one current batch.
    void reset()
    {
        Database share(shareDb, Database::Mode::Shared);
        share.execScript(QStringLiteral("DELETE FROM T_ZYYHB; DELETE FROM T_ZYYHLQZTB; DELETE FROM T_YXZT;"
                                        "INSERT INTO T_YXZT VALUES ('1');"
                                        "INSERT INTO T_ZYYHLQZTB VALUES ('m1', '1', '5', '1', 2, '1');"));
        share.exec(QStringLiteral("INSERT INTO T_ZYYHB VALUES ('m1', '', '0', ?1, '1', '1'), "
                                  "('m2', '', '1', ?1, '1', '1')"),
            { password });
    }

    QTemporaryDir dir;
    QString dataDir, serverDir, shareDb, password;
    LeaderServerEnvironment env;
};

Tree& tree()
{
    static Tree t;
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    const bool login = mode & 1;
    const bool framed = mode & 2;
    static const DesKey initial = initialKey();
    static const DesKey session = stringKey(QString(17, QLatin1Char('A')));
    static const QByteArray loginBytes = loginRequest();
    Tree& t = tree();
    t.reset();
    {
        LeaderMemberServices services(t.env, QStringLiteral("127.0.0.1"), 1);
        BufferChannel channel;
        channel.setOutputLimit(1 << 16);
        MemberProtocolServer server(channel, services, initial, fixedDraw);
        if (login) {
            channel.appendInput(loginBytes);
            if (!server.serveOne() || server.state() != MemberProtocolServer::State::Idle)
                __builtin_trap(); // the harness itself is broken
        }
        const DesKey& key = login ? session : initial;
        if (framed)
            channel.appendInput(segments(data + 1, size - 1, key));
        else
            channel.appendInput(QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1)));
        server.run();
    }
    // Whatever came in, the member is logged out with its connection and nothing half-made
    // stays in the Server folder.
    if (t.env.registry->count() != 0)
        __builtin_trap();
    for (const QString& name : QDir(t.serverDir).entryList(QDir::Files | QDir::Hidden))
        if (name.endsWith(QStringLiteral(".uploading")) || name.endsWith(QStringLiteral(".copying")))
            __builtin_trap();
    return 0;
}
