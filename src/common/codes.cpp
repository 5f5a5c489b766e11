/*
 * Converts one-character base-36 digits to and from their values, builds a file-name form of a
 * text that cannot act as a path, and checks the one-character track codes before they name
 * anything. Every test compares raw UTF-16 units, so any character outside ASCII counts as
 * invalid.
 */
#include "common/codes.h"

#include <utility>

namespace zelmar {

int Base36Digit(QChar digit)
{
    const char16_t u = digit.unicode();
    // Only upper-case letters are digits: 'B' gives 66 - 65 + 10 = 11, while 'b' falls through to
    // 0.
    if (u >= '1' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'Z')
        return u - 'A' + 10;
    return 0;
}

int Base36Digit(const QString& digit)
{
    // The empty text reads as 0, and only the first character counts, so "12" reads as 1.
    return digit.isEmpty() ? 0 : Base36Digit(digit.front());
}

QString Base36Digit(int value)
{
    // 0, negative values and values above 35 all fall through to the null text; 10 writes as "A"
    // and 35 as "Z".
    if (value >= 1 && value <= 9)
        return QString(QChar(char16_t('0' + value)));
    if (value >= 10 && value <= 35)
        return QString(QChar(char16_t('A' + value - 10)));
    return QString();
}

namespace {

bool isAsciiLetterOrDigit(char16_t u)
{
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

} // namespace

QString TrackFileCode(const QString& text)
{
    QString out;
    // Each character gives itself plus four hex digits, and the two parentheses are added: 3
    // characters reserve 17.
    out.reserve(text.size() * 5 + 2);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Replacing these keeps the visible part from forming ".." or a folder step; the
        // hexadecimal part still records the original unit.
        const bool pathMaking = u < 0x20 || u == 0x7F || u == '/' || u == '\\' || u == '.';
        out.append(pathMaking ? QChar(u'_') : c);
    }
    out.append(QLatin1Char('('));
    for (const QChar c : text)
        out.append(QStringLiteral("%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0')).toUpper());
    out.append(QLatin1Char(')'));
    return out;
}

bool isTrackCode(const QString& code)
{
    return code.size() == 1 && isAsciiLetterOrDigit(code.front().unicode());
}

QString badTrackCode(const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    const std::pair<const char*, const QString*> codes[] = { { "PCDM", &pcdm }, { "KLDM", &kldm }, { "JHXZ", &jhxz } };
    // Checked in PCDM, KLDM, JHXZ order, so only the first bad code is reported.
    for (const auto& [name, code] : codes) {
        if (!isTrackCode(*code))
            return QStringLiteral("%1 \"%2\"").arg(QLatin1String(name), *code);
    }
    return QString();
}

} // namespace zelmar
