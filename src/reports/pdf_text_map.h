#pragma once

// Text extraction from our PDFs. Qt's PDF engine names each embedded glyph, in the font's
// ToUnicode map, by the lowest code point the font draws with that glyph. CJK fonts draw a
// radical (U+2E80..U+2FDF) and the ideograph of the same shape with one glyph, and the radicals
// come first, so a printed "学生" is read back as "学⽣". Nothing we print is a radical, so the
// map is mended to name the ideograph instead.
//
// The mend rewrites only the destination codes inside the file's ToUnicode maps (uncompressed
// text), each at its own length, so every offset of the file stays valid.

#include <QtGlobal>

class QFileDevice;

namespace zelmar {

// The unified ideograph drawn like `radical` (U+2F00..U+2FD5 by their Unicode decomposition,
// U+2E80..U+2EFF by the glyph the report font shares with an ideograph), or 0 when there is
// none or `radical` is no radical.
char16_t ideographForRadical(char16_t radical);

// Mends the ToUnicode maps in `data` in place; returns how many codes were renamed.
int repairPdfTextMaps(char* data, qint64 size);

// Mends the ToUnicode maps of an open, readable and writable PDF file. False when the file
// could not be mapped.
bool repairPdfTextMaps(QFileDevice& file, int* renamed = nullptr);

} // namespace zelmar
