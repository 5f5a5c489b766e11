#pragma once

// Exact decimal numbers for the Currency, Decimal, Numeric and VarNumeric fields: text to
// an unsigned little-endian magnitude with a scale, and back.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace zelmar {

struct DecimalNumber {
    bool negative = false;
    QByteArray digits; // ASCII digits of the magnitude, no leading zeros ("" = zero)
    int scale = 0; // digits after the point; negative = trailing zeros left out
};

// "-12.50", "+3", ".5", "1e-5": optional sign, digits with at most one point, optional
// exponent. Surrounding blanks are allowed. False on anything else.
bool parseDecimal(QStringView text, DecimalNumber* out);
// Moves to the given scale, rounding half away from zero when digits are dropped.
DecimalNumber rescaleDecimal(const DecimalNumber& number, int scale);
// Text without exponent, trailing fraction zeros removed, "0" for zero.
QString decimalText(bool negative, QByteArrayView magnitudeLE, int scale);
// Little-endian magnitude of exactly `bytes` bytes; false when it does not fit.
bool digitsToMagnitude(const QByteArray& digits, int bytes, QByteArray* out);
// Fewest bytes (at least one) holding the magnitude.
QByteArray digitsToMinimalMagnitude(const QByteArray& digits);

} // namespace zelmar
