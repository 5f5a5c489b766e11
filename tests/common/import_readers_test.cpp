// The import readers over small files written byte for byte: dBase and FoxPro tables with
// their memo files and code pages, .xlsx archives, the .xls fixture written with xlwt, and
// the files each reader must refuse without crashing.

#include "../support/import_fixtures.h"
#include "common/field_selection.h"
#include "common/import_source.h"
#include "common/text_codepage.h"
#include "common/xls_date_cells.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace zelmar::testing {
namespace {

QByteArray gbk(const QString& text)
{
    QByteArray out;
    // Encodes the text in code page 936, the form the Chinese dBase fields in these tests store.
    encodeCodePage(text, 936, &out);
    return out;
}

// One row of a table as text: values joined by "|", NULL as "~".
QString rowText(const Recordset& rs, qsizetype r)
{
    QStringList cells;
    for (int c = 0; c < rs.fieldCount(); ++c) {
        const QVariant v = rs.value(r, c);
        // Dates are stored as OLE day numbers and shown as text, so both a wrong day and a wrong
        // time show. Byte values get a prefix so they cannot pass for text.
        if (!v.isValid())
            cells << QStringLiteral("~");
        else if (rs.fields()[size_t(c)].type == FieldType::Date)
            cells << oleDateToDateTime(v.toDouble()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        else if (v.typeId() == QMetaType::QByteArray)
            cells << QStringLiteral("bytes:") + QString::fromLatin1(v.toByteArray());
        else
            cells << v.toString();
    }
    return cells.join(QLatin1Char('|'));
}

QStringList rowsText(const ImportTable& t)
{
    QStringList out;
    for (qsizetype r = 0; r < t.rows.rowCount(); ++r)
        out << QStringLiteral("%1:").arg(t.fileRows[size_t(r)]) + rowText(t.rows, r);
    return out;
}

QStringList columnsText(const Recordset& rs)
{
    QStringList out;
    for (const FieldDef& f : rs.fields())
        out << f.name + QLatin1Char(':') + fieldTypeName(f.type);
    return out;
}

class ImportReadersTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    ImportTable readDbfFile(const QString& name, int codePage = 0)
    {
        ImportSource s = importSourceForFile(path(name));
        // A codePage of 0 leaves the choice to the reader. Any other number is the caller's choice
        // and overrides the file, as the code-page test shows.
        s.codePage = codePage;
        return readImportTable(s);
    }
    QTemporaryDir dir;
};

TEST_F(ImportReadersTest, DbaseTableWithChineseTextDatesAndDeletedRecords)
{
    DbfBuilder b;
    b.field("KSH", 'C', 14).field("XM", 'C', 8).field("CJ", 'N', 6, 1).field("RQ", 'D', 8).field("HG", 'L', 1);
    b.record({ "24110101150001", gbk(QStringLiteral("张三")), "  12.5", "20240701", "T" });
    // The second argument marks this record deleted. The reader skips it, and the next record
    // keeps file row 3.
    b.record({ "24110101150002", gbk(QStringLiteral("李四")), "   1.0", "20240702", "F" }, true);
    // A blank number, a blank date and the logical '?' all read as NULL, not as 0, the epoch or
    // false.
    b.record({ "24110101150003", gbk(QStringLiteral("王五")), "", "", "?" });
    ASSERT_TRUE(writeFile(path("scores.2024.DBF"), b.bytes()));

    // Only the last extension is removed, so the dot inside scores.2024 stays in the table name.
    EXPECT_EQ(importTables(path("scores.2024.DBF")), QStringList({ "scores.2024" }));
    const ImportTable t = readDbfFile(QStringLiteral("scores.2024.DBF"));
    EXPECT_EQ(columnsText(t.rows), QStringList({ "KSH:WStr", "XM:WStr", "CJ:Double", "RQ:Date", "HG:Boolean" }));
    EXPECT_EQ(rowsText(t),
        QStringList({ "1:24110101150001|张三|12.5|2024-07-01 00:00:00|true", "3:24110101150003|王五|~|~|~" }));
    EXPECT_EQ(t.codePage, 936);
    // No code page was chosen, so 936 came from the table's own header, as the origin "file"
    // shows.
    EXPECT_EQ(t.codePageOrigin, QStringLiteral("file"));
}

// Numbers and dates of dBase fields in their usual spellings and in rarer ones: each reads as
// its value or refuses the file, whichever way the reader converts it.
TEST_F(ImportReadersTest, DbaseValueSpellings)
{
    struct Case {
        const char* number; // a N(10, 3) field
        const char* date; // a D field
        const char* expected; // the row as rowsText shows it; nullptr: the file is refused
    };
    // Numbers may be padded on either side, carry leading zeros or use an exponent. Blank or
    // all-zero dates are NULL, and years from 0100 to 9999 read, including the day before the OLE
    // epoch. Refused: a stray letter, two dots, a sign with only a dot, 30 February, a date with a
    // space or dashes, year 0000 and year 0099.
    const Case cases[] = {
        { "    12.500", "20240701", "1:12.5|2024-07-01 00:00:00" },
        { "        -3", "18991230", "1:-3|1899-12-30 00:00:00" },
        { "       007", "18991229", "1:7|1899-12-29 00:00:00" },
        { "   1.5E+02", "01000101", "1:150|0100-01-01 00:00:00" },
        { "     0.000", "99991231", "1:0|9999-12-31 00:00:00" }, { "12.5      ", "        ", "1:12.5|~" },
        { "          ", "00000000", "1:~|~" }, { "       1x", "20240701", nullptr },
        { "     1..2", "20240701", nullptr }, { "        -.", "20240701", nullptr },
        { "         1", "20240230", nullptr }, { "         1", "2024071 ", nullptr },
        { "         1", "2024-7-1", nullptr }, { "         1", "00000101", nullptr },
        { "         1", "00991231", nullptr }, // before the years a date column holds
    };
    int n = 0;
    for (const Case& c : cases) {
        DbfBuilder b;
        b.field("CJ", 'N', 10, 3).field("RQ", 'D', 8);
        b.record({ c.number, c.date });
        const QString name = QStringLiteral("v%1.dbf").arg(n++);
        ASSERT_TRUE(writeFile(path(name), b.bytes()));
        try {
            const ImportTable t = readDbfFile(name);
            // A refused case that reads anyway is compared with "refused", which matches no row,
            // so the test fails and shows the rows.
            EXPECT_EQ(rowsText(t), QStringList(QString::fromUtf8(c.expected ? c.expected : "refused")))
                << c.number << " " << c.date;
        } catch (const ImportFormatError& e) {
            // A throw is right only when the case expects refusal; detail() is printed to show
            // which check fired.
            EXPECT_EQ(c.expected, nullptr) << c.number << " " << c.date << ": " << e.detail().toStdString();
        }
    }
}

TEST_F(ImportReadersTest, FoxProBinaryTypesMemosAndNullFlags)
{
    FptBuilder memo(64);
    // add returns the block number that the M and G fields then store.
    const quint32 note = memo.add(gbk(QStringLiteral("备注：可调剂")));
    const quint32 picture = memo.add("PNG", 0);
    DbfBuilder b;
    // Version byte, language driver and backlink together give the FoxPro header that the binary
    // field types below rely on.
    b.version = 0x30;
    b.languageDriver = 0x7A;
    b.foxProBacklink = true;
    b.field("ID", 'I', 4).field("SCORE", 'B', 8, 2).field("FEE", 'Y', 8).field("WHEN", 'T', 8);
    // OPT's field flags give it a bit in the hidden _NullFlags field. The first record's zero byte
    // leaves OPT as "abc", and the second record's 0x01 makes it NULL, although its bytes are
    // blank.
    b.field("NOTE", 'M', 4).field("PIC", 'G', 4).field("OPT", 'C', 4, 0, 0x02).field("_NullFlags", '0', 1, 0, 0x05);
    const QByteArray when
        = le32Bytes(quint32(QDate(2024, 7, 1).toJulianDay())) + le32Bytes((8 * 3600 + 30 * 60) * 1000);
    // Y is a 64-bit integer in ten-thousandths: -123456 reads as -12.3456 and 10000 as 1.
    b.record({ le32Bytes(quint32(-7)), doubleBytes(601.5), le64Bytes(quint64(-123456)), when, le32Bytes(note),
        le32Bytes(picture), "abc", QByteArray(1, '\0') });
    // An all-zero T value and memo block 0 read as NULL, as the second row's expected text shows.
    b.record({ le32Bytes(42), doubleBytes(0), le64Bytes(10000), QByteArray(8, '\0'), le32Bytes(0), le32Bytes(0), "",
        QByteArray(1, '\x01') });
    ASSERT_TRUE(writeFile(path("fox.dbf"), b.bytes()));
    // The memo file's name differs in case from the table's, and the reader must still find it.
    ASSERT_TRUE(writeFile(path("FOX.FPT"), memo.bytes()));

    const ImportTable t = readDbfFile(QStringLiteral("fox.dbf"));
    EXPECT_EQ(columnsText(t.rows),
        QStringList(
            { "ID:Integer", "SCORE:Double", "FEE:Currency", "WHEN:Date", "NOTE:WStr", "PIC:Bytes", "OPT:WStr" }));
    EXPECT_EQ(rowsText(t),
        QStringList({ "1:-7|601.5|-12.3456|2024-07-01 08:30:00|备注：可调剂|bytes:PNG|abc", "2:42|0|1|~|~|~|~" }));
}

// Where the text's code page comes from: the language-driver byte, a ".cpg" beside the
// table, GBK read as GB18030, or the caller's choice over all of them.
TEST_F(ImportReadersTest, CodePageOfTheText)
{
    const QString text = QStringLiteral("㐀张"); // U+3400 is GB18030 only (four bytes)
    QByteArray gb18030;
    ASSERT_TRUE(encodeCodePage(text, 54936, &gb18030));
    struct Case {
        const char* name;
        uchar driver;
        const char* cpg; // nullptr: none
        QByteArray bytes;
        int chosen;
        QString expected;
        const char* origin;
    };
    // A recognised driver byte wins over a .cpg that says UTF-8. With driver 0, the .cpg decides.
    // Driver 0x57 also gives way to the .cpg, which may name the page as the number 65001. With
    // neither, GB18030 is the default. The caller's 65001 beats the driver byte.
    const Case cases[] = {
        { "driver", 0x4D, "UTF-8", gb18030, 0, text, "file" },
        { "cpg", 0x00, "UTF-8", text.toUtf8(), 0, text, "cpg" },
        { "cpgnumber", 0x57, "65001", text.toUtf8(), 0, text, "cpg" },
        { "fallback", 0x00, nullptr, gb18030, 0, text, "default" },
        { "chosen", 0x4D, nullptr, text.toUtf8(), 65001, text, "chosen" },
    };
    for (const Case& c : cases) {
        DbfBuilder b;
        b.languageDriver = c.driver;
        b.field("XM", 'C', 12).record({ c.bytes });
        const QString name = QString::fromLatin1(c.name);
        ASSERT_TRUE(writeFile(path(name + ".dbf"), b.bytes()));
        if (c.cpg) {
            ASSERT_TRUE(writeFile(path(name + ".cpg"), c.cpg));
        }
        const ImportTable t = readDbfFile(name + ".dbf", c.chosen);
        ASSERT_EQ(t.rows.rowCount(), 1) << c.name;
        EXPECT_EQ(t.rows.value(0, 0).toString(), c.expected) << c.name;
        EXPECT_EQ(t.codePageOrigin, QString::fromLatin1(c.origin)) << c.name;
    }
}

TEST_F(ImportReadersTest, DbaseMemoFiles)
{
    // dBase III: the memo runs to 0x1A; dBase IV: a block header gives its length.
    QByteArray dbt3(512, '\0');
    dbt3 += QByteArray("first memo\x1A\x1A", 12);
    dbt3 += QByteArray(512 - 12, '\0');
    DbfBuilder b3;
    b3.version = 0x83;
    // The dBase III memo sits in block 1, at byte 512. The field holds the block number as
    // right-aligned ASCII digits, and a blank field reads as NULL.
    b3.field("BZ", 'M', 10).record({ "         1" }).record({ "" });
    ASSERT_TRUE(writeFile(path("three.dbf"), b3.bytes()));
    ASSERT_TRUE(writeFile(path("three.dbt"), dbt3));
    EXPECT_EQ(rowsText(readDbfFile(QStringLiteral("three.dbf"))), QStringList({ "1:first memo", "2:~" }));

    QByteArray dbt4(512, '\0');
    dbt4[20] = 0;
    dbt4[21] = 2; // block size 512
    // The block begins with FF FF 08 00 and a 32-bit length that counts those 8 header bytes, so 8
    // + 6 covers the six bytes of "second".
    dbt4 += QByteArray("\xFF\xFF\x08\x00", 4) + le32Bytes(8 + 6) + "second" + QByteArray(512 - 14, '\0');
    DbfBuilder b4;
    b4.version = 0x8B;
    // Here the block number is written as an unpadded "1", and it still reads.
    b4.field("BZ", 'M', 10).record({ "1" });
    ASSERT_TRUE(writeFile(path("four.dbf"), b4.bytes()));
    ASSERT_TRUE(writeFile(path("four.dbt"), dbt4));
    EXPECT_EQ(rowsText(readDbfFile(QStringLiteral("four.dbf"))), QStringList({ "1:second" }));
}

// Files the dBase reader refuses: lying headers, unknown layouts, values that are no values,
// memos it cannot reach. Never a crash and never an empty value in their place.
TEST_F(ImportReadersTest, DbaseFilesThatAreRefused)
{
    // Each case builds a fresh builder, so every change starts from the same valid two-field file.
    const auto table = [] {
        DbfBuilder b;
        b.field("KSH", 'C', 14).field("CJ", 'N', 6, 1);
        b.record({ "1", "1.5" });
        return b;
    };
    struct Case {
        const char* name;
        std::function<QByteArray()> bytes;
        QByteArray memo; // written as <name>.fpt when not empty
    };
    // bytes(1000) claims 1000 records in the header over a single stored one. The next cases
    // overwrite the 16-bit header length at bytes 8-9 and the record length at byte 10. The
    // terminator sits at 32 + 64, after the 32-byte header and two 32-byte field descriptors. The
    // first record's deletion flag follows it at 97.
    const Case cases[] = {
        { "more records than bytes", [&] { return table().bytes(1000); }, {} },
        { "truncated", [&] { return table().bytes().left(40); }, {} },
        { "header longer than the file",
            [&] {
                QByteArray b = table().bytes();
                b[8] = char(0xFF);
                b[9] = char(0x7F);
                return b;
            },
            {} },
        { "no field terminator",
            [&] {
                QByteArray b = table().bytes();
                b[32 + 64] = 'X';
                return b;
            },
            {} },
        { "record length shorter than the fields",
            [&] {
                QByteArray b = table().bytes();
                b[10] = 5;
                return b;
            },
            {} },
        { "dBase 7 layout",
            [&] {
                QByteArray b = table().bytes();
                b[0] = 0x04;
                return b;
            },
            {} },
        { "unknown field type", [] { return DbfBuilder().field("X", 'Z', 4).record({ "1" }).bytes(); }, {} },
        { "integer of width 3", [] { return DbfBuilder().field("X", 'I', 3).record({ "abc" }).bytes(); }, {} },
        { "number that is text", [] { return DbfBuilder().field("X", 'N', 4).record({ "12a" }).bytes(); }, {} },
        { "number overflow marks", [] { return DbfBuilder().field("X", 'N', 4).record({ "****" }).bytes(); }, {} },
        { "impossible date", [] { return DbfBuilder().field("X", 'D', 8).record({ "20231340" }).bytes(); }, {} },
        { "logical X", [] { return DbfBuilder().field("X", 'L', 1).record({ "X" }).bytes(); }, {} },
        { "memo file missing",
            [] {
                DbfBuilder b;
                b.version = 0x30;
                // The memo cases: block 8 with no memo file, block 4000 past an empty FPT, and a
                // block claiming 0x7FFFFFFF bytes of which three exist.
                return b.field("M", 'M', 4).record({ le32Bytes(8) }).bytes();
            },
            {} },
        { "memo block beyond the memo file",
            [] {
                DbfBuilder b;
                b.version = 0x30;
                return b.field("M", 'M', 4).record({ le32Bytes(4000) }).bytes();
            },
            FptBuilder().bytes() },
        { "memo longer than its file",
            [] {
                DbfBuilder b;
                b.version = 0x30;
                return b.field("M", 'M', 4).record({ le32Bytes(8) }).bytes();
            },
            [] {
                QByteArray m = FptBuilder().bytes();
                m += be32Bytes(1) + be32Bytes(0x7FFFFFFF) + "abc";
                return m;
            }() },
        { "deletion flag garbage",
            [&] {
                QByteArray b = table().bytes();
                b[32 + 64 + 1] = 'Q';
                return b;
            },
            {} },
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString name = QStringLiteral("bad%1").arg(n++);
        ASSERT_TRUE(writeFile(path(name + ".dbf"), c.bytes()));
        if (!c.memo.isEmpty()) {
            ASSERT_TRUE(writeFile(path(name + ".fpt"), c.memo));
        }
        try {
            const ImportTable t = readDbfFile(name + ".dbf");
            ADD_FAILURE() << c.name << ": read " << t.rows.rowCount() << " rows";
        } catch (const ImportFormatError& e) {
            // Every refusal carries the same user message; the precise reason is only in detail().
            EXPECT_EQ(e.message(), QStringLiteral("文件格式不正确。")) << c.name;
        }
    }
}

TEST_F(ImportReadersTest, WorkbookTypesNamesAndStrings)
{
    // Row 3 is absent, and row 5 holds only an empty styled cell, so the data rows are 2 and 4. D1
    // is missing, so that column is named F4 after its position. E1 repeats shared string 0 and
    // gets the suffix 1.
    const std::vector<XlsxSheet> sheets = {
        { QStringLiteral("成绩"),
            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>特殊成绩</t></is></c>"
            "<c r=\"C1\" t=\"s\"><v>1</v></c><c r=\"E1\" t=\"s\"><v>0</v></c><c r=\"F1\" t=\"str\"><v>OK</v></c></row>"
            "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\"><v>12.5</v></c><c r=\"C2\" "
            "s=\"1\"><v>45474</v></c>"
            "<c r=\"D2\" t=\"inlineStr\"><is><r><t>富</t></r><r><t>文本</t></r><rPh><t>ふ</t></rPh></is></c>"
            "<c r=\"E2\"><v>7</v></c><c r=\"F2\" t=\"b\"><v>1</v></c></row>"
            "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>24110101150003</t></is></c><c r=\"B4\"><v>-3</v></c>"
            "<c r=\"C4\" s=\"2\"><v>45475.5</v></c><c r=\"E4\" t=\"s\"><v>3</v></c><c r=\"F4\" "
            "t=\"b\"><v>0</v></c></row>"
            "<row r=\"5\"><c r=\"A5\" t=\"s\" s=\"1\"/></row>" },
        { QStringLiteral("Sheet2"), "" },
    };
    // The arguments are shared strings, the number format id of each style index, and custom
    // format texts. Style 1 is built-in 14, a date, and style 2 is custom 177, so 45475.5 reads as
    // 2024-07-02 12:00.
    const auto parts = xlsxParts(sheets, { "考生号", "日期", "24110101150001", "文字" }, { 0, 14, 177 },
        { QStringLiteral("177=yyyy\"年\"m\"月\"d\"日\" hh:mm") });
    ASSERT_TRUE(writeZip(path("scores.xlsx"), parts));

    EXPECT_EQ(importTables(path("scores.xlsx")), QStringList({ "成绩", "Sheet2" }));
    ImportSource s = importSourceForFile(path("scores.xlsx"));
    s.table = QStringLiteral("成绩");
    const ImportTable t = readImportTable(s);
    // An empty header is "F" + column; a repeated one gets a number; mixed cells are text.
    EXPECT_EQ(columnsText(t.rows),
        QStringList({ "考生号:WStr", "特殊成绩:Double", "日期:Date", "F4:WStr", "考生号1:WStr", "OK:Boolean" }));
    // Rich-text runs are joined and the phonetic rPh run is dropped. Column E mixes a number and a
    // string, so it is text and 7 shows as "7".
    EXPECT_EQ(rowsText(t),
        QStringList({ "2:24110101150001|12.5|2024-07-01 00:00:00|富文本|7|true",
            "4:24110101150003|-3|2024-07-02 12:00:00|~|文字|false" }));
}

TEST_F(ImportReadersTest, WorkbookDatesInThe1904System)
{
    const auto parts = xlsxParts({ { QStringLiteral("S"),
                                     "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>RQ</t></is></c></row>"
                                     "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>0</v></c></row>" } },
        {}, { 0, 14 }, {}, true);
    ASSERT_TRUE(writeZip(path("d1904.xlsx"), parts));
    const ImportTable t = readImportTable({ TExpImpFileType::eiftXLSX, path("d1904.xlsx"), QStringLiteral("S"), 0 });
    // With the 1904 flag set, serial 0 is 1904-01-01 rather than the start of the 1900 system.
    EXPECT_EQ(rowsText(t), QStringList({ "2:1904-01-01 00:00:00" }));
}

// Some writers spell the spreadsheet namespace with a prefix on every element.
TEST_F(ImportReadersTest, WorkbookWithPrefixedElements)
{
    auto parts = xlsxParts({ { QStringLiteral("S"), "" } });
    // Only the sheet part is prefixed; the workbook and relationship parts stay plain. A column
    // holding only 12 is typed Double.
    parts["xl/worksheets/sheet1.xml"]
        = "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
          "<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>KSH</x:t></x:is></x:c></x:row>"
          "<x:row r=\"2\"><x:c r=\"A2\"><x:v>12</x:v></x:c></x:row></x:sheetData></x:worksheet>";
    ASSERT_TRUE(writeZip(path("prefixed.xlsx"), parts));
    const ImportTable t = readImportTable({ TExpImpFileType::eiftXLSX, path("prefixed.xlsx"), QStringLiteral("S"), 0 });
    EXPECT_EQ(columnsText(t.rows), QStringList({ "KSH:Double" }));
    EXPECT_EQ(rowsText(t), QStringList({ "2:12" }));
}

// The reader converts the usual spellings of numbers and indexes itself and leaves every other
// spelling to Qt: both ways must give the same value, or refuse the same file.
TEST_F(ImportReadersTest, WorkbookValueSpellings)
{
    struct Case {
        const char* value; // inside <v>
        const char* type; // the cell's "t" attribute, "" for none
        const char* expected; // the row as rowsText shows it; nullptr: the file is refused
    };
    // Surrounding spaces are trimmed, a character reference is expanded before parsing (&#49;2 is
    // 12), and 30 digits round to the nearest double. Trailing letters, doubled signs or dots, a
    // lone sign or dot, inf, nan and hex are refused. With t="s", the value indexes the two shared
    // strings: " 1 " and "0001" pick the second, while 2, -1 and a 20-digit index are out of
    // range.
    const Case cases[] = {
        { "12.5", "", "2:12.5" },
        { "-3", "", "2:-3" },
        { "007", "", "2:7" },
        { " 7 ", "", "2:7" },
        { "1e3", "", "2:1000" },
        { "1.5E-2", "", "2:0.015" },
        { "0", "", "2:0" },
        { "&#49;2", "", "2:12" },
        { "0.30000000000000004", "", "2:0.30000000000000004" },
        { "123456789012345678901234567890", "", "2:1.2345678901234568e+29" },
        { "1x", "", nullptr },
        { "1..2", "", nullptr },
        { "--1", "", nullptr },
        { "1-", "", nullptr },
        { "-", "", nullptr },
        { ".", "", nullptr },
        { "inf", "", nullptr },
        { "nan", "", nullptr },
        { "0x10", "", nullptr },
        { "1", "s", "2:乙" },
        { " 1 ", "s", "2:乙" },
        { "0001", "s", "2:乙" },
        { "2", "s", nullptr },
        { "-1", "s", nullptr },
        { "99999999999999999999", "s", nullptr },
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString file = path(QStringLiteral("spelling%1.xlsx").arg(n++));
        // An empty type adds no t attribute at all, so the cell is read as a number.
        const QByteArray type = *c.type ? QByteArray(" t=\"") + c.type + "\"" : QByteArray();
        const QByteArray rows = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>V</t></is></c></row>"
                                "<row r=\"2\"><c r=\"A2\""
            + type + "><v>" + c.value + "</v></c></row>";
        ASSERT_TRUE(writeZip(file, xlsxParts({ { QStringLiteral("S"), rows } }, { "甲", "乙" })));
        try {
            const ImportTable t = readImportTable({ TExpImpFileType::eiftXLSX, file, QStringLiteral("S"), 0 });
            EXPECT_EQ(rowsText(t), QStringList(QString::fromUtf8(c.expected ? c.expected : "refused")))
                << c.value << " t=" << c.type;
        } catch (const ImportFormatError& e) {
            EXPECT_EQ(c.expected, nullptr) << c.value << " t=" << c.type << ": " << e.detail().toStdString();
        }
    }
}

// Only worksheets are tables: a chart sheet of the workbook is not offered.
TEST_F(ImportReadersTest, ChartSheetsAreNoTables)
{
    auto parts = xlsxParts({ { QStringLiteral("数据"), "" } });
    QByteArray& workbook = parts["xl/workbook.xml"];
    // The chart sheet has a real part and a workbook entry, so only its relationship type keeps it
    // out of the list.
    workbook.replace("</sheets>", "<sheet name=\"图表\" sheetId=\"9\" r:id=\"rIdC\"/></sheets>");
    QByteArray& rels = parts["xl/_rels/workbook.xml.rels"];
    rels.replace("</Relationships>",
        "<Relationship Id=\"rIdC\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "chartsheet\" Target=\"chartsheets/sheet1.xml\"/></Relationships>");
    parts["xl/chartsheets/sheet1.xml"] = "<chartsheet/>";
    ASSERT_TRUE(writeZip(path("chart.xlsx"), parts));
    EXPECT_EQ(importTables(path("chart.xlsx")), QStringList({ "数据" }));
}

TEST_F(ImportReadersTest, WorkbooksThatAreRefused)
{
    const QByteArray header = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>KSH</t></is></c></row>";
    // Every case appends its bad rows after the same valid header row.
    const auto plain = [&](const QByteArray& rows) { return xlsxParts({ { QStringLiteral("S"), header + rows } }); };
    struct Case {
        const char* name;
        std::function<std::map<QString, QByteArray>()> parts;
        QByteArray rawBytes; // written instead of an archive when not empty
        ImportLimits limits;
    };
    ImportLimits tinyPart;
    tinyPart.maxPartBytes = 2048;
    ImportLimits twoRows;
    twoRows.maxRows = 2;
    // These 198 rows exceed both the 2048-byte part limit and the two-row limit; every other limit
    // keeps its default.
    const QByteArray manyRows = [] {
        QByteArray r;
        for (int i = 2; i < 200; ++i)
            r += "<row r=\"" + QByteArray::number(i) + "\"><c t=\"inlineStr\"><is><t>x</t></is></c></row>";
        return r;
    }();
    // The XML cases are an unclosed <c>, shared string 5 with no such string, a cell reference
    // naming row 3 inside row 2, row 2 given twice, and column XFE one past the last column, XFD.
    const Case cases[] = {
        { "not a ZIP archive", nullptr, "PK\x03\x04 but nothing more", {} },
        { "broken XML", [&] { return plain("<row r=\"2\"><c r=\"A2\"><v>1</v></row>"); }, {}, {} },
        { "relation out of the archive",
            [&] {
                auto p = plain("");
                p["xl/_rels/workbook.xml.rels"].replace("worksheets/sheet1.xml", "../../../etc/passwd");
                return p;
            },
            {}, {} },
        { "sheet part missing",
            [&] {
                auto p = plain("");
                p.erase("xl/worksheets/sheet1.xml");
                return p;
            },
            {}, {} },
        { "shared string beyond the table",
            [&] { return plain("<row r=\"2\"><c r=\"A2\" t=\"s\"><v>5</v></c></row>"); }, {}, {} },
        { "number that is text", [&] { return plain("<row r=\"2\"><c r=\"A2\"><v>1x</v></c></row>"); }, {}, {} },
        { "cell of another row", [&] { return plain("<row r=\"2\"><c r=\"A3\"><v>1</v></c></row>"); }, {}, {} },
        { "row given twice",
            [&] { return plain("<row r=\"2\"><c><v>1</v></c></row><row r=\"2\"><c><v>2</v></c></row>"); }, {}, {} },
        { "column beyond XFD", [&] { return plain("<row r=\"2\"><c r=\"XFE2\"><v>1</v></c></row>"); }, {}, {} },
        { "part larger than its limit", [&] { return plain(manyRows); }, {}, tinyPart },
        { "more rows than the limit", [&] { return plain(manyRows); }, {}, twoRows },
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString file = path(QStringLiteral("bad%1.xlsx").arg(n++));
        // Cases without a parts function write rawBytes as the whole file instead of an archive.
        if (c.parts)
            ASSERT_TRUE(writeZip(file, c.parts())) << c.name;
        else
            ASSERT_TRUE(writeFile(file, c.rawBytes));
        try {
            const ImportTable t
                = readImportTable({ TExpImpFileType::eiftXLSX, file, QStringLiteral("S"), 0 }, c.limits);
            ADD_FAILURE() << c.name << ": read " << t.rows.rowCount() << " rows";
        } catch (const ImportFormatError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("文件格式不正确。")) << c.name;
        }
    }
}

TEST_F(ImportReadersTest, XlsWorkbookWrittenByXlwt)
{
    // ZELMAR_IMPORT_FIXTURES is a folder path given at build time and joined by string-literal
    // concatenation.
    const QString file = QStringLiteral(ZELMAR_IMPORT_FIXTURES "/import_scores.xls");
    EXPECT_EQ(importTables(file), QStringList({ "成绩", "Sheet2" }));
    ImportTable t = readImportTable({ TExpImpFileType::eiftXLS, file, QStringLiteral("成绩"), 0 });
    EXPECT_EQ(
        columnsText(t.rows), QStringList({ "考生号:WStr", "特殊成绩:Double", "日期:Date", "F4:WStr", "ksh:WStr" }));
    // Sheet row 4 yields no row. In row 5 the date and F4 cells are empty and read as NULL.
    EXPECT_EQ(rowsText(t),
        QStringList({ "2:24110101150001|12.5|2024-07-01 00:00:00|x|a", "3:24110101150002|0|2024-07-02 00:00:00|y|b",
            "5:24110101150003|-3|~|~|c" }));
    t = readImportTable({ TExpImpFileType::eiftXLS, file, QStringLiteral("Sheet2"), 0 });
    EXPECT_EQ(columnsText(t.rows), QStringList({ "混合:WStr" }));
    // A column holding a number and a text is text, with the number shown as 1.
    EXPECT_EQ(rowsText(t), QStringList({ "2:1", "3:文字" }));

    // 4 KiB of one repeated byte is no workbook, and absent.xlsx does not exist; both listings
    // throw rather than return an empty list.
    ASSERT_TRUE(writeFile(path("junk.xls"), QByteArray(4096, 'j')));
    EXPECT_THROW(importTables(path("junk.xls")), ImportFormatError);
    EXPECT_THROW(importTables(path("absent.xlsx")), ImportFormatError);
}

// Workbooks too large for the mini stream: the date cells are found by the record walk and
// freexl reads a copy without cell formats. Dates, times, both, a Chinese date format and a
// 1904 workbook give the same values; a column of a date over numbers is text.
TEST_F(ImportReadersTest, XlsDatesFoundByTheRecordWalk)
{
    for (const char* name : { "/import_dates.xls", "/import_dates_1904.xls" }) {
        const QString file = QStringLiteral(ZELMAR_IMPORT_FIXTURES) + QString::fromLatin1(name);
        const ImportTable t = readImportTable({ TExpImpFileType::eiftXLS, file, QStringLiteral("日期"), 0 });
        EXPECT_EQ(columnsText(t.rows),
            QStringList({ "日期:Date", "时间:Date", "日期时间:Date", "中文日期:Date", "数值:Double", "混合:WStr" }))
            << name;
        // 300 data rows sit below the header. Each row adds one day, one minute and 1.0, so file
        // row 301 reaches 2025-04-26, 13:29:15 and 299.25.
        ASSERT_EQ(t.rows.rowCount(), 300) << name;
        const QStringList rows = rowsText(t);
        EXPECT_EQ(rows.front(),
            "2:2024-07-01 00:00:00|1899-12-30 08:30:15|2024-07-01 08:30:15|2024-07-01 00:00:00|0.25|2024-07-01")
            << name;
        EXPECT_EQ(rows.back(),
            "301:2025-04-26 00:00:00|1899-12-30 13:29:15|2025-04-26 13:29:15|2025-04-26 00:00:00|299.25|299")
            << name;
    }
}

// The walk never reads outside the file and never claims a copy it cannot make, whatever the
// bytes: the fixture cut short and with bytes overwritten across the header, the sector
// table, the directory and the records.
TEST(XlsDateCells, DamagedWorkbooksAreWalkedSafely)
{
    QFile f(QStringLiteral(ZELMAR_IMPORT_FIXTURES "/import_dates.xls"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    const import_detail::XlsDateCells whole = import_detail::findXlsDateCells(good);
    // A readable workbook must be usable and give a copy exactly as long as its input. The count
    // 301 + 300 × 3 is fixed by the fixture.
    ASSERT_TRUE(whole.usable);
    EXPECT_EQ(whole.generalCopy.size(), good.size());
    ASSERT_EQ(whole.sheets.size(), 1U);
    EXPECT_EQ(whole.sheets[0].size(), 301 + 300 * 3);
    // Prefixes are cut every 509 bytes. For each prefix, the copy is either absent or exactly as
    // long as its input, never longer.
    for (qsizetype cut = 0; cut < good.size(); cut += 509) {
        const import_detail::XlsDateCells cells = import_detail::findXlsDateCells(good.left(cut));
        EXPECT_TRUE(cells.generalCopy.isEmpty() || cells.generalCopy.size() == cut) << cut;
    }
    // Eight bytes every 37 are overwritten with 0x00, 0xFF or 0x7F, which turn lengths, sector
    // numbers and counts into zero, all ones or large values.
    for (const char fill : { '\x00', '\xFF', '\x7F' }) {
        for (qsizetype at = 0; at < good.size(); at += 37) {
            QByteArray bad = good;
            // std::min keeps the last window inside the buffer.
            for (qsizetype i = at; i < std::min(at + 8, bad.size()); ++i)
                bad[i] = fill;
            const import_detail::XlsDateCells cells = import_detail::findXlsDateCells(bad);
            EXPECT_TRUE(cells.generalCopy.isEmpty() || cells.generalCopy.size() == bad.size()) << at;
        }
    }
}

TEST(XlsDateCells, FormatsAndSerialNumbers)
{
    using import_detail::XlsDateKind;
    const std::optional<XlsDateKind> none;
    // The cases require that quoted text, backslash escapes and colour or locale brackets never
    // make a date. Letters such as y, d, m make a date, and h or s a time, and both together make
    // a date-time. mm next to a colon is minutes.
    const std::vector<std::pair<const char*, std::optional<XlsDateKind>>> formats = {
        { "General", none },
        { "0.00", none },
        { "0.00E+00", none },
        { "@", none },
        { "#,##0;[Red]-#,##0", none },
        { "YYYY-MM-DD", XlsDateKind::Date },
        { "m/d/yy", XlsDateKind::Date },
        { "mmm-yy", XlsDateKind::Date },
        { "yyyy\"年\"m\"月\"d\"日\"", XlsDateKind::Date },
        { "[$-804]yyyy年m月", XlsDateKind::Date },
        { "HH:MM:SS", XlsDateKind::Time },
        { "h:mm AM/PM", XlsDateKind::Time },
        { "[h]:mm", XlsDateKind::Time },
        { "mm:ss", XlsDateKind::Time },
        { "yyyy-mm-dd hh:mm", XlsDateKind::DateTime },
        { "\"day\" 0", none },
        { "0\\d", none },
        { "[Red]0.0", none },
    };
    for (const auto& [text, kind] : formats)
        EXPECT_EQ(import_detail::xlsFormatTextKind(QString::fromUtf8(text)), kind) << text;
    // Built-in ids carry their kind without any format text: 14 is a date, 22 a date-time, 46 a
    // time and 31 a date, while 2 is a plain number.
    EXPECT_EQ(import_detail::xlsBuiltInFormatKind(14), XlsDateKind::Date);
    EXPECT_EQ(import_detail::xlsBuiltInFormatKind(22), XlsDateKind::DateTime);
    EXPECT_EQ(import_detail::xlsBuiltInFormatKind(46), XlsDateKind::Time);
    EXPECT_EQ(import_detail::xlsBuiltInFormatKind(31), XlsDateKind::Date); // Chinese year, month, day
    EXPECT_EQ(import_detail::xlsBuiltInFormatKind(2), none);

    const auto day = [](double serial, XlsDateKind kind, bool d1904) {
        const auto d = import_detail::xlsSerialToOleDay(serial, kind, d1904);
        return d ? oleDateToDateTime(*d).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("none");
    };
    // The kind trims the serial: Date drops the fraction, Time keeps only the fraction on the
    // epoch day, and DateTime keeps both. In the 1904 system 44012 is the same day as 45474 in the
    // 1900 system, which is 1462 days apart. Serials from 2958466 on, negative ones and 2e9 give
    // no day.
    EXPECT_EQ(day(45474.75, XlsDateKind::Date, false), "2024-07-01 00:00:00");
    EXPECT_EQ(day(45474.75, XlsDateKind::DateTime, false), "2024-07-01 18:00:00");
    EXPECT_EQ(day(45474.75, XlsDateKind::Time, false), "1899-12-30 18:00:00");
    EXPECT_EQ(day(44012, XlsDateKind::Date, true), "2024-07-01 00:00:00");
    EXPECT_EQ(day(1, XlsDateKind::Date, false), "1900-01-01 00:00:00");
    EXPECT_EQ(day(61, XlsDateKind::Date, false), "1900-03-01 00:00:00");
    EXPECT_EQ(day(2958465, XlsDateKind::Date, false), "9999-12-31 00:00:00");
    EXPECT_EQ(day(2958466, XlsDateKind::Date, false), "none");
    EXPECT_EQ(day(-1, XlsDateKind::Date, false), "none");
    EXPECT_EQ(day(2e9, XlsDateKind::Date, false), "none");
}

// The field mapping's lists and checks, over a table of every group.
TEST(FieldSelection, PickListsPreselectionAndChecks)
{
    Recordset table({ makeField(QStringLiteral("ksh"), FieldType::WStr, 14, FieldFlag::Write),
        makeField(QStringLiteral("Cj"), FieldType::Double, 0, FieldFlag::Write),
        makeField(QStringLiteral("RQ"), FieldType::Date, 0, FieldFlag::Write),
        makeField(QStringLiteral("HG"), FieldType::Boolean, 0, FieldFlag::Write),
        makeField(QStringLiteral("BZ"), FieldType::WStr, 0, FieldFlag::Write) });
    TFieldSelectCollection items;
    // The arguments are caption, type, default field name and whether a field must be chosen; the
    // optional items are the last two.
    items.Add(QStringLiteral("考生号"), FieldType::WStr, QStringLiteral("KSH"), true);
    items.Add(QStringLiteral("特殊成绩"), FieldType::Double, QStringLiteral("yxdrcj"), true);
    items.Add(QStringLiteral("备注"), FieldType::WStr, QStringLiteral("bz"), false);
    items.Add(QStringLiteral("投档单位"), FieldType::WStr, QStringLiteral("DQTDDW"), false);
    // The default lookup ignores case, so "Bz" finds bz.
    EXPECT_EQ(items.FindByDefaultFieldName(QStringLiteral("Bz")), &items[2]);
    EXPECT_EQ(items.FindByDefaultFieldName(QStringLiteral("none")), nullptr);
    items.BeginSelection();

    const QStringList cells = items.ApplyGroups(FieldGroupLists::of(table));
    // A default present in lower case is preselected; a float item is offered no text column;
    // an optional item starts at "(无)" when its default is absent.
    EXPECT_EQ(cells, QStringList({ "KSH", "", "BZ", "(无)" }));
    // Pick lists hold upper-cased names filtered by type: the text item is offered KSH and BZ but
    // not the date or boolean fields. Optional items lead with "(无)".
    EXPECT_EQ(items[0].PickList(), QStringList({ "KSH", "BZ" }));
    EXPECT_EQ(items[1].PickList(), QStringList({ "CJ" }));
    EXPECT_EQ(items[2].PickList(), QStringList({ "(无)", "KSH", "BZ" }));

    // With no file and table chosen, the check stops at that message before looking at the cells.
    auto check = items.CheckSelection(cells, false);
    EXPECT_EQ(check.message, QStringLiteral("没有选择文件和表。"));
    check = items.CheckSelection(cells, true);
    EXPECT_FALSE(check.accepted);
    EXPECT_EQ(check.message, QStringLiteral("名称前面有*号的项目必须选择对应的字段，不能为空。"));
    EXPECT_EQ(check.caption, QStringLiteral("特殊成绩"));
    // Cells match ignoring case and trailing space and are stored in the table's spelling; "(无)"
    // stores an empty field name.
    check = items.CheckSelection({ "ksh ", "cj", "(无)", "(无)" }, true);
    EXPECT_TRUE(check.accepted);
    EXPECT_EQ(items[0].FieldName(), QStringLiteral("KSH"));
    EXPECT_EQ(items[1].FieldName(), QStringLiteral("CJ"));
    EXPECT_EQ(items[2].FieldName(), QString());

    TFieldSelectItem copy;
    copy.Assign(items[2]);
    EXPECT_EQ(copy.Caption(), QStringLiteral("备注"));
    // Assign copies the caption but the copy comes with an empty pick list.
    EXPECT_TRUE(copy.PickList().isEmpty());
}

} // namespace
} // namespace zelmar::testing
