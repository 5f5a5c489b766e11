#pragma once

// The change journal of the admission database: every change of an examinee's admission
// columns (state, pre-admitted unit and major, return reason and note, admission method, lock)
// is recorded in the append-only table t_change_journal, in the same transaction as the change,
// with its time, the login user, the action it came from and the values before and after.
//
// The rows are written by triggers on T_TDD, never by the callers, so no path can change those
// columns unrecorded; a caller only names its action (ChangeSource, common/database.h). An
// examinee that arrives undecided is not recorded (the office's delivery is no decision); one
// that arrives with a decision, and one that leaves T_TDD (archived, replaced by a repair), is.
// The triggers refuse to change or delete journal rows. The journal has no index beside its
// numbers: every change pays for the journal's row only, and a reader of one examinee's rows
// reads the journal through once. A rebuild of T_TDD drops its triggers
// with it: ensureChangeJournal puts them back, and runs whenever a session opens the database.

#include "common/change_context.h"
#include "common/database.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace zelmar {

inline const QString kChangeJournalTable = QStringLiteral("t_change_journal");

// The admission columns of T_TDD the journal follows, in the journal's order.
inline constexpr int kJournalColumnCount = 7;
const std::array<QString, kJournalColumnCount>& journalColumns(); // KSZT, DQTDDW, LQZY, TDYYDM, BZ, LQFS, SDBZ
// Their captions for people: "状态", "预录单位", "预录专业", "退档原因", "备注", "录取方式", "锁定".
const std::array<QString, kJournalColumnCount>& journalColumnCaptions();

// The names of the triggers the journal needs (on T_TDD and on the journal itself).
QStringList changeJournalTriggerNames();

// Creates the journal table and its index when missing and (re)creates every trigger that is
// missing or differs from this version's, in one transaction; the triggers on T_TDD only when
// T_TDD exists. Idempotent; no examinee row is changed. Throws DatabaseError.
void ensureChangeJournal(Database& univ);

// How a change text shows the examinee state: as the code the journal holds (export, command
// line) or by its name (the window, for people).
enum class JournalStates { Codes, Names };

struct JournalEntry {
    qint64 seq = 0;
    QDateTime time;
    QString user, source;
    QString ksh, pcdm, kldm, jhxz;
    // Per journal column; nothing before an arrival and after a departure.
    std::array<std::optional<QString>, kJournalColumnCount> before, after;

    bool arrival() const { return !before[0].has_value(); }
    bool departure() const { return !after[0].has_value(); }
    // The columns whose values differ (all for an arrival or a departure).
    std::vector<int> changedColumns() const;
    // "状态 0→1  预录专业 ' ?'→'01'", "移出 (状态 3)", "新增 (状态 1 …)"; with state names
    // "状态 专业未定→预录取" (a code without a name stays a code).
    QString changeText(JournalStates states = JournalStates::Codes) const;
};

struct JournalFilter {
    QString pcdm, kldm, jhxz; // the track; empty: every track
    QString ksh; // empty: every examinee (compared ignoring case)
    std::optional<QDateTime> since; // changes at or after this local time
};

// The journal's rows matching the filter, in the order they were written. An empty list when
// the database has no journal yet. Throws DatabaseError.
std::vector<JournalEntry> readJournal(Database& univ, const JournalFilter& filter = {});

// What the check of the journal found.
struct JournalCheck {
    qint64 rows = 0;
    qint64 lastSeq = 0; // the highest number ever given
    std::vector<std::pair<qint64, qint64>> gaps; // missing numbers, first and last of each run
    QStringList missingTriggers; // (or changed from this version's)
    bool tableMissing = false;
    bool ok() const { return !tableMissing && gaps.empty() && missingTriggers.isEmpty(); }
    // One line per finding, empty when all is well.
    QStringList findings() const;
};

// Numbers are given without gaps (a rolled-back change gives its numbers back), so a missing
// number is a row someone removed; a trigger missing or altered means changes went unrecorded.
// The last rows removed leave no gap: the next change takes their numbers again.
JournalCheck checkJournal(Database& univ);

// Tab-separated text of the entries with a heading line (for export and the command line).
QString journalTsv(const std::vector<JournalEntry>& entries);

} // namespace zelmar
