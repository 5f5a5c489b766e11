#pragma once

// The ciphers of the leader service connection: single DES in CBC mode with an all-zero
// vector and PKCS #5 padding, keys derived from a SHA-1 digest. Every body is enciphered in
// one call, so each body starts from a fresh zero vector.

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <nettle/des.h>

namespace zelmar::kvap {

// Largest plaintext of one body or chunk; its ciphertext fills the 512-byte buffer exactly.
constexpr int kMaxPlainBody = 511;
constexpr int kBufferSize = 512;

// Ciphertext length of a body of plainLen bytes: padding always adds 1 to 8 bytes.
constexpr int cipherLength(int plainLen)
{
    return (plainLen / 8) * 8 + 8;
}

// One DES key schedule. Copies are independent keys (each connection holds its own).
class DesKey {
public:
    DesKey() = default;

    // The key made from 8 key bytes; parity bits are ignored and weak keys are accepted,
    // as the peers derive keys from digests without checking either.
    static DesKey fromKeyBytes(const std::uint8_t* key8);
    // The key from the first 8 bytes of SHA-1 over data.
    static DesKey fromDigestOf(const std::uint8_t* data, std::size_t size);

    bool isValid() const { return m_valid; }
    const std::array<std::uint8_t, 8>& keyBytes() const { return m_keyBytes; }

    // Enciphers data[0, plainLen) in place and appends the padding; data must have room for
    // cipherLength(plainLen) bytes. Returns the ciphertext length, or -1 without a key.
    int encrypt(std::uint8_t* data, int plainLen) const;
    // Deciphers data[0, cipherLen) in place and checks and strips the padding. Returns the
    // plaintext length, or -1 when there is no key, cipherLen is not a positive multiple of 8
    // or the padding is not valid PKCS #5.
    int decrypt(std::uint8_t* data, int cipherLen) const;

private:
    des_ctx m_ctx {};
    std::array<std::uint8_t, 8> m_keyBytes {};
    bool m_valid = false;
};

// The key of a text: its UTF-16 units in reverse order, each plus one (modulo 65536), hashed
// as little-endian 16-bit words. Units are taken raw, lone surrogates included.
DesKey stringKey(const char16_t* units, std::size_t count);
DesKey stringKey(const QString& text);

// The key of the login exchange, and the key of the stored-password encoding. Both seeds are
// computed on each call and never kept whole.
DesKey initialKey();
DesKey passwordFieldKey();

// The two seeds themselves, for the tests that check the derivation independently.
std::array<std::uint8_t, 8> initialKeySeed();
std::array<std::uint8_t, 8> passwordFieldKeySeed();

} // namespace zelmar::kvap
