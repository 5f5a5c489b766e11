#pragma once

// Private to the recordset and its file codec: how rows are kept in memory.
//
// Every row version (the current values of a live row, the values a changed row was read
// with, a deleted row) is one "slot": a null bitmap over all columns (bit 0x80 of byte 0 =
// column 0, 1 = NULL) followed by the values of the non-NULL columns in column order, each
// in the file's own value encoding (count prefix where the format has one). Reading a file
// therefore copies a row's value bytes in one piece, and writing it copies them back; a
// value is decoded only when asked for. Slots live in large pool chunks, not one allocation
// per row.

#include "common/recordset.h"

#include <QByteArrayView>
#include <QtEndian>

#include <cstring>
#include <memory>
#include <vector>

namespace zelmar {

// How one column's value is laid out in a row.
struct ColumnLayout {
    enum Kind : quint8 { Fixed, Count1, Count4 };
    Kind kind = Fixed;
    quint32 width = 0; // Fixed: bytes of every value
};

struct Slot {
    char* data = nullptr;
    quint32 size = 0;
    quint32 capacity = 0;
    bool valid() const { return data != nullptr; }
};

struct RowEntry {
    Slot current;
    Slot original; // changed rows only: the values the row was read with
    RowState state = RowState::Inserted;
};

// Bump allocator in large chunks. Freed slots are only counted; the owner compacts when
// the waste grows large.
class BytePool {
public:
    char* allocate(quint32 size);
    void release(quint32 size) { m_released += size; }
    quint64 allocated() const { return m_allocated; }
    quint64 released() const { return m_released; }
    void clear();
    void swap(BytePool& other) noexcept;

private:
    std::vector<std::unique_ptr<char[]>> m_chunks;
    char* m_cursor = nullptr;
    size_t m_left = 0;
    quint64 m_allocated = 0;
    quint64 m_released = 0;
};

// Fixed size of a value of the type, 0 for the types whose size comes from MaxLength.
quint32 fixedValueSize(FieldType type);
bool isKnownFieldType(quint16 code);
ColumnLayout columnLayout(const FieldDef& field);

// Decodes one value's payload (count prefix removed). Never throws.
QVariant decodeValue(const FieldDef& field, QByteArrayView payload, int codePage);
// A DbTimeStamp or FileTime payload to the nanosecond; nothing for other types.
std::optional<PreciseDateTime> decodePreciseDateTime(const FieldDef& field, QByteArrayView payload);
// Encodes a value to its payload; throws std::invalid_argument when it does not convert or
// does not fit the field.
QByteArray encodeValue(const FieldDef& field, const ColumnLayout& layout, const QVariant& value, int codePage);

struct Recordset::Impl {
    std::vector<FieldDef> fields;
    std::vector<BaseTableDef> baseTables;
    int codePage = 936;

    std::vector<ColumnLayout> layout;
    std::vector<int> nullableColumns; // columns that carry a presence bit in the file
    int nullBytes = 0; // bytes of a slot's null bitmap

    std::vector<RowEntry> rows;
    std::vector<Slot> deleted;
    BytePool pool;
    quint64 generation = 0; // changes on every change of slot contents or addresses

    void setFields(std::vector<FieldDef> f);
    void touch();

    bool isNull(const Slot& slot, int column) const
    {
        return (static_cast<unsigned char>(slot.data[column >> 3]) & (0x80u >> (column & 7))) != 0;
    }
    // Offsets of every column's encoded value inside the slot (UINT32_MAX for NULL), from a
    // small per-thread cache so that reading a row column by column scans it once.
    const quint32* columnOffsets(const Slot& slot) const;
    // Encoded size of the value at data (prefix included); the slot was validated when made.
    quint32 encodedSize(int column, const char* data) const;
    QByteArrayView payload(const Slot& slot, int column) const;
    QByteArrayView encoded(const Slot& slot, int column) const;

    Slot allocateSlot(quint32 size, quint32 capacity);
    void releaseSlot(Slot& slot);
    // Copies the bytes into a new slot (or into target when it is large enough).
    Slot storeSlot(const char* bytes, quint32 size, Slot* reuse);
    void compactIfWasteful();
    void compact();
};

inline quint32 readU32(const char* p)
{
    quint32 v;
    std::memcpy(&v, p, 4);
    return qFromLittleEndian(v);
}

} // namespace zelmar
