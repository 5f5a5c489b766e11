#include "common/codes.h"

namespace zelmar {

int Base36Digit(QChar digit)
{
    const char16_t u = digit.unicode();
    if (u >= '1' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'Z')
        return u - 'A' + 10;
    return 0;
}

int Base36Digit(const QString& digit)
{
    return digit.isEmpty() ? 0 : Base36Digit(digit.front());
}

QString Base36Digit(int value)
{
    if (value >= 1 && value <= 9)
        return QString(QChar(char16_t('0' + value)));
    if (value >= 10 && value <= 35)
        return QString(QChar(char16_t('A' + value - 10)));
    return QString();
}

QString TrackFileCode(const QString& text)
{
    QString out = text;
    out.reserve(text.size() * 5 + 2);
    out.append(QLatin1Char('('));
    for (const QChar c : text)
        out.append(QStringLiteral("%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0')).toUpper());
    out.append(QLatin1Char(')'));
    return out;
}

} // namespace zelmar
