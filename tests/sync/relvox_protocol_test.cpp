// The office link's wire pieces without sockets: field bounds, header checks and the name
// rules applied to what the server sends.
#include "sync/relvox/office_link_protocol.h"

#include <gtest/gtest.h>

using namespace zelmar::relvox::link;

namespace {

TEST(OfficeLinkFields, RoundTripKeepsRawUtf16AndStopsAtBounds)
{
    QString odd = QStringLiteral("考生");
    odd.append(QChar(0xD800)); // a lone surrogate survives unchanged
    FieldWriter w;
    w.u32(7).i32(-3).i64(qint64(1) << 40).f64(41000.25).text(odd).bytes("abc");
    FieldReader r(w.data());
    EXPECT_EQ(r.u32(), 7u);
    EXPECT_EQ(r.i32(), -3);
    EXPECT_EQ(r.i64(), qint64(1) << 40);
    EXPECT_EQ(r.f64(), 41000.25);
    EXPECT_EQ(r.text(), odd);
    EXPECT_EQ(r.bytes(3), "abc");
    EXPECT_TRUE(r.atEndOk());

    // A text longer than its field's bound fails without reading on; so does a length that
    // runs past the body, and every read after a failure.
    FieldReader tooLong(FieldWriter().text("12345").i32(1).data());
    EXPECT_TRUE(tooLong.text(4).isEmpty());
    EXPECT_TRUE(tooLong.failed());
    EXPECT_EQ(tooLong.i32(), 0);

    QByteArray lying = FieldWriter().u32(0x7FFFFFFF).data() + QByteArray(6, 'x');
    FieldReader past(lying);
    EXPECT_TRUE(past.text().isEmpty());
    EXPECT_TRUE(past.failed());
    FieldReader pastBytes(lying);
    EXPECT_TRUE(pastBytes.bytes(kMaxPackageSize).isEmpty());
    EXPECT_TRUE(pastBytes.failed());

    FieldReader leftover(FieldWriter().i32(1).i32(2).data());
    leftover.i32();
    EXPECT_FALSE(leftover.atEndOk()); // a body must be read to its end
}

TEST(OfficeLinkFrames, HeaderChecksMagicAndTypeBounds)
{
    FrameHeader h { quint16(MsgType::Reply), 0, 99, 12 };
    QByteArray bytes = encodeHeader(h);
    ASSERT_EQ(bytes.size(), kHeaderSize);
    FrameHeader back;
    ASSERT_TRUE(decodeHeader(bytes, &back));
    EXPECT_EQ(back.type, h.type);
    EXPECT_EQ(back.requestId, 99u);
    EXPECT_EQ(back.length, 12u);
    bytes[0] = 'X';
    EXPECT_FALSE(decodeHeader(bytes, &back));
    EXPECT_FALSE(decodeHeader(bytes.left(10), &back));
    EXPECT_EQ(maxBodyFor(quint16(MsgType::FileChunk)), kMaxChunkBody);
    EXPECT_EQ(maxBodyFor(quint16(MsgType::Reply)), kMaxControlBody);
}

TEST(OfficeLinkNames, ExtensionsAndExamineeNumbers)
{
    struct Case {
        QString text;
        bool extension;
        bool examinee;
    } cases[] = {
        { ".jpg", true, false },
        { ".JPEG2000", true, false },
        { ".abcdefghij", true, false }, // 10 characters: the most
        { ".abcdefghijk", false, false },
        { ".", false, false },
        { "..", false, false },
        { "jpg", false, true },
        { "./jpg", false, false },
        { ".j/g", false, false },
        { ".j\\g", false, false },
        { ".jp g", false, false },
        { QString(".j") + QChar(0) + "g", false, false },
        { QString(".j") + QChar(0x00E9), false, false }, // not ASCII
        { "12110101150001", false, true }, // 14 characters: the most
        { "121101011500011", false, false },
        { "", false, false },
        { "../x", false, false },
        { "/etc", false, false },
        { "C:x", false, false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidExtension(c.text), c.extension) << qPrintable(c.text);
        EXPECT_EQ(isValidExaminee(c.text), c.examinee) << qPrintable(c.text);
    }
    EXPECT_TRUE(isCleanText("1", 2));
    EXPECT_FALSE(isCleanText("123", 2));
    EXPECT_FALSE(isCleanText("\t", 2));
}

TEST(OfficeLinkLogin, ProofBindsEveryPart)
{
    const QByteArray salt = "0123456789abcdef";
    const QByteArray digest = passwordDigest(salt, "pw");
    EXPECT_EQ(digest.size(), kDigestSize);
    EXPECT_NE(digest, passwordDigest("other salt", "pw"));
    EXPECT_NE(digest, passwordDigest(salt, "pW"));
    const QByteArray proof = loginProof(digest, "server", "client", "user", 1);
    EXPECT_EQ(proof, loginProof(digest, "server", "client", "user", 1));
    EXPECT_NE(proof, loginProof(digest, "server2", "client", "user", 1));
    EXPECT_NE(proof, loginProof(digest, "server", "client2", "user", 1));
    EXPECT_NE(proof, loginProof(digest, "server", "client", "user2", 1));
    EXPECT_NE(proof, loginProof(digest, "server", "client", "user", 0));
    // HMAC-SHA-1 itself, against the first test vector of its definition.
    EXPECT_EQ(hmacSha1(QByteArray(20, '\x0b'), "Hi There").toHex(), "b617318655057264e28bc0b6fb378c8ef146be00");
}

} // namespace
