// Special scores and pre-admission results imported from a table, over the small track 1/5/1
// (units 001 with majors 01 and 02, unit 002 with major 01): what is written, what is listed
// as left alone, what refuses the whole import, and a write killed part-way.

#include "../session/track_fixture.h"
#include "../support/kill_after_writes.h"
#include "rules/manual_admission.h"
#include "sync/table_import.h"

#include <QFile>

#include <gtest/gtest.h>

// Failures print the texts themselves.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << text.toStdString();
}

namespace zelmar::testing {
namespace {

using Cells = std::vector<QVariant>;

// A table as a reader hands it back: text columns, except those named in `numbers`; the file
// rows count from 2 (row 1 holds the names).
ImportTable table(const QStringList& names, const std::vector<Cells>& rows, const QStringList& numbers = {})
{
    // Columns named in `numbers` become doubles and the rest wide strings. All are writable and
    // nullable, so a QVariant() cell such as A03's missing score can be appended.
    std::vector<FieldDef> fields;
    for (const QString& n : names) {
        const bool number = numbers.contains(n);
        fields.push_back(
            makeField(n, number ? FieldType::Double : FieldType::WStr, 0, FieldFlag::Write | FieldFlag::Nullable));
    }
    ImportTable t;
    t.rows = Recordset(fields);
    // Reports cite these numbers. The first data row is 2, so the fifth row given here is reported
    // as row 6.
    qint64 fileRow = 2;
    for (const Cells& row : rows) {
        t.rows.appendRow(QVariantList(row.begin(), row.end()));
        t.fileRows.push_back(fileRow++);
    }
    return t;
}

// Each entry reads "fileRow ksh reason". An empty examinee number therefore leaves two spaces, as
// in "3  考生号为空".
QStringList reportRows(const std::vector<TableImportRow>& rows)
{
    QStringList out;
    for (const TableImportRow& r : rows)
        out << QStringLiteral("%1 %2 %3").arg(r.fileRow).arg(r.ksh, r.reason);
    return out;
}

// Six examinees on one track: A02 is locked, and A03 and A04 carry states the results import
// leaves alone. A05 and B01 sit in unit 002, whose template the constructor points at the special
// score.
class TableImportTest : public ::testing::Test {
protected:
    TableImportTest()
    {
        // Unit 002's baseline is the special score, so its recomputation shows.
        fx.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDDWCSMB SET JZCJBDS = 'YXDRCJ' WHERE MBH = 'PREF'"));
        // Arguments are the examinee number, KSZT, the unit (default 001), the major (default "
        // ?") and whether to lock. The default major shows unchanged as " ?" in the expected rows.
        add("A01", "0");
        add("A02", "1", "001", "01", true);
        add("A03", "3");
        add("A04", "2");
        add("A05", "0", "002");
        add("B01", "0", "002");
        // processFlags() is process-wide. Clearing UploadingTrack here and in the destructor keeps
        // one test's setting from leaking into the next.
        processFlags().UploadingTrack = false;
    }
    ~TableImportTest() override { processFlags().UploadingTrack = false; }

    void add(const char* ksh, const char* kszt, const char* unit = "001", const char* major = " ?", bool locked = false)
    {
        Examinee e;
        e.ksh = QString::fromLatin1(ksh);
        e.xm = e.ksh;
        e.kszt = QString::fromLatin1(kszt);
        e.tddw = e.dqtddw = QString::fromLatin1(unit);
        e.lqzy = QString::fromLatin1(major);
        fx.add(e);
        if (locked)
            fx.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDD SET SDBZ = '1' WHERE KSH = ?1"), { e.ksh });
    }

    // KSH|KSZT|DQTDDW|LQZY|TDYYDM|YXDRCJ|ZYYTJZCJ|task_tag of every examinee.
    QStringList examinees()
    {
        QStringList out;
        Statement st(fx.dm.UnivConn(),
            QStringLiteral(
                "SELECT KSH, KSZT, DQTDDW, LQZY, TDYYDM, YXDRCJ, ZYYTJZCJ, task_tag FROM T_TDD ORDER BY KSH"));
        while (st.step()) {
            QStringList cells;
            for (int c = 0; c < 8; ++c)
                cells << (st.isNull(c) ? QStringLiteral("~") : st.text(c));
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }

    TrackFixture fx;
};

TEST_F(TableImportTest, SpecialScoresAreWrittenAndTheBaselineFollows)
{
    // 'a01' matches A01 despite its case, and ' b01 ' matches B01 despite its spaces. Because '
    // b01 ' carries the same score as row 3, it is a duplicate alike rather than a refusal. Z99 is
    // unknown, and A03 is given an empty score.
    const ImportTable t = table({ "KSH", "CJ" },
        { { "a01", 12.5 }, { "B01", 30.0 }, { "Z99", 5.0 }, { " b01 ", 30.0 }, { "A03", QVariant() } }, { "CJ" });
    TTableImport import(fx.dm);
    // The third argument is the dry-run switch, false here, so the import writes.
    const TableImportReport report = import.ImportSpecialScores(t, { "KSH", "CJ" }, false);
    EXPECT_TRUE(report.imported);
    // Three examinees are written: A01, B01 and A03, whose score stays NULL while its baseline
    // becomes 0.0. The repeated B01 counts once.
    EXPECT_EQ(report.written, 3);
    EXPECT_TRUE(report.refused.empty());
    EXPECT_EQ(reportRows(report.leftAlone), QStringList({ "4 Z99 投档库中没有该考生" }));
    // Every examinee given is marked and his baseline recomputed: unit 001's template does not
    // use the special score, unit 002's is the special score itself.
    EXPECT_EQ(examinees(),
        QStringList({ "A01|0|001| ?|01|12.5|0.0|1", "A02|1|001|01|01|~|600.0|~", "A03|3|001| ?|01|~|0.0|1",
            "A04|2|001| ?|01|~|600.0|~", "A05|0|002| ?|01|~|600.0|~", "B01|0|002| ?|01|30.0|30.0|1" }));
    // A completed write raises the process-wide DataChanged flag.
    EXPECT_TRUE(processFlags().DataChanged);
}

// Rows that cannot be taken refuse the whole import; the report names every one of them.
TEST_F(TableImportTest, RowsThatCannotBeTakenRefuseTheWholeImport)
{
    // A snapshot taken before, so that the refused imports can be shown to leave every examinee
    // untouched.
    const QStringList before = examinees();
    TTableImport import(fx.dm);
    // Row 3 has an empty number, and row 4 has 15 characters against a limit of 14. A04 and a04
    // name one examinee with different scores, so both rows are refused. Z9 is merely left alone,
    // yet A01's valid row still goes unwritten.
    const TableImportReport scores = import.ImportSpecialScores(
        table({ "KSH", "CJ" },
            { { "A01", 1.0 }, { "", 2.0 }, { "123456789012345", 3.0 }, { "A04", 4.0 }, { "a04", 5.0 }, { "Z9", 1.0 } },
            { "CJ" }),
        { "KSH", "CJ" }, false);
    EXPECT_FALSE(scores.imported);
    EXPECT_EQ(reportRows(scores.refused),
        QStringList({ "3  考生号为空", "4 123456789012345 考生号超过 14 个字符", "5 A04 同一考生出现多次且特殊成绩不同",
            "6 a04 同一考生出现多次且特殊成绩不同" }));
    EXPECT_EQ(reportRows(scores.leftAlone), QStringList({ "7 Z9 投档库中没有该考生" }));

    // A01 appears twice with different majors, so both of its rows are refused. The others exceed
    // the limits: unit over 3 characters, major over 2, reason over 2, and a 255-character remark
    // over 254.
    const TableImportReport results = import.ImportResults(
        table({ "KSH", "DW", "ZY", "YY", "BZ" },
            { { "A01", "001", "01", "", "" }, { "A04", "0001", "01", "", "" }, { "A05", "002", "011", "", "" },
                { "B01", "002", "", "123", "" }, { "A01", "001", "02", "", "" },
                { "A03", "001", "", "01", QString(255, QLatin1Char('x')) } }),
        { "KSH", "DW", "ZY", "YY", "BZ" }, false);
    EXPECT_EQ(reportRows(results.refused),
        QStringList({ "2 A01 同一考生出现多次且内容不同", "3 A04 投档单位“0001”超过 3 个字符",
            "4 A05 预录取专业“011”超过 2 个字符", "5 B01 退档原因“123”超过 2 个字符",
            "6 A01 同一考生出现多次且内容不同", "7 A03 备注超过 254 个字符" }));
    EXPECT_EQ(examinees(), before);
    // The summary counts every row of the table and how many of them were refused.
    EXPECT_TRUE(results.text().startsWith(QStringLiteral("共 6 行，其中 6 行不能导入，本次导入被取消。\n")));
}

TEST_F(TableImportTest, ResultsWriteWhatTheRulesAllowAndListTheRest)
{
    const ImportTable t = table({ "KSH", "DW", "ZY", "YY", "BZ" },
        { { "a01", "001", "01", "", "" }, { "A02", "001", "02", "", "" }, { "A03", "001", "01", "", "" },
            { "A04", "001", "09", "", "" }, { "A05", "", "", "01", "分数不够" }, { "B01", "", "?", "", "" },
            { "Z99", "001", "01", "", "" } });
    TTableImport import(fx.dm);
    // A dry run reports and writes nothing.
    const QStringList before = examinees();
    // An empty name in the mapping leaves that column unread; the kill test below relies on this
    // for its table without DW. With the dry-run switch on, nothing is imported.
    TableImportReport report = import.ImportResults(t, { "KSH", "", "ZY", "YY", "BZ" }, true);
    EXPECT_FALSE(report.imported);
    EXPECT_EQ(examinees(), before);

    report = import.ImportResults(t, { "KSH", "DW", "ZY", "YY", "BZ" }, false);
    EXPECT_TRUE(report.imported);
    // A01, A05 and B01 are written. A01 is admitted to 001/01 with a blank reason. A05 gets KSZT 2
    // with reason 01 and a blank major. B01, given major "?", keeps state 0 with a blank reason.
    // A05 and B01 get task_tag 0 where A01 gets 1.
    EXPECT_EQ(report.written, 3);
    EXPECT_EQ(reportRows(report.leftAlone),
        QStringList({ "3 A02 考生已锁定", "4 A03 考生状态为“退档已发送”", "5 A04 专业 001/09 不在计划中",
            "8 Z99 投档库中没有该考生" }));
    EXPECT_EQ(examinees(),
        QStringList({ "A01|1|001|01|  |~|600.0|1", "A02|1|001|01|01|~|600.0|~", "A03|3|001| ?|01|~|600.0|~",
            "A04|2|001| ?|01|~|600.0|~", "A05|2|002|  |01|~|600.0|0", "B01|0|002| ?|  |~|600.0|0" }));
}

// The report counts what the writer changes: an examinee in a state no import takes (a code
// of no known state) is listed, not counted, and one examinee given twice alike counts once.
TEST_F(TableImportTest, ResultsReportCountsOnlyWhatIsWritten)
{
    // C01 gets state code 9. C02 is named twice below, as 'c02' and 'C02 ', with identical
    // content.
    add("C01", "9");
    add("C02", "0");
    const ImportTable t = table({ "KSH", "DW", "ZY", "YY", "BZ" },
        { { "C01", "001", "01", "", "" }, { "c02", "001", "01", "", "" }, { "C02 ", "001", "01", "", "" } });
    TTableImport import(fx.dm);
    const TableImportReport report = import.ImportResults(t, { "KSH", "DW", "ZY", "YY", "BZ" }, false);
    EXPECT_TRUE(report.imported);
    // Only C02 is counted, once for its two alike rows; C01 is listed instead because of its
    // state.
    EXPECT_EQ(report.written, 1);
    EXPECT_TRUE(report.refused.empty());
    EXPECT_EQ(reportRows(report.leftAlone), QStringList({ "2 C01 考生状态为“9”" }));
    const QStringList rows = examinees();
    EXPECT_TRUE(rows.contains(QStringLiteral("C01|9|001| ?|01|~|600.0|~")))
        << rows.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(rows.contains(QStringLiteral("C02|1|001|01|  |~|600.0|1")))
        << rows.join(QLatin1Char('\n')).toStdString();
}

TEST_F(TableImportTest, RefusedWhileResultsAreSentOrWhenAColumnDoesNotFit)
{
    TTableImport import(fx.dm);
    const ImportTable scores = table({ "KSH", "CJ" }, { { "A01", 1.0 } }, { "CJ" });
    // While results are being uploaded, the import must throw with the not-editable text rather
    // than write.
    processFlags().UploadingTrack = true;
    try {
        (void)import.ImportSpecialScores(scores, { "KSH", "CJ" }, false);
        ADD_FAILURE() << "imported while uploading";
    } catch (const TableImportError& e) {
        EXPECT_EQ(e.message(), admin_texts::kNotEditableText);
    }
    processFlags().UploadingTrack = false;
    // The mapping itself is checked: two targets mapped to one column, or a name the table lacks,
    // throws TableImportError.
    EXPECT_THROW((void)import.ImportSpecialScores(scores, { "CJ", "CJ" }, false), TableImportError);
    EXPECT_THROW((void)import.ImportSpecialScores(scores, { "KSH", "KSH" }, false), TableImportError);
    EXPECT_THROW((void)import.ImportSpecialScores(scores, { "KSH", "NONE" }, false), TableImportError);
}

// An import killed at any of its writes leaves every examinee as before or all imported.
TEST_F(TableImportTest, AnImportKilledPartWayLeavesTheDatabaseBeforeOrComplete)
{
    // K00 to K29: odd numbers go to unit 002 with major 01, even numbers to unit 001 with major
    // 02. Each special score equals i, so K00's score is 0.
    std::vector<Cells> rows;
    for (int i = 0; i < 30; ++i) {
        const QString ksh = QStringLiteral("K%1").arg(i, 2, 10, QLatin1Char('0'));
        add(ksh.toLatin1().constData(), "0", i % 2 ? "002" : "001");
        rows.push_back({ ksh, i % 2 ? "01" : "02", "", "", double(i) });
    }
    const ImportTable t = table({ "KSH", "ZY", "YY", "BZ", "CJ" }, rows, { "CJ" });
    const QString dbPath = fx.dm.UnivConn().path();
    // The fixture's connection is closed so that the file can be copied, and so that every attempt
    // opens its own TMainDM on a clean copy.
    fx.dm.UnivConn().close();
    const SessionPaths paths = fx.university.paths;
    const QString pristine = dbPath + QStringLiteral(".pristine");
    ASSERT_TRUE(QFile::copy(dbPath, pristine));
    for (const bool scores : { true, false }) {
        bool completed = false;
        int sawBefore = 0;
        // k is the write after which the run is killed. It grows until a run finishes unkilled;
        // 200 bounds the search.
        for (int k = 1; k < 200 && !completed; ++k) {
            // The WAL and shared-memory files of a killed run are removed along with the database
            // file, so no earlier run's pages carry over.
            for (const char* suffix : { "", "-wal", "-shm" })
                QFile::remove(dbPath + QString::fromLatin1(suffix));
            ASSERT_TRUE(QFile::copy(pristine, dbPath));
            const std::optional<bool> killed = runKilledAfterWrites(k, [&] {
                TMainDM dm(paths);
                TTableImport import(dm);
                if (scores)
                    (void)import.ImportSpecialScores(t, { "KSH", "CJ" }, false);
                else
                    (void)import.ImportResults(t, { "KSH", "", "ZY", "YY", "BZ" }, false);
            });
            // The result must hold a value: true when the kill struck, false when the import ran
            // to its end.
            ASSERT_TRUE(killed) << "k=" << k;
            Database db(dbPath);
            // Special scores are detected as YXDRCJ above zero, and results as KSZT set to '1'.
            const QString column = scores ? QStringLiteral("YXDRCJ > 0") : QStringLiteral("KSZT = '1'");
            const qint64 changed
                = db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD WHERE KSH LIKE 'K%' AND ") + column)
                      .toLongLong();
            if (*killed) {
                EXPECT_EQ(changed, 0) << "k=" << k;
                ++sawBefore;
            } else {
                // Only 29 scores count, because K00's score of 0 fails the YXDRCJ > 0 test.
                EXPECT_EQ(changed, scores ? 29 : 30);
                completed = true;
            }
        }
        EXPECT_TRUE(completed);
        // At least two killed runs must have been checked, so more than one write point is
        // exercised before the run completes.
        EXPECT_GE(sawBefore, 2);
    }
}

} // namespace
} // namespace zelmar::testing
