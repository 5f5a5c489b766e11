#pragma once

// TNetWorkDM, the network data module: the query chain that asks the office, track by track,
// whatever each track's state calls for (audit opinions, new examinee files, the roster, the
// return limit), the two timers that start the chain and the mail query, the repair of a
// track's examinee files from the office's current copy, and the upload of a track's
// pre-admission results (result_upload.h).
//
// Everything runs on the main thread: the office calls are tasks of the background thread,
// the processing happens in their completions. The chain walks a list of the tracks taken
// when it starts and re-reads each track's row of T_KLJHXZZT before every stage, so a change
// made by an earlier stage of the same track (the audit moving it back to "1") or by another
// window decides the later stages.
//
// Chain stages of one track, tried in order (each falls through when it does not apply):
//   1  ZT = "2":         the office's audit opinions          (DoRequestUnivReturn)
//   2  ZT <> "2":        new examinee files after DQTDDBH    (DoRequestData)
//   3  ZT = "1" or "2":  the roster of admitted students      (DoRequestStudentList)
//   4  always:           the earliest returnable preference  (DoRequestTDZYXZ)

#include "common/message_icon.h"
#include "common/message_prompter.h"
#include "common/progress_reporter.h"
#include "common/screen_class.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <memory>
#include <vector>

namespace zelmar {

class BusyIndicator;
class NetworkFlags;
class TAdminBgTaskThread;
class TMainDM;
class TTDDDM;

struct TrackKey {
    QString pcdm, kldm, jhxz;
    QString text() const { return pcdm + kldm + jhxz; }
    bool operator==(const TrackKey& other) const = default;
};

// What the chain and the repair hand to the writers of the office's results. Each returns
// true on a failure that ends the chain (an unreadable package); failures it absorbs itself
// return false.
struct ChainResultHandlers {
    // Audit opinions: stage 1, with the task's status and package.
    std::function<bool(const TrackKey& track, int status, const QString& package)> applyUnivReturn;
    // Roster: stage 3.
    std::function<bool(const TrackKey& track, int status, const QString& package)> applyStudentList;
    // Repair step 4: the office's results "X.adtg" (loaded from `file`) written into the
    // track's examinee files; `sent` when the office holds the track in state "2". Throws on
    // failure; returns true when some row had no examinee in the track.
    std::function<bool(const TrackKey& track, const QString& file, bool sent)> writeRepairResults;
    // Repair step 5: extra comparison and admission condition of the marked examinees.
    std::function<void()> recalculateMarked;
    // The rows the last opinions or roster left aside (an examinee, unit or major the track
    // lacks), as one message for the user; empty when every row was applied.
    std::function<QString()> skippedRows;
};

class TResultWriter;
enum class UploadSettlement;

// The handlers over the result writer: opinions and roster whose own failures are absorbed
// (reported by the writer) while an unreadable package ends the chain, and the rows they left
// aside; the repair's results
// with the office's admissions; the recalculation of the marked examinees.
ChainResultHandlers ResultWriterHandlers(TResultWriter& writer);

struct NetWorkEnvironment {
    TMainDM* main = nullptr; // the session (required)
    TAdminBgTaskThread* thread = nullptr; // the background thread (required)
    TTDDDM* tdd = nullptr; // the examinee-file import (required for new files and repairs)
    NetworkFlags* flags = nullptr; // the thread's flags when none given
    BusyIndicator* busy = nullptr;
    MessagePrompter* prompter = &silentPrompter();
    ProgressReporter* progress = &silentProgress();
    QString downloadDir; // the login's Download folder
    QString uploadDir; // the login's Upload folder
    ChainResultHandlers results;
    // The mail query (mail centre); started after the first chain and by its own timer.
    std::function<void()> downloadMessages;
    // The identity check before results leave the workstation: true when the user retyped
    // the login password.
    std::function<bool()> checkPassWord;
    // Closes and reopens the open track's examinee files; by default the session's own track
    // change to the same track.
    std::function<void()> reopenTrack;
    // Reads the session again after a library update (code tables, then condition catalogue);
    // false when that failed (already reported). By default the code tables alone.
    std::function<bool()> rereadSession;
    // Rebuilds the members' code and plan libraries after a library update (group work's
    // ModifyDMK, on every workstation); throws on failure, which is shown and ends nothing.
    std::function<void()> rebuildMemberPackages;
    // The screen class (0..3) whose default field layout a library update writes.
    int screenClass = CurrentScreenClass();
};

class TNetWorkDM : public QObject {
    Q_OBJECT
public:
    explicit TNetWorkDM(NetWorkEnvironment environment, QObject* parent = nullptr);
    ~TNetWorkDM() override;

    // ---- query chain ----
    // The periodic and automatic entry: nothing when offline; when the workstation is busy
    // only DelayedDownLoadAllTDD is set (the thread starts it later); otherwise asks the
    // office's current batch and then runs the chain for it.
    void DownLoadAllTDD();
    // Starts the chain directly for one batch, or for every track when `pcToDownload` is
    // empty. False, doing nothing, unless online and idle.
    bool DownLoadAllTDD(const QString& pcToDownload);
    // After start-up and after a reconnection: the chain, then the mail query.
    void InitialDownloadAfterLogin();
    // 0 idle, 1..4 the stage in progress for the current track.
    int DownLoadAllTDDStage() const { return m_stage; }
    bool ChainRunning() const { return m_chainRunning; }

    // ---- timers ----
    // Reads the periods (minutes) of T_YXZT: XJXZZQ for the mail query, SJXZZQ for the chain.
    // A timer runs exactly when its period is above 0, every period x 60 000 ms.
    void SetQueryTimer();
    QTimer& QueryTimer() { return m_queryTimer; }
    QTimer& MsgQueryTimer() { return m_msgQueryTimer; }
    void QueryTimerTimer(); // tick: DownLoadAllTDD
    void MsgQueryTimerTimer(); // tick: the mail query

    // ---- repair ----
    // Asks, then replaces the open track's examinee files and pre-admission results by the
    // office's current copy. The repair is one transaction: a failure leaves the track as it
    // was.
    void RepairTDD();

    // ---- library update (library_request.cpp) ----
    // "更新计划库": fetches the office's code and plan library, updates the local tables
    // keeping the university's settings, rereads the session and returns to the current
    // batch; "更新代码表成功。" only once the session uses the new tables.
    void ModifyDMK();

    // ---- result upload (result_upload.cpp) ----
    // Checks and sends the open track's pre-admission results.
    void UpLoadLQJG();
    // PCDM+KLDM+JHXZ of the track whose results are being sent; empty when none.
    QString UploadingTrack() const { return m_uploadingTrack; }

    // ---- action enabling ----
    bool CanDownLoadTDD() const; // online, data ready, idle
    bool CanRepairTDD() const; // a track open, online, idle
    bool CanUpLoadLQJG() const; // online, idle, a track open in state "1"
    bool CanModifyDMK() const; // online, idle

    // Stores a return limit for a track as the chain's last stage does: one character
    // [0-9A-Z] that differs from ZDTDZY (anything else changes nothing). Throws on a
    // database failure.
    void StoreReturnLimit(const TrackKey& track, const QString& limit);

    const NetWorkEnvironment& environment() const { return m_env; }
    NetworkFlags& flags() const { return *m_flags; }

signals:
    // A short line for each thing that arrived: new examinee files, opinions, roster, limit.
    void arrived(const QString& text);
    // The chain's examinee-file import refused a package: the text names the track, the
    // package, the row and the reason (shown to the user once per package).
    void packageRefused(const QString& text);
    // The chain ended (NetTaskIdle is true again).
    void chainFinished();
    // A repair or an upload ended; `ok` when it did what it was asked.
    void repairFinished(bool ok);
    void uploadFinished(bool ok);
    void libraryFinished(bool ok);

private:
    struct TrackRow {
        bool exists = false;
        QString zt;
        qint64 dqtddbh = 0;
        QString zdtdzy;
    };

    // chain
    void requestPcdmDone(const QVariantList& in, const QVariantList& out);
    void chainStart(const QString& pcdm);
    // Starts the next stage (or row); false when nothing was started.
    bool chainStep();
    void chainCompletion(const QVariantList& in, const QVariantList& out);
    void chainEnd();
    bool startStage(void (TAdminBgTaskThread::*proc)(const QVariantList&, QVariantList&), QVariantList in,
        const QString& title, const QString& text);
    void appendExamineeFiles(const TrackKey& track, int status, const QString& package, qint64 sentNumber);
    // Shows once what the opinions or roster just applied left aside, when anything.
    void showSkippedRows(const QString& caption);
    QString trackText(const QString& format, const TrackKey& track) const;

    // repair
    void repairDone(const QVariantList& in, const QVariantList& out);
    // library update
    void libraryDone(const QVariantList& in, const QVariantList& out);
    // upload
    void uploadLimitDone(const QVariantList& in, const QVariantList& out);
    void uploadDone(const QVariantList& in, const QVariantList& out);
    // Asks the office whether it holds the track's pending upload and settles it
    // (result_upload.h); `then` gets the outcome and, unless completed, the reason. False when
    // the task could not start.
    bool settleUpload(const TrackKey& track, std::function<void(UploadSettlement, const QString&)> then);
    // The chain's first pass: the tracks whose upload is pending, one after the other.
    void settleNextUpload();
    // After an acceptance was applied: the open track follows, the user is told.
    void uploadAccepted(const TrackKey& track);
    // The track's intent goes when its package never left or the office refused it.
    void forgetUnsentUpload(const TrackKey& track);

    // shared
    TrackRow readTrackRow(const TrackKey& track);
    TrackKey currentTrack() const;
    bool isCurrentTrack(const TrackKey& track) const;
    void reopenCurrentTrack();
    void message(const QString& caption, const QString& text, MessageIcon icon);
    bool confirm(const QString& caption, const QString& text);
    void stopAnim();
    void showAnim(const QString& title, const QString& text);

    NetWorkEnvironment m_env;
    NetworkFlags* m_flags;
    QTimer m_queryTimer;
    QTimer m_msgQueryTimer;

    // chain state
    bool m_chainRunning = false;
    int m_stage = 0;
    std::vector<TrackKey> m_tracks;
    size_t m_row = 0;
    std::vector<TrackKey> m_unsettledUploads; // settled before the chain walks the tracks

    QString m_uploadingTrack;
};

} // namespace zelmar
