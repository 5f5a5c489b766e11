// Login without windows: user names that become folders, the state of the university's data,
// the end-of-season archive, the offline password check, the first initialisation's folders
// and the province list.

#include "common/named_lock.h"
#include "common/recordset_file.h"
#include "login_fixture.h"
#include "sync/login/first_start.h"
#include "sync/login/province_list.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zelmar;
using zelmar::testing::LoginData;
using zelmar::testing::StateRowSpec;

namespace {

// A fixed "now" is passed to the archive calls, so the day counts below do not depend on the
// clock.
const QDateTime kNow(QDate(2012, 10, 1), QTime(9, 30));

// Returns true for folders as well as files.
bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

} // namespace

// CheckUserName returns an empty string for an accepted name and a message otherwise.
TEST(LoginNames, UserNamesThatCannotBeFoldersAreRefused)
{
    // The refused names include the dot names, both kinds of path separator, a colon, control
    // characters and a 17-character name; the 16-character archive-style name below is accepted,
    // which places the length limit at 16.
    for (const char* bad : { ".", "..", "../x", "a/b", "a\\b", "C:x", "tab\there", "nl\nx", "12345678901234567" })
        EXPECT_FALSE(CheckUserName(QString::fromUtf8(bad)).isEmpty()) << bad;
    // The embedded NUL is built as a QString because a C string literal would end at it.
    EXPECT_FALSE(CheckUserName(QString(QChar(0)) + QStringLiteral("x")).isEmpty());
    // A dot inside a name and non-Latin characters are allowed; only dot-only names and separators
    // are refused.
    for (const char* good : { "10001", "admission01", "张三", "a.b", "Old20120701_admi" })
        EXPECT_TRUE(CheckUserName(QString::fromUtf8(good)).isEmpty()) << good;
    // The province pinyin is also a folder level under dataDir, so it is checked the same way.
    EXPECT_FALSE(CheckProvincePinyin(QStringLiteral("..")).isEmpty());
}

// Going by the cases, the name is "Old", then the creation date as eight digits, then "_" and the
// user name, cut to 16 characters. That prefix takes 12 characters, so "admission01" keeps only
// "admi", while "ab" stays whole and gives a 14-character name.
TEST(LoginNames, ArchiveNameKeepsSixteenCharacters)
{
    struct Case {
        QDate created;
        const char* user;
        const char* expected;
    };
    for (const Case& c : { Case { QDate(2012, 7, 1), "admission01", "Old20120701_admi" },
             Case { QDate(2012, 7, 1), "ab", "Old20120701_ab" },
             Case { QDate(2013, 12, 31), "1234", "Old20131231_1234" } }) {
        const QString name = ArchiveUserName(c.created, QString::fromUtf8(c.user));
        EXPECT_EQ(name, QString::fromUtf8(c.expected));
        EXPECT_LE(name.size(), 16);
    }
}

TEST(LoginState, ReadGKLQStateFollowsTheStateRow)
{
    LoginData data;
    // A user with no folder at all reads as gklqOff, not as an error.
    EXPECT_EQ(ReadGKLQState(data.values(QStringLiteral("nobody"))), TGKLQState::gklqOff); // no shared database

    struct Case {
        const char* user;
        const char* gklqz;
        int rows;
        TGKLQState expected;
    };
    // Only a single state row with GKLQZ "1" is on; GKLQZ "0", two rows or no rows all read as
    // off.
    for (const Case& c : { Case { "on", "1", 1, TGKLQState::gklqOn }, Case { "zero", "0", 1, TGKLQState::gklqOff },
             Case { "two", "1", 2, TGKLQState::gklqOff }, Case { "none", "1", 0, TGKLQState::gklqOff } }) {
        StateRowSpec spec;
        spec.gklqz = QString::fromLatin1(c.gklqz);
        spec.rows = c.rows;
        const LoginValues v = data.values(QString::fromLatin1(c.user));
        data.makeUserData(v, spec);
        EXPECT_EQ(ReadGKLQState(v), c.expected) << c.user;
    }

    // A shared database that is no database is a read error, not "not initialised".
    const LoginValues broken = data.values(QStringLiteral("broken"));
    // The path is built the same way makeUserData builds it, as dataDir, then the pinyin, then the
    // user name.
    QDir().mkpath(data.dataDir + QStringLiteral("beijing/broken"));
    QFile file(data.dataDir + QStringLiteral("beijing/broken/ZelmarCUnivShare.mdb"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_EQ(ReadGKLQState(broken), TGKLQState::gklqError);
}

TEST(SeasonArchive, MovesTheDataAfterNinetyDaysAndNeverBefore)
{
    LoginData data;
    const LoginValues v = data.values(QStringLiteral("admission01"));
    StateRowSpec spec;
    // The data was created 89 days before kNow, one day short of the 90 days needed.
    spec.creationTime = LoginData::dayNumber(kNow.addDays(-89));
    const QString userDir = data.makeUserData(v, spec);
    EXPECT_EQ(ArchiveEndedSeason(v, kNow).outcome, SeasonArchive::NotDue);
    EXPECT_TRUE(exists(userDir + fileNames::kUnivShareDb));

    // Exactly 90 days: moved under the cut name with everything in it.
    const QDateTime later = kNow.addDays(1);
    // One day later it is exactly 90 days old, which is enough: the limit includes the 90th day.
    const SeasonArchive archive = ArchiveEndedSeason(v, later);
    ASSERT_EQ(archive.outcome, SeasonArchive::Moved);
    // The archive name is built from the creation date, not from the time of the move.
    const QString expectedName = ArchiveUserName(kNow.addDays(-89).date(), QStringLiteral("admission01"));
    EXPECT_EQ(archive.newName, expectedName);
    EXPECT_EQ(archive.newDir, data.dataDir + QStringLiteral("beijing/") + expectedName + QLatin1Char('/'));
    EXPECT_FALSE(exists(userDir));
    // The shared database and the image subfolders move along with the folder.
    EXPECT_TRUE(exists(archive.newDir + fileNames::kUnivShareDb));
    EXPECT_TRUE(exists(archive.newDir + QStringLiteral("Download/KSZP")));
    EXPECT_EQ(archive.message,
        QStringLiteral("您先前在北京的招生工作数据已被转存到 ") + archive.newDir
            + QStringLiteral(" 目录下，您以后可以使用 ") + expectedName
            + QStringLiteral(" 这个用户名脱机登录查看这些旧数据，密码和以前相同。"));

    // The archive is then opened offline under its name with the old password.
    StateRowSpec none;
    // The archive opens as its own user with the state row still on, which shows that the row
    // moved with the folder.
    LoginValues old = data.values(expectedName);
    EXPECT_EQ(ReadGKLQState(old), TGKLQState::gklqOn);
}

TEST(SeasonArchive, NeverMovesOntoAnExistingFolder)
{
    LoginData data;
    // Two users whose names share the first four characters map to one archive name.
    StateRowSpec spec;
    // The data is 120 days old, so both users are past due.
    spec.creationTime = LoginData::dayNumber(kNow.addDays(-120));
    const LoginValues first = data.values(QStringLiteral("admission01"));
    const LoginValues second = data.values(QStringLiteral("admission02"));
    data.makeUserData(first, spec);
    const QString secondDir = data.makeUserData(second, spec);
    // The first user's move takes the shared archive name, so the second user's target already
    // exists.
    ASSERT_EQ(ArchiveEndedSeason(first, kNow).outcome, SeasonArchive::Moved);

    const SeasonArchive refused = ArchiveEndedSeason(second, kNow);
    // A refused move leaves the second user's data where it was and asks for a manual backup,
    // naming the folder and the user.
    EXPECT_EQ(refused.outcome, SeasonArchive::MoveFailed);
    EXPECT_TRUE(exists(secondDir + fileNames::kUnivShareDb)); // left where it was
    EXPECT_EQ(refused.message,
        QStringLiteral("您在北京的招生工作已超过 90 日，系统认为招生已结束。请您自行备份并删除 ") + secondDir
            + QStringLiteral(" 目录下的数据，之后方可使用admission02这个用户名重新开始招生。"));

    // An empty folder of that name also blocks the move (rename would replace it).
    LoginData other;
    // A separate LoginData starts with no archive already taken, so only the hand-made empty
    // folder is in the way.
    const LoginValues third = other.values(QStringLiteral("admission03"));
    const QString thirdDir = other.makeUserData(third, spec);
    const QString target = other.dataDir + QStringLiteral("beijing/")
        + ArchiveUserName(kNow.addDays(-120).date(), QStringLiteral("admission03"));
    QDir().mkpath(target);
    EXPECT_EQ(ArchiveEndedSeason(third, kNow).outcome, SeasonArchive::MoveFailed);
    EXPECT_TRUE(exists(thirdDir + fileNames::kUnivShareDb));
    // The target folder is still empty, so nothing was moved into it or merged with it.
    EXPECT_TRUE(QDir(target).isEmpty());
}

TEST(SeasonArchive, ArchivesAreNotArchivedAgainAndOddRowsAreLeftAlone)
{
    LoginData data;
    StateRowSpec spec;
    spec.creationTime = LoginData::dayNumber(kNow.addDays(-400));
    // A user whose name has the archive form is not moved again, even at 400 days, and can only
    // log in offline.
    const LoginValues archived = data.values(QStringLiteral("Old20110801_admi"));
    const QString dir = data.makeUserData(archived, spec);
    const SeasonArchive result = ArchiveEndedSeason(archived, kNow);
    EXPECT_EQ(result.outcome, SeasonArchive::OfflineOnly);
    EXPECT_EQ(result.message, QStringLiteral("您在北京的招生工作已结束，所以只能脱机登录。"));
    EXPECT_TRUE(exists(dir + fileNames::kUnivShareDb));

    StateRowSpec twoRows = spec;
    twoRows.rows = 2;
    const LoginValues two = data.values(QStringLiteral("two"));
    data.makeUserData(two, twoRows);
    // Two state rows leave the data alone even though it is long past due.
    EXPECT_EQ(ArchiveEndedSeason(two, kNow).outcome, SeasonArchive::NotDue);

    StateRowSpec noTime; // not initialised yet: no creation time
    const LoginValues fresh = data.values(QStringLiteral("fresh"));
    data.makeUserData(fresh, noTime);
    // Without a creation time there is nothing to count days from, so the data is not due.
    EXPECT_EQ(ArchiveEndedSeason(fresh, kNow).outcome, SeasonArchive::NotDue);
}

TEST(OfflineLogin, NeedsCompleteFoldersInitialisedDataAndTheExactPassword)
{
    LoginData data;
    // Without a user folder the check reports NotAuthenticated before it looks at the password.
    EXPECT_EQ(CheckOfflineLogin(data.values()).result, OfflineCheck::NotAuthenticated);

    StateRowSpec spec;
    spec.password = QStringLiteral("Demo1234");
    data.makeUserData(data.values(), spec);
    EXPECT_EQ(CheckOfflineLogin(data.values(QStringLiteral("10001"), QStringLiteral("Demo1234"))).result,
        OfflineCheck::Accepted);
    // The stored password is "Demo1234", so "demo1234" fails: the comparison is case-sensitive.
    const OfflineCheck wrongCase = CheckOfflineLogin(data.values(QStringLiteral("10001"), QStringLiteral("demo1234")));
    EXPECT_EQ(wrongCase.result, OfflineCheck::WrongPassword);
    EXPECT_EQ(wrongCase.message, QStringLiteral("密码输入错误。"));

    // A missing image folder: not authenticated, whatever the password.
    QDir(data.dataDir + QStringLiteral("beijing/10001/Download/TJB")).removeRecursively();
    const OfflineCheck incomplete = CheckOfflineLogin(data.values(QStringLiteral("10001"), QStringLiteral("Demo1234")));
    EXPECT_EQ(incomplete.result, OfflineCheck::NotAuthenticated);
    EXPECT_EQ(incomplete.message, QStringLiteral("你现在还未通过远程服务器的身份验证\r\n因此不能脱机登录。"));

    // Not initialised.
    StateRowSpec off = spec;
    // A correct password and complete folders still fail when GKLQZ is "0".
    off.gklqz = QStringLiteral("0");
    data.makeUserData(data.values(QStringLiteral("u2")), off);
    EXPECT_EQ(CheckOfflineLogin(data.values(QStringLiteral("u2"), QStringLiteral("Demo1234"))).result,
        OfflineCheck::NotAuthenticated);
}

TEST(OfflineLogin, AnUndecodableStoredPasswordNeverMatches)
{
    LoginData data;
    // Each field is stored unencoded in a complete, initialised folder, so only the password
    // comparison can fail; the check must report WrongPassword, never Accepted.
    for (const char* field : { "", "not hex at all", "00" }) {
        StateRowSpec spec;
        spec.rawPasswordField = QString::fromLatin1(field);
        data.makeUserData(data.values(), spec);
        EXPECT_EQ(
            CheckOfflineLogin(data.values(QStringLiteral("10001"), QString())).result, OfflineCheck::WrongPassword)
            << field;
    }
}

TEST(OfflineLogin, StoredPasswordIsReadBackByTheOfflineCheck)
{
    LoginData data;
    StateRowSpec spec;
    spec.password = QStringLiteral("old");
    data.makeUserData(data.values(), spec);
    // StoreLoginPassword replaces the stored field; afterwards the new password is accepted and
    // the old one is refused.
    ASSERT_TRUE(StoreLoginPassword(data.values(QStringLiteral("10001"), QStringLiteral("new-pass"))));
    EXPECT_EQ(CheckOfflineLogin(data.values(QStringLiteral("10001"), QStringLiteral("new-pass"))).result,
        OfflineCheck::Accepted);
    EXPECT_EQ(CheckOfflineLogin(data.values(QStringLiteral("10001"), QStringLiteral("old"))).result,
        OfflineCheck::WrongPassword);
}

TEST(FirstInitialisation, FoldersStartEmptyAndAnEarlierSeasonIsKept)
{
    LoginData data;
    const LoginValues v = data.values();
    // An empty result means success; any other value is the error message.
    ASSERT_EQ(PrepareFirstInitFolders(v), QString());
    const QString userDir = data.dataDir + QStringLiteral("beijing/10001/");
    // These six subfolders match the image kinds and the Upload and Server folders that the
    // fixture creates.
    for (const char* sub : { "Download/BMB", "Download/TJB", "Download/FJB", "Download/KSZP", "Upload", "Server" })
        EXPECT_TRUE(QFileInfo(userDir + QLatin1String(sub)).isDir()) << sub;

    // Leftovers without an admission database are cleared.
    QFile stray(userDir + QStringLiteral("Download/stray.zip"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    // Without an admission database, leftover files in Download are deleted.
    ASSERT_EQ(PrepareFirstInitFolders(v), QString());
    EXPECT_FALSE(exists(userDir + QStringLiteral("Download/stray.zip")));

    // An admission database is moved aside with its folder, never deleted.
    QFile univ(userDir + fileNames::kUnivDb);
    ASSERT_TRUE(univ.open(QIODevice::WriteOnly));
    univ.write("season data");
    univ.close();
    ASSERT_EQ(PrepareFirstInitFolders(v), QString());
    EXPECT_FALSE(exists(userDir + fileNames::kUnivDb));
    // The earlier season is kept in a sibling folder named after the user with a "_" suffix;
    // exactly one such folder must exist.
    const QStringList kept = QDir(data.dataDir + QStringLiteral("beijing"))
                                 .entryList({ QStringLiteral("10001_*") }, QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(kept.size(), 1);
    QFile back(data.dataDir + QStringLiteral("beijing/") + kept.first() + QLatin1Char('/') + fileNames::kUnivDb);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    // The moved database keeps its content byte for byte.
    EXPECT_EQ(back.readAll(), QByteArray("season data"));
}

TEST(FirstInitialisation, BadNamesTouchNothing)
{
    LoginData data;
    // This marker file shows that a refused name deletes nothing in dataDir.
    QFile keep(data.dataDir + QStringLiteral("keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    for (const char* user : { "..", ".", "../..", "a/b" }) {
        LoginValues v = data.values();
        v.userName = QString::fromLatin1(user);
        EXPECT_FALSE(PrepareFirstInitFolders(v).isEmpty()) << user;
    }
    EXPECT_TRUE(exists(data.dataDir + QStringLiteral("keep.txt")));
    EXPECT_TRUE(exists(data.dataDir + fileNames::kProvinceList));
    // No province folder was created, so refused names are rejected before any folder is made.
    EXPECT_FALSE(exists(data.dataDir + QStringLiteral("beijing")));
}

TEST(ProvinceListFile, ChangesOneRowAndKeepsTheRest)
{
    LoginData data;
    const QString file = data.dataDir + fileNames::kProvinceList;
    const ProvinceList before = ProvinceList::Load(file);
    ASSERT_GT(before.rows().size(), 2u);
    // The lookup is by pinyin; the row found is used as the index into the list again after
    // saving.
    const int beijing = before.indexOfPinyin(QStringLiteral("BeiJing"));
    ASSERT_GE(beijing, 0);
    EXPECT_EQ(before.rows()[size_t(beijing)].SSMC, QStringLiteral("北京"));

    // SaveServer sets the two server addresses and ports of the row with code "11"; SaveUserName
    // sets YHM in the same row.
    ProvinceList::SaveServer(file, QStringLiteral("11"), QStringLiteral("office.example"), QStringLiteral("9500"),
        QStringLiteral("web.example"), QStringLiteral("80"));
    ProvinceList::SaveUserName(file, QStringLiteral("11"), QStringLiteral("leader1"));
    const ProvinceList after = ProvinceList::Load(file);
    // The row count stays the same, so the saved index still points to the same province.
    ASSERT_EQ(after.rows().size(), before.rows().size());
    const ProvinceRow& row = after.rows()[size_t(beijing)];
    EXPECT_EQ(row.FWQDZ, QStringLiteral("office.example"));
    EXPECT_EQ(row.FWQDKH, QStringLiteral("9500"));
    EXPECT_EQ(row.ZYDZ, QStringLiteral("web.example"));
    EXPECT_EQ(row.ZYDKH, QStringLiteral("80"));
    EXPECT_EQ(row.YHM, QStringLiteral("leader1"));
    // Every other row keeps its server address.
    for (size_t i = 0; i < after.rows().size(); ++i) {
        if (int(i) != beijing) {
            EXPECT_EQ(after.rows()[i].FWQDZ, before.rows()[i].FWQDZ);
        }
    }

    // An unknown province code and a missing file both throw rather than failing silently.
    EXPECT_THROW(ProvinceList::SaveUserName(file, QStringLiteral("99"), QStringLiteral("x")), std::exception);
    EXPECT_THROW(ProvinceList::Load(data.dataDir + QStringLiteral("missing.adtg")), std::exception);
}

TEST(NormalStartOrder, StepsRunInOrderAndAFailureEndsThem)
{
    QStringList ran;
    // step builds a recorded step that returns a result, and plain builds a recorded step with no
    // result; the order of names in ran shows the call order.
    auto step = [&ran](const char* name, bool result = true) {
        return [&ran, name, result] {
            ran << QString::fromLatin1(name);
            return result;
        };
    };
    auto plain = [&ran](const char* name) { return [&ran, name] { ran << QString::fromLatin1(name); }; };
    NormalStartSteps steps;
    steps.openUnivConn = step("open");
    steps.openSession = step("session");
    steps.prepareMail = plain("mail");
    steps.startLeaderServer = plain("leader");
    steps.initialDownloadAfterLogin = plain("download");
    steps.setQueryTimer = plain("timer");
    steps.dockStatePanel = plain("dock");
    steps.setDataReady = plain("ready");
    steps.defaultPcDm = [] { return QStringLiteral("1"); };
    steps.changeBatch = [&ran](const QString& pc) { ran << QStringLiteral("batch:") + pc; };

    // With both flags true, every step runs, ending with the batch that defaultPcDm returns.
    EXPECT_TRUE(RunNormalStart(steps, true, true));
    EXPECT_EQ(ran.join(QLatin1Char(',')), QStringLiteral("open,session,mail,leader,download,timer,dock,ready,batch:1"));

    ran.clear();
    EXPECT_TRUE(RunNormalStart(steps, false, false)); // no leader server; offline: empty batch
    EXPECT_EQ(ran.join(QLatin1Char(',')), QStringLiteral("open,session,mail,download,timer,dock,ready,batch:"));

    ran.clear();
    // When the session step fails, RunNormalStart returns false and none of the later steps run.
    steps.openSession = step("session", false);
    EXPECT_FALSE(RunNormalStart(steps, true, true));
    EXPECT_EQ(ran.join(QLatin1Char(',')), QStringLiteral("open,session"));
}

TEST(InstanceGuard, ReleasedGuardLetsTheNextInstanceIn)
{
    QTemporaryDir locks;
    // Pointing the lock directory at a temporary folder keeps this test's lock files away from any
    // other run.
    qputenv("ZELMAR_LOCK_DIR", QFile::encodeName(locks.path()));
    // Including the process ID in the name keeps parallel test runs from sharing a lock.
    const QString name = QStringLiteral("KVMUTEX_UNIQUE") + QString::number(QCoreApplication::applicationPid());
    ASSERT_TRUE(acquireInstanceGuard(name));
    // Another process tries the same lock file without waiting.
    auto otherProcessGets = [&name] {
        const QByteArray path = QFile::encodeName(QDir(lockDirectory()).filePath(lockFileName(name)));
        const pid_t child = fork();
        if (child == 0) {
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0600);
            // The struct is zero-initialised, so l_start and l_len are 0, which covers the whole
            // file.
            struct flock whole { };
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            _exit(fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &whole) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // The lock only counts as taken if the child exited normally with status 0.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    // While the guard is held the child fails; after release it succeeds. The child's own lock
    // goes away when it exits and its descriptor closes.
    EXPECT_FALSE(otherProcessGets());
    releaseInstanceGuard(name);
    EXPECT_TRUE(otherProcessGets());
    releaseInstanceGuard(name); // twice: nothing
}
