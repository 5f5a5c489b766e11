#include "common/zip_archive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

using namespace zelmar;

namespace {

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every entry below `dir`, relative and sorted; links reported as "name@".
QStringList tree(const QString& dir)
{
    QStringList entries;
    QDirIterator it(
        dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries << QDir(dir).relativeFilePath(it.filePath()) + (it.fileInfo().isSymLink() ? "@" : "");
    }
    entries.sort();
    return entries;
}

struct Entry {
    QByteArray name; // raw bytes as stored
    QByteArray data;
    zip_flags_t encoding = ZIP_FL_ENC_UTF_8;
    zip_uint32_t unixMode = 0; // file type and permissions, 0 for none
    bool store = false;
};

// Builds an archive exactly as listed, names and attributes included, bypassing every check
// the code under test makes.
void makeZip(const QString& path, const QList<Entry>& entries)
{
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    for (const Entry& e : entries) {
        // The buffer lives in the entry list until zip_close below.
        zip_source_t* src = zip_source_buffer(za, e.data.constData(), e.data.size(), 0);
        ASSERT_NE(src, nullptr);
        const zip_int64_t index = zip_file_add(za, e.name.constData(), src, e.encoding);
        ASSERT_GE(index, 0) << zip_strerror(za);
        if (e.unixMode)
            zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, e.unixMode << 16);
        if (e.store)
            zip_set_file_compression(za, index, ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(za), 0);
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xff);
    return b;
}

quint16 le16At(const QByteArray& b, qsizetype at)
{
    return quint16(quint8(b.at(at))) | quint16(quint8(b.at(at + 1))) << 8;
}

// Rewrites the uncompressed size of member `name` in both its local header and the central
// directory, so that no consistency check can tell the lie.
QByteArray withDeclaredSize(QByteArray zip, const QByteArray& name, quint32 size)
{
    struct Header {
        const char* signature;
        int nameLengthAt, nameAt, sizeAt;
    };
    for (const Header h : { Header { "PK\x03\x04", 26, 30, 22 }, Header { "PK\x01\x02", 28, 46, 24 } }) {
        for (qsizetype at = 0; (at = zip.indexOf(h.signature, at)) >= 0; at += 4) {
            if (zip.mid(at + h.nameAt, le16At(zip, at + h.nameLengthAt)) == name)
                zip.replace(at + h.sizeAt, 4, le32(size));
        }
    }
    return zip;
}

class ZipTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // A fresh target folder beside the archives.
    QString target(const QString& name = "out")
    {
        QDir().mkpath(path(name));
        return path(name);
    }
    QTemporaryDir m_dir;
};

TEST_F(ZipTest, RoundTripOfAFolder)
{
    const QString src = path("src");
    writeFile(src + "/BMK.adtg", QByteArray(70000, 'b'));
    writeFile(src + "/张三.txt", "中文");
    writeFile(src + "/.hidden", "h");
    writeFile(src + "/empty.adtg", "");
    writeFile(src + "/sub/ignored.adtg", "folders are not packed");
    ASSERT_TRUE(QFile::link(src + "/BMK.adtg", src + "/link.adtg"));

    QDir().mkpath(path("Upload"));
    ASSERT_EQ(ZipDirectory(path("Upload/Pack_A.ZIP"), src), 0);
    // Only the last component is lower-cased.
    EXPECT_TRUE(QFileInfo::exists(path("Upload/pack_a.zip")));
    EXPECT_FALSE(QFileInfo::exists(path("Upload/Pack_A.ZIP")));
    EXPECT_EQ(zipArchivePath(path("Upload/Pack_A.ZIP")), path("Upload/pack_a.zip"));

    const auto members = listArchive(path("Upload/pack_a.zip"));
    ASSERT_TRUE(members.has_value());
    QStringList names;
    for (const ZipMemberInfo& m : *members) {
        names << m.name;
        if (m.name == "BMK.adtg") {
            EXPECT_EQ(m.size, 70000);
        }
    }
    names.sort();
    EXPECT_EQ(names, QStringList({ ".hidden", "BMK.adtg", "empty.adtg", "张三.txt" }));

    const QString out = target();
    ASSERT_EQ(UnzipArchive(path("Upload/pack_a.zip"), out, "bmk.adtg;张三.txt;.hidden;EMPTY.adtg", 0), 0);
    EXPECT_EQ(tree(out), QStringList({ ".hidden", "BMK.adtg", "empty.adtg", "张三.txt" }));
    EXPECT_EQ(readFile(out + "/BMK.adtg"), QByteArray(70000, 'b'));
    EXPECT_EQ(readFile(out + "/张三.txt"), "中文");
}

TEST_F(ZipTest, ExtendingAnArchiveReplacesSameNamedMembersAndSkipsItself)
{
    const QString src = path("src");
    writeFile(src + "/a.adtg", "first");
    writeFile(src + "/b.adtg", "kept");
    // The archive lies inside the folder it packs, and is packed twice.
    ASSERT_EQ(ZipDirectory(src + "/pkg.zip", src), 0);
    QFile::remove(src + "/b.adtg");
    QFile::remove(src + "/a.adtg");
    writeFile(src + "/A.ADTG", "second");
    ASSERT_EQ(ZipDirectory(src + "/pkg.zip", src), 0);

    const auto members = listArchive(src + "/pkg.zip");
    ASSERT_TRUE(members.has_value());
    QStringList names;
    for (const ZipMemberInfo& m : *members)
        names << m.name;
    names.sort();
    EXPECT_EQ(names, QStringList({ "A.ADTG", "b.adtg" }));

    const QString out = target();
    ASSERT_EQ(UnzipArchive(src + "/pkg.zip", out, "a.adtg;b.adtg", 0), 0);
    EXPECT_EQ(readFile(out + "/A.ADTG"), "second");
    EXPECT_EQ(readFile(out + "/b.adtg"), "kept");
}

TEST_F(ZipTest, ZipDirectoryFailuresGiveTwoAndKeepTheOldArchive)
{
    const QString src = path("src");
    writeFile(src + "/a.adtg", "a");
    EXPECT_EQ(ZipDirectory(path("x.zip"), path("missing")), 2);
    EXPECT_FALSE(QFileInfo::exists(path("x.zip")));
    EXPECT_EQ(ZipDirectory(path("x.7z"), src), 2);
    QDir().mkpath(path("folder.zip"));
    EXPECT_EQ(ZipDirectory(path("folder.zip"), src), 2);

    writeFile(path("broken.zip"), "not a zip at all, but something the user needs");
    EXPECT_EQ(ZipDirectory(path("broken.zip"), src), 2);
    EXPECT_EQ(readFile(path("broken.zip")), "not a zip at all, but something the user needs");

    // An empty folder still gives an archive, with no members.
    QDir().mkpath(path("empty"));
    ASSERT_EQ(ZipDirectory(path("empty.zip"), path("empty")), 0);
    const auto members = listArchive(path("empty.zip"));
    ASSERT_TRUE(members.has_value());
    EXPECT_TRUE(members->isEmpty());
    EXPECT_EQ(UnzipArchive(path("empty.zip"), target(), "", 0), 0);
}

TEST_F(ZipTest, ResultCodes)
{
    makeZip(path("two.zip"), { { "BMK.adtg", QByteArray(100, 'x') }, { "JLK.adtg", "j" } });
    writeFile(path("garbage.zip"), "PK\x03\x04 this is no archive");
    writeFile(path("zero.zip"), "");
    const QString out = target();

    struct Case {
        const char* what;
        QString archive;
        QString target;
        QString expected;
        qint64 max;
        int code;
    };
    const Case cases[] = {
        { "no archive", path("none.zip"), out, "", 0, 1 },
        { "no target", path("two.zip"), path("nowhere"), "", 0, 2 },
        { "target is a file", path("two.zip"), path("garbage.zip"), "", 0, 2 },
        { "not a zip", path("garbage.zip"), out, "", 0, 3 },
        { "zero bytes", path("zero.zip"), out, "", 0, 3 },
        { "names differ", path("two.zip"), out, "BMK.adtg;TJK.adtg", 0, 6 },
        { "too large", path("two.zip"), out, "BMK.adtg;JLK.adtg", 99, 7 },
        { "size test before list test", path("two.zip"), out, "other.adtg", 99, 7 },
        { "limit equal to size", path("two.zip"), out, "BMK.adtg;JLK.adtg", 100, 0 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UnzipArchive(c.archive, c.target, c.expected, c.max), c.code) << c.what;
        if (c.code != 0) {
            EXPECT_TRUE(tree(out).isEmpty()) << c.what;
        }
    }
    for (int code : { 0, 1, 2, 3, 6, 7 })
        EXPECT_NE(zipResultText(code), zipResultText(-1)) << code;
}

TEST_F(ZipTest, ExpectedMemberList)
{
    makeZip(path("two.zip"), { { "BMK.adtg", "b" }, { "JLK.adtg", "j" } });
    struct Case {
        const char* list;
        int code;
    };
    const Case cases[] = {
        { "BMK.adtg;JLK.adtg", 0 }, { "bmk.ADTG;Jlk.Adtg", 0 }, // case ignored
        { "JLK.adtg  ;;BMK.adtg\t; ;", 0 }, // right-trimmed, empty names dropped
        { "BMK.adtg;JLK.adtg;jlk.adtg", 0 }, // duplicates count once
        { "", 0 }, // no list, no name test
        { ";; ;", 0 }, // names nothing: no test either
        { "BMK.adtg", 6 }, // one member more than the list
        { "BMK.adtg;JLK.adtg;TJK.adtg", 6 }, // one less
        { " BMK.adtg;JLK.adtg", 6 }, // only the right side is trimmed
        { "BMK.adtg;TJK.adtg", 6 }, // same count, other name
    };
    for (const Case& c : cases) {
        const QString out = target(QStringLiteral("out%1").arg(&c - cases));
        EXPECT_EQ(UnzipArchive(path("two.zip"), out, QString::fromUtf8(c.list), 0), c.code) << c.list;
        EXPECT_EQ(tree(out).size(), c.code == 0 ? 2 : 0) << c.list;
    }
}

TEST_F(ZipTest, DuplicateMembersAreRefused)
{
    // Two members of one name: libzip will not write that, so rename one in the bytes.
    makeZip(path("dup.zip"), { { "A.adtg", "first" }, { "B.adtg", "second" } });
    QByteArray bytes = readFile(path("dup.zip"));
    bytes.replace("B.adtg", "A.adtg");
    writeFile(path("dup.zip"), bytes);
    // The count matches a two-name list, yet B is missing.
    EXPECT_EQ(UnzipArchive(path("dup.zip"), target("o1"), "A.adtg;B.adtg", 0), 6);
    EXPECT_EQ(UnzipArchive(path("dup.zip"), target("o2"), "A.adtg", 0), 6);
    // Without a list the second copy would silently replace the first.
    EXPECT_EQ(UnzipArchive(path("dup.zip"), target("o3"), "", 0), 3);

    makeZip(path("case.zip"), { { "A.adtg", "first" }, { "a.ADTG", "second" } });
    EXPECT_EQ(UnzipArchive(path("case.zip"), target("o4"), "a.adtg;b.adtg", 0), 6);
    EXPECT_EQ(UnzipArchive(path("case.zip"), target("o5"), "", 0), 3);
    for (const char* o : { "o1", "o2", "o3", "o4", "o5" })
        EXPECT_TRUE(tree(path(o)).isEmpty()) << o;
}

TEST_F(ZipTest, UnpackedBytesAreCountedWhateverTheHeaderSays)
{
    // 200 KB of zeros deflate to a few hundred bytes; the headers then claim 100 bytes.
    makeZip(path("honest.zip"), { { "ok.adtg", "fine" }, { "bomb.adtg", QByteArray(200000, '\0') } });
    writeFile(path("liar.zip"), withDeclaredSize(readFile(path("honest.zip")), "bomb.adtg", 100));
    const auto members = listArchive(path("liar.zip"));
    ASSERT_TRUE(members.has_value());
    ASSERT_EQ(members->size(), 2);
    EXPECT_EQ(members->at(1).size, 100);

    const QString out = target();
    writeFile(out + "/bomb.adtg", "previous");
    EXPECT_EQ(UnzipArchive(path("liar.zip"), out, "", 1000), 7);
    // No partial member, the earlier member not moved in, the old file untouched.
    EXPECT_EQ(tree(out), QStringList({ "bomb.adtg" }));
    EXPECT_EQ(readFile(out + "/bomb.adtg"), "previous");
    // Without a limit the lie is still caught, as a damaged archive.
    EXPECT_EQ(UnzipArchive(path("liar.zip"), out, "", 0), 3);
    EXPECT_EQ(tree(out), QStringList({ "bomb.adtg" }));

    // A declared size beyond the hard cap is refused even when the caller sets no limit.
    makeZip(path("small.zip"), { { "big.adtg", "tiny", ZIP_FL_ENC_UTF_8, 0, true } });
    writeFile(path("huge.zip"), withDeclaredSize(readFile(path("small.zip")), "big.adtg", 0xF0000000u));
    EXPECT_EQ(UnzipArchive(path("huge.zip"), out, "", 0), 7);
    EXPECT_EQ(UnzipArchive(path("huge.zip"), out, "", kZipHardMemberLimit * 4), 7);
}

TEST_F(ZipTest, MembersLeavingTheTargetAreRefusedAndNothingIsExtracted)
{
    const char* names[] = { "../x", "/abs", "C:\\x", "C:x", "a\\..\\..\\x", "a/../../x", "./x", "a//b", "\\\\srv\\x",
        "tab\tx", "..", "a/b/.." };
    int n = 0;
    for (const char* name : names) {
        const QString zip = path(QStringLiteral("slip%1.zip").arg(n));
        makeZip(zip, { { "good.adtg", "g" }, { QByteArray(name), "evil" } });
        const QString out = target(QStringLiteral("base%1/out").arg(n));
        EXPECT_EQ(UnzipArchive(zip, out, "", 0), 3) << name;
        EXPECT_EQ(UnzipArchive(zip, out, QStringLiteral("good.adtg;") + QString::fromUtf8(name), 0), 3) << name;
        EXPECT_EQ(tree(path(QStringLiteral("base%1").arg(n))), QStringList({ "out" })) << name;
        ++n;
    }
}

TEST_F(ZipTest, LinksAndSpecialEntriesAreRefused)
{
    const zip_uint32_t kinds[] = { S_IFLNK | 0777, S_IFIFO | 0644, S_IFCHR | 0644 };
    for (const zip_uint32_t mode : kinds) {
        makeZip(path("special.zip"), { { "good.adtg", "g" }, { "link", "/etc/passwd", ZIP_FL_ENC_UTF_8, mode } });
        const QString out = target(QStringLiteral("out%1").arg(mode));
        EXPECT_EQ(UnzipArchive(path("special.zip"), out, "", 0), 3) << mode;
        EXPECT_TRUE(tree(out).isEmpty()) << mode;
    }
    // Plain Unix files and folders are fine.
    makeZip(path("plain.zip"),
        { { "dir/", "", ZIP_FL_ENC_UTF_8, S_IFDIR | 0755 }, { "dir/f.adtg", "f", ZIP_FL_ENC_UTF_8, S_IFREG | 0644 } });
    const QString out = target("plain");
    EXPECT_EQ(UnzipArchive(path("plain.zip"), out, "dir/f.adtg", 0), 0);
    EXPECT_EQ(tree(out), QStringList({ "dir", "dir/f.adtg" }));
}

TEST_F(ZipTest, LinksInTheTargetAreNeverFollowed)
{
    const QString outside = target("outside");
    const QString out = target();
    ASSERT_TRUE(QFile::link(outside, out + "/sub"));
    makeZip(path("sub.zip"), { { "sub/x.adtg", "x" } });
    EXPECT_EQ(UnzipArchive(path("sub.zip"), out, "", 0), 3);
    EXPECT_TRUE(tree(outside).isEmpty());

    // A link where a member file lands is replaced, not written through.
    writeFile(outside + "/victim", "safe");
    ASSERT_TRUE(QFile::link(outside + "/victim", out + "/v.adtg"));
    makeZip(path("v.zip"), { { "v.adtg", "new" } });
    EXPECT_EQ(UnzipArchive(path("v.zip"), out, "", 0), 0);
    EXPECT_EQ(readFile(outside + "/victim"), "safe");
    EXPECT_FALSE(QFileInfo(out + "/v.adtg").isSymLink());
    EXPECT_EQ(readFile(out + "/v.adtg"), "new");
}

TEST_F(ZipTest, WindowsNamesBackslashesAndGbk)
{
    // "张三.adtg" in GBK, no UTF-8 flag; "李四.adtg" in UTF-8 with the flag.
    makeZip(path("win.zip"),
        { { "\xd5\xc5\xc8\xfd.adtg", "gbk", ZIP_FL_ENC_CP437 }, { "李四.adtg", "utf8" },
            { "KSZP\\2012\\a.jpg", "img", ZIP_FL_ENC_CP437 } });
    const auto members = listArchive(path("win.zip"));
    ASSERT_TRUE(members.has_value());
    ASSERT_EQ(members->size(), 3);
    EXPECT_EQ(members->at(0).name, QString::fromUtf8("张三.adtg"));
    EXPECT_EQ(members->at(2).name, "KSZP/2012/a.jpg");

    const QString out = target();
    QDir().mkpath(out + "/kszp"); // an existing folder in other letter case is reused
    writeFile(out + "/李四.ADTG", "old");
    ASSERT_EQ(UnzipArchive(path("win.zip"), out, QString::fromUtf8("张三.adtg;李四.adtg;kszp\\2012\\A.JPG"), 0), 0);
    EXPECT_EQ(tree(out), QStringList({ "kszp", "kszp/2012", "kszp/2012/a.jpg", "张三.adtg", "李四.ADTG" }));
    EXPECT_EQ(readFile(out + "/张三.adtg"), "gbk");
    EXPECT_EQ(readFile(out + "/李四.ADTG"), "utf8");
}

TEST_F(ZipTest, FileAndFolderOfOneNameAreRefused)
{
    makeZip(path("clash.zip"), { { "a", "file" }, { "A/b", "inside" } });
    EXPECT_EQ(UnzipArchive(path("clash.zip"), target("o1"), "", 0), 3);
    const QString out = target("o2");
    QDir().mkpath(out + "/x.adtg");
    makeZip(path("onto.zip"), { { "x.adtg", "file onto a folder" } });
    EXPECT_EQ(UnzipArchive(path("onto.zip"), out, "", 0), 3);
    EXPECT_TRUE(tree(path("o1")).isEmpty());
    EXPECT_EQ(tree(out), QStringList({ "x.adtg" }));
}

TEST_F(ZipTest, ListArchiveRefusesWhatIsNoArchive)
{
    writeFile(path("text.zip"), "hello");
    EXPECT_FALSE(listArchive(path("text.zip")).has_value());
    EXPECT_FALSE(listArchive(path("missing.zip")).has_value());
}

TEST_F(ZipTest, RemoveDirectoryTreeRemovesContentButNeverFollowsLinks)
{
    const QString keep = target("keep");
    writeFile(keep + "/precious", "p");
    const QString doomed = path("doomed");
    writeFile(doomed + "/a/b/c.adtg", "c");
    writeFile(doomed + "/.hidden", "h");
    ASSERT_TRUE(QFile::link(keep, doomed + "/a/link"));
    EXPECT_TRUE(RemoveDirectoryTree(doomed, m_dir.path()));
    EXPECT_FALSE(QFileInfo::exists(doomed));
    EXPECT_EQ(readFile(keep + "/precious"), "p");

    // A link given as the folder goes, its target stays.
    ASSERT_TRUE(QFile::link(keep, path("keeplink")));
    RemoveDirectoryTree(path("keeplink"), m_dir.path());
    EXPECT_FALSE(QFileInfo(path("keeplink")).isSymLink());
    EXPECT_EQ(readFile(keep + "/precious"), "p");

    RemoveDirectoryTree(path("never-existed"), m_dir.path()); // errors are ignored
}

TEST_F(ZipTest, RemoveDirectoryTreeRefusesHomeAndAbove)
{
    const QByteArray oldHome = qgetenv("HOME");
    const QString home = path("people/me");
    writeFile(home + "/file", "f");
    qputenv("HOME", QFile::encodeName(home));
    for (const QString& dir :
        { QString(), QString("  "), home, home + "/", home + "/../me", path("people"), m_dir.path(), QString("/") })
        EXPECT_FALSE(RemoveDirectoryTree(dir, QStringLiteral("/"))) << dir.toStdString();
    qputenv("HOME", oldHome);
    EXPECT_EQ(readFile(home + "/file"), "f");
}

// A folder named by package content ("tdd_" + codes) must never reach outside the folder the
// caller works in, whether by ".." in its name or by a link on the way.
TEST_F(ZipTest, RemoveDirectoryTreeStaysInsideItsDataFolder)
{
    const QString data = target("data");
    const QString outside = target("outside");
    writeFile(outside + "/user-file", "mine");
    writeFile(path("beside/user-file"), "mine");
    ASSERT_TRUE(QFile::link(outside, data + "/link"));
    struct Case {
        const char* name;
        QString directory;
    };
    const Case refused[] = {
        { "dot-dot out of the data folder", data + "/tdd_../../../outside" },
        { "dot-dot in the middle", data + "/tdd_1/../../beside" },
        { "the data folder itself", data },
        { "the data folder with a slash", data + "/" },
        { "a folder beside it", path("outside") },
        { "its parent", m_dir.path() },
        { "through a link inside it", data + "/link/sub" },
    };
    writeFile(outside + "/sub/file", "mine");
    for (const Case& c : refused) {
        EXPECT_FALSE(RemoveDirectoryTree(c.directory, data)) << c.name;
        EXPECT_EQ(readFile(outside + "/user-file"), "mine") << c.name;
        EXPECT_EQ(readFile(outside + "/sub/file"), "mine") << c.name;
        EXPECT_EQ(readFile(path("beside/user-file")), "mine") << c.name;
        EXPECT_TRUE(QFileInfo(data).isDir()) << c.name;
    }
    EXPECT_FALSE(RemoveDirectoryTree(data + "/x", QString())) << "no data folder given";

    // Inside, it works as before: the folder goes, a link in it is removed, not followed.
    writeFile(data + "/tdd_1(0031)/BMK.adtg", "b");
    EXPECT_TRUE(RemoveDirectoryTree(data + "/tdd_1(0031)", data));
    EXPECT_FALSE(QFileInfo::exists(data + "/tdd_1(0031)"));
    EXPECT_TRUE(RemoveDirectoryTree(data + "/link", data));
    EXPECT_FALSE(QFileInfo(data + "/link").isSymLink());
    EXPECT_EQ(readFile(outside + "/user-file"), "mine");
}

// A package holds exactly its members: a folder entry is one the list does not name.
TEST_F(ZipTest, FolderEntriesAreExtraMembers)
{
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(path("dir.zip")).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    for (const char* name : { "BMK.adtg", "JLK.adtg" })
        ASSERT_GE(zip_file_add(za, name, zip_source_buffer(za, "x", 1, 0), 0), 0);
    ASSERT_GE(zip_dir_add(za, "extra", 0), 0);
    ASSERT_EQ(zip_close(za), 0);

    const QString refusedOut = target("refused");
    EXPECT_EQ(UnzipArchive(path("dir.zip"), refusedOut, "BMK.adtg;JLK.adtg", 0), kZipMembersDiffer);
    EXPECT_EQ(UnzipArchive(path("dir.zip"), refusedOut, "BMK.adtg;JLK.adtg;extra", 0), kZipMembersDiffer);
    EXPECT_EQ(tree(refusedOut), QStringList());
    // The folder of a listed member is no extra member: it is made for that member anyway.
    makeZip(path("nested.zip"), { { "extra/", "", ZIP_FL_ENC_UTF_8, S_IFDIR | 0755 }, { "extra/BMK.adtg", "b" } });
    EXPECT_EQ(UnzipArchive(path("nested.zip"), target("nested"), "extra/BMK.adtg", 0), kZipOk);
    // Without a list there is no name test: the folder is unpacked as before.
    const QString open = target("open");
    EXPECT_EQ(UnzipArchive(path("dir.zip"), open, QString(), 0), kZipOk);
    EXPECT_EQ(tree(open), QStringList({ "BMK.adtg", "JLK.adtg", "extra" }));
}

} // namespace
