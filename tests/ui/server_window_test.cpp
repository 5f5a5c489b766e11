// The leader server's window "院校子系统服务器 2012" and its settings dialog, offscreen, over a
// real service on loopback: texts and enabling in both states, the live connection list fed
// from connection threads, the cut of a member's connection, the settings' checks and saving,
// and the questions before stop and exit. With ZELMAR_SCREENSHOT_DIR set, server_window_1024.png,
// server_window_1366.png and server_settings.png are saved.

#include "common/file_names.h"
#include "common/recordset.h"
#include "common/recordset_file.h"
#include "modal_polling.h"
#include "server/leader_server_service.h"
#include "ui/server_settings_form.h"
#include "ui/server_window.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusTipEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeWidget>
#include <QtTest>

#include <deque>
#include <thread>

using namespace zelmar;
using namespace zelmar::server_window_texts;
using namespace zelmar::testing;

namespace {

// Records messages; answers confirmations from a list (yes when it runs out).
class ScriptedPrompter : public MessagePrompter {
public:
    // Only the text is kept, not the caption, so tests compare plain texts such as kCutFailed.
    void showMessage(const QString&, const QString& text, MessageIcon) override { messages << text; }
    // Each question is logged, then the front answer is taken off the list; once the list is empty
    // every answer is yes.
    bool confirm(const QString&, const QString& text, MessageIcon) override
    {
        questions << text;
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QStringList messages, questions;
    std::deque<bool> answers;
};

// Listening on port 0 lets the system choose a port. The probe closes when it is destroyed at
// return, which leaves the port free for the service to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A leader data folder holding only the server settings.
struct ServerFolder {
    // Writes a one-row settings recordset: autostart "1" or "0", a connection limit of 10, the
    // port as text and the upload limit in MB.
    explicit ServerFolder(int port, bool autostart = false, int uploadMb = 4)
    {
        auto field = [](const char* name, FieldType type) {
            FieldDef f;
            f.name = QString::fromLatin1(name);
            f.type = type;
            // Every field is declared with a maximum length of 5.
            f.maxLength = 5;
            return f;
        };
        Recordset settings({ field("ZDQDFW", FieldType::WStr), field("ZDLJS", FieldType::Integer),
            field("FWDKH", FieldType::WStr), field("ZDWJDX", FieldType::Integer) });
        settings.appendRow({ QString::fromLatin1(autostart ? "1" : "0"), 10, QString::number(port), uploadMb });
        // dataDir ends with '/', so file names such as kServerSettings are appended directly.
        dataDir = dir.path() + QLatin1Char('/');
        SaveRecordsetFile(settings, dataDir + fileNames::kServerSettings);
    }
    QTemporaryDir dir;
    QString dataDir;
};

// A connection thread's registry change, made off the window's thread as the services make it.
quint64 addFromThread(LeaderServerService& service, const QString& user, quint64 connection)
{
    // join() runs before return, so the thread's by-reference capture of id stays valid and id is
    // set when it is read.
    quint64 id = 0;
    std::thread([&] {
        id = service.registry().add(QStringLiteral("11"), user, QStringLiteral("湖北"), QStringLiteral("127.0.0.1"),
            QStringLiteral("登录"), connection);
    }).join();
    return id;
}

// Separators are skipped, so menus compare by their visible entries only.
QStringList actionTexts(const QList<QAction*>& actions)
{
    QStringList texts;
    for (QAction* a : actions)
        if (!a->isSeparator())
            texts << a->text();
    return texts;
}

} // namespace

class ServerWindowTest : public QObject {
    Q_OBJECT
private slots:
    void textsAndEnablingFollowTheService()
    {
        ServerFolder folder(freePort());
        LeaderServerService service(folder.dataDir);
        ScriptedPrompter prompter;
        TKVServerForm w(service, &prompter);
        QCOMPARE(w.windowTitle(), QStringLiteral("院校子系统服务器 2012"));
        QCOMPARE(actionTexts(w.menuBar()->actions()), (QStringList { "文件(&F)", "操作(&O)", "设置(&S)", "帮助(&H)" }));
        QCOMPARE(actionTexts(w.menuBar()->actions().at(1)->menu()->actions()),
            (QStringList { "启动服务", "关闭服务", "断开连接" }));
        QCOMPARE(
            actionTexts(w.menuBar()->actions().at(3)->menu()->actions()), (QStringList { "目录和索引", "关于..." }));
        QCOMPARE(w.settingsAction()->text(), QStringLiteral("参数设置..."));
        QCOMPARE(w.settingsAction()->iconText(), QStringLiteral("参数设置"));
        QCOMPARE(w.startAction()->statusTip(), QStringLiteral("启动招生组长网络服务。"));
        QCOMPARE(w.stopAction()->statusTip(), QStringLiteral("关闭招生组长网络服务。"));
        QCOMPARE(w.killAction()->statusTip(), QStringLiteral("断开一个组员连接。"));
        QCOMPARE(w.settingsAction()->statusTip(), QStringLiteral("设置网络服务的最大连接数、端口号等参数。"));
        QCOMPARE(w.exitAction()->statusTip(), QStringLiteral("退出本服务程序。"));
        QCOMPARE(w.restoreAction()->text(), QStringLiteral("显示窗口"));
        QTreeWidgetItem* header = w.connectionList()->headerItem();
        QStringList columns;
        for (int c = 0; c < header->columnCount(); ++c)
            columns << header->text(c);
        QCOMPARE(columns, (QStringList { "用户名", "省市名称", "地址", "连接起始时间", "当前状态" }));
        // Month, day, hour and minute carry no leading zeros, and two spaces separate the date
        // from the time.
        QCOMPARE(
            TKVServerForm::clockTextAt(QDateTime(QDate(2026, 3, 4), QTime(9, 5))), QStringLiteral("2026-3-4  9:5"));
        QCOMPARE(w.clockText(), TKVServerForm::clockTextAt(QDateTime::currentDateTime()));
        // A hint shows in its panel beside the clock.
        QStatusTipEvent tip(QStringLiteral("启动招生组长网络服务。"));
        // sendEvent delivers the status tip at once, so the hint panel can be checked on the next
        // line.
        QApplication::sendEvent(&w, &tip);
        QCOMPARE(w.hintPanel()->text(), QStringLiteral("启动招生组长网络服务。"));

        // Stopped: only Start.
        QCOMPARE(w.trayHint(), kCaption + QStringLiteral(" - 已停止"));
        QVERIFY(w.startAction()->isEnabled() && !w.stopAction()->isEnabled() && !w.killAction()->isEnabled());
        QVERIFY(w.StartService());
        QVERIFY(service.isRunning());
        QCOMPARE(w.trayHint(), kCaption + QStringLiteral(" - 运行中"));
        QVERIFY(!w.startAction()->isEnabled() && w.stopAction()->isEnabled());

        // Stop asks; "no" keeps the service.
        prompter.answers = { false, true };
        w.stopAction()->trigger();
        QVERIFY(service.isRunning());
        w.stopAction()->trigger();
        QVERIFY(!service.isRunning());
        QCOMPARE(prompter.questions, (QStringList { kConfirmStop, kConfirmStop }));
        QCOMPARE(w.trayHint(), kCaption + QStringLiteral(" - 已停止"));
        QVERIFY(w.startAction()->isEnabled() && !w.stopAction()->isEnabled());

        // A port in use: the error is told, the window stays stopped.
        QTcpServer taken;
        // The port held here makes the second service's start fail with one message, and its
        // window keeps the stopped enabling.
        QVERIFY(taken.listen(QHostAddress::Any, 0));
        ServerFolder busy(taken.serverPort());
        LeaderServerService blocked(busy.dataDir);
        TKVServerForm w2(blocked, &prompter);
        QVERIFY(!w2.StartService());
        QCOMPARE(prompter.messages.size(), 1);
        QVERIFY(w2.startAction()->isEnabled() && !w2.stopAction()->isEnabled());
    }

    void theListFollowsTheConnectionsAndKillCutsOne()
    {
        ServerFolder folder(freePort(), true);
        LeaderServerService service(folder.dataDir);
        ScriptedPrompter prompter;
        TKVServerForm w(service, &prompter);
        // StartUp starts the service because the folder was written with autostart on.
        w.StartUp(); // autostart is on
        QVERIFY(service.isRunning());

        // A member's connection (not logged in: a plain socket is enough to be cut).
        QTcpSocket member;
        member.connectToHost(QHostAddress::LocalHost, service.port());
        QVERIFY(member.waitForConnected(5000));
        // The registry row is added off the window's thread. QTRY_COMPARE lets the event loop
        // bring the change into the list.
        const quint64 row = addFromThread(service, QStringLiteral("m1"), 1);
        QTRY_COMPARE(w.connectionList()->topLevelItemCount(), 1);
        QTreeWidgetItem* item = w.connectionList()->topLevelItem(0);
        QCOMPARE(item->text(TKVServerForm::ColUser), QStringLiteral("m1"));
        QCOMPARE(item->text(TKVServerForm::ColProvince), QStringLiteral("湖北"));
        QCOMPARE(item->text(TKVServerForm::ColAddress), QStringLiteral("127.0.0.1"));
        QCOMPARE(item->text(TKVServerForm::ColActivity), QStringLiteral("登录"));
        // ColSince reads as two-digit month and day, two spaces, then hh:mm:ss.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d-\\d\\d  \\d\\d:\\d\\d:\\d\\d$"))
                    .match(item->text(TKVServerForm::ColSince))
                    .hasMatch());
        // The province code, 11, is kept in the item's data under kProvinceCodeRole and is not
        // shown as a column.
        QCOMPARE(item->data(0, TKVServerForm::kProvinceCodeRole).toString(), QStringLiteral("11"));

        // Activity texts arrive live.
        std::thread([&] { service.registry().setActivity(row, QStringLiteral("下载文件")); }).join();
        QTRY_COMPARE(item->text(TKVServerForm::ColActivity), QStringLiteral("下载文件"));

        // Kill is enabled only while an item is selected.
        QVERIFY(!w.killAction()->isEnabled());
        item->setSelected(true);
        QVERIFY(w.killAction()->isEnabled());
        // The cut shows no message, and the member's socket reaches the unconnected state.
        w.killAction()->trigger();
        QVERIFY(prompter.messages.isEmpty());
        QTRY_COMPARE(member.state(), QAbstractSocket::UnconnectedState);
        // The connection is gone: a second cut is told it failed.
        w.killAction()->trigger();
        QCOMPARE(prompter.messages, QStringList { kCutFailed });

        // Removing the row empties the list, and with no selection left kill is disabled again.
        std::thread([&] { service.registry().remove(row); }).join();
        QTRY_COMPARE(w.connectionList()->topLevelItemCount(), 0);
        QVERIFY(!w.killAction()->isEnabled());
    }

    void settingsAreCheckedSavedAndTheUploadLimitHoldsAtOnce()
    {
        const quint16 port = freePort();
        ServerFolder folder(port);
        LeaderServerService service(folder.dataDir);
        ScriptedPrompter prompter;
        TKVServerForm w(service, &prompter);
        QVERIFY(w.StartService());

        // Each case holds the texts typed for port and upload limit and the one message expected,
        // if any.
        struct Case {
            const char* port;
            const char* upload;
            const QString message; // empty: accepted
        } cases[] = {
            { "0", "4", server_settings_texts::kBadPort }, { "65536", "4", server_settings_texts::kBadPort },
            { "x", "4", server_settings_texts::kBadPort }, { "80", "0", server_settings_texts::kBadUploadLimit },
            { "80", "1025", server_settings_texts::kBadUploadLimit },
            { "80", "16", QString() }, // 80 passes, the label's 1000 notwithstanding
        };
        for (const Case& c : cases) {
            // Each case gets a new dialog over the stored settings, so the port field starts at
            // the folder's port and the connections box spans 1 to 1000.
            TServerStatusForm form(service.storedSettings(), prompter);
            QCOMPARE(form.windowTitle(), QStringLiteral("服务器设置"));
            QCOMPARE(form.portEdit()->text(), QString::number(port));
            QCOMPARE(form.connectionsBox()->minimum(), 1);
            QCOMPARE(form.connectionsBox()->maximum(), 1000);
            form.portEdit()->setText(QString::fromLatin1(c.port));
            form.uploadEdit()->setText(QString::fromLatin1(c.upload));
            // Messages are cleared before Ok, so each case compares only its own message, and the
            // dialog counts as accepted exactly when none is expected.
            prompter.messages.clear();
            form.buttons()->button(QDialogButtonBox::Ok)->click();
            QCOMPARE(form.result() == QDialog::Accepted, c.message.isEmpty());
            QCOMPARE(prompter.messages, c.message.isEmpty() ? QStringList() : QStringList { c.message });
        }
        {
            TServerStatusForm form(service.storedSettings(), prompter);
            QCOMPARE(form.findChild<QLabel*>(QStringLiteral("IntroLabel"))->text(),
                QStringLiteral("请设置下列服务器信息。"));
            QCOMPARE(form.findChild<QLabel*>(QStringLiteral("NoteLabel"))->text(),
                QStringLiteral("修改端口号后，下次启动服务时才会生效。"));
            QCOMPARE(form.autostartBox()->text(), QStringLiteral("自动启动服务"));
        }

        // Through the window: values saved; the upload limit in force while the port waits.
        whenModalShows<TServerStatusForm>([](TServerStatusForm& form) {
            form.portEdit()->setText(QStringLiteral("80"));
            form.uploadEdit()->setText(QStringLiteral("16"));
            form.connectionsBox()->setValue(50);
            form.autostartBox()->setChecked(true);
            form.buttons()->button(QDialogButtonBox::Ok)->click();
        });
        w.settingsAction()->trigger();
        // The file holds all four new values. The service already applies the 16 MB limit while it
        // keeps listening on the original port.
        const auto saved = LeaderServerSettings::load(service.settingsFile());
        QVERIFY(saved);
        QCOMPARE(saved->port, 80);
        QCOMPARE(saved->maxUploadMb, 16);
        QCOMPARE(saved->maxConnections, 50);
        QVERIFY(saved->autostart);
        QCOMPARE(service.settings().maxUploadMb, 16);
        QCOMPARE(service.port(), port);
    }

    void exitAsksFirstAndStopsTheService()
    {
        ServerFolder folder(freePort(), true);
        LeaderServerService service(folder.dataDir);
        ScriptedPrompter prompter;
        TKVServerForm w(service, &prompter);
        w.StartUp();
        w.RestoreWindow();
        // The spy counts exitConfirmed emissions over both close attempts.
        QSignalSpy exits(&w, &TKVServerForm::exitConfirmed);
        prompter.answers = { false };
        // The declined first close leaves the window open and the service running, with no signal.
        // The second close gets yes from the empty answer list, stops the service and emits once.
        QVERIFY(!w.close());
        QVERIFY(service.isRunning());
        QCOMPARE(exits.count(), 0);
        QVERIFY(w.close());
        QCOMPARE(prompter.questions, (QStringList { kConfirmExit, kConfirmExit }));
        QVERIFY(!service.isRunning());
        QCOMPARE(exits.count(), 1);
    }

    void screenshots()
    {
        const QByteArray dir = qgetenv("ZELMAR_SCREENSHOT_DIR");
        // Without the directory the test is skipped rather than passed silently.
        if (dir.isEmpty())
            QSKIP("ZELMAR_SCREENSHOT_DIR is not set");
        const QDir out(QFile::decodeName(dir));
        QDir().mkpath(out.path());
        ServerFolder folder(freePort(), true);
        LeaderServerService service(folder.dataDir);
        ScriptedPrompter prompter;
        for (const QSize size : { QSize(1024, 768), QSize(1366, 768) }) {
            TKVServerForm w(service, &prompter);
            w.StartUp();
            w.RestoreWindow();
            const char* users[] = { "zhangwei", "lina", "wangfang" };
            const char* activities[] = { "空闲", "下载文件", "上载录取意见" };
            for (int i = 0; i < 3; ++i) {
                const quint64 id = addFromThread(service, QString::fromLatin1(users[i]), quint64(i + 1));
                // The thread captures i and id by reference; join() keeps both valid until it
                // finishes.
                std::thread([&] { service.registry().setActivity(id, QString::fromUtf8(activities[i])); }).join();
            }
            QTRY_COMPARE(w.connectionList()->topLevelItemCount(), 3);
            // The count check does not wait for the activity texts, so a short wait lets their
            // updates reach the list before the grab.
            QTest::qWait(50);
            // The whole screen but a task bar.
            w.resize(size.width(), size.height() - 40);
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QVERIFY(w.grab().save(out.filePath(QStringLiteral("server_window_%1.png").arg(size.width()))));
            // Rows are removed and the service stopped, so the next size's window starts empty and
            // StartUp can start the service again.
            for (const MemberSessionRow& row : service.registry().rows())
                service.registry().remove(row.id);
            w.StopService(false);
        }
        // The settings dialog is shown over the stored settings and saved once, after both window
        // sizes.
        TServerStatusForm form(service.storedSettings(), prompter);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(form.grab().save(out.filePath(QStringLiteral("server_settings.png"))));
    }
};

QTEST_MAIN(ServerWindowTest)
#include "server_window_test.moc"
