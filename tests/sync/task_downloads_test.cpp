// The shared downloads (an examinee's image, an examinee's full preference list) and the
// worker's idle image prefetch from the image download list.

#include "common/database.h"
#include "common/recordset_file.h"
#include "common/workspace.h"
#include "common/zip_archive.h"
#include "fake_relvox.h"
#include "sync/task/examinee_downloads.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using zelmar::testing::FakeRelvox;

namespace zelmar {
namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Parent folders are created first. An ASSERT failure inside this void helper returns only
    // from the helper.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every file below `dir`, relative, sorted.
QStringList filesBelow(const QString& dir)
{
    QStringList files;
    // Hidden files are included so that any leftover temporary shows up. Paths are relative and
    // sorted so they compare to literal lists.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Each test gets a temporary folder with an empty Download folder, and a FakeRelvox that records
// every call as a '|'-joined string.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_download = m_dir.filePath(QStringLiteral("Download"));
        QDir().mkpath(m_download);
    }

    ImageDownloadResult image(int kind, const QString& ksh)
    {
        // Kind 0 maps to folder BMB, 1 to TJB and 3 to KSZP, as the tests below show; 4 and -1 are
        // refused.
        return DownloadExamineeImage(m_link, 7, QStringLiteral("testprov"), m_download, kind, ksh);
    }

    QTemporaryDir m_dir;
    QString m_download;
    FakeRelvox m_link;
};

TEST_F(DownloadTest, ImageOnDiskIsReturnedWithoutTheOffice)
{
    // A file already in kind 3's folder is found despite its upper-case .JPG extension.
    writeFile(m_download + QStringLiteral("/KSZP/123456.JPG"), "old");
    const ImageDownloadResult result = image(3, QStringLiteral("123456"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.fileName, m_download + QStringLiteral("/KSZP/123456.JPG"));
    EXPECT_TRUE(m_link.calls().isEmpty());
}

TEST_F(DownloadTest, FetchedImageIsMovedIntoItsKindFolder)
{
    const ImageDownloadResult result = image(1, QStringLiteral("123456"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.fileName, m_download + QStringLiteral("/TJB/123456.jpg"));
    EXPECT_EQ(filesBelow(m_download), QStringList { "TJB/123456.jpg" });
    ASSERT_EQ(m_link.calls().size(), 1);
    // The office is asked to write TMP_<ksh> inside the kind's folder. On success that temporary
    // file is renamed with the reported extension, here .jpg.
    EXPECT_EQ(m_link.calls().at(0), "LoadPhoto|7|123456|" + m_download + "/TJB/TMP_123456|1");
}

TEST_F(DownloadTest, FailedImageDownloadsLeaveNoTemporaryFile)
{
    struct Case {
        const char* name;
        relvox::Status scripted;
        QString extension;
        bool targetIsFolder;
        relvox::Status expected;
    };
    // Four cases: a broken transfer passes its status through. An extension leading out of the
    // folder, or an empty one, is a bad reply. A folder already standing at the target name makes
    // the move fail locally.
    const Case cases[] = {
        { "transfer broken", relvox::kErrConnectionLost, ".jpg", false, relvox::kErrConnectionLost },
        { "extension leaves the folder", relvox::kOk, "/../../x", false, kDownloadBadReply },
        { "empty extension", relvox::kOk, "", false, kDownloadBadReply },
        { "move fails", relvox::kOk, ".jpg", true, kDownloadLocalFailure },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // BMB is cleared before each case so that files from the previous case cannot affect
        // filesBelow.
        RemoveDirectoryTree(m_download + QStringLiteral("/BMB"), m_download);
        if (c.targetIsFolder)
            writeFile(m_download + QStringLiteral("/BMB/555.jpg/inside"), "x");
        m_link.script(QStringLiteral("LoadPhoto"), { c.scripted });
        // The hook writes a partial temporary file and reports the case's extension, so the
        // cleanup after each failure has a file to remove.
        m_link.onLoadPhoto = [&c](const QString&, const QString& file, int, QString* extension) {
            writeFile(file, "partial");
            *extension = c.extension;
            return relvox::kOk;
        };
        if (c.scripted != relvox::kOk) // the office wrote part of the file, then failed
            writeFile(m_download + QStringLiteral("/BMB/TMP_555"), "partial");
        const ImageDownloadResult result = image(0, QStringLiteral("555"));
        EXPECT_EQ(result.status, c.expected);
        EXPECT_TRUE(result.fileName.isEmpty());
        // No case may leave the temporary file. Only the folder planted at the target survives in
        // the move-failure case.
        EXPECT_EQ(filesBelow(m_download), c.targetIsFolder ? QStringList { "BMB/555.jpg/inside" } : QStringList());
    }
}

TEST_F(DownloadTest, UnsafeExamineeNumbersAndKindsNeverReachTheOffice)
{
    // An empty number, path separators, 15 characters, a space and full-width digits must each be
    // refused before any office call, for images and for preferences alike.
    for (const QString& ksh : { QString(), QStringLiteral("../x"), QStringLiteral("a/b"),
             QStringLiteral("123456789012345"), QStringLiteral("12 34"), QStringLiteral("１２") }) {
        EXPECT_NE(image(3, ksh).status, 0) << ksh.toStdString();
        EXPECT_NE(DownloadAllPreferences(
                      m_link, 7, m_dir.filePath(QStringLiteral("s.mdb")), QStringLiteral("p"), ksh, m_download),
            0);
    }
    EXPECT_NE(image(4, QStringLiteral("123")).status, 0);
    EXPECT_NE(image(-1, QStringLiteral("123")).status, 0);
    EXPECT_TRUE(m_link.calls().isEmpty());
}

// ---- all preferences -----------------------------------------------------------------------

Recordset preferenceRows(const QList<QStringList>& rows)
{
    std::vector<FieldDef> fields;
    for (const auto& [name, size] : std::initializer_list<std::pair<const char*, int>> { { "KSH", 14 }, { "PCDM", 1 },
             { "KLDM", 1 }, { "JHXZDM", 1 }, { "ZYH", 1 }, { "TDDW", 3 }, { "YXMC", 64 } }) {
        FieldDef field;
        field.name = QString::fromLatin1(name);
        field.type = FieldType::WStr;
        field.maxLength = quint32(size);
        field.flags = FieldFlag::Write | FieldFlag::Nullable;
        fields.push_back(field);
    }
    Recordset rs(std::move(fields));
    for (const QStringList& row : rows) {
        QVariantList values;
        for (const QString& v : row)
            values << v;
        rs.appendRow(values);
    }
    rs.acceptChanges();
    return rs;
}

class PreferencesTest : public DownloadTest {
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        // The shared template database comes from the program folder; without it the test is
        // skipped rather than failed.
        const QString templ = QDir(programDir()).filePath(QStringLiteral("ZelmarCUnivShare.mdb"));
        if (!QFileInfo::exists(templ))
            GTEST_SKIP() << "template database not built";
        m_share = m_dir.filePath(QStringLiteral("ZelmarCUnivShare.mdb"));
        ASSERT_TRUE(QFile::copy(templ, m_share));
        // QFile::copy keeps the source's permissions, so the copy is made owner-writable for the
        // merge to write into it.
        QFile::setPermissions(m_share, QFile::ReadOwner | QFile::WriteOwner);
    }

    // A package of the given members in a folder of its own.
    QString package(const QString& name, const QMap<QString, QByteArray>& members)
    {
        // Members are written to their own folder, which is then zipped. ZipDirectory must return
        // 0 for the package to be usable.
        const QString folder = m_dir.filePath(QStringLiteral("pkg_") + name);
        QDir().mkpath(folder);
        for (auto it = members.begin(); it != members.end(); ++it)
            writeFile(folder + QLatin1Char('/') + it.key(), it.value());
        const QString zip = m_dir.filePath(name + QStringLiteral(".zip"));
        EXPECT_EQ(ZipDirectory(zip, folder), 0);
        return zip;
    }

    relvox::Status download(const QString& ksh)
    {
        return DownloadAllPreferences(m_link, 7, m_share, QStringLiteral("testprov"), ksh, m_download);
    }

    QStringList heldRows()
    {
        Database db(m_share, Database::Mode::Shared);
        // Before the first merge the share lacks T_QBZYK, which counts as holding no rows.
        if (!db.hasTable(QStringLiteral("T_QBZYK")))
            return {};
        QStringList rows;
        Statement q(db, QStringLiteral("SELECT KSH, ZYH, YXMC FROM T_QBZYK ORDER BY KSH, ZYH"));
        while (q.step())
            rows << q.text(0) + "/" + q.text(1) + "/" + q.text(2);
        return rows;
    }

    QString m_share;
};

QByteArray adtg(const QList<QStringList>& rows)
{
    return encodeRecordset(preferenceRows(rows));
}

TEST_F(PreferencesTest, PackageIsMergedWhileAStaleFolderAndOtherExamineesAreIgnored)
{
    // Left over from an interrupted run: must not supply any row.
    writeFile(
        m_download + QStringLiteral("/QBZY_20001/Z.adtg"), adtg({ { "20001", "1", "5", "0", "9", "001", "stale" } }));
    writeFile(m_download + QStringLiteral("/QBZY_20001/old.txt"), "x");
    m_link.preferencesPackage = package(QStringLiteral("good"),
        { { QStringLiteral("Z.adtg"),
            adtg({ { "20001", "1", "5", "0", "1", "001", "甲" }, { "20001", "1", "5", "0", "2", "002", "乙" },
                { "20002", "1", "5", "0", "1", "001", "other" } }) } });

    // Only 20001's rows are merged: the package's 20002 row is skipped, and the Download folder
    // ends empty.
    EXPECT_EQ(download(QStringLiteral("20001")), 0);
    EXPECT_EQ(heldRows(), (QStringList { "20001/1/甲", "20001/2/乙" }));
    EXPECT_EQ(filesBelow(m_download), QStringList());
    EXPECT_FALSE(QFileInfo::exists(m_download + QStringLiteral("/QBZY_20001")));

    // Held now: answered without the office.
    EXPECT_EQ(download(QStringLiteral("20001")), 0);
    // A second request for an examinee already held costs no further RequestKSZY call.
    EXPECT_EQ(m_link.count(QStringLiteral("RequestKSZY")), 1);
}

TEST_F(PreferencesTest, BadPackagesAreRefusedAndLeaveNothingBehind)
{
    struct Case {
        const char* name;
        QString package; // empty: the office reports a failure
        relvox::Status expected;
    };
    const QByteArray good = adtg({ { "30001", "1", "5", "0", "1", "001", "x" } });
    const QString notZip = m_dir.filePath(QStringLiteral("garbage.zip"));
    writeFile(notZip, "not a zip archive");
    // Refused packages are those with an extra member, a member other than Z.adtg, a file that is
    // not a zip, or a member that is not a recordset, plus an office failure that passes its
    // status through. Each case first plants a stale folder, which must be gone afterwards.
    const Case cases[] = {
        { "extra member", package("extra", { { "Z.adtg", good }, { "T_YXZT.adtg", good } }), kPreferencesLoadFailed },
        { "wrong member", package("wrong", { { "Y.adtg", good } }), kPreferencesLoadFailed },
        { "not a zip", notZip, kPreferencesLoadFailed },
        { "not a recordset", package("bad", { { "Z.adtg", "garbage" } }), kPreferencesLoadFailed },
        { "office failed", QString(), relvox::kErrConnectionLost },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(m_download + QStringLiteral("/QBZY_30001/Z.adtg"), good); // stale
        m_link.preferencesPackage = c.package;
        if (c.package.isEmpty())
            m_link.script(QStringLiteral("RequestKSZY"), { relvox::kErrConnectionLost });
        EXPECT_EQ(download(QStringLiteral("30001")), c.expected);
        EXPECT_EQ(filesBelow(m_download), QStringList());
        EXPECT_EQ(heldRows(), QStringList());
    }
}

// ---- idle prefetch -------------------------------------------------------------------------

Recordset imageList(const QList<QStringList>& rows)
{
    std::vector<FieldDef> fields(3);
    fields[0].name = QStringLiteral("ksh");
    fields[0].maxLength = 14;
    fields[1].name = QStringLiteral("pcdm");
    fields[1].maxLength = 1;
    fields[2].name = QStringLiteral("zplx");
    // Only zplx is given the Integer type; the other fields keep FieldDef's default type.
    fields[2].type = FieldType::Integer;
    Recordset rs(std::move(fields));
    for (const QStringList& row : rows)
        rs.appendRow({ row.at(0), row.at(1), row.at(2).toInt() });
    rs.acceptChanges();
    return rs;
}

QStringList imageListRows(const QString& path)
{
    const Recordset rs = OpenRecordsetFile(path);
    QStringList rows;
    for (qsizetype r = 0; r < rs.rowCount(); ++r)
        rows << rs.value(r, 0).toString() + "/" + rs.value(r, 1).toString() + "/" + rs.value(r, 2).toString();
    return rows;
}

class PrefetchTest : public DownloadTest {
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        m_list = m_dir.filePath(QStringLiteral("T_KSZPHTXZKZ.adtg"));
        // Rows are number/batch/kind. Only batch 1 is current, through defaultPcDm, so D1 is never
        // fetched.
        SaveRecordsetFile(imageList({ { "A1", "1", "0" }, { "B1", "1", "1" }, { "C1", "1", "3" }, { "D1", "2", "1" },
                              { "E1", "1", "2" } }),
            m_list);
        // The characters select kinds by position: kinds 1 and 3 are on, so only B1 and C1 are
        // asked for.
        m_flags.setImageKinds(QStringLiteral("0101"));
        m_flags.setAutoDownloadImages(true);
        m_thread = std::make_unique<TAdminBgTaskThread>(m_dispatcher, environment());
        BgTaskSession session;
        // The list file lives in m_dir, the session's userDir, where the worker opens it.
        session.userDir = m_dir.path();
        session.downloadDir = m_download;
        session.provincePinyin = QStringLiteral("testprov");
        session.defaultPcDm = QStringLiteral("1");
        session.dataInitialised = true;
        m_thread->setSession(session);
    }

    BgTaskEnvironment environment()
    {
        BgTaskEnvironment env;
        env.link = &m_link;
        env.flags = &m_flags;
        return env;
    }

    NetworkFlags m_flags;
    ManualDispatcher m_dispatcher;
    QString m_list;
    std::unique_ptr<TAdminBgTaskThread> m_thread;
};

TEST_F(PrefetchTest, DownloadsSelectedKindsOfTheCurrentBatchAndRemovesTheirRows)
{
    m_flags.Online = true;
    // B1 succeeds and C1 gets kNothing. Both rows leave the list, but only B1 produces a file.
    m_link.script(QStringLiteral("LoadPhoto"), { relvox::kOk, relvox::kNothing });
    m_thread->Start();
    ASSERT_TRUE(m_link.waitCount(QStringLiteral("LoadPhoto"), 2));
    m_thread->Terminate();
    QStringList asked;
    for (const QString& call : m_link.calls())
        asked << call.section('|', 2, 2) + ":" + call.section('|', 4, 4);
    EXPECT_EQ(asked, (QStringList { "B1:1", "C1:3" }));
    EXPECT_EQ(imageListRows(m_list), (QStringList { "A1/1/0", "D1/2/1", "E1/1/2" }));
    EXPECT_EQ(filesBelow(m_download), QStringList { "TJB/B1.jpg" });
}

TEST_F(PrefetchTest, FailingDownloadKeepsTheRowAndEndsThePass)
{
    // Offline by the flag: nothing at all.
    m_thread->Start();
    // With Online false, a wake-up must not reach the office. The short sleep gives the worker
    // time to act if it wrongly would.
    m_thread->NotifyEvent();
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(m_link.calls().isEmpty());

    // The connection is lost: one attempt, every row kept.
    m_flags.Online = true;
    // A lost connection ends the pass after one attempt, and the sleep shows no retry follows. All
    // five rows stay in the list.
    m_link.script(QStringLiteral("LoadPhoto"), { relvox::kErrConnectionLost });
    m_thread->NotifyEvent();
    ASSERT_TRUE(m_link.waitCount(QStringLiteral("LoadPhoto"), 1));
    std::this_thread::sleep_for(50ms);
    m_thread->Terminate();
    EXPECT_EQ(m_link.count(QStringLiteral("LoadPhoto")), 1);
    EXPECT_EQ(imageListRows(m_list).size(), 5);
    EXPECT_EQ(filesBelow(m_download), QStringList());
}

TEST_F(PrefetchTest, RowsTheImportAppendsWhileTheListIsOpenSurviveTheSave)
{
    m_flags.Online = true;
    // The gate holds the worker inside its first LoadPhoto, with the list already read, while the
    // import below appends F1.
    m_link.gate(QStringLiteral("LoadPhoto"));
    m_thread->Start();
    ASSERT_TRUE(m_link.waitGated());
    {
        // The examinee-file import takes the image-list lock and appends to the file.
        std::lock_guard lock(KSZPHTXZKZMutex());
        Recordset rs = OpenRecordsetFile(m_list);
        rs.appendRow({ QStringLiteral("F1"), QStringLiteral("2"), 3 });
        rs.acceptChanges();
        SaveRecordsetFile(rs, m_list);
    }
    m_link.release();
    ASSERT_TRUE(m_link.waitCount(QStringLiteral("LoadPhoto"), 2));
    m_thread->Terminate();
    EXPECT_EQ(imageListRows(m_list), (QStringList { "A1/1/0", "D1/2/1", "E1/1/2", "F1/2/3" }));
}

TEST_F(PrefetchTest, ListIsSavedBeforeExamineeFilesAreRequested)
{
    m_flags.Online = true;
    // RequestData is gated so that the list file can be inspected while the examinee-file request
    // is in progress.
    m_link.gate(QStringLiteral("RequestData"));
    m_thread->Start();
    ASSERT_TRUE(m_link.waitCount(QStringLiteral("LoadPhoto"), 2));
    bool delivered = false;
    // The task runs on the worker. Its callback is delivered through the manual dispatcher, which
    // pumpUntil drives on the test thread.
    ASSERT_TRUE(m_thread->ExecBgTask(&TAdminBgTaskThread::DoRequestData, { "1", "5", "0", 0 },
        [&](const QVariantList&, const QVariantList&) { delivered = true; }));
    ASSERT_TRUE(m_link.waitGated());
    // While the office sends the files, the list on disk no longer holds the done rows.
    EXPECT_EQ(imageListRows(m_list), (QStringList { "A1/1/0", "D1/2/1", "E1/1/2" }));
    m_link.release();
    EXPECT_TRUE(m_dispatcher.pumpUntil([&] { return delivered; }, 10s));
}

} // namespace
} // namespace zelmar
