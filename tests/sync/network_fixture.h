/*
 * Builds one initialised university with its main and import data modules, a background task
 * thread driven by a manual dispatcher, and an office link that copies prepared packages per
 * track. Tests arrange track rows with setState and openTrack, call module() to get a network data
 * module over these shared pieces, start work, then call settle() and inspect stateRow, the link's
 * calls and the recording UI. PackageOffice lets the base fake decide each status first and
 * touches files only when that status is kOk. The destructor drops the module before the thread it
 * runs on.
 */
#pragma once

// A university initialised from the stand-in office's library, its session, the task thread
// with a manual dispatcher and the network data module over an office link that hands out
// real packages per track: what the query chain, repair and upload tests share.

#include "../store/import_fixture.h"
#include "fake_relvox.h"
#include "scripted_prompter.h"
#include "session/session_state.h"
#include "store/examinee_import.h"
#include "sync/query_chain.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"

#include <QFile>

#include <chrono>
#include <deque>
#include <map>

namespace zelmar::testing {

// Records the busy window, the messages, the questions and the progress window.
struct RecordingUi : BusyIndicator, ScriptedPrompter, ProgressReporter {
    QStringList anims; // titles shown
    int progressShown = 0;
    bool progressVisible = false;

    // Title and text are joined with '|' into one string, so a test can match a caption and the
    // start or end of its text in a single entry.
    void ShowAnim(const QString& title, const QString& text) override { anims << title + QLatin1Char('|') + text; }
    void StopAnim() override { }
    void ShowProgress(const QString&, const QString&, int, int, int) override
    {
        ++progressShown;
        progressVisible = true;
    }
    void UpdateProgressTrans() override { }
    void HideProgress() override { progressVisible = false; }
};

// An office link whose file operations copy prepared packages, per track (PCDM+KLDM+JHXZ);
// a track without a package gets status 1. Statuses scripted on the base still come first.
class PackageOffice : public FakeRelvox {
public:
    QString batch = QStringLiteral("1");
    std::map<QString, QString> files, opinions, rosters, repairFiles, repairResults, limits;

    Status RequestPCDM(Handle h, QString* pcdm) override
    {
        // The scripted status is returned unchanged, but the batch is written on success and
        // failure alike, so the batch a test sets is seen whatever status it scripts.
        const Status s = FakeRelvox::RequestPCDM(h, pcdm);
        *pcdm = batch;
        return s;
    }
    Status RequestData(
        Handle h, const QString& p, const QString& k, const QString& j, const QString& file, qint32 lastNumber) override
    {
        const Status s = FakeRelvox::RequestData(h, p, k, j, file, lastNumber);
        // A lastNumber of -1 selects the repair packages, any other value the chain's files; a
        // failing scripted status returns before any copy, so no file appears.
        return s != relvox::kOk ? s : deliver(lastNumber == -1 ? repairFiles : files, p + k + j, file);
    }
    Status RequestRemoteResult(
        Handle h, const QString& p, const QString& k, const QString& j, const QString& file) override
    {
        const Status s = FakeRelvox::RequestRemoteResult(h, p, k, j, file);
        return s != relvox::kOk ? s : deliver(repairResults, p + k + j, file);
    }
    Status RequestUnivReturn(
        Handle h, const QString& p, const QString& k, const QString& j, const QString& file) override
    {
        const Status s = FakeRelvox::RequestUnivReturn(h, p, k, j, file);
        return s != relvox::kOk ? s : deliver(opinions, p + k + j, file);
    }
    Status RequestStudentList(
        Handle h, const QString& p, const QString& k, const QString& j, const QString& file) override
    {
        const Status s = FakeRelvox::RequestStudentList(h, p, k, j, file);
        return s != relvox::kOk ? s : deliver(rosters, p + k + j, file);
    }
    Status RequestTDZYXZ(Handle h, const QString& p, const QString& k, const QString& j, QString* limit) override
    {
        const Status s = FakeRelvox::RequestTDZYXZ(h, p, k, j, limit);
        // A track without an entry gets "0"; the limit is written even when the scripted status
        // fails, so ignoring it then is up to the caller.
        const auto it = limits.find(p + k + j);
        *limit = it == limits.end() ? QStringLiteral("0") : it->second;
        return s;
    }

    // Mail: the package the next RequestMessage copies (none: status 1), the times asked
    // after, and a copy of each package sent (in keepDir).
    QString mailPackage;
    std::vector<double> newestAsked;
    QStringList sentPackages;
    QString keepDir;
    Status RequestMessage(Handle h, double newestHeld, const QString& file) override
    {
        // Each request is recorded before the scripted status is checked, so failed requests still
        // show the newest time that was asked after.
        newestAsked.push_back(newestHeld);
        const Status s = FakeRelvox::RequestMessage(h, newestHeld, file);
        if (s != relvox::kOk)
            return s;
        // With no mail package prepared the answer is kNothing, not an error.
        if (mailPackage.isEmpty())
            return relvox::kNothing;
        return QFile::copy(mailPackage, file) ? relvox::kOk : relvox::kErrLocalFile;
    }
    Status UpLoadMessage(
        Handle h, const QString& p, const QString& k, const QString& j, const QString& g, const QString& file) override
    {
        // Copies are numbered by how many came before (sent0.zip, sent1.zip, …) and are kept
        // before the base call runs, so a package is recorded even when its send then fails; the
        // copy's own result is not checked.
        if (!keepDir.isEmpty()) {
            const QString copy = keepDir + QStringLiteral("/sent%1.zip").arg(sentPackages.size());
            QFile::copy(file, copy);
            sentPackages << copy;
        }
        return FakeRelvox::UpLoadMessage(h, p, k, j, g, file);
    }

    // The office calls as "Operation PKJ", in order (connection calls left out).
    QStringList trackCalls() const
    {
        QStringList out;
        for (const QString& call : calls()) {
            const QStringList parts = call.split(QLatin1Char('|'));
            // A call with five or more '|' fields becomes its operation plus fields 2 to 4 joined,
            // e.g. "RequestData|x|1|5|1|…" gives "RequestData 151"; field 1 is dropped and shorter
            // calls keep only the operation.
            if (parts.size() >= 5)
                out << parts[0] + QLatin1Char(' ') + parts[2] + parts[3] + parts[4];
            else
                out << parts[0];
        }
        return out;
    }

private:
    // A track with no prepared package answers kNothing; a failed copy answers kErrLocalFile.
    static Status deliver(const std::map<QString, QString>& packages, const QString& track, const QString& file)
    {
        const auto it = packages.find(track);
        if (it == packages.end())
            return relvox::kNothing;
        return QFile::copy(it->second, file) ? relvox::kOk : relvox::kErrLocalFile;
    }
};

class NetworkFixture {
public:
    explicit NetworkFixture(int examineesPerTrack = 40, bool rankScores = true)
        : office(examineesPerTrack, rankScores)
    {
        // Failing to initialise throws, so no test runs on a half-built university.
        if (!office.initialise())
            throw std::runtime_error("the university could not be initialised");
        paths.univDb = QDir(office.userDir).filePath(fileNames::kUnivDb);
        paths.univShareDb = office.sharePath();
        paths.commonDb = QDir(programDir()).filePath(fileNames::kCommonDb);
        paths.provincePinyin = office.pinyin;
        paths.provinceName = QStringLiteral("某省");
        uploadDir = office.userDir + QStringLiteral("/Upload");
        QDir().mkpath(uploadDir);
        dm = std::make_unique<TMainDM>(paths, &office.log);
        dm->ReadDMTable();
        tdd = std::make_unique<TTDDDM>(dm->UnivConn(), office.importEnv());
        thread = std::make_unique<TAdminBgTaskThread>(
            dispatcher, BgTaskEnvironment { &link, &flags, &ui, &ui, paths.commonDb });
        thread->setSession(office.taskSession());
        thread->Start();
        flags.Online = true;
        // Cleared so that each test sees only the flags its own run raises.
        processFlags().DataChanged = false;
        processFlags().UploadingTrack = false;
    }
    ~NetworkFixture()
    {
        net.reset();
        thread.reset();
    }

    // The module over the fixture, with these result handlers.
    TNetWorkDM& module(ChainResultHandlers handlers = {})
    {
        NetWorkEnvironment env;
        env.main = dm.get();
        env.thread = thread.get();
        env.tdd = tdd.get();
        env.flags = &flags;
        env.busy = &ui;
        env.prompter = &ui;
        env.progress = &ui;
        env.downloadDir = office.downloadDir;
        env.uploadDir = uploadDir;
        env.results = std::move(handlers);
        env.checkPassWord = [this] { return passwordOk; };
        // Counts reloads of the open track; the chain tests expect 1 after new files and 0 when
        // only limits change.
        env.reopenTrack = [this] { ++reopened; };
        net = std::make_unique<TNetWorkDM>(env);
        return *net;
    }

    // Pumps completions until the workstation is idle again.
    bool settle()
    {
        // Waits for three things: the idle flag, an idle thread, and a chain that is no longer
        // running (or no module yet); it gives false after 30 seconds.
        return dispatcher.pumpUntil(
            [&] { return flags.NetTaskIdle && thread->state() == BgTaskState::Idle && (!net || !net->ChainRunning()); },
            std::chrono::seconds(30));
    }

    void setState(const Track& t, const char* zt, qint64 dqtddbh = 0)
    {
        dm->UnivConn().exec(
            QStringLiteral("UPDATE T_KLJHXZZT SET ZT = ?1, DQTDDBH = ?2 WHERE PCDM = ?3 AND KLDM = ?4 AND JHXZ = ?5"),
            { QString::fromLatin1(zt), dqtddbh, QString::fromLatin1(t.pcdm), QString::fromLatin1(t.kldm),
                QString::fromLatin1(t.jhxz) });
    }
    QString stateRow(const Track& t)
    {
        // Returns "ZT|DQTDDBH|ZDTDZY" for the track, e.g. "1|20|0", or an empty string when the
        // track has no row.
        const QStringList rows
            = office.dump(QStringLiteral("SELECT ZT, DQTDDBH, ZDTDZY FROM T_KLJHXZZT WHERE "
                                         "PCDM = '%1' AND KLDM = '%2' AND JHXZ = '%3'")
                              .arg(QLatin1String(t.pcdm), QLatin1String(t.kldm), QLatin1String(t.jhxz)));
        return rows.value(0);
    }
    // The key is the three codes joined with no separator, e.g. "1", "5", "1" give "151", which
    // matches the key PackageOffice builds from p + k + j.
    static QString key(const Track& t) { return QString::fromLatin1(t.pcdm) + t.kldm + t.jhxz; }
    void openTrack(const Track& t)
    {
        // The current codes are set before ReadCurrentZT because it reads the state of the current
        // track.
        dm->CurrentPCDM = QString::fromLatin1(t.pcdm);
        dm->CurrentKLDM = QString::fromLatin1(t.kldm);
        dm->CurrentJHXZ = QString::fromLatin1(t.jhxz);
        dm->ReadCurrentZT();
        dm->TrackIsOpen = true;
    }

    OfficeUniversity office;
    SessionPaths paths;
    QString uploadDir;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TTDDDM> tdd;
    RecordingUi ui;
    PackageOffice link;
    ManualDispatcher dispatcher;
    NetworkFlags flags;
    std::unique_ptr<TAdminBgTaskThread> thread;
    std::unique_ptr<TNetWorkDM> net;
    bool passwordOk = true;
    int reopened = 0;
};

} // namespace zelmar::testing
