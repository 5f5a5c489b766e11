/*
 * Handles `workspace init`: any other subcommand or any positional word fails. It prepares the
 * data folder through the Workspace singleton, passing 1 with --leader and 0 otherwise, and prints
 * the folder's path on success.
 */
#include "cli.h"
#include "common/workspace.h"

int runWorkspaceCommand(zelmarc::Args args, const QString& sub)
{
    if (sub != QLatin1String("init"))
        return zelmarc::fail(QStringLiteral("unknown workspace command \"%1\"").arg(sub));
    const bool leader = args.flag(QStringLiteral("leader"));
    QString error;
    const QStringList rest = args.positional(&error);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    if (!rest.isEmpty())
        return zelmarc::fail(QStringLiteral("workspace init takes no arguments"));
    auto& ws = zelmar::Workspace::instance();
    if (!ws.initDataDir(leader ? 1 : 0))
        return zelmarc::fail(
            QStringLiteral("cannot prepare the data folder %1 (are the template files beside the program?)")
                .arg(ws.dataDir()));
    zelmarc::out(ws.dataDir());
    return zelmarc::kExitOk;
}
