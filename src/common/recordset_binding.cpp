#include "common/recordset_binding.h"

#include "common/lone_surrogates.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sqlite3.h>
#include <string>

namespace zelmar {

namespace {

// Codes are at most this wide on the fast path; wider ones take the general conversion.
constexpr int kMaxFastWidth = 128;

// UTF-16 units of a stored value: UTF-16LE bytes, or ASCII bytes of narrow text.
struct Units {
    const uchar* p = nullptr;
    qsizetype size = 0;
    bool wide = true;
    char16_t at(qsizetype i) const { return wide ? char16_t(p[2 * i] | (p[2 * i + 1] << 8)) : char16_t(p[i]); }
};

bool isAscii(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (static_cast<uchar>(c) >= 0x80)
            return false;
    }
    return true;
}

// The units of a text-like cell, or false when its type is not read in place. `oddBytes` is
// set for Bytes of odd length (not a code at all).
bool unitsOf(const FieldDef& field, QByteArrayView payload, Units* units, bool* oddBytes)
{
    const auto* p = reinterpret_cast<const uchar*>(payload.data());
    switch (field.type) {
    case FieldType::Bytes:
        if (payload.size() % 2 != 0) {
            *oddBytes = true;
            return false;
        }
        *units = Units { p, payload.size() / 2, true };
        return true;
    case FieldType::WStr:
        *units = Units { p, payload.size() / 2, true };
        return true;
    case FieldType::Str:
        // Every code page reads ASCII bytes as themselves; anything else is decoded in full.
        if (!isAscii(payload))
            return false;
        *units = Units { p, payload.size(), false };
        return true;
    default:
        return false;
    }
}

// UTF-8 of units into `out`; false when a lone surrogate is met (half a character is refused,
// never joined to the unit after it).
template<typename UnitAt> bool utf8Of(qsizetype size, UnitAt unitAt, std::string* out)
{
    out->resize(size_t(size) * 3);
    char* o = out->data();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = unitAt(i);
        if (u < 0x80) {
            *o++ = char(u);
        } else if (u < 0x800) {
            *o++ = char(0xC0 | (u >> 6));
            *o++ = char(0x80 | (u & 0x3F));
        } else if (u >= 0xD800 && u < 0xE000) {
            const char16_t low = i + 1 < size ? unitAt(i + 1) : char16_t(0);
            if (u > 0xDBFF || low < 0xDC00 || low > 0xDFFF)
                return false;
            const char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
            *o++ = char(0xF0 | (c >> 18));
            *o++ = char(0x80 | ((c >> 12) & 0x3F));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
            ++i;
        } else {
            *o++ = char(0xE0 | (u >> 12));
            *o++ = char(0x80 | ((u >> 6) & 0x3F));
            *o++ = char(0x80 | (u & 0x3F));
        }
    }
    out->resize(size_t(o - out->data()));
    return true;
}

std::string& scratch()
{
    thread_local std::string buffer;
    return buffer;
}

// Binds units as text in UTF-8; false, with nothing bound, when they hold a lone surrogate.
// The UTF-16 path gives the error report when the database refuses the parameter.
template<typename UnitAt> [[nodiscard]] bool bindUnits(Statement& st, int parameter, qsizetype size, UnitAt unitAt)
{
    std::string& utf8 = scratch();
    if (!utf8Of(size, unitAt, &utf8))
        return false;
    if (sqlite3_bind_text(st.handle(), parameter, utf8.data(), int(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK)
        return true;
    QString text(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        text[i] = QChar(unitAt(i));
    st.bindText(parameter, text);
    return true;
}

template<typename T> T readLE(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return qFromLittleEndian(v);
}

// A number stored in place, as the general conversion reads it.
enum class NumberKind { None, Integer, Real };
NumberKind numberOf(const FieldDef& field, QByteArrayView payload, qint64* integer, double* real)
{
    const char* p = payload.data();
    const auto need = [&](qsizetype n) { return payload.size() >= n; };
    switch (field.type) {
    case FieldType::SmallInt:
        if (!need(2))
            return NumberKind::None;
        *integer = readLE<qint16>(p);
        return NumberKind::Integer;
    case FieldType::Integer:
        if (!need(4))
            return NumberKind::None;
        *integer = readLE<qint32>(p);
        return NumberKind::Integer;
    case FieldType::TinyInt:
        if (!need(1))
            return NumberKind::None;
        *integer = static_cast<signed char>(p[0]);
        return NumberKind::Integer;
    case FieldType::UnsignedTinyInt:
        if (!need(1))
            return NumberKind::None;
        *integer = static_cast<unsigned char>(p[0]);
        return NumberKind::Integer;
    case FieldType::UnsignedSmallInt:
        if (!need(2))
            return NumberKind::None;
        *integer = readLE<quint16>(p);
        return NumberKind::Integer;
    case FieldType::UnsignedInt:
        if (!need(4))
            return NumberKind::None;
        *integer = readLE<quint32>(p);
        return NumberKind::Integer;
    case FieldType::BigInt:
        if (!need(8))
            return NumberKind::None;
        *integer = readLE<qint64>(p);
        return NumberKind::Integer;
    case FieldType::Single: {
        if (!need(4))
            return NumberKind::None;
        const quint32 bits = readLE<quint32>(p);
        float f;
        std::memcpy(&f, &bits, 4);
        *real = f;
        return NumberKind::Real;
    }
    case FieldType::Double:
    case FieldType::Date: {
        if (!need(8))
            return NumberKind::None;
        const quint64 bits = readLE<quint64>(p);
        std::memcpy(real, &bits, 8);
        return NumberKind::Real;
    }
    default:
        return NumberKind::None;
    }
}

// DbTimeStamp and FileTime values into number columns at their full precision: a datetime
// column (and a real one, for a timestamp) takes the OLE day number rounded once from the
// exact moment; an integer column takes a FileTime's count exactly. False for other cases.
bool bindMoment(Statement& st, int parameter, const Recordset& rs, qsizetype row, int column, const ColumnType& dest)
{
    const FieldType type = rs.fields()[size_t(column)].type;
    if (type == FieldType::FileTime && dest.kind != ColumnKind::DateTime) {
        if (dest.kind != ColumnKind::Integer)
            return false;
        const qulonglong count = rs.value(row, column).toULongLong();
        if (count > quint64(std::numeric_limits<qint64>::max()))
            return false;
        st.bindInt64(parameter, qint64(count));
        return true;
    }
    if (type != FieldType::DbTimeStamp && type != FieldType::FileTime)
        return false;
    const double day = rs.preciseDateTime(row, column)->oleDay();
    if (dest.kind == ColumnKind::Integer)
        st.bindInt64(parameter, qint64(std::llround(day)));
    else
        st.bindDouble(parameter, day);
    return true;
}

} // namespace

CellBinding bindRecordsetCell(
    Statement& st, int parameter, const Recordset& rs, qsizetype row, int column, const ColumnType& dest)
{
    QByteArrayView payload;
    if (!rs.rawValue(row, column, &payload)) {
        st.bindNull(parameter);
        return CellBinding::Bound;
    }
    const FieldDef& field = rs.fields()[size_t(column)];
    switch (dest.kind) {
    case ColumnKind::Code: {
        if (dest.width <= 0 || dest.width > kMaxFastWidth)
            return CellBinding::Unhandled;
        Units units;
        bool oddBytes = false;
        if (!unitsOf(field, payload, &units, &oddBytes))
            return oddBytes ? CellBinding::Refused : CellBinding::Unhandled;
        // Right-aligned in the column's width: trailing zero units (the padding of fixed-width
        // binary fields) and leading blanks dropped.
        qsizetype end = units.size;
        while (end > 0 && units.at(end - 1) == u'\0')
            --end;
        qsizetype first = 0;
        while (first < end && units.at(first) == u' ')
            ++first;
        const qsizetype n = end - first;
        if (n > dest.width)
            return CellBinding::Refused;
        const qsizetype pad = dest.width - n;
        if (!bindUnits(
                st, parameter, dest.width, [&](qsizetype i) { return i < pad ? u' ' : units.at(first + i - pad); }))
            return CellBinding::Refused;
        return CellBinding::Bound;
    }
    case ColumnKind::Text: {
        if (field.type == FieldType::DbTimeStamp) {
            // Its text to the nanosecond, where the general conversion stops at milliseconds.
            const QString text = rs.preciseDateTime(row, column)->toText();
            if (dest.width > 0 && text.size() > dest.width)
                return CellBinding::Refused;
            bindTextUtf8(st, parameter, text);
            return CellBinding::Bound;
        }
        if (field.type != FieldType::WStr && field.type != FieldType::Str)
            return CellBinding::Unhandled;
        Units units;
        bool oddBytes = false;
        if (!unitsOf(field, payload, &units, &oddBytes))
            return CellBinding::Unhandled;
        if (dest.width > 0 && units.size > dest.width)
            return CellBinding::Refused;
        if (!bindUnits(st, parameter, units.size, [&](qsizetype i) { return units.at(i); }))
            return CellBinding::Refused;
        return CellBinding::Bound;
    }
    case ColumnKind::Integer:
    case ColumnKind::Real:
    case ColumnKind::DateTime: {
        if (bindMoment(st, parameter, rs, row, column, dest))
            return CellBinding::Bound;
        qint64 integer = 0;
        double real = 0;
        const NumberKind kind = numberOf(field, payload, &integer, &real);
        if (kind == NumberKind::None)
            return CellBinding::Unhandled;
        if (dest.kind == ColumnKind::Integer) {
            if (kind == NumberKind::Integer)
                st.bindInt64(parameter, integer);
            else
                st.bindInt64(parameter, qint64(std::llround(real)));
        } else {
            st.bindDouble(parameter, kind == NumberKind::Integer ? double(integer) : real);
        }
        return CellBinding::Bound;
    }
    case ColumnKind::Blob:
    case ColumnKind::Other:
        return CellBinding::Unhandled;
    }
    return CellBinding::Unhandled;
}

void bindTextUtf8(Statement& st, int parameter, QStringView text)
{
    const char16_t* u = text.utf16();
    if (!bindUnits(st, parameter, text.size(), [u](qsizetype i) { return u[i]; }))
        st.bindText(parameter, text.toString()); // refuses the lone surrogate, naming it
}

bool recordsetCellText(const Recordset& rs, qsizetype row, int column, QString* text)
{
    QByteArrayView payload;
    if (!rs.rawValue(row, column, &payload)) {
        if (column < 0 || column >= rs.fieldCount())
            return false;
        text->clear();
        return true;
    }
    Units units;
    bool oddBytes = false;
    if (!unitsOf(rs.fields()[size_t(column)], payload, &units, &oddBytes))
        return false;
    text->resize(units.size);
    char16_t* out = reinterpret_cast<char16_t*>(text->data());
    for (qsizetype i = 0; i < units.size; ++i)
        out[i] = units.at(i);
    return true;
}

QString recordsetValueText(const Recordset& rs, qsizetype row, int column)
{
    if (column < 0)
        return QString();
    QString text;
    if (recordsetCellText(rs, row, column, &text)) {
        if (rs.fields()[size_t(column)].type == FieldType::Bytes) {
            while (text.endsWith(QChar(0)))
                text.chop(1);
        }
        return text;
    }
    const QVariant v = rs.value(row, column);
    if (!v.isValid())
        return QString();
    if (rs.fields()[size_t(column)].type == FieldType::Bytes) {
        codeTextFromBytes(v.toByteArray(), &text);
        return text;
    }
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return jetNumberText(v.toDouble());
    return v.toString();
}

} // namespace zelmar
