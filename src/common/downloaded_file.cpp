/*
 * Finds a file by its name before the last dot, ignoring case, in one of four download subfolders
 * of a base folder. A process-wide cache guarded by one mutex keeps, for each resolved folder, a
 * map from upper-cased base name to file name. The map is rebuilt whenever the folder's
 * modification time differs from the time recorded at the last scan.
 */
#include "common/downloaded_file.h"

#include "common/file_names.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

namespace zelmar {

namespace {

struct FolderIndex {
    QDateTime modified;
    QHash<QString, QString> byBaseName; // upper-cased name before the last "." -> file name
};

QMutex g_mutex;
QHash<QString, FolderIndex> g_folders;

} // namespace

QString FindDownloadedFile(const QString& baseDir, const QString& baseName, int subfolderIndex)
{
    if (subfolderIndex < 0 || subfolderIndex > 3 || baseName.isEmpty())
        return QString();
    QString folder;
    try {
        folder = resolveEntry(baseDir, fileNames::kImageFolders[subfolderIndex]);
    } catch (const std::exception&) {
        return QString();
    }
    if (folder.isEmpty())
        return QString();
    const QFileInfo info(folder);
    const QDateTime modified = info.lastModified();

    QMutexLocker lock(&g_mutex);
    FolderIndex& index = g_folders[folder];
    // An invalid stored time marks an index that was never built; any change of the folder time,
    // such as a file being added, triggers a full rescan.
    if (!index.modified.isValid() || index.modified != modified) {
        index.byBaseName.clear();
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        for (const QString& file : files) {
            const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
            // Names with no dot or starting with one have no base name and are skipped. Among
            // duplicates such as A.jpg and a.png, the one listed later wins.
            if (dot <= 0)
                continue;
            index.byBaseName.insert(file.left(dot).toUpper(), file);
        }
        index.modified = modified;
    }
    const auto it = index.byBaseName.constFind(baseName.toUpper());
    if (it == index.byBaseName.constEnd())
        return QString();
    const QString path = QDir(folder).filePath(*it);
    return QFileInfo::exists(path) ? path : QString();
}

} // namespace zelmar
