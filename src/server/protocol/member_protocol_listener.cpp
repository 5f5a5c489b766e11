/*
 * Accepts member connections on a dedicated thread and serves each one on its own detached thread.
 * That thread builds the socket from the accepted descriptor and runs a MemberProtocolServer over
 * a SocketChannel. A mutex-guarded Shared block, held by shared_ptr so it can outlive the
 * listener, records the live connections, the admission limiter and the stop flag. The accept loop
 * polls for connections, asks the limiter about each one and cuts any that have not logged in in
 * time. stop() sets the flag, joins the accept thread, shuts down every live descriptor and waits
 * for the connection threads to leave the map.
 */
#include "server/protocol/member_protocol_listener.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelmar::kvap {

namespace {

// Hands accepted descriptors over instead of wrapping them in sockets of the accept thread:
// each connection's socket is created on the connection's own thread.
class DescriptorServer : public QTcpServer {
public:
    // Filled by incomingConnection during waitForNewConnection and drained by the accept loop
    // after each wait.
    std::vector<qintptr> pending;

protected:
    void incomingConnection(qintptr descriptor) override { pending.push_back(descriptor); }
};

} // namespace

struct MemberProtocolListener::Shared {
    struct Connection {
        qintptr descriptor = -1;
        ConnectionLimiter::Id admission = 0;
        std::chrono::steady_clock::time_point accepted;
        bool loggedIn = false;
        bool cut = false; // shut down already; its thread ends soon
    };
    void cut(Connection& c)
    {
        // shutdown rather than close: the blocked reads on the connection thread return, while the
        // descriptor stays owned by that thread's socket. Only the first cut shuts it down.
        if (!c.cut)
            ::shutdown(static_cast<int>(c.descriptor), SHUT_RDWR);
        c.cut = true;
    }

    mutable std::mutex mutex;
    std::condition_variable ended;
    std::map<quint64, Connection> live; // connection number -> connection
    // Replaced on each listen, so threads from an earlier run keep the limiter that admitted them.
    std::shared_ptr<ConnectionLimiter> limiter; // each thread keeps the one it was admitted by
    quint64 nextId = 1;
    bool stopping = false;
    bool listening = false;
    std::thread acceptThread;
};

MemberProtocolListener::MemberProtocolListener(ServicesFactory factory)
    : m_factory(std::move(factory))
    , m_shared(std::make_shared<Shared>())
{
}

MemberProtocolListener::~MemberProtocolListener()
{
    stop(5000);
}

bool MemberProtocolListener::isListening() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->listening;
}

int MemberProtocolListener::connectionCount() const
{
    std::lock_guard lock(m_shared->mutex);
    return static_cast<int>(m_shared->live.size());
}

bool MemberProtocolListener::listen(const QHostAddress& address, quint16 port)
{
    // A joined accept thread is no longer joinable, so listen works again after stop.
    if (m_shared->acceptThread.joinable()) {
        m_error = QStringLiteral("already listening");
        return false;
    }
    m_initialKey = initialKey();
    if (!m_initialKey.isValid()) {
        m_error = QStringLiteral("初始密钥生成失败。");
        return false;
    }
    m_shared->stopping = false;
    m_shared->limiter = std::make_shared<ConnectionLimiter>(m_limits);
    std::promise<std::pair<bool, QString>> started;
    auto ready = started.get_future();
    // The accept thread reports through the promise whether binding worked. listen blocks on it,
    // which keeps the reference to started valid for that single call.
    m_shared->acceptThread = std::thread([this, address, port, &started] {
        acceptLoop(address, port, [this, &started](bool ok, quint16 bound, QString error) {
            m_port = bound;
            started.set_value({ ok, std::move(error) });
        });
    });
    const auto [ok, error] = ready.get();
    if (!ok) {
        // After a failed bind the thread has already returned, so this join does not wait.
        m_shared->acceptThread.join();
        m_error = error;
    }
    return ok;
}

void MemberProtocolListener::acceptLoop(
    const QHostAddress& address, quint16 port, std::function<void(bool, quint16, QString)> started)
{
    DescriptorServer server;
    server.setMaxPendingConnections(64);
    if (!server.listen(address, port)) {
        started(false, 0, server.errorString());
        return;
    }
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->listening = true;
    }
    started(true, server.serverPort(), {});
    for (;;) {
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->stopping)
                break;
        }
        // Each wait lasts at most 100 ms, so a stop is noticed and late logins are checked about
        // ten times a second.
        server.waitForNewConnection(100);
        for (const qintptr descriptor : server.pending)
            startConnection(descriptor);
        server.pending.clear();
        cutLateLogins();
    }
    server.close();
    std::lock_guard lock(m_shared->mutex);
    m_shared->listening = false;
}

void MemberProtocolListener::cutLateLogins()
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_shared->mutex);
    for (auto& [id, c] : m_shared->live) {
        // A connection accepted at t that has not logged in is cut on the first pass after t plus
        // m_loginTimeoutMs.
        if (!c.loggedIn && now - c.accepted > std::chrono::milliseconds(m_loginTimeoutMs))
            m_shared->cut(c);
    }
}

void MemberProtocolListener::startConnection(qintptr descriptor)
{
    std::shared_ptr<Shared> shared = m_shared;
    sockaddr_storage peer {};
    socklen_t peerLength = sizeof peer;
    QHostAddress from;
    // The peer address is read from the raw descriptor because the socket is built later on the
    // connection thread; if getpeername fails, the limiter sees a default address.
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0)
        from.setAddress(reinterpret_cast<const sockaddr*>(&peer));
    quint64 id = 0;
    ConnectionLimiter::Id admission = 0;
    {
        std::lock_guard lock(shared->mutex);
        // While stopping, an empty verdict is used instead of asking the limiter.
        const ConnectionLimiter::Admission verdict = shared->stopping
            ? ConnectionLimiter::Admission {}
            : shared->limiter->admit(from.toString(), from.isLoopback());
        // The limiter may name earlier admissions to evict, and their connections are shut down
        // here.
        for (const ConnectionLimiter::Id victim : verdict.drop) {
            for (auto& [other, c] : shared->live) {
                if (c.admission == victim)
                    shared->cut(c);
            }
        }
        if (!verdict.admitted) {
            ::close(static_cast<int>(descriptor));
            return;
        }
        admission = verdict.id;
        id = shared->nextId++;
        // The connection is registered before its thread starts, so stop and cutLateLogins see it
        // at once.
        shared->live.emplace(id, Shared::Connection { descriptor, admission, std::chrono::steady_clock::now() });
    }
    // The thread owns copies of everything it uses, so a stop that gives up waiting leaves it
    // nothing dangling.
    std::thread([shared, limiterRef = shared->limiter, id, admission, descriptor, factory = m_factory,
                    key = m_initialKey, random = m_random, timeout = m_readTimeoutMs, frameTimeout = m_frameTimeoutMs] {
        ConnectionLimiter& limiter = *limiterRef;
        {
            QTcpSocket socket;
            if (socket.setSocketDescriptor(descriptor)) {
                // A null service object ends the connection without serving it.
                std::unique_ptr<MemberServices> services = factory(socket.peerAddress().toString(), id);
                if (services) {
                    SocketChannel channel(socket, timeout);
                    channel.setFrameTimeout(frameTimeout);
                    MemberProtocolServer server(channel, *services, key, random);
                    // The hooks report idle, busy and login to the limiter under this admission;
                    // the login hook also marks the map entry so cutLateLogins spares it.
                    server.setHooks({ [&limiter, admission] { limiter.idle(admission); },
                        [&limiter, admission] { limiter.busy(admission); },
                        [&limiter, admission, shared, id] {
                            limiter.loggedIn(admission);
                            std::lock_guard lock(shared->mutex);
                            auto it = shared->live.find(id);
                            if (it != shared->live.end())
                                it->second.loggedIn = true;
                        } });
                    server.run();
                }
            } else {
                ::close(static_cast<int>(descriptor));
            }
            std::lock_guard lock(shared->mutex);
            // Forgotten before the socket is destroyed, so stop() never touches a closed descriptor.
            shared->live.erase(id);
            // The admission is released under the same lock as the erase.
            limiter.release(admission);
        }
        // The notify comes after the socket is destroyed and wakes stop() once the map may be
        // empty.
        shared->ended.notify_all();
    }).detach();
}

bool MemberProtocolListener::cut(quint64 connectionId)
{
    std::lock_guard lock(m_shared->mutex);
    auto it = m_shared->live.find(connectionId);
    // False for an unknown id or for one already cut.
    if (it == m_shared->live.end() || it->second.cut)
        return false;
    m_shared->cut(it->second);
    return true;
}

bool MemberProtocolListener::stop(int waitMs)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    if (m_shared->acceptThread.joinable())
        m_shared->acceptThread.join();
    std::unique_lock lock(m_shared->mutex);
    for (auto& [id, c] : m_shared->live)
        m_shared->cut(c);
    // True only if every connection thread removed itself within waitMs; after a time-out the
    // detached threads keep running on their own copies.
    return m_shared->ended.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_shared->live.empty(); });
}

} // namespace zelmar::kvap
