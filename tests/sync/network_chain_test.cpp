// The query chain: which office requests each track's state calls for and in what order, the
// examinee files it appends, the file number and return limit it keeps, the office's batch,
// how a failing stage ends it, the busy and offline cases and the query timers.

#include "network_fixture.h"

using namespace zelmar;
using namespace zelmar::testing;

namespace {

class ChainTest : public ::testing::Test {
protected:
    NetworkFixture f;

    // Handlers that stand in for the result writer: opinions (status 0 or 1) move the track
    // back to state "1", as the writer does; every call is recorded.
    ChainResultHandlers recordingHandlers()
    {
        ChainResultHandlers h;
        h.applyUnivReturn = [this](const TrackKey& t, int s, const QString&) {
            handled << QStringLiteral("opinions %1 %2").arg(t.text()).arg(s);
            if (s == 0 || s == 1)
                f.dm->UnivConn().exec(
                    QStringLiteral("UPDATE T_KLJHXZZT SET ZT = '1' WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"),
                    { t.pcdm, t.kldm, t.jhxz });
            return false;
        };
        h.applyStudentList = [this](const TrackKey& t, int s, const QString&) {
            handled << QStringLiteral("roster %1 %2").arg(t.text()).arg(s);
            return rosterFails;
        };
        return h;
    }

    QStringList handled;
    bool rosterFails = false;
};

TEST_F(ChainTest, StagesFollowEachTracksStateAndAReviewedTrackGetsNewFilesInTheSameRun)
{
    const Track &t111 = kOfficeTracks[0], &t151 = kOfficeTracks[1], &t2A1 = kOfficeTracks[2], &t2a1 = kOfficeTracks[3];
    f.setState(t111, "2", 10); // results sent; the office's review arrives
    f.setState(t151, "1");
    f.setState(t2A1, "2"); // results sent; not reviewed yet
    f.setState(t2a1, "3");
    f.link.opinions[NetworkFixture::key(t111)] = f.office.path(QStringLiteral("opinions.zip"));
    QFile(f.office.path(QStringLiteral("opinions.zip"))).open(QIODevice::WriteOnly);
    f.link.script(QStringLiteral("RequestUnivReturn"), { relvox::kOk, relvox::kErrRefused });
    f.link.files[NetworkFixture::key(t111)] = f.office.examineePackage(t111, 0, 5);
    f.link.files[NetworkFixture::key(t151)] = f.office.examineePackage(t151, 0, 7);

    TNetWorkDM& net = f.module(recordingHandlers());
    ASSERT_TRUE(net.DownLoadAllTDD(QString()));
    ASSERT_TRUE(f.settle());

    EXPECT_EQ(f.link.trackCalls(),
        QStringList({ "RequestUnivReturn 111", "RequestData 111", "RequestStudentList 111", "RequestTDZYXZ 111",
            "RequestData 151", "RequestStudentList 151", "RequestTDZYXZ 151", //
            "RequestUnivReturn 2A1", "RequestStudentList 2A1", "RequestTDZYXZ 2A1", //
            "RequestData 2a1", "RequestTDZYXZ 2a1" }));
    EXPECT_EQ(
        handled, QStringList({ "opinions 111 0", "roster 111 1", "roster 151 1", "opinions 2A1 9", "roster 2A1 1" }));
    EXPECT_TRUE(f.stateRow(t111).startsWith(QStringLiteral("1|")));
    EXPECT_TRUE(f.stateRow(t151).startsWith(QStringLiteral("1|")));
    EXPECT_EQ(f.stateRow(t2A1), QStringLiteral("2|0|0"));
    EXPECT_EQ(f.stateRow(t2a1), QStringLiteral("3|0|0"));
    EXPECT_EQ(f.office.dump(QStringLiteral("SELECT PCDM || KLDM || JHXZ, count(*) FROM T_TDD GROUP BY 1 ORDER BY 1")),
        QStringList({ "111|5", "151|7" }));
    // Stages 1-3 show what they ask, naming the track's codes; the return limit shows nothing.
    ASSERT_EQ(f.ui.anims.size(), 8);
    EXPECT_TRUE(f.ui.anims[0].startsWith(QStringLiteral("查询招办意见|正在查询招办是否已针对 1 ")));
    EXPECT_TRUE(f.ui.anims[1].startsWith(QStringLiteral("查询投档单|正在查询 1 ")));
    EXPECT_TRUE(f.ui.anims[2].startsWith(QStringLiteral("查询新生名册|正在查询 1 ")));
    EXPECT_TRUE(f.ui.anims[1].endsWith(QStringLiteral(" 是否有新的考生投档单，请稍候。")));
    EXPECT_EQ(net.DownLoadAllTDDStage(), 0);
    EXPECT_TRUE(f.flags.NetTaskIdle);
    EXPECT_TRUE(processFlags().DataChanged);
}

// What the opinions or the roster left aside reaches the user once, under the stage's caption.
TEST_F(ChainTest, RowsLeftAsideByOpinionsOrRosterAreShownOnce)
{
    const Track& t = kOfficeTracks[0];
    f.setState(t, "2", 10);
    for (const char* name : { "opinions.zip", "roster.zip" })
        QFile(f.office.path(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    f.link.opinions[NetworkFixture::key(t)] = f.office.path(QStringLiteral("opinions.zip"));
    f.link.rosters[NetworkFixture::key(t)] = f.office.path(QStringLiteral("roster.zip"));
    ChainResultHandlers h = recordingHandlers();
    h.skippedRows = [this] { return QStringLiteral("left aside by ") + handled.last(); };
    TNetWorkDM& net = f.module(h);
    ASSERT_TRUE(net.DownLoadAllTDD(QString()));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(handled, QStringList({ "opinions 111 0", "roster 111 0" }));
    EXPECT_EQ(f.ui.messages,
        QStringList({ "查询招办意见|left aside by opinions 111 0", "查询新生名册|left aside by roster 111 0" }));
}

// The periodic entry asks the office's batch first: an empty batch walks every track, a
// batch walks its own; tracks in state "0" are asked for files and the return limit only.
TEST_F(ChainTest, OfficeBatchChoosesTheTracksAndIsKept)
{
    struct Case {
        const char* batch;
        QStringList calls;
    };
    const Case cases[] = {
        { "",
            { "RequestPCDM", "RequestData 111", "RequestTDZYXZ 111", "RequestData 151", "RequestTDZYXZ 151",
                "RequestData 2A1", "RequestTDZYXZ 2A1", "RequestData 2a1", "RequestTDZYXZ 2a1" } },
        { "2", { "RequestPCDM", "RequestData 2A1", "RequestTDZYXZ 2A1", "RequestData 2a1", "RequestTDZYXZ 2a1" } },
    };
    TNetWorkDM& net = f.module(recordingHandlers());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        const int before = int(f.link.calls().size());
        f.link.batch = QString::fromLatin1(c.batch);
        f.flags.ImageFilterChanged = false;
        net.DownLoadAllTDD();
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(f.link.trackCalls().mid(before), c.calls);
        EXPECT_EQ(f.dm->Codes().DefaultPcDm, QString::fromLatin1(c.batch));
        QString stored;
        f.dm->WithUnivShare(
            [&](Database& share) { stored = share.scalar(QStringLiteral("SELECT ZDPCDM FROM T_YXZT")).toString(); });
        EXPECT_EQ(stored.trimmed(), QString::fromLatin1(c.batch));
        EXPECT_EQ(f.thread->session().defaultPcDm, QString::fromLatin1(c.batch));
        EXPECT_TRUE(handled.isEmpty());
    }
    EXPECT_TRUE(f.flags.ImageFilterChanged); // the batch changed from "" to "2"
    EXPECT_EQ(f.ui.anims.first(), QStringLiteral("查询招办信息|正在向招办查询贵院校有关信息..."));
}

// A batch code of more than one character is refused: the batch held stays and is walked.
TEST_F(ChainTest, OfficeBatchOfMoreThanOneCharacterIsRefused)
{
    TNetWorkDM& net = f.module(recordingHandlers());
    f.link.batch = QStringLiteral("2");
    net.DownLoadAllTDD();
    ASSERT_TRUE(f.settle());
    for (const char* batch : { "12", "A1" }) {
        SCOPED_TRACE(batch);
        f.link.batch = QString::fromLatin1(batch);
        const int before = int(f.link.calls().size());
        net.DownLoadAllTDD();
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(f.link.trackCalls().mid(before),
            QStringList(
                { "RequestPCDM", "RequestData 2A1", "RequestTDZYXZ 2A1", "RequestData 2a1", "RequestTDZYXZ 2a1" }));
        EXPECT_EQ(f.dm->Codes().DefaultPcDm, QStringLiteral("2"));
        QString stored;
        f.dm->WithUnivShare(
            [&](Database& share) { stored = share.scalar(QStringLiteral("SELECT ZDPCDM FROM T_YXZT")).toString(); });
        EXPECT_EQ(stored.trimmed(), QStringLiteral("2"));
    }
    // The task answers with a refusal and no code.
    QVariantList out;
    ASSERT_TRUE(f.thread->ExecBgTask(
        &TAdminBgTaskThread::DoRequestPCDM, {}, [&](const QVariantList&, const QVariantList& o) { out = o; }));
    ASSERT_TRUE(f.dispatcher.pumpUntil([&] { return !out.isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(out.value(0).toInt(), relvox::kErrIncompleteData);
    EXPECT_EQ(out.value(1).toString(), QString());
}

// DQTDDBH goes to the office; the track keeps the higher of it and the package's highest number.
TEST_F(ChainTest, NewFilesMoveTheTrackToReadingAndKeepTheHigherFileNumber)
{
    const Track& t = kOfficeTracks[1];
    f.link.files[NetworkFixture::key(t)] = f.office.examineePackage(t, 0, 6);
    const qint64 packageHighest = [&] {
        PackageEditor p(f.link.files[NetworkFixture::key(t)], f.office.path(QStringLiteral("peek")));
        const Recordset bmk = p.open(QStringLiteral("BMK.adtg"));
        qint64 high = 0;
        for (qsizetype r = 0; r < bmk.rowCount(); ++r)
            high = std::max<qint64>(high, bmk.value(r, bmk.indexOf(u"BH")).toLongLong());
        return high;
    }();
    ASSERT_GT(packageHighest, 0);
    struct Case {
        const char* name;
        const char* zt;
        qint64 held;
        qint64 expected;
    };
    const Case cases[] = {
        { "package higher", "0", 0, packageHighest },
        { "held number higher", "3", packageHighest + 1000, packageHighest + 1000 },
    };
    TNetWorkDM& net = f.module(recordingHandlers());
    f.openTrack(t);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.setState(t, c.zt, c.held);
        f.reopened = 0;
        processFlags().DataChanged = false;
        ASSERT_TRUE(net.DownLoadAllTDD(QStringLiteral("1")));
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(f.stateRow(t), QStringLiteral("1|%1|0").arg(c.expected));
        EXPECT_TRUE(f.link.calls()
                        .filter(QStringLiteral("RequestData|"))
                        .last()
                        .endsWith(QLatin1Char('|') + QString::number(c.held)));
        EXPECT_TRUE(processFlags().DataChanged);
        EXPECT_EQ(f.reopened, 1); // the open track is reloaded once, at the end of the chain
    }
    EXPECT_EQ(f.office.dump(QStringLiteral("SELECT count(*) FROM T_TDD")), QStringList { "6" });
}

TEST_F(ChainTest, ReturnLimitIsStoredWhenItIsAValidNewCharacter)
{
    f.link.limits[NetworkFixture::key(kOfficeTracks[0])] = QStringLiteral("3");
    f.link.limits[NetworkFixture::key(kOfficeTracks[1])] = QStringLiteral("x");
    f.link.limits[NetworkFixture::key(kOfficeTracks[2])] = QStringLiteral("Z");
    f.link.limits[NetworkFixture::key(kOfficeTracks[3])] = QStringLiteral("5");
    f.link.script(QStringLiteral("RequestTDZYXZ"), { relvox::kOk, relvox::kOk, relvox::kOk, relvox::kErrServerBusy });
    TNetWorkDM& net = f.module(recordingHandlers());
    f.openTrack(kOfficeTracks[0]);
    ASSERT_TRUE(net.DownLoadAllTDD(QString()));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.stateRow(kOfficeTracks[0]), QStringLiteral("0|0|3"));
    EXPECT_EQ(f.stateRow(kOfficeTracks[1]), QStringLiteral("0|0|0")); // lower case is no preference
    EXPECT_EQ(f.stateRow(kOfficeTracks[2]), QStringLiteral("0|0|Z"));
    EXPECT_EQ(f.stateRow(kOfficeTracks[3]), QStringLiteral("0|0|0")); // a failed request changes nothing
    EXPECT_EQ(f.dm->LowestReturnPreference, 3); // the current track only
    EXPECT_EQ(f.reopened, 0); // no examinee file changed
}

// A failure that escapes a stage ends the chain; the remaining tracks wait for the next run.
// A package that cannot be imported is skipped and the chain goes on.
TEST_F(ChainTest, EscapingFailureEndsTheChainAndABadPackageIsSkipped)
{
    const Track& t = kOfficeTracks[0];
    f.setState(kOfficeTracks[1], "1");
    f.link.files[NetworkFixture::key(t)] = f.office.path(QStringLiteral("broken.zip"));
    QFile broken(f.office.path(QStringLiteral("broken.zip")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a package");
    broken.close();
    rosterFails = true;
    TNetWorkDM& net = f.module(recordingHandlers());
    ASSERT_TRUE(net.DownLoadAllTDD(QString()));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.link.trackCalls(),
        QStringList({ "RequestData 111", "RequestTDZYXZ 111", "RequestData 151", "RequestStudentList 151" }));
    EXPECT_EQ(f.stateRow(t), QStringLiteral("0|0|0"));
    EXPECT_EQ(f.office.dump(QStringLiteral("SELECT count(*) FROM T_TDD")), QStringList { "0" });
    EXPECT_EQ(net.DownLoadAllTDDStage(), 0);
    EXPECT_FALSE(net.ChainRunning());
    EXPECT_TRUE(f.flags.NetTaskIdle);
}

TEST_F(ChainTest, BusyOrOfflineStartsNothing)
{
    TNetWorkDM& net = f.module(recordingHandlers());
    f.flags.Online = false;
    net.DownLoadAllTDD();
    EXPECT_FALSE(net.DownLoadAllTDD(QString()));
    EXPECT_FALSE(f.flags.DelayedDownLoadAllTDD);

    f.flags.Online = true;
    f.flags.NetTaskIdle = false; // another window's task runs
    net.DownLoadAllTDD();
    EXPECT_TRUE(f.flags.DelayedDownLoadAllTDD); // remembered for the periodic entry only
    EXPECT_FALSE(net.DownLoadAllTDD(QString()));
    EXPECT_TRUE(f.link.calls().isEmpty());

    // When that task ends, the thread starts the remembered chain.
    f.thread->setDelayedRequestStarters({ [&] { net.DownLoadAllTDD(); }, {}, {}, {} });
    ASSERT_TRUE(f.thread->ExecBgTask(&TAdminBgTaskThread::DoRequestPCDM, {},
        [&](const QVariantList&, const QVariantList&) { f.flags.NetTaskIdle = true; }));
    ASSERT_TRUE(f.dispatcher.pumpUntil(
        [&] { return f.link.count(QStringLiteral("RequestTDZYXZ")) >= 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(f.settle());
    EXPECT_FALSE(f.flags.DelayedDownLoadAllTDD);
    EXPECT_EQ(f.link.count(QStringLiteral("RequestPCDM")), 2);
}

TEST_F(ChainTest, TimersFollowThePeriodsOfTheUniversityState)
{
    struct Case {
        QVariant mail, files;
        bool mailOn, filesOn;
        int mailMs, filesMs;
    };
    const Case cases[] = {
        { 0, 0, false, false, 0, 0 },
        { 15, 30, true, true, 900000, 1800000 },
        { QVariant(), -4, false, false, 0, 0 },
        { 1, qint64(1) << 40, true, true, 60000, 35791 * 60000 },
    };
    TNetWorkDM& net = f.module();
    EXPECT_FALSE(net.QueryTimer().isActive());
    EXPECT_EQ(net.QueryTimer().interval(), 1800000);
    EXPECT_EQ(net.MsgQueryTimer().interval(), 600000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.toString().toStdString());
        f.dm->WithUnivShare([&](Database& share) {
            share.exec(QStringLiteral("UPDATE T_YXZT SET XJXZZQ = ?1, SJXZZQ = ?2"), { c.mail, c.files });
        });
        net.SetQueryTimer();
        EXPECT_EQ(net.MsgQueryTimer().isActive(), c.mailOn);
        EXPECT_EQ(net.QueryTimer().isActive(), c.filesOn);
        if (c.mailOn) {
            EXPECT_EQ(net.MsgQueryTimer().interval(), c.mailMs);
        }
        if (c.filesOn) {
            EXPECT_EQ(net.QueryTimer().interval(), c.filesMs);
        }
    }
}

TEST_F(ChainTest, InitialDownloadRunsTheChainThenTheMailQuery)
{
    NetWorkEnvironment env;
    TNetWorkDM& base = f.module(recordingHandlers());
    env = base.environment();
    QStringList order;
    env.downloadMessages = [&] {
        // The mail query finds the workstation busy with the chain and waits for it.
        order << (f.flags.NetTaskIdle ? QStringLiteral("mail now") : QStringLiteral("mail delayed"));
    };
    TNetWorkDM net(env);
    net.InitialDownloadAfterLogin();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(order, QStringList { "mail delayed" });
    EXPECT_EQ(f.link.trackCalls().first(), QStringLiteral("RequestPCDM"));
    net.MsgQueryTimerTimer();
    EXPECT_EQ(order.size(), 2);
}

} // namespace
