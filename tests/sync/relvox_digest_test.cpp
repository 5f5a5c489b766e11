// The file-stream digest of the office link: the SHA-1 of a stream handed over in pieces (in
// place or on the helper thread, with the consumer beside it) equals the one-shot SHA-1 of
// the same bytes, the pieces reach the consumer whole and in order, and the object always
// shuts down, whether the stream was finished, abandoned, or the consumer is slow.
#include "sync/relvox/office_link_protocol.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace zelmar::relvox::link;

namespace {

// Bytes that differ from position to position, so that a piece hashed twice, dropped or out
// of order changes the digest.
QByteArray patternBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 0x9E3779B9u;
    for (qint64 i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// Runs `body` on its own thread; false when it has not returned within the time (a deadlock:
// the thread is then left behind so that the test can fail rather than hang).
bool finishesWithin(std::chrono::seconds limit, std::function<void()> body)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done, body = std::move(body)] {
        body();
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

// Feeds `data` in pieces of the given sizes (cycled), writing each into a recycled buffer
// the way the senders and the receiver do; returns the digest and what the consumer saw.
struct Fed {
    QByteArray digest;
    QByteArray consumed;
    int pieces = 0;
};

Fed feed(const QByteArray& data, qint64 expectedSize, const std::vector<qsizetype>& pieceSizes,
    std::chrono::microseconds consumerDelay = {})
{
    Fed fed;
    StreamSha1 digest(expectedSize);
    digest.setConsumer([&](const QByteArray& piece) {
        if (consumerDelay.count() > 0)
            std::this_thread::sleep_for(consumerDelay);
        fed.consumed += piece;
        ++fed.pieces;
    });
    qsizetype pos = 0;
    for (size_t i = 0; pos < data.size(); ++i) {
        const qsizetype n = qMin(pieceSizes[i % pieceSizes.size()], data.size() - pos);
        QByteArray piece = digest.buffer();
        piece.resize(n);
        std::memcpy(piece.data(), data.constData() + pos, size_t(n));
        digest.add(std::move(piece));
        pos += n;
    }
    fed.digest = digest.result();
    return fed;
}

TEST(OfficeLinkDigest, ChunkedStreamsMatchOneShotSha1)
{
    const qint64 chunk = kChunkSize;
    struct Case {
        const char* name;
        qint64 size;
        std::vector<qsizetype> pieces;
    };
    // Around the size at which the helper thread takes over, in even, odd and mixed pieces.
    const Case cases[] = {
        { "empty", 0, { 1 } },
        { "one byte", 1, { 1 } },
        { "bytes one at a time", 333, { 1 } },
        { "short stream in odd pieces", chunk + 17, { 4093, 1 } },
        { "last in-place size", 2 * chunk, { qsizetype(chunk) } },
        { "first helper size", 2 * chunk + 1, { qsizetype(chunk) } },
        { "helper, whole chunks", 12 * chunk, { qsizetype(chunk) } },
        { "helper, mixed pieces", 9 * chunk + 5, { qsizetype(chunk), 1, 65536, qsizetype(chunk) - 3, 64 } },
        { "helper, maximal chunks", 6 * qint64(kMaxChunkBody) + 1, { qsizetype(kMaxChunkBody) } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data = patternBytes(c.size);
        const Fed fed = feed(data, c.size, c.pieces);
        EXPECT_EQ(fed.digest.toHex(), sha1(data).toHex());
        EXPECT_EQ(fed.digest.size(), kDigestSize);
        EXPECT_TRUE(fed.consumed == data) << "the consumer must see every byte once, in order";
    }
    EXPECT_EQ(sha1(QByteArray()).toHex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(OfficeLinkDigest, AnnouncedSizeOnlyChoosesWhereToHash)
{
    // A stream longer or shorter than announced (a lying peer is caught later by the size
    // check) still gets its true digest, whether hashed in place or on the helper.
    const QByteArray data = patternBytes(5 * qint64(kChunkSize) + 3);
    EXPECT_EQ(feed(data, 10, { qsizetype(kChunkSize) }).digest, sha1(data));
    EXPECT_EQ(feed(QByteArray(), 100 * qint64(kChunkSize), { 1 }).digest, sha1(QByteArray()));
    EXPECT_EQ(feed(data.left(100), 100 * qint64(kChunkSize), { 7 }).digest, sha1(data.left(100)));
}

TEST(OfficeLinkDigest, SlowConsumerHoldsTheOrderAndTheResultWaitsForIt)
{
    // The helper falls behind, so the caller's thread hashes waiting pieces too: the pieces
    // must still be hashed and consumed one at a time, in order, and result() returns only
    // after the consumer has had the last piece.
    const QByteArray data = patternBytes(40 * qint64(kChunkSize) / 4 + 11);
    Fed fed;
    ASSERT_TRUE(finishesWithin(std::chrono::seconds(60), [&] {
        fed = feed(data, data.size(), { qsizetype(kChunkSize) / 4, 999 }, std::chrono::microseconds(2000));
    }));
    EXPECT_EQ(fed.digest, sha1(data));
    EXPECT_TRUE(fed.consumed == data);
    EXPECT_GT(fed.pieces, 40);
}

TEST(OfficeLinkDigest, ShutsDownWithoutDeadlock)
{
    const QByteArray piece = patternBytes(kChunkSize);
    const qint64 big = 64 * qint64(kChunkSize);

    // Dropped before any piece, after a few, and with pieces waiting behind a blocked
    // consumer: the destructor returns, and the consumer is not called once it has.
    EXPECT_TRUE(finishesWithin(std::chrono::seconds(30), [&] { StreamSha1 digest(big); }));
    EXPECT_TRUE(finishesWithin(std::chrono::seconds(30), [&] {
        StreamSha1 digest(big);
        for (int i = 0; i < 5; ++i)
            digest.add(piece);
    }));

    auto calls = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<std::atomic<bool>>(false);
    EXPECT_TRUE(finishesWithin(std::chrono::seconds(30), [&, calls, release] {
        auto digest = std::make_unique<StreamSha1>(big);
        digest->setConsumer([calls, release](const QByteArray&) {
            ++*calls;
            while (!release->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        digest->add(piece); // taken by the helper, which then blocks in the consumer
        while (calls->load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        digest->add(piece);
        digest->add(piece); // waiting: two pieces behind the blocked one
        std::thread releaser([release] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release->store(true);
        });
        digest.reset(); // abandons what waits; returns once the blocked piece is done
        releaser.join();
    }));
    const int afterDestruction = calls->load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls->load(), afterDestruction);
    EXPECT_LE(afterDestruction, 3);

    // A finished stream's result() is idempotent with the destructor: no second join, no hang.
    EXPECT_TRUE(finishesWithin(std::chrono::seconds(30), [&] {
        StreamSha1 digest(big);
        digest.add(piece);
        EXPECT_EQ(digest.result(), sha1(piece));
    }));
}

} // namespace
