// The admission menu's office actions from the main window, offscreen, against a generated
// province: each action's enabled state, its busy window and questions, and what it does to
// the admission database — also when the office call fails or the user says no. And the
// background work the start-up sets going: a query-chain tick that met a running task, the
// image prefetch options.

#include "desk_fixture.h"
#include "ui/busy_window.h"

#include <QMenu>
#include <QToolBar>
#include <QToolButton>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Returns a menu's items as their texts, with "-" for each separator, so a whole menu layout can
// be compared as one list.
QStringList menuTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

// Runs sql and returns each row as its cells joined with '|', in the order the query yields them;
// the tests take these snapshots before and after an action and compare them exactly.
QStringList rows(Database& db, const QString& sql)
{
    QStringList out;
    Statement st(db, sql);
    while (st.step()) {
        QStringList cells;
        for (int i = 0; i < st.columnCount(); ++i)
            cells << st.text(i);
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// Reads ZT for the track the main form has open, keyed by its CurrentPCDM, CurrentKLDM and
// CurrentJHXZ, and returns an empty string when no row matches.
QString trackState(Desk& d)
{
    Statement st(d.univ(), QStringLiteral("SELECT ZT FROM T_KLJHXZZT WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"));
    st.bindText(1, d.main().CurrentPCDM);
    st.bindText(2, d.main().CurrentKLDM);
    st.bindText(3, d.main().CurrentJHXZ);
    return st.step() ? st.text(0) : QString();
}

// Lists the files matching lqjg_* in the login's upload directory; each successful upload is
// expected to leave exactly one.
QStringList uploadPackages()
{
    return QDir(currentLogin().uploadDir()).entryList({ QStringLiteral("lqjg_*") }, QDir::Files);
}

} // namespace

// Each slot builds its own Desk and starts it online, so nothing one test does to the database,
// the link or the flags carries over to the next.
class OfficeActionsTest : public QObject {
    Q_OBJECT
private slots:
    void downloadRunsTheChainAndOffersEachBatch()
    {
        Desk d;
        QVERIFY(d.startOnline());
        QCOMPARE(d.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")), 12);
        QVERIFY(d.enabled(AdminAction::DownLoadTDD));

        // The drop-down: every batch of the plan after "所有批次" and a separator, on the
        // action's tool button.
        const QStringList batches = rows(d.univ(), QStringLiteral("SELECT DISTINCT PCDM FROM T_JHK ORDER BY PCDM"));
        QVERIFY(!batches.isEmpty());
        QMenu* menu = d.window.downloadMenu();
        QVERIFY(menu);
        const QStringList texts = menuTexts(menu);
        QCOMPARE(texts.size(), batches.size() + 2);
        QCOMPARE(texts.mid(0, 2), QStringList({ QStringLiteral("所有批次"), QStringLiteral("-") }));
        for (qsizetype i = 0; i < batches.size(); ++i)
            QVERIFY2(texts.at(i + 2).startsWith(batches.at(i) + QLatin1Char(' ')), qPrintable(texts.at(i + 2)));
        auto* bar = d.window.findChild<QToolBar*>(QStringLiteral("AdminToolBar"));
        QVERIFY(bar);
        // The toolbar button for DownLoadTDD must carry the very same menu object as
        // downloadMenu(), so both places show one drop-down.
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(d.window.adminAction(AdminAction::DownLoadTDD)));
        QVERIFY(button);
        QCOMPARE(button->menu(), menu);

        // The action: the chain of the current batch brings the new files; while it runs the
        // office actions wait and the program does not close.
        const int delivered = d.deliver(5);
        QVERIFY(delivered > 0);
        // gate holds the next RequestData at the link and waitGated returns once the chain has
        // reached it, so the test can inspect the window while the call is still pending.
        d.link->gate(QStringLiteral("RequestData"));
        QVERIFY(d.click(AdminAction::DownLoadTDD));
        QVERIFY(d.link->waitGated());
        // While the call is held, the download, plan and repair actions are disabled, the busy
        // window shows under the query title, and close() is refused with the exit message.
        QVERIFY(!d.enabled(AdminAction::DownLoadTDD));
        QVERIFY(!d.enabled(AdminAction::NewJHK));
        QVERIFY(!d.enabled(AdminAction::RepairTDD));
        QVERIFY(d.start->AnimateForm()->isVisible());
        QCOMPARE(d.start->AnimateForm()->windowTitle(), QStringLiteral("查询投档单"));
        QVERIFY(!d.window.close());
        QCOMPARE(d.prompter.lines().last(), QStringLiteral("退出: 正在执行后台任务，请稍候再退出。"));
        // After release the busy window hides, T_TDD grows by the delivered count, and the track
        // is still open.
        d.link->release();
        QVERIFY(d.waitIdle());
        QVERIFY(!d.start->AnimateForm()->isVisible());
        QCOMPARE(d.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")), 12 + delivered);
        QCOMPARE(d.main().TrackIsOpen, true);

        // "所有批次" asks for every track that can get files, the batch item for its own.
        const auto requestsFor = [&](int item) {
            const int before = d.link->count(QStringLiteral("RequestData"));
            menu->actions().at(item)->trigger();
            if (!d.waitIdle())
                return -1;
            return d.link->count(QStringLiteral("RequestData")) - before;
        };
        // "所有批次" makes one request per track whose ZT is not '2', while a batch item makes one per
        // such track of that batch only.
        QCOMPARE(requestsFor(0), int(d.scalar(QStringLiteral("SELECT count(*) FROM T_KLJHXZZT WHERE ZT <> '2'"))));
        Statement ofBatch(d.univ(), QStringLiteral("SELECT count(*) FROM T_KLJHXZZT WHERE ZT <> '2' AND PCDM = ?1"));
        ofBatch.bindText(1, batches.last());
        QVERIFY(ofBatch.step());
        QCOMPARE(requestsFor(int(batches.size()) + 1), int(ofBatch.toInt64(0)));
    }

    // A query-timer tick that arrives while the plan update is held at RequestUnivProject must not
    // start its own chain: RequestPCDM stays unchanged and DelayedDownLoadAllTDD is set instead.
    void aTimerTickThatMetARunningTaskRunsAfterIt()
    {
        Desk d;
        QVERIFY(d.startOnline());
        const int batchRequests = d.link->count(QStringLiteral("RequestPCDM"));
        d.link->gate(QStringLiteral("RequestUnivProject"));
        QVERIFY(d.click(AdminAction::NewJHK));
        QVERIFY(d.link->waitGated());
        d.network().QueryTimerTimer();
        QVERIFY(d.flags().DelayedDownLoadAllTDD.load());
        QCOMPARE(d.link->count(QStringLiteral("RequestPCDM")), batchRequests);
        d.link->release();
        // The library update's completion hands over to the remembered chain.
        QVERIFY(QTest::qWaitFor([&] { return d.link->count(QStringLiteral("RequestPCDM")) == batchRequests + 1; }));
        QVERIFY(d.waitIdle());
        QVERIFY(!d.flags().DelayedDownLoadAllTDD.load());
        QVERIFY(d.link->count(QStringLiteral("RequestTDZYXZ")) > 0);
    }

    void libraryUpdateRereadsTheSessionBeforeSayingSo()
    {
        Desk d;
        QVERIFY(d.startOnline());
        QVERIFY(d.main().TrackIsOpen);
        const QString track = d.main().CurrentPCDM + d.main().CurrentKLDM + d.main().CurrentJHXZ;
        // The track states are snapshotted first so the test can show afterwards that the library
        // update leaves them exactly as they were.
        const QStringList states
            = rows(d.univ(), QStringLiteral("SELECT PCDM, KLDM, JHXZ, ZT, DQTDDBH FROM T_KLJHXZZT"));
        // What the update must bring back from the office, and options only a reread sees.
        d.univ().exec(QStringLiteral("UPDATE T_TDDW SET TDDWMC = '改过的名称'"));
        d.shareExec(QStringLiteral("UPDATE T_YXZT SET HTXZTXLX = '1001'"));
        QCOMPARE(d.flags().imageKinds(), QStringLiteral("0001"));

        struct Seen {
            bool reread = false, open = false, oldNames = true;
            QString track;
        };
        std::optional<Seen> seen;
        // Runs at the moment the success message shows, so the state it captures is what the user
        // sees at that point: the new image kinds, an open track, no renamed name left in
        // TDDWMCList, and the same track as before.
        d.prompter.onMessage = [&](const DeskMessage& m) {
            if (m.text != QStringLiteral("更新代码表成功。"))
                return;
            seen = Seen { d.flags().imageKinds() == QStringLiteral("1001"), d.main().TrackIsOpen,
                d.start->AdminMainDM()->TDDWMCList.contains(QStringLiteral("改过的名称")),
                d.main().CurrentPCDM + d.main().CurrentKLDM + d.main().CurrentJHXZ };
        };
        // The held call lets the test check the busy window's title and message and that NewJHK is
        // disabled while the update runs.
        d.link->gate(QStringLiteral("RequestUnivProject"));
        QVERIFY(d.enabled(AdminAction::NewJHK));
        QVERIFY(d.click(AdminAction::NewJHK));
        QVERIFY(d.link->waitGated());
        QCOMPARE(d.start->AnimateForm()->windowTitle(), QStringLiteral("接收院校信息"));
        QCOMPARE(d.start->AnimateForm()->message(), QStringLiteral("正在接收院校的有关信息，请稍候。"));
        QVERIFY(!d.enabled(AdminAction::NewJHK));
        d.link->release();
        QVERIFY(d.waitIdle());
        // The hook is removed once the update is idle so no later message can overwrite the
        // captured state.
        d.prompter.onMessage = nullptr;

        QVERIFY2(seen.has_value(), qPrintable(d.prompter.lines().join(QLatin1Char('\n'))));
        QCOMPARE(d.prompter.messages.back().caption, QStringLiteral("更新代码表"));
        QVERIFY(seen->reread);
        QVERIFY(seen->open);
        QVERIFY(!seen->oldNames);
        QCOMPARE(seen->track, track);
        // Afterwards the rename is gone from T_TDDW, the track states match the snapshot, and
        // T_TDD still has its 12 rows.
        QCOMPARE(d.scalar(QStringLiteral("SELECT count(*) FROM T_TDDW WHERE TDDWMC = '改过的名称'")), 0);
        QCOMPARE(rows(d.univ(), QStringLiteral("SELECT PCDM, KLDM, JHXZ, ZT, DQTDDBH FROM T_KLJHXZZT")), states);
        QCOMPARE(d.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")), 12);
    }

    void failedOfficeCallsShowTheirEventAndLeaveTheTrack()
    {
        Desk d;
        QVERIFY(d.startOnline());
        const QString dump = QStringLiteral("SELECT KSH, KSZT, LQZY FROM T_TDD ORDER BY KSH");
        const QStringList examinees = rows(d.univ(), dump);
        const QStringList plan = rows(d.univ(), QStringLiteral("SELECT * FROM T_JHK ORDER BY rowid"));
        const QString state = trackState(d);

        // Pairs each office action with the link call scripted to fail and the opening words
        // expected in the event message it shows.
        struct Case {
            AdminAction action;
            const char* op;
            const char* event;
        };
        const Case cases[] = {
            { AdminAction::NewJHK, "RequestUnivProject", "网络事件: 事件 5-7:" },
            { AdminAction::RepairTDD, "RequestData", "网络事件: 事件 6-7:" },
            { AdminAction::UpLoadJG, "UpLoadResult", "网络事件: 事件 7-7:" },
        };
        for (const Case& c : cases) {
            // Messages are cleared for each case so that the last line checked belongs to that
            // action alone.
            d.prompter.messages.clear();
            d.link->script(QString::fromLatin1(c.op), { relvox::kErrServerFailed });
            // Only the upload asks for the identity check; the right password lets it go on to the
            // failing UpLoadResult.
            if (c.action == AdminAction::UpLoadJG)
                whenIdentityCheckShows(kDeskPassword);
            QVERIFY2(d.click(c.action), c.op);
            QVERIFY(d.waitIdle());
            QVERIFY2(!d.prompter.messages.empty(), c.op);
            QVERIFY2(d.prompter.lines().last().startsWith(QString::fromUtf8(c.event)),
                qPrintable(d.prompter.lines().last()));
            QCOMPARE(d.prompter.messages.back().icon, MessageIcon::Information);
            // A failed call must change neither the T_TDD columns nor the T_JHK rows, leave the
            // track's ZT as it was, keep the track open and editable, and leave UploadingTrack
            // clear.
            QCOMPARE(rows(d.univ(), dump), examinees);
            QCOMPARE(rows(d.univ(), QStringLiteral("SELECT * FROM T_JHK ORDER BY rowid")), plan);
            QCOMPARE(trackState(d), state);
            QVERIFY(d.main().TrackIsOpen);
            QVERIFY(d.main().TrackEditable);
            QVERIFY(!processFlags().UploadingTrack.load());
        }
    }

    void uploadSendsOnlyAfterTheIdentityCheck()
    {
        Desk d;
        QVERIFY(d.startOnline());
        QCOMPARE(trackState(d), QStringLiteral("1"));
        QVERIFY(d.enabled(AdminAction::UpLoadJG));

        // A wrong password (letter case counts) and a cancelled check send nothing.
        struct Refusal {
            QString typed;
            QStringList message;
        };
        // A wrong password that differs only in letter case gets the refusal message; the second
        // entry types nothing and expects no message at all.
        const Refusal refusals[] = {
            { QStringLiteral("DEMO1234"),
                { QStringLiteral("验证用户身份: 您未能输入正确的口令，\r\n因此不能发送。") } },
            { QString(), {} },
        };
        // After each refusal the check window must have shown with its title, and no UpLoadResult
        // call may have gone out, no package may exist, ZT must stay "1" and the upload must still
        // be enabled.
        for (const Refusal& r : refusals) {
            d.prompter.messages.clear();
            QString title;
            whenIdentityCheckShows(r.typed, &title);
            QVERIFY(d.click(AdminAction::UpLoadJG));
            QVERIFY(d.waitIdle());
            QCOMPARE(title, QStringLiteral("验证用户身份"));
            QCOMPARE(d.prompter.lines(), r.message);
            QCOMPARE(d.link->count(QStringLiteral("UpLoadResult")), 0);
            QVERIFY(uploadPackages().isEmpty());
            QCOMPARE(trackState(d), QStringLiteral("1"));
            QVERIFY(d.enabled(AdminAction::UpLoadJG));
        }

        // The right password: sent, accepted, the track awaits the office's review.
        d.prompter.messages.clear();
        whenIdentityCheckShows(kDeskPassword);
        d.link->gate(QStringLiteral("UpLoadResult"));
        QVERIFY(d.click(AdminAction::UpLoadJG));
        // The upload may take up to 30 seconds to reach the link; while UpLoadResult is held the
        // track is no longer editable, the busy window shows the upload title and ModifyLQZY is
        // disabled.
        QVERIFY(QTest::qWaitFor([&] { return d.link->count(QStringLiteral("UpLoadResult")) == 1; }, 30000));
        QVERIFY(!d.main().TrackEditable);
        QCOMPARE(d.start->AnimateForm()->windowTitle(), QStringLiteral("发送预录取结果"));
        QVERIFY(!d.enabled(AdminAction::ModifyLQZY));
        d.link->release();
        QVERIFY(d.waitIdle());
        // Once accepted there is one package, ZT and TrackState become 2 with the track still
        // open, and the upload is disabled.
        QCOMPARE(d.prompter.lines().last(), QStringLiteral("发送录取结果: 录取结果已成功发送。"));
        QCOMPARE(uploadPackages().size(), qsizetype(1));
        QCOMPARE(trackState(d), QStringLiteral("2"));
        QVERIFY(d.main().TrackIsOpen);
        QCOMPARE(d.main().TrackState, 2);
        QVERIFY(!d.enabled(AdminAction::UpLoadJG));
    }

    void repairAsksThenReplacesTheTrack()
    {
        Desk d;
        QVERIFY(d.startOnline());
        QVERIFY(d.enabled(AdminAction::RepairTDD));
        const QString lost = d.text(QStringLiteral("SELECT KSH FROM T_TDD ORDER BY KSH LIMIT 1"));
        // Deleting the first T_TDD row by KSH gives the repair a row to bring back, which lets the
        // test tell a real replacement from no change.
        d.univ().exec(QStringLiteral("DELETE FROM T_TDD WHERE KSH = ?1"), { lost });

        // Answering no to the question sends no RequestRemoteResult, keeps the 11 rows and leaves
        // the action enabled.
        d.prompter.answers = { false };
        QVERIFY(d.click(AdminAction::RepairTDD));
        QVERIFY(d.waitIdle());
        QCOMPARE(d.prompter.questions, QStringList({ QStringLiteral("修复投档单: 你确实要修复当前打开的投档单吗？") }));
        QCOMPARE(d.link->count(QStringLiteral("RequestRemoteResult")), 0);
        QCOMPARE(d.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")), 11);
        QVERIFY(d.enabled(AdminAction::RepairTDD));

        // Answering yes makes one RequestRemoteResult call, the last RequestData call ends with
        // "|-1", and the deleted KSH is back, which gives 12 rows again.
        d.prompter.answers = { true };
        QVERIFY(d.click(AdminAction::RepairTDD));
        QVERIFY(d.waitIdle());
        QCOMPARE(d.prompter.lines().last(), QStringLiteral("修复投档单: 投档单修复成功。"));
        QCOMPARE(d.link->count(QStringLiteral("RequestRemoteResult")), 1);
        QVERIFY(d.link->calls().filter(QStringLiteral("RequestData|")).last().endsWith(QStringLiteral("|-1")));
        QCOMPARE(d.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")), 12);
        Statement back(d.univ(), QStringLiteral("SELECT count(*) FROM T_TDD WHERE KSH = ?1"));
        back.bindText(1, lost);
        QVERIFY(back.step());
        QCOMPARE(back.toInt64(0), 1);
        QVERIFY(d.main().TrackIsOpen);
    }

    void changesWaitWhileALongForegroundOperationRuns()
    {
        Desk d;
        QVERIFY(d.startOnline());
        // Row 0 is selected so that the lock, unlock and change actions start out enabled.
        d.window.selectRow(0);
        const AdminAction changes[] = { AdminAction::LockKSZT, AdminAction::UnlockKSZT, AdminAction::ChangeLQFS };
        for (AdminAction a : changes)
            QVERIFY(d.enabled(a));
        // An import that lets the window repaint: nothing may join its transaction, and the
        // program does not close.
        d.start->BgThread()->BeginFgLongTask();
        for (AdminAction a : changes)
            QVERIFY(!d.enabled(a));
        QVERIFY(!d.window.close());
        QCOMPARE(d.prompter.lines().last(), QStringLiteral("退出: 正在执行后台任务，请稍候再退出。"));
        d.start->BgThread()->EndFgLongTask();
        for (AdminAction a : changes)
            QVERIFY(d.enabled(a));
    }

    void imagePrefetchFollowsTheOptions()
    {
        Desk d;
        QVERIFY(d.startOnline());
        const auto photoCalls = [&d] { return d.link->calls().filter(QStringLiteral("LoadPhoto|")); };
        // The template's options: photos (kind 3) of the current batch, fetched while idle.
        QVERIFY(QTest::qWaitFor([&] { return photoCalls().size() >= 12; }, 30000));

        // Switched off: the next files' images wait.
        d.shareExec(QStringLiteral("UPDATE T_YXZT SET ZDHTXZ = '0'"));
        QVERIFY(!d.main().ReadDMTable());
        QVERIFY(!d.flags().AutoDownloadImages.load());
        const int delivered = d.deliver(5);
        QVERIFY(delivered > 0);
        QVERIFY(d.click(AdminAction::DownLoadTDD));
        QVERIFY(d.waitIdle());
        QCOMPARE(d.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")), 12 + delivered);
        const qsizetype before = photoCalls().size();
        QTest::qWait(300);
        QCOMPARE(photoCalls().size(), before);

        // On again: they come, still only the kinds chosen.
        d.shareExec(QStringLiteral("UPDATE T_YXZT SET ZDHTXZ = '1'"));
        QVERIFY(!d.main().ReadDMTable());
        QVERIFY(QTest::qWaitFor([&] { return photoCalls().size() >= before + delivered; }, 30000));
        for (const QString& call : photoCalls())
            QCOMPARE(call.section(QLatin1Char('|'), 4, 4), QStringLiteral("3"));
    }
};

// QTEST_MAIN creates the application and runs every slot of OfficeActionsTest in order.
QTEST_MAIN(OfficeActionsTest)
#include "office_actions_test.moc"
