// The connection admission policy: which connection gives way when a cap is reached.

#include "common/connection_limiter.h"

#include <gtest/gtest.h>

using namespace zelmar;
using namespace std::chrono_literals;

namespace {

using Clock = ConnectionLimiter::Clock;

struct Step {
    const char* what;
    const char* address; // "" for loopback
    std::vector<int> drops; // indexes of earlier steps dropped to admit this one
    bool admitted = true;
};

} // namespace

// A server of five slots and two pending connections per address: who is dropped for each
// newcomer. Connections are numbered by the step that admitted them.
TEST(ConnectionLimiter, MakesRoomByDroppingTheIdlestNeverTheBusy)
{
    ConnectionLimiter limiter(ConnectionLimits { 5, 2 });
    const Clock::time_point t0 = Clock::now();
    std::vector<ConnectionLimiter::Id> ids;
    auto admit = [&](const char* address, int second) {
        const QString a = QString::fromLatin1(address);
        auto r = limiter.admit(a.isEmpty() ? QStringLiteral("127.0.0.1") : a, a.isEmpty(), t0 + second * 1s);
        ids.push_back(r.admitted ? r.id : 0);
        return r;
    };
    auto indexes = [&](const std::vector<ConnectionLimiter::Id>& dropped) {
        std::vector<int> out;
        for (ConnectionLimiter::Id id : dropped)
            for (size_t i = 0; i < ids.size(); ++i)
                if (ids[i] == id)
                    out.push_back(int(i));
        return out;
    };
    // 0, 1: one address logs in twice; 2: a session of another address is serving a request.
    EXPECT_TRUE(admit("10.0.0.1", 0).admitted);
    limiter.loggedIn(ids[0]);
    limiter.idle(ids[0], t0 + 10s);
    EXPECT_TRUE(admit("10.0.0.1", 1).admitted);
    limiter.loggedIn(ids[1]);
    limiter.idle(ids[1], t0 + 5s); // idle longer than 0
    EXPECT_TRUE(admit("10.0.0.2", 2).admitted);
    limiter.loggedIn(ids[2]);
    limiter.busy(ids[2]);

    const Step steps[] = {
        { "3: a silent peer", "10.0.0.9", {} },
        { "4: its second silent connection takes the last slot", "10.0.0.9", {} },
        { "5: its third passes its address's cap: its own oldest goes", "10.0.0.9", { 3 } },
        { "6: a workstation of another address finds it full: the flooding address pays", "10.0.0.3", { 4 } },
    };
    int second = 20;
    for (const Step& s : steps) {
        const auto r = admit(s.address, ++second);
        EXPECT_EQ(r.admitted, s.admitted) << s.what;
        EXPECT_EQ(indexes(r.drop), s.drops) << s.what;
        for (ConnectionLimiter::Id id : r.drop)
            limiter.release(id);
    }
    // 6 logs in; the next newcomer drops the last silent connection, not a session.
    limiter.loggedIn(ids[6]);
    limiter.idle(ids[6], t0 + 25s);
    auto r = admit("10.0.0.4", 30);
    EXPECT_TRUE(r.admitted);
    EXPECT_EQ(indexes(r.drop), std::vector<int> { 5 });
    limiter.release(ids[5]);
    // Everyone has logged in: the session idle longest (1) goes, never a busy one.
    limiter.loggedIn(ids[7]);
    limiter.busy(ids[7]);
    r = admit("10.0.0.5", 31);
    EXPECT_TRUE(r.admitted);
    EXPECT_EQ(indexes(r.drop), std::vector<int> { 1 });
    limiter.release(ids[1]);
    limiter.loggedIn(ids[8]);
    for (int i : { 0, 6, 8 })
        limiter.busy(ids[size_t(i)]);
    // All five serve requests: the newcomer is refused and nothing is dropped.
    r = admit("10.0.0.6", 40);
    EXPECT_FALSE(r.admitted);
    EXPECT_TRUE(r.drop.empty());
    EXPECT_EQ(limiter.liveCount(), 5);
}

// Loopback peers share one address, so the per-address cap would only set local workstations
// against each other; the total still holds, and dropped connections still count until their
// threads end, up to twice the total.
TEST(ConnectionLimiter, LoopbackIsNotCappedPerAddressAndDroppedThreadsAreBounded)
{
    ConnectionLimiter limiter(ConnectionLimits { 3, 1 });
    std::vector<ConnectionLimiter::Id> dropped;
    int admitted = 0;
    for (int i = 0; i < 3; ++i) {
        const auto r = limiter.admit(QStringLiteral("127.0.0.1"), true);
        admitted += r.admitted;
        EXPECT_TRUE(r.drop.empty()) << i;
    }
    EXPECT_EQ(admitted, 3);
    // Each newcomer drops one; once six are held (three dropped, not yet ended) the next waits.
    for (int i = 0; i < 3; ++i) {
        const auto r = limiter.admit(QStringLiteral("127.0.0.1"), true);
        EXPECT_TRUE(r.admitted) << i;
        EXPECT_EQ(r.drop.size(), 1u) << i;
    }
    EXPECT_EQ(limiter.heldCount(), 6);
    EXPECT_EQ(limiter.liveCount(), 3);
    EXPECT_FALSE(limiter.admit(QStringLiteral("127.0.0.1"), true).admitted);
}
