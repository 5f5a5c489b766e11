#pragma once

// The office's side of a university's results: what it received, what its audit decided and
// the roster it published, per university and track, kept in the province database.
//
// A university sends its pre-admission results of a track as a package ("r.adtg", and in
// rank-score mode "ret_param.dat"); the office checks it whole and stores every decision, and
// the track waits for the audit. The audit accepts the decisions, or objects to a share of
// them: a return it refuses (opinion "1") or a major it refuses (opinion "2"), each with a
// remark; an accepted return takes the examinee away from the university, an accepted move to
// another delivery unit becomes the office's record. Once every delivered file of the track
// holds an accepted decision (or when forced) the roster is published: the examinees admitted,
// each to his major; every other examinee of the track is returned.
//
// The office's state of a university's track, as it reports it in "UnivState.dat":
//   0 nothing delivered yet, 1 files being read, 2 results received and awaiting the audit,
//   3 roster published (and no file delivered since).
//
// Every change is one transaction of the province database, so a serving office sees it whole.

#include "office_province.h"
#include "province/province_model.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace zelmar {
class Database;
}

namespace zelmar::office {

// Results of the upload as the office link reports them (event 7 of the network event table).
inline constexpr Status kUploadWrongState = 10; // the track is not being read (audit pending, finished, no files)
inline constexpr Status kUploadBadData = 11; // malformed package or data the office cannot accept
inline constexpr Status kUploadOverPlan = 12; // more examinees admitted to a major than planned
inline constexpr Status kUploadReturnTooEarly = 13; // a return of a file delivered before the return limit
// Audit opinions asked for before the audit of the latest results (the client then asks again).
inline constexpr Status kAuditNotYet = 10;

// The largest result package the office takes.
inline constexpr qint64 kMaxResultPackage = qint64(64) * 1024 * 1024;

// Creates the season tables in a province database that lacks them (older provinces too).
void ensureSeasonSchema(Database& db);

int officeTrackState(Database& db, int university, int track);

// --- the link's side (each opens the province database itself) ---

// Whether results of the track may be sent now and `size` bytes are acceptable.
Status resultUploadAllowed(const ProvinceModel& model, const QString& folder, int university, int track, qint64 size);
// Checks a received result package and stores it; 0 accepted (the track awaits the audit).
// `why` (optional) receives the reason of a refusal.
Status acceptResultPackage(const ProvinceModel& model, const QString& folder, int university, int track,
    const QString& package, QString* why = nullptr);
// The office's current copy: "UnivState.dat" and "X.adtg". 1 when nothing was delivered.
Status writeRemoteResults(
    const ProvinceModel& model, const QString& folder, int university, int track, const QString& file);
// The audit of the latest results: 0 with "T.adtg" when it objects to anything, 1 when it
// accepted everything, kAuditNotYet when no results were sent or their audit is pending.
Status writeAuditOpinions(
    const ProvinceModel& model, const QString& folder, int university, int track, const QString& file);
// The roster "L.adtg" once published (state 3); 1 before.
Status writeRoster(const ProvinceModel& model, const QString& folder, int university, int track, const QString& file);

// --- season control ---

struct SeasonScope {
    QString yxdm; // empty: every university
    int track = -1; // -1: every track
};

struct AuditOutcome {
    QString yxdm;
    int track = 0;
    int round = 0;
    int decisions = 0;
    int objections = 0;
    int returnsAccepted = 0;
};

// Audits every result package awaiting the audit within the scope. A decision accepted before
// and sent again unchanged is accepted again; of the new or changed decisions of examinees
// never objected to, `sharePercent` (0..100) is objected to: exactly that share rounded, chosen
// from the province seed and the examinee number, so the same season gives the same opinions.
// An examinee is objected to at most once, so a track settles within two rounds. With
// `olderThanMs` > 0 only packages received at least that long before `nowMs` are audited.
std::vector<AuditOutcome> auditResults(
    const QString& folder, const SeasonScope& scope, double sharePercent, qint64 nowMs, qint64 olderThanMs = 0);

struct RosterOutcome {
    QString yxdm;
    int track = 0;
    int admitted = 0;
    int returned = 0;
};

// Publishes the roster of every track within the scope that is ready: results audited without
// a pending objection, every delivered file holding an accepted decision, no file left to
// deliver. `force` publishes for every track with delivered files that has no roster yet (or
// got files since), whatever its decisions: the examinees without an accepted admission are
// returned; it still waits for a pending audit. With `olderThanMs` > 0 a ready track waits
// that long after its last audit.
std::vector<RosterOutcome> publishRosters(
    const QString& folder, const SeasonScope& scope, bool force, qint64 nowMs, qint64 olderThanMs = 0);

// --- faults on purpose ---

inline constexpr int kMaxStrayRows = 1000;

// From now on every audit-opinion package and roster the office writes carries `count` extra
// rows (0..kMaxStrayRows) naming examinees it never delivered to anyone, as a faulty export
// of an office would; 0 stops it. Shows how a university copes with rows that fit nothing.
void setStrayResultRows(const QString& folder, int count);
int strayResultRows(const QString& folder);

// --- the office's records ---

struct AdmittedExaminee {
    QString tddw; // the delivery unit of the office's record
    QString zydh;
};

struct OfficeTrackRecord {
    QString yxdm;
    TrackDef track;
    int state = 0;
    int rounds = 0; // result packages received
    int auditedRounds = 0;
    int objections = 0; // over all audits
    bool rosterPublished = false;
    QStringList delivered; // every file delivered to the university, by examinee number
    QStringList returned; // returns the office accepted, and examinees left off the roster
    QStringList objected; // examinees whose decision an audit refused
    std::map<QString, AdmittedExaminee> admitted; // on the roster, by examinee number
    // Accepted decisions not yet on a roster: examinee number -> "TDDW/ZYDH", or "-RR" for a
    // return with reason RR.
    std::map<QString, QString> accepted;
    std::map<QString, int> admittedPerMajor; // "TDDW/ZYDH" -> examinees on the roster
};

OfficeTrackRecord officeTrackRecord(const QString& folder, const QString& yxdm, int track);
std::vector<OfficeTrackRecord> officeRecords(const QString& folder, const SeasonScope& scope = {});

QString officeStateName(int state);

// The office's automatic season: results are audited `auditAfterSeconds` after they arrive,
// a ready track gets its roster `rosterAfterSeconds` after its last audit (negative: never).
struct SeasonScheduleOptions {
    double auditAfterSeconds = -1;
    double sharePercent = 10;
    double rosterAfterSeconds = -1;
};

struct ScheduleTick {
    std::vector<AuditOutcome> audits;
    std::vector<RosterOutcome> rosters;
};

// One look at the season at `nowMs`: audits and rosters that are due.
ScheduleTick runSeasonSchedule(const QString& folder, const SeasonScheduleOptions& options, qint64 nowMs);

// One line per outcome, for the commands' output.
QString describeAudit(const ProvinceModel& model, const AuditOutcome& outcome);
QString describeRoster(const ProvinceModel& model, const RosterOutcome& outcome);

} // namespace zelmar::office
