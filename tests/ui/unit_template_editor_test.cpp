// The delivery-unit template editor window, offscreen: its texts, the difference lists under
// each rule, the save question, a refused expression keeping the edits, and the unit list.
// --screen WxH sets the offscreen screen; with ZELMAR_SCREENSHOT_DIR set the window's picture
// is saved there as unit-template-editor-<width>.png.

#include "offscreen_screen.h"
#include "session/parameter_templates.h"
#include "session_fixture.h"
#include "ui/unit_template_editor.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <deque>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Screen size for the offscreen run. main hands it to runOnOffscreenScreen, and its width later
// names the saved picture, so 1024 gives unit-template-editor-1024.png.
QSize g_screen(1024, 768);

// Records every message and question as one "caption|text" string, so tests compare whole prompts
// with QStringList literals. confirm takes its answers from a queue that tests fill.
struct Prompter : MessagePrompter {
    QStringList shown, asked;
    std::deque<bool> answers;
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        shown << caption + QLatin1Char('|') + text;
    }
    bool confirm(const QString& caption, const QString& text, MessageIcon) override
    {
        asked << caption + QLatin1Char('|') + text;
        // An empty queue answers yes. With answers = { false }, the next confirm returns false,
        // pops it, and any later confirm returns true again.
        const bool answer = answers.empty() || answers.front();
        if (!answers.empty())
            answers.pop_front();
        return answer;
    }
};

// A university database plus template M1, which holds two difference rows, and two units: 001
// stays on the default template 00000 and 002 uses M1.
struct Desk {
    // The flag goes to University; rankModeReplacesThePreferenceRelation builds Desk(true).
    explicit Desk(bool rank = false)
        : univ(rank)
        , dm(univ.paths)
        , mb(dm)
    {
        // Both calls report success with a false result, so ok holds only when both return false.
        // Every test checks ok before building the form.
        ok = !dm.ReadDMTable() && !mb.SetTJDMRec();
        dm.UnivConn().execScript(QStringLiteral(
            "INSERT INTO T_TDDWCSMB (MBH, MBMC, JZCJZT, JZCJBDS, ZYJBZT, ZYZYJBZT, ZYTJZT, zytj_low_prio, "
            "rank_score_order, rank_code) VALUES ('M1', '加语文', '2', 'TDCJ+GKCJX01', '3', '3', '0', '0', 1, '');"
            "INSERT INTO T_TDDWCSMBZYJCB VALUES ('M1', '1', '1', 10), ('M1', '2', '6', 3);"
            "INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC, CSMBH) VALUES "
            "('1', '5', '1', '001', '本部', '00000'), ('1', '5', '1', '002', '分校', 'M1');"));
    }
    // Fields are built in declaration order: dm takes univ.paths and mb takes dm, so this order
    // must stay as it is.
    University univ;
    TMainDM dm;
    TMBDataModule mb;
    Prompter prompter;
    bool ok = false;
};

// Column 1 is the value column and column 0 the caption, so cell(t, r) reads a value and cell(t,
// r, 0) reads its caption.
QString cell(QTableWidget* t, int row, int column = 1)
{
    return t->item(row, column)->text();
}

} // namespace

class UnitTemplateEditorTest : public QObject {
    Q_OBJECT
private slots:
    // On opening, the form shows the default template. Its values are fixed, its own unit cannot
    // be unchecked, it cannot be deleted, and the window fits the screen.
    void opensOnTheDefaultTemplate()
    {
        Desk d;
        QVERIFY(d.ok);
        TTDDWCSMBEditForm form(d.dm, d.mb, nullptr, &d.prompter);
        QCOMPARE(form.windowTitle(), QStringLiteral("投档单位参数模板编辑器"));
        QCOMPARE(form.templateButton()->text(), QStringLiteral("(00000)缺省投档单位参数模板"));
        const QList<QAction*> menu = form.templateMenu()->items();
        // The menu counts templates only: the default 00000 at index 0 and M1 at index 1.
        QCOMPARE(menu.size(), 2);
        QCOMPARE(menu[1]->text(), QStringLiteral("(M1)加语文"));
        QTableWidget* pref = form.preferenceTable();
        // 35 preference rows. Row 0 is the first caption, row 8 is the ninth and row 34 the last.
        QCOMPARE(pref->rowCount(), 35);
        QCOMPARE(cell(pref, 0, 0), QStringLiteral("12志愿级差"));
        QCOMPARE(cell(pref, 8, 0), QStringLiteral("9A志愿级差"));
        QCOMPARE(cell(pref, 34, 0), QStringLiteral("Z与调剂志愿的级差"));
        QCOMPARE(cell(form.majorTable(), 5, 0), QStringLiteral("6与调剂专业的级差"));
        // "分数优先": zeros, not editable.
        QCOMPARE(cell(pref, 0), QStringLiteral("0"));
        QVERIFY(!(pref->item(0, 1)->flags() & Qt::ItemIsEditable));
        // The default template's own units stay on it.
        QTreeWidgetItem* unit = form.unitList()->topLevelItem(0);
        QCOMPARE(unit->checkState(0), Qt::Checked);
        QVERIFY(!(unit->flags() & Qt::ItemIsUserCheckable));
        QCOMPARE(unit->text(0), QStringLiteral("1 本科一批"));
        QCOMPARE(unit->text(4), QStringLiteral("(00000)缺省投档单位参数模板"));
        QVERIFY(form.unitList()->topLevelItem(1)->flags() & Qt::ItemIsUserCheckable);
        // Deleting the default is refused.
        form.DeleteTemplate();
        QCOMPARE(d.prompter.shown, QStringList({ QStringLiteral("删除|警告！不能删除缺省模板！") }));
        // The refused delete leaves no pending change behind.
        QVERIFY(!form.pendingChanges().any());

        // Geometry is checked only after show() and processEvents(), once layout has run.
        // frameGeometry includes the window frame.
        form.show();
        QApplication::processEvents();
        const QRect area = QApplication::primaryScreen()->availableGeometry();
        QVERIFY(form.frameGeometry().width() <= area.width() && form.frameGeometry().height() <= area.height());
        QVERIFY(form.unitList()->width() > 300);
        const QString dir = qEnvironmentVariable("ZELMAR_SCREENSHOT_DIR");
        // M1 is opened before the picture so it shows editable values, not the default template's
        // zeros.
        if (!dir.isEmpty()) {
            form.OpenTemplate(QStringLiteral("M1"));
            QDir().mkpath(dir);
            form.grab().save(QDir(dir).filePath(QStringLiteral("unit-template-editor-%1.png").arg(g_screen.width())));
        }
    }

    void differencesFollowTheRule()
    {
        Desk d;
        QVERIFY(d.ok);
        TTDDWCSMBEditForm form(d.dm, d.mb, nullptr, &d.prompter);
        QVERIFY(form.OpenTemplate(QStringLiteral("M1")));
        QTableWidget* pref = form.preferenceTable();
        // The 10 here and the 3 in the major table come from the two difference rows Desk inserts
        // for M1.
        QCOMPARE(cell(pref, 0), QStringLiteral("10"));
        QVERIFY(pref->item(0, 1)->flags() & Qt::ItemIsEditable);
        QCOMPARE(cell(form.majorTable(), 5), QStringLiteral("3"));
        // Button 1 shows "-" and locks the cells. Switching to button 3 brings back 10, so the
        // value the user was working on survives a rule change.
        form.preferenceRule()->button(1)->setChecked(true);
        QCOMPARE(cell(pref, 0), QStringLiteral("-"));
        QVERIFY(!(pref->item(0, 1)->flags() & Qt::ItemIsEditable));
        form.preferenceRule()->button(3)->setChecked(true);
        QCOMPARE(cell(pref, 0), QStringLiteral("10")); // the working value comes back
        // Text that is not a number becomes 0. A 12-digit number is clamped to eight nines,
        // 99999999.
        pref->item(1, 1)->setText(QStringLiteral("abc"));
        QCOMPARE(cell(pref, 1), QStringLiteral("0"));
        pref->item(2, 1)->setText(QStringLiteral("123456789012"));
        QCOMPARE(cell(pref, 2), QStringLiteral("99999999"));
        // Row 3 is read back after saving as ZhiYuanJc[3] = 12, so table row and array index
        // match.
        pref->item(3, 1)->setText(QStringLiteral("12"));
        // Only difference cells changed, so the rules flag is set and the baseline flag is not.
        QVERIFY(form.pendingChanges().rules);
        QVERIFY(!form.pendingChanges().baseline);
        QVERIFY(form.SaveTemplate());
        QVERIFY(form.reloadTDDNeeded());
        QCOMPARE(form.editor().load(QStringLiteral("M1"))->ZhiYuanJc[3], 12);
        QVERIFY(!form.pendingChanges().any());
    }

    void refusedExpressionKeepsTheEdits()
    {
        Desk d;
        QVERIFY(d.ok);
        TTDDWCSMBEditForm form(d.dm, d.mb, nullptr, &d.prompter);
        QVERIFY(form.OpenTemplate(QStringLiteral("M1")));
        // The expression is refused at its semicolon. Counting T1, D2, C3, J4 puts ';' at
        // character 5, which the message cites.
        form.expressionEdit()->setText(QStringLiteral("TDCJ; DROP TABLE T_TDD"));
        QVERIFY(!form.SaveTemplate());
        QCOMPARE(d.prompter.shown.size(), 1);
        QVERIFY(d.prompter.shown[0].startsWith(QStringLiteral("保存|基准成绩表达式有错！\r\n\r\n")));
        QVERIFY(d.prompter.shown[0].contains(QStringLiteral("第 5 个字符")));
        // A refused save keeps the typed text and does not ask for a reload.
        QCOMPARE(form.expressionEdit()->text(), QStringLiteral("TDCJ; DROP TABLE T_TDD"));
        QVERIFY(!form.reloadTDDNeeded());
        // Switching asks first; a refused save keeps the window on the template.
        QVERIFY(!form.OpenTemplate(QStringLiteral("00000")));
        QCOMPARE(d.prompter.asked,
            QStringList({ QStringLiteral("投档单位参数模板编辑器|当前的模板修改后还未保存\r\n现在保存吗？") }));
        QCOMPARE(form.CurrentMBH(), QStringLiteral("M1"));
        // "否" goes on without saving.
        d.prompter.answers = { false };
        QVERIFY(form.OpenTemplate(QStringLiteral("00000")));
        QCOMPARE(form.CurrentMBH(), QStringLiteral("00000"));
        QCOMPARE(form.editor().load(QStringLiteral("M1"))->JzCjBds, QStringLiteral("TDCJ+GKCJX01"));
    }

    void newCopyDeleteThroughTheWindow()
    {
        Desk d;
        QVERIFY(d.ok);
        TTDDWCSMBEditForm form(d.dm, d.mb, nullptr, &d.prompter);
        std::optional<NewTemplateName> answer = NewTemplateName { QStringLiteral("N1"), QStringLiteral("新的") };
        // Stands in for the name dialog. It receives the template numbers already held, which
        // include M1, and returns whatever answer currently holds.
        form.askNewName = [&answer](const QStringList& held) {
            Q_ASSERT(held.contains(QStringLiteral("M1")));
            return answer;
        };
        form.NewTemplate();
        QCOMPARE(form.CurrentMBH(), QStringLiteral("N1"));
        QCOMPARE(form.templateButton()->text(), QStringLiteral("(N1)新的"));
        // "n1" differs from the existing "N1" only in case, yet the copy is refused as a
        // duplicate.
        answer = NewTemplateName { QStringLiteral("n1"), QStringLiteral("重复") };
        form.CopyTemplate();
        QCOMPARE(d.prompter.shown.value(0), QStringLiteral("复制|模板号不能与已有模板重复。"));
        // The first delete is answered no and stays on N1. The second finds the queue empty,
        // answers yes, deletes N1 and falls back to 00000.
        d.prompter.answers = { false };
        form.DeleteTemplate();
        QCOMPARE(form.CurrentMBH(), QStringLiteral("N1"));
        form.DeleteTemplate();
        QCOMPARE(form.CurrentMBH(), QStringLiteral("00000"));
        QVERIFY(form.reloadTDDNeeded());
        // After N1 is deleted the menu is back to the default and M1.
        QCOMPARE(form.templateMenu()->items().size(), 2);
    }

    // The menu bar holds the tool bar's operations; its items reach the editor and the help
    // topic of this window.
    void menuBarRunsTheOperations()
    {
        Desk d;
        QVERIFY(d.ok);
        TTDDWCSMBEditForm form(d.dm, d.mb, nullptr, &d.prompter);
        int topic = 0;
        // Captures the help topic instead of opening help.
        form.showHelp = [&topic](int t) { topic = t; };
        const QList<QAction*> menus = form.menuBar()->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->text(), QStringLiteral("文件(&F)"));
        QCOMPARE(menus[1]->text(), QStringLiteral("帮助(&H)"));
        QStringList file;
        QAction* remove = nullptr;
        // Separators are skipped. Each entry is recorded as "text|shortcut", with nothing after
        // '|' when there is no shortcut.
        for (QAction* a : menus[0]->menu()->actions()) {
            if (a->isSeparator())
                continue;
            file << a->text() + QLatin1Char('|') + a->shortcut().toString();
            if (a->text() == QStringLiteral("删除"))
                remove = a;
        }
        QCOMPARE(file,
            QStringList({ QStringLiteral("新建模板...|Ctrl+N"), QStringLiteral("保存当前模板...|Ctrl+S"),
                QStringLiteral("从当前模板中复制一个新模板...|"), QStringLiteral("删除|"),
                QStringLiteral("打开另一个模板...|Ctrl+O"), QStringLiteral("退出|") }));
        QVERIFY(remove);
        // The menu item reaches the same refusal as calling DeleteTemplate on the default.
        remove->trigger();
        QCOMPARE(d.prompter.shown, QStringList({ QStringLiteral("删除|警告！不能删除缺省模板！") }));
        // The first help item asks for topic 12210.
        menus[1]->menu()->actions().value(0)->trigger();
        QCOMPARE(topic, 12210);
    }

    // 60 templates show in three columns of at most 28, the default first with the separator
    // under it, and the whole list fits the screen. Clicking an item opens its template (the
    // list is refilled from inside the click).
    void templateListBreaksIntoColumns()
    {
        Desk d;
        QVERIFY(d.ok);
        // The recursive CTE adds T01 to T58. With 00000 and M1 that makes 60 templates: 28 + 28 +
        // 4, so three columns.
        d.dm.UnivConn().execScript(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 58) "
            "INSERT INTO T_TDDWCSMB (MBH, MBMC, JZCJZT, JZCJBDS, ZYJBZT, ZYZYJBZT, ZYTJZT, zytj_low_prio, "
            "rank_score_order, rank_code) SELECT printf('T%02d', i), printf('模板%02d', i), '1', 'TDCJ', '2', '2', "
            "'0', '0', 1, '' FROM n;"));
        TTDDWCSMBEditForm form(d.dm, d.mb, nullptr, &d.prompter);
        TemplateMenu* menu = form.templateMenu();
        QCOMPARE(menu->items().size(), 60);
        QCOMPARE(menu->columnCount(), 3);
        // The default is at index 0 and M1 at 1, so T01 lands at index 2 and Tnn at index nn + 1.
        QCOMPARE(menu->items().value(2)->text(), QStringLiteral("(T01)模板01"));
        menu->popup(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        // Each item widget's top-left corner is mapped into menu coordinates, so positions in
        // different columns compare directly.
        const auto at = [menu](int i) { return menu->itemWidget(i)->mapTo(menu, QPoint(0, 0)); };
        // item, the item it shares a column with, the item it shares a row with
        const struct {
            int item, sameColumnAs, sameRowAs;
        } places[] = { { 27, 0, -1 }, { 28, -1, 0 }, { 55, 28, -1 }, { 56, -1, 0 }, { 59, 56, -1 } };
        for (const auto& p : places) {
            if (p.sameColumnAs >= 0)
                QVERIFY2(at(p.item).x() == at(p.sameColumnAs).x(), qPrintable(QString::number(p.item)));
            if (p.sameRowAs >= 0)
                QVERIFY2(at(p.item).y() == at(p.sameRowAs).y(), qPrintable(QString::number(p.item)));
        }
        QVERIFY(at(0).x() < at(28).x());
        QVERIFY(at(28).x() < at(56).x());
        // Item 1 starts lower than item 0's bottom edge, leaving room for the separator.
        QVERIFY(at(1).y() > at(0).y() + menu->itemWidget(0)->height()); // the separator between
        QVERIFY(menu->screen()->availableGeometry().contains(menu->geometry()));
        // Index 45 holds T44, since Tnn is at nn + 1.
        QTest::mouseClick(menu->itemWidget(45), Qt::LeftButton);
        QCOMPARE(form.CurrentMBH(), QStringLiteral("T44"));
        QVERIFY(!menu->isVisible());
        QCOMPARE(form.templateButton()->text(), QStringLiteral("(T44)模板44"));
        // The list is refilled inside the click. After the event queue drains it still holds all
        // 60 templates.
        QCoreApplication::processEvents();
        QCOMPARE(menu->items().size(), 60);
    }

    void rankModeReplacesThePreferenceRelation()
    {
        // In rank mode the preference group is not built and the rank group and rank list take its
        // place.
        Desk d(true);
        QVERIFY(d.ok);
        TTDDWCSMBEditForm form(d.dm, d.mb, nullptr, &d.prompter);
        QVERIFY(!form.preferenceGroup());
        QVERIFY(form.rankGroup());
        QCOMPARE(form.rankList()->itemText(0), QStringLiteral("无"));
        QVERIFY(form.OpenTemplate(QStringLiteral("M1")));
        form.rankOrder()->button(2)->setChecked(true);
        // A change of rank order counts as a baseline change.
        QVERIFY(form.pendingChanges().baseline);
    }
};

int main(int argc, char* argv[])
{
    return zelmar::testing::runOnOffscreenScreen<UnitTemplateEditorTest>(argc, argv, g_screen);
}

#include "unit_template_editor_test.moc"
