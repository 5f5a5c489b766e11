// Values at the edges of what the recordset files hold: impossible dates and times and
// undecodable narrow text are refused where they lie in the file; a negative zero and the
// full precision of timestamps survive reading, the JSON form, the table builder and writing.

#include "common/recordset.h"
#include "common/recordset_file.h"
#include "common/recordset_json.h"
#include "common/table_builder.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <cmath>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace zelmar;

namespace {

// A file of one plain row holding `value` in a field that allows no NULL, and the offset of
// that value in the file (the row is 07, the value, then the end token).
struct OneValueFile {
    QByteArray bytes;
    qsizetype valueAt = 0;
};

OneValueFile oneValueFile(FieldType type, const QVariant& value, int codePage = 936)
{
    Recordset rs({ makeField("V", type, 0, FieldFlag::Write) });
    rs.setCodePage(codePage);
    rs.appendRow({ value });
    rs.acceptChanges();
    OneValueFile f;
    f.bytes = encodeRecordset(rs);
    QByteArrayView payload;
    EXPECT_TRUE(rs.rawValue(0, 0, &payload));
    f.valueAt = f.bytes.size() - 1 - payload.size();
    return f;
}

std::string refusal(const QByteArray& bytes, qint64* offset, int codePage = 936)
{
    try {
        decodeRecordset(bytes, { codePage });
    } catch (const RecordsetFormatError& e) {
        *offset = e.offset();
        return e.what();
    }
    return {};
}

Recordset throughJson(const Recordset& rs)
{
    // Through the text of the form, as dump writes it and make reads it.
    const QByteArray text = QJsonDocument(recordsetToJson(rs)).toJson();
    return recordsetFromJson(QJsonDocument::fromJson(text).object());
}

} // namespace

TEST(RecordsetEdgeValues, ImpossibleDatesAndTimesAreRefusedWhereTheyLie)
{
    const QVariant timestamp = QDateTime(QDate(2023, 1, 30), QTime(10, 20, 30), Qt::UTC);
    struct Case {
        const char* what;
        FieldType type;
        QVariant valid;
        int patchAt; // bytes into the value
        const char* patch; // little-endian bytes written there
        int refusedAt; // bytes into the value where the error points
        const char* named; // part of the message
    };
    const Case cases[] = {
        { "month 13", FieldType::DbDate, QDate(2023, 1, 30), 2, "0D00", 2, "month 13" },
        { "month 0", FieldType::DbDate, QDate(2023, 1, 30), 2, "0000", 2, "month 0" },
        { "day 40", FieldType::DbDate, QDate(2023, 1, 30), 4, "2800", 4, "day 40" },
        { "30 February", FieldType::DbDate, QDate(2023, 1, 30), 2, "0200", 4, "day 30" },
        { "negative year", FieldType::DbDate, QDate(2023, 1, 30), 0, "FBFF", 0, "year -5" },
        { "year 0", FieldType::DbDate, QDate(2023, 1, 30), 0, "0000", 0, "year 0" },
        { "hour 25", FieldType::DbTime, QTime(10, 20, 30), 0, "1900", 0, "hour 25" },
        { "minute 61", FieldType::DbTime, QTime(10, 20, 30), 2, "3D00", 2, "minute 61" },
        { "second 60", FieldType::DbTime, QTime(10, 20, 30), 4, "3C00", 4, "second 60" },
        { "timestamp month 13", FieldType::DbTimeStamp, timestamp, 2, "0D00", 2, "month 13" },
        { "timestamp day 40", FieldType::DbTimeStamp, timestamp, 4, "2800", 4, "day 40" },
        { "timestamp negative year", FieldType::DbTimeStamp, timestamp, 0, "9CFF", 0, "year -100" },
        { "timestamp hour 25", FieldType::DbTimeStamp, timestamp, 6, "1900", 6, "hour 25" },
        { "timestamp minute 61", FieldType::DbTimeStamp, timestamp, 8, "3D00", 8, "minute 61" },
        { "timestamp fraction of a second", FieldType::DbTimeStamp, timestamp, 12, "00CA9A3B", 12, "1000000000 ns" },
        { "day number NaN", FieldType::Date, 45000.5, 0, "000000000000F87F", 0, "day number nan" },
        { "day number past 9999", FieldType::Date, 45000.5, 0, "0000000000006E41", 0, "day number 1.5" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneValueFile f = oneValueFile(c.type, c.valid);
        ASSERT_NO_THROW(decodeRecordset(f.bytes));
        const QByteArray patch = QByteArray::fromHex(c.patch);
        f.bytes.replace(f.valueAt + c.patchAt, patch.size(), patch);
        qint64 offset = -1;
        const std::string message = refusal(f.bytes, &offset);
        ASSERT_FALSE(message.empty()) << "accepted";
        EXPECT_EQ(offset, f.valueAt + c.refusedAt) << message;
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
        EXPECT_NE(message.find("column \"V\", row 1"), std::string::npos) << message;
    }
}

TEST(RecordsetEdgeValues, ImpossibleDatesAreNotSetEither)
{
    // What a file may not hold cannot be written into one.
    Recordset rs({ makeField("D", FieldType::DbDate, 0, FieldFlag::Write | FieldFlag::Nullable),
        makeField("S", FieldType::DbTimeStamp, 0, FieldFlag::Write | FieldFlag::Nullable),
        makeField("A", FieldType::Date, 0, FieldFlag::Write | FieldFlag::Nullable) });
    const qsizetype row = rs.appendRow();
    EXPECT_THROW(rs.setValue(row, 0, QDate(-5, 1, 1)), std::invalid_argument);
    EXPECT_THROW(rs.setValue(row, 0, QDate(12000, 1, 1)), std::invalid_argument);
    EXPECT_THROW(rs.setValue(row, 1, QString("2024-13-01T00:00:00")), std::invalid_argument);
    EXPECT_THROW(rs.setValue(row, 1, QString("2024-01-01T25:00:00")), std::invalid_argument);
    EXPECT_THROW(rs.setValue(row, 2, std::nan("")), std::invalid_argument);
    EXPECT_TRUE(rs.isNull(row, 0) && rs.isNull(row, 1) && rs.isNull(row, 2));
}

TEST(RecordsetEdgeValues, NegativeZeroKeepsItsSign)
{
    for (const FieldType type : { FieldType::Single, FieldType::Double }) {
        SCOPED_TRACE(fieldTypeName(type).toStdString());
        Recordset rs({ makeField("Z", type, 0, FieldFlag::Write | FieldFlag::Nullable) });
        rs.appendRow({ -0.0 });
        rs.appendRow({ 0.0 });
        rs.acceptChanges();
        rs.setValue(1, 0, QString("-0")); // a changed row: original +0, current -0
        const QByteArray bytes = encodeRecordset(rs);

        const Recordset read = decodeRecordset(bytes);
        EXPECT_TRUE(std::signbit(read.value(0, 0).toDouble()));
        EXPECT_TRUE(std::signbit(read.value(1, 0).toDouble()));
        EXPECT_FALSE(std::signbit(read.originalValue(1, 0).toDouble()));

        const Recordset json = throughJson(read);
        EXPECT_TRUE(json.contentEquals(read));
        EXPECT_EQ(encodeRecordset(json), bytes);
    }
}

TEST(RecordsetEdgeValues, TimestampFractionsKeepTheirFullPrecision)
{
    struct Case {
        FieldType type;
        const char* text; // set as text, dumped as this text (timestamps) or count (FileTime)
        PreciseDateTime expected;
    };
    const QDate leapDay(2024, 2, 29);
    const qint64 lastSecond = 86399ll * 1000000000;
    const Case cases[] = {
        { FieldType::DbTimeStamp, "2024-02-29T23:59:59.123456789", { leapDay, lastSecond + 123456789 } },
        { FieldType::DbTimeStamp, "2024-02-29T23:59:59.000001", { leapDay, lastSecond + 1000 } },
        { FieldType::DbTimeStamp, "0001-01-01T00:00:00.000000001", { QDate(1, 1, 1), 1 } },
        { FieldType::DbTimeStamp, "2024-02-29T23:59:59.120", { leapDay, lastSecond + 120000000 } },
        { FieldType::FileTime, "2024-02-29T23:59:59.9999999", { leapDay, lastSecond + 999999900 } },
        { FieldType::FileTime, "1601-01-01T00:00:00.0000001", { QDate(1601, 1, 1), 100 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Recordset rs({ makeField("T", c.type, 0, FieldFlag::Write | FieldFlag::Nullable) });
        rs.appendRow({ QString(c.text) });
        rs.appendRow({ QVariant::fromValue(c.expected) });
        rs.acceptChanges();
        const QByteArray bytes = encodeRecordset(rs);
        const Recordset read = decodeRecordset(bytes);
        EXPECT_EQ(read.preciseDateTime(0, 0), c.expected);
        EXPECT_EQ(read.preciseDateTime(1, 0), c.expected);
        if (c.type == FieldType::DbTimeStamp) {
            EXPECT_EQ(recordsetJsonValue(read, 0, 0).toString(), QString(c.text));
        }
        const Recordset json = throughJson(read);
        EXPECT_EQ(json.preciseDateTime(0, 0), c.expected);
        EXPECT_EQ(encodeRecordset(json), bytes);
    }
    // 100 ns is all a FileTime holds: finer text is refused, not cut.
    Recordset rs({ makeField("T", FieldType::FileTime, 0, FieldFlag::Write | FieldFlag::Nullable) });
    EXPECT_THROW(rs.appendRow({ QString("2024-02-29T23:59:59.12345678") }), std::invalid_argument);
}

TEST(RecordsetEdgeValues, TableBuilderStoresTimestampsAsPreciseDayNumbers)
{
    // The datetime column is an OLE day number (a double): the moment rounded once to it,
    // about a microsecond at present-day dates, never cut to the millisecond first.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("t.db");
    sqlite3* raw = nullptr;
    sqlite3_open(path.toUtf8().constData(), &raw);
    sqlite3_close(raw);
    Database db;
    db.open(path);

    const qint64 ns = (12 * 3600 + 34 * 60 + 56) * 1000000000ll + 789012300; // 12:34:56.7890123
    const PreciseDateTime moment { QDate(2024, 2, 29), ns };
    Recordset rs({ makeField("S", FieldType::DbTimeStamp, 0, FieldFlag::Write | FieldFlag::Nullable),
        makeField("F", FieldType::FileTime, 0, FieldFlag::Write | FieldFlag::Nullable),
        makeField("K", FieldType::Integer, 0, FieldFlag::Write) });
    rs.appendRow({ QVariant::fromValue(moment), QVariant::fromValue(moment), 1 });
    rs.appendRow({ QVariant(), QVariant(), 2 });
    BuildTable(rs, db, "T", silentProgress(), 0, "K");

    Statement st(db, "SELECT S, F, typeof(S), typeof(F) FROM T ORDER BY K");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.toDouble(0), moment.oleDay());
    EXPECT_EQ(st.toDouble(1), moment.oleDay());
    EXPECT_EQ(st.text(2), "real");
    EXPECT_EQ(st.text(3), "real");
    const double day = st.toDouble(0);
    EXPECT_EQ(std::floor(day), double(QDate(1899, 12, 30).daysTo(moment.date)));
    EXPECT_NEAR((day - std::floor(day)) * 86400e9, double(ns), 700.0); // within a double's step
    const double millisecondsOnly = std::floor(day) + (ns / 1000000) / 86400000.0;
    EXPECT_NEAR((day - millisecondsOnly) * 86400e9, 12300.0, 700.0); // the 12.3 us past the millisecond
    ASSERT_TRUE(st.step());
    EXPECT_TRUE(st.isNull(0));
    EXPECT_TRUE(st.isNull(1));
}

TEST(RecordsetEdgeValues, UndecodableNarrowTextIsRefusedWithFieldRowAndOffset)
{
    // Code page 949: 0xFF leads no character, and a lead byte at the end has lost its trail.
    struct Case {
        const char* what;
        QByteArray bytes;
        int badAt;
    };
    const Case cases[] = {
        { "invalid byte",
            QByteArray("ab\xFF"
                       "d"),
            2 },
        { "cut-off character", QByteArray("abc\xC7"), 3 },
        { "invalid after a good character",
            QByteArray("\xC7\xD1\xFF"
                       "d"),
            2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recordset rs({ makeField("ID", FieldType::Integer, 0, FieldFlag::Write),
            makeField("NAME", FieldType::Str, 10, FieldFlag::Write | FieldFlag::Nullable) });
        rs.setCodePage(949);
        rs.appendRow({ 1, QString("\uD55C") });
        rs.appendRow({ 2, QByteArray("abcd") });
        rs.acceptChanges();
        QByteArray bytes = encodeRecordset(rs);
        const qsizetype value = bytes.indexOf(QByteArray("\x04"
                                                         "abcd",
                                    5))
            + 1;
        ASSERT_GT(value, 0);
        bytes.replace(value, 4, c.bytes);
        qint64 offset = -1;
        const std::string message = refusal(bytes, &offset, 949);
        ASSERT_FALSE(message.empty()) << "accepted";
        EXPECT_EQ(offset, value + c.badAt) << message;
        EXPECT_NE(message.find("column \"NAME\", row 2"), std::string::npos) << message;
        EXPECT_NE(message.find("949"), std::string::npos) << message;

        // Nor can such bytes be set.
        EXPECT_THROW(rs.setValue(1, 1, c.bytes), std::invalid_argument);
    }
}

// Half a UTF-16 character is no text: a database would join it to the character after it
// ("\uD800A" stored as U+10041, the "A" lost). The reader refuses it where it lies, the writer
// never writes it, and the database never binds it; whole pairs pass everywhere.
TEST(RecordsetEdgeValues, LoneSurrogatesAreRefusedNeverJoined)
{
    const auto units = [](std::initializer_list<char16_t> list) {
        QString s;
        for (const char16_t u : list)
            s.append(QChar(u));
        return s;
    };
    struct Case {
        const char* what;
        QString text; // four units, as the placeholder they replace
        int badAt; // the unit refused, -1 for text that passes
    };
    const Case cases[] = {
        { "high surrogate before a letter", units({ 0xD800, u'A', u'b', u'c' }), 0 },
        { "low surrogate alone", units({ u'A', 0xDC00, u'b', u'c' }), 1 },
        { "high surrogate at the end", units({ u'A', u'b', u'c', 0xDBFF }), 3 },
        { "two highs, then a low", units({ 0xDBFF, 0xDBFF, 0xDC00, u'c' }), 0 },
        { "reversed pair", units({ u'A', 0xDC00, 0xD800, u'c' }), 1 },
        { "a whole pair", units({ u'A', 0xD83D, 0xDE00, u'c' }), -1 },
    };
    const QString placeholder = QStringLiteral("WXYZ");
    const QByteArray placeholderBytes(reinterpret_cast<const char*>(placeholder.utf16()), 8);
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool fixed : { false, true }) {
            SCOPED_TRACE(fixed ? "fixed width" : "variable width");
            Recordset rs({ makeField("ID", FieldType::Integer, 0, FieldFlag::Write),
                makeField("XM", FieldType::WStr, 4,
                    FieldFlag::Write | FieldFlag::Nullable | (fixed ? FieldFlag::FixedLength : 0u)) });
            rs.appendRow({ 1, QStringLiteral("abcd") });
            rs.appendRow({ 2, placeholder });
            rs.acceptChanges();
            QByteArray bytes = encodeRecordset(rs);
            const qsizetype value = bytes.indexOf(placeholderBytes);
            ASSERT_GT(value, 0);
            bytes.replace(value, 8, QByteArray(reinterpret_cast<const char*>(c.text.utf16()), 8));

            qint64 offset = -1;
            const std::string message = refusal(bytes, &offset);
            if (c.badAt < 0) {
                EXPECT_TRUE(message.empty()) << message;
                EXPECT_EQ(decodeRecordset(bytes, { 936 }).value(1, 1).toString(), c.text);
                EXPECT_NO_THROW(rs.setValue(1, 1, c.text));
                continue;
            }
            ASSERT_FALSE(message.empty()) << "accepted";
            EXPECT_EQ(offset, value + 2 * c.badAt) << message;
            EXPECT_NE(message.find("column \"XM\", row 2"), std::string::npos) << message;
            EXPECT_NE(message.find("lone UTF-16 surrogate"), std::string::npos) << message;

            // Nor can it be set, in a new row or an old one.
            EXPECT_THROW(rs.setValue(1, 1, c.text), std::invalid_argument);
            EXPECT_THROW(rs.appendRow({ 3, c.text }), std::invalid_argument);
            EXPECT_EQ(rs.value(1, 1).toString(), placeholder);
        }
    }

    // A fixed field ADO filled from XML keeps leftover memory after a NUL: that is data.
    Recordset leftover({ makeField("XM", FieldType::WStr, 4, FieldFlag::Write | FieldFlag::FixedLength) });
    const QString withTail = units({ u'A', 0, 0xD800, u'B' });
    EXPECT_NO_THROW(leftover.appendRow({ withTail }));
    leftover.acceptChanges();
    EXPECT_EQ(decodeRecordset(encodeRecordset(leftover), { 936 }).value(0, 0).toString(), withTail);

    // The database refuses it as a parameter and stores a whole pair as it is.
    const QString path = dir.filePath("t.db");
    sqlite3* created = nullptr;
    sqlite3_open(path.toUtf8().constData(), &created);
    sqlite3_close(created);
    Database db(path);
    db.exec("CREATE TABLE t (x TEXT)");
    Statement insert(db, "INSERT INTO t VALUES (?1)");
    try {
        insert.bindText(1, units({ 0xD800, u'A' }));
        ADD_FAILURE() << "a lone surrogate was bound";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.message().contains("U+D800 at character 0")) << e.message().toStdString();
    }
    EXPECT_EQ(db.scalar("SELECT count(*) FROM t").toInt(), 0);
    const QString pair = units({ 0xD83D, 0xDE00, u'A' });
    insert.bindText(1, pair);
    insert.exec();
    EXPECT_EQ(db.scalar("SELECT x FROM t").toString(), pair);
}
