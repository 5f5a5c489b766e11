// No dead clicks in the main window: every action reachable from its menus, tool bars and
// pop-up menus either does something a user can see (a window or a question opens, or the
// examinees, the selection, the clipboard or a check mark change) or is disabled with a hint,
// which says "此功能尚未提供" where nothing performs the action yet. Also the help window
// behind the help buttons and the catalogue of the help pages installed beside the program.

#include "rules/major_assignment.h"
#include "rules/manual_admission.h"
#include "track_fixture.h"
#include "ui/action_availability.h"
#include "ui/assignment_runner.h"
#include "ui/code_table_page.h"
#include "ui/examinee_choice_list.h"
#include "ui/examinee_grid.h"
#include "ui/find_form.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui/table_import_actions.h"
#include "ui/value_dialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <QtTest>

#include <functional>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

struct CountingPrompter : MessagePrompter {
    int asked = 0;
    void showMessage(const QString&, const QString&, MessageIcon) override { ++asked; }
    bool confirm(const QString&, const QString&, MessageIcon) override
    {
        ++asked;
        return false;
    }
};

// Closes every modal dialog and pop-up menu that opens while it runs, counting them.
class Closer {
public:
    Closer()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { closeOpen(); });
        m_timer.start();
    }
    ~Closer() { closeOpen(); }
    int closed() const { return m_closed; }
    void closeOpen()
    {
        while (QWidget* modal = QApplication::activeModalWidget()) {
            auto* dialog = qobject_cast<QDialog*>(modal);
            if (!dialog)
                break;
            ++m_closed;
            dialog->done(QDialog::Rejected);
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMenu*>(w) && w->isVisible()) {
                ++m_closed;
                w->close();
            }
        }
    }

private:
    QTimer m_timer;
    int m_closed = 0;
};

QSet<QWidget*> visibleWindows()
{
    QSet<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && !qobject_cast<QMenu*>(w))
            out.insert(w);
    }
    return out;
}

// What a user sees of the window's state.
QString visibleState(TKVMainForm& form, TrackLists& lists)
{
    QStringList s;
    s << QGuiApplication::clipboard()->text();
    for (const TKSItem* k : lists.CurrentKSList)
        s << k->Ksh + QLatin1Char('/') + QString::number(k->KsZt) + QLatin1Char('/') + QString::number(k->SdBz)
                + QLatin1Char('/') + QString::number(k->LqZyId);
    for (int r : form.selectedRows())
        s << QStringLiteral("sel%1").arg(r);
    s << QStringLiteral("focus%1").arg(form.focusedRow());
    for (QAction* a : form.findChildren<QAction*>())
        s << QString::number(a->isChecked());
    s << QString::number(form.isVisible());
    return s.join(QLatin1Char('|'));
}

// The actions a user reaches: menus and their submenus, tool bars, and the given pop-ups.
QList<QAction*> reachableActions(TKVMainForm& form, const QList<QMenu*>& popups)
{
    QList<QAction*> out;
    std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& list) {
        for (QAction* a : list) {
            if (a->isSeparator())
                continue;
            if (QMenu* sub = a->menu())
                walk(sub->actions());
            if (!a->menu() && !out.contains(a))
                out << a;
        }
    };
    walk(form.menuBar()->actions());
    for (QToolBar* bar : form.findChildren<QToolBar*>())
        walk(bar->actions());
    for (QMenu* m : popups)
        walk(m->actions());
    return out;
}

struct Walk {
    Walk()
    {
        // Number, score and major orders all differ, so that every sort shows.
        const char* const majors[] = { "02", " ?", "01" };
        for (int i = 0; i < 3; ++i) {
            Examinee e;
            e.ksh = QStringLiteral("K%1").arg(i + 1);
            e.xm = QStringLiteral("考生") + e.ksh;
            e.score = 601 + i;
            e.lqzy = QString::fromLatin1(majors[i]);
            e.kszt = e.lqzy == QLatin1String(" ?") ? QStringLiteral("0") : QStringLiteral("1");
            t.add(e);
        }
        t.dm.UnivConn().execScript(QStringLiteral("INSERT INTO TD_LQFSDM VALUES ('1', '统招');"));
        form.SetPrompter(&prompter);
        form.AttachSession(t.dm, t.lists);
        ok = t.open();
        t.dm.TrackState = 1;
        admin = std::make_unique<TAdminMainDM>(t.dm, t.lists, &t.templates);
        form.AttachAdmin(actions, admin.get());
        // The file imports of the admission menu are built: they take part in the walk.
        TableImportActionParts imports;
        imports.actions = &actions;
        imports.main = &t.dm;
        imports.templates = &t.templates;
        imports.lists = &t.lists;
        imports.parent = &form;
        imports.prompter = &prompter;
        ConnectTableImportActions(imports);
        runner = std::make_unique<AssignmentRunner>(t.dm, t.lists, &t.templates, admin.get(), &form);
        form.AttachAssignment(*runner);
        MainFormEnvironment env;
        env.online = [] { return false; };
        env.netTaskIdle = [] { return true; };
        env.webAddress = [] { return QStringLiteral("127.0.0.1:8080"); };
        env.openUrl = [this](const QString& url) { urls << url; };
        form.SetEnvironment(env);
        form.SetLeader(true);
        form.SetDataReady(true);
        form.resize(1000, 600);
        form.show();
        form.SortByField(QStringLiteral("ZYYTJZCJ"));
        form.focusRow(1);
        form.selectRow(1);
        form.UpdateActions();
    }
    ~Walk()
    {
        for (QWidget* w : visibleWindows()) {
            if (w != &form)
                w->close();
        }
    }

    TrackFixture t;
    CountingPrompter prompter;
    TAdminActionForm actions;
    std::unique_ptr<TAdminMainDM> admin; // outlives the window, which detaches from it
    TKVMainForm form;
    std::unique_ptr<AssignmentRunner> runner;
    QStringList urls;
    bool ok = false;
};

const QString kHelpDir = QDir(QString::fromLocal8Bit(qgetenv("ZELMAR_PROGRAM_DIR"))).filePath(QStringLiteral("help"));

} // namespace

class MainActionsWalkTest : public QObject {
    Q_OBJECT
private slots:
    void init() { setHelpHandler({}); }

    void everyActionDoesSomethingOrSaysWhyNot()
    {
        Walk w;
        QVERIFY(w.ok);
        QList<QMenu*> popups { w.form.findChild<QMenu*>(QStringLiteral("GridPopupMenu")) };
        popups += w.runner->selectKsForm()->findChildren<QMenu*>();
        const QList<QAction*> all = reachableActions(w.form, popups);
        QVERIFY(all.size() > 40);
        int triggered = 0, notProvided = 0;
        for (QAction* a : all) {
            const QString name = a->objectName().isEmpty() ? a->text() : a->objectName();
            if (name == QLatin1String("ExitAction") || name == QLatin1String("ExitAndLoginAction"))
                continue; // closing ends the walk: below
            if (auto* widgetAction = qobject_cast<QWidgetAction*>(a)) {
                // A tool button of the folder bar: it drops a menu down, or only shows a value.
                auto* button = qobject_cast<QToolButton*>(widgetAction->defaultWidget());
                QVERIFY2(button, qPrintable(name));
                if (button->testAttribute(Qt::WA_TransparentForMouseEvents))
                    continue;
                Closer closer;
                button->click();
                closer.closeOpen();
                QVERIFY2(closer.closed() > 0, qPrintable(button->objectName() + QStringLiteral(" does nothing")));
                continue;
            }
            w.form.UpdateActions();
            if (!a->isVisible())
                continue;
            if (!a->isEnabled()) {
                QVERIFY2(!a->statusTip().isEmpty(), qPrintable(name + QStringLiteral(" is disabled without a hint")));
                if (actionNotProvided(a)) {
                    QVERIFY2(a->statusTip().contains(kNotProvidedNote), qPrintable(name));
                    QVERIFY2(a->toolTip().contains(kNotProvidedNote), qPrintable(name));
                    ++notProvided;
                }
                continue;
            }
            QGuiApplication::clipboard()->setText(QString());
            const QString before = visibleState(w.form, w.t.lists);
            const QSet<QWidget*> windowsBefore = visibleWindows();
            const int asked = w.prompter.asked, urls = int(w.urls.size());
            Closer closer;
            a->trigger();
            closer.closeOpen();
            const QSet<QWidget*> opened = visibleWindows() - windowsBefore;
            const bool didSomething = closer.closed() > 0 || !opened.isEmpty() || w.prompter.asked > asked
                || w.urls.size() > urls || visibleState(w.form, w.t.lists) != before;
            QVERIFY2(didSomething, qPrintable(name + QStringLiteral(" is enabled but does nothing")));
            for (QWidget* window : opened)
                window->close();
            ++triggered;
        }
        // The walk met both kinds (a fixture that enabled nothing would prove nothing).
        QVERIFY2(triggered >= 12, qPrintable(QString::number(triggered)));
        QVERIFY(notProvided > 0);

        // The two ways out close the window; "重新登录" asks for a new start afterwards.
        w.form.action(MainAction::ExitAndLogin)->trigger();
        QVERIFY(!w.form.isVisible());
        QVERIFY(w.form.RestartAfterClose());
        TKVMainForm bare;
        bare.show();
        bare.action(MainAction::Exit)->trigger();
        QVERIFY(!bare.isVisible());
    }

    void anActionComesAliveWhenSomethingPerformsIt()
    {
        Walk w;
        QVERIFY(w.ok);
        // The statistics window is the main window's own once a session is attached.
        QAction* stat = w.form.action(MainAction::Stat);
        QVERIFY(stat->isEnabled() && !actionNotProvided(stat));
        QAction* login = w.form.action(MainAction::Login);
        QVERIFY(!login->isEnabled() && actionNotProvided(login));
        QCOMPARE(login->toolTip(), QStringLiteral("连接网络（此功能尚未提供）"));
        bool connected = false;
        w.form.SetActionHandler(MainAction::Login, [&] { connected = true; });
        w.form.UpdateActions();
        QVERIFY(login->isEnabled() && !actionNotProvided(login));
        QCOMPARE(login->toolTip(), QStringLiteral("连接网络"));
        QCOMPARE(login->statusTip(), QStringLiteral("连接到招生办公室的远程服务器上。"));
        login->trigger();
        QVERIFY(connected);
        // Conditions still hold for a provided action: once online, no connecting again.
        MainFormEnvironment online;
        online.online = [] { return true; };
        online.netTaskIdle = [] { return true; };
        w.form.SetEnvironment(online);
        w.form.UpdateActions();
        QVERIFY(!login->isEnabled() && !actionNotProvided(login));
        // The print-layout window comes with the session: no open track, no printing.
        QAction* print = w.form.action(MainAction::PrintTDD);
        QVERIFY(print->isEnabled() && !actionNotProvided(print));
        w.t.lists.CloseTDD();
        w.form.UpdateActions();
        QVERIFY(!print->isEnabled() && !actionNotProvided(print));

        // An admission action without its module, and the same with a handler.
        QAction* editor = w.form.adminAction(AdminAction::EditTDDWMB);
        QVERIFY(!editor->isEnabled() && actionNotProvided(editor));
        w.actions.SetHandler(AdminAction::EditTDDWMB, [] {});
        w.t.open();
        w.form.UpdateActions();
        QVERIFY(editor->isEnabled() && !actionNotProvided(editor));
        // "选项(&O)..." shows the field layout page until a whole options window takes it over.
        QAction* options = w.form.adminAction(AdminAction::Options);
        QVERIFY(options->isEnabled() && !actionNotProvided(options));
        // The detail window comes with the session: its item needs a focused row, and the docked
        // list's item an entry of the list.
        QAction* detail = w.form.action(MainAction::KSXX);
        w.form.focusRow(0);
        w.form.UpdateActions();
        QVERIFY(detail->isEnabled() && !actionNotProvided(detail));
        QVERIFY(!w.runner->selectKsForm()->detailAction()->isEnabled());
        QVERIFY(!actionNotProvided(w.runner->selectKsForm()->detailAction()));
    }

    void aDisabledMenuItemSaysWhyInTheStatusBar()
    {
        Walk w;
        QVERIFY(w.ok);
        auto* file = w.form.findChild<QMenu*>(QStringLiteral("FileMenu"));
        QVERIFY(file);
        file->popup(w.form.mapToGlobal(QPoint(10, 10)));
        QVERIFY(QTest::qWaitForWindowExposed(file));
        QAction* login = w.form.action(MainAction::Login);
        QVERIFY(!login->isEnabled());
        const QPointF at = file->actionGeometry(login).center();
        QMouseEvent move(QEvent::MouseMove, at, file->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(file, &move);
        QCOMPARE(w.form.statusText(6), QStringLiteral("连接到招生办公室的远程服务器上。（此功能尚未提供）"));
        file->close();
    }

    void theWebPageWithoutAnAddressIsExplained()
    {
        Walk w;
        MainFormEnvironment env;
        env.webAddress = [] { return QString(); };
        env.openUrl = [&](const QString& url) { w.urls << url; };
        w.form.SetEnvironment(env);
        w.form.action(MainAction::LinkToZB)->trigger();
        QCOMPARE(w.prompter.asked, 1);
        QVERIFY(w.urls.isEmpty());
    }

    void theCodeTablePageIsWrittenAndOpened()
    {
        Walk w;
        QVERIFY(w.ok);
        w.form.action(MainAction::ShowCodeTable)->trigger();
        QCOMPARE(w.urls.size(), 1);
        const QString path = QUrl(w.urls.front()).toLocalFile();
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("codetable.htm"));
        QFile page(path);
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QByteArray bytes = page.readAll();
        QVERIFY(bytes.startsWith("\xFF\xFE"));
        // Without a browser the page opens in a window of the program.
        QWidget* window = ShowHtmlPageWindow(path, QStringLiteral("代码表页面"));
        auto* browser = qobject_cast<QTextBrowser*>(window);
        QVERIFY(browser);
        QVERIFY(browser->toPlainText().contains(QStringLiteral("普通高等学校招生代码表")));
        window->close();
    }

    // Every help topic of the windows leads to a page of the help folder and a place on it.
    void everyHelpTopicHasItsPlace_data()
    {
        QTest::addColumn<int>("topic");
        const int topics[] = { 10, 2060, 2070, 12010, 2010, FindKSPrompt().helpContext, 2190, 2200, 12260, 12270, 12280,
            zyyt_texts::kRunHelpContext, zyyt_texts::kClearHelpContext, zyyt_texts::kPauseHelpContext, 12110, 12120 };
        for (int topic : topics)
            QTest::addRow("%d", topic) << topic;
    }
    void everyHelpTopicHasItsPlace()
    {
        QFETCH(int, topic);
        const HelpCatalogue c = LoadHelpCatalogue(kHelpDir);
        QVERIFY2(c.topics.contains(topic), "no entry in help.map");
        const QString target = c.topics.value(topic);
        const QString file = target.section(QLatin1Char('#'), 0, 0), place = target.section(QLatin1Char('#'), 1);
        QFile page(QDir(kHelpDir).filePath(file));
        QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(target));
        const QString html = QString::fromUtf8(page.readAll());
        QVERIFY2(place.isEmpty() || html.contains(QStringLiteral("name=\"%1\"").arg(place)), qPrintable(target));
    }

    void theCatalogueHasNoBrokenEntries()
    {
        const HelpCatalogue c = LoadHelpCatalogue(kHelpDir);
        QVERIFY(c.contents.size() >= 8);
        QVERIFY(c.index.size() >= 30);
        QStringList targets;
        for (const auto& p : c.contents)
            targets << p.file;
        for (const auto& [keyword, target] : c.index)
            targets << target;
        for (const QString& target : targets) {
            QFile page(QDir(kHelpDir).filePath(target.section(QLatin1Char('#'), 0, 0)));
            QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(target));
            const QString place = target.section(QLatin1Char('#'), 1);
            QVERIFY2(place.isEmpty() || page.readAll().contains(QStringLiteral("name=\"%1\"").arg(place).toUtf8()),
                qPrintable(target));
        }
        // An unknown topic opens the first page rather than nothing.
        QCOMPARE(c.target(99999), c.contents.front().file);
    }

    void helpButtonsOpenTheHelpWindowAtTheirTopic()
    {
        ShowHelpContext(zyyt_texts::kPauseHelpContext);
        THelpWindow* help = THelpWindow::current();
        QVERIFY(help && help->isVisible());
        QCOMPARE(help->shownTarget(), QStringLiteral("assignment.html#pause"));
        QVERIFY(help->browser()->toPlainText().contains(QStringLiteral("待调剂考生")));
        // The main window's "目录和索引(&C)" opens the same window at the contents.
        TKVMainForm form;
        form.action(MainAction::HelpContent)->trigger();
        QCOMPARE(THelpWindow::current(), help);
        QCOMPARE(help->shownTarget(), QStringLiteral("index.html"));
        // The index finds a keyword and opens its place.
        auto* filter = help->findChild<QLineEdit*>(QStringLiteral("HelpIndexFilter"));
        QVERIFY(filter);
        filter->setText(QStringLiteral("预投数"));
        QTest::keyClick(filter, Qt::Key_Return);
        QCOMPARE(help->shownTarget(), QStringLiteral("assignment.html#predelivery"));
        help->close();

        // From a modal dialog's help button the help is a window of that dialog, so that the
        // dialog does not block it.
        QDialog dialog;
        THelpWindow* fromDialog = nullptr;
        QTimer::singleShot(0, &dialog, [&] {
            ShowHelpContext(2070);
            fromDialog = THelpWindow::current();
            dialog.reject();
        });
        dialog.exec();
        QVERIFY(fromDialog && fromDialog->parentWidget() == &dialog);
        QCOMPARE(fromDialog->shownTarget(), QStringLiteral("login.html#server"));

        // A folder without help pages still answers.
        THelpWindow empty(QStringLiteral("/nonexistent/help"));
        empty.showTopic(10);
        QVERIFY(empty.browser()->toPlainText().contains(QStringLiteral("没有找到帮助文件")));
    }
};

QTEST_MAIN(MainActionsWalkTest)
#include "main_actions_walk_test.moc"
