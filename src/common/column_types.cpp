/*
 * Maps between the declared column types of the local databases and the kind of value stored, and
 * reshapes code values between their stored forms. parseDeclaredType reads a declared type back
 * into a kind and a character width. declaredTypeForField writes a type for a recordset field.
 * padCode and codeTextFromBytes turn code text into the right-aligned, blank-padded column form
 * and decode UTF-16LE field bytes.
 */
#include "common/column_types.h"

#include <QRegularExpression>

namespace zelmar {

ColumnType parseDeclaredType(const QString& declared)
{
    // The first parenthesised number in the type, such as 10 in "TEXT(10)", is its size; without
    // one the size stays 0, meaning no limit.
    static const QRegularExpression sized(QStringLiteral("\\((\\d+)\\)"));
    const QString upper = declared.trimmed().toUpper();
    int size = 0;
    const auto m = sized.match(upper);
    if (m.hasMatch())
        size = m.captured(1).toInt();
    // The order of the tests matters: "BINARY TEXT" also contains TEXT, and "DATETIME REAL"
    // contains REAL, so both are matched before the general tests. BINARY TEXT(10) holds 10 bytes
    // of UTF-16, which is 5 characters.
    if (upper.startsWith(QLatin1String("BINARY TEXT")))
        return { ColumnKind::Code, size / 2 };
    if (upper.startsWith(QLatin1String("DATETIME")))
        return { ColumnKind::DateTime, 0 };
    // Matched anywhere in the text, so SHORT, LONG, BIT and COUNTER INTEGER all read as Integer.
    if (upper.contains(QLatin1String("INT")))
        return { ColumnKind::Integer, 0 };
    if (upper.contains(QLatin1String("TEXT")) || upper.contains(QLatin1String("CHAR"))
        || upper.contains(QLatin1String("CLOB")))
        return { ColumnKind::Text, size };
    if (upper.contains(QLatin1String("BLOB")))
        return { ColumnKind::Blob, 0 };
    if (upper.contains(QLatin1String("REAL")) || upper.contains(QLatin1String("FLOA"))
        || upper.contains(QLatin1String("DOUB")))
        return { ColumnKind::Real, 0 };
    return { ColumnKind::Other, 0 };
}

QString declaredTypeForField(const FieldDef& field)
{
    // An auto-increment field becomes COUNTER INTEGER whatever its type.
    if (field.autoIncrement)
        return QStringLiteral("COUNTER INTEGER");
    switch (field.type) {
    case FieldType::Str:
    case FieldType::WStr: {
        // A long-text flag, an unlimited length or a length above 255 gives a memo column with no
        // width.
        const bool memo = (field.flags & FieldFlag::Long) != 0 || field.maxLength == kUnlimitedLength;
        if (!memo && field.maxLength <= 255)
            return QStringLiteral("TEXT(%1) COLLATE NOCASE").arg(field.maxLength);
        return QStringLiteral("TEXT COLLATE NOCASE");
    }
    case FieldType::SmallInt:
    case FieldType::TinyInt:
    case FieldType::UnsignedTinyInt:
        return QStringLiteral("SHORT INTEGER");
    case FieldType::Integer:
    case FieldType::UnsignedSmallInt:
    case FieldType::UnsignedInt:
    case FieldType::BigInt:
    case FieldType::UnsignedBigInt:
        return QStringLiteral("LONG INTEGER");
    case FieldType::Boolean:
        return QStringLiteral("BIT INTEGER");
    case FieldType::Single:
    case FieldType::Double:
    case FieldType::Currency:
    case FieldType::Decimal:
    case FieldType::Numeric:
    case FieldType::VarNumeric:
        return QStringLiteral("DOUBLE");
    case FieldType::Date:
    case FieldType::DbDate:
    case FieldType::DbTime:
    case FieldType::DbTimeStamp:
    case FieldType::FileTime:
        return QStringLiteral("DATETIME REAL");
    case FieldType::Bytes:
        // The width is written in bytes; parseDeclaredType halves it back into characters.
        return QStringLiteral("BINARY TEXT(%1)").arg(field.maxLength);
    case FieldType::Guid:
        return QStringLiteral("TEXT(38) COLLATE NOCASE");
    }
    // Reached only for a type value the switch does not list.
    return QStringLiteral("TEXT COLLATE NOCASE");
}

QString padCode(const QString& text, int width)
{
    qsizetype first = 0;
    // Only leading blanks are stripped, and trailing ones stay part of the code: " AB" at width 4
    // becomes "  AB".
    while (first < text.size() && text.at(first) == QLatin1Char(' '))
        ++first;
    const QString core = text.mid(first);
    // A value at least as wide as the column comes back with its leading blanks removed but no
    // padding.
    if (core.size() >= width)
        return core;
    return QString(width - core.size(), QLatin1Char(' ')) + core;
}

bool codeTextFromBytes(const QByteArray& bytes, QString* text)
{
    // Each UTF-16 unit takes two bytes, so an odd count cannot be decoded.
    if (bytes.size() % 2 != 0)
        return false;
    QString out(bytes.size() / 2, Qt::Uninitialized);
    // Low byte first: the bytes 41 00 42 00 give "AB".
    for (qsizetype i = 0; i < out.size(); ++i)
        out[i] = QChar(char16_t(uchar(bytes[2 * i]) | (uchar(bytes[2 * i + 1]) << 8)));
    // Fixed-width binary fields arrive padded with zero bytes after the text.
    while (!out.isEmpty() && out.back() == QChar(u'\0'))
        out.chop(1);
    *text = out;
    return true;
}

} // namespace zelmar
