// zelmarc office ...: the office link by hand, for administrators checking a connection or
// fetching a package outside the workstation.
//
//   office ping --province PINYIN --user U PASSWORD [--host H --port N --ca FILE]
//   office fetch-library OUT.zip (connection options as above)
//   office fetch-files --track P/K/J [--after N] OUT.zip (connection options as above)
//
// Host and port default to the province's row of the province list beside the program; the CA
// file to office-ca.pem beside the program. A status other than 0 is shown with its text from
// the network event table of the common database beside the program when it is there.
#include "cli.h"
#include "common/database.h"
#include "common/recordset_file.h"
#include "common/workspace.h"
#include "sync/relvox/relvox_client.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

using namespace zelmar;
using zelmarc::fail;
using zelmarc::out;

namespace {

// Event numbers of the network event table for the exchanges run here.
constexpr int kEventLogin = 1;
constexpr int kEventLibrary = 5;
constexpr int kEventFiles = 6;

struct Connection {
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString caFile;
};

// The event text for (event, status); the bare numbers when the table is not at hand.
QString eventText(int event, int status)
{
    const QString path = QDir(programDir()).filePath(QStringLiteral("ZelmarCCommon.mdb"));
    if (QFileInfo::exists(path)) {
        try {
            Database db(path, Database::Mode::ReadOnly);
            const QVariant text
                = db.scalar(QStringLiteral("SELECT JGSM FROM T_WLSJJG WHERE sjlx = ? AND sjjg = ?"), { event, status });
            if (text.isValid())
                return QStringLiteral("事件 %1-%2: %3").arg(event).arg(status).arg(text.toString());
        } catch (const std::exception&) {
            // fall through to the numbers
        }
    }
    return QStringLiteral("事件 %1-%2").arg(event).arg(status);
}

// Reads the connection options; host and port from the province list unless given.
bool readConnection(zelmarc::Args& args, Connection* c, QString* error)
{
    const std::optional<QString> province = args.option(QStringLiteral("province"));
    const std::optional<QString> host = args.option(QStringLiteral("host"));
    const std::optional<QString> port = args.option(QStringLiteral("port"));
    const std::optional<QString> user = args.option(QStringLiteral("user"));
    const std::optional<QString> password = args.password(true);
    const std::optional<QString> ca = args.option(QStringLiteral("ca"));
    args.option(QStringLiteral("home")); // a global option of the program; the link needs no data folder
    if (!args.missingValueError().isEmpty()) {
        *error = args.missingValueError();
        return false;
    }
    if (!user || !password) {
        *error = QStringLiteral("--user and a password are required (--password-file FILE, ZELMAR_PASSWORD or "
                                "--password P)");
        return false;
    }
    c->user = *user;
    c->password = *password;
    c->caFile = ca.value_or(relvox::defaultOfficeCaFile());
    if (province && (!host || !port)) {
        const QString list = QDir(programDir()).filePath(QStringLiteral("t_sszt.adtg"));
        try {
            const Recordset rs = OpenRecordsetFile(list);
            const int py = rs.indexOf(QStringLiteral("SSPY"));
            const int addr = rs.indexOf(QStringLiteral("FWQDZ"));
            const int portField = rs.indexOf(QStringLiteral("FWQDKH"));
            if (py < 0 || addr < 0 || portField < 0)
                throw std::runtime_error("the province list lacks its columns");
            for (qsizetype row = 0; row < rs.rowCount(); ++row) {
                if (rs.value(row, py).toString().trimmed().compare(*province, Qt::CaseInsensitive) != 0)
                    continue;
                c->host = rs.value(row, addr).toString().trimmed();
                c->port = rs.value(row, portField).toString().trimmed().toInt();
                break;
            }
        } catch (const std::exception& e) {
            *error = QStringLiteral("cannot read the province list %1: %2").arg(list, QString::fromUtf8(e.what()));
            return false;
        }
        if (c->host.isEmpty()) {
            *error = QStringLiteral("province %1 is not in the province list").arg(*province);
            return false;
        }
    }
    if (host)
        c->host = *host;
    if (port) {
        bool ok = false;
        c->port = port->toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("bad port %1").arg(*port);
            return false;
        }
    }
    if (c->host.isEmpty() || c->port <= 0 || c->port > 65535) {
        *error = QStringLiteral("give --province, or --host and --port");
        return false;
    }
    return true;
}

int reportStatus(int event, relvox::Status st)
{
    QString line = eventText(event, st);
    const QString detail = relvox::RelvoxClient::lastErrorText();
    if (!detail.isEmpty())
        line += QStringLiteral(" (%1)").arg(detail);
    out(line);
    return zelmarc::kExitNegative;
}

// Connects and logs in; on failure reports and returns false.
bool login(relvox::RelvoxClient& client, const Connection& c, relvox::Handle* h, int* exitCode)
{
    const relvox::Status st = client.ConnectToHost(c.host, c.port, c.user, c.password, relvox::kModeClientProgram, h);
    if (st != relvox::kOk) {
        *exitCode = reportStatus(kEventLogin, st);
        return false;
    }
    return true;
}

int runPing(zelmarc::Args args)
{
    Connection c;
    QString error;
    if (!readConnection(args, &c, &error))
        return fail(error);
    if (!args.positional(&error).isEmpty() || !error.isEmpty())
        return fail(error.isEmpty() ? QStringLiteral("office ping takes no file") : error);
    relvox::RelvoxClient client(c.caFile);
    relvox::Handle h = 0;
    int exitCode = zelmarc::kExitOk;
    if (!login(client, c, &h, &exitCode))
        return exitCode;
    out(QStringLiteral("logged in to %1:%2 as %3").arg(c.host).arg(c.port).arg(c.user));
    QString pcdm;
    const relvox::Status st = client.RequestPCDM(h, &pcdm);
    if (st == relvox::kOk)
        out(QStringLiteral("batch %1").arg(pcdm));
    else
        exitCode = reportStatus(kEventLogin, st);
    client.DisConnect(h);
    return exitCode;
}

int runFetch(zelmarc::Args args, bool files)
{
    QString track;
    qint32 after = -1;
    if (files) {
        const std::optional<QString> t = args.option(QStringLiteral("track"));
        const std::optional<QString> a = args.option(QStringLiteral("after"));
        if (!t || t->split(QLatin1Char('/')).size() != 3)
            return fail(QStringLiteral("--track PCDM/KLDM/JHXZ is required"));
        track = *t;
        if (a) {
            bool ok = false;
            after = a->toInt(&ok);
            if (!ok)
                return fail(QStringLiteral("bad --after %1").arg(*a));
        }
    }
    Connection c;
    QString error;
    if (!readConnection(args, &c, &error))
        return fail(error);
    const QStringList positional = args.positional(&error);
    if (!error.isEmpty())
        return fail(error);
    if (positional.size() != 1)
        return fail(QStringLiteral("give one output file"));
    const QString target = QFileInfo(positional.first()).absoluteFilePath();

    relvox::RelvoxClient client(c.caFile);
    relvox::Handle h = 0;
    int exitCode = zelmarc::kExitOk;
    if (!login(client, c, &h, &exitCode))
        return exitCode;
    relvox::Status st;
    if (files) {
        const QStringList parts = track.split(QLatin1Char('/'));
        st = client.RequestData(h, parts[0], parts[1], parts[2], target, after);
    } else {
        st = client.RequestUnivProject(h, target);
    }
    if (st == relvox::kOk)
        out(QStringLiteral("%1 (%2 bytes)").arg(target).arg(QFileInfo(target).size()));
    else if (st == relvox::kNothing)
        out(QStringLiteral("nothing new"));
    else
        exitCode = reportStatus(files ? kEventFiles : kEventLibrary, st);
    if (st == relvox::kNothing)
        exitCode = zelmarc::kExitNegative;
    client.DisConnect(h);
    return exitCode;
}

} // namespace

int runOfficeCommand(zelmarc::Args args, const QString& sub)
{
    if (sub == QLatin1String("ping"))
        return runPing(std::move(args));
    if (sub == QLatin1String("fetch-library"))
        return runFetch(std::move(args), false);
    if (sub == QLatin1String("fetch-files"))
        return runFetch(std::move(args), true);
    return fail(QStringLiteral("unknown office command \"%1\" (ping, fetch-library, fetch-files)").arg(sub));
}
