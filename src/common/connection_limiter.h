#pragma once

// Who may hold a server's connection slots, for servers that give each connection a thread of
// its own (the stand-in office, the leader server). The server asks admit() for every accepted
// connection and reports what each connection is doing; the limiter answers which connections
// to drop so that silent or slow peers can never lock out the others.
//
// Rules:
// - at most `maxConnections` live connections;
// - at most `maxPendingPerAddress` connections of one address that have not logged in (a
//   loopback address is not capped: every local peer shares it, so a cap could not tell a
//   local user from a local attacker and would only make local workstations refuse each other);
// - when a cap would be passed, room is made by dropping an idle connection: first the oldest
//   connection that has not logged in (of the newcomer's address for the per-address cap, of
//   the address holding most such connections for the total), then the logged-in connection
//   that has waited longest for its next request. A connection serving a request is never
//   dropped; when nothing can be dropped the newcomer is refused.
//
// A dropped connection stays counted until the server releases it, but no longer counts
// against the caps: its thread is expected to end within a moment. So that those threads
// cannot pile up either, a newcomer is refused while twice `maxConnections` are held.
//
// Thread-safe: the accepting thread admits, the connection threads report.

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace zelmar {

struct ConnectionLimits {
    int maxConnections = 64;
    int maxPendingPerAddress = 16;
};

class ConnectionLimiter {
public:
    using Id = quint64;
    using Clock = std::chrono::steady_clock;

    struct Admission {
        bool admitted = false;
        Id id = 0; // when admitted
        std::vector<Id> drop; // connections to end now to make room
    };

    explicit ConnectionLimiter(ConnectionLimits limits = {});

    // `address`: the peer's address as text; `loopback`: whether it is this machine.
    [[nodiscard]] Admission admit(const QString& address, bool loopback, Clock::time_point now = Clock::now());
    void loggedIn(Id id);
    // Serving a request: not to be dropped.
    void busy(Id id);
    // Waiting for the next request, since `now`.
    void idle(Id id, Clock::time_point now = Clock::now());
    // The connection ended (dropped or not).
    void release(Id id);

    // Live connections (not dropped, not released).
    int liveCount() const;
    // Every connection not yet released, dropped ones included.
    int heldCount() const;

private:
    struct Entry {
        QString address;
        bool loggedIn = false;
        bool busy = false;
        bool dropped = false;
        Clock::time_point accepted;
        Clock::time_point idleSince;
    };
    bool pickPending(const QString* address, Id* victim) const;
    bool pickIdleSession(Id* victim) const;
    int pendingOf(const QString& address) const;
    int liveCountLocked() const;

    ConnectionLimits m_limits;
    mutable std::mutex m_mutex;
    std::map<Id, Entry> m_entries;
    Id m_next = 1;
};

// Whether the peer of a connected socket has closed it or reset it, as the kernel knows it now,
// whatever the thread that owns the socket has noticed yet (nothing is read from it).
bool peerHasHungUp(qintptr descriptor);

} // namespace zelmar
