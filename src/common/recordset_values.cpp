/*
 * Converts exact decimals between text, a digit string with a scale, and an unsigned little-endian
 * byte magnitude. parseDecimal and rescaleDecimal work on DecimalNumber digits; digitsToMagnitude
 * and digitsToMinimalMagnitude turn digits into bytes, and decimalText turns bytes and scale back
 * into text through magnitudeDigits.
 */
#include "common/recordset_values.h"

#include <vector>

namespace zelmar {

namespace {

QByteArray stripLeadingZeros(const QByteArray& digits)
{
    qsizetype i = 0;
    while (i < digits.size() && digits[i] == '0')
        ++i;
    return digits.mid(i);
}

// Decimal digits of a little-endian magnitude by repeated division by 10^9.
QByteArray magnitudeDigits(QByteArrayView magnitudeLE)
{
    std::vector<quint32> words((magnitudeLE.size() + 3) / 4, 0);
    for (qsizetype i = 0; i < magnitudeLE.size(); ++i)
        words[i / 4] |= quint32(static_cast<unsigned char>(magnitudeLE[i])) << (8 * (i % 4));
    while (!words.empty() && words.back() == 0)
        words.pop_back();
    QByteArray out;
    while (!words.empty()) {
        quint64 remainder = 0;
        for (size_t i = words.size(); i-- > 0;) {
            // Long division from the top word: each step divides remainder·2^32 + word by 10^9,
            // and the last remainder is the next nine low decimal digits. Example: a single word
            // 12345 gives quotient 0 and "000012345", trimmed at the end to "12345".
            const quint64 cur = (remainder << 32) | words[i];
            words[i] = quint32(cur / 1000000000u);
            remainder = cur % 1000000000u;
        }
        while (!words.empty() && words.back() == 0)
            words.pop_back();
        for (int k = 0; k < 9; ++k) {
            out.prepend(char('0' + remainder % 10));
            remainder /= 10;
        }
    }
    return stripLeadingZeros(out);
}

} // namespace

bool parseDecimal(QStringView text, DecimalNumber* out)
{
    text = text.trimmed();
    DecimalNumber n;
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        n.negative = text[i] == u'-';
        ++i;
    }
    bool anyDigit = false;
    bool point = false;
    QByteArray digits;
    int scale = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c >= u'0' && c <= u'9') {
            digits.append(char(c.unicode()));
            anyDigit = true;
            if (point)
                ++scale;
        } else if (c == u'.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!anyDigit)
        return false;
    // Examples: "-12.50" gives digits 1250, scale 2; "1e-5" gives 1, scale 5; "1e3" gives 1, scale
    // -3. After the digits only an exponent may follow, and it must read wholly as an integer
    // within ±1000, so "1.2.3" and "5e" are refused.
    if (i < text.size()) {
        if (text[i] != u'e' && text[i] != u'E')
            return false;
        bool ok = false;
        const int exponent = text.mid(i + 1).toInt(&ok);
        if (!ok || exponent < -1000 || exponent > 1000)
            return false;
        scale -= exponent;
    }
    n.digits = stripLeadingZeros(digits);
    n.scale = scale;
    // Zero carries no sign, so "-0.00" parses equal to "0".
    if (n.digits.isEmpty())
        n.negative = false;
    *out = n;
    return true;
}

DecimalNumber rescaleDecimal(const DecimalNumber& number, int scale)
{
    DecimalNumber r = number;
    if (scale >= number.scale) {
        if (!r.digits.isEmpty())
            r.digits.append(QByteArray(scale - number.scale, '0'));
        r.scale = scale;
        return r;
    }
    const int drop = number.scale - scale;
    QByteArray digits = number.digits;
    if (drop > digits.size()) {
        r.digits.clear();
    } else {
        // The first dropped digit decides rounding and the carry runs through nines: 1999 at scale
        // 3 to scale 0 gives 2, and 5 at scale 1 to scale 0 chops every digit, so the carry
        // prepends 1.
        const bool roundUp = drop > 0 && digits[digits.size() - drop] >= '5';
        digits.chop(drop);
        if (roundUp) {
            qsizetype k = digits.size() - 1;
            while (k >= 0 && digits[k] == '9') {
                digits[k] = '0';
                --k;
            }
            if (k < 0)
                digits.prepend('1');
            else
                digits[k] = char(digits[k] + 1);
        }
        r.digits = stripLeadingZeros(digits);
    }
    if (r.digits.isEmpty())
        r.negative = false;
    r.scale = scale;
    return r;
}

QString decimalText(bool negative, QByteArrayView magnitudeLE, int scale)
{
    QByteArray digits = magnitudeDigits(magnitudeLE);
    if (digits.isEmpty())
        return QStringLiteral("0");
    if (scale < 0) {
        digits.append(QByteArray(-scale, '0'));
    } else if (scale > 0) {
        // Example: digits 5 at scale 3 become 0005, then 0.005; 1200 at scale 2 becomes 12.00,
        // trimmed to 12.
        if (digits.size() <= scale)
            digits.prepend(QByteArray(scale - digits.size() + 1, '0'));
        digits.insert(digits.size() - scale, '.');
        while (digits.endsWith('0'))
            digits.chop(1);
        if (digits.endsWith('.'))
            digits.chop(1);
    }
    if (negative)
        digits.prepend('-');
    return QString::fromLatin1(digits);
}

bool digitsToMagnitude(const QByteArray& digits, int bytes, QByteArray* out)
{
    QByteArray mag(bytes, '\0');
    for (char d : digits) {
        // Multiplies the whole magnitude by ten and adds the digit; a carry out of the top byte
        // means more than `bytes` bytes are needed, and out is left untouched.
        unsigned carry = unsigned(d - '0');
        for (int i = 0; i < bytes; ++i) {
            const unsigned v = unsigned(static_cast<unsigned char>(mag[i])) * 10 + carry;
            mag[i] = char(v & 0xFF);
            carry = v >> 8;
        }
        if (carry != 0)
            return false;
    }
    *out = mag;
    return true;
}

QByteArray digitsToMinimalMagnitude(const QByteArray& digits)
{
    const int bytes = int(digits.size() / 2 + 2); // 10^k < 256^(k/2+1)
    QByteArray mag;
    digitsToMagnitude(digits, bytes, &mag);
    // High zero bytes go but one byte stays, so a zero magnitude gives a single zero byte.
    while (mag.size() > 1 && mag.back() == '\0')
        mag.chop(1);
    return mag;
}

} // namespace zelmar
