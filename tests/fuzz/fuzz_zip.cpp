// Fuzzes UnzipArchive. Each input is unpacked into a fresh folder under a private parent, with
// and without a member list and a size limit; afterwards nothing may exist in the parent but
// the target folder, no link or special file inside it, nothing at all after a refusal, and
// every member after a success.
//
// Inputs starting with "#" describe an archive rather than being one, one member a line,
// NAME or NAME=CONTENT; a name prefix "@" stores the member as a symbolic link, "!" stores the
// name's bytes without the UTF-8 flag, "/" marks it a folder by its Unix mode. Mutated archive
// bytes rarely survive the checksums, so this reaches the name rules far more often.
#include "fuzz_zip.h"

#include "common/zip_archive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <zip.h>

namespace {

QString checkTree(const QString& parent, const QString& target)
{
    const QStringList top
        = QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (top != QStringList({ QFileInfo(target).fileName() }))
        return QStringLiteral("entries beside the target: ") + top.join(QLatin1Char(' '));
    QDirIterator it(
        target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isSymLink())
            return QStringLiteral("symbolic link unpacked: ") + it.filePath();
        if (!it.fileInfo().isDir() && !it.fileInfo().isFile())
            return QStringLiteral("special file unpacked: ") + it.filePath();
    }
    return {};
}

int countFiles(const QString& dir)
{
    int files = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++files;
    }
    return files;
}

// Writes the archive a "#" input describes; false when libzip will not write it.
bool buildArchive(const QString& path, const QByteArray& description)
{
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za)
        return false;
    const QList<QByteArray> lines = description.mid(1).split('\n');
    for (const QByteArray& line : lines) {
        qsizetype at = 0;
        zip_flags_t encoding = ZIP_FL_ENC_UTF_8;
        zip_uint32_t mode = 0;
        for (; at < line.size(); ++at) {
            if (line.at(at) == '@')
                mode = S_IFLNK | 0777;
            else if (line.at(at) == '/')
                mode = S_IFDIR | 0755;
            else if (line.at(at) == '!')
                encoding = ZIP_FL_ENC_CP437;
            else
                break;
        }
        const qsizetype equals = line.indexOf('=', at);
        const QByteArray name = line.mid(at, equals < 0 ? -1 : equals - at);
        // The content stays in `lines` until zip_close.
        const char* content = equals < 0 ? "" : line.constData() + equals + 1;
        const zip_uint64_t length = equals < 0 ? 0 : zip_uint64_t(line.size() - equals - 1);
        zip_source_t* source = zip_source_buffer(za, content, length, 0);
        if (!source)
            continue;
        const zip_int64_t index = zip_file_add(za, name.constData(), source, encoding);
        if (index < 0) {
            zip_source_free(source);
            continue;
        }
        if (mode)
            zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, mode << 16);
    }
    if (zip_close(za) != 0) {
        zip_discard(za);
        return false;
    }
    return QFileInfo::exists(path);
}

} // namespace

QString checkZipInput(const QByteArray& data)
{
    QTemporaryDir work;
    if (!work.isValid())
        return QStringLiteral("no temporary folder");
    const QString archive = work.filePath(QStringLiteral("input.zip"));
    if (data.startsWith('#')) {
        if (!buildArchive(archive, data))
            return {};
    } else {
        QFile f(archive);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            return QStringLiteral("cannot write the input");
    }
    const auto members = zelmar::listArchive(archive);
    int fileMembers = 0;
    for (const zelmar::ZipMemberInfo& m : members.value_or(QList<zelmar::ZipMemberInfo>()))
        fileMembers += m.isDirectory ? 0 : 1;
    struct Run {
        const char* expected;
        qint64 maxSize;
    };
    static const Run runs[] = { { "", 0 }, { "a;B.adtg;c\\d", 0 }, { "", 4096 }, { "BMK.adtg;JLK.adtg", 100000 } };
    int n = 0;
    for (const Run& run : runs) {
        const QString parent = work.filePath(QStringLiteral("p%1").arg(n++));
        const QString target = parent + QStringLiteral("/out");
        QDir().mkpath(target);
        const int code = zelmar::UnzipArchive(archive, target, QString::fromUtf8(run.expected), run.maxSize);
        if (code != 0 && code != 3 && code != 6 && code != 7)
            return QStringLiteral("unexpected result %1").arg(code);
        const QString problem = checkTree(parent, target);
        if (!problem.isEmpty())
            return problem;
        // A refused archive leaves the target empty.
        if (code != 0 && !QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            return QStringLiteral("result %1 left files behind").arg(code);
        if (code == 0 && countFiles(target) != fileMembers)
            return QStringLiteral("%1 members listed, %2 files unpacked").arg(fileMembers).arg(countFiles(target));
        zelmar::RemoveDirectoryTree(parent, QFileInfo(parent).absolutePath());
    }
    return {};
}

#ifndef ZELMAR_ZIP_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString problem = checkZipInput(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "fuzz_zip: %s\n", problem.toUtf8().constData());
        std::abort();
    }
    return 0;
}
#endif
