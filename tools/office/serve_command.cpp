// zelmarc-office serve DIR [--port N] [--listen ADDR] [--cert F --key F]
//                          [--auto-audit SECONDS [--audit-share PERCENT]] [--auto-roster SECONDS]
//                          [--drop-at N] [--stall-at N [--stall-seconds S]]
//
// Answers workstations over the office link from the province generated into DIR. The
// certificate and key default to office-cert.pem / office-key.pem in DIR, else beside the
// program (scripts/make-office-cert.sh makes them). It listens on 127.0.0.1 unless told
// otherwise (--listen 0.0.0.0 for every interface; --address is the older spelling): the
// province holds the examinees' personal data, which only this machine should reach by default.
// --drop-at and --stall-at leave the Nth request of the server's life unanswered (its
// connection ends at once, or after S seconds of silence, default 60), to try a workstation's
// recovery from a lost link.
#include "common/database.h"
#include "office_province.h"
#include "province/province_results.h"
#include "server/office_server.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <exception>

namespace {

// Parses the serve options, opens the province in DIR, starts an OfficeServer on the chosen
// address and port, and runs the Qt event loop until SIGINT or SIGTERM. The signal handlers only
// set a flag. A 200 ms timer turns that flag into QCoreApplication::quit, because Qt must not be
// called from inside a signal handler. With --auto-audit or --auto-roster, a second timer runs the
// season schedule every 250 ms and prints each audit and roster it made. A QCoreApplication must
// already exist, since exec and applicationDirPath rely on it.
QString defaultPemFile(const QString& provinceDir, const QString& name)
{
    // The province folder wins over the program folder. The program folder's path is returned
    // without checking that the file exists.
    const QString inProvince = QDir(provinceDir).filePath(name);
    if (QFileInfo::exists(inProvince))
        return inProvince;
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

int usage(const char* why)
{
    std::fprintf(stderr,
        "zelmarc-office serve: %s\n"
        "usage: zelmarc-office serve DIR [--port N] [--listen ADDR] [--cert FILE --key FILE]\n"
        "                                [--auto-audit SECONDS [--audit-share PERCENT]] [--auto-roster SECONDS]\n"
        "                                [--drop-at N] [--stall-at N [--stall-seconds S]]\n",
        why);
    // Exit code 2 for every refusal, argument or startup alike.
    return 2;
}

zelmar::office::ProvinceModel seasonModel(const QString& folder)
{
    // Read fresh on each call, so descriptions name the universities and tracks as they stand at
    // that tick.
    zelmar::Database db(zelmar::office::provinceDatabasePath(folder), zelmar::Database::Mode::ReadOnly);
    return zelmar::office::loadProvinceModel(db);
}

// A volatile sig_atomic_t is the type a signal handler can portably write.
volatile std::sig_atomic_t g_stopRequested = 0;

void requestStop(int)
{
    // Only sets the flag; the stop poll does the rest.
    g_stopRequested = 1;
}

} // namespace

int runServe(const QStringList& args)
{
    QString dir, cert, key;
    // Loopback by default, so only this machine reaches the examinees' data unless --listen says
    // otherwise.
    QString address = QStringLiteral("127.0.0.1");
    int port = 9408;
    zelmar::office::SeasonScheduleOptions schedule;
    zelmar::office::OfficeServerOptions faults;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--port") && hasValue) {
            bool ok = false;
            // The range check lets 0 through; the port actually printed comes from the server, not
            // from this value.
            port = args.at(++i).toInt(&ok);
            if (!ok || port < 0 || port > 65535)
                return usage("bad port");
        } else if ((a == QLatin1String("--listen") || a == QLatin1String("--address")) && hasValue) {
            address = args.at(++i);
        } else if (a == QLatin1String("--cert") && hasValue) {
            cert = args.at(++i);
        } else if (a == QLatin1String("--key") && hasValue) {
            key = args.at(++i);
        } else if ((a == QLatin1String("--auto-audit") || a == QLatin1String("--auto-roster")
                       || a == QLatin1String("--audit-share"))
            && hasValue) {
            bool ok = false;
            const double value = args.at(++i).toDouble(&ok);
            // All three values share a cap of 30 days (2,592,000 seconds); the share is also
            // capped at 100.
            if (!ok || value < 0 || (a == QLatin1String("--audit-share") && value > 100) || value > 86400 * 30)
                return usage(qUtf8Printable(QStringLiteral("bad value for %1").arg(a)));
            if (a == QLatin1String("--auto-audit"))
                schedule.auditAfterSeconds = value;
            else if (a == QLatin1String("--auto-roster"))
                schedule.rosterAfterSeconds = value;
            else
                schedule.sharePercent = value;
        } else if ((a == QLatin1String("--drop-at") || a == QLatin1String("--stall-at")
                       || a == QLatin1String("--stall-seconds"))
            && hasValue) {
            bool ok = false;
            const int value = args.at(++i).toInt(&ok);
            // Stall seconds go up to one day and request counts up to 10^9, all at least 1.
            // stallMs = seconds × 1000, so 86400 gives 86,400,000, which fits in an int.
            const int limit = a == QLatin1String("--stall-seconds") ? 86400 : 1000000000;
            if (!ok || value < 1 || value > limit)
                return usage(qUtf8Printable(QStringLiteral("bad value for %1").arg(a)));
            if (a == QLatin1String("--drop-at"))
                faults.dropAtRequest = value;
            else if (a == QLatin1String("--stall-at"))
                faults.stallAtRequest = value;
            else
                faults.stallMs = value * 1000;
        } else if (a.startsWith(QLatin1String("--")) || !dir.isEmpty()) {
            // An unknown "--" option, or a second bare argument after the folder, is refused.
            return usage(qUtf8Printable(QStringLiteral("unexpected argument %1").arg(a)));
        } else {
            dir = a;
        }
    }
    if (dir.isEmpty())
        return usage("no province folder");
    // Only a numeric address parses here; a host name gives a null address and "bad address".
    const QHostAddress listenAddress(address);
    if (listenAddress.isNull())
        return usage("bad address");

    std::unique_ptr<zelmar::office::OfficeProvince> province;
    try {
        // openProvince can fail in two ways, by throwing or by returning null; each gets its own
        // message, both with exit code 2.
        province = zelmar::office::openProvince(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelmarc-office serve: cannot open %s: %s\n", qUtf8Printable(dir), e.what());
        return 2;
    }
    if (!province) {
        std::fprintf(stderr, "zelmarc-office serve: no province in %s\n", qUtf8Printable(dir));
        return 2;
    }

    // Starts from the fault options, so the drop and stall settings reach the server along with
    // the certificate and key.
    zelmar::office::OfficeServerOptions options = faults;
    options.certFile = cert.isEmpty() ? defaultPemFile(dir, QStringLiteral("office-cert.pem")) : cert;
    options.keyFile = key.isEmpty() ? defaultPemFile(dir, QStringLiteral("office-key.pem")) : key;
    zelmar::office::OfficeServer server(*province, options);
    if (!server.start(listenAddress, quint16(port))) {
        std::fprintf(stderr,
            "zelmarc-office serve: %s\n(scripts/make-office-cert.sh DIR makes a certificate and key)\n",
            qUtf8Printable(server.errorText()));
        return 2;
    }
    // Address and port are read back from the running server.
    std::printf("zelmarc-office: serving %s on %s:%u\n", qUtf8Printable(province->provinceName()),
        qUtf8Printable(server.address().toString()), unsigned(server.port()));
    // Flushed so a script reading a piped stdout sees the serving line at once.
    std::fflush(stdout);
    // The handlers are installed only once the server is listening.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, [] {
        if (g_stopRequested)
            QCoreApplication::quit();
    });
    stopPoll.start(200);
    // The automatic season: due audits and rosters, looked for a few times a second.
    QTimer seasonPoll;
    // The schedule timer starts only when an audit or roster delay was given; --audit-share alone
    // starts nothing.
    if (schedule.auditAfterSeconds >= 0 || schedule.rosterAfterSeconds >= 0) {
        const QString folder = dir;
        // The lambda holds copies of folder and schedule. Most ticks find nothing due and return
        // before loading the model.
        QObject::connect(&seasonPoll, &QTimer::timeout, [folder, schedule] {
            try {
                const zelmar::office::ScheduleTick tick
                    = zelmar::office::runSeasonSchedule(folder, schedule, QDateTime::currentMSecsSinceEpoch());
                if (tick.audits.empty() && tick.rosters.empty())
                    return;
                const zelmar::office::ProvinceModel model = seasonModel(folder);
                for (const auto& o : tick.audits)
                    std::printf("%s\n", qUtf8Printable(zelmar::office::describeAudit(model, o)));
                for (const auto& o : tick.rosters)
                    std::printf("%s\n", qUtf8Printable(zelmar::office::describeRoster(model, o)));
                std::fflush(stdout);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "zelmarc-office serve: season schedule: %s\n", e.what());
            }
        });
        seasonPoll.start(250);
    }
    const int rc = QCoreApplication::exec();
    // Reached after quit, when a stop signal has ended the event loop.
    server.stop();
    return rc;
}
