/*
 * Encodes a password of up to 35 UTF-16 units into a fixed 72-byte block, enciphers it under the
 * password-field key, and writes it as 36 four-digit hexadecimal words. Decoding reverses each
 * step and checks the length at every stage. Units and hex words both use 16-bit little-endian
 * order, so each word's digits give its second byte first.
 */
#include "common/password_field.h"

#include "common/kvap_cipher.h"

#include <QtEndian>

#include <array>

namespace zelmar::kvap {

namespace {

constexpr int kBlockBytes = 72;
// The text block is 71 bytes so that the padding adds exactly one byte: 35 units and the low
// byte of the terminating zero unit.
constexpr int kPlainBytes = 71;

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

} // namespace

QString encryptPasswordField(const QString& text)
{
    std::array<std::uint8_t, kBlockBytes> block {};
    // Longer texts are cut to 35 units, and the rest of the block stays zero. Byte 70 is therefore
    // always the terminator's low byte, and the padding overwrites byte 71 with the value 1.
    const qsizetype units = std::min<qsizetype>(text.size(), kPasswordFieldMaxUnits);
    for (qsizetype i = 0; i < units; ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), block.data() + 2 * i);
    const DesKey key = passwordFieldKey();
    // 71 bytes pad to exactly 72, so any other result is the -1 of a key that is not valid.
    if (key.encrypt(block.data(), kPlainBytes) != kBlockBytes)
        return {};
    QString out;
    out.reserve(kPasswordFieldDigits);
    // For example, block bytes 41 00 read as the word 0x0041 and become the digits "0041".
    for (int i = 0; i < kBlockBytes; i += 2)
        out += QStringLiteral("%1")
                   .arg(qFromLittleEndian<quint16>(block.data() + i), 4, 16, QLatin1Char('0'))
                   .toUpper();
    return out;
}

std::optional<QString> decryptPasswordField(const QString& field)
{
    if (field.size() != kPasswordFieldDigits)
        return std::nullopt;
    std::array<std::uint8_t, kBlockBytes> block {};
    for (int word = 0; word < kBlockBytes / 2; ++word) {
        quint16 value = 0;
        for (int d = 0; d < 4; ++d) {
            // Any character that is not a hexadecimal digit fails the whole field; both letter
            // cases are accepted.
            const int v = hexValue(field.at(word * 4 + d));
            if (v < 0)
                return std::nullopt;
            value = static_cast<quint16>(value << 4 | v);
        }
        qToLittleEndian<quint16>(value, block.data() + 2 * word);
    }
    const DesKey key = passwordFieldKey();
    // Deciphering must strip exactly one padding byte. A wrong key or altered digits usually fail
    // the padding check or leave a different length.
    if (key.decrypt(block.data(), kBlockBytes) != kPlainBytes)
        return std::nullopt;
    QString text;
    for (int i = 0; i < kPasswordFieldMaxUnits; ++i) {
        const quint16 unit = qFromLittleEndian<quint16>(block.data() + 2 * i);
        // The first zero unit ends the text; a full 35-unit password has none and stops at the
        // count.
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

} // namespace zelmar::kvap
