// libFuzzer target for the recordset file decoder: any input either decodes or is refused
// with RecordsetFormatError; whatever decodes encodes to a file that decodes back equal.
// The same check replays the kept inputs in recordset_regression_test.

#include "common/recordset.h"
#include "common/recordset_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// A decoded value is never a date no calendar holds nor text with replacement characters:
// such bytes are refused while reading.
bool possibleValue(zelmar::FieldType type, const QVariant& v)
{
    using zelmar::FieldType;
    switch (type) {
    case FieldType::DbDate:
        return v.toDate().isValid();
    case FieldType::DbTime:
        return v.toTime().isValid();
    case FieldType::DbTimeStamp:
        return v.toDateTime().isValid();
    case FieldType::Date:
        return zelmar::isPossibleOleDate(v.toDouble());
    case FieldType::Str:
        return !v.toString().contains(QChar::ReplacementCharacter);
    default:
        return true;
    }
}

} // namespace

void checkRecordsetInput(const uint8_t* data, size_t size)
{
    using namespace zelmar;
    Recordset rs;
    try {
        rs = decodeRecordset(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const RecordsetFormatError&) {
        return;
    }
    // Every value decodes (a bounded number of rows: large inputs must stay fast).
    for (qsizetype r = 0; r < rs.rowCount() && r < 64; ++r) {
        for (int c = 0; c < rs.fieldCount(); ++c) {
            const QVariant v = rs.value(r, c);
            if (v.isValid() && !possibleValue(rs.fields()[size_t(c)].type, v)) {
                std::fprintf(stderr, "row %lld, column %d: impossible value decoded\n", qlonglong(r), c);
                std::abort();
            }
            (void)rs.originalValue(r, c);
        }
    }
    for (qsizetype r = 0; r < rs.deletedRowCount() && r < 64; ++r) {
        for (int c = 0; c < rs.fieldCount(); ++c)
            (void)rs.deletedValue(r, c);
    }
    const QByteArray encoded = encodeRecordset(rs); // never refuses a file it read
    Recordset back = decodeRecordset(encoded);
    if (!back.contentEquals(rs)) {
        std::fprintf(stderr, "re-encoded recordset differs from the decoded one\n");
        std::abort();
    }
}

#ifndef ZELMAR_RECORDSET_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    checkRecordsetInput(data, size);
    return 0;
}
#endif
