/*
 * Restricts file permissions to the owner in two ways: once per process by adding group and other
 * bits to the creation mask, and afterwards by clearing those bits on existing entries. g_private
 * records that the mask was changed, so newFileMode chooses 0600 over 0644 for files created with
 * an explicit mode.
 */
#include "common/private_files.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <mutex>
#include <sys/stat.h>

namespace zelmar {

namespace {

std::atomic<bool> g_private { false };

} // namespace

void keepNewFilesPrivate()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // umask() can only be read by setting it, so the first call fetches the old mask and the
        // second sets it with group and other bits added.
        const mode_t current = ::umask(0077);
        ::umask(current | 0077);
        g_private = true;
    });
}

unsigned newFileMode()
{
    return g_private.load() ? 0600 : 0644;
}

bool makePrivate(const QString& path)
{
    struct stat st { };
    const QByteArray native = QFile::encodeName(path);
    // lstat rather than stat, so a symbolic link is seen as itself and refused instead of
    // followed.
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    if ((st.st_mode & 0077) == 0)
        return true;
    // 07700 keeps the owner's and the special bits; for example, 0755 becomes 0700.
    return ::chmod(native.constData(), st.st_mode & 07700) == 0;
}

void makeTreePrivate(const QString& folder, int depth)
{
    makePrivate(folder);
    // A depth of zero changes only the folder itself.
    if (depth <= 0)
        return;
    const QFileInfoList entries
        = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        // Links are skipped, so the walk never leaves the tree.
        if (e.isSymLink())
            continue;
        if (e.isDir())
            makeTreePrivate(e.filePath(), depth - 1);
        else
            makePrivate(e.filePath());
    }
}

} // namespace zelmar
