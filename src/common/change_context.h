#pragma once

// Who is changing the admission data and through which action, as the change journal's
// triggers read it on a connection through the SQL functions journal_user(), journal_source()
// and journal_time(). Every connection gets them when it opens (Database::open). The user is the
// login user, kept for the connection; the source and the time belong to one operation, named
// by a ChangeSource for as long as it lives.

#include <QString>

struct sqlite3;

namespace zelmar {

class Database;

struct ChangeContext {
    QString user;
    QString source;
    double time = 0; // OLE day at which the operation began; 0: the moment of each change
};

// The login user the change journal records for this connection (nothing when it is closed).
void setChangeUser(Database& db, const QString& user);
// The source in force on the connection, empty when none.
QString currentChangeSource(const Database& db);

// Names the action whose changes the journal records while it lives: the caption the user
// chose ("调整预录专业", "自动分配专业", "修复投档单", …) and the time it began. The outermost
// source of a connection wins: an import run by a repair is recorded as the repair. Clears what
// it set when it ends.
class ChangeSource {
public:
    ChangeSource(Database& db, const QString& source);
    ~ChangeSource();
    ChangeSource(const ChangeSource&) = delete;
    ChangeSource& operator=(const ChangeSource&) = delete;

private:
    ChangeContext* m_context = nullptr; // null when an outer source is in force
};

// Registers the journal's functions on a new connection with an empty context, which the
// connection owns (freed when it closes). False when they could not be registered.
bool registerChangeContextFunctions(sqlite3* db);

} // namespace zelmar
