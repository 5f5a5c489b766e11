#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zelmarc {

// Exit codes: 0 success, 1 the operation ran and reports a negative result, 2 bad input or failure.
constexpr int kExitOk = 0;
constexpr int kExitNegative = 1;
constexpr int kExitError = 2;

// Writes "zelmarc: <message>" to standard error and returns kExitError.
int fail(const QString& message);
void out(const QString& text); // one line on standard output, UTF-8

// A small argument reader: positional arguments and "--name value" / "--flag" options.
class Args {
public:
    explicit Args(QStringList args)
        : m_args(std::move(args))
    {
    }
    // Removes and returns the value of "--name VALUE"; an option given without its value is an error.
    std::optional<QString> option(const QString& name);
    bool flag(const QString& name);
    // Removes and returns the first argument when it is a word (a sub-command such as "fetch"),
    // not an option; nothing otherwise.
    std::optional<QString> takeFirstWord();
    // The office password, from the first of: "--password P" (seen by every user of the machine
    // in the process list, kept for scripts), "--password-file FILE" (its first line), the
    // environment variable ZELMAR_PASSWORD, and, when `prompt` is set and standard input is a
    // terminal, a question on the terminal without echo. nullopt when none gives one; a file
    // that cannot be read, or both options at once, is an option error (missingValueError).
    std::optional<QString> password(bool prompt);
    // What is left once the options are taken; any remaining "--x" is reported as unknown.
    QStringList positional(QString* error) const;
    QString missingValueError() const { return m_error; }
    // The words not yet taken, options included, in their order.
    QStringList words() const { return m_args; }

private:
    QStringList m_args;
    QString m_error;
};

// Commands register themselves from their own cmd_*.cpp, so adding one touches no shared list:
//   static const zelmarc::CommandRegistration kSync("sync", "  sync [--track P/K/J]\n", runSync);
// The runner gets the arguments after the command word, the global options appended.
using CommandRunner = int (*)(Args args, const QString& command);
class CommandRegistration {
public:
    CommandRegistration(const char* name, const char* usage, CommandRunner run);
};
CommandRunner findRegisteredCommand(const QString& name);
QString registeredUsage(); // the usage lines of the registered commands, in name order

} // namespace zelmarc

int runRecordsetCommand(zelmarc::Args args, const QString& sub);
int runPackageCommand(zelmarc::Args args, const QString& sub);
int runPasswdCommand(zelmarc::Args args, const QString& sub);
int runTableCommand(zelmarc::Args args, const QString& sub);
int runWorkspaceCommand(zelmarc::Args args, const QString& sub);
int runOfficeCommand(zelmarc::Args args, const QString& sub);
int runTracksCommand(zelmarc::Args args);
int runScoreCommand(zelmarc::Args args);
int runGridCommand(zelmarc::Args args);
int runPlanCommand(zelmarc::Args args);
int runInitCommand(zelmarc::Args args);
int runImportCommand(zelmarc::Args args);
int runLibraryCommand(zelmarc::Args args, const QString& sub);
int runLibraryUpdate(zelmarc::Args args);
int runAdmitCommand(zelmarc::Args args, const QString& command);
