// The audit window over the session fixtures' track: the office's opinions on examinees of the
// open list only (one archived since is left out), the caption, shown exactly when not empty,
// the detail page over the list with the verdict as its remark, the entry shown in the grid,
// and the window following the track's opening and closing through the session's hooks with
// "招办意见信息" enabled only while it has entries. With ZELMAR_SCREENSHOT_DIR set it saves
// the window docked in a main window at 1024x768 and 1366x768.

#include "rules/action_enabling.h"
#include "track_fixture.h"
#include "ui/audit_results_form.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Fixture with three examinees, K1 to K3, named 考生 plus their KSH; ok records whether the track
// opened, and each test checks it first.
struct Site {
    explicit Site(bool withAudit = true)
    {
        for (const char* ksh : { "K1", "K2", "K3" }) {
            Examinee e;
            e.ksh = QString::fromLatin1(ksh);
            e.xm = QStringLiteral("考生") + e.ksh;
            t.add(e);
        }
        // The rows go in before open(), so they exist when the track opens. With withAudit false
        // the table stays empty, which gives the second test its disabled case. The listing test
        // expects only K1 and K3: K9 is not one of the fixture's examinees, and K2's row carries
        // JHXZ '2' where the others carry '1'.
        if (withAudit)
            t.dm.UnivConn().execScript(QStringLiteral("INSERT INTO T_SHJGK (PCDM, KLDM, JHXZ, KSH, SHJG, BZ) VALUES"
                                                      " ('1', '5', '1', 'K3', '2', '专业已满'),"
                                                      " ('1', '5', '1', 'K9', '1', '已退出'),"
                                                      " ('1', '5', '1', 'K1', '1', ''),"
                                                      " ('1', '5', '2', 'K2', '1', '另一计划性质');"));
        ok = t.open();
    }
    TrackFixture t;
    bool ok = false;
};

// Collects the display text of column c for every row of the table's model, in row order; gives an
// empty list when the model has no rows.
QStringList column(const QTableView* table, int c)
{
    QStringList out;
    for (int r = 0; r < table->model()->rowCount(); ++r)
        out << table->model()->index(r, c).data().toString();
    return out;
}

// One call of the detail handler: the KSH list handed over, the chosen position, and the remark
// for each position.
struct DetailCall {
    QStringList kshs;
    int index = -1;
    QStringList remarks;
};

} // namespace

class AuditResultsFormTest : public QObject {
    Q_OBJECT
private slots:
    void listsTheTrackOpinionsAndOpensTheirDetail()
    {
        Site s;
        QVERIFY(s.ok);
        TSHJGForm form(s.t.dm, s.t.lists);
        QAbstractItemModelTester tester(form.table()->model());
        std::vector<DetailCall> calls;
        // remarkOf is called for every position while the handler runs, so each recorded call
        // keeps the remarks as they were at that moment.
        form.setDetailHandler([&](const QStringList& kshs, int index, const std::function<QString(int)>& remarkOf) {
            DetailCall c { kshs, index, {} };
            for (int i = 0; i < kshs.size(); ++i)
                c.remarks << remarkOf(i);
            calls.push_back(c);
        });
        // TrackIsOpen is set before ReadSHJG; the hooks test shows the window emptying and hiding
        // once the track is closed.
        s.t.dm.TrackIsOpen = true;
        form.ReadSHJG();
        QCOMPARE(form.windowTitle(), QStringLiteral("某省招办的意见"));
        QVERIFY(!form.isHidden());
        // K1 comes before K3 even though K3's row was inserted first.
        QCOMPARE(column(form.table(), 0), (QStringList { "K1", "K3" }));
        QCOMPARE(column(form.table(), 1), (QStringList { "考生K1", "考生K3" }));
        // Verdict codes are shown by name: K1's SHJG '1' reads 退档不合理 and K3's '2' reads 专业不合理.
        QCOMPARE(column(form.table(), 2), (QStringList { "退档不合理", "专业不合理" }));
        QCOMPARE(form.table()->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("意见"));

        // Choosing an entry shows the examinee in the grid.
        s.t.view.focused = -1;
        // focused was reset to -1 just before, so any non-negative value proves that selecting row
        // 1 (K3) reached the grid.
        form.table()->setCurrentIndex(form.table()->model()->index(1, 0));
        QVERIFY(s.t.view.focused >= 0);
        // Enter, a double click, the button and the list's menu entry all open the page.
        form.show();
        // Return, the double click, the button and the menu entry each add one handler call, hence
        // four in total.
        QTest::keyClick(form.table(), Qt::Key_Return);
        emit form.table()->doubleClicked(form.table()->model()->index(0, 0));
        form.detailButton()->click();
        const QList<QAction*> menu = form.table()->actions();
        QCOMPARE(menu.size(), 1);
        QCOMPARE(menu.first()->text(), QStringLiteral("考生详细信息"));
        menu.first()->trigger();
        QCOMPARE(int(calls.size()), 4);
        // The first call comes from Return while row 1 was current, so its index is 1.
        QCOMPARE(calls[0].index, 1);
        QCOMPARE(calls[0].kshs, (QStringList { "K1", "K3" }));
        // K1's empty note leaves only the verdict line. K3's note 专业已满 adds a second line after
        // CRLF.
        QCOMPARE(calls[0].remarks,
            (QStringList { "招办的审核结果: 退档不合理", "招办的审核结果: 专业不合理\r\n招办意见: 专业已满" }));
    }

    void followsTheTrackThroughTheHooks()
    {
        // The same steps run with audit rows and without them; only the expected count, visibility
        // and enabling differ.
        for (const bool withAudit : { true, false }) {
            Site s(withAudit);
            QVERIFY(s.ok);
            QMainWindow window;
            // The toggle is created as a child of the window, with this object name, before
            // ConnectAuditWindow is called.
            auto* toggle = new QAction(QStringLiteral("招办意见信息"), &window);
            toggle->setObjectName(QStringLiteral("ZBYJVisibleAction"));
            toggle->setCheckable(true);
            TAdminActionForm actions;
            int changes = 0;
            AuditWindowParts parts;
            parts.actions = &actions;
            parts.main = &s.t.dm;
            parts.lists = &s.t.lists;
            parts.window = &window;
            parts.afterChange = [&] { ++changes; };
            s.t.dm.TrackIsOpen = true;
            TSHJGForm* form = ConnectAuditWindow(parts);
            QVERIFY(form);
            QCOMPARE(window.findChild<TSHJGForm*>(), form);
            // Recomputes the action states with F taken from TrackIsOpen, then reads whether
            // ZBYJVisible is enabled. With the track open, this follows whether the window has
            // entries.
            const auto enabled = [&] {
                AdminConditions c;
                c.F = s.t.dm.TrackIsOpen;
                actions.Update(c);
                return actions.State(AdminAction::ZBYJVisible).Enabled;
            };
            QCOMPARE(form->itemCount(), withAudit ? 2 : 0);
            QCOMPARE(form->isHidden(), !withAudit);
            QCOMPARE(enabled(), withAudit);
            // afterChange must have run at least once while the window was connected and filled.
            QVERIFY(changes > 0);
            if (withAudit) {
                // Each Execute flips the window's visibility: the first hides it, the second shows
                // it again.
                QVERIFY(actions.Execute(AdminAction::ZBYJVisible));
                QVERIFY(form->isHidden());
                QVERIFY(actions.Execute(AdminAction::ZBYJVisible));
                QVERIFY(!form->isHidden());
            }
            // The appendix is closed through the hook before TrackIsOpen goes false. The window
            // must then be hidden and empty, and the toggle disabled.
            s.t.dm.Hooks.CloseTDDAppendix();
            s.t.dm.TrackIsOpen = false;
            QVERIFY(form->isHidden());
            QCOMPARE(form->itemCount(), 0);
            QVERIFY(!enabled());
            // Reopening sets TrackIsOpen before the hook fires, and the window reappears only when
            // there are audit rows.
            s.t.dm.TrackIsOpen = true;
            s.t.dm.Hooks.OpenTDDAppendix();
            QCOMPARE(form->isHidden(), !withAudit);
        }
    }

    void fitsTheScreensAndIsPictured()
    {
        Site s;
        QVERIFY(s.ok);
        const QString dir = qEnvironmentVariable("ZELMAR_SCREENSHOT_DIR");
        // For each screen size the form is docked at the bottom of a fresh main window and filled
        // before the window is shown.
        for (const QSize screen : { QSize(1024, 768), QSize(1366, 768) }) {
            QMainWindow window;
            window.setCentralWidget(new QWidget(&window));
            auto* form = new TSHJGForm(s.t.dm, s.t.lists, &window);
            window.addDockWidget(Qt::BottomDockWidgetArea, form);
            s.t.dm.TrackIsOpen = true;
            form->ReadSHJG();
            window.resize(screen);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // The form's minimum width fits the screen, and the button is never narrower than its
            // size hint, so its text is not clipped.
            QVERIFY(form->minimumSizeHint().width() <= screen.width());
            QVERIFY(form->detailButton()->width() >= form->detailButton()->sizeHint().width());
            const QRect visible = form->table()->viewport()->rect();
            // The viewport is taller than one default row, so at least one entry is visible with
            // room to spare.
            QVERIFY(visible.height() > form->table()->verticalHeader()->defaultSectionSize());
            // Screenshots are saved only when the variable is set; the layout checks run either
            // way.
            if (!dir.isEmpty()) {
                QVERIFY(QDir().mkpath(dir));
                const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
                QVERIFY(window.grab().save(QDir(dir).filePath(QStringLiteral("audit-results-%1.png").arg(size))));
            }
        }
    }
};

QTEST_MAIN(AuditResultsFormTest)
#include "audit_results_form_test.moc"
