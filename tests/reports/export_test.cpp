// The exports of the examinee files, read back through the project's own dBase reader,
// shapelib, and the ecosystem's readers (python3-dbfread, python3-openpyxl): the bytes of the
// dBase headers (language driver, types, widths, decimals), GBK text cut only between
// characters and counted, shortened field names, the rows of the chosen tracks and their
// details, one read transaction for the whole export, and failures that leave no file under a
// final name.
#include "../support/query_rows.h"
#include "common/import_source.h"
#include "reports/examinee_export.h"
#include "track_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <gtest/gtest.h>
#include <shapefil.h>
#include <sys/resource.h>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// The track that exportTracks uses unless told otherwise. The returned-examinee test inserts a
// T_TDKS row with PCDM '1', KLDM '5' and JHXZ '1' so that the row falls into it.
const ExportTrack kTrack { QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1") };

// A track fixture with examinees in two tracks, detail rows of a résumé table and returned
// examinees.
struct ExportSite {
    TrackFixture f;
    // Every export in these tests writes into this directory. That is why the checks on hidden
    // files see only what the current export left behind.
    QTemporaryDir out;

    // Three examinees are added, and the third is moved to JHXZ '2', so only two of them belong to
    // kTrack. T_KSJL gets one row for each of the three, so its third row shows whether detail
    // rows follow only the chosen examinees.
    ExportSite()
    {
        Examinee a;
        a.ksh = QStringLiteral("20110101");
        a.xm = QStringLiteral("张三");
        f.add(a);
        Examinee b;
        b.ksh = QStringLiteral("20110102");
        b.xm = QStringLiteral("李四");
        // Only b gets a score. a keeps whatever the fixture gives it, which the first test reads
        // back as 600 in ZYYTJZCJ.
        b.score = 612.5;
        f.add(b);
        Examinee other;
        other.ksh = QStringLiteral("20119999");
        other.xm = QStringLiteral("王五");
        f.add(other);
        // These updates go through the same connection that the export reads from later, so the
        // export sees them.
        Database& db = f.dm.UnivConn();
        db.exec(QStringLiteral("UPDATE T_TDD SET JHXZ = '2' WHERE KSH = '20119999'"));
        // A detail table as the table builder makes it from the office's recordset, with a
        // date, a logical and a name over ten characters.
        db.execScript(QStringLiteral("CREATE TABLE T_KSJL (KSH TEXT(14) COLLATE NOCASE NOT NULL, QSRQ DATETIME REAL, "
                                     "JL TEXT(64) COLLATE NOCASE, ZHENGMINGREN TEXT(10) COLLATE NOCASE, "
                                     "ZHENGMINGRENDH TEXT(20) COLLATE NOCASE, SFBY BIT INTEGER);"
                                     "INSERT INTO T_KSJL VALUES ('20110101', 40057, '某某中学', '赵老师', '010-1', 1);"
                                     "INSERT INTO T_KSJL VALUES ('20110102', NULL, '另一中学', NULL, NULL, 0);"
                                     "INSERT INTO T_KSJL VALUES ('20119999', 40057, '别的轨道', '钱', '0', 1);"));
    }
    // Turns a bare file name into a path inside out. Latin-1 is enough because every name the
    // tests pass is ASCII.
    QString path(const char* name) const { return out.filePath(QString::fromLatin1(name)); }
    ExportOutcome exportTracks(const QString& file, std::vector<ExportTrack> tracks = { kTrack })
    {
        return ExportTrackFiles(f.dm.UnivConn(), tracks, file, silentProgress());
    }
};

// One descriptor as stored in the header bytes, filled in by descriptors below.
struct DbfField {
    char type;
    int width, decimals;
};

// The field descriptors of a .dbf file by its bytes: name -> type, width, decimals.
std::map<QString, DbfField> descriptors(const QString& file, int* languageDriver = nullptr)
{
    QFile f(file);
    // A file that cannot be opened gives an empty map. A later tdd.at(...) then throws instead of
    // reading garbage.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    // Byte 29 of a dBase header holds the language driver. The cast keeps values above 0x7F from
    // turning negative.
    if (languageDriver)
        *languageDriver = static_cast<unsigned char>(bytes.at(29));
    std::map<QString, DbfField> out;
    // Field descriptors are 32-byte records starting at offset 32. The loop stops at the 0x0D
    // terminator or when fewer than 32 bytes remain, so a truncated header yields only the
    // complete descriptors.
    for (int at = 32; at + 32 <= bytes.size() && bytes.at(at) != '\r'; at += 32) {
        // The name takes 11 bytes padded with NULs. Going through constData stops the name at the
        // first NUL.
        const QString name = QString::fromLatin1(bytes.mid(at, 11).constData());
        // The type is at offset 11, the width at 16 and the decimals at 17. The widths are read
        // unsigned so that 254 stays 254. A repeated name would overwrite the earlier entry.
        out[name] = { bytes.at(at + 11), static_cast<unsigned char>(bytes.at(at + 16)),
            static_cast<unsigned char>(bytes.at(at + 17)) };
    }
    return out;
}

// A table read back by the project's own reader: one text per row, fields joined by "|".
QStringList ownRows(const QString& file, QStringList* names = nullptr)
{
    // The reader is chosen from the file itself, so .dbf and .xlsx outputs go through the same
    // path the project uses to import them.
    const ImportTable t = readImportTable(importSourceForFile(file));
    if (names) {
        names->clear();
        for (const FieldDef& d : t.rows.fields())
            *names << d.name;
    }
    QStringList rows;
    for (qsizetype r = 0; r < t.rows.rowCount(); ++r) {
        QStringList cells;
        // The cells are joined with "|", and callers split on it by column index. This only works
        // while no cell text contains "|".
        for (int c = 0; c < t.rows.fieldCount(); ++c)
            cells << importCellText(t.rows, r, c);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Runs a Python reader; its standard output parsed as JSON. Skips when the module is missing.
QJsonValue python(const QString& script, const QString& file, const char* module)
{
    QProcess p;
    // The system's interpreter, which the Debian packages of the readers serve.
    p.start(QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), script, file });
    // After 60 seconds a marker string comes back instead of a value. The test's comparison then
    // fails and shows it.
    if (!p.waitForFinished(60000))
        return QJsonValue(QStringLiteral("<python timed out>"));
    const QByteArray err = p.readAllStandardError();
    // A missing module is recognised only by this text on standard error. It is returned as a
    // marker naming the module, which any expectation then fails on visibly.
    if (err.contains("ModuleNotFoundError"))
        return QJsonValue(QStringLiteral("<missing %1>").arg(QLatin1String(module)));
    // Any other failure returns the interpreter's error text, so the test output shows the Python
    // traceback.
    if (p.exitCode() != 0)
        return QJsonValue(QString::fromUtf8(err));
    // The script must print one JSON object whose key "v" holds the result. Anything else yields
    // an undefined value.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object().value(QStringLiteral("v"));
}

QStringList hiddenFiles(const QString& dir)
{
    // The export's temporary files start with a dot, for example ".T_TDD.dbf.part.dbf" below. An
    // empty list therefore means no temporary file was left.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).filter(QRegularExpression("^\\."));
}

} // namespace

TEST(ExportDbf, WritesOneTablePerFileWithTheHeaderBytesAndTheChosenTracksRows)
{
    ExportSite s;
    // The chosen name only gives the directory. Each table goes into a file named after the table,
    // and no file named tdd.dbf is written.
    const ExportOutcome outcome = s.exportTracks(s.path("tdd.dbf"));
    EXPECT_EQ(outcome.examinees, 2);
    EXPECT_EQ(outcome.cutCount(), 0);
    // The five data tables come first, in this order, followed by every code table in catalogue
    // order. Both the order and the count are compared.
    QStringList expected { "t_jhk.dbf", "t_tddw.dbf", "T_TDD.dbf", "T_KSJL.dbf", "T_QBJHK.dbf" };
    for (const TDmDBFRec& code : CodeTableCatalogue)
        expected << QLatin1String(code.TableName) + QStringLiteral(".dbf");
    QStringList written;
    for (const QString& file : outcome.files)
        written << QFileInfo(file).fileName();
    EXPECT_EQ(written, expected);
    EXPECT_FALSE(QFile::exists(s.path("tdd.dbf")));
    EXPECT_TRUE(hiddenFiles(s.out.path()).isEmpty());

    // Header bytes: code page 936 as language driver 0x7A; numbers of the examinee table with
    // 9 decimals, of the others without; text widths in bytes, at most 254; codes as text.
    int driver = 0;
    const auto tdd = descriptors(s.path("T_TDD.dbf"), &driver);
    EXPECT_EQ(driver, 0x7A);
    ASSERT_TRUE(tdd.count(QStringLiteral("ZYYTJZCJ")));
    for (const auto& [name, d] : tdd) {
        EXPECT_TRUE(d.type == 'C' || d.type == 'N' || d.type == 'D' || d.type == 'L') << name.toStdString();
        if (d.type == 'N') {
            EXPECT_EQ(d.decimals, 9) << name.toStdString();
        }
        if (d.type == 'C') {
            EXPECT_LE(d.width, 254) << name.toStdString();
        }
    }
    // Widths in the descriptor are bytes, not characters, so this is compared against the byte
    // count the writer chose.
    EXPECT_EQ(tdd.at(QStringLiteral("KSH")).width, 28);
    EXPECT_EQ(tdd.at(QStringLiteral("TDDW")).type, 'C');
    // TDDW is a code, so it stays text, width 3, with its leading zeros. The workbook test reads
    // the same column as "001".
    EXPECT_EQ(tdd.at(QStringLiteral("TDDW")).width, 3);
    // A wider text column is clipped to 254, the largest width the test accepts for a dBase
    // character field.
    EXPECT_EQ(tdd.at(QStringLiteral("BZ")).width, 254);
    const auto jhk = descriptors(s.path("t_jhk.dbf"));
    EXPECT_EQ(jhk.at(QStringLiteral("JHZXS")).type, 'N');
    EXPECT_EQ(jhk.at(QStringLiteral("JHZXS")).decimals, 0);
    // The types follow the declarations in ExportSite: QSRQ is DATETIME and becomes D, SFBY is BIT
    // and becomes L.
    const auto ksjl = descriptors(s.path("T_KSJL.dbf"));
    EXPECT_EQ(ksjl.at(QStringLiteral("QSRQ")).type, 'D');
    EXPECT_EQ(ksjl.at(QStringLiteral("SFBY")).type, 'L');
    // Names over ten characters are shortened, uniquely.
    EXPECT_TRUE(ksjl.count(QStringLiteral("ZHENGMINGR")));
    EXPECT_TRUE(ksjl.count(QStringLiteral("ZHENGMIN_1")));

    // The project's own reader: only the chosen track's examinees and their details, codes as
    // trimmed text, Chinese text whole.
    QStringList names;
    // Columns are found by name, so these checks do not depend on the order in which the export
    // lays out T_TDD.
    const QStringList rows = ownRows(s.path("T_TDD.dbf"), &names);
    const int ksh = int(names.indexOf(QStringLiteral("KSH"))), xm = int(names.indexOf(QStringLiteral("XM")));
    const int lqzy = int(names.indexOf(QStringLiteral("LQZY"))), score = int(names.indexOf(QStringLiteral("ZYYTJZCJ")));
    // Two rows, not three: the examinee moved to JHXZ '2' is not in kTrack.
    ASSERT_EQ(rows.size(), 2);
    QStringList seen;
    for (const QString& r : rows) {
        const QStringList c = r.split(QLatin1Char('|'));
        seen << c[ksh] + QLatin1Char(' ') + c[xm] + QLatin1Char(' ') + c[lqzy] + QLatin1Char(' ') + c[score];
    }
    EXPECT_EQ(seen, (QStringList { "20110101 张三 ? 600", "20110102 李四 ? 612.5" }));
    // The second detail row has a NULL date and NULL names, which read back as empty cells. SFBY 1
    // and 0 read back as true and false. The third examinee's detail row is absent.
    EXPECT_EQ(ownRows(s.path("T_KSJL.dbf")),
        (QStringList { "20110101|2009-09-01|某某中学|赵老师|010-1|true", "20110102||另一中学|||false" }));

    // shapelib reads what it wrote.
    DBFHandle h = DBFOpen(QFile::encodeName(s.path("T_KSJL.dbf")).constData(), "rb");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DBFGetRecordCount(h), 2);
    // shapelib returns the raw GBK bytes of field index 2 (JL) without decoding them.
    EXPECT_STREQ(DBFReadStringAttribute(h, 0, 2), "\xC4\xB3\xC4\xB3\xD6\xD0\xD1\xA7"); // 某某中学 in GBK
    // Field index 5 is SFBY. The second record holds 0, which is stored as 'F'.
    EXPECT_EQ(DBFReadLogicalAttribute(h, 1, 5)[0], 'F');
    DBFClose(h);

    // python3-dbfread decodes by the language driver.
    const QJsonValue dbfread = python(QStringLiteral("import sys, json, dbfread\n"
                                                     "t = dbfread.DBF(sys.argv[1])\n"
                                                     "print(json.dumps({'v': [str(r['XM']) + '/' + str(r['ZYYTJZCJ'])"
                                                     " for r in t]}))"),
        s.path("T_TDD.dbf"), "dbfread");
    EXPECT_EQ(dbfread.toVariant().toStringList(), (QStringList { "张三/600.0", "李四/612.5" }));
}

TEST(ExportDbf, TracksAreMatchedByExactCodes)
{
    ExportSite s;
    Database& db = s.f.dm.UnivConn();
    // The two codes differ only by case. A track code of 'a' must take only the first examinee.
    db.exec(QStringLiteral("UPDATE T_TDD SET KLDM = 'a' WHERE KSH = '20110101'"));
    db.exec(QStringLiteral("UPDATE T_TDD SET KLDM = 'A' WHERE KSH = '20110102'"));
    const ExportOutcome outcome
        = s.exportTracks(s.path("x.dbf"), { { QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("1") } });
    EXPECT_EQ(outcome.examinees, 1);
    const QStringList rows = ownRows(s.path("T_TDD.dbf"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("20110101|"))) << rows[0].toStdString();
    // Detail rows follow the chosen examinees, so only the one T_KSJL row for 20110101 is written.
    EXPECT_EQ(ownRows(s.path("T_KSJL.dbf")).size(), 1);
    // The plan table has no rows for this track, so its file holds none.
    EXPECT_TRUE(ownRows(s.path("t_jhk.dbf")).isEmpty());
}

TEST(ExportDbf, TextIsCutBetweenCharactersAndTheCutsAreCounted)
{
    ExportSite s;
    // 200 ideographs are 400 GBK bytes: the 254-byte column takes 127 of them, never half of one.
    const QString longRemark = QString(200, QChar(u'中'));
    // All three examinees get the remark, but only two are exported, so T_TDD.BZ is cut twice.
    s.f.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDD SET BZ = ?1"), { longRemark });
    s.f.dm.UnivConn().exec(QStringLiteral("UPDATE T_KSJL SET JL = ?1 WHERE KSH = '20110101'"),
        { QStringLiteral("a") + QString(70, QChar(u'学')) });
    const ExportOutcome outcome = s.exportTracks(s.path("tdd.dbf"));
    // 3 is 2 cuts in T_TDD.BZ plus 1 in T_KSJL.JL. The cuts are counted per value, not per
    // character dropped.
    EXPECT_EQ(outcome.cutCount(), 3);
    // The cuts are grouped by table and column, one entry each, with T_TDD before T_KSJL.
    ASSERT_EQ(outcome.cuts.size(), 2u);
    EXPECT_EQ(outcome.cuts[0].table + QLatin1Char('.') + outcome.cuts[0].column, QStringLiteral("T_TDD.BZ"));
    EXPECT_EQ(outcome.cuts[0].count, 2);
    // The closing text starts with the fixed sentence and then names each cut column with its
    // count.
    const QString closing = exportClosingText(outcome);
    EXPECT_TRUE(closing.startsWith(QStringLiteral("已完成对所选考生信息数据表的导出。")));
    EXPECT_TRUE(closing.contains(QStringLiteral("T_TDD.BZ：2 个"))) << closing.toStdString();
    EXPECT_TRUE(closing.contains(QStringLiteral("T_KSJL.JL：1 个"))) << closing.toStdString();

    QStringList names;
    const QStringList rows = ownRows(s.path("T_TDD.dbf"), &names);
    const int bz = int(names.indexOf(QStringLiteral("BZ")));
    EXPECT_EQ(rows[0].split(QLatin1Char('|'))[bz], QString(127, QChar(u'中')));
    // "a" + 63 ideographs is 127 bytes of the 128-byte column; the 64th would need 129.
    EXPECT_EQ(
        ownRows(s.path("T_KSJL.dbf"))[0].split(QLatin1Char('|'))[2], QStringLiteral("a") + QString(63, QChar(u'学')));
}

TEST(ExportNames, ShortenedFieldNamesAreUniqueIgnoringCase)
{
    struct Case {
        QStringList names, expected;
    };
    // In the third case, both names cut to ABCDEFGHIJ, so the later one becomes ABCDEFGH_1. In the
    // fifth case, LONGNAME_1 already belongs to the short third name, so the second long name
    // skips to LONGNAME_2. In the last case, every name is replaced by F and a number, here 1 to 3
    // in order.
    const Case cases[] = {
        { { "KSH", "ABCDEFGHIJ" }, { "KSH", "ABCDEFGHIJ" } },
        { { "ABCDEFGHIJK" }, { "ABCDEFGHIJ" } },
        { { "ABCDEFGHIJK", "ABCDEFGHIJL" }, { "ABCDEFGHIJ", "ABCDEFGH_1" } },
        // A short name keeps its name; the long one that would clash with it gives way.
        { { "ABCDEFGHIJK", "abcdefghij" }, { "ABCDEFGH_1", "abcdefghij" } },
        { { "LONGNAMEXYZ1", "LONGNAMEXYZ2", "LONGNAME_1" }, { "LONGNAMEXY", "LONGNAME_2", "LONGNAME_1" } },
        { { "姓名", "_X", "" }, { "F1", "F2", "F3" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(dbfFieldNames(c.names), c.expected) << c.names.join(',').toStdString();
}

TEST(ExportNames, Gb18030CutsFallBetweenCharacters)
{
    struct Case {
        QString text;
        int maxBytes;
        QString kept;
    };
    // The number of bytes kept is the longest prefix that ends on a character boundary and fits
    // within maxBytes. For example, "中文" in 3 keeps 2 bytes, and the 4-byte character in 3 keeps
    // nothing.
    const Case cases[] = {
        { QStringLiteral("abc"), 2, QStringLiteral("ab") },
        { QStringLiteral("中文"), 3, QStringLiteral("中") }, // 2-byte characters
        { QStringLiteral("a中"), 2, QStringLiteral("a") },
        { QStringLiteral("中文"), 4, QStringLiteral("中文") },
        { QString::fromUtf8("\xF0\xA0\x80\x80x"), 3, QString() }, // a 4-byte character
        { QString::fromUtf8("\xF0\xA0\x80\x80x"), 5, QString::fromUtf8("\xF0\xA0\x80\x80x") },
        { QStringLiteral("€a"), 2, QStringLiteral("€") },
    };
    for (const Case& c : cases) {
        const std::string bytes = gb18030FromUtf8(c.text.toStdString());
        const qsizetype fit = gb18030CutLength(bytes, c.maxBytes);
        const std::string expected = gb18030FromUtf8(c.kept.toStdString());
        // The comparison is on GB18030 bytes, so the expected prefix goes through the same
        // conversion as the text.
        EXPECT_EQ(bytes.substr(0, size_t(fit)), expected) << c.text.toStdString() << " in " << c.maxBytes;
    }
}

// One row written through the dBase writer: the bytes of its one field, or the error's text.
struct WrittenField {
    QByteArray bytes;
    QString error;
    // The sum of the writer's cut counts over all its columns. Here that is at most one column and
    // one value.
    qint64 cuts = 0;
};

// Writes one table with one column and exactly one record, calling beginTable, the setter, endRow
// and endTable in that order. An ExportError returns only its message, leaving bytes empty.
template<typename Set> WrittenField writeOneField(const QString& file, const ExportColumn& column, Set set)
{
    WrittenField out;
    try {
        const std::unique_ptr<ExportTableWriter> writer = makeDbfFileWriter(file);
        writer->beginTable(QStringLiteral("T"), { column });
        set(*writer);
        writer->endRow();
        writer->endTable();
        for (const ExportCut& cut : writer->cuts())
            out.cuts += cut.count;
    } catch (const ExportError& e) {
        out.error = e.message();
        return out;
    }
    QFile f(file);
    // If the file cannot be opened, bytes stays empty and the caller's comparison fails.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray bytes = f.readAll();
    // The header length is a little-endian 16-bit value at bytes 8 and 9. Records start right
    // after the header.
    const int headerLength = static_cast<unsigned char>(bytes.at(8)) | static_cast<unsigned char>(bytes.at(9)) << 8;
    // The +1 skips the deletion-flag byte at the start of each record. With one field, the field's
    // bytes follow directly.
    out.bytes = bytes.mid(headerLength + 1, column.byteWidth);
    return out;
}

TEST(ExportDbf, TextInGbkFillsItsFieldWithWholeCharacters)
{
    struct Case {
        const char* utf8;
        int width;
    };
    const Case cases[] = {
        { "张三", 8 }, { "张三", 4 }, // exactly full
        { "张三", 3 }, // the second character does not fit
        { "a张", 2 }, { "\xF0\xA0\x80\x80x", 4 }, // a 4-byte character fills the field
        { "\xF0\xA0\x80\x80x", 3 }, // ... or does not fit at all
        { "€ab", 3 }, { "中\xFF文", 8 }, // broken UTF-8: a replacement character in its place
        { "中\xE4\xB8", 8 }, // cut off inside a character
        { "学学学\xFF", 4 }, // broken only past the part that fits
    };
    QTemporaryDir dir;
    int n = 0;
    for (const Case& c : cases) {
        const std::string text = c.utf8;
        const WrittenField w = writeOneField(dir.filePath(QStringLiteral("t%1.dbf").arg(n++)),
            { QStringLiteral("XM"), ExportType::Text, c.width, 0 },
            [&](ExportTableWriter& writer) { writer.setText(0, text); });
        // The whole text in GBK, cut between characters, padded with blanks.
        const std::string all = gb18030FromUtf8(text);
        // The expected bytes are the whole conversion cut by gb18030CutLength, then padded with
        // blanks to the field width. For example, "张三" in 3 keeps two bytes plus one blank.
        const QByteArray expected = QByteArray::fromStdString(all.substr(0, size_t(gb18030CutLength(all, c.width))))
                                        .leftJustified(c.width, ' ');
        EXPECT_EQ(w.bytes.toHex(' '), expected.toHex(' ')) << c.utf8 << " in " << c.width;
        // One cut is counted whenever the full conversion is longer than the field. This holds
        // even for "学学学\xFF" in 4, where the broken byte lies past the part that fits.
        EXPECT_EQ(w.cuts, qsizetype(all.size()) > c.width ? 1 : 0) << c.utf8 << " in " << c.width;
    }
}

TEST(ExportDbf, DatesAreWrittenAsTheirCalendarDay)
{
    struct Case {
        double oleDay;
        const char* expected; // nullptr: the export stops with a message
    };
    // Days are counted from 1899-12-30, which is day 0. For -1.5 only the day part is kept, so the
    // value lands on 1899-12-29. The range accepted runs from -693593 to 2958465, and one day
    // beyond either end stops the export.
    const Case cases[] = {
        { 0, "18991230" },
        { 45474, "20240701" },
        { 45474.75, "20240701" },
        { 45474.9999999999, "20240702" }, // rounds to the next midnight
        { -1.5, "18991229" },
        { -657434, "01000101" },
        { -693593, "00010101" },
        { 2958465, "99991231" },
        { 2958466, nullptr },
        { -693594, nullptr },
        { 1e300, nullptr },
    };
    QTemporaryDir dir;
    int n = 0;
    for (const Case& c : cases) {
        const WrittenField w = writeOneField(dir.filePath(QStringLiteral("d%1.dbf").arg(n++)),
            { QStringLiteral("RQ"), ExportType::Date, 8, 0 },
            [&](ExportTableWriter& writer) { writer.setDate(0, c.oleDay); });
        // When the write fails, bytes is empty, so the comparison fails and prints the error
        // message.
        if (c.expected)
            EXPECT_EQ(w.bytes, QByteArray(c.expected)) << c.oleDay << ": " << w.error.toStdString();
        else
            EXPECT_TRUE(w.error.contains(QStringLiteral("无法写入"))) << c.oleDay << ": " << w.bytes.toStdString();
    }
}

TEST(ExportXlsx, OneWorksheetPerTableWithTypedCells)
{
    ExportSite s;
    const ExportOutcome outcome = s.exportTracks(s.path("out.xlsx"));
    // A workbook is one file under exactly the chosen name, with one sheet per table instead of
    // separate files.
    EXPECT_EQ(outcome.files, QStringList { s.path("out.xlsx") });
    EXPECT_TRUE(hiddenFiles(s.out.path()).isEmpty());
    // For every sheet, the script returns its first three rows, with each cell as the Python type
    // name, a colon and the value. It also returns the sheet order.
    const QJsonValue sheets = python(QStringLiteral("import sys, json, openpyxl\n"
                                                    "wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
                                                    "out = {}\n"
                                                    "for ws in wb.worksheets:\n"
                                                    "    rows = list(ws.iter_rows(values_only=True))\n"
                                                    "    out[ws.title] = [[type(v).__name__ + ':' + str(v) for v in r]"
                                                    " for r in rows[:3]]\n"
                                                    "out['order'] = wb.sheetnames\n"
                                                    "print(json.dumps({'v': out}))"),
        s.path("out.xlsx"), "openpyxl");
    ASSERT_TRUE(sheets.isObject()) << sheets.toString().toStdString();
    const QJsonObject o = sheets.toObject();
    QStringList order = o.value(QStringLiteral("order")).toVariant().toStringList();
    // The sheets come in the same order as the dBase files.
    EXPECT_EQ(order.mid(0, 5), (QStringList { "t_jhk", "t_tddw", "T_TDD", "T_KSJL", "T_QBJHK" }));
    EXPECT_EQ(order.size(), 5 + int(CodeTableCatalogue.size()));
    const QJsonArray ksjl = o.value(QStringLiteral("T_KSJL")).toArray();
    // Three rows: the header and the detail rows of the two chosen examinees.
    ASSERT_EQ(ksjl.size(), 3);
    EXPECT_EQ(ksjl[0].toVariant().toStringList(),
        (QStringList { "str:KSH", "str:QSRQ", "str:JL", "str:ZHENGMINGREN", "str:ZHENGMINGRENDH", "str:SFBY" }));
    // The date arrives as a datetime at midnight, and the logical as a bool.
    EXPECT_EQ(ksjl[1].toVariant().toStringList(),
        (QStringList {
            "str:20110101", "datetime:2009-09-01 00:00:00", "str:某某中学", "str:赵老师", "str:010-1", "bool:True" }));
    // Codes arrive as trimmed text, numbers as numbers.
    const QJsonArray jhk = o.value(QStringLiteral("t_jhk")).toArray();
    const QStringList heads = jhk[0].toVariant().toStringList();
    const QStringList first = jhk[1].toVariant().toStringList();
    // The code keeps its leading zeros as text, while the plan number arrives as an int.
    EXPECT_EQ(first[heads.indexOf(QStringLiteral("str:TDDW"))], QStringLiteral("str:001"));
    EXPECT_EQ(first[heads.indexOf(QStringLiteral("str:JHZXS"))], QStringLiteral("int:2"));
}

TEST(ExportFailures, XlsNameIsRefusedNamingXlsx)
{
    ExportSite s;
    try {
        // The .xls name must be refused before anything is written, so the directory stays empty,
        // hidden files included.
        s.exportTracks(s.path("tdd.xls"));
        FAIL() << "no error";
    } catch (const ExportError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral(".xlsx"))) << e.message().toStdString();
    }
    EXPECT_TRUE(QDir(s.out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // The extension check ignores case, and an accepted name gives an empty problem text.
    EXPECT_FALSE(exportFileProblem(s.path("tdd.XLS")).isEmpty());
    EXPECT_TRUE(exportFileProblem(s.path("tdd.xlsx")).isEmpty());
}

TEST(ExportFailures, AFailedTableLeavesEarlierFilesWholeAndNoFileUnderItsName)
{
    ExportSite s;
    // A number too wide for N(20,9), then a final name that cannot be replaced.
    s.f.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDD SET ZYYTJZCJ = 1e15 WHERE KSH = '20110102'"));
    try {
        s.exportTracks(s.path("tdd.dbf"));
        FAIL() << "no error";
    } catch (const ExportError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("ZYYTJZCJ"))) << e.message().toStdString();
    }
    // The failing table leaves no file under its final name. t_tddw.dbf, written before it, stays
    // whole with its two rows.
    EXPECT_FALSE(QFile::exists(s.path("T_TDD.dbf")));
    EXPECT_EQ(ownRows(s.path("t_tddw.dbf")).size(), 2);
    EXPECT_TRUE(hiddenFiles(s.out.path()).isEmpty());

    s.f.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDD SET ZYYTJZCJ = 600"));
    // A directory in place of T_KSJL.dbf makes replacing that name fail after its temporary file
    // has been written.
    ASSERT_TRUE(QDir(s.out.path()).mkpath(QStringLiteral("T_KSJL.dbf/held")));
    // A temporary file left by an export that was killed does not trip the next one.
    QFile stale(s.path(".T_TDD.dbf.part.dbf"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("half a table");
    stale.close();
    // This run gets past T_TDD and fails at T_KSJL. Afterwards the stale temporary file is gone as
    // well as the run's own.
    EXPECT_THROW(s.exportTracks(s.path("tdd.dbf")), ExportError);
    EXPECT_EQ(ownRows(s.path("T_TDD.dbf")).size(), 2);
    EXPECT_TRUE(hiddenFiles(s.out.path()).isEmpty());
}

TEST(ExportFailures, AFullDiskIsReportedAndLeavesNoFile)
{
    ExportSite s;
    // Files may grow to 1 KB only: every table's records fail when they go to disk.
    struct FileSizeLimit {
        // The RAII guard saves the file-size limit and the SIGXFSZ handler, and puts both back on
        // destruction.
        rlimit before {};
        void (*handler)(int) = nullptr;
        FileSizeLimit()
        {
            getrlimit(RLIMIT_FSIZE, &before);
            // With the signal ignored, a write past the limit fails with an error instead of
            // ending the test process.
            handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = before;
            small.rlim_cur = 1024;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~FileSizeLimit()
        {
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, handler);
        }
    };
    try {
        // The guard lives inside the try, so the limit is lifted before the catch and the later
        // file checks run.
        FileSizeLimit limit;
        s.exportTracks(s.path("tdd.dbf"));
        FAIL() << "no error";
    } catch (const ExportError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("磁盘可能已满"))) << e.message().toStdString();
    }
    EXPECT_FALSE(QFile::exists(s.path("T_TDD.dbf")));
    EXPECT_TRUE(hiddenFiles(s.out.path()).isEmpty());
}

TEST(ExportTransaction, RowsComeFromOneStateOfTheDatabase)
{
    ExportSite s;
    // Another connection writes after the first table is written; the export still shows
    // the state it began with, and the write is kept.
    struct WriteMidway : ProgressReporter {
        QString path;
        bool written = false;
        void UpdateProgressTrans() override
        {
            if (written)
                return;
            written = true;
            // A separate connection on the same database file, so its update is not part of the
            // export's read transaction.
            Database other(path);
            other.exec(QStringLiteral("UPDATE T_TDD SET XM = '改名' WHERE KSH = '20110101'"));
            other.exec(QStringLiteral("UPDATE T_KSJL SET JL = '改过' WHERE KSH = '20110101'"));
        }
    } midway;
    midway.path = s.f.university.paths.univDb;
    ExportTrackFiles(s.f.dm.UnivConn(), { kTrack }, s.path("tdd.dbf"), midway);
    ASSERT_TRUE(midway.written);
    // The exported files still hold the names from before the update, so every table was read from
    // one state.
    EXPECT_TRUE(ownRows(s.path("T_TDD.dbf")).join('\n').contains(QStringLiteral("张三")));
    EXPECT_TRUE(ownRows(s.path("T_KSJL.dbf")).join('\n').contains(QStringLiteral("某某中学")));
    // The update committed and stays in the database.
    EXPECT_EQ(queryRows(s.f.dm.UnivConn(), QStringLiteral("SELECT XM FROM T_TDD WHERE KSH = '20110101'")),
        QStringList { "改名" });
}

TEST(ExportReturned, TakesTheTracksReturnedExamineesAndTheirDetails)
{
    ExportSite s;
    Database& db = s.f.dm.UnivConn();
    ExamineeTableLayout layout;
    // A layout with three score items, used to create T_TDKS as the returned-examinee table.
    layout.scoreItemCodes = { QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03") };
    db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Returned, layout)));
    db.exec(QStringLiteral("INSERT INTO T_TDKS (KSH, XM, PCDM, KLDM, JHXZ, TDXH, TDSJ) "
                           "VALUES ('20119999', '王五', '1', '5', '1', 1, 40057.5)"));
    // The examinee now exists only in T_TDKS, yet its detail row is still taken from T_KSJL.
    db.exec(QStringLiteral("DELETE FROM T_TDD WHERE KSH = '20119999'"));
    const ExportOutcome outcome = ExportReturnedExaminees(db, kTrack, s.path("tdks.dbf"), silentProgress());
    EXPECT_EQ(outcome.examinees, 1);
    // With no cuts, the closing text is only the fixed sentence.
    EXPECT_EQ(exportClosingText(outcome), QStringLiteral("已完成对退档考生信息数据表的导出。"));
    EXPECT_EQ(exportClosingCaption(outcome.kind), QStringLiteral("导出投档单"));
    QStringList names;
    const QStringList rows = ownRows(s.path("T_TDKS.dbf"), &names);
    ASSERT_EQ(rows.size(), 1);
    const QStringList cells = rows[0].split(QLatin1Char('|'));
    EXPECT_EQ(cells[names.indexOf(QStringLiteral("KSH"))], QStringLiteral("20119999"));
    EXPECT_EQ(cells[names.indexOf(QStringLiteral("XM"))], QStringLiteral("王五"));
    // TDSJ holds 40057.5, and the date field keeps only the day, dropping the half day.
    EXPECT_EQ(cells[names.indexOf(QStringLiteral("TDSJ"))], QStringLiteral("2009-09-01"));
    const QStringList details = ownRows(s.path("T_KSJL.dbf"));
    ASSERT_EQ(details.size(), 1);
    EXPECT_TRUE(details[0].startsWith(QStringLiteral("20119999|"))) << details[0].toStdString();
}

TEST(ExportGrid, TheGridsTextsInItsColumnsWithTheirWidths)
{
    ExportSite s;
    ASSERT_TRUE(s.f.open());
    const QString file = s.path("t_tddxx.dbf");
    const ExportOutcome outcome = ExportGridTexts(s.f.dm.UnivConn(), s.f.lists, file, silentProgress());
    EXPECT_EQ(outcome.files, QStringList { file });
    EXPECT_EQ(exportClosingCaption(outcome.kind), QStringLiteral("导出屏幕显示的投档单信息"));
    EXPECT_EQ(exportClosingText(outcome), QStringLiteral("已完成对屏幕显示的投档单信息的导出。"));
    QStringList names;
    const QStringList rows = ownRows(file, &names);
    ASSERT_EQ(rows.size(), int(s.f.lists.CurrentKSList.size()));
    QStringList expected;
    // The expected cells are the grid's own display texts for each current row and column. Both
    // sides are trimmed because the field padding differs.
    for (const TKSItem* ks : s.f.lists.CurrentKSList) {
        QStringList cells;
        for (const TKVColumnRec& c : s.f.lists.KVColumn)
            cells << s.f.lists.GetTddFieldStr(*ks, c).trimmed();
        expected << cells.join(QLatin1Char('|'));
    }
    QStringList got;
    for (const QString& r : rows) {
        QStringList cells = r.split(QLatin1Char('|'));
        for (QString& c : cells)
            c = c.trimmed();
        got << cells.join(QLatin1Char('|'));
    }
    EXPECT_EQ(got, expected);
    ASSERT_EQ(names.size(), int(s.f.lists.KVColumn.size()));
    // Display types J and N have fixed widths; every column is text.
    Database& db = s.f.dm.UnivConn();
    const auto fields = descriptors(file);
    // The column names are shortened the same way the export does, so each descriptor can be found
    // by its written name.
    const QStringList shortNames = [&] {
        QStringList n;
        for (const TKVColumnRec& c : s.f.lists.KVColumn)
            n << c.Name;
        return dbfFieldNames(n);
    }();
    int typed = 0;
    for (size_t i = 0; i < s.f.lists.KVColumn.size(); ++i) {
        // The display type of each column comes from T_TDDZDSX by its ZDDH. Every column is
        // written as text, whatever its type.
        const QString type
            = db.scalar(QStringLiteral("SELECT ZDLX FROM T_TDDZDSX WHERE ZDDH = ?1"), { s.f.lists.KVColumn[i].Name })
                  .toString()
                  .toUpper();
        const DbfField d = fields.at(shortNames[int(i)]);
        EXPECT_EQ(d.type, 'C');
        if (type == QLatin1String("J")) {
            EXPECT_EQ(d.width, 18);
            ++typed;
        } else if (type == QLatin1String("N")) {
            EXPECT_EQ(d.width, 15);
            ++typed;
        }
    }
    // This makes sure the fixture has at least one J or N column, so the width checks actually
    // ran.
    EXPECT_GT(typed, 0);

    // An empty grid gives the table with its columns and no records; a workbook its sheet.
    s.f.lists.CurrentKSList.clear();
    ExportGridTexts(db, s.f.lists, file, silentProgress());
    EXPECT_TRUE(ownRows(file).isEmpty());
    EXPECT_EQ(descriptors(file).size(), s.f.lists.KVColumn.size());
    const QString xlsx = s.path("grid.xlsx");
    ExportGridTexts(db, s.f.lists, xlsx, silentProgress());
    // The workbook holds one sheet named t_tddxx even when the grid is empty.
    EXPECT_EQ(importTables(xlsx), QStringList { "t_tddxx" });
}
