// zelmarc member on the command line: an account, its major, the files sent, the member's
// opinions read and audited, the account deleted; questions wait for --yes and refusals exit
// with 1 and the window's message.

#include "../store/import_fixture.h"
#include "common/member_package_names.h"
#include "data_folder.h"

#include <QProcess>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

class MemberCommandTest : public ::testing::Test {
protected:
    // Imports twenty examinees straight through TTDDDM, pre-admits four of them to the track's
    // first planned major, and moves the folder into the data folder.
    void SetUp() override
    {
        ASSERT_TRUE(uni.initialise()) << uni.log.messages.join('\n').toStdString();
        {
            // The importer's block ends before the database is updated and the folder moved.
            TTDDDM tdd(uni.univ, uni.importEnv());
            const QString package = uni.examineePackage(kOfficeTracks[1], 0, 20);
            ASSERT_FALSE(package.isEmpty());
            tdd.ImportPackage(QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), package);
        }
        // Four examinees pre-admitted to the track's first major.
        const QStringList major = uni.dump(QStringLiteral(
            "SELECT TDDW || '|' || ZYDH FROM T_JHK WHERE PCDM = '1' AND KLDM = '5' AND JHXZ = '1' ORDER BY rowid "
            "LIMIT 1"));
        ASSERT_EQ(major.size(), 1);
        // The row comes back as "TDDW|ZYDH". The unit and the major code are split at the '|'.
        unit = major[0].section(QLatin1Char('|'), 0, 0);
        code = major[0].section(QLatin1Char('|'), 1, 1);
        // The four lowest examinee numbers of track 1/5/1 get state '1' and the chosen unit and
        // major.
        uni.univ.exec(QStringLiteral("UPDATE T_TDD SET KSZT = '1', DQTDDW = ?1, LQZY = ?2 WHERE rowid IN "
                                     "(SELECT rowid FROM T_TDD WHERE PCDM = '1' AND KLDM = '5' AND JHXZ = '1' "
                                     "ORDER BY KSH LIMIT 4)"),
            { unit, code });
        kshs = uni.dump(QStringLiteral("SELECT KSH FROM T_TDD WHERE KSZT = '1' ORDER BY KSH"));
        ASSERT_EQ(kshs.size(), 4);
        home = uni.path(QStringLiteral("home"));
        user = moveIntoDataFolder(uni, home, true);
        ASSERT_FALSE(user.isEmpty());
    }

    // Every call is prefixed with "member" and ends with the fixture's home folder.
    int run(QStringList args, QString* output)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(ZELMARC_PROGRAM),
            QStringList { QStringLiteral("member") } + args + QStringList { QStringLiteral("--home"), home });
        const bool ended = p.waitForFinished(120000);
        *output = QString::fromUtf8(p.readAll());
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // The states of the examinees in the major's unit, by examinee number.
    QString states()
    {
        // Joins the states in examinee-number order, e.g. "1111" for the four pre-admitted
        // examinees, and "4444" once they are sent.
        return uni.univ
            .scalar(QStringLiteral("SELECT group_concat(KSZT, '') FROM (SELECT KSZT FROM T_TDD WHERE DQTDDW = ?1 "
                                   "ORDER BY KSH)"),
                { unit })
            .toString();
    }
    QString memberRow()
    {
        // The member's row as "BH/ZT", e.g. "1/1" after sending and "1/0" after the audit.
        Database share(QDir(user).filePath(fileNames::kUnivShareDb), Database::Mode::Shared);
        return share.scalar(QStringLiteral("SELECT BH || '/' || ZT FROM T_ZYYHLQZTB WHERE YHM = 'alice'")).toString();
    }

    OfficeUniversity uni { 20 };
    QString home, user, unit, code;
    QStringList kshs;
};

TEST_F(MemberCommandTest, AccountSendingOpinionsAudit)
{
    QString out;
    // The name is trimmed and lower-cased to "alice", which is why "ALICE" is then refused as a
    // duplicate.
    ASSERT_EQ(run({ "add", " Alice ", "--password", "pw" }, &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("added alice"))) << out.toStdString();
    EXPECT_EQ(run({ "add", "ALICE", "--password", "x" }, &out), 1);
    EXPECT_TRUE(out.contains(QStringLiteral("重复的用户名！"))) << out.toStdString();
    // 33 characters, one over the limit of 32 that the message names.
    EXPECT_EQ(run({ "add", "bob", "--password", QString(33, QLatin1Char('p')) }, &out), 1);
    EXPECT_TRUE(out.contains(QStringLiteral("密码不能超过 32 个字符！"))) << out.toStdString();

    // unit and code are trimmed of any padding read back from the plan table before they are
    // joined into the major's path.
    const QString major = QStringLiteral("1/5/1/%1/%2").arg(unit.trimmed(), code.trimmed());
    ASSERT_EQ(run({ "edit", "alice", "--assign", major }, &out), 0) << out.toStdString();
    ASSERT_EQ(run({ "send", "--track", "1/5/1", "alice" }, &out), 0) << out.toStdString();
    EXPECT_TRUE(states().startsWith(QStringLiteral("4444"))) << states().toStdString();
    EXPECT_EQ(memberRow(), QStringLiteral("1/1"));
    const QString server = QDir(user).filePath(QStringLiteral("Server"));
    // The sent file is named after the member and the track's codes joined as "151".
    EXPECT_FALSE(
        resolveEntry(server, memberPackages::examineeFile(QStringLiteral("alice"), QStringLiteral("151"))).isEmpty());

    // The member proposes the first examinee for return.
    const quint32 nullable = FieldFlag::Write | FieldFlag::Nullable | FieldFlag::MaybeNull;
    Recordset opinions({ makeField(QStringLiteral("KSH"), FieldType::WStr, 14, nullable),
        makeField(QStringLiteral("KSZT"), FieldType::WStr, 1, nullable),
        makeField(QStringLiteral("TDYYDM"), FieldType::Bytes, 4, nullable),
        makeField(QStringLiteral("BZ"), FieldType::WStr, 254, nullable) });
    // The opinion row: state "2" for the first examinee with reason code "01".
    opinions.appendRow({ kshs[0], QStringLiteral("2"), QStringLiteral("01"), QStringLiteral("不合适") });
    opinions.acceptChanges();
    QTemporaryDir folder;
    SaveRecordsetFile(opinions, folder.filePath(QStringLiteral("LQJG.adtg")));
    // The opinions are zipped into the Server folder under the member's opinion-file name, where
    // the opinions command looks for them.
    ASSERT_EQ(
        ZipDirectory(QDir(server).filePath(memberPackages::opinionFile(QStringLiteral("alice"), "151")), folder.path()),
        kZipOk);
    // Not audited before the server says the opinions arrived.
    EXPECT_EQ(run({ "opinions", "--track", "1/5/1", "alice" }, &out), 1);
    {
        Database share(QDir(user).filePath(fileNames::kUnivShareDb), Database::Mode::Shared);
        // State '3' marks the opinions as arrived. Only after this does the command read them.
        share.exec(QStringLiteral("UPDATE T_ZYYHLQZTB SET ZT = '3'"));
    }
    ASSERT_EQ(run({ "opinions", "--track", "1/5/1", "alice" }, &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("已读出该组员的调剂意见"))) << out.toStdString();
    EXPECT_TRUE(out.contains(kshs[0])) << out.toStdString();

    // The audit asks first.
    EXPECT_EQ(run({ "audit", "--track", "1/5/1", "--accept-all" }, &out), 1);
    // The refused audit left all four states unchanged.
    EXPECT_TRUE(states().startsWith(QStringLiteral("4444")));
    ASSERT_EQ(run({ "audit", "--track", "1/5/1", "--accept-all", "--yes" }, &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("该组员的调剂意见已处理完毕"))) << out.toStdString();
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT KSZT || LQZY FROM T_TDD WHERE KSH = '%1'").arg(kshs[0])),
        QStringList({ "0 ?" }));
    EXPECT_EQ(memberRow(), QStringLiteral("1/0"));

    // Deleting also asks first: exit 1 without --yes.
    EXPECT_EQ(run({ "delete", "alice" }, &out), 1);
    ASSERT_EQ(run({ "delete", "alice", "--yes" }, &out), 0) << out.toStdString();
    EXPECT_EQ(run({ "list" }, &out), 0);
    EXPECT_FALSE(out.contains(QStringLiteral("alice")));
}

} // namespace

namespace {

TEST_F(MemberCommandTest, APlainWorkstationIsRefused)
{
    // The data folder, two levels above the user folder, is renamed to the first data-folder stem
    // with the season text, under home.
    const QString leaderData = QFileInfo(QFileInfo(user).absolutePath()).absolutePath();
    // The database is closed first so no open handle keeps the folder from being renamed.
    uni.univ.close();
    ASSERT_TRUE(
        QDir().rename(leaderData, QDir(home).filePath(QLatin1String(kDataDirStems[0]) + QLatin1String(kSeasonText))));
    QString out;
    // On such a folder the member commands exit with 2 and name "leader workstation".
    EXPECT_EQ(run({ "list" }, &out), 2);
    EXPECT_TRUE(out.contains(QStringLiteral("leader workstation"))) << out.toStdString();
}

} // namespace
