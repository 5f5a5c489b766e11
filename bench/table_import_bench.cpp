// The file imports at season size, each beside a raw baseline in the same run:
//
//   readers   a table of 100,000 rows and 10 columns (.dbf and .xlsx; an .xls sheet holds at
//             most 65,535 data rows, so that one has 65,535), listed and read into a typed
//             recordset, against the bare library pass over the same file (shapelib's string
//             attributes; libzip + the XML tokens of the parts; freexl's cell values)
//   imports   special scores and pre-admission results for 100,000 examinees (checks, merge and
//             write in one transaction) against a raw prepared UPDATE of the same rows by
//             examinee number in one transaction (setting the very values the import leaves in
//             the columns it writes); rounds alternate so both meet the same load.
//             The time of the import ends where its recomputations begin (it says so through
//             its progress), before its commit; the raw update's time likewise ends before its
//             commit, which is counted apart ("raw_<op>_commit_ms"). Both run on the database as
//             the program opens it, the change journal's triggers included.
//
// Counters: "<op>_ms" and "raw_<op>_ms" are medians of the rounds, "<op>_ratio" the median of
// the rounds' ratios; "<op>_cpu_ratio" the same by the process's CPU time. ZELMAR_BENCH_ROWS=n makes the tables and the
// track smaller. The .xls file is written with python3-xlwt (/usr/bin/python3); without it that benchmark is skipped.
#include "../tests/support/import_fixtures.h"
#include "common/database.h"
#include "common/file_names.h"
#include "common/import_source.h"
#include "common/progress_reporter.h"
#include "common/text_codepage.h"
#include "session/session_state.h"
#include "store/examinee_tables.h"
#include "support/generated_track.h"
#include "sync/table_import.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
#include <freexl.h>
#include <shapefil.h>
#include <stdexcept>
#include <zip.h>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Writes season-size inputs once: three files in Files, and in Track a seeded database with two
// import sources. It then times the program's readers and imports against bare library passes or
// SQL over the same data. Each iteration runs both sides, stores their times in vectors and gives
// the program's wall time as the manual iteration time; the counters then receive medians and
// ratios. Every import or raw run first restores the database from a pristine copy, so both sides
// start from identical rows. A positive ZELMAR_BENCH_ROWS overrides the 100,000 default; unset,
// zero, negative or non-numeric values keep it.
const int kRows = [] {
    const int n = qEnvironmentVariableIntValue("ZELMAR_BENCH_ROWS");
    return n > 0 ? n : 100000;
}();
// e.g. the default 100,000 gives 65,535, while ZELMAR_BENCH_ROWS=500 gives 500.
const int kXlsRows = std::min(kRows, 65535);

// The fixed prefix plus i zero-padded to six digits, always 14 characters, e.g. 42 gives
// 24330101000042; i above 999,999 would widen it.
QString ksh(int i)
{
    return QStringLiteral("24330101%1").arg(i, 6, 10, QLatin1Char('0'));
}

// Text in code page 936, the byte form the .dbf character fields are filled with.
QByteArray gbk(const QString& text)
{
    QByteArray out;
    encodeCodePage(text, 936, &out);
    return out;
}

// Takes the vector by value so it can sort. For an even count it returns the upper middle value,
// e.g. {1, 2, 3, 4} gives 3, and it returns 0 for an empty vector.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// CPU time of the whole process (all threads) in seconds, from POSIX clock_gettime; only the
// difference of two readings is used.
double cpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Wall seconds of one call of f, from QElapsedTimer's clock.
template<typename F> double timed(F&& f)
{
    QElapsedTimer timer;
    timer.start();
    f();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Run by Files with argv[1] as the output path and argv[2] as the data-row count. It writes a
// header row and then the same ten columns and value patterns as the .dbf and .xlsx; RQ is stored
// as a date-formatted serial number.
const char* const kXlsScript = R"(
import sys, xlwt
rows = int(sys.argv[2])
book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet("成绩")
date = xlwt.easyxf(num_format_str="YYYY-MM-DD")
names = ["KSH", "XM", "XB", "CJ", "YW", "SX", "RQ", "DW", "ZY", "BZ"]
for c, n in enumerate(names):
    sheet.write(0, c, n)
for i in range(rows):
    r = i + 1
    sheet.write(r, 0, "24330101%06d" % i)
    sheet.write(r, 1, "考生%d" % (i % 1000))
    sheet.write(r, 2, str(i % 2 + 1))
    sheet.write(r, 3, 500 + (i % 200) / 2.0)
    sheet.write(r, 4, 100 + i % 50)
    sheet.write(r, 5, 90 + i % 60)
    sheet.write(r, 6, 45474 + i % 30, date)
    sheet.write(r, 7, "%03d" % (i % 10 + 1))
    sheet.write(r, 8, "%02d" % (i % 5 + 1))
    sheet.write(r, 9, "备注%d" % (i % 7))
book.save(sys.argv[1])
)";

// The three reader inputs share one temporary directory that lives as long as the object.
// xlsProblem stays empty when the .xls was written; otherwise it holds the reason BM_XlsVsFreexl
// skips with.
struct Files {
    QTemporaryDir dir;
    QString dbf, xlsx, xls;
    QString xlsProblem;

    Files()
    {
        dbf = dir.filePath(QStringLiteral("scores.dbf"));
        DbfBuilder b;
        // dBASE field types: 'C' for character, 'N' for numeric with a decimal count, 'D' for an
        // 8-character date.
        b.field("KSH", 'C', 14).field("XM", 'C', 8).field("XB", 'C', 1).field("CJ", 'N', 6, 1);
        b.field("YW", 'N', 5, 1).field("SX", 'N', 5, 1).field("RQ", 'D', 8).field("DW", 'C', 3);
        b.field("ZY", 'C', 2).field("BZ", 'C', 20);
        b.records.reserve(size_t(kRows));
        for (int i = 0; i < kRows; ++i) {
            // Values for i = 3: CJ is 500 + 3 / 2.0 = 501.5, padded to " 501.5"; DW is 3 % 10 + 1
            // = 4, shown as "004"; ZY is 3 % 5 + 1 = 4, shown as "04".
            b.record({ ksh(i).toLatin1(), gbk(QStringLiteral("考生%1").arg(i % 1000)), QByteArray::number(i % 2 + 1),
                QByteArray::number(500 + (i % 200) / 2.0, 'f', 1).rightJustified(6), QByteArray::number(100 + i % 50),
                QByteArray::number(90 + i % 60), "20240701", QByteArray::number(i % 10 + 1).rightJustified(3, '0'),
                QByteArray::number(i % 5 + 1).rightJustified(2, '0'), gbk(QStringLiteral("备注%1").arg(i % 7)) });
        }
        if (!writeFile(dbf, b.bytes()))
            throw std::runtime_error("cannot write the .dbf");

        xlsx = dir.filePath(QStringLiteral("scores.xlsx"));
        QStringList strings;
        // The header row uses inline strings, so it adds nothing to the shared-string list.
        QByteArray rows = "<row r=\"1\">";
        const char* const names[] = { "KSH", "XM", "XB", "CJ", "YW", "SX", "RQ", "DW", "ZY", "BZ" };
        for (const char* n : names)
            rows += QByteArray("<c t=\"inlineStr\"><is><t>") + n + "</t></is></c>";
        rows += "</row>";
        // Shared-string indices 0 to 999 are the XM texts and 1000 to 1006 the BZ texts; the t="s"
        // cells of columns B and J point into them, e.g. row i = 9 gives B = 9 and J = 1002.
        for (int i = 0; i < 1000; ++i)
            strings << QStringLiteral("考生%1").arg(i);
        for (int i = 0; i < 7; ++i)
            strings << QStringLiteral("备注%1").arg(i);
        for (int i = 0; i < kRows; ++i) {
            const QByteArray r = QByteArray::number(i + 2);
            rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"inlineStr\"><is><t>" + ksh(i).toLatin1()
                + "</t></is></c><c r=\"B" + r + "\" t=\"s\"><v>" + QByteArray::number(i % 1000) + "</v></c><c r=\"C" + r
                + "\" t=\"str\"><v>" + QByteArray::number(i % 2 + 1) + "</v></c><c r=\"D" + r + "\"><v>"
                + QByteArray::number(500 + (i % 200) / 2.0) + "</v></c><c r=\"E" + r + "\"><v>"
                + QByteArray::number(100 + i % 50) + "</v></c><c r=\"F" + r + "\"><v>" + QByteArray::number(90 + i % 60)
                + "</v></c><c r=\"G" + r + "\" s=\"1\"><v>" + QByteArray::number(45474 + i % 30) + "</v></c><c r=\"H"
                + r + "\" t=\"str\"><v>" + QByteArray::number(i % 10 + 1).rightJustified(3, '0') + "</v></c><c r=\"I"
                + r + "\" t=\"str\"><v>" + QByteArray::number(i % 5 + 1).rightJustified(2, '0') + "</v></c><c r=\"J" + r
                + "\" t=\"s\"><v>" + QByteArray::number(1000 + i % 7) + "</v></c></row>";
        }
        if (!writeZip(xlsx, xlsxParts({ { QStringLiteral("成绩"), rows } }, strings, { 0, 14 })))
            throw std::runtime_error("cannot write the .xlsx");

        // Needs python3 with xlwt at /usr/bin/python3. A wait past 600,000 ms, a non-zero exit or
        // a missing file records the reason instead of throwing, so the .dbf and .xlsx benchmarks
        // still run.
        xls = dir.filePath(QStringLiteral("scores.xls"));
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-c"), QString::fromUtf8(kXlsScript), xls, QString::number(kXlsRows) });
        if (!python.waitForFinished(600000) || python.exitCode() != 0 || !QFile::exists(xls))
            xlsProblem = QStringLiteral("python3-xlwt could not write the .xls: ")
                + QString::fromUtf8(python.readAllStandardError()).trimmed();
    }
};

// Built on the first call from any reader benchmark and kept for the process, so writing the files
// is never timed.
Files& files()
{
    static Files f;
    return f;
}

// ---- readers -------------------------------------------------------------------------------

qint64 rawDbf(const QString& file)
{
    // The shapelib baseline fetches every attribute of every record as a string and sums the
    // lengths, so the result depends on each read.
    DBFHandle h = DBFOpen(QFile::encodeName(file).constData(), "rb");
    if (!h)
        throw std::runtime_error("shapelib cannot open the table");
    qint64 bytes = 0;
    const int records = DBFGetRecordCount(h), fields = DBFGetFieldCount(h);
    for (int r = 0; r < records; ++r) {
        for (int f = 0; f < fields; ++f)
            bytes += qint64(std::strlen(DBFReadStringAttribute(h, r, f)));
    }
    DBFClose(h);
    return bytes;
}

qint64 rawXlsx(const QString& file)
{
    int error = 0;
    // Streams the shared-strings part and the first worksheet out of the archive in 64 KiB chunks
    // and counts XML tokens without interpreting any cell. A missing part throws.
    zip_t* za = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &error);
    if (!za)
        throw std::runtime_error("libzip cannot open the workbook");
    qint64 tokens = 0;
    for (const char* part : { "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml" }) {
        zip_file_t* f = zip_fopen(za, part, 0);
        if (!f)
            throw std::runtime_error("part missing");
        QXmlStreamReader xml;
        char buffer[65536];
        for (;;) {
            const zip_int64_t n = zip_fread(f, buffer, sizeof buffer);
            if (n <= 0)
                break;
            xml.addData(QByteArray(buffer, int(n)));
            // When the buffered data runs out mid-document, readNext returns Invalid, which ends
            // this inner loop until the next chunk is added.
            while (xml.readNext() != QXmlStreamReader::Invalid)
                ++tokens;
        }
        zip_fclose(f);
    }
    // Closes the read-only archive without writing anything.
    zip_discard(za);
    return tokens;
}

// The freexl baseline selects sheet 0 and requests every cell within the reported dimensions,
// counting cells that are not null.
qint64 rawXls(const QString& file)
{
    const void* h = nullptr;
    if (freexl_open(QFile::encodeName(file).constData(), &h) != FREEXL_OK)
        throw std::runtime_error("freexl cannot open the workbook");
    freexl_select_active_worksheet(h, 0);
    unsigned int rows = 0;
    unsigned short columns = 0;
    freexl_worksheet_dimensions(h, &rows, &columns);
    qint64 cells = 0;
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(h, r, c, &v) == FREEXL_OK && v.type != FREEXL_CELL_NULL)
                ++cells;
        }
    }
    freexl_close(h);
    return cells;
}

void readerVsRaw(benchmark::State& state, TExpImpFileType kind, const char* name)
{
    Files& f = files();
    const QString file = kind == TExpImpFileType::eiftDBF ? f.dbf : kind == TExpImpFileType::eiftXLS ? f.xls : f.xlsx;
    // A failed .xls write turns into a skip before any timing.
    if (kind == TExpImpFileType::eiftXLS && !f.xlsProblem.isEmpty()) {
        state.SkipWithError(f.xlsProblem.toUtf8().constData());
        return;
    }
    std::vector<double> tables, mine, mineCpu, raw, ratios;
    qsizetype rows = 0;
    try {
        for (auto _ : state) {
            QStringList names;
            // Listing the tables is timed on its own into tables_ms; the first listed name, or an
            // empty string if none, then selects the table readImportTable reads.
            tables.push_back(timed([&] { names = importTables(file); }) * 1000);
            ImportSource source = importSourceForFile(file);
            source.table = names.value(0);
            double a = 0;
            // The CPU reading brackets only readImportTable, so mineCpu excludes both the listing
            // and the raw pass.
            const double cpu = cpuSeconds();
            a = timed([&] { rows = readImportTable(source).rows.rowCount(); });
            mineCpu.push_back((cpuSeconds() - cpu) * 1000);
            // DoNotOptimize keeps the baseline's result in use, so the call cannot be dropped.
            const double b = timed([&] {
                benchmark::DoNotOptimize(kind == TExpImpFileType::eiftDBF ? rawDbf(file)
                        : kind == TExpImpFileType::eiftXLS                ? rawXls(file)
                                                                          : rawXlsx(file));
            });
            // With UseManualTime, only the program's read time becomes the benchmark's own time;
            // the listing and the raw pass reach only the counters.
            state.SetIterationTime(a);
            mine.push_back(a * 1000);
            raw.push_back(b * 1000);
            // e.g. a 0.9 s read against a 0.3 s raw pass gives a ratio of 3.0; the counter reports
            // the median of these ratios, not the ratio of the medians.
            ratios.push_back(a / b);
        }
    } catch (const ImportFormatError& e) {
        // Format errors carry a message and a detail, and both go into the skip text.
        state.SkipWithError((e.message() + QLatin1Char(' ') + e.detail()).toUtf8().constData());
        return;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // rows is the count from the last iteration.
    state.counters["rows"] = double(rows);
    state.counters["tables_ms"] = median(tables);
    state.counters[std::string(name) + "_ms"] = median(mine);
    state.counters[std::string(name) + "_cpu_ms"] = median(mineCpu);
    state.counters[std::string("raw_") + name + "_ms"] = median(raw);
    state.counters[std::string(name) + "_ratio"] = median(ratios);
}

void BM_DbfVsShapelib(benchmark::State& state)
{
    readerVsRaw(state, TExpImpFileType::eiftDBF, "dbf");
}
void BM_XlsVsFreexl(benchmark::State& state)
{
    readerVsRaw(state, TExpImpFileType::eiftXLS, "xls");
}
void BM_XlsxVsXmlTokens(benchmark::State& state)
{
    readerVsRaw(state, TExpImpFileType::eiftXLSX, "xlsx");
}

// ---- imports -------------------------------------------------------------------------------

const ResultMapping kResultMapping { "KSH", "DQTDDW", "LQZY", "TDYYDM", "BZ" };
// The columns the results import writes.
const QStringList kResultColumns = { "DQTDDW", "TJHG", "LQZY", "TDYYDM", "BZ", "KSZT", "task_tag", "ZYHG", "ZYYTFJCJ" };

// Seeds a copy of the template databases with kRows rows in T_TDD and saves that state as
// pristine.mdb. It builds both import sources in reverse key order, then runs one real results
// import and records what it left, so the raw update can write identical values.
struct Track {
    QTemporaryDir dir;
    SessionPaths paths;
    QString pristine;
    ImportTable scores, results;
    // What the results import leaves in the columns it writes, per source row: the raw update
    // writes exactly these values, so both change the same bytes of the same rows.
    std::vector<QVariantList> resultValues;

    Track()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("importbench"));
        {
            Database db(paths.univDb);
            Transaction t(db);
            // TD_TDYYDM gets code '01', which every 17th results row uses. The T_KLJHXZZT row
            // matches the PCDM, KLDM and JHXZ of every inserted T_TDD row.
            db.execScript(QStringLiteral("INSERT INTO TD_TDYYDM VALUES ('01', '分数不够');"
                                         "INSERT INTO T_KLJHXZZT (PCDM, KLDM, JHXZ, ZT) VALUES ('1', '5', '1', '1');"));
            bench::createExamineeTables(db, ExamineeTableLayout(), { ExamineeTableKind::Current });
            bench::insertSmallPlan(db);
            Statement add(db,
                QStringLiteral("INSERT INTO T_TDD (KSH, XM, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT, TDYYDM, BZ, "
                               "SDBZ, ZYHG, TJHG, task_tag, ZYYTJZCJ, TDZY) "
                               "VALUES (?1, '某某某', '1', '5', '1', ?2, ?2, ' ?', '0', '  ', '', '0', '1', '1', '0', "
                               "600, '1')"));
            // Every row gets the same fixed columns except KSH and the unit, which ?2 puts in both
            // TDDW and DQTDDW, e.g. i = 23 gives '004'.
            for (int i = 0; i < kRows; ++i) {
                add.bindText(1, ksh(i));
                add.bindText(2, QStringLiteral("%1").arg(i % 10 + 1, 3, 10, QLatin1Char('0')));
                add.exec();
            }
            t.commit();
        }
        pristine = dir.filePath(QStringLiteral("pristine.mdb"));
        // Copies the seeded database to pristine.mdb; every later run copies it back, so pristine
        // must stay untouched.
        bench::replaceFile(paths.univDb, pristine);

        // The sources in an order other than the examinee numbers'.
        scores.rows = Recordset({ makeField(QStringLiteral("KSH"), FieldType::WStr, 14, FieldFlag::Write),
            makeField(QStringLiteral("YXDRCJ"), FieldType::Double, 0, FieldFlag::Write) });
        std::vector<FieldDef> text;
        for (const char* n : { "KSH", "DQTDDW", "LQZY", "TDYYDM", "BZ" })
            text.push_back(makeField(QString::fromLatin1(n), FieldType::WStr, 0, FieldFlag::Write));
        results.rows = Recordset(text);
        for (int k = 0; k < kRows; ++k) {
            // k counts forward while i counts backward, so source row k holds index kRows - 1 - k,
            // e.g. with 100,000 rows, row 0 holds 99,999. fileRows stores k + 2, the sheet row of
            // a header-first file.
            const int i = kRows - 1 - k;
            scores.rows.appendRow({ ksh(i), double(i % 40) });
            scores.fileRows.push_back(k + 2);
            const QString unit = QStringLiteral("%1").arg(i % 10 + 1, 3, 10, QLatin1Char('0'));
            // Indices divisible by 17 get reason code '01' and its text with an empty LQZY, e.g. i
            // = 34. The others get LQZY from 01 to 05, e.g. i = 35 gives 35 % 5 + 1 = 1, shown as
            // "01", with empty reason columns.
            if (i % 17 == 0)
                results.rows.appendRow({ ksh(i), unit, QString(), QStringLiteral("01"), QStringLiteral("分数不够") });
            else
                results.rows.appendRow({ ksh(i), unit, QStringLiteral("%1").arg(i % 5 + 1, 2, 10, QLatin1Char('0')),
                    QString(), QString() });
            results.fileRows.push_back(k + 2);
        }

        // One real import on a fresh copy; the kResultColumns values are then read back in source
        // order, so resultValues[r] lines up with results.rows row r.
        bench::replaceFile(pristine, paths.univDb);
        TMainDM dm(paths);
        TTableImport(dm).ImportResults(results, kResultMapping, false);
        Statement st(dm.UnivConn(),
            QStringLiteral("SELECT %1 FROM T_TDD WHERE KSH = ?1").arg(kResultColumns.join(QStringLiteral(", "))));
        for (qsizetype r = 0; r < results.rows.rowCount(); ++r) {
            st.bindText(1, results.rows.value(r, 0).toString());
            // Every source row must have a T_TDD row after the import; otherwise Track
            // construction throws.
            if (!st.step())
                throw std::runtime_error("an imported examinee is missing");
            QVariantList values;
            for (int c = 0; c < int(kResultColumns.size()); ++c)
                values << st.value(c);
            resultValues.push_back(values);
            st.reset();
        }
    }
};

Track& track()
{
    static Track t;
    return t;
}

// Wall and CPU seconds of one timed part.
struct Spent {
    double wall = 0, cpu = 0;
};

// Notes the moment the import starts its recomputations: the first step whose text names
// them.
class RecomputationMark : public ProgressReporter {
public:
    // Keeps a reference to the caller's running clock, so the clock must outlive the reporter, as
    // it does in runImport.
    explicit RecomputationMark(const QElapsedTimer& clock, double cpuStart)
        : m_clock(clock)
        , m_cpuStart(cpuStart)
    {
    }
    void ShowProgress(const QString&, const QString& text, int, int, int) override
    {
        // Only the first matching step is recorded; later steps with the same prefix leave m_spent
        // as it was.
        if (m_marked || !text.startsWith(QStringLiteral("正在更新考生的")))
            return;
        m_marked = true;
        m_spent = { double(m_clock.nsecsElapsed()) / 1e9, cpuSeconds() - m_cpuStart };
    }
    bool marked() const { return m_marked; }
    Spent spent() const { return m_spent; }

private:
    const QElapsedTimer& m_clock;
    double m_cpuStart;
    bool m_marked = false;
    Spent m_spent;
};

Spent runImport(Track& t, bool results)
{
    // The database is opened before the clock starts, so opening is not timed; everything from
    // constructing TTableImport to the recomputation mark is.
    bench::replaceFile(t.pristine, t.paths.univDb);
    TMainDM dm(t.paths);
    QElapsedTimer clock;
    clock.start();
    RecomputationMark mark(clock, cpuSeconds());
    TTableImport import(dm, mark);
    const TableImportReport report = results ? import.ImportResults(t.results, kResultMapping, false)
                                             : import.ImportSpecialScores(t.scores, SpecialScoreMapping(), false);
    // A run that reports nothing imported, writes other than kRows rows or never reaches the
    // recomputation step throws, and importVsRaw turns that into a skip.
    if (!report.imported || report.written != kRows || !mark.marked())
        throw std::runtime_error("the import did not take every row");
    return mark.spent();
}

// The raw update up to its commit, and the commit.
std::pair<Spent, double> runRaw(Track& t, bool results)
{
    // Restored from the same pristine copy as the import, so both sides update identical starting
    // rows.
    bench::replaceFile(t.pristine, t.paths.univDb);
    // Opened as the program opens it, so the raw update meets the same change-journal triggers
    // as the import.
    TMainDM dm(t.paths);
    Database& db = dm.UnivConn();
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = cpuSeconds();
    Spent spent;
    double commit = 0;
    {
        Transaction transaction(db);
        if (results) {
            QStringList sets;
            for (int c = 0; c < int(kResultColumns.size()); ++c)
                sets << QStringLiteral("%1 = ?%2").arg(kResultColumns[c]).arg(c + 1);
            const int kshParameter = int(kResultColumns.size()) + 1;
            Statement st(db,
                QStringLiteral("UPDATE T_TDD SET %1 WHERE KSH = ?%2")
                    .arg(sets.join(QStringLiteral(", ")))
                    .arg(kshParameter));
            for (qsizetype r = 0; r < t.results.rows.rowCount(); ++r) {
                const QVariantList& values = t.resultValues[size_t(r)];
                // Binds the values the reference import left, in kResultColumns order, row by row
                // in source order.
                for (int c = 0; c < int(values.size()); ++c)
                    st.bind(c + 1, values[c]);
                st.bindText(kshParameter, t.results.rows.value(r, 0).toString());
                st.exec();
            }
        } else {
            // Sets the score from column 1 of the scores source and task_tag to '1', matching the
            // row by KSH from column 0.
            Statement st(db, QStringLiteral("UPDATE T_TDD SET YXDRCJ = ?1, task_tag = '1' WHERE KSH = ?2"));
            for (qsizetype r = 0; r < t.scores.rows.rowCount(); ++r) {
                st.bindDouble(1, t.scores.rows.value(r, 1).toDouble());
                st.bindText(2, t.scores.rows.value(r, 0).toString());
                st.exec();
            }
        }
        // Measured before the commit, to match the import's cut at its recomputation mark; the
        // commit is timed separately into its own counter.
        spent = { double(clock.nsecsElapsed()) / 1e9, cpuSeconds() - cpuStart };
        commit = timed([&] { transaction.commit(); });
    }
    return { spent, commit };
}

void importVsRaw(benchmark::State& state, bool results, const char* name)
{
    std::vector<double> mine, raw, commits, ratios, cpuRatios;
    int round = 0;
    try {
        Track& t = track();
        for (auto _ : state) {
            Spent a;
            std::pair<Spent, double> b;
            // Round 0 runs import then raw, round 1 raw then import, and so on.
            if (round++ % 2 == 0) {
                a = runImport(t, results);
                b = runRaw(t, results);
            } else {
                b = runRaw(t, results);
                a = runImport(t, results);
            }
            // The benchmark's own time is the import's time up to its mark; the raw times and
            // ratios go only into the counters.
            state.SetIterationTime(a.wall);
            mine.push_back(a.wall * 1000);
            raw.push_back(b.first.wall * 1000);
            commits.push_back(b.second * 1000);
            ratios.push_back(a.wall / b.first.wall);
            // The CPU ratio compares process CPU seconds over the same two windows as the wall
            // ratio.
            cpuRatios.push_back(a.cpu / b.first.cpu);
        }
    } catch (const std::exception& e) {
        // Any failure, including one while Track is first built, skips this benchmark with
        // errorText's message.
        state.SkipWithError(errorText(e).toUtf8().constData());
        return;
    }
    const std::string op(name);
    state.counters["examinees"] = kRows;
    state.counters[op + "_ms"] = median(mine);
    state.counters["raw_" + op + "_ms"] = median(raw);
    state.counters["raw_" + op + "_commit_ms"] = median(commits);
    state.counters[op + "_ratio"] = median(ratios);
    state.counters[op + "_cpu_ratio"] = median(cpuRatios);
}

void BM_SpecialScoresVsRawUpdate(benchmark::State& state)
{
    importVsRaw(state, false, "scores");
}
void BM_ResultsVsRawUpdate(benchmark::State& state)
{
    importVsRaw(state, true, "results");
}

} // namespace

// Iteration counts are fixed; UseManualTime makes each reported time come from SetIterationTime,
// that is, the program's side only.
BENCHMARK(BM_DbfVsShapelib)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_XlsVsFreexl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_XlsxVsXmlTokens)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_SpecialScoresVsRawUpdate)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_ResultsVsRawUpdate)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
