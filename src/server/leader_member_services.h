#pragma once

// The leader server's answers to one member connection, over the leader's data folder: the
// province list names the province's folder and leader, whose shared database holds the member
// accounts and track states and whose Server folder holds the packages the leader client
// wrote.
//
// Promises:
// - The account is found ignoring letter case; from then on the stored name names rows, files,
//   locks and the logged-in entry, so two spellings of one member are one member.
// - Every request opens the shared database under the province's lock, works and closes it
//   before the reply is written; a package lock is taken before the shared-database lock and
//   the province-list lock is never held with another one.
// - A package is copied under its lock to a temporary name and renamed into place, so a member
//   never downloads a half-copied file; an examinee package counts as fetched only when its
//   copy is in place.
// - An opinion upload is written under a temporary name; it replaces the opinion package and
//   moves the track from "fetched" to "opinions received" only when it arrived whole, and is
//   deleted otherwise.
// - Track codes must be one ASCII letter or digit each before they name anything.
// - Only regular files inside the Server and Download folders are served (no symbolic links).
//
// Preferences and images the leader does not hold come from the provincial office through
// OfficeBridge, which the program supplies (it owns the office link); without one they are
// reported unavailable.

#include "common/database.h"
#include "server/member_session_registry.h"
#include "server/protocol/member_services.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace zelmar {

// What a connection knows of its member once logged in.
struct MemberContext {
    QString provinceCode; // SSDM
    QString provincePinyin; // SSPY: folder and lock names
    QString provinceName; // SSMC
    QString adminName; // the leader (YHM of the province list)
    QString userName; // the member as stored
    QString serverDir;
    QString downloadDir;
    QString shareDb;
};

// The office side of one connection: opened at its first use, closed with the connection.
class OfficeBridge {
public:
    virtual ~OfficeBridge() = default;
    // The examinee's full preferences packed as serverDir/"Z_" + user + "_" + ksh + ".ZIP"
    // (taken from the shared database or fetched first); the offer names that file.
    virtual kvap::FileOffer allPreferences(const MemberContext& member, const QString& ksh) = 0;
    // Fetches the image of `kind` into the Download folder; its file name inside the kind
    // folder, or empty when the office has none.
    virtual QString fetchImage(const MemberContext& member, const QString& ksh, int kind) = 0;
};

// Shared by every connection of one server.
struct LeaderServerEnvironment {
    QString dataDir; // the leader workstation's data folder
    // Shared with the connection threads, which may outlive a bounded stop.
    std::shared_ptr<MemberSessionRegistry> registry;
    // Largest opinion package in bytes; changed by the settings while the server runs.
    std::shared_ptr<std::atomic<qint64>> maxUploadBytes;
    // Makes the office side of a new connection; may be empty.
    std::function<std::unique_ptr<OfficeBridge>()> office;
};

class LeaderMemberServices : public kvap::MemberServices {
public:
    // What a file being received or copied is called beside its final name until it is whole.
    static inline const QString kUploadingSuffix = QStringLiteral(".uploading");
    static inline const QString kCopyingSuffix = QStringLiteral(".copying");

    LeaderMemberServices(LeaderServerEnvironment environment, QString peerAddress, quint64 connectionId = 0);
    ~LeaderMemberServices() override;

    kvap::AccountLookup findAccount(const QString& provinceCode, const QString& userName) override;
    bool addSession() override;
    void removeSession() override;
    void setActivity(const QString& text) override;
    kvap::UserStateInfo userState() override;
    kvap::FileOffer codeLibrary() override;
    kvap::FileOffer planLibrary() override;
    kvap::CurrentBatchInfo currentBatch() override;
    kvap::FileOffer examineeFiles(const kvap::TrackCodes& track, std::int32_t heldSerial) override;
    std::int64_t maxOpinionBytes() override;
    kvap::OpinionStart beginOpinions(const kvap::TrackCodes& track, std::int32_t serial, std::int64_t size) override;
    kvap::FileOffer allPreferences(const QString& ksh) override;
    kvap::FileOffer examineeImage(const QString& ksh, int kind) override;
    QString folderPath(std::uint8_t folderFlag) override;

    const MemberContext& member() const { return m_member; }

    // The regular file `name` inside `folder` (ignoring letter case), or empty.
    static QString regularFileIn(const QString& folder, const QString& name);

private:
    kvap::FileOffer library(const QString& source, const QString& lock, const QString& copyName, const char* flag);
    void withShare(const std::function<void(Database&)>& work);

    LeaderServerEnvironment m_env;
    QString m_peer;
    quint64 m_connectionId = 0;
    MemberContext m_found; // the last successful findAccount
    MemberContext m_member; // the logged-in member
    quint64 m_sessionId = 0;
    std::unique_ptr<OfficeBridge> m_office;
};

} // namespace zelmar
