/*
 * Implements two kinds of lock on the same per-user lock files. AcquireNamedLock keeps a
 * thread-local table of held names: a repeat by the same thread only raises a depth, while a first
 * acquisition opens the file and blocks in flock(). ReleaseNamedLock lowers the depth and unlocks
 * and closes the descriptor at zero, so acquire and release must pair up on one thread. Instance
 * guards instead take a non-blocking open-file-description write lock, keep its descriptor in a
 * process-wide table behind a mutex, and can be probed with F_OFD_GETLK from a descriptor of their
 * own.
 */
#include "common/named_lock.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace zelmar {

namespace {

// fd is the descriptor whose flock() holds the lock; depth counts this thread's nested
// acquisitions, and the entry is removed when it reaches zero.
struct HeldLock {
    int fd = -1;
    int depth = 0;
};

// Locks held by the calling thread, by name: the recursion count and the descriptor whose
// flock() holds the lock.
thread_local QHash<QString, HeldLock> t_held;

QString ensureLockDirectory()
{
    const QString dir = lockDirectory();
    if (!QDir().mkpath(dir))
        throw NamedLockError(QStringLiteral("cannot create the lock folder %1").arg(dir).toStdString());
    return dir;
}

int openLockFile(const QString& name)
{
    // The lock name is escaped into a file name, so distinct names give distinct files and no name
    // can point outside the folder.
    const QByteArray path = QFile::encodeName(QDir(ensureLockDirectory()).filePath(lockFileName(name)));
    int fd;
    do {
        // O_CREAT makes the file on first use; O_CLOEXEC keeps the descriptor, and with it the
        // lock, from passing into programs started with exec.
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw NamedLockError(QStringLiteral("cannot open the lock %1: %2")
                                 .arg(name, QString::fromLocal8Bit(std::strerror(errno)))
                                 .toStdString());
    return fd;
}

} // namespace

QString lockDirectory()
{
    // The variable is taken as given even when the folder is missing; ensureLockDirectory creates
    // it.
    const QByteArray env = qgetenv("ZELMAR_LOCK_DIR");
    if (!env.isEmpty())
        return QFile::decodeName(env);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // The runtime folder is chosen only when it exists; otherwise the home fallback is used.
    if (!runtime.isEmpty() && QDir(QFile::decodeName(runtime)).exists())
        return QDir(QFile::decodeName(runtime)).filePath(QStringLiteral("zelmar-locks"));
    return QDir::home().filePath(QStringLiteral(".cache/zelmar-locks"));
}

QString lockFileName(const QString& lockName)
{
    QString out;
    out.reserve(lockName.size() + 8);
    for (const QChar c : lockName) {
        const char16_t u = c.unicode();
        // For example, "KV-1" becomes "KV~002d1.lock". "~" is escaped as well, which keeps the
        // mapping one-to-one.
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_')
            out.append(c);
        else
            out.append(QStringLiteral("~%1").arg(uint(u), 4, 16, QLatin1Char('0')));
    }
    return out + QStringLiteral(".lock");
}

NamedLockHandle AcquireNamedLock(const QString& name)
{
    if (name.isEmpty())
        throw NamedLockError("a named lock needs a name");
    auto it = t_held.find(name);
    // A nested acquisition returns at once without touching the file. A second flock() on a fresh
    // descriptor would wait on this thread's own hold.
    if (it != t_held.end()) {
        ++it->depth;
        return NamedLockHandle { name };
    }
    const int fd = openLockFile(name);
    int rc;
    do {
        // Blocks until every other holder, in this process or another, lets go; a signal only
        // restarts the wait.
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // errno is kept before close(), which may overwrite it.
        const int err = errno;
        ::close(fd);
        throw NamedLockError(QStringLiteral("cannot take the lock %1: %2")
                                 .arg(name, QString::fromLocal8Bit(std::strerror(err)))
                                 .toStdString());
    }
    t_held.insert(name, HeldLock { fd, 1 });
    return NamedLockHandle { name };
}

void ReleaseNamedLock(NamedLockHandle& handle)
{
    if (handle.isNull())
        return;
    auto it = t_held.find(handle.name);
    // A handle released on a thread that does not hold it, or released twice, only logs a warning
    // and is cleared; the holder's depth is untouched.
    if (it == t_held.end()) {
        qWarning("lock %s released by a thread that does not hold it", qUtf8Printable(handle.name));
        handle = {};
        return;
    }
    // Only the outermost release unlocks, and dropping the entry makes the next acquisition open
    // the file again.
    if (--it->depth == 0) {
        ::flock(it->fd, LOCK_UN);
        ::close(it->fd);
        t_held.erase(it);
    }
    // The handle is emptied, so releasing it again is a no-op through isNull().
    handle = {};
}

NamedLockHandle LockUnivShare(const QString& provincePinyin)
{
    return AcquireNamedLock(kUnivShareLockPrefix + provincePinyin);
}

NamedLockHandle LockProvinceList()
{
    return AcquireNamedLock(kProvinceListLockName);
}

namespace {

std::mutex& instanceGuardMutex()
{
    static std::mutex mutex;
    return mutex;
}

QHash<QString, int>& instanceGuards()
{
    static QHash<QString, int> guards; // held until the process ends or gives them up
    return guards;
}

} // namespace

namespace {

// A write lock over the whole file, held by the open file description.
struct flock wholeFileWriteLock()
{
    struct flock lock { };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0; // to the end, however long the file grows
    lock.l_pid = 0; // required for open-file-description locks
    return lock;
}

int fcntlRetrying(int fd, int command, struct flock* lock)
{
    int rc;
    do {
        rc = ::fcntl(fd, command, lock);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

} // namespace

bool acquireInstanceGuard(const QString& name)
{
    // The mutex makes the contains check and the insert one step for this process's threads.
    std::lock_guard<std::mutex> lock(instanceGuardMutex());
    QHash<QString, int>& guards = instanceGuards();
    // Asking again for a guard this process already holds succeeds without a second lock.
    if (guards.contains(name))
        return true;
    const int fd = openLockFile(name);
    struct flock whole = wholeFileWriteLock();
    // F_OFD_SETLK never waits: a conflicting holder makes it fail, and the fresh descriptor is
    // closed.
    if (fcntlRetrying(fd, F_OFD_SETLK, &whole) != 0) {
        ::close(fd);
        return false;
    }
    // The descriptor stays open, which keeps the lock until release or process exit.
    guards.insert(name, fd);
    return true;
}

void releaseInstanceGuard(const QString& name)
{
    std::lock_guard<std::mutex> lock(instanceGuardMutex());
    if (!instanceGuards().contains(name))
        return;
    ::close(instanceGuards().take(name)); // closing the descriptor drops its lock
}

bool isInstanceGuardHeld(const QString& name)
{
    // A descriptor of its own sees every other holder, this process's guards included; the
    // query reports the lock that would conflict and takes none.
    const int fd = openLockFile(name);
    struct flock whole = wholeFileWriteLock();
    // F_OFD_GETLK rewrites whole: l_type becomes F_UNLCK when nothing would conflict, otherwise it
    // takes the conflicting lock's type.
    const int rc = fcntlRetrying(fd, F_OFD_GETLK, &whole);
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw NamedLockError(QStringLiteral("cannot look at the lock %1: %2")
                                 .arg(name, QString::fromLocal8Bit(std::strerror(err)))
                                 .toStdString());
    return whole.l_type != F_UNLCK;
}

} // namespace zelmar
