// The login dialog offscreen: the province map and combo box, online login through the
// background thread against a scripted office link, offline login against the stored
// password, refused names, the season archive, the province list, the server dialog, the
// reconnection and the identity check. With ZELMAR_SCREENSHOT_DIR set, login.png is saved.

#include "../sync/fake_relvox.h"
#include "../sync/login_fixture.h"
#include "modal_polling.h"
#include "sync/login/province_list.h"
#include "sync/task/main_thread_dispatcher.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "ui/login_form.h"
#include "ui/province_map.h"
#include "ui/value_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

using namespace zelmar;
using zelmar::testing::FakeRelvox;
using zelmar::testing::LoginData;
using zelmar::testing::StateRowSpec;

namespace {

// One recorded prompter call, kept so a test can compare the caption, the text and the icon
// separately.
struct Message {
    QString caption;
    QString text;
    MessageIcon icon;
};

// Records every message the form shows and answers every confirmation with yes, so no test ever
// waits on a question box.
class RecordingPrompter : public MessagePrompter {
public:
    void showMessage(const QString& caption, const QString& text, MessageIcon icon) override
    {
        messages.push_back({ caption, text, icon });
    }
    bool confirm(const QString&, const QString&, MessageIcon) override { return true; }
    std::vector<Message> messages;
};

// Stands in for the busy window: each ShowAnim is kept as "title|text" in shown, and running stays
// true until StopAnim, so a test can check that the animation was both started and stopped.
class RecordingBusy : public BusyIndicator {
public:
    void ShowAnim(const QString& title, const QString& text) override
    {
        shown << title + QLatin1Char('|') + text;
        running = true;
    }
    void StopAnim() override { running = false; }
    QStringList shown;
    bool running = false;
};

// A fixed clock handed to every form through LoginEnvironment::now, so the season-age and
// creation-time checks below give the same result on every run.
const QDateTime kNow(QDate(2012, 10, 20), QTime(10, 0));

// Everything a login dialog needs: a data folder, a scripted office link behind a real
// background thread whose completions arrive through the event loop.
struct Rig {
    LoginData data;
    FakeRelvox link;
    NetworkFlags flags;
    QObject context;
    // Built after context because it takes its address; completions from the background thread are
    // queued onto the main thread through it, which is why the tests use QTRY_* and not plain
    // checks.
    QueuedMainThreadDispatcher dispatcher { &context };
    RecordingPrompter prompter;
    RecordingBusy busy;
    std::unique_ptr<TAdminBgTaskThread> thread;

    // The task environment holds raw pointers into this Rig, so the Rig must not be copied or
    // moved once the thread has started.
    Rig()
    {
        BgTaskEnvironment env;
        env.link = &link;
        env.flags = &flags;
        env.busy = &busy;
        env.prompter = &prompter;
        env.commonDbPath = QDir(programDir()).filePath(QStringLiteral("ZelmarCCommon.mdb"));
        thread = std::make_unique<TAdminBgTaskThread>(dispatcher, env);
        thread->Start();
    }
    // The thread is stopped in the destructor body, before any member it uses is destroyed.
    ~Rig() { thread->Terminate(); }

    // Builds what one TLoginForm needs; role 1 gives the leader workstation (its title gains a
    // suffix), role 0 the ordinary one, and every form built here shares the same thread, flags
    // and recorders.
    LoginEnvironment environment(int role = 0)
    {
        LoginEnvironment env;
        env.thread = thread.get();
        env.flags = &flags;
        env.busy = &busy;
        env.prompter = &prompter;
        env.commonDb = QDir(programDir()).filePath(QStringLiteral("ZelmarCCommon.mdb"));
        env.role = role;
        env.dataDir = data.dataDir;
        env.now = [] { return kNow; };
        return env;
    }

    // Joined by plain concatenation, so it relies on dataDir ending in a separator.
    QString provinceList() const { return data.dataDir + fileNames::kProvinceList; }
};

// Picks 北京 on the map and types the account.
void fillBeijing(TLoginForm& form, const QString& user, const QString& password)
{
    // Label code "11" is the map label whose text the first test checks as 北京.
    form.SSLabelClick(QStringLiteral("11"));
    form.userEdit()->setText(user);
    form.passwordEdit()->setText(password);
}

// Runs `act` on the value dialog once it is shown modally.
void whenValueDialogShows(std::function<void(TKVInputValuesForm&)> act)
{
    // Must be called before the click that opens the dialog, because the modal loop blocks the
    // test until act closes it.
    zelmar::testing::whenModalShows<TKVInputValuesForm>(std::move(act));
}

// Returns null when the editor at index is not a line edit, so the callers below assume their
// indices point at text fields.
QLineEdit* lineEditor(TKVInputValuesForm& form, int index)
{
    return qobject_cast<QLineEdit*>(form.editor(index));
}

} // namespace

class LoginFormTest : public QObject {
    Q_OBJECT
private slots:
    // currentLogin() is global state that several forms write, so each test starts from an empty
    // login to stay independent of the order the tests run in.
    void init() { currentLogin() = LoginValues(); }

    void mapComboAndColoursFollowTheChoice()
    {
        Rig rig;
        TLoginForm form(rig.environment());
        // Prepare loads the province list; only after it succeeds do the combo box and the map
        // labels exist, one per list row.
        QVERIFY(form.Prepare());
        QCOMPARE(form.windowTitle(), QStringLiteral("登录系统 2012"));
        QCOMPARE(form.messageText(),
            QStringLiteral("请插入 USB 密钥，选择要登录的省份 (自治区、直辖市)，并输入相应的信息。"));
        const ProvinceList list = ProvinceList::Load(rig.provinceList());
        QCOMPARE(form.provinceBox()->count(), int(list.rows().size()));
        QCOMPARE(form.findChildren<TProvinceLabel*>().size(), qsizetype(list.rows().size()));
        // Both buttons stay disabled until a province has been chosen.
        QVERIFY(!form.onlineButton()->isEnabled());
        QVERIFY(!form.modifyServerButton()->isEnabled());

        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* beijing = form.findChild<TProvinceLabel*>(QStringLiteral("SSLabel11"));
        QVERIFY(beijing);
        QCOMPARE(beijing->text(), QStringLiteral("北京"));
        // A real mouse click on the label, so the label's own signal path is covered and not only
        // SSLabelClick.
        QTest::mouseClick(beijing, Qt::LeftButton);
        QCOMPARE(form.provinceBox()->currentText(), QStringLiteral("北京"));
        QCOMPARE(form.CurrentSSDM(), QStringLiteral("11"));
        QCOMPARE(form.CurrentSSStr(), QStringLiteral("beijing"));
        // These come from the province list row for code 11, the values a fresh installation
        // carries.
        QCOMPARE(form.serverEdit()->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(form.portEdit()->text(), QStringLiteral("9408"));
        QVERIFY(form.onlineButton()->isEnabled() && form.offlineButton()->isEnabled());
        QVERIFY(form.modifyServerButton()->isEnabled());
        QCOMPARE(beijing->textColor(), QColor(Qt::red));
        QCOMPARE(form.focusWidget(), form.userEdit()); // no user name yet

        // The combo box moves the selection; the previous label turns black.
        form.userEdit()->setText(QStringLiteral("10001"));
        // SSDMList gives the codes in combo-box order, so the index of "12" picks Tianjin without
        // the test knowing the row order.
        form.provinceBox()->setCurrentIndex(form.SSDMList().indexOf(QStringLiteral("12")));
        auto* tianjin = form.findChild<TProvinceLabel*>(QStringLiteral("SSLabel12"));
        QCOMPARE(tianjin->textColor(), QColor(Qt::red));
        QCOMPARE(beijing->textColor(), QColor(Qt::black));
        QCOMPARE(form.CurrentSSDM(), QStringLiteral("12"));

        // Hover: blue; leaving gives red for the selected label, black for another.
        for (TProvinceLabel* label : { tianjin, beijing }) {
            // Any point inside the label will do; only the enter and leave events matter.
            QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QApplication::sendEvent(label, &enter);
            QCOMPARE(label->textColor(), QColor(Qt::blue));
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(label, &leave);
        }
        QCOMPARE(tianjin->textColor(), QColor(Qt::red));
        QCOMPARE(beijing->textColor(), QColor(Qt::black));

        // With a user name, a click leads to the password.
        QTest::mouseClick(beijing, Qt::LeftButton);
        QCOMPARE(form.focusWidget(), form.passwordEdit());
    }

    void onlineLoginConnectsAndClosesWithOk()
    {
        Rig rig;
        TLoginForm form(rig.environment());
        QVERIFY(form.Prepare());
        form.show();
        fillBeijing(form, QStringLiteral("10001"), QStringLiteral("demo1234"));
        // Holds the ConnectToHost call on the background thread until release(), so the test can
        // look at the form while the connection is still running.
        rig.link.gate(QStringLiteral("ConnectToHost"));
        QTest::mouseClick(form.onlineButton(), Qt::LeftButton);

        // While the connection runs: no buttons, no closing, the busy window shows.
        QVERIFY(rig.link.waitGated());
        QVERIFY(!form.onlineButton()->isEnabled() && !form.cancelButton()->isEnabled());
        QVERIFY(!rig.flags.NetTaskIdle);
        QVERIFY(rig.busy.running);
        QCOMPARE(rig.busy.shown.value(0), QStringLiteral("登录系统 2012|正在登录北京招办的服务器，请稍候。"));
        // A close request while connecting is ignored: the dialog stays visible.
        form.reject();
        QVERIFY(form.isVisible());
        rig.link.release();

        // The result arrives through the dispatcher's queued call, hence QTRY to let the event
        // loop run.
        QTRY_COMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(!form.isVisible());
        // The call record joins the arguments with "|": host and port from the province row, then
        // the user name.
        QCOMPARE(rig.link.calls().value(0), QStringLiteral("ConnectToHost|127.0.0.1|9408|10001|1"));
        QCOMPARE(form.GKLQEnabled(), TGKLQState::gklqOff); // nothing initialised yet: first initialisation follows
        QVERIFY(rig.flags.NetTaskIdle);
        QVERIFY(!rig.busy.running);
        QVERIFY(rig.prompter.messages.empty());
        QCOMPARE(currentLogin().userName, QStringLiteral("10001"));
        QCOMPARE(currentLogin().password, QStringLiteral("demo1234"));
    }

    void onlineLoginOfInitialisedDataStoresThePasswordAndTheLeadersName()
    {
        Rig rig;
        StateRowSpec spec;
        spec.password = QStringLiteral("old password");
        // Ten days before kNow, well inside the 90-day season, so the existing data is kept and
        // not archived.
        spec.creationTime = LoginData::dayNumber(kNow.addDays(-10));
        rig.data.makeUserData(rig.data.values(), spec);
        // Role 1 is the leader workstation; its title carries the extra marker checked next.
        TLoginForm form(rig.environment(1));
        QCOMPARE(form.windowTitle(), QStringLiteral("登录系统 2012 [组长使用]"));
        QVERIFY(form.Prepare());
        form.show();
        fillBeijing(form, QStringLiteral("10001"), QStringLiteral("new password"));
        QTest::mouseClick(form.onlineButton(), Qt::LeftButton);
        QTRY_COMPARE(form.result(), int(QDialog::Accepted));
        // Data was already initialised for this user, so the form reports gklqOn, unlike the fresh
        // login in the previous test.
        QCOMPARE(form.GKLQEnabled(), TGKLQState::gklqOn);
        QVERIFY(rig.prompter.messages.empty());
        // An online login replaces the stored password: the new one now passes the offline check.
        QCOMPARE(CheckOfflineLogin(rig.data.values(QStringLiteral("10001"), QStringLiteral("new password"))).result,
            OfflineCheck::Accepted);
        const ProvinceList list = ProvinceList::Load(rig.provinceList());
        // The leader workstation remembers the user name in the province row, and the next form
        // below fills it in.
        QCOMPARE(list.rows().at(size_t(list.indexOfCode(QStringLiteral("11")))).YHM, QStringLiteral("10001"));

        // The next login on the leader workstation starts with the remembered name.
        TLoginForm again(rig.environment(1));
        QVERIFY(again.Prepare());
        again.SSLabelClick(QStringLiteral("11"));
        QCOMPARE(again.userEdit()->text(), QStringLiteral("10001"));
    }

    void onlineWrongPasswordIsReportedAsNetworkEventOne()
    {
        Rig rig;
        // The first ConnectToHost call answers with the login-refused code; the test checks only
        // how the form presents it.
        rig.link.script(QStringLiteral("ConnectToHost"), { relvox::kErrLoginRefused });
        TLoginForm form(rig.environment());
        QVERIFY(form.Prepare());
        form.show();
        fillBeijing(form, QStringLiteral("10001"), QStringLiteral("wrong"));
        QTest::mouseClick(form.onlineButton(), Qt::LeftButton);
        // The message is shown after the background task completes, so it is awaited.
        QTRY_COMPARE(rig.prompter.messages.size(), size_t(1));
        QCOMPARE(rig.prompter.messages[0].caption, QStringLiteral("网络事件"));
        QVERIFY(rig.prompter.messages[0].text.startsWith(QStringLiteral("事件 1-10:\r\n")));
        QVERIFY(form.isVisible());
        // After the failure the buttons come back and the flags and busy window are reset, so the
        // user can try again.
        QVERIFY(form.onlineButton()->isEnabled() && form.cancelButton()->isEnabled());
        QVERIFY(rig.flags.NetTaskIdle);
        QVERIFY(!rig.busy.running);
    }

    void portThatIsNotANumberConnectsToPortZero()
    {
        Rig rig;
        // Stores a port that is not a number in Beijing's row; the form reads it back from the
        // list in Prepare.
        ProvinceList::SaveServer(rig.provinceList(), QStringLiteral("11"), QStringLiteral("office.example"),
            QStringLiteral("94x8"), QString(), QString());
        TLoginForm form(rig.environment());
        QVERIFY(form.Prepare());
        form.show();
        fillBeijing(form, QStringLiteral("10001"), QStringLiteral("demo1234"));
        QTest::mouseClick(form.onlineButton(), Qt::LeftButton);
        QTRY_VERIFY(rig.link.count(QStringLiteral("ConnectToHost")) == 1);
        // The unparsable "94x8" reaches the link as port 0.
        QCOMPARE(rig.link.calls().value(0), QStringLiteral("ConnectToHost|office.example|0|10001|1"));
        QTRY_VERIFY(rig.flags.NetTaskIdle);
    }

    void namesThatCannotBeUsedStopBeforeAnyWork_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("text");
        // Takes the refusal text from CheckUserName itself, so these rows follow whatever wording
        // the checker gives.
        const QString refusedDots = CheckUserName(QStringLiteral(".."));
        // The caption tells the two buttons apart: online login versus offline login.
        QTest::newRow("online, empty") << true << QString() << QStringLiteral("登录系统")
                                       << QStringLiteral("请输入用户名。");
        QTest::newRow("offline, empty") << false << QString() << QStringLiteral("脱机登录")
                                        << QStringLiteral("请输入用户名。");
        QTest::newRow("online, dots") << true << QStringLiteral("..") << QStringLiteral("登录系统") << refusedDots;
        QTest::newRow("offline, dots") << false << QStringLiteral("..") << QStringLiteral("脱机登录") << refusedDots;
        QTest::newRow("online, slash") << true << QStringLiteral("../x") << QStringLiteral("登录系统")
                                       << CheckUserName(QStringLiteral("../x"));
        QTest::newRow("online, control") << true << QStringLiteral("a\tb") << QStringLiteral("登录系统")
                                         << CheckUserName(QStringLiteral("a\tb"));
    }
    void namesThatCannotBeUsedStopBeforeAnyWork()
    {
        QFETCH(bool, online);
        QFETCH(QString, user);
        QFETCH(QString, caption);
        QFETCH(QString, text);
        // Guards the data rows: every row here must expect a message.
        QVERIFY(!text.isEmpty());
        Rig rig;
        TLoginForm form(rig.environment());
        QVERIFY(form.Prepare());
        form.show();
        fillBeijing(form, user, QStringLiteral("demo1234"));
        QTest::mouseClick(online ? form.onlineButton() : form.offlineButton(), Qt::LeftButton);
        // Checked at once, without waiting: name checks run synchronously in the click handler,
        // before any task is queued.
        QCOMPARE(rig.prompter.messages.size(), size_t(1));
        QCOMPARE(rig.prompter.messages[0].caption, caption);
        QCOMPARE(rig.prompter.messages[0].text, text);
        QCOMPARE(rig.prompter.messages[0].icon, MessageIcon::Error);
        // Gives the background thread time to make a stray call, so the zero count below means
        // something.
        QTest::qWait(50);
        QCOMPARE(rig.link.count(QStringLiteral("ConnectToHost")), 0);
        QVERIFY(form.isVisible());
        // Neither the province folder nor anything else may be created for a refused name: only
        // the province list remains.
        QVERIFY(!QFileInfo::exists(rig.data.dataDir + QStringLiteral("beijing")));
        QCOMPARE(QDir(rig.data.dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList { fileNames::kProvinceList });
    }

    void offlineLogin_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("text");
        // A result of -1 marks rows where the dialog must stay open, so no QDialog result is
        // compared.
        QTest::newRow("before any online login")
            << "none"
            << "demo1234" << -1 << "你现在还未通过远程服务器的身份验证\r\n因此不能脱机登录。";
        QTest::newRow("stored password") << "initialised"
                                         << "demo1234" << int(QDialog::Accepted) << "";
        // The stored password is compared with letter case, so the upper-case form is refused.
        QTest::newRow("letter case differs") << "initialised"
                                             << "DEMO1234" << -1 << "密码输入错误。";
        // Here the offline check cannot read the state at all, and the dialog closes as Rejected
        // instead of waiting for another try.
        QTest::newRow("unreadable state")
            << "broken"
            << "demo1234" << int(QDialog::Rejected)
            << "启动系统时读取 T_YXZT.DB 出错。请尝试再次运行本系统, \r\n必要时可重新启动计算机。";
    }
    void offlineLogin()
    {
        QFETCH(QString, situation);
        QFETCH(QString, typed);
        QFETCH(int, result);
        QFETCH(QString, text);
        Rig rig;
        if (situation == QLatin1String("initialised")) {
            StateRowSpec spec;
            spec.password = QStringLiteral("demo1234");
            // Creates the user's state with the stored password, as after an earlier online login.
            rig.data.makeUserData(rig.data.values(), spec);
        } else if (situation == QLatin1String("broken")) {
            const QString userDir = rig.data.makeUserData(rig.data.values(), StateRowSpec {});
            QFile file(userDir + fileNames::kUnivShareDb);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Overwrites the user's share database with 4096 bytes of 'x', making the stored state
            // unreadable.
            file.write(QByteArray(4096, 'x'));
        }
        TLoginForm form(rig.environment());
        QVERIFY(form.Prepare());
        form.show();
        fillBeijing(form, QStringLiteral("10001"), typed);
        QTest::mouseClick(form.offlineButton(), Qt::LeftButton);
        // No offline outcome may touch the office link.
        QCOMPARE(rig.link.count(QStringLiteral("ConnectToHost")), 0);
        if (text.isEmpty()) {
            QVERIFY(rig.prompter.messages.empty());
        } else {
            QCOMPARE(rig.prompter.messages.size(), size_t(1));
            QCOMPARE(rig.prompter.messages[0].caption, QStringLiteral("脱机登录"));
            QCOMPARE(rig.prompter.messages[0].text, text);
            QCOMPARE(rig.prompter.messages[0].icon, MessageIcon::Error);
        }
        if (result < 0) {
            QVERIFY(form.isVisible()); // the user may try again
        } else {
            QVERIFY(!form.isVisible());
            QCOMPARE(form.result(), result);
        }
        // Only an accepted offline login reports initialised data.
        if (result == QDialog::Accepted)
            QCOMPARE(form.GKLQEnabled(), TGKLQState::gklqOn);
    }

    void seasonOlderThanNinetyDaysIsMovedAsideBeforeTheOnlineLogin()
    {
        Rig rig;
        StateRowSpec spec;
        spec.password = QStringLiteral("demo1234");
        // 2012-07-01 is 111 days before kNow (31 + 31 + 30 + 19), past the 90-day season limit, so
        // the online login archives the data first.
        spec.creationTime = LoginData::dayNumber(QDateTime(QDate(2012, 7, 1), QTime(8, 0)));
        const QString userDir = rig.data.makeUserData(rig.data.values(QStringLiteral("admission01")), spec);
        TLoginForm form(rig.environment());
        QVERIFY(form.Prepare());
        form.show();
        fillBeijing(form, QStringLiteral("admission01"), QStringLiteral("demo1234"));
        QTest::mouseClick(form.onlineButton(), Qt::LeftButton);
        // The expected folder joins the creation date with the first four letters of
        // "admission01".
        const QString archived = rig.data.dataDir + QStringLiteral("beijing/Old20120701_admi/");
        // Checked right after the click: the archive step and its message happen synchronously,
        // before the connection is queued.
        QCOMPARE(rig.prompter.messages.size(), size_t(1));
        QCOMPARE(rig.prompter.messages[0].icon, MessageIcon::Information);
        QCOMPARE(rig.prompter.messages[0].text,
            QStringLiteral("您先前在北京的招生工作数据已被转存到 ") + archived
                + QStringLiteral(
                    " 目录下，您以后可以使用 Old20120701_admi 这个用户名脱机登录查看这些旧数据，密码和以前相同。"));
        QVERIFY(QFileInfo::exists(archived + fileNames::kUnivShareDb));
        // The user's own folder is gone: the data was moved, not copied.
        QVERIFY(!QFileInfo::exists(userDir));
        QTRY_COMPARE(form.result(), int(QDialog::Accepted));
        // After the archive the user has no data, so the login counts as a first one.
        QCOMPARE(form.GKLQEnabled(), TGKLQState::gklqOff); // the user starts afresh

        // The archive name logs in offline with the old password; online it is refused.
        rig.prompter.messages.clear();
        TLoginForm old(rig.environment());
        QVERIFY(old.Prepare());
        old.show();
        fillBeijing(old, QStringLiteral("Old20120701_admi"), QStringLiteral("demo1234"));
        QTest::mouseClick(old.onlineButton(), Qt::LeftButton);
        // The archive name is refused online synchronously, with a warning, and the form logs it
        // in offline instead.
        QCOMPARE(rig.prompter.messages.size(), size_t(1));
        QCOMPARE(rig.prompter.messages[0].text, QStringLiteral("您在北京的招生工作已结束，所以只能脱机登录。"));
        QCOMPARE(rig.prompter.messages[0].icon, MessageIcon::Warning);
        QCOMPARE(old.result(), int(QDialog::Accepted));
        QCOMPARE(old.GKLQEnabled(), TGKLQState::gklqOn);
        // The only connection is the one from the first login above; the archive login never
        // reached the link.
        QCOMPARE(rig.link.count(QStringLiteral("ConnectToHost")), 1);
    }

    void seasonArchiveRefusesAnExistingTargetAndStops()
    {
        Rig rig;
        StateRowSpec spec;
        spec.creationTime = LoginData::dayNumber(QDateTime(QDate(2012, 7, 1), QTime(8, 0)));
        const QString userDir = rig.data.makeUserData(rig.data.values(QStringLiteral("admission02")), spec);
        // A folder already sits where the archive would go, so the move cannot happen.
        QDir().mkpath(rig.data.dataDir + QStringLiteral("beijing/Old20120701_admi"));
        TLoginForm form(rig.environment());
        QVERIFY(form.Prepare());
        form.show();
        fillBeijing(form, QStringLiteral("admission02"), QStringLiteral("demo1234"));
        QTest::mouseClick(form.onlineButton(), Qt::LeftButton);
        QCOMPARE(rig.prompter.messages.size(), size_t(1));
        QCOMPARE(rig.prompter.messages[0].icon, MessageIcon::Warning);
        QVERIFY(rig.prompter.messages[0].text.contains(QStringLiteral("已超过 90 日，系统认为招生已结束。")));
        // The user's data stays in place and the login stops before any connection.
        QVERIFY(QFileInfo::exists(userDir + fileNames::kUnivShareDb));
        QTest::qWait(50);
        QCOMPARE(rig.link.count(QStringLiteral("ConnectToHost")), 0);
        QVERIFY(form.isVisible());
    }

    void unreadableProvinceListEndsTheLogin()
    {
        Rig rig;
        QFile file(rig.provinceList());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Any content that is not a valid recordset makes Load fail.
        file.write("this is no recordset");
        file.close();
        TLoginForm form(rig.environment());
        QVERIFY(!form.Prepare());
        TGKLQState state = TGKLQState::gklqOn;
        // Execute calls Prepare itself and returns false without opening the dialog when it fails.
        QVERIFY(!form.Execute(state)); // returns at once, without showing the dialog
        // A missing list fails Prepare too, not only a damaged one.
        QFile::remove(rig.provinceList());
        QVERIFY(!form.Prepare());
    }

    void serverAddressIsChangedThroughTheValueDialog()
    {
        Rig rig;
        TLoginForm form(rig.environment());
        QVERIFY(form.Prepare());
        form.show();
        form.SSLabelClick(QStringLiteral("11"));
        QString message;
        QStringList initial;
        // The dialog has three line editors in this order: server address, port, web address.
        whenValueDialogShows([&](TKVInputValuesForm& dialog) {
            message = dialog.message();
            // Collects the title, the current values, the two length limits (128 for the address,
            // 5 for the port) and the help context, compared below.
            initial = { dialog.windowTitle(), lineEditor(dialog, 0)->text(), lineEditor(dialog, 1)->text(),
                QString::number(lineEditor(dialog, 0)->maxLength()),
                QString::number(lineEditor(dialog, 1)->maxLength()), QString::number(dialog.helpContext()) };
            lineEditor(dialog, 0)->setText(QStringLiteral("office.example"));
            lineEditor(dialog, 1)->setText(QStringLiteral("9500"));
            lineEditor(dialog, 2)->setText(QStringLiteral("web.example"));
            QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        });
        QTest::mouseClick(form.modifyServerButton(), Qt::LeftButton);
        QCOMPARE(message, QStringLiteral("请修改北京招办的服务器地址。"));
        QCOMPARE(initial,
            (QStringList { QStringLiteral("修改服务器地址"), QStringLiteral("127.0.0.1"), QStringLiteral("9408"),
                QStringLiteral("128"), QStringLiteral("5"), QStringLiteral("2070") }));
        // OK updates the form's fields at once and writes the new values into Beijing's row of the
        // province list.
        QCOMPARE(form.serverEdit()->text(), QStringLiteral("office.example"));
        QCOMPARE(form.portEdit()->text(), QStringLiteral("9500"));
        QCOMPARE(form.CurrentWebIP(), QStringLiteral("web.example"));
        const ProvinceList list = ProvinceList::Load(rig.provinceList());
        const ProvinceRow& row = list.rows().at(size_t(list.indexOfCode(QStringLiteral("11"))));
        QCOMPARE(row.FWQDZ, QStringLiteral("office.example"));
        QCOMPARE(row.FWQDKH, QStringLiteral("9500"));
        QCOMPARE(row.ZYDZ, QStringLiteral("web.example"));

        // Cancel changes nothing.
        whenValueDialogShows([](TKVInputValuesForm& dialog) {
            lineEditor(dialog, 0)->setText(QStringLiteral("other.example"));
            QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
        });
        QTest::mouseClick(form.modifyServerButton(), Qt::LeftButton);
        QCOMPARE(form.serverEdit()->text(), QStringLiteral("office.example"));
    }

    void identityCheck_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("message");
        QTest::newRow("same password") << "Demo1234" << false << true << false;
        QTest::newRow("letter case differs") << "demo1234" << false << false << true;
        QTest::newRow("cancel") << "Demo1234" << true << false << false;
    }
    void identityCheck()
    {
        QFETCH(QString, typed);
        QFETCH(bool, cancel);
        QFETCH(bool, expected);
        QFETCH(bool, message);
        // The identity check needs neither thread nor data folder: it compares against the
        // password in currentLogin().
        RecordingPrompter prompter;
        LoginEnvironment env;
        env.prompter = &prompter;
        // The password to match; the comparison keeps letter case, so "demo1234" fails.
        currentLogin().setPassword(QStringLiteral("Demo1234"));
        TLoginForm form(env);
        QString caption, text;
        bool masked = false;
        whenValueDialogShows([&](TKVInputValuesForm& dialog) {
            caption = dialog.windowTitle();
            text = dialog.message();
            // True only for a masked field limited to 32 characters.
            masked
                = lineEditor(dialog, 0)->echoMode() == QLineEdit::Password && lineEditor(dialog, 0)->maxLength() == 32;
            lineEditor(dialog, 0)->setText(typed);
            QTest::mouseClick(cancel ? dialog.cancelButton() : dialog.okButton(), Qt::LeftButton);
        });
        // CheckPassWord opens the value dialog modally and returns after the callback above has
        // closed it.
        QCOMPARE(form.CheckPassWord(), expected);
        QCOMPARE(caption, QStringLiteral("验证用户身份"));
        QCOMPARE(text, QStringLiteral("请插入 USB 密钥并输入密码，以便验证您的身份。"));
        QVERIFY(masked);
        // Only a wrong password gives a message; cancelling returns false silently.
        QCOMPARE(prompter.messages.size(), size_t(message ? 1 : 0));
        if (message) {
            QCOMPARE(prompter.messages[0].caption, QStringLiteral("验证用户身份"));
            QCOMPARE(prompter.messages[0].text, QStringLiteral("您未能输入正确的口令，\r\n因此不能发送。"));
            QCOMPARE(prompter.messages[0].icon, MessageIcon::Error);
        }
    }

    void reconnectionKeepsTheOldPasswordWhenRefused()
    {
        Rig rig;
        StateRowSpec spec;
        spec.password = QStringLiteral("old");
        rig.data.makeUserData(rig.data.values(), spec);
        // The global login starts with the old password, as during a running session.
        currentLogin() = rig.data.values(QStringLiteral("10001"), QStringLiteral("old"));
        // The first connect is refused, the second succeeds, matching the two OK clicks in the
        // dialog.
        rig.link.script(QStringLiteral("ConnectToHost"), { relvox::kErrLoginRefused, relvox::kOk });
        TLoginForm form(rig.environment());
        int step = 0;
        bool stayedOpen = false;
        whenValueDialogShows([&](TKVInputValuesForm& dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("连接到服务器"));
            QCOMPARE(dialog.message(), QStringLiteral("请插入 USB 密钥并输入密码，以便连接到服务器。"));
            lineEditor(dialog, 0)->setText(QStringLiteral("wrong"));
            QTest::mouseClick(dialog.okButton(), Qt::LeftButton); // does not close the dialog
            QVERIFY(!dialog.okButton()->isEnabled());
            dialog.reject(); // refused while connecting
            // The refusal arrives through the event loop; the dialog stays open for another try.
            QTRY_VERIFY(rig.prompter.messages.size() == 1);
            stayedOpen = dialog.isVisible();
            // A refused attempt leaves the session password unchanged.
            QCOMPARE(currentLogin().password, QStringLiteral("old"));
            lineEditor(dialog, 0)->setText(QStringLiteral("fresh"));
            step = 1;
            QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        });
        // ReConnectToHost returns after the callback's second OK connects and closes the dialog.
        QVERIFY(form.ReConnectToHost());
        QCOMPARE(step, 1);
        QVERIFY(stayedOpen);
        QCOMPARE(rig.prompter.messages[0].caption, QStringLiteral("网络事件"));
        // The successful reconnection takes the new password into the session and into the stored
        // state.
        QCOMPARE(currentLogin().password, QStringLiteral("fresh"));
        QVERIFY(rig.flags.Online);
        QCOMPARE(CheckOfflineLogin(rig.data.values(QStringLiteral("10001"), QStringLiteral("fresh"))).result,
            OfflineCheck::Accepted);
    }

    void valueDialogKeepsValuesInTheirLimits()
    {
        TKVInputValueRec number;
        number.Prompt = QStringLiteral("查询周期:");
        number.ValueType = ivtInteger;
        number.MinValue = 1;
        number.MaxValue = 60;
        // 500 lies outside 1..60, so the spin box clamps it to 60.
        number.Value = 500;
        TKVInputValueRec memo;
        memo.Prompt = QStringLiteral("地址:");
        memo.ValueType = ivtMemo;
        memo.MaxLength = 8;
        memo.Height = 80;
        std::vector<TKVInputValueRec> entries {
            TKVInputValueRec::text(QStringLiteral("电话:"), QStringLiteral("0123456789"), 4), number, memo
        };
        TKVInputValuesForm form(QStringLiteral("联系信息"), QStringLiteral("请填写"), entries, QPixmap(), 0);
        QCOMPARE(form.GetValues().value(0).toString(), QStringLiteral("0123"));
        QCOMPARE(form.GetValues().value(1).toInt(), 60);
        auto* memoEdit = qobject_cast<QPlainTextEdit*>(form.editor(2));
        QVERIFY(memoEdit);
        memoEdit->setPlainText(QStringLiteral("北京市海淀区学院路三十号"));
        // The memo holds at most 8 characters, so the 12-character address is cut to its first 8.
        QCOMPARE(form.GetValues().value(2).toString(), QStringLiteral("北京市海淀区学院"));
        // "12" fits the 4-character limit, -3 is clamped up to the minimum 1, and "short" fits the
        // memo's 8.
        form.SetValues({ QStringLiteral("12"), -3, QStringLiteral("short") });
        QCOMPARE(form.GetValues(), (QVariantList { QStringLiteral("12"), 1, QStringLiteral("short") }));
        // Writes the clamped values back into the records, so entries[1] now holds 1, not 500.
        form.CopyValuesTo(entries);
        QCOMPARE(entries[1].Value.toInt(), 1);
        QCOMPARE(qobject_cast<QSpinBox*>(form.editor(1))->maximum(), 60);
    }

    void screenshotOfTheLoginDialog()
    {
        const QByteArray dir = qgetenv("ZELMAR_SCREENSHOT_DIR");
        // The screenshot is an optional artefact, skipped unless a folder is given.
        if (dir.isEmpty())
            QSKIP("ZELMAR_SCREENSHOT_DIR is not set");
        Rig rig;
        TLoginForm form(rig.environment());
        QVERIFY(form.Prepare());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        fillBeijing(form, QStringLiteral("10001"), QStringLiteral("demo1234"));
        // Gives the window time to repaint after filling the fields, so the grab shows the typed
        // values.
        QTest::qWait(50);
        const QString path = QDir(QFile::decodeName(dir)).filePath(QStringLiteral("login.png"));
        QDir().mkpath(QFile::decodeName(dir));
        QVERIFY(form.grab().save(path));
    }
};

QTEST_MAIN(LoginFormTest)
#include "login_form_test.moc"
