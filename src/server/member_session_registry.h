#pragma once

// The members logged in to the leader server, shared by every connection thread and read by
// the server window. A member (province code and stored user name) is logged in on one
// connection at a time; a second login of the same pair is refused. Connection threads never
// wait on a window: each change is reported to a listener after the registry's own lock is
// released, and the window queues it onto its thread.
//
// Thread-safe.

#include <QDateTime>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

namespace zelmar {

struct MemberSessionRow {
    quint64 id = 0; // the session's number, never 0
    QString userName; // as stored in the member accounts
    QString provinceCode; // SSDM
    QString provinceName; // SSMC
    QString address; // the peer's address
    QDateTime since; // login time
    QString activity; // what the connection is doing
    quint64 connectionId = 0; // the listener's number of the connection, which cuts it
};

class MemberSessionRegistry {
public:
    enum class Change { Added, Activity, Removed };
    using Listener = std::function<void(Change, const MemberSessionRow&)>;

    // The listener is called on the thread that made the change, outside the registry's lock.
    void setListener(Listener listener);

    // Registers a login; 0 when the member is logged in already.
    quint64 add(const QString& provinceCode, const QString& userName, const QString& provinceName,
        const QString& address, const QString& activity, quint64 connectionId = 0);
    void setActivity(quint64 id, const QString& activity);
    void remove(quint64 id);

    std::vector<MemberSessionRow> rows() const;
    int count() const;

private:
    void notify(Change change, const MemberSessionRow& row);

    mutable std::mutex m_mutex;
    std::vector<MemberSessionRow> m_rows;
    quint64 m_next = 1;
    Listener m_listener;
};

} // namespace zelmar
