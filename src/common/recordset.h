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
//
// Text and bytes of fixed-length fields come back at their full width, padding included
// (blanks for text, zero bytes for Bytes), as the file holds them. Setting a value accepts
// the mapped type and the obvious conversions (numbers from numeric text, Date from a
// QDateTime, Bytes from a QString as UTF-16LE, decimals from numbers or text; extra decimal
// places are rounded half away from zero); fixed-length values are padded, and values longer
// than the field are refused.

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

// OLE day numbers (Date fields): days since 1899-12-30, the fraction the time of day; below
// zero the integer part is the day and the absolute fraction the time. Times are rounded to
// the millisecond; no time-zone conversion happens (the QDateTime is taken as UTC).
QDateTime oleDateToDateTime(double day);
double dateTimeToOleDate(const QDateTime& dateTime);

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
