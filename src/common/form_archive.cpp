#include "common/form_archive.h"

#include "common/file_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <memory>

namespace zelmar {

namespace {

// As for ZIP packages: no form comes near it, and each member costs a file.
constexpr int kMaxRarMembers = 100000;

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

QString extensionOf(const QString& file)
{
    return QFileInfo(file).suffix().toLower();
}

// The member's name, folders separated by "/". RAR 5 stores UTF-8 and RAR 4 a Unicode name
// beside the old one; an archive with only the old name was written with the Windows code
// page, here GBK.
QString rarMemberName(archive_entry* entry)
{
    QString name;
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) {
        name = QString::fromUtf8(utf8);
    } else if (const char* raw = archive_entry_pathname(entry)) {
        QStringDecoder gbk("GB18030");
        name = gbk.isValid() ? gbk.decode(QByteArray(raw)) : QString::fromLatin1(raw);
    }
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name;
}

// Copies the member's data into a new file, counting the bytes really produced: the declared
// size can lie, and a compressed member can grow far beyond it.
ZipResult writeRarMember(archive* a, const QString& path, qint64 declared, qint64 limit)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return kZipFailed;
    char buffer[64 * 1024];
    qint64 total = 0;
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
        if (n < 0)
            return kZipFailed;
        if (n == 0)
            break;
        total += n;
        if (total > limit)
            return kZipMemberTooLarge;
        if (declared >= 0 && total > declared)
            return kZipFailed;
        if (out.write(buffer, n) != n)
            return kZipFailed;
    }
    if ((declared >= 0 && total != declared) || !out.flush())
        return kZipFailed;
    return kZipOk;
}

// Unpacks a RAR archive into the empty folder `target`; on failure the folder holds whatever
// came out so far (the caller drops it).
ZipResult unrarInto(const QString& archiveFile, const QString& target, qint64 limit)
{
    ArchivePtr a(archive_read_new());
    if (!a || archive_read_support_format_rar(a.get()) != ARCHIVE_OK
        || archive_read_support_format_rar5(a.get()) != ARCHIVE_OK)
        return kZipFailed;
    if (archive_read_open_filename(a.get(), QFile::encodeName(archiveFile).constData(), 64 * 1024) != ARCHIVE_OK)
        return kZipFailed;
    QSet<QString> files, folders; // case-folded paths
    int members = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK || ++members > kMaxRarMembers)
            return kZipFailed;
        if (archive_entry_is_encrypted(entry))
            return kZipFailed;
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR)
            return kZipFailed; // link, device, pipe, socket
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            return kZipFailed;
        QString name = rarMemberName(entry);
        if (name.startsWith(QLatin1Char('/')))
            return kZipFailed;
        while (name.endsWith(QLatin1Char('/')))
            name.chop(1);
        const QStringList parts = name.split(QLatin1Char('/'));
        if (!std::all_of(parts.begin(), parts.end(), isSafeEntryName))
            return kZipFailed;
        const bool isFolder = type == AE_IFDIR;
        const qint64 declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
        if (declared > limit)
            return kZipMemberTooLarge;
        if (isFolder && declared > 0)
            return kZipFailed;
        // Folders on the way, then the member: a file may not share a name with a folder or
        // another file, ignoring letter case.
        QString folded;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            folded += (i ? QStringLiteral("/") : QString()) + parts.at(i).toCaseFolded();
            const bool last = i + 1 == parts.size();
            if (files.contains(folded) || (last && !isFolder && folders.contains(folded)))
                return kZipFailed;
            if (!last || isFolder)
                folders.insert(folded);
        }
        const QString path = target + QLatin1Char('/') + parts.join(QLatin1Char('/'));
        if (isFolder) {
            if (!QDir().mkpath(path))
                return kZipFailed;
            continue;
        }
        files.insert(folded);
        if (!QDir().mkpath(QFileInfo(path).path()))
            return kZipFailed;
        const ZipResult written = writeRarMember(a.get(), path, declared, limit);
        if (written != kZipOk)
            return written;
    }
    return members > 0 ? kZipOk : kZipFailed;
}

} // namespace

bool isFormArchive(const QString& file)
{
    const QString ext = extensionOf(file);
    return ext == QLatin1String("zip") || ext == QLatin1String("rar");
}

QString formArchiveFolder(const QString& archive)
{
    return archive.left(archive.size() - 4) + QStringLiteral("_files");
}

ZipResult UnpackFormArchive(const QString& archive, qint64 memberLimit)
{
    if (!isFormArchive(archive))
        return kZipFailed;
    const QFileInfo info(archive);
    if (!info.exists())
        return kZipArchiveMissing;
    if (!info.isFile() || info.size() == 0)
        return kZipFailed;
    const QString folder = formArchiveFolder(archive);
    if (QFileInfo::exists(folder) || QFileInfo(folder).isSymLink())
        return kZipOk;
    const qint64 limit = memberLimit > 0 ? std::min(memberLimit, kZipHardMemberLimit) : kZipHardMemberLimit;
    QTemporaryDir staging(info.absolutePath() + QStringLiteral("/.unpack-XXXXXX"));
    if (!staging.isValid())
        return kZipFailed;
    const ZipResult result = extensionOf(archive) == QLatin1String("zip")
        ? UnzipArchive(archive, staging.path(), QString(), limit)
        : unrarInto(archive, staging.path(), limit);
    if (result != kZipOk)
        return result;
    if (std::rename(QFile::encodeName(staging.path()).constData(), QFile::encodeName(folder).constData()) != 0)
        return kZipFailed;
    staging.setAutoRemove(false);
    return kZipOk;
}

} // namespace zelmar
