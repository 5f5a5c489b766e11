/*
 * Gives the console program its output helpers, an argument reader that consumes options as a
 * command asks for them, and a registry of sub-commands. Args is destructive: option, flag,
 * password and takeFirstWord remove what they read, and a missing option value is kept in m_error
 * rather than returned. positional is meant to come last, reporting that error or any "--" word
 * still left as unknown. Commands add themselves to one name-keyed map through static
 * CommandRegistration objects, which the lookup and the usage text then read.
 */
#include "cli.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <termios.h>
#include <unistd.h>

namespace zelmarc {

int fail(const QString& message)
{
    std::fprintf(stderr, "zelmarc: %s\n", message.toUtf8().constData());
    return kExitError;
}

void out(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

namespace {

// "--name": an option, where "-2" or "-" are values.
bool isOptionName(const QString& word)
{
    // A bare "--" is two characters and so counts as a value here.
    return word.size() > 2 && word.startsWith(QLatin1String("--"));
}

} // namespace

std::optional<QString> Args::option(const QString& name)
{
    const QString key = QStringLiteral("--") + name;
    // Only the first occurrence is taken; a repeated option leaves its second copy, which
    // positional then reports as unknown.
    const qsizetype at = m_args.indexOf(key);
    if (at < 0)
        return std::nullopt;
    // The next option is no value: "--majors --home DIR" must not read "--home" as the majors
    // and lose the home folder.
    if (at + 1 >= m_args.size() || isOptionName(m_args.at(at + 1))) {
        m_error = QStringLiteral("option %1 needs a value").arg(key);
        // Only the name is removed, so a following option stays for its own lookup; m_error keeps
        // the latest such error.
        m_args.removeAt(at);
        return std::nullopt;
    }
    QString value = m_args.at(at + 1);
    m_args.remove(at, 2);
    return value;
}

std::optional<QString> Args::takeFirstWord()
{
    // A leading "--..." word is left in place for the option lookups.
    if (m_args.isEmpty() || m_args.first().startsWith(QLatin1String("--")))
        return std::nullopt;
    return m_args.takeFirst();
}

namespace {

// The longest password file read: a password has at most 32 characters, a line ending and some
// slack; anything larger is not a password file.
constexpr qint64 kMaxPasswordFile = 4096;

QString firstLine(const QByteArray& bytes)
{
    // Cuts at the first newline and drops a trailing carriage return, so "pw\r\nrest" gives "pw".
    QByteArray line = bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n'));
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// Reads one line from the terminal with its echo turned off (and back on afterwards).
std::optional<QString> promptWithoutEcho()
{
    std::fputs("password: ", stderr);
    std::fflush(stderr);
    termios saved {};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // ECHONL still echoes the newline, so later output starts on its own line.
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QByteArray line;
    int c;
    // Reading stops at a newline, end of input or 4096 bytes; only end of input before any
    // character gives nullopt, so an empty line is an empty password.
    while ((c = std::fgetc(stdin)) != EOF && c != '\n' && line.size() < kMaxPasswordFile)
        line.append(char(c));
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (c == EOF && line.isEmpty())
        return std::nullopt;
    return firstLine(line);
}

} // namespace

std::optional<QString> Args::password(bool prompt)
{
    // Both options are taken before either is checked, so neither is left for positional to call
    // unknown.
    const std::optional<QString> given = option(QStringLiteral("password"));
    const std::optional<QString> file = option(QStringLiteral("password-file"));
    if (given && file) {
        m_error = QStringLiteral("give either --password or --password-file, not both");
        return std::nullopt;
    }
    if (given)
        return given;
    if (file) {
        QFile f(*file);
        if (!f.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("cannot read the password file %1: %2").arg(*file, f.errorString());
            return std::nullopt;
        }
        // The size is checked before reading, and the read is capped at the same limit.
        if (f.size() > kMaxPasswordFile) {
            m_error
                = QStringLiteral("the password file %1 holds more than a password (%2 bytes)").arg(*file).arg(f.size());
            return std::nullopt;
        }
        return firstLine(f.read(kMaxPasswordFile));
    }
    // An empty variable counts as unset and falls through to the prompt.
    if (const char* env = std::getenv("ZELMAR_PASSWORD"); env && *env)
        return QString::fromLocal8Bit(env);
    if (prompt && isatty(STDIN_FILENO))
        return promptWithoutEcho();
    return std::nullopt;
}

bool Args::flag(const QString& name)
{
    // removeAll, so a flag given twice is consumed whole.
    return m_args.removeAll(QStringLiteral("--") + name) > 0;
}

QStringList Args::positional(QString* error) const
{
    // A recorded option error is reported before any leftover "--" word.
    if (!m_error.isEmpty()) {
        *error = m_error;
        return {};
    }
    for (const QString& a : m_args) {
        if (a.startsWith(QLatin1String("--"))) {
            *error = QStringLiteral("unknown option %1").arg(a);
            return {};
        }
    }
    return m_args;
}

} // namespace zelmarc

namespace zelmarc {

namespace {

struct RegisteredCommand {
    const char* usage;
    CommandRunner run;
};

// Function-local so that registrations from other files' static objects find it constructed.
std::map<QString, RegisteredCommand>& registry()
{
    static std::map<QString, RegisteredCommand> commands;
    return commands;
}

} // namespace

CommandRegistration::CommandRegistration(const char* name, const char* usage, CommandRunner run)
{
    // A second registration under the same name replaces the first.
    registry()[QString::fromLatin1(name)] = RegisteredCommand { usage, run };
}

CommandRunner findRegisteredCommand(const QString& name)
{
    const auto it = registry().find(name);
    // nullptr tells the caller the name is unknown.
    return it == registry().end() ? nullptr : it->second.run;
}

QString registeredUsage()
{
    QString text;
    // The texts are joined without a separator, so each usage string carries its own line ending.
    for (const auto& [name, command] : registry())
        text += QString::fromUtf8(command.usage);
    return text;
}

} // namespace zelmarc
