#include "common/change_context.h"

#include "common/database.h"

#include <QDateTime>

#include <mutex>
#include <sqlite3.h>
#include <unordered_map>

namespace zelmar {

namespace {

// The context of every open connection. A connection is used by one thread at a time, but
// connections of several threads open and close at once.
std::mutex contextsMutex;
std::unordered_map<sqlite3*, ChangeContext*>& contexts()
{
    static std::unordered_map<sqlite3*, ChangeContext*> map;
    return map;
}

ChangeContext* contextOf(sqlite3* db)
{
    if (!db)
        return nullptr;
    const std::lock_guard lock(contextsMutex);
    const auto it = contexts().find(db);
    return it == contexts().end() ? nullptr : it->second;
}

struct Owned {
    sqlite3* db;
    ChangeContext context;
};

void release(void* p)
{
    auto* owned = static_cast<Owned*>(p);
    {
        const std::lock_guard lock(contextsMutex);
        const auto it = contexts().find(owned->db);
        if (it != contexts().end() && it->second == &owned->context)
            contexts().erase(it);
    }
    delete owned;
}

const ChangeContext& contextOf(sqlite3_context* ctx)
{
    return static_cast<const Owned*>(sqlite3_user_data(ctx))->context;
}

// The context's texts change only between statements (a ChangeSource begins or ends), never
// while one runs: SQLite may use them in place.
void resultText(sqlite3_context* ctx, const QString& text)
{
    sqlite3_result_text16(ctx, text.isNull() ? static_cast<const void*>(u"") : static_cast<const void*>(text.utf16()),
        int(text.size() * 2), SQLITE_STATIC);
}

void journalUser(sqlite3_context* ctx, int, sqlite3_value**)
{
    resultText(ctx, contextOf(ctx).user);
}

void journalSource(sqlite3_context* ctx, int, sqlite3_value**)
{
    resultText(ctx, contextOf(ctx).source);
}

void journalTime(sqlite3_context* ctx, int, sqlite3_value**)
{
    const double time = contextOf(ctx).time;
    sqlite3_result_double(ctx, time > 0 ? time : oleDayFromDateTime(QDateTime::currentDateTime()));
}

} // namespace

bool registerChangeContextFunctions(sqlite3* db)
{
    auto* owned = new Owned { db, {} };
    // Called from the journal's triggers and harmless whoever calls them, so usable from a
    // schema that is not trusted. journal_time owns the context: SQLite frees it when the
    // connection closes, or at once when the registration fails.
    const int flags = SQLITE_UTF8 | SQLITE_INNOCUOUS;
    {
        const std::lock_guard lock(contextsMutex);
        contexts()[db] = &owned->context;
    }
    if (sqlite3_create_function_v2(db, "journal_time", 0, flags, owned, journalTime, nullptr, nullptr, release)
        != SQLITE_OK)
        return false;
    return sqlite3_create_function_v2(db, "journal_user", 0, flags, owned, journalUser, nullptr, nullptr, nullptr)
        == SQLITE_OK
        && sqlite3_create_function_v2(db, "journal_source", 0, flags, owned, journalSource, nullptr, nullptr, nullptr)
        == SQLITE_OK;
}

void setChangeUser(Database& db, const QString& user)
{
    if (ChangeContext* c = contextOf(db.handle()))
        c->user = user;
}

QString currentChangeSource(const Database& db)
{
    const ChangeContext* c = contextOf(db.handle());
    return c ? c->source : QString();
}

ChangeSource::ChangeSource(Database& db, const QString& source)
{
    ChangeContext* c = contextOf(db.handle());
    if (c && c->source.isEmpty()) {
        m_context = c;
        m_context->source = source;
        m_context->time = oleDayFromDateTime(QDateTime::currentDateTime());
    }
}

ChangeSource::~ChangeSource()
{
    if (m_context) {
        m_context->source.clear();
        m_context->time = 0;
    }
}

} // namespace zelmar
