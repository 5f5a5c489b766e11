// zelmarc leader: a member's side of the leader service, spoken exactly as a member client
// does, for rehearsing group work on one machine and for testing a leader server.
#include "cli.h"
#include "common/codes.h"
#include "server/protocol/member_protocol_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTcpSocket>

namespace {

using namespace zelmar;
using namespace zelmar::kvap;

// The same text serves as the registered help and as the body of every usage error below.
const char kUsage[]
    = "  leader state|fetch|files --track P/K/J [--serial N]|opinions --track P/K/J --serial N FILE|preferences KSH|"
      "image KSH KIND\n"
      "         --server HOST:PORT --province CODE --user U [--password P] [--out DIR]\n";

// Applies both to the TCP connect and, through SocketChannel, to the protocol exchanges.
constexpr int kTimeoutMs = 60000;

std::optional<TrackCodes> parseTrack(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    // badTrackCode returns an empty string for valid codes; anything else, or a count other than
    // three parts, gives no track.
    if (parts.size() != 3 || !badTrackCode(parts[0], parts[1], parts[2]).isEmpty())
        return std::nullopt;
    return TrackCodes { parts[0], parts[1], parts[2] };
}

// Downloads an offered file into `outDir` under the last part of its name.
int download(MemberProtocolClient& client, const FileOffer& offer, const QString& outDir)
{
    // The result line is printed even when the server declines; a result other than kDone ends
    // with kExitNegative and writes nothing.
    zelmarc::out(QStringLiteral("result %1 %2 %3").arg(offer.result).arg(offer.name).arg(offer.size));
    if (offer.result != result::kDone)
        return zelmarc::kExitNegative;
    QString name = offer.name;
    // Backslashes are turned into slashes and only the last part is kept, so "a\\b\\plan.zip" is
    // saved as outDir/plan.zip; empty, "." and ".." names are refused.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return zelmarc::fail(QStringLiteral("the server offered a file without a usable name"));
    // QSaveFile writes to a temporary file and replaces the target only at commit(), so a failed
    // transfer leaves any existing file with that name as it was.
    QSaveFile file(QDir(outDir).filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return zelmarc::fail(QStringLiteral("cannot write %1").arg(file.fileName()));
    // Asks for the file from offset 0 and yields the number of bytes received, or nothing when the
    // transfer failed.
    const auto received = client.receiveFile(offer.folder, offer.name, 0, file);
    if (!received)
        return zelmarc::fail(client.errorString());
    if (!file.commit())
        return zelmarc::fail(QStringLiteral("cannot write %1").arg(file.fileName()));
    zelmarc::out(QStringLiteral("saved %1 (%2 bytes)").arg(file.fileName()).arg(*received));
    return zelmarc::kExitOk;
}

// Parses the connection options and the verb, connects and logs in as a member, then runs one
// request and maps the server's result to an exit code.
int runLeader(zelmarc::Args args, const QString&)
{
    const auto server = args.option(QStringLiteral("server"));
    const auto province = args.option(QStringLiteral("province"));
    const auto user = args.option(QStringLiteral("user"));
    const auto trackText = args.option(QStringLiteral("track"));
    const auto serialText = args.option(QStringLiteral("serial"));
    const QString outDir = args.option(QStringLiteral("out")).value_or(QStringLiteral("."));
    args.option(QStringLiteral("home"));
    const std::optional<QString> password = args.password(true);
    QString positionalError;
    QStringList words = args.positional(&positionalError);
    if (!positionalError.isEmpty() || !args.missingValueError().isEmpty())
        return zelmarc::fail(positionalError.isEmpty() ? args.missingValueError() : positionalError);
    if (words.isEmpty() || !server || !province || !user)
        return zelmarc::fail(QStringLiteral("usage:\n") + QString::fromLatin1(kUsage));
    const QString verb = words.takeFirst();
    // The port is split at the last colon: "localhost:7001" gives host "localhost" and port 7001,
    // while ":7001" (colon at 0) or a missing colon gives port 0 and fails.
    const qsizetype colon = server->lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = colon > 0 ? server->mid(colon + 1).toInt(&portOk) : 0;
    if (!portOk || port < 1 || port > 65535)
        return zelmarc::fail(QStringLiteral("--server takes HOST:PORT"));
    std::optional<TrackCodes> track;
    // The assignment inside the condition stores the parsed track; an unparsable --track fails,
    // while an absent one leaves track empty for verbs that don't need it.
    if (trackText && !(track = parseTrack(*trackText)))
        return zelmarc::fail(QStringLiteral("--track takes P/K/J, one letter or digit each"));
    bool serialOk = true;
    // An absent --serial stands as 0 and is not an error; only a non-numeric value fails.
    const int serial = serialText ? serialText->toInt(&serialOk) : 0;
    if (!serialOk)
        return zelmarc::fail(QStringLiteral("--serial takes a number"));

    QTcpSocket socket;
    socket.connectToHost(server->left(colon), quint16(port));
    if (!socket.waitForConnected(kTimeoutMs))
        return zelmarc::fail(socket.errorString());
    SocketChannel channel(socket, kTimeoutMs);
    MemberProtocolClient client(channel);
    const auto login = client.login(*province, *user, password.value_or(QString()));
    if (!login)
        return zelmarc::fail(client.errorString());
    // A refused login is a negative answer (kExitNegative), kept apart from the connection and
    // protocol failures that go through fail().
    if (login->result != result::kDone) {
        zelmarc::out(QStringLiteral("login refused (%1)").arg(login->result));
        return zelmarc::kExitNegative;
    }
    int rc = zelmarc::kExitOk;
    // state needs two requests; a batch query whose result isn't kDone is shown as "-" without
    // changing the exit code, which follows the user-state result alone.
    if (verb == QLatin1String("state")) {
        const auto state = client.userState();
        const auto batch = client.currentBatch();
        if (!state || !batch)
            return zelmarc::fail(client.errorString());
        zelmarc::out(QStringLiteral("result %1 new-code-library %2 new-plan-library %3 batch %4")
                         .arg(state->result)
                         .arg(state->newCodeLibrary ? 1 : 0)
                         .arg(state->newPlanLibrary ? 1 : 0)
                         .arg(batch->result == result::kDone ? batch->batch : QStringLiteral("-")));
        rc = state->result == result::kDone ? zelmarc::kExitOk : zelmarc::kExitNegative;
    } else if (verb == QLatin1String("fetch")) {
        // Downloads the code library first and then the plan library; std::max keeps the larger of
        // the two exit codes, so the first result is not lost.
        for (const bool code : { true, false }) {
            const auto offer = code ? client.codeLibrary() : client.planLibrary();
            if (!offer)
                return zelmarc::fail(client.errorString());
            rc = std::max(rc, download(client, *offer, outDir));
        }
    } else if (verb == QLatin1String("files") && track) {
        const auto offer = client.examineeFiles(*track, serial);
        if (!offer)
            return zelmarc::fail(client.errorString());
        rc = download(client, *offer, outDir);
    } else if (verb == QLatin1String("opinions") && track && serialText && words.size() == 1) {
        QFile file(words.first());
        // The length is sent as a 32-bit signed count, so larger files are refused with the same
        // message as unreadable ones.
        if (!file.open(QIODevice::ReadOnly) || file.size() > std::numeric_limits<std::int32_t>::max())
            return zelmarc::fail(QStringLiteral("cannot read %1").arg(words.first()));
        const auto result = client.sendOpinions(*track, serial, file, std::int32_t(file.size()));
        if (!result)
            return zelmarc::fail(client.errorString());
        zelmarc::out(QStringLiteral("result %1").arg(*result));
        rc = *result == result::kDone ? zelmarc::kExitOk : zelmarc::kExitNegative;
    } else if (verb == QLatin1String("preferences") && words.size() == 1) {
        const auto offer = client.allPreferences(words.first());
        if (!offer)
            return zelmarc::fail(client.errorString());
        rc = download(client, *offer, outDir);
    } else if (verb == QLatin1String("image") && words.size() == 2) {
        bool kindOk = false;
        const int kind = words.at(1).toInt(&kindOk);
        // KIND must parse as an integer and pass this range check before the image is requested.
        if (!kindOk || kind < 0 || kind > 255)
            return zelmarc::fail(QStringLiteral("KIND takes 0 to 3"));
        const auto offer = client.examineeImage(words.first(), kind);
        if (!offer)
            return zelmarc::fail(client.errorString());
        rc = download(client, *offer, outDir);
    } else {
        return zelmarc::fail(QStringLiteral("usage:\n") + QString::fromLatin1(kUsage));
    }
    // Reached only by verbs that ran to completion; the early returns above go straight out.
    client.disconnect();
    return rc;
}

// Registers "leader" at start-up with kUsage as its help text.
const zelmarc::CommandRegistration kLeader("leader", kUsage, runLeader);

} // namespace
