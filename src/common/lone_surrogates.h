#pragma once

// Lone UTF-16 surrogates: half of a character, never text. Every conversion between UTF-16 and
// UTF-8 decides what becomes of one, and SQLite's decides badly: a high surrogate swallows the
// unit after it ("\uD800A" would be stored as U+10041, the "A" lost). Text is never silently
// altered, so recordset values and database parameters that hold one are refused where they
// come in, naming where the unit lies.

#include <QString>
#include <QStringView>

namespace zelmar {

// The index of the first unit of `units` that is a surrogate without its partner, or -1.
template<typename UnitAt> qsizetype loneSurrogateAt(qsizetype size, UnitAt unitAt)
{
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = unitAt(i);
        if (u < 0xD800 || u > 0xDFFF)
            continue;
        if (u <= 0xDBFF && i + 1 < size) {
            const char16_t next = unitAt(i + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                ++i; // a whole pair
                continue;
            }
        }
        return i;
    }
    return -1;
}

inline qsizetype loneSurrogateAt(QStringView text)
{
    const char16_t* u = text.utf16();
    return loneSurrogateAt(text.size(), [u](qsizetype i) { return u[i]; });
}

// "lone UTF-16 surrogate U+D800 at character 3": the unit at `at` of `text`, for messages.
inline QString loneSurrogateText(QStringView text, qsizetype at)
{
    return QStringLiteral("lone UTF-16 surrogate U+%1 at character %2")
        .arg(QString::number(text.at(at).unicode(), 16).toUpper())
        .arg(at);
}

} // namespace zelmar
