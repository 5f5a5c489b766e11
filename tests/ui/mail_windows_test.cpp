// The mail window "通信中心", the editor "新邮件" and the recipient dialog "选择收件人", offscreen
// over a small track: the boxes and filters, read marks only when a mail is opened, the delete
// question, the reply's subject and quoting, "发送" only online with a recipient, no closing while
// sending, the question before a mail is given up. With ZELMAR_SCREENSHOT_DIR set,
// mail_viewer_<w>.png, mail_editor_<w>.png and mail_recipients_<w>.png are saved for 1024 and
// 1366 pixels.

#include "../sync/fake_relvox.h"
#include "../sync/scripted_prompter.h"
#include "store/examinee_import.h"
#include "sync/mail_box.h"
#include "sync/mail_exchange.h"
#include "sync/task/main_thread_dispatcher.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "track_fixture.h"
#include "ui/mail_editor_form.h"
#include "ui/mail_viewer_form.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Builds everything a mail window needs over one test track: a temporary folder, the track
// fixture, a TTDDDM on the university connection, a background task thread driven by a manual
// dispatcher, a fake link, network flags, a scripted prompter and a MailExchange, and then seeds
// three inbox mails and one sent mail. The members are declared so that dir and t exist before the
// initializer list hands them to tdd and thread.
struct MailDesk {
    MailDesk()
        : tdd(t.dm.UnivConn(), importEnv())
        , thread(dispatcher, BgTaskEnvironment { &link, &flags, nullptr, &prompter, t.university.paths.commonDb })
    {
        // Each test checks ok before touching the windows.
        ok = t.open();
        thread.Start();
        // The desk starts online so that sending and new mail are possible; the tests switch the
        // flag off to see the actions go dark.
        flags.Online = true;
        MailEnvironment env;
        env.main = &t.dm;
        env.tdd = &tdd;
        env.thread = &thread;
        env.flags = &flags;
        env.prompter = &prompter;
        env.downloadDir = dir.filePath(QStringLiteral("Download"));
        env.uploadDir = dir.filePath(QStringLiteral("Upload"));
        // Both folders are created before the MailExchange that is given them.
        QDir().mkpath(env.downloadDir);
        QDir().mkpath(env.uploadDir);
        mail = std::make_unique<MailExchange>(env);
        // One timestamp for all mails, so the ages are exact in days: 20, 3, 0 and 1 day back.
        const QDateTime now = QDateTime::currentDateTime();
        const auto add = [&](MailBox box, const char* who, const char* subject, const char* body, int daysBack) {
            tdd.AddMessage(text(box), QString::fromUtf8(who), QString::fromUtf8(subject), QString::fromUtf8(body),
                now.addDays(-daysBack));
        };
        // The first body keeps a CRLF line break, which the viewer shows as a single "\n".
        add(MailBox::Inbox, ":zbtd", "投档通知", "今日第一批投档。\r\n请接收。", 20);
        add(MailBox::Inbox, ":zblj", "审核意见", "考生 K2 的退档不予同意。", 3);
        add(MailBox::Inbox, ":zbtd", "补充投档", "K3 已投出。", 0);
        add(MailBox::Sent, ":zbjh1.5.1(计划组-本科一批-理工-非定向)", "计划调整", "请核对。", 1);
    }
    // The MailExchange is released first, while the thread, flags and TTDDDM it was given still
    // exist.
    ~MailDesk() { mail.reset(); }
    // Called from tdd's initializer, so it may only use dir and t, the members declared before
    // tdd.
    TTDDDMEnvironment importEnv()
    {
        TTDDDMEnvironment env;
        env.userDir = dir.path();
        env.downloadDir = dir.filePath(QStringLiteral("Download"));
        env.univShareDb = t.university.paths.univShareDb;
        env.provincePinyin = t.university.paths.provincePinyin;
        env.prompter = &t.sessionView;
        return env;
    }
    // The editor and examinee callbacks only record their arguments in opened and found; an opened
    // entry is recipient|subject|body, so an empty recipient makes it start with '|'. The fixed
    // height of 768 is replaced by the screenshot test.
    MailViewerEnvironment viewerEnv()
    {
        MailViewerEnvironment env;
        env.univ = &t.dm.UnivConn();
        env.mail = mail.get();
        env.prompter = &prompter;
        env.openEditor
            = [this](const QString& r, const QString& s, const QString& b) { opened << r + '|' + s + '|' + b; };
        env.findExaminee = [this](const QString& ksh) { found << ksh; };
        env.screenHeight = [] { return 768; };
        return env;
    }
    // Ignores its arguments, so every track is named 本科一批-理工-非定向 and the expected recipient texts
    // are predictable.
    TrackNamer names()
    {
        return [](const QString&, const QString&, const QString&) {
            return QStringList { QStringLiteral("本科一批"), QStringLiteral("理工"), QStringLiteral("非定向") };
        };
    }
    // Reads the subject column of each row in model order, after any filter.
    QStringList subjects(MailBoxModel* model)
    {
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->index(r, MailBoxModel::SubjectColumn).data().toString();
        return out;
    }

    QTemporaryDir dir;
    TrackFixture t;
    bool ok = false;
    TTDDDM tdd;
    FakeRelvox link;
    NetworkFlags flags;
    ScriptedPrompter prompter;
    ManualDispatcher dispatcher;
    TAdminBgTaskThread thread;
    std::unique_ptr<MailExchange> mail;
    // Filled by the viewer's openEditor and findExaminee callbacks.
    QStringList opened, found;
};

} // namespace

class MailWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void viewerListsFiltersReadsAndDeletes()
    {
        MailDesk d;
        QVERIFY(d.ok);
        TMsgViewerForm w(d.viewerEnv());
        w.Init();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("通信中心 - 收件箱"));
        QCOMPARE(w.boxLabel()->text(), QStringLiteral("收件箱:"));
        QCOMPARE(d.subjects(w.model()), (QStringList { "投档通知", "审核意见", "补充投档" }));
        // The last entry is focused and selected, yet neither shown nor marked read.
        QCOMPARE(w.list()->currentIndex().row(), 2);
        QVERIFY(w.subjectField()->text().isEmpty());
        QVERIFY(!w.model()->index(2, 0).data(MailBoxModel::ReadRole).toBool());
        QVERIFY(!w.action(QStringLiteral("ReplyAction"))->isEnabled());

        // Focusing a row is what shows the mail and sets its read mark.
        w.focusRow(0);
        QCOMPARE(w.personField()->text(), QStringLiteral(":zbtd"));
        QCOMPARE(w.bodyField()->toPlainText(), QStringLiteral("今日第一批投档。\n请接收。"));
        QVERIFY(w.model()->index(0, 0).data(MailBoxModel::ReadRole).toBool());
        w.UpdateActions();
        QVERIFY(w.action(QStringLiteral("ReplyAction"))->isEnabled());
        // Reply hands over the subject unchanged and no recipient; the "回复: " prefix comes from
        // the editor's Fill.
        w.Reply();
        QCOMPARE(d.opened.last(), QStringLiteral("|投档通知|今日第一批投档。\n请接收。"));

        // Filters: a group, then a date range (the first day changes only when it differs).
        w.personCombo()->setCurrentIndex(1);
        // Index 1 is the :zbtd group, which holds the 20-day and 0-day mails.
        QCOMPARE(w.personCombo()->currentText(), QStringLiteral("招办投档组(:zbtd)"));
        QCOMPARE(d.subjects(w.model()), (QStringList { "投档通知", "补充投档" }));
        // A week back drops the 20-day mail, leaving only the one from today.
        w.dateCombo()->setCurrentIndex(2); // 一个星期内
        QCOMPARE(d.subjects(w.model()), QStringList { "补充投档" });
        // Both filters are reset so that the other box is listed whole.
        w.personCombo()->setCurrentIndex(0);
        w.dateCombo()->setCurrentIndex(0);

        // The sent box: its captions and its own numbers.
        w.action(QStringLiteral("SentBoxAction"))->trigger();
        QCOMPARE(w.windowTitle(), QStringLiteral("通信中心 - 发件箱"));
        // In the sent box the first column names the recipient rather than the sender.
        QCOMPARE(w.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("收件人"));
        QCOMPARE(d.subjects(w.model()), QStringList { "计划调整" });
        QVERIFY(!w.action(QStringLiteral("ReplyAction"))->isEnabled());

        // "删除" asks; No keeps the mail, Yes deletes it from this box only.
        w.list()->selectAll();
        // The prompter's answers are consumed in order: No for the first delete, Yes for the
        // second.
        d.prompter.answers = { false, true };
        w.DeleteSelected();
        QCOMPARE(d.prompter.questions.last(), QStringLiteral("删除|您确实要删除选中的邮件吗?"));
        QCOMPARE(w.model()->rowCount(), 1);
        w.list()->selectAll();
        w.DeleteSelected();
        QCOMPARE(w.model()->rowCount(), 0);
        // The inbox still lists all three mails, because deleting only removed the sent one.
        w.ShowBox(MailBox::Inbox);
        QCOMPARE(w.model()->rowCount(), 3);

        // Offline: no new mail, no reply, no receiving.
        d.flags.Online = false;
        w.UpdateActions();
        for (const char* name : { "NewMsgAction", "ReplyAction", "ReceiveAction" })
            QVERIFY2(!w.action(QString::fromLatin1(name))->isEnabled(), name);
        // The number is trimmed before it reaches the callback.
        w.FindExaminee(QStringLiteral(" K3 "));
        QCOMPARE(d.found, QStringList { "K3" });
    }

    void editorRepliesSendsAndAsksBeforeGivingUp()
    {
        MailDesk d;
        QVERIFY(d.ok);
        TMsgEditorForm e(*d.mail, &d.prompter);
        e.SetTracks({ QStringLiteral("1.5.1") }, d.names());
        // An empty recipient with a subject marks a reply: the subject gets "回复: " and each
        // CRLF-separated line is quoted with ">  ".
        e.Fill(QString(), QStringLiteral("审核意见"), QStringLiteral("第一行\r\n第二行"));
        QCOMPARE(e.windowTitle(), QStringLiteral("新邮件"));
        QCOMPARE(e.subjectEdit()->text(), QStringLiteral("回复: 审核意见"));
        QCOMPARE(e.bodyEdit()->toPlainText(), QStringLiteral(">  第一行\n>  第二行"));
        QVERIFY(!e.sendButton()->isEnabled()); // no recipient
        // Any recipient text enables sending, here typed in capitals.
        e.recipientEdit()->setText(QStringLiteral(":ZBLJ1.5.1"));
        QVERIFY(e.sendButton()->isEnabled());
        d.flags.Online = false;
        // The button is refreshed explicitly after each change of the flag.
        e.updateSendButton();
        QVERIFY(!e.sendButton()->isEnabled());
        d.flags.Online = true;
        e.updateSendButton();

        // Giving up asks; No keeps the editor open.
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        // Answering No keeps the editor open.
        d.prompter.answers = { false };
        e.reject();
        QCOMPARE(d.prompter.questions.last(), QStringLiteral("新邮件|您确实要放弃这个邮件吗?"));
        QVERIFY(e.isVisible());

        // While sending it cannot be closed; the report closes it.
        d.link.gate(QStringLiteral("UpLoadMessage"));
        e.send();
        QVERIFY(e.IsUploading());
        QVERIFY(!e.sendButton()->isEnabled());
        // The count proves that reject and close during the upload ask nothing.
        const int asked = d.prompter.questions.size();
        e.reject();
        e.close();
        QVERIFY(e.isVisible());
        QCOMPARE(d.prompter.questions.size(), asked);
        // Waiting for the gate ensures that the call really reached the link before it is
        // released.
        QVERIFY(d.link.waitGated());
        d.link.release();
        // The report is delivered only when the manual dispatcher is pumped, so each retry pumps
        // once; the wait is capped at 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT((d.dispatcher.pump(), !e.isVisible()), 10000);
        QCOMPARE(e.result(), int(QDialog::Accepted));
        QCOMPARE(d.prompter.messages.last(), QStringLiteral("发送|信息已发送给所有的收件人。"));
        // The newest row of type 2 in T_XXJH holds the recipient as typed.
        QCOMPARE(d.t.dm.UnivConn()
                     .scalar(QStringLiteral("SELECT SFJR FROM T_XXJH WHERE XXLX = '2' ORDER BY rowid DESC"))
                     .toString(),
            QStringLiteral(":ZBLJ1.5.1"));
    }

    void recipientDialogAddsOnceAndRemoves()
    {
        MailDesk d;
        QVERIFY(d.ok);
        // Two tracks give two entries per recipient type.
        TSelectSJRForm s({ QStringLiteral("1.1.1"), QStringLiteral("1.5.1") }, d.names());
        QCOMPARE(s.windowTitle(), QStringLiteral("选择收件人"));
        QCOMPARE(s.typeCombo()->count(), 3);
        // Type 1 lists one entry per track, and the second entry is the 1.5.1 track named through
        // names().
        s.typeCombo()->setCurrentIndex(1);
        QCOMPARE(s.leftList()->count(), 2);
        QCOMPARE(s.leftList()->item(1)->text(), QStringLiteral(":zblj1.5.1(审核组-本科一批-理工-非定向)"));
        s.leftList()->item(1)->setSelected(true);
        s.addChosen();
        // Adding the same entry twice leaves one row.
        s.addChosen();
        QCOMPARE(s.rightList()->count(), 1);
        s.typeCombo()->setCurrentIndex(0);
        s.leftList()->item(0)->setSelected(true);
        s.addChosen();
        s.rightList()->item(0)->setSelected(true);
        // Added entries are appended, so row 0 is the :zblj1.5.1 entry and only the :zbtd1.1.1
        // entry remains.
        s.removeChosen();
        const std::vector<RecipientEntry> chosen = s.chosen();
        QCOMPARE(int(chosen.size()), 1);
        QCOMPARE(RecipientFieldText(chosen), QStringLiteral(":zbtd1.1.1(投档组-本科一批-理工-非定向)"));
    }

    void screenshots()
    {
        // Without the folder the test is skipped, not failed.
        const QByteArray dir = qgetenv("ZELMAR_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("ZELMAR_SCREENSHOT_DIR is not set");
        MailDesk d;
        QVERIFY(d.ok);
        const QDir out(QFile::decodeName(dir));
        QDir().mkpath(out.path());
        for (const QSize size : { QSize(1024, 768), QSize(1366, 768) }) {
            MailViewerEnvironment env = d.viewerEnv();
            // Each size sets its own screen height for the viewer.
            env.screenHeight = [size] { return size.height(); };
            TMsgViewerForm w(env);
            w.Init();
            w.focusRow(1);
            // The window is shrunk to the screen width and to 40 pixels less than the screen
            // height, and never grown.
            w.resize(std::min(w.width(), size.width()), std::min(w.height(), size.height() - 40));
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QVERIFY(w.grab().save(out.filePath(QStringLiteral("mail_viewer_%1.png").arg(size.width()))));

            TMsgEditorForm e(*d.mail, &d.prompter);
            e.SetTracks({ QStringLiteral("1.5.1") }, d.names());
            e.Fill(QStringLiteral(":zblj1.5.1(审核组-本科一批-理工-非定向)"), QStringLiteral("审核意见"),
                QStringLiteral("考生 K2 的退档不予同意。"));
            e.show();
            QVERIFY(QTest::qWaitForWindowExposed(&e));
            QVERIFY(e.grab().save(out.filePath(QStringLiteral("mail_editor_%1.png").arg(size.width()))));
            // A Yes answer lets reject give the editor up before the next size.
            d.prompter.answers = { true };
            e.reject();

            // Three tracks, so that the list in the picture is fuller than in the dialog test.
            TSelectSJRForm s({ QStringLiteral("1.1.1"), QStringLiteral("1.5.1"), QStringLiteral("2.A.1") }, d.names());
            s.typeCombo()->setCurrentIndex(1);
            s.leftList()->item(1)->setSelected(true);
            s.addChosen();
            s.show();
            QVERIFY(QTest::qWaitForWindowExposed(&s));
            QVERIFY(s.grab().save(out.filePath(QStringLiteral("mail_recipients_%1.png").arg(size.width()))));
        }
    }
};

QTEST_MAIN(MailWindowsTest)
#include "mail_windows_test.moc"
