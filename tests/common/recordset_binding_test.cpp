// Recordset cells bound in place must store exactly what the general conversion stores
// (columnValue, then Statement::bind): same refusals, same storage class, same bytes, for
// every field type against every kind of column, padding, NULLs, Chinese text, a surrogate
// pair and narrow text in a code page included (no recordset holds half a character: the
// reader and the writer refuse it).
#include "common/database.h"
#include "common/recordset_binding.h"
#include "common/table_builder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace zelmar;

namespace {

// Every sample field is writable and allows NULL, so the empty row can hold NULL in each column.
constexpr quint32 kNullable = FieldFlag::Write | FieldFlag::Nullable;

// Writes each UTF-16 unit low byte first. For example, "A1" gives the bytes 41 00 31 00, which is
// how the byte columns hold text that recordsetCellText can read back as characters.
QByteArray utf16le(const QString& s)
{
    QByteArray b;
    for (const QChar c : s) {
        b.append(char(c.unicode() & 0xff));
        b.append(char(c.unicode() >> 8));
    }
    return b;
}

// One column per field type, rows of typical and awkward values.
Recordset sample()
{
    std::vector<FieldDef> fields {
        makeField("wfixed", FieldType::WStr, 4, kNullable | FieldFlag::FixedLength),
        makeField("wvar", FieldType::WStr, 40, kNullable),
        makeField("bytes", FieldType::Bytes, 8, kNullable | FieldFlag::FixedLength),
        makeField("bvar", FieldType::Bytes, 9, kNullable),
        makeField("narrow", FieldType::Str, 12, kNullable),
        makeField("dbl", FieldType::Double, 8, kNullable),
        makeField("sgl", FieldType::Single, 4, kNullable),
        makeField("i32", FieldType::Integer, 4, kNullable),
        makeField("i16", FieldType::SmallInt, 2, kNullable),
        makeField("i64", FieldType::BigInt, 8, kNullable),
        makeField("u64", FieldType::UnsignedBigInt, 8, kNullable),
        makeField("date", FieldType::Date, 8, kNullable),
        makeField("flag", FieldType::Boolean, 2, kNullable),
        makeField("money", FieldType::Currency, 8, kNullable),
    };
    Recordset rs(std::move(fields));
    // A surrogate pair followed by "x": one character that takes two UTF-16 units, so a whole pair
    // must pass unchanged.
    const QString pair = QString(QChar(0xD83D)) + QChar(0xDE00) + QStringLiteral("x");
    // Rows test values at the limits: an empty list leaves every cell NULL. The last row fills
    // wvar with exactly its 40 characters and narrow with exactly its 12, and row 1's three bytes
    // in bvar are not a whole number of UTF-16 units.
    const std::vector<QVariantList> rows {
        { "01", "王小明", utf16le(" 7"), utf16le("A1"), "abc", 612.5, 3.25f, 42, -7, qlonglong(1) << 40, 5ull, 45000.75,
            true, "12.5" },
        { " 3", "  padded  ", utf16le("123"), QByteArray("odd", 3), "  9", -0.5, -1.5f, -2147483647, 32767,
            -(qlonglong(1) << 50), 0ull, -1.25, false, "-0.0001" },
        { "", "", QByteArray(), QByteArray(), "", 2.5, 0.0f, 0, 0, 0, 0ull, 0.0, false, "0" },
        { "汉字", pair, utf16le("王"), utf16le("9999"), QByteArray("\xcd\xf5", 2), 1e300, 1e-3f, 7, 1, 9, 1ull, 2.5,
            true, "1" },
        {},
        { "1234", QString(40, QChar(u'长')), utf16le("1234"), utf16le(" 1 2"), "123456789012", 3.5, 2.5f, 3, 2, 1, 2ull,
            1.0, true, "3" },
    };
    for (const QVariantList& values : rows) {
        const qsizetype r = rs.appendRow();
        for (int c = 0; c < values.size(); ++c) {
            // Column 4 is narrow. A byte value given there is not stored as bytes; fixed text
            // beyond ASCII is set instead, so row 3 tests narrow text outside ASCII.
            if (c == 4 && values.at(c).typeId() == QMetaType::QByteArray) {
                // Narrow text in the code page: store the bytes as they would be read.
                rs.setValue(r, c, QString::fromUtf8("王"));
                continue;
            }
            rs.setValue(r, c, values.at(c));
        }
    }
    return rs;
}

// Holds a stored cell as SQLite reports it: its storage class from typeof() and its bytes from
// hex(). The defaulted == compares both.
struct Stored {
    QString type, hex;
    bool operator==(const Stored&) const = default;
};

TEST(RecordsetBinding, StoresWhatTheGeneralConversionStores)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("b.db");
    sqlite3* created = nullptr;
    sqlite3_open(path.toUtf8().constData(), &created);
    sqlite3_close(created);
    Database db(path);
    const Recordset rs = sample();
    // Each declared column type is one destination. parseDeclaredType turns it into the ColumnType
    // that both conversions are given.
    const QStringList declared { "BINARY TEXT(2)", "BINARY TEXT(4)", "BINARY TEXT(8)", "TEXT(3) COLLATE NOCASE",
        "TEXT(40) COLLATE NOCASE", "TEXT COLLATE NOCASE", "INTEGER", "SHORT INTEGER", "DOUBLE", "REAL", "DATETIME",
        "BLOB", "NUMERIC" };
    int fast = 0, compared = 0;
    for (int t = 0; t < declared.size(); ++t) {
        const ColumnType dest = parseDeclaredType(declared[t]);
        // way 1 rows hold the fast binding and way 2 rows the general conversion; r and c name the
        // source cell, so the two can be joined.
        db.exec(QStringLiteral("CREATE TABLE t%1 (way INTEGER, r INTEGER, c INTEGER, x %2)").arg(t).arg(declared[t]));
        Statement insert(db, QStringLiteral("INSERT INTO t%1 VALUES (?1, ?2, ?3, ?4)").arg(t));
        for (qsizetype r = 0; r < rs.rowCount(); ++r) {
            for (int c = 0; c < rs.fieldCount(); ++c) {
                SCOPED_TRACE(QStringLiteral("%1 <- %2 row %3")
                                 .arg(declared[t], rs.fields()[size_t(c)].name)
                                 .arg(r)
                                 .toStdString());
                // Both paths convert the same cell to the same destination. The general result is
                // nullopt where it refuses the value.
                const std::optional<QVariant> general = columnValue(rs.value(r, c), rs.fields()[size_t(c)], dest);
                const CellBinding bound = bindRecordsetCell(insert, 4, rs, r, c, dest);
                // Unhandled means the fast path leaves the cell to the general conversion, so
                // there is nothing to compare.
                if (bound == CellBinding::Unhandled)
                    continue;
                ++fast;
                // The fast path must refuse exactly the cells the general conversion refuses.
                EXPECT_EQ(bound == CellBinding::Refused, !general.has_value());
                if (bound != CellBinding::Bound || !general)
                    continue;
                // Parameter 4 already holds the fast binding. Binding 1 to 3 and running the
                // statement stores it as way 1.
                insert.bindInt64(1, 1);
                insert.bindInt64(2, r);
                insert.bindInt64(3, c);
                insert.exec();
                // The same statement is reused for the general value: only ?4 and ?1 are rebound,
                // so this relies on ?2 and ?3 keeping the row and column just bound.
                insert.bind(4, *general);
                insert.bindInt64(1, 2);
                insert.exec();
                ++compared;
            }
        }
        // Pairs each way 1 row with the way 2 row of the same cell. Any difference in storage
        // class or bytes fails with the column type, field and row.
        Statement q(db,
            QStringLiteral("SELECT a.r, a.c, typeof(a.x), hex(a.x), typeof(b.x), hex(b.x) FROM t%1 a JOIN t%1 b"
                           " ON a.r = b.r AND a.c = b.c AND a.way = 1 AND b.way = 2")
                .arg(t));
        int rows = 0;
        while (q.step()) {
            ++rows;
            EXPECT_EQ((Stored { q.text(2), q.text(3) }), (Stored { q.text(4), q.text(5) }))
                << declared[t].toStdString() << " <- " << rs.fields()[size_t(q.toInt64(1))].name.toStdString()
                << " row " << q.toInt64(0);
        }
        EXPECT_GT(rows, 0);
    }
    // The common pairs take the fast path at all.
    EXPECT_GT(fast, 300);
    EXPECT_GT(compared, 250);
}

TEST(RecordsetBinding, CellTextReadsInPlaceOrDeclines)
{
    const Recordset rs = sample();
    QString text;
    ASSERT_TRUE(recordsetCellText(rs, 0, 1, &text));
    EXPECT_EQ(text, QStringLiteral("王小明"));
    ASSERT_TRUE(recordsetCellText(rs, 0, 0, &text));
    EXPECT_EQ(text, QStringLiteral("01  ")); // fixed width, padding kept
    ASSERT_TRUE(recordsetCellText(rs, 0, 2, &text));
    EXPECT_EQ(text, QStringLiteral(" 7") + QString(2, QChar(0))); // zero padding of fixed bytes kept
    ASSERT_TRUE(recordsetCellText(rs, 0, 4, &text));
    EXPECT_EQ(text, QStringLiteral("abc"));
    ASSERT_TRUE(recordsetCellText(rs, 4, 1, &text)); // NULL
    EXPECT_TRUE(text.isEmpty());
    EXPECT_FALSE(recordsetCellText(rs, 1, 3, &text)); // odd bytes
    EXPECT_FALSE(recordsetCellText(rs, 3, 4, &text)); // narrow text beyond ASCII
    EXPECT_FALSE(recordsetCellText(rs, 0, 5, &text)); // a number
    // A column index outside the fields returns false rather than text.
    EXPECT_FALSE(recordsetCellText(rs, 0, 99, &text));
}

} // namespace
