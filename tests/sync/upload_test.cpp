// The result upload: the checks and questions before sending, the package and its upload
// table, the state changes once the office accepts it, a refused upload and its retry, and
// an upload killed at each write.

#include "../session/track_fixture.h"
#include "../support/kill_after_writes.h"
#include "../support/query_rows.h"
#include "common/recordset_file.h"
#include "common/zip_archive.h"
#include "fake_relvox.h"
#include "scripted_prompter.h"
#include "sync/query_chain.h"
#include "sync/result_upload.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"
#include "sync/upload_intent.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QtEndian>

#include <chrono>
#include <csignal>
#include <deque>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Serves as both the busy indicator and the prompter of the fixture. It records the title of each
// animation shown, so a test can check which busy text appeared while the results were travelling.
// Stopping an animation leaves the list as it is.
struct Ui : BusyIndicator, ScriptedPrompter {
    QStringList anims;
    void ShowAnim(const QString& title, const QString&) override { anims << title; }
    void StopAnim() override { }
};

// Batch 1, category 5, plan kind 1. This matches the '1', '5', '1' rows written below and the
// "151" that the ZT and upload-track checks compare against.
const TrackKey kTrack { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1") };

// The office's current copy of the track's results (RequestRemoteResult): its state and, per
// examinee, the major and return reason it holds. Without a copy it writes nothing.
class OfficeCopyRelvox : public FakeRelvox {
public:
    // One examinee in the office's copy: examinee number, major, and return reason. Each is
    // written as a two-character code by RequestRemoteResult.
    struct Row {
        QString ksh, lqzy, tdyy;
    };
    // Taken under the mutex because RequestRemoteResult runs on the background task thread while
    // the test thread sets the copy. Any call, even setCopy(0, {}), leaves a copy in place; an
    // empty one produces a package with no rows and state 0.
    void setCopy(int state, std::vector<Row> rows)
    {
        std::lock_guard lock(m_copyMutex);
        m_state = state;
        m_rows = std::move(rows);
        m_hasCopy = true;
    }
    // FakeRelvox handles the call first, so scripted statuses and the call log still apply. A
    // package is written to `file` only when that status is kOk and a copy was set. The package is
    // a zip of X.adtg and UnivState.dat, built in a staging folder next to the file.
    relvox::Status RequestRemoteResult(relvox::Handle handle, const QString& pcdm, const QString& kldm,
        const QString& jhxz, const QString& file) override
    {
        const relvox::Status s = FakeRelvox::RequestRemoteResult(handle, pcdm, kldm, jhxz, file);
        std::lock_guard lock(m_copyMutex);
        if (s != relvox::kOk || !m_hasCopy)
            return s;
        const QString staging = file + QStringLiteral("-staging");
        QDir().mkpath(staging);
        const quint32 flags = FieldFlag::Write | FieldFlag::Nullable;
        // The five columns of the office's copy. BZ is always left null-like (empty) and LQZT is
        // always "0" in the rows appended below.
        Recordset x({ makeField(QStringLiteral("KSH"), FieldType::WStr, 14, flags),
            makeField(QStringLiteral("LQZY"), FieldType::Bytes, 4, flags),
            makeField(QStringLiteral("TDYYDM"), FieldType::Bytes, 4, flags),
            makeField(QStringLiteral("BZ"), FieldType::WStr, 254, flags),
            makeField(QStringLiteral("LQZT"), FieldType::WStr, 1, flags) });
        // The code is right-justified to two characters and stored as the four bytes of its two
        // UTF-16 units in memory order. For example, "1" becomes " 1", and "" becomes two blanks,
        // the same blank code addExaminee uses by default. Text longer than two characters is not
        // cut by rightJustified, but only its first two units fit in the four bytes.
        const auto code = [](const QString& text) {
            const QString padded = text.rightJustified(2, QLatin1Char(' '));
            return QByteArray(reinterpret_cast<const char*>(padded.utf16()), 4);
        };
        for (const Row& r : m_rows)
            x.appendRow({ r.ksh, code(r.lqzy), code(r.tdyy), QString(), QStringLiteral("0") });
        x.acceptChanges();
        SaveRecordsetFile(x, staging + QStringLiteral("/X.adtg"));
        QFile state(staging + QStringLiteral("/UnivState.dat"));
        // The office state is a four-byte little-endian int32, written through a zero-filled
        // buffer.
        QByteArray bytes(4, '\0');
        qToLittleEndian<qint32>(m_state, bytes.data());
        if (!state.open(QIODevice::WriteOnly) || state.write(bytes) != 4)
            return relvox::kErrLocalFile;
        state.close();
        const ZipResult zipped = ZipDirectory(file, staging);
        // The staging folder is removed whether or not zipping worked. A zip failure turns an
        // otherwise successful status into kErrLocalFile.
        RemoveDirectoryTree(staging, QFileInfo(staging).absolutePath());
        return zipped == kZipOk ? s : relvox::kErrLocalFile;
    }

private:
    std::mutex m_copyMutex;
    int m_state = 0;
    std::vector<Row> m_rows;
    bool m_hasCopy = false;
};

// The track 1/5/1 of the session fixture with one examinee of each kind the upload treats
// differently.
class UploadBase {
public:
    // rankScores is passed on to the track fixture; it switches on the rank-score mode that
    // RankParametersComeFromTheFirstUnitsTemplate relies on. The Upload folder is created in
    // advance because the upload writes its packages there.
    explicit UploadBase(bool rankScores = false)
        : track(rankScores)
    {
        uploadDir = track.university.path(QStringLiteral("Upload"));
        QDir().mkpath(uploadDir);
    }

    // tddw is the examinee's unit and dqtddw the unit it is currently in. The fixture adds the
    // examinee, and then TDYYDM, BZ and LQFS " 1" are written straight into its T_TDD row. The
    // defaults are a blank return reason "  ", an empty note, and preference "4".
    void addExaminee(const char* ksh, const char* kszt, const char* tddw, const char* dqtddw, const char* lqzy,
        const char* tdyydm = "  ", const char* bz = "", const char* tdzy = "4")
    {
        Examinee e;
        e.ksh = QString::fromLatin1(ksh);
        e.xm = QStringLiteral("考生") + e.ksh;
        e.kszt = QString::fromLatin1(kszt);
        e.tddw = QString::fromLatin1(tddw);
        e.dqtddw = QString::fromLatin1(dqtddw);
        e.lqzy = QString::fromLatin1(lqzy);
        e.tdzy = QString::fromLatin1(tdzy);
        track.add(e);
        db().exec(QStringLiteral("UPDATE T_TDD SET TDYYDM = ?1, BZ = ?2, LQFS = ?3 WHERE KSH = ?4"),
            { QString::fromLatin1(tdyydm), QString::fromUtf8(bz), QStringLiteral(" 1"), e.ksh });
    }
    // One examinee of each kind.
    void addMixedTrack()
    {
        addExaminee("A1", "1", "001", "001", "01");
        addExaminee("B2", "1", "001", "002", "01", "  ", "备注B"); // moved; major of two units
        addExaminee("C3", "1", "001", "002", "02", "  ", "备注C"); // moved; major of one unit
        // D4 is undecided (state 0, major " ?"). It is still sent, with an empty major, as
        // PackageHoldsTheTracksResults expects.
        addExaminee("D4", "0", "001", "001", " ?");
        // E5 is a return (state 2) of a first-preference examinee, with reason 01 and a note. Once
        // the office accepts the upload, its state becomes 3.
        addExaminee("E5", "2", "001", "001", "  ", "01", "退档理由", "1");
        // F6 (state 3) and G7 (state 5) are counted for nothing: the package leaves them out. A
        // track holding only these two is refused before any office call.
        addExaminee("F6", "3", "001", "001", "  ", "01");
        addExaminee("G7", "5", "001", "001", "01");
    }
    Database& db() { return track.dm.UnivConn(); }
    QStringList dump(const QString& sql) { return queryRows(db(), sql); }
    // What the upload may change, for before/after comparisons.
    QStringList states()
    {
        // The rows are tagged by table and sorted, so one list compares all three tables at once.
        // A row reads like "TDD|E5|2", "ZT|151|1" or "SHJGK|A1|2"; the ZT key is the three codes
        // joined.
        return dump(QStringLiteral("SELECT 'TDD', KSH, KSZT FROM T_TDD UNION ALL SELECT 'ZT', PCDM || KLDM || JHXZ, ZT "
                                   "FROM T_KLJHXZZT UNION ALL SELECT 'SHJGK', KSH, SHJG FROM T_SHJGK ORDER BY 1, 2"));
    }
    QStringList packagesInUpload() const
    {
        // Only files, sorted by name. Leftover working folders are checked separately.
        QStringList names = QDir(uploadDir).entryList(QDir::Files, QDir::Name);
        return names;
    }
    // The rows of r.adtg (and the bytes of ret_param.dat when present) of a package.
    QStringList packageRows(const QString& package, QByteArray* retParam = nullptr)
    {
        const QString folder = track.university.path(QStringLiteral("unpacked"));
        RemoveDirectoryTree(folder, QFileInfo(folder).absolutePath());
        QDir().mkpath(folder);
        EXPECT_EQ(UnzipArchive(package, folder, QString(), 0), 0);
        const Recordset rs = OpenRecordsetFile(folder + QStringLiteral("/r.adtg"));
        QStringList rows;
        for (qsizetype r = 0; r < rs.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < rs.fieldCount(); ++c)
                cells << rs.value(r, c).toString();
            rows << cells.join(QLatin1Char('|'));
        }
        if (retParam) {
            QFile f(folder + QStringLiteral("/ret_param.dat"));
            *retParam = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
        }
        const QStringList members = QDir(folder).entryList(QDir::Files, QDir::Name);
        // A package may hold r.adtg alone or r.adtg with ret_param.dat, and nothing else.
        EXPECT_TRUE(members == QStringList { "r.adtg" } || members == QStringList({ "r.adtg", "ret_param.dat" }));
        return rows;
    }

    TrackFixture track;
    QString uploadDir;
};

class UploadTest : public ::testing::Test, public UploadBase {
protected:
    void SetUp() override
    {
        // The same Ui object is given as both busy indicator and prompter. The thread's tasks run
        // only when the test pumps the manual dispatcher, so each test drives progress itself.
        thread = std::make_unique<TAdminBgTaskThread>(
            dispatcher, BgTaskEnvironment { &link, &flags, &ui, &ui, track.university.path(fileNames::kCommonDb) });
        BgTaskSession session;
        session.userDir = track.university.path(QString());
        session.downloadDir = track.university.path(QStringLiteral("Download"));
        QDir().mkpath(session.downloadDir);
        session.dataInitialised = true;
        thread->setSession(session);
        thread->Start();
        flags.Online = true;
        // processFlags() is process-wide rather than per fixture, so it is cleared here; a
        // previous test cannot then leave a track marked as uploading.
        processFlags().UploadingTrack = false;
        NetWorkEnvironment env;
        env.main = &track.dm;
        env.thread = thread.get();
        env.flags = &flags;
        env.busy = &ui;
        env.prompter = &ui;
        env.downloadDir = session.downloadDir;
        env.uploadDir = uploadDir;
        // The count is kept alongside the result, and passwordOk lets a case fail the identity
        // check without any user input.
        env.checkPassWord = [this] {
            ++identityChecks;
            return passwordOk;
        };
        // The acceptance is expected to reopen the track exactly once; AcceptedUpload checks this
        // count.
        env.reopenTrack = [this] { ++reopened; };
        net = std::make_unique<TNetWorkDM>(env);
        ASSERT_TRUE(track.open());
        track.dm.TrackIsOpen = true;
        // TrackIsOpen is set by hand on top of track.open(). ReadCurrentZT then loads the track's
        // current state, which the upload's checks read.
        track.dm.ReadCurrentZT();
    }
    void TearDown() override
    {
        // net is destroyed first because it holds a raw pointer to the thread through env.thread.
        net.reset();
        thread.reset();
    }

    void upload()
    {
        // UpLoadLQJG only starts the work. The dispatcher is then pumped until both the network
        // flags and the background thread are idle, and the test fails if that takes more than 30
        // seconds.
        net->UpLoadLQJG();
        ASSERT_TRUE(dispatcher.pumpUntil(
            [&] { return flags.NetTaskIdle && thread->state() == BgTaskState::Idle; }, std::chrono::seconds(30)));
    }

    OfficeCopyRelvox link;
    ManualDispatcher dispatcher;
    NetworkFlags flags;
    Ui ui;
    std::unique_ptr<TAdminBgTaskThread> thread;
    std::unique_ptr<TNetWorkDM> net;
    bool passwordOk = true;
    int identityChecks = 0;
    int reopened = 0;
};

TEST_F(UploadTest, TrackWithoutSendableExamineesIsRefusedBeforeTheOffice)
{
    // The first pass has no examinees at all. The second adds only a state-3 and a state-5
    // examinee; both must give the same message and must make no call to the office.
    for (const bool withSettled : { false, true }) {
        SCOPED_TRACE(withSettled);
        if (withSettled) {
            addExaminee("F6", "3", "001", "001", "  ", "01");
            addExaminee("G7", "5", "001", "001", "01");
        }
        ui.messages.clear();
        upload();
        EXPECT_EQ(ui.messages, QStringList { "发送录取结果|没有投档考生，因此不能发送。" });
        EXPECT_TRUE(link.calls().isEmpty());
        EXPECT_TRUE(flags.NetTaskIdle);
    }
}

// Each question stops the upload on No; a return limit of "0" or "1" asks nothing about early
// preferences; a failed identity check sends nothing.
TEST_F(UploadTest, QuestionsAndIdentityCheckDecideWhetherAnythingIsSent)
{
    addMixedTrack();
    // With it 002-01 (plan 1) is over quota too: the question is asked once, about the first.
    addExaminee("H8", "0", "002", "002", " ?");
    const QString overQuota
        = QStringLiteral("发送录取结果|001-01 计算机科学与技术 等专业考生数超额，\r\n你确实要发送吗？");
    const QString early = QStringLiteral("发送录取结果|E5 考生E5(1志愿) 等考生是较早时投档至贵院校的，\r\n"
                                         "招办现在只允许3志愿及其以后志愿的考生退档，你确实要发送吗？");
    struct Case {
        const char* name;
        bool overQuota; // a third examinee on 001-01 (plan 2), a second on 002-01 (plan 1)
        std::deque<bool> answers;
        bool password;
        QStringList questions;
        bool sent;
    };
    // All cases run in order on one database. Before each case, the overQuota flag sets D4 and H8
    // to admitted or back to undecided. Cases with no scripted answers still pass the early-return
    // question, as "all accepted" shows by sending.
    const Case cases[] = {
        { "over quota declined", true, { false }, true, { overQuota }, false },
        { "early return declined", true, { true, false }, true, { overQuota, early }, false },
        { "identity refused", false, {}, false, { early }, false },
        { "all accepted", false, {}, true, { early }, true },
    };
    // Only sizes are compared later: the UPDATE above changes D4's and H8's states between cases,
    // but a stopped upload must add no rows.
    const QStringList before = states();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.overQuota)
            db().exec(QStringLiteral("UPDATE T_TDD SET KSZT = '1', LQZY = '01' WHERE KSH IN ('D4', 'H8')"));
        else
            db().exec(QStringLiteral("UPDATE T_TDD SET KSZT = '0', LQZY = ' ?' WHERE KSH IN ('D4', 'H8')"));
        ui.questions.clear();
        ui.answers = c.answers;
        passwordOk = c.password;
        upload();
        EXPECT_EQ(ui.questions, c.questions);
        // The office-call count is cumulative across cases. It stays 0 until the last case and is
        // exactly 1 after it.
        EXPECT_EQ(link.count(QStringLiteral("UpLoadResult")), c.sent ? 1 : 0);
        if (!c.sent) {
            EXPECT_EQ(states().size(), before.size());
            EXPECT_TRUE(packagesInUpload().isEmpty());
        }
        EXPECT_TRUE(flags.NetTaskIdle);
    }
    // The office's limit "3" was stored when the questions were reached.
    EXPECT_EQ(dump(QStringLiteral("SELECT ZDTDZY FROM T_KLJHXZZT")), QStringList { "3" });
}

TEST_F(UploadTest, LowReturnLimitsAskNothing)
{
    addExaminee("E5", "2", "001", "001", "  ", "01", "理由", "1");
    for (const char* limit : { "0", "1" }) {
        SCOPED_TRACE(limit);
        // Called directly, with no office. A limit of "2" already asks about E5 on preference 1,
        // while "0" and "1" ask nothing.
        EXPECT_TRUE(EarlyReturnQuestion(db(), kTrack, QString::fromLatin1(limit)).isEmpty());
    }
    EXPECT_FALSE(EarlyReturnQuestion(db(), kTrack, QStringLiteral("2")).isEmpty());
}

TEST_F(UploadTest, PackageHoldsTheTracksResultsWithMovesForMajorsOfSeveralUnits)
{
    addMixedTrack();
    // OTHER belongs to track 2/5/1 and must not appear in this track's package.
    db().exec(QStringLiteral("INSERT INTO T_TDD (KSH, XM, PCDM, KLDM, JHXZ, KSZT, LQZY) "
                             "VALUES ('OTHER', '别的', '2', '5', '1', '1', '01')"));
    upload();
    ASSERT_EQ(link.count(QStringLiteral("UpLoadResult")), 1);
    // The package path is the sixth '|'-separated field of the logged call.
    const QString sent = link.calls().filter(QStringLiteral("UpLoadResult|")).first().section(QLatin1Char('|'), 5);
    // The name holds the track codes "151", a bracketed part and 17 digits, so two uploads of one
    // track get different names.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/lqjg_151\\(003100350031\\)_\\d{17}\\.zip$")).match(sent).hasMatch())
        << sent.toStdString();
    QByteArray retParam;
    // B2 is moved to a unit whose major 01 is offered by two units. Its row carries the target
    // unit "002" and "T" in place of its note. C3's major 02 has one unit, so C3 keeps its note.
    // F6 and G7 are absent.
    EXPECT_EQ(packageRows(sent, &retParam),
        QStringList({ "A1|01||||1", "B2|01||002|T|1", "C3|02||备注C||1", "D4|||||1", "E5||01|退档理由||1" }));
    EXPECT_EQ(retParam, QByteArray("<none>")); // no rank scores
    // The build leaves no working folder named lqjg behind in the upload folder.
    EXPECT_FALSE(QFileInfo::exists(uploadDir + QStringLiteral("/lqjg")));
}

TEST_F(UploadTest, AcceptedUploadPutsTheTrackInReviewAndMarkedReturnsBecomeSent)
{
    addMixedTrack();
    // A1's audit row lies in this track and must go on acceptance; X's lies in track 2/5/1 and
    // must stay.
    db().exec(QStringLiteral("INSERT INTO T_SHJGK (PCDM, KLDM, JHXZ, KSH, SHJG) VALUES ('1', '5', '1', 'A1', '2'), "
                             "('2', '5', '1', 'X', '1')"));
    // OTHER, a return in another track, checks that acceptance turns only this track's returns
    // from 2 into 3.
    db().exec(QStringLiteral("INSERT INTO T_TDD (KSH, XM, PCDM, KLDM, JHXZ, KSZT, LQZY, TDYYDM) VALUES ('OTHER', "
                             "'别的', '2', '5', '1', '2', "
                             "'  ', '01')"));
    // The gate holds UpLoadResult open, so the state during transfer can be inspected. The pump
    // waits in 1 ms slices until the call is blocked on the gate.
    link.gate(QStringLiteral("UpLoadResult"));
    net->UpLoadLQJG();
    ASSERT_TRUE(
        dispatcher.pumpUntil([&] { return link.waitGated(std::chrono::milliseconds(1)); }, std::chrono::seconds(30)));
    // While the results travel, the open track cannot be changed.
    EXPECT_EQ(net->UploadingTrack(), QStringLiteral("151"));
    EXPECT_TRUE(processFlags().UploadingTrack);
    EXPECT_FALSE(track.dm.TrackEditable);
    EXPECT_FALSE(flags.NetTaskIdle);
    EXPECT_EQ(ui.anims, QStringList { "发送预录取结果" });
    // Releasing the gate lets the upload finish and the acceptance run.
    link.release();
    ASSERT_TRUE(dispatcher.pumpUntil(
        [&] { return flags.NetTaskIdle && thread->state() == BgTaskState::Idle; }, std::chrono::seconds(30)));
    EXPECT_TRUE(net->UploadingTrack().isEmpty());
    EXPECT_FALSE(processFlags().UploadingTrack);
    EXPECT_TRUE(track.dm.TrackEditable);
    EXPECT_EQ(dump(QStringLiteral("SELECT PCDM || KLDM || JHXZ, ZT FROM T_KLJHXZZT")), QStringList { "151|2" });
    EXPECT_EQ(dump(QStringLiteral("SELECT KSH, KSZT FROM T_TDD ORDER BY KSH")),
        QStringList({ "A1|1", "B2|1", "C3|1", "D4|0", "E5|3", "F6|3", "G7|5", "OTHER|2" }));
    EXPECT_EQ(dump(QStringLiteral("SELECT KSH FROM T_SHJGK")), QStringList { "X" });
    EXPECT_EQ(ui.messages, QStringList { "发送录取结果|录取结果已成功发送。" });
    EXPECT_EQ(reopened, 1);
    // The track state read back after the reopen is 2, the same value stored in T_KLJHXZZT.
    EXPECT_EQ(track.dm.TrackState, 2);
}

TEST_F(UploadTest, RefusedUploadChangesNothingAndTheRetrySendsTheSameResults)
{
    addMixedTrack();
    const QStringList before = states();
    // Refused is a definite answer from the office, unlike a lost connection. The database must
    // therefore stay exactly as before, and no upload intent is settled.
    link.script(QStringLiteral("UpLoadResult"), { relvox::kErrRefused });
    upload();
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_TRUE(ui.messages[0].startsWith(QStringLiteral("网络事件|事件 7-9:"))) << ui.messages[0].toStdString();
    EXPECT_EQ(states(), before);
    EXPECT_TRUE(track.dm.TrackEditable);
    ASSERT_EQ(packagesInUpload().size(), 1); // the package stays
    const QStringList refusedRows
        = packageRows(link.calls().filter(QStringLiteral("UpLoadResult|")).first().section(QLatin1Char('|'), 5));
    upload();
    // The retry gets a new name, so the call strings differ. The old package is replaced rather
    // than kept next to the new one.
    ASSERT_EQ(packagesInUpload().size(), 1); // the retry's package replaces it
    const QStringList calls = link.calls().filter(QStringLiteral("UpLoadResult|"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_NE(calls[0], calls[1]);
    EXPECT_EQ(refusedRows, packageRows(calls[1].section(QLatin1Char('|'), 5)));
    // A refusal leaves nothing at the office: nothing is settled before the retry.
    EXPECT_EQ(link.count(QStringLiteral("RequestRemoteResult")), 0);
    EXPECT_EQ(ui.messages.last(), QStringLiteral("发送录取结果|录取结果已成功发送。"));
}

// The office took the results but its answer never arrived (the same as a workstation killed
// before it recorded the acceptance): the track keeps its upload intent, and the next chain or
// upload asks the office for its copy of the track's results. When the office holds the
// decisions sent, the acceptance is completed as it would have been; when it does not, the
// intent goes and the track is sent again; when the office cannot tell, nothing changes.
TEST_F(UploadTest, ResultsWhoseAcceptanceWasLostAreSettledByTheNextChainOrUpload)
{
    addMixedTrack();
    using Row = OfficeCopyRelvox::Row;
    const std::vector<Row> sent
        = { { "A1", "01", "" }, { "B2", "01", "" }, { "C3", "02", "" }, { "D4", "", "" }, { "E5", "", "01" } };
    // State 1 with E5 missing stands for an office that has audited the upload since it arrived
    // and let E5's return go. It still counts as the results sent.
    std::vector<Row> returnAccepted(sent.begin(), sent.end() - 1); // the audit let E5 go
    std::vector<Row> otherMajor = sent;
    // A1 with major 02 instead of 01 is a decision the track never sent, so the copy is not taken
    // as this track's upload.
    otherMajor[0].lqzy = QStringLiteral("02");
    const std::vector<Row> undecided
        = { { "A1", "", "" }, { "B2", "", "" }, { "C3", "", "" }, { "D4", "", "" }, { "E5", "", "" } };
    enum Outcome { Completed, NotHeld, Unknown };
    struct Case {
        const char* name;
        relvox::Status status;
        int officeState;
        std::vector<Row> copy;
        bool byUpload; // settled by the next upload instead of the chain
        Outcome outcome;
    };
    const Case cases[] = {
        { "held in audit, by the chain", relvox::kOk, 2, sent, false, Completed },
        { "held in audit, by the upload", relvox::kOk, 2, sent, true, Completed },
        { "audited since, the return accepted", relvox::kOk, 1, returnAccepted, false, Completed },
        { "never arrived", relvox::kOk, 1, undecided, false, NotHeld },
        { "never arrived, by the upload", relvox::kOk, 1, undecided, true, NotHeld },
        { "other decisions held", relvox::kOk, 2, otherMajor, false, NotHeld },
        { "nothing delivered", relvox::kNothing, 0, {}, false, NotHeld },
        { "office unreachable, chain", relvox::kErrConnectFailed, 0, {}, false, Unknown },
        { "office unreachable, upload", relvox::kErrConnectFailed, 0, {}, true, Unknown },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The track is reset to state 1, E5 to a return, and A1's audit row restored. A refused
        // connection loss then leaves an upload intent and one package behind.
        db().exec(QStringLiteral("UPDATE T_KLJHXZZT SET ZT = '1'"));
        db().exec(QStringLiteral("UPDATE T_TDD SET KSZT = '2' WHERE KSH = 'E5'"));
        db().exec(QStringLiteral("DELETE FROM T_SHJGK"));
        db().exec(
            QStringLiteral("INSERT INTO T_SHJGK (PCDM, KLDM, JHXZ, KSH, SHJG) VALUES ('1', '5', '1', 'A1', '2')"));
        track.dm.ReadCurrentZT();
        // A lost connection after sending leaves it open whether the office took the results. That
        // is why the intent must survive it.
        link.script(QStringLiteral("UpLoadResult"), { relvox::kErrConnectionLost });
        upload();
        const QStringList before = states();
        ASSERT_TRUE(findUploadIntent(db(), kTrack));
        EXPECT_TRUE(before.contains(QStringLiteral("ZT|151|1")));
        EXPECT_EQ(packagesInUpload().size(), 1);

        link.setCopy(c.officeState, c.copy);
        // The settlement asks the office for its copy. The scripted status decides between a copy
        // to compare (kOk), none (kNothing), and no answer (connect failure).
        link.script(QStringLiteral("RequestRemoteResult"), { c.status });
        const int uploadsBefore = link.count(QStringLiteral("UpLoadResult"));
        ui.messages.clear();
        if (c.byUpload) {
            upload();
        } else {
            // An empty argument to DownLoadAllTDD starts the download chain. The pump also waits
            // until the chain has stopped running, since it continues past the settlement.
            ASSERT_TRUE(net->DownLoadAllTDD(QString()));
            ASSERT_TRUE(dispatcher.pumpUntil(
                [&] { return flags.NetTaskIdle && thread->state() == BgTaskState::Idle && !net->ChainRunning(); },
                std::chrono::seconds(30)));
        }
        const QStringList after = states();
        const int uploads = link.count(QStringLiteral("UpLoadResult")) - uploadsBefore;
        switch (c.outcome) {
        case Completed:
            EXPECT_TRUE(after.contains(QStringLiteral("ZT|151|2")));
            EXPECT_TRUE(after.contains(QStringLiteral("TDD|E5|3")));
            EXPECT_FALSE(after.contains(QStringLiteral("SHJGK|A1|2")));
            EXPECT_FALSE(findUploadIntent(db(), kTrack));
            EXPECT_TRUE(ui.messages.contains(QStringLiteral("发送录取结果|录取结果已成功发送。")))
                << qPrintable(ui.messages.join('\n'));
            EXPECT_EQ(uploads, 0);
            EXPECT_EQ(track.dm.TrackState, 2);
            if (!c.byUpload) { // the chain went on with the track as it now is: the opinions
                EXPECT_GE(link.count(QStringLiteral("RequestUnivReturn")), 1);
            }
            break;
        case NotHeld:
            EXPECT_FALSE(findUploadIntent(db(), kTrack));
            if (c.byUpload) { // sent afresh and accepted this time
                EXPECT_EQ(uploads, 1);
                EXPECT_TRUE(after.contains(QStringLiteral("ZT|151|2")));
            } else {
                // When the chain settles a NotHeld case, it drops the intent but sends nothing, so
                // the track's states stay as they were.
                EXPECT_EQ(after, before);
            }
            break;
        case Unknown:
            EXPECT_TRUE(findUploadIntent(db(), kTrack));
            EXPECT_EQ(after, before);
            EXPECT_EQ(uploads, 0);
            if (c.byUpload) {
                ASSERT_EQ(ui.messages.size(), 1);
                EXPECT_TRUE(ui.messages[0].startsWith(QStringLiteral("发送录取结果|不能确认先前发送的录取结果")))
                    << qPrintable(ui.messages[0]);
            }
            break;
        }
        // Settling and resending may each leave at most one package in the upload folder.
        EXPECT_LE(packagesInUpload().size(), 1);
        EXPECT_TRUE(flags.NetTaskIdle);
        // Whatever was downloaded to settle it is gone again.
        EXPECT_TRUE(QDir(track.university.path(QStringLiteral("Download")))
                        .entryList({ "zbjg_*", "lqjg_*" }, QDir::AllEntries)
                        .isEmpty());
        // The intent and the office copy are cleared so the next case starts from its own upload.
        // The copy stays set, but it is empty.
        dropUploadIntent(db(), kTrack);
        link.setCopy(0, {});
    }
}

// In rank-score mode the package carries the rank-score order and major-difference mode of the
// track's first delivery unit's template; both 0 when the track has no unit.
TEST(UploadRankTest, RankParametersComeFromTheFirstUnitsTemplate)
{
    // A rank-score track with one admitted examinee. Its unit is pointed at template PREF, whose
    // order is 3 and whose major-difference flag is '1'. ReadDMTable reloads these settings into
    // the data module.
    UploadBase u(true);
    u.addExaminee("A1", "1", "001", "001", "01");
    u.db().exec(QStringLiteral("UPDATE T_TDDW SET CSMBH = 'PREF'"));
    u.db().exec(QStringLiteral("UPDATE T_TDDWCSMB SET rank_score_order = 3, ZYZYJBZT = '1' WHERE MBH = 'PREF'"));
    u.track.dm.ReadDMTable();
    for (const bool withUnits : { true, false }) {
        SCOPED_TRACE(withUnits);
        if (!withUnits)
            u.db().exec(QStringLiteral("DELETE FROM T_TDDW"));
        // The package is built directly, with no office call, into the upload folder.
        const QString package = BuildResultPackage(u.track.dm, kTrack, u.uploadDir);
        QByteArray retParam;
        EXPECT_EQ(u.packageRows(package, &retParam).size(), 1);
        // ret_param.dat is two little-endian int32 values: first the rank-score order, then the
        // major-difference mode.
        ASSERT_EQ(retParam.size(), 8);
        EXPECT_EQ(qFromLittleEndian<qint32>(retParam.constData()), withUnits ? 3 : 0);
        EXPECT_EQ(qFromLittleEndian<qint32>(retParam.constData() + 4), withUnits ? 1 : 0);
    }
}

// The upload's writes killed one after another in a child process: the database is whole and
// either as before or holding the complete change.
TEST(UploadKillTest, KilledAtAnyWriteLeavesTheDatabaseBeforeOrComplete)
{
    bool sawBefore = false, sawComplete = false;
    // Each k kills a fresh child process after its k-th write, starting on a fresh track. The loop
    // ends at the first k whose child finished before being killed, since a larger k would only
    // repeat that full run.
    for (int k = 1; k < 20; ++k) {
        UploadBase u;
        u.addMixedTrack();
        u.db().exec(
            QStringLiteral("INSERT INTO T_SHJGK (PCDM, KLDM, JHXZ, KSH, SHJG) VALUES ('1', '5', '1', 'A1', '2')"));
        const QStringList before = u.states();
        // No connection of this process crosses the fork.
        const QString path = u.track.university.paths.univDb;
        // The parent's connection is closed before the fork and reopened afterwards. The child
        // opens its own Database on the same file.
        u.db().close();
        const std::optional<bool> outcome = runKilledAfterWrites(k, [&] {
            Database db(u.track.university.paths.univDb);
            // The same three steps as an accepted upload: fill the upload table, write the
            // package, and apply the acceptance.
            BuildUploadTable(db, kTrack);
            WriteResultPackage(db, kTrack, u.uploadDir, std::nullopt);
            ApplyAcceptedUpload(db, kTrack);
        });
        // An empty result means the child could not be run or observed, which fails the case for
        // that k.
        ASSERT_TRUE(outcome) << "k=" << k;
        const bool killed = *outcome;
        u.db().open(path);
        // The database must pass SQLite's integrity check after any kill.
        EXPECT_EQ(u.db().scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        const QStringList after = u.states();
        if (after == before) {
            sawBefore = true;
        } else {
            // Any difference from before must be the whole acceptance: the return sent, the track
            // in state 2, and the audit row gone.
            EXPECT_TRUE(after.contains(QStringLiteral("TDD|E5|3"))) << "k=" << k;
            EXPECT_TRUE(after.contains(QStringLiteral("ZT|151|2"))) << "k=" << k;
            EXPECT_FALSE(after.contains(QStringLiteral("SHJGK|A1|2"))) << "k=" << k;
            sawComplete = true;
        }
        if (!killed)
            break;
    }
    // Both outcomes must occur at least once across the runs.
    EXPECT_TRUE(sawBefore);
    EXPECT_TRUE(sawComplete);
}

} // namespace
