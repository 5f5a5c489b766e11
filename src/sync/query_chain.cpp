/*
 * Runs the network side of the workstation's track data: a query chain, a repair of one track, and
 * two timers that start those queries. The chain first reads the office's default batch code, then
 * settles uploads whose acceptance was never recorded, then walks the tracks in T_KLJHXZZT,
 * running up to four background requests per track. Each request's completion picks its handler
 * from m_stage and calls chainStep again, so m_tracks, m_row and m_stage carry the walk between
 * callbacks. The shared NetworkFlags act as a lock: NetTaskIdle is cleared while a chain or repair
 * runs, and DelayedDownLoadAllTDD marks a run deferred because the workstation was busy. Results
 * are written through the ChainResultHandlers callbacks, which ResultWriterHandlers builds over a
 * TResultWriter.
 */
#include "sync/query_chain.h"

#include "common/change_context.h"
#include "common/codes.h"
#include "common/database.h"
#include "common/file_names.h"
#include "common/progress_part.h"
#include "common/recordset_file.h"
#include "common/states.h"
#include "common/zip_archive.h"
#include "session/code_tables.h"
#include "session/session_state.h"
#include "store/examinee_import.h"
#include "store/refused_packages.h"
#include "sync/result_upload.h"
#include "sync/result_writer.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"
#include "sync/upload_intent.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace zelmar {

namespace {

const QString kRepairCaption = QStringLiteral("修复投档单");
const QString kImportCaption = QStringLiteral("导入投档单数据");

// Network event numbers of the repair's two requests.
constexpr int kEventRepairFiles = 6;
constexpr int kEventRepairResults = 21;

// The longest period a timer can hold (minutes).
constexpr qint64 kMaxTimerMinutes = INT_MAX / 60000;

// Returns an empty string when the index is past the end, so a short reply reads as missing fields
// rather than failing.
QString text(const QVariantList& list, int index)
{
    return index < list.size() ? list.at(index).toString() : QString();
}

// Returns -1 for a missing or non-integer entry; callers test for 0 or small codes, so -1 always
// counts as a failure.
int status(const QVariantList& list, int index)
{
    if (index >= list.size())
        return -1;
    bool ok = false;
    const int value = list.at(index).toInt(&ok);
    return ok ? value : -1;
}

// Reads the first three entries in the order trackParams writes them, which lets a completion
// callback recover its track from the task's input list.
TrackKey trackOf(const QVariantList& in)
{
    return TrackKey { text(in, 0), text(in, 1), text(in, 2) };
}

QVariantList trackParams(const TrackKey& t)
{
    return QVariantList { t.pcdm, t.kldm, t.jhxz };
}

// A return limit the office may send: one preference character, "0" for none.
bool isReturnLimit(const QString& limit)
{
    // Exactly one character, a digit or an upper-case letter: "7" and "K" pass, while "", "10" and
    // "k" are ignored by StoreReturnLimit.
    if (limit.size() != 1)
        return false;
    const QChar c = limit.at(0);
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// A failure of a numbered step of a multi-step operation.
class StepError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

// Brackets a long foreground operation for the scope.
class FgLongTask {
public:
    // Begin runs in the constructor and End in the destructor, so the bracket closes even when an
    // exception leaves the scope.
    explicit FgLongTask(TAdminBgTaskThread& thread)
        : m_thread(thread)
    {
        m_thread.BeginFgLongTask();
    }
    ~FgLongTask() { m_thread.EndFgLongTask(); }

private:
    TAdminBgTaskThread& m_thread;
};

} // namespace

// The audit and roster handlers log the writer's failure and always report false, so the chain
// goes on to the next stage after a write error. The repair handler returns the writer's not-found
// flag, which repairDone reports as inconsistent data. The merge is given the part from 10 to 70
// of the writer's progress.
ChainResultHandlers ResultWriterHandlers(TResultWriter& writer)
{
    ChainResultHandlers h;
    h.applyUnivReturn = [&writer](const TrackKey& t, int s, const QString& package) {
        if (writer.ApplyUnivReturn(t.pcdm, t.kldm, t.jhxz, s, package))
            qWarning().noquote() << "audit opinions not written:" << writer.LastError();
        return false;
    };
    h.applyStudentList = [&writer](const TrackKey& t, int s, const QString& package) {
        if (writer.ApplyStudentList(t.pcdm, t.kldm, t.jhxz, s, package))
            qWarning().noquote() << "roster not written:" << writer.LastError();
        return false;
    };
    h.writeRepairResults = [&writer](const TrackKey& t, const QString& file, bool sent) {
        const Recordset source = OpenRecordsetFile(file);
        WriteLQZYColumns columns;
        bool notFound = false;
        ProgressPart merge(writer.Progress(), 10, 70);
        writer.Import_WriteLQZY(source, ResultTrack { t.pcdm, t.kldm, t.jhxz }, columns, &notFound, merge, true, sent);
        return notFound;
    };
    h.recalculateMarked = [&writer] { writer.Import_CalcFJBJTJ_XZ(); };
    h.skippedRows = [&writer] { return writer.LastSkippedRows(); };
    return h;
}

// Throws when the session or the task thread is missing; flags fall back to the thread's own. Both
// timers get intervals here (30 and 10 minutes) but start only through SetQueryTimer.
TNetWorkDM::TNetWorkDM(NetWorkEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    if (!m_env.main || !m_env.thread)
        throw std::invalid_argument("the network data module needs the session and the task thread");
    m_flags = m_env.flags ? m_env.flags : &m_env.thread->flags();
    m_queryTimer.setInterval(1800000);
    m_msgQueryTimer.setInterval(600000);
    connect(&m_queryTimer, &QTimer::timeout, this, &TNetWorkDM::QueryTimerTimer);
    connect(&m_msgQueryTimer, &QTimer::timeout, this, &TNetWorkDM::MsgQueryTimerTimer);
}

TNetWorkDM::~TNetWorkDM() = default;

// ---- shared helpers ------------------------------------------------------------------------

void TNetWorkDM::message(const QString& caption, const QString& text, MessageIcon icon)
{
    m_env.prompter->showMessage(caption, text, icon);
}

bool TNetWorkDM::confirm(const QString& caption, const QString& text)
{
    return m_env.prompter->confirm(caption, text, MessageIcon::Question);
}

void TNetWorkDM::showAnim(const QString& title, const QString& text)
{
    if (m_env.busy)
        m_env.busy->ShowAnim(title, text);
}

void TNetWorkDM::stopAnim()
{
    if (m_env.busy)
        m_env.busy->StopAnim();
}

TrackKey TNetWorkDM::currentTrack() const
{
    return TrackKey { m_env.main->CurrentPCDM, m_env.main->CurrentKLDM, m_env.main->CurrentJHXZ };
}

// An empty CurrentPCDM means no track is open, so no track matches then, not even an empty key.
bool TNetWorkDM::isCurrentTrack(const TrackKey& track) const
{
    return !m_env.main->CurrentPCDM.isEmpty() && track == currentTrack();
}

// An injected reopen hook takes precedence; otherwise the current category and plan nature are
// copied first and passed back to ChangeCurrTDDKlJhxz.
void TNetWorkDM::reopenCurrentTrack()
{
    if (m_env.reopenTrack) {
        m_env.reopenTrack();
        return;
    }
    const QString kldm = m_env.main->CurrentKLDM, jhxz = m_env.main->CurrentJHXZ;
    m_env.main->ChangeCurrTDDKlJhxz(kldm, jhxz);
}

// exists stays false when the track has no row; a null DQTDDBH reads as 0.
TNetWorkDM::TrackRow TNetWorkDM::readTrackRow(const TrackKey& track)
{
    TrackRow row;
    Statement st(m_env.main->UnivConn(),
        QStringLiteral("SELECT ZT, DQTDDBH, ZDTDZY FROM T_KLJHXZZT WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"));
    st.bindText(1, track.pcdm);
    st.bindText(2, track.kldm);
    st.bindText(3, track.jhxz);
    if (st.step()) {
        row.exists = true;
        row.zt = st.text(0);
        row.dqtddbh = st.isNull(1) ? 0 : st.toInt64(1);
        row.zdtdzy = st.text(2);
    }
    return row;
}

// Replaces the first six "%s" in order with batch code, batch name, category code, category name,
// plan-nature code and its name. Any further "%s" and every other "%" is copied as it stands; "%s
// %s" gives the batch code, a space and the batch name.
QString TNetWorkDM::trackText(const QString& format, const TrackKey& t) const
{
    const TMainDM& dm = *m_env.main;
    const QString values[6] = { t.pcdm, dm.GetDMMC(kBatchTable, t.pcdm), t.kldm, dm.GetDMMC(kCategoryTable, t.kldm),
        t.jhxz, dm.GetDMMC(kPlanNatureTable, t.jhxz) };
    QString out;
    int next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == QLatin1Char('%') && i + 1 < format.size() && format.at(i + 1) == QLatin1Char('s')
            && next < 6) {
            out += values[next++];
            ++i;
        } else {
            out += format.at(i);
        }
    }
    return out;
}

bool TNetWorkDM::CanDownLoadTDD() const
{
    return m_flags->Online && m_flags->NetTaskIdle && m_env.thread->session().dataInitialised;
}

bool TNetWorkDM::CanRepairTDD() const
{
    return m_env.main->TrackIsOpen && m_flags->Online && m_flags->NetTaskIdle;
}

bool TNetWorkDM::CanUpLoadLQJG() const
{
    // TrackState holds the state as a number, so the state's code character is turned into its
    // digit value before comparing.
    return m_flags->Online && m_flags->NetTaskIdle && m_env.main->TrackIsOpen
        && m_env.main->TrackState == code(TrackState::Reading) - '0';
}

// ---- return limit --------------------------------------------------------------------------

void TNetWorkDM::StoreReturnLimit(const TrackKey& track, const QString& limit)
{
    // A malformed limit, a missing track and an unchanged value all leave the database untouched;
    // only a real change is written and announced.
    if (!isReturnLimit(limit))
        return;
    const TrackRow row = readTrackRow(track);
    if (!row.exists || row.zdtdzy == limit)
        return;
    m_env.main->UnivConn().exec(
        QStringLiteral("UPDATE T_KLJHXZZT SET ZDTDZY = ?1 WHERE PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4"),
        { limit, track.pcdm, track.kldm, track.jhxz });
    if (isCurrentTrack(track))
        m_env.main->LowestReturnPreference = Base36Digit(limit);
    emit arrived(QStringLiteral("%1/%2/%3: return limit %4").arg(track.pcdm, track.kldm, track.jhxz, limit));
}

// ---- query chain ---------------------------------------------------------------------------

void TNetWorkDM::DownLoadAllTDD()
{
    // Offline, nothing happens. When a network task or a long foreground task is running, the run
    // is only marked as delayed for a later retry.
    if (!m_flags->Online)
        return;
    if (!m_flags->NetTaskIdle || !m_env.thread->FgLongTaskIdle()) {
        m_flags->DelayedDownLoadAllTDD = true;
        return;
    }
    // The idle flag is claimed before the request starts; if the thread refuses, it is released
    // and the run is marked as delayed again.
    m_flags->NetTaskIdle = false;
    m_flags->DelayedDownLoadAllTDD = false;
    showAnim(QStringLiteral("查询招办信息"), QStringLiteral("正在向招办查询贵院校有关信息..."));
    const bool started = m_env.thread->ExecBgTask(&TAdminBgTaskThread::DoRequestPCDM, QVariantList {},
        [this](const QVariantList& in, const QVariantList& out) { requestPcdmDone(in, out); });
    if (!started) {
        stopAnim();
        m_flags->NetTaskIdle = true;
        m_flags->DelayedDownLoadAllTDD = true;
    }
}

// On status 0 with a new code, the code is stored in the session, the shared database and the
// thread's session. A failure to store it in the shared table is only logged. NetTaskIdle is
// released before the chain starts because DownLoadAllTDD(pc) refuses while it is cleared.
void TNetWorkDM::requestPcdmDone(const QVariantList&, const QVariantList& out)
{
    const QString code = text(out, 1);
    if (status(out, 0) == 0 && code != m_env.main->Codes().DefaultPcDm) {
        m_env.main->SetDefaultPcDm(code);
        try {
            m_env.main->WithUnivShare(
                [&](Database& share) { share.exec(QStringLiteral("UPDATE T_YXZT SET ZDPCDM = ?1"), { code }); });
        } catch (const std::exception& e) {
            qWarning().noquote() << "the office's batch could not be stored:" << errorText(e);
        }
        BgTaskSession session = m_env.thread->session();
        session.defaultPcDm = code;
        m_env.thread->setSession(session); // raises ImageFilterChanged when it differs
        // Set even when setSession already raised it, so the filter is refreshed on every change
        // of code.
        m_flags->ImageFilterChanged = true;
    }
    stopAnim();
    m_flags->NetTaskIdle = true;
    DownLoadAllTDD(m_env.main->Codes().DefaultPcDm);
}

// Returns false when offline or busy. An empty batch code walks all tracks; otherwise only that
// batch's tracks are walked.
bool TNetWorkDM::DownLoadAllTDD(const QString& pcToDownload)
{
    if (!m_flags->Online || !m_flags->NetTaskIdle)
        return false;
    chainStart(pcToDownload);
    return true;
}

void TNetWorkDM::InitialDownloadAfterLogin()
{
    DownLoadAllTDD();
    if (m_env.downloadMessages)
        m_env.downloadMessages();
}

// A failure to read the track list leaves it empty, so after settling uploads the chain ends at
// once. TrackNeedsReload is reset so that only imports made in this run trigger the reopen in
// chainEnd.
void TNetWorkDM::chainStart(const QString& pcdm)
{
    m_flags->NetTaskIdle = false;
    m_env.main->TrackNeedsReload = false;
    m_stage = 0;
    m_row = 0;
    m_tracks.clear();
    m_chainRunning = true;
    try {
        Statement st(m_env.main->UnivConn(),
            pcdm.isEmpty()
                ? QStringLiteral("SELECT PCDM, KLDM, JHXZ FROM T_KLJHXZZT ORDER BY PCDM, KLDM, JHXZ")
                : QStringLiteral("SELECT PCDM, KLDM, JHXZ FROM T_KLJHXZZT WHERE PCDM = ?1 ORDER BY PCDM, KLDM, JHXZ"));
        if (!pcdm.isEmpty())
            st.bindText(1, pcdm);
        while (st.step())
            m_tracks.push_back(TrackKey { st.text(0), st.text(1), st.text(2) });
    } catch (const std::exception& e) {
        qWarning().noquote() << "the track list could not be read:" << errorText(e);
        m_tracks.clear();
    }
    // Results sent before whose acceptance was never recorded are settled before the walk, so
    // that a track the office holds in audit is asked for its opinions in this very run.
    m_unsettledUploads.clear();
    try {
        // Only intents for tracks in this run's list are settled; others wait for a run that
        // covers their batch.
        for (const UploadIntent& intent : uploadIntents(m_env.main->UnivConn())) {
            if (std::find(m_tracks.begin(), m_tracks.end(), intent.track) != m_tracks.end())
                m_unsettledUploads.push_back(intent.track);
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "the pending uploads could not be read:" << errorText(e);
    }
    settleNextUpload();
}

// Works through the unsettled list one track at a time. When settleUpload starts a request, this
// returns, and the request's callback re-enters here for the next track. Once the list is empty
// the walk begins; if chainStep starts nothing, the chain ends.
void TNetWorkDM::settleNextUpload()
{
    while (!m_unsettledUploads.empty()) {
        const TrackKey track = m_unsettledUploads.front();
        m_unsettledUploads.erase(m_unsettledUploads.begin());
        try {
            const TrackRow row = readTrackRow(track);
            if (!row.exists || !is(row.zt, TrackState::Reading)) {
                // Only a track being read sends results; any other state came from the office.
                dropUploadIntent(m_env.main->UnivConn(), track);
                continue;
            }
        } catch (const std::exception& e) {
            // The intent is kept, so the next run tries this track again.
            qWarning().noquote() << "the pending upload of" << track.text() << "could not be read:" << errorText(e);
            continue;
        }
        // True means a request is in flight and its callback resumes the loop.
        if (settleUpload(track, [this](UploadSettlement, const QString&) { settleNextUpload(); }))
            return;
        m_unsettledUploads.clear(); // the thread refused: the walk goes on, the next run asks again
    }
    if (!chainStep())
        chainEnd();
}

// An empty title shows no animation, which stage 4 uses. On refusal the stage is reset and false
// is returned, so the caller ends the chain, and the delayed flag makes the next run start over.
bool TNetWorkDM::startStage(void (TAdminBgTaskThread::*proc)(const QVariantList&, QVariantList&), QVariantList in,
    const QString& title, const QString& text)
{
    if (!title.isEmpty())
        showAnim(title, text);
    const bool started = m_env.thread->ExecBgTask(proc, std::move(in),
        [this](const QVariantList& taskIn, const QVariantList& out) { chainCompletion(taskIn, out); });
    if (!started) {
        // The thread refused (it should not: the chain owns the workstation). The chain ends
        // and runs again later.
        if (!title.isEmpty())
            stopAnim();
        m_flags->DelayedDownLoadAllTDD = true;
        m_stage = 0;
    }
    return started;
}

// Each call re-reads the track's state, advances m_stage by one and skips stages the state does
// not need. An auditing track runs stages 1, 3 and 4; a reading track runs 2, 3 and 4; any other
// state runs 2 and 4. Because the state is re-read, a track switched to reading by stage 2's
// import is also asked for its roster in stage 3.
bool TNetWorkDM::chainStep()
{
    while (m_row < m_tracks.size()) {
        const TrackKey track = m_tracks[m_row];
        TrackRow row;
        try {
            row = readTrackRow(track);
        } catch (const std::exception& e) {
            qWarning().noquote() << "the track state could not be read:" << errorText(e);
            // A failed read ends the whole chain rather than skipping the track.
            m_stage = 0;
            return false;
        }
        if (!row.exists) { // gone since the chain started
            ++m_row;
            m_stage = 0;
            continue;
        }
        // m_stage now names the request about to run; chainCompletion relies on it to choose the
        // handler.
        ++m_stage;
        if (m_stage == 1) {
            if (is(row.zt, TrackState::Auditing))
                return startStage(&TAdminBgTaskThread::DoRequestUnivReturn, trackParams(track),
                    QStringLiteral("查询招办意见"),
                    trackText(QStringLiteral("正在查询招办是否已针对 %s %s，%s %s，%s %s "
                                             "的考生预录取结果提出审核意见，请稍候。"),
                        track));
            m_stage = 2;
        }
        if (m_stage == 2) {
            if (!is(row.zt, TrackState::Auditing)) {
                QVariantList in = trackParams(track);
                in << row.dqtddbh;
                return startStage(&TAdminBgTaskThread::DoRequestData, in, QStringLiteral("查询投档单"),
                    trackText(QStringLiteral("正在查询 %s %s，%s %s，%s %s 是否有新的考生投档单，请稍候。"), track));
            }
            m_stage = 3;
        }
        if (m_stage == 3) {
            if (is(row.zt, TrackState::Reading) || is(row.zt, TrackState::Auditing))
                return startStage(&TAdminBgTaskThread::DoRequestStudentList, trackParams(track),
                    QStringLiteral("查询新生名册"),
                    trackText(QStringLiteral("正在查询 %s %s，%s %s，%s %s 是否已生成新生名册，请稍候。"), track));
            m_stage = 4;
        }
        // Stage 4 runs for every track and is the only stage that moves m_row on.
        return startStage(&TAdminBgTaskThread::DoRequestTDZYXZ, trackParams(track), QString(), QString());
    }
    m_stage = 0;
    return false;
}

// Any exception from a handler ends the whole chain, not only this track. A stage outside 1 to 4
// also ends it.
void TNetWorkDM::chainCompletion(const QVariantList& in, const QVariantList& out)
{
    stopAnim();
    const TrackKey track = trackOf(in);
    const int s = status(out, 0);
    const QString file = text(out, 1);
    try {
        switch (m_stage) {
        case 1:
            // A true result from the handler means the opinions could not be stored, which stops
            // the chain.
            if (m_env.results.applyUnivReturn && m_env.results.applyUnivReturn(track, s, file))
                throw StepError("the audit opinions could not be processed");
            // Statuses 0 and 1 both count as opinions having arrived.
            if (s == 0 || s == 1) {
                emit arrived(QStringLiteral("%1/%2/%3: audit opinions").arg(track.pcdm, track.kldm, track.jhxz));
                showSkippedRows(QStringLiteral("查询招办意见"));
            }
            break;
        case 2:
            appendExamineeFiles(track, s, file, in.size() > 3 ? in.at(3).toLongLong() : 0);
            break;
        case 3:
            if (m_env.results.applyStudentList && m_env.results.applyStudentList(track, s, file))
                throw StepError("the roster could not be processed");
            if (s == 0) {
                emit arrived(QStringLiteral("%1/%2/%3: roster").arg(track.pcdm, track.kldm, track.jhxz));
                showSkippedRows(QStringLiteral("查询新生名册"));
            }
            break;
        case 4:
            if (s == 0) {
                try {
                    // The reply's second field is the return limit itself; a failure to store it
                    // is logged and the walk continues.
                    StoreReturnLimit(track, text(out, 1));
                } catch (const std::exception& e) {
                    qWarning().noquote() << "the return limit could not be stored:" << errorText(e);
                }
            }
            ++m_row;
            m_stage = 0;
            break;
        default:
            m_stage = 0;
            chainEnd();
            return;
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "the query chain ends:" << errorText(e);
        emit arrived(QStringLiteral("%1/%2/%3: failed: %4").arg(track.pcdm, track.kldm, track.jhxz, errorText(e)));
        m_stage = 0;
        chainEnd();
        return;
    }
    if (!chainStep())
        chainEnd();
}

void TNetWorkDM::showSkippedRows(const QString& caption)
{
    const QString skipped = m_env.results.skippedRows ? m_env.results.skippedRows() : QString();
    if (!skipped.isEmpty())
        message(caption, skipped, MessageIcon::Warning);
}

// Only status 0 with an importer attached imports anything. Inside the import, the track's number
// and state are written as the larger of the import's number and the one sent: for example, 118
// reported against 120 sent gives 120.
void TNetWorkDM::appendExamineeFiles(const TrackKey& track, int s, const QString& package, qint64 sentNumber)
{
    if (s != 0 || !m_env.tdd)
        return;
    qint64 number = 0;
    bool imported = false;
    qint64 n = 0;
    {
        FgLongTask bracket(*m_env.thread);
        // The track's file number and state are written with its examinees: a track never
        // shows its examinees while it claims none arrived, nor asks for them again.
        imported = m_env.tdd->AppendTDD(track.pcdm, track.kldm, track.jhxz, package, number, [&](qint64 newNumber) {
            n = std::max(newNumber, sentNumber);
            m_env.main->UnivConn().exec(QStringLiteral("UPDATE T_KLJHXZZT SET DQTDDBH = ?1, ZT = %1 "
                                                       "WHERE PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4")
                                            .arg(sql(TrackState::Reading)),
                { n, track.pcdm, track.kldm, track.jhxz });
        });
    }
    RefusedPackages refusals = RefusedPackages::beside(m_env.main->UnivConn());
    if (!imported) {
        // The chain asks again on its next run and may be handed the same package: the user is
        // told once per package, and the track shows the refusal until a package is imported.
        const QString reason = m_env.tdd->LastError();
        qWarning().noquote() << "examinee files not imported:" << reason;
        // record returns true only for a package not seen before, so the warning box shows once
        // per package. The refusal text falls back to one built from the package's file name when
        // no stored refusal is found.
        const bool news = refusals.record(track.text(), package, reason);
        const QString refusalText = refusedPackageText(
            refusals.find(track.text())
                .value_or(
                    PackageRefusal { track.text(), QFileInfo(package).fileName(), QString(), reason, QDateTime() }));
        if (news)
            message(kImportCaption, refusalText, MessageIcon::Warning);
        if (isCurrentTrack(track))
            m_env.main->SetZTLabel();
        emit packageRefused(refusalText);
        emit arrived(QStringLiteral("%1/%2/%3: examinee files not imported: %4")
                         .arg(track.pcdm, track.kldm, track.jhxz, reason));
        return;
    }
    // A successful import clears any earlier refusal shown for the track.
    refusals.clear(track.text());
    processFlags().DataChanged = true;
    if (isCurrentTrack(track)) {
        // The open track is reread in chainEnd, once the whole walk is over.
        m_env.main->TrackNeedsReload = true;
        m_env.main->ReadCurrentZT(); // the state and the cleared refusal on the state button
    }
    const ExamineeImportResult& r = m_env.tdd->LastResult();
    emit arrived(QStringLiteral("%1/%2/%3: %4 new examinee files, %5 updated, last file number %6")
                     .arg(track.pcdm, track.kldm, track.jhxz)
                     .arg(r.added)
                     .arg(r.updated)
                     .arg(n));
}

// NetTaskIdle is released before the current track is reopened. chainFinished is emitted on every
// end: normal, failed or refused.
void TNetWorkDM::chainEnd()
{
    m_tracks.clear();
    m_row = 0;
    m_stage = 0;
    m_chainRunning = false;
    m_flags->NetTaskIdle = true;
    if (m_env.main->TrackIsOpen && m_env.main->TrackNeedsReload) {
        // A big track takes a while to read: the program answers meanwhile, but takes no
        // input and delivers no completion before the track is whole again.
        FgLongTask bracket(*m_env.thread);
        reopenCurrentTrack();
    }
    emit chainFinished();
}

// ---- timers --------------------------------------------------------------------------------

void TNetWorkDM::SetQueryTimer()
{
    qint64 mailMinutes = 0, filesMinutes = 0;
    try {
        m_env.main->WithUnivShare([&](Database& share) {
            Statement st(share, QStringLiteral("SELECT XJXZZQ, SJXZZQ FROM T_YXZT LIMIT 1"));
            if (st.step()) {
                mailMinutes = st.isNull(0) ? 0 : st.toInt64(0);
                filesMinutes = st.isNull(1) ? 0 : st.toInt64(1);
            }
        });
    } catch (const std::exception& e) {
        qWarning().noquote() << "the query periods could not be read:" << errorText(e);
        return;
    }
    const auto apply = [](QTimer& timer, qint64 minutes) {
        if (minutes > 0) {
            timer.setInterval(int(std::min(minutes, kMaxTimerMinutes) * 60000));
            timer.start();
        } else {
            timer.stop();
        }
    };
    apply(m_msgQueryTimer, mailMinutes);
    apply(m_queryTimer, filesMinutes);
}

void TNetWorkDM::QueryTimerTimer()
{
    DownLoadAllTDD();
}

void TNetWorkDM::MsgQueryTimerTimer()
{
    if (m_env.downloadMessages)
        m_env.downloadMessages();
}

// ---- repair --------------------------------------------------------------------------------

void TNetWorkDM::RepairTDD()
{
    if (!m_flags->Online || !m_flags->NetTaskIdle || !m_env.main->TrackIsOpen)
        return;
    m_flags->NetTaskIdle = false;
    if (!confirm(kRepairCaption, QStringLiteral("你确实要修复当前打开的投档单吗？"))) {
        m_flags->NetTaskIdle = true;
        return;
    }
    showAnim(kRepairCaption, QStringLiteral("正在从招办下载当前的考生投档单及其他信息，请稍候..."));
    const bool started = m_env.thread->ExecBgTask(&TAdminBgTaskThread::DoRepairTDD, trackParams(currentTrack()),
        [this](const QVariantList& in, const QVariantList& out) { repairDone(in, out); });
    if (!started) {
        stopAnim();
        m_flags->NetTaskIdle = true;
        emit repairFinished(false);
    }
}

// The Idle guard releases NetTaskIdle on every return path, including exceptions. Statuses: if the
// files status is 2 or more, a network error is shown for the files request. Otherwise, if the
// results status is below 2, the track has nothing to repair (for example, statuses 0 and 1).
// Otherwise a network error is shown for the results request.
void TNetWorkDM::repairDone(const QVariantList& in, const QVariantList& out)
{
    stopAnim();
    struct Idle {
        NetworkFlags* flags;
        ~Idle() { flags->NetTaskIdle = true; }
    } idle { m_flags };
    FgLongTask bracket(*m_env.thread);

    const TrackKey track = trackOf(in);
    const int s1 = status(out, 0), s2 = status(out, 2);
    const QString files = text(out, 1), results = text(out, 3);
    if (s1 != 0 || s2 != 0) {
        if (s1 >= 2)
            m_env.thread->ShowNetworkErrorMsg(kEventRepairFiles, s1);
        else if (s2 < 2)
            message(
                kRepairCaption, QStringLiteral("招办尚未投档，或者先前的考生均已被退档。"), MessageIcon::Information);
        else
            m_env.thread->ShowNetworkErrorMsg(kEventRepairResults, s2);
        emit repairFinished(false);
        return;
    }

    Database& univ = m_env.main->UnivConn();
    const QString folder
        = QDir(m_env.downloadDir).filePath(QStringLiteral("zbjg_") + TrackFileCode(track.text())) + QLatin1Char('/');
    // step records how far the repair got, so the error message can name the step that failed; it
    // stays 0 when only opening the transaction or reading the row failed.
    int step = 0;
    bool committed = false, inconsistent = false, appendFailed = false;
    try {
        const ChangeSource source(univ, kRepairCaption);
        Transaction tx(univ);
        const TrackRow row = readTrackRow(track);
        // Step 1 runs only for a track the workstation already has. Its examinee rows are tagged,
        // the dependent rows in whichever of the three tables exist are deleted, the tagged rows
        // are deleted, and the package is imported again.
        if (row.exists) {
            step = 1;
            m_env.main->ClearTaskTag();
            univ.exec(QStringLiteral("UPDATE T_TDD SET task_tag = %1 WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3")
                          .arg(sql(Flag::On)),
                trackParams(track));
            for (const char* table : { "T_KSHKCJ", "T_KSJL", "T_TJXX" }) {
                if (univ.hasTable(QString::fromLatin1(table)))
                    univ.exec(QStringLiteral("DELETE FROM %1 WHERE KSH IN (SELECT KSH FROM T_TDD WHERE TASK_TAG = %2)")
                                  .arg(QString::fromLatin1(table), sql(Flag::On)));
            }
            univ.exec(QStringLiteral("DELETE FROM T_TDD WHERE TASK_TAG = %1").arg(sql(Flag::On)));
            qint64 number = 0;
            if (!m_env.tdd || !m_env.tdd->AppendTDD(track.pcdm, track.kldm, track.jhxz, files, number)) {
                // This flag selects the import-failure message instead of the numbered-step
                // message in the handler below.
                appendFailed = true;
                throw StepError(m_env.tdd
                        ? QStringLiteral("投档单数据包 %1: %2").arg(QFileInfo(files).fileName(), m_env.tdd->LastError())
                        : QStringLiteral("no examinee-file import"));
            }
            // A negative number from the import is stored as 0.
            univ.exec(QStringLiteral("UPDATE T_KLJHXZZT SET DQTDDBH = ?1, ZT = %1 "
                                     "WHERE PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4")
                          .arg(sql(TrackState::Reading)),
                { std::max<qint64>(number, 0), track.pcdm, track.kldm, track.jhxz });
        }

        step = 2;
        // The folder is emptied before unpacking and removed again after the repair, whatever the
        // outcome.
        RemoveDirectoryTree(folder, m_env.downloadDir);
        if (!QDir().mkpath(folder))
            throw StepError(QStringLiteral("不能建立目录 %1").arg(folder));
        const ZipResult unzip
            = UnzipArchive(results, folder, QStringLiteral("UnivState.dat;X.adtg"), kPackageMemberLimit);
        if (unzip != kZipOk)
            throw StepError(QStringLiteral("%1: %2").arg(results, zipResultText(unzip)));
        m_env.progress->ShowProgress(kRepairCaption, QStringLiteral("正在更新状态信息。"), 1, 10, 0);
        QFile stateFile(resolvePath(folder, QStringLiteral("UnivState.dat")));
        if (!stateFile.open(QIODevice::ReadOnly))
            throw StepError(QStringLiteral("UnivState.dat: ") + stateFile.errorString());
        const QByteArray bytes = stateFile.read(4);
        if (bytes.size() < 4)
            throw StepError(QStringLiteral("UnivState.dat 不足 4 字节"));
        // The first four bytes form a little-endian 32-bit signed value: bytes 03 00 00 00 give 3.
        // Only 0 to 9 are mapped to a state, by way of its decimal digit; any other value fails
        // step 2.
        const qint32 state = qint32(quint32(quint8(bytes[0])) | (quint32(quint8(bytes[1])) << 8)
            | (quint32(quint8(bytes[2])) << 16) | (quint32(quint8(bytes[3])) << 24));
        const std::optional<TrackState> officeState
            = state >= 0 && state <= 9 ? trackState(QString::number(state)) : std::nullopt;
        if (!officeState)
            throw StepError(QStringLiteral("UnivState.dat: 状态 %1 无效").arg(state));

        step = 3;
        // This overwrites the reading state that step 1 set with the state in the office's copy.
        univ.exec(QStringLiteral("UPDATE T_KLJHXZZT SET ZT = ?1 WHERE PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4"),
            { text(*officeState), track.pcdm, track.kldm, track.jhxz });
        // The office's copy says what it holds: no upload of the track is left to settle.
        dropUploadIntent(univ, track);
        m_env.progress->UpdateProgressTrans();

        step = 4;
        if (m_env.results.writeRepairResults)
            inconsistent = m_env.results.writeRepairResults(
                track, resolvePath(folder, QStringLiteral("X.adtg")), *officeState == TrackState::Auditing);

        step = 5;
        m_env.progress->ShowProgress(
            QString(), QStringLiteral("正在更新考生的附加比较条件与专业限制状态信息。"), 1, 20, 80);
        if (m_env.results.recalculateMarked)
            m_env.results.recalculateMarked();
        m_env.progress->UpdateProgressTrans();
        // Any exception before this line skips the commit, so none of the steps is kept.
        tx.commit();
        committed = true;
    } catch (const std::exception& e) {
        if (appendFailed)
            message(kRepairCaption, QStringLiteral("更新投档单数据失败。\r\n") + errorText(e), MessageIcon::Error);
        else
            message(kRepairCaption, QStringLiteral("修复投档单第 %1 步出错:\r\n%2").arg(step).arg(errorText(e)),
                MessageIcon::Warning);
    }
    // Runs whether or not the repair committed.
    RemoveDirectoryTree(folder, m_env.downloadDir);
    m_env.progress->HideProgress();
    if (!committed) {
        emit repairFinished(false);
        return;
    }
    processFlags().DataChanged = true;
    // Refusals are cleared only after the commit, so a failed repair leaves the track's refusal
    // showing.
    RefusedPackages::beside(univ).clear(track.text());
    if (isCurrentTrack(track)) {
        m_env.main->ReadCurrentZT();
        if (m_env.main->TrackIsOpen)
            reopenCurrentTrack();
    }
    if (inconsistent)
        message(kRepairCaption, QStringLiteral("招办返回的数据不一致。"), MessageIcon::Error);
    else
        message(kRepairCaption, QStringLiteral("投档单修复成功。"), MessageIcon::Information);
    emit arrived(QStringLiteral("%1/%2/%3: repaired").arg(track.pcdm, track.kldm, track.jhxz));
    // true only for a committed, consistent repair; every other path above emits false.
    emit repairFinished(!inconsistent);
}

} // namespace zelmar
