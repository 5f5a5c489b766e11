// The mail centre's core: recipients typed in any form, sender codes, the mailbox and its
// filters, the fetch (one transaction, the newest time kept exactly, nothing twice after a
// kill) and the send (sent box first, the "xs.txt" bytes, the per-recipient report).

#include "../support/kill_after_writes.h"
#include "common/zip_archive.h"
#include "network_fixture.h"
#include "province/office_packages.h"
#include "sync/mail_box.h"
#include "sync/mail_exchange.h"
#include "sync/mail_recipients.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Holds one row of an office mail package: the sender code, the send time as a double, the subject
// and the body. `fetch` stores xxt as ZT and xx as ZW.
struct OfficeMailRow {
    QString yhdm;
    double fssj;
    QString xxt, xx;
};

// Builds the package the fake link returns for a mail query. The four columns go into one
// recordset, written as member XR.adtg at a fixed package time, and the file path is returned.
QString mailPackage(const QString& file, const std::vector<OfficeMailRow>& rows)
{
    Recordset rs({ office::textField(QStringLiteral("yhdm"), 16), office::dateField(QStringLiteral("fssj")),
        office::textField(QStringLiteral("xxt"), 255), office::textField(QStringLiteral("xx"), 0) });
    for (const OfficeMailRow& r : rows)
        rs.appendRow({ r.yhdm, r.fssj, r.xxt, r.xx });
    rs.acceptChanges();
    office::writePackage({ { QStringLiteral("XR.adtg"), rs } }, file, QDateTime(QDate(2024, 7, 1), QTime(9, 0)));
    return file;
}

// Wires a `MailExchange` to the network fixture's fake link, data modules, task thread, flags and
// recording UI. The fake link holds a scripted answer for each call.
class MailFixture : public NetworkFixture {
public:
    MailFixture()
    {
        link.keepDir = office.path(QString());
        MailEnvironment env;
        env.main = dm.get();
        env.tdd = tdd.get();
        env.thread = thread.get();
        env.flags = &flags;
        env.busy = &ui;
        env.prompter = &ui;
        env.downloadDir = office.downloadDir;
        env.uploadDir = uploadDir;
        // The mail centre reads time from `clock` instead of the system, so stored times and date
        // filters are repeatable.
        env.now = [this] { return clock; };
        mail = std::make_unique<MailExchange>(env);
    }
    // The mail centre is dropped before the base fixture's data modules and thread, which its
    // environment points at.
    ~MailFixture() { mail.reset(); }

    bool settleMail()
    {
        return dispatcher.pumpUntil(
            [&] { return flags.NetTaskIdle && thread->state() == BgTaskState::Idle; }, std::chrono::seconds(30));
    }
    // Returns each row of box `b` as "XH|SFJR|ZT|ZW|YD", in the order the rows were inserted.
    QStringList box(MailBox b)
    {
        return office.dump(
            QStringLiteral("SELECT XH, SFJR, ZT, ZW, YD FROM T_XXJH WHERE XXLX = '%1' ORDER BY rowid").arg(text(b)));
    }
    // Reads the newest mail time that the fetch records in the university's shared database.
    double sharedNewest()
    {
        Database share(paths.univShareDb);
        return share.scalar(QStringLiteral("SELECT ZJXXSJ FROM T_YXZT")).toDouble();
    }

    QDateTime clock { QDate(2024, 7, 10), QTime(10, 30) };
    std::unique_ptr<MailExchange> mail;
};

} // namespace

TEST(MailRecipientsTest, HandTypedRecipientsInAnyForm)
{
    struct Case {
        const char* typed;
        QStringList parsed;
        QStringList sendable; // "GROUP P K J" per parsed recipient, "-" when never sent
    };
    // In a parsed recipient, the prefix is lower-cased, but the track letters keep their case:
    // "2.A.1" stays as typed and "2.a.1" too.
    const Case cases[] = {
        { ":zbtd1.5.1(投档组-本科一批-理工-非定向), :zblj1.5.1", { ":zbtd1.5.1", ":zblj1.5.1" },
            { "ZBTD 1 5 1", "ZBLJ 1 5 1" } },
        // A description holding commas stays one recipient.
        { ":zbjh2.A.1(计划组-本科二批,艺术类(文),非定向), :zbtd2.a.1", { ":zbjh2.A.1", ":zbtd2.a.1" },
            { "ZBJH 2 A 1", "ZBTD 2 a 1" } },
        // Letter case of the prefix, blanks, empty pieces and full-width punctuation.
        { "  :ZBTD1.5.1 ，, :ZbLj1.1.1 （审核组） ,", { ":zbtd1.5.1", ":zblj1.1.1" }, { "ZBTD 1 5 1", "ZBLJ 1 1 1" } },
        // Without the colon, another prefix, or codes of other widths: kept, never sent.
        { "zbtd1.5.1, :zbxx1.5.1, :zbtd15.1, :zbtd1.5.1.2, :zbtd1..1, 张三",
            { "zbtd1.5.1", ":zbxx1.5.1", ":zbtd15.1", ":zbtd1.5.1.2", ":zbtd1..1", "张三" },
            { "-", "-", "-", "-", "-", "-" } },
        // An unclosed parenthesis does not swallow the recipients behind it.
        { ":zbtd1.5.1(投档组, :zblj1.5.1", { ":zbtd1.5.1", ":zblj1.5.1" }, { "ZBTD 1 5 1", "ZBLJ 1 5 1" } },
        { "", {}, {} },
        { " , ,", {}, {} },
    };
    // `ParseRecipients` gives each recipient's normalised text. `MailTargets` gives the split
    // group and track, which is rendered only when the target is sendable.
    for (const Case& c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        EXPECT_EQ(ParseRecipients(typed), c.parsed) << c.typed;
        QStringList sendable;
        for (const MailTarget& t : MailTargets(typed))
            sendable << (t.sendable() ? QStringList { t.groupCode, t.pcdm, t.kldm, t.jhxz }.join(QLatin1Char(' '))
                                      : QStringLiteral("-"));
        EXPECT_EQ(sendable, c.sendable) << c.typed;
    }
}

TEST(MailRecipientsTest, SenderCodesAndDescriptions)
{
    // Only the three exact upper-case group codes map to their short ":zb" form. Any other code
    // gets ":zb_" prepended and keeps its case unchanged.
    EXPECT_EQ(MailSenderCode(QStringLiteral("ZBTD")), QStringLiteral(":zbtd"));
    EXPECT_EQ(MailSenderCode(QStringLiteral("ZBLJ")), QStringLiteral(":zblj"));
    EXPECT_EQ(MailSenderCode(QStringLiteral("ZBJH")), QStringLiteral(":zbjh"));
    EXPECT_EQ(MailSenderCode(QStringLiteral("zbtd")), QStringLiteral(":zb_zbtd")); // exact comparison
    EXPECT_EQ(MailSenderCode(QStringLiteral("ZHANG")), QStringLiteral(":zb_ZHANG"));
    EXPECT_EQ(GroupFilterText(1), QStringLiteral("招办审核组(:zblj)"));

    // Names the three track parts. The third name is empty unless the code is "1".
    const TrackNamer names = [](const QString& p, const QString& k, const QString& j) {
        return QStringList { QStringLiteral("批") + p, QStringLiteral("类") + k,
            j == QLatin1String("1") ? QStringLiteral("非定向") : QString() };
    };
    const QStringList tracks { QStringLiteral("1.5.1"), QStringLiteral("2.A.1") };
    // Group index 0 is the ZBTD group, and it yields one entry per track in `tracks`.
    const std::vector<RecipientEntry> group = GroupRecipients(0, tracks, names);
    ASSERT_EQ(group.size(), 2u);
    // An entry's text is the recipient code followed by the group name and the track names, joined
    // with '-' inside parentheses.
    EXPECT_EQ(group[0].text(), QStringLiteral(":zbtd1.5.1(投档组-批1-类5-非定向)"));
    // Chosen recipients written back parse into the same recipients.
    const QString field = RecipientFieldText(group);
    EXPECT_EQ(ParseRecipients(field), (QStringList { QStringLiteral(":zbtd1.5.1"), QStringLiteral(":zbtd2.A.1") }));
    // Group recipients get their description added, while a plain name such as 张三 is written back
    // unchanged.
    const std::vector<RecipientEntry> described
        = DescribeRecipients({ QStringLiteral(":zblj2.A.1"), QStringLiteral("张三") }, tracks, names);
    EXPECT_EQ(RecipientFieldText(described), QStringLiteral(":zblj2.A.1(审核组-批2-类A-非定向), 张三"));
}

TEST(MailTextTest, Utf16LittleEndianWithoutMarkAndCrLfLines)
{
    // The subject is the first line, and the body "a\nb\r\n" gives the lines "a" and "b" plus an
    // empty last line. Every line ends in CR LF.
    const QByteArray bytes = MailExchange::MailText(QStringLiteral("主题"), QStringLiteral("a\nb\r\n"));
    // 主 = U+4E3B, 题 = U+9898; then "a", "b" and the empty last line.
    const QByteArray expected = QByteArray::fromHex("3b4e98980d000a00"
                                                    "61000d000a00"
                                                    "62000d000a00"
                                                    "0d000a00");
    EXPECT_EQ(bytes.toHex(), expected.toHex());
    // An empty subject and body still give one CR LF.
    EXPECT_EQ(MailExchange::MailText(QString(), QString()).toHex(), QByteArray("0d000a00"));
}

TEST(MailTest, FetchStoresEveryMailOnceWithTheExactNewestTime)
{
    MailFixture f;
    // Times with more precision than a millisecond must come back exactly.
    const double t1 = 45483.123456789012, t2 = 45483.5000000001;
    f.link.mailPackage = mailPackage(f.office.path(QStringLiteral("m1.zip")),
        { { "ZBTD", t1, "投档", "第一封" }, { "ZBLJ", t2, "审核", "第二封\r\n两行" }, { "LIU", t1, "其他", "x" } });
    int arrived = 0;
    QObject::connect(f.mail.get(), &MailExchange::mailArrived, [&](int n) { arrived += n; });
    f.mail->DownloadMessages();
    ASSERT_TRUE(f.settleMail());
    EXPECT_EQ(arrived, 3);
    EXPECT_EQ(f.box(MailBox::Inbox),
        (QStringList { "1|:zbtd|投档|第一封|0", "2|:zblj|审核|第二封\r\n两行|0", "3|:zb_LIU|其他|x|0" }));
    // The newest time kept is t2, the largest time in the package, not the time of the last row
    // (LIU is at t1).
    EXPECT_EQ(f.sharedNewest(), t2);
    EXPECT_EQ(f.mail->TaskLastTime(), t2);
    EXPECT_TRUE(f.ui.anims.contains(QStringLiteral("查询招办信息|正在向招办查询信件...")));

    // The next query asks after exactly that time; nothing new adds nothing.
    f.link.mailPackage.clear();
    f.mail->DownloadMessages();
    ASSERT_TRUE(f.settleMail());
    ASSERT_EQ(f.link.newestAsked.size(), 2u);
    // The first query sends 0.0 because no time was held yet.
    EXPECT_EQ(f.link.newestAsked[0], 0.0);
    EXPECT_EQ(f.link.newestAsked[1], t2);
    EXPECT_EQ(f.box(MailBox::Inbox).size(), 3);
    EXPECT_TRUE(f.ui.messages.isEmpty()) << f.ui.messages.join(QLatin1Char('\n')).toStdString();
}

TEST(MailTest, BusyOfflineAndBrokenPackages)
{
    MailFixture f;
    // Busy: only the delayed request.
    f.flags.NetTaskIdle = false;
    f.mail->DownloadMessages();
    EXPECT_TRUE(f.flags.DelayedDownloadMessages);
    EXPECT_EQ(f.link.count(QStringLiteral("RequestMessage")), 0);
    f.flags.NetTaskIdle = true;
    f.flags.DelayedDownloadMessages = false;
    // Offline: nothing at all.
    f.flags.Online = false;
    // Offline, the fetch neither queries nor schedules a delayed fetch.
    f.mail->DownloadMessages();
    EXPECT_FALSE(f.flags.DelayedDownloadMessages);
    EXPECT_EQ(f.link.count(QStringLiteral("RequestMessage")), 0);
    f.flags.Online = true;

    // A failed query is silent and keeps the time.
    f.link.script(QStringLiteral("RequestMessage"), { relvox::kErrServerFailed });
    f.mail->DownloadMessages();
    ASSERT_TRUE(f.settleMail());
    EXPECT_TRUE(f.ui.messages.isEmpty());

    // Packages that cannot be read: told, nothing kept, the time unchanged, the folder gone.
    Recordset wrong({ office::textField(QStringLiteral("yhdm"), 16), office::textField(QStringLiteral("xxt"), 255) });
    wrong.appendRow({ QStringLiteral("ZBTD"), QStringLiteral("s") });
    wrong.acceptChanges();
    const QString noColumn = f.office.path(QStringLiteral("nocolumn.zip"));
    office::writePackage({ { QStringLiteral("XR.adtg"), wrong } }, noColumn, QDateTime::currentDateTime());
    const QString otherMember = f.office.path(QStringLiteral("other.zip"));
    office::writePackage({ { QStringLiteral("YY.adtg"), wrong } }, otherMember, QDateTime::currentDateTime());
    const QString garbage = f.office.path(QStringLiteral("garbage.zip"));
    {
        QFile g(garbage);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        // This file begins like a zip archive but its contents are not a valid archive.
        g.write("PK\x03\x04 not really a zip");
    }
    // Each bad package must give exactly one error message, store no mail, leave the time at 0 and
    // remove the jsxx unpack folder.
    for (const QString& package : { noColumn, otherMember, garbage }) {
        f.ui.messages.clear();
        f.link.mailPackage = package;
        f.mail->DownloadMessages();
        ASSERT_TRUE(f.settleMail());
        ASSERT_EQ(f.ui.messages.size(), 1) << package.toStdString();
        EXPECT_TRUE(f.ui.messages[0].startsWith(QStringLiteral("查询招办信息|接收招办信件时出错：")))
            << f.ui.messages[0].toStdString();
        EXPECT_TRUE(f.box(MailBox::Inbox).isEmpty());
        EXPECT_EQ(f.sharedNewest(), 0.0);
        EXPECT_FALSE(QDir(f.office.downloadDir + QStringLiteral("/jsxx")).exists());
    }
}

TEST(MailTest, AFetchKilledAtAnyWriteBringsNoMailTwice)
{
    MailFixture f;
    const double t1 = 45483.25, t2 = 45483.75;
    const QString package = mailPackage(f.office.path(QStringLiteral("kill.zip")),
        { { "ZBTD", t1, "一", "1" }, { "ZBLJ", t2, "二", "2" }, { "ZBJH", t1, "三", "3" } });
    const SessionPaths paths = f.paths;
    const TTDDDMEnvironment importEnv = f.office.importEnv();
    const QString downloadDir = f.office.downloadDir;
    // No connection of this process may cross the fork.
    f.mail.reset();
    f.tdd.reset();
    f.dm.reset();
    f.office.univ.close();
    // Kill point k ends the storing process after its k-th write. The loop stops at the first run
    // that finishes without being killed, so every write point is covered once.
    for (int k = 1;; ++k) {
        // Every kill point starts from an empty box with the time unknown.
        {
            // Every kill point starts from an empty mail table, no fetch-state table and no stored
            // newest time.
            Database univ(paths.univDb);
            univ.exec(QStringLiteral("DELETE FROM T_XXJH"));
            univ.exec(QStringLiteral("DROP TABLE IF EXISTS mail_fetch_state"));
            Database share(paths.univShareDb);
            share.exec(QStringLiteral("UPDATE T_YXZT SET ZJXXSJ = NULL"));
        }
        // The child builds its own data modules and a mail centre with no task thread, and stores
        // the package directly, skipping the network.
        const std::optional<bool> killed = runKilledAfterWrites(k, [&] {
            MessageLog view;
            TMainDM dm(paths, &view);
            TTDDDM tdd(dm.UnivConn(), importEnv);
            MailEnvironment env;
            env.main = &dm;
            env.tdd = &tdd;
            env.downloadDir = downloadDir;
            MailExchange mail(env);
            mail.ReadTaskLastTime();
            mail.StoreMailPackage(package);
        });
        ASSERT_TRUE(killed.has_value()) << "kill point " << k;
        // A fresh mail centre reopens the databases as the next program start would.
        TMainDM dm(paths, &f.office.log);
        TTDDDM tdd(dm.UnivConn(), importEnv);
        MailEnvironment env;
        env.main = &dm;
        env.tdd = &tdd;
        env.downloadDir = downloadDir;
        MailExchange mail(env);
        const qint64 held = dm.UnivConn().scalar(QStringLiteral("SELECT COUNT(*) FROM T_XXJH")).toLongLong();
        // All or nothing, and the time the next query sends says which.
        EXPECT_TRUE(held == 0 || held == 3) << "kill point " << k << ": " << held;
        // Reading the held time tells which case occurred: t2 after a committed store, 0.0 after a
        // store that rolled back.
        EXPECT_EQ(mail.ReadTaskLastTime(), held == 3 ? t2 : 0.0) << "kill point " << k;
        if (!*killed)
            break;
    }
}

TEST(MailTest, SendStoresFirstPacksTheTextAndReportsFailedRecipients)
{
    MailFixture f;
    // The recipients are: the ZBTD group; the audit group typed in upper case with blanks; a plain
    // name; and a code one part short. The last two are never sendable.
    const QString typed = QStringLiteral(":zbtd1.5.1(投档组-本科一批-理工-非定向), :ZBLJ1.5.1 , 张三, :zbjh1.5");
    // The first upload succeeds and the second is refused, so only the ZBLJ recipient fails on the
    // network.
    f.link.script(QStringLiteral("UpLoadMessage"), { relvox::kOk, relvox::kErrRefused });
    // `failed` starts non-empty, so the checks prove the signal fired.
    QStringList failed { QStringLiteral("not yet") };
    QObject::connect(f.mail.get(), &MailExchange::sendFinished, [&](const QStringList& list) { failed = list; });
    ASSERT_TRUE(f.mail->CanSend());
    ASSERT_TRUE(f.mail->SendMessage(typed, QStringLiteral("计划"), QStringLiteral("第一行\n第二行")));
    // `CanSend` stays false until the running send has settled.
    EXPECT_FALSE(f.mail->CanSend()); // while it is being sent
    ASSERT_TRUE(f.settleMail());

    // The sent box keeps the recipient text exactly as typed, and the body keeps its plain LF.
    EXPECT_EQ(
        f.box(MailBox::Sent), QStringList { QStringLiteral("1|") + typed + QStringLiteral("|计划|第一行\n第二行|0") });
    // Both uploads name track 1/5/1 with its parts run together.
    EXPECT_EQ(f.link.trackCalls(),
        (QStringList { QStringLiteral("UpLoadMessage 151"), QStringLiteral("UpLoadMessage 151") }));
    ASSERT_EQ(f.link.sentPackages.size(), 2);
    QTemporaryDir unpack;
    ASSERT_EQ(UnzipArchive(f.link.sentPackages[0], unpack.path(), QStringLiteral("xs.txt"), 0), kZipOk);
    QFile xs(unpack.filePath(QStringLiteral("xs.txt")));
    ASSERT_TRUE(xs.open(QIODevice::ReadOnly));
    EXPECT_EQ(xs.readAll(), MailExchange::MailText(QStringLiteral("计划"), QStringLiteral("第一行\n第二行")));
    // The failures are listed in typed order, whether the upload was refused or the recipient was
    // never sendable.
    EXPECT_EQ(
        failed, (QStringList { QStringLiteral(":zblj1.5.1"), QStringLiteral("张三"), QStringLiteral(":zbjh1.5") }));
    // The report lists each failed recipient followed by two blanks.
    EXPECT_EQ(f.ui.messages.last(),
        QStringLiteral("发送|向下列收件人发送信息时失败，其余均成功。\r\n:zblj1.5.1  张三  :zbjh1.5  "));
    // Neither the staging folder nor the package stays behind.
    EXPECT_EQ(QDir(f.uploadDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    f.link.script(QStringLiteral("UpLoadMessage"), { relvox::kOk });
    ASSERT_TRUE(f.mail->SendMessage(QStringLiteral(":zbjh2.A.1"), QStringLiteral("s"), QString()));
    ASSERT_TRUE(f.settleMail());
    EXPECT_EQ(f.ui.messages.last(), QStringLiteral("发送|信息已发送给所有的收件人。"));
    EXPECT_EQ(f.box(MailBox::Sent).size(), 2);
}

TEST(MailTest, SendRefusalsAndAPackageThatCannotBeMade)
{
    MailFixture f;
    // Nobody to send to: nothing stored, nothing sent.
    EXPECT_FALSE(f.mail->SendMessage(QStringLiteral(" , "), QStringLiteral("s"), QStringLiteral("b")));
    EXPECT_EQ(f.ui.messages.last(), QStringLiteral("新邮件|请选择收件人。"));
    EXPECT_TRUE(f.box(MailBox::Sent).isEmpty());
    // Offline: not started.
    f.flags.Online = false;
    EXPECT_FALSE(f.mail->SendMessage(QStringLiteral(":zbtd1.5.1"), QStringLiteral("s"), QStringLiteral("b")));
    f.flags.Online = true;
    // The upload folder is a file: the mail stays in the sent box, the package fails, the
    // workstation is idle again and nothing went out.
    QDir(f.uploadDir).removeRecursively();
    {
        QFile blocker(f.uploadDir);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(f.mail->SendMessage(QStringLiteral(":zbtd1.5.1"), QStringLiteral("s"), QStringLiteral("b")));
    EXPECT_TRUE(f.ui.messages.last().startsWith(QStringLiteral("新邮件|储存邮件时出错：")))
        << f.ui.messages.last().toStdString();
    EXPECT_EQ(f.box(MailBox::Sent).size(), 1);
    // After the failure, the workstation is idle and can send again, and no upload was attempted.
    EXPECT_TRUE(f.flags.NetTaskIdle);
    EXPECT_TRUE(f.mail->CanSend());
    EXPECT_EQ(f.link.count(QStringLiteral("UpLoadMessage")), 0);
}

TEST(MailBoxTest, FiltersReadMarksAndDeletesPerBox)
{
    MailFixture f;
    const QDate today(2024, 7, 10);
    // Builds a time `daysBack` days before the fixture's clock date, at the given hour.
    const auto at = [&](int daysBack, int hour) { return QDateTime(today.addDays(-daysBack), QTime(hour, 0)); };
    f.tdd->AddMessage(
        text(MailBox::Inbox), QStringLiteral(":zbtd"), QStringLiteral("old"), QStringLiteral("b"), at(20, 9));
    f.tdd->AddMessage(
        text(MailBox::Inbox), QStringLiteral(":zblj"), QStringLiteral("week"), QStringLiteral("b"), at(5, 9));
    f.tdd->AddMessage(
        text(MailBox::Inbox), QStringLiteral(":zbtd"), QStringLiteral("yesterday"), QStringLiteral("b"), at(1, 23));
    f.tdd->AddMessage(
        text(MailBox::Inbox), QStringLiteral(":zb_X"), QStringLiteral("today"), QStringLiteral("b"), at(0, 0));
    // The sent mail's recipients mix upper and lower case, so the person filter is tested for
    // case-insensitive matching.
    f.tdd->AddMessage(text(MailBox::Sent), QStringLiteral(":ZBTD1.5.1, :zblj1.5.1"), QStringLiteral("sent"),
        QStringLiteral("b"), at(0, 8));

    MailBoxModel model(f.dm->UnivConn());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    const auto subjects = [&] {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r)
            out << model.index(r, MailBoxModel::SubjectColumn).data().toString();
        return out;
    };
    model.setBox(MailBox::Inbox);
    EXPECT_EQ(subjects(), (QStringList { "old", "week", "yesterday", "today" }));
    struct DateCase {
        int index;
        QStringList listed;
    };
    // Measured from 2024-07-10, index 5 keeps only today, 4 adds yesterday, 2 reaches back past 5
    // days, and 0 keeps all.
    for (const DateCase& c : { DateCase { 5, { "today" } }, DateCase { 4, { "yesterday", "today" } },
             DateCase { 2, { "week", "yesterday", "today" } },
             DateCase { 0, { "old", "week", "yesterday", "today" } } }) {
        model.setFirstDay(MailFirstDay(c.index, today));
        EXPECT_EQ(subjects(), c.listed) << c.index;
    }
    // Choosing the same first day again does not refill.
    EXPECT_FALSE(model.setFirstDay(MailFirstDay(0, today)));
    // The person filter matches the sender code exactly, so ":zb_X" and ":zblj" are left out.
    model.setPersonFilter(QStringLiteral(":zbtd"));
    EXPECT_EQ(subjects(), (QStringList { "old", "yesterday" }));
    model.setPersonFilter(QString());

    // Opening marks a received mail read; the sent box holds the hand-typed recipients, found by
    // either group ignoring letter case.
    EXPECT_FALSE(model.index(1, 0).data(MailBoxModel::ReadRole).toBool());
    // Row 1 is "week". Opening it marks that received mail read.
    ASSERT_TRUE(model.open(1).has_value());
    EXPECT_TRUE(model.index(1, 0).data(MailBoxModel::ReadRole).toBool());
    model.setBox(MailBox::Sent);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("收件人"));
    model.setPersonFilter(QStringLiteral(":zbtd"));
    EXPECT_EQ(subjects(), QStringList { "sent" });
    model.setPersonFilter(QString());

    // Deleting sent mail 1 leaves inbox mail 1 alone.
    EXPECT_EQ(model.deleteRows({ 0 }), 1);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(f.box(MailBox::Inbox).size(), 4);
    EXPECT_EQ(f.box(MailBox::Inbox).first(), QStringLiteral("1|:zbtd|old|b|0"));
    // Turns the day number from `oleDayFromDateTime` back into text, formatted as date and time to
    // the minute.
    EXPECT_EQ(MailTimeText(oleDayFromDateTime(at(1, 23))), QStringLiteral("2024-07-09 23:00"));
}
