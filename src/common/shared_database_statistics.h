#pragma once

// How long the uses of withUnivShare (shared_database.h) held a province's lock in this
// process. The leader server's members share this lock with each other and with the leader's
// own client, so its longest hold is what one request can cost everybody else.

#include <QtGlobal>

namespace zelmar {

// The longest hold (from the lock's acquisition to its release, the opening and closing of
// the file included) since the last reset, in microseconds.
qint64 longestUnivShareHoldUs();
void resetUnivShareHoldStatistics();

} // namespace zelmar
