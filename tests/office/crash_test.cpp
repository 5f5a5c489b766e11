// Workstations killed in the middle of their exchanges with the stand-in office, then used as
// anybody would: the next `zelmarc sync` and the rest of the season, never a repair.
//
// Each trial starts from the same saved university and province. A `zelmarc` child is killed
// with SIGKILL either at a named write (ZELMAR_TEST_KILL_AFTER_WRITES) or after a random delay;
// then the admission database must pass its integrity check, agree with the office after one
// sync, hold at most one result package per track, and finish the season as a normal run does.
//
// ZELMAR_UPLOAD_CRASH_TRIALS=N adds N random kills to the named ones (a longer run by hand): half
// at a random moment, half at a random write of the upload; ZELMAR_UPLOAD_CRASH_SEED repeats them.
#include "office_fixture.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <atomic>
#include <random>
#include <thread>

using namespace zelmar;
using namespace zelmar::office;
using namespace zelmar::testing;

namespace {

// Copies the files and folders under `from` into `to` (created).
bool copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(source, target)) {
            return false;
        }
    }
    return true;
}

struct ChildRun {
    int exitCode = -1; // -1 when it did not end normally
    bool killed = false;
    QString output;
};

class CrashTest : public OfficeFixture {
protected:
    void TearDown() override
    {
        stopSchedule();
        OfficeFixture::TearDown();
    }

    // Starts the office and initialises the university from it; false when that cannot run here.
    bool prepare()
    {
        if (!connect())
            return false;
        m_client->DisConnect(m_opened.front()); // the children log in as the same user
        m_opened.clear();
        const ChildRun init = run(QStringList { "init" } + officeArgs());
        EXPECT_EQ(init.exitCode, 0) << qPrintable(init.output);
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("initialised (\\S+/) ")).match(init.output);
        EXPECT_TRUE(m.hasMatch()) << qPrintable(init.output);
        m_univDb = m.captured(1) + QStringLiteral("ZelmarCUniv.mdb");
        m_uploadDir = m.captured(1) + QStringLiteral("Upload");
        return init.exitCode == 0 && m.hasMatch();
    }

    QStringList officeArgs() const
    {
        return { "--office", QStringLiteral("127.0.0.1:%1").arg(m_server->port()), "--password", "demo1234", "--ca",
            TestCerts::get().caFile, "--home", path("home"), "--province", "beijing", "--user", "10001" };
    }
    QStringList seasonArgs(const QString& policy) const
    {
        return QStringList { "season", "--policy", policy, "--poll", "100", "--timeout", "60" } + officeArgs();
    }

    // Runs zelmarc, killed at its k-th write (k > 0) or after `killAfterMs` (>= 0); waits
    // until the office has closed the child's session.
    ChildRun run(const QStringList& args, int killAfterWrites = 0, int killAfterMs = -1)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("ZELMAR_TEST_KILL_AFTER_WRITES"));
        if (killAfterWrites > 0)
            env.insert(QStringLiteral("ZELMAR_TEST_KILL_AFTER_WRITES"), QString::number(killAfterWrites));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(ZELMARC_PROGRAM), args);
        if (killAfterMs >= 0 && !p.waitForFinished(killAfterMs))
            p.kill();
        const bool ended = p.waitForFinished(180000);
        ChildRun r;
        r.output = QString::fromUtf8(p.readAll());
        r.killed = ended && p.exitStatus() == QProcess::CrashExit;
        r.exitCode = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        QElapsedTimer clock;
        clock.start();
        while (m_server->connectionCount() > 0 && clock.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return r;
    }

    // The university and the province as they are now, to start every trial from.
    void save()
    {
        QDir(path("saved")).removeRecursively();
        ASSERT_TRUE(copyTree(path("home"), path("saved/home")));
        ASSERT_TRUE(copyTree(folder(), path("saved/province")));
    }
    void restore()
    {
        stopSchedule();
        m_server->stop();
        m_server.reset();
        m_province.reset();
        ASSERT_TRUE(QDir(path("home")).removeRecursively());
        ASSERT_TRUE(QDir(folder()).removeRecursively());
        ASSERT_TRUE(copyTree(path("saved/home"), path("home")));
        ASSERT_TRUE(copyTree(path("saved/province"), folder()));
        m_province = std::make_unique<GeneratedProvince>(folder());
        OfficeServerOptions options;
        options.certFile = TestCerts::get().certFile;
        options.keyFile = TestCerts::get().keyFile;
        options.readTimeoutMs = 5000;
        m_server = std::make_unique<OfficeServer>(*m_province, options);
        ASSERT_TRUE(m_server->start(QHostAddress::LocalHost, 0)) << qPrintable(m_server->errorText());
    }

    // The office's automatic audit (0.1 s, a fifth objected to) and roster (0.2 s).
    void startSchedule()
    {
        SeasonScheduleOptions options;
        options.auditAfterSeconds = 0.1;
        options.sharePercent = 20;
        options.rosterAfterSeconds = 0.2;
        m_schedule.start(folder(), options);
    }
    void stopSchedule() { m_schedule.stop(); }

    std::string trackState(const QString& track = QStringLiteral("151"))
    {
        Database univ(m_univDb, Database::Mode::ReadOnly);
        return univ.scalar("SELECT ZT FROM T_KLJHXZZT WHERE PCDM || KLDM || JHXZ = ?1", { track })
            .toString()
            .toStdString();
    }

    void expectWhole()
    {
        Database univ(m_univDb, Database::Mode::ReadOnly);
        EXPECT_EQ(univ.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    }

    // At most one result package per track waits in the Upload folder.
    void expectOnePackagePerTrack()
    {
        std::map<QString, int> perTrack;
        for (const QString& name : QDir(m_uploadDir).entryList({ "lqjg_*.zip" }, QDir::Files))
            ++perTrack[name.section(QLatin1Char('_'), 1, 1)];
        for (const auto& [track, count] : perTrack)
            EXPECT_LE(count, 1) << qPrintable(track);
    }

    QString m_univDb, m_uploadDir;
    OfficeScheduleThread m_schedule;
};

// A sync killed at writes of its examinee-file import (the first, and the last ones around the
// commit): the track's examinees, its file number and its state are there together or not at
// all, and the next sync completes it.
TEST_F(CrashTest, FileNumberAndStateArriveWithTheExaminees)
{
    ZELMAR_REQUIRE_CERTS();
    if (!prepare())
        return;
    save();
    const qint64 deliveredCount = qint64(delivered(0, m_track).size());
    ASSERT_GT(deliveredCount, 0);
    const auto sync = [&] { return QStringList { "sync" } + officeArgs(); }; // the office's port changes
    const auto killedAt = [&](int k) {
        restore();
        return run(sync(), k).killed;
    };
    // How many writes the sync makes, by halving: the last k that still kills it.
    int writes = 1, spared = 256;
    ASSERT_TRUE(killedAt(writes));
    ASSERT_FALSE(killedAt(spared));
    while (spared - writes > 1) {
        const int k = (writes + spared) / 2;
        (killedAt(k) ? writes : spared) = k;
    }
    ASSERT_GT(writes, 6);
    bool sawEmpty = false, sawWhole = false;
    for (const int k : { 1, writes - 3, writes - 2, writes - 1, writes }) {
        SCOPED_TRACE(k);
        restore();
        const ChildRun killed = run(sync(), k);
        ASSERT_TRUE(killed.killed) << qPrintable(killed.output);
        expectWhole();
        {
            Database univ(m_univDb, Database::Mode::ReadOnly);
            const QString where = QStringLiteral(" FROM T_TDD WHERE PCDM = '1' AND KLDM = '5' AND JHXZ = '1'");
            const qint64 examinees = univ.scalar("SELECT COUNT(*)" + where).toLongLong();
            const qint64 highest = univ.scalar("SELECT COALESCE(MAX(BH), 0)" + where).toLongLong();
            const qint64 number
                = univ.scalar("SELECT DQTDDBH FROM T_KLJHXZZT WHERE PCDM = '1' AND KLDM = '5' AND JHXZ = '1'")
                      .toLongLong();
            const std::string state = trackState();
            if (examinees == 0) {
                EXPECT_EQ(state, "0");
                EXPECT_EQ(number, 0);
                sawEmpty = true;
            } else {
                EXPECT_EQ(examinees, deliveredCount);
                EXPECT_EQ(state, "1");
                EXPECT_EQ(number, highest);
                sawWhole = true;
            }
        }
        const ChildRun again = run(sync());
        EXPECT_EQ(again.exitCode, 0) << qPrintable(again.output);
        Database univ(m_univDb, Database::Mode::ReadOnly);
        EXPECT_EQ(univ.scalar("SELECT COUNT(*) FROM T_TDD WHERE PCDM = '1' AND KLDM = '5' AND JHXZ = '1'").toLongLong(),
            deliveredCount);
        EXPECT_EQ(trackState(), "1");
    }
    EXPECT_TRUE(sawEmpty);
    EXPECT_TRUE(sawWhole);
}

// A season killed during its upload, at every write of it and at random moments: after one
// sync the track is where the office has it, no package piles up, and the season ends as a
// normal run does.
TEST_F(CrashTest, AKilledUploadNeverBlocksTheTrack)
{
    ZELMAR_REQUIRE_CERTS();
    if (!prepare())
        return;
    {
        const ChildRun first = run(QStringList { "sync" } + officeArgs());
        ASSERT_EQ(first.exitCode, 0) << qPrintable(first.output);
    }
    save();

    struct Trial {
        int killAfterWrites = 0;
        int killAfterMs = -1;
        bool officeAudits = false; // the office audits while the workstation is down
    };
    // The upload's writes: the upload table with its intent (1, 2), the package (3, 4), the
    // office's acceptance applied (5-7) and committed (8).
    std::vector<Trial> trials = { { 2 }, { 4 }, { 5 }, { 7 }, { 7, -1, true }, { 8 } };
    const int randomTrials = qEnvironmentVariableIntValue("ZELMAR_UPLOAD_CRASH_TRIALS");
    bool seedSet = false;
    const int seedValue = qEnvironmentVariableIntValue("ZELMAR_UPLOAD_CRASH_SEED", &seedSet);
    const unsigned seed = seedSet ? unsigned(seedValue) : std::random_device {}();
    std::mt19937 random(seed);
    // Half of them at a random moment, half at a random write of the upload; every other one
    // with the office auditing meanwhile.
    for (int i = 0; i < randomTrials; ++i) {
        if (i % 2 == 0)
            trials.push_back({ 0, std::uniform_int_distribution<int>(0, 4000)(random), i % 4 == 2 });
        else
            trials.push_back({ std::uniform_int_distribution<int>(1, 8)(random), -1, i % 4 == 3 });
    }
    std::printf("crash trials: %zu (random seed %u)\n", trials.size(), seed);

    int inTheWindow = 0; // the office held the results, the workstation had not recorded it
    for (const Trial& trial : trials) {
        SCOPED_TRACE(QStringLiteral("kill after write %1 / after %2 ms, audit meanwhile %3")
                         .arg(trial.killAfterWrites)
                         .arg(trial.killAfterMs)
                         .arg(trial.officeAudits)
                         .toStdString());
        restore();
        if (trial.officeAudits)
            startSchedule();
        const ChildRun killed = run(seasonArgs("preference"), trial.killAfterWrites, trial.killAfterMs);
        if (trial.officeAudits) // an audit of the package that arrived, before anybody looks
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        stopSchedule();
        if (trial.killAfterWrites > 0) {
            ASSERT_TRUE(killed.killed) << qPrintable(killed.output);
        }
        expectWhole();
        inTheWindow += officeTrackRecord(folder(), "1001", m_track).rounds > 0 && trackState() == "1";

        // One sync: the workstation and the office agree on the track.
        const ChildRun sync = run(QStringList { "sync" } + officeArgs());
        EXPECT_EQ(sync.exitCode, 0) << qPrintable(sync.output);
        expectWhole();
        EXPECT_EQ(trackState(), std::to_string(officeTrackRecord(folder(), "1001", m_track).state))
            << qPrintable(sync.output);
        expectOnePackagePerTrack();

        // And the season ends as it does without a crash.
        startSchedule();
        const ChildRun season = run(seasonArgs("preference"));
        stopSchedule();
        EXPECT_EQ(season.exitCode, 0) << qPrintable(season.output);
        EXPECT_TRUE(season.output.contains("track 1/5/1: state 3")) << qPrintable(season.output);
        expectWhole();
        Database univ(m_univDb, Database::Mode::ReadOnly);
        expectAgreement(univ, "1", "5", "1");
        expectOnePackagePerTrack();
        if (HasFatalFailure())
            break;
    }
    // The named writes after the office's acceptance put it in the window this is about.
    std::printf("killed while the office held results the workstation had not recorded: %d of %zu\n", inTheWindow,
        trials.size());
    EXPECT_GE(inTheWindow, 3);
}

} // namespace
