// zelmarc detail --fetch against the stand-in office: a user folder made and filled by
// `zelmarc init` and `zelmarc sync`, then the photo, the forms and all preferences of one
// examinee fetched as the detail window fetches them on demand, and the page written with them.
#include "common/file_names.h"
#include "office_fixture.h"

#include <QProcess>
#include <QRegularExpression>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

class DetailCommandTest : public OfficeFixture {
protected:
    // Starts the office and fills a user folder; false when it cannot run here.
    bool prepare()
    {
        if (!connect())
            return false;
        // The commands log in themselves; the fixture's session would hold the user's one login.
        m_client->DisConnect(m_opened.front());
        m_opened.clear();
        QString output;
        EXPECT_EQ(run({ "init" }, &output), 0) << qPrintable(output);
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("initialised (\\S+/) ")).match(output);
        userDir = m.captured(1);
        EXPECT_EQ(run({ "sync" }, &output), 0) << qPrintable(output);
        const std::vector<OfficeFile> files = delivered(0, m_track);
        EXPECT_FALSE(files.empty());
        if (files.empty())
            return false;
        ksh = files.front().ksh;
        return !HasFailure();
    }

    int run(QStringList args, QString* output, bool withPassword = true) const
    {
        args << "--office" << QStringLiteral("127.0.0.1:%1").arg(m_server->port()) << "--province"
             << "beijing"
             << "--user"
             << "10001"
             << "--ca" << TestCerts::get().caFile << "--home" << path("home");
        if (withPassword)
            args << "--password"
                 << "demo1234";
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(ZELMARC_PROGRAM), args);
        const bool ended = p.waitForFinished(120000);
        *output = QString::fromUtf8(p.readAll());
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString ksh;
    QString userDir; // as `zelmarc init` reported it
};

TEST_F(DetailCommandTest, FetchesWhatTheWindowFetchesOnDemand)
{
    ZELMAR_REQUIRE_CERTS();
    if (!prepare())
        return;
    QString output;

    ASSERT_EQ(run({ "detail", ksh, "--track", "1/5/1", "--fetch", "photo" }, &output), 0) << qPrintable(output);
    const QRegularExpression photoLine(QStringLiteral("照片: (\\S+/KSZP/") + ksh + QStringLiteral("\\.\\w+)"));
    const QRegularExpressionMatch photo = photoLine.match(output);
    ASSERT_TRUE(photo.hasMatch()) << qPrintable(output);
    EXPECT_TRUE(QFileInfo(photo.captured(1)).isFile());
    EXPECT_TRUE(output.contains(QStringLiteral("<img width=96 height=128 src=\"file://"))) << qPrintable(output);

    ASSERT_EQ(run({ "detail", ksh, "--track", "1/5/1", "--fetch", "forms" }, &output), 0) << qPrintable(output);
    for (const char* folder : { "BMB", "TJB", "FJB" }) {
        const QRegularExpression line(
            QStringLiteral(": (\\S+/%1/").arg(QLatin1String(folder)) + ksh + QStringLiteral("\\.\\w+)\\n"));
        const QRegularExpressionMatch form = line.match(output);
        ASSERT_TRUE(form.hasMatch()) << folder << qPrintable(output);
        EXPECT_TRUE(QFileInfo(form.captured(1)).isFile());
    }

    // All preferences arrive in the shared database; page 1 lists them from there.
    ASSERT_EQ(run({ "detail", ksh, "--track", "1/5/1", "--page", "1", "--fetch", "preferences" }, &output), 0)
        << qPrintable(output);
    EXPECT_TRUE(output.contains(QStringLiteral("全部志愿: 已下载"))) << qPrintable(output);
    EXPECT_FALSE(output.contains(QStringLiteral("下载全部志愿"))) << qPrintable(output);
    ASSERT_FALSE(userDir.isEmpty());
    Database share(QDir(userDir).filePath(fileNames::kUnivShareDb), Database::Mode::ReadOnly);
    EXPECT_GT(share.scalar(QStringLiteral("SELECT count(*) FROM T_QBZYK WHERE KSH = ?1"), { ksh }).toInt(), 0);
}

TEST_F(DetailCommandTest, BadFetchesAreRefusedClearly)
{
    ZELMAR_REQUIRE_CERTS();
    if (!prepare())
        return;
    QString output;
    EXPECT_EQ(run({ "detail", ksh, "--track", "1/5/1", "--fetch", "everything" }, &output), 2) << qPrintable(output);
    EXPECT_TRUE(output.contains(QStringLiteral("--fetch photo|forms|preferences"))) << qPrintable(output);
    // A wrong password: the office's login message, no page.
    EXPECT_EQ(run({ "detail", ksh, "--track", "1/5/1", "--fetch", "photo", "--password", "wrong" }, &output, false), 2);
    EXPECT_TRUE(output.contains(QStringLiteral("事件 1-"))) << qPrintable(output);
    EXPECT_FALSE(output.contains(QStringLiteral("<html"), Qt::CaseInsensitive)) << qPrintable(output);
    // An examinee number that cannot name a file is never sent.
    EXPECT_EQ(run({ "detail", "../x", "--track", "1/5/1", "--fetch", "photo" }, &output), 2) << qPrintable(output);
}

} // namespace
