/*
 * Fetches an examinee's image or full preference list over the caller's office connection and
 * stores the result locally. Both downloads check the examinee number before it names any file,
 * folder or lock. They then take a named lock per examinee (and per kind, for images), so that two
 * fetches of the same item run one after the other. An image is loaded into a TMP_ file and
 * renamed into its kind folder. A preference package is a zip that is unpacked into a scratch
 * folder, cut down to the examinee's own rows and merged into T_QBZYK under the province's
 * shared-database lock.
 */
#include "sync/task/examinee_downloads.h"

#include "common/downloaded_file.h"
#include "common/file_names.h"
#include "common/named_lock.h"
#include "common/recordset_file.h"
#include "common/shared_database.h"
#include "common/table_builder.h"
#include "common/zip_archive.h"
#include "store/examinee_tables.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace zelmar {

namespace {

// Only the 62 ASCII characters 0-9, A-Z and a-z pass; any other UTF-16 unit, non-ASCII letters and
// digits included, is refused.
bool isAsciiLetterOrDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

// An empty view returns true, so callers check the length themselves.
bool allLettersOrDigits(QStringView text)
{
    for (QChar c : text) {
        if (!isAsciiLetterOrDigit(c))
            return false;
    }
    return true;
}

// Removes a file when it exists; false when it exists and cannot be removed.
bool removeFileIfAny(const QString& path)
{
    // An absent path counts as removed without any call, e.g. a missing TMP_ file gives true.
    return !QFileInfo::exists(path) || QFile::remove(path);
}

// Deletes a folder tree when the scope ends, whatever happened.
class FolderRemover {
public:
    FolderRemover(QString folder, QString downloadDir)
        : m_folder(std::move(folder))
        , m_downloadDir(std::move(downloadDir))
    {
    }
    // Runs on every return of the scope that owns it, early error returns included.
    ~FolderRemover() { RemoveDirectoryTree(m_folder, m_downloadDir); }
    FolderRemover(const FolderRemover&) = delete;
    FolderRemover& operator=(const FolderRemover&) = delete;

private:
    QString m_folder;
    QString m_downloadDir;
};

// A row of T_QBZYK with this KSH means the examinee's preferences are already merged. Any
// exception from opening or querying turns into false, so the caller downloads again instead of
// failing.
bool holdsExaminee(const QString& univSharePath, const QString& provincePinyin, const QString& ksh)
{
    bool held = false;
    try {
        withUnivShare(provincePinyin, univSharePath, [&](Database& db) {
            held = db.scalar(QStringLiteral("SELECT 1 FROM T_QBZYK WHERE KSH = ? LIMIT 1"), { ksh }).isValid();
        });
    } catch (const std::exception&) {
        held = false; // a failing lookup counts as not held
    }
    return held;
}

} // namespace

bool isSafeExamineeNumber(const QString& ksh)
{
    // Example: "20110101" (8 digits) passes; an empty number, a 15-character one or one holding
    // '.', '/' or '\' fails.
    return !ksh.isEmpty() && ksh.size() <= 14 && allLettersOrDigits(ksh);
}

bool isSafeImageExtension(const QString& extension)
{
    // Sizes 2..11 are the dot plus 1..10 characters: ".jpg" passes, while "." and ".j/g" fail.
    return extension.size() >= 2 && extension.size() <= 11 && extension.at(0) == QLatin1Char('.')
        && allLettersOrDigits(QStringView(extension).mid(1));
}

ImageDownloadResult DownloadExamineeImage(relvox::Relvox& link, relvox::Handle connection,
    const QString& provincePinyin, const QString& downloadDir, int kind, const QString& ksh)
{
    // kind indexes kImageFolders, so it is bounded to 0..3 before the lookup. The default result
    // carries kDownloadLocalFailure.
    if (kind < 0 || kind > 3 || !isSafeExamineeNumber(ksh))
        return {};
    const QString& kindFolder = fileNames::kImageFolders[kind];
    // The lock name joins prefix, kind folder, number and province, so the same examinee in
    // another kind or province does not wait on this lock.
    ScopedNamedLock lock(kPhotoFileLockPrefix + kindFolder + ksh + QLatin1Char('_') + provincePinyin);

    // A file already present returns success with its path, and the connection is not used.
    const QString existing = FindDownloadedFile(downloadDir, ksh, kind);
    if (!existing.isEmpty())
        return { relvox::kOk, existing };

    QString folder;
    try {
        // A resolvePath exception becomes the default result, whose status is
        // kDownloadLocalFailure.
        folder = resolvePath(downloadDir, kindFolder);
    } catch (const std::exception&) {
        return {};
    }
    if (!QDir().mkpath(folder))
        return {};
    // The temporary name has no extension because the extension only comes back from LoadPhoto. A
    // leftover from an earlier attempt is removed first, and failing to remove it ends the call.
    const QString temporary = QDir(folder).filePath(QStringLiteral("TMP_") + ksh);
    if (!removeFileIfAny(temporary))
        return {};

    QString extension;
    relvox::Status status = link.LoadPhoto(connection, ksh, temporary, kind, &extension);
    if (status != relvox::kOk) {
        QFile::remove(temporary);
        return { status, QString() };
    }
    // The extension comes from the office's reply and becomes part of a file name, so it is
    // checked before the rename.
    if (!isSafeImageExtension(extension)) {
        QFile::remove(temporary);
        return { kDownloadBadReply, QString() };
    }
    const QString target = QDir(folder).filePath(ksh + extension);
    // rename() replaces a file of the same name, which a stale partial copy could be.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        return { kDownloadLocalFailure, QString() };
    }
    return { relvox::kOk, target };
}

relvox::Status DownloadAllPreferences(relvox::Relvox& link, relvox::Handle connection, const QString& univSharePath,
    const QString& provincePinyin, const QString& ksh, const QString& downloadDir)
{
    // Checked before anything else because the number names the lock, the package and the folder.
    if (!isSafeExamineeNumber(ksh))
        return kDownloadLocalFailure;
    ScopedNamedLock lock(kAllPreferencesLockPrefix + ksh + QLatin1Char('_') + provincePinyin);

    // An examinee already held needs no download, and the office is not contacted.
    if (holdsExaminee(univSharePath, provincePinyin, ksh))
        return relvox::kOk;

    const QDir download(downloadDir);
    const QString package = download.filePath(QStringLiteral("QBZY_") + ksh + QStringLiteral(".ZIP"));
    const QString folder = download.filePath(QStringLiteral("QBZY_") + ksh);
    RemoveDirectoryTree(folder, downloadDir); // a stale folder could supply the member
    // Constructed after the stale removal, so the folder is removed again on every later return,
    // success included.
    FolderRemover removeFolder(folder, downloadDir);
    // A package that cannot be removed would be mixed with the new download, so the call ends.
    if (!removeFileIfAny(package))
        return kDownloadLocalFailure;
    const relvox::Status status = link.RequestKSZY(connection, ksh, package);
    if (status != relvox::kOk) {
        QFile::remove(package);
        return status;
    }

    ZipResult unzipped = kZipFailed;
    // A failed mkpath leaves kZipFailed and takes the same refusal path as a bad archive. The
    // package itself is removed whatever the unzip result.
    if (QDir().mkpath(folder))
        unzipped = UnzipArchive(package, folder, kPreferencesMember, kPreferencesMemberLimit);
    QFile::remove(package);
    if (unzipped != kZipOk) {
        qWarning() << "all-preferences package of" << ksh << "refused:" << zipResultText(unzipped);
        return kPreferencesLoadFailed;
    }

    Recordset preferences;
    try {
        // An empty resolved path is treated like a missing member.
        const QString member = resolveEntry(folder, kPreferencesMember);
        if (member.isEmpty())
            return kPreferencesLoadFailed;
        preferences = OpenRecordsetFile(member);
    } catch (const std::exception& e) {
        qWarning() << "all-preferences recordset of" << ksh << "unreadable:" << e.what();
        return kPreferencesLoadFailed;
    }
    // Only this examinee's rows: a package never writes preferences of somebody else.
    const int kshColumn = preferences.indexOf(u"KSH");
    if (kshColumn < 0)
        return kPreferencesLoadFailed;
    // Walks backwards, so removing a row never shifts a row still to be visited. The comparison
    // trims and ignores case, so a cell "ab12 " matches the number "AB12".
    for (qsizetype row = preferences.rowCount() - 1; row >= 0; --row) {
        if (preferences.value(row, kshColumn).toString().trimmed().compare(ksh, Qt::CaseInsensitive) != 0)
            preferences.removeRow(row);
    }
    preferences.acceptChanges();

    try {
        withUnivShare(provincePinyin, univSharePath, [&](Database& db) {
            // The table is created when absent. BuildTableMerge then merges the rows keyed by
            // KSH;PCDM;KLDM;JHXZDM;ZYH;TDDW, all under the lock taken by withUnivShare.
            if (!db.hasTable(kAllPreferencesTable))
                db.exec(joinStatement(createAllPreferencesTableLines()));
            BuildTable(preferences, db, kAllPreferencesTable, silentProgress(), BuildTableMerge,
                QStringLiteral("KSH;PCDM;KLDM;JHXZDM;ZYH;TDDW"));
        });
    } catch (const std::exception& e) {
        qWarning() << "all-preferences merge of" << ksh << "failed:" << e.what();
        return kPreferencesMergeFailed;
    }
    return relvox::kOk;
}

} // namespace zelmar
