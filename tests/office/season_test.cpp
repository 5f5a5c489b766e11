// A whole season headless: the zelmarc season command against the stand-in office, whose
// audit and roster follow their automatic schedule, and the university's final database held
// against the office's own records.
#include "office_fixture.h"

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

    // The office's automatic season, looked at every 50 ms as `serve` does.
    void startSchedule(const SeasonScheduleOptions& options)
    {
        m_scheduler = std::thread([this, options] {
            while (!m_stop) {
                try {
                    runSeasonSchedule(folder(), options, QDateTime::currentMSecsSinceEpoch());
                } catch (const std::exception&) {
                    // busy database: the next look tries again
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    void stopSchedule()
    {
        m_stop = true;
        if (m_scheduler.joinable())
            m_scheduler.join();
    }

    // Runs "zelmarc season" against the office; returns its exit code.
    int runSeason(const QStringList& extra, QString* output)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(ZELMARC_PROGRAM),
            QStringList { "season", "--office", QStringLiteral("127.0.0.1:%1").arg(m_server->port()), "--province",
                "beijing", "--user", "10001", "--password", "demo1234", "--ca", TestCerts::get().caFile, "--home",
                path("home"), "--poll", "100", "--timeout", "60" }
                + extra);
        const bool ended = p.waitForFinished(120000);
        *output = QString::fromUtf8(p.readAll());
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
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

    std::thread m_scheduler;
    std::atomic<bool> m_stop { false };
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

} // namespace
