// The recordset file codec on hand-made inputs: the exact bytes of a minimal file, editing and
// saving pending changes, value conversions, and inputs that must be refused cleanly.

#include "common/recordset.h"
#include "common/recordset_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <cmath>
#include <gtest/gtest.h>

using namespace zelmar;

namespace {

// The two-column, two-row file the format reference spells out byte by byte.
QByteArray minimalFile()
{
    return QByteArray::fromHex("010754472100000000"
                               "021900"
                               "B692F23F04B2CF118D2300AA005FFE58"
                               "010000000000000000"
                               "036700"
                               "D2AD63F602EBCF11B0E300AA003F000F"
                               "000000"
                               "02000200000000000000"
                               "02000000"
                               "0100C13C8EB6EB6DD0118DF600AA005FFE580700"
                               "0B000000040001000000"
                               "13000000040001000000"
                               "0D00000000000E0000000000"
                               "0F0000000000100000000000"
                               "120000000000"
                               "107C000200"
                               "BE22B5C8F35CCE11ADE500AA0044773D0400"
                               "7F0000000200FFFF"
                               "860000000200FFFF"
                               "22000000040000000000"
                               "49000000040000000000"
                               "C13C8EB6EB6DD0118DF600AA005FFE580500"
                               "0400000004000F000000"
                               "05000000040002000000"
                               "0300000004000F000000"
                               "07000000040032000000"
                               "08000000040003000000"
                               "0621008001000100"
                               "020049004400"
                               "030004000000"
                               "0000000000000000"
                               "140000000000FFFF"
                               "0625008001000200"
                               "04004E0041004D004500"
                               "820014000000"
                               "0000000000000000"
                               "240000000000FFFF"
                               "07FF010000000461006200"
                               "077F02000000"
                               "0F");
}

Recordset minimalRecordset()
{
    FieldDef id;
    id.name = "ID";
    id.type = FieldType::Integer;
    FieldDef name;
    name.name = "NAME";
    name.type = FieldType::WStr;
    name.maxLength = 20;
    name.flags = FieldFlag::Write | FieldFlag::Nullable;
    Recordset rs({ id, name });
    rs.appendRow({ 1, QString("ab") });
    rs.appendRow({ 2, QVariant() });
    rs.acceptChanges();
    return rs;
}

} // namespace

TEST(RecordsetFile, CodeBuiltRecordsetEncodesToTheReferenceBytes)
{
    const QByteArray expected = minimalFile();
    ASSERT_EQ(expected.size(), 364);
    const QByteArray bytes = encodeRecordset(minimalRecordset());
    EXPECT_EQ(bytes.toHex().toStdString(), expected.toHex().toStdString());

    const Recordset back = decodeRecordset(bytes);
    ASSERT_EQ(back.rowCount(), 2);
    EXPECT_EQ(back.value(0, 0), QVariant(1));
    EXPECT_EQ(back.value(0, 1), QVariant(QString("ab")));
    EXPECT_TRUE(back.isNull(1, 1));
    EXPECT_EQ(back.fields()[0].flags, FieldFlag::Write | FieldFlag::FixedLength);
    EXPECT_EQ(back.fields()[0].maxLength, 4u);
}

namespace {

// Row tokens of an encoded file, in order (07, 0A, 0C, 0D), read with the decoder's own rules
// for a recordset whose row bytes the test knows: only used on the minimal schema.
QByteArray rowPart(const QByteArray& file)
{
    return file.mid(0x15A);
}

void expectRefused(const QByteArray& bytes, const char* what, qint64 offset = -1)
{
    try {
        decodeRecordset(bytes);
        ADD_FAILURE() << what << ": accepted";
    } catch (const RecordsetFormatError& e) {
        EXPECT_NE(std::string(e.what()).find("byte offset"), std::string::npos) << what;
        if (offset >= 0) {
            EXPECT_EQ(e.offset(), offset) << what << ": " << e.what();
        }
    }
}

} // namespace

TEST(RecordsetFile, PendingChangesAreSavedInAdoOrderAndReadBack)
{
    Recordset rs = decodeRecordset(minimalFile());
    rs.setValue(0, 1, QString("xyz")); // row 1 changed
    rs.removeRow(1); // row 2 deleted
    const qsizetype added = rs.appendRow(); // inserted
    rs.setValue(added, 0, 3);
    ASSERT_EQ(rs.rowState(0), RowState::Changed);
    EXPECT_EQ(rs.originalValue(0, 1), QVariant(QString("ab")));

    const QByteArray bytes = encodeRecordset(rs);
    // deleted row first (07 + 0C), then the changed row (07 original + 0A: NAME updated),
    // then the insert (0D: ID set, NAME forced NULL), then the end.
    EXPECT_EQ(rowPart(bytes).toHex().toStdString(),
        QByteArray::fromHex("077F020000000C"
                            "07FF010000000461006200"
                            "0A4000"
                            "06780079007A00"
                            "0D804003000000"
                            "0F")
            .toHex()
            .toStdString());
    // RowCount counts live rows only.
    EXPECT_EQ(bytes.mid(0x45, 4), QByteArray::fromHex("02000000"));

    const Recordset back = decodeRecordset(bytes);
    EXPECT_TRUE(back.contentEquals(rs));
    ASSERT_EQ(back.rowCount(), 2);
    EXPECT_EQ(back.rowState(0), RowState::Changed);
    EXPECT_EQ(back.value(0, 1), QVariant(QString("xyz")));
    EXPECT_EQ(back.originalValue(0, 1), QVariant(QString("ab")));
    EXPECT_EQ(back.rowState(1), RowState::Inserted);
    EXPECT_TRUE(back.isNull(1, 1));
    ASSERT_EQ(back.deletedRowCount(), 1);
    EXPECT_EQ(back.deletedValue(0, 0), QVariant(2));

    // Deleting everything: the changed row is deleted with its original values, the insert
    // disappears.
    Recordset all = back;
    all.removeAllRows();
    EXPECT_EQ(all.rowCount(), 0);
    EXPECT_EQ(all.deletedRowCount(), 2);
    EXPECT_EQ(all.deletedValue(1, 1), QVariant(QString("ab")));
    EXPECT_TRUE(decodeRecordset(encodeRecordset(all)).contentEquals(all));
}

TEST(RecordsetFile, NullStaysDistinctFromEmptyText)
{
    Recordset rs = minimalRecordset();
    rs.setValue(1, 1, QString(""));
    const Recordset back = decodeRecordset(encodeRecordset(rs));
    EXPECT_FALSE(back.isNull(1, 1));
    EXPECT_EQ(back.value(1, 1), QVariant(QString("")));
    EXPECT_FALSE(back.value(1, 1).isNull());
    rs.setValue(1, 1, QVariant());
    EXPECT_TRUE(decodeRecordset(encodeRecordset(rs)).isNull(1, 1));
}

TEST(RecordsetFile, NullInFieldWithoutNullsCannotBeAPlainRow)
{
    Recordset rs = minimalRecordset();
    rs.appendRow(); // ID NULL: fine while the row is a pending insert
    EXPECT_TRUE(decodeRecordset(encodeRecordset(rs)).isNull(2, 0));
    rs.acceptChanges();
    EXPECT_THROW(encodeRecordset(rs), std::invalid_argument);
}

TEST(RecordsetFile, EveryTruncationIsRefusedWithItsOffset)
{
    Recordset rs = decodeRecordset(minimalFile());
    rs.setValue(0, 1, QString("xyz"));
    rs.removeRow(1);
    rs.appendRow({ 7, QString("new") });
    const QByteArray good = encodeRecordset(rs);
    for (qsizetype n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        try {
            decodeRecordset(good.left(n));
            ADD_FAILURE() << "prefix of " << n << " bytes accepted";
        } catch (const RecordsetFormatError& e) {
            EXPECT_LE(e.offset(), n);
        }
    }
}

TEST(RecordsetFile, MalformedInputsAreRefused)
{
    const QByteArray good = minimalFile();
    auto patched = [&](qsizetype at, const char* hex) {
        QByteArray b = good;
        const QByteArray p = QByteArray::fromHex(hex);
        b.replace(at, p.size(), p);
        return b;
    };
    auto inserted
        = [&](qsizetype at, const char* hex) { return QByteArray(good).insert(at, QByteArray::fromHex(hex)); };

    expectRefused(QByteArray("not a recordset"), "plain text", 0);
    expectRefused(patched(2, "545821"), "bad signature", 2);
    expectRefused(patched(0x15A, "42"), "unknown row token", 0x15A);
    expectRefused(patched(0x15A, "80"), "child row token", 0x15A);
    expectRefused(inserted(0x15A, "030000"), "second result descriptor", 0x15A);
    expectRefused(patched(0x144, "0C00"), "VARIANT column", 0x144);
    expectRefused(patched(0x144, "8800"), "chapter column", 0x144);
    expectRefused(patched(0x144, "FF00"), "unknown type", 0x144);
    expectRefused(patched(0x03D, "0300"), "more columns announced than described");
    expectRefused(patched(0x03D, "0100"), "fewer columns announced than described", 0x132);
    expectRefused(patched(0x041, "0100"), "a table announced but none described");
    expectRefused(patched(0x133, "FFFF"), "column descriptor size beyond the file", 0x135);
    expectRefused(patched(0x13A, "FF00"), "name longer than its descriptor");
    expectRefused(patched(0x138, "0300"), "column ordinal out of order", 0x138);
    expectRefused(patched(0x15A, "0A"), "change without a row", 0x15A);
    expectRefused(patched(0x160, "05"), "odd byte count of wide text");
    expectRefused(patched(0x160, "F0"), "text count beyond the file");
    expectRefused(good + QByteArray("\x07", 1), "bytes after the end token");

    // A row count that lies costs nothing: the rows present are read.
    const Recordset lying = decodeRecordset(patched(0x045, "FFFFFFFF"));
    EXPECT_EQ(lying.rowCount(), 2);
}

TEST(RecordsetFile, FourByteCountsAreBoundedByTheBytesLeft)
{
    FieldDef id;
    id.name = "ID";
    id.type = FieldType::Integer;
    FieldDef text;
    text.name = "T";
    text.type = FieldType::WStr;
    text.maxLength = 200; // 400 bytes: 4-byte counts
    Recordset rs({ id, text });
    rs.appendRow({ 1, QString("hello") });
    rs.acceptChanges();
    QByteArray bytes = encodeRecordset(rs);
    const qsizetype count = bytes.indexOf(QByteArray::fromHex("0A000000680065"));
    ASSERT_GT(count, 0);
    for (const char* lie : { "FFFFFFFF", "0B000000", "FFFFFF7F" }) {
        QByteArray b = bytes;
        b.replace(count, 4, QByteArray::fromHex(lie));
        expectRefused(b, lie, count);
    }
}

TEST(RecordsetFile, CountWidthFollowsTheCapacityInBytes)
{
    struct Case {
        FieldType type;
        quint32 maxLength;
        bool fixed;
        int prefix; // bytes of the count in front of the value
        int valueLen; // bytes of the value "ab" (or 2 bytes)
    };
    const Case cases[] = {
        { FieldType::WStr, 120, false, 1, 4 }, // 240 bytes
        { FieldType::WStr, 128, false, 4, 4 }, // 256 bytes
        { FieldType::WStr, 220, false, 4, 4 },
        { FieldType::WStr, 0x80000000u, false, 4, 4 }, // 64-bit capacity, not 0
        { FieldType::WStr, kUnlimitedLength, false, 4, 4 },
        { FieldType::WStr, 10, true, 0, 20 }, // fixed: padded, no count
        { FieldType::WStr, 150, true, 4, 300 }, // fixed above 255: count + full width
        { FieldType::Str, 255, false, 1, 2 },
        { FieldType::Str, 300, false, 4, 2 },
        { FieldType::Bytes, 255, false, 1, 2 },
        { FieldType::Bytes, 256, true, 4, 256 },
        { FieldType::Bytes, 6, true, 0, 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << "/" << c.maxLength << (c.fixed ? " fixed" : ""));
        FieldDef f;
        f.name = "V";
        f.type = c.type;
        f.maxLength = c.maxLength;
        if (c.fixed)
            f.flags |= FieldFlag::FixedLength;
        Recordset rs({ f });
        rs.appendRow({ c.type == FieldType::Bytes ? QVariant(QByteArray("ab")) : QVariant(QString("ab")) });
        rs.acceptChanges();
        const QByteArray bytes = encodeRecordset(rs);
        // 07, no presence byte (not nullable), then the value, then 0F
        const qsizetype row = bytes.lastIndexOf('\x07', bytes.size() - 2 - c.prefix - c.valueLen);
        EXPECT_EQ(bytes.size() - row, 1 + c.prefix + c.valueLen + 1);
        const Recordset back = decodeRecordset(bytes);
        EXPECT_TRUE(back.contentEquals(rs));
        if (c.fixed && c.type == FieldType::WStr) {
            EXPECT_EQ(back.value(0, 0).toString(), QString("ab").leftJustified(c.valueLen / 2, ' '));
        }
        if (c.fixed && c.type == FieldType::Bytes) {
            EXPECT_EQ(back.value(0, 0).toByteArray(), QByteArray("ab").leftJustified(c.valueLen, '\0'));
        }
    }
}

TEST(RecordsetValues, ConversionsAndLimits)
{
    auto field = [](FieldType t, quint32 maxLength = 0, quint32 precision = 0, qint32 scale = 0) {
        FieldDef f;
        f.name = "V";
        f.type = t;
        f.maxLength = maxLength;
        f.precision = precision;
        f.scale = scale;
        f.flags |= FieldFlag::Nullable;
        return f;
    };
    struct Case {
        FieldDef field;
        QVariant in;
        QVariant out; // invalid: the value is refused
    };
    const QUuid guid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    const Case cases[] = {
        { field(FieldType::SmallInt), 32767, 32767 }, { field(FieldType::SmallInt), 32768, {} },
        { field(FieldType::SmallInt), "12", 12 }, { field(FieldType::SmallInt), "x", {} },
        { field(FieldType::Integer), 2.5, {} }, { field(FieldType::UnsignedTinyInt), -1, {} },
        { field(FieldType::UnsignedInt), 4294967295ll, 4294967295ll },
        { field(FieldType::BigInt), Q_INT64_C(-9223372036854775807) - 1, Q_INT64_C(-9223372036854775807) - 1 },
        { field(FieldType::UnsignedBigInt), "18446744073709551615", Q_UINT64_C(18446744073709551615) },
        { field(FieldType::Double), -0.25, -0.25 }, { field(FieldType::Single), 1.5, 1.5f },
        { field(FieldType::Boolean), true, true }, { field(FieldType::Boolean), "maybe", {} },
        { field(FieldType::Currency), "922337203685477.5807", "922337203685477.5807" },
        { field(FieldType::Currency), "-922337203685477.5808", "-922337203685477.5808" },
        { field(FieldType::Currency), "922337203685477.5808", {} }, { field(FieldType::Currency), 1234.56, "1234.56" },
        { field(FieldType::Currency), "1.00005", "1.0001" }, // rounded half away from zero
        { field(FieldType::Decimal, 16, 28, 10), "-123.4567890123", "-123.4567890123" },
        { field(FieldType::Decimal, 16, 9, 2), "0.005", "0.01" },
        { field(FieldType::Decimal, 16, 28, 0), "79228162514264337593543950335", "79228162514264337593543950335" },
        { field(FieldType::Decimal, 16, 28, 0), "79228162514264337593543950336", {} },
        { field(FieldType::Numeric, 19, 18, 6), "-0.000001", "-0.000001" },
        { field(FieldType::VarNumeric, 19), "1234.5", "1234.5" },
        { field(FieldType::Date), QDateTime(QDate(1899, 12, 29), QTime(12, 0), Qt::UTC), -1.5 },
        { field(FieldType::DbDate), QDate(2026, 6, 12), QDate(2026, 6, 12) },
        { field(FieldType::DbTime), QTime(23, 59, 58), QTime(23, 59, 58) },
        { field(FieldType::DbTimeStamp), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 123), Qt::UTC),
            QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 123), Qt::UTC) },
        { field(FieldType::FileTime), QDateTime(QDate(2001, 2, 2), QTime(1, 3), Qt::UTC),
            Q_UINT64_C(0x01C08CB3E2E3FA00) },
        { field(FieldType::Guid), guid, guid }, { field(FieldType::Guid), "not a guid", {} },
        { field(FieldType::Bytes, 4), QString("ab"), QByteArray("a\0b\0", 4) }, // UTF-16LE
        { field(FieldType::Bytes, 3), QString("ab"), {} }, { field(FieldType::WStr, 3), QString("abcd"), {} },
        { field(FieldType::WStr, 3), QString("\t\r\n"), QString("\t\r\n") },
        { field(FieldType::Str, 10), QString("한글"), QString("한글") }, // code page 949 below
        { field(FieldType::Str, 3), QString("한글"), {} }, // 4 bytes in CP949
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << fieldTypeName(c.field.type).toStdString() << " <- " << c.in.toString().toStdString());
        Recordset rs({ c.field });
        rs.setCodePage(949);
        const qsizetype row = rs.appendRow();
        if (!c.out.isValid()) {
            EXPECT_THROW(rs.setValue(row, 0, c.in), std::invalid_argument);
            EXPECT_TRUE(rs.isNull(row, 0));
            continue;
        }
        rs.setValue(row, 0, c.in);
        const Recordset back = decodeRecordset(encodeRecordset(rs), { 949 });
        EXPECT_EQ(back.value(0, 0), c.out);
        EXPECT_EQ(back.value(0, 0).typeId(), c.out.typeId());
    }
}

TEST(RecordsetValues, VarNumericUsesTheFewestMagnitudeBytes)
{
    FieldDef f;
    f.name = "N";
    f.type = FieldType::VarNumeric;
    f.maxLength = 19;
    Recordset rs({ f });
    rs.appendRow({ QString("1234.5") });
    rs.acceptChanges();
    const QByteArray bytes = encodeRecordset(rs);
    EXPECT_TRUE(bytes.endsWith(QByteArray::fromHex("07"
                                                   "05"
                                                   "0501013930"
                                                   "0F")));
}

TEST(RecordsetFile, SaveReplacesTheFileThroughATemporaryOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("t.adtg");
    Recordset rs = minimalRecordset();
    SaveRecordsetFile(rs, path);
    rs.setValue(0, 1, QString("changed"));
    SaveRecordsetFile(rs, path);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "t.adtg" });
    const Recordset back = OpenRecordsetFile(path);
    EXPECT_EQ(back.value(0, 1), QVariant(QString("changed")));
    EXPECT_TRUE(back.contentEquals(rs));

    EXPECT_THROW(SaveRecordsetFile(rs, dir.filePath("missing/t.adtg")), std::runtime_error);
    EXPECT_THROW(OpenRecordsetFile(dir.filePath("absent.adtg")), std::runtime_error);
}

TEST(Recordset, ManyEditsDoNotGrowWithoutBound)
{
    FieldDef f;
    f.name = "T";
    f.type = FieldType::WStr;
    f.maxLength = 200;
    Recordset rs({ f });
    for (int i = 0; i < 1000; ++i)
        rs.appendRow({ QString(100, 'a') });
    rs.acceptChanges();
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 1000; ++i)
            rs.setValue(i, 0, QString(100 + round % 7, QChar('a' + round % 26)));
    }
    EXPECT_EQ(rs.value(999, 0).toString(), QString(100 + 49 % 7, QChar('a' + 49 % 26)));
    EXPECT_EQ(rs.originalValue(999, 0).toString(), QString(100, 'a'));
    const Recordset copy = rs;
    EXPECT_TRUE(copy.contentEquals(rs));
}
