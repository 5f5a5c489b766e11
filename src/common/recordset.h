#pragma once

// An in-memory, editable one-table dataset: what a recordset file holds. Values are kept
// compactly (not as one QVariant per cell) and handed out as QVariant on request.
//
// Value mapping (a NULL is an invalid QVariant, never an empty text):
//   SmallInt, Integer, TinyInt, UnsignedTinyInt, UnsignedSmallInt -> int
//   UnsignedInt, BigInt -> qlonglong;  UnsignedBigInt -> qulonglong
//   Single -> float;  Double -> double;  Boolean -> bool
//   Date -> double (OLE day number: days since 1899-12-30, fraction = time of day)
//   Currency, Decimal, Numeric, VarNumeric -> QString, exact decimal text ("-12.5", "0.0001")
//   FileTime -> qulonglong (100 ns units since 1601-01-01)
//   Guid -> QUuid;  Bytes -> QByteArray;  Str, WStr -> QString
//   DbDate -> QDate;  DbTime -> QTime;  DbTimeStamp -> QDateTime (Qt::UTC, no zone shift)
// QDateTime holds milliseconds: preciseDateTime() gives DbTimeStamp and FileTime values whole.
// Single and Double values keep the sign of a negative zero.
//
// Text and bytes of fixed-length fields come back at their full width, padding included
// (blanks for text, zero bytes for Bytes), as the file holds them. Setting a value accepts
// the mapped type and the obvious conversions (numbers from numeric text, Date from a
// QDateTime, Bytes from a QString as UTF-16LE, decimals from numbers or text; extra decimal
// places are rounded half away from zero); fixed-length values are padded, and values longer
// than the field are refused. DbTimeStamp and FileTime also take a PreciseDateTime or its
// text, to the nanosecond (FileTime: 100 ns); dates and times outside isPossibleDate and
// isPossibleTime are refused, as are narrow-text bytes the code page does not decode.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zelmar {

// Field data types, numbered as the recordset file format numbers them.
enum class FieldType : quint16 {
    SmallInt = 2,
    Integer = 3,
    Single = 4,
    Double = 5,
    Currency = 6,
    Date = 7,
    Boolean = 11,
    Decimal = 14,
    TinyInt = 16,
    UnsignedTinyInt = 17,
    UnsignedSmallInt = 18,
    UnsignedInt = 19,
    BigInt = 20,
    UnsignedBigInt = 21,
    FileTime = 64,
    Guid = 72,
    Bytes = 128,
    Str = 129,
    WStr = 130,
    Numeric = 131,
    DbDate = 133,
    DbTime = 134,
    DbTimeStamp = 135,
    VarNumeric = 139,
};

// "WStr", "Double", ... for the type; its number as text for others.
QString fieldTypeName(FieldType type);
// The type of a name as fieldTypeName gives it (ignoring case) or of its number as text.
std::optional<FieldType> fieldTypeFromName(QStringView name);

// A date and time to the nanosecond, without time zone: the full precision of DbTimeStamp
// (nanoseconds) and FileTime (100 ns) values, where QDateTime stops at the millisecond.
struct PreciseDateTime {
    QDate date;
    qint64 nanosecond = 0; // since the start of the day, below 86,400 s

    bool isValid() const { return date.isValid() && nanosecond >= 0 && nanosecond < kNanosecondsPerDay; }
    // "yyyy-MM-ddTHH:mm:ss.fff", with 6 or 9 fraction digits when the value needs them.
    QString toText() const;
    // That text: a date, "T" or a blank, a time with 0 to 9 fraction digits; no time zone.
    static std::optional<PreciseDateTime> fromText(QStringView text);
    // The OLE day number (Date fields, datetime columns) nearest to this moment.
    double oleDay() const;
    bool operator==(const PreciseDateTime&) const = default;

    static constexpr qint64 kNanosecondsPerDay = 86400ll * 1000000000ll;
};

// The calendar and clock limits every date and time value is held to, in files and in
// values set: years 1 to 9999, real months and days, hours 0-23, minutes and seconds 0-59,
// fractions below one second. An impossible date in a file is corruption, never a value.
bool isPossibleDate(int year, int month, int day);
bool isPossibleTime(int hour, int minute, int second);

// OLE day numbers (Date fields): days since 1899-12-30, the fraction the time of day; below
// zero the integer part is the day and the absolute fraction the time. Times are rounded to
// the millisecond; no time-zone conversion happens (the QDateTime is taken as UTC).
QDateTime oleDateToDateTime(double day);
double dateTimeToOleDate(const QDateTime& dateTime);
// Day numbers of the moments between 0100-01-01 and 9999-12-31 23:59:59.999..., the range a
// Date field holds; anything else (NaN and infinities included) is no date.
bool isPossibleOleDate(double day);

// Column flags as the file stores them.
namespace FieldFlag {
constexpr quint32 Write = 0x04;
constexpr quint32 FixedLength = 0x10;
constexpr quint32 Nullable = 0x20;
constexpr quint32 MaybeNull = 0x40;
constexpr quint32 Long = 0x80;
constexpr quint32 KeyColumn = 0x8000;
} // namespace FieldFlag

constexpr quint32 kUnlimitedLength = 0xFFFFFFFFu;

struct FieldDef {
    QString name;
    FieldType type = FieldType::WStr;
    quint32 maxLength = 0; // bytes for Str, Bytes and VarNumeric; characters for WStr
    quint32 precision = 0;
    qint32 scale = 0;
    quint32 flags = FieldFlag::Write;
    bool autoIncrement = false;
    bool visible = true;

    // Base-table description, kept so that a file read and saved back describes its columns
    // as before. Empty for recordsets built in code.
    int baseTableOrdinal = 0; // 0 = none
    int baseColumnOrdinal = 0;
    QString baseColumnName;
    QString baseCatalogName;
    QString baseSchemaName;
    quint32 presenceMap = 0x800100; // which optional descriptor fields the file carried

    bool nullable() const { return (flags & (FieldFlag::Nullable | FieldFlag::MaybeNull)) != 0; }
    bool fixedLength() const { return (flags & FieldFlag::FixedLength) != 0; }
    bool isText() const { return type == FieldType::Str || type == FieldType::WStr; }
    bool isBinary() const { return type == FieldType::Bytes; }
};

// A field as code builds it: name, type, size and flags, everything else at its default.
inline FieldDef makeField(const QString& name, FieldType type, quint32 maxLength, quint32 flags)
{
    FieldDef f;
    f.name = name;
    f.type = type;
    f.maxLength = maxLength;
    f.flags = flags;
    return f;
}

// A table the recordset's columns came from (the file's table descriptors).
struct BaseTableDef {
    int ordinal = 1;
    QString originalName;
    QString updateName;
    std::vector<int> keyColumnOrdinals; // 1-based recordset column ordinals
};

enum class RowState : quint8 { Unchanged, Changed, Inserted };

// Which values of a row are meant: the current ones of a live row, the ones a changed row was
// read with, or those of a deleted row (the row index then counts deleted rows).
enum class RowVersion : quint8 { Current, Original, Deleted };

class Recordset {
public:
    Recordset();
    // Fields built in code are completed as the file format wants them: fixed-size types get
    // their size and the FixedLength flag; a text, bytes or VarNumeric field of size 0 is
    // unlimited.
    explicit Recordset(std::vector<FieldDef> fields);
    Recordset(const Recordset&);
    Recordset(Recordset&&) noexcept;
    Recordset& operator=(const Recordset&);
    Recordset& operator=(Recordset&&) noexcept;
    ~Recordset();

    const std::vector<FieldDef>& fields() const;
    int fieldCount() const;
    // Column index of a field name compared ignoring ASCII case; -1 when absent.
    int indexOf(QStringView name) const;

    const std::vector<BaseTableDef>& baseTables() const;
    void setBaseTables(std::vector<BaseTableDef> tables);

    // Live rows: unchanged, changed and inserted ones, in recordset order.
    qsizetype rowCount() const;
    RowState rowState(qsizetype row) const;
    QVariant value(qsizetype row, int column) const;
    bool isNull(qsizetype row, int column) const;
    // The stored bytes of one value, not decoded: little-endian numbers, UTF-16LE units for
    // WStr, code-page bytes for Str, the bytes of Bytes (fixed-length values at full width).
    // False for NULL and for a cell out of range. The view lives until the recordset changes.
    bool rawValue(qsizetype row, int column, QByteArrayView* payload) const;
    // The value a changed row had when it was read; equal to value() for other rows.
    QVariant originalValue(qsizetype row, int column) const;
    // A DbTimeStamp or FileTime value at its full precision; nothing for NULL, other types or
    // a cell out of range.
    std::optional<PreciseDateTime> preciseDateTime(
        qsizetype row, int column, RowVersion version = RowVersion::Current) const;

    // Sets one value; an unchanged row becomes changed. The value is converted to the
    // field's type; throws std::invalid_argument when it cannot be.
    void setValue(qsizetype row, int column, const QVariant& value);
    // Appends an inserted row with every column NULL; returns its index.
    qsizetype appendRow();
    // Appends an inserted row with the given values in column order (missing ones NULL). On a
    // value that does not convert it throws std::invalid_argument and appends nothing.
    qsizetype appendRow(const QVariantList& values);
    // Deletes a live row: an inserted row disappears, others become pending deletions.
    void removeRow(qsizetype row);
    // Deletes every live row at once (the table builder's consume mode).
    void removeAllRows();
    // Rows deleted since the recordset was read; a save writes them as deletions.
    qsizetype deletedRowCount() const;
    QVariant deletedValue(qsizetype index, int column) const;

    // Makes the pending changes part of the data, as a batch update does: changed and
    // inserted rows become unchanged, deletions are forgotten. A save then writes every row
    // as a plain row.
    void acceptChanges();

    // Same fields, base tables, rows, row states, values (byte for byte), original values of
    // changed rows and deleted rows, in the same order. The code page is not compared.
    bool contentEquals(const Recordset& other) const;

    // Code page of Str (narrow text) fields; 936 unless set. Stored values keep their bytes:
    // the code page says how they are read and how new values are written.
    int codePage() const;
    void setCodePage(int codePage);

    struct Impl;

private:
    friend class RecordsetFileCodec;
    std::unique_ptr<Impl> d;
};

} // namespace zelmar
