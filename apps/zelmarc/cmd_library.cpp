// zelmarc library apply PACKAGE.zip: the code and plan library update of "更新计划库" from a
// package file, keeping the university's settings. `library update` fetches the package from
// the office first (cmd_sync.cpp).

#include "cli.h"
#include "common/change_context.h"
#include "common/file_names.h"
#include "common/screen_class.h"
#include "sync/library_update.h"
#include "user_context.h"

#include <QFileInfo>

using namespace zelmar;
using zelmarc::fail;

// "update" is passed on with its arguments untouched before any user folder is resolved; "apply"
// resolves the user, checks that one package file exists and runs UpdateLibrary on the admission
// database.
int runLibraryCommand(zelmarc::Args args, const QString& sub)
{
    if (sub == QLatin1String("update"))
        return runLibraryUpdate(std::move(args));
    if (sub != QLatin1String("apply"))
        return fail(QStringLiteral("unknown library command \"%1\"").arg(sub));
    zelmarc::UserContext context;
    const QString contextError = context.resolve(args);
    if (!contextError.isEmpty())
        return fail(contextError);
    QString error;
    const QStringList positional = args.positional(&error);
    if (!error.isEmpty())
        return fail(error);
    if (positional.size() != 1 || !QFileInfo::exists(positional.first()))
        return fail(QStringLiteral("give one existing package file"));
    zelmarc::ConsoleView view;
    LibraryEnvironment env;
    env.univShareDb = context.paths.univShareDb;
    env.provincePinyin = context.province;
    env.downloadDir = resolvePath(context.userDir, fileNames::kDownloadFolder);
    env.commonDb = context.paths.commonDb;
    env.view = &view;
    try {
        Database univ(context.paths.univDb);
        // The change user is set on the connection before UpdateLibrary runs, so it applies to
        // every write made during the update.
        zelmar::setChangeUser(univ, context.user);
        // A status of 0 and an absolute package path are passed, since the package comes from a
        // local file here rather than a download.
        const LibraryResult result = UpdateLibrary(univ, env, 0, QFileInfo(positional.first()).absoluteFilePath());
        if (result != kLibraryOk)
            return zelmarc::kExitError;
        view.showMessage(kLibraryUpdateCaption, kLibraryUpdatedText, MessageIcon::Information);
        return zelmarc::kExitOk;
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
}
