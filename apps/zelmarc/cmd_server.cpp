// zelmarc server: the leader server's member service without its window, and its settings.
#include "cli.h"
#include "common/file_names.h"
#include "common/workspace.h"
#include "leader_office_bridge.h"
#include "server/leader_server_service.h"
#include "server/leader_server_settings.h"
#include "sync/relvox/relvox_client.h"

#include <QDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

using namespace zelmar;

// The usage text is handed to the command registration and is printed when the subcommand word is
// missing or is neither "run" nor "settings".
const char kUsage[] = "  server run [--port N] [--data DIR] [--ca FILE]\n"
                      "  server settings [--port N] [--max-connections N] [--max-upload-mb N] [--autostart 0|1] "
                      "[--data DIR]\n";

// Set only by requestStop and polled by runServerLoop. It is a volatile sig_atomic_t so that a
// signal handler may write it with defined behaviour.
volatile std::sig_atomic_t g_stop = 0;
// Handles SIGINT and SIGTERM by only raising the flag. The service is stopped afterwards by the
// loop in runServerLoop, outside the handler.
void requestStop(int)
{
    g_stop = 1;
}

// The leader workstation's data folder: --data, else the one under --home (or the documents
// folder).
QString leaderDataDir(zelmarc::Args& args, QString* error)
{
    // --data wins over --home. A path given here is made absolute and gets a trailing slash, so
    // callers can append file names directly.
    if (const auto data = args.option(QStringLiteral("data")))
        return QDir(*data).absolutePath() + QLatin1Char('/');
    // Without --home, documentsDir() is the folder searched.
    const QString home = args.option(QStringLiteral("home")).value_or(documentsDir());
    const QString name = QString::fromLatin1(kDataDirStems[1]) + QString::fromLatin1(kSeasonText);
    // An empty result means no matching entry. The error text is then set and an empty path
    // returned, so callers must test the error string, not the path.
    const QString data = resolveEntry(home, name);
    if (data.isEmpty())
        *error = QStringLiteral("no leader data folder in %1").arg(home);
    return data.isEmpty() ? QString() : data + QLatin1Char('/');
}

// Starts the service, prints session changes as they happen, blocks until SIGINT or SIGTERM, then
// stops the service. `port` is set only when --port was given; otherwise it is nullopt and the
// choice is left to start().
int runServerLoop(const QString& dataDir, const QString& caFile, std::optional<int> port)
{
    // print is used both from the registry listener and from this function. The mutex keeps whole
    // lines from interleaving if those calls come from different threads.
    std::mutex printing;
    auto print = [&printing](const QString& line) {
        std::lock_guard lock(printing);
        std::fprintf(stdout, "%s\n", qUtf8Printable(line));
        std::fflush(stdout);
    };
    // One client is shared by every bridge the factory creates.
    auto link = std::make_shared<relvox::RelvoxClient>(caFile);
    // The factory captures dataDir and the shared client by value, so bridges made after this
    // function's locals change still get their own copies.
    LeaderServerService service(
        dataDir, [dataDir, link] { return std::make_unique<LeaderOfficeBridge>(dataDir, link); });
    // The listener holds print by reference, and print lives on this stack frame. That is why the
    // listener is cleared before returning.
    service.registry().setListener([&print](MemberSessionRegistry::Change change, const MemberSessionRow& row) {
        const QString who = row.userName + QLatin1Char('@') + row.provinceCode;
        switch (change) {
        case MemberSessionRegistry::Change::Added:
            print(QStringLiteral("login %1 from %2").arg(who, row.address));
            break;
        case MemberSessionRegistry::Change::Activity:
            print(QStringLiteral("activity %1 %2").arg(who, row.activity));
            break;
        case MemberSessionRegistry::Change::Removed:
            print(QStringLiteral("logout %1").arg(who));
            break;
        }
    });
    // A failed start returns at once, before any signal handler is installed.
    if (const auto error = service.start(QHostAddress::Any, port))
        return zelmarc::fail(*error);
    print(QStringLiteral("listening on port %1").arg(service.port()));
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    // Polling every 200 ms means a signal takes up to that long to be noticed.
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Bounded: a connection waiting on the office must not keep the program alive.
    const bool clean = service.stop();
    print(clean ? QStringLiteral("stopped") : QStringLiteral("stopped (some connections did not end in time)"));
    // Cleared so that no later change reaches print after it has gone out of scope.
    service.registry().setListener({});
    return zelmarc::kExitOk;
}

// Serves both "run" and "settings". Argument errors are reported first, then a missing data
// folder, then a wrong word count.
int runServer(zelmarc::Args args, const QString&)
{
    const auto port = args.option(QStringLiteral("port"));
    const auto connections = args.option(QStringLiteral("max-connections"));
    const auto uploadMb = args.option(QStringLiteral("max-upload-mb"));
    const auto autostart = args.option(QStringLiteral("autostart"));
    const QString caFile = args.option(QStringLiteral("ca")).value_or(relvox::defaultOfficeCaFile());
    args.option(QStringLiteral("province")); // global options without meaning here
    args.option(QStringLiteral("user"));
    QString error;
    const QString dataDir = leaderDataDir(args, &error);
    QString positionalError;
    const QStringList words = args.positional(&positionalError);
    if (!positionalError.isEmpty() || !args.missingValueError().isEmpty())
        return zelmarc::fail(positionalError.isEmpty() ? args.missingValueError() : positionalError);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    if (words.size() != 1)
        return zelmarc::fail(QStringLiteral("usage:\n") + QString::fromLatin1(kUsage));
    // The settings file sits in the leader data folder.
    const QString settingsFile = resolvePath(dataDir, fileNames::kServerSettings);
    const auto stored = LeaderServerSettings::load(settingsFile);
    // An unreadable file falls back to defaults so that "settings" can still print. Saving over it
    // is refused further down.
    LeaderServerSettings settings = stored.value_or(LeaderServerSettings {});

    // The dialog's checks for what is typed here.
    if (const auto message = LeaderServerSettings::checkTyped(
            port.value_or(QString::number(settings.port)), uploadMb.value_or(QString::number(settings.maxUploadMb))))
        return zelmarc::fail(*message);
    // checkTyped has already accepted these texts, so toInt is used without its ok flag.
    if (port)
        settings.port = port->toInt();
    if (uploadMb)
        settings.maxUploadMb = uploadMb->toInt();

    // The port goes to the loop only when --port was typed; a stored port is not forced on the
    // service.
    if (words.first() == QLatin1String("run"))
        return runServerLoop(dataDir, caFile, port ? std::optional<int>(settings.port) : std::nullopt);
    if (words.first() != QLatin1String("settings"))
        return zelmarc::fail(QStringLiteral("usage:\n") + QString::fromLatin1(kUsage));
    if (connections) {
        bool ok = false;
        const int n = connections->toInt(&ok);
        // Out-of-range or non-numeric values are refused before anything is written.
        if (!ok || n < LeaderServerSettings::kMinConnections || n > LeaderServerSettings::kMaxConnections)
            return zelmarc::fail(QStringLiteral("--max-connections takes 1 to 1000"));
        settings.maxConnections = n;
    }
    if (autostart) {
        if (*autostart != QLatin1String("0") && *autostart != QLatin1String("1"))
            return zelmarc::fail(QStringLiteral("--autostart takes 0 or 1"));
        settings.autostart = *autostart == QLatin1String("1");
    }
    // Nothing is written unless at least one option was given. A plain "settings" only prints.
    if (port || connections || uploadMb || autostart) {
        // This keeps defaults from overwriting a settings file that could not be read.
        if (!stored)
            return zelmarc::fail(QStringLiteral("cannot read %1").arg(settingsFile));
        try {
            // save() reports failure by throwing; the exception text becomes the error message.
            settings.save(settingsFile);
        } catch (const std::exception& e) {
            return zelmarc::fail(QString::fromUtf8(e.what()));
        }
    }
    // Prints the effective values, that is, the stored ones with any given options applied.
    zelmarc::out(QStringLiteral("port %1\nmax-connections %2\nmax-upload-mb %3\nautostart %4")
                     .arg(settings.port)
                     .arg(settings.maxConnections)
                     .arg(settings.maxUploadMb)
                     .arg(settings.autostart ? 1 : 0));
    return zelmarc::kExitOk;
}

const zelmarc::CommandRegistration kServer("server", kUsage, runServer);

} // namespace
