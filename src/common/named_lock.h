#pragma once

// Named locks between the workstation client, the leader server and their threads.
//
// A lock is a file in one per-user lock folder, taken with flock() on a descriptor opened for
// each acquisition: that excludes other processes and, because every acquisition opens the
// file anew, other threads of the same process too. The kernel frees the lock when its holder
// dies, so a crashed program never blocks the next one. Like a mutex, a lock is recursive for
// the thread that holds it and is released by that thread.

#include "common/error.h"

#include <QString>

#include <stdexcept>

namespace zelmar {

class NamedLockError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

// What AcquireNamedLock returns; a default-constructed handle is the "null handle".
struct NamedLockHandle {
    QString name;
    bool isNull() const { return name.isEmpty(); }
};

// The folder holding the lock files: ZELMAR_LOCK_DIR when set, else $XDG_RUNTIME_DIR/zelmar-locks,
// else a folder under the user's home.
QString lockDirectory();
// The lock file's name for a lock name: letters, digits and "_" as they are (letter case kept),
// every other UTF-16 unit as "~" and four hexadecimal digits.
QString lockFileName(const QString& lockName);

// Waits without limit for the lock. Throws NamedLockError when the lock file cannot be made.
NamedLockHandle AcquireNamedLock(const QString& name);
// Does nothing for a null handle; otherwise releases one level of the calling thread's hold.
void ReleaseNamedLock(NamedLockHandle& handle);

inline const QString kUnivShareLockPrefix = QStringLiteral("KVMUTEX_ZELMARC_UNIV_SHARE_");
inline const QString kProvinceListLockName = QStringLiteral("KVMUTEX_T_SSZT");
inline const QString kInstanceLockPrefix = QStringLiteral("KVMUTEX_UNIQUE");
inline const QString kServerInstanceLockName = QStringLiteral("KVSERVER_UNIQUE");
inline const QString kMemberPackageLockPrefixes[3]
    = { QStringLiteral("KVMUTEX_DMKZIP_"), QStringLiteral("KVMUTEX_JHKZIP_"), QStringLiteral("KVMUTEX_TDDZIP_") };
inline const QString kPhotoFileLockPrefix = QStringLiteral("KVMUTEX_PHOTOFILE_");
inline const QString kAllPreferencesLockPrefix = QStringLiteral("KVMUTEX_QBZYZIP_");

NamedLockHandle LockUnivShare(const QString& provincePinyin);
NamedLockHandle LockProvinceList();

// Holds a named lock for a scope, so that no exception can skip the release.
class ScopedNamedLock {
public:
    explicit ScopedNamedLock(const QString& name)
        : m_handle(AcquireNamedLock(name))
    {
    }
    explicit ScopedNamedLock(NamedLockHandle handle)
        : m_handle(std::move(handle))
    {
    }
    ~ScopedNamedLock() { ReleaseNamedLock(m_handle); }
    ScopedNamedLock(const ScopedNamedLock&) = delete;
    ScopedNamedLock& operator=(const ScopedNamedLock&) = delete;

private:
    NamedLockHandle m_handle;
};

// Single-instance guards are a second kind of lock on a lock file: a whole-file record lock of
// the open file description, which a probe can look at without taking it (a probe that took
// the lock, even for an instant, could make a program starting at that instant believe that
// another instance runs). They never meet the named locks above: the two kinds have their
// own names.
//
// Takes the guard without waiting and keeps it for the life of the process. False when
// another process holds it (the caller then ends quietly).
bool acquireInstanceGuard(const QString& name);
// Gives a guard up before the process ends (a program that starts itself again).
void releaseInstanceGuard(const QString& name);
// True while some holder (another process, or a guard of this one) has the guard; looks
// without taking anything, so it never disturbs a guard being taken at the same time. A
// program that lives only as long as another one watches that one's guard this way.
bool isInstanceGuardHeld(const QString& name);

} // namespace zelmar
