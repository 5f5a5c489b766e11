#include "common/change_context.h"

#include "common/database.h"

#include <QDateTime>

#include <mutex>
#include <sqlite3.h>
#include <unordered_map>

namespace zelmar {

namespace {

// A connection's context, with its two texts also in UTF-8, the database's own encoding: the
// triggers take them once per changed row, and so no row pays for a conversion.
struct Owned : ChangeContext {
    sqlite3* db = nullptr;
    QByteArray userUtf8;
    QByteArray sourceUtf8;
};

// The context of every open connection. A connection is used by one thread at a time, but
// connections of several threads open and close at once.
std::mutex contextsMutex;
std::unordered_map<sqlite3*, Owned*>& contexts()
{
    static std::unordered_map<sqlite3*, Owned*> map;
    return map;
}

Owned* contextOf(sqlite3* db)
{
    if (!db)
        return nullptr;
    const std::lock_guard lock(contextsMutex);
    const auto it = contexts().find(db);
    return it == contexts().end() ? nullptr : it->second;
}

void release(void* p)
{
    auto* owned = static_cast<Owned*>(p);
    {
        const std::lock_guard lock(contextsMutex);
        const auto it = contexts().find(owned->db);
        if (it != contexts().end() && it->second == owned)
            contexts().erase(it);
    }
    delete owned;
}

const Owned& contextOf(sqlite3_context* ctx)
{
    return *static_cast<const Owned*>(sqlite3_user_data(ctx));
}

// The context's texts change only between statements (a ChangeSource begins or ends), never
// while one runs: SQLite may use them in place. A null text is given as an empty one.
void resultText(sqlite3_context* ctx, const QByteArray& utf8)
{
    sqlite3_result_text(ctx, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
}

void journalUser(sqlite3_context* ctx, int, sqlite3_value**)
{
    resultText(ctx, contextOf(ctx).userUtf8);
}

void journalSource(sqlite3_context* ctx, int, sqlite3_value**)
{
    resultText(ctx, contextOf(ctx).sourceUtf8);
}

void journalTime(sqlite3_context* ctx, int, sqlite3_value**)
{
    const double time = contextOf(ctx).time;
    sqlite3_result_double(ctx, time > 0 ? time : oleDayFromDateTime(QDateTime::currentDateTime()));
}

} // namespace

bool registerChangeContextFunctions(sqlite3* db)
{
    auto* owned = new Owned;
    owned->db = db;
    // Called from the journal's triggers and harmless whoever calls them, so usable from a
    // schema that is not trusted. journal_time owns the context: SQLite frees it when the
    // connection closes, or at once when the registration fails.
    const int flags = SQLITE_UTF8 | SQLITE_INNOCUOUS;
    {
        const std::lock_guard lock(contextsMutex);
        contexts()[db] = owned;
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
    if (Owned* c = contextOf(db.handle())) {
        c->user = user;
        c->userUtf8 = user.toUtf8();
    }
}

QString currentChangeSource(const Database& db)
{
    const Owned* c = contextOf(db.handle());
    return c ? c->source : QString();
}

ChangeSource::ChangeSource(Database& db, const QString& source)
{
    Owned* c = contextOf(db.handle());
    if (c && c->source.isEmpty()) {
        m_context = c;
        c->sourceUtf8 = source.toUtf8();
        m_context->source = source;
        m_context->time = oleDayFromDateTime(QDateTime::currentDateTime());
    }
}

ChangeSource::~ChangeSource()
{
    if (m_context) {
        m_context->source.clear();
        static_cast<Owned*>(m_context)->sourceUtf8.clear();
        m_context->time = 0;
    }
}

} // namespace zelmar
