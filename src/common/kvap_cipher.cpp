/*
 * Builds DES key schedules from raw bytes or from a SHA-1 digest, and enciphers or deciphers a
 * whole buffer in place in CBC mode with padding. fromDigestOf hashes its input and hands the
 * leading digest bytes to fromKeyBytes, and every named key (stringKey, initialKey,
 * passwordFieldKey) takes that path. encrypt writes the padding after the plaintext before its
 * single CBC pass, and decrypt checks the padding after its pass, so a caller's buffer must hold
 * the full padded length. The seed functions recompute their bytes on each call, and the key
 * functions wipe their copy once it is hashed.
 */
#include "common/kvap_cipher.h"

#include <QtEndian>

#include <nettle/cbc.h>
#include <nettle/sha1.h>
#include <vector>

namespace zelmar::kvap {

DesKey DesKey::fromKeyBytes(const std::uint8_t* key8)
{
    DesKey key;
    std::copy(key8, key8 + 8, key.m_keyBytes.begin());
    // The result only reports weak keys and bad parity; the schedule is set either way.
    (void)des_set_key(&key.m_ctx, key8);
    // Only this path sets m_valid; a default-constructed DesKey stays invalid, and encrypt and
    // decrypt test that first.
    key.m_valid = true;
    return key;
}

DesKey DesKey::fromDigestOf(const std::uint8_t* data, std::size_t size)
{
    sha1_ctx sha;
    sha1_init(&sha);
    // An empty input skips the update entirely, so no bytes are read from data.
    if (size > 0)
        sha1_update(&sha, size, data);
    std::uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&sha, sizeof digest, digest);
    // fromKeyBytes reads only the first 8 of the 20 digest bytes.
    return fromKeyBytes(digest);
}

int DesKey::encrypt(std::uint8_t* data, int plainLen) const
{
    if (!m_valid || plainLen < 0)
        return -1;
    // The padding length is total minus plainLen. For example, plainLen 13 gives total 16 and pad
    // 3, while plainLen 16 gives total 24 and a whole block of eight 8s.
    const int total = cipherLength(plainLen);
    const auto pad = static_cast<std::uint8_t>(total - plainLen);
    std::fill(data + plainLen, data + total, pad);
    // The vector is local and zero on every call, so each body is independent of earlier ones, and
    // decrypt must start from the same zero vector.
    std::uint8_t iv[DES_BLOCK_SIZE] = {};
    cbc_encrypt(&m_ctx, reinterpret_cast<nettle_cipher_func*>(des_encrypt), DES_BLOCK_SIZE, iv,
        static_cast<std::size_t>(total), data, data);
    return total;
}

int DesKey::decrypt(std::uint8_t* data, int cipherLen) const
{
    if (!m_valid || cipherLen <= 0 || cipherLen % DES_BLOCK_SIZE != 0)
        return -1;
    std::uint8_t iv[DES_BLOCK_SIZE] = {};
    cbc_decrypt(&m_ctx, reinterpret_cast<nettle_cipher_func*>(des_decrypt), DES_BLOCK_SIZE, iv,
        static_cast<std::size_t>(cipherLen), data, data);
    // The last deciphered byte gives the padding length. For example, a 16-byte block ending in 03
    // 03 03 yields 13. A wrong key usually leaves a value outside 1..8 or a run of unequal bytes,
    // which gives -1.
    const int pad = data[cipherLen - 1];
    if (pad < 1 || pad > DES_BLOCK_SIZE)
        return -1;
    for (int i = cipherLen - pad; i < cipherLen; ++i) {
        if (data[i] != pad)
            return -1;
    }
    return cipherLen - pad;
}

DesKey stringKey(const char16_t* units, std::size_t count)
{
    // Each unit takes two bytes.
    std::vector<std::uint8_t> bytes(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // Units are read last first, and each is raised by one before the cast wraps it to 16
        // bits, so 0xFFFF becomes 0. For example, "ab" hashes the bytes 63 00 62 00.
        const auto unit = static_cast<std::uint16_t>(units[count - 1 - i] + 1u);
        qToLittleEndian<quint16>(unit, bytes.data() + 2 * i);
    }
    return DesKey::fromDigestOf(bytes.data(), bytes.size());
}

DesKey stringKey(const QString& text)
{
    // The QString's UTF-16 storage is read directly; size() counts units, not characters.
    return stringKey(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

std::array<std::uint8_t, 8> initialKeySeed()
{
    // A short recurrence started by two small numbers; each step mixes the two before it.
    std::uint32_t a = 5;
    std::uint32_t b = 11;
    std::array<std::uint8_t, 8> seed {};
    for (auto& byte : seed) {
        // Each byte is the low 8 bits of a weighted sum of the two values before it plus one;
        // those two then shift along by one.
        const std::uint32_t next = (a * 3 + b * 7 + 1) & 0xFF;
        a = b;
        b = next;
        byte = static_cast<std::uint8_t>(next);
    }
    return seed;
}

std::array<std::uint8_t, 8> passwordFieldKeySeed()
{
    // Eight primes picked by position from the primes up to 320; their product, big-endian.
    std::vector<std::uint64_t> primes;
    // Trial division by the primes found so far, stopping once p squared exceeds n. The list ends
    // with 66 primes, so every position in kPositions, counted from zero, lies within it.
    for (std::uint64_t n = 2; n <= 320; ++n) {
        bool prime = true;
        for (const std::uint64_t p : primes) {
            if (p * p > n)
                break;
            if (n % p == 0) {
                prime = false;
                break;
            }
        }
        if (prime)
            primes.push_back(n);
    }
    static constexpr int kPositions[8] = { 4, 12, 20, 29, 37, 45, 53, 61 };
    std::uint64_t product = 1;
    // The multiplication is unsigned 64-bit, so the product is taken modulo 2^64.
    for (const int at : kPositions)
        product *= primes.at(static_cast<std::size_t>(at));
    std::array<std::uint8_t, 8> seed {};
    // Written most significant byte first, so seed[0] is the product's top byte.
    qToBigEndian<quint64>(product, seed.data());
    return seed;
}

DesKey initialKey()
{
    auto seed = initialKeySeed();
    DesKey key = DesKey::fromDigestOf(seed.data(), seed.size());
    // The local seed is zeroed once hashed, leaving only the schedule and key bytes inside the
    // DesKey.
    seed.fill(0);
    return key;
}

DesKey passwordFieldKey()
{
    auto seed = passwordFieldKeySeed();
    DesKey key = DesKey::fromDigestOf(seed.data(), seed.size());
    seed.fill(0);
    return key;
}

} // namespace zelmar::kvap
