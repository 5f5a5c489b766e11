// The main window over a small open track, offscreen: the grid's texts, colours, icons,
// sorting and selection (with the database closed, so any access would fail), the status
// panels, the hint panel, the admission actions' enabling and wiring, find, the detail
// page's navigation, docking, and the close query with the compaction at exit.

#include "rules/manual_admission.h"
#include "store/compaction.h"
#include "sync/task/ui_hooks.h"
#include "track_fixture.h"
#include "ui/assignment_runner.h"
#include "ui/examinee_grid.h"
#include "ui/main_window.h"
#include "ui/splash_form.h"
#include "ui/value_dialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusTipEvent>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Builds an examinee with the given number, score, major and state; the name is "考生" plus the
// number and every other field keeps its default.
Examinee person(const char* ksh, double score, const char* lqzy, const char* kszt)
{
    Examinee e;
    e.ksh = QString::fromLatin1(ksh);
    e.xm = QStringLiteral("考生") + e.ksh;
    e.lqzy = QString::fromLatin1(lqzy);
    e.kszt = QString::fromLatin1(kszt);
    e.score = score;
    return e;
}

// Records each message as "caption|text" for comparison; confirm() always answers false, so any
// confirmation the window asks for is declined.
struct RecordingPrompter : MessagePrompter {
    QStringList messages;
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        messages << caption + QLatin1Char('|') + text;
    }
    bool confirm(const QString&, const QString&, MessageIcon) override { return false; }
};

// A track of five examinees in every kind of state, with the preference-feature column added
// to the layout, shown in the main window.
struct Window {
    // With withLqzy false the LQZY row is removed from the layout table, so the grid has no LQZY
    // column.
    explicit Window(bool withLqzy = true)
    {
        // K1 and K4 are in state 1 under major 01, K4 with its condition unmet (zyhg "0"); K2 is
        // in state 0 with " ?", K3 in state 2 with a blank major, K5 in state 4 under 02.
        Examinee k1 = person("K1", 620, "01", "1");
        Examinee k2 = person("K2", 610.5, " ?", "0");
        Examinee k3 = person("K3", 640, "  ", "2");
        Examinee k4 = person("K4", 600, "01", "1");
        k4.zyhg = QStringLiteral("0");
        Examinee k5 = person("K5", 630, "02", "4");
        // The examinees are added out of number order, so a sort by KSH visibly reorders them.
        for (const Examinee& e : { k3, k1, k5, k2, k4 })
            t.add(e);
        Database& db = t.dm.UnivConn();
        // Adds two feature codes, gives K1 both of them ('12'), locks K5 and changes the ZYTZ
        // layout row, whose column the hint test then finds by name.
        db.execScript(QStringLiteral("INSERT INTO TD_ZYTZDM VALUES ('1', '服从调剂'), ('2', '单科要求');"
                                     "UPDATE T_TDD SET ZYTZ = '12' WHERE KSH = 'K1';"
                                     "UPDATE T_TDD SET SDBZ = '1' WHERE KSH = 'K5';"
                                     "UPDATE T_TDDZDXHKD SET WZSY = 90, KD = 60 WHERE ZDDH = 'ZYTZ';"));
        if (!withLqzy)
            db.exec(QStringLiteral("DELETE FROM T_TDDZDXHKD WHERE ZDDH = 'LQZY'"));
        // The prompter is set before opening so any message raised during the open is recorded
        // too.
        form.SetPrompter(&prompter);
        form.AttachSession(t.dm, t.lists);
        // A constructor cannot fail the test, so each test checks ok itself.
        ok = t.open();
        t.dm.TrackState = 1;
        form.resize(1000, 600);
        // The window must be shown for visualRect, mouse clicks and isVisible() checks to work.
        form.show();
    }
    LQGrid& grid() { return *form.grid(); }
    QAbstractItemModel& model() { return *form.grid()->model(); }
    // Row numbers index CurrentKSList directly; at() throws on a row outside it.
    QString ksh(int row) { return t.lists.CurrentKSList.at(size_t(row))->Ksh; }
    QStringList order()
    {
        QStringList out;
        for (const TKSItem* k : t.lists.CurrentKSList)
            out << k->Ksh;
        return out;
    }
    QStringList selectedKsh()
    {
        QStringList out;
        for (int r : grid().selectedRowList())
            out << ksh(r);
        // Sorted so comparisons do not depend on the order rows were selected.
        out.sort();
        return out;
    }
    // KsIndex is the examinee's position in the current list, which is also its grid row.
    int row(const char* k) { return t.ks(k).KsIndex; }

    // Members are destroyed in reverse order, so the form goes first while the fixture and
    // prompter it points to are still alive.
    TrackFixture t;
    RecordingPrompter prompter;
    TKVMainForm form;
    bool ok = false;
};

// Returns an empty array when the file cannot be opened, which the compaction test rules out
// before comparing.
QByteArray digest(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                       : QByteArray();
}

} // namespace

class MainFormTest : public QObject {
    Q_OBJECT
private slots:
    // Row 2 is compared column by column, so header captions come from KVColumn Desc and cell
    // texts from GetTddFieldStr with the same formatting.
    void gridShowsTheListWithCaptionsTextsAndStatusPanels()
    {
        Window w;
        QVERIFY(w.ok);
        QCOMPARE(w.model().rowCount(), 5);
        QCOMPARE(w.model().columnCount(), int(w.t.lists.KVColumn.size()));
        for (int c = 0; c < w.model().columnCount(); ++c) {
            QCOMPARE(w.model().headerData(c, Qt::Horizontal).toString(), w.t.lists.KVColumn[size_t(c)].Desc);
            const QString expected
                = w.t.lists.GetTddFieldStr(*w.t.lists.CurrentKSList[2], w.t.lists.KVColumn[size_t(c)]);
            QCOMPARE(w.model().data(w.model().index(2, c)).toString(), expected);
        }
        QCOMPARE(w.form.statusText(1), QStringLiteral("考生数5"));
        QCOMPARE(w.form.statusText(3), QStringLiteral("计划数3"));
        QCOMPARE(w.form.statusText(4), QStringLiteral("专业数3"));
        QCOMPARE(w.form.statusText(5), QStringLiteral("已录数3"));
        // Panel 2 shows the focused row 1-based: row 0 reads 第1人 and after focusRow(3) it reads
        // 第4人.
        QCOMPARE(w.form.statusText(2), QStringLiteral("第1人"));
        w.form.focusRow(3);
        QCOMPARE(w.form.statusText(2), QStringLiteral("第4人"));
        QCOMPARE(w.form.buttonText(QStringLiteral("TDDWBtn")), QStringLiteral("所有的投档单位"));
        QCOMPARE(w.form.buttonText(QStringLiteral("ZYBtn")), QStringLiteral("所有的专业"));
        QVERIFY(w.form.findChild<QWidget*>(QStringLiteral("ClientPanel"))->isVisible());
        // Closing the track empties the grid and hides the client panel.
        w.t.lists.CloseTDD();
        QCOMPARE(w.model().rowCount(), 0);
        QVERIFY(!w.form.findChild<QWidget*>(QStringLiteral("ClientPanel"))->isVisible());
        QCOMPARE(w.form.statusText(1), QString());
    }

    // Foreground colours depend on state, lock and condition; K1 keeps the default colour, so its
    // ForegroundRole is an invalid variant.
    void rowColoursAndStateIconsFollowStateAndLock()
    {
        Window w;
        QVERIFY(w.ok);
        auto colour = [&](const char* k) { return w.model().data(w.model().index(w.row(k), 1), Qt::ForegroundRole); };
        QCOMPARE(colour("K2").value<QColor>(), QColor(0x00, 0x70, 0x70)); // undetermined
        QCOMPARE(colour("K3").value<QColor>(), QColor(0x00, 0x00, 0xE0)); // returned
        QCOMPARE(colour("K5").value<QColor>(), QColor(0x60, 0x60, 0x60)); // with a member
        QVERIFY(!colour("K1").isValid()); // pre-admitted, conditions met: default colour
        QCOMPARE(colour("K4").value<QColor>(), QColor(0xA0, 0x00, 0xA0)); // condition not met
        // The state icon sits in the first column only.
        QVERIFY(w.model().data(w.model().index(0, 0), Qt::DecorationRole).isValid());
        QVERIFY(!w.model().data(w.model().index(0, 1), Qt::DecorationRole).isValid());

        const struct {
            bool locked;
            int state;
            int image;
        } icons[] = { { false, 0, 2 }, { false, 1, 0 }, { false, 2, 1 }, { false, 3, 8 }, { false, 4, 3 },
            { false, 5, 9 }, { true, 0, 6 }, { true, 1, 4 }, { true, 2, 5 }, { true, 3, 8 }, { true, 4, 7 },
            { true, 5, 9 }, { false, 7, 0 }, { true, 9, 4 } };
        for (const auto& c : icons)
            QVERIFY2(stateImageIndex(c.locked, c.state) == c.image, qPrintable(QString::number(c.state)));
        QCOMPARE(int(stateImages().size()), 10);
        QCOMPARE(trackStateColour(0), QColor(0x00, 0x80, 0x80));
        QCOMPARE(trackStateColour(2), QColor(0xFF, 0x00, 0xFF));
        // A state without a colour yields an invalid QColor rather than a default one.
        QVERIFY(!trackStateColour(7).isValid());
    }

    void headerClickSortsFromMemoryAndKeepsSelectionAndFocus()
    {
        Window w;
        QVERIFY(w.ok);
        const int score = w.t.column("ZYYTJZCJ");
        const int number = w.t.column("KSH");
        QVERIFY(score >= 0 && number >= 0);
        w.form.clearSelection();
        w.form.selectRow(w.row("K4"));
        w.form.selectRow(w.row("K2"));
        w.form.focusRow(w.row("K4"));
        // Sorting, painting and scrolling work from memory: the database is closed.
        w.t.dm.UnivConn().close();
        // A click 5 px into the score section's header sorts by score descending: K3 640, K5 630,
        // K1 620, K2 610.5, K4 600.
        QTest::mouseClick(w.grid().horizontalHeader()->viewport(), Qt::LeftButton, {},
            QPoint(w.grid().horizontalHeader()->sectionViewportPosition(score) + 5, 10));
        QCOMPARE(w.order(), QStringList({ "K3", "K5", "K1", "K2", "K4" }));
        // Selection and focus follow the examinees, not row numbers: K4 moves to the last row, so
        // panel 2 reads 第5人.
        QCOMPARE(w.selectedKsh(), QStringList({ "K2", "K4" }));
        QCOMPARE(w.ksh(w.form.focusedRow()), QStringLiteral("K4"));
        QCOMPARE(w.form.statusText(2), QStringLiteral("第5人"));
        QVERIFY(!w.form.grab().isNull());
        w.grid().verticalScrollBar()->setValue(w.grid().verticalScrollBar()->maximum());
        // Returns true when the field has a column; KSH sorts ascending while the score sorts
        // descending.
        QVERIFY(w.form.SortByField(QStringLiteral("KSH")));
        QCOMPARE(w.order(), QStringList({ "K1", "K2", "K3", "K4", "K5" }));
        QCOMPARE(w.selectedKsh(), QStringList({ "K2", "K4" }));
        // A moved column keeps sorting by its own field.
        w.grid().horizontalHeader()->moveSection(w.grid().horizontalHeader()->visualIndex(score), 0);
        w.form.SortByColumn(score);
        QCOMPARE(w.order().first(), QStringLiteral("K3"));
        Q_UNUSED(number);
    }

    void sortActionsUseTheColumnByNameAndIgnoreAMissingOne()
    {
        // Without an LQZY column the LQZY sort action leaves the score order untouched and
        // SortByField reports false.
        Window w(false);
        QVERIFY(w.ok);
        QCOMPARE(w.t.column("LQZY"), -1);
        w.form.action(MainAction::SortByCj)->trigger();
        const QStringList byScore = w.order();
        QCOMPARE(byScore.first(), QStringLiteral("K3"));
        w.form.action(MainAction::SortByLQZY)->trigger();
        QCOMPARE(w.order(), byScore);
        QVERIFY(!w.form.SortByField(QStringLiteral("LQZY")));
        w.form.action(MainAction::SortByKSH)->trigger();
        QCOMPARE(w.order().first(), QStringLiteral("K1"));
    }

    // K1's ZYTZ cell has text from the two feature codes; K2 has no features, so clicking its cell
    // hides the panel while still moving focus.
    void textCellShowsHintPanelOnlyWithText()
    {
        Window w;
        QVERIFY(w.ok);
        const int c = w.t.column("ZYTZ");
        QVERIFY(c >= 0);
        const int k1 = w.row("K1");
        const QString text = w.model().data(w.model().index(k1, c)).toString();
        QVERIFY(!text.isEmpty());
        // Scrolling first puts the cell inside the viewport so its visualRect centre can be
        // clicked.
        w.grid().scrollTo(w.model().index(k1, c));
        QTest::mouseClick(
            w.grid().viewport(), Qt::LeftButton, {}, w.grid().visualRect(w.model().index(k1, c)).center());
        HintPanel* hint = w.form.hintPanel();
        QVERIFY(hint->isVisible());
        // The title joins the examinee's number, name and the column caption.
        QCOMPARE(hint->title(), QStringLiteral("K1 考生K1 - 志愿特征"));
        QCOMPARE(hint->body(), text);
        // A focus change hides it; a text cell without text shows nothing.
        const int k2 = w.row("K2");
        QTest::mouseClick(
            w.grid().viewport(), Qt::LeftButton, {}, w.grid().visualRect(w.model().index(k2, c)).center());
        QVERIFY(!hint->isVisible());
        QCOMPARE(w.form.statusText(2), QStringLiteral("第%1人").arg(k2 + 1));
        // Another kind of column shows no hint either.
        QTest::mouseClick(w.grid().viewport(), Qt::LeftButton, {},
            w.grid().visualRect(w.model().index(k1, w.t.column("XM"))).center());
        QVERIFY(!hint->isVisible());
    }

    // Worked rows: a cell centred at x 250 puts the 200-wide panel at 150 and its top at cell
    // bottom 70 plus grid top 10 = 80; a centre of 30 clamps to 0 and one of 580 clamps to 600 −
    // 200 = 400.
    void hintPanelPlacement_data()
    {
        QTest::addColumn<QRect>("cell");
        QTest::addColumn<QPoint>("expected");
        // Grid at top 10, 400 high, client 600 wide, panel 200 × 80.
        QTest::newRow("below, centred") << QRect(200, 50, 100, 20) << QPoint(150, 80);
        QTest::newRow("clamped left") << QRect(0, 50, 60, 20) << QPoint(0, 80);
        QTest::newRow("clamped right") << QRect(560, 50, 40, 20) << QPoint(400, 80);
        // A cell in the lower half of the 400-high grid puts the panel above it: 300 + 10 − 80 =
        // 230.
        QTest::newRow("above in the lower half") << QRect(200, 300, 100, 20) << QPoint(150, 230);
    }
    void hintPanelPlacement()
    {
        QFETCH(QRect, cell);
        QFETCH(QPoint, expected);
        QCOMPARE(hintPanelPosition(cell, 10, 400, 600, QSize(200, 80)), expected);
    }

    void dragTakesTheSelectedExamineesInNumberOrder()
    {
        Window w;
        QVERIFY(w.ok);
        w.form.SortByField(QStringLiteral("ZYYTJZCJ"));
        w.form.clearSelection();
        w.form.selectRow(w.row("K4"));
        w.form.selectRow(w.row("K1"));
        w.form.selectRow(w.row("K3"));
        // Emitting dragStarting fills SelectedKsList without a mouse drag; the list comes out in
        // number order although the grid is sorted by score.
        emit w.grid().dragStarting();
        QCOMPARE(w.t.kshs(w.t.lists.SelectedKsList), QStringList({ "K1", "K3", "K4" }));
        QModelIndexList indexes;
        for (int r : w.grid().selectedRowList())
            indexes << w.model().index(r, 0);
        std::unique_ptr<QMimeData> mime(w.model().mimeData(indexes));
        QVERIFY(mime->hasFormat(QString::fromLatin1(kExamineeMimeType)));
        // Three parts after splitting on '\n' mean three lines with no trailing newline.
        QCOMPARE(
            QString::fromUtf8(mime->data(QString::fromLatin1(kExamineeMimeType))).split(QLatin1Char('\n')).size(), 3);
        QVERIFY(w.model().flags(w.model().index(0, 0)) & Qt::ItemIsDragEnabled);
    }

    void copyPutsTheSelectedNumbersOnTheClipboard()
    {
        Window w;
        QVERIFY(w.ok);
        w.form.clearSelection();
        w.form.selectRow(w.row("K2"));
        w.form.selectRow(w.row("K5"));
        w.form.action(MainAction::CopyKshToClipboard)->trigger();
        // Numbers are joined with CRLF and no line break follows the last one.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("K2\r\nK5"));
    }

    // The inputValue hook records every argument and returns answer, so cancel is an empty
    // optional.
    void findAsksWithTheTrackPrefixAndFocusesTheExaminee()
    {
        Window w;
        QVERIFY(w.ok);
        QString title, prompt, label, initial;
        int help = 0;
        std::optional<QString> answer = QStringLiteral("k4");
        MainFormEnvironment env;
        env.inputValue = [&](const QString& t, const QString& p, const QString& l, int h, const QString& i) {
            // The comma operator performs all five assignments in one statement.
            title = t, prompt = p, label = l, help = h, initial = i;
            return answer;
        };
        w.form.SetEnvironment(env);
        // The filtered list shows only K5, yet find still locates K4 (entered in lower case) and
        // makes it the sole focused, selected row.
        w.t.lists.MajorMenuChosen(w.t.lists.GetZyId(0, u"02")); // K4 is not listed under this major
        QCOMPARE(w.model().rowCount(), 1);
        w.form.action(MainAction::FindKS)->trigger();
        QCOMPARE(title, QStringLiteral("查找考生"));
        QCOMPARE(prompt, QStringLiteral("请输入要查询的考生的考生号。"));
        QCOMPARE(label, QStringLiteral("考生号:"));
        QCOMPARE(help, 11210);
        QCOMPARE(initial, QStringLiteral("K1"));
        QCOMPARE(w.ksh(w.form.focusedRow()), QStringLiteral("K4"));
        QCOMPARE(w.selectedKsh(), QStringList({ "K4" }));
        // Cancel and an unknown number change nothing.
        const int focused = w.form.focusedRow();
        // Cancel and an unknown number each leave focus where it was.
        answer.reset();
        w.form.action(MainAction::FindKS)->trigger();
        answer = QStringLiteral("NOBODY");
        w.form.action(MainAction::FindKS)->trigger();
        QCOMPARE(w.form.focusedRow(), focused);
    }

    void findUsesTheValueDialogByDefault()
    {
        Window w;
        QVERIFY(w.ok);
        QString title, message, initial;
        int help = 0;
        // The zero timer fires inside the dialog's modal loop; if no modal widget is up it returns
        // and the comparisons below fail.
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<TKVInputValuesForm*>(QApplication::activeModalWidget());
            if (!d)
                return;
            title = d->windowTitle();
            message = d->message();
            help = d->helpContext();
            auto* edit = qobject_cast<QLineEdit*>(d->editor(0));
            initial = edit ? edit->text() : QString();
            if (edit)
                edit->setText(QStringLiteral("K5"));
            d->accept();
        });
        w.form.action(MainAction::FindKS)->trigger();
        QCOMPARE(title, QStringLiteral("查找考生"));
        QCOMPARE(message, QStringLiteral("请输入要查询的考生的考生号。"));
        QCOMPARE(help, 11210);
        QCOMPARE(initial, QStringLiteral("K1"));
        QCOMPARE(w.ksh(w.form.focusedRow()), QStringLiteral("K5"));
    }

    void generalActionsFollowTrackAndFlags()
    {
        Window w;
        QVERIFY(w.ok);
        // The environment lambdas capture these flags by reference, so changing a flag and calling
        // UpdateActions re-evaluates enabling.
        bool online = false, idle = true, fgIdle = true;
        MainFormEnvironment env;
        env.online = [&] { return online; };
        env.netTaskIdle = [&] { return idle; };
        env.fgLongTaskIdle = [&] { return fgIdle; };
        w.form.SetEnvironment(env);
        // The actions other modules perform are enabled by these conditions once they have a
        // handler (or a listener, for the detail page).
        for (MainAction a :
            { MainAction::Login, MainAction::Logout, MainAction::DumpToFile, MainAction::PrintTDD, MainAction::Stat })
            w.form.SetActionHandler(a, [] {});
        // The spy connects a listener to the detail signal, which the detail-page action needs
        // before it is enabled.
        QSignalSpy detailPage(&w.form, &TKVMainForm::examineeDetailRequested);
        w.form.UpdateActions();
        auto enabled = [&](MainAction a) { return w.form.action(a)->isEnabled(); };
        QVERIFY(enabled(MainAction::Login) && !enabled(MainAction::Logout));
        QVERIFY(!enabled(MainAction::DumpToFile) && !enabled(MainAction::ShowCodeTable));
        w.form.SetDataReady(true);
        // Dump and code table wait for data ready; Login and Logout follow online; dump is also
        // off while the foreground task is busy.
        QVERIFY(enabled(MainAction::DumpToFile) && enabled(MainAction::ShowCodeTable));
        online = true;
        fgIdle = false;
        w.form.UpdateActions();
        QVERIFY(!enabled(MainAction::Login) && enabled(MainAction::Logout) && !enabled(MainAction::DumpToFile));
        idle = false;
        w.form.UpdateActions();
        // A busy network task disables both Login and Logout.
        QVERIFY(!enabled(MainAction::Login) && !enabled(MainAction::Logout));
        QVERIFY(enabled(MainAction::FindKS) && enabled(MainAction::KSXX) && enabled(MainAction::PrintTDD));
        QCOMPARE(w.form.action(MainAction::FindKS)->shortcut(), QKeySequence(QStringLiteral("Ctrl+F")));
        QCOMPARE(w.form.action(MainAction::About)->text(), QStringLiteral("关于本软件(&A)..."));
        QCOMPARE(w.form.action(MainAction::Stat)->toolTip(), QStringLiteral("统计与打印"));
        QCOMPARE(w.form.action(MainAction::Stat)->statusTip(), QStringLiteral("启动统计与打印工具包。"));
        w.t.lists.CloseTDD();
        w.form.UpdateActions();
        // Without an open track the track actions are off, while About and batch selection stay
        // on.
        QVERIFY(!enabled(MainAction::FindKS) && !enabled(MainAction::KSXX) && !enabled(MainAction::SortByCj));
        QVERIFY(enabled(MainAction::About) && enabled(MainAction::SelectPC));
        // Hints go to status panel 6.
        QStatusTipEvent tip(QStringLiteral("将主界面显示的考生以考生号排序。"));
        // The status tip event is sent straight to the form, as a hovered action would send it.
        QApplication::sendEvent(&w.form, &tip);
        QCOMPARE(w.form.statusText(6), QStringLiteral("将主界面显示的考生以考生号排序。"));
    }

    void admissionActionsFollowTheGridAndRunTheirDialogs()
    {
        Window w;
        QVERIFY(w.ok);
        TAdminActionForm actions;
        TAdminMainDM admin(w.t.dm, w.t.lists, &w.t.templates);
        MainFormEnvironment env;
        env.online = [] { return false; };
        w.form.SetEnvironment(env);
        w.form.SetDataReady(true);
        w.form.AttachAdmin(actions, &admin);
        QAction* modify = w.form.adminAction(AdminAction::ModifyLQZY);
        QVERIFY(modify);
        QCOMPARE(modify->text(), QStringLiteral("调整预录专业(&D)..."));
        QCOMPARE(modify->shortcut(), QKeySequence(QStringLiteral("Ctrl+H")));
        QCOMPARE(modify->statusTip(), QStringLiteral("调整所选择考生的预录专业。"));
        // The automatic assignment without a handler is offered to whoever listens.
        QSignalSpy assignment(&w.form, &TKVMainForm::automaticAssignmentRequested);
        w.form.clearSelection();
        w.form.UpdateActions();
        QVERIFY(!modify->isEnabled());
        QVERIFY(w.form.adminAction(AdminAction::DoZYYT)->isEnabled());
        QVERIFY(!w.form.adminAction(AdminAction::DownLoadTDD)->isEnabled()); // offline
        QVERIFY(!w.form.adminAction(AdminAction::UserMan)->isVisible()); // not the leader
        w.form.selectRow(w.row("K2"));
        w.form.UpdateActions();
        QVERIFY(modify->isEnabled() && w.form.adminAction(AdminAction::LockKSZT)->isEnabled());
        // An audited track takes no changes; a locked window state is kept.
        w.t.dm.TrackState = 3;
        w.form.UpdateActions();
        QVERIFY(!modify->isEnabled() && !w.form.adminAction(AdminAction::DoZYYT)->isEnabled());
        QVERIFY(w.form.adminAction(AdminAction::LockKSZT)->isEnabled());
        w.t.dm.TrackState = 1;
        // processFlags() is process-wide, so the flag is reset before continuing to keep later
        // steps and tests unaffected.
        processFlags().UploadingTrack = true;
        w.form.UpdateActions();
        QVERIFY(!modify->isEnabled());
        processFlags().UploadingTrack = false;
        w.form.SetLeader(true);
        QVERIFY(w.form.adminAction(AdminAction::UserMan)->isVisible());
        QVERIFY(w.form.adminAction(AdminAction::ExportToUsers)->isVisible());

        // The major dialog of the manual action opens over the selection.
        QString seen;
        // The zero timer catches the modal dialog, notes its title and rejects it; the rejected
        // dialog leaves SelectedKsList as K2 alone.
        QTimer::singleShot(0, [&] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                seen = d->windowTitle();
                d->reject();
            }
        });
        modify->trigger();
        QCOMPARE(seen, QStringLiteral("选择预录专业"));
        QCOMPARE(w.t.kshs(w.t.lists.SelectedKsList), QStringList({ "K2" }));

        // Locking goes through the action window to the database and the grid's icon.
        w.form.adminAction(AdminAction::LockKSZT)->trigger();
        QVERIFY(w.t.ks("K2").SdBz);
        QCOMPARE(w.t.dm.UnivConn().scalar(QStringLiteral("SELECT SDBZ FROM T_TDD WHERE KSH = 'K2'")).toString(),
            QStringLiteral("1"));

        // Without a handler the trigger emits automaticAssignmentRequested; once a handler is set
        // it runs instead and the count stays at 1.
        w.form.adminAction(AdminAction::DoZYYT)->trigger();
        QCOMPARE(assignment.count(), 1);
        bool ran = false;
        actions.SetHandler(AdminAction::DoZYYT, [&] { ran = true; });
        w.form.adminAction(AdminAction::DoZYYT)->trigger();
        QVERIFY(ran);
        QCOMPARE(assignment.count(), 1);
    }

    void gridDoubleClickGoesToTheAdmissionActions()
    {
        Window w;
        QVERIFY(w.ok);
        TAdminActionForm actions;
        TAdminMainDM admin(w.t.dm, w.t.lists, &w.t.templates);
        w.form.AttachAdmin(actions, &admin);
        const int column = w.t.column("LQZY");
        // K2's LQZY cell is double-clicked; with an editable track it opens the major dialog.
        const QModelIndex cell = w.model().index(w.row("K2"), column);
        w.grid().scrollTo(cell);
        QString seen;
        QTimer::singleShot(0, [&] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                seen = d->windowTitle();
                d->reject();
            }
        });
        const QPoint at = w.grid().visualRect(cell).center();
        // A double click is a press and release followed by the double-click press.
        auto doubleClick = [&] {
            QTest::mousePress(w.grid().viewport(), Qt::LeftButton, {}, at);
            QTest::mouseRelease(w.grid().viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(w.grid().viewport(), Qt::LeftButton, {}, at);
        };
        doubleClick();
        QCOMPARE(seen, QStringLiteral("选择预录专业"));
        // A track that takes no changes opens the examinee's detail page instead.
        w.t.dm.TrackState = 3;
        QSignalSpy detail(&w.form, &TKVMainForm::examineeDetailRequested);
        doubleClick();
        QCOMPARE(detail.count(), 1);
        // The signal's argument carries the examinee's record, here K2's.
        QCOMPARE(detail.at(0).at(0).value<ExamineeDetailRecord>().Ksh, QStringLiteral("K2"));
    }

    void assignmentAndItsListRunThroughTheRunner()
    {
        Window w;
        QVERIFY(w.ok);
        TAdminActionForm actions;
        TAdminMainDM admin(w.t.dm, w.t.lists, &w.t.templates);
        w.form.AttachAdmin(actions, &admin);
        AssignmentRunner runner(w.t.dm, w.t.lists, &w.t.templates, &admin, &w.form);
        // With a runner attached, DoZYYT opens the runner's own dialog and the request signal is
        // not emitted.
        w.form.AttachAssignment(runner);
        QSignalSpy offered(&w.form, &TKVMainForm::automaticAssignmentRequested);
        QString seen;
        QTimer::singleShot(0, [&] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                seen = d->windowTitle();
                d->reject();
            }
        });
        w.form.adminAction(AdminAction::DoZYYT)->trigger();
        QCOMPARE(seen, QStringLiteral("自动分配专业")); // the unit choice of the run
        QCOMPARE(offered.count(), 0);
        // The docked list has no entries: its show/hide action stays off.
        w.form.UpdateActions();
        QVERIFY(!w.form.adminAction(AdminAction::SelectKsVisible)->isEnabled());
    }

    void detailNavigationWalksTheCurrentList()
    {
        Window w;
        QVERIFY(w.ok);
        // At the first row Previous stays put and still returns true; six Next steps over five
        // rows stop at row 4 with Last set and focus following the record.
        w.form.focusRow(0);
        std::optional<ExamineeDetailRecord> r = w.form.DetailRecord();
        QVERIFY(r && r->First && !r->Last);
        QCOMPARE(r->Ksh, w.ksh(0));
        QVERIFY(w.form.NavigateDetail(DetailMove::Previous, *r));
        QCOMPARE(r->Ksh, w.ksh(0));
        for (int i = 0; i < 6; ++i)
            QVERIFY(w.form.NavigateDetail(DetailMove::Next, *r));
        QCOMPARE(r->Ksh, w.ksh(4));
        QVERIFY(r->Last && !r->First);
        QCOMPARE(w.form.focusedRow(), 4);
        QVERIFY(w.form.NavigateDetail(DetailMove::Stay, *r));
        QCOMPARE(r->Ksh, w.ksh(4));
        // The examinee left the list: back to its first row.
        w.t.lists.MajorMenuChosen(w.t.lists.GetZyId(0, u"01"));
        r->Item = &w.t.ks("K3");
        QVERIFY(w.form.NavigateDetail(DetailMove::Next, *r));
        QCOMPARE(r->Ksh, w.ksh(0));
        QVERIFY(r->First);
        // An empty list closes the page.
        QSignalSpy closing(&w.form, &TKVMainForm::detailPageCloseRequested);
        // This major's list is empty; navigation then returns false, requests closing the page and
        // DetailRecord returns nothing.
        w.t.lists.MajorMenuChosen(w.t.lists.GetZyId(1, u"01"));
        QCOMPARE(w.model().rowCount(), 0);
        QVERIFY(!w.form.NavigateDetail(DetailMove::Next, *r));
        QVERIFY(closing.count() >= 1);
        QVERIFY(!w.form.DetailRecord());
    }

    void dockPanelsOpenAndCollapse_data()
    {
        QTest::addColumn<int>("extent");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("size");
        // In both rows size is a quarter of the extent: 200 / 4 = 50 and 800 / 4 = 200.
        QTest::newRow("small grid") << 200 << 25 << 50;
        QTest::newRow("large grid") << 800 << 30 << 200;
    }
    void dockPanelsOpenAndCollapse()
    {
        QFETCH(int, extent);
        QFETCH(int, minimum);
        QFETCH(int, size);
        const DockOpenSize o = openedDockSize(extent);
        QCOMPARE(o.minimum, minimum);
        QCOMPARE(o.size, size);

        Window w;
        QVERIFY(w.ok);
        DockPanel* bottom = w.form.dockPanel(DockSide::Bottom);
        QVERIFY(!bottom->isVisible());
        auto* panel = new QWidget;
        panel->setWindowTitle(QStringLiteral("专业信息"));
        // The grid panel's height is taken before docking, and the opened dock must be within 2 px
        // of the size that height yields.
        const int gridHeight = w.form.findChild<QWidget*>(QStringLiteral("TDDPanel"))->height();
        w.form.SetMajorStatePanel(panel);
        QVERIFY(bottom->isVisible() && bottom->contains(panel));
        QVERIFY(qAbs(bottom->height() - openedDockSize(gridHeight).size) <= 2);
        QVERIFY(w.form.action(MainAction::ZyState)->isChecked());
        // The ZyState action toggles the bottom dock and its checked state follows.
        w.form.action(MainAction::ZyState)->trigger();
        QVERIFY(!bottom->isVisible() && !w.form.action(MainAction::ZyState)->isChecked());
        w.form.action(MainAction::ZyState)->trigger();
        QVERIFY(bottom->isVisible());
        w.form.UndockWindow(panel);
        QVERIFY(!bottom->isVisible());
        // After undocking, the test deletes the panel itself.
        delete panel;
    }

    void closingIsRefusedWhileANetworkTaskRuns()
    {
        Window w;
        QVERIFY(w.ok);
        bool idle = false;
        MainFormEnvironment env;
        env.netTaskIdle = [&] { return idle; };
        int compactions = 0;
        env.compact = [&](const QString&) { ++compactions; };
        w.form.SetEnvironment(env);
        // DataChanged set means a close should compact; while a network task runs the exit is
        // refused with a message and track, database and window stay open.
        processFlags().DataChanged = true;
        w.form.action(MainAction::ExitAndLogin)->trigger();
        QCOMPARE(w.prompter.messages, QStringList({ "退出|正在执行后台任务，请稍候再退出。" }));
        QVERIFY(w.form.isVisible());
        QVERIFY(!w.form.RestartAfterClose());
        QVERIFY(w.t.lists.IsOpen() && w.t.dm.UnivConn().isOpen());
        // Once idle, "重新登录" closes the track and the database and asks for a restart.
        idle = true;
        // Once idle the same action closes the track and database, compacts once, clears
        // DataChanged and asks for a restart.
        w.form.action(MainAction::ExitAndLogin)->trigger();
        QVERIFY(!w.form.isVisible());
        QVERIFY(w.form.RestartAfterClose());
        QVERIFY(!w.t.lists.IsOpen());
        QVERIFY(!w.t.dm.UnivConn().isOpen());
        QCOMPARE(compactions, 1);
        QVERIFY(!processFlags().DataChanged);
    }

    void exitCompactsOnlyAfterBulkChanges()
    {
        Window w;
        QVERIFY(w.ok);
        const QString path = w.t.dm.Paths().univDb;
        // Inserting and dropping 20000 rows of 128 hex characters leaves free pages in the file
        // for a compaction to reclaim.
        w.t.dm.UnivConn().execScript(QStringLiteral("CREATE TABLE filler (x TEXT);"
                                                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                    "WHERE i < 20000) INSERT INTO filler SELECT hex(randomblob(64)) "
                                                    "FROM n;"
                                                    "DROP TABLE filler;"));
        // Without DataChanged, closing leaves the file at its grown size, which becomes the
        // reference for the second window.
        processFlags().DataChanged = false;
        w.form.close();
        const qint64 untouched = QFileInfo(path).size();
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));

        // The second window builds the same data and filler, so its file size is comparable with
        // untouched.
        Window again;
        QVERIFY(again.ok);
        const QString path2 = again.t.dm.Paths().univDb;
        again.t.dm.UnivConn().execScript(QStringLiteral("CREATE TABLE filler (x TEXT);"
                                                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                                        "FROM n WHERE i < 20000) INSERT INTO filler SELECT "
                                                        "hex(randomblob(64)) FROM n;"
                                                        "DROP TABLE filler;"));
        processFlags().DataChanged = true;
        again.form.close();
        QVERIFY(!again.form.isVisible());
        // The compacted file is smaller, no copy is left behind and all five rows survive.
        QVERIFY(QFileInfo(path2).size() < untouched);
        QVERIFY(!QFileInfo::exists(compactionCopyPath(path2)));
        Database db(path2);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")).toInt(), 5);
    }

    void aFailingCompactionLeavesTheDatabaseWholeAndStillCloses()
    {
        Window w;
        QVERIFY(w.ok);
        const QString path = w.t.dm.Paths().univDb;
        // Something that is not ours already sits under the copy's name.
        QVERIFY(QDir().mkpath(compactionCopyPath(path)));
        processFlags().DataChanged = true;
        QByteArray before;
        MainFormEnvironment env;
        // The hook hashes the file before compacting and requires compactDatabase to report
        // failure.
        env.compact = [&](const QString& p) {
            before = digest(p);
            QVERIFY(!compactDatabase(p).ok);
        };
        w.form.SetEnvironment(env);
        w.form.close();
        QVERIFY(!w.form.isVisible());
        // The failure is not shown to the user, the window still closes and the file's hash and
        // five rows are unchanged.
        QVERIFY(w.prompter.messages.isEmpty());
        QVERIFY(!before.isEmpty());
        QCOMPARE(digest(path), before);
        Database db(path);
        QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")).toInt(), 5);
        // Reset because processFlags() outlives this test.
        processFlags().DataChanged = false;
    }

    void captionsAndAbout()
    {
        TKVMainForm form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Veltrana - 院校子系统"));
        // The suffix is appended to the fixed caption.
        form.SetCaptionSuffix(QStringLiteral(" 2012 [组长使用]"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Veltrana - 院校子系统 2012 [组长使用]"));
        for (const char* name : { "YX_SSBtn", "PCBtn", "KL_JHXZBtn", "ZTBtn", "TDDWBtn", "ZYBtn" })
            QVERIFY2(!form.buttonText(QString::fromLatin1(name)).isEmpty(), name);
        QCOMPARE(form.buttonText(QStringLiteral("KL_JHXZBtn")), QStringLiteral("科类 - 计划性质"));
        form.setStateButton(QStringLiteral("[阅档中]"));
        QCOMPARE(form.buttonText(QStringLiteral("ZTBtn")), QStringLiteral("[阅档中]"));
        QString version;
        form.SetLeader(true);
        // The About dialog's label texts are joined with '|' so each expected text can be matched
        // as a whole label ending.
        QTimer::singleShot(0, [&] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                for (auto* l : d->findChildren<QLabel*>())
                    version += l->text() + QLatin1Char('|');
                d->accept();
            }
        });
        form.action(MainAction::About)->trigger();
        QVERIFY2(version.contains(QStringLiteral("院校子系统|")), qPrintable(version));
        // As leader, the version label carries the "[组长使用]" suffix.
        QVERIFY2(version.contains(QStringLiteral("V6.1 [组长使用]|")), qPrintable(version));
        QVERIFY2(version.contains(QStringLiteral("2012|")), qPrintable(version));

        TSplashForm splash;
        splash.ShowAndPaint();
        QVERIFY(splash.isVisible());
        QCOMPARE(splash.title(), QStringLiteral("启动院校子系统"));
    }
};

QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
