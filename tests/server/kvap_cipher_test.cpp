// Keys, body cipher and stored-password field against values computed outside this code.
//
// The expected values were produced once, independently of the code under test:
//  - key bytes: Python's hashlib.sha1 over the units reversed, each plus one, little-endian,
//    first 8 bytes of the digest;
//  - ciphertexts: the OpenSSL command line, e.g.
//      printf '' | openssl enc -des-cbc -K 6d069cbebe502c2a -iv 0000000000000000
//          -provider legacy -provider default | xxd -p      (one command line)
//    (OpenSSL pads with PKCS #5 and uses the same zero vector);
//  - password fields: the 71-byte block (text as UTF-16LE, zero-filled) enciphered the same way
//    under the password-field key, the 72 bytes read as 36 little-endian words in %04X.
#include "common/kvap_cipher.h"
#include "common/password_field.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <vector>

using namespace zelmar::kvap;

namespace {

QByteArray keyHex(const DesKey& key)
{
    return QByteArray(reinterpret_cast<const char*>(key.keyBytes().data()), 8).toHex();
}

QByteArray encryptHex(const DesKey& key, const QByteArray& plain)
{
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(cipherLength(static_cast<int>(plain.size()))));
    std::copy(plain.begin(), plain.end(), buf.begin());
    const int n = key.encrypt(buf.data(), static_cast<int>(plain.size()));
    return QByteArray(reinterpret_cast<const char*>(buf.data()), n).toHex();
}

QByteArray pattern(int size, int mul, int add)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * mul + add) & 0xFF);
    return out;
}

} // namespace

TEST(KvapKeys, StringKeyMatchesIndependentDigest)
{
    struct Case {
        QString text;
        const char* key;
    };
    const char16_t rawUnits[] = { 0xD800, 0xFFFF, 0x41 }; // lone surrogate, and a unit that wraps to 0
    const Case cases[] = {
        { QString(), "da39a3ee5e6b4b0d" }, // SHA-1 of no bytes
        { QStringLiteral("abc"), "6d069cbebe502c2a" },
        { QStringLiteral("密码Pass1"), "0c2e542f0a9f1d3e" },
        { QString(reinterpret_cast<const QChar*>(rawUnits), 3), "b4e65f0cc4116146" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyHex(stringKey(c.text)), QByteArray(c.key)) << c.text.toStdString();
}

TEST(KvapKeys, SeedsAndDerivedKeys)
{
    const auto initial = initialKeySeed();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(initial.data()), 8).toHex(), QByteArray("5dadd3cd15fb1dbd"));
    EXPECT_EQ(keyHex(initialKey()), QByteArray("32d4094f3d1a7e85"));
    // The product of the eight chosen primes (11 41 73 113 163 199 251 283), big-endian.
    const auto field = passwordFieldKeySeed();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(field.data()), 8).toHex(), QByteArray("001f879b8ce16651"));
    EXPECT_EQ(keyHex(passwordFieldKey()), QByteArray("b3ad88b76e72c701"));
}

TEST(KvapCipher, KnownCiphertexts)
{
    EXPECT_EQ(encryptHex(stringKey(QStringLiteral("abc")), QByteArray()), QByteArray("269ebfa1ec7021f1"));
    EXPECT_EQ(encryptHex(initialKey(), pattern(66, 1, 0)),
        QByteArray("3b849136a3ce84cc9219bf5a4c4914115fb8ca5b0aa599575a42bd5cf192da9205ee72880a1db256dda72160ea3e3e"
                   "2aa5218c9c537e432e1d49c554e426bffaa58829c817e579f3"));
    const QByteArray full = encryptHex(stringKey(QStringLiteral("abc")), pattern(511, 7, 3));
    EXPECT_EQ(full.size(), 1024);
    EXPECT_EQ(full.right(32), QByteArray("1ea2b181c80b32520cc2d70a0e65bf13"));
}

TEST(KvapCipher, CipherLengthsAndRoundTrip)
{
    const DesKey key = stringKey(QStringLiteral("session"));
    for (const int plain : { 0, 1, 7, 8, 9, 66, 136, 144, 510, 511 }) {
        std::vector<std::uint8_t> buf(kBufferSize + 8, 0xEE);
        const QByteArray data = pattern(plain, 13, 5);
        std::copy(data.begin(), data.end(), buf.begin());
        const int cipher = key.encrypt(buf.data(), plain);
        EXPECT_EQ(cipher, (plain / 8) * 8 + 8) << plain;
        EXPECT_EQ(cipher, cipherLength(plain));
        EXPECT_EQ(key.decrypt(buf.data(), cipher), plain) << plain;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buf.data()), plain), data);
    }
    EXPECT_EQ(cipherLength(511), kBufferSize);
}

TEST(KvapCipher, DecryptRejectsWhatDoesNotDecipher)
{
    const DesKey key = stringKey(QStringLiteral("abc"));
    const DesKey other = stringKey(QStringLiteral("abd"));
    std::vector<std::uint8_t> buf(64);
    key.encrypt(buf.data(), 20); // 24 bytes
    std::vector<std::uint8_t> copy = buf;
    EXPECT_EQ(other.decrypt(copy.data(), 24), -1); // padding cannot check under the wrong key
    copy = buf;
    EXPECT_EQ(key.decrypt(copy.data(), 23), -1); // not a whole number of blocks
    EXPECT_EQ(key.decrypt(copy.data(), 0), -1);
    EXPECT_EQ(DesKey().decrypt(copy.data(), 24), -1);
    EXPECT_EQ(DesKey().encrypt(copy.data(), 3), -1);
}

TEST(PasswordField, KnownFields)
{
    EXPECT_EQ(encryptPasswordField(QStringLiteral("secret")),
        QStringLiteral("4D87B873176F960808C29153890EC5E0DEBB46AEEE8188C24F43D4FEBCF4D304F5A97BDFDD9A6D4DA82821BABDFB"
                       "9F6310E7F1AC929663074B5A0EF7CDC79CED1E307FB276A4933F"));
    EXPECT_EQ(encryptPasswordField(QString()),
        QStringLiteral("C1A6156AA35CFC266F078B429C19251B9E693A57C9C2B45664ACCF69BBA7089B4FC1E76698F6C8D6D4AE4B13BE"
                       "764CC1498C74A61F91A009BABED93C651B7502215C831322458AA4"));
}

TEST(PasswordField, StoredPasswordsDecodeUnchanged)
{
    const char16_t lone[] = { u'a', 0xDC00, u'b' };
    const QStringList texts = {
        QString(), QStringLiteral("secret"), QStringLiteral("组长密码"),
        QString(reinterpret_cast<const QChar*>(lone), 3), QString(34, QLatin1Char('x')),
        QString(35, QChar(0x4E2D)), // the longest: must not grow a U+0100 unit from the padding
    };
    for (const QString& text : texts) {
        const QString field = encryptPasswordField(text);
        ASSERT_EQ(field.size(), 144);
        const auto back = decryptPasswordField(field);
        ASSERT_TRUE(back.has_value()) << text.size();
        EXPECT_EQ(*back, text) << text.size();
        // Lower-case digits read the same.
        EXPECT_EQ(decryptPasswordField(field.toLower()), back);
    }
    EXPECT_EQ(decryptPasswordField(encryptPasswordField(QString(40, QLatin1Char('y')))),
        std::optional<QString>(QString(35, QLatin1Char('y'))));
}

TEST(PasswordField, UndecodableFieldsFailInsteadOfGivingEmpty)
{
    const QString good = encryptPasswordField(QStringLiteral("secret"));
    QString badDigit = good;
    badDigit[10] = QLatin1Char('G');
    QString tampered = good; // last block changed: the padding no longer checks
    tampered[143] = tampered[143] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    const QStringList bad = { QString(), good.left(143), good + QLatin1Char('0'), badDigit,
        QString(144, QLatin1Char(' ')), tampered, QString(144, QLatin1Char('0')) };
    for (const QString& field : bad)
        EXPECT_FALSE(decryptPasswordField(field).has_value()) << field.toStdString();
}
