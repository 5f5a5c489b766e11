#include "common/zip_archive.h"

#include "common/file_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QStorageInfo>
#include <QStringDecoder>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iconv.h>
#include <memory>
#include <sys/stat.h>
#include <utility>
#include <zip.h>

namespace zelmar {

namespace {

// An archive with more members than this is refused outright: no package of the system comes
// near it, and each member costs a staging file.
constexpr qint64 kMaxMembers = 100000;
// Room left free on the target's disk beyond the declared sizes.
constexpr qint64 kFreeSpaceMargin = qint64(16) << 20;

struct ZipDiscard {
    void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

ZipPtr openForReading(const QString& archiveFile)
{
    int error = 0;
    return ZipPtr(zip_open(nativePath(archiveFile).constData(), ZIP_RDONLY, &error));
}

// GB18030 through glibc, for Qt builds whose converter lacks it (no ICU). Undecodable bytes
// become U+FFFD one at a time, as QStringDecoder does.
QString decodeGb18030WithIconv(const QByteArray& raw)
{
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QString::fromLatin1(raw);
    QByteArray out;
    out.resize(raw.size() * 4 + 16);
    char* in = const_cast<char*>(raw.constData());
    size_t inLeft = size_t(raw.size());
    char* dst = out.data();
    size_t outLeft = size_t(out.size());
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != size_t(-1))
            break;
        if (errno == E2BIG || outLeft < 3)
            break;
        // EILSEQ or EINVAL: replace one byte and go on.
        static const char kReplacement[] = "\xEF\xBF\xBD";
        std::copy(kReplacement, kReplacement + 3, dst);
        dst += 3;
        outLeft -= 3;
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    out.truncate(dst - out.data());
    return QString::fromUtf8(out);
}

QString decodeGb18030(const QByteArray& raw)
{
    static const bool qtKnowsIt = QStringDecoder("GB18030").isValid();
    if (!qtKnowsIt)
        return decodeGb18030WithIconv(raw);
    QStringDecoder decoder("GB18030");
    return decoder.decode(raw);
}

// The member's name as text, folders separated by "/". libzip hands out the raw bytes and,
// under the strict rule, a CP437 reading of names without the UTF-8 flag; the two differ
// exactly when the name is not ASCII and carries no UTF-8 flag (nor a Unicode path field).
// Such names come from Windows tools writing the local code page, here GBK.
QString decodedName(zip_t* za, zip_uint64_t index, bool* ok)
{
    const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
    if (!raw) {
        *ok = false;
        return {};
    }
    const QByteArray rawBytes(raw);
    const char* strict = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
    *ok = true;
    QString name = strict && rawBytes == QByteArray(strict) ? QString::fromUtf8(rawBytes) : decodeGb18030(rawBytes);
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return name;
}

QString fold(const QString& name)
{
    return name.toCaseFolded();
}

QString rightTrimmed(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

struct Member {
    zip_uint64_t index = 0;
    QString name; // "/"-separated, no trailing "/"
    QStringList parts;
    qint64 size = 0;
    bool isDirectory = false;
};

struct Scan {
    QList<Member> members;
    bool unsafe = false; // a member that must never be unpacked (name, type, encryption)
};

// Reads the central directory into `scan`; false when the archive is unreadable.
bool scanArchive(zip_t* za, Scan& scan)
{
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0 || count > kMaxMembers)
        return false;
    scan.members.reserve(count);
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            return false;
        bool ok = false;
        QString name = decodedName(za, i, &ok);
        if (!ok)
            return false;

        Member m;
        m.index = i;
        m.size = st.size > zip_uint64_t(INT64_MAX) ? INT64_MAX : qint64(st.size);
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            scan.unsafe = true;

        bool directoryByType = false;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) == 0) {
            if (opsys == ZIP_OPSYS_UNIX) {
                const mode_t type = (attributes >> 16) & S_IFMT;
                if (type == S_IFDIR)
                    directoryByType = true;
                else if (type != 0 && type != S_IFREG)
                    scan.unsafe = true; // symbolic link, device, pipe, socket
            } else {
                constexpr zip_uint32_t kDosDirectory = 0x10;
                constexpr zip_uint32_t kWindowsReparsePoint = 0x400;
                if (attributes & kWindowsReparsePoint)
                    scan.unsafe = true;
                directoryByType = attributes & kDosDirectory;
            }
        }

        const bool directoryByName = name.endsWith(QLatin1Char('/'));
        if (directoryByName)
            name.chop(1);
        m.isDirectory = directoryByName || directoryByType;
        if (m.isDirectory && m.size != 0)
            scan.unsafe = true;
        // Absolute paths, drive paths, "." and ".." components, empty components and control
        // characters all fail the per-component test.
        if (name.startsWith(QLatin1Char('/')))
            scan.unsafe = true;
        m.parts = name.split(QLatin1Char('/'));
        for (const QString& part : std::as_const(m.parts)) {
            if (!isSafeEntryName(part))
                scan.unsafe = true;
        }
        m.name = name;
        scan.members.append(std::move(m));
    }
    return true;
}

// The expected member list as a set of folded names; empty when the list names nothing.
QSet<QString> expectedSet(const QString& expectedMembers)
{
    QSet<QString> names;
    const QStringList items = expectedMembers.split(QLatin1Char(';'));
    for (const QString& item : items) {
        QString name = rightTrimmed(item);
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!name.isEmpty())
            names.insert(fold(name));
    }
    return names;
}

bool isRealDirectory(const QString& path)
{
    struct stat st;
    return ::lstat(nativePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExists(const QString& path)
{
    struct stat st;
    return ::lstat(nativePath(path).constData(), &st) == 0;
}

// Finds where members land inside the target folder. A component that already exists under
// another letter case is that entry (the case-insensitive resolver of the workspace would
// find it), so an archive never adds a case-variant twin next to an existing file. Folder
// listings are read once each: download folders can hold many thousands of files.
class TargetPlanner {
public:
    explicit TargetPlanner(QString root)
        : m_root(std::move(root))
    {
    }

    // Destination path of `parts`; empty when an existing entry stands in the way (a file or
    // link where a folder is needed, a folder where a file goes).
    QString plan(const QStringList& parts, bool isDirectory)
    {
        QString current = m_root;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const bool last = i + 1 == parts.size();
            current = current + QLatin1Char('/') + spelling(current, parts.at(i));
            if (!pathExists(current))
                continue;
            const bool directory = isRealDirectory(current);
            if ((!last || isDirectory) && !directory)
                return {};
            if (last && !isDirectory && directory)
                return {};
        }
        return current;
    }

private:
    QString spelling(const QString& dir, const QString& name)
    {
        if (pathExists(dir + QLatin1Char('/') + name))
            return name;
        auto listing = m_listings.find(dir);
        if (listing == m_listings.end()) {
            QHash<QString, QStringList> entries;
            const QStringList names
                = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QString& entry : names)
                entries[fold(entry)].append(entry);
            listing = m_listings.insert(dir, entries);
        }
        const QStringList variants = listing->value(fold(name));
        return variants.size() == 1 ? variants.first() : name;
    }

    QString m_root;
    QHash<QString, QHash<QString, QStringList>> m_listings;
};

// Unpacks one member into `path`, counting the bytes really produced: the declared size can
// lie, and a compressed member can grow far beyond it.
ZipResult extractMember(zip_t* za, const Member& m, const QString& path, qint64 limit)
{
    ZipFilePtr zf(zip_fopen_index(za, m.index, 0));
    if (!zf)
        return kZipFailed;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return kZipFailed;
    char buffer[64 * 1024];
    qint64 total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(zf.get(), buffer, sizeof buffer);
        if (n < 0)
            return kZipFailed;
        if (n == 0)
            break;
        total += n;
        if (total > limit)
            return kZipMemberTooLarge;
        if (total > m.size)
            return kZipFailed; // more data than declared: a damaged or forged member
        if (out.write(buffer, n) != n)
            return kZipFailed;
    }
    if (total != m.size || !out.flush())
        return kZipFailed;
    return kZipOk;
}

} // namespace

QString zipArchivePath(const QString& archiveFile)
{
    if (archiveFile.isEmpty())
        return {};
    const QFileInfo info(archiveFile);
    const QString dir = info.path();
    const QString name = info.fileName().toLower();
    return dir == QLatin1String(".") && !archiveFile.startsWith(QLatin1String("./")) ? name
                                                                                     : dir + QLatin1Char('/') + name;
}

ZipResult ZipDirectory(const QString& archiveFile, const QString& directory)
{
    const QString archive = zipArchivePath(archiveFile);
    const QFileInfo archiveInfo(archive);
    if (archive.isEmpty() || archiveInfo.suffix() != QLatin1String("zip"))
        return kZipTargetMissing;
    if (!QFileInfo(directory).isDir())
        return kZipTargetMissing;
    if (archiveInfo.exists() && !archiveInfo.isFile())
        return kZipTargetMissing;

    // The folder is listed before libzip creates its temporary file beside the archive.
    const QFileInfoList files
        = QDir(directory).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    const QString archiveAbsolute = archiveInfo.absoluteFilePath();
    const QString archiveCanonical = archiveInfo.canonicalFilePath();

    int error = 0;
    ZipPtr za(zip_open(nativePath(archive).constData(), ZIP_CREATE, &error));
    if (!za)
        return kZipTargetMissing;

    QHash<QString, QList<zip_uint64_t>> existing;
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    for (zip_uint64_t i = 0; i < zip_uint64_t(std::max<zip_int64_t>(count, 0)); ++i) {
        bool ok = false;
        const QString name = decodedName(za.get(), i, &ok);
        if (ok)
            existing[fold(name)].append(i);
    }

    for (const QFileInfo& file : files) {
        if (file.absoluteFilePath() == archiveAbsolute
            || (!archiveCanonical.isEmpty() && file.canonicalFilePath() == archiveCanonical))
            continue;
        const QString name = file.fileName();
        if (!isSafeEntryName(name))
            return kZipTargetMissing;
        for (const zip_uint64_t index : existing.take(fold(name))) {
            if (zip_delete(za.get(), index) != 0)
                return kZipTargetMissing;
        }
        zip_source_t* source = zip_source_file(za.get(), nativePath(file.filePath()).constData(), 0, -1);
        if (!source)
            return kZipTargetMissing;
        const zip_int64_t added = zip_file_add(za.get(), name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (added < 0) {
            zip_source_free(source);
            return kZipTargetMissing;
        }
        // Packages are recordsets that shrink well at any level; the fastest level keeps
        // building a 20,000-examinee package well inside the office link's read time-out.
        zip_set_file_compression(za.get(), zip_uint64_t(added), ZIP_CM_DEFLATE, 1);
    }
    if (zip_close(za.get()) != 0)
        return kZipTargetMissing;
    za.release();

    // libzip writes nothing for an archive without members; the caller still gets a file.
    if (!QFileInfo::exists(archive)) {
        static const char kEmptyArchive[22] = { 'P', 'K', 5, 6 };
        QSaveFile empty(archive);
        if (!empty.open(QIODevice::WriteOnly) || empty.write(kEmptyArchive, sizeof kEmptyArchive) != 22
            || !empty.commit())
            return kZipTargetMissing;
    }
    return kZipOk;
}

ZipResult UnzipArchive(
    const QString& archiveFile, const QString& targetDirectory, const QString& expectedMembers, qint64 maxMemberSize)
{
    const QFileInfo archiveInfo(archiveFile);
    if (archiveFile.isEmpty() || !archiveInfo.exists())
        return kZipArchiveMissing;
    if (targetDirectory.isEmpty() || !QFileInfo(targetDirectory).isDir())
        return kZipTargetMissing;
    // libzip reads an empty file as an empty archive; no tool writes a ZIP of zero bytes.
    if (!archiveInfo.isFile() || archiveInfo.size() == 0)
        return kZipFailed;

    ZipPtr za = openForReading(archiveFile);
    if (!za)
        return kZipFailed;
    Scan scan;
    if (!scanArchive(za.get(), scan) || scan.unsafe)
        return kZipFailed;

    const qint64 limit = maxMemberSize > 0 ? std::min(maxMemberSize, kZipHardMemberLimit) : kZipHardMemberLimit;
    qint64 declaredTotal = 0;
    for (const Member& m : std::as_const(scan.members)) {
        if (m.size > limit)
            return kZipMemberTooLarge;
        declaredTotal += m.size;
    }

    // Names: files compared ignoring case against the list; folders must not clash with files,
    // and folders that differ only in case are one folder (the first spelling).
    QSet<QString> fileNames;
    bool duplicate = false;
    qsizetype fileCount = 0;
    QHash<QString, QString> folderSpelling;
    QSet<QString> explicitFolders;
    for (Member& m : scan.members) {
        QString prefix;
        const qsizetype folderParts = m.isDirectory ? m.parts.size() : m.parts.size() - 1;
        for (qsizetype i = 0; i < folderParts; ++i) {
            prefix += (i ? QStringLiteral("/") : QString()) + fold(m.parts.at(i));
            const auto known = folderSpelling.constFind(prefix);
            if (known == folderSpelling.constEnd())
                folderSpelling.insert(prefix, m.parts.at(i));
            else
                m.parts[i] = *known;
        }
        if (m.isDirectory)
            continue;
        ++fileCount;
        if (fileNames.contains(fold(m.name)))
            duplicate = true;
        fileNames.insert(fold(m.name));
    }
    for (const QString& name : std::as_const(fileNames)) {
        if (folderSpelling.contains(name))
            return kZipFailed; // one name both a file and a folder
    }
    const QSet<QString> expected = expectedSet(expectedMembers);
    if (!expected.isEmpty()) {
        if (duplicate || fileCount != expected.size() || fileNames != expected)
            return kZipMembersDiffer;
        // A folder entry that holds no listed member is a member the list does not name:
        // unpacked, it would leave a folder behind.
        for (const Member& m : std::as_const(scan.members)) {
            if (!m.isDirectory)
                continue;
            const QString folder = fold(m.parts.join(QLatin1Char('/'))) + QLatin1Char('/');
            if (std::none_of(
                    fileNames.cbegin(), fileNames.cend(), [&](const QString& file) { return file.startsWith(folder); }))
                return kZipMembersDiffer;
        }
    } else if (duplicate) {
        return kZipFailed; // the second copy would silently replace the first
    }

    TargetPlanner planner(targetDirectory);
    QStringList destinations;
    destinations.reserve(scan.members.size());
    for (const Member& m : std::as_const(scan.members)) {
        const QString destination = planner.plan(m.parts, m.isDirectory);
        if (destination.isEmpty())
            return kZipFailed;
        destinations.append(destination);
    }

    const QStorageInfo storage(targetDirectory);
    if (storage.isValid() && storage.bytesAvailable() >= 0
        && declaredTotal > storage.bytesAvailable() - kFreeSpaceMargin)
        return kZipFailed;

    // Everything is unpacked into a staging folder first; the target only changes once every
    // member has come out whole.
    QTemporaryDir staging(targetDirectory + QStringLiteral("/.unzip-XXXXXX"));
    if (!staging.isValid())
        return kZipFailed;
    const QString stagingName = fold(QFileInfo(staging.path()).fileName());
    QStringList staged;
    staged.reserve(scan.members.size());
    for (const Member& m : std::as_const(scan.members)) {
        if (fold(m.parts.first()) == stagingName)
            return kZipFailed;
        const QString path = staging.path() + QLatin1Char('/') + m.parts.join(QLatin1Char('/'));
        staged.append(path);
        if (m.isDirectory) {
            if (!QDir().mkpath(path))
                return kZipFailed;
            continue;
        }
        if (!QDir().mkpath(QFileInfo(path).path()))
            return kZipFailed;
        const ZipResult result = extractMember(za.get(), m, path, limit);
        if (result != kZipOk)
            return result;
    }

    for (qsizetype i = 0; i < scan.members.size(); ++i) {
        const Member& m = scan.members.at(i);
        const QString& destination = destinations.at(i);
        if (m.isDirectory) {
            if (!isRealDirectory(destination) && !QDir().mkpath(destination))
                return kZipFailed;
            continue;
        }
        if (!QDir().mkpath(QFileInfo(destination).path()))
            return kZipFailed;
        if (::rename(nativePath(staged.at(i)).constData(), nativePath(destination).constData()) != 0)
            return kZipFailed;
    }
    return kZipOk;
}

QString zipResultText(int code)
{
    switch (code) {
    case kZipOk:
        return QStringLiteral("all members extracted");
    case kZipArchiveMissing:
        return QStringLiteral("the archive file does not exist");
    case kZipTargetMissing:
        return QStringLiteral("the target directory does not exist");
    case kZipFailed:
        return QStringLiteral("opening or extracting failed");
    case kZipMembersDiffer:
        return QStringLiteral("the member names differ from the expected list");
    case kZipMemberTooLarge:
        return QStringLiteral("a member is larger than the maximum size");
    default:
        return QStringLiteral("unknown result");
    }
}

namespace {

bool isStrictlyInside(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.size() > prefix.size() && path.startsWith(prefix);
}

} // namespace

bool RemoveDirectoryTree(const QString& directory, const QString& dataFolder)
{
    if (directory.trimmed().isEmpty() || dataFolder.trimmed().isEmpty())
        return false;
    const QString path = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    const QString root = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    // By name first: "tdd_../../x" is cleaned to a folder beside or above the data folder.
    if (!isStrictlyInside(path, root))
        return false;
    const QFileInfo info(path);
    if (!info.isSymLink() && !info.exists())
        return true; // nothing to remove
    // Then by the real folders: a link among the parents could lead anywhere.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    const QString realParent = QFileInfo(info.path()).canonicalFilePath();
    if (realRoot.isEmpty() || realParent.isEmpty()
        || (realParent != realRoot && !isStrictlyInside(realParent, realRoot)))
        return false;
    if (info.isSymLink()) {
        QFile::remove(path);
        return true;
    }
    if (!info.isDir())
        return true;
    const QString home = QDir(QDir::homePath()).canonicalPath();
    for (const QString& candidate : { path, info.canonicalFilePath() }) {
        if (candidate.isEmpty() || candidate == QLatin1String("/") || candidate == home
            || home.startsWith(candidate + QLatin1Char('/')))
            return false;
    }
    QDir(path).removeRecursively();
    return true;
}

std::optional<QList<ZipMemberInfo>> listArchive(const QString& archiveFile)
{
    if (!QFileInfo(archiveFile).isFile())
        return std::nullopt;
    ZipPtr za = openForReading(archiveFile);
    if (!za)
        return std::nullopt;
    Scan scan;
    if (!scanArchive(za.get(), scan))
        return std::nullopt;
    QList<ZipMemberInfo> members;
    members.reserve(scan.members.size());
    for (const Member& m : std::as_const(scan.members))
        members.append({ m.name, m.size, m.isDirectory });
    return members;
}

} // namespace zelmar
