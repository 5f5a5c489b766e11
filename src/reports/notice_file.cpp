/*
 * Builds the user's message for a failed write, and writes a notice file through a temporary file
 * in the target's folder. The constructor creates that file and callers write through device().
 * commit() flushes it, syncs it and renames it over the target.
 */
#include "reports/notice_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zelmar {

QString noticeWriteError(const QString& file, const QString& reason)
{
    return QStringLiteral("无法写入文件“%1”：%2").arg(file, reason);
}

PendingNoticeFile::PendingNoticeFile(const QString& target)
    : m_target(target)
    , m_temp(QFileInfo(target).dir().filePath(
          QStringLiteral(".~") + QFileInfo(target).fileName() + QStringLiteral(".XXXXXX")))
{
    if (!m_temp.open())
        throw NoticeError(noticeWriteError(target, m_temp.errorString()));
}

void PendingNoticeFile::commit()
{
    const QString name = m_temp.fileName();
    // The device may already be closed by the writer that used it, so only an open one is flushed.
    if (m_temp.isOpen() && !m_temp.flush())
        throw NoticeError(noticeWriteError(m_target, m_temp.errorString()));
    m_temp.close();
    const QByteArray from = QFile::encodeName(name);
    // Reopened by name because the device is closed now. fsync before rename keeps the target from
    // naming data not yet on disk.
    const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!synced || std::rename(from.constData(), QFile::encodeName(m_target).constData()) != 0)
        throw NoticeError(noticeWriteError(m_target, QString::fromLocal8Bit(strerror(errno))));
    // Reached only after a successful rename; on any throw above, the QTemporaryFile still removes
    // the temporary file when destroyed.
    m_temp.setAutoRemove(false);
}

} // namespace zelmar
