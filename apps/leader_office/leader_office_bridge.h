#pragma once

// The office side of one member connection of the leader server. Preferences and images the
// leader does not hold are fetched from the provincial office on a session of the
// connection's own, opened at the first request that needs it with the leader's office
// account (T_YXZT of the province's shared database) at the office named by the province list,
// in the leader-server mode of the office link, and closed with the connection. The downloads
// are the workstation's own routines, so a preference list or image fetched for a member is
// held for the leader's own views as well.
//
// Locks: the preference list of an examinee is checked, fetched and packed under its
// all-preferences lock, which is taken before the shared-database lock; the province-list
// lock is held alone.
//
// One object per connection, used by that connection's thread only.

#include "server/leader_member_services.h"
#include "sync/relvox/relvox.h"
#include "sync/relvox/relvox_client.h"

#include <QString>

#include <memory>

namespace zelmar {

class LeaderOfficeBridge : public OfficeBridge {
public:
    // The office port when the province list holds none that is a number.
    static constexpr int kDefaultOfficePort = 9408;

    // `dataDir` is the leader workstation's data folder (for the province list); without a
    // link no office is asked and only what the leader holds is served.
    LeaderOfficeBridge(QString dataDir, std::shared_ptr<relvox::Relvox> link);
    ~LeaderOfficeBridge() override;

    kvap::FileOffer allPreferences(const MemberContext& member, const QString& ksh) override;
    QString fetchImage(const MemberContext& member, const QString& ksh, int kind) override;

    // The examinee's rows of T_QBZYK packed as serverDir/"Z_<user>_<ksh>.ZIP" (one recordset
    // Z.adtg); result 0 with its size, or 12 when the leader holds no row of the examinee.
    static kvap::FileOffer packHeldPreferences(const MemberContext& member, const QString& ksh);

private:
    // The session with the office, opened when there is none (or it ended); 0 when it cannot
    // be opened.
    relvox::Handle session(const MemberContext& member);
    void closeSession();

    QString m_dataDir;
    std::shared_ptr<relvox::Relvox> m_link;
    relvox::Handle m_handle = 0;
};

} // namespace zelmar
