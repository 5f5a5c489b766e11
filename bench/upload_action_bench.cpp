// "发送预录取结果" from the click to the office's acceptance, for an open track of 100,000
// examinees over 300 majors in 10 delivery units: the checks and questions (answered yes), the
// return-limit request, the identity check (answered at once), the upload table, the package,
// the link reading the package as it sends it, and — in the second figure — the completion
// once the office accepted (state changes, the track reopened). The office answers at once,
// so the figures are the workstation's own work: wall time, and the process's CPU time (both
// threads) which a loaded machine does not inflate.
#include "../tests/sync/fake_relvox.h"
#include "common/database.h"
#include "common/workspace.h"
#include "session/parameter_templates.h"
#include "session/session_state.h"
#include "session/track_lists.h"
#include "support/bench_clock.h"
#include "support/generated_track.h"
#include "sync/query_chain.h"
#include "sync/task/main_thread_dispatcher.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <stdexcept>

using namespace zelmar;

namespace {

constexpr int kExaminees = 100000;

using Clock = std::chrono::steady_clock;
using bench::processCpuMs;

// The office accepts at once; the link reads the package as it would to send it.
class AcceptingOffice : public testing::FakeRelvox {
public:
    Status UpLoadResult(
        Handle h, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file) override
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return relvox::kErrLocalFile;
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(&f);
        accepted = Clock::now();
        acceptedCpu = processCpuMs();
        return FakeRelvox::UpLoadResult(h, pcdm, kldm, jhxz, file);
    }
    Clock::time_point accepted;
    double acceptedCpu = 0;
};

class YesPrompter : public MessagePrompter {
public:
    void showMessage(const QString& caption, const QString& text, MessageIcon) override { last = caption + text; }
    bool confirm(const QString&, const QString&, MessageIcon) override { return true; }
    QString last;
};

struct Fixture {
    QTemporaryDir dir;
    SessionPaths paths;
    QString uploadDir;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TMBDataModule> templates;
    std::unique_ptr<TrackLists> lists;
    ManualDispatcher dispatcher;
    AcceptingOffice office;
    YesPrompter prompter;
    NetworkFlags flags;
    std::unique_ptr<TAdminBgTaskThread> thread;
    std::unique_ptr<TNetWorkDM> net;

    Fixture()
    {
        paths = bench::copyTemplateDatabases(dir, QStringLiteral("uploadaction"));
        bench::writeGeneratedTrack(paths, kExaminees);
        uploadDir = dir.filePath(QStringLiteral("Upload"));
        QDir().mkpath(uploadDir);
        dm = std::make_unique<TMainDM>(paths);
        dm->ReadDMTable();
        templates = std::make_unique<TMBDataModule>(*dm);
        if (templates->SetTJDMRec()) // true on failure
            throw std::runtime_error("the condition catalogue of the bench fixture could not be read");
        lists = std::make_unique<TrackLists>(*dm, templates.get());
        dm->setTrackLoader(lists.get());
        dm->CurrentPCDM = QStringLiteral("1");
        dm->ChangeCurrTDDKlJhxz(QStringLiteral("5"), QStringLiteral("1"));
        if (!dm->TrackIsOpen)
            throw std::runtime_error("the track did not open");

        BgTaskEnvironment env;
        env.link = &office;
        env.flags = &flags;
        env.prompter = &prompter;
        thread = std::make_unique<TAdminBgTaskThread>(dispatcher, env);
        thread->Start();
        flags.Online = true;
        NetWorkEnvironment netEnv;
        netEnv.main = dm.get();
        netEnv.thread = thread.get();
        netEnv.flags = &flags;
        netEnv.prompter = &prompter;
        netEnv.uploadDir = uploadDir;
        netEnv.checkPassWord = [] { return true; };
        net = std::make_unique<TNetWorkDM>(netEnv);
    }

    ~Fixture() { thread->Terminate(); }

    // Back to a track in state "1" with its returns unsent.
    void reset()
    {
        Database& db = dm->UnivConn();
        Transaction t(db);
        db.exec(QStringLiteral("UPDATE T_KLJHXZZT SET ZT = '1'"));
        db.exec(QStringLiteral("UPDATE T_TDD SET KSZT = '2' WHERE KSZT = '3'"));
        t.commit();
        for (const QString& f : QDir(uploadDir).entryList(QDir::Files))
            QFile::remove(QDir(uploadDir).filePath(f));
        dm->ReadCurrentZT();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_UploadClickToAcceptance(benchmark::State& state)
{
    Fixture& f = fixture();
    double toAcceptance = 0, toDone = 0, cpuToAcceptance = 0, cpuToDone = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.reset();
        bool finished = false, ok = false;
        const QMetaObject::Connection c = QObject::connect(f.net.get(), &TNetWorkDM::uploadFinished, [&](bool result) {
            finished = true;
            ok = result;
        });
        state.ResumeTiming();
        const Clock::time_point click = Clock::now();
        const double clickCpu = processCpuMs();
        f.net->UpLoadLQJG();
        f.dispatcher.pumpUntil([&] { return finished; }, std::chrono::minutes(2));
        const Clock::time_point done = Clock::now();
        const double doneCpu = processCpuMs();
        state.PauseTiming();
        QObject::disconnect(c);
        if (!ok)
            state.SkipWithError(qPrintable(QStringLiteral("upload failed: ") + f.prompter.last));
        toAcceptance += std::chrono::duration<double, std::milli>(f.office.accepted - click).count();
        toDone += std::chrono::duration<double, std::milli>(done - click).count();
        cpuToAcceptance += f.office.acceptedCpu - clickCpu;
        cpuToDone += doneCpu - clickCpu;
        state.ResumeTiming();
    }
    state.counters["to_acceptance_ms"] = toAcceptance / double(state.iterations());
    state.counters["to_done_ms"] = toDone / double(state.iterations());
    state.counters["cpu_to_acceptance_ms"] = cpuToAcceptance / double(state.iterations());
    state.counters["cpu_to_done_ms"] = cpuToDone / double(state.iterations());
}
BENCHMARK(BM_UploadClickToAcceptance)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
