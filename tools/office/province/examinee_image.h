#pragma once

// Examinee images the office hands out: small PNG pictures drawn from the examinee number, the
// same bytes on every call. Only Qt Core is linked here, so the PNG is written by hand.

#include <QByteArray>
#include <QString>

namespace zelmar::office {

// A PNG of `width` x `height` 8-bit RGB pixels (3 bytes each, rows top to bottom).
QByteArray encodePng(int width, int height, const QByteArray& rgb);

// Image kind 0 registration form, 1 physical-examination form, 2 additional form, 3 photo.
QByteArray examineeImage(const QString& ksh, int kind);

} // namespace zelmar::office
