#pragma once

// Helpers the member packages and the opinions share: the shared database attached to the
// admission connection under its lock, the crash points of the group writes and the packing
// of a staging folder.

#include "common/database.h"
#include "common/named_lock.h"
#include "common/write_crash_points.h"

#include <QString>

namespace zelmar::group_internal {

// Crash tests stop group writes here (ZELMAR_TEST_KILL_AFTER_WRITES).
class GroupWrites : public WriteCrashPoints<GroupWrites> { };

// The shared database attached as "share" to the admission connection for as long as it
// lives, inside the province's lock: one transaction of the admission connection then changes
// both files. Must be made outside a transaction.
class AttachedShare {
public:
    AttachedShare(Database& univ, const QString& provincePinyin, const QString& shareDb);
    ~AttachedShare();
    AttachedShare(const AttachedShare&) = delete;
    AttachedShare& operator=(const AttachedShare&) = delete;

private:
    ScopedNamedLock m_lock;
    Database& m_univ;
};

// The track columns of a table compared with ?1, ?2, ?3.
QString trackWhere(const QString& table = {});

// The T_TDD rows of the track (?1..?3) pre-admitted to a major the member ?4 holds, in the
// states `states` (a list of quoted state literals).
QString memberExamineesWhere(const QString& states);
// Clears every task mark of T_TDD.
void clearTaskMarks(Database& univ);

// Empties and creates `serverDir`/`name`; returns its path. Throws GroupError.
QString freshFolder(const QString& serverDir, const QString& name);
// Packs `folder` into a new archive in `serverDir` named `buildName` (lower case, ".zip"),
// replacing any older one; deletes the folder; returns the archive's path. Throws GroupError.
QString packFolder(const QString& serverDir, const QString& folder, const QString& buildName);
// Renames `from` over `to` in one step. Throws GroupError.
void renameInPlace(const QString& from, const QString& to);

} // namespace zelmar::group_internal
