// Mail both ways against the stand-in office on loopback, over the real office link: the office's
// mails arrive once each, a mail to the office's groups is kept per track and group while
// recipients the office does not know are reported, and the audit group writes when a roster
// is published. The office refuses broken mail packages and sends each of its mails once.

#include "../store/import_fixture.h"
#include "common/zip_archive.h"
#include "loopback_office.h"
#include "province/province_mail.h"
#include "province/province_results.h"
#include "relvox_test_support.h"
#include "server/office_server.h"
#include "session/session_state.h"
#include "sync/mail_exchange.h"
#include "sync/relvox/relvox_client.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <chrono>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Opens the province database, posts one mail from `sender` to university 1001 stamped with the
// current time, and commits. The office link hands that mail out on the university's next fetch.
void postMail(const QString& folder, const char* sender, const QString& subject, const QString& body)
{
    Database db(office::provinceDatabasePath(folder), Database::Mode::Shared);
    Transaction transaction(db);
    office::postOfficeMail(
        db, QStringLiteral("1001"), QString::fromLatin1(sender), subject, body, QDateTime::currentDateTime());
    transaction.commit();
}

TEST(MailLoopbackTest, MailsBothWaysAndTheAuditGroupWritesInASeason)
{
    // The certificate check must come first, because the link's server and client options read the
    // test certificate files.
    ZELMAR_REQUIRE_CERTS();
    OfficeUniversity uni(30, true);
    ASSERT_TRUE(uni.initialise());
    const QString provinceFolder = uni.path(QStringLiteral("province"));
    LoopbackLink link(uni);
    ASSERT_TRUE(link.start());
    // These session paths let the main data module open the university's own databases and the
    // same common database the link's task thread uses.
    SessionPaths paths;
    paths.univDb = QDir(uni.userDir).filePath(fileNames::kUnivDb);
    paths.univShareDb = uni.sharePath();
    paths.commonDb = LoopbackLink::commonDbPath();
    paths.provincePinyin = uni.pinyin;
    TMainDM dm(paths, &uni.log);
    ASSERT_FALSE(dm.ReadDMTable());
    TTDDDM tdd(dm.UnivConn(), uni.importEnv());
    // These are aliases to the link's own members, so the mail centre shares the UI, flags and
    // task thread that `link.settle()` watches.
    RecordingUi& ui = link.ui;
    NetworkFlags& flags = link.flags;
    TAdminBgTaskThread& thread = *link.thread;
    const auto settle = [&] { return link.settle(); };
    // Logging in as the demo user has to finish before any mail call. Every fetch and send in this
    // test goes over this connection.
    ASSERT_TRUE(link.connect());

    // Sending stages its package under this folder, so the folder has to exist before the first
    // send.
    const QString uploadDir = uni.userDir + QStringLiteral("/Upload");
    QDir().mkpath(uploadDir);
    MailEnvironment env;
    env.main = &dm;
    env.tdd = &tdd;
    env.thread = &thread;
    env.flags = &flags;
    env.busy = &ui;
    env.prompter = &ui;
    env.downloadDir = uni.downloadDir;
    env.uploadDir = uploadDir;
    MailExchange mail(env);
    // Lists the inbox rows (XXLX '1') as sender code and subject, in the order they were inserted.
    const auto inbox = [&] {
        return uni.dump(QStringLiteral("SELECT SFJR || ' ' || ZT FROM T_XXJH WHERE XXLX = '1' ORDER BY rowid"));
    };
    // `DownloadMessages` only queues work on the task thread. Settling pumps the main thread's
    // queue until the link is idle, so the inbox is complete when `fetch` returns.
    const auto fetch = [&] {
        mail.DownloadMessages();
        return settle();
    };

    // 1. The office's mails arrive, each once.
    postMail(provinceFolder, "ZBTD", QStringLiteral("投档通知"), QStringLiteral("第一批\r\n今日投档"));
    // "ZBTD" is an exact group code, so it is stored as ":zbtd". "WANG" is not, so it comes back
    // as ":zb_WANG".
    postMail(provinceFolder, "WANG", QStringLiteral("个人"), QStringLiteral("x"));
    ASSERT_TRUE(fetch());
    EXPECT_EQ(inbox(), (QStringList { ":zbtd 投档通知", ":zb_WANG 个人" }));
    // The stored body keeps the CR LF that was posted.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT ZW FROM T_XXJH WHERE XXLX = '1' AND XH = 1")),
        QStringList { "第一批\r\n今日投档" });
    // The second fetch asks only after the newest time already held, so the same two mails must
    // not be added again.
    ASSERT_TRUE(fetch());
    EXPECT_EQ(inbox().size(), 2);

    // 2. A mail to two groups of a track, a group the office lacks and a track it lacks.
    QStringList failed;
    // `sendFinished` carries the recipients that failed, and `failed` stays empty until it fires.
    QObject::connect(&mail, &MailExchange::sendFinished, [&](const QStringList& f) { failed = f; });
    ASSERT_TRUE(
        mail.SendMessage(QStringLiteral(":zbtd1.5.1(投档组-本科一批-理工-非定向), :zbjh1.5.1, :zbxx1.5.1, :zblj9.9.9"),
            QStringLiteral("计划调整"), QStringLiteral("请核对\n第二行")));
    // The recipients that fail are the ":zbxx" prefix and track 9.9.9. Only the ZBTD and ZBJH
    // groups of track 1/5/1 are kept by the office.
    ASSERT_TRUE(settle());
    EXPECT_EQ(failed, (QStringList { ":zbxx1.5.1", ":zblj9.9.9" }));
    const std::vector<office::UniversityMail> kept = office::universityMails(provinceFolder);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].yxdm, QStringLiteral("1001"));
    // The office keeps the track with slashes and the group code in upper case.
    EXPECT_EQ(kept[0].track + QLatin1Char(' ') + kept[0].groupCode, QStringLiteral("1/5/1 ZBTD"));
    EXPECT_EQ(kept[1].groupCode, QStringLiteral("ZBJH"));
    EXPECT_EQ(kept[0].subject, QStringLiteral("计划调整"));
    // The LF typed in the body reaches the office as CR LF.
    EXPECT_EQ(kept[0].body, QStringLiteral("请核对\r\n第二行"));

    // 3. In a played season the audit group writes when it publishes a roster (and at each
    //    audit: office_results_test).
    office::deliverFiles(
        provinceFolder, QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), 10, QStringLiteral("1001"));
    // Publishing the roster for the files delivered above makes the audit group post a mail, and
    // the next fetch brings it in as the third inbox row.
    ASSERT_EQ(office::publishRosters(provinceFolder, {}, true, QDateTime::currentMSecsSinceEpoch()).size(), 1u);
    ASSERT_TRUE(fetch());
    EXPECT_EQ(inbox().size(), 3);
    EXPECT_EQ(inbox().last(), QStringLiteral(":zblj 录取名单已公布"));
    // The body reports 0 admitted and 10 returned, and the 10 matches the count passed to
    // `deliverFiles`.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT ZW FROM T_XXJH WHERE XXLX = '1' AND XH = 3")),
        QStringList { "贵校科类 1/5/1 的录取名单已公布：录取 0 人，退档 10 人。" });
    // Fails if any message shown to the user contains the word for "error", and prints every
    // message to help diagnose.
    EXPECT_TRUE(ui.messages.filter(QStringLiteral("出错")).isEmpty()) << ui.messages.join('\n').toStdString();

    // The client disconnects before the server stops, so the task thread settles cleanly.
    ASSERT_TRUE(link.disconnect());
    link.server->stop();
}

TEST(MailLoopbackTest, TheOfficeRefusesBrokenMailPackages)
{
    // No network and no certificates are needed here. The office functions are called directly on
    // the province folder.
    OfficeUniversity uni(10, true);
    const QString folder = uni.path(QStringLiteral("province"));
    const office::ProvinceModel& model = uni.province->model();
    QTemporaryDir dir;
    // Writes one member into a new staging folder, zips that folder and returns the package's
    // archive path. The static counter gives every call its own staging folder, even when a case
    // repeats a member name.
    const auto package = [&](const QString& member, const QByteArray& bytes) {
        static int made = 0;
        const QString staging = dir.filePath(QStringLiteral("s%1").arg(++made));
        QDir().mkpath(staging);
        QFile f(staging + QLatin1Char('/') + member);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        const QString zip = staging + QStringLiteral(".zip");
        EXPECT_EQ(ZipDirectory(zip, staging), kZipOk);
        return zipArchivePath(zip);
    };
    // Well-formed mail bytes are UTF-16LE with no byte-order mark and CR LF line ends, as checked
    // in mail_test.
    const QByteArray good = MailExchange::MailText(QStringLiteral("s"), QStringLiteral("b"));
    struct Case {
        const char* what;
        QString file;
        int status;
    };
    // Status 0 means the package was accepted and 11 means it was refused. Only the first case is
    // well formed.
    const Case cases[] = {
        { "good", package(QStringLiteral("xs.txt"), good), 0 },
        { "byte-order mark", package(QStringLiteral("xs.txt"), QByteArray("\xFF\xFE", 2) + good), 11 },
        { "odd length", package(QStringLiteral("xs.txt"), good + 'x'), 11 },
        { "no CR LF at the end", package(QStringLiteral("xs.txt"), good.left(good.size() - 4)), 11 },
        { "other member", package(QStringLiteral("yy.txt"), good), 11 },
        { "control character", package(QStringLiteral("xs.txt"), MailExchange::MailText(QStringLiteral("a\x01"), {})),
            11 },
    };
    for (const Case& c : cases) {
        QString why;
        EXPECT_EQ(
            office::acceptUniversityMail(model, folder, QStringLiteral("1001"), "1", "5", "1", "ZBTD", c.file, &why),
            c.status)
            << c.what << ": " << why.toStdString();
    }
    // Group ZBXX of a known track and any group of track 9/5/1 are both unknown recipients. A size
    // one byte over `kMaxMailPackage` is refused as a bad package before any content is read.
    EXPECT_EQ(office::mailUploadAllowed(model, "1", "5", "1", "ZBXX", 100), office::kMailUnknownRecipient);
    EXPECT_EQ(office::mailUploadAllowed(model, "9", "5", "1", "ZBTD", 100), office::kMailUnknownRecipient);
    EXPECT_EQ(
        office::mailUploadAllowed(model, "1", "5", "1", "ZBTD", office::kMaxMailPackage + 1), office::kMailBadPackage);
    // Of all the cases, only the "good" package was kept.
    EXPECT_EQ(office::universityMails(folder).size(), 1u);

    // The office's mails: strictly later send times, and only those after the time held.
    Database db(office::provinceDatabasePath(folder), Database::Mode::Shared);
    const QDateTime now = QDateTime::currentDateTime();
    // Both mails are posted with the same `now`, yet the second gets a strictly later send time.
    const double a = office::postOfficeMail(db, "1001", "ZBTD", "a", "", now);
    const double b = office::postOfficeMail(db, "1001", "ZBTD", "b", "", now);
    EXPECT_GT(b, a);
    // Writing a package after time b finds nothing newer and returns 1. After time a it finds mail
    // b and returns 0.
    EXPECT_EQ(office::writeMailPackage(model, folder, "1001", b, dir.filePath(QStringLiteral("none.zip"))), 1);
    EXPECT_EQ(office::writeMailPackage(model, folder, "1001", a, dir.filePath(QStringLiteral("one.zip"))), 0);
    // A university code the office does not know is refused as an unknown recipient.
    EXPECT_EQ(office::writeMailPackage(model, folder, "9999", 0, dir.filePath(QStringLiteral("no.zip"))),
        office::kMailUnknownRecipient);
}

} // namespace
