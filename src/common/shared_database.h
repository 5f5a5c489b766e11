#pragma once

// The shared database of a province (ZelmarCUnivShare.mdb) is used by the leader client and
// the leader server: every use takes the province's named lock, opens the file, works, closes
// the file and releases the lock, so neither program keeps it open. The scoped objects below
// make the close and the release happen on every path, failures included.

#include "common/database.h"

#include <QString>

#include <functional>

namespace zelmar {

// Runs `work` on the shared database under its lock. Whatever `work` throws is passed on
// after the connection is closed and the lock released.
void withUnivShare(
    const QString& provincePinyin, const QString& databasePath, const std::function<void(Database&)>& work);

} // namespace zelmar
