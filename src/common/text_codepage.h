#pragma once

// Narrow text in a Windows ANSI code page (936, 949, 1252, ...), converted with the C library's
// iconv. The converters are cached per thread, so a conversion costs no setup.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace zelmar {

// True when the code page can be converted on this system.
bool isCodePageSupported(int codePage);

// Bytes of the code page to text. Bytes that do not convert become U+FFFD; never throws.
QString decodeCodePage(QByteArrayView bytes, int codePage);

// Offset of the first byte that does not decode in the code page (an invalid or cut-off
// sequence), or -1 when every byte does. Any non-ASCII byte counts when the code page cannot
// be converted here.
qsizetype undecodableByte(QByteArrayView bytes, int codePage);

// Text to bytes of the code page. Returns false when a character has no representation in it.
bool encodeCodePage(QStringView text, int codePage, QByteArray* out);

} // namespace zelmar
