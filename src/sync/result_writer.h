#pragma once

// TResultWriter: writes the decisions that reach the examinee files from outside into T_TDD —
// the office's audit opinions on the results the university sent, the office's roster of
// admitted students, the office's current results during the repair of a track, and a file of
// pre-admission results. The network data module holds one and calls it from the query chain
// and the track repair; the results import calls it too.
//
// Every operation is one transaction: a failure leaves the database as it was. The source is
// walked sorted by examinee number together with the track's examinee rows in the same order
// (one merge pass, numbers compared ignoring case); plan keys and return-reason codes are
// looked up in sorted lists built once per call; state changes and the archive are single
// statements.

#include "common/error.h"
#include "common/progress_reporter.h"
#include "common/recordset.h"
#include "common/states.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zelmar {

class Database;
class TMainDM;
class TMBDataModule;

// A failure passed on to the caller: a package that cannot be unpacked or read, or a failing
// step of Import_WriteLQZY / Import_CalcFJBJTJ_XZ ("(Import_WriteLQZY.1) …").
class ResultWriteError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

// One track: batch, category and plan nature, one character each.
struct ResultTrack {
    QString PCDM, KLDM, JHXZ;
};

// The source columns of Import_WriteLQZY. `DqtddwFName` may be empty (the examinee's own
// delivery unit is then used); `LqztFName` is read only when repairing a track.
struct WriteLQZYColumns {
    QString KshFName = QStringLiteral("KSH");
    QString DqtddwFName;
    QString LqzyFName = QStringLiteral("LQZY");
    QString TdyydmFName = QStringLiteral("TDYYDM");
    QString BzFName = QStringLiteral("BZ");
    QString LqztFName = QStringLiteral("LQZT");
};

// How a source row of results stands with the examinee it names, as Import_WriteLQZY takes it.
enum class ResultRowFit {
    Taken, // the examinee takes the row: a major of the plan, a return or undecided
    NoExaminee, // no examinee of that number (or an empty number)
    Closed, // the examinee is not undecided, pre-admitted or an unsent return
    Locked,
    MajorNotInPlan,
};

// The texts of a source row of results as the import reads them, trimmed.
struct ResultRowText {
    QString ksh, unit, major, reason, remark;
};

// Import_WriteLQZY in two steps, for a caller that looks at every source row before anything is
// written (the results import): the plan, the return reasons and the examinees are read once
// and each source row is paired with its examinee; TResultWriter::Import_WriteLQZY(ResultMerge&)
// then writes that same read. Both steps belong in one transaction of the caller's, so that
// what was looked at is what is written.
class ResultMerge {
public:
    // Throws ResultWriteError "(Import_WriteLQZY.%d) %s" (a column the source lacks, a failed
    // read).
    ResultMerge(Database& db, const Recordset& source, const std::optional<ResultTrack>& track,
        const WriteLQZYColumns& columns, bool isRepairTDD, bool isSHState);
    ~ResultMerge();
    ResultMerge(const ResultMerge&) = delete;
    ResultMerge& operator=(const ResultMerge&) = delete;

    qsizetype rowCount() const;
    const ResultRowText& text(qsizetype sourceRow) const;
    ResultRowFit fit(qsizetype sourceRow) const;
    // The first source row (in source order) of the row's examinee number, compared as the
    // merge compares them: the row itself when it is the first.
    qsizetype firstOfNumber(qsizetype sourceRow) const;
    // The stored state of the examinee the row names; empty when there is none.
    QString examineeState(qsizetype sourceRow) const;
    // The delivery unit the row's major is looked up in: the source's, else the examinee's own.
    QString unit(qsizetype sourceRow) const;

private:
    friend class TResultWriter;
    struct Data;
    std::unique_ptr<Data> d;
};

class TResultWriter {
public:
    // `progress` is the caller's progress window, for the callers that show a write as a part
    // of it (Progress()). The unpack folders go into the login's Download folder beside the
    // admission database.
    explicit TResultWriter(TMainDM& main, ProgressReporter& progress = silentProgress());
    TResultWriter(const TResultWriter&) = delete;
    TResultWriter& operator=(const TResultWriter&) = delete;

    // Where packages are unpacked (default: the Download folder beside the admission database).
    void setDownloadDir(const QString& dir) { m_downloadDir = dir; }
    QString downloadDir() const { return m_downloadDir; }
    ProgressReporter& Progress() const { return m_progress; }
    // The loaded major templates, asked first; a template they lack is read from the database.
    // Without them a module of its own is made for each Import_CalcFJBJTJ_XZ.
    void setTemplates(TMBDataModule* templates) { m_templates = templates; }

    // The office's audit opinions for a track (status 0: opinions in `packageFile`; 1: reviewed,
    // no package; anything else: nothing happens). Accepts the moves of pre-admitted examinees,
    // writes the opinions (T_SHJGK, the office's delivery unit, refused returns back to "2"),
    // recomputes the track's baseline scores, archives the sent returns and puts the track back
    // to state "1" — all or nothing. Opinions given twice for one examinee count once, the last
    // one. An opinion on an examinee the track does not hold is skipped, a unit that is not the
    // track's is not taken (the examinee keeps his own); the rest is applied and
    // LastSkippedRows() names what was left aside. Returns true on failure (LastError() says
    // why, and the message is shown; the track then keeps its state): the track is not under
    // review ("2"), or a write failed. Throws ResultWriteError when the package cannot be
    // unpacked, its "T.adtg" cannot be read or lacks a column; the database is then unchanged.
    bool ApplyUnivReturn(
        const QString& pcdm, const QString& kldm, const QString& jhxz, int status, const QString& packageFile);

    // The office's roster of admitted students for a track (only status 0 acts): examinees on
    // the roster become admitted ("5") to the listed major, all others become returns ("3")
    // and are archived; the track goes to state "3" — all or nothing. A roster row naming an
    // examinee the track does not hold is skipped; an empty major, or one the plan of his unit
    // lacks, keeps the major held (LastSkippedRows() names what was left aside). Returns true
    // on failure (LastError(), the message shown): the track is not in state "1" or "2", or a
    // write failed. Throws ResultWriteError when the package cannot be unpacked or its "L.adtg"
    // cannot be read or lacks a column.
    bool ApplyStudentList(
        const QString& pcdm, const QString& kldm, const QString& jhxz, int status, const QString& packageFile);

    // Moves the track's sent returns (state "3") from T_TDD into the archive T_TDKS under one
    // new archive number. Throws DatabaseError; nothing is moved then.
    void ArchiveReturnedExaminees(const QString& pcdm, const QString& kldm, const QString& jhxz);

    // Writes a source recordset of results into the examinee files of `track` (all tracks when
    // empty). Examinees found, unlocked and in state "0".."2" take the source's major (when it
    // is a major of the plan), its return reason (when it is a code of TD_TDYYDM) or become
    // undecided; with `isRepairTDD` a source LQZT of "1" makes them admitted. Changed examinees
    // are marked task_tag = "1" (all other marks are cleared). `*kshNotFound` (when given) is
    // set when a source examinee is not among the rows. The merge shows one step of `progress`
    // (usually a ProgressPart of the caller's bar), one advance per source row, and hides it on
    // the way out. Throws ResultWriteError "(Import_WriteLQZY.%d) %s"; the database is then
    // unchanged.
    void Import_WriteLQZY(const Recordset& source, const std::optional<ResultTrack>& track,
        const WriteLQZYColumns& columns, bool* kshNotFound, ProgressReporter& progress, bool isRepairTDD,
        bool isSHState);
    // The same write from a merge made in the caller's transaction.
    void Import_WriteLQZY(ResultMerge& merge, bool* kshNotFound, ProgressReporter& progress);

    // Recomputes the extra comparison and the admission condition of the examinees marked
    // task_tag = "1" under their majors' templates; with `keyFieldName`, only the groups whose
    // expression mentions that field. Throws ResultWriteError "(Import_CalcFJBJTJ_XZ.%d) %s";
    // the database is then unchanged.
    void Import_CalcFJBJTJ_XZ(const QString& keyFieldName = QString());

    // The message of the last failure reported through a result.
    QString LastError() const { return m_lastError; }
    // What the last audit opinions or roster applied left aside, as one message naming how
    // many rows and which; empty when every row fitted the track. The caller shows it.
    QString LastSkippedRows() const { return m_skippedRows; }

    // The unpack folders of a track's packages.
    QString UnivReturnFolder(const QString& pcdm, const QString& kldm, const QString& jhxz) const;
    QString StudentListFolder(const QString& pcdm, const QString& kldm, const QString& jhxz) const;

private:
    // What an operation requires of its track, and its messages when the track does not
    // qualify (%1 the track, %2 its state).
    struct TrackCheck {
        QString caption;
        std::vector<TrackState> states;
        QString notInPlan, wrongState, readFailed;
    };

    void fail(const QString& caption, const QString& text);
    // True, the failure reported, when the track is not in the plan or not in a state `check`
    // allows.
    bool trackRefused(const ResultTrack& track, const TrackCheck& check);
    void afterBulkChange(const ResultTrack& track);
    // The end of an audit or roster: `write` changes the track in one transaction and returns
    // the notice of the rows it left aside, kept for LastSkippedRows(). True on failure, then
    // reported under `caption` as `failedText` (%1 the track) and the error.
    bool finishTrack(const ResultTrack& track, const QString& caption, const QString& failedText,
        const std::function<QString()>& write);

    TMainDM& m_main;
    ProgressReporter& m_progress;
    TMBDataModule* m_templates = nullptr;
    QString m_downloadDir;
    QString m_lastError;
    QString m_skippedRows;
};

} // namespace zelmar
