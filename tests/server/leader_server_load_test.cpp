// The small version of the leader server's load benchmark: members side by side make their
// requests while strangers send malformed frames; every request is answered correctly, every
// malformed connection is closed by the server, and the list empties when the members leave.
#include "common/shared_database_statistics.h"
#include "leader_server_load.h"
#include "server/leader_server_service.h"

#include <gtest/gtest.h>
#include <thread>

using namespace zelmar;
using namespace zelmar::bench;

TEST(LeaderServerLoad, MembersAreServedWhileStrangersSendGarbage)
{
    constexpr int kMembers = 8;
    LeaderLoadTree tree(kMembers, 8 * 1024, 2 * 1024, 4 * 1024);
    LeaderServerService service(tree.dataDir);
    ASSERT_FALSE(service.start(QHostAddress::LocalHost, 0));

    std::atomic<int> closed { 0 };
    std::vector<std::thread> threads;
    for (int s = 0; s < 2; ++s)
        threads.emplace_back([&, s] { closed += sendGarbage(service.port(), 150, 7 + s); });
    std::vector<MemberRun> runs(kMembers);
    for (int i = 0; i < kMembers; ++i)
        threads.emplace_back([&, i] { runs[size_t(i)] = runMember(service.port(), tree, i, 6); });
    for (std::thread& t : threads)
        t.join();

    for (int i = 0; i < kMembers; ++i) {
        EXPECT_EQ(runs[size_t(i)].failed, 0) << "member " << i;
        EXPECT_EQ(runs[size_t(i)].requests, 1 + 6 * 8 + 1) << "member " << i;
    }
    EXPECT_EQ(closed.load(), 300);
    EXPECT_EQ(tree.opinionsReceived(), kMembers);
    EXPECT_LT(longestUnivShareHoldUs(), 5'000'000); // measured at all
    EXPECT_GT(longestUnivShareHoldUs(), 0);
    EXPECT_TRUE(service.stop(5000));
    EXPECT_EQ(service.registry().count(), 0);
}
