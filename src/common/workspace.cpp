/*
 * Resolves the program and documents folders, checking environment overrides first, and sets up
 * the per-user data folder held by the Workspace singleton. initDataDir names the folder from the
 * role's stem plus the season text. An existing folder is reused after its permissions are
 * tightened; otherwise a staging sibling is seeded with templates copied from programDir() and
 * renamed into place. The role and data folder stay as set for later calls, and
 * setDataDirForTesting overwrites both directly.
 */
#include "common/workspace.h"

#include "common/file_names.h"
#include "common/private_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtGlobal>

namespace zelmar {

QString programDir()
{
    const QByteArray env = qgetenv("ZELMAR_PROGRAM_DIR");
    if (!env.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(env));
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

QString documentsDir()
{
    const QByteArray env = qgetenv("ZELMAR_DOCUMENTS_DIR");
    QString dir = env.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                : QString::fromLocal8Bit(env);
    if (dir.isEmpty())
        dir = QDir::homePath();
    // The folder is created when missing before its path is returned.
    QDir().mkpath(dir);
    return QDir::cleanPath(dir);
}

int detectRole(const QString& dir)
{
    // Role 1 only when an entry named KvsCASvr resolves inside the folder.
    return resolveEntry(dir, QStringLiteral("KvsCASvr")).isEmpty() ? 0 : 1;
}

int detectRole()
{
    return detectRole(programDir());
}

Workspace& Workspace::instance()
{
    static Workspace workspace;
    return workspace;
}

void Workspace::setDataDirForTesting(const QString& dir, int role)
{
    m_dataDir = QDir::cleanPath(dir) + QLatin1Char('/');
    m_role = role;
}

bool CopyTemplateFile(const QString& sourceDir, const QString& targetDir, const QString& fileName)
{
    const QString source = resolveEntry(sourceDir, fileName);
    if (source.isEmpty()) {
        qWarning("template %s not found in %s", qUtf8Printable(fileName), qUtf8Printable(sourceDir));
        return false;
    }
    const QString target = QDir(targetDir).filePath(fileName);
    // An existing target is removed first because QFile::copy does not overwrite.
    QFile::remove(target);
    if (!QFile::copy(source, target)) {
        qWarning("cannot copy template %s to %s", qUtf8Printable(source), qUtf8Printable(target));
        return false;
    }
    // Owner read and write only: a read-only template becomes writable, and the copy is not open
    // to others.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

bool CopyTemplateFile(const QString& targetDir, const QString& fileName)
{
    return CopyTemplateFile(programDir(), targetDir, fileName);
}

bool Workspace::initDataDir(int role)
{
    // Any role other than 1 becomes 0, so m_role always indexes kDataDirStems within bounds.
    m_role = role == 1 ? 1 : 0;
    // Everything the programs write under the data folder is the user's only.
    keepNewFilesPrivate();
    const QString docs = documentsDir();
    const QString name = QString::fromLatin1(kDataDirStems[m_role]) + QString::fromLatin1(kSeasonText);
    QString existing = resolveEntry(docs, name);
    // m_dataDir is set before any seeding, so it holds the target path even when initDataDir
    // returns false.
    m_dataDir = (existing.isEmpty() ? QDir(docs).filePath(name) : existing) + QLatin1Char('/');
    if (!existing.isEmpty()) {
        // A folder of an older version may be open to others: the data folder, the province and
        // user folders and the files in them (the databases, the province list) are made private.
        makeTreePrivate(existing, 3);
        return true;
    }

    // Seed a sibling first and rename it into place, so a failed seeding is retried next time.
    const QString staging = QDir(docs).filePath(name + QStringLiteral(".seeding"));
    // A staging folder left by an interrupted earlier run is deleted so seeding starts empty.
    QDir(staging).removeRecursively();
    if (!QDir().mkpath(staging)) {
        qWarning("cannot create %s", qUtf8Printable(staging));
        return false;
    }
    QStringList templates { fileNames::kCommonDb, fileNames::kProvinceList };
    if (m_role == 1)
        templates << fileNames::kServerSettings;
    bool ok = true;
    for (const QString& file : templates)
        ok = CopyTemplateFile(staging, file) && ok;
    if (!ok) {
        QDir(staging).removeRecursively();
        return false;
    }
    if (!QDir().rename(staging, QDir(docs).filePath(name))) {
        qWarning("cannot rename %s into place", qUtf8Printable(staging));
        QDir(staging).removeRecursively();
        return false;
    }
    return true;
}

} // namespace zelmar
