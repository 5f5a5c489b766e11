// A whole season headless: the zelmarc season command against the stand-in office, whose
// audit and roster follow their automatic schedule, and the university's final database held
// against the office's own records.
#include "office_fixture.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <thread>

using namespace zelmar;
using namespace zelmar::office;
using namespace zelmar::testing;

namespace {

class SeasonTest : public OfficeFixture {
protected:
    void SetUp() override
    {
        OfficeFixture::SetUp();
        deliverFiles(folder(), "1", "1", "1", -1);
    }

    void TearDown() override
    {
        stopSchedule();
        OfficeFixture::TearDown();
    }

    void startSchedule(const SeasonScheduleOptions& options) { m_schedule.start(folder(), options); }
    void stopSchedule() { m_schedule.stop(); }

    // Runs "zelmarc season" against the office; returns its exit code.
    int runSeason(const QStringList& extra, QString* output)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(ZELMARC_PROGRAM), seasonArguments(QStringLiteral("60")) + extra);
        const bool ended = p.waitForFinished(120000);
        *output = QString::fromUtf8(p.readAll());
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QStringList seasonArguments(const QString& timeout) const
    {
        return QStringList { "season", "--office", QStringLiteral("127.0.0.1:%1").arg(m_server->port()), "--province",
            "beijing", "--user", "10001", "--password", "demo1234", "--ca", TestCerts::get().caFile, "--home",
            path("home"), "--poll", "100", "--timeout", timeout };
    }

    // The admission database the initialisation reported ("initialised USERDIR/ (...)").
    static QString universityDb(const QString& output)
    {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("initialised (\\S+/) ")).match(output);
        return m.hasMatch() ? m.captured(1) + QStringLiteral("ZelmarCUniv.mdb") : QString();
    }

    // Serves the province with an audit 0.1 s and a roster 0.2 s after their time, a fifth of
    // the decisions objected to, and plays the season; false when it cannot run here.
    bool playSeason(const QStringList& extra, QString* output)
    {
        if (!connect())
            return false; // connect() reported why
        // The season logs in itself; the fixture's session would hold the user's one login.
        m_client->DisConnect(m_opened.front());
        m_opened.clear();
        SeasonScheduleOptions schedule;
        schedule.auditAfterSeconds = 0.1;
        schedule.sharePercent = 20;
        schedule.rosterAfterSeconds = 0.2;
        startSchedule(schedule);
        const int rc = runSeason(extra, output);
        stopSchedule();
        EXPECT_EQ(rc, 0) << qPrintable(*output);
        EXPECT_TRUE(output->contains("track 1/5/1: state 3")) << qPrintable(*output);
        return rc == 0;
    }

    OfficeScheduleThread m_schedule;
};

TEST_F(SeasonTest, AWholeSeasonAgreesWithTheOffice)
{
    ZELMAR_REQUIRE_CERTS();
    QString output;
    if (!playSeason({}, &output))
        return;
    const QString dbPath = universityDb(output);
    ASSERT_TRUE(QFileInfo::exists(dbPath)) << qPrintable(output);
    Database univ(dbPath, Database::Mode::ReadOnly);
    expectAgreement(univ, "1", "5", "1");
    expectAgreement(univ, "1", "1", "1");
    // The audit objected to something, and the season answered it with a second round.
    const OfficeTrackRecord record = officeTrackRecord(folder(), "1001", m_track);
    EXPECT_GT(record.objections, 0);
    EXPECT_GE(record.rounds, 2);
    EXPECT_FALSE(record.admitted.empty());
}

// Everything returned: the refused returns come back unsent, go again and are accepted; the
// roster is empty and the track ends with every examinee archived.
TEST_F(SeasonTest, EverythingReturned)
{
    ZELMAR_REQUIRE_CERTS();
    QString output;
    if (!playSeason({ "--policy", "return-all", "--reason", "05" }, &output))
        return;
    Database univ(universityDb(output), Database::Mode::ReadOnly);
    expectAgreement(univ, "1", "5", "1");
    const OfficeTrackRecord record = officeTrackRecord(folder(), "1001", m_track);
    EXPECT_TRUE(record.admitted.empty());
    EXPECT_EQ(record.returned.size(), record.delivered.size());
    EXPECT_GT(record.objections, 0);
    EXPECT_EQ(univ.scalar("SELECT COUNT(*) FROM T_TDKS WHERE PCDM = '1' AND KLDM = '5' AND JHXZ = '1'"
                          " AND TDYYDM <> '05'")
                  .toInt(),
        0);
}

// An office whose opinions and rosters carry rows naming examinees nobody holds: the rows are
// skipped and reported once per package, everything else is applied and the season ends as
// without them.
TEST_F(SeasonTest, StrayRowsOfTheOfficeAreSkippedAndReported)
{
    ZELMAR_REQUIRE_CERTS();
    setStrayResultRows(folder(), 2);
    QString output;
    if (!playSeason({}, &output))
        return;
    Database univ(universityDb(output), Database::Mode::ReadOnly);
    expectAgreement(univ, "1", "5", "1");
    expectAgreement(univ, "1", "1", "1");
    EXPECT_GE(output.count(QStringLiteral("查询招办意见: 科类 1/5/1 的招办审核意见中有 2 条记录与本地数据不符")), 1)
        << qPrintable(output);
    for (const char* track : { "1/5/1", "1/1/1" }) {
        EXPECT_EQ(output.count(QStringLiteral("查询新生名册: 科类 %1 的新生名册中有 2 条记录与本地数据不符")
                                   .arg(QString::fromLatin1(track))),
            1)
            << track << qPrintable(output);
    }
    EXPECT_TRUE(output.contains(QStringLiteral("考生 ZZ000000000000, ZZ000000000001 不在本地投档单中")))
        << qPrintable(output);
}

// The office loses the season's connection once: dropped at once, or silent past the link's
// read time-out (the season's side gives up on it). The season logs in again, sends what it had not sent, and ends as
// without the fault. The initialisation's library request is request 1, so request 3 falls in the first query chain and
// request 20 just past the first uploads (a season here takes about 40).
struct LinkFault {
    const char* name;
    int dropAt;
    int stallAt;
    int stallMs;
    friend void PrintTo(const LinkFault& fault, std::ostream* out) { *out << fault.name; }
};

class SeasonLinkFaultTest : public SeasonTest, public ::testing::WithParamInterface<LinkFault> { };

TEST_P(SeasonLinkFaultTest, ALostConnectionIsLoggedInAgain)
{
    ZELMAR_REQUIRE_CERTS();
    m_serverOptions.dropAtRequest = GetParam().dropAt;
    m_serverOptions.stallAtRequest = GetParam().stallAt;
    m_serverOptions.stallMs = GetParam().stallMs;
    QString output;
    if (!playSeason({ "--link-timeout", "1" }, &output))
        return;
    EXPECT_TRUE(output.contains("the connection to the office was lost; logging in again")) << qPrintable(output);
    EXPECT_TRUE(output.contains("logged in again (attempt")) << qPrintable(output);
    EXPECT_FALSE(output.contains(QStringLiteral("事件 7-5"))) << qPrintable(output);
    Database univ(universityDb(output), Database::Mode::ReadOnly);
    expectAgreement(univ, "1", "5", "1");
    expectAgreement(univ, "1", "1", "1");
}

INSTANTIATE_TEST_SUITE_P(Faults, SeasonLinkFaultTest,
    ::testing::Values(LinkFault { "DropInTheChain", 3, 0, 0 }, LinkFault { "DropLater", 20, 0, 0 },
        LinkFault { "StallPastTheLinkTimeout", 0, 3, 2500 }),
    [](const ::testing::TestParamInfo<LinkFault>& info) { return std::string(info.param.name); });

// After the loss the office refuses the user (his account was disabled meanwhile): the season
// tries a bounded number of logins, further apart each time, and ends with an error well within
// its time-out instead of failing every round until it.
TEST_F(SeasonTest, RefusedLoginsAfterALossEndTheSeason)
{
    ZELMAR_REQUIRE_CERTS();
    m_serverOptions.stallAtRequest = 3;
    m_serverOptions.stallMs = 120000;
    if (!connect())
        return;
    m_client->DisConnect(m_opened.front());
    m_opened.clear();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(
        QStringLiteral(ZELMARC_PROGRAM), seasonArguments(QStringLiteral("60")) + QStringList { "--link-timeout", "2" });
    // The stalled request is in; the season gives up on it after its 2 s link time-out.
    while (m_server->faultCountedRequests() < 3 && clock.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        Database province(provinceDatabasePath(folder()));
        province.exec("UPDATE accounts SET disabled = 1 WHERE user_name = '10001'");
    }
    ASSERT_TRUE(p.waitForFinished(90000));
    const QString output = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitCode(), 2) << qPrintable(output);
    EXPECT_LT(clock.elapsed(), 45000);
    for (const char* text : { "the connection to the office was lost; logging in again",
             "login attempt 1 of 5 refused (status 13); next in 1.0 s",
             "login attempt 4 of 5 refused (status 13); next in 8.0 s",
             "login attempt 5 of 5 refused (status 13); giving up",
             "the connection to the office could not be restored" })
        EXPECT_TRUE(output.contains(QString::fromUtf8(text))) << text << "\n" << qPrintable(output);
}

} // namespace
