// Archived forms unpacked beside themselves: RAR and ZIP archives, the hostile ones refused
// with nothing written, and an archive unpacked once only.
#include "../support/import_fixtures.h"
#include "../support/rar_writer.h"
#include "common/form_archive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelmar::testing {
namespace {

// Every entry under `dir`, relative, with file contents: what a refusal must leave alone.
QStringList tree(const QString& dir)
{
    // Each readable file adds at most its first 40 bytes, so a refusal that rewrote a file's
    // contents also changes the list. Sorting removes any dependence on directory order.
    QStringList entries;
    QDirIterator it(
        dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString entry = QDir(dir).relativeFilePath(path);
        QFile f(path);
        // Folders and files that cannot be opened are listed by name alone.
        if (QFileInfo(path).isFile() && f.open(QIODevice::ReadOnly))
            entry += QLatin1Char('=') + QString::fromLatin1(f.readAll().left(40));
        entries << entry;
    }
    entries.sort();
    return entries;
}

class FormArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The kind folder of the downloads lies one level below the folder the test watches.
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("Download/0")));
        // Archives are written here, but refusals are checked over the whole of root, so anything
        // written above this folder is caught too.
        kindDir = root.filePath(QStringLiteral("Download/0"));
    }
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(kindDir).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QTemporaryDir root;
    QString kindDir;
};

TEST_F(FormArchiveTest, ARarFormIsUnpackedOnceBesideIt)
{
    // The middle entry is a folder, with mode 0040755 and no data. The last member's name uses a
    // backslash, which must come out as a subfolder.
    const QString rar = write(QStringLiteral("24000000000001.RAR"),
        rarArchive({ { "scan1.jpg", "front" }, { "pages", {}, 0040755 }, { "pages\\scan2.png", "back" } }));
    EXPECT_TRUE(isFormArchive(rar));
    // The target folder is the archive's base name plus _files, placed next to the archive.
    EXPECT_EQ(formArchiveFolder(rar), QDir(kindDir).filePath(QStringLiteral("24000000000001_files")));
    ASSERT_EQ(UnpackFormArchive(rar), kZipOk);
    EXPECT_EQ(tree(formArchiveFolder(rar)), QStringList({ "pages", "pages/scan2.png=back", "scan1.jpg=front" }));
    // The listing includes hidden entries, so even a hidden leftover of the unpacking would show
    // here.
    EXPECT_EQ(QDir(kindDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({ "24000000000001.RAR", "24000000000001_files" })); // no staging folder left
    // Unpacked once: what the user did in the folder stays.
    QFile::remove(QDir(formArchiveFolder(rar)).filePath(QStringLiteral("scan1.jpg")));
    // The second call still reports kZipOk but restores nothing, so the user's deletion stands.
    EXPECT_EQ(UnpackFormArchive(rar), kZipOk);
    EXPECT_FALSE(QFileInfo::exists(QDir(formArchiveFolder(rar)).filePath(QStringLiteral("scan1.jpg"))));
}

TEST_F(FormArchiveTest, ZipFormsTakeTheSameWay)
{
    const QString zip = QDir(kindDir).filePath(QStringLiteral("K1.zip"));
    ASSERT_TRUE(writeZip(zip, { { QStringLiteral("a/b.png"), "png" } }));
    ASSERT_EQ(UnpackFormArchive(zip), kZipOk);
    QFile f(QDir(kindDir).filePath(QStringLiteral("K1_files/a/b.png")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("png"));
    const QString climbing = QDir(kindDir).filePath(QStringLiteral("K2.ZIP"));
    // The member name climbs two levels. The archive is refused, and not even its target folder is
    // created.
    ASSERT_TRUE(writeZip(climbing, { { QStringLiteral("../../escaped.png"), "x" } }));
    EXPECT_EQ(UnpackFormArchive(climbing), kZipFailed);
    EXPECT_FALSE(QFileInfo::exists(formArchiveFolder(climbing)));
}

TEST_F(FormArchiveTest, HostileOrDamagedArchivesLeaveNothing)
{
    QByteArray damaged = rarArchive({ { "scan.jpg", "0123456789" } });
    damaged[7 + 13 + 2 + 8] ^= 0x40; // the member's header (its size): the header's CRC no longer fits
    const QByteArray whole = rarArchive({ { "scan.jpg", "0123456789" } });
    struct Case {
        const char* name;
        QString file;
        QByteArray bytes;
        qint64 limit;
        ZipResult expected;
    };
    const Case cases[] = {
        { "climbing name", "A.rar", rarArchive({ { "../../escaped.jpg", "x" } }), 0, kZipFailed },
        { "climbing name behind a folder", "B.rar", rarArchive({ { "ok\\..\\..\\escaped.jpg", "x" } }), 0, kZipFailed },
        { "absolute name", "C.rar", rarArchive({ { "/tmp/escaped.jpg", "x" } }), 0, kZipFailed },
        { "symbolic link", "D.rar", rarArchive({ { "link", "/etc/passwd", 0120777 } }), 0, kZipFailed },
        { "names differing in case", "E.rar", rarArchive({ { "a.jpg", "1" }, { "A.JPG", "2" } }), 0, kZipFailed },
        { "a file where a folder goes", "F.rar", rarArchive({ { "a", "1" }, { "A/b.jpg", "2" } }), 0, kZipFailed },
        { "encrypted member", "G.rar", rarArchive({ { "a.jpg", "1", 0100644, -1, true } }), 0, kZipFailed },
        { "larger than the limit", "H.rar", rarArchive({ { "a.jpg", "12345" } }), 4, kZipMemberTooLarge },
        { "declared larger than the limit", "I.rar", rarArchive({ { "a.jpg", "1", 0100644, 1 << 20 } }), 1000,
            kZipMemberTooLarge },
        { "declared size lies", "J.rar", rarArchive({ { "a.jpg", "12345", 0100644, 900 } }), 0, kZipFailed },
        { "damaged member header", "K.rar", damaged, 0, kZipFailed },
        { "cut short", "L.rar", whole.left(whole.size() - 12), 0, kZipFailed },
        { "no archive at all", "M.rar", QByteArray("not a rar archive"), 0, kZipFailed },
        { "empty file", "N.rar", QByteArray(), 0, kZipFailed },
        { "other archive kind", "O.7z", rarArchive({ { "a.jpg", "1" } }), 0, kZipFailed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = write(c.file, c.bytes);
        const QStringList before = tree(root.path());
        // The whole tree under root is compared before and after each case. A failed unpack must
        // therefore remove whatever it wrote and leave the archive file untouched.
        EXPECT_EQ(UnpackFormArchive(file, c.limit > 0 ? c.limit : kFormArchiveMemberLimit), c.expected);
        EXPECT_EQ(tree(root.path()), before);
    }
    // A missing archive has its own result, distinct from kZipFailed.
    EXPECT_EQ(UnpackFormArchive(QDir(kindDir).filePath(QStringLiteral("missing.rar"))), kZipArchiveMissing);
}

} // namespace
} // namespace zelmar::testing
