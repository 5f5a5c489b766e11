// Arbitrary byte streams into the leader's side of a member connection.
//
// Input: the first byte picks the mode; bit 0 logs in first (a real login exchange, with the
// session string drawn from a fixed source so the session key is known), bit 1 reads the rest
// as segments instead of raw bytes, so that the fuzzer can reach the handlers behind the body
// cipher:
//   tag & 1 == 0: one length byte n, then n bytes passed on as they are;
//   tag & 1 == 1: two length bytes (little-endian, modulo 512, at most 511), then that many
//                 plaintext bytes passed on enciphered under the key in force.
// Without bit 1 the rest goes to the server unchanged.
#include "common/password_field.h"
#include "member_stream_input.h"
#include "server/protocol/member_protocol_client.h"
#include "server/protocol/member_protocol_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace zelmar::kvap;
using namespace zelmar::kvap::fuzz;

namespace {

struct Folders {
    Folders()
    {
        QDir root(dir.path());
        root.mkpath(QStringLiteral("Server"));
        root.mkpath(QStringLiteral("Download/BMB"));
        write(QStringLiteral("Server/a.zip"), 2000);
        write(QStringLiteral("Download/BMB/1.jpg"), 100);
        write(QStringLiteral("outside.txt"), 10);
    }
    void write(const QString& name, int size)
    {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(size, 'x'));
    }
    QTemporaryDir dir;
};

Folders& folders()
{
    static Folders f;
    return f;
}

class DiscardSink : public OpinionSink {
public:
    bool write(const std::uint8_t*, int size) override
    {
        m_total += size;
        return m_total <= 1 << 20;
    }
    std::uint8_t commit() override { return result::kDone; }
    void abort() override { }

private:
    std::int64_t m_total = 0;
};

class FuzzServices : public MemberServices {
public:
    AccountLookup findAccount(const QString& province, const QString& user) override
    {
        if (province != QLatin1String("11") || user != QLatin1String("m1"))
            return {};
        return { result::kDone, m_field };
    }
    bool addSession() override { return !m_inSession && (m_inSession = true); }
    void removeSession() override { m_inSession = false; }
    void setActivity(const QString&) override { }
    UserStateInfo userState() override { return { result::kDone, true, true }; }
    FileOffer codeLibrary() override { return { result::kDone, kServerFolder, QStringLiteral("a.zip"), 2000 }; }
    FileOffer planLibrary() override { return { result::kRefused, kServerFolder, {}, 0 }; }
    CurrentBatchInfo currentBatch() override { return { result::kDone, QStringLiteral("1") }; }
    FileOffer examineeFiles(const TrackCodes&, std::int32_t serial) override
    {
        return { serial < 5 ? result::kDone : result::kRefused, kServerFolder, QStringLiteral("a.zip"), 2000 };
    }
    std::int64_t maxOpinionBytes() override { return 4096; }
    OpinionStart beginOpinions(const TrackCodes&, std::int32_t serial, std::int64_t) override
    {
        if (serial != 1)
            return {};
        return { result::kDone, std::make_unique<DiscardSink>() };
    }
    FileOffer allPreferences(const QString& ksh) override
    {
        return { result::kDone, kServerFolder, QStringLiteral("Z_m1_") + ksh + QStringLiteral(".ZIP"), 0 };
    }
    FileOffer examineeImage(const QString& ksh, int) override
    {
        return { result::kDone, kDownloadFolder, QStringLiteral("BMB\\") + ksh + QStringLiteral(".jpg"), 100 };
    }
    QString folderPath(std::uint8_t flag) override
    {
        return folders().dir.filePath(flag == kDownloadFolder ? QStringLiteral("Download") : QStringLiteral("Server"));
    }

private:
    QString m_field = encryptPasswordField(QStringLiteral("pw1"));
    bool m_inSession = false;
};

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

    FuzzServices services;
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
    return 0;
}
