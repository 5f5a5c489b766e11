/*
 * Each change finds or adds its row under the mutex, copies it, releases the lock and only then
 * calls notify(). Because std::mutex is not recursive, this order lets a listener call rows() or
 * count() without deadlocking.
 */
#include "server/member_session_registry.h"

#include <algorithm>

namespace zelmar {

void MemberSessionRegistry::setListener(Listener listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

quint64 MemberSessionRegistry::add(const QString& provinceCode, const QString& userName, const QString& provinceName,
    const QString& address, const QString& activity, quint64 connectionId)
{
    MemberSessionRow row;
    {
        std::lock_guard lock(m_mutex);
        // Stored names are compared as stored: the account lookup already mapped the login's
        // spelling to the stored one, so letter case cannot slip a second login through.
        const bool taken = std::any_of(m_rows.begin(), m_rows.end(),
            [&](const MemberSessionRow& r) { return r.provinceCode == provinceCode && r.userName == userName; });
        // A refused login returns 0 and reports nothing; ids start at 1, so 0 can only mean
        // refusal.
        if (taken)
            return 0;
        // Ids are 1, 2, 3, … in login order and are not reused after a removal.
        row = { m_next++, userName, provinceCode, provinceName, address, QDateTime::currentDateTime(), activity,
            connectionId };
        m_rows.push_back(row);
    }
    notify(Change::Added, row);
    return row.id;
}

void MemberSessionRegistry::setActivity(quint64 id, const QString& activity)
{
    MemberSessionRow row;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_rows.begin(), m_rows.end(), [id](const MemberSessionRow& r) { return r.id == id; });
        // An unknown id, or an activity equal to the current one, reports nothing, so the listener
        // only sees real changes.
        if (it == m_rows.end() || it->activity == activity)
            return;
        it->activity = activity;
        row = *it;
    }
    notify(Change::Activity, row);
}

void MemberSessionRegistry::remove(quint64 id)
{
    MemberSessionRow row;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_rows.begin(), m_rows.end(), [id](const MemberSessionRow& r) { return r.id == id; });
        // A second remove() of the same id finds nothing and reports nothing.
        if (it == m_rows.end())
            return;
        row = *it;
        m_rows.erase(it);
    }
    notify(Change::Removed, row);
}

std::vector<MemberSessionRow> MemberSessionRegistry::rows() const
{
    std::lock_guard lock(m_mutex);
    // A copy is returned, so the caller reads it without holding the lock.
    return m_rows;
}

int MemberSessionRegistry::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_rows.size());
}

void MemberSessionRegistry::notify(Change change, const MemberSessionRow& row)
{
    Listener listener;
    {
        std::lock_guard lock(m_mutex);
        // The listener is copied under the lock so a concurrent setListener() cannot change it
        // mid-call; an empty listener means no call.
        listener = m_listener;
    }
    if (listener)
        listener(change, row);
}

} // namespace zelmar
