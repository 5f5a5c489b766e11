#pragma once

// The stand-in office's network side: answers workstations over the office link (TLS) from an
// OfficeProvince. One thread accepts, one thread serves each connection; neither needs an
// event loop, so a test can run the server and a blocking client in one process.
//
// Silent, slow or abandoned peers cannot hold it: the login (TLS included) has a deadline, so
// has every frame from its first byte to its last, and the connection slots follow the
// ConnectionLimiter's rules (a cap in all and per address on connections not logged in; when
// full, idle connections are dropped to make room, never one serving a request).

#include "common/connection_limiter.h"
#include "office_province.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QString>

#include <atomic>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class QSslSocket;
class QTemporaryDir;

namespace zelmar::office {

struct OfficeServerOptions {
    QString certFile; // PEM certificate of the server
    QString keyFile; // PEM private key (RSA or EC), unencrypted
    int readTimeoutMs = 30000; // the longest silence inside an exchange
    int frameTimeoutMs = 30000; // a frame, from its first byte to its last, either way
    int loginTimeoutMs = 10000; // from the connection to the login's answer (TLS included)
    int idleTimeoutMs = 30 * 60 * 1000; // the longest silence between requests
    int maxConnections = 64;
    int maxPendingPerAddress = 16; // connections of one address not logged in (loopback: no cap)
    // Faults for tests of a workstation's recovery. The request of that number (counted over
    // every connection of the server, from 1; 0: none) is never answered: a drop ends its
    // connection at once, a stall keeps it silent for stallMs first.
    int dropAtRequest = 0;
    int stallAtRequest = 0;
    int stallMs = 60000;
};

class OfficeServer {
public:
    OfficeServer(OfficeProvince& province, OfficeServerOptions options);
    ~OfficeServer();
    OfficeServer(const OfficeServer&) = delete;
    OfficeServer& operator=(const OfficeServer&) = delete;

    // Loads the certificate and key and starts listening (port 0: any free port). False with
    // errorText() when either fails.
    bool start(const QHostAddress& address, quint16 port);
    // Stops accepting, ends every connection at its next wait and joins the threads.
    void stop();

    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }
    QString errorText() const { return m_error; }
    int connectionCount() const { return m_connections.load(); }
    // Requests received so far, counted only while a fault is set.
    int faultCountedRequests() const { return m_requestCounter.load(); }

    // Login bookkeeping for the connection threads: a user logged in from a workstation
    // (mode 1) holds his name until the connection ends. A holder whose peer has gone (a killed
    // workstation whose connection the kernel has closed, not yet noticed by its thread) gives
    // way at once, so that the workstation may log in again straight after a restart.
    struct Worker;
    bool claimUser(const QString& userName, Worker* worker);
    void releaseUser(const QString& userName, const Worker* worker);

private:
    void admit(qintptr descriptor);
    void acceptLoop(std::promise<bool>* started, QHostAddress address, quint16 port);
    void serveConnection(Worker* worker);
    bool handshake(QSslSocket& socket, Worker* worker, QDeadlineTimer deadline);
    void reapWorkers(bool all);

    OfficeProvince& m_province;
    OfficeServerOptions m_options;
    struct Tls;
    std::unique_ptr<Tls> m_tls;
    QString m_scratchDir;
    std::unique_ptr<QTemporaryDir> m_scratch;

    std::thread m_acceptThread;
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_connections { 0 };
    std::unique_ptr<ConnectionLimiter> m_limiter;
    std::mutex m_workersMutex;
    std::list<std::unique_ptr<Worker>> m_workers;
    std::mutex m_usersMutex;
    std::map<QString, Worker*> m_users;
    std::atomic<quint64> m_fileCounter { 0 };
    std::atomic<int> m_requestCounter { 0 };
    QHostAddress m_address;
    quint16 m_port = 0;
    QString m_error;

    friend class ConnectionSession;
};

} // namespace zelmar::office
