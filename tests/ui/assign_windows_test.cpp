// The windows of the automatic assignment, offscreen: the unit choice, the pre-delivery dialog
// over the core's model, the docked examinee list, and whole runs through the runner with their
// pauses answered in the docked list.

#include "modal_polling.h"
#include "rules/major_assignment.h"
#include "rules/manual_admission.h"
#include "track_fixture.h"
#include "ui/admin_dialogs.h"
#include "ui/assignment_runner.h"
#include "ui/examinee_choice_list.h"
#include "ui/pre_delivery_dialog.h"
#include "ui/value_dialog.h"

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Puts the examinee into unit tddw as both TDDW and DQTDDW. Without a second major, zydh2 is "  ".
// The name is "考生" plus the number, for example 考生T1, and every other field keeps its default.
Examinee person(const char* ksh, double score, const char* tddw, const char* zydh1, const char* zydh2 = "  ")
{
    Examinee e;
    e.ksh = QString::fromLatin1(ksh);
    e.xm = QStringLiteral("考生") + e.ksh;
    e.tddw = e.dqtddw = QString::fromLatin1(tddw);
    e.zydh1 = QString::fromLatin1(zydh1);
    e.zydh2 = QString::fromLatin1(zydh2);
    e.score = score;
    return e;
}

// The fixture's track plus: unit 002 with a second major, unit 003 whose template adjusts by
// hand only (003/03 excludes restriction class A), unit 004 without a template. Two equal
// examinees compete for the one place of 002/01; in 003 an examinee of class A whose only major
// has no place accepts adjustment.
struct AssignTrack {
    // `t1Admitted`: T1 already holds 002/01.
    explicit AssignTrack(bool t1Admitted = false)
    {
        // The MANUAL template has ZYTJZT '0', which is the unit 003 that adjusts by hand only.
        // Unit 004 names template NOSUCH, which has no T_TDDWCSMB row. Major 003/02 has JHZXS 0,
        // so A1's only major has no place, and 003/03 carries TJSXBZ 'A'.
        t.dm.UnivConn().execScript(QStringLiteral(
            "INSERT INTO T_TDDWCSMB (MBH, MBMC, JZCJZT, JZCJBDS, ZYJBZT, ZYZYJBZT, ZYTJZT, zytj_low_prio, "
            "rank_score_order, rank_code) VALUES ('MANUAL', '手工调剂', '1', 'TDCJ', '2', '2', '0', '0', 1, '');"
            "INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC, CSMBH) VALUES "
            "('1', '5', '1', '003', '夜校', 'MANUAL'), ('1', '5', '1', '004', '函授', 'NOSUCH');"
            "INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYDM, ZYMC, ZYLB, XZNX, JHZXS, TJSXBZ, CSMBH) VALUES "
            "('1', '5', '1', '002', '02', '050202', '俄语', '3', '4', 1, '', '00000'),"
            "('1', '5', '1', '003', '01', '120201', '工商管理', '1', '4', 2, '', '00000'),"
            "('1', '5', '1', '003', '02', '120202', '会计学', '1', '4', 0, '', '00000'),"
            "('1', '5', '1', '003', '03', '120203', '审计学', '1', '4', 1, 'A', '00000');"));
        // T1 and T2 both have 600 points and both want 002/01, which has one place: this is the
        // tie that the runner tests decide in the docked list.
        Examinee t1 = person("T1", 600, "002", "01");
        // With t1Admitted, T1 starts admitted to major 01, so clearingAsksBeforeItChanges has a
        // major to clear.
        if (t1Admitted) {
            t1.kszt = QStringLiteral("1");
            t1.lqzy = QStringLiteral("01");
        }
        t.add(t1);
        t.add(person("T2", 600, "002", "01"));
        t.add(person("A1", 580, "003", "02"));
        t.add(person("N1", 570, "004", "01"));
        // The restriction class is written straight into the database after add, so open reads it
        // along with the rest of the row.
        t.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDD SET ZYSXDM1 = 'A' WHERE KSH = 'A1'"));
        // ks() and the ids from lists are only valid after a successful open, so each test first
        // checks ok.
        ok = t.open();
        if (ok)
            t.ks("A1").TjSxDm[1] = QStringLiteral("A"); // the grid query may leave the column out
        t.dm.TrackState = 1;
        t.dm.LowestReturnPreference = 0;
    }
    // Gives the id that lists uses for the unit code; chooseUnits compares this id with row
    // positions in the unit dialog.
    int unit(const char* code) const { return t.lists.GetCurrentTDDWId(QString::fromLatin1(code)); }
    int major(const char* unitCode, const char* zydh) const
    {
        return t.lists.GetZyId(unit(unitCode), QString::fromLatin1(zydh));
    }
    // KSZT|LQZY of an examinee's row.
    QString row(const char* ksh)
    {
        // Reads the database, not memory. An untouched examinee gives "0| ?", and one admitted to
        // major 01 gives "1|01".
        return t.dm.UnivConn()
            .scalar(
                QStringLiteral("SELECT KSZT || '|' || LQZY FROM T_TDD WHERE KSH = ?1"), { QString::fromLatin1(ksh) })
            .toString();
    }
    // Always in the same order, so two snapshots taken before and after a run compare element by
    // element.
    QStringList rows() { return { row("T1"), row("T2"), row("A1"), row("N1") }; }
    TrackFixture t;
    bool ok = false;
};

// The unit dialog with exactly these units checked, confirmed.
ModalScript::Step chooseUnits(AssignTrack& k, std::initializer_list<const char*> codes)
{
    // The codes are turned into ids when the step is built, not when the dialog opens, so the step
    // can be reused, as clearingAsksBeforeItChanges does.
    std::vector<int> units;
    for (const char* c : codes)
        units.push_back(k.unit(c));
    return [units](QWidget* w) {
        auto* form = qobject_cast<TSelectYTTDDWForm*>(w);
        QVERIFY(form);
        ZyytUnitModel* m = form->model();
        for (int row = 0; row < m->rowCount(); ++row) {
            // Compares the row position with a unit id, so this is only right while the ids equal
            // the dialog's row positions, as with the four units 001–004 here.
            const bool on = std::find(units.begin(), units.end(), row) != units.end();
            // Every row is set, so rows the dialog checks by default are unchecked. For a unit
            // without a template, setData is refused, so such a unit stays unchecked even if it is
            // chosen.
            m->setData(m->index(row, 0), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
        }
        form->accept();
    };
}

void acceptDialog(QWidget* w)
{
    qobject_cast<QDialog*>(w)->accept();
}
void rejectDialog(QWidget* w)
{
    qobject_cast<QDialog*>(w)->reject();
}
// 0 clicks OK, -1 clicks skip, and any other value clicks stop; cancelPathsStoreNothing uses -2.
ModalScript::Step preDelivery(int button)
{
    return [button](QWidget* w) {
        auto* form = qobject_cast<TYTZYListForm*>(w);
        // On failure QVERIFY returns from this lambda only, so the failure is recorded and no
        // button is clicked.
        QVERIFY(form);
        (button == 0 ? form->okButton() : button == -1 ? form->skipButton() : form->stopButton())->click();
    };
}

// The major dialog of an adjustment with this major chosen, confirmed.
ModalScript::Step chooseMajor(int zyId)
{
    return [zyId](QWidget* w) {
        auto* form = dynamic_cast<TSelectZYForm*>(w);
        QVERIFY(form);
        // Picks the target major by its lists id, for example k.major("003", "01").
        form->selectZyId(zyId);
        form->accept();
    };
}

// Goes through the model's setData as the view does, and fails the test if the model refuses the
// change.
void check(TSelectKSForm& list, int row, bool on)
{
    QAbstractItemModel* m = list.model();
    QVERIFY(m->setData(m->index(row, 0), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole));
}

// Looks an examinee up by number, because the tests do not assume the list's row order; gives -1
// if the number is not there.
int rowOf(const TSelectKSForm& list, const QString& ksh)
{
    const auto& entries = list.model()->entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].Ksh == ksh)
            return int(i);
    }
    return -1;
}

// The base score is 600 and the equivalent score is 590; the position text is shown as given,
// either a number or 调剂. detailNote later repeats the 590.
ZyytPauseEntry pauseEntry(const char* ksh, const char* position)
{
    ZyytPauseEntry e;
    e.Ksh = QString::fromLatin1(ksh);
    e.Xm = QStringLiteral("考生") + e.Ksh;
    e.JzCjText = QStringLiteral("600");
    e.ZyXhText = QString::fromUtf8(position);
    e.DxCjText = QStringLiteral("590");
    return e;
}

} // namespace

class AssignWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void unitDialogRefusesUnitsWithoutTemplate()
    {
        // Three rows with ids 0, 1 and 2. Row 1 asks to be checked, but it has no template.
        std::vector<ZyytUnitRow> rows(3);
        for (int i = 0; i < 3; ++i) {
            rows[size_t(i)].Tddw = i;
            rows[size_t(i)].UnitText = QStringLiteral("(00%1)单位").arg(i + 1);
        }
        rows[0].HasTemplate = true;
        rows[0].Checked = true;
        rows[1].HasTemplate = false;
        rows[1].Checked = true; // asked checked, but a unit without template cannot run
        rows[2].HasTemplate = true;
        // The last argument false makes this the run dialog, with three columns; the clearing
        // dialog below passes true and has one column.
        TSelectYTTDDWForm form(rows, 3, zyyt_texts::kRunCaption, zyyt_texts::kRunUnitMessage, 12240, false);
        ZyytUnitModel* m = form.model();
        QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(m->columnCount(), 3);
        QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("未定专业人数"));
        // The model drops the requested check for a row without a template, and it also refuses to
        // be checked later.
        QCOMPARE(m->data(m->index(1, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QVERIFY(!(m->flags(m->index(1, 0)) & Qt::ItemIsUserCheckable));
        QVERIFY(!m->setData(m->index(1, 0), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(m->setData(m->index(2, 0), Qt::Checked, Qt::CheckStateRole));
        // singleShot with delay 0 fires once Execute's event loop is running, so the dialog is
        // accepted from inside Execute.
        QTimer::singleShot(0, &form, &QDialog::accept);
        std::vector<bool> sel;
        QVERIFY(form.Execute(sel));
        // One flag per row: row 0 as it was asked, row 1 dropped, and row 2 checked through
        // setData.
        QCOMPARE(sel, (std::vector<bool> { true, false, true }));

        // Clearing: the unit column only, any unit may be checked; cancel reports false.
        TSelectYTTDDWForm clearing(rows, 3, zyyt_texts::kClearCaption, zyyt_texts::kClearUnitMessage, 12250, true);
        QCOMPARE(clearing.model()->columnCount(), 1);
        // In clearing mode a unit without a template may be checked.
        QVERIFY(clearing.model()->setData(clearing.model()->index(1, 0), Qt::Checked, Qt::CheckStateRole));
        QTimer::singleShot(0, &clearing, &QDialog::reject);
        // A rejected clearing dialog returns false whatever was checked.
        QVERIFY(!clearing.ExecuteClearAllZy(sel));
    }

    void unitDialogOverTheTrack()
    {
        AssignTrack k;
        QVERIFY(k.ok);
        TZYYTDM dm(k.t.dm, k.t.lists, &k.t.templates);
        std::unique_ptr<TSelectYTTDDWForm> form(TSelectYTTDDWForm::forRun(dm));
        QCOMPARE(form->windowTitle(), QStringLiteral("自动分配专业"));
        QCOMPARE(form->message(), QStringLiteral("请选择要为哪几个投档单位的考生自动分配专业。"));
        QCOMPARE(form->helpContext(), 12240);
        ZyytUnitModel* m = form->model();
        // The four units 001 to 004. Row 1 is unit 002, and its count of 2 is T1 and T2, both
        // undetermined.
        QCOMPARE(m->rowCount(), 4);
        QCOMPARE(m->data(m->index(1, 0)).toString(), QStringLiteral("(002)分校"));
        QCOMPARE(m->data(m->index(1, 1)).toString(), QStringLiteral("(PREF)志愿优先"));
        QCOMPARE(m->data(m->index(1, 2)).toInt(), 2);
        // Unit 004 names a template that does not exist, so its template column is empty.
        QCOMPARE(m->data(m->index(3, 1)).toString(), QString());
        // Checked: units with a template and undetermined examinees.
        QTimer::singleShot(0, form.get(), &QDialog::accept);
        std::vector<bool> sel;
        QVERIFY(form->Execute(sel));
        // By default 002 (T1 and T2) and 003 (A1) are checked, and 004, which has no template, is
        // not.
        QCOMPARE(sel, (std::vector<bool> { false, true, true, false }));

        std::unique_ptr<TSelectYTTDDWForm> clearing(TSelectYTTDDWForm::forClearing(dm));
        QCOMPARE(clearing->windowTitle(), QStringLiteral("清空考生专业"));
        QCOMPARE(clearing->helpContext(), 12250);
        QCOMPARE(clearing->model()->columnCount(), 1);
        QTimer::singleShot(0, clearing.get(), &QDialog::accept);
        QVERIFY(clearing->Execute(sel));
        // The clearing dialog starts with nothing checked, so accepting at once gives four false
        // flags.
        QCOMPARE(sel, (std::vector<bool>(4, false)));
    }

    // Every dialog of the admission actions and the assignment has "帮助", opening its topic.
    void everyDialogsHelpButtonOpensItsTopic()
    {
        AssignTrack k;
        QVERIFY(k.ok);
        std::vector<ZyytUnitRow> rows(1);
        rows[0].UnitText = QStringLiteral("(001)单位");
        TYTZYListModel model(k.t.lists, k.unit("002"));
        const std::vector<TKSItem*> none;
        // Each dialog is paired with the help topic it must open; the pre-delivery dialog shares
        // topic 12240 with the run's unit dialog.
        std::vector<std::pair<std::unique_ptr<QDialog>, int>> dialogs;
        dialogs.emplace_back(std::make_unique<TSelectZYForm>(k.t.lists, none), 12260);
        dialogs.emplace_back(std::make_unique<TTDYYForm>(k.t.lists, none), 12270);
        dialogs.emplace_back(std::make_unique<TChangeLQFSForm>(k.t.lists, none), 12280);
        dialogs.emplace_back(std::make_unique<TSelectYTTDDWForm>(
                                 rows, 1, zyyt_texts::kRunCaption, zyyt_texts::kRunUnitMessage, 12240, false),
            12240);
        dialogs.emplace_back(std::make_unique<TSelectYTTDDWForm>(
                                 rows, 1, zyyt_texts::kClearCaption, zyyt_texts::kClearUnitMessage, 12250, true),
            12250);
        dialogs.emplace_back(std::make_unique<TYTZYListForm>(k.t.lists, model), 12240);
        int helped = 0;
        // The help handler is global. It is reset at the end so later tests do not call this
        // lambda, which refers to this test's locals.
        zelmar::setHelpHandler([&](int context) { helped = context; });
        for (const auto& [dialog, topic] : dialogs) {
            auto* help = dialog->findChild<QPushButton*>(QStringLiteral("HelpButton"));
            QVERIFY2(help, qPrintable(dialog->windowTitle()));
            QCOMPARE(help->text(), QStringLiteral("帮助"));
            // Reset before each click, so a dialog whose button does nothing leaves 0 and the
            // check fails, instead of seeing the previous topic.
            helped = 0;
            help->click();
            QCOMPARE(helped, topic);
        }
        zelmar::setHelpHandler({});
    }

    void preDeliveryDialogEditsReachTheModel()
    {
        AssignTrack k;
        QVERIFY(k.ok);
        // A model over unit 002's two majors, 01 and 02.
        TYTZYListModel model(k.t.lists, k.unit("002"));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        TYTZYListForm form(k.t.lists, model);
        QCOMPARE(form.windowTitle(), QStringLiteral("参与投档的专业的信息"));
        QCOMPARE(form.message(), model.Message());
        QVERIFY(form.message().contains(QStringLiteral("和优先顺序")));
        // Unit 002's template adjusts automatically, so rows can be reordered; unit 003, which
        // adjusts by hand, cannot (see preDeliveryRowsStayInPlanOrderWithoutAdjustment).
        QVERIFY(model.Movable());
        QVERIFY(!form.upButton()->isHidden());
        QCOMPARE(form.view()->model()->rowCount(), 2);

        // The value dialog: a negative count is refused and leaves the row; a good one is kept.
        QStringList prompts;
        QString answer;
        // Replaces the value dialog: each edit gets whatever answer holds at that moment, and the
        // fourth argument is ignored.
        form.setAskValue([&](const QString& caption, const QString& prompt, const QString& field, const QString&) {
            prompts << caption + QLatin1Char('|') + prompt + QLatin1Char('|') + field;
            return std::optional<QString>(answer);
        });
        // Kept so the test can show that the refused -1 leaves the count as it was.
        const int before = model.Rows()[0].Yts;
        answer = QStringLiteral("-1");
        QVERIFY(!form.editYts(0));
        // The refusal is reported through the session view, captioned with the same title as the
        // value dialog.
        QCOMPARE(k.t.sessionView.messages.last(), QStringLiteral("输入预投数|预投数输入错误。"));
        QCOMPARE(model.Rows()[0].Yts, before);
        QCOMPARE(prompts.last(), QStringLiteral("输入预投数|") + model.YtsPrompt(0) + QStringLiteral("|预投数:"));
        answer = QStringLiteral("3");
        QVERIFY(form.editYts(0));
        QCOMPARE(model.Rows()[0].Yts, 3);
        QVERIFY(model.Rows()[0].Edited);
        // The changed row is drawn blue.
        const QVariant fg = form.view()->model()->index(0, 1).data(Qt::ForegroundRole);
        // An edited row's cells have foreground colour 0,0,224.
        QCOMPARE(fg.value<QBrush>().color(), QColor(0, 0, 224));

        // "下移" moves the current row and the selection follows; the numbers stay 1..n.
        const int first = model.Rows()[0].ZyId;
        form.view()->setCurrentIndex(form.view()->model()->index(0, 0));
        QVERIFY(form.downButton()->isEnabled());
        form.downButton()->click();
        QCOMPARE(model.Rows()[1].ZyId, first);
        QCOMPARE(form.view()->currentIndex().row(), 1);
        // With two rows, the current row 1 is the last, so 下移 is disabled.
        QVERIFY(!form.downButton()->isEnabled());
        // After the move, the position column is renumbered, so row 0 shows 1 again.
        QCOMPARE(form.view()->model()->index(0, TYTZYListModel::ColXh).data().toString(), QStringLiteral("1"));
        form.upButton()->click();
        QCOMPARE(model.Rows()[0].ZyId, first);

        // The default value dialog: caption, prompt and field as given, the typed count kept.
        TYTZYListForm plain(k.t.lists, model);
        {
            const QString prompt = model.YtsPrompt(1);
            ModalScript script { [prompt](QWidget* w) {
                auto* ask = qobject_cast<TKVInputValuesForm*>(w);
                QVERIFY(ask);
                QCOMPARE(ask->windowTitle(), QStringLiteral("输入预投数"));
                QCOMPARE(ask->message(), prompt);
                auto* edit = qobject_cast<QLineEdit*>(ask->editor(0));
                QVERIFY(edit);
                edit->setText(QStringLiteral("4"));
                ask->accept();
            } };
            QVERIFY(plain.editYts(1));
            // done() confirms that the dialog really opened and its step ran.
            QVERIFY(script.done());
        }
        QCOMPARE(model.Rows()[1].Yts, 4);

        // The three answers.
        const std::pair<QPushButton*, PreDeliveryAnswer> buttons[] = { { form.okButton(), PreDeliveryAnswer::Confirm },
            { form.skipButton(), PreDeliveryAnswer::SkipUnit }, { form.stopButton(), PreDeliveryAnswer::StopRun } };
        for (const auto& [button, result] : buttons) {
            QTimer::singleShot(0, button, &QPushButton::click);
            QCOMPARE(form.Execute(), result);
        }
    }

    void preDeliveryRowsStayInPlanOrderWithoutAdjustment()
    {
        AssignTrack k;
        QVERIFY(k.ok);
        TYTZYListModel model(k.t.lists, k.unit("003"));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        TYTZYListForm form(k.t.lists, model);
        // In unit 003 the order is fixed: the move buttons are hidden, and moveCurrent(1) leaves
        // row 0 where it was.
        QVERIFY(!model.Movable());
        QVERIFY(!form.message().contains(QStringLiteral("和优先顺序")));
        QVERIFY(form.upButton()->isHidden());
        QVERIFY(form.downButton()->isHidden());
        const int first = model.Rows()[0].ZyId;
        form.view()->setCurrentIndex(form.view()->model()->index(0, 0));
        form.moveCurrent(1);
        QCOMPARE(model.Rows()[0].ZyId, first);
    }

    void dockedListCountRules_data()
    {
        QTest::addColumn<int>("rule");
        QTest::addColumn<QList<int>>("checks"); // rows checked, in order
        QTest::addColumn<QList<bool>>("enabled"); // after nothing, then after each check
        // CheckCount 1 means exactly one. Nothing checked is off, row 0 checked is on, and rows 0
        // and 1 checked is off again.
        QTest::newRow("exactly one") << 1 << QList<int> { 0, 1 } << QList<bool> { false, true, false };
        // kAtLeastOne is off until the first check and then stays on.
        QTest::newRow("at least one") << int(TSelectKSForm::kAtLeastOne) << QList<int> { 2, 0 }
                                      << QList<bool> { false, true, true };
        QTest::newRow("always") << int(TSelectKSForm::kAlwaysEnabled) << QList<int> { 1 } << QList<bool> { true, true };
        // CheckCount 0 means exactly none: the button is on at first and goes off after one check.
        QTest::newRow("exactly none") << 0 << QList<int> { 1 } << QList<bool> { true, false };
    }
    void dockedListCountRules()
    {
        QFETCH(int, rule);
        QFETCH(QList<int>, checks);
        QFETCH(QList<bool>, enabled);
        AssignTrack k;
        QVERIFY(k.ok);
        TSelectKSForm list(k.t.lists);
        for (const char* ksh : { "T1", "T2", "A1" })
            list.AddKs(pauseEntry(ksh, "1"));
        int confirmed = 0;
        TSelectKSForm::ShowParams p;
        p.CheckCount = rule;
        p.OnConfirm = [&] { ++confirmed; };
        QVERIFY(list.ShowKsList(p));
        QCOMPARE(list.confirmButton()->isEnabled(), enabled[0]);
        for (int i = 0; i < checks.size(); ++i) {
            check(list, checks[i], true);
            QCOMPARE(list.confirmButton()->isEnabled(), enabled[i + 1]);
        }
        list.confirmButton()->click();
        // click() does nothing on a disabled button, so OnConfirm runs only if the last state was
        // enabled.
        QCOMPARE(confirmed, enabled.last() ? 1 : 0);
    }

    void dockedListModesAndButtons()
    {
        AssignTrack k;
        QVERIFY(k.ok);
        TSelectKSForm list(k.t.lists);
        QAbstractItemModelTester tester(list.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(list.showHideAction()->text(), QStringLiteral("考生相关操作提示信息"));
        TSelectKSForm::ShowParams p;
        // With no entries, ShowKsList returns false and the list stays hidden.
        QVERIFY(!list.ShowKsList(p)); // nothing to show
        QVERIFY(list.isHidden());

        // Assignment mode: the score columns, check buttons, the detail note.
        list.AddKs(pauseEntry("T1", "调剂"));
        list.AddKs(pauseEntry("T2", "2"));
        list.AddKs(pauseEntry("A1", "1"));
        bool cancelled = false;
        p.Caption = QStringLiteral("选择考生");
        // CheckCount 2: the confirm button is enabled only when exactly two rows are checked.
        p.CheckCount = 2;
        p.ConfirmCaption = QStringLiteral("预录所选考生");
        p.Message = QStringLiteral("请自行选择。");
        p.HelpContext = 2140;
        p.OnConfirm = [] {};
        p.OnCancel = [&] { cancelled = true; };
        QVERIFY(list.ShowKsList(p));
        QVERIFY(!list.isHidden());
        QCOMPARE(list.windowTitle(), QStringLiteral("选择考生"));
        QCOMPARE(list.message(), QStringLiteral("请自行选择。"));
        QCOMPARE(list.confirmButton()->text(), QStringLiteral("预录所选考生"));
        QVERIFY(!list.view()->isColumnHidden(SelectKsModel::ColDxCj));
        QVERIFY(list.view()->isColumnHidden(SelectKsModel::ColBz));
        QCOMPARE(
            list.model()->headerData(SelectKsModel::ColZyXh, Qt::Horizontal).toString(), QStringLiteral("专业序号"));
        QCOMPARE(list.model()->index(0, SelectKsModel::ColZyXh).data().toString(), QStringLiteral("调剂"));
        // Row 1 is T2: its position text "2" and equivalent score "590" are filled into the note.
        QCOMPARE(list.detailNote(1), QStringLiteral("自动分配专业:  当前专业序号: 2  相应的等效基准成绩: 590"));
        QString shown;
        list.setDetailHandler([&](const QString& ksh, const QString& note) { shown = ksh + QLatin1Char('|') + note; });
        // A double click on any column of row 2 passes A1's number and note to the detail handler.
        emit list.view()->doubleClicked(list.model()->index(2, 1));
        QCOMPARE(shown, QStringLiteral("A1|自动分配专业:  当前专业序号: 1  相应的等效基准成绩: 590"));
        int helped = 0;
        zelmar::setHelpHandler([&](int context) { helped = context; });
        list.helpButton()->click();
        zelmar::setHelpHandler({});
        QCOMPARE(helped, 2140);

        check(list, 0, true);
        // Row 0 was checked, so inverting leaves rows 1 and 2 checked; that is exactly two, and
        // the button is enabled.
        list.invertButton()->click();
        QCOMPARE(list.GetKsListByCheckState(true), (std::vector<int> { 1, 2 }));
        QCOMPARE(list.GetKsListByCheckState(false), (std::vector<int> { 0 }));
        QVERIFY(list.confirmButton()->isEnabled());
        list.checkAllButton()->click();
        QCOMPARE(list.model()->checkedCount(), 3);
        // All three checked breaks the rule of exactly two, so the button is disabled.
        QVERIFY(!list.confirmButton()->isEnabled());

        // "取消" empties and hides the list and tells the waiting side.
        list.cancelButton()->click();
        QVERIFY(cancelled);
        QVERIFY(!list.hasEntries());
        QVERIFY(list.isHidden());

        // Note mode without checking: the note column, no check buttons, every entry returned;
        // without a handler the confirmation button is hidden.
        list.AddKs(k.t.ks("T1"), QStringLiteral("考生被锁定"));
        TSelectKSForm::ShowParams n;
        n.Mode = TSelectKSForm::ListMode::Note;
        n.Checking = false;
        QVERIFY(list.ShowKsList(n));
        QVERIFY(list.view()->isColumnHidden(SelectKsModel::ColJzCj));
        QVERIFY(!list.view()->isColumnHidden(SelectKsModel::ColBz));
        QVERIFY(list.checkAllButton()->isHidden());
        QVERIFY(list.confirmButton()->isHidden());
        QVERIFY(!list.model()->data(list.model()->index(0, 0), Qt::CheckStateRole).isValid());
        // Without checking, asking for the checked entries returns every entry.
        QCOMPARE(list.GetKsListByCheckState(true), (std::vector<int> { 0 }));
        QCOMPARE(list.detailNote(0), QStringLiteral("考生被锁定"));
    }

    void dockedListAnswersTheManualActionsOnce()
    {
        AssignTrack k;
        QVERIFY(k.ok);
        TSelectKSForm list(k.t.lists);
        ExamineeListRequest r;
        r.Caption = admin_texts::kRestrictedCaption;
        r.Message = admin_texts::kRestrictedMessage;
        r.ConfirmButton = admin_texts::kRestrictedButton;
        r.CheckBoxes = true;
        // CheckBoxes is set, yet the request shows in note mode, where the confirm button is
        // always enabled.
        r.Entries = { { &k.t.ks("T1"), admin_texts::kConditionNote }, { &k.t.ks("T2"), admin_texts::kStateNote } };
        std::vector<std::optional<std::vector<bool>>> answers;
        std::vector<bool> afterHook;
        list.Show(r, [&](const std::optional<std::vector<bool>>& a) { answers.push_back(a); });
        // The after-answer hook is installed after Show and still runs for the answer to that
        // request.
        list.setAfterPrompterAnswer([&](bool reshown) { afterHook.push_back(reshown); });
        QVERIFY(list.prompterWaiting());
        QCOMPARE(list.mode(), TSelectKSForm::ListMode::Note);
        QVERIFY(list.confirmButton()->isEnabled()); // always enabled in note mode
        check(list, 1, true);
        list.confirmButton()->click();
        list.confirmButton()->click(); // a second click finds nothing waiting
        QCOMPARE(answers.size(), size_t(1));
        // The flags follow entry order: only row 1, T2, was checked.
        QCOMPARE(*answers[0], (std::vector<bool> { false, true }));
        // false: the answer did not show a new request.
        QCOMPARE(afterHook, (std::vector<bool> { false }));
        QVERIFY(!list.hasEntries());

        // Cancelled: answered with nothing; an answer that asks again is reported as such.
        list.Show(r, [&](const std::optional<std::vector<bool>>& a) {
            answers.push_back(a);
            list.Show(r, [&](const std::optional<std::vector<bool>>& b) { answers.push_back(b); });
        });
        list.setAfterPrompterAnswer([&](bool reshown) { afterHook.push_back(reshown); });
        list.cancelButton()->click();
        QCOMPARE(answers.size(), size_t(2));
        // A cancel answers with an empty optional.
        QVERIFY(!answers[1]);
        QCOMPARE(afterHook.back(), true);
        QVERIFY(list.prompterWaiting());
        QVERIFY(!list.isHidden());

        // Emptied by its owner: the waiting answer is dropped, never called.
        list.Clear();
        QVERIFY(!list.prompterWaiting());
        list.cancelButton()->click();
        QCOMPARE(answers.size(), size_t(2));
    }

    void tieIsDecidedInTheDockedListAndTheRunFinishes()
    {
        AssignTrack k;
        QVERIFY(k.ok);
        QMainWindow window;
        TAdminMainDM admin(k.t.dm, k.t.lists, &k.t.templates);
        AssignmentRunner runner(k.t.dm, k.t.lists, &k.t.templates, &admin, &window);
        // The manual actions ask their questions in the runner's own docked list, so both kinds of
        // pause share one widget.
        admin.setExamineeList(runner.selectKsForm());
        QSignalSpy finished(&runner, &AssignmentRunner::finished);
        TSelectKSForm& list = *runner.selectKsForm();
        QCOMPARE(window.dockWidgetArea(&list), Qt::BottomDockWidgetArea);

        // Units 002 and 003 (the default choice); 002's dialog confirmed.
        ModalScript script { acceptDialog, preDelivery(0) };
        runner.Execute();
        QVERIFY(script.done());
        QCOMPARE(runner.lastStatus(), ZyytStatus::NeedsDecision);
        QCOMPARE(list.windowTitle(), QStringLiteral("选择考生"));
        QCOMPARE(list.confirmButton()->text(), QStringLiteral("预录所选考生"));
        QCOMPARE(list.helpContext(), 2140);
        // One place in 002/01, so exactly one of the two tied examinees must be checked.
        QCOMPARE(list.checkCount(), 1);
        QVERIFY(list.message().startsWith(QStringLiteral("现在有 2 个等效基准成绩相同而且当前处理专业均为 002-01")));
        QCOMPARE(list.model()->rowCount(), 2);
        QVERIFY(!list.isHidden());
        QCOMPARE(k.row("T1"), QStringLiteral("0| ?")); // nothing of the tie written yet
        QCOMPARE(finished.count(), 0);

        // A question of the manual actions takes the list meanwhile; once it is answered the
        // tie comes back.
        ExamineeListRequest other;
        other.Caption = admin_texts::kInvalidCaption;
        other.ConfirmButton = admin_texts::kInvalidButton;
        other.Entries = { { &k.t.ks("N1"), admin_texts::kLockedNote } };
        bool otherAnswered = false;
        // The manual action's question replaces the tie; cancelling it answers the question and
        // brings the tie back with its two rows.
        list.Show(other, [&](const std::optional<std::vector<bool>>&) { otherAnswered = true; });
        QCOMPARE(list.windowTitle(), admin_texts::kInvalidCaption);
        list.cancelButton()->click();
        QVERIFY(otherAnswered);
        QCOMPARE(list.windowTitle(), QStringLiteral("选择考生"));
        QCOMPARE(list.model()->rowCount(), 2);
        QVERIFY(!list.isHidden());

        // Both checked: the count rule keeps the button off.
        check(list, 0, true);
        check(list, 1, true);
        // Two checked breaks the rule of exactly one.
        QVERIFY(!list.confirmButton()->isEnabled());
        // Unchecking T1 by number leaves only T2 checked, without assuming the row order.
        check(list, rowOf(list, QStringLiteral("T1")), false);

        // T2 takes the place; the run goes on to 003 and stops at its manual adjustment. 003's
        // dialog opens over an emptied list: 002's tie is no longer the question.
        bool tieShownBehind = true;
        // This step records whether the list was emptied by the time 003's pre-delivery dialog
        // opened.
        ModalScript next { [&](QWidget* w) {
            tieShownBehind = list.hasEntries() || list.isVisible();
            preDelivery(0)(w);
        } };
        list.confirmButton()->click();
        QVERIFY(next.done());
        QVERIFY(!tieShownBehind);
        QCOMPARE(k.row("T2"), QStringLiteral("1|01"));
        QCOMPARE(k.t.ks("T2").LqZyId, k.major("002", "01"));
        // T1 loses 002/01 and is admitted to 002/02, which has one place.
        QCOMPARE(k.row("T1"), QStringLiteral("1|02")); // the loser is adjusted into 002/02
        QCOMPARE(runner.lastStatus(), ZyytStatus::NeedsDecision);
        // Unit 003 adjusts by hand and A1's only major, 003/02, has no place, so the list now asks
        // for a manual adjustment.
        QCOMPARE(list.windowTitle(), QStringLiteral("待调剂考生"));
        QCOMPARE(list.confirmButton()->text(), QStringLiteral("调剂所选考生"));
        QCOMPARE(list.message(),
            QStringLiteral("在专业投档过程中发现 1 个考生需要由您来手工进行专业调剂。您可以选中一个或几个考生，"
                           "单击“调剂所选考生”对其进行调剂。"));
        // Nothing is checked yet, so confirm is disabled until at least one examinee is chosen.
        QVERIFY(!list.confirmButton()->isEnabled());
        check(list, 0, true);

        // Adjusted by hand into 003/01: the run resumes to its end.
        const int target = k.major("003", "01");
        ModalScript adjust { chooseMajor(target) };
        list.confirmButton()->click();
        QVERIFY(adjust.done());
        QCOMPARE(k.row("A1"), QStringLiteral("1|01"));
        QCOMPARE(runner.lastStatus(), ZyytStatus::Done);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!list.hasEntries());
        QVERIFY(list.isHidden());
        QVERIFY(!runner.isWaiting());
        // Unit 004 was not among the units checked by default.
        QCOMPARE(k.row("N1"), QStringLiteral("0| ?")); // unit 004 was never chosen
    }

    void adjustmentAskedAgainByTheManualChangeResumesAfterItsAnswer()
    {
        AssignTrack k;
        QVERIFY(k.ok);
        QMainWindow window;
        TAdminMainDM admin(k.t.dm, k.t.lists, &k.t.templates);
        AssignmentRunner runner(k.t.dm, k.t.lists, &k.t.templates, &admin, &window);
        admin.setExamineeList(runner.selectKsForm());
        QSignalSpy finished(&runner, &AssignmentRunner::finished);
        TSelectKSForm& list = *runner.selectKsForm();
        {
            ModalScript script { chooseUnits(k, { "003" }), preDelivery(0) };
            runner.Execute();
            QVERIFY(script.done());
        }
        // 003/03 excludes class A, and A1 has class A, so changing him there triggers the
        // restricted question.
        const int target = k.major("003", "03");
        // Used twice: after a cancelled restricted question the run shows A1 again in the
        // adjustment list.
        auto adjustTo = [&] {
            QCOMPARE(list.windowTitle(), QStringLiteral("待调剂考生"));
            check(list, 0, true);
            ModalScript adjust { chooseMajor(target) };
            list.confirmButton()->click();
            QVERIFY(adjust.done());
        };

        // 003/03 excludes his class: the change asks in the same list, in note mode.
        adjustTo();
        // The run waits on the manual change's question, and A1's row is not written yet.
        QCOMPARE(runner.lastStatus(), ZyytStatus::WaitingForChange);
        QCOMPARE(list.windowTitle(), admin_texts::kRestrictedCaption);
        QCOMPARE(list.mode(), TSelectKSForm::ListMode::Note);
        QCOMPARE(list.model()->rowCount(), 1);
        QVERIFY(list.model()->entries()[0].Note.contains(QStringLiteral("受限")));
        QCOMPARE(k.row("A1"), QStringLiteral("0| ?"));

        // Its question cancelled: nothing changes and the run shows him again.
        list.cancelButton()->click();
        QCOMPARE(k.row("A1"), QStringLiteral("0| ?"));
        // The cancel ends the change only: the run is back to waiting for an adjustment decision,
        // and nothing has finished.
        QCOMPARE(runner.lastStatus(), ZyytStatus::NeedsDecision);
        QCOMPARE(finished.count(), 0);

        // Confirmed with him checked: changed anyway, and the run finishes.
        adjustTo();
        QCOMPARE(list.windowTitle(), admin_texts::kRestrictedCaption);
        check(list, 0, true);
        list.confirmButton()->click();
        // Confirmed in note mode, the change is written despite the restriction: admitted to 03.
        QCOMPARE(k.row("A1"), QStringLiteral("1|03"));
        QCOMPARE(runner.lastStatus(), ZyytStatus::Done);
        QCOMPARE(finished.count(), 1);
        QVERIFY(list.isHidden());
        QVERIFY(!list.prompterWaiting());
    }

    void failedWriteBackReloadsTheTrack()
    {
        AssignTrack k;
        QVERIFY(k.ok);
        // The trigger aborts every update of KSZT with the text 'disk full', so writing back the
        // tie's answer fails.
        k.t.dm.UnivConn().execScript(QStringLiteral("CREATE TRIGGER refuse_write BEFORE UPDATE OF KSZT ON T_TDD "
                                                    "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
        QMainWindow window;
        TAdminMainDM admin(k.t.dm, k.t.lists, &k.t.templates);
        AssignmentRunner runner(k.t.dm, k.t.lists, &k.t.templates, &admin, &window);
        QSignalSpy finished(&runner, &AssignmentRunner::finished);
        TSelectKSForm& list = *runner.selectKsForm();
        {
            ModalScript script { chooseUnits(k, { "002" }), preDelivery(0) };
            runner.Execute();
            QVERIFY(script.done());
        }
        check(list, rowOf(list, QStringLiteral("T2")), true);
        list.confirmButton()->click();
        // The failed write ends the run as Failed, with one finished signal and the trigger's text
        // in the last message.
        QCOMPARE(runner.lastStatus(), ZyytStatus::Failed);
        QCOMPARE(finished.count(), 1);
        QVERIFY(k.t.sessionView.messages.last().contains(QStringLiteral("disk full")));
        // Reloaded: memory follows the database again, nobody is pre-admitted.
        QVERIFY(k.t.lists.IsOpen());
        // After the reload, memory matches the database again: the track is open, the reload flag
        // is cleared, and nobody is marked pre-admitted.
        QVERIFY(!k.t.dm.TrackNeedsReload);
        QCOMPARE(k.t.ks("T2").KsZt, 0);
        QCOMPARE(k.t.ks("T1").KsZt, 0);
        QCOMPARE(k.row("T2"), QStringLiteral("0| ?"));
        QVERIFY(list.isHidden());
        QVERIFY(!runner.isWaiting());
    }

    void reloadWhileWaitingEndsTheRunWithoutChanges()
    {
        AssignTrack k;
        QVERIFY(k.ok);
        QMainWindow window;
        TAdminMainDM admin(k.t.dm, k.t.lists, &k.t.templates);
        AssignmentRunner runner(k.t.dm, k.t.lists, &k.t.templates, &admin, &window);
        admin.setExamineeList(runner.selectKsForm());
        QSignalSpy finished(&runner, &AssignmentRunner::finished);
        TSelectKSForm& list = *runner.selectKsForm();
        {
            ModalScript script { chooseUnits(k, { "003" }), preDelivery(0) };
            runner.Execute();
            QVERIFY(script.done());
        }
        QCOMPARE(list.windowTitle(), QStringLiteral("待调剂考生"));

        // The examinee files reloaded behind the list's back (the items of the pause are gone):
        // the answer finds the examinees by number, and the core refuses to go on.
        k.t.dm.ChangeCurrTDDKlJhxz(QStringLiteral("5"), QStringLiteral("1"));
        QVERIFY(k.t.lists.IsOpen());
        k.t.dm.TrackState = 1;
        check(list, 0, true);
        const int target = k.major("003", "01");
        {
            ModalScript adjust { chooseMajor(target) };
            list.confirmButton()->click();
            QVERIFY(adjust.done());
        }
        // The core notices the reload and stops the run, with a message containing 重新载入, and
        // writes nothing for A1.
        QCOMPARE(runner.lastStatus(), ZyytStatus::Stopped);
        QVERIFY(k.t.sessionView.messages.last().contains(QStringLiteral("重新载入")));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(k.row("A1"), QStringLiteral("0| ?"));
        QVERIFY(list.isHidden());

        // The track closing with a run waiting drops it; a new run starts from scratch.
        {
            ModalScript script { chooseUnits(k, { "003" }), preDelivery(0) };
            runner.Execute();
            QVERIFY(script.done());
        }
        QVERIFY(runner.isWaiting());
        // TrackClosing drops the waiting run and empties the list; the next Execute starts from
        // the beginning and pauses at A1 again.
        runner.TrackClosing();
        QVERIFY(!runner.isWaiting());
        QVERIFY(list.isHidden());
        QVERIFY(!list.hasEntries());
        {
            ModalScript script { chooseUnits(k, { "003" }), preDelivery(0) };
            runner.Execute();
            QVERIFY(script.done());
        }
        QCOMPARE(list.windowTitle(), QStringLiteral("待调剂考生"));
        QCOMPARE(list.model()->entries()[0].Ksh, QStringLiteral("A1"));
    }

    void cancelPathsStoreNothing()
    {
        AssignTrack k;
        QVERIFY(k.ok);
        // Snapshot of the database rows, compared after each cancel path.
        const QStringList before = k.rows();
        QMainWindow window;
        TAdminMainDM admin(k.t.dm, k.t.lists, &k.t.templates);
        AssignmentRunner runner(k.t.dm, k.t.lists, &k.t.templates, &admin, &window);
        TSelectKSForm& list = *runner.selectKsForm();

        // The unit dialog cancelled; then each unit skipped; then the run stopped at the first.
        {
            // A rejected unit dialog ends the run before any pre-delivery dialog opens.
            ModalScript script { rejectDialog };
            runner.Execute();
            QVERIFY(script.done());
        }
        {
            // The default choice is two units, 002 and 003, so there are two pre-delivery dialogs,
            // each skipped, and the run still ends Done.
            ModalScript script { acceptDialog, preDelivery(-1), preDelivery(-1) };
            runner.Execute();
            QVERIFY(script.done());
            QCOMPARE(runner.lastStatus(), ZyytStatus::Done);
        }
        {
            ModalScript script { acceptDialog, preDelivery(-2) };
            runner.Execute();
            QVERIFY(script.done());
            // Either status is accepted when the run is stopped at the first unit.
            QVERIFY(runner.lastStatus() == ZyytStatus::Done || runner.lastStatus() == ZyytStatus::Stopped);
        }
        QCOMPARE(k.rows(), before);
        QVERIFY(!list.hasEntries());

        // The tie's list cancelled: the run ends, the tied examinees stay undetermined.
        {
            ModalScript script { acceptDialog, preDelivery(0) };
            runner.Execute();
            QVERIFY(script.done());
        }
        QCOMPARE(list.windowTitle(), QStringLiteral("选择考生"));
        // Created here, so it counts only the finished signal caused by this cancel.
        QSignalSpy finished(&runner, &AssignmentRunner::finished);
        list.cancelButton()->click();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!runner.isWaiting());
        QVERIFY(list.isHidden());
        QCOMPARE(k.rows(), before);
        // Memory also keeps T1 undetermined, not just the database.
        QCOMPARE(k.t.ks("T1").KsZt, 0);

        // The adjustment's major dialog cancelled: nothing changes and the list stays.
        {
            ModalScript script { chooseUnits(k, { "003" }), preDelivery(0) };
            runner.Execute();
            QVERIFY(script.done());
        }
        QCOMPARE(list.windowTitle(), QStringLiteral("待调剂考生"));
        check(list, 0, true);
        {
            // A rejected major dialog leaves the runner waiting, with A1 still in the list.
            ModalScript script { rejectDialog };
            list.confirmButton()->click();
            QVERIFY(script.done());
        }
        QVERIFY(runner.isWaiting());
        QVERIFY(!list.isHidden());
        QCOMPARE(list.model()->rowCount(), 1);
        QCOMPARE(k.row("A1"), QStringLiteral("0| ?"));
    }

    void clearingAsksBeforeItChanges()
    {
        // T1 starts admitted to 002/01, so there is something for the clearing to remove.
        AssignTrack k(true);
        QVERIFY(k.ok);
        QMainWindow window;
        AssignmentRunner runner(k.t.dm, k.t.lists, &k.t.templates, nullptr, &window);
        QStringList asked;
        bool yes = false;
        // Replaces the confirmation question: the first pass answers no, and the clearing must
        // leave T1 as "1|01".
        runner.setConfirm([&](const QString& caption, const QString& text) {
            asked << caption + QLatin1Char('|') + text;
            return yes;
        });
        // One step holds unit 002's id in its capture and is used for both passes.
        const ModalScript::Step chooseUnit002 = chooseUnits(k, { "002" });
        {
            ModalScript script { chooseUnit002 };
            runner.ExecuteClearAllZy();
            QVERIFY(script.done());
        }
        QCOMPARE(asked,
            QStringList { QStringLiteral("清空考生专业|本操作将清空所选投档单位的所有考生的预录专业。\r\n继续吗？") });
        QCOMPARE(k.row("T1"), QStringLiteral("1|01"));
        yes = true;
        {
            ModalScript script { chooseUnit002 };
            runner.ExecuteClearAllZy();
            QVERIFY(script.done());
        }
        // After a yes, T1's major is cleared and he is back to undetermined.
        QCOMPARE(k.row("T1"), QStringLiteral("0| ?"));
    }
};

QTEST_MAIN(AssignWindowsTest)
#include "assign_windows_test.moc"
