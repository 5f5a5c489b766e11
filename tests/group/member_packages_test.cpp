// Member packages and opinions: the code library, sending and taking back examinee files,
// reading, auditing and executing a member's opinions, and the packages the module refuses.

#include "group_fixture.h"

#include <QDirIterator>
#include <QFile>

#include <functional>

namespace zelmar::testing {
namespace {

QStringList filesUnder(const QString& dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}

TEST(MemberPackageNames, TracksDifferingInCaseAndUnsafeNames)
{
    EXPECT_NE(memberPackages::examineeFile(QStringLiteral("a"), QStringLiteral("1a1")),
        memberPackages::examineeFile(QStringLiteral("a"), QStringLiteral("1A1")));
    EXPECT_EQ(memberPackages::examineeFile(QStringLiteral("a"), QStringLiteral("151")),
        QStringLiteral("TDD_a_151(003100350031).ZIP"));
    EXPECT_EQ(memberPackages::examineeLock(QStringLiteral("ab"), QStringLiteral("hunan"), QStringLiteral("1"),
                  QStringLiteral("a"), QStringLiteral("1")),
        QStringLiteral("KVMUTEX_TDDZIP_AB_HUNAN_1_a_1"));
    for (const char* bad : { "", ".", "..", "a/b", "a\\b", "a,b", "a:b", "a\nb", "abcdefghijklmnopq" })
        EXPECT_FALSE(isSafeMemberName(QString::fromUtf8(bad))) << bad;
    EXPECT_TRUE(isSafeMemberName(QStringLiteral("组员_1.a")));
}

TEST(MemberPackages, CodeLibraryHoldsTheTablesAndFlagsEveryMember)
{
    GroupFixture f;
    f.member(QStringLiteral("alice"), {});
    f.shareExec(QStringLiteral("UPDATE T_ZYYHB SET XDMK = '0'"));
    f.users->ZipAllDMK();
    const QString dmk = f.package(memberPackages::codeLibraryFile());
    ASSERT_FALSE(dmk.isEmpty());
    QStringList expected = { "T_YXZT.adtg", "T_QBZYK.adtg", "TD_BYLBDM.adtg", "TD_CJXDM.adtg", "TD_DQDM.adtg",
        "TD_JHXZDM.adtg", "TD_KLDM.adtg", "TD_KSLBDM.adtg", "TD_KSLXDM.adtg", "TD_LQFSDM.adtg", "TD_MZDM.adtg",
        "TD_PCDM.adtg", "TD_TDYYDM.adtg", "TD_TJJLDM.adtg", "TD_WYYZDM.adtg", "TD_XBDM.adtg", "TD_XTDWDM.adtg",
        "TD_ZCDM.adtg", "TD_ZYTZDM.adtg", "TD_ZZMMDM.adtg", "td_zylbdm.adtg", "td_zysxdm.adtg", "t_common_params.adtg",
        "T_TDDZDSX.adtg", "T_TDDW.adtg" };
    expected.sort(Qt::CaseInsensitive);
    EXPECT_EQ(f.members(dmk), expected);
    // Codes keep their width as binary text; the rows are the table's.
    const Recordset units = f.packageTable(dmk, QStringLiteral("T_TDDW.adtg"));
    EXPECT_EQ(units.rowCount(), 2);
    EXPECT_EQ(units.fields()[size_t(units.indexOf(u"TDDWDM"))].type, FieldType::Bytes);
    EXPECT_EQ(f.share(QStringLiteral("SELECT XDMK FROM T_ZYYHB")).toString(), QStringLiteral("1"));
    // Nothing is left of the staging folder or the build.
    EXPECT_EQ(filesUnder(f.serverDir), QStringList({ QFileInfo(dmk).fileName() }));
}

// Accounts, assignment, sending, an opinion package as a member writes it, the audit and the
// execution, with the databases, the packages and the member-track rows at each step.
TEST(MemberPackages, SendingOpinionsAuditAndExecution)
{
    GroupFixture f;
    f.member(QStringLiteral("alice"), { QStringLiteral("001/01") });
    f.member(QStringLiteral("bob"), { QStringLiteral("001/02") });

    // Sending: alice's pre-admitted examinees become "4"; K06 (sent return) stays.
    f.users->ZipMemberTDD(QStringLiteral("alice"));
    EXPECT_EQ(
        f.state("K01") + f.state("K02") + f.state("K03") + f.state("K04") + f.state("K06"), QStringLiteral("44113"));
    EXPECT_EQ(f.ks("K01").KsZt, 4);
    EXPECT_EQ(f.ks("K03").KsZt, 1);
    EXPECT_EQ(f.memberTrack(QStringLiteral("alice")), QStringLiteral("1/1"));
    QString tdd = f.examineePackage(QStringLiteral("alice"));
    ASSERT_FALSE(tdd.isEmpty());
    EXPECT_EQ(
        f.members(tdd), QStringList({ "T_KSHKCJ.adtg", "T_KSJL.adtg", "T_TDD.adtg", "T_TJXX.adtg", "TDDBH.dat" }));
    EXPECT_EQ(f.packageSerial(tdd), 1);
    const Recordset sent = f.packageTable(tdd, QStringLiteral("T_TDD.adtg"));
    ASSERT_EQ(sent.rowCount(), 2);
    EXPECT_EQ(recordsetValueText(sent, 0, sent.indexOf(u"KSZT")), QStringLiteral("4"));
    EXPECT_EQ(f.packageTable(tdd, QStringLiteral("T_KSHKCJ.adtg")).rowCount(), 2); // K01's two rows
    EXPECT_EQ(f.univ(QStringLiteral("SELECT count(*) FROM T_TDD WHERE task_tag = '1'")).toInt(), 2);
    {
        // The server's connections expect the shared file with a rollback journal, never the
        // admission connection's write-ahead log it was attached to.
        Database probe(f.university.paths.univShareDb, Database::Mode::ReadOnly);
        EXPECT_EQ(probe.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));
    }

    // A second sending counts on and replaces the package; bob's row and files are untouched.
    f.users->ZipMemberTDD(QStringLiteral("alice"));
    EXPECT_EQ(f.memberTrack(QStringLiteral("alice")), QStringLiteral("2/1"));
    EXPECT_EQ(f.packageSerial(f.examineePackage(QStringLiteral("alice"))), 2);
    EXPECT_EQ(f.memberTrack(QStringLiteral("bob")), QStringLiteral("0/0"));
    EXPECT_EQ(f.selection(MemberSelection::TakeBack), QStringList({ "alice" }));

    // The member proposes K01 for return and has no objection to K02.
    f.writeOpinions(
        QStringLiteral("alice"), { opinion("K01", "2", "01", QStringLiteral("成绩不足")), opinion("k02", "4", "  ") });
    f.opinionsArrived(QStringLiteral("alice"));
    EXPECT_EQ(f.selection(MemberSelection::Audit), QStringList({ "alice" }));
    ASSERT_EQ(f.users->AddZYYHYJ(QStringLiteral("alice")), OpinionReadResult::Read);
    EXPECT_EQ(f.prompter.messages.last(), QStringLiteral(" 组员调剂建议 - alice|") + group_texts::kOpinionsRead);
    EXPECT_EQ(f.univ(QStringLiteral("SELECT KSH || TDYYDM || BZ || SHJG FROM T_ZYYHYJB")).toString(),
        QStringLiteral("K0101成绩不足1"));
    EXPECT_EQ(f.univ(QStringLiteral("SELECT CLYJZYYHM FROM T_KLJHXZZT")).toString(), QStringLiteral("alice"));
    ASSERT_EQ(f.users->OpinionItems.size(), 1u);
    EXPECT_EQ(f.users->OpinionItems[0].suggestion, QStringLiteral("01分数不够"));
    EXPECT_EQ(f.users->OpinionRemark(0), QStringLiteral("组员的建议: 01分数不够\r\n备注: 成绩不足"));

    // The audit's marks survive closing and opening the track.
    f.users->InstallLeaderHooks();
    f.users->OpinionItems[0].checked = false;
    f.dm.TrackIsOpen = true;
    f.dm.ChangeCurrTDDKlJhxz(QStringLiteral("5"), QStringLiteral("1"));
    EXPECT_EQ(f.univ(QStringLiteral("SELECT SHJG FROM T_ZYYHYJB")).toString(), QStringLiteral("0"));
    ASSERT_EQ(f.users->OpinionItems.size(), 1u);
    EXPECT_FALSE(f.users->OpinionItems[0].checked);
    f.users->OpinionItems[0].checked = true;

    // Execution: K01 becomes undecided in its own unit, K02 goes back to the leader.
    f.prompter.answer = false;
    EXPECT_FALSE(f.users->ExecuteOpinions());
    EXPECT_EQ(f.state("K01"), QStringLiteral("4"));
    f.prompter.answer = true;
    ASSERT_TRUE(f.users->ExecuteOpinions());
    EXPECT_EQ(f.prompter.questions.last(), QStringLiteral(" 组员调剂建议 - alice|") + group_texts::kExecuteQuestion);
    EXPECT_EQ(f.univ(QStringLiteral("SELECT KSZT || '|' || LQZY || '|' || DQTDDW || '|' || TDYYDM || '|' || BZ || '|' "
                                    "|| ZYHG || TJHG FROM T_TDD WHERE KSH = 'K01'"))
                  .toString(),
        QStringLiteral("0| ?|001|  ||11"));
    EXPECT_EQ(f.state("K02"), QStringLiteral("1"));
    EXPECT_EQ(f.memberTrack(QStringLiteral("alice")), QStringLiteral("2/0"));
    EXPECT_EQ(f.univ(QStringLiteral("SELECT count(*) FROM T_ZYYHYJB")).toInt(), 0);
    EXPECT_EQ(f.univ(QStringLiteral("SELECT CLYJZYYHM FROM T_KLJHXZZT")).toString(), QString());
    EXPECT_EQ(f.prompter.messages.last(), QStringLiteral(" 组员调剂建议 - alice|") + group_texts::kOpinionsDone);
    // Memory equals the database: K01 sits among the undecided examinees.
    const TKSItem& k01 = f.ks("K01");
    EXPECT_EQ(k01.KsZt, 0);
    EXPECT_EQ(k01.LqZyId, f.lists.JhRecCount + 1);
    const auto& undecided = f.lists.JhTable[size_t(f.lists.JhRecCount + 1)]->KsList;
    EXPECT_NE(std::find(undecided.begin(), undecided.end(), &k01), undecided.end());
    EXPECT_EQ(f.ks("K02").KsZt, 1);
    EXPECT_FALSE(f.users->HasOpinions);
}

TEST(MemberPackages, ANewMemberRowIsMadeSoTheFilesAreServed)
{
    GroupFixture f;
    f.member(QStringLiteral("alice"), { QStringLiteral("001/01") });
    f.shareExec(QStringLiteral("DELETE FROM T_ZYYHLQZTB"));
    f.users->ZipMemberTDD(QStringLiteral("alice"));
    EXPECT_EQ(f.memberTrack(QStringLiteral("alice")), QStringLiteral("1/1"));
    EXPECT_EQ(f.packageSerial(f.examineePackage(QStringLiteral("alice"))), 1);

    // While her opinions wait, nothing is sent to her.
    f.opinionsArrived(QStringLiteral("alice"));
    EXPECT_THROW(f.users->ZipMemberTDD(QStringLiteral("alice")), GroupError);
    EXPECT_EQ(f.memberTrack(QStringLiteral("alice")), QStringLiteral("1/3"));
    EXPECT_THROW(f.users->ZipMemberTDD(QStringLiteral("nobody")), GroupError);
    EXPECT_THROW(f.users->ZipMemberTDD(QStringLiteral("../x")), GroupError);
}

// Runs a change of the test's at the n-th step of an operation's progress.
struct StepHook : ProgressReporter {
    int at = 0, calls = 0;
    std::function<void()> change;
    void UpdateProgressTrans() override
    {
        if (++calls == at && change)
            change();
    }
};

// A sending whose member row changes before it counts on (the member's opinions arrive, or
// another sending counted meanwhile) is undone and the user told: the examinees it handed
// over are the leader's again, those the member held before stay with the member, and the
// member's row, package and Server folder stay as the first sending left them.
TEST(MemberPackages, ASendingWhoseMemberRowChangedIsUndone)
{
    struct Case {
        const char* name;
        int step; // 2: the package is being built; 4: the examinees were just handed over
        const char* change;
        const char* row; // BH/ZT afterwards
    };
    const Case cases[] = {
        { "opinions arrive while packing", 2, "UPDATE T_ZYYHLQZTB SET ZT = '3'", "1/3" },
        { "opinions arrive after the hand-over", 4, "UPDATE T_ZYYHLQZTB SET ZT = '3'", "1/3" },
        { "another sending counted", 4, "UPDATE T_ZYYHLQZTB SET BH = 7", "7/1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupFixture f;
        f.member(QStringLiteral("alice"), { QStringLiteral("001/01") });
        // K02 is pre-admitted to alice's major only after the first sending.
        f.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDD SET KSZT = '0' WHERE KSH = 'K02'"));
        f.ks("K02").KsZt = 0;
        f.users->ZipMemberTDD(QStringLiteral("alice"));
        ASSERT_EQ(f.state("K01") + f.state("K02"), QStringLiteral("40"));
        f.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDD SET KSZT = '1' WHERE KSH = 'K02'"));
        f.ks("K02").KsZt = 1;
        const QStringList serverBefore = filesUnder(f.serverDir);

        StepHook hook;
        hook.at = c.step;
        hook.change = [&] { f.shareExec(QString::fromLatin1(c.change)); };
        UsersEnvironment env;
        env.serverDir = f.serverDir;
        env.prompter = &f.prompter;
        env.progress = &hook;
        TKVUsersDM users(f.dm, &f.lists, env);
        try {
            users.ZipMemberTDD(QStringLiteral("alice"));
            ADD_FAILURE() << "the sending was not refused";
        } catch (const GroupError& e) {
            EXPECT_EQ(
                e.message(), QStringLiteral("组员 alice 的发档状态在发档时被改变了，本次发档已撤销，请重新发档。"));
        }
        EXPECT_EQ(f.state("K01") + f.state("K02"), QStringLiteral("41"));
        EXPECT_EQ(f.ks("K01").KsZt, 4);
        EXPECT_EQ(f.ks("K02").KsZt, 1);
        EXPECT_EQ(f.memberTrack(QStringLiteral("alice")), QString::fromLatin1(c.row));
        EXPECT_EQ(f.packageSerial(f.examineePackage(QStringLiteral("alice"))), 1);
        EXPECT_EQ(filesUnder(f.serverDir), serverBefore);
        EXPECT_EQ(f.univ(QStringLiteral("SELECT count(*) FROM t_member_sending")).toInt(), 0);
    }
}

TEST(MemberPackages, NoProposalTakesTheFilesBack)
{
    GroupFixture f;
    f.member(QStringLiteral("alice"), { QStringLiteral("001/01") });
    f.users->ZipMemberTDD(QStringLiteral("alice"));
    f.writeOpinions(QStringLiteral("alice"), { opinion("K01", "4") });
    f.opinionsArrived(QStringLiteral("alice"));
    EXPECT_EQ(f.users->AddZYYHYJ(QStringLiteral("alice")), OpinionReadResult::NoOpinions);
    EXPECT_EQ(f.prompter.messages.last(), QStringLiteral(" 组员调剂建议 - alice|") + group_texts::kNoOpinions);
    EXPECT_EQ(f.state("K01") + f.state("K02"), QStringLiteral("11"));
    EXPECT_EQ(f.ks("K01").KsZt, 1);
    EXPECT_EQ(f.memberTrack(QStringLiteral("alice")), QStringLiteral("1/0"));
    EXPECT_FALSE(f.users->HasOpinions);

    // Without a package, reading does nothing.
    QFile::remove(f.package(memberPackages::opinionFile(QStringLiteral("alice"), QStringLiteral("151"))));
    EXPECT_EQ(f.users->AddZYYHYJ(QStringLiteral("alice")), OpinionReadResult::NoPackage);
}

TEST(MemberPackages, HostileOpinionPackagesChangeNothing)
{
    GroupFixture f;
    f.member(QStringLiteral("alice"), { QStringLiteral("001/01") });
    f.member(QStringLiteral("bob"), { QStringLiteral("001/02") });
    f.users->ZipMemberTDD(QStringLiteral("alice"));
    f.users->ZipMemberTDD(QStringLiteral("bob"));
    f.opinionsArrived(QStringLiteral("alice"));
    // An examinee of another track, held by alice's major number in track 1/1/1.
    f.dm.UnivConn().exec(QStringLiteral("INSERT INTO T_TDD (KSH, XM, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT) "
                                        "VALUES ('X01', '外', '1', '1', '1', '001', '001', '01', '4')"));
    const QByteArray good = encodeRecordset(GroupFixture::opinionTable({ opinion("K01") }));
    struct Case {
        const char* what;
        std::map<QString, QByteArray> members;
    };
    const auto one = [](const std::vector<MemberOpinion>& rows) {
        return std::map<QString, QByteArray> { { QStringLiteral("LQJG.adtg"),
            encodeRecordset(GroupFixture::opinionTable(rows)) } };
    };
    const Case cases[] = {
        { "corrupt recordset", { { QStringLiteral("LQJG.adtg"), QByteArray("not a recordset") } } },
        { "extra member", { { QStringLiteral("LQJG.adtg"), good }, { QStringLiteral("x.adtg"), good } } },
        { "other member", { { QStringLiteral("other.adtg"), good } } },
        { "climbing member", { { QStringLiteral("../LQJG.adtg"), good } } },
        { "unknown examinee", one({ opinion("K01"), opinion("K99") }) },
        { "another member's examinee", one({ opinion("K01"), opinion("K03") }) },
        { "another track's examinee", one({ opinion("X01") }) },
        { "examinee twice", one({ opinion("K01"), opinion("k01") }) },
        { "over-long reason", one({ opinion("K01", "2", "012") }) },
        { "over-long remark", one({ opinion("K01", "2", "01", QString(255, QLatin1Char('x'))) }) },
    };
    for (const Case& c : cases) {
        f.writeOpinionPackage(QStringLiteral("alice"), c.members);
        f.prompter.messages.clear();
        EXPECT_EQ(f.users->AddZYYHYJ(QStringLiteral("alice")), OpinionReadResult::Refused) << c.what;
        ASSERT_EQ(f.prompter.messages.size(), 1) << c.what;
        EXPECT_TRUE(f.prompter.messages[0].contains(QStringLiteral("不能接受"))) << c.what;
        EXPECT_EQ(f.univ(QStringLiteral("SELECT count(*) FROM T_ZYYHYJB")).toInt(), 0) << c.what;
        EXPECT_EQ(f.state("K01") + f.state("K02") + f.state("K03"), QStringLiteral("444")) << c.what;
        EXPECT_EQ(f.memberTrack(QStringLiteral("alice")), QStringLiteral("1/3")) << c.what;
        EXPECT_FALSE(QFileInfo::exists(f.university.path(QStringLiteral("LQJG.adtg")))) << c.what;
        for (const QString& file : filesUnder(f.serverDir))
            EXPECT_TRUE(!file.contains(QLatin1Char('/')) || file.startsWith(QLatin1String("lqjg/"))) << c.what;
    }
    // The same package without its faults is read.
    f.writeOpinionPackage(QStringLiteral("alice"), one({ opinion("K01") }));
    EXPECT_EQ(f.users->AddZYYHYJ(QStringLiteral("alice")), OpinionReadResult::Read);
}

} // namespace
} // namespace zelmar::testing
