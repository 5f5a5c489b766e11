// zelmarc takes the office password from a file, the environment or a question on the terminal
// as well as from --password, so that it need not appear in the process list: each source logs
// in to the stand-in office, and a bad source is refused with a message naming it.

#include "../sync/relvox_test_support.h"
#include "server/office_server.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

using namespace zelmar;
using zelmar::testing::FakeProvince;
using zelmar::testing::TestCerts;

namespace {

class PasswordSourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZELMAR_REQUIRE_CERTS();
        // The password holds a space, so a source that split it at whitespace would send only part
        // of it and the login would fail.
        province.addAccount("u1", "Se cret-1", "10001");
        const TestCerts& certs = TestCerts::get();
        office::OfficeServerOptions options;
        options.certFile = certs.certFile;
        options.keyFile = certs.keyFile;
        server = std::make_unique<office::OfficeServer>(province, options);
        // Port 0 lets the system choose a free port; start() passes it on through server->port().
        ASSERT_TRUE(server->start(QHostAddress::LocalHost, 0)) << qPrintable(server->errorText());
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override
    {
        if (server)
            server->stop();
    }

    // Starts from the test's own environment but removes ZELMAR_PASSWORD first, so a value already
    // set in the shell cannot decide a case. A null env leaves it unset; any non-null string, even
    // an empty one, sets it. The chosen password options are appended after the fixed "office
    // ping" arguments.
    void start(QProcess& p, const QStringList& source, const QString& env = {})
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove("ZELMAR_PASSWORD");
        if (!env.isNull())
            e.insert("ZELMAR_PASSWORD", env);
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(ZELMARC_PROGRAM),
            QStringList { "office", "ping", "--host", "127.0.0.1", "--port", QString::number(server->port()), "--user",
                "u1", "--ca", TestCerts::get().caFile }
                + source);
    }

    // Merges standard output and error so that `says` can be matched in either. Standard input is
    // the null device, so the program has no terminal to ask on. Returns the exit code, or -1 if
    // the child did not finish within 60 s or did not exit normally.
    int run(const QStringList& source, const QString& env, QString* output)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setStandardInputFile(QProcess::nullDevice());
        start(p, source, env);
        const bool ended = p.waitForFinished(60000);
        *output = QString::fromUtf8(p.readAll());
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString file(const char* name, const QByteArray& content)
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    }

    FakeProvince province;
    std::unique_ptr<office::OfficeServer> server;
    QTemporaryDir dir;
};

} // namespace

TEST_F(PasswordSourcesTest, EachSourceLogsInAndABadOneIsNamed)
{
    // The password line ends in CR LF and is followed by a second line; logging in with it shows
    // that only the first line counts and that the CR is dropped.
    const QString good = file("good", "Se cret-1\r\nsecond line ignored\n");
    const QString wrong = file("wrong", "not it\n");
    // 8192 bytes with no line break; the case expects a refusal before any login, with the message
    // naming the file.
    const QString big = file("big", QByteArray(8192, 'x'));
    // `says` is searched for in the merged output; an empty string is found in any output, so the
    // cases that give "" check only the exit code.
    struct Case {
        const char* what;
        QStringList source;
        QString env;
        int exit; // 0 logged in, 1 refused by the office, 2 refused before asking
        const char* says;
    } cases[] = {
        { "--password", { "--password", "Se cret-1" }, {}, 0, "" },
        { "file, first line, CR LF", { "--password-file", good }, {}, 0, "" },
        { "environment", {}, QStringLiteral("Se cret-1"), 0, "" },
        { "a file wins over the environment", { "--password-file", good }, QStringLiteral("wrong"), 0, "" },
        { "wrong password in the file", { "--password-file", wrong }, {}, 1, "" },
        { "missing file", { "--password-file", dir.filePath("absent") }, {}, 2, "absent" },
        { "not a password file", { "--password-file", big }, {}, 2, "big" },
        { "both options", { "--password", "x", "--password-file", good }, {}, 2, "not both" },
        { "none, and no terminal to ask on", {}, {}, 2, "password" },
    };
    for (const Case& c : cases) {
        QString output;
        // A timeout or crash shows up here as -1 against the expected code.
        EXPECT_EQ(run(c.source, c.env, &output), c.exit) << c.what << ": " << qPrintable(output);
        EXPECT_TRUE(output.contains(QString::fromUtf8(c.says))) << c.what << ": " << qPrintable(output);
    }
}

// On a terminal the password is asked for, and what is typed is not shown.
TEST_F(PasswordSourcesTest, AskedOnTheTerminalWithoutEcho)
{
    int master = -1, slave = -1;
    char name[256] = {};
    // The child's standard input is the slave side, opened by its name, so it sees a terminal; the
    // test types on the master side.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    QProcess p;
    p.setStandardInputFile(QString::fromLocal8Bit(name));
    start(p, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    // The question comes once the echo is off; typing before it would be thrown away.
    QByteArray asked;
    QElapsedTimer t;
    t.start();
    // Polls standard error, which stays a pipe, in 200 ms steps for at most 30 s, and stops early
    // if the child exits.
    while (!asked.contains("password: ") && t.elapsed() < 30000 && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        asked += p.readAllStandardError();
    }
    ASSERT_TRUE(asked.contains("password: ")) << asked.constData();
    // 10 bytes are the 9 characters of the password and the newline.
    ASSERT_EQ(::write(master, "Se cret-1\n", 10), 10);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().constData();
    char shown[256] = {};
    ::close(slave);
    const ssize_t n = ::read(master, shown, sizeof shown - 1);
    // Anything the terminal echoed comes back on the master; with echo off, the typed password
    // must not be there.
    EXPECT_FALSE(QByteArray(shown, int(qMax<ssize_t>(n, 0))).contains("Se cret")) << shown;
    ::close(master);
}
