// Opening a track of 100,000 examinees over 300 majors in 10 delivery units (load, repair,
// rank), re-sorting the current list by a column, and the grid's cell texts over a screenful.
// The "rss_mb" counter is the resident size of the process after the opening.
#include "common/database.h"
#include "common/file_names.h"
#include "common/workspace.h"
#include "rules/parameter_templates.h"
#include "session/track_lists.h"
#include "store/examinee_tables.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

using namespace zelmar;

namespace {

constexpr int kExaminees = 100000;
constexpr int kUnits = 10;
constexpr int kMajorsPerUnit = 30;

double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

struct Fixture {
    QTemporaryDir dir;
    SessionPaths paths;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TMBDataModule> templates;
    std::unique_ptr<TrackLists> lists;

    Fixture()
    {
        QString programDir = zelmar::programDir();
        if (!QFile::exists(QDir(programDir).filePath(fileNames::kUnivDb)))
            programDir = QStringLiteral(ZELMAR_BENCH_PROGRAM_DIR);
        for (const QString& name : { fileNames::kUnivDb, fileNames::kUnivShareDb, fileNames::kCommonDb }) {
            if (!QFile::copy(QDir(programDir).filePath(name), dir.filePath(name)))
                throw std::runtime_error("template database missing");
            QFile::setPermissions(dir.filePath(name), QFile::ReadOwner | QFile::WriteOwner);
        }
        paths.univDb = dir.filePath(fileNames::kUnivDb);
        paths.univShareDb = dir.filePath(fileNames::kUnivShareDb);
        paths.commonDb = dir.filePath(fileNames::kCommonDb);
        paths.provincePinyin = QStringLiteral("bench%1").arg(QCoreApplication::applicationPid());
        {
            Database db(paths.univDb);
            ExamineeTableLayout layout;
            layout.scoreItemCodes = { "01", "02", "03", "04", "05", "06" };
            db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Current, layout)));
            for (const QString& s : examineeIndexStatements(ExamineeTableKind::Current))
                db.exec(s);
            db.execScript(
                QStringLiteral("INSERT INTO TD_XBDM VALUES ('1', '男'), ('2', '女');"
                               "INSERT INTO TD_MZDM VALUES ('01', '汉族'), ('02', '蒙古族');"
                               "INSERT INTO TD_ZYLBDM VALUES (1, '工学'), (2, '理学'), (3, '文学'), (4, '医学');"
                               "INSERT INTO T_KLJHXZZT (PCDM, KLDM, JHXZ, ZT) VALUES ('1', '5', '1', '1');"
                               "INSERT INTO T_TDDZDXHKD (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD, DYWZ, DYKD) "
                               "SELECT '1', '5', '1', ZDDH, iif(CAST(XH AS INTEGER) <= 40, CAST(XH AS INTEGER), -1), "
                               "QSKD1024, WZSY1024, DYKD "
                               "FROM T_TDDZDSX "
                               "WHERE rank_only <> '1';"));
            Transaction t(db);
            Statement unit(db,
                QStringLiteral("INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC, CSMBH) "
                               "VALUES ('1', '5', '1', ?1, ?2, '00000')"));
            Statement major(db,
                QStringLiteral("INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYDM, ZYMC, ZYLB, XZNX, JHZXS, "
                               "CSMBH) VALUES ('1', '5', '1', ?1, ?2, '080901', ?3, ?4, '4', ?5, '00000')"));
            for (int u = 0; u < kUnits; ++u) {
                const QString code = QStringLiteral("%1").arg(u + 1, 3, 10, QLatin1Char('0'));
                unit.reset();
                unit.bindText(1, code);
                unit.bindText(2, QStringLiteral("单位%1").arg(u + 1));
                unit.exec();
                for (int m = 0; m < kMajorsPerUnit; ++m) {
                    major.reset();
                    major.bindText(1, code);
                    major.bindText(2, QStringLiteral("%1").arg(m + 1, 2, 10, QLatin1Char('0')));
                    major.bindText(3, QStringLiteral("专业%1").arg(m + 1));
                    major.bindText(4, QString::number(m % 4 + 1));
                    major.bindInt64(5, 30);
                    major.exec();
                }
            }
            std::mt19937 random(42);
            Statement ks(db,
                QStringLiteral(
                    "INSERT INTO T_TDD (KSH, XM, XBDM, MZDM, SFZH, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT, CJ, "
                    "TDCJ, "
                    "ZYYTJZCJ, ZYYTFJCJ, TDZY, ZYHG, TJHG, ZYZYTJ, ZYTJFC, TJJLDM, BH, SDBZ, TDYYDM, "
                    "TDDWDM1, ZYDH1, TDDWDM2, ZYDH2, TDDWDM3, ZYDH3, TDDWDM4, ZYDH4, TDDWDM5, ZYDH5, TDDWDM6, ZYDH6, "
                    "GKCJX01, GKCJX02, GKCJX03) "
                    "VALUES (?1, ?2, ?3, '01', ?4, '1', '5', '1', ?5, ?5, ?6, ?7, ?8, ?8, ?8, ?9, ?10, '1', '1', '1', "
                    "'1101', '1', ?11, '0', '  ', ?5, ?12, ?5, ?13, ?5, ?14, ?5, ?15, ?5, ?16, ?5, ?17, ?18, ?19, "
                    "?20)"));
            for (int i = 0; i < kExaminees; ++i) {
                const int u = int(random() % kUnits);
                const QString unitCode = QStringLiteral("%1").arg(u + 1, 3, 10, QLatin1Char('0'));
                auto majorCode = [&]() {
                    return QStringLiteral("%1").arg(int(random() % kMajorsPerUnit) + 1, 2, 10, QLatin1Char('0'));
                };
                const int state = i % 10 == 0 ? 0 : (i % 17 == 0 ? 2 : 1);
                ks.reset();
                ks.bindText(1, QStringLiteral("24%1").arg(i, 12, 10, QLatin1Char('0')));
                ks.bindText(2, QStringLiteral("考生%1").arg(i));
                ks.bindText(3, QString::number(i % 2 + 1));
                ks.bindText(4, QStringLiteral("11010119990101%1").arg(i % 10000, 4, 10, QLatin1Char('0')));
                ks.bindText(5, unitCode);
                // Some pre-admitted examinees sit in majors that no longer exist: repaired.
                ks.bindText(6,
                    state == 0
                        ? QStringLiteral(" ?")
                        : (state == 2 ? QStringLiteral("  ") : (i % 997 == 0 ? QStringLiteral("99") : majorCode())));
                ks.bindText(7, QString::number(state));
                ks.bindDouble(8, 400 + double(random() % 3000) / 10.0);
                ks.bindDouble(9, double(random() % 150));
                ks.bindText(10, QString::number(int(random() % 6) + 1));
                ks.bindInt64(11, i / 1000 + 1);
                for (int s = 0; s < 6; ++s)
                    ks.bindText(12 + s, majorCode());
                for (int s = 0; s < 3; ++s)
                    ks.bindDouble(18 + s, double(random() % 150));
                ks.exec();
            }
            t.commit();
        }
        dm = std::make_unique<TMainDM>(paths);
        dm->ReadDMTable();
        dm->CurrentPCDM = QStringLiteral("1");
        dm->CurrentKLDM = QStringLiteral("5");
        dm->CurrentJHXZ = QStringLiteral("1");
        templates = std::make_unique<TMBDataModule>(*dm);
        lists = std::make_unique<TrackLists>(*dm, templates.get());
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_OpenTrack(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!f.lists->OpenTDD())
            state.SkipWithError("track did not open");
        benchmark::DoNotOptimize(f.lists->KsTable.data());
    }
    state.counters["examinees"] = double(f.lists->KsTable.size());
    state.counters["rss_mb"] = residentMegabytes();
    state.counters["grid_mb"] = double(f.lists->LQGridQuery.bytesUsed()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_OpenTrack)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortCurrentList(benchmark::State& state, const char* field)
{
    Fixture& f = fixture();
    if (!f.lists->IsOpen())
        f.lists->OpenTDD();
    int column = -1;
    for (size_t i = 0; i < f.lists->KVColumn.size(); ++i) {
        if (f.lists->KVColumn[i].Name == QLatin1String(field))
            column = int(i);
    }
    if (column < 0) {
        state.SkipWithError("no such column");
        return;
    }
    for (auto _ : state) {
        f.lists->SortKS(column);
        f.lists->SortKS(f.lists->KVColumn.size() > 1 ? 1 : 0); // back to the examinee number
    }
    state.counters["rows"] = double(f.lists->CurrentKSList.size());
    state.SetLabel("two sorts per iteration");
}
BENCHMARK_CAPTURE(BM_SortCurrentList, baseline, "ZYYTJZCJ")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortCurrentList, code_name, "XBDM")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortCurrentList, admitted_major, "LQZY")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortCurrentList, name, "XM")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortCurrentList, second_major, "ZYDH2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortCurrentList, number_column, "GKCJX01")->Unit(benchmark::kMillisecond);

// One screenful: 40 rows × every column, from the middle of the list.
void BM_CellTextsOfAScreen(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.lists->IsOpen())
        f.lists->OpenTDD();
    TrackLists& l = *f.lists;
    const size_t first = l.CurrentKSList.size() / 2;
    int64_t cells = 0;
    for (auto _ : state) {
        for (size_t r = first; r < first + 40; ++r) {
            for (const TKVColumnRec& c : l.KVColumn) {
                benchmark::DoNotOptimize(l.GetTddFieldStr(*l.CurrentKSList[r], c));
                ++cells;
            }
        }
    }
    state.counters["columns"] = double(l.KVColumn.size());
    // Seconds per cell.
    state.counters["per_cell"]
        = benchmark::Counter(double(cells), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CellTextsOfAScreen)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
