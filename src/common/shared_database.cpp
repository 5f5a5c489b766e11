/*
 * Runs work on a province's shared database while holding its named lock, and keeps a process-wide
 * maximum of how long any hold lasted, from just after acquiring the lock to just before releasing
 * it.
 */
#include "common/shared_database.h"

#include "common/named_lock.h"
#include "common/shared_database_statistics.h"

#include <atomic>
#include <chrono>

namespace zelmar {

namespace {

std::atomic<qint64> g_longestHoldUs { 0 };

// Measures one hold of the lock: made right after the acquisition, destroyed right before the
// release.
class HoldTimer {
public:
    ~HoldTimer()
    {
        const qint64 us
            = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start).count();
        qint64 seen = g_longestHoldUs.load(std::memory_order_relaxed);
        // Raises the maximum only for a longer hold; a failed exchange reloads seen, so a
        // concurrent larger value ends the loop.
        while (us > seen && !g_longestHoldUs.compare_exchange_weak(seen, us, std::memory_order_relaxed)) { }
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

} // namespace

qint64 longestUnivShareHoldUs()
{
    return g_longestHoldUs.load();
}

void resetUnivShareHoldStatistics()
{
    g_longestHoldUs.store(0);
}

void withUnivShare(
    const QString& provincePinyin, const QString& databasePath, const std::function<void(Database&)>& work)
{
    ScopedNamedLock lock(LockUnivShare(provincePinyin)); // released last
    const HoldTimer hold;
    Database db(databasePath, Database::Mode::Shared); // closed first
    work(db);
}

} // namespace zelmar
