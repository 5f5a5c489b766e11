#pragma once

// Small code conversions used all over the workstation: flag characters, base-36 digits and
// the track's name in file names.

#include <QString>

namespace zelmar {

// Index 0 -> "0", index 1 -> "1": every flag column holds one of these.
inline const QString BoolChar[2] = { QStringLiteral("0"), QStringLiteral("1") };
inline QString boolChar(bool value)
{
    return BoolChar[value ? 1 : 0];
}

// One-character counters and preference numbers: "1".."9" are 1..9, "A".."Z" are 10..35.
// Anything else (including "0", lower case and the empty text) reads as 0; a value outside
// 1..35 writes as the empty text.
int Base36Digit(QChar digit);
int Base36Digit(const QString& digit);
QString Base36Digit(int value);

// A text followed by "(", each of its UTF-16 units as four upper-case hexadecimal digits,
// and ")". Applied to PCDM + KLDM + JHXZ it names a track in file and folder names, keeping
// tracks whose codes differ only in letter case apart: "1Ab" -> "1Ab(003100410062)". A
// separator, dot or control character is written as "_" before the parentheses (the digits
// still tell the codes apart), so that no text can turn the name into a path.
QString TrackFileCode(const QString& text);

// One code of a track (PCDM, KLDM or JHXZ): exactly one ASCII letter or digit. Codes read
// from packages, files and network messages are checked with it before they name anything.
bool isTrackCode(const QString& code);

// The first of three track codes that is not one, as "PCDM \"../x\"" for messages; empty
// when all three are track codes.
QString badTrackCode(const QString& pcdm, const QString& kldm, const QString& jhxz);

} // namespace zelmar
