// zelmarc import-table on the command line over a season's user folder: the table described,
// special scores imported with a mapped column, and a file with a row that cannot be taken
// refused whole with its report and a non-zero exit.

#include "../store/import_fixture.h"
#include "../support/import_fixtures.h"
#include "data_folder.h"

#include <QProcess>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

class ImportTableCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(uni.initialise()) << uni.log.messages.join('\n').toStdString();
        user = moveIntoDataFolder(uni, uni.path(QStringLiteral("home")));
        ASSERT_FALSE(user.isEmpty());
        const QString package = uni.examineePackage(kOfficeTracks[1], 0, 3);
        ASSERT_FALSE(package.isEmpty());
        QString output;
        ASSERT_EQ(
            run({ QStringLiteral("import"), package, QStringLiteral("--track"), QStringLiteral("1/5/1") }, &output), 0)
            << output.toStdString();
        kshs = uni.dump(QStringLiteral("SELECT KSH FROM T_TDD ORDER BY KSH"));
        ASSERT_EQ(kshs.size(), 3);
    }

    int run(QStringList args, QString* output)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        args << QStringLiteral("--home") << uni.path(QStringLiteral("home"));
        p.start(QStringLiteral(ZELMARC_PROGRAM), args);
        const bool ended = p.waitForFinished(120000);
        *output = QString::fromUtf8(p.readAll());
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // A table KSH (text) and CJ (number) with the given rows.
    QString scoresFile(const QString& name, const std::vector<std::pair<QString, QByteArray>>& rows)
    {
        DbfBuilder b;
        b.field("KSH", 'C', 14).field("CJ", 'N', 6, 1);
        for (const auto& [ksh, score] : rows)
            b.record({ ksh.toLatin1(), score });
        const QString file = uni.path(name);
        EXPECT_TRUE(writeFile(file, b.bytes()));
        return file;
    }

    OfficeUniversity uni { 20 };
    QString user;
    QStringList kshs;
};

TEST_F(ImportTableCommandTest, DescribesImportsAndRefusesWhole)
{
    const QString good = scoresFile(
        QStringLiteral("scores.dbf"), { { kshs[0].toLower(), "  12.5" }, { kshs[1], "   3.0" }, { "99999", "1" } });
    QString output;
    EXPECT_EQ(run({ QStringLiteral("import-table"), good }, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("CJ  Double  number"))) << output.toStdString();

    // Without a mapping the score item has no column of its name: refused before anything.
    EXPECT_EQ(run({ QStringLiteral("import-table"), good, QStringLiteral("--special-scores") }, &output), 2);
    EXPECT_TRUE(output.contains(QStringLiteral("名称前面有*号的项目必须选择对应的字段"))) << output.toStdString();
    // A text item is not offered a number column.
    EXPECT_EQ(run({ QStringLiteral("import-table"), good, QStringLiteral("--special-scores"), QStringLiteral("--map"),
                      QStringLiteral("KSH=CJ,YXDRCJ=CJ") },
                  &output),
        2);

    const QString bad = scoresFile(QStringLiteral("bad.dbf"), { { kshs[0], "1" }, { "", "2" } });
    EXPECT_EQ(run({ QStringLiteral("import-table"), bad, QStringLiteral("--special-scores"), QStringLiteral("--map"),
                      QStringLiteral("YXDRCJ=CJ") },
                  &output),
        1);
    EXPECT_TRUE(output.contains(QStringLiteral("不能导入：第 2 行    考生号为空"))) << output.toStdString();
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD WHERE YXDRCJ > 0")), QStringList({ "0" }));

    EXPECT_EQ(run({ QStringLiteral("import-table"), good, QStringLiteral("--special-scores"), QStringLiteral("--map"),
                      QStringLiteral("YXDRCJ=CJ") },
                  &output),
        0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("未处理：第 3 行  99999  投档库中没有该考生"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("考生特殊成绩输入成功。"))) << output.toStdString();
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT KSH, YXDRCJ FROM T_TDD WHERE YXDRCJ > 0 ORDER BY KSH")),
        QStringList({ kshs[0] + "|12.5", kshs[1] + "|3.0" }));
}

} // namespace
