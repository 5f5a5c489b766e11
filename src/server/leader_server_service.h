#pragma once

// The leader server's service as its window and the command line drive it: the settings of the
// data folder, the listener with the member services, the logged-in list, start, stop and the
// cut of one member's connection. Runs headless; the window only shows it.
//
// Promises:
// - start() removes what a killed server left half-made in the Server folders (an opinion
//   package half received, a package half copied), then reads the settings file each time: a port of 9410 when it
//   cannot be read, the other values as they were. The upload limit is one value shared by every connection, so a saved
//   setting holds for the next upload at once; port and connection limit at the next start.
// - stop() waits for the connection threads at most the given time: a member waiting on the
//   office cannot hold the program. A thread still busy ends by itself afterwards; what it
//   uses (registry, settings, office factory) is shared with it and outlives the service.
// - cut() ends one member's connection by the listener's connection number.
//
// Not thread-safe: one owner (the window thread, the command's main thread) calls it.

#include "server/leader_member_services.h"
#include "server/leader_server_settings.h"
#include "server/member_session_registry.h"

#include <QHostAddress>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace zelmar::kvap {
class MemberProtocolListener;
}

namespace zelmar {

class LeaderServerService {
public:
    using OfficeFactory = std::function<std::unique_ptr<OfficeBridge>()>;

    // How long stop() and the destructor wait for connection threads.
    static constexpr int kStopWaitMs = 10000;

    // `dataDir` is the leader workstation's data folder; `office` makes the office side of a
    // new connection (may be empty: data the leader does not hold is then unavailable).
    explicit LeaderServerService(QString dataDir, OfficeFactory office = {});
    ~LeaderServerService();
    LeaderServerService(const LeaderServerService&) = delete;
    LeaderServerService& operator=(const LeaderServerService&) = delete;

    // Shared with the connection threads; a listener set on it is called on their threads.
    MemberSessionRegistry& registry() { return *m_registry; }

    QString settingsFile() const;
    // The settings in use (after the last start or save).
    const LeaderServerSettings& settings() const { return m_settings; }

    // Starts listening on `address` with the stored settings (`port` in place of the stored
    // port when given); an explanation when the listener cannot be started (the service then
    // stays stopped).
    std::optional<QString> start(const QHostAddress& address = QHostAddress::Any, std::optional<int> port = {});
    // True when every connection ended within waitMs.
    bool stop(int waitMs = kStopWaitMs);
    bool isRunning() const;
    quint16 port() const;
    // Cuts the connection of that number; false when it is gone already.
    bool cut(quint64 connectionId);

    // Writes the settings into the settings file and puts the upload limit into force at once.
    // Throws std::exception when the file cannot be read or written (nothing changes then).
    void saveSettings(const LeaderServerSettings& settings);
    // The stored settings, or the ones in use when the file cannot be read.
    LeaderServerSettings storedSettings() const;

    // Test hook: time-outs of the listeners started afterwards (0 keeps the default).
    void setReadTimeout(int ms) { m_readTimeoutMs = ms; }

private:
    QString m_dataDir;
    OfficeFactory m_office;
    std::shared_ptr<MemberSessionRegistry> m_registry;
    std::shared_ptr<std::atomic<qint64>> m_maxUploadBytes;
    LeaderServerSettings m_settings;
    std::unique_ptr<kvap::MemberProtocolListener> m_listener;
    int m_readTimeoutMs = 0;
};

} // namespace zelmar
