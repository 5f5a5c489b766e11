// zelmarc import on the command line: a refused package prints the package, the row and the
// reason, exits non-zero and leaves both databases as they were; a good one is imported.

#include "../store/import_fixture.h"
#include "data_folder.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>

#include <functional>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Hashes the whole file with SHA-256. The open result is not checked, so a file that cannot be
// read hashes as no bytes.
QByteArray fileDigest(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Every folder and file below `dir` with a digest of each file, the databases' journal files
// left out (the databases are compared by their rows).
QStringList treeWithDigests(const QString& dir)
{
    // Hidden and system entries are included too, so no write below the folder escapes the
    // comparison.
    QStringList entries;
    QDirIterator it(
        dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String("-wal")) || path.endsWith(QLatin1String("-shm"))
            || path.endsWith(QLatin1String("-journal")))
            continue;
        const QString relative = QDir(dir).relativeFilePath(path);
        // Folders are listed with a trailing '/', so a folder made or removed changes the list.
        // Files ending in ".mdb" are left out entirely, because the tests compare them by their
        // rows through dumpAll.
        if (it.fileInfo().isDir())
            entries << relative + QLatin1Char('/');
        else if (!relative.endsWith(QLatin1String(".mdb")))
            entries << relative + QLatin1Char(' ') + QString::fromLatin1(fileDigest(path).toHex());
    }
    // Sorted so the iterator's order does not matter when two snapshots are compared.
    entries.sort();
    return entries;
}

// The university is initialised and moved into a data folder, and nothing is imported. Each test
// makes its packages itself.
class ImportCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(uni.initialise()) << uni.log.messages.join('\n').toStdString();
        user = moveIntoDataFolder(uni, uni.path(QStringLiteral("home")));
        ASSERT_FALSE(user.isEmpty());
    }

    // `track` empty: the command takes the track from the package.
    int run(const QString& package, QString* output, const QString& track = QStringLiteral("1/5/1"))
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // The command line becomes: import <package> [--track <track>] --home <home> --user 10001.
        QStringList arguments { QStringLiteral("import"), package };
        if (!track.isEmpty())
            arguments << QStringLiteral("--track") << track;
        p.start(QStringLiteral(ZELMARC_PROGRAM),
            arguments
                + QStringList {
                    QStringLiteral("--home"), uni.path("home"), QStringLiteral("--user"), QStringLiteral("10001") });
        const bool ended = p.waitForFinished(120000);
        *output = QString::fromUtf8(p.readAll());
        // -1 stands for a timeout or a crash, so "non-zero" checks also catch a process that never
        // ended normally.
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    OfficeUniversity uni { 20 };
    QString user;
};

TEST_F(ImportCommandTest, RefusedPackagePrintsWhereAndWhyAndChangesNothing)
{
    // A valid package of five examinees. It is imported only at the end, after the refused copy.
    const QString good = uni.examineePackage(kOfficeTracks[1], 0, 5);
    ASSERT_FALSE(good.isEmpty());
    PackageEditor editor(good, uni.path(QStringLiteral("bad")));
    // Rows count from 0, so this edit of row 2 is reported as row 3 ("第 3 行"), as checked below.
    editor.setCell("BMK.adtg", 2, u"PCDM", QStringLiteral("2"));
    const QString bad = editor.pack(uni.path(QStringLiteral("bad.zip")));
    // Both the university database's rows and the shared database's bytes are captured before the
    // refused import.
    const QStringList before = uni.dumpAll();
    const QByteArray shareBefore = fileDigest(QDir(user).filePath(fileNames::kUnivShareDb));

    QString output;
    EXPECT_NE(run(bad, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("bad.zip"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[BMK.adtg 第 3 行，考生号 "))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("批次、科类或计划性质与数据包不符"))) << output.toStdString();
    EXPECT_EQ(uni.dumpAll(), before);
    EXPECT_EQ(fileDigest(QDir(user).filePath(fileNames::kUnivShareDb)), shareBefore);

    // After the refusal the same folder still takes the good package: 5 examinees added and 5 rows
    // in T_TDD.
    EXPECT_EQ(run(good, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("added 5 examinees"))) << output.toStdString();
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD")), QStringList({ "5" }));
}

// Packages made by a hostile sender, imported without --track as a user would: each refusal
// names the package and the row, member or value at fault, exits non-zero, and leaves the
// databases, the download folder and every folder around the data as they were.
TEST_F(ImportCommandTest, HostilePackagesAreRefusedAndTouchNothing)
{
    const QString good = uni.examineePackage(kOfficeTracks[1], 0, 5);
    ASSERT_FALSE(good.isEmpty());
    // Where "Download/tdd_" + the codes "../../../../x", "5", "1" would have led: a folder
    // beside the user's, holding a file of the user's own.
    const QString escaping = QStringLiteral("../../../../x51");
    QString digits;
    for (const QChar c : escaping)
        digits += QStringLiteral("%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0')).toUpper();
    const QString download = QDir(user).filePath(fileNames::kDownloadFolder);
    QDir().mkpath(download);
    // cleanPath resolves the "../" parts, so this folder lies outside the user folder, as the next
    // line asserts.
    const QString outside = QDir::cleanPath(download + "/tdd_" + escaping + "(" + digits + ")");
    ASSERT_FALSE(outside.startsWith(user));
    QDir().mkpath(outside);
    {
        // A file of the user's own. The tree snapshot below would show if any refused import
        // changed or removed it.
        QFile mine(outside + "/mine.txt");
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
        mine.write("the user's own file");
    }
    // A snowman followed by 'A', and a lone high surrogate followed by 'A'. The first four bytes
    // of each are their two UTF-16 units in the same native byte order.
    const QString snowman = QString(QChar(0x2603)) + QLatin1Char('A');
    const QString lone = QString(QChar(0xD800)) + QLatin1Char('A');

    // edit changes the unpacked package before packing. afterPacking, when set, changes the
    // archive itself. expected lists the substrings the refusal must print.
    struct Case {
        const char* name;
        std::function<void(PackageEditor&)> edit;
        std::function<void(const QString& archive)> afterPacking;
        QStringList expected;
    };
    const Case cases[] = {
        { "a track code naming a path",
            [](PackageEditor& e) { e.setCell("BMK.adtg", 0, u"PCDM", QStringLiteral("../../../../x")); }, {},
            { "[BMK.adtg 第 1 行]", "PCDM", "\"../../../../x\"" } },
        { "a file number beyond 32 bits", [](PackageEditor& e) { e.setCell("BMK.adtg", 2, u"BH", 5000000000.0); }, {},
            { "[BMK.adtg 第 3 行，考生号 ", "BH", "5000000000" } },
        { "a negative file number", [](PackageEditor& e) { e.setCell("BMK.adtg", 1, u"BH", -3.0); }, {},
            { "[BMK.adtg 第 2 行，考生号 ", "BH", "-3" } },
        { "an extra folder entry", [](PackageEditor&) {},
            [](const QString& archive) { PackageEditor::addFolderEntry(archive, "extra"); }, { "多余的成员 extra/" } },
        { "half a character in a name",
            [&](PackageEditor& e) {
                e.setCell("BMK.adtg", 1, u"XM", snowman);
                // setCell cannot store a lone surrogate, so the snowman's bytes are patched in the
                // packed table file itself.
                e.patch("BMK.adtg", QByteArray(reinterpret_cast<const char*>(snowman.utf16()), 4),
                    QByteArray(reinterpret_cast<const char*>(lone.utf16()), 4));
            },
            {}, { "[BMK.adtg]", "column \"XM\", row 2", "lone UTF-16 surrogate U+D800 at character 0" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index (0 to 4) gives each case its own work folder and archive.
        const QString name = QStringLiteral("hostile%1").arg(&c - cases);
        PackageEditor editor(good, uni.path(name));
        c.edit(editor);
        const QString archive = editor.pack(uni.path(name + ".zip"));
        // An empty std::function tests false, so cases without an archive edit skip this step.
        if (c.afterPacking)
            c.afterPacking(archive);
        const QStringList before = uni.dumpAll();
        const QByteArray shareBefore = fileDigest(QDir(user).filePath(fileNames::kUnivShareDb));
        // The whole home folder is snapshotted, not just the user folder, so a write beside it,
        // like the escaping folder, is caught.
        const QStringList treeBefore = treeWithDigests(uni.path("home"));

        QString output;
        // An empty track leaves out --track, so the track comes from the package's edited codes.
        EXPECT_NE(run(archive, &output, QString()), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QFileInfo(archive).fileName())) << output.toStdString();
        for (const QString& part : c.expected)
            EXPECT_TRUE(output.contains(part)) << part.toStdString() << " missing in " << output.toStdString();
        EXPECT_EQ(uni.dumpAll(), before);
        EXPECT_EQ(fileDigest(QDir(user).filePath(fileNames::kUnivShareDb)), shareBefore);
        EXPECT_EQ(treeWithDigests(uni.path("home")), treeBefore);
    }

    // A typed track is held to the same alphabet.
    QString output;
    const QStringList before = uni.dumpAll();
    // A typed track is refused in the same way as the package's codes: here the batch part "." is
    // reported as PCDM ".".
    EXPECT_NE(run(good, &output, QStringLiteral("./5/1")), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("PCDM \".\""))) << output.toStdString();
    EXPECT_EQ(uni.dumpAll(), before);
}

} // namespace
