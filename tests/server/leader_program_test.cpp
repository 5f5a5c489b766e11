// The leader server program as the leader workstation meets it: it runs once per user and
// only as long as the workstation's client holds its single-instance guard.

#include "common/named_lock.h"
#include "common/workspace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <gtest/gtest.h>

using namespace zelmar;

namespace {

constexpr int kPatienceMs = 20000; // a sanitized Qt program takes a while to start

struct ServerProgram {
    explicit ServerProgram(const QProcessEnvironment& env)
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QDir(programDir()).filePath(QStringLiteral("KvsCASvr")), {});
    }
    ~ServerProgram()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kPatienceMs);
        }
    }
    bool endsQuietly()
    {
        return process.waitForFinished(kPatienceMs) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }
    QProcess process;
};

bool waitUntil(const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > kPatienceMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

TEST(LeaderServerProgram, RunsOnceAndOnlyWhileItsClientRuns)
{
    QTemporaryDir locks, documents;
    ASSERT_TRUE(locks.isValid() && documents.isValid());
    qputenv("ZELMAR_LOCK_DIR", QFile::encodeName(locks.path()));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZELMAR_LOCK_DIR"), locks.path());
    env.insert(QStringLiteral("ZELMAR_DOCUMENTS_DIR"), documents.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString clientGuard = kInstanceLockPrefix + QStringLiteral("1");

    {
        // Started by hand without the leader workstation's client, it does not stay.
        ServerProgram lone(env);
        EXPECT_TRUE(lone.endsQuietly());
    }

    ASSERT_TRUE(acquireInstanceGuard(clientGuard));
    ServerProgram first(env);
    ASSERT_TRUE(waitUntil([] { return isInstanceGuardHeld(kServerInstanceLockName); }));
    {
        // A second start ends silently while the first keeps running.
        ServerProgram second(env);
        EXPECT_TRUE(second.endsQuietly());
    }
    EXPECT_FALSE(first.process.waitForFinished(1500));
    EXPECT_EQ(first.process.state(), QProcess::Running);

    // The client ends (its guard goes with it): so does the server, freeing its own guard.
    releaseInstanceGuard(clientGuard);
    EXPECT_TRUE(first.endsQuietly());
    EXPECT_FALSE(isInstanceGuardHeld(kServerInstanceLockName));
}

TEST(LeaderServerProgram, LookingAtALockNeitherTakesNorDisturbsIt)
{
    QTemporaryDir locks;
    qputenv("ZELMAR_LOCK_DIR", QFile::encodeName(locks.path()));
    const QString name = QStringLiteral("KVMUTEX_PROBE_TEST");
    EXPECT_FALSE(isInstanceGuardHeld(name));
    EXPECT_TRUE(acquireInstanceGuard(name)); // the look left nothing behind
    EXPECT_TRUE(isInstanceGuardHeld(name)); // this process's own guard counts
    EXPECT_TRUE(acquireInstanceGuard(name)); // and the look did not take it away
    releaseInstanceGuard(name);
    EXPECT_FALSE(isInstanceGuardHeld(name));
}
