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
