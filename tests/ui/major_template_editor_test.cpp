// The major template editor's window over scripted dialogs: the texts and the
// enabling of the condition buttons, a condition added and a major checked and
// saved, a free condition the compiler refuses (the Part's text with the reason
// under it, the edits kept), the default template that cannot be deleted, and
// the question when the window closes with edits. The plan-item model passes
// QAbstractItemModelTester. With ZELMAR_SCREENSHOT_DIR set the window is saved
// at 1024x768 and 1366x768.

#include "track_fixture.h"
#include "ui/major_template_editor.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Keeps every message in shown and every question in asked, each as "caption|text", and answers
// each question with answer, which stays false unless a test sets it; editsSavesAndRefuses leaves
// it false, so the close-with-edits question is answered no.
struct ScriptedPrompter : MessagePrompter {
    QStringList shown, asked;
    bool answer = false;
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        shown << caption + QLatin1Char('|') + text;
    }
    bool confirm(const QString& caption, const QString& text, MessageIcon) override
    {
        asked << caption + QLatin1Char('|') + text;
        return answer;
    }
};

// Each dialog answers only when the test has filled the matching optional, and otherwise reports a
// cancel by returning false with its argument untouched; ExecuteRankPerm always cancels and Init
// ignores the lists it gets.
struct ScriptedDialogs : TemplateDialogs {
    std::optional<ConditionChoice> condition;
    std::optional<ExtraComparison> comparison;
    std::optional<QString> expression;
    // Holds the ConditionChoice exactly as the form passed it to SelectCondition, before any
    // scripted answer overwrites it, so a test can check what a new condition was offered.
    ConditionChoice offeredLast;
    void Init(const TemplateDialogLists&) override { }
    bool ExecuteScoreExpr(QString& e) override { return answer(e); }
    bool ExecuteCondExpr(QString& e) override { return answer(e); }
    bool ExecuteRankPerm(QString&) override { return false; }
    bool SelectCondition(ConditionChoice& c) override
    {
        offeredLast = c;
        if (!condition)
            return false;
        c.kindIndex = condition->kindIndex;
        c.selection = condition->selection;
        // An empty minima in the scripted choice keeps the minima the form offered instead of
        // clearing them.
        c.minima = condition->minima.empty() ? c.minima : condition->minima;
        return true;
    }
    bool SetExtraComparison(ExtraComparison& c) override
    {
        if (!comparison)
            return false;
        c = *comparison;
        return true;
    }
    // Both expression dialogs share this: it copies the scripted expression into e and accepts, or
    // cancels when none is set.
    bool answer(QString& e)
    {
        if (!expression)
            return false;
        e = *expression;
        return true;
    }
};

} // namespace

class MajorTemplateEditorTest : public QObject {
    Q_OBJECT

private slots:
    void editsSavesAndRefuses()
    {
        TrackFixture t;
        t.add({ QStringLiteral("K1"), QStringLiteral("一"), QStringLiteral("001"), QStringLiteral("001"),
            QStringLiteral("01"), QStringLiteral("1") });
        // A known TDCJ and a ZYHG value that no save produces, so a later read of ZYHG || ZYYTFJCJ
        // can only match if the save rewrote both.
        t.dm.UnivConn().execScript(QStringLiteral("UPDATE T_TDD SET TDCJ = 600, ZYHG = 'x';"));
        QVERIFY(t.open());
        QVERIFY(!t.templates.SetTJDMRec());
        ScriptedPrompter prompter;
        ScriptedDialogs dialogs;
        TZYCSMBEditForm form(t.dm, t.templates, nullptr, &prompter, &dialogs);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The tester stays alive for the whole test and checks the plan-item model after every
        // change, including the later setData and the reload after the save, reporting any breach
        // as a QtTest failure.
        QAbstractItemModelTester tester(form.planItemModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(form.windowTitle(), QStringLiteral("专业参数模板编辑器"));
        // The menu bar the unit template editor has too, with this window's help topic.
        const QList<QAction*> menus = form.menuBar()->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->text(), QStringLiteral("文件(&F)"));
        QCOMPARE(menus[0]->menu()->actions().value(0)->text(), QStringLiteral("新建模板..."));
        int topic = 0;
        // Replacing showHelp with a recorder lets the first item of the second menu be triggered
        // without opening help; the recorded topic must equal the form's kHelpContext.
        form.showHelp = [&topic](int t) { topic = t; };
        menus[1]->menu()->actions().value(0)->trigger();
        QCOMPARE(topic, TZYCSMBEditForm::kHelpContext);
        QCOMPARE(form.comparisonText()->text(), QStringLiteral("无"));
        QVERIFY(form.maskedRankGroup()->isHidden()); // not in rank mode
        // The form opens on template 00000, the default one, whose button text begins with its
        // number in brackets.
        QVERIFY(form.templateButton()->text().startsWith(QStringLiteral("(00000)")));
        QVERIFY(!form.modifyButton()->isEnabled());
        QVERIFY(!form.deleteButton()->isEnabled());
        // The default template's majors cannot be unchecked.
        QVERIFY(!(form.planItemModel()->flags(form.planItemModel()->index(0, 0)) & Qt::ItemIsEnabled));

        // A new template, a condition and a major for it.
        form.askNewName = [](const QStringList& held) -> std::optional<NewTemplateName> {
            if (held.contains(QStringLiteral("M1"), Qt::CaseInsensitive))
                return std::nullopt;
            return NewTemplateName { QStringLiteral("M1"), QStringLiteral("机械类") };
        };
        form.NewTemplate();
        QCOMPARE(form.editor().CurrentMBH(), QStringLiteral("M1"));
        // The scripted choice uses the kind index that the templates report for the code "01", so
        // the new condition lands on that kind.
        const int sex = t.templates.GetTJId(QStringLiteral("01"));
        dialogs.condition = ConditionChoice {};
        dialogs.condition->kindIndex = sex;
        dialogs.condition->selection = QStringLiteral("01");
        form.AddCondition();
        // A new condition is offered with its kind still selectable and no kind chosen yet, which
        // is what kindIndex -1 means here.
        QVERIFY(dialogs.offeredLast.kindSelectable);
        QCOMPARE(dialogs.offeredLast.kindIndex, -1);
        QCOMPARE(form.conditionList()->topLevelItemCount(), 1);
        QCOMPARE(form.conditionList()->topLevelItem(0)->text(0), QStringLiteral("性别 (XBDM)"));
        QCOMPARE(form.conditionList()->topLevelItem(0)->text(1), QStringLiteral("2女 "));
        form.conditionList()->setCurrentItem(form.conditionList()->topLevelItem(0));
        QVERIFY(form.modifyButton()->isEnabled());
        // On M1 the first major is checkable, unlike under the default template, and checking it
        // assigns that major to the template being edited.
        QVERIFY(form.planItemModel()->setData(form.planItemModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole));
        dialogs.comparison = ExtraComparison { 4, -1, QStringLiteral("XBDM = \"1\"") };
        form.EditComparison();
        QCOMPARE(form.comparisonText()->text(), QStringLiteral("特征表达式 XBDM = \"1\" 成立者优先"));

        // A free condition the compiler refuses: the Part's text, the reason under
        // it, nothing stored.
        form.freeConditionEdit()->setText(QStringLiteral("TDCJ > 1; DROP TABLE T_TDD"));
        QVERIFY(!form.SaveTemplate());
        QCOMPARE(prompter.shown.size(), 1);
        QVERIFY(prompter.shown[0].startsWith(QStringLiteral("保存|其他限制表达式有错！\r\n\r\n")));
        QCOMPARE(t.dm.UnivConn()
                     .scalar(QStringLiteral("SELECT CSMBH FROM T_JHK WHERE ZYDH = '01' AND TDDW = '001'"))
                     .toString(),
            QStringLiteral("00000"));
        QVERIFY(form.editor().Changes().any());

        form.freeConditionEdit()->setText(QStringLiteral("TDCJ >= 500"));
        // With a valid expression the save puts M1 on the plan row for major 01 of unit 001,
        // recomputes the T_TDD row, and flags that T_TDD has to be reread.
        QVERIFY(form.SaveTemplate());
        QCOMPARE(t.dm.UnivConn()
                     .scalar(QStringLiteral("SELECT CSMBH FROM T_JHK WHERE ZYDH = '01' AND TDDW = '001'"))
                     .toString(),
            QStringLiteral("M1"));
        QCOMPARE(t.dm.UnivConn().scalar(QStringLiteral("SELECT ZYHG || ZYYTFJCJ FROM T_TDD")).toString(),
            QStringLiteral("01.0")); // K1 is male: condition not met, comparison true
        QVERIFY(form.reloadTDDNeeded());

        // Screenshots with a condition listed.
        const QString dir = qEnvironmentVariable("ZELMAR_SCREENSHOT_DIR");
        for (const QSize screen : { QSize(1024, 768), QSize(1366, 768) }) {
            // Both screens give the same size, 900 by 708: min(900, 1024 - 40) is 900 and min(900,
            // 1366 - 40) is 900, with 768 - 60 giving 708 for each.
            form.resize(std::min(900, screen.width() - 40), screen.height() - 60);
            QVERIFY(form.minimumSizeHint().width() <= screen.width());
            QVERIFY(form.minimumSizeHint().height() <= screen.height());
            // Every push button must be at least as wide as its size hint, so no caption is cut
            // off; only the button labelled "…" is exempt.
            for (QPushButton* b : form.findChildren<QPushButton*>())
                QVERIFY2(
                    b->width() >= b->sizeHint().width() || b->text() == QStringLiteral("…"), qPrintable(b->text()));
            // Images are written only when ZELMAR_SCREENSHOT_DIR is set, and the directory is
            // created first.
            if (!dir.isEmpty()) {
                QVERIFY(QDir().mkpath(dir));
                form.grab().save(QDir(dir).filePath(
                    QStringLiteral("major-template-editor-%1x%2.png").arg(screen.width()).arg(screen.height())));
            }
        }

        // Back to the default template, which cannot be deleted.
        QVERIFY(form.OpenTemplate(QStringLiteral("00000")));
        // With the default template open, delete does nothing except show the warning that is
        // checked next.
        form.DeleteTemplate();
        QCOMPARE(prompter.shown.last(), QStringLiteral("删除|警告！不能删除缺省模板！"));

        // Closing with edits asks first; "否" closes without saving.
        form.freeConditionEdit()->setText(QStringLiteral("TDCJ > 1"));
        // reject() asks the close question first; the prompter answers no, so the form hides and
        // QTTJZT of template 00000 keeps "0", which shows the edit was not stored.
        form.reject();
        QCOMPARE(prompter.asked.last(), QStringLiteral("专业参数模板编辑器|当前的模板修改后还未保存\r\n现在保存吗？"));
        QVERIFY(!form.isVisible());
        QCOMPARE(t.dm.UnivConn().scalar(QStringLiteral("SELECT QTTJZT FROM T_ZYCSMB WHERE MBH = '00000'")).toString(),
            QStringLiteral("0"));
    }

    // Marks every catalogue entry of column type C or T as in use by the current template and
    // clears the minimum condition; after that, OfferedForAdd must offer no entry at all.
    void everyConditionInUseLeavesNothingToAdd()
    {
        TrackFixture t;
        QVERIFY(t.open());
        QVERIFY(!t.templates.SetTJDMRec());
        ScriptedPrompter prompter;
        ScriptedDialogs dialogs;
        TZYCSMBEditForm form(t.dm, t.templates, nullptr, &prompter, &dialogs);
        MajorTemplateEditor& e = form.editor();
        // XZStr is indexed by catalogue position here, so it needs at least as many entries as
        // Catalogue().
        for (size_t i = 0; i < e.Catalogue().size(); ++i) {
            const QChar type = e.Catalogue()[i].ColType;
            if (type == QLatin1Char('C') || type == QLatin1Char('T'))
                e.Current().XZStr[i] = QStringLiteral("1");
        }
        e.SetMinimumCondition({});
        for (bool offered : e.OfferedForAdd())
            QVERIFY(!offered);
    }
};

// QTEST_MAIN creates the application and runs both slots; the moc include supplies the Q_OBJECT
// code for the class that is defined in this .cpp.
QTEST_MAIN(MajorTemplateEditorTest)
#include "major_template_editor_test.moc"
