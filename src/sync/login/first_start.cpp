/*
 * Handles the start-up work around login: preparing a user folder for a first initialisation,
 * completing that initialisation, starting the leader server and running the normal start
 * sequence. Folder preparation sets earlier data aside or removes the folder, then creates the
 * download, upload and server folders. Completion copies the template databases, loads the package
 * through InitDMKTable, initialises the examinee tables with TTDDDM and marks the shared database
 * initialised; if any of this fails, both new database files are deleted. The normal start runs
 * caller-supplied steps in a fixed order.
 */
#include "sync/login/first_start.h"

#include "common/database.h"
#include "common/file_names.h"
#include "common/shared_database.h"
#include "common/states.h"
#include "common/time_stamp.h"
#include "common/workspace.h"
#include "common/zip_archive.h"
#include "store/examinee_import.h"
#include "sync/library_update.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace zelmar {

namespace {

void removeDatabaseFile(const QString& path)
{
    // Also removes the -wal, -shm and -journal side files that SQLite may leave beside a database;
    // files that are missing are ignored.
    for (const char* suffix : { "", "-wal", "-shm", "-journal" })
        QFile::remove(path + QLatin1String(suffix));
}

} // namespace

QString PrepareFirstInitFolders(const LoginValues& values)
{
    // Errors are returned as text, and an empty result means the folders are ready.
    QString error = CheckProvincePinyin(values.provincePinyin);
    if (error.isEmpty())
        error = CheckUserName(values.userName);
    if (!error.isEmpty())
        return error;
    try {
        const QString provinceDir = values.provinceDir();
        const QString userDir = values.userDir();
        // The names were checked, so the folder is a direct child of the province folder.
        if (QFileInfo(QDir::cleanPath(userDir)).absolutePath()
            != QFileInfo(QDir::cleanPath(provinceDir)).absoluteFilePath())
            return QStringLiteral("用户文件夹 %1 不在 %2 之下。").arg(userDir, provinceDir);
        // An existing admission database means earlier data. The whole folder is renamed inside
        // the province folder to the user name plus a time stamp, and this is refused if that name
        // is already taken.
        if (!resolveEntry(userDir, fileNames::kUnivDb).isEmpty()) {
            const QString aside = values.userName + QLatin1Char('_') + TimeStampText();
            if (!resolveEntry(provinceDir, aside).isEmpty()
                || !QDir().rename(QDir::cleanPath(userDir), provinceDir + aside))
                return QStringLiteral("无法把 %1 中原有的数据移到 %2。").arg(userDir, provinceDir + aside);
            qInfo("previous data of %s kept in %s", qUtf8Printable(userDir), qUtf8Printable(provinceDir + aside));
        } else if (QFileInfo::exists(userDir)) {
            // A folder without that database is removed outright.
            RemoveDirectoryTree(QDir::cleanPath(userDir), provinceDir);
        }
        QStringList folders;
        const QString download = userDir + fileNames::kDownloadFolder + QLatin1Char('/');
        // Creates one download subfolder per image kind, plus the upload and server folders;
        // mkpath also creates missing parents.
        for (const QString& kind : fileNames::kImageFolders)
            folders << download + kind;
        folders << userDir + fileNames::kUploadFolder << userDir + fileNames::kServerFolder;
        for (const QString& folder : folders)
            if (!QDir().mkpath(folder))
                return QStringLiteral("无法创建文件夹 %1。").arg(folder);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

FirstInitResult CompleteFirstInitialisation(const LoginValues& values, const QString& commonDb, int status,
    const QString& packageFile, SessionView* view, const CodeLibraryPackaging& codeLibraryPackaging)
{
    QString userDir, univPath, sharePath;
    try {
        userDir = values.userDir();
        univPath = userDir + fileNames::kUnivDb;
        sharePath = userDir + fileNames::kUnivShareDb;
    } catch (const std::exception& e) {
        qWarning("first initialisation: %s", e.what());
        return FirstInitResult::Failed;
    }
    bool keep = false;
    // keep stays false on every early return, so the destructor deletes both new databases and
    // their side files. It becomes true only once every step, including the shared-database mark,
    // has succeeded.
    struct Cleanup {
        QStringList files;
        bool& keep;
        ~Cleanup()
        {
            if (!keep)
                for (const QString& f : files)
                    removeDatabaseFile(f);
        }
    } cleanup { { univPath, sharePath }, keep };

    if (!CopyTemplateFile(userDir, fileNames::kUnivDb) || !CopyTemplateFile(userDir, fileNames::kUnivShareDb)) {
        qWarning("first initialisation: template databases missing beside the program");
        return FirstInitResult::Failed;
    }
    // The photo download list: copied when a template lies beside the program; otherwise the
    // first examinee-file import creates it.
    if (!resolveEntry(programDir(), fileNames::kPhotoList).isEmpty())
        CopyTemplateFile(userDir, fileNames::kPhotoList);
    try {
        Database univ(univPath);
        LibraryEnvironment env;
        env.univShareDb = sharePath;
        env.provincePinyin = values.provincePinyin;
        env.downloadDir = values.downloadDir();
        env.commonDb = commonDb;
        env.userName = values.userName;
        env.password = values.password;
        env.view = view;
        // Passing true selects a first initialisation: InitDMKTable stores the account and return
        // reasons and takes the package's rank mode.
        if (InitDMKTable(univ, env, status, packageFile, true) != kLibraryOk)
            return FirstInitResult::Failed;
        TTDDDMEnvironment importEnv;
        importEnv.userDir = userDir;
        importEnv.downloadDir = env.downloadDir;
        importEnv.univShareDb = sharePath;
        importEnv.provincePinyin = values.provincePinyin;
        importEnv.prompter = view;
        importEnv.codeLibraryPackaging = codeLibraryPackaging;
        TTDDDM tddDM(univ, importEnv);
        // A true or non-zero result from InitDMKTDDB counts as failure.
        if (tddDM.InitTDDDB())
            return FirstInitResult::Failed;
    } catch (const std::exception& e) {
        qWarning("first initialisation: %s", e.what());
        return FirstInitResult::Failed;
    }
    // Runs after univ is closed at the end of the previous block. A failure here returns
    // StateUpdateFailed, and the new databases are still deleted.
    try {
        withUnivShare(values.provincePinyin, sharePath,
            [](Database& share) { share.exec(QStringLiteral("UPDATE T_YXZT SET GKLQZ = ") + sql(Flag::On)); });
    } catch (const std::exception& e) {
        qWarning("marking the data initialised failed: %s", e.what());
        return FirstInitResult::StateUpdateFailed;
    }
    keep = true;
    return FirstInitResult::Ok;
}

bool StartLeaderServer(const QString& dir)
{
    const QString program = resolveEntry(dir, QStringLiteral("KvsCASvr"));
    if (program.isEmpty()) {
        qWarning("the leader server program is missing in %s", qUtf8Printable(dir));
        return false;
    }
    // Started detached with dir as its working directory; nothing waits for the server.
    if (!QProcess::startDetached(program, {}, dir)) {
        qWarning("cannot start %s", qUtf8Printable(program));
        return false;
    }
    return true;
}

bool RunNormalStart(const NormalStartSteps& steps, bool leader, bool online)
{
    // An unset step counts as successful.
    auto ok = [](const std::function<bool()>& step) { return !step || step(); };
    // Only these two steps can stop the start; the results of the later steps are ignored.
    if (!ok(steps.openUnivConn) || !ok(steps.openSession))
        return false;
    if (steps.prepareMail)
        steps.prepareMail();
    if (leader && steps.startLeaderServer)
        steps.startLeaderServer();
    if (steps.initialDownloadAfterLogin)
        steps.initialDownloadAfterLogin();
    if (steps.setQueryTimer)
        steps.setQueryTimer();
    if (steps.dockStatePanel)
        steps.dockStatePanel();
    if (steps.setDataReady)
        steps.setDataReady();
    // The default batch is asked for only when online and a provider is set; otherwise changeBatch
    // gets an empty code.
    if (steps.changeBatch)
        steps.changeBatch(online && steps.defaultPcDm ? steps.defaultPcDm() : QString());
    return true;
}

} // namespace zelmar
