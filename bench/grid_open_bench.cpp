// From an initialised admission database to a painted examinee grid of a 100,000-examinee
// track: the session model reads the code tables, the track's units, plan and examinees are
// loaded and ranked, the main window shows them and the grid is painted. Afterwards the grid
// is re-sorted and scrolled with the database connection closed, which shows that neither
// touches the database. Counters: "fastest_open_ms" the fastest opening (wall clock),
// "open_cpu_ms" the process's CPU time of the last one, "rss_mb" the resident size of the
// process once the grid is painted, "sort_all_selected_ms" a resort with every row selected
// (selection restored, grid painted) and "scroll_step_ms" one scroll step through the list
// with its rows painted.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen bench/grid_open_bench
#include "common/database.h"
#include "common/file_names.h"
#include "common/workspace.h"
#include "rules/parameter_templates.h"
#include "session/track_lists.h"
#include "store/examinee_tables.h"
#include "ui/kv_main_form.h"
#include "ui/lq_grid.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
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

constexpr int kScrollSteps = 50;

// CPU time of the whole process: on a busy machine it tells the work apart from the waiting.
double processCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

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

// An initialised university: the template databases and a track 1/5/1 of 100,000 examinees
// over 300 majors in 10 delivery units, written once.
struct University {
    QTemporaryDir dir;
    SessionPaths paths;

    University()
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
        paths.provincePinyin = QStringLiteral("gridbench%1").arg(QCoreApplication::applicationPid());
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
    }
};

University& university()
{
    static University u;
    return u;
}

// One whole opening per iteration, in a fresh session and window.
void BM_InitialisedDatabaseToPaintedGrid(benchmark::State& state)
{
    University& u = university();
    double rss = 0, sortMs = 0, scrollMs = 0, openMs = 0, fastestOpenMs = 1e12, openCpuMs = 0;
    int rows = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = processCpuMs();
        auto dm = std::make_unique<TMainDM>(u.paths);
        auto templates = std::make_unique<TMBDataModule>(*dm);
        auto lists = std::make_unique<TrackLists>(*dm, templates.get());
        auto form = std::make_unique<TKVMainForm>();
        form->resize(1280, 800);
        form->AttachSession(*dm, *lists);
        dm->setTrackLoader(lists.get());
        dm->ReadDMTable();
        dm->CurrentPCDM = QStringLiteral("1");
        dm->CurrentKLDM = QStringLiteral("5");
        dm->CurrentJHXZ = QStringLiteral("1");
        if (!lists->OpenTDD()) {
            state.SkipWithError("track did not open");
            return;
        }
        form->show();
        form->grab(); // paints the whole window, grid included
        openMs = double(clock.nsecsElapsed()) / 1e6;
        fastestOpenMs = std::min(fastestOpenMs, openMs);
        openCpuMs = processCpuMs() - cpuStart;
        state.SetIterationTime(openMs / 1000.0);
        rss = residentMegabytes();
        rows = form->grid()->model()->rowCount();

        state.PauseTiming();
        // Resorting and scrolling with the database closed: any access would fail.
        dm->UnivConn().close();
        int score = -1;
        for (size_t i = 0; i < lists->KVColumn.size(); ++i) {
            if (lists->KVColumn[i].Name == QLatin1String("ZYYTJZCJ"))
                score = int(i);
        }
        form->grid()->selectAll();
        clock.restart();
        form->SortByColumn(score);
        form->grid()->grab();
        sortMs = double(clock.nsecsElapsed()) / 1e6;
        QScrollBar* bar = form->grid()->verticalScrollBar();
        clock.restart();
        for (int page = 0; page < kScrollSteps; ++page) {
            bar->setValue(bar->value() + bar->maximum() / kScrollSteps);
            form->grid()->viewport()->grab(); // paints the rows now shown
        }
        scrollMs = double(clock.nsecsElapsed()) / 1e6 / kScrollSteps;
        if (int(lists->CurrentKSList.size()) != rows)
            state.SkipWithError("the list changed while sorting");
        form.reset();
        lists.reset();
        templates.reset();
        dm.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.counters["fastest_open_ms"] = fastestOpenMs;
    state.counters["open_cpu_ms"] = openCpuMs;
    state.counters["rss_mb"] = rss;
    state.counters["sort_all_selected_ms"] = sortMs;
    state.counters["scroll_step_ms"] = scrollMs;
}
BENCHMARK(BM_InitialisedDatabaseToPaintedGrid)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
