#include "server/leader_server_service.h"

#include "common/file_names.h"
#include "common/named_lock.h"
#include "common/recordset_file.h"
#include "server/protocol/member_protocol_listener.h"

#include <QDir>
#include <QFile>

namespace zelmar {

namespace {

// Files a server killed in the middle of a request leaves in the Server folders: opinion
// packages half received and package copies half made. The packages themselves and the track
// states never changed for them, so removing them restores the folder as it was.
void removeLeftovers(const QString& dataDir)
{
    Recordset provinces;
    try {
        const QString list = resolveEntry(dataDir, fileNames::kProvinceList);
        if (list.isEmpty())
            return;
        ScopedNamedLock lock(LockProvinceList());
        provinces = OpenRecordsetFile(list);
    } catch (const std::exception& e) {
        qWarning("the province list cannot be read: %s", e.what());
        return;
    }
    const int pinyin = provinces.indexOf(u"SSPY"), leader = provinces.indexOf(u"YHM");
    if (pinyin < 0 || leader < 0)
        return;
    for (qsizetype row = 0; row < provinces.rowCount(); ++row) {
        const QString py = provinces.value(row, pinyin).toString().trimmed();
        const QString admin = provinces.value(row, leader).toString().trimmed();
        if (!isSafeEntryName(py) || !isSafeEntryName(admin))
            continue;
        try {
            const QString provinceDir = resolveEntry(dataDir, py);
            const QString userDir = provinceDir.isEmpty() ? QString() : resolveEntry(provinceDir, admin);
            const QString serverDir = userDir.isEmpty() ? QString() : resolveEntry(userDir, fileNames::kServerFolder);
            if (serverDir.isEmpty())
                continue;
            const QDir folder(serverDir);
            for (const QString& name :
                folder.entryList({ QStringLiteral("*") + LeaderMemberServices::kUploadingSuffix,
                                     QStringLiteral("*") + LeaderMemberServices::kCopyingSuffix },
                    QDir::Files | QDir::Hidden | QDir::System))
                QFile::remove(folder.filePath(name));
        } catch (const std::exception&) {
            // a province folder that cannot be looked at holds nothing of ours
        }
    }
}

} // namespace

LeaderServerService::LeaderServerService(QString dataDir, OfficeFactory office)
    : m_dataDir(std::move(dataDir))
    , m_office(std::move(office))
    , m_registry(std::make_shared<MemberSessionRegistry>())
{
    m_settings = storedSettings();
    m_maxUploadBytes = std::make_shared<std::atomic<qint64>>(m_settings.maxUploadBytes());
}

LeaderServerService::~LeaderServerService()
{
    stop();
}

QString LeaderServerService::settingsFile() const
{
    return resolvePath(m_dataDir, fileNames::kServerSettings);
}

LeaderServerSettings LeaderServerService::storedSettings() const
{
    return LeaderServerSettings::load(settingsFile()).value_or(m_settings);
}

std::optional<QString> LeaderServerService::start(const QHostAddress& address, std::optional<int> port)
{
    if (m_listener)
        return std::nullopt;
    if (const auto stored = LeaderServerSettings::load(settingsFile())) {
        m_settings = *stored;
    } else {
        // Unreadable settings: the well-known port, the limits as they were.
        m_settings.port = LeaderServerSettings::kDefaultPort;
    }
    if (port)
        m_settings.port = *port;
    m_maxUploadBytes->store(m_settings.maxUploadBytes());
    // No connection runs now, so nothing half-made is in use.
    removeLeftovers(m_dataDir);

    LeaderServerEnvironment env;
    env.dataDir = m_dataDir;
    env.registry = m_registry;
    env.maxUploadBytes = m_maxUploadBytes;
    env.office = m_office;
    auto listener = std::make_unique<kvap::MemberProtocolListener>(
        [env](const QString& peer, quint64 id) { return std::make_unique<LeaderMemberServices>(env, peer, id); });
    listener->setMaxConnections(m_settings.maxConnections);
    if (m_readTimeoutMs > 0)
        listener->setReadTimeout(m_readTimeoutMs);
    if (!listener->listen(address, quint16(m_settings.port)))
        return listener->errorString();
    m_listener = std::move(listener);
    return std::nullopt;
}

bool LeaderServerService::stop(int waitMs)
{
    if (!m_listener)
        return true;
    const bool clean = m_listener->stop(waitMs);
    m_listener.reset();
    return clean;
}

bool LeaderServerService::isRunning() const
{
    return m_listener != nullptr;
}

quint16 LeaderServerService::port() const
{
    return m_listener ? m_listener->port() : 0;
}

bool LeaderServerService::cut(quint64 connectionId)
{
    return m_listener && connectionId != 0 && m_listener->cut(connectionId);
}

void LeaderServerService::saveSettings(const LeaderServerSettings& settings)
{
    const LeaderServerSettings accepted = settings.clamped();
    accepted.save(settingsFile());
    // Port and connection limit wait for the next start; the upload limit holds at once.
    m_settings.maxUploadMb = accepted.maxUploadMb;
    m_settings.autostart = accepted.autostart;
    if (!m_listener) {
        m_settings.port = accepted.port;
        m_settings.maxConnections = accepted.maxConnections;
    }
    m_maxUploadBytes->store(accepted.maxUploadBytes());
}

} // namespace zelmar
