// The condition and expression dialogs of the template editors, offscreen: texts, enabling and
// the values they return. --screen WxH sets the offscreen screen; with ZELMAR_SCREENSHOT_DIR
// set the dialogs' pictures are saved there as <name>-<width>.png.

#include "modal_polling.h"
#include "offscreen_screen.h"
#include "session/parameter_templates.h"
#include "session_fixture.h"
#include "ui/condition_select_form.h"
#include "ui/expr_edit_form.h"
#include "ui/extra_comparison_form.h"
#include "ui/template_dialog_set.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// The offscreen screen size, handed to runOnOffscreenScreen in main; its width also names the
// saved pictures.
QSize g_screen(1024, 768);

// Records each message as "caption|text|icon", and declines every confirmation.
struct Prompter : MessagePrompter {
    QStringList shown;
    void showMessage(const QString& caption, const QString& text, MessageIcon icon) override
    {
        shown << QStringLiteral("%1|%2|%3").arg(caption, text).arg(int(icon));
    }
    bool confirm(const QString&, const QString&, MessageIcon) override { return false; }
};

// The databases, session and condition catalogue the dialogs read.
struct Desk {
    // rank is passed to University. ok is true only when both ReadDMTable and SetTJDMRec return
    // false, which is how this fixture takes success.
    explicit Desk(bool rank)
        : univ(rank)
        , dm(univ.paths)
        , mb(dm)
    {
        ok = !dm.ReadDMTable() && !mb.SetTJDMRec();
    }
    // Position of a condition code in the catalogue read by SetTJDMRec.
    int conditionIndex(const char* code) const { return mb.GetTJId(QString::fromLatin1(code)); }
    // A mask as long as the catalogue with only the given codes set; an empty list offers nothing,
    // which is the dialog's "no condition left" case.
    std::vector<bool> offered(std::initializer_list<const char*> codes) const
    {
        std::vector<bool> list(mb.ZYCSMB_TJDMRec().size(), false);
        for (const char* c : codes)
            list[size_t(conditionIndex(c))] = true;
        return list;
    }
    University univ;
    TMainDM dm;
    TMBDataModule mb;
    Prompter prompter;
    bool ok = false;
};

// Answers that the extra-comparison dialog gets from the dialogs it opens.
struct ScriptedDialogs : TemplateDialogs {
    // Each expression request records the incoming text in seen, replaces it with text and
    // accepts. SelectCondition records what it was asked in asked, declines while chooseKind is
    // unset, and otherwise answers with chooseKind and text. SetExtraComparison always declines.
    void Init(const TemplateDialogLists&) override { }
    bool ExecuteScoreExpr(QString& e) override { return answer(e); }
    bool ExecuteCondExpr(QString& e) override { return answer(e); }
    bool ExecuteRankPerm(QString& e) override { return answer(e); }
    bool SelectCondition(ConditionChoice& c) override
    {
        asked = c;
        if (!chooseKind)
            return false;
        c.kindIndex = *chooseKind;
        c.selection = text;
        return true;
    }
    bool SetExtraComparison(ExtraComparison&) override { return false; }
    bool answer(QString& e)
    {
        seen = e;
        e = text;
        return true;
    }
    QString text, seen;
    std::optional<int> chooseKind;
    ConditionChoice asked;
};

// Does nothing unless ZELMAR_SCREENSHOT_DIR is set. It shows the widget and processes events
// before grabbing, so the picture has its laid-out size; the file is <name>-<screen width>.png.
void savePicture(QWidget& w, const QString& name)
{
    const QString dir = qEnvironmentVariable("ZELMAR_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    w.show();
    QApplication::processEvents();
    QDir().mkpath(dir);
    w.grab().save(QDir(dir).filePath(QStringLiteral("%1-%2.png").arg(name).arg(g_screen.width())));
}

// Compares against the primary screen's available area, and the failure message gives the widget's
// size as WxH.
void verifyFitsScreen(QWidget& w)
{
    const QRect area = QApplication::primaryScreen()->availableGeometry();
    QVERIFY2(w.width() <= area.width() && w.height() <= area.height(),
        qPrintable(QStringLiteral("%1x%2").arg(w.width()).arg(w.height())));
}

} // namespace

class TemplateDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void expressionDialogButtonsInTheirRows()
    {
        Desk d(false);
        QVERIFY(d.ok);
        TExprEditForm form(d.dm, d.mb, nullptr, &d.prompter);
        form.prepare(TExprEditForm::CondMode);
        form.show();
        QApplication::processEvents();
        QCOMPARE(form.windowTitle(), QStringLiteral("编辑条件判断逻辑表达式"));
        QCOMPARE(form.textLabel()->text(), QStringLiteral("条件判断逻辑表达式:"));
        // Condition mode uses help context 2280.
        QCOMPARE(form.helpContext(), 2280);
        const auto& buttons = form.itemButtons();
        const auto& items = form.ExprItemList();
        // There is one button per expression item, in the same order.
        QCOMPARE(buttons.size(), items.size());
        // NOT, AND, OR share the first row; the conditions start in the next one, left.
        QCOMPARE(buttons[1]->y(), buttons[0]->y());
        QCOMPARE(buttons[2]->y(), buttons[0]->y());
        QVERIFY(buttons[1]->x() > buttons[0]->x());
        // Each new row is ButtonYInc below the previous one.
        QCOMPARE(buttons[3]->y(), buttons[0]->y() + TExprEditForm::ButtonYInc);
        QCOMPARE(buttons[3]->x(), buttons[0]->x());
        QCOMPARE(buttons[4]->y(), buttons[3]->y());
        QCOMPARE(buttons[3]->height(), TExprEditForm::ButtonHeight);
        // The numeric fields begin a row of their own in the left column.
        size_t firstNumber = 0;
        // Finds the first item from index 4 that starts a new row; if none does, firstNumber stays
        // 0 and the QVERIFY below fails.
        for (size_t i = 4; i < items.size() && !firstNumber; ++i)
            firstNumber = items[i].newRow ? i : 0;
        QVERIFY(firstNumber > 0);
        QCOMPARE(buttons[firstNumber]->x(), buttons[0]->x());
        QVERIFY(buttons[firstNumber]->y() > buttons[firstNumber - 1]->y());
        verifyFitsScreen(form);
        savePicture(form, QStringLiteral("expr-edit"));

        // A click puts the text in place of the selection and gives the focus back.
        form.editor()->setPlainText(QStringLiteral("A xx B"));
        QTextCursor cursor = form.editor()->textCursor();
        // Selects "xx" (positions 2 to 4). The AND button replaces it with " AND ", giving "A " +
        // " AND " + " B" = "A  AND  B".
        cursor.setPosition(2);
        cursor.setPosition(4, QTextCursor::KeepAnchor);
        form.editor()->setTextCursor(cursor);
        buttons[1]->click();
        QCOMPARE(form.editor()->toPlainText(), QStringLiteral("A  AND  B"));
    }

    void expressionDialogReturnsTheTextOrNothing()
    {
        Desk d(false);
        QVERIFY(d.ok);
        QString expr = QStringLiteral("TDCJ");
        {
            TExprEditForm form(d.dm, d.mb, nullptr, &d.prompter);
            // The callback runs once the modal dialog is open. It checks the text it was given,
            // edits it and accepts, so ExecuteScoreExpr returns true and writes the edited text
            // back.
            whenModalShows<TExprEditForm>([](TExprEditForm& f) {
                QCOMPARE(f.windowTitle(), QStringLiteral("编辑成绩算术表达式"));
                QCOMPARE(f.editor()->toPlainText(), QStringLiteral("TDCJ"));
                f.editor()->setPlainText(QStringLiteral("TDCJ+ZGF"));
                f.accept();
            });
            QVERIFY(form.ExecuteScoreExpr(expr));
            QCOMPARE(expr, QStringLiteral("TDCJ+ZGF"));
        }
        {
            TExprEditForm form(d.dm, d.mb, nullptr, &d.prompter);
            whenModalShows<TExprEditForm>([](TExprEditForm& f) {
                f.editor()->setPlainText(QStringLiteral("changed"));
                // Rejecting returns false and leaves expr as the previous block left it.
                f.reject();
            });
            QVERIFY(!form.ExecuteCondExpr(expr));
            QCOMPARE(expr, QStringLiteral("TDCJ+ZGF"));
        }
    }

    void newRankPermutationIsChecked_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("result");
        // A trailing slash is dropped from the accepted text. A code that does not exist is
        // refused, and so is a text that is too long: "A1/" eleven times is 33 characters.
        QTest::newRow("trailing slash") << "A1/C03/" << true << "A1/C03";
        QTest::newRow("unknown code") << "A1/Q9/" << false << "等级或成绩项代码不存在。";
        QTest::newRow("33 characters") << "A1/A1/A1/A1/A1/A1/A1/A1/A1/A1/A1/" << false
                                       << "等级排列中涉及的等级组合或成绩项过多。";
    }
    void newRankPermutationIsChecked()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QFETCH(QString, result);
        Desk d(true);
        QVERIFY(d.ok);
        TExprEditForm form(d.dm, d.mb, nullptr, &d.prompter);
        // typed is captured by value because the callback runs inside ExecuteRankPerm, after
        // QFETCH.
        whenModalShows<TExprEditForm>([typed](TExprEditForm& f) {
            QVERIFY(f.editor()->toPlainText().isEmpty()); // a new permutation starts empty
            QCOMPARE(f.windowTitle(), QStringLiteral("新建等级排列"));
            f.editor()->setPlainText(typed);
            f.accept();
        });
        // code starts as B2, yet the dialog opens empty. A refusal leaves B2 in place and records
        // one warning under the dialog's title.
        QString code = QStringLiteral("B2");
        QCOMPARE(form.ExecuteRankPerm(code), accepted);
        if (accepted) {
            QCOMPARE(code, result);
            QVERIFY(d.prompter.shown.isEmpty());
        } else {
            QCOMPARE(code, QStringLiteral("B2"));
            QCOMPARE(d.prompter.shown,
                QStringList({ QStringLiteral("新建等级排列|%1|%2").arg(result).arg(int(MessageIcon::Warning)) }));
        }
    }

    void selectionDialogModes()
    {
        Desk d(false);
        QVERIFY(d.ok);
        TXZTJSelForm form(d.dm, d.mb, nullptr, &d.prompter);
        // One score item only.
        form.Init({ "TDCJ" }, { "投档成绩 (TDCJ)" }, 1);
        std::vector<double> minima { kNoMinimum };
        QString selection;
        int kind = -1;
        // Nothing left to offer.
        QVERIFY(!form.Execute(true, d.offered({}), minima, selection, true, kind));
        QCOMPARE(d.prompter.shown.value(0),
            QStringLiteral("录取条件选择|已经没有其他条件可供选择了。|%1").arg(int(MessageIcon::Information)));

        // The restriction and comparison modes share the lists and differ only in title, label and
        // help context (2220 and 2230).
        for (bool restriction : { true, false }) {
            d.prompter.shown.clear();
            QVERIFY(form.prepare(restriction, d.offered({ "01", "02" }), minima, QString(), true, -1));
            QCOMPARE(
                form.windowTitle(), restriction ? QStringLiteral("录取条件选择") : QStringLiteral("附加比较条件选择"));
            QCOMPARE(form.kindLabel()->text(),
                restriction ? QStringLiteral("对下列特征进行限制:") : QStringLiteral("对下列特征进行比较:"));
            QCOMPARE(form.helpContext(), restriction ? 2220 : 2230);
            QCOMPARE(form.kindList()->count(), 2);
            QCOMPARE(form.kindList()->item(0)->text(), QStringLiteral("性别 (XBDM)"));
            QCOMPARE(form.valueGroup()->title(), QStringLiteral("性别特征"));
            QCOMPARE(form.valueList()->item(1)->text(), QStringLiteral("2 女"));
            // OK with nothing checked keeps the dialog open, in both modes.
            form.show();
            // Accepting with nothing checked records an error and leaves the dialog open.
            form.accept();
            QVERIFY(form.isVisible());
            QCOMPARE(d.prompter.shown,
                QStringList({ QStringLiteral("%1|至少应选择一项，否则\r\n将没有考生符合条件！|%2")
                                  .arg(form.windowTitle())
                                  .arg(int(MessageIcon::Error)) }));
            // Inverting checks both values, and unchecking the first leaves only 女. The selection
            // is one 0 or 1 per value, so it comes back as "01", under the index of the 性别
            // condition 01.
            form.invertButton()->click();
            form.valueList()->item(0)->setCheckState(Qt::Unchecked);
            QVERIFY(form.collect(minima, selection, kind));
            QCOMPARE(selection, QStringLiteral("01"));
            QCOMPARE(kind, d.conditionIndex("01"));
            form.hide();
        }
        verifyFitsScreen(form);
    }

    void selectionDialogPresetsAModifiedCondition()
    {
        Desk d(false);
        QVERIFY(d.ok);
        TXZTJSelForm form(d.dm, d.mb, nullptr, &d.prompter);
        form.Init({ "TDCJ" }, { "投档成绩 (TDCJ)" }, 1);
        std::vector<double> minima { kNoMinimum };
        QString selection = QStringLiteral("1");
        int kind = d.conditionIndex("02");
        // When modifying, the kind list is disabled on the given kind 民族, and selection "1" checks
        // its first value.
        whenModalShows<TXZTJSelForm>([](TXZTJSelForm& f) {
            QVERIFY(!f.kindList()->isEnabled()); // modifying: the kind stays
            QCOMPARE(f.kindList()->currentItem()->text(), QStringLiteral("民族 (MZDM)"));
            QCOMPARE(f.valueList()->item(0)->checkState(), Qt::Checked);
            f.accept();
        });
        // The fifth argument false means modifying: kind and selection come back unchanged on
        // accept.
        QVERIFY(form.Execute(true, d.offered({ "01", "02" }), minima, selection, false, kind));
        QCOMPARE(kind, d.conditionIndex("02"));
        QCOMPARE(selection, QStringLiteral("1"));
        // Cancel writes nothing.
        whenModalShows<TXZTJSelForm>([](TXZTJSelForm& f) {
            f.invertButton()->click();
            f.reject();
        });
        // Cancelling after inverting writes nothing into selection.
        QVERIFY(!form.Execute(true, d.offered({ "02" }), minima, selection, false, kind));
        QCOMPARE(selection, QStringLiteral("1"));
    }

    void minimaWithGrades()
    {
        Desk d(true);
        QVERIFY(d.ok);
        TXZTJSelForm form(d.dm, d.mb, nullptr, &d.prompter);
        // Four score items; the fourth, 技术, is the graded one.
        form.Init({ "TDCJ", "GKCJX01", "GKCJX02", "GKCJX03" }, { "投档成绩", "语文", "数学", "技术" }, 1);
        const int minimumKind = d.conditionIndex("20");
        // Adding: every minimum blank, graded subjects "(不限)".
        QVERIFY(form.prepare(true, d.offered({ "01", "20" }), {}, QString(), true, minimumKind - 100));
        // Row 1 is condition 20, the minimum kind, whose minimum table is read below.
        form.kindList()->setCurrentRow(1);
        QCOMPARE(form.minimumTable()->item(0, 1)->text(), QString());
        // When adding, ungraded rows start blank and the graded row shows kNoLimitText.
        QCOMPARE(form.minimumTable()->item(3, 1)->text(), kNoLimitText);
        // Modifying: the present minima.
        QVERIFY(
            form.prepare(true, d.offered({ "01", "20" }), { 500.5, kNoMinimum, 90, 2 }, QString(), false, minimumKind));
        QCOMPARE(form.minimumTable()->item(0, 1)->text(), QStringLiteral("500.5"));
        QCOMPARE(form.minimumTable()->item(2, 1)->text(), QStringLiteral("90"));
        QCOMPARE(form.minimumTable()->item(3, 1)->text(), QStringLiteral("B"));
        // Text that is not a number clears the cell, and "088.50" is normalised to "88.5".
        form.setMinimumText(0, QStringLiteral("abc"));
        QCOMPARE(form.minimumTable()->item(0, 1)->text(), QString());
        form.setMinimumText(2, QStringLiteral("088.50"));
        QCOMPARE(form.minimumTable()->item(2, 1)->text(), QStringLiteral("88.5"));
        form.setMinimumText(3, QStringLiteral("A"));
        std::vector<double> minima;
        QString selection = QStringLiteral("kept");
        int kind = -1;
        QVERIFY(form.collect(minima, selection, kind));
        QCOMPARE(kind, minimumKind);
        // Blank cells are collected as kNoMinimum. A minimum kind does not touch selection, so
        // "kept" survives.
        QCOMPARE(minima, std::vector<double>({ kNoMinimum, kNoMinimum, 88.5, 1 }));
        QCOMPARE(selection, QStringLiteral("kept"));
        // The graded subject's editor is a drop-down of "(不限)" and its grades, best first.
        form.show();
        // The combo box exists only while the cell is being edited, so it is looked up after
        // focusing the cell and processing events.
        form.minimumTable()->setCurrentCell(3, 1); // focusing the cell starts editing it
        QApplication::processEvents();
        auto* combo = form.minimumTable()->findChild<QComboBox*>();
        QVERIFY(combo);
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->itemText(0), kNoLimitText);
        QCOMPARE(combo->itemText(1), QStringLiteral("B"));
        savePicture(form, QStringLiteral("condition-select"));
    }

    void extraComparisonDialog()
    {
        Desk d(true);
        QVERIFY(d.ok);
        ScriptedDialogs sub;
        TSetFJBJTJForm form(d.dm, d.mb, sub);
        // No grade combinations are given, so kind 5 cannot be used.
        form.Init({ "TDCJ", "GKCJX01" }, { "投档成绩", "语文" }, {}, {});
        QCOMPARE(form.windowTitle(), QStringLiteral("设置附加比较条件"));
        // Kind 5 asked for with no grade combinations: none, and its controls disabled.
        form.prepare(5, 0, QString());
        QVERIFY(form.kindButton(0)->isChecked());
        QVERIFY(!form.kindButton(5)->isEnabled());
        QVERIFY(!form.rankList()->isEnabled());

        // Not kind 3: the feature is the catalogue's first condition with its first two values.
        form.prepare(2, -1, QStringLiteral("TDCJ*2"));
        QVERIFY(form.kindButton(2)->isChecked());
        QVERIFY(form.scoreExprEdit()->isEnabled());
        QVERIFY(!form.scoreList()->isEnabled());
        QVERIFY(!form.featureButton()->isEnabled());
        QCOMPARE(form.scoreExprEdit()->toPlainText(), QStringLiteral("TDCJ*2"));
        QCOMPARE(form.featureText()->text(), QStringLiteral("性别 (XBDM): 1男 2女 "));
        // Switching to kind 3 collects position 0 and the preset feature flags "11", one per
        // value.
        form.kindButton(3)->setChecked(true);
        int kind = -1, position = -1;
        QString text;
        form.collect(kind, position, text);
        QCOMPARE(kind, 3);
        QCOMPARE(position, 0);
        QCOMPARE(text, QStringLiteral("11"));

        // The feature button offers the code kinds, comparison mode, present values preselected.
        sub.chooseKind = d.conditionIndex("02");
        sub.text = QStringLiteral("1");
        form.featureButton()->click();
        // The feature request uses comparison mode with a selectable kind, preselects kind 0 with
        // "11", and does not offer condition 20.
        QVERIFY(!sub.asked.restrictionMode);
        QVERIFY(sub.asked.kindSelectable);
        QCOMPARE(sub.asked.kindIndex, 0);
        QCOMPARE(sub.asked.selection, QStringLiteral("11"));
        QVERIFY(!sub.asked.offered[size_t(d.conditionIndex("20"))]);
        QCOMPARE(form.featureText()->text(), QStringLiteral("民族 (MZDM): 01汉族 "));

        // Expressions come back line by line, each with its line break.
        form.prepare(4, 0, QStringLiteral("XBDM=\"1\""));
        sub.text = QStringLiteral("XBDM=\"2\"\nOR TDCJ>1");
        form.condExprButton()->click();
        QCOMPARE(sub.seen, QStringLiteral("XBDM=\"1\""));
        form.collect(kind, position, text);
        QCOMPARE(kind, 4);
        QCOMPARE(text, QStringLiteral("XBDM=\"2\"\r\nOR TDCJ>1\r\n"));

        // Kind 1 at a negative position: the first entry.
        form.prepare(1, -1, QString());
        form.collect(kind, position, text);
        QCOMPARE(position, 0);
        verifyFitsScreen(form);
        savePicture(form, QStringLiteral("extra-comparison"));
    }

    void extraComparisonCancelChangesNothing()
    {
        Desk d(false);
        QVERIFY(d.ok);
        // Init is given no grade lists here, so the set hides the kind 5 button.
        TemplateDialogSet set(d.dm, d.mb, nullptr, &d.prompter);
        set.Init({ { "TDCJ" }, { "投档成绩" }, 1, {}, {} });
        QVERIFY(!set.comparisonForm().kindButton(5)->isVisibleTo(&set.comparisonForm()));
        ExtraComparison c { 1, 0, QString() };
        // A rejected dialog returns false and leaves c.kind at 1, even though kind 0 was checked
        // inside it.
        whenModalShows<TSetFJBJTJForm>([](TSetFJBJTJForm& f) {
            f.kindButton(0)->setChecked(true);
            f.reject();
        });
        QVERIFY(!set.SetExtraComparison(c));
        QCOMPARE(c.kind, 1);
        whenModalShows<TSetFJBJTJForm>([](TSetFJBJTJForm& f) {
            f.kindButton(0)->setChecked(true);
            // Accepting writes the checked kind 0 back into c.
            f.accept();
        });
        QVERIFY(set.SetExtraComparison(c));
        QCOMPARE(c.kind, 0);
    }
};

int main(int argc, char* argv[])
{
    // Runs the tests on an offscreen screen of g_screen's size.
    return zelmar::testing::runOnOffscreenScreen<TemplateDialogsTest>(argc, argv, g_screen);
}

#include "template_dialogs_test.moc"
