// The client's start-up offscreen, against a generated province served in-process: a leader
// workstation logs in online, the university's data is initialised from the office's library
// package, the leader server program is started, the query chain brings the examinee files of
// the current batch; a second start logs in offline and goes straight to the normal start.

#include "common/database.h"
#include "common/file_names.h"
#include "common/workspace.h"
#include "modal_polling.h"
#include "province/generated_province.h"
#include "province/province_season.h"
#include "province_relvox.h"
#include "session/session_state.h"
#include "sync/login/login_session.h"
#include "sync/query_chain.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "ui/login_form.h"
#include "ui/main_window_shell.h"
#include "ui/startup_sequence.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace zelmar;
using zelmar::testing::ProvinceRelvox;

namespace {

// The university code used for the link, the delivered files and the check of the initialised
// data.
const QString kUniversity = QStringLiteral("1001");

// Keeps each message as "caption: text", so a single string check covers both parts.
class RecordingPrompter : public MessagePrompter {
public:
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        messages << caption + QStringLiteral(": ") + text;
    }
    bool confirm(const QString&, const QString&, MessageIcon) override { return true; }
    QStringList messages;
};

// Logs in through the dialog as soon as it shows.
void whenLoginShows(bool online, const QString& user, const QString& password)
{
    // Registered before Start, whose login dialog is modal; the callback picks Beijing and clicks
    // the chosen button.
    zelmar::testing::whenModalShows<TLoginForm>([=](TLoginForm& form) {
        form.SSLabelClick(QStringLiteral("11"));
        form.userEdit()->setText(user);
        form.passwordEdit()->setText(password);
        QTest::mouseClick(online ? form.onlineButton() : form.offlineButton(), Qt::LeftButton);
    });
}

// A program folder with the templates (and, for a leader, a server program that leaves a mark
// when started), a documents folder and a generated province with some files delivered.
struct Installation {
    QTemporaryDir root;
    QString program;
    QString provinceDir;
    std::unique_ptr<office::GeneratedProvince> province;

    explicit Installation(bool leader)
    {
        program = root.filePath(QStringLiteral("program"));
        const QString templates = programDir();
        QDir().mkpath(program);
        // Copies each template into the temporary program folder; a missing template ends the
        // whole test run.
        for (const QString& name : { fileNames::kCommonDb, fileNames::kUnivDb, fileNames::kUnivShareDb,
                 fileNames::kProvinceList, fileNames::kServerSettings })
            if (!CopyTemplateFile(templates, program, name))
                qFatal("template %s missing", qPrintable(name));
        // Only a leader installation has the server program; userDir below tells the two
        // installations apart by it.
        if (leader) {
            QFile server(program + QStringLiteral("/KvsCASvr"));
            if (!server.open(QIODevice::WriteOnly))
                qFatal("cannot write the server script");
            // The script leaves server-started next to itself, so the test can tell the program
            // was launched.
            server.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/server-started\"\n");
            server.close();
            // Owner-only execute permission is enough for the test to start the script.
            server.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // These variables point the program, documents and lock folders into the temporary root,
        // so no real installation is touched.
        qputenv("ZELMAR_PROGRAM_DIR", QFile::encodeName(program));
        qputenv("ZELMAR_DOCUMENTS_DIR", QFile::encodeName(root.filePath(QStringLiteral("documents"))));
        qputenv("ZELMAR_LOCK_DIR", QFile::encodeName(root.filePath(QStringLiteral("locks"))));

        office::GenerateOptions options;
        // A fixed seed keeps the generated province the same on every run.
        options.seed = 11;
        options.examineesPerTrack = 30;
        options.universities = 1;
        provinceDir = root.filePath(QStringLiteral("province"));
        office::generateProvince(provinceDir, options);
        province = std::make_unique<office::GeneratedProvince>(provinceDir);
        // Delivers 12 files to the university in the current batch; the T_TDD counts below expect
        // exactly these 12.
        office::deliverFiles(
            provinceDir, province->currentBatch(), QStringLiteral("1"), QStringLiteral("1"), 12, kUniversity);
    }
    // m_templates was filled by its default initialiser before the constructor body changed
    // ZELMAR_PROGRAM_DIR, so this restores the earlier template folder.
    ~Installation() { qputenv("ZELMAR_PROGRAM_DIR", QFile::encodeName(m_templates)); }
    QString userDir() const
    {
        // The storage folder name carries "A" for a leader installation (server program present)
        // and nothing otherwise.
        return root.filePath(
            QStringLiteral("documents/.ZelmarC%1Storage2012/beijing/10001/")
                .arg(QFileInfo::exists(program + QStringLiteral("/KvsCASvr")) ? QStringLiteral("A") : QString()));
    }

private:
    QString m_templates = programDir();
};

} // namespace

class LoginStartupTest : public QObject {
    Q_OBJECT
private slots:
    void leaderInitialisesOnlineThenStartsOffline()
    {
        Installation site(true);
        const QString program = site.program;
        office::GeneratedProvince& province = *site.province;

        RecordingPrompter prompter;
        QString suffix;
        bool maximised = false, dataReady = false;
        MainWindowShell window(QStringLiteral("院校子系统"));
        StartupWindow startupWindow;
        startupWindow.widget = &window;
        // The window callbacks only record what startup asks of the window, for the checks below.
        startupWindow.setCaptionSuffix = [&suffix](const QString& s) { suffix = s; };
        startupWindow.showMaximized = [&maximised] { maximised = true; };
        startupWindow.setDataReady = [&dataReady](bool ready) { dataReady = ready; };

        {
            StartupOptions startOptions;
            auto link = std::make_unique<ProvinceRelvox>(province, kUniversity);
            ProvinceRelvox* linkPtr = link.get();
            startOptions.link = std::move(link);
            startOptions.prompter = &prompter;
            TStartRunningDM start(std::move(startOptions), startupWindow);
            QSignalSpy finished(&start, &TStartRunningDM::startupFinished);
            whenLoginShows(true, QStringLiteral("10001"), QStringLiteral("demo1234"));
            // Start returns once the login dialog is closed; initialisation goes on in the
            // background and ends with startupFinished.
            QVERIFY(start.Start());
            QVERIFY(start.Leader());
            QCOMPARE(suffix, QStringLiteral(" 2012 [组长使用]"));
            QVERIFY(maximised);
            QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 60000);
            QCOMPARE(finished.at(0).at(0).toBool(), true);
            QVERIFY2(prompter.messages.isEmpty(), qPrintable(prompter.messages.join(QLatin1Char('\n'))));
            // The library package is fetched once, for the first initialisation.
            QCOMPARE(linkPtr->count(QStringLiteral("RequestUnivProject")), 1);
            QCOMPARE(start.GKLQState(), TGKLQState::gklqOn);
            // The initialised state is also stored for the login, not only held by the start
            // object.
            QCOMPARE(ReadGKLQState(currentLogin()), TGKLQState::gklqOn);
            QVERIFY(dataReady);
            QVERIFY(start.MainDM());
            QCOMPARE(start.MainDM()->Codes().UnivCode.trimmed(), kUniversity);
            // The leader server program runs after initialisation; its mark may appear later,
            // hence the wait.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(program + QStringLiteral("/server-started")), 10000);

            // The query chain brings the files delivered so far.
            QTRY_VERIFY_WITH_TIMEOUT(
                start.MainDM()->UnivConn().scalar(QStringLiteral("SELECT count(*) FROM T_TDD")).toInt() == 12, 60000);
            // Waits for the background thread to go idle before the scope destroys the start
            // object.
            QTRY_VERIFY_WITH_TIMEOUT(start.BgThread()->flags().NetTaskIdle, 30000);
        }

        // The next start logs in offline with the same password and needs no office.
        QFile::remove(program + QStringLiteral("/server-started"));
        prompter.messages.clear();
        dataReady = false;
        StartupOptions again;
        auto link = std::make_unique<ProvinceRelvox>(province, kUniversity);
        ProvinceRelvox* linkPtr = link.get();
        again.link = std::move(link);
        again.prompter = &prompter;
        TStartRunningDM second(std::move(again), startupWindow);
        whenLoginShows(false, QStringLiteral("10001"), QStringLiteral("demo1234"));
        QVERIFY(second.Start());
        QVERIFY2(prompter.messages.isEmpty(), qPrintable(prompter.messages.join(QLatin1Char('\n'))));
        QVERIFY(dataReady);
        // An offline login makes no call on the link at all.
        QCOMPARE(linkPtr->calls(), QStringList());
        // The 12 records fetched by the first start are still there.
        QCOMPARE(second.MainDM()->UnivConn().scalar(QStringLiteral("SELECT count(*) FROM T_TDD")).toInt(), 12);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(program + QStringLiteral("/server-started")), 10000);
    }

    void failedFirstInitialisationEndsTheProgramAndLeavesNoDatabase()
    {
        Installation site(false);
        RecordingPrompter prompter;
        StartupWindow startupWindow;
        {
            StartupOptions options;
            auto link = std::make_unique<ProvinceRelvox>(*site.province, kUniversity);
            // The library request fails on the server, so the first initialisation cannot finish.
            link->script(QStringLiteral("RequestUnivProject"), { relvox::kErrServerFailed });
            options.link = std::move(link);
            options.prompter = &prompter;
            TStartRunningDM start(std::move(options), startupWindow);
            QSignalSpy finished(&start, &TStartRunningDM::startupFinished);
            whenLoginShows(true, QStringLiteral("10001"), QStringLiteral("demo1234"));
            // Start itself still succeeds, because the login went through; on failure the message
            // shows the exit code and any messages.
            QVERIFY2(start.Start(),
                qPrintable(QString::number(start.ExitCode()) + prompter.messages.join(QLatin1Char('\n'))));
            // Not a leader installation: no server program was written.
            QVERIFY(!start.Leader());
            QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 30000);
            // The failure is reported through startupFinished(false) and exit code 1, with no main
            // data module left.
            QCOMPARE(finished.at(0).at(0).toBool(), false);
            QCOMPARE(start.ExitCode(), 1);
            QVERIFY(!start.MainDM());
            QCOMPARE(prompter.messages.size(), qsizetype(1)); // the library's network event
            QVERIFY(prompter.messages.at(0).startsWith(QStringLiteral("网络事件: 事件 5-7:")));
        }
        // Nothing half-made stays: the next online login initialises afresh.
        QVERIFY(QFileInfo::exists(site.userDir() + QStringLiteral("Download/KSZP")));
        QVERIFY(!QFileInfo::exists(site.userDir() + fileNames::kUnivDb));
        QVERIFY(!QFileInfo::exists(site.userDir() + fileNames::kUnivShareDb));

        prompter.messages.clear();
        StartupOptions options;
        options.link = std::make_unique<ProvinceRelvox>(*site.province, kUniversity);
        options.prompter = &prompter;
        TStartRunningDM start(std::move(options), startupWindow);
        QSignalSpy finished(&start, &TStartRunningDM::startupFinished);
        whenLoginShows(true, QStringLiteral("10001"), QStringLiteral("demo1234"));
        // A fresh start with an unscripted link initialises successfully on the same folders.
        QVERIFY(start.Start());
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 60000);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(start.GKLQState(), TGKLQState::gklqOn);
        QTRY_VERIFY_WITH_TIMEOUT(start.BgThread()->flags().NetTaskIdle, 30000);
    }
};

QTEST_MAIN(LoginStartupTest)
#include "login_startup_test.moc"
