#pragma once

// The dry run ("预演") of the automatic assignment: the run goes exactly as a real one, pauses
// and answers included, but every write it makes is held in one transaction of the session's
// connection and rolled back at the end, so the database stays as it was. What the run would
// do is told as the difference with the start: per examinee the old and the new major (or
// return, or undecided), per major the number of its examinees before and after.
//
// The lists in memory follow the run as in a real one; Finish(true) reads the track again so
// that memory equals the database again (a command that ends afterwards need not).

#include "session/track_lists.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zelmar {

struct DryRunChange {
    QString Ksh, Xm;
    int OldState = 0, NewState = 0;
    int OldZyId = -1, NewZyId = -1;
    bool operator==(const DryRunChange&) const = default;
};

struct DryRunMajorCount {
    int ZyId = -1;
    int Before = 0, After = 0;
    bool operator==(const DryRunMajorCount&) const = default;
};

struct DryRunResult {
    std::vector<DryRunChange> Changes; // in examinee-number order
    std::vector<DryRunMajorCount> Majors; // every major whose count changes, in plan order
    bool operator==(const DryRunResult&) const = default;
};

class AssignmentDryRun {
public:
    // Remembers the open track's examinees and majors and begins the transaction that holds the
    // run's writes. Throws DatabaseError when the connection is inside a transaction already.
    AssignmentDryRun(TMainDM& main, TrackLists& lists);
    // Rolls back when Finish was not called.
    ~AssignmentDryRun();
    AssignmentDryRun(const AssignmentDryRun&) = delete;
    AssignmentDryRun& operator=(const AssignmentDryRun&) = delete;

    // What the run has done so far, compared with the start.
    DryRunResult Difference() const;
    // Rolls every write back; with `reloadLists` the track is read again.
    void Finish(bool reloadLists);
    bool Finished() const { return m_finished; }

    // "001-01 专业名", "退档", "未定".
    QString MajorText(int zyId) const;
    // The difference as lines: the changed examinees, then the majors.
    QStringList Lines(const DryRunResult& result) const;

    // The same comparison between two states of the lists, for a real run: the state is taken
    // with Remember and compared with the lists as they are now.
    struct State {
        std::vector<int> KsZt, LqZyId;
        std::vector<int> Counts;
    };
    static State Remember(const TrackLists& lists);
    static DryRunResult Compare(const TrackLists& lists, const State& before);

private:
    TMainDM& m_main;
    TrackLists& m_lists;
    State m_before;
    bool m_finished = false;
};

} // namespace zelmar
