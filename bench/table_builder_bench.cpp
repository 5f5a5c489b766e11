// Table builder against a plain prepared insert of the same rows in one transaction: the
// builder's extra work (pairing by name, code padding, width checks, refusal handling) must stay
// within 1.5x of the plain insert.
//
//   ninja -C build table_builder_bench && build/bench/table_builder_bench
#include "common/column_types.h"
#include "common/database.h"
#include "common/table_builder.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace zelmar;

namespace {

// Times two ways of loading the same generated rows into a fresh SQLite table: a hand-built CREATE
// TABLE followed by one prepared INSERT bound column by column in one transaction, and a single
// BuildTable call. Both benchmarks share one recordset, built lazily by examinees() and kept in a
// static, and each iteration gets its own database file from freshDatabase. In the plain path the
// schema is created while timing is paused, whereas everything BuildTable does is timed. Items
// processed are rows, so both report rows per second. kRows sets the row count for every iteration
// of both.
constexpr int kRows = 100000;

// Examinee-like columns: texts, codes of 1 to 6 characters and scores.
std::vector<FieldDef> examineeFields()
{
    // The lambdas append to f in call order, so a field's position here is its column index in the
    // recordset; KSH comes first, which the c == 0 branch of the row generator and PRIMARY KEY
    // (KSH) both rely on.
    std::vector<FieldDef> f;
    auto text = [&](const char* n, quint32 w) {
        f.push_back(makeField(n, FieldType::WStr, w, FieldFlag::Write | FieldFlag::Nullable));
    };
    auto code = [&](const QString& n, quint32 bytes) {
        f.push_back(makeField(n, FieldType::Bytes, bytes, FieldFlag::Write | FieldFlag::Nullable));
    };
    auto num = [&](const QString& n) {
        f.push_back(
            makeField(n, FieldType::Double, 8, FieldFlag::Write | FieldFlag::FixedLength | FieldFlag::Nullable));
    };
    text("KSH", 14);
    text("ZKZH", 9);
    text("XM", 64);
    code("XBDM", 2);
    code("ZZMMDM", 4);
    code("MZDM", 4);
    text("ZXMC", 30);
    code("XTDW", 6);
    code("DQDM", 12);
    text("SFZH", 18);
    text("JTDZ", 128);
    text("LXDH", 30);
    code("PCDM", 2);
    code("KLDM", 2);
    code("TDDW", 6);
    code("JHXZ", 2);
    num("CJ");
    num("TDCJ");
    num("ZGF");
    text("TDZY", 1);
    // Six interleaved pairs, e.g. TDDWDM1 (6 bytes) then ZYDH1 (4 bytes), up to TDDWDM6 and ZYDH6.
    for (int i = 1; i <= 6; ++i) {
        code(QStringLiteral("TDDWDM%1").arg(i), 6);
        code(QStringLiteral("ZYDH%1").arg(i), 4);
    }
    text("ZYTZ", 5);
    text("ZYZYTJ", 1);
    num("BH");
    // Zero-padded to two digits, so the names run GKCJX01 to GKCJX10.
    for (int i = 1; i <= 10; ++i)
        num(QStringLiteral("GKCJX%1").arg(i, 2, 10, QLatin1Char('0')));
    return f;
}

// Raw UTF-16 code units in host byte order with no terminator, two bytes per QChar, so a Bytes
// field of maxLength bytes holds maxLength / 2 characters.
QByteArray utf16(const QString& s)
{
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

const Recordset& examinees()
{
    // Built once on the first call and shared by both benchmarks, so row generation falls outside
    // every timed loop.
    static const Recordset rs = [] {
        Recordset r(examineeFields());
        const auto& fields = r.fields();
        for (int row = 0; row < kRows; ++row) {
            const qsizetype i = r.appendRow();
            for (int c = 0; c < int(fields.size()); ++c) {
                const FieldDef& f = fields[size_t(c)];
                // Doubles run 400.5 to 699.5, e.g. row 1 at column 16 (CJ): (7 + 16) % 300 = 23,
                // giving 423.5. Bytes fields get a number right-justified and truncated to
                // maxLength / 2 characters, e.g. XBDM (column 3, 1 char) at row 20: 23 becomes
                // "2". Column 0 gets a 14-character value unique per row, as the primary key
                // needs. Other texts are cut to maxLength, so TDZY keeps one character.
                if (f.type == FieldType::Double)
                    r.setValue(i, c, 400.0 + (row * 7 + c) % 300 + 0.5);
                else if (f.type == FieldType::Bytes)
                    r.setValue(i, c,
                        utf16(QString::number((row + c) % 97)
                                  .rightJustified(int(f.maxLength / 2), QLatin1Char(' '), true)));
                else if (c == 0)
                    r.setValue(i, c, QStringLiteral("12110101%1").arg(row, 6, 10, QLatin1Char('0')));
                else
                    r.setValue(i, c, QStringLiteral("文本%1").arg(row % 1000).left(int(f.maxLength)));
            }
        }
        return r;
    }();
    return rs;
}

// Each call yields a separate file b<n>.db, opened and closed through the SQLite C API before the
// path is wrapped in Database.
Database freshDatabase(const QTemporaryDir& dir, int n)
{
    const QString path = dir.filePath(QStringLiteral("b%1.db").arg(n));
    sqlite3* raw = nullptr;
    sqlite3_open(path.toUtf8().constData(), &raw);
    sqlite3_close(raw);
    return Database(path);
}

void BM_PlainPreparedInsert(benchmark::State& state)
{
    const Recordset& rs = examinees();
    QTemporaryDir dir;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Database db = freshDatabase(dir, n++);
        QStringList cols, marks;
        for (const FieldDef& f : rs.fields()) {
            // Column names are quoted, and declaredTypeForField supplies the declared SQL type for
            // each field.
            cols << QStringLiteral("\"%1\" %2").arg(f.name, declaredTypeForField(f));
            marks << QStringLiteral("?");
        }
        db.execScript(QStringLiteral("CREATE TABLE T (%1, PRIMARY KEY (KSH))").arg(cols.join(',')));
        state.ResumeTiming();
        // The transaction, the statement preparation, every bind and exec, and the final commit
        // are all inside the timed region.
        Transaction t(db);
        Statement insert(db, QStringLiteral("INSERT INTO T VALUES (%1)").arg(marks.join(',')));
        const int columns = rs.fieldCount();
        for (qsizetype row = 0; row < rs.rowCount(); ++row) {
            // SQLite parameters are 1-based, hence c + 1.
            for (int c = 0; c < columns; ++c)
                insert.bind(c + 1, rs.value(row, c));
            insert.exec();
        }
        t.commit();
    }
    // Each iteration inserts every row, so items equal iterations times rowCount.
    state.SetItemsProcessed(state.iterations() * rs.rowCount());
}

void BM_BuildTable(benchmark::State& state)
{
    // A copy of the shared recordset, taken once before the loop so the copy is not timed.
    Recordset rs = examinees();
    QTemporaryDir dir;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Database db = freshDatabase(dir, 1000 + n++);
        state.ResumeTiming();
        // KSH is given as the key column, matching the PRIMARY KEY of the plain path, and progress
        // goes to silentProgress().
        BuildTable(rs, db, QStringLiteral("T"), silentProgress(), 0, QStringLiteral("KSH"));
    }
    state.SetItemsProcessed(state.iterations() * rs.rowCount());
}

} // namespace

// Fixed at three iterations each, so each result averages three full loads of kRows rows.
BENCHMARK(BM_PlainPreparedInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildTable)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
