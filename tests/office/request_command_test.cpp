// zelmarc request against the stand-in office on loopback, through the program: a plan change
// numbered by the office, applied there and brought back by "library update"; a special
// delivery refused in part, corrected and accepted; typed values the page cannot hold refused
// without a change; the requests the office numbered printed by `zelmarc report`.

#include "office_fixture.h"
#include "province/examinee_generator.h"
#include "province/province_requests.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace zelmar;
using namespace zelmar::office;
using namespace zelmar::testing;

namespace {

// Fixture for these tests: each step runs the zelmarc program as a separate process against the
// office the fixture serves, and checks its exit code, its output and the office's records.
class RequestCommandTest : public OfficeFixture {
protected:
    // Runs zelmarc with the connection and folder options; returns its exit code.
    int run(const QStringList& args, QString* output, bool office = false)
    {
        // Every run uses the same home folder, province and user, so the steps of a test share one
        // local state.
        QStringList all = args;
        all << "--home" << path("home") << "--province"
            << "beijing"
            << "--user"
            << "10001";
        // Only steps that must reach the office get its address and CA file; the others must
        // succeed or fail locally.
        if (office)
            all << "--office" << QStringLiteral("127.0.0.1:%1").arg(m_server->port()) << "--ca"
                << TestCerts::get().caFile;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZELMAR_PASSWORD"), QStringLiteral("demo1234"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(ZELMARC_PROGRAM), all);
        const bool ended = p.waitForFinished(120000);
        *output = QString::fromUtf8(p.readAll());
        // A run that timed out or crashed gives -1, which is never an expected code, so it fails
        // apart from refusals (2) and partial refusals (1).
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // Logs the university in once (the office's one login per user) and initialises it.
    bool start()
    {
        if (!connect())
            return false;
        // The first opened handle is closed and the list emptied before init, so the fixture holds
        // no session of its own while zelmarc logs in.
        m_client->DisConnect(m_opened.front());
        m_opened.clear();
        QString output;
        EXPECT_EQ(run({ "init" }, &output, true), 0) << qPrintable(output);
        // Returns false on any failure recorded so far in the test, not only on a failed init.
        return !HasFailure();
    }
    // The text of a PDF (pdftotext), blanks removed; empty when pdftotext is not installed.
    static QString pdfText(const QString& pdf)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            return QString();
        QProcess p;
        p.start(QStringLiteral("pdftotext"), { QStringLiteral("-layout"), pdf, QStringLiteral("-") });
        p.waitForFinished(60000);
        // All whitespace is removed, so checks such as "请求编号:1" match however the layout spaced
        // the text.
        return QString::fromUtf8(p.readAllStandardOutput()).remove(QRegularExpression(QStringLiteral("\\s")));
    }
    QString nameOf(const QString& ksh) const
    {
        // Both stay 0 if the number does not parse, since the parse result is not checked.
        int track = 0, serial = 0;
        parseExamineeNumber(model(), ksh, &track, &serial);
        // Gives the name the generator assigned to that examinee, which the office accepts; a
        // different name, such as "错名", is refused.
        return generateExamineeName(model(), track, serial);
    }
};

TEST_F(RequestCommandTest, APlanChangeGoesToTheOfficeAndComesBack)
{
    ZELMAR_REQUIRE_CERTS();
    if (!start())
        return;
    QString out;
    ASSERT_EQ(run({ "plan", "--track", "1/5/1" }, &out), 0) << qPrintable(out);
    // Captures the count printed after unit row 001-01; it is compared again after the office
    // applies the change.
    const QRegularExpressionMatch held = QRegularExpression(QStringLiteral("001-01  \\S+  (\\d+)")).match(out);
    ASSERT_TRUE(held.hasMatch()) << qPrintable(out);
    const int before = held.captured(1).toInt();

    // Values the page cannot hold change nothing.
    ASSERT_EQ(run({ "request", "plan", "show" }, &out), 0);
    // A snapshot of the page, compared after the refused sets to prove they changed nothing.
    const QString page = out;
    const struct {
        QStringList args;
        const char* message;
    } refused[] = {
        { { "1/5/1/001/01", "--change", "100000" }, "-99999 到 99999" },
        { { "1/5/1/001/01", "--change", "2.5" }, "-99999 到 99999" },
        { { "1/5/1/001/Q1", "--change", "3" }, "某些重要信息还没有输入" },
        { { "9/9/9/001/01", "--change", "3" }, "no delivery unit" },
    };
    for (const auto& r : refused) {
        // Exit code 2 without an office connection: these values are rejected before anything is
        // sent.
        EXPECT_EQ(run(QStringList { "request", "plan", "set" } + r.args, &out), 2) << qPrintable(out);
        EXPECT_TRUE(out.contains(QString::fromUtf8(r.message))) << qPrintable(out);
    }
    ASSERT_EQ(run({ "request", "plan", "show" }, &out), 0);
    EXPECT_EQ(out, page);

    ASSERT_EQ(run({ "request", "plan", "set", "1/5/1/001/01", "--change", "3" }, &out), 0) << qPrintable(out);
    // The Q1 row needs --name; the same row without it was refused above with the message that
    // important information is missing.
    ASSERT_EQ(run({ "request", "plan", "set", "1/5/1/001/Q1", "--change", "5", "--name", "数据科学" }, &out), 0)
        << qPrintable(out);
    // The only plan step given the office connection; the earlier sets stay local until sent.
    ASSERT_EQ(run({ "request", "plan", "send" }, &out, true), 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("修改后的计划已提交北京招办，请等待招办受理。"))) << qPrintable(out);
    ASSERT_EQ(run({ "request", "plan", "show", "--history", "1" }, &out), 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("数据科学"))) << qPrintable(out);
    const QString printed = path("plan.pdf");
    ASSERT_EQ(run({ "report", "jhxglog", "--request", "1", "--pdf", printed }, &out), 0) << qPrintable(out);
    const QString text = pdfText(printed);
    // The PDF content is checked only where pdftotext is installed; otherwise the exit code is the
    // sole check.
    if (!text.isEmpty()) {
        for (const char* expected : { "计划修改请求列表", "请求编号:1", "数据科学" })
            EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << qPrintable(text);
    }
    EXPECT_EQ(run({ "report", "jhxglog", "--request", "9", "--pdf", path("none.pdf") }, &out), 2);
    EXPECT_TRUE(out.contains(QStringLiteral("没有编号为 9 的计划修改请求"))) << qPrintable(out);
    // An unknown request number must not leave a PDF behind.
    EXPECT_FALSE(QFile::exists(path("none.pdf")));

    const std::vector<PlanChangeRecord> records = planChangeRecords(folder());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].number, 1);
    // The one request holds both lines set above, 001-01 and 001-Q1.
    EXPECT_EQ(records[0].lines.size(), 2u);
    // Applies request 1 for university 1001 on the office side; "library update" then downloads
    // the changed plan.
    applyPlanChange(folder(), QStringLiteral("1001"), 1);
    ASSERT_EQ(run({ "library", "update" }, &out, true), 0) << qPrintable(out);
    ASSERT_EQ(run({ "plan", "--track", "1/5/1" }, &out), 0) << qPrintable(out);
    // With before = 40 the row must show 43; \b keeps 430 from matching.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("001-01  \\S+  %1\\b").arg(before + 3)).match(out).hasMatch())
        << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("001-Q1  数据科学  5"))) << qPrintable(out);
}

TEST_F(RequestCommandTest, ASpecialDeliveryRefusedInPartIsCorrectedAndAccepted)
{
    ZELMAR_REQUIRE_CERTS();
    if (!start())
        return;
    QStringList free;
    {
        // Read-only and scoped, so the database is closed before the program runs.
        Database db(provinceDatabasePath(folder()), Database::Mode::ReadOnly);
        // Two examinees of the fixture's track whose bh column is NULL.
        Statement st(db, QStringLiteral("SELECT ksh FROM examinees WHERE track = ? AND bh IS NULL LIMIT 2"));
        st.bind(1, m_track);
        while (st.step())
            free << st.text(0);
    }
    ASSERT_EQ(free.size(), 2);
    QString out;
    ASSERT_EQ(run({ "request", "special", "add", free[0], "--name", nameOf(free[0]), "--unit", "1/5/1/001", "--score",
                      "600" },
                  &out),
        0)
        << qPrintable(out);
    ASSERT_EQ(run({ "request", "special", "add", free[1], "--name", "错名", "--unit", "1/5/1/001" }, &out), 0);
    // An examinee number containing a path is refused locally with exit code 2.
    EXPECT_EQ(run({ "request", "special", "add", "../x", "--name", "某", "--unit", "1/5/1/001" }, &out), 2);

    // Exit code 1: the office refused part of the request because of the wrong name.
    EXPECT_EQ(run({ "request", "special", "send" }, &out, true), 1) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("批件投档请求中部分信息有错"))) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("姓名填写错误"))) << qPrintable(out);

    // Re-adding the same examinee with the right name gives two rows, not three, as records[1]
    // shows below.
    ASSERT_EQ(run({ "request", "special", "add", free[1], "--name", nameOf(free[1]), "--unit", "1/5/1/001" }, &out), 0)
        << qPrintable(out);
    EXPECT_EQ(run({ "request", "special", "send" }, &out, true), 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("批件投档请求已提交北京招办，请等待招办受理。"))) << qPrintable(out);
    ASSERT_EQ(run({ "request", "special", "show", "--history", "1" }, &out), 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(free[0]) && out.contains(free[1])) << qPrintable(out);
    const QString printed = path("special.pdf");
    ASSERT_EQ(run({ "report", "pjtdlog", "--request", "1", "--pdf", printed }, &out), 0) << qPrintable(out);
    const QString text = pdfText(printed);
    if (!text.isEmpty()) {
        EXPECT_TRUE(text.contains(QStringLiteral("批件投档请求考生名单"))) << qPrintable(text);
        EXPECT_TRUE(text.contains(free[0]) && text.contains(free[1])) << qPrintable(text);
    }

    const std::vector<SpecialDeliveryRecord> records = specialDeliveryRecords(folder());
    // The office keeps the refused request as well as the accepted one.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].number, 0); // the refusal, kept for the record
    EXPECT_EQ(records[1].number, 1);
    EXPECT_EQ(records[1].rows.size(), 2u);
}

} // namespace
