/*
 * Keeps a connection's long statements calling a progress reporter through SQLite's progress
 * handler. A per-thread map holds the innermost AnsweringStatements of each Database, so that
 * ending a nested scope hands the handler back to the outer reporter. commitAside switches the
 * handler off while another thread commits. CheckpointAfterwards turns off automatic checkpoints
 * and makes one aside at its end.
 */
#include "common/keep_answering.h"

#include "common/database.h"

#include <QScopeGuard>

#include <sqlite3.h>
#include <unordered_map>

namespace zelmar {

namespace {

// Program steps between two calls: a fraction of a millisecond of work.
constexpr int kStepsPerCall = 20000;

int keepAnswering(void* progress)
{
    static_cast<ProgressReporter*>(progress)->KeepAnswering();
    // A non-zero return would make SQLite interrupt the statement.
    return 0; // never interrupts the statement
}

// The innermost scope of each connection of the thread.
thread_local std::unordered_map<const Database*, AnsweringStatements*> t_innermost;

} // namespace

AnsweringStatements::AnsweringStatements(Database& db, ProgressReporter& progress)
    : m_db(db)
    , m_progress(progress)
{
    // The reference lets this scope link the previous innermost one and take its place in the map.
    AnsweringStatements*& innermost = t_innermost[&m_db];
    m_outer = innermost;
    innermost = this;
    sqlite3_progress_handler(m_db.handle(), kStepsPerCall, keepAnswering, &m_progress);
}

AnsweringStatements::~AnsweringStatements()
{
    // Scopes must end in reverse order of their start for this hand-back to be right.
    if (m_outer) {
        sqlite3_progress_handler(m_db.handle(), kStepsPerCall, keepAnswering, &m_outer->m_progress);
        t_innermost[&m_db] = m_outer;
    } else {
        sqlite3_progress_handler(m_db.handle(), 0, nullptr, nullptr);
        t_innermost.erase(&m_db);
    }
}

void commitAside(Database& db, Transaction& transaction, ProgressReporter& progress)
{
    // The handler is off because the commit runs on another thread and the reporter belongs to
    // this one.
    sqlite3_progress_handler(db.handle(), 0, nullptr, nullptr);
    const auto restore = qScopeGuard([&db] {
        const auto it = t_innermost.find(&db);
        if (it != t_innermost.end())
            sqlite3_progress_handler(db.handle(), kStepsPerCall, keepAnswering, &it->second->m_progress);
    });
    runAside(progress, [&transaction] { transaction.commit(); });
}

CheckpointAfterwards::CheckpointAfterwards(Database& db, ProgressReporter& progress)
    : m_db(db)
    , m_progress(progress)
    , m_pages(int(db.scalar(QStringLiteral("PRAGMA wal_autocheckpoint")).toLongLong()))
{
    // A threshold of 0 turns off automatic checkpoints on this connection.
    m_db.execScript(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
}

CheckpointAfterwards::~CheckpointAfterwards()
{
    try {
        m_db.execScript(QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(m_pages));
        if (m_db.inTransaction() || m_db.path().isEmpty())
            return; // the outermost commit makes it
        const QString path = m_db.path();
        runAside(m_progress, [path] {
            // The checkpoint uses a connection of its own, because the calling connection stays
            // with this thread.
            Database aside(path, Database::Mode::Local);
            aside.execScript(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        });
    } catch (const std::exception& e) {
        // The log stays until a later commit copies it: nothing is lost.
        qWarning("checkpoint after a long write failed: %s", e.what());
    }
}

} // namespace zelmar
