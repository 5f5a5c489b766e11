// zelmarc mail against the stand-in office on loopback: the office's mail fetched once, listed,
// read, a mail sent to two groups and an unknown one, the sent mail deleted only with --yes.
#include "office_fixture.h"
#include "province/province_mail.h"

#include <QProcess>

using namespace zelmar;
using namespace zelmar::office;
using namespace zelmar::testing;

namespace {

class MailCommandTest : public OfficeFixture {
protected:
    // Runs zelmarc with the user's global options (and the connection's for fetch and send).
    int run(QStringList args, QString* output, bool connection = false)
    {
        args << "--home" << path("home") << "--province"
             << "beijing"
             << "--user"
             << "10001";
        // Only fetch and send talk to the office, so only they get its address, the password and
        // the CA file.
        if (connection)
            args << "--office" << QStringLiteral("127.0.0.1:%1").arg(m_server->port()) << "--password"
                 << "demo1234"
                 << "--ca" << TestCerts::get().caFile;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(ZELMARC_PROGRAM), args);
        const bool ended = p.waitForFinished(120000);
        *output = QString::fromUtf8(p.readAll());
        // -1 marks a timeout past 120 s or a crash, kept apart from the exit codes 0 and 1 that
        // the test checks.
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // Posts a mail from the office straight into its province database, addressed to "1001",
    // inside a committed transaction. It is stamped now so that "--since today" matches it.
    void post(const char* sender, const QString& subject, const QString& body)
    {
        Database db(provinceDatabasePath(folder()), Database::Mode::Shared);
        Transaction t(db);
        postOfficeMail(db, "1001", QString::fromLatin1(sender), subject, body, QDateTime::currentDateTime());
        t.commit();
    }
};

TEST_F(MailCommandTest, FetchListShowSendAndDelete)
{
    ZELMAR_REQUIRE_CERTS();
    if (!connect())
        return;
    m_client->DisConnect(m_opened.front()); // zelmarc logs in itself
    m_opened.clear();
    QString out;
    // init gets its connection options inline because it is not run with the connection flag.
    ASSERT_EQ(run({ "init", "--office", QStringLiteral("127.0.0.1:%1").arg(m_server->port()), "--password", "demo1234",
                      "--ca", TestCerts::get().caFile },
                  &out),
        0)
        << qPrintable(out);

    post("ZBTD", QStringLiteral("投档通知"), QStringLiteral("第一批今日投档。\r\n请接收。"));
    ASSERT_EQ(run({ "mail", "fetch" }, &out, true), 0) << qPrintable(out);
    EXPECT_TRUE(out.contains("1 new mail(s)")) << qPrintable(out);
    // A second fetch finds nothing, so a fetched mail is not fetched again.
    ASSERT_EQ(run({ "mail", "fetch" }, &out, true), 0) << qPrintable(out);
    EXPECT_TRUE(out.contains("no new mail")) << qPrintable(out);

    ASSERT_EQ(run({ "mail", "list", "--from", "ZBTD", "--since", "today" }, &out), 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("1\t未读\t"))) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral(":zbtd\t投档通知"))) << qPrintable(out);
    // Showing a mail marks it read, so the next list shows 已读 where it showed 未读.
    ASSERT_EQ(run({ "mail", "show", "1" }, &out), 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("主题: 投档通知"))) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("请接收。"))) << qPrintable(out);
    ASSERT_EQ(run({ "mail", "list" }, &out), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("1\t已读\t"))) << qPrintable(out);
    // An unknown sender or a mail number that does not exist gives a non-zero exit.
    EXPECT_NE(run({ "mail", "list", "--from", "nobody" }, &out), 0);
    EXPECT_NE(run({ "mail", "show", "9" }, &out), 0);

    // Two groups of a track and a group the office lacks: the mail is kept, one recipient fails.
    EXPECT_EQ(run({ "mail", "send", "--to", ":zbtd1.5.1(投档组-本科一批-理工), :ZBJH1.5.1, :zbxx1.5.1", "--subject",
                      "计划调整", "--body", "请核对。" },
                  &out, true),
        1)
        << qPrintable(out);
    // A partial failure exits with 1 and names only the failing recipient.
    EXPECT_TRUE(out.contains(QStringLiteral("向下列收件人发送信息时失败，其余均成功。 :zbxx1.5.1  ")))
        << qPrintable(out);
    // The two groups the office knows are kept, with their codes in capitals and in the order
    // given, even though ":zbtd…" was typed in lowercase with a display name.
    const std::vector<UniversityMail> kept = universityMails(folder(), "1001");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].groupCode + kept[1].groupCode, QStringLiteral("ZBTDZBJH"));
    EXPECT_EQ(kept[1].subject, QStringLiteral("计划调整"));

    ASSERT_EQ(run({ "mail", "list", "--box", "sent" }, &out), 0);
    EXPECT_TRUE(out.contains(QStringLiteral(":zbxx1.5.1\t计划调整"))) << qPrintable(out);
    // Without --yes the delete only prints its question, exits with 1 and leaves the mail.
    EXPECT_EQ(run({ "mail", "delete", "1", "--box", "sent" }, &out), 1);
    EXPECT_TRUE(out.contains(QStringLiteral("您确实要删除选中的邮件吗?"))) << qPrintable(out);
    EXPECT_EQ(run({ "mail", "delete", "1", "--box", "sent", "--yes" }, &out), 0) << qPrintable(out);
    ASSERT_EQ(run({ "mail", "list", "--box", "sent" }, &out), 0);
    EXPECT_TRUE(out.contains("no mail")) << qPrintable(out);
    ASSERT_EQ(run({ "mail", "list" }, &out), 0);
    EXPECT_TRUE(out.contains(QStringLiteral("投档通知"))) << qPrintable(out); // the inbox's mail 1 stays
}

} // namespace
