// The plan change and special delivery windows over the session fixtures' track: the pending
// page and its editors (refusals keep the editor open), the history, the actions each page
// offers, and a request on its way over a scripted office link: the window refuses to close
// until the completion numbers the page; the main window's exit is refused while a request
// window is open. With ZELMAR_SCREENSHOT_DIR set it saves both windows and an editor at
// 1024x768 and 1366x768.

#include "../support/import_fixtures.h"
#include "../sync/fake_relvox.h"
#include "modal_polling.h"
#include "rules/action_enabling.h"
#include "rules/manual_admission.h"
#include "sync/request_import.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"
#include "track_fixture.h"
#include "ui/modify_plan_form.h"
#include "ui/request_actions.h"
#include "ui/request_editors.h"
#include "ui/select_fields_form.h"
#include "ui/special_delivery_form.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTableView>
#include <QTreeWidget>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Records each message as "caption|text" and each confirmation as "caption?text", so the checks
// can tell them apart. confirm returns answer, true by default, and the busy animation is ignored.
struct RecordingUi : MessagePrompter, BusyIndicator {
    QStringList shown;
    bool answer = true;
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        shown << caption + QLatin1Char('|') + text;
    }
    bool confirm(const QString& caption, const QString& text, MessageIcon) override
    {
        shown << caption + QLatin1Char('?') + text;
        return answer;
    }
    void ShowAnim(const QString&, const QString&) override { }
    void StopAnim() override { }
};

// Each call to env builds a fresh environment with no background thread. That makes the windows
// offline, so "send" stays disabled unless a test adds one.
struct Site {
    Site() { ok = t.open(); }
    RequestFormEnvironment env()
    {
        RequestFormEnvironment e;
        e.univ = &t.dm.UnivConn();
        e.main = &t.dm;
        e.prompter = &ui;
        e.busy = &ui;
        e.provinceName = QStringLiteral("某省");
        // The password check always passes, so no password prompt can block a test.
        e.checkPassWord = [] { return true; };
        e.uploadDir = dir.filePath(QStringLiteral("Upload"));
        e.downloadDir = dir.filePath(QStringLiteral("Download"));
        QDir().mkpath(e.uploadDir);
        QDir().mkpath(e.downloadDir);
        return e;
    }
    TrackFixture t;
    RecordingUi ui;
    QTemporaryDir dir;
    bool ok = false;
};

// Display text of a grid cell.
QString cell(const QTableView* grid, int row, int column)
{
    return grid->model()->index(row, column).data().toString();
}

// A request window takes the size Init gives it on that screen; an editor keeps its own.
void shoot(QWidget& w, const QString& name, bool window = false)
{
    const QString dir = qEnvironmentVariable("ZELMAR_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    for (const QSize size : { QSize(1024, 768), QSize(1366, 768) }) {
        const int height = size.height() - 40; // the task bar
        // At 1024x768 the usable height is 728, giving width min(1024, max(760, 768)) = 768 and
        // height min(728, max(540, 582)) = 582. At 1366 the size is 1024x582.
        if (window)
            w.resize(std::min(size.width(), std::max(760, int(size.width() * 0.75))),
                std::min(height, std::max(540, int(height * 0.8))));
        // Pending events are handled before the grab, so the resized layout is what gets saved.
        QApplication::processEvents();
        w.grab().save(QDir(dir).filePath(QStringLiteral("%1-%2.png").arg(name).arg(size.width())));
    }
}

} // namespace

class RequestFormsTest : public QObject {
    Q_OBJECT
private slots:
    void thePlanChangePageAndItsEditor()
    {
        Site s;
        QVERIFY(s.ok);
        TModifyJHForm form(s.env());
        // The tester checks that the grid's model stays consistent through every reset and insert
        // made below.
        QAbstractItemModelTester tester(form.grid()->model());
        form.Init();
        QCOMPARE(form.windowTitle(), QStringLiteral("修改招生计划"));
        QCOMPARE(form.grid()->model()->rowCount(), 3);
        QCOMPARE(cell(form.grid(), 0, 0), QStringLiteral("1 本科一批"));
        QCOMPARE(cell(form.grid(), 0, 5), QStringLiteral("计算机科学与技术"));
        QVERIFY(form.newMajorAction()->isEnabled());
        QVERIFY(!form.sendAction()->isEnabled()); // offline
        QVERIFY(!form.printAction()->isEnabled()); // no report printer given
        form.grid()->setCurrentIndex(form.grid()->model()->index(0, 0));
        QVERIFY(form.editMajorAction()->isEnabled());
        QVERIFY(!form.cancelMajorAction()->isEnabled()); // a major of the plan

        // "新专业": first without a unit (refused, the editor stays), then filled in.
        form.grid()->setCurrentIndex(QModelIndex());
        // ModalScript runs the lambda on the modal window that the next call opens. script.done()
        // confirms it ran, so a window that never opened fails the test.
        ModalScript script { [](QWidget* w) {
            auto* editor = qobject_cast<TJhXGEditorForm*>(w);
            QVERIFY(editor);
            QCOMPARE(editor->windowTitle(), QStringLiteral("增加新专业"));
            editor->unitBox()->setCurrentIndex(0);
            editor->codeEdit()->setText(QStringLiteral("9"));
            editor->nameEdit()->setText(QStringLiteral("数据科学"));
            editor->changeEdit()->setText(QStringLiteral("6"));
            shoot(*editor, QStringLiteral("plan-change-editor"));
            editor->accept(); // no unit: refused
            QVERIFY(editor->isVisible());
            // Combo index 0 is refused with "请选择合适的投档单位". Index 2 is accepted, after which the
            // form records lastUnit as 1 and the new row's unit column reads "002".
            editor->unitBox()->setCurrentIndex(2);
            editor->accept();
        } };
        form.editMajor(true);
        QVERIFY(script.done());
        QCOMPARE(s.ui.shown.value(0), QStringLiteral("增加新专业|请选择合适的投档单位"));
        QCOMPARE(form.grid()->model()->rowCount(), 4);
        QCOMPARE(form.lastUnit(), 1);
        // The added row is found by its name rather than by position, because where the insert
        // lands is not checked.
        int added = -1;
        for (int r = 0; r < 4; ++r)
            added = cell(form.grid(), r, 5) == QStringLiteral("数据科学") ? r : added;
        QVERIFY(added >= 0);
        QCOMPARE(cell(form.grid(), added, 3), QStringLiteral("002"));
        QCOMPARE(cell(form.grid(), added, 9), QStringLiteral("6"));
        // Only the added row carries a decoration icon in column 0. The same row also enables
        // "取消专业", while a plan major did not.
        QVERIFY(!form.grid()->model()->index(added, 0).data(Qt::DecorationRole).isNull());
        form.grid()->setCurrentIndex(form.grid()->model()->index(added, 0));
        QVERIFY(form.cancelMajorAction()->isEnabled());
        shoot(form, QStringLiteral("plan-change"), true);

        // "取消专业" asks, then deletes; "放弃" asks and returns every change to 0.
        form.cancelMajor();
        QCOMPARE(s.ui.shown.last(), QStringLiteral("修改招生计划?你要删除这个专业吗？"));
        QCOMPARE(form.grid()->model()->rowCount(), 3);
        // Giving the rows with negative XGNUM a change of 2 means the discard has something to
        // reset. The page is reloaded afterwards and every change column must read 0.
        s.t.dm.UnivConn().exec(QStringLiteral("UPDATE T_JHXG SET XGZXS = 2 WHERE XGNUM < 0"));
        form.discardAction()->trigger();
        QCOMPARE(s.ui.shown.last(), QStringLiteral("修改招生计划?您确实要取消这份计划修改请求吗?"));
        form.showPendingPage();
        for (int r = 0; r < 3; ++r)
            QCOMPARE(cell(form.grid(), r, 9), QStringLiteral("0"));

        // The history: the requests sent on the left, editing hidden.
        PlanChangeRow row = form.rows().front();
        row.xgzxs = 1;
        StorePlanChangeRow(s.t.dm.UnivConn(), row, &form.rows().front());
        ApplyAcceptedPlanChange(s.t.dm.UnivConn(), 4);
        form.historyAction()->trigger();
        QVERIFY(form.historyList()->isVisible());
        QCOMPARE(form.historyList()->topLevelItemCount(), 1);
        QCOMPARE(form.historyList()->topLevelItem(0)->text(0), QStringLiteral("4"));
        QCOMPARE(form.grid()->model()->rowCount(), 1);
        QVERIFY(!form.newMajorAction()->isVisible());
        QVERIFY(!form.discardAction()->isVisible());
        form.pendingAction()->trigger();
        QVERIFY(!form.historyList()->isVisible());
        QCOMPARE(form.grid()->model()->rowCount(), 3); // made from the plan again
    }

    // An imported DBF gives a total count for an existing major and a row for a new one. Only one
    // of JHZXS and XGZXS may be mapped.
    void thePlanImportGoesThroughTheFieldMapping()
    {
        Site s;
        QVERIFY(s.ok);
        DbfBuilder b;
        b.field("PCDM", 'C', 1).field("KLDM", 'C', 1).field("JHXZ", 'C', 1).field("TDDW", 'C', 3);
        b.field("ZYDH", 'C', 2).field("JHZXS", 'N', 4).field("XGZXS", 'N', 4);
        b.record({ "1", "5", "1", "001", "01", "   5", "   0" }); // 2 places -> 5
        b.record({ "1", "5", "1", "002", "07", "   4", "   0" }); // a new major
        const QString file = s.dir.filePath(QStringLiteral("plan.dbf"));
        QVERIFY(writeFile(file, b.bytes()));
        TModifyJHForm form(s.env());
        form.Init();
        ModalScript script { [&](QWidget* w) {
            auto* mapping = qobject_cast<TSelectFieldsForm*>(w);
            QVERIFY(mapping);
            QCOMPARE(mapping->windowTitle(), QStringLiteral("导入计划修改请求信息"));
            mapping->chooseFile(file);
            // A failed check below leaves the step early: the window must close all the same.
            const auto closeAnyway = qScopeGuard([mapping] {
                if (mapping->isVisible())
                    mapping->reject();
            });
            QCOMPARE(mapping->cellText(8), QStringLiteral("JHZXS"));
            QCOMPARE(mapping->cellText(9), QStringLiteral("XGZXS"));
            mapping->tryAccept(); // both counts: refused, the window stays
            QVERIFY(mapping->isVisible());
            // With XGZXS unmapped, the counts come from JHZXS as totals. 001/01, planned at 2,
            // becomes change 5 - 2 = 3, and the new 002/07 gets change 4 with a placeholder name.
            mapping->setCellText(9, kNoFieldText);
            mapping->tryAccept();
        } };
        form.importAction()->trigger();
        QVERIFY(script.done());
        // The message about choosing one count was shown at the refused try, before the completion
        // message that comes last.
        QVERIFY(s.ui.shown.contains(QStringLiteral("导入计划修改请求信息|") + kPlanChangeCountChoiceText));
        QCOMPARE(s.ui.shown.last(), QStringLiteral("导入计划修改请求信息|计划修改请求信息导入完毕。"));
        QCOMPARE(form.grid()->model()->rowCount(), 4);
        QStringList changes;
        for (int r = 0; r < 4; ++r)
            changes << cell(form.grid(), r, 3) + QLatin1Char('/') + cell(form.grid(), r, 4) + QLatin1Char(' ')
                    + cell(form.grid(), r, 5) + QLatin1Char(' ') + cell(form.grid(), r, 9);
        QCOMPARE(changes,
            (QStringList { "001/01 计算机科学与技术 3", "001/02 数学与应用数学 0", "002/01 英语 0",
                "002/07 (请填写专业名称) 4" }));
    }

    void theSpecialDeliveryWindowRefusesToCloseWhileSending()
    {
        Site s;
        QVERIFY(s.ok);
        FakeRelvox link;
        NetworkFlags flags;
        ManualDispatcher dispatcher;
        // The background thread talks to the scripted link. Its callbacks come back through
        // ManualDispatcher, which the test pumps until the connect callback has set connected.
        TAdminBgTaskThread thread(dispatcher, BgTaskEnvironment { &link, &flags, &s.ui, &s.ui, QString() });
        BgTaskSession session;
        session.userDir = s.dir.path();
        session.downloadDir = s.env().downloadDir;
        thread.setSession(session);
        thread.Start();
        bool connected = false;
        QVERIFY(thread.ExecBgTask(&TAdminBgTaskThread::DoConnectToHost, { "127.0.0.1", 1, "u", "p" },
            [&](const QVariantList&, const QVariantList&) { connected = true; }));
        QVERIFY(dispatcher.pumpUntil([&] { return connected; }, std::chrono::seconds(10)));
        // Being online is what enables "send" later. Without the connection the action would stay
        // disabled.
        QVERIFY(flags.Online);

        RequestFormEnvironment env = s.env();
        env.thread = &thread;
        TPJTDForm form(env);
        QAbstractItemModelTester tester(form.grid()->model());
        form.Init();
        QCOMPARE(form.windowTitle(), QStringLiteral("批件投档"));
        QCOMPARE(form.grid()->model()->rowCount(), 0);
        QCOMPARE(form.grid()->model()->columnCount(), 10); // the error column on the pending page
        ModalScript script { [](QWidget* w) {
            auto* editor = qobject_cast<TPJTDEditorForm*>(w);
            QVERIFY(editor);
            QCOMPARE(editor->windowTitle(), QStringLiteral("增加新的批件投档考生"));
            QCOMPARE(editor->unitBox()->currentIndex(), 1); // the current track's first unit
            editor->examineeEdit()->setText(QStringLiteral("24110100000007"));
            editor->nameEdit()->setText(QStringLiteral("张三"));
            editor->scoreEdit()->setText(QStringLiteral("612"));
            shoot(*editor, QStringLiteral("special-delivery-editor"));
            editor->accept();
        } };
        form.editExaminee(true);
        QVERIFY(script.done());
        QCOMPARE(form.grid()->model()->rowCount(), 1);
        // Error code '2' on the pending row appears in the error column as "姓名填写错误" once the page
        // is reloaded.
        s.t.dm.UnivConn().exec(QStringLiteral("UPDATE T_PJTD SET error_code = '2'"));
        form.showPendingPage();
        QCOMPARE(cell(form.grid(), 0, 9), QStringLiteral("姓名填写错误"));
        shoot(form, QStringLiteral("special-delivery"), true);
        QVERIFY(form.sendAction()->isEnabled());

        // The office's answer waits at the gate: the window stays.
        link.gate(QStringLiteral("UpNameRecruit"));
        form.sendAction()->trigger();
        QVERIFY(link.waitGated());
        QVERIFY(!form.UploadingIdle());
        // close() returns false and the window stays shown. Adding examinees and sending are
        // disabled until UploadingIdle.
        QVERIFY(!form.close());
        QVERIFY(form.isVisible());
        QVERIFY(!form.newExamineeAction()->isEnabled());
        QVERIFY(!form.sendAction()->isEnabled());
        link.release();
        // The scripted link writes no reply package: the answer cannot be read, every row
        // stays pending and the user is told.
        QVERIFY(dispatcher.pumpUntil([&] { return form.UploadingIdle(); }, std::chrono::seconds(10)));
        QVERIFY(s.ui.shown.last().startsWith(QStringLiteral("批件投档|招办的答复有误：")));
        // The unreadable answer leaves the one row pending. After that close() succeeds.
        QCOMPARE(SpecialDeliveryPendingPage(s.t.dm.UnivConn()).size(), size_t(1));
        QVERIFY(form.close());
        // Stops the background thread before the site and link it uses are destroyed.
        thread.Terminate();
    }

    // Wires the request actions to a fresh action form. A real open window must block the main
    // window's close query.
    void theMainWindowStaysWhileARequestWindowIsOpen()
    {
        Site s;
        QVERIFY(s.ok);
        TAdminActionForm actions;
        RequestActionParts parts;
        parts.actions = &actions;
        parts.env = s.env();
        ConnectRequestActions(parts);
        QVERIFY(actions.HasHandler(AdminAction::ModifyJH));
        QVERIFY(actions.HasHandler(AdminAction::PJTD));
        TAdminMainDM admin(s.t.dm, s.t.lists);
        // No request window is open yet, so closing is allowed.
        QVERIFY(admin.MainFormCloseQuery(RequestWindowsOpen()));
        AdminConditions c;
        c.D = true;
        actions.Update(c);
        QVERIFY(actions.Execute(AdminAction::PJTD));
        QVERIFY(OpenSpecialDeliveryForm() && OpenSpecialDeliveryForm()->isVisible());
        TRequestForm* first = OpenSpecialDeliveryForm();
        QVERIFY(actions.Execute(AdminAction::PJTD)); // brought forward, not opened twice
        QCOMPARE(OpenSpecialDeliveryForm(), first);
        // Refused, with the notice written to the session view's messages.
        QVERIFY(!admin.MainFormCloseQuery(RequestWindowsOpen()));
        QVERIFY(
            s.t.sessionView.messages.last().contains(QStringLiteral("除主窗口外还有其他窗口尚未关闭，请先将其关闭。")));
        first->close();
        // Events queued by the close are handled before asking again, after which closing is
        // allowed.
        QApplication::processEvents();
        QVERIFY(admin.MainFormCloseQuery(RequestWindowsOpen()));
    }
};

QTEST_MAIN(RequestFormsTest)
#include "request_forms_test.moc"
