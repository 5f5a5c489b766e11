// zelmarc: the command-line program over the workstation's core, for administrators and
// automation. Each command group lives in its own cmd_*.cpp.
#include "cli.h"
#include "common/private_files.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Built-in usage lines. The registered command kinds' lines are printed after these, and the
// global options last.
const char* const kUsage
    = "usage: zelmarc <group> <command> [arguments]\n"
      "\n"
      "  recordset dump FILE [--json] [--codepage N]\n"
      "  recordset make IN.json OUT.adtg [--codepage N]\n"
      "  package check ZIP [--expect \"A;B\"] [--max-size N] [--to DIR]\n"
      "  table build FILE.adtg --db DBFILE --table NAME [--keys \"K1;K2\"] [--merge] [--consume]\n"
      "  workspace init [--leader]\n"
      "  passwd encode TEXT\n"
      "  passwd decode HEX\n"
      "  office ping --province PINYIN --user U PASSWORD [--host H --port N --ca FILE]\n"
      "  office fetch-library OUT.zip --province PINYIN --user U PASSWORD [...]\n"
      "  office fetch-files --track P/K/J [--after N] OUT.zip --province PINYIN --user U PASSWORD [...]\n"
      "  tracks\n"
      "  score [--track PCDM/KLDM/JHXZ] [--where CONDITION]\n"
      "  grid --track PCDM/KLDM/JHXZ [--unit CODE] [--major CODE|returned|undecided] [--columns default|all] [--tsv]\n"
      "  plan --track PCDM/KLDM/JHXZ [--tsv]\n"
      "  init --office HOST:PORT --province PINYIN --user U PASSWORD [--ca FILE]\n"
      "  init --library PACKAGE.zip --province PINYIN --user U [PASSWORD]\n"
      "  library apply PACKAGE.zip\n"
      "  library update [--yes] [--office HOST:PORT] [--ca FILE]   (更新计划库 against the office)\n"
      "  import PACKAGE.zip [--track PCDM/KLDM/JHXZ]\n"
      "  admit KSH... --track P/K/J --major UNIT/CODE|undecided [--yes | --check KSH,...]\n"
      "  return KSH... --track P/K/J --reason CODE [--note TEXT] [--yes | --check KSH,...]\n"
      "  method KSH... --track P/K/J --code CODE [--yes]\n"
      "  lock KSH... --track P/K/J\n"
      "  unlock KSH... --track P/K/J\n";

const char* const kGlobalUsage
    = "\nglobal options (any command): --home DIR --province PINYIN --user NAME\n"
      "PASSWORD: --password-file FILE (its first line), the environment variable ZELMAR_PASSWORD, or asked on\n"
      "the terminal without echo; --password P works too, but every user of the machine sees it in the\n"
      "process list\n";

// Prints the three parts in a fixed order: built-in lines, registered lines, then global options.
void printUsage(FILE* stream)
{
    std::fputs(kUsage, stream);
    std::fputs(zelmarc::registeredUsage().toUtf8().constData(), stream);
    std::fputs(kGlobalUsage, stream);
}

} // namespace

int main(int argc, char* argv[])
{
    // Printing needs fonts, so the report, print and notice commands run a GUI application,
    // offscreen when there is no display.
    bool printing = false;
    // Checks every argument, not only the first, so "report" anywhere on the command line selects
    // the GUI application.
    for (int i = 1; i < argc; ++i)
        printing = printing || std::strcmp(argv[i], "report") == 0 || std::strcmp(argv[i], "print") == 0
            || std::strcmp(argv[i], "notices") == 0;
    // Offscreen is forced only when no display and no platform is set, so an explicit
    // QT_QPA_PLATFORM is left as it is.
    if (printing && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    // QGuiApplication derives from QCoreApplication, so both kinds are handled below through the
    // same reference.
    std::unique_ptr<QCoreApplication> application
        = printing ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    // What the commands write lands in the data folder (databases, packages, images): the user's only.
    zelmar::keepNewFilesPrivate();
    // mid(1) drops the program name.
    QStringList args = app.arguments().mid(1);
    // The global options may stand anywhere; they are handed to the command after its own.
    QStringList global;
    // takeAt shifts the list, so i is not advanced after a pair is moved. For example,
    // ["tracks","--user","NAME","x"] becomes args ["tracks","x"] and global ["--user","NAME"]. A
    // trailing option without a value stays in args.
    for (int i = 0; i < args.size();) {
        const QString& a = args.at(i);
        if ((a == QLatin1String("--home") || a == QLatin1String("--province") || a == QLatin1String("--user"))
            && i + 1 < args.size()) {
            global << args.takeAt(i);
            global << args.takeAt(i);
        } else {
            ++i;
        }
    }
    if (!args.isEmpty()) {
        // Registered commands are looked up before the built-in names below, so a registered name
        // takes precedence over them.
        if (const zelmarc::CommandRunner run = zelmarc::findRegisteredCommand(args.first())) {
            const QString command = args.takeFirst();
            return run(zelmarc::Args(args + global), command);
        }
    }
    if (!args.isEmpty() && (args.first() == QLatin1String("grid") || args.first() == QLatin1String("plan"))) {
        const QString command = args.takeFirst();
        zelmarc::Args rest(args + global);
        return command == QLatin1String("grid") ? runGridCommand(std::move(rest)) : runPlanCommand(std::move(rest));
    }
    if (!args.isEmpty() && (args.first() == QLatin1String("tracks") || args.first() == QLatin1String("score"))) {
        const QString command = args.takeFirst();
        zelmarc::Args rest(args + global);
        return command == QLatin1String("tracks") ? runTracksCommand(std::move(rest))
                                                  : runScoreCommand(std::move(rest));
    }
    if (!args.isEmpty() && (args.first() == QLatin1String("init") || args.first() == QLatin1String("import"))) {
        const QString command = args.takeFirst();
        zelmarc::Args rest(args + global);
        return command == QLatin1String("init") ? runInitCommand(std::move(rest)) : runImportCommand(std::move(rest));
    }
    if (!args.isEmpty()
        && QStringList({ QStringLiteral("admit"), QStringLiteral("return"), QStringLiteral("method"),
                           QStringLiteral("lock"), QStringLiteral("unlock") })
               .contains(args.first())) {
        const QString command = args.takeFirst();
        return runAdmitCommand(zelmarc::Args(args + global), command);
    }
    // Group commands get the global options appended before the group and subcommand words are
    // taken off.
    args += global;
    // With no words at all, usage goes to standard error with the error exit. --help (or any word
    // starting with it) and -h print to standard output with success. Any other single word prints
    // usage to standard output but still exits with an error.
    if (args.size() < 2 || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        printUsage(args.isEmpty() ? stderr : stdout);
        return args.isEmpty() || args.first().startsWith(QLatin1String("--help")) || args.first() == QLatin1String("-h")
            ? (args.isEmpty() ? zelmarc::kExitError : zelmarc::kExitOk)
            : zelmarc::kExitError;
    }
    // Group commands take two words, e.g. "passwd encode"; the rest, globals included, go to the
    // handler.
    const QString group = args.takeFirst();
    const QString sub = args.takeFirst();
    zelmarc::Args rest(args);
    if (group == QLatin1String("recordset"))
        return runRecordsetCommand(std::move(rest), sub);
    if (group == QLatin1String("package"))
        return runPackageCommand(std::move(rest), sub);
    if (group == QLatin1String("passwd"))
        return runPasswdCommand(std::move(rest), sub);
    if (group == QLatin1String("table"))
        return runTableCommand(std::move(rest), sub);
    if (group == QLatin1String("workspace"))
        return runWorkspaceCommand(std::move(rest), sub);
    if (group == QLatin1String("library"))
        return runLibraryCommand(std::move(rest), sub);
    if (group == QLatin1String("office"))
        return runOfficeCommand(std::move(rest), sub);
    // Reached only when the group matches no branch above.
    return zelmarc::fail(QStringLiteral("unknown command group \"%1\" (try --help)").arg(group));
}
