// zelmarc init: the first initialisation of a university's data on this workstation, from the
// office's code and plan library package — fetched over the office link (--office HOST:PORT)
// or given as a file (--library PACKAGE.zip). Builds the user folder, copies the template
// databases, loads the library, creates the examinee tables and marks the data initialised.
//
//   init --office HOST:PORT --province PINYIN --user U PASSWORD [--home DIR] [--ca FILE]
//   init --library PACKAGE.zip --province PINYIN --user U [PASSWORD] [--home DIR]

#include "cli.h"
#include "common/database.h"
#include "common/file_names.h"
#include "common/shared_database.h"
#include "common/states.h"
#include "common/time_stamp.h"
#include "common/workspace.h"
#include "group/member_packages.h"
#include "store/examinee_import.h"
#include "sync/library_update.h"
#include "sync/login/province_list.h"
#include "sync/relvox/relvox_client.h"
#include "user_context.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

using namespace zelmar;
using zelmarc::fail;
using zelmarc::out;

namespace {

// Names that become folders and locks: letters, digits and "_", at most 16 characters.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name.size() <= 16 && isPlainIdentifier(name);
}

// What the login window records after an online login: the office the province was reached at
// and the user (on a leader workstation the leader server finds the leader's folder and the
// office through them). A list that cannot be changed leaves the initialisation standing.
void rememberLogin(const QString& listFile, const QString& pinyin, const QString& host, int port, const QString& user)
{
    try {
        const ProvinceList list = ProvinceList::Load(listFile);
        const int row = list.indexOfPinyin(pinyin);
        if (row < 0)
            return;
        const ProvinceRow& p = list.rows()[size_t(row)];
        ProvinceList::SaveServer(listFile, p.SSDM, host, QString::number(port), p.ZYDZ, p.ZYDKH);
        ProvinceList::SaveUserName(listFile, p.SSDM, user);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zelmarc init: the province list was not updated: %s\n", e.what());
    }
}

} // namespace

int runInitCommand(zelmarc::Args args)
{
    const std::optional<QString> office = args.option(QStringLiteral("office"));
    const std::optional<QString> library = args.option(QStringLiteral("library"));
    const std::optional<QString> home = args.option(QStringLiteral("home"));
    const std::optional<QString> province = args.option(QStringLiteral("province"));
    const std::optional<QString> user = args.option(QStringLiteral("user"));
    const std::optional<QString> password = args.password(office.has_value());
    const std::optional<QString> ca = args.option(QStringLiteral("ca"));
    QString error;
    if (!args.missingValueError().isEmpty())
        return fail(args.missingValueError());
    if (!args.positional(&error).isEmpty() || !error.isEmpty())
        return fail(error.isEmpty() ? QStringLiteral("init takes no positional arguments") : error);
    if (office.has_value() == library.has_value())
        return fail(QStringLiteral("give either --office HOST:PORT or --library PACKAGE.zip"));
    if (!province || !user)
        return fail(QStringLiteral("--province and --user are required"));
    if (!isPlainName(*province) || !isPlainName(*user))
        return fail(QStringLiteral("province and user names are letters, digits and \"_\", at most 16"));
    if (password && password->size() > 32)
        return fail(QStringLiteral("the password has at most 32 characters"));
    if (office && !password)
        return fail(QStringLiteral(
            "a password is required with --office (--password-file FILE, ZELMAR_PASSWORD or --password P)"));
    QString host;
    int port = 0;
    if (office) {
        const int colon = office->lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        port = colon > 0 ? office->mid(colon + 1).toInt(&ok) : 0;
        host = office->left(colon);
        if (!ok || port <= 0 || port > 65535 || host.isEmpty())
            return fail(QStringLiteral("bad --office %1 (HOST:PORT)").arg(*office));
    }
    if (library && !QFileInfo::exists(*library))
        return fail(QStringLiteral("no package %1").arg(*library));

    if (home)
        qputenv("ZELMAR_DOCUMENTS_DIR", QFile::encodeName(QFileInfo(*home).absoluteFilePath()));
    Workspace& ws = Workspace::instance();
    if (!ws.initDataDir(detectRole()))
        return fail(QStringLiteral("cannot prepare the data folder (are the template files beside the program?)"));
    const QString provinceDir = resolvePath(ws.dataDir(), *province);
    const QString userDir = resolvePath(provinceDir, *user) + QLatin1Char('/');
    if (!resolveEntry(userDir, fileNames::kUnivDb).isEmpty())
        return fail(
            QStringLiteral("%1 already holds an admission database; move it away to initialise again").arg(userDir));
    const QString downloadDir = userDir + fileNames::kDownloadFolder + QLatin1Char('/');
    for (const QString& kind : fileNames::kImageFolders)
        QDir().mkpath(downloadDir + kind);
    QDir().mkpath(userDir + fileNames::kUploadFolder);
    QDir().mkpath(userDir + fileNames::kServerFolder);
    const QString univPath = userDir + fileNames::kUnivDb, sharePath = userDir + fileNames::kUnivShareDb;
    // A failed initialisation leaves no database behind, so that it can be run again.
    struct Cleanup {
        QStringList files;
        bool keep = false;
        ~Cleanup()
        {
            if (!keep)
                for (const QString& f : files)
                    for (const char* suffix : { "", "-wal", "-shm", "-journal" })
                        QFile::remove(f + QLatin1String(suffix));
        }
    } cleanup { { univPath, sharePath } };
    if (!CopyTemplateFile(userDir, fileNames::kUnivDb) || !CopyTemplateFile(userDir, fileNames::kUnivShareDb))
        return fail(QStringLiteral("cannot copy the template databases into %1").arg(userDir));

    QString package = library ? QFileInfo(*library).absoluteFilePath() : QString();
    int status = 0;
    if (office) {
        package = downloadDir + QStringLiteral("yxjhk_") + TimeStampText() + QStringLiteral(".zip");
        relvox::RelvoxClient client(ca.value_or(relvox::defaultOfficeCaFile()));
        relvox::Handle h = 0;
        status = client.ConnectToHost(host, port, *user, *password, relvox::kModeClientProgram, &h);
        if (status == relvox::kOk) {
            status = client.RequestUnivProject(h, package);
            client.DisConnect(h);
        }
    }

    zelmarc::ConsoleView view;
    LibraryEnvironment env;
    env.univShareDb = sharePath;
    env.provincePinyin = *province;
    env.downloadDir = downloadDir;
    env.commonDb = resolvePath(ws.dataDir(), fileNames::kCommonDb);
    env.userName = *user;
    env.password = password.value_or(QString());
    env.view = &view;
    try {
        Database univ(univPath);
        if (InitDMKTable(univ, env, status, package, true) != kLibraryOk)
            return zelmarc::kExitError;
        TTDDDMEnvironment importEnv;
        importEnv.userDir = userDir;
        importEnv.downloadDir = downloadDir;
        importEnv.univShareDb = sharePath;
        importEnv.provincePinyin = *province;
        importEnv.prompter = &view;
        importEnv.codeLibraryPackaging = BuildCodeLibraryPackage;
        TTDDDM tddDM(univ, importEnv);
        if (tddDM.InitTDDDB())
            return zelmarc::kExitError;
        withUnivShare(*province, sharePath,
            [](Database& share) { share.exec(QStringLiteral("UPDATE T_YXZT SET GKLQZ = %1").arg(sql(Flag::On))); });
        const QString name = univ.scalar(QStringLiteral("SELECT count(*) FROM T_JHK")).toString();
        cleanup.keep = true;
        if (!host.isEmpty())
            rememberLogin(resolvePath(ws.dataDir(), fileNames::kProvinceList), *province, host, port, *user);
        out(QStringLiteral("initialised %1 (%2 plan rows)").arg(userDir, name));
    } catch (const std::exception& e) {
        view.showMessage(QStringLiteral("登录系统"),
            QStringLiteral("院校状态表更新失败。") + QString::fromUtf8(e.what()), MessageIcon::Error);
        return zelmarc::kExitError;
    }
    return zelmarc::kExitOk;
}
