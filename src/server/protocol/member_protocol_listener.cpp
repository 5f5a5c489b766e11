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
    std::vector<qintptr> pending;

protected:
    void incomingConnection(qintptr descriptor) override { pending.push_back(descriptor); }
};

} // namespace

struct MemberProtocolListener::Shared {
    mutable std::mutex mutex;
    std::condition_variable ended;
    std::map<quint64, qintptr> live; // connection number -> socket descriptor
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
    std::promise<std::pair<bool, QString>> started;
    auto ready = started.get_future();
    m_shared->acceptThread = std::thread([this, address, port, &started] {
        acceptLoop(address, port, [this, &started](bool ok, quint16 bound, QString error) {
            m_port = bound;
            started.set_value({ ok, std::move(error) });
        });
    });
    const auto [ok, error] = ready.get();
    if (!ok) {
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
        server.waitForNewConnection(100);
        for (const qintptr descriptor : server.pending)
            startConnection(descriptor);
        server.pending.clear();
    }
    server.close();
    std::lock_guard lock(m_shared->mutex);
    m_shared->listening = false;
}

void MemberProtocolListener::startConnection(qintptr descriptor)
{
    std::shared_ptr<Shared> shared = m_shared;
    quint64 id = 0;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->stopping || static_cast<int>(shared->live.size()) >= m_maxConnections) {
            ::close(static_cast<int>(descriptor));
            return;
        }
        id = shared->nextId++;
        shared->live.emplace(id, descriptor);
    }
    // The thread owns copies of everything it uses, so a stop that gives up waiting leaves it
    // nothing dangling.
    std::thread([shared, id, descriptor, factory = m_factory, key = m_initialKey, random = m_random,
                    timeout = m_readTimeoutMs] {
        {
            QTcpSocket socket;
            if (socket.setSocketDescriptor(descriptor)) {
                std::unique_ptr<MemberServices> services = factory(socket.peerAddress().toString());
                if (services) {
                    SocketChannel channel(socket, timeout);
                    MemberProtocolServer server(channel, *services, key, random);
                    server.run();
                }
            } else {
                ::close(static_cast<int>(descriptor));
            }
            std::lock_guard lock(shared->mutex);
            // Forgotten before the socket is destroyed, so stop() never touches a closed descriptor.
            shared->live.erase(id);
        }
        shared->ended.notify_all();
    }).detach();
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
    for (const auto& [id, descriptor] : m_shared->live)
        ::shutdown(static_cast<int>(descriptor), SHUT_RDWR);
    return m_shared->ended.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_shared->live.empty(); });
}

} // namespace zelmar::kvap
