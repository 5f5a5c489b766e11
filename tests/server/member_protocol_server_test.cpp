// The leader's state machine over memory: endings that a loopback peer cannot easily provoke.
#include "fake_member_services.h"
#include "server/protocol/member_protocol_client.h"
#include "server/protocol/member_protocol_server.h"

#include <gtest/gtest.h>

using namespace zelmar::kvap;
using zelmar::kvap::testing::FakeServices;
using zelmar::kvap::testing::FakeWorld;

namespace {

// A channel whose writes start failing after a number of successful ones.
class FailingChannel : public BufferChannel {
public:
    int writesLeft = 1000;
    bool write(const std::uint8_t* data, std::int64_t size) override
    {
        return writesLeft-- > 0 && BufferChannel::write(data, size);
    }
};

QByteArray loginRequest(const QString& user, const QString& password)
{
    BufferChannel channel;
    MemberProtocolClient client(channel);
    client.login(QStringLiteral("11"), user, password); // no reply: only the request is made
    return channel.output();
}

class ServerOverMemory : public ::testing::Test {
protected:
    void SetUp() override { world.addAccount(QStringLiteral("m1"), QStringLiteral("pw1")); }
    FakeWorld world;
};

TEST_F(ServerOverMemory, RegistrationIsRemovedWhenTheLoginReplyCannotBeSent)
{
    FakeServices services(world);
    FailingChannel channel;
    channel.writesLeft = 0;
    channel.appendInput(loginRequest(QStringLiteral("m1"), QStringLiteral("pw1")));
    MemberProtocolServer server(channel, services, initialKey());
    EXPECT_FALSE(server.serveOne());
    EXPECT_EQ(server.state(), MemberProtocolServer::State::Connected);
    // Otherwise the member would stay "logged in" and every later login be refused.
    EXPECT_EQ(world.sessionCount(), 0);
    EXPECT_TRUE(channel.isClosed());
}

TEST_F(ServerOverMemory, UploadBrokenOffDropsThePackageAndTheRegistration)
{
    // The member's side of a login and an upload of 2000 bytes, of which only the first chunk
    // arrives before the connection drops.
    BufferChannel memberOut;
    MemberProtocolClient member(memberOut);
    member.login(QStringLiteral("11"), QStringLiteral("m1"), QStringLiteral("pw1"));
    const QByteArray login = memberOut.takeOutput();

    FakeServices services(world);
    BufferChannel channel(login);
    MemberProtocolServer server(channel, services, initialKey(),
        [](std::uint32_t lowest, std::uint32_t highest) { return highest == 0xFFFF ? 0x41u : lowest; });
    ASSERT_TRUE(server.serveOne());
    ASSERT_EQ(world.sessionCount(), 1);

    // Continue the member under the session key the fixed draws give (17 units of 'A').
    member.link().setKey(stringKey(QString(17, QLatin1Char('A'))));
    QByteArray p(size::kSendOpinionsRequest, '\0');
    TrackCodes { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1") }.write(
        reinterpret_cast<std::uint8_t*>(p.data()));
    writeInt32(reinterpret_cast<std::uint8_t*>(p.data()) + 16, 2000);
    member.sendRequest(request::kSendOpinions, size::kSendOpinionsRequest, p);
    member.sendHeaderOnly(request::kOpinionData, 2000);
    QByteArray stream = memberOut.takeOutput();
    std::uint8_t chunk[kBufferSize];
    std::fill(chunk, chunk + kMaxPlainBody, 'o');
    stream.append(reinterpret_cast<const char*>(chunk), member.link().key().encrypt(chunk, kMaxPlainBody));
    channel.appendInput(stream);

    EXPECT_FALSE(server.serveOne());
    EXPECT_EQ(world.aborts, 1);
    EXPECT_EQ(world.commits, 0);
    EXPECT_EQ(world.sessionCount(), 0);
}

} // namespace
