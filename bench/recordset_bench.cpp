// Recordset file throughput on an examinee-file sized table: 100,000 rows with the columns of
// the examinee table (codes as fixed binary UTF-16 text, texts, doubles, dates, ten score
// columns). Reports MB/s for encoding and decoding, and the memory the decoded recordset
// keeps against the file size.

#include "common/recordset.h"
#include "common/recordset_file.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

using namespace zelmar;

namespace {

constexpr int kRows = 100000;

// One column of the examinee table. The meaning of `size` depends on `kind`, and doubles and dates
// carry 0.
struct Column {
    const char* name;
    char kind; // 'T' wide text, 'B' code (binary), 'D' double, 'A' date
    int size; // characters for text, bytes for codes
};

// The examinee table's columns, in order.
const Column kColumns[] = {
    { "KSH", 'T', 14 },
    { "ZKZH", 'T', 9 },
    { "XM", 'T', 64 },
    { "XBDM", 'B', 2 },
    { "CSNY", 'A', 0 },
    { "ZZMMDM", 'B', 4 },
    { "MZDM", 'B', 4 },
    { "KSLBDM", 'B', 2 },
    { "BYLBDM", 'B', 2 },
    { "ZXDM", 'T', 9 },
    { "ZXMC", 'T', 30 },
    { "WYYZDM", 'B', 2 },
    { "HKDJ", 'T', 1 },
    { "BMDW", 'T', 4 },
    { "KSTZ", 'T', 10 },
    { "XTDW", 'B', 6 },
    { "DQDM", 'B', 12 },
    { "SFZH", 'T', 18 },
    { "JTDZ", 'T', 128 },
    { "YZBM", 'T', 6 },
    { "LXDH", 'T', 30 },
    { "HKKH", 'T', 12 },
    { "KSTC", 'T', 64 },
    { "KSJLHCF", 'T', 100 },
    { "WYKS", 'T', 1 },
    { "ZSYJ", 'T', 200 },
    { "KSLXDM", 'B', 4 },
    { "SJR", 'T', 12 },
    { "YSJZDM", 'B', 4 },
    { "WYTL", 'T', 1 },
    { "PCDM", 'B', 2 },
    { "KLDM", 'B', 2 },
    { "TDDW", 'B', 6 },
    { "JHXZ", 'B', 2 },
    { "CJ", 'D', 0 },
    { "TZCJ", 'D', 0 },
    { "TDCJ", 'D', 0 },
    { "ZGF", 'D', 0 },
    { "YXDRCJ", 'D', 0 },
    { "ZYYTJZCJ", 'D', 0 },
    { "ZYYTFJCJ", 'D', 0 },
    { "TDZY", 'T', 1 },
    { "DQTDDW", 'B', 6 },
    { "YTZY", 'B', 4 },
    { "LQZY", 'B', 4 },
    { "TDYYDM", 'B', 4 },
    { "BZ", 'T', 254 },
    { "ZYHG", 'T', 1 },
    { "TJHG", 'T', 1 },
    { "LQFS", 'B', 4 },
    { "KSZT", 'T', 1 },
    { "SDBZ", 'T', 1 },
    { "TDDWDM1", 'B', 6 },
    { "ZYDH1", 'B', 4 },
    { "TDDWDM2", 'B', 6 },
    { "ZYDH2", 'B', 4 },
    { "TDDWDM3", 'B', 6 },
    { "ZYDH3", 'B', 4 },
    { "TDDWDM4", 'B', 6 },
    { "ZYDH4", 'B', 4 },
    { "TDDWDM5", 'B', 6 },
    { "ZYDH5", 'B', 4 },
    { "TDDWDM6", 'B', 6 },
    { "ZYDH6", 'B', 4 },
    { "ZYTZ", 'T', 5 },
    { "ZYZYTJ", 'T', 1 },
    { "DXTJ", 'T', 1 },
    { "ZYTJFC", 'T', 80 },
    { "ZYSXDM1", 'B', 4 },
    { "ZYSXDM2", 'B', 4 },
    { "ZYSXDM3", 'B', 4 },
    { "ZYSXDM4", 'B', 4 },
    { "ZYSXDM5", 'B', 4 },
    { "ZYSXDM6", 'B', 4 },
    { "TJJLDM", 'B', 2 },
    { "BH", 'D', 0 },
    { "KSLSCZBZ", 'T', 1 },
    { "task_tag", 'T', 1 },
};

// Pads with spaces on the left to `chars` characters, then keeps the rightmost `chars`. For
// example, `code(7, 3)` gives "  7", and `code(42, 1)` gives "2".
QString code(int value, int chars)
{
    return QString::number(value).rightJustified(chars, u' ').right(chars);
}

// Every value comes from the row index `r` alone, so each call yields the same recordset. Fields
// follow `kColumns`, and ten score doubles are appended at the end.
Recordset buildExaminees()
{
    std::vector<FieldDef> fields;
    for (const Column& c : kColumns) {
        FieldDef f;
        f.name = QString::fromLatin1(c.name);
        f.flags = FieldFlag::Write | FieldFlag::Nullable;
        switch (c.kind) {
        case 'T':
            f.type = FieldType::WStr;
            f.maxLength = quint32(c.size);
            break;
        case 'B':
            f.type = FieldType::Bytes;
            f.maxLength = quint32(c.size);
            // With `FixedLength`, a code column holds exactly `maxLength` bytes. `size / 2` UTF-16
            // characters fill it: size 6 becomes `code(r % 97, 3)`, which is 3 characters, or 6
            // bytes.
            f.flags |= FieldFlag::FixedLength;
            break;
        case 'D':
            f.type = FieldType::Double;
            break;
        // Only 'A' reaches here, which is the single date column CSNY.
        default:
            f.type = FieldType::Date;
            break;
        }
        fields.push_back(f);
    }
    // The extra columns are named GKCJX01 to GKCJX10. Each row must push their ten values after
    // the table columns.
    for (int i = 1; i <= 10; ++i) {
        FieldDef f;
        f.name = QStringLiteral("GKCJX%1").arg(i, 2, 10, QLatin1Char('0'));
        f.type = FieldType::Double;
        f.flags = FieldFlag::Write | FieldFlag::Nullable;
        fields.push_back(f);
    }
    Recordset rs(fields);
    // The name strings differ in length and are cycled by `r % 4`.
    const QString names[]
        = { QStringLiteral("张伟"), QStringLiteral("王芳"), QStringLiteral("李娜"), QStringLiteral("欧阳晓明") };
    // One list is cleared and refilled for each row, and values are pushed in field order.
    QVariantList row;
    for (int r = 0; r < kRows; ++r) {
        row.clear();
        for (size_t c = 0; c < std::size(kColumns); ++c) {
            const Column& col = kColumns[c];
            const QString name = QString::fromLatin1(col.name);
            switch (col.kind) {
            case 'T':
                // KSH is "26" plus a 12-digit zero-padded `r`, giving 14 characters (r = 123 gives
                // "26000000000123"). BZ, KSJLHCF and KSTC are non-null on every fifth row. ZSYJ
                // and ZYTJFC are non-null on every third row, with `size / 4` characters (200
                // gives 50). Other text columns repeat the digit `r % 10` up to 6 times.
                if (name == u"KSH")
                    row << QStringLiteral("26%1").arg(r, 12, 10, QLatin1Char('0'));
                else if (name == u"XM")
                    row << names[r % 4];
                else if (name == u"JTDZ")
                    row << QStringLiteral("某省某市某区某街道%1号").arg(r % 500);
                else if (name == u"BZ" || name == u"KSJLHCF" || name == u"KSTC")
                    row << (r % 5 == 0 ? QVariant(QStringLiteral("备注 %1").arg(r)) : QVariant());
                else if (name == u"ZSYJ" || name == u"ZYTJFC")
                    row << (r % 3 == 0 ? QVariant(QString(col.size / 4, u'1')) : QVariant());
                else
                    row << QString::number(r % 10).repeated(std::min(col.size, 6));
                break;
            case 'B':
                row << code(r % 97, col.size / 2); // UTF-16LE text, blank-padded
                break;
            case 'D':
                // Null on every eleventh row. Otherwise the value lies between 400.0 and 699.9; r
                // = 1234 gives 523.4.
                row << (r % 11 == 0 ? QVariant() : QVariant(400.0 + (r % 3000) / 10.0));
                break;
            default:
                // Dates are whole doubles from 36000 to 37999.
                row << (36000.0 + r % 2000);
                break;
            }
        }
        // Score i is null when `r % 7 == i`, so scores 7 to 9 are never null. Otherwise the value
        // lies between 60 and 149.
        for (int i = 0; i < 10; ++i)
            row << (r % 7 == i ? QVariant() : QVariant(60.0 + (r + i) % 90));
        rs.appendRow(row);
    }
    rs.acceptChanges();
    return rs;
}

const QByteArray& examineeFile()
{
    // The file is built and encoded once, on first use, and shared by all four benchmarks. Each
    // benchmark calls this before its timed loop.
    static const QByteArray bytes = encodeRecordset(buildExaminees());
    return bytes;
}

size_t heapInUse()
{
    const struct mallinfo2 mi = mallinfo2();
    // glibc counts bytes in allocated heap chunks (`uordblks`) apart from `mmap`-ed blocks
    // (`hblkhd`). Large allocations land in the latter, so both are summed.
    return mi.uordblks + mi.hblkhd;
}

void BM_EncodeExaminees(benchmark::State& state)
{
    // Encoding starts from the decoded file, so every iteration encodes the same content that the
    // decode benchmark reads.
    const Recordset rs = decodeRecordset(examineeFile());
    qsizetype size = 0;
    for (auto _ : state) {
        const QByteArray bytes = encodeRecordset(rs);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    // File size in decimal megabytes, taken from the last encoding.
    state.counters["file_MB"] = double(size) / 1e6;
}
BENCHMARK(BM_EncodeExaminees)->Unit(benchmark::kMillisecond);

void BM_DecodeExaminees(benchmark::State& state)
{
    const QByteArray& bytes = examineeFile();
    for (auto _ : state) {
        Recordset rs = decodeRecordset(bytes);
        benchmark::DoNotOptimize(rs.rowCount());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_DecodeExaminees)->Unit(benchmark::kMillisecond);

// Reading every value of every row, as the table builder does.
void BM_ReadAllValues(benchmark::State& state)
{
    const Recordset rs = decodeRecordset(examineeFile());
    for (auto _ : state) {
        qsizetype nonNull = 0;
        for (qsizetype r = 0; r < rs.rowCount(); ++r) {
            for (int c = 0; c < rs.fieldCount(); ++c)
                nonNull += rs.value(r, c).isValid() ? 1 : 0;
        }
        benchmark::DoNotOptimize(nonNull);
    }
    // Items per iteration equal rows times fields.
    state.SetItemsProcessed(int64_t(state.iterations()) * rs.rowCount() * rs.fieldCount());
}
BENCHMARK(BM_ReadAllValues)->Unit(benchmark::kMillisecond)->Iterations(2);

// Heap the decoded recordset keeps, against the file size (must stay under 2x).
void BM_DecodedMemory(benchmark::State& state)
{
    const QByteArray& bytes = examineeFile();
    double ratio = 0;
    size_t kept = 0;
    for (auto _ : state) {
        // Releases free heap left by earlier benchmarks before taking the baseline.
        malloc_trim(0);
        const size_t before = heapInUse();
        auto* rs = new Recordset(decodeRecordset(bytes));
        // The file bytes were allocated before `before`, so only what the decoded recordset holds
        // is counted.
        kept = heapInUse() - before;
        // For example, 40 MB kept for a 25 MB file gives a ratio of 1.6.
        ratio = double(kept) / double(bytes.size());
        delete rs;
    }
    state.counters["file_MB"] = double(bytes.size()) / 1e6;
    state.counters["kept_MB"] = double(kept) / 1e6;
    state.counters["ratio"] = ratio;
}
// A single iteration, since the heap delta is one measurement rather than a rate.
BENCHMARK(BM_DecodedMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
