/*
 * Tracks every accepted connection in one map keyed by a rising id, and decides under one mutex
 * which connections to end when a newcomer would pass a cap. admit() first checks the per-address
 * count of connections that have not logged in, then the live total. It marks victims as dropped:
 * the oldest connection that has not logged in comes first, then the logged-in one that has been
 * idle longest. loggedIn, busy, idle and release update an entry as the server reports, and a
 * dropped entry stays in the map until release() erases it. peerHasHungUp polls a socket without
 * reading from it.
 */
#include "common/connection_limiter.h"

#include <poll.h>

namespace zelmar {

ConnectionLimiter::ConnectionLimiter(ConnectionLimits limits)
    : m_limits(limits)
{
}

int ConnectionLimiter::pendingOf(const QString& address) const
{
    int n = 0;
    // Dropped entries are left out, so a connection already marked for ending does not count
    // against the cap again.
    for (const auto& [id, e] : m_entries)
        n += !e.dropped && !e.loggedIn && e.address == address;
    return n;
}

// The oldest connection that has not logged in: of `address`, or (address null) of the address
// that holds most of them, so that one flooding address pays before everyone else.
bool ConnectionLimiter::pickPending(const QString* address, Id* victim) const
{
    QString from;
    if (address) {
        from = *address;
    } else {
        // Counts build up in map order, and only a strictly higher count takes over, so on a tie
        // the address that reached the count first wins. For entries A, B, B, A the result is B,
        // which reaches 2 first.
        std::map<QString, int> counts;
        int most = 0;
        for (const auto& [id, e] : m_entries)
            if (!e.dropped && !e.loggedIn && ++counts[e.address] > most) {
                most = counts[e.address];
                from = e.address;
            }
        // most stays 0 only when no live connection is still waiting to log in.
        if (most == 0)
            return false;
    }
    bool found = false;
    Clock::time_point oldest;
    for (const auto& [id, e] : m_entries)
        if (!e.dropped && !e.loggedIn && e.address == from && (!found || e.accepted < oldest)) {
            found = true;
            oldest = e.accepted;
            *victim = id;
        }
    return found;
}

bool ConnectionLimiter::pickIdleSession(Id* victim) const
{
    bool found = false;
    Clock::time_point longest;
    for (const auto& [id, e] : m_entries)
        if (!e.dropped && e.loggedIn && !e.busy && (!found || e.idleSince < longest)) {
            found = true;
            longest = e.idleSince;
            *victim = id;
        }
    return found;
}

ConnectionLimiter::Admission ConnectionLimiter::admit(const QString& address, bool loopback, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    Admission a;
    // Held entries include dropped ones. With the default 64, a newcomer is refused once 128 are
    // held, before any victim is picked.
    if (int(m_entries.size()) >= 2 * m_limits.maxConnections)
        return a;
    std::vector<Id> drop;
    // Loopback peers skip only the per-address cap; they still count toward the total.
    if (!loopback && pendingOf(address) >= m_limits.maxPendingPerAddress) {
        Id victim = 0;
        if (!pickPending(&address, &victim))
            return a;
        // Marking the victim before the total check lowers the live count, so one victim can make
        // room under both caps.
        m_entries[victim].dropped = true;
        drop.push_back(victim);
    }
    if (liveCountLocked() >= m_limits.maxConnections) {
        Id victim = 0;
        // For the total cap, a pending connection of the address holding most of them is tried
        // first, then the longest-idle session.
        if (!pickPending(nullptr, &victim) && !pickIdleSession(&victim)) {
            for (Id id : drop)
                m_entries[id].dropped = false; // nothing is dropped for a newcomer refused
            return a;
        }
        m_entries[victim].dropped = true;
        drop.push_back(victim);
    }
    a.admitted = true;
    // Ids start at 1 and only grow, so they are not reused while the limiter lives.
    a.id = m_next++;
    a.drop = std::move(drop);
    Entry& e = m_entries[a.id];
    e.address = address;
    e.accepted = now;
    e.idleSince = now;
    return a;
}

void ConnectionLimiter::loggedIn(Id id)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_entries.find(id); it != m_entries.end())
        it->second.loggedIn = true;
}

void ConnectionLimiter::busy(Id id)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_entries.find(id); it != m_entries.end())
        it->second.busy = true;
}

void ConnectionLimiter::idle(Id id, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_entries.find(id); it != m_entries.end()) {
        it->second.busy = false;
        it->second.idleSince = now;
    }
}

void ConnectionLimiter::release(Id id)
{
    std::lock_guard lock(m_mutex);
    // Erasing an id that is not in the map does nothing.
    m_entries.erase(id);
}

int ConnectionLimiter::liveCountLocked() const
{
    int n = 0;
    for (const auto& [id, e] : m_entries)
        n += !e.dropped;
    return n;
}

int ConnectionLimiter::liveCount() const
{
    std::lock_guard lock(m_mutex);
    return liveCountLocked();
}

int ConnectionLimiter::heldCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}

bool peerHasHungUp(qintptr descriptor)
{
    // A negative descriptor is reported as hung up without polling.
    if (descriptor < 0)
        return true;
    pollfd p {};
    p.fd = int(descriptor);
    p.events = POLLRDHUP;
    // A zero timeout makes poll return at once; any of the hang-up, error or invalid bits in
    // revents counts.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace zelmar
