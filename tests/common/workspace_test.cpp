#include "common/file_names.h"
#include "common/workspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
