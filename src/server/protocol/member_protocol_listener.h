#pragma once

// The listening end of the leader service: accepts member connections on a TCP port and runs
// each one on a thread of its own through MemberProtocolServer. It needs no event loop of its
// caller: accepting runs on a thread too. Every live connection can be cut from outside
// (stop), which wakes a thread blocked in a read. Silent or slow peers cannot hold the slots:
// a login and every message are bounded in time, and the admission policy of the connection
// limiter drops idle connections first when the server is full.

#include "common/connection_limiter.h"
#include "server/protocol/member_protocol_server.h"

#include <QHostAddress>
#include <QString>

#include <functional>
#include <memory>

namespace zelmar::kvap {

class MemberProtocolListener {
public:
    // Makes the services of one new connection from the peer's address and the connection's
    // number (the one cut() takes, never 0); no object refuses it.
    using ServicesFactory
        = std::function<std::unique_ptr<MemberServices>(const QString& peerAddress, quint64 connectionId)>;

    static constexpr int kDefaultReadTimeoutMs = 1200000;

    explicit MemberProtocolListener(ServicesFactory factory);
    ~MemberProtocolListener();
    MemberProtocolListener(const MemberProtocolListener&) = delete;
    MemberProtocolListener& operator=(const MemberProtocolListener&) = delete;

    static constexpr int kDefaultLoginTimeoutMs = 60000;
    static constexpr int kDefaultFrameTimeoutMs = 60000;

    // Settings taken by the next listen().
    void setReadTimeout(int ms) { m_readTimeoutMs = ms; }
    // A connection must log in this long after it was accepted, or it is cut.
    void setLoginTimeout(int ms) { m_loginTimeoutMs = ms; }
    // Every message must arrive whole this long after its first byte.
    void setFrameTimeout(int ms) { m_frameTimeoutMs = ms; }
    // Connections in all and not-logged-in ones per address; when full, idle connections are
    // dropped first (ConnectionLimiter).
    void setLimits(ConnectionLimits limits) { m_limits = limits; }
    void setMaxConnections(int count) { m_limits.maxConnections = count; }
    void setRandomSource(MemberProtocolServer::RandomSource random) { m_random = std::move(random); }

    // Derives the initial key and starts accepting. False when the key cannot be made or the
    // port cannot be bound; errorString() says which.
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return m_port; }
    bool isListening() const;
    int connectionCount() const;
    QString errorString() const { return m_error; }

    // Stops accepting, cuts every live connection and waits up to waitMs for their threads.
    // True when all of them ended in time. A thread still busy afterwards (in a call to the
    // office, say) ends by itself once that call returns: it finds its connection cut.
    bool stop(int waitMs);

    // Cuts one live connection by its number. False when no such connection lives or it was
    // cut already.
    bool cut(quint64 connectionId);

private:
    struct Shared;
    void acceptLoop(const QHostAddress& address, quint16 port, std::function<void(bool, quint16, QString)> started);
    void startConnection(qintptr descriptor);
    // Cuts the connections that have not logged in within the login time-out.
    void cutLateLogins();

    ServicesFactory m_factory;
    MemberProtocolServer::RandomSource m_random;
    int m_readTimeoutMs = kDefaultReadTimeoutMs;
    int m_loginTimeoutMs = kDefaultLoginTimeoutMs;
    int m_frameTimeoutMs = kDefaultFrameTimeoutMs;
    ConnectionLimits m_limits { 1000, 16 };
    quint16 m_port = 0;
    QString m_error;
    DesKey m_initialKey;
    std::shared_ptr<Shared> m_shared;
};

} // namespace zelmar::kvap
