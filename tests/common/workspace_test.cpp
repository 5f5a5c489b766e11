#include "common/database.h"
#include "common/file_names.h"
#include "common/recordset_file.h"
#include "common/workspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace zelmar;

namespace {

void touch(const QString& path, const QByteArray& content = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

TEST(FileNames, ResolvesIgnoringCaseButRefusesAmbiguity)
{
    QTemporaryDir dir;
    touch(dir.filePath("T_SSZT.adtg"));
    EXPECT_EQ(resolveEntry(dir.path(), "t_sszt.adtg"), dir.filePath("T_SSZT.adtg"));
    EXPECT_EQ(resolveEntry(dir.path(), "missing.adtg"), QString());
    EXPECT_EQ(resolvePath(dir.path(), "missing.adtg"), dir.filePath("missing.adtg"));
    touch(dir.filePath("t_sszt.ADTG"));
    EXPECT_THROW(resolveEntry(dir.path(), "T_Sszt.adtg"), std::runtime_error);
    // The exact spelling always wins.
    EXPECT_EQ(resolveEntry(dir.path(), "t_sszt.ADTG"), dir.filePath("t_sszt.ADTG"));
}

TEST(FileNames, SafeEntryNames)
{
    for (const char* bad : { "", ".", "..", "a/b", "a\\b", "C:x", "tab\there" })
        EXPECT_FALSE(isSafeEntryName(QString::fromUtf8(bad))) << bad;
    for (const char* good : { "zhangsan", "张三", "a.b", "...x" })
        EXPECT_TRUE(isSafeEntryName(QString::fromUtf8(good))) << good;
}

TEST(Workspace, RoleFollowsTheServerProgramBesideTheClient)
{
    QTemporaryDir dir;
    EXPECT_EQ(detectRole(dir.path()), 0);
    touch(dir.filePath("KvsCASvr"));
    EXPECT_EQ(detectRole(dir.path()), 1);
}

TEST(Workspace, CopyTemplateMakesAWritableCopy)
{
    QTemporaryDir from, to;
    touch(from.filePath("ZelmarCCommon.mdb"), "template");
    QFile::setPermissions(from.filePath("ZelmarCCommon.mdb"), QFile::ReadOwner);
    touch(to.filePath("ZelmarCCommon.mdb"), "old");
    ASSERT_TRUE(CopyTemplateFile(from.path(), to.path(), "ZelmarCCommon.mdb"));
    QFile copy(to.filePath("ZelmarCCommon.mdb"));
    EXPECT_TRUE(copy.permissions() & QFile::WriteOwner);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("template"));
    EXPECT_FALSE(CopyTemplateFile(from.path(), to.path(), "absent.mdb"));
}

TEST(Workspace, InitDataDirSeedsOnceAndLeavesAnExistingFolderAlone)
{
    QTemporaryDir program, docs;
    for (const char* name : { "ZelmarCCommon.mdb", "t_sszt.adtg", "T_FWQSZ.ADTG" })
        touch(program.filePath(name));
    qputenv("ZELMAR_PROGRAM_DIR", program.path().toLocal8Bit());
    qputenv("ZELMAR_DOCUMENTS_DIR", docs.path().toLocal8Bit());

    Workspace ws;
    ASSERT_TRUE(ws.initDataDir(1));
    EXPECT_EQ(ws.dataDir(), docs.filePath(".ZelmarCAStorage2012") + "/");
    EXPECT_TRUE(QFile::exists(ws.dataDir() + "T_FWQSZ.ADTG"));

    Workspace plain;
    ASSERT_TRUE(plain.initDataDir(0));
    EXPECT_EQ(plain.dataDir(), docs.filePath(".ZelmarCStorage2012") + "/");
    EXPECT_TRUE(QFile::exists(plain.dataDir() + "t_sszt.adtg"));
    EXPECT_FALSE(QFile::exists(plain.dataDir() + "T_FWQSZ.ADTG"));

    // A second start copies nothing, even when a template went missing there.
    QFile::remove(plain.dataDir() + "t_sszt.adtg");
    ASSERT_TRUE(plain.initDataDir(0));
    EXPECT_FALSE(QFile::exists(plain.dataDir() + "t_sszt.adtg"));

    // A seeding that fails leaves no data folder behind, so the next start seeds again.
    QTemporaryDir docs2;
    qputenv("ZELMAR_DOCUMENTS_DIR", docs2.path().toLocal8Bit());
    QFile::remove(program.filePath("t_sszt.adtg"));
    Workspace broken;
    EXPECT_FALSE(broken.initDataDir(0));
    EXPECT_TRUE(QDir(docs2.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    qunsetenv("ZELMAR_PROGRAM_DIR");
    qunsetenv("ZELMAR_DOCUMENTS_DIR");
}

namespace {

// The permission bits other users get on an entry (0 when it is its owner's only).
int othersBits(const QString& path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0077);
}

} // namespace

// The data folder holds identity numbers, addresses and the stored office password: whatever
// the programs create there is the user's only, and a folder an older version left open to
// others is closed when it is opened.
TEST(Workspace, DataFolderIsItsUsersOnly)
{
    QTemporaryDir program, docs;
    for (const char* name : { "ZelmarCCommon.mdb", "t_sszt.adtg" })
        touch(program.filePath(name));
    QFile::setPermissions(program.filePath("t_sszt.adtg"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    qputenv("ZELMAR_PROGRAM_DIR", program.path().toLocal8Bit());
    qputenv("ZELMAR_DOCUMENTS_DIR", docs.path().toLocal8Bit());

    Workspace ws;
    ASSERT_TRUE(ws.initDataDir(0));
    const QString user = ws.dataDir() + "beijing/10001";
    ASSERT_TRUE(QDir().mkpath(user + "/Download/KSZP"));
    {
        touch(user + "/ZelmarCUniv.mdb", {}); // as a template copy leaves it, then filled by SQLite
        Database db(user + "/ZelmarCUniv.mdb");
        db.exec(QStringLiteral("CREATE TABLE t (a)"));
    }
    touch(user + "/Download/tdd.zip");
    FieldDef ksh;
    ksh.name = "KSH";
    ksh.type = FieldType::WStr;
    ksh.maxLength = 14;
    Recordset photos({ ksh });
    photos.appendRow({ QStringLiteral("24110101000001") });
    SaveRecordsetFile(photos, user + "/T_KSZPHTXZKZ.adtg"); // written aside and renamed into place
    for (const QString& path : { ws.dataDir(), ws.dataDir() + "t_sszt.adtg", ws.dataDir() + "ZelmarCCommon.mdb",
             ws.dataDir() + "beijing", user, user + "/ZelmarCUniv.mdb", user + "/Download", user + "/Download/KSZP",
             user + "/Download/tdd.zip", user + "/T_KSZPHTXZKZ.adtg" })
        EXPECT_EQ(othersBits(path), 0) << qPrintable(path);

    // A folder of an older version, open to everyone.
    const QString deep = user + "/Download/KSZP/241101.png";
    touch(deep);
    for (const QString& path : { ws.dataDir(), ws.dataDir() + "beijing", user, user + "/Download" })
        ::chmod(QFile::encodeName(path).constData(), 0755);
    for (const QString& path : { ws.dataDir() + "t_sszt.adtg", user + "/ZelmarCUniv.mdb", deep })
        ::chmod(QFile::encodeName(path).constData(), 0644);
    Workspace again;
    ASSERT_TRUE(again.initDataDir(0));
    for (const QString& path : { ws.dataDir(), ws.dataDir() + "t_sszt.adtg", ws.dataDir() + "beijing", user,
             user + "/ZelmarCUniv.mdb", user + "/Download" })
        EXPECT_EQ(othersBits(path), 0) << qPrintable(path);
    // Below the depth walked, the closed folders above keep it from others.
    EXPECT_EQ(othersBits(deep), 044);
    qunsetenv("ZELMAR_PROGRAM_DIR");
    qunsetenv("ZELMAR_DOCUMENTS_DIR");
}
