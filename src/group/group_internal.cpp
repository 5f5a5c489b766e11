/*
 * Implements the helpers that group work shares. AttachedShare takes the province's share lock
 * before attaching the shared database as "share", and releases it after detaching. The two WHERE
 * builders return SQL fragments that expect the track values bound as ?1..?3 and the member as ?4.
 * freshFolder, packFolder and renameInPlace take a staging folder from creation to a finished
 * archive: freshFolder comes first, and packFolder deletes the folder whatever the zip result.
 */
#include "group/group_internal.h"

#include "common/error.h"
#include "common/states.h"
#include "common/zip_archive.h"
#include "group/group_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zelmar::group_internal {

// m_lock is declared before m_univ, so the lock is taken before the attach below and released only
// after the destructor body has detached.
AttachedShare::AttachedShare(Database& univ, const QString& provincePinyin, const QString& shareDb)
    : m_lock(LockUnivShare(provincePinyin))
    , m_univ(univ)
{
    univ.attach(shareDb, QStringLiteral("share"));
    try {
        // The admission connection writes ahead; the shared file keeps the rollback journal
        // the server's connections expect.
        univ.execScript(QStringLiteral("PRAGMA share.journal_mode=DELETE; PRAGMA share.synchronous=FULL;"));
    } catch (...) {
        univ.detach(QStringLiteral("share"));
        throw;
    }
}

AttachedShare::~AttachedShare()
{
    // A destructor must not throw, so a failed detach is only logged.
    try {
        m_univ.detach(QStringLiteral("share"));
    } catch (const std::exception& e) {
        qWarning("detaching the shared database: %s", e.what());
    }
}

QString trackWhere(const QString& table)
{
    // trackWhere("T_JHK") gives "T_JHK.PCDM = ?1 AND T_JHK.KLDM = ?2 AND T_JHK.JHXZ = ?3"; an
    // empty table leaves the columns unqualified.
    const QString p = table.isEmpty() ? QString() : table + QLatin1Char('.');
    return QStringLiteral("%1PCDM = ?1 AND %1KLDM = ?2 AND %1JHXZ = ?3").arg(p);
}

QString memberExamineesWhere(const QString& states)
{
    // Wrapping the join in a rowid IN subquery lets the fragment serve as the WHERE of statements
    // on T_TDD alone, such as UPDATE. `states` is pasted in as it is, so it must already be quoted
    // literals.
    return QStringLiteral("T_TDD.rowid IN (SELECT T_TDD.rowid FROM T_TDD JOIN T_JHK ON T_TDD.PCDM = T_JHK.PCDM "
                          "AND T_TDD.KLDM = T_JHK.KLDM AND T_TDD.JHXZ = T_JHK.JHXZ AND T_TDD.DQTDDW = T_JHK.TDDW "
                          "AND T_TDD.LQZY = T_JHK.ZYDH WHERE T_JHK.PCDM = ?1 AND T_JHK.KLDM = ?2 AND T_JHK.JHXZ = ?3 "
                          "AND T_JHK.CZYHM = ?4 AND T_TDD.KSZT IN (%1))")
        .arg(states);
}

void clearTaskMarks(Database& univ)
{
    // Rows already off are skipped, so only marked rows are written.
    univ.exec(QStringLiteral("UPDATE T_TDD SET task_tag = %1 WHERE task_tag <> %1").arg(sql(Flag::Off)));
}

QString freshFolder(const QString& serverDir, const QString& name)
{
    // serverDir is made first because RemoveDirectoryTree removes only what lies strictly inside
    // it; its result is ignored, and mkpath also succeeds on a folder that still exists.
    if (!QDir().mkpath(serverDir))
        throw GroupError(QStringLiteral("不能建立目录 %1").arg(serverDir));
    const QString folder = QDir(serverDir).filePath(name);
    RemoveDirectoryTree(folder, serverDir);
    if (!QDir().mkpath(folder))
        throw GroupError(QStringLiteral("不能建立目录 %1").arg(folder));
    return folder;
}

QString packFolder(const QString& serverDir, const QString& folder, const QString& buildName)
{
    const QString archive = QDir(serverDir).filePath(buildName);
    // ZipDirectory keeps the members of an existing archive, so the old one is removed to leave
    // only this folder's files.
    QFile::remove(archive); // an archive is extended otherwise
    const ZipResult rc = ZipDirectory(archive, folder);
    // The staging folder goes on success and failure alike; on failure the archive is removed too,
    // and the message pairs its path with the code's meaning.
    RemoveDirectoryTree(folder, serverDir);
    if (rc != kZipOk) {
        QFile::remove(archive);
        throw GroupError(QStringLiteral("%1: %2").arg(archive, zipResultText(rc)));
    }
    return archive;
}

void renameInPlace(const QString& from, const QString& to)
{
    // errno is read right after the failed call; only the bare file names go into the message.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw GroupError(QStringLiteral("%1 -> %2: %3")
                             .arg(QFileInfo(from).fileName(), QFileInfo(to).fileName(),
                                 QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace zelmar::group_internal
