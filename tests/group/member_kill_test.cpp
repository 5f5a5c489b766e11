// Sending, taking back and executing opinions killed at each of their writes: the examinees,
// the member's row and the packages are as before or fully done once the module starts again.

#include "../support/kill_after_writes.h"
#include "group_fixture.h"

#include <QDirIterator>
#include <QFile>

#include <functional>

namespace zelmar::testing {
namespace {

// A copy of the fixture's databases and Server folder that a child process works on.
class Copy {
public:
    explicit Copy(GroupFixture& f)
    {
        paths = f.university.paths;
        paths.univDb = m_pristine.filePath(QStringLiteral("univ.mdb"));
        f.dm.UnivConn().exec(QStringLiteral("VACUUM INTO ?1"), { paths.univDb });
        EXPECT_TRUE(QFile::copy(f.university.paths.univShareDb, m_pristine.filePath(QStringLiteral("share.mdb"))));
        m_pristineServer = m_pristine.filePath(QStringLiteral("Server"));
        QDir().mkpath(m_pristineServer);
        for (const QString& name : QDir(f.serverDir).entryList(QDir::Files))
            EXPECT_TRUE(QFile::copy(QDir(f.serverDir).filePath(name), QDir(m_pristineServer).filePath(name)));
        paths.univDb = m_work.filePath(QStringLiteral("univ.mdb"));
        paths.univShareDb = m_work.filePath(QStringLiteral("share.mdb"));
        serverDir = m_work.filePath(QStringLiteral("Server"));
    }

    void reset()
    {
        for (const char* suffix : { "", "-wal", "-shm", "-journal" }) {
            QFile::remove(paths.univDb + QString::fromLatin1(suffix));
            QFile::remove(paths.univShareDb + QString::fromLatin1(suffix));
        }
        RemoveDirectoryTree(serverDir, m_work.path());
        QDir().mkpath(serverDir);
        ASSERT_TRUE(QFile::copy(m_pristine.filePath(QStringLiteral("univ.mdb")), paths.univDb));
        ASSERT_TRUE(QFile::copy(m_pristine.filePath(QStringLiteral("share.mdb")), paths.univShareDb));
        for (const QString& name : QDir(m_pristineServer).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(QDir(m_pristineServer).filePath(name), QDir(serverDir).filePath(name)));
    }

    // Runs `work` on the open track in a child killed at its k-th write.
    std::optional<bool> run(int k, const std::function<void(TKVUsersDM&)>& work)
    {
        return runKilledAfterWrites(k, [&] {
            TMainDM dm(paths);
            TMBDataModule templates(dm);
            TrackLists lists(dm, &templates);
            dm.setTrackLoader(&lists);
            dm.ReadDMTable();
            dm.CurrentPCDM = QStringLiteral("1");
            dm.CurrentKLDM = QStringLiteral("5");
            dm.CurrentJHXZ = QStringLiteral("1");
            if (!lists.OpenTDD())
                throw std::runtime_error("track not opened");
            UsersEnvironment env;
            env.serverDir = serverDir;
            TKVUsersDM users(dm, &lists, env);
            work(users);
        });
    }

    // What a restarted leader finds, after the module's start-up recovery: the states of K01
    // and K02, the member's row, the examinee package's serial (or "-"), the opinions.
    QString outcome()
    {
        TMainDM dm(paths);
        UsersEnvironment env;
        env.serverDir = serverDir;
        TKVUsersDM users(dm, nullptr, env);
        users.RecoverPendingPackages();
        Database& univ = dm.UnivConn();
        QString text
            = univ.scalar(QStringLiteral("SELECT group_concat(KSZT, '') FROM (SELECT KSZT FROM T_TDD WHERE KSH "
                                         "IN ('K01', 'K02') ORDER BY KSH)"))
                  .toString();
        {
            Database share(paths.univShareDb, Database::Mode::Shared);
            text += QLatin1Char(' ')
                + share.scalar(QStringLiteral("SELECT BH || '/' || ZT FROM T_ZYYHLQZTB WHERE YHM = 'alice'"))
                      .toString();
        }
        const QString package = resolveEntry(serverDir, memberPackages::examineeFile(QStringLiteral("alice"), "151"));
        if (package.isEmpty()) {
            text += QStringLiteral(" -");
        } else {
            QTemporaryDir out;
            if (UnzipArchive(package, out.path(), QString(), 0) != kZipOk)
                return QStringLiteral("unreadable package");
            QFile f(resolveEntry(out.path(), QStringLiteral("TDDBH.dat")));
            f.open(QIODevice::ReadOnly);
            text += QLatin1Char(' ') + QString::number(qFromLittleEndian<qint32>(f.readAll().constData()));
        }
        text += QLatin1Char(' ')
            + univ.scalar(QStringLiteral("SELECT count(*) || coalesce(max(T_KLJHXZZT.CLYJZYYHM), '') FROM T_ZYYHYJB, "
                                         "T_KLJHXZZT"))
                  .toString();
        for (const QString& name : QDir(serverDir).entryList(QDir::Files)) {
            if (name.endsWith(QLatin1String(".pending")) || name.contains(QLatin1String("building")))
                text += QStringLiteral(" left:") + name;
        }
        return text;
    }

    SessionPaths paths;
    QString serverDir;

private:
    QTemporaryDir m_pristine, m_work;
    QString m_pristineServer;
};

// Kills the work at every write until it runs through; each outcome must be `before` or `done`.
void killEverywhere(
    Copy& copy, const std::function<void(TKVUsersDM&)>& work, const QString& before, const QString& done)
{
    bool completed = false;
    int killedBefore = 0, killedDone = 0;
    for (int k = 1; k < 40 && !completed; ++k) {
        copy.reset();
        const std::optional<bool> killed = copy.run(k, work);
        ASSERT_TRUE(killed) << "k=" << k;
        const QString outcome = copy.outcome();
        if (*killed) {
            EXPECT_TRUE(outcome == before || outcome == done) << "k=" << k << ": " << outcome.toStdString();
            (outcome == before ? killedBefore : killedDone) += 1;
        } else {
            EXPECT_EQ(outcome, done);
            completed = true;
        }
    }
    EXPECT_TRUE(completed);
    // Killed before the commit and after it (the pending package put in place at the start).
    EXPECT_GE(killedBefore, 1);
    EXPECT_GE(killedDone, 1);
}

TEST(MemberPackagesKilled, Sending)
{
    GroupFixture f;
    f.member(QStringLiteral("alice"), { QStringLiteral("001/01") });
    Copy copy(f);
    killEverywhere(
        copy, [](TKVUsersDM& u) { u.ZipMemberTDD(QStringLiteral("alice")); }, QStringLiteral("11 0/0 - 0"),
        QStringLiteral("44 1/1 1 0"));
}

TEST(MemberPackagesKilled, TakingBack)
{
    GroupFixture f;
    f.member(QStringLiteral("alice"), { QStringLiteral("001/01") });
    f.users->ZipMemberTDD(QStringLiteral("alice"));
    Copy copy(f);
    killEverywhere(
        copy, [](TKVUsersDM& u) { u.ResetExportedKS(QStringLiteral("alice")); }, QStringLiteral("44 1/1 1 0"),
        QStringLiteral("11 1/0 1 0"));
}

TEST(MemberPackagesKilled, ExecutingOpinions)
{
    GroupFixture f;
    f.member(QStringLiteral("alice"), { QStringLiteral("001/01") });
    f.users->ZipMemberTDD(QStringLiteral("alice"));
    f.writeOpinions(QStringLiteral("alice"), { opinion("K01") });
    f.opinionsArrived(QStringLiteral("alice"));
    ASSERT_EQ(f.users->AddZYYHYJ(QStringLiteral("alice")), OpinionReadResult::Read);
    Copy copy(f);
    killEverywhere(
        copy,
        [](TKVUsersDM& u) {
            u.ReadZYYHYJ();
            if (!u.ExecuteOpinions(false))
                throw std::runtime_error("no opinions");
        },
        QStringLiteral("44 1/3 1 1alice"), QStringLiteral("01 1/0 1 0"));
}

} // namespace
} // namespace zelmar::testing
