/*
 * Tests TMainDM over a fresh University. It covers reading the code tables and the rank
 * vocabulary, keeping the old tables when a reload fails, choosing and opening a track while the
 * view's buttons, menus and hooks follow, and clearing work marks. Helpers write track rows into
 * T_KLJHXZZT and the remembered track into the shared database's T_YXZT, and read that track back.
 * ReadDMTable returns false on success, so each test that needs the code tables first asserts it
 * false.
 */
#include "common/shared_database.h"
#include "session_fixture.h"

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Inserts a track with state zt, file number 7 and ZDTDZY 'B'. The buttons test reads the 7 back
// as TrackFileNumber.
void addTrack(TMainDM& dm, const char* pcdm, const char* kldm, const char* jhxz, const char* zt = "1")
{
    dm.UnivConn().exec(
        QStringLiteral(
            "INSERT INTO T_KLJHXZZT (PCDM, KLDM, JHXZ, ZT, DQTDDBH, ZDTDZY) VALUES (?1, ?2, ?3, ?4, 7, 'B')"),
        { QString::fromLatin1(pcdm), QString::fromLatin1(kldm), QString::fromLatin1(jhxz), QString::fromLatin1(zt) });
}

// Sets the remembered track together with the university code and name that the university button
// shows.
void remember(TMainDM& dm, const char* pcdm, const char* kldm, const char* jhxz)
{
    dm.WithUnivShare([&](Database& share) {
        share.exec(
            QStringLiteral("UPDATE T_YXZT SET DQPCDM = ?1, DQKLDM = ?2, DQJHXZ = ?3, YXDM = '10001', YXMC = '某大学'"),
            { QString::fromLatin1(pcdm), QString::fromLatin1(kldm), QString::fromLatin1(jhxz) });
    });
}

// Reads the remembered track back as P/K/J. The track-choice test expects opening a track to store
// it there.
QString remembered(TMainDM& dm)
{
    QString track;
    dm.WithUnivShare([&](Database& share) {
        track = share.scalar(QStringLiteral("SELECT DQPCDM || '/' || DQKLDM || '/' || DQJHXZ FROM T_YXZT")).toString();
    });
    return track;
}

} // namespace

TEST(CodeTables, LookupsAreExactAndNamesFollowTheCatalogue)
{
    University u(true);
    RecordingView view;
    TMainDM dm(u.paths, &view);
    ASSERT_FALSE(dm.ReadDMTable()) << view.messages.join(QLatin1Char('\n')).toStdString();
    // Table names are matched without regard to case, since the lower-case name finds the batch
    // table.
    const int batches = dm.GetDMTableIndex(QStringLiteral("td_pcdm"));
    EXPECT_EQ(batches, kBatchTable);
    EXPECT_EQ(dm.GetDMMC(batches, QStringLiteral("2")), QStringLiteral("本科二批"));
    const int nation = dm.GetDMTableIndex(QStringLiteral("TD_MZDM"));
    EXPECT_GE(dm.GetDMId(nation, QStringLiteral("01")), 0);
    // Codes differing in blanks or case are different codes.
    for (const char* other : { "1", " 01", "01 " })
        EXPECT_EQ(dm.GetDMId(nation, QString::fromLatin1(other)), -1) << other;
    // A negative id or an unknown table index gives an empty name rather than failing.
    EXPECT_EQ(dm.GetDMMC(nation, -1), QString());
    EXPECT_EQ(dm.GetDMMC(99, 0), QString());
    // Category names are indexed by number, so 0 and the gap at 2 give ".". The count is 4, one
    // past the highest category, 3.
    EXPECT_EQ(dm.Codes().ZyLbMc(0), QStringLiteral("."));
    EXPECT_EQ(dm.Codes().ZyLbMc(2), QStringLiteral("."));
    EXPECT_EQ(dm.Codes().ZyLbMc(3), QStringLiteral("理学"));
    EXPECT_EQ(dm.Codes().ZyLbMcCount(), 4);
}

TEST(CodeTables, RankVocabulary)
{
    University u(true);
    TMainDM dm(u.paths);
    ASSERT_FALSE(dm.ReadDMTable());
    const TCodeTables& c = dm.Codes();
    ASSERT_EQ(c.RankCodeList.size(), 2u); // "000" left out, sorted by code
    EXPECT_EQ(c.RankCodeList[0].first, QStringLiteral("A1"));
    EXPECT_EQ(c.RankNameList, QStringList({ QStringLiteral("选考"), QStringLiteral("学考") }));
    ASSERT_EQ(c.MaskableRankCodeList.size(), 1u); // ZZ is no grade type
    // Items 01 and 02 are of type 000, which is no grade type, so they get -1. Item 03 is of type
    // A1, which is index 0 in RankCodeList.
    EXPECT_EQ(c.CourseRankIdArray, std::vector<int>({ -1, -1, 0 }));
    // Grade 2 of type A1 is B; a negative or unknown grade gives an empty string.
    EXPECT_EQ(dm.GetRankDesc(0, 2), QStringLiteral("B"));
    EXPECT_EQ(dm.GetRankDesc(0, -3), QString()); // negative grades are ignored
    EXPECT_EQ(dm.GetRankDesc(0, 1000000), QString());
    // Each ';' part is a grade number of type 0: 01 gives A, 02 gives B, and x adds nothing.
    EXPECT_EQ(dm.GetRankSetDesc(0, QStringLiteral("01;02;x")), QStringLiteral("AB"));
    // A C-prefixed part names a score item (C01 is 语文), and any other part names a grade type. Q9
    // is found in neither and is dropped.
    EXPECT_EQ(dm.GetRankPermName(QStringLiteral("C01/A1")), QStringLiteral("语文,选考"));
    EXPECT_EQ(dm.GetRankPermName(QStringLiteral("Q9/B2")), QStringLiteral("学考"));
    // Values pair up with the parts by place. A1 takes 01 and gives A, C03 takes 02 in item 03's
    // type A1 and gives B, and B2 has no value, so it gives "-".
    EXPECT_EQ(dm.GetRankPermDesc(QStringLiteral("A1/C03/B2"), QStringLiteral("01/02")), QStringLiteral("A,B,-"));
    // The list is rank_perm_code_list followed by user_rank_perm_code_list.
    EXPECT_EQ(
        c.RankPermCodeList, QStringList({ QStringLiteral("A1/C03"), QStringLiteral("B2"), QStringLiteral("B2/A1") }));
    EXPECT_EQ(c.RankPermNameList.value(0), QStringLiteral("选考,技术"));
}

TEST(CodeTables, WithoutRankScoresRankLookupsAreEmpty)
{
    University u(false);
    TMainDM dm(u.paths);
    ASSERT_FALSE(dm.ReadDMTable());
    // Without rank scores no grade type is read, so every rank lookup comes back empty.
    EXPECT_TRUE(dm.Codes().RankCodeList.empty());
    EXPECT_EQ(dm.GetRankDesc(0, 1), QString());
    EXPECT_EQ(dm.GetRankPermDesc(QStringLiteral("A1"), QStringLiteral("01")), QString());
}

TEST(CodeTables, AFailedReloadKeepsThePreviousTablesWhole)
{
    University u(true);
    RecordingView view;
    TMainDM dm(u.paths, &view);
    ASSERT_FALSE(dm.ReadDMTable());
    // Renaming batch 1 and dropping the nation table makes the reload fail at its second step.
    dm.UnivConn().execScript(QStringLiteral("DELETE FROM TD_PCDM; INSERT INTO TD_PCDM VALUES ('1', '新批次', '', '');"
                                            "DROP TABLE TD_MZDM;"));
    // true means the reload failed. The single message names the step and the table, and the old
    // batch name and rank list are still there, so no earlier table was replaced.
    EXPECT_TRUE(dm.ReadDMTable());
    ASSERT_EQ(view.messages.size(), 1);
    EXPECT_TRUE(view.messages[0].startsWith(QStringLiteral("读取代码库|读取代码库第 2 步出错:\r\n[TD_MZDM] ")))
        << view.messages[0].toStdString();
    EXPECT_EQ(dm.GetDMMC(kBatchTable, QStringLiteral("1")), QStringLiteral("本科一批"));
    EXPECT_EQ(dm.Codes().RankCodeList.size(), 2u);
}

TEST(CodeTables, HugeCategoryNumbersAllocateNothing)
{
    University u(false);
    TMainDM dm(u.paths);
    // Categories 2000000000 and -5 must not size the name array. The count stays at most 10001,
    // and the real categories still read.
    dm.UnivConn().exec(QStringLiteral("INSERT INTO TD_ZYLBDM VALUES (2000000000, 'x'), (-5, 'y')"));
    ASSERT_FALSE(dm.ReadDMTable());
    EXPECT_EQ(dm.Codes().ZyLbMc(3), QStringLiteral("理学"));
    EXPECT_LE(dm.Codes().ZyLbMcCount(), 10001);
}

TEST(TrackChoice, OpensTheRememberedTrackOrTheFirstOne)
{
    struct Case {
        const char* name;
        const char* askedBatch;
        const char* remembered; // P/K/J
        const char* expected;
    };
    // The tracks added below are 2/5/1, 1/1/1 and 1/5/2. The remembered "/ / " splits into empty
    // and blank codes that match no track.
    const Case cases[] = {
        { "remembered track of the batch", "1", "1/5/2", "1/5/2" },
        { "remembered track gone: first of the batch", "1", "1/1/9", "1/1/1" },
        { "batch without tracks: first of the table", "7", "2/5/1", "2/5/1" },
        { "batch without tracks, nothing remembered", "7", "/ / ", "2/5/1" },
        { "empty batch: the remembered track", "", "1/5/2", "1/5/2" },
    };
    for (const Case& c : cases) {
        // Each case gets its own databases, so one case's remembered track cannot carry into the
        // next.
        University u(false);
        RecordingView view;
        TMainDM dm(u.paths, &view);
        ASSERT_FALSE(dm.ReadDMTable());
        addTrack(dm, "2", "5", "1", "2");
        addTrack(dm, "1", "1", "1");
        addTrack(dm, "1", "5", "2", "9");
        const QStringList r = QString::fromLatin1(c.remembered).split(QLatin1Char('/'));
        remember(dm, r[0].toLatin1().constData(), r[1].toLatin1().constData(), r[2].toLatin1().constData());
        dm.ChangeCurrTDDPc(QString::fromLatin1(c.askedBatch));
        EXPECT_EQ(dm.CurrentPCDM + QLatin1Char('/') + dm.CurrentKLDM + QLatin1Char('/') + dm.CurrentJHXZ,
            QString::fromLatin1(c.expected))
            << c.name;
        EXPECT_TRUE(dm.TrackIsOpen) << c.name;
        // Whichever track opens is also written back as the remembered one.
        EXPECT_EQ(remembered(dm), QString::fromLatin1(c.expected)) << c.name;
        EXPECT_TRUE(view.messages.isEmpty()) << c.name;
    }
}

TEST(TrackChoice, ButtonsMenusAndStateFollowTheOpenTrack)
{
    University u(false);
    RecordingView view;
    TMainDM dm(u.paths, &view);
    addTrack(dm, "1", "1", "1", "2");
    addTrack(dm, "1", "5", "2", "x");
    addTrack(dm, "2", "5", "1");
    remember(dm, "1", "1", "1");
    // ReadDMTable fills the batch menu, one "code name" caption per batch.
    ASSERT_FALSE(dm.ReadDMTable());
    EXPECT_EQ(view.batchItems, QStringList({ QStringLiteral("1 本科一批"), QStringLiteral("2 本科二批") }));
    int opened = 0, closed = 0;
    // The hooks count calls. Opening the first track gives one open, and switching tracks adds one
    // close and one more open, for 2 and 1.
    dm.Hooks.OpenTDDAppendix = [&] { ++opened; };
    dm.Hooks.CloseTDDAppendix = [&] { ++closed; };
    dm.ChangeCurrTDDPc(QStringLiteral("1"));
    EXPECT_EQ(view.univButton, QStringLiteral("10001 某大学 - 某省录取进程"));
    EXPECT_EQ(view.batchButton, QStringLiteral("1 本科一批"));
    EXPECT_EQ(view.trackButton, QStringLiteral("1 文史 - 1 非定向"));
    EXPECT_EQ(view.trackItems, QStringList({ QStringLiteral("1 文史 - 1 非定向"), QStringLiteral("5 理工 - 2 定向") }));
    EXPECT_EQ(view.stateButton, QStringLiteral("[审核中]"));
    EXPECT_EQ(dm.TrackFileNumber, 7);
    EXPECT_EQ(dm.LowestReturnPreference, 11);
    dm.ChangeCurrTDDKlJhxz(QStringLiteral("5"), QStringLiteral("2"));
    EXPECT_EQ(dm.TrackState, 1); // "x" is no number
    EXPECT_EQ(view.stateButton, QStringLiteral("[阅档中]"));
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(closed, 1);
    // State 7 has no state text, so ReadCurrentZT empties the state button.
    dm.UnivConn().exec(QStringLiteral("UPDATE T_KLJHXZZT SET ZT = '7'"));
    dm.ReadCurrentZT();
    EXPECT_EQ(view.stateButton, QString());
}

TEST(TrackChoice, NoTrackAtAllTellsTheUser)
{
    University u(false);
    RecordingView view;
    TMainDM dm(u.paths, &view);
    ASSERT_FALSE(dm.ReadDMTable());
    // When no batch has a track, the user is told once and no track is open.
    dm.ChangeCurrTDDPc(QString());
    ASSERT_EQ(view.messages.size(), 1);
    EXPECT_TRUE(view.messages[0].startsWith(QStringLiteral("选择投档单|目前还没有投出贵院校的任何科类的投档单。")));
    EXPECT_FALSE(dm.TrackIsOpen);
}

TEST(WorkMarks, ClearAndSaveOptions)
{
    University u(false);
    RecordingView view;
    TMainDM dm(u.paths, &view);
    dm.UnivConn().execScript(QStringLiteral("INSERT INTO T_TDD (KSH, KSLSCZBZ, task_tag) VALUES ('a', '1', '1'), "
                                            "('b', '0', '1');"));
    // Both clears set the mark to '0' on every row, whatever it held.
    dm.ClearKSLSCZBZ();
    dm.ClearTaskTag();
    EXPECT_EQ(dm.UnivConn().scalar(QStringLiteral("SELECT group_concat(KSLSCZBZ || task_tag) FROM T_TDD")).toString(),
        QStringLiteral("00,00"));
    // With T_TDD gone, ClearTaskTag throws a DatabaseError whose text starts with the method name
    // in brackets.
    dm.UnivConn().exec(QStringLiteral("DROP TABLE T_TDD"));
    try {
        dm.ClearTaskTag();
        FAIL() << "no error";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("(ClearTaskTag) ")));
    }
    // The report mode is stored in the shared database, as '1' for true.
    ASSERT_TRUE(dm.SaveZyStateReportMode(true));
    dm.WithUnivShare([](Database& share) {
        EXPECT_EQ(share.scalar(QStringLiteral("SELECT zy_state_report FROM T_YXZT")).toString(), QStringLiteral("1"));
    });
}
