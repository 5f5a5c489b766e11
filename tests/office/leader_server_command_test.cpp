// The leader server through the command line against the stand-in office: a leader folder made
// by `zelmarc init`, a member account, `zelmarc server run`, and the member (`zelmarc leader`)
// asking for an examinee's preferences and photo that the leader does not hold. They are
// fetched from the office on the member's connection with the leader's account, and kept.
#include "common/database.h"
#include "common/file_names.h"
#include "office_fixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

class LeaderServerCommandTest : public OfficeFixture {
protected:
    int zelmarc(const QStringList& args, QString* output) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(ZELMARC_PROGRAM), args + QStringList { "--home", path("home") });
        const bool ended = p.waitForFinished(120000);
        *output = QString::fromUtf8(p.readAll());
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
};

TEST_F(LeaderServerCommandTest, AMemberGetsWhatTheLeaderFetchesFromTheOffice)
{
    ZELMAR_REQUIRE_CERTS();
    ASSERT_NE(connect(), 0);
    // The commands log in themselves; the fixture's session would hold the user's one login.
    m_client->DisConnect(m_opened.front());
    m_opened.clear();
    const QString ca = TestCerts::get().caFile;
    QString output;
    ASSERT_EQ(zelmarc({ "init", "--office", QStringLiteral("127.0.0.1:%1").arg(m_server->port()), "--province",
                          "beijing", "--user", "10001", "--password", "demo1234", "--ca", ca },
                  &output),
        0)
        << qPrintable(output);
    const QString userDir = QRegularExpression(QStringLiteral("initialised (\\S+/) ")).match(output).captured(1);
    ASSERT_FALSE(userDir.isEmpty()) << qPrintable(output);
    ASSERT_EQ(
        zelmarc({ "member", "add", "m1", "--password", "p1", "--province", "beijing", "--user", "10001" }, &output), 0)
        << qPrintable(output);

    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    QProcess server;
    server.start(
        QStringLiteral(ZELMARC_PROGRAM), { "server", "run", "--port", port, "--ca", ca, "--home", path("home") });
    QByteArray lines;
    while (!lines.contains("listening") && server.waitForReadyRead(60000))
        lines += server.readAllStandardOutput();
    ASSERT_TRUE(lines.contains("listening")) << lines.toStdString();

    const std::vector<OfficeFile> files = delivered(0, m_track);
    ASSERT_FALSE(files.empty());
    const QString ksh = files.front().ksh;
    const QString out = path("member");
    QDir().mkpath(out);
    auto member = [&](QStringList args) {
        args << "--server" << QStringLiteral("127.0.0.1:") + port << "--province"
             << "11"
             << "--user"
             << "m1"
             << "--password"
             << "p1"
             << "--out" << out;
        return zelmarc(QStringList { "leader" } + args, &output);
    };
    EXPECT_EQ(member({ "preferences", ksh }), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QStringLiteral("result 0 Z_m1_") + ksh)) << qPrintable(output);
    EXPECT_EQ(member({ "image", ksh, "3" }), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QStringLiteral("result 0 KSZP\\") + ksh)) << qPrintable(output);
    EXPECT_EQ(member({ "preferences", "99999999999999" }), 1) << qPrintable(output);

    // Kept in the leader's folder: his own windows need not ask the office again.
    const QStringList photos = QDir(userDir + QStringLiteral("Download/KSZP")).entryList({ ksh + ".*" }, QDir::Files);
    EXPECT_EQ(photos.size(), 1);
    Database share(userDir + fileNames::kUnivShareDb, Database::Mode::ReadOnly);
    EXPECT_GT(share.scalar(QStringLiteral("SELECT COUNT(*) FROM T_QBZYK WHERE KSH = ?1"), { ksh }).toInt(), 0);
    share.close();
    server.terminate();
    EXPECT_TRUE(server.waitForFinished(30000));
}

} // namespace
