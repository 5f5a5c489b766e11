// zelmarc import on the command line: a refused package prints the package, the row and the
// reason, exits non-zero and leaves both databases as they were; a good one is imported.

#include "../store/import_fixture.h"

#include <QCryptographicHash>
#include <QProcess>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

QByteArray fileDigest(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

class ImportCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(uni.initialise()) << uni.log.messages.join('\n').toStdString();
        // The user folder moved to where the command looks for it: <home>/<data>/<province>/<user>.
        uni.univ.close();
        user = uni.path(QStringLiteral("home/%1%2/%3/10001")
                            .arg(QLatin1String(kDataDirStems[0]), QLatin1String(kSeasonText), uni.pinyin));
        QDir().mkpath(QFileInfo(user).absolutePath());
        ASSERT_TRUE(QDir().rename(uni.userDir, user));
        uni.univ.open(QDir(user).filePath(fileNames::kUnivDb));
    }

    int run(const QString& package, QString* output)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(ZELMARC_PROGRAM),
            { QStringLiteral("import"), package, QStringLiteral("--track"), QStringLiteral("1/5/1"),
                QStringLiteral("--home"), uni.path(QStringLiteral("home")) });
        const bool ended = p.waitForFinished(120000);
        *output = QString::fromUtf8(p.readAll());
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    OfficeUniversity uni { 20 };
    QString user;
};

TEST_F(ImportCommandTest, RefusedPackagePrintsWhereAndWhyAndChangesNothing)
{
    const QString good = uni.examineePackage(kOfficeTracks[1], 0, 5);
    ASSERT_FALSE(good.isEmpty());
    PackageEditor editor(good, uni.path(QStringLiteral("bad")));
    editor.setCell("BMK.adtg", 2, u"PCDM", QStringLiteral("2"));
    const QString bad = editor.pack(uni.path(QStringLiteral("bad.zip")));
    const QStringList before = uni.dumpAll();
    const QByteArray shareBefore = fileDigest(QDir(user).filePath(fileNames::kUnivShareDb));

    QString output;
    EXPECT_NE(run(bad, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("bad.zip"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[BMK.adtg 第 3 行，考生号 "))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("批次、科类或计划性质与数据包不符"))) << output.toStdString();
    EXPECT_EQ(uni.dumpAll(), before);
    EXPECT_EQ(fileDigest(QDir(user).filePath(fileNames::kUnivShareDb)), shareBefore);

    EXPECT_EQ(run(good, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("added 5 examinees"))) << output.toStdString();
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD")), QStringList({ "5" }));
}

} // namespace
