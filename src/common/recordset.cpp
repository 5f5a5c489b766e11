/*
 * Stores a typed table in memory as packed binary rows and converts QVariant values to and from
 * each field type's byte form. A row holds a null bitmap, one bit per column with the high bit
 * first, followed by one cell for each non-null column. A cell has either the column's fixed width
 * or a 1- or 4-byte length prefix, as chosen by columnLayout. Recordset keeps each row's current
 * bytes, and after an edit its original bytes too, plus the originals of removed rows until
 * acceptChanges. Row bytes live in a BytePool, and a thread-local offset cache is invalidated by
 * touch(), which every change calls.
 */
#include "common/recordset.h"

#include "common/lone_surrogates.h"
#include "common/recordset_impl.h"
#include "common/recordset_values.h"
#include "common/text_codepage.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace zelmar {

// ---------------------------------------------------------------------------------------
// Types

namespace {

struct TypeName {
    FieldType type;
    const char* name;
};

// This one table drives names, name parsing and isKnownFieldType. A type left out of it is printed
// as its number, and fieldTypeFromName rejects it.
constexpr TypeName kTypeNames[] = {
    { FieldType::SmallInt, "SmallInt" },
    { FieldType::Integer, "Integer" },
    { FieldType::Single, "Single" },
    { FieldType::Double, "Double" },
    { FieldType::Currency, "Currency" },
    { FieldType::Date, "Date" },
    { FieldType::Boolean, "Boolean" },
    { FieldType::Decimal, "Decimal" },
    { FieldType::TinyInt, "TinyInt" },
    { FieldType::UnsignedTinyInt, "UnsignedTinyInt" },
    { FieldType::UnsignedSmallInt, "UnsignedSmallInt" },
    { FieldType::UnsignedInt, "UnsignedInt" },
    { FieldType::BigInt, "BigInt" },
    { FieldType::UnsignedBigInt, "UnsignedBigInt" },
    { FieldType::FileTime, "FileTime" },
    { FieldType::Guid, "Guid" },
    { FieldType::Bytes, "Bytes" },
    { FieldType::Str, "Str" },
    { FieldType::WStr, "WStr" },
    { FieldType::Numeric, "Numeric" },
    { FieldType::DbDate, "DbDate" },
    { FieldType::DbTime, "DbTime" },
    { FieldType::DbTimeStamp, "DbTimeStamp" },
    { FieldType::VarNumeric, "VarNumeric" },
};

} // namespace

// Does a linear scan; a code with no entry comes back as its decimal number.
QString fieldTypeName(FieldType type)
{
    for (const auto& t : kTypeNames) {
        if (t.type == type)
            return QString::fromLatin1(t.name);
    }
    return QString::number(static_cast<int>(type));
}

// Tries a case-insensitive name first, so "wstr" gives WStr. Otherwise it accepts a base-10 code,
// but only one found in the table, so an unknown code or "0x12" gives nullopt.
std::optional<FieldType> fieldTypeFromName(QStringView name)
{
    for (const auto& t : kTypeNames) {
        if (name.compare(QLatin1String(t.name), Qt::CaseInsensitive) == 0)
            return t.type;
    }
    bool ok = false;
    const uint code = name.toUInt(&ok);
    if (ok && code <= 0xFFFF && isKnownFieldType(quint16(code)))
        return static_cast<FieldType>(code);
    return std::nullopt;
}

bool isKnownFieldType(quint16 code)
{
    for (const auto& t : kTypeNames) {
        if (static_cast<quint16>(t.type) == code)
            return true;
    }
    return false;
}

// Gives the byte width of types whose values never vary in size; 0 marks the variable types.
// Decimal's 16 bytes are 4 header bytes plus a 96-bit magnitude, and Numeric's 19 are precision,
// scale and sign bytes plus a 128-bit magnitude.
quint32 fixedValueSize(FieldType type)
{
    switch (type) {
    case FieldType::TinyInt:
    case FieldType::UnsignedTinyInt:
        return 1;
    case FieldType::SmallInt:
    case FieldType::UnsignedSmallInt:
    case FieldType::Boolean:
        return 2;
    case FieldType::Integer:
    case FieldType::UnsignedInt:
    case FieldType::Single:
        return 4;
    case FieldType::Double:
    case FieldType::Currency:
    case FieldType::Date:
    case FieldType::BigInt:
    case FieldType::UnsignedBigInt:
    case FieldType::FileTime:
        return 8;
    case FieldType::Decimal:
    case FieldType::Guid:
    case FieldType::DbTimeStamp:
        return 16;
    case FieldType::Numeric:
        return 19;
    case FieldType::DbDate:
    case FieldType::DbTime:
        return 6;
    case FieldType::Bytes:
    case FieldType::Str:
    case FieldType::WStr:
    case FieldType::VarNumeric:
        return 0;
    }
    return 0;
}

// maxLength counts characters for WStr, which take 2 bytes each, and counts bytes for every other
// type.
static quint64 capacityBytes(const FieldDef& field)
{
    // 64-bit on purpose: an unlimited wide text is 2 x 0xFFFFFFFF bytes.
    return field.type == FieldType::WStr ? 2ull * field.maxLength : quint64(field.maxLength);
}

// A variable type whose capacity is above 255 bytes gets a 4-byte length whether or not it is
// fixed-length. Example: WStr with maxLength 100 has capacity 200, so it is Fixed 200 if
// fixed-length and Count1 if not; maxLength 200 gives capacity 400 and so Count4.
ColumnLayout columnLayout(const FieldDef& field)
{
    if (const quint32 size = fixedValueSize(field.type))
        return { ColumnLayout::Fixed, size };
    const quint64 capacity = capacityBytes(field);
    if (capacity > 255)
        return { ColumnLayout::Count4, 0 };
    if (field.fixedLength())
        return { ColumnLayout::Fixed, quint32(capacity) };
    return { ColumnLayout::Count1, 0 };
}

// ---------------------------------------------------------------------------------------
// Dates

QDateTime oleDateToDateTime(double day)
{
    // NaN, infinities and day numbers far outside any usable range give an invalid QDateTime.
    if (!std::isfinite(day) || day < -700000.0 || day > 3000000.0)
        return {};
    // The integer part counts days from 1899-12-30 and may be negative, while the absolute value
    // of the fraction is the time of day. So -1.25 is 1899-12-29 at 06:00, not 18:00.
    const double whole = std::trunc(day);
    const double fraction = std::fabs(day - whole);
    qint64 ms = qint64(std::llround(fraction * 86400000.0));
    QDate date = QDate(1899, 12, 30).addDays(qint64(whole));
    // Rounding to milliseconds can reach a full day, for example a fraction of 0.9999999999; that
    // case becomes 00:00 on the next day.
    if (ms >= 86400000) {
        ms -= 86400000;
        date = date.addDays(1);
    }
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::UTC);
}

double dateTimeToOleDate(const QDateTime& dateTime)
{
    const qint64 days = QDate(1899, 12, 30).daysTo(dateTime.date());
    const double fraction = dateTime.time().msecsSinceStartOfDay() / 86400000.0;
    // The inverse of oleDateToDateTime: for dates before 1899-12-30 the time is subtracted, so
    // 1899-12-29 06:00 becomes -1.25. The QDateTime's own date and time fields are used, with no
    // time zone conversion.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

bool isPossibleOleDate(double day)
{
    // The integer part is the day, also below zero: 0100-01-01 12:00 is -657434.5.
    return std::isfinite(day) && day > -657435.0 && day < 2958466.0;
}

bool isPossibleDate(int year, int month, int day)
{
    // Limits years to 1..9999 on top of calendar validity; QDate alone also accepts years outside
    // this range.
    return year >= 1 && year <= 9999 && QDate::isValid(year, month, day);
}

bool isPossibleTime(int hour, int minute, int second)
{
    // Second 60 is rejected, so leap seconds are never accepted.
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// nanosecond counts from midnight. Example: 45296123400000 is 45296 s, so 12:34:56, with a
// fraction of 123400000 ns.
QString PreciseDateTime::toText() const
{
    const qint64 seconds = nanosecond / 1000000000;
    const qint64 fraction = nanosecond % 1000000000;
    QString text = date.toString(QStringLiteral("yyyy-MM-dd"))
        + QStringLiteral("T%1:%2:%3")
              .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
              .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
              .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    // The fewest of 3, 6 or 9 digits that shows the fraction exactly. For 123400000 the remainder
    // mod 1000 is 0 and the remainder mod 1000000 is not, so 6 digits give ".123400". Whole
    // seconds still show ".000".
    const int digits = fraction % 1000 != 0 ? 9 : fraction % 1000000 != 0 ? 6 : 3;
    qint64 shown = fraction;
    for (int i = digits; i < 9; ++i)
        shown /= 10;
    return text + QLatin1Char('.') + QStringLiteral("%1").arg(shown, digits, 10, QLatin1Char('0'));
}

std::optional<PreciseDateTime> PreciseDateTime::fromText(QStringView text)
{
    // Takes 'T' or a space between date and time, and an optional fraction of 0 to 9 digits.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{0,9}))?$"));
    const QRegularExpressionMatch m = pattern.match(text.toString());
    if (!m.hasMatch())
        return std::nullopt;
    auto number = [&](int i) { return m.capturedView(i).toInt(); };
    // The regex only checks digit counts, so 2023-02-30 or 24:00:00 still reaches this line and is
    // rejected here.
    if (!isPossibleDate(number(1), number(2), number(3)) || !isPossibleTime(number(4), number(5), number(6)))
        return std::nullopt;
    qint64 fraction = 0;
    const QStringView digits = m.capturedView(7);
    // Pads the fraction on the right to 9 digits: ".5" becomes 500000000 ns, and a bare "."
    // becomes 0.
    for (int i = 0; i < 9; ++i)
        fraction = fraction * 10 + (i < digits.size() ? digits[i].unicode() - u'0' : 0);
    PreciseDateTime p;
    p.date = QDate(number(1), number(2), number(3));
    p.nanosecond = (qint64(number(4)) * 3600 + number(5) * 60 + number(6)) * 1000000000 + fraction;
    return p;
}

double PreciseDateTime::oleDay() const
{
    // One rounding from the exact value: a double holds about 1 us at present-day day numbers.
    const qint64 days = QDate(1899, 12, 30).daysTo(date);
    // Dividing in long double and rounding to double only once keeps nanosecond counts from losing
    // extra precision; negative days subtract the time, as dateTimeToOleDate does.
    const long double fraction = static_cast<long double>(nanosecond) / static_cast<long double>(kNanosecondsPerDay);
    return double(days >= 0 ? static_cast<long double>(days) + fraction : static_cast<long double>(days) - fraction);
}

// ---------------------------------------------------------------------------------------
// Value decoding

namespace {

// memcpy allows reads at any alignment; every multi-byte value in a row is stored little-endian.
template<typename T> T readLE(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return qFromLittleEndian(v);
}

template<typename T> void appendLE(QByteArray& out, T v)
{
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

// Currency is a 64-bit integer scaled by 10^4, so a raw 123450 stands for 12.3450. Negating in
// unsigned arithmetic keeps the most negative value from overflowing.
QString currencyText(qint64 v)
{
    const bool negative = v < 0;
    const quint64 magnitude = negative ? quint64(0) - quint64(v) : quint64(v);
    QByteArray le;
    appendLE<quint64>(le, magnitude);
    return decimalText(negative, le, 4);
}

} // namespace

// payload is the cell without its length prefix. A fixed type with too few bytes gives an invalid
// QVariant. Currency, Decimal, Numeric and VarNumeric come back as text, so no digits are lost.
QVariant decodeValue(const FieldDef& field, QByteArrayView payload, int codePage)
{
    const char* p = payload.data();
    const quint32 need = fixedValueSize(field.type);
    if (need != 0 && quint32(payload.size()) < need)
        return {};
    switch (field.type) {
    case FieldType::SmallInt:
        return int(readLE<qint16>(p));
    case FieldType::Integer:
        return int(readLE<qint32>(p));
    case FieldType::TinyInt:
        return int(static_cast<signed char>(p[0]));
    case FieldType::UnsignedTinyInt:
        return int(static_cast<unsigned char>(p[0]));
    case FieldType::UnsignedSmallInt:
        return int(readLE<quint16>(p));
    case FieldType::UnsignedInt:
        // UnsignedInt can go above INT_MAX, so it is widened to qlonglong.
        return qlonglong(readLE<quint32>(p));
    case FieldType::BigInt:
        return qlonglong(readLE<qint64>(p));
    case FieldType::UnsignedBigInt:
        return qulonglong(readLE<quint64>(p));
    case FieldType::FileTime:
        return qulonglong(readLE<quint64>(p));
    case FieldType::Single: {
        float f;
        quint32 bits = readLE<quint32>(p);
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case FieldType::Double:
    // A Date comes back as its raw OLE day number; callers convert it if they need a date.
    case FieldType::Date: {
        double d;
        quint64 bits = readLE<quint64>(p);
        std::memcpy(&d, &bits, 8);
        return d;
    }
    case FieldType::Boolean:
        // Any nonzero value reads as true, though the encoder always writes 0xFFFF.
        return readLE<quint16>(p) != 0;
    case FieldType::Currency:
        return currencyText(readLE<qint64>(p));
    case FieldType::Decimal: {
        // reserved(2) scale(1) sign(1) Hi32 Lo32 Mid32
        QByteArray mag;
        // Reorders the stored Hi, Lo, Mid words into a Lo, Mid, Hi little-endian 96-bit magnitude.
        // The sign is bit 0x80 of byte 3, and the scale is byte 2.
        mag.append(p + 8, 4).append(p + 12, 4).append(p + 4, 4);
        return decimalText((static_cast<unsigned char>(p[3]) & 0x80) != 0, mag, static_cast<unsigned char>(p[2]));
    }
    case FieldType::Numeric:
        // Byte 0 is the precision and is not read here, byte 1 is a signed scale, and byte 2 is
        // the sign, where 0 means negative.
        return decimalText(p[2] == 0, QByteArrayView(p + 3, 16), static_cast<signed char>(p[1]));
    case FieldType::VarNumeric:
        if (payload.size() < 3)
            return {};
        // Has the same three header bytes as Numeric, but the magnitude is whatever length follows
        // them.
        return decimalText(p[2] == 0, payload.sliced(3), static_cast<signed char>(p[1]));
    case FieldType::Guid:
        // The first three GUID fields are little-endian; the last 8 bytes are taken in stored
        // order.
        return QUuid(readLE<quint32>(p), readLE<quint16>(p + 4), readLE<quint16>(p + 6), uchar(p[8]), uchar(p[9]),
            uchar(p[10]), uchar(p[11]), uchar(p[12]), uchar(p[13]), uchar(p[14]), uchar(p[15]));
    case FieldType::Bytes:
        return payload.toByteArray();
    case FieldType::Str:
        return decodeCodePage(payload, codePage);
    case FieldType::WStr: {
        // The byte count is halved, so a trailing odd byte is dropped. The stored code units are
        // little-endian and are swapped only on big-endian hosts.
        QString text(payload.size() / 2, Qt::Uninitialized);
        std::memcpy(text.data(), p, size_t(text.size()) * 2);
        if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
            for (QChar& c : text)
                c = QChar(qFromLittleEndian(c.unicode()));
        }
        return text;
    }
    case FieldType::DbDate:
        return QDate(readLE<qint16>(p), readLE<quint16>(p + 2), readLE<quint16>(p + 4));
    case FieldType::DbTime:
        return QTime(readLE<quint16>(p), readLE<quint16>(p + 2), readLE<quint16>(p + 4));
    case FieldType::DbTimeStamp: {
        const QDate date(readLE<qint16>(p), readLE<quint16>(p + 2), readLE<quint16>(p + 4));
        const QTime time(readLE<quint16>(p + 6), readLE<quint16>(p + 8), readLE<quint16>(p + 10),
            int(readLE<quint32>(p + 12) / 1000000u));
        return QDateTime(date, time, Qt::UTC);
    }
    }
    return {};
}

// Keeps full precision for the two types that can store finer than milliseconds; every other type
// gives nullopt.
std::optional<PreciseDateTime> decodePreciseDateTime(const FieldDef& field, QByteArrayView payload)
{
    const char* p = payload.data();
    if (payload.size() < qsizetype(fixedValueSize(field.type)))
        return std::nullopt;
    if (field.type == FieldType::DbTimeStamp) {
        const qint64 seconds
            = qint64(readLE<quint16>(p + 6)) * 3600 + readLE<quint16>(p + 8) * 60 + readLE<quint16>(p + 10);
        return PreciseDateTime { QDate(readLE<qint16>(p), readLE<quint16>(p + 2), readLE<quint16>(p + 4)),
            seconds * 1000000000 + readLE<quint32>(p + 12) };
    }
    if (field.type == FieldType::FileTime) {
        const quint64 ticks = readLE<quint64>(p);
        constexpr quint64 kTicksPerDay = 864000000000ull;
        // FileTime counts 100 ns ticks from 1601-01-01: 864000000010 ticks are 1601-01-02 plus 10
        // ticks, which is 1000 ns.
        return PreciseDateTime { QDate(1601, 1, 1).addDays(qint64(ticks / kTicksPerDay)),
            qint64(ticks % kTicksPerDay) * 100 };
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Value encoding

namespace {

// Every encoding failure is thrown as std::invalid_argument with the field's name in front of the
// reason.
[[noreturn]] void refuse(const FieldDef& field, const QString& why)
{
    throw std::invalid_argument(QStringLiteral("field %1: %2").arg(field.name, why).toStdString());
}

// Bool counts as a number, so it converts to 0 or 1 where numbers are accepted.
bool isNumberType(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

bool isFloatType(const QVariant& v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// A QByteArray is read as UTF-8 rather than through QVariant's own conversion.
QString variantText(const QVariant& v)
{
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    return v.toString();
}

// A float must be whole and finite, so 3.0 is taken and 3.5 is refused. A ULongLong above the
// qint64 maximum is reported as not an integer. Text is trimmed, so " 42 " gives 42 while "4.0" is
// refused. The range lo..hi is checked last.
qint64 toInteger(const FieldDef& field, const QVariant& v, qint64 lo, qint64 hi)
{
    bool ok = false;
    qint64 r = 0;
    if (isFloatType(v)) {
        const double d = v.toDouble();
        if (!std::isfinite(d) || d != std::trunc(d) || d < -9.3e18 || d > 9.3e18)
            refuse(field, QStringLiteral("%1 is not an integer").arg(d));
        r = qint64(d);
        ok = true;
    } else if (v.typeId() == QMetaType::Bool) {
        r = v.toBool() ? 1 : 0;
        ok = true;
    } else if (v.typeId() == QMetaType::ULongLong) {
        const quint64 u = v.toULongLong();
        ok = u <= quint64(std::numeric_limits<qint64>::max());
        r = qint64(u);
    } else if (isNumberType(v)) {
        r = v.toLongLong(&ok);
    } else {
        r = variantText(v).trimmed().toLongLong(&ok);
    }
    if (!ok)
        refuse(field, QStringLiteral("\"%1\" is not an integer").arg(variantText(v)));
    if (r < lo || r > hi)
        refuse(field, QStringLiteral("%1 is out of range").arg(r));
    return r;
}

double toDouble(const FieldDef& field, const QVariant& v)
{
    bool ok = false;
    double d = 0;
    if (isNumberType(v))
        d = v.toDouble(&ok);
    else
        d = variantText(v).trimmed().toDouble(&ok);
    if (!ok)
        refuse(field, QStringLiteral("\"%1\" is not a number").arg(variantText(v)));
    return d;
}

// A double goes through its shortest round-trip text, so 0.1 becomes the digits "0.1" and not its
// longer binary expansion.
DecimalNumber toDecimal(const FieldDef& field, const QVariant& v)
{
    QString text;
    if (isFloatType(v)) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            refuse(field, QStringLiteral("not a finite number"));
        text = QString::number(d, 'g', QLocale::FloatingPointShortest);
    } else if (v.typeId() == QMetaType::Bool) {
        text = v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    } else {
        text = variantText(v);
    }
    DecimalNumber n;
    if (!parseDecimal(text, &n))
        refuse(field, QStringLiteral("\"%1\" is not a decimal number").arg(text));
    return n;
}

// Gives the magnitude in the given number of bytes, or refuses a value whose digits do not fit.
QByteArray magnitudeOrRefuse(const FieldDef& field, const DecimalNumber& n, int bytes)
{
    QByteArray mag;
    if (!digitsToMagnitude(n.digits, bytes, &mag))
        refuse(field, QStringLiteral("value too large"));
    return mag;
}

// Writes explicit little-endian UTF-16 whatever the host byte order.
QByteArray utf16Bytes(QStringView s)
{
    QByteArray out(s.size() * 2, Qt::Uninitialized);
    char* o = out.data();
    for (QChar c : s) {
        const char16_t u = c.unicode();
        *o++ = char(u & 0xFF);
        *o++ = char(u >> 8);
    }
    return out;
}

// Refuses bytes beyond the capacity, then pads a fixed-length field up to its full capacity. For
// wide text each pad is the character followed by a zero byte: a fixed WStr of 5 characters has 10
// bytes of room, so "ab" (4 bytes) gets three spaces.
void fitVariable(const FieldDef& field, const ColumnLayout& layout, QByteArray& bytes, char pad, int padUnit)
{
    const quint64 capacity = capacityBytes(field);
    if (quint64(bytes.size()) > capacity)
        refuse(field,
            QStringLiteral("value longer than the field (%1 bytes, at most %2)").arg(bytes.size()).arg(capacity));
    const bool padded = field.fixedLength() && (layout.kind == ColumnLayout::Fixed || capacity > 255);
    if (padded && quint64(bytes.size()) < capacity) {
        if (capacity > 0x7FFFFFFF)
            return; // an "unlimited" fixed field cannot be padded
        const qsizetype fill = qsizetype(capacity) - bytes.size();
        if (padUnit == 2) {
            for (qsizetype i = 0; i + 1 < fill; i += 2)
                bytes.append(pad).append('\0');
        } else {
            bytes.append(QByteArray(fill, pad));
        }
    }
}

QDateTime toDateTime(const FieldDef& field, const QVariant& v)
{
    // A QDate becomes midnight UTC, and text must be ISO 8601 with optional milliseconds; anything
    // else is refused.
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    if (v.typeId() == QMetaType::QDate)
        return QDateTime(v.toDate(), QTime(0, 0), Qt::UTC);
    QDateTime dt = QDateTime::fromString(variantText(v).trimmed(), Qt::ISODateWithMs);
    if (!dt.isValid())
        refuse(field, QStringLiteral("\"%1\" is not a date and time").arg(variantText(v)));
    return dt;
}

// A moment to the nanosecond from a PreciseDateTime, its text, or anything toDateTime takes.
PreciseDateTime toPreciseDateTime(const FieldDef& field, const QVariant& v)
{
    PreciseDateTime p;
    // A value that already is a PreciseDateTime keeps its nanoseconds. Text is tried as
    // PreciseDateTime text first, so up to 9 fraction digits survive; any other route goes through
    // QDateTime and keeps only milliseconds.
    if (v.metaType() == QMetaType::fromType<PreciseDateTime>()) {
        p = v.value<PreciseDateTime>();
    } else if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) {
        const std::optional<PreciseDateTime> parsed = PreciseDateTime::fromText(variantText(v).trimmed());
        if (parsed) {
            p = *parsed;
        } else {
            const QDateTime dt = toDateTime(field, v);
            p = { dt.date(), qint64(dt.time().msecsSinceStartOfDay()) * 1000000 };
        }
    } else {
        const QDateTime dt = toDateTime(field, v);
        p = { dt.date(), qint64(dt.time().msecsSinceStartOfDay()) * 1000000 };
    }
    if (!p.isValid() || !isPossibleDate(p.date.year(), p.date.month(), p.date.day()))
        refuse(field, QStringLiteral("\"%1\" is no date between the years 1 and 9999").arg(variantText(v)));
    return p;
}

QDate toPossibleDate(const FieldDef& field, const QVariant& v)
{
    // A QDate is used as is; anything else goes through toDateTime, and its time is dropped.
    const QDate d = v.typeId() == QMetaType::QDate ? v.toDate() : toDateTime(field, v).date();
    if (!d.isValid() || !isPossibleDate(d.year(), d.month(), d.day()))
        refuse(field, QStringLiteral("invalid date"));
    return d;
}

// Each type is checked against its own range before narrowing, so SmallInt 40000 is refused rather
// than wrapped. The default case takes BigInt, the only other type encodeValue sends here.
void encodeInteger(QByteArray& out, const FieldDef& field, const QVariant& v)
{
    switch (field.type) {
    case FieldType::SmallInt:
        appendLE<qint16>(out, qint16(toInteger(field, v, -32768, 32767)));
        break;
    case FieldType::Integer:
        appendLE<qint32>(
            out, qint32(toInteger(field, v, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max())));
        break;
    case FieldType::TinyInt:
        out.append(char(toInteger(field, v, -128, 127)));
        break;
    case FieldType::UnsignedTinyInt:
        out.append(char(toInteger(field, v, 0, 255)));
        break;
    case FieldType::UnsignedSmallInt:
        appendLE<quint16>(out, quint16(toInteger(field, v, 0, 65535)));
        break;
    case FieldType::UnsignedInt:
        appendLE<quint32>(out, quint32(toInteger(field, v, 0, 0xFFFFFFFFll)));
        break;
    default: // BigInt
        appendLE<qint64>(
            out, toInteger(field, v, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()));
        break;
    }
}

// 86400 seconds times 10^7 ticks per second.
constexpr qint64 kFileTimeTicksPerDay = 864000000000ll; // 100 ns units

// UnsignedBigInt, and FileTime given as a count; FileTime also from a date and time.
void encodeUnsigned64(QByteArray& out, const FieldDef& field, const QVariant& v)
{
    quint64 u = 0;
    DecimalNumber count;
    // A value counts as a moment when it is a date type or a string that does not parse as a
    // decimal number, so "123" stays a tick count while "2020-01-01" is a date. Only FileTime
    // treats a moment as a date.
    const bool moment = v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate
        || v.metaType() == QMetaType::fromType<PreciseDateTime>()
        || (v.typeId() == QMetaType::QString && !parseDecimal(v.toString(), &count));
    if (field.type == FieldType::FileTime && moment) {
        const PreciseDateTime p = toPreciseDateTime(field, v);
        const qint64 days = QDate(1601, 1, 1).daysTo(p.date);
        if (days < 0)
            refuse(field, QStringLiteral("date before 1601"));
        if (p.nanosecond % 100 != 0)
            refuse(field, QStringLiteral("\"%1\" is finer than 100 ns").arg(variantText(v)));
        // Example: 1601-01-02T00:00:00.0000001 is 1 day and 100 ns, which gives 864000000000 + 1 =
        // 864000000001 ticks.
        u = quint64(days) * quint64(kFileTimeTicksPerDay) + quint64(p.nanosecond / 100);
    } else {
        DecimalNumber n = toDecimal(field, v);
        n = rescaleDecimal(n, 0);
        // Refuses a negative value and one of more than 20 digits; toULongLong then rejects
        // 20-digit values above the quint64 maximum.
        if (n.negative || n.digits.size() > 20)
            refuse(field, QStringLiteral("\"%1\" is out of range").arg(variantText(v)));
        bool ok = false;
        u = n.digits.isEmpty() ? 0 : n.digits.toULongLong(&ok);
        if (!n.digits.isEmpty() && !ok)
            refuse(field, QStringLiteral("\"%1\" is out of range").arg(variantText(v)));
    }
    appendLE<quint64>(out, u);
}

void encodeSingle(QByteArray& out, const FieldDef& field, const QVariant& v)
{
    // Narrowing to float can lose precision; it is not refused.
    const float f = float(toDouble(field, v));
    quint32 bits;
    std::memcpy(&bits, &f, 4);
    appendLE<quint32>(out, bits);
}

void encodeDoubleOrDate(QByteArray& out, const FieldDef& field, const QVariant& v)
{
    double d = 0;
    if (field.type == FieldType::Date
        && (v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate || v.typeId() == QMetaType::QString)) {
        bool numeric = false;
        if (v.typeId() == QMetaType::QString)
            d = v.toString().trimmed().toDouble(&numeric);
        if (!numeric)
            d = dateTimeToOleDate(toDateTime(field, v));
    } else {
        d = toDouble(field, v);
    }
    if (field.type == FieldType::Date && !isPossibleOleDate(d))
        refuse(field, QStringLiteral("%1 is no date between the years 100 and 9999").arg(d));
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    appendLE<quint64>(out, bits);
}

void encodeBoolean(QByteArray& out, const FieldDef& field, const QVariant& v)
{
    bool b = false;
    // A number is true when nonzero. Text may be true, false, 1, 0 or -1 in any case; any other
    // text is refused. True is stored as 0xFFFF.
    if (isNumberType(v)) {
        b = v.toDouble() != 0;
    } else {
        const QString t = variantText(v).trimmed().toLower();
        if (t == u"true" || t == u"1" || t == u"-1")
            b = true;
        else if (t == u"false" || t == u"0")
            b = false;
        else
            refuse(field, QStringLiteral("\"%1\" is not a boolean").arg(variantText(v)));
    }
    appendLE<quint16>(out, b ? 0xFFFF : 0);
}

void encodeCurrency(QByteArray& out, const FieldDef& field, const QVariant& v)
{
    // Rescales to 4 decimal places first, so "-1.5" becomes a magnitude of 15000 that is stored as
    // -15000.
    const DecimalNumber n = rescaleDecimal(toDecimal(field, v), 4);
    QByteArray mag = magnitudeOrRefuse(field, n, 8);
    const quint64 m = readLE<quint64>(mag.constData());
    // A negative value may reach 2^63, one more than a positive one, so the qint64 minimum fits.
    if ((!n.negative && m > quint64(std::numeric_limits<qint64>::max()))
        || (n.negative && m > quint64(std::numeric_limits<qint64>::max()) + 1))
        refuse(field, QStringLiteral("value out of the currency range"));
    appendLE<qint64>(out, n.negative ? qint64(quint64(0) - m) : qint64(m));
}

void encodeDecimal(QByteArray& out, const FieldDef& field, const QVariant& v)
{
    DecimalNumber n = toDecimal(field, v);
    // Uses the field's scale when it is 0..28 and the precision is at most 38; otherwise it uses
    // the value's own scale, clamped to 0..28.
    int scale
        = field.scale >= 0 && field.scale <= 28 && field.precision <= 38 ? field.scale : std::clamp(n.scale, 0, 28);
    n = rescaleDecimal(n, scale);
    const QByteArray mag = magnitudeOrRefuse(field, n, 12); // Lo Mid Hi
    // Writes the layout decodeValue reads: two zero bytes, the scale, the sign as 0x80, then Hi,
    // Lo, Mid taken from the Lo, Mid, Hi magnitude.
    out.append('\0').append('\0').append(char(scale)).append(char(n.negative ? 0x80 : 0));
    out.append(mag.constData() + 8, 4).append(mag.constData(), 4).append(mag.constData() + 4, 4);
}

void encodeNumeric(QByteArray& out, const FieldDef& field, const QVariant& v)
{
    // The scale is clamped so that it fits the signed byte it is stored in.
    const int scale = std::clamp(field.scale, -128, 127);
    const DecimalNumber n = rescaleDecimal(toDecimal(field, v), scale);
    const QByteArray mag = magnitudeOrRefuse(field, n, 16);
    // The sign byte is 1 for positive and 0 for negative, as decodeValue reads it.
    out.append(char(field.precision)).append(char(scale)).append(char(n.negative ? 0 : 1)).append(mag);
}

void encodeVarNumeric(QByteArray& out, const FieldDef& field, const ColumnLayout& layout, const QVariant& v)
{
    DecimalNumber n = toDecimal(field, v);
    // Keep the value's own scale without trailing zeros.
    while (n.scale > 0 && n.digits.endsWith('0')) {
        n.digits.chop(1);
        --n.scale;
    }
    // The first header byte counts digits, so more than 255 digits or a scale outside a signed
    // byte cannot be stored. An empty digit string is still written with a count of 1.
    if (n.scale < -128 || n.scale > 127 || n.digits.size() > 255)
        refuse(field, QStringLiteral("value out of range"));
    const QByteArray mag = digitsToMinimalMagnitude(n.digits);
    out.append(char(std::max<qsizetype>(1, n.digits.size()))).append(char(n.scale)).append(char(n.negative ? 0 : 1));
    out.append(mag);
    // The capacity applies to the whole value, the 3 header bytes included.
    fitVariable(field, layout, out, '\0', 1);
}

void encodeGuid(QByteArray& out, const FieldDef& field, const QVariant& v)
{
    QUuid u;
    // A 16-byte QByteArray is stored byte for byte, without the field reordering used for a QUuid.
    if (v.typeId() == QMetaType::QUuid) {
        u = v.toUuid();
    } else if (v.typeId() == QMetaType::QByteArray && v.toByteArray().size() == 16) {
        out = v.toByteArray();
        return;
    } else {
        const QString t = variantText(v).trimmed();
        u = QUuid::fromString(t);
        // QUuid::fromString gives the null UUID both for bad text and for an all-zero GUID, so a
        // null result is accepted only when the text is zeros and dashes, with optional braces.
        if (u.isNull() && !t.contains(QRegularExpression(QStringLiteral("^\\{?[0-]+\\}?$"))))
            refuse(field, QStringLiteral("\"%1\" is not a GUID").arg(t));
    }
    appendLE<quint32>(out, u.data1);
    appendLE<quint16>(out, u.data2);
    appendLE<quint16>(out, u.data3);
    out.append(reinterpret_cast<const char*>(u.data4), 8);
}

void encodeBytes(QByteArray& out, const FieldDef& field, const ColumnLayout& layout, const QVariant& v)
{
    // A QString is stored as its UTF-16LE bytes; any other value must convert to QByteArray.
    if (v.typeId() == QMetaType::QString)
        out = utf16Bytes(v.toString());
    else if (v.canConvert<QByteArray>())
        out = v.toByteArray();
    else
        refuse(field, QStringLiteral("not binary data"));
    fitVariable(field, layout, out, '\0', 1);
}

// Text converts to the code page; bytes are taken as they are, but only bytes the code page
// reads back, so that whatever is written can be read.
void encodeNarrowText(
    QByteArray& out, const FieldDef& field, const ColumnLayout& layout, const QVariant& v, int codePage)
{
    if (v.typeId() == QMetaType::QByteArray) {
        out = v.toByteArray();
        if (undecodableByte(out, codePage) >= 0)
            refuse(field, QStringLiteral("bytes that code page %1 does not decode").arg(codePage));
    } else {
        if (!v.canConvert<QString>())
            refuse(field, QStringLiteral("not text"));
        if (!encodeCodePage(v.toString(), codePage, &out))
            refuse(field, QStringLiteral("text not representable in code page %1").arg(codePage));
    }
    // Narrow text is padded with spaces; binary data and VarNumeric are padded with zero bytes.
    fitVariable(field, layout, out, ' ', 1);
}

void encodeWideText(QByteArray& out, const FieldDef& field, const ColumnLayout& layout, const QVariant& v)
{
    if (!v.canConvert<QString>())
        refuse(field, QStringLiteral("not text"));
    // A QByteArray is read as UTF-8 before the check and the conversion to UTF-16.
    const QString text = v.typeId() == QMetaType::QByteArray ? QString::fromUtf8(v.toByteArray()) : v.toString();
    // What the file reader refuses is never written: half a character in the text (a fixed
    // field's leftover memory after a NUL is data, as the reader keeps it).
    const qsizetype nul = layout.kind == ColumnLayout::Fixed ? text.indexOf(QChar(0)) : -1;
    const QStringView checked = nul >= 0 ? QStringView(text).left(nul) : QStringView(text);
    if (const qsizetype lone = loneSurrogateAt(checked); lone >= 0)
        refuse(field, loneSurrogateText(checked, lone));
    out = utf16Bytes(text);
    fitVariable(field, layout, out, ' ', 2);
}

void encodeDbDate(QByteArray& out, const FieldDef& field, const QVariant& v)
{
    const QDate d = toPossibleDate(field, v);
    // The year is stored as a signed 16-bit value, and month and day as unsigned 16-bit values.
    appendLE<qint16>(out, qint16(d.year()));
    appendLE<quint16>(out, quint16(d.month()));
    appendLE<quint16>(out, quint16(d.day()));
}

void encodeDbTime(QByteArray& out, const FieldDef& field, const QVariant& v)
{
    // Takes a QTime, the time of a QDateTime, or ISO text; only whole seconds are stored, so
    // milliseconds are dropped.
    QTime t = v.typeId() == QMetaType::QTime ? v.toTime() : QTime::fromString(variantText(v).trimmed(), Qt::ISODate);
    if (v.typeId() == QMetaType::QDateTime)
        t = v.toDateTime().time();
    if (!t.isValid())
        refuse(field, QStringLiteral("\"%1\" is not a time").arg(variantText(v)));
    appendLE<quint16>(out, quint16(t.hour()));
    appendLE<quint16>(out, quint16(t.minute()));
    appendLE<quint16>(out, quint16(t.second()));
}

void encodeDbTimeStamp(QByteArray& out, const FieldDef& field, const QVariant& v)
{
    // Stores year, month, day, hour, minute and second as 16-bit values, then the fraction as a
    // 32-bit nanosecond count: 16 bytes in all.
    const PreciseDateTime p = toPreciseDateTime(field, v);
    const qint64 second = p.nanosecond / 1000000000;
    appendLE<qint16>(out, qint16(p.date.year()));
    appendLE<quint16>(out, quint16(p.date.month()));
    appendLE<quint16>(out, quint16(p.date.day()));
    appendLE<quint16>(out, quint16(second / 3600));
    appendLE<quint16>(out, quint16(second / 60 % 60));
    appendLE<quint16>(out, quint16(second % 60));
    appendLE<quint32>(out, quint32(p.nanosecond % 1000000000));
}

} // namespace

// Returns the payload without its length prefix; the caller adds the prefix for Count1 and Count4
// layouts.
QByteArray encodeValue(const FieldDef& field, const ColumnLayout& layout, const QVariant& v, int codePage)
{
    QByteArray out;
    switch (field.type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::TinyInt:
    case FieldType::UnsignedTinyInt:
    case FieldType::UnsignedSmallInt:
    case FieldType::UnsignedInt:
    case FieldType::BigInt:
        encodeInteger(out, field, v);
        break;
    case FieldType::UnsignedBigInt:
    case FieldType::FileTime:
        encodeUnsigned64(out, field, v);
        break;
    case FieldType::Single:
        encodeSingle(out, field, v);
        break;
    case FieldType::Double:
    case FieldType::Date:
        encodeDoubleOrDate(out, field, v);
        break;
    case FieldType::Boolean:
        encodeBoolean(out, field, v);
        break;
    case FieldType::Currency:
        encodeCurrency(out, field, v);
        break;
    case FieldType::Decimal:
        encodeDecimal(out, field, v);
        break;
    case FieldType::Numeric:
        encodeNumeric(out, field, v);
        break;
    case FieldType::VarNumeric:
        encodeVarNumeric(out, field, layout, v);
        break;
    case FieldType::Guid:
        encodeGuid(out, field, v);
        break;
    case FieldType::Bytes:
        encodeBytes(out, field, layout, v);
        break;
    case FieldType::Str:
        encodeNarrowText(out, field, layout, v, codePage);
        break;
    case FieldType::WStr:
        encodeWideText(out, field, layout, v);
        break;
    case FieldType::DbDate:
        encodeDbDate(out, field, v);
        break;
    case FieldType::DbTime:
        encodeDbTime(out, field, v);
        break;
    case FieldType::DbTimeStamp:
        encodeDbTimeStamp(out, field, v);
        break;
    }
    // Any result whose size differs from a Fixed column's width is refused, so every Fixed cell
    // has exactly layout.width bytes, which encodedSize and columnOffsets rely on.
    if (layout.kind == ColumnLayout::Fixed && quint32(out.size()) != layout.width)
        refuse(field, QStringLiteral("value does not fill the field's width"));
    return out;
}

// ---------------------------------------------------------------------------------------
// Pool

namespace {
// New chunks are 1 MiB.
constexpr size_t kChunkSize = 1u << 20;
// One counter for the whole process, so no two Impl objects share a generation; the thread-local
// offset cache relies on that to tell recordsets apart. It is atomic because recordsets may be
// touched from several threads.
std::atomic<quint64> g_generation { 0 };
} // namespace

// Allocates by moving a cursor forward, and no block is freed on its own; memory returns only
// through clear() or by dropping the pool. A size of 0 becomes 1 byte.
char* BytePool::allocate(quint32 size)
{
    if (size == 0)
        size = 1;
    if (size > m_left) {
        const size_t chunk = std::max<size_t>(kChunkSize, size);
        // A request over a quarter of a chunk (256 KiB) gets its own block; a smaller one that
        // does not fit opens a new chunk, and what was left of the old one goes unused.
        if (size * 4 > kChunkSize) {
            // A large row gets a block of its own so that the current chunk keeps its room.
            m_chunks.emplace_back(new char[size]);
            m_allocated += size;
            return m_chunks.back().get();
        }
        m_chunks.emplace_back(new char[chunk]);
        m_cursor = m_chunks.back().get();
        m_left = chunk;
    }
    char* p = m_cursor;
    m_cursor += size;
    m_left -= size;
    m_allocated += size;
    return p;
}

// Frees every chunk, so every pointer handed out before is left dangling.
void BytePool::clear()
{
    m_chunks.clear();
    m_cursor = nullptr;
    m_left = 0;
    m_allocated = 0;
    m_released = 0;
}

void BytePool::swap(BytePool& other) noexcept
{
    std::swap(m_chunks, other.m_chunks);
    std::swap(m_cursor, other.m_cursor);
    std::swap(m_left, other.m_left);
    std::swap(m_allocated, other.m_allocated);
    std::swap(m_released, other.m_released);
}

// ---------------------------------------------------------------------------------------
// Impl

void Recordset::Impl::setFields(std::vector<FieldDef> f)
{
    fields = std::move(f);
    layout.clear();
    nullableColumns.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
        layout.push_back(columnLayout(fields[i]));
        if (fields[i].nullable())
            nullableColumns.push_back(int(i));
    }
    nullBytes = int((fields.size() + 7) / 8);
    touch();
}

// Any value different from before makes cached column offsets stale.
void Recordset::Impl::touch()
{
    generation = ++g_generation;
}

// data points at the start of the cell, and the size includes its length prefix: a Count1 cell
// whose first byte is 5 takes 6 bytes.
quint32 Recordset::Impl::encodedSize(int column, const char* data) const
{
    const ColumnLayout& l = layout[size_t(column)];
    switch (l.kind) {
    case ColumnLayout::Fixed:
        return l.width;
    case ColumnLayout::Count1:
        return 1u + static_cast<unsigned char>(data[0]);
    case ColumnLayout::Count4:
        return 4u + readU32(data);
    }
    return 0;
}

namespace {
// Offsets of the last row read on this thread, found again by generation and slot address.
struct OffsetCache {
    quint64 generation = 0;
    const char* slot = nullptr;
    std::vector<quint32> offsets;
};
thread_local OffsetCache t_offsets;
} // namespace

// offsets[i] is where column i's cell starts, and offsets[n] is the end of the row; a null column
// takes no bytes. Example: three columns, a 1-byte bitmap, Fixed 4, null, and Count1 with 2 bytes
// give 1, 5, 5, 8. The returned pointer is the thread-local vector, valid until the next call on
// this thread for another slot.
const quint32* Recordset::Impl::columnOffsets(const Slot& slot) const
{
    OffsetCache& c = t_offsets;
    if (c.generation == generation && c.slot == slot.data && c.offsets.size() == fields.size() + 1)
        return c.offsets.data();
    c.offsets.resize(fields.size() + 1);
    quint32 pos = quint32(nullBytes);
    const int n = int(fields.size());
    for (int i = 0; i < n; ++i) {
        c.offsets[size_t(i)] = pos;
        if (!isNull(slot, i))
            pos += encodedSize(i, slot.data + pos);
    }
    c.offsets[size_t(n)] = pos;
    c.generation = generation;
    c.slot = slot.data;
    return c.offsets.data();
}

QByteArrayView Recordset::Impl::encoded(const Slot& slot, int column) const
{
    const quint32* off = columnOffsets(slot);
    // The view includes the length prefix; payload() strips it.
    return QByteArrayView(slot.data + off[column], off[column + 1] - off[column]);
}

QByteArrayView Recordset::Impl::payload(const Slot& slot, int column) const
{
    QByteArrayView e = encoded(slot, column);
    switch (layout[size_t(column)].kind) {
    case ColumnLayout::Fixed:
        return e;
    case ColumnLayout::Count1:
        return e.sliced(1);
    case ColumnLayout::Count4:
        return e.sliced(4);
    }
    return e;
}

Slot Recordset::Impl::allocateSlot(quint32 size, quint32 capacity)
{
    // Room beyond size lets later edits grow the row without moving it.
    capacity = std::max(size, capacity);
    Slot s;
    s.data = pool.allocate(capacity);
    s.size = size;
    s.capacity = capacity;
    return s;
}

// The pool does not free the bytes; it only counts them as released, which compaction looks at.
void Recordset::Impl::releaseSlot(Slot& slot)
{
    if (slot.data)
        pool.release(slot.capacity);
    slot = Slot();
}

// Reuses the slot when it has room; memmove allows bytes that overlap it. Otherwise it adds room:
// for size 100 with a reuse slot, the new capacity is 100 + 50 + 16 = 166.
Slot Recordset::Impl::storeSlot(const char* bytes, quint32 size, Slot* reuse)
{
    if (reuse && reuse->data && reuse->capacity >= size) {
        std::memmove(reuse->data, bytes, size);
        reuse->size = size;
        return *reuse;
    }
    if (reuse)
        releaseSlot(*reuse);
    Slot s = allocateSlot(size, reuse ? size + size / 2 + 16 : size);
    std::memcpy(s.data, bytes, size);
    return s;
}

// Copies every live slot into a new pool with no spare room, so the next edit to a row has to move
// it. touch() is needed because every data address changes.
void Recordset::Impl::compact()
{
    BytePool fresh;
    auto move = [&](Slot& s) {
        if (!s.data)
            return;
        char* p = fresh.allocate(s.size);
        std::memcpy(p, s.data, s.size);
        s.data = p;
        s.capacity = s.size;
    };
    for (RowEntry& r : rows) {
        move(r.current);
        move(r.original);
    }
    for (Slot& s : deleted)
        move(s);
    pool.swap(fresh);
    touch();
}

void Recordset::Impl::compactIfWasteful()
{
    // Compacts only when over 4 MiB are released and that is more than half of what was allocated:
    // 6 MiB released out of 10 does it, 3 out of 4 does not.
    if (pool.released() > (4u << 20) && pool.released() * 2 > pool.allocated())
        compact();
}

// ---------------------------------------------------------------------------------------
// Recordset

namespace {
// A fixed type gets its width as maxLength and the FixedLength flag; a variable type with
// maxLength 0 becomes unlimited.
std::vector<FieldDef> completeFields(std::vector<FieldDef> fields)
{
    for (FieldDef& f : fields) {
        if (const quint32 size = fixedValueSize(f.type)) {
            f.maxLength = size;
            f.flags |= FieldFlag::FixedLength;
        } else if (f.maxLength == 0) {
            f.maxLength = kUnlimitedLength;
        }
    }
    return fields;
}

bool sameField(const FieldDef& a, const FieldDef& b)
{
    return a.name == b.name && a.type == b.type && a.maxLength == b.maxLength && a.precision == b.precision
        && a.scale == b.scale && a.flags == b.flags && a.autoIncrement == b.autoIncrement && a.visible == b.visible
        && a.baseTableOrdinal == b.baseTableOrdinal && a.baseColumnOrdinal == b.baseColumnOrdinal
        && a.baseColumnName == b.baseColumnName && a.baseCatalogName == b.baseCatalogName
        && a.baseSchemaName == b.baseSchemaName && a.presenceMap == b.presenceMap;
}

bool sameSlot(const Slot& a, const Slot& b)
{
    if (a.valid() != b.valid())
        return false;
    // Two empty slots are equal; otherwise size and bytes are compared, and capacity is ignored.
    return !a.valid() || (a.size == b.size && std::memcmp(a.data, b.data, a.size) == 0);
}
} // namespace

Recordset::Recordset()
    : d(std::make_unique<Impl>())
{
    // Gives even an empty recordset its own generation, so its offsets are never mixed with
    // another's.
    d->touch();
}

Recordset::Recordset(std::vector<FieldDef> fields)
    : d(std::make_unique<Impl>())
{
    d->setFields(completeFields(std::move(fields)));
}

Recordset::Recordset(const Recordset& other)
    : d(std::make_unique<Impl>())
{
    *this = other;
}

Recordset::Recordset(Recordset&& other) noexcept
    : d(std::move(other.d))
{
    // Leaves the moved-from recordset with a new empty Impl, so it can still be used.
    other.d = std::make_unique<Impl>();
}

Recordset& Recordset::operator=(const Recordset& other)
{
    if (this == &other)
        return *this;
    // Builds the copy on its own and swaps it in only at the end, so a failure leaves this
    // recordset as it was.
    auto copy = std::make_unique<Impl>();
    copy->setFields(other.d->fields);
    copy->baseTables = other.d->baseTables;
    copy->codePage = other.d->codePage;
    copy->rows = other.d->rows;
    copy->deleted = other.d->deleted;
    // The copied slots still point into other's pool until compact() moves their bytes into the
    // copy's own pool, so the two share no memory.
    copy->compact(); // copies every slot into the new pool
    d = std::move(copy);
    return *this;
}

Recordset& Recordset::operator=(Recordset&& other) noexcept
{
    // The moved-from object takes over this recordset's old contents.
    std::swap(d, other.d);
    return *this;
}

Recordset::~Recordset() = default;

const std::vector<FieldDef>& Recordset::fields() const
{
    return d->fields;
}

int Recordset::fieldCount() const
{
    return int(d->fields.size());
}

// Compares names ignoring case and returns the first match, or -1.
int Recordset::indexOf(QStringView name) const
{
    for (size_t i = 0; i < d->fields.size(); ++i) {
        if (QStringView(d->fields[i].name).compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

const std::vector<BaseTableDef>& Recordset::baseTables() const
{
    return d->baseTables;
}

void Recordset::setBaseTables(std::vector<BaseTableDef> tables)
{
    d->baseTables = std::move(tables);
}

qsizetype Recordset::rowCount() const
{
    return qsizetype(d->rows.size());
}

RowState Recordset::rowState(qsizetype row) const
{
    // A row out of range reports Unchanged and does not throw.
    if (row < 0 || row >= rowCount())
        return RowState::Unchanged;
    return d->rows[size_t(row)].state;
}

static bool validCell(const Recordset::Impl& d, qsizetype row, int column)
{
    return row >= 0 && size_t(row) < d.rows.size() && column >= 0 && size_t(column) < d.fields.size();
}

QVariant Recordset::value(qsizetype row, int column) const
{
    // An invalid cell and a NULL cell both give an invalid QVariant.
    if (!validCell(*d, row, column))
        return {};
    const Slot& s = d->rows[size_t(row)].current;
    if (d->isNull(s, column))
        return {};
    return decodeValue(d->fields[size_t(column)], d->payload(s, column), d->codePage);
}

bool Recordset::rawValue(qsizetype row, int column, QByteArrayView* payload) const
{
    if (!validCell(*d, row, column))
        return false;
    const Slot& s = d->rows[size_t(row)].current;
    if (d->isNull(s, column))
        return false;
    *payload = d->payload(s, column);
    return true;
}

bool Recordset::isNull(qsizetype row, int column) const
{
    if (!validCell(*d, row, column))
        return true;
    return d->isNull(d->rows[size_t(row)].current, column);
}

QVariant Recordset::originalValue(qsizetype row, int column) const
{
    if (!validCell(*d, row, column))
        return {};
    const RowEntry& r = d->rows[size_t(row)];
    // Rows that have not been edited since they were loaded, and inserted rows, have no original,
    // so their current bytes are used.
    const Slot& s = r.original.valid() ? r.original : r.current;
    if (d->isNull(s, column))
        return {};
    return decodeValue(d->fields[size_t(column)], d->payload(s, column), d->codePage);
}

std::optional<PreciseDateTime> Recordset::preciseDateTime(qsizetype row, int column, RowVersion version) const
{
    if (column < 0 || size_t(column) >= d->fields.size())
        return std::nullopt;
    const Slot* s = nullptr;
    // With RowVersion::Deleted, row indexes the list of removed rows and not the live rows.
    if (version == RowVersion::Deleted) {
        if (row < 0 || size_t(row) >= d->deleted.size())
            return std::nullopt;
        s = &d->deleted[size_t(row)];
    } else {
        if (row < 0 || size_t(row) >= d->rows.size())
            return std::nullopt;
        const RowEntry& r = d->rows[size_t(row)];
        s = version == RowVersion::Original && r.original.valid() ? &r.original : &r.current;
    }
    if (d->isNull(*s, column))
        return std::nullopt;
    return decodePreciseDateTime(d->fields[size_t(column)], d->payload(*s, column));
}

QVariant Recordset::deletedValue(qsizetype index, int column) const
{
    if (index < 0 || size_t(index) >= d->deleted.size() || column < 0 || size_t(column) >= d->fields.size())
        return {};
    const Slot& s = d->deleted[size_t(index)];
    if (d->isNull(s, column))
        return {};
    return decodeValue(d->fields[size_t(column)], d->payload(s, column), d->codePage);
}

void Recordset::setValue(qsizetype row, int column, const QVariant& value)
{
    if (!validCell(*d, row, column))
        throw std::out_of_range("Recordset::setValue: no such row or column");
    // A null QVariant sets the column to NULL and removes its cell.
    const bool makeNull = value.isNull();
    QByteArray cell;
    if (!makeNull) {
        const ColumnLayout& l = d->layout[size_t(column)];
        // Encoding runs before the row is touched, so a refused value throws and leaves the row
        // unchanged.
        const QByteArray payload = encodeValue(d->fields[size_t(column)], l, value, d->codePage);
        if (l.kind == ColumnLayout::Count1) {
            cell.append(char(payload.size()));
        } else if (l.kind == ColumnLayout::Count4) {
            // Refusing payloads this large keeps the row size far from the 32-bit limit that slots
            // use.
            if (payload.size() > 0x7FFF0000)
                throw std::invalid_argument("value too large");
            quint32 n = qToLittleEndian(quint32(payload.size()));
            cell.append(reinterpret_cast<const char*>(&n), 4);
        }
        cell.append(payload);
    }

    RowEntry& r = d->rows[size_t(row)];
    // Splice the new cell into the row: [bitmap+cells before][new cell][cells after].
    std::vector<quint32> offsets;
    {
        const quint32* off = d->columnOffsets(r.current);
        offsets.assign(off, off + d->fields.size() + 1);
    }
    const quint32 start = offsets[size_t(column)];
    const quint32 end = offsets[size_t(column) + 1];
    // Example: replacing a 6-byte cell with a 10-byte one gives a delta of 4, and every later
    // offset moves by 4.
    const qint64 delta = qint64(cell.size()) - qint64(end - start);
    const qint64 newSize64 = qint64(r.current.size) + delta;
    if (newSize64 > 0x7FFFFFFF)
        throw std::invalid_argument("row too large");
    const quint32 newSize = quint32(newSize64);

    // An Unchanged row is never edited in place, because its bytes must survive as the original.
    const bool inPlace = r.state != RowState::Unchanged && r.current.capacity >= newSize;
    if (inPlace) {
        char* p = r.current.data;
        // The tail is moved before the cell is written, since the two ranges can overlap.
        std::memmove(p + start + cell.size(), p + end, r.current.size - end);
        std::memcpy(p + start, cell.constData(), size_t(cell.size()));
        r.current.size = newSize;
    } else {
        // The first change to a loaded row gets exactly the room it needs; later changes get 50%
        // plus 16 bytes of room to grow into.
        Slot fresh = d->allocateSlot(newSize, r.state == RowState::Unchanged ? newSize : newSize + newSize / 2 + 16);
        std::memcpy(fresh.data, r.current.data, start);
        std::memcpy(fresh.data + start, cell.constData(), size_t(cell.size()));
        std::memcpy(fresh.data + start + cell.size(), r.current.data + end, r.current.size - end);
        if (r.state == RowState::Unchanged) {
            r.original = r.current;
            r.state = RowState::Changed;
        } else {
            d->releaseSlot(r.current);
        }
        r.current = fresh;
    }
    // The bit for column c is 0x80 >> (c % 8) in byte c / 8: column 10 is 0x20 in byte 1.
    unsigned char& bits = reinterpret_cast<unsigned char&>(r.current.data[column >> 3]);
    if (makeNull)
        bits |= (0x80u >> (column & 7));
    else
        bits &= ~(0x80u >> (column & 7));
    d->touch();
    // Keep the offset cache warm for the next column of the same row.
    for (size_t i = size_t(column) + 1; i < offsets.size(); ++i)
        offsets[i] = quint32(qint64(offsets[i]) + delta);
    t_offsets.generation = d->generation;
    t_offsets.slot = r.current.data;
    t_offsets.offsets = std::move(offsets);
    // Compaction moves the rows and calls touch(), which makes the cache just stored miss.
    d->compactIfWasteful();
}

qsizetype Recordset::appendRow()
{
    const quint32 size = quint32(d->nullBytes);
    // Room for the values that usually follow, so that filling the row rarely moves it.
    quint32 capacity = size + 16;
    if (!d->rows.empty())
        capacity = std::max(capacity, d->rows.back().current.size + 16);
    Slot s = d->allocateSlot(size, capacity);
    std::memset(s.data, 0, size);
    // Every column starts as NULL.
    for (size_t i = 0; i < d->fields.size(); ++i)
        s.data[i >> 3] = char(static_cast<unsigned char>(s.data[i >> 3]) | (0x80u >> (i & 7)));
    d->rows.push_back(RowEntry { s, Slot(), RowState::Inserted });
    d->touch();
    return qsizetype(d->rows.size()) - 1;
}

qsizetype Recordset::appendRow(const QVariantList& values)
{
    // Missing trailing values become NULL, and an encoding failure throws before anything is
    // added.
    if (values.size() > qsizetype(d->fields.size()))
        throw std::invalid_argument("more values than fields");
    QByteArray row(d->nullBytes, '\0');
    for (size_t i = 0; i < d->fields.size(); ++i) {
        const bool isNullValue = qsizetype(i) >= values.size() || values[qsizetype(i)].isNull();
        if (isNullValue) {
            row[qsizetype(i >> 3)] = char(static_cast<unsigned char>(row[qsizetype(i >> 3)]) | (0x80u >> (i & 7)));
            continue;
        }
        const ColumnLayout& l = d->layout[i];
        const QByteArray payload = encodeValue(d->fields[i], l, values[qsizetype(i)], d->codePage);
        if (l.kind == ColumnLayout::Count1) {
            row.append(char(payload.size()));
        } else if (l.kind == ColumnLayout::Count4) {
            quint32 n = qToLittleEndian(quint32(payload.size()));
            row.append(reinterpret_cast<const char*>(&n), 4);
        }
        row.append(payload);
        // Keeps the row far below the 32-bit size that slots use.
        if (row.size() > 0x7FFFFFFF / 2)
            throw std::invalid_argument("row too large");
    }
    Slot s = d->allocateSlot(quint32(row.size()), quint32(row.size()));
    std::memcpy(s.data, row.constData(), size_t(row.size()));
    d->rows.push_back(RowEntry { s, Slot(), RowState::Inserted });
    d->touch();
    return qsizetype(d->rows.size()) - 1;
}

void Recordset::removeRow(qsizetype row)
{
    if (row < 0 || row >= rowCount())
        throw std::out_of_range("Recordset::removeRow: no such row");
    RowEntry& r = d->rows[size_t(row)];
    // An inserted row leaves no trace. For an edited row or one unchanged since loading, its
    // original bytes go to the deleted list, which acceptChanges clears.
    switch (r.state) {
    case RowState::Inserted:
        d->releaseSlot(r.current);
        break;
    case RowState::Unchanged:
        d->deleted.push_back(r.current);
        break;
    case RowState::Changed:
        d->deleted.push_back(r.original);
        d->releaseSlot(r.current);
        break;
    }
    // Later rows move down by one index.
    d->rows.erase(d->rows.begin() + row);
    d->touch();
    d->compactIfWasteful();
}

void Recordset::removeAllRows()
{
    for (RowEntry& r : d->rows) {
        switch (r.state) {
        case RowState::Inserted:
            d->releaseSlot(r.current);
            break;
        case RowState::Unchanged:
            d->deleted.push_back(r.current);
            break;
        case RowState::Changed:
            d->deleted.push_back(r.original);
            d->releaseSlot(r.current);
            break;
        }
    }
    d->rows.clear();
    // Frees the row vector's memory too.
    d->rows.shrink_to_fit();
    d->touch();
    d->compactIfWasteful();
}

qsizetype Recordset::deletedRowCount() const
{
    return qsizetype(d->deleted.size());
}

void Recordset::acceptChanges()
{
    // Forgets originals and deleted rows, so all rows become Unchanged with their current bytes.
    for (RowEntry& r : d->rows) {
        if (r.original.valid())
            d->releaseSlot(r.original);
        r.state = RowState::Unchanged;
    }
    for (Slot& s : d->deleted)
        d->releaseSlot(s);
    d->deleted.clear();
    d->touch();
    d->compactIfWasteful();
}

bool Recordset::contentEquals(const Recordset& other) const
{
    const Impl& a = *d;
    const Impl& b = *other.d;
    // Compares fields, base tables, row states and row bytes; the code page and slot capacities
    // are not compared.
    if (a.fields.size() != b.fields.size() || a.rows.size() != b.rows.size() || a.deleted.size() != b.deleted.size()
        || a.baseTables.size() != b.baseTables.size())
        return false;
    for (size_t i = 0; i < a.fields.size(); ++i) {
        if (!sameField(a.fields[i], b.fields[i]))
            return false;
    }
    for (size_t i = 0; i < a.baseTables.size(); ++i) {
        const BaseTableDef& x = a.baseTables[i];
        const BaseTableDef& y = b.baseTables[i];
        if (x.ordinal != y.ordinal || x.originalName != y.originalName || x.updateName != y.updateName
            || x.keyColumnOrdinals != y.keyColumnOrdinals)
            return false;
    }
    for (size_t i = 0; i < a.rows.size(); ++i) {
        if (a.rows[i].state != b.rows[i].state || !sameSlot(a.rows[i].current, b.rows[i].current)
            || !sameSlot(a.rows[i].original, b.rows[i].original))
            return false;
    }
    for (size_t i = 0; i < a.deleted.size(); ++i) {
        if (!sameSlot(a.deleted[i], b.deleted[i]))
            return false;
    }
    return true;
}

int Recordset::codePage() const
{
    return d->codePage;
}

// Stored bytes are not re-encoded; the new code page applies to later reads and writes of Str
// values.
void Recordset::setCodePage(int codePage)
{
    d->codePage = codePage;
}

} // namespace zelmar
