// The task thread's hand-over and delivery: order, refusal, chains from inside a completion,
// completions held back by long foreground operations, shutdown; the office tasks' results;
// the network event messages and the progress arithmetic.

#include "common/workspace.h"
#include "fake_relvox.h"
#include "sync/task/network_flags.h"
#include "sync/task/network_messages.h"
#include "sync/task/office_tasks.h"
#include "sync/task/progress_model.h"
#include "sync/task/ui_hooks.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using zelmar::testing::FakeRelvox;

namespace zelmar {
namespace {

// Records the busy window's calls in order, as "show <title>" or "stop", so tests can compare
// whole sequences; the second argument of ShowAnim is ignored.
struct RecordingBusy : BusyIndicator {
    QStringList events;
    void ShowAnim(const QString& title, const QString&) override { events << QStringLiteral("show ") + title; }
    void StopAnim() override { events << QStringLiteral("stop"); }
};

// Keeps only the last message shown and counts how many were shown; confirm answers yes to every
// question.
struct RecordingPrompter : MessagePrompter {
    QString caption, text;
    MessageIcon icon = MessageIcon::Question;
    int shown = 0;
    void showMessage(const QString& c, const QString& t, MessageIcon i) override
    {
        caption = c;
        text = t;
        icon = i;
        ++shown;
    }
    bool confirm(const QString&, const QString&, MessageIcon) override { return true; }
};

// Each test gets a fresh temporary user folder with a Download subfolder, a fake office link,
// flags, recording busy window and prompter, a manual dispatcher and a started task thread. The
// thread is given the addresses of these members, so it must be destroyed before them: TearDown
// resets it explicitly, and being declared last it would also be destroyed first.
class TaskThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ASSERT in SetUp stops the test before the thread is built on a missing folder.
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("Download"));
        m_thread = std::make_unique<TAdminBgTaskThread>(
            m_dispatcher, BgTaskEnvironment { &m_link, &m_flags, &m_busy, &m_prompter, QString() });
        BgTaskSession session;
        session.userDir = m_dir.path();
        // The download folder is the one created above; the file-name test matches task results
        // against this exact path.
        session.downloadDir = m_dir.filePath(QStringLiteral("Download"));
        session.provincePinyin = QStringLiteral("testprov");
        session.defaultPcDm = QStringLiteral("1");
        m_thread->setSession(session);
        m_thread->Start();
    }
    void TearDown() override { m_thread.reset(); }

    // Runs one task to its delivery; the result array the completion saw.
    QVariantList run(void (TAdminBgTaskThread::*proc)(const QVariantList&, QVariantList&), QVariantList in = {})
    {
        // The completion captures these locals by reference, which holds because run does not
        // return before the delivery was pumped.
        QVariantList result;
        bool delivered = false;
        EXPECT_TRUE(m_thread->ExecBgTask(proc, std::move(in), [&](const QVariantList&, const QVariantList& out) {
            result = out;
            delivered = true;
        }));
        // EXPECT rather than ASSERT: gtest's ASSERT macros only work in functions returning void,
        // so on a failure run returns whatever result it has, possibly empty.
        EXPECT_TRUE(pumpUntil([&] { return delivered; }));
        // Delivery alone is not enough: the thread still refuses new tasks until it is back to
        // Idle, so the next run would fail without this second wait.
        EXPECT_TRUE(pumpUntil([&] { return m_thread->state() == BgTaskState::Idle; }));
        return result;
    }
    // Runs posted deliveries on the test thread until the condition holds or 10 seconds have
    // passed.
    bool pumpUntil(const std::function<bool()>& done) { return m_dispatcher.pumpUntil(done, 10s); }
    // Waits, without running anything, until the worker has posted a delivery.
    bool waitQueued()
    {
        // Polls for up to 5000 × 2 ms, about 10 seconds, without pumping, so the delivery stays
        // queued and the worker stays waiting for it; true only when exactly one call is queued.
        for (int i = 0; i < 5000 && m_dispatcher.queued() == 0; ++i)
            std::this_thread::sleep_for(2ms);
        return m_dispatcher.queued() == 1;
    }

    QTemporaryDir m_dir;
    FakeRelvox m_link;
    NetworkFlags m_flags;
    RecordingBusy m_busy;
    RecordingPrompter m_prompter;
    ManualDispatcher m_dispatcher;
    std::unique_ptr<TAdminBgTaskThread> m_thread;
};

TEST_F(TaskThreadTest, ConnectionTasksKeepHandleAndOnlineFlag)
{
    // The scripted refusal comes back as the task's result code; the online flag stays off and no
    // handle is kept.
    m_link.script(QStringLiteral("ConnectToHost"), { relvox::kErrLoginRefused });
    EXPECT_EQ(run(&TAdminBgTaskThread::DoConnectToHost, { "host", 9000, "u", "p" }), QVariantList { 10 });
    EXPECT_FALSE(m_flags.Online);
    EXPECT_EQ(m_thread->connectionHandle(), 0);

    // Unscripted, the fake accepts the login and hands out handle 7. Its calls are recorded as the
    // call name and arguments joined by '|', matched here by prefix.
    EXPECT_EQ(run(&TAdminBgTaskThread::DoConnectToHost, { "host", 9000, "u", "p" }), QVariantList { 0 });
    EXPECT_TRUE(m_flags.Online);
    EXPECT_EQ(m_thread->connectionHandle(), 7);
    EXPECT_TRUE(m_link.calls().last().startsWith(QStringLiteral("ConnectToHost|host|9000|u|1")));

    // A second login closes the held connection first.
    run(&TAdminBgTaskThread::DoConnectToHost, { "host", 9000, "u", "p" });
    // One DisConnect so far, from the third login closing the second's connection; the failed
    // first login held nothing to close.
    EXPECT_EQ(m_link.count(QStringLiteral("DisConnect")), 1);

    // Disconnecting returns an empty result, closes the handle (second DisConnect) and clears the
    // online flag.
    EXPECT_EQ(run(&TAdminBgTaskThread::DoDisconnect), QVariantList());
    EXPECT_FALSE(m_flags.Online);
    EXPECT_EQ(m_thread->connectionHandle(), 0);
    EXPECT_EQ(m_link.count(QStringLiteral("DisConnect")), 2);
}

// A session the link ended on its own (dropped, or silent past its read time-out) leaves the
// workstation offline after the task that met it, so that a new login is offered or made,
// instead of every later task being refused as not logged in. The login after it works.
TEST_F(TaskThreadTest, ASessionTheLinkLostLeavesTheWorkstationOffline)
{
    EXPECT_EQ(run(&TAdminBgTaskThread::DoConnectToHost, { "host", 9000, "u", "p" }), QVariantList { 0 });
    EXPECT_EQ(run(&TAdminBgTaskThread::DoRequestPCDM), (QVariantList { 0, "1" }));
    EXPECT_TRUE(m_flags.Online);

    // The fake both reports its session as ended and fails this call, as a dropped link would.
    m_link.sessionEnded = true;
    m_link.script(QStringLiteral("RequestPCDM"), { relvox::kErrConnectionLost });
    EXPECT_EQ(run(&TAdminBgTaskThread::DoRequestPCDM), (QVariantList { 3, QString() }));
    EXPECT_FALSE(m_flags.Online);
    EXPECT_EQ(m_thread->connectionHandle(), 0);
    // The result code differs from the plain offline one below, which lets callers tell a lost
    // session from never having logged in.
    EXPECT_EQ(m_link.count(QStringLiteral("DisConnect")), 1); // the dead handle is given back
    // The next task does not reach the link.
    EXPECT_EQ(run(&TAdminBgTaskThread::DoRequestPCDM), (QVariantList { -1, QString() }));
    // Two calls: the successful one and the one that met the lost session; the offline task was
    // answered without the link.
    EXPECT_EQ(m_link.count(QStringLiteral("RequestPCDM")), 2);

    EXPECT_EQ(run(&TAdminBgTaskThread::DoConnectToHost, { "host", 9000, "u", "p" }), QVariantList { 0 });
    EXPECT_TRUE(m_flags.Online);
    EXPECT_EQ(run(&TAdminBgTaskThread::DoRequestPCDM), (QVariantList { 0, "1" }));
}

TEST_F(TaskThreadTest, RefusesWhileBusyUntilTheCompletionWasDelivered)
{
    m_flags.Online = true;
    // The fake holds RequestPCDM until release, so the worker is caught mid-task; waitGated
    // confirms it has entered the call.
    m_link.gate(QStringLiteral("RequestPCDM"));
    int delivered = 0;
    auto count = [&](const QVariantList&, const QVariantList&) { ++delivered; };
    ASSERT_TRUE(m_thread->ExecBgTask(&TAdminBgTaskThread::DoRequestPCDM, {}, count));
    ASSERT_TRUE(m_link.waitGated());
    EXPECT_EQ(m_thread->state(), BgTaskState::Running);
    EXPECT_FALSE(m_thread->ExecBgTask(&TAdminBgTaskThread::DoRequestPCDM, {}, count));

    // After release the worker posts the delivery and waits; the task is still refused while that
    // delivery is unpumped.
    m_link.release();
    ASSERT_TRUE(waitQueued());
    EXPECT_EQ(m_thread->state(), BgTaskState::AwaitingDelivery);
    EXPECT_FALSE(m_thread->ExecBgTask(&TAdminBgTaskThread::DoRequestPCDM, {}, count));
    m_dispatcher.pump();
    EXPECT_EQ(delivered, 1);
    // Pumping the delivery ran the completion, but Idle may come a moment later, so the test waits
    // for it before submitting again.
    ASSERT_TRUE(pumpUntil([&] { return m_thread->state() == BgTaskState::Idle; }));
    EXPECT_TRUE(m_thread->ExecBgTask(&TAdminBgTaskThread::DoRequestPCDM, {}, count));
    ASSERT_TRUE(pumpUntil([&] { return delivered == 2; }));
    // Two link calls: the refused submissions never reached the worker.
    EXPECT_EQ(m_link.count(QStringLiteral("RequestPCDM")), 2);
}

TEST_F(TaskThreadTest, RefusedStartRestoresIdleStopsBusyWindowAndRemembersRequest)
{
    m_flags.Online = true;
    m_link.gate(QStringLiteral("RequestPCDM"));
    // The first task starts, shows "A" and clears NetTaskIdle; it stays gated so the thread is
    // busy for the next two attempts.
    ASSERT_TRUE(StartNetworkTask(
        *m_thread, m_flags, &m_busy, QStringLiteral("A"), QString(),
        [this](const QVariantList& in, QVariantList& out) { m_thread->DoRequestPCDM(in, out); }, {},
        [](const QVariantList&, const QVariantList&) {}));
    EXPECT_FALSE(m_flags.NetTaskIdle);
    ASSERT_TRUE(m_link.waitGated());

    // A window that cleared NetTaskIdle itself and is refused by the thread.
    m_flags.NetTaskIdle = true;
    // The flag says idle but the thread refuses: the window shown for "B" is stopped, NetTaskIdle
    // is set back to idle and the request is remembered in the given flag.
    EXPECT_FALSE(StartNetworkTask(
        *m_thread, m_flags, &m_busy, QStringLiteral("B"), QString(), [](const QVariantList&, QVariantList&) {}, {}, {},
        &m_flags.DelayedDownloadMessages));
    EXPECT_TRUE(m_flags.NetTaskIdle);
    EXPECT_TRUE(m_flags.DelayedDownloadMessages);
    EXPECT_EQ(m_busy.events, (QStringList { "show A", "show B", "stop" }));

    // Busy by the flag: nothing shown, the request is remembered.
    m_flags.NetTaskIdle = false;
    // Here the flag itself says busy, so the refusal happens before any window is shown; the event
    // list keeps its three entries.
    EXPECT_FALSE(StartNetworkTask(
        *m_thread, m_flags, &m_busy, QStringLiteral("C"), QString(), [](const QVariantList&, QVariantList&) {}, {}, {},
        &m_flags.DelayedDownLoadAllTDD));
    EXPECT_TRUE(m_flags.DelayedDownLoadAllTDD);
    EXPECT_EQ(m_busy.events.size(), 3);
    // Lets the gated task end; Terminate lets a running task finish, as the shutdown test shows,
    // so tear-down would otherwise wait on the gate.
    m_link.release();
}

TEST_F(TaskThreadTest, CompletionStartsTheNextStageOfAChainWithItsOwnParameters)
{
    m_flags.Online = true;
    QStringList seen;
    bool done = false;
    ASSERT_TRUE(m_thread->ExecBgTask(
        &TAdminBgTaskThread::DoRequestPCDM, { "first" }, [&](const QVariantList& in, const QVariantList& out) {
            // "first:1" joins the first input with the batch code the fake answers.
            seen << in.value(0).toString() + ":" + out.value(1).toString();
            EXPECT_TRUE(m_thread->ExecBgTask(&TAdminBgTaskThread::DoRequestTDZYXZ, { "1", "5", "0" },
                [&](const QVariantList& in2, const QVariantList& out2) {
                    seen << in2.value(1).toString() + ":" + out2.value(1).toString();
                    done = true;
                }));
            // Only one further stage per delivery.
            EXPECT_FALSE(m_thread->ExecBgTask(&TAdminBgTaskThread::DoRequestPCDM, {}, {}));
            EXPECT_EQ(m_thread->state(), BgTaskState::Delivering);
        }));
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    // "5:3" is the chained stage's second parameter and the fake's answer to RequestTDZYXZ,
    // showing the stage ran with its own inputs.
    EXPECT_EQ(seen, (QStringList { "first:1", "5:3" }));
    EXPECT_EQ(m_link.calls().size(), 2);
    EXPECT_EQ(m_link.calls().at(1).section('|', 0, 0), QStringLiteral("RequestTDZYXZ"));
}

TEST_F(TaskThreadTest, CompletionWaitsForTheOutermostLongForegroundOperation)
{
    m_flags.Online = true;
    int delivered = 0;
    // Long foreground operations nest: two begins need two ends before completions may run.
    m_thread->BeginFgLongTask();
    m_thread->BeginFgLongTask();
    EXPECT_FALSE(m_thread->FgLongTaskIdle());
    ASSERT_TRUE(m_thread->ExecBgTask(
        &TAdminBgTaskThread::DoRequestPCDM, {}, [&](const QVariantList&, const QVariantList&) { ++delivered; }));
    // The task finished but its completion is held back in Delayed, and new tasks are refused
    // meanwhile.
    ASSERT_TRUE(pumpUntil([&] { return m_thread->state() == BgTaskState::Delayed; }));
    EXPECT_EQ(delivered, 0);
    EXPECT_FALSE(m_thread->ExecBgTask(&TAdminBgTaskThread::DoRequestPCDM, {}, {}));

    m_thread->EndFgLongTask(); // inner operation: still held back
    m_dispatcher.pump();
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(m_thread->state(), BgTaskState::Delayed);

    m_thread->EndFgLongTask();
    // The outermost end runs the held completion at once, inside EndFgLongTask, without a pump,
    // and returns the thread to Idle.
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(m_thread->FgLongTaskIdle());
    EXPECT_EQ(m_thread->state(), BgTaskState::Idle);
    EXPECT_TRUE(m_thread->ExecBgTask(
        &TAdminBgTaskThread::DoRequestPCDM, {}, [&](const QVariantList&, const QVariantList&) { ++delivered; }));
    ASSERT_TRUE(pumpUntil([&] { return delivered == 2; }));
    // An end with no matching begin leaves the counter at idle rather than making it negative.
    m_thread->EndFgLongTask(); // unbalanced end: harmless
    EXPECT_TRUE(m_thread->FgLongTaskIdle());
}

TEST_F(TaskThreadTest, ShutdownWhileATaskRunsLetsItEndAndDropsItsCompletion)
{
    m_flags.Online = true;
    m_link.gate(QStringLiteral("RequestUnivProject"));
    bool delivered = false;
    ASSERT_TRUE(m_thread->ExecBgTask(&TAdminBgTaskThread::DoRequestUnivProject, {},
        [&](const QVariantList&, const QVariantList&) { delivered = true; }));
    ASSERT_TRUE(m_link.waitGated());
    // Releases the gate from another thread after 50 ms, because Terminate blocks the test thread
    // until the running task ends. The future's destructor waits for this thread at the end of the
    // test.
    auto releaser = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(50ms);
        m_link.release();
    });
    const auto start = std::chrono::steady_clock::now();
    m_thread->Terminate();
    // Terminate must return soon after the task ends; 5 seconds bounds a hang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The completion the worker posted before stopping is dropped even when pumped, and the ended
    // thread accepts no tasks.
    m_dispatcher.pump();
    EXPECT_FALSE(delivered);
    EXPECT_FALSE(m_thread->ExecBgTask(&TAdminBgTaskThread::DoRequestPCDM, {}, {}));
    EXPECT_FALSE(m_flags.Online); // the connection is closed at the end
}

TEST_F(TaskThreadTest, ShutdownWhileADeliveryIsPendingDoesNotWaitForTheMainThread)
{
    m_flags.Online = true;
    bool delivered = false;
    auto note = [&](const QVariantList&, const QVariantList&) { delivered = true; };
    ASSERT_TRUE(m_thread->ExecBgTask(&TAdminBgTaskThread::DoRequestPCDM, {}, note));
    // The posted delivery is not run: the worker now waits for it.
    ASSERT_TRUE(waitQueued());
    EXPECT_EQ(m_thread->state(), BgTaskState::AwaitingDelivery);

    // Terminate runs on another thread so a shutdown that waited for the unpumped delivery shows
    // up as a timeout instead of a hung test.
    auto terminated = std::async(std::launch::async, [this] { m_thread->Terminate(); });
    ASSERT_EQ(terminated.wait_for(5s), std::future_status::ready);
    m_dispatcher.pump();
    EXPECT_FALSE(delivered);
}

TEST_F(TaskThreadTest, ShutdownWithACompletionHeldBackDropsIt)
{
    m_flags.Online = true;
    bool delivered = false;
    m_thread->BeginFgLongTask();
    ASSERT_TRUE(m_thread->ExecBgTask(
        &TAdminBgTaskThread::DoRequestPCDM, {}, [&](const QVariantList&, const QVariantList&) { delivered = true; }));
    ASSERT_TRUE(pumpUntil([&] { return m_thread->state() == BgTaskState::Delayed; }));
    // Shutting down while the completion is held drops it; the later end of the foreground
    // operation must not deliver it.
    m_thread->Terminate();
    m_thread->EndFgLongTask();
    EXPECT_FALSE(delivered);
}

TEST_F(TaskThreadTest, ThrowingCompletionDoesNotLeaveTheWorkstationBusy)
{
    m_flags.Online = true;
    // The workstation is marked busy, as a window starting a chain would mark it.
    m_flags.NetTaskIdle = false;
    ASSERT_TRUE(m_thread->ExecBgTask(&TAdminBgTaskThread::DoRequestPCDM, {},
        [](const QVariantList&, const QVariantList&) { throw std::runtime_error("import failed"); }));
    // The test expects the exception not to escape the pump; the thread still reaches Idle, sets
    // the workstation idle and stops the busy window once.
    ASSERT_TRUE(pumpUntil([&] { return m_thread->state() == BgTaskState::Idle; }));
    EXPECT_TRUE(m_flags.NetTaskIdle);
    EXPECT_EQ(m_busy.events, QStringList { "stop" });
}

TEST_F(TaskThreadTest, EachCompletionStartsOnlyTheFirstDelayedRequest)
{
    m_flags.Online = true;
    QStringList started;
    // Each starter records its name and clears its own flag, as a real delayed request would once
    // started; name is copied, flag and the list are captured by reference.
    auto starter = [&](const char* name, std::atomic<bool>& flag) {
        return [&, name] {
            started << name;
            flag = false;
        };
    };
    // Starters are tried in this order: tdd, messages, page, qbzy. Only the last three are
    // flagged, so tdd is never started.
    m_thread->setDelayedRequestStarters(
        { starter("tdd", m_flags.DelayedDownLoadAllTDD), starter("messages", m_flags.DelayedDownloadMessages),
            starter("page", m_flags.DelayedLoadDNPage), starter("qbzy", m_flags.DelayedLoadQBZY) });
    m_flags.DelayedLoadQBZY = true;
    m_flags.DelayedDownloadMessages = true;
    m_flags.DelayedLoadDNPage = true;

    auto finish = [&](const QVariantList&, const QVariantList&) { m_flags.NetTaskIdle = true; };
    // While the completion keeps the workstation busy (a chain), nothing starts.
    m_flags.NetTaskIdle = false;
    // run's completion leaves NetTaskIdle false, so after this delivery no delayed request may
    // start.
    run(&TAdminBgTaskThread::DoRequestPCDM);
    EXPECT_TRUE(started.isEmpty());
    // Each completion sets the workstation idle, and exactly one starter runs per delivery: the
    // first flagged in order, messages, then page, then qbzy, each clearing its flag so the next
    // delivery moves on.
    for (int i = 0; i < 3; ++i) {
        m_flags.NetTaskIdle = false;
        ASSERT_TRUE(m_thread->ExecBgTask(&TAdminBgTaskThread::DoRequestPCDM, {}, finish));
        ASSERT_TRUE(pumpUntil([&] { return started.size() == i + 1; }));
    }
    EXPECT_EQ(started, (QStringList { "messages", "page", "qbzy" }));
}

TEST_F(TaskThreadTest, OfflineTasksAnswerMinusOneWithoutTheOfficeLink)
{
    struct Case {
        void (TAdminBgTaskThread::*proc)(const QVariantList&, QVariantList&);
        QVariantList in;
        QVariantList expected;
    };
    // Most tasks answer offline with -1 and an empty file name.
    const QVariantList none { -1, QString() };
    const Case cases[] = {
        { &TAdminBgTaskThread::DoRequestPCDM, {}, none },
        { &TAdminBgTaskThread::DoRequestUnivProject, {}, none },
        { &TAdminBgTaskThread::DoRequestData, { "1", "5", "0", 3 }, none },
        { &TAdminBgTaskThread::DoRepairTDD, { "1", "5", "0" }, { -1, QString(), -1, QString() } },
        { &TAdminBgTaskThread::DoUpLoadResult, { "1", "5", "0", "f.zip" }, { -1 } },
        { &TAdminBgTaskThread::DoGetPhoto, { "12345", 3 }, none },
        { &TAdminBgTaskThread::DoGetQBZY, { "12345" }, { -1 } },
        { &TAdminBgTaskThread::DoSendMsgToUsers, { "m.zip", 2, "1", "5", "0", "G1", "", "", "", "G2" }, { -1, -1 } },
        { &TAdminBgTaskThread::DoSendMsgToUsers, { "m.zip", 0 }, {} },
    };
    // Tasks are called directly on the test thread, bypassing ExecBgTask; the flags stay at their
    // defaults, so the thread is offline.
    for (const Case& c : cases) {
        // The stale entry shows every task replaces its result rather than appending to it.
        QVariantList out { "stale" };
        (m_thread.get()->*c.proc)(c.in, out);
        EXPECT_EQ(out, c.expected);
    }
    // No case touched the link.
    EXPECT_TRUE(m_link.calls().isEmpty());
}

TEST_F(TaskThreadTest, OnlineTasksBuildTheirFileNamesInTheDownloadFolder)
{
    m_flags.Online = true;
    // The temporary path is escaped because it may contain regular-expression characters.
    const QString download = QRegularExpression::escape(m_dir.filePath(QStringLiteral("Download")));
    QVariantList out;
    m_thread->DoRequestData({ "1", "5", "a", 12 }, out);
    // The data file name is "tdd_" with the three codes joined, a parenthesised code the test
    // spells out, the 12 from the input, and a 17-digit suffix.
    EXPECT_TRUE(QRegularExpression("^" + download + "/tdd_15a\\(003100350061\\)_12_\\d{17}\\.zip$")
                    .match(out.value(1).toString())
                    .hasMatch())
        << out.value(1).toString().toStdString();
    m_thread->DoRepairTDD({ "1", "5", "a" }, out);
    ASSERT_EQ(out.size(), 4);
    EXPECT_TRUE(out.value(1).toString().contains(QStringLiteral("/tdd_15a(003100350061)_R_")));
    EXPECT_TRUE(out.value(3).toString().contains(QStringLiteral("/zbjg_15a(003100350061)_")));
    // Call 0 was RequestData, so call 1 is the RepairTDD request, whose last argument the test
    // checks.
    EXPECT_TRUE(m_link.calls().at(1).endsWith(QStringLiteral("|-1")));

    // Groups without a batch code are skipped.
    m_link.script(QStringLiteral("UpLoadMessage"), { 9 });
    // Three groups of four entries (three codes, then a name): G1 uploads and gets 9, G2 has empty
    // codes and gets -1 without an upload, and G3 gets 0.
    m_thread->DoSendMsgToUsers({ "m.zip", 3, "1", "5", "0", "G1", "", "", "", "G2", "2", "5", "0", "G3" }, out);
    EXPECT_EQ(out, (QVariantList { 9, -1, 0 }));
    m_thread->DoUpLoadModifyPlan({ "plan.zip" }, out);
    EXPECT_EQ(out, (QVariantList { 0, 42 }));
}

TEST_F(TaskThreadTest, NetworkErrorsAreShownThroughThePrompter)
{
    // The event texts come from a template database next to the program; without it the test is
    // skipped.
    if (!QFileInfo::exists(QDir(programDir()).filePath(QStringLiteral("ZelmarCCommon.mdb"))))
        GTEST_SKIP() << "template database not built";
    // The thread's own entry point shows the event through the prompter given in its environment;
    // the text is "事件 major-minor:" followed by the table's entry.
    m_thread->ShowNetworkErrorMsg(5, 10);
    EXPECT_EQ(m_prompter.shown, 1);
    EXPECT_EQ(m_prompter.text, QStringLiteral("事件 5-10:\r\n招办尚未发布贵院校的代码库和计划库。"));
}

// The production hand-over: a queued call into the event loop's thread. A delivery still
// queued when the thread object is destroyed must do nothing.
TEST(QueuedDispatcherTest, DeliversThroughTheEventLoopAndDropsCallsOfAnEndedThread)
{
    // QCoreApplication keeps references to argc and argv, so both must outlive it; argv ends in a
    // null pointer.
    int argc = 1;
    char name[] = "sync_task_runner_test";
    char* argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);
    QObject context;
    QueuedMainThreadDispatcher dispatcher(&context);
    FakeRelvox link;
    NetworkFlags flags;
    flags.Online = true;
    // Only the link and flags are given; every other environment member keeps its default.
    BgTaskEnvironment env;
    env.link = &link;
    env.flags = &flags;
    // Runs the real event loop in 5 ms slices for up to 10 seconds, so queued deliveries reach the
    // completion.
    auto spin = [](const std::function<bool()>& done) {
        QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    };

    auto thread = std::make_unique<TAdminBgTaskThread>(dispatcher, env);
    thread->Start();
    QString batch;
    ASSERT_TRUE(thread->ExecBgTask(&TAdminBgTaskThread::DoRequestPCDM, {},
        [&](const QVariantList&, const QVariantList& out) { batch = out.value(1).toString(); }));
    EXPECT_TRUE(spin([&] { return thread->state() == BgTaskState::Idle && !batch.isEmpty(); }));
    EXPECT_EQ(batch, QStringLiteral("1"));

    bool late = false;
    ASSERT_TRUE(thread->ExecBgTask(
        &TAdminBgTaskThread::DoRequestPCDM, {}, [&](const QVariantList&, const QVariantList&) { late = true; }));
    // The second call reaching the link means the worker is in the task; the loop then gives it up
    // to about a second to post its delivery.
    ASSERT_TRUE(link.waitCount(QStringLiteral("RequestPCDM"), 2));
    for (int i = 0; i < 1000 && thread->state() != BgTaskState::AwaitingDelivery; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(thread->state(), BgTaskState::AwaitingDelivery);
    // The delivery stays queued because no events have been processed; destroying the thread must
    // return without them.
    thread.reset(); // the worker waits for the main thread: shutdown must not
    // Runs the delivery still queued from the destroyed thread; it must not call the completion.
    QCoreApplication::processEvents();
    EXPECT_FALSE(late);
}

TEST(NetworkMessagesTest, MessageTextComesFromTheEventTable)
{
    const QString common = QDir(programDir()).filePath(QStringLiteral("ZelmarCCommon.mdb"));
    if (!QFileInfo::exists(common))
        GTEST_SKIP() << "template database not built";
    RecordingPrompter prompter;
    // The prompter gets the fixed caption, the information icon, and the event text prefixed with
    // its two numbers.
    ShowNetworkErrorMsg(prompter, common, 1, 10);
    EXPECT_EQ(prompter.caption, QStringLiteral("网络事件"));
    EXPECT_EQ(prompter.icon, MessageIcon::Information);
    EXPECT_EQ(prompter.text, QStringLiteral("事件 1-10:\r\n用户名或密码错误。"));
    // An event missing from the table and an unreadable database both fall back to the same
    // generic protocol text.
    EXPECT_EQ(networkErrorMessage(common, 99, 2), QStringLiteral("事件 99-2:\r\n网络服务协议错误"));
    EXPECT_EQ(
        networkEventText(QStringLiteral("/nonexistent/ZelmarCCommon.mdb"), 1, 10), QStringLiteral("网络服务协议错误"));
}

// Logs every view call except the position, which is kept apart so tests can count repaints
// against actual position changes.
struct RecordingView : ProgressView {
    QStringList log;
    int position = -1;
    void setProgressCaption(const QString& c) override { log << "caption " + c; }
    void setProgressText(const QString& t) override { log << "text " + t; }
    void setProgressPosition(int p) override { position = p; }
    void showProgressView() override { log << "show"; }
    void hideProgressView() override { log << "hide"; }
    void repaintNow() override { log << "repaint"; }
    void processEvents() override { log << "events"; }
};

TEST(ProgressModelTest, BarMovesByIntegerStepsAndRepaintsOnlyOnChange)
{
    struct Case {
        int stepCount, ratio, base, updates;
        QList<int> positions; // after each update
    };
    // The position is base plus updates × ratio / stepCount in integer division, capped at base +
    // ratio. For 3, 100, 10: 10 + 100/3 = 43, 10 + 200/3 = 76, 10 + 300/3 = 110, then held at 110.
    // With no steps the bar jumps straight to base + ratio.
    const Case cases[] = {
        { 0, 100, 0, 3, { 100, 100, 100 } },
        { 1, 100, 20, 2, { 120, 120 } },
        { 3, 100, 10, 4, { 43, 76, 110, 110 } },
        { 4, 2, 0, 4, { 0, 1, 1, 2 } },
    };
    for (const Case& c : cases) {
        RecordingView view;
        ProgressModel model(view);
        model.ShowProgress(QStringLiteral("cap"), QString(), c.stepCount, c.ratio, c.base);
        // ShowProgress puts the bar at the base before any update.
        EXPECT_EQ(view.position, c.base);
        view.log.clear();
        QList<int> positions;
        int changes = 0;
        for (int i = 0; i < c.updates; ++i) {
            const int before = view.position;
            model.UpdateProgressTrans();
            positions << view.position;
            changes += view.position != before ? 1 : 0;
        }
        EXPECT_EQ(positions, c.positions);
        // A repaint happens only when the position changes: for 4, 2, 0 the positions 0, 1, 1, 2
        // give two repaints.
        EXPECT_EQ(view.log.count(QStringLiteral("repaint")), changes);
    }
}

TEST(ProgressModelTest, DuringLongForegroundOperationEventsAreProcessedAndTextsKept)
{
    RecordingView view;
    bool idle = false;
    // The predicate reports whether no long foreground operation is running; false here means one
    // is.
    ProgressModel model(view, [&] { return idle; });
    model.ShowProgress(QStringLiteral("导入"), QStringLiteral("第一步"), 2, 100, 0);
    // Empty caption and text keep the earlier ones; only the view is shown again.
    model.ShowProgress(QString(), QString(), 2, 100, 0); // keeps caption and text
    EXPECT_EQ(view.log, (QStringList { "caption 导入", "text 第一步", "show", "show" }));
    view.log.clear();
    model.UpdateProgressTrans();
    idle = true;
    model.UpdateProgressTrans();
    // The update inside the long operation handled events; the one outside it repainted.
    EXPECT_EQ(view.log, (QStringList { "events", "repaint" }));
}

// An import reports every row: the program must answer every few tens of milliseconds without
// handling its events a hundred thousand times, and never outside a long foreground operation.
TEST(ProgressModelTest, EventsAreProcessedAtMostOncePerIntervalHoweverOftenReported)
{
    for (const bool longOperation : { true, false }) {
        RecordingView view;
        // The predicate says idle exactly when no long operation is simulated.
        ProgressModel model(view, [&] { return !longOperation; });
        // With 1 << 30 steps the bar never reaches its end during the loop.
        model.ShowProgress(QStringLiteral("导入"), QStringLiteral("第一步"), 1 << 30, 100, 0);
        view.log.clear();
        QElapsedTimer clock;
        clock.start();
        int reports = 0;
        while (clock.elapsed() < 300) {
            model.UpdateProgressTrans();
            model.KeepAnswering();
            reports += 2;
        }
        const qsizetype rounds = view.log.count(QStringLiteral("events"));
        // Outside a long foreground operation events are never processed, however often progress
        // is reported.
        if (!longOperation) {
            EXPECT_EQ(rounds, 0);
            continue;
        }
        EXPECT_GE(rounds, 3);
        // At most one round of events per answer interval over the 300 ms, plus one, while reports
        // outnumber rounds more than a hundredfold.
        EXPECT_LE(rounds, 300 / ProgressModel::kAnswerIntervalMs + 1);
        EXPECT_GT(reports, 100 * rounds);
    }
}

} // namespace
} // namespace zelmar
