// Fuzzes UnzipArchive with arbitrary archive bytes. Each input is unpacked into a fresh folder
// under a private parent, with and without a member list and a size limit; afterwards nothing
// may exist in the parent but the target folder, and no symbolic link inside it.
#include "fuzz_zip.h"

#include "common/zip_archive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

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

} // namespace

QString checkZipInput(const QByteArray& data)
{
    QTemporaryDir work;
    if (!work.isValid())
        return QStringLiteral("no temporary folder");
    const QString archive = work.filePath(QStringLiteral("input.zip"));
    {
        QFile f(archive);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            return QStringLiteral("cannot write the input");
    }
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
        zelmar::RemoveDirectoryTree(parent);
    }
    zelmar::listArchive(archive);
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
