#pragma once

// Keeping the program answering while a long operation runs on its main thread, without
// letting anything else in: the two kinds of work a reporting loop cannot split.
//
// - Work that needs no connection and no window (unpacking, decoding, sorting, writing a big
//   file) runs aside, on a thread of its own, while the calling thread keeps answering through
//   its progress reporter (runAside). The work may use only what the calling thread leaves
//   alone until it returns.
// - A single long statement (an UPDATE over a whole table, the baselines of a package) keeps
//   answering from inside: while an AnsweringStatements lives, every statement of the
//   connection calls the reporter's KeepAnswering() every few thousand of its program steps.
//   What runs then (paints, timers) must not use that connection; the progress window lets in
//   only such events during a long foreground operation.

#include "common/progress_reporter.h"

#include <chrono>
#include <future>
#include <type_traits>
#include <utility>

namespace zelmar {

class Database;
class Transaction;

// Runs `work` on a thread of its own and returns its result (or throws its exception), the
// calling thread keeping answering meanwhile.
template<class Work> std::invoke_result_t<std::decay_t<Work>> runAside(ProgressReporter& progress, Work&& work)
{
    auto result = std::async(std::launch::async, std::forward<Work>(work));
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        progress.KeepAnswering();
    return result.get();
}

// A transaction that writes much leaves as much in the write-ahead log, and the committing
// connection copies the log into the database file right after its commit (a checkpoint),
// holding its thread for as long as the import itself took to write. While a
// CheckpointAfterwards lives, the connection makes no checkpoint; its end makes one aside, on
// a connection of its own, the calling thread answering meanwhile. The commit is durable
// without it: the log is part of the database until it is copied. Inside a transaction the
// copy waits for the outermost commit, as it always did.
class CheckpointAfterwards {
public:
    CheckpointAfterwards(Database& db, ProgressReporter& progress);
    ~CheckpointAfterwards();
    CheckpointAfterwards(const CheckpointAfterwards&) = delete;
    CheckpointAfterwards& operator=(const CheckpointAfterwards&) = delete;

private:
    Database& m_db;
    ProgressReporter& m_progress;
    int m_pages; // the connection's own threshold, restored at the end
};

// Scopes of one connection nest: the innermost reporter is called, the outer one again once
// the inner scope ends.
class AnsweringStatements {
public:
    AnsweringStatements(Database& db, ProgressReporter& progress);
    ~AnsweringStatements();
    AnsweringStatements(const AnsweringStatements&) = delete;
    AnsweringStatements& operator=(const AnsweringStatements&) = delete;

private:
    friend void commitAside(Database&, Transaction&, ProgressReporter&);
    Database& m_db;
    ProgressReporter& m_progress;
    AnsweringStatements* m_outer;
};

// Commits `transaction` of `db` on a thread of its own, the calling thread answering
// meanwhile: the commit of a transaction that wrote much copies its last pages into the log and
// flushes it to disk in a single step that no statement progress reaches. The connection's
// progress calls are off while the other thread holds it (they must reach the calling thread's
// reporter only) and are back once the commit returned. Throws what the commit threw; the
// transaction then rolls back as usual when it ends.
void commitAside(Database& db, Transaction& transaction, ProgressReporter& progress);

} // namespace zelmar
