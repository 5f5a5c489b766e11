/*
 * Tests the table builder, which writes an in-memory Recordset into an SQLite table. Helpers build
 * field definitions and recordsets, and the fixture opens a fresh database file for each test.
 * Each test calls BuildTable and then reads the table back as one newline-joined string. The cases
 * cover code padding, table creation with a primary key, merge versus emptying, filling a table
 * that already exists, a failure midway with a consuming build, name checks and key-list
 * splitting.
 */
#include "../support/query_rows.h"
#include "common/table_builder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace zelmar;
using zelmar::testing::queryRows;

namespace {

FieldDef text(const char* name, quint32 size)
{
    return makeField(name, FieldType::WStr, size, FieldFlag::Write | FieldFlag::Nullable);
}
// Code fields are Bytes sized in bytes, so the 6 bytes of TDDW hold 3 UTF-16 characters.
FieldDef code(const char* name, quint32 bytes)
{
    return makeField(name, FieldType::Bytes, bytes, FieldFlag::Write | FieldFlag::Nullable);
}
FieldDef number(const char* name)
{
    return makeField(name, FieldType::Double, 8, FieldFlag::Write | FieldFlag::Nullable);
}

// Copies the QString's UTF-16 units as raw bytes in host order, two bytes per unit, so "A1" gives
// 4 bytes; code fields carry their values in this form.
QByteArray utf16(const char* s)
{
    const QString q = QString::fromUtf8(s);
    return QByteArray(reinterpret_cast<const char*>(q.utf16()), q.size() * 2);
}

// Appends one row per value list and sets its cells by column index; a list shorter than the
// fields leaves the later columns unset.
Recordset recordset(std::vector<FieldDef> fields, const std::vector<QVariantList>& rows)
{
    Recordset rs(std::move(fields));
    for (const QVariantList& values : rows) {
        const qsizetype r = rs.appendRow();
        for (int c = 0; c < values.size(); ++c)
            rs.setValue(r, c, values.at(c));
    }
    return rs;
}

class TableBuilderTest : public ::testing::Test {
protected:
    // The raw sqlite3 open and close create an empty database file at path before Database opens
    // it.
    void SetUp() override
    {
        const QString path = m_dir.filePath("univ.db");
        sqlite3* raw = nullptr;
        sqlite3_open(path.toUtf8().constData(), &raw);
        sqlite3_close(raw);
        db.open(path);
    }
    // Each result row becomes one string with NULL shown as "NULL", and the rows are joined by
    // newlines, so a whole table compares as text such as "k1|  1|text|601.5".
    QString rows(const QString& sql) { return queryRows(db, sql, QStringLiteral("NULL")).join(QLatin1Char('\n')); }
    QTemporaryDir m_dir;
    Database db;
};

// The office's examinee rows: a key, a code of 3 characters and a score.
Recordset examinees(const std::vector<QVariantList>& rows)
{
    return recordset({ text("KSH", 14), code("TDDW", 6), number("CJ") }, rows);
}

} // namespace

TEST(TableBuilderCodes, CodesAreRightAlignedToTheColumnWidth)
{
    EXPECT_EQ(padCode("1", 3), "  1");
    EXPECT_EQ(padCode("  1", 3), "  1");
    // The leading blank is dropped and the rest is padded to width 1, giving "1".
    EXPECT_EQ(padCode(" 1", 1), "1");
    EXPECT_EQ(padCode("", 2), "  ");
    EXPECT_EQ(padCode("1234", 3), "1234"); // too long: left for the caller to refuse
    QString t;
    EXPECT_TRUE(codeTextFromBytes(utf16("A1"), &t));
    EXPECT_EQ(t, "A1");
    EXPECT_FALSE(codeTextFromBytes(QByteArray("abc"), &t));
}

TEST_F(TableBuilderTest, CreatesTheTableFromTheFieldsWithTextCodes)
{
    Recordset rs = examinees({ { "k1", utf16("1"), 601.5 }, { "k2", utf16("  1"), QVariant() } });
    const BuildTableResult r = BuildTable(rs, db, "T_KS", silentProgress(), 0, "KSH");
    EXPECT_EQ(r.inserted, 2);
    // Both "1" and "  1" are stored as "  1", right-aligned to the 3 characters a 6-byte field
    // holds, and typeof shows they are kept as text.
    EXPECT_EQ(rows("SELECT KSH, TDDW, typeof(TDDW), CJ FROM T_KS ORDER BY KSH"), "k1|  1|text|601.5\nk2|  1|text|NULL");
    // Without the merge flag the key list is not a primary key of a new table... it is: the
    // table is made with it, and a second row of the same key is refused.
    EXPECT_EQ(parseDeclaredType(db.columns("T_KS")[1].declaredType).kind, ColumnKind::Code);
    EXPECT_TRUE(db.columns("T_KS")[0].primaryKey);
}

TEST_F(TableBuilderTest, MergeUpdatesRowsWhoseKeyExists)
{
    Recordset first = examinees({ { "k1", utf16("001"), 500.0 }, { "k2", utf16("002"), 510.0 } });
    BuildTable(first, db, "T_KS", silentProgress(), BuildTableMerge, "KSH");
    Recordset second = examinees({ { "K1", utf16("003"), 520.0 }, { "k3", utf16("004"), 530.0 } });
    const BuildTableResult r = BuildTable(second, db, "T_KS", silentProgress(), BuildTableMerge, "KSH");
    EXPECT_EQ(r.inserted, 1);
    EXPECT_EQ(r.updated, 1); // examinee numbers match ignoring case
    // The merged row keeps its stored key spelling "k1" but takes the second set's TDDW and CJ,
    // and k3 is added.
    EXPECT_EQ(rows("SELECT KSH, TDDW, CJ FROM T_KS ORDER BY KSH"), "k1|003|520.0\nk2|002|510.0\nk3|004|530.0");
}

TEST_F(TableBuilderTest, WithoutMergeTheTableIsEmptiedAndTheFirstRowOfAKeyWins)
{
    Recordset first = examinees({ { "k1", utf16("001"), 500.0 } });
    BuildTable(first, db, "T_KS", silentProgress(), 0, "KSH");
    Recordset empty = examinees({});
    // Building from an empty recordset without the merge flag still empties the table.
    BuildTable(empty, db, "T_KS", silentProgress(), 0, "KSH");
    EXPECT_EQ(rows("SELECT count(*) FROM T_KS"), "0");
    Recordset twice = examinees({ { "k1", utf16("001"), 1.0 }, { "k1", utf16("002"), 2.0 } });
    const BuildTableResult r = BuildTable(twice, db, "T_KS", silentProgress(), 0, "KSH");
    // The second k1 row clashes with the primary key and is counted as refused, so the first row
    // stays.
    EXPECT_EQ(r.refused, 1);
    EXPECT_EQ(rows("SELECT KSH, TDDW FROM T_KS"), "k1|001");
}

TEST_F(TableBuilderTest, AKeyTheSourceLacksMeansNoPrimaryKeyAndNoUpdates)
{
    Recordset rs = examinees({ { "k1", utf16("001"), 1.0 } });
    // ZYDH is no field of the source, so no primary key is made; the merge then finds nothing to
    // match and adds a second row.
    BuildTable(rs, db, "T_KS", silentProgress(), BuildTableMerge, "KSH;ZYDH");
    EXPECT_FALSE(db.columns("T_KS")[0].primaryKey);
    Recordset again = examinees({ { "k1", utf16("001"), 2.0 } });
    BuildTable(again, db, "T_KS", silentProgress(), BuildTableMerge, "KSH;ZYDH");
    EXPECT_EQ(rows("SELECT count(*) FROM T_KS"), "2");
}

TEST_F(TableBuilderTest, AnExistingTableIsNeverAlteredOnlyCommonColumnsFilled)
{
    db.execScript("CREATE TABLE T_KS (KSH TEXT(14) COLLATE NOCASE NOT NULL PRIMARY KEY, XM TEXT(4) COLLATE NOCASE,"
                  " TDDW BINARY TEXT(6), BZ TEXT)");
    Recordset rs = recordset({ text("KSH", 14), text("XM", 64), code("TDDW", 6), number("EXTRA") },
        { { "k1", QString::fromUtf8("张三"), utf16("7"), 1.0 },
            { "k2", QString::fromUtf8("名字太长了"), utf16("8"), 2.0 }, // wider than XM
            { QVariant(), "x", utf16("9"), 3.0 }, // NULL key
            { "k4", "y", QByteArray("odd"), 4.0 } }); // not a code
    // The lower-case name finds T_KS. Only k1 goes in: the other three rows have an XM too wide
    // for the column, a NULL key, or bytes that are no code. EXTRA has no column and is skipped,
    // and BZ stays NULL.
    const BuildTableResult r = BuildTable(rs, db, "t_ks", silentProgress(), BuildTableMerge, "KSH");
    EXPECT_EQ(r.inserted, 1);
    EXPECT_EQ(r.refused, 3);
    EXPECT_EQ(db.columns("T_KS").size(), 4u);
    EXPECT_EQ(rows("SELECT KSH, XM, TDDW, BZ FROM T_KS"), QString::fromUtf8("k1|张三|  7|NULL"));
}

TEST_F(TableBuilderTest, AFailureLeavesTheDatabaseAndTheSourceAsTheyWere)
{
    Recordset first = examinees({ { "k1", utf16("001"), 1.0 } });
    BuildTable(first, db, "T_KS", silentProgress(), 0, "KSH");
    Recordset rs = examinees({ { "k2", utf16("002"), 2.0 }, { "k3", utf16("003"), 3.0 }, { "k4", utf16("004"), 4.0 } });
    // Throws from the progress callback on its second call, in the middle of the build.
    struct StopAtSecond : ProgressReporter {
        int done = 0;
        void UpdateProgressTrans() override
        {
            if (++done == 2)
                throw DatabaseError("disk full");
        }
    } stopAtSecond;
    // After the throw the table still holds only k1 and the source keeps all 3 rows; a later
    // successful consuming build empties the source.
    EXPECT_THROW(BuildTable(rs, db, "T_KS", stopAtSecond, BuildTableConsume, "KSH"), DatabaseError);
    EXPECT_EQ(rows("SELECT KSH FROM T_KS"), "k1");
    EXPECT_EQ(rs.rowCount(), 3);
    BuildTable(rs, db, "T_KS", silentProgress(), BuildTableConsume, "KSH");
    EXPECT_EQ(rs.rowCount(), 0);
    EXPECT_EQ(rows("SELECT group_concat(KSH) FROM T_KS"), "k2,k3,k4");
}

TEST_F(TableBuilderTest, NamesFromTheFileMustBePlainIdentifiers)
{
    // A quote and a semicolon in a field name, or a blank in a table name, make BuildTable throw
    // before any table is created.
    Recordset rs = recordset({ text("KSH\"; DROP TABLE x; --", 14) }, { { "k1" } });
    EXPECT_THROW(BuildTable(rs, db, "T_KS", silentProgress(), 0, ""), DatabaseError);
    EXPECT_THROW(BuildTable(rs, db, "T KS", silentProgress(), 0, ""), DatabaseError);
    EXPECT_TRUE(db.tableNames().isEmpty());
}

TEST_F(TableBuilderTest, KeyListsSplitOnSemicolonsBlanksAndControlCharacters)
{
    // Pieces are split on semicolons, tabs, CR and LF, blanks around them are trimmed, and empty
    // pieces are dropped.
    EXPECT_EQ(splitKeyFields(" KSH;CJXDM\tQSRQ\r\n;;ZJRQ "), QStringList({ "KSH", "CJXDM", "QSRQ", "ZJRQ" }));
    EXPECT_TRUE(splitKeyFields("").isEmpty());
}
