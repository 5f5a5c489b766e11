/*
 * Serves a member's request for an examinee's preference list or image, answering from what the
 * leader already holds where it can and otherwise downloading through an office session opened on
 * demand. allPreferences first packs the held rows, and only if that fails does it open the
 * session, download into the shared database and pack again; fetchImage always asks the office.
 * The session handle is the state both calls share: session() reuses it while connected and
 * otherwise reconnects. A status showing that the session ended closes it, so the next request
 * reconnects. Packing is keyed by a named lock per examinee and province.
 */
#include "leader_office_bridge.h"

#include "common/database.h"
#include "common/file_names.h"
#include "common/named_lock.h"
#include "common/password_field.h"
#include "common/shared_database.h"
#include "common/zip_archive.h"
#include "group/table_recordset.h"
#include "store/examinee_tables.h"
#include "sync/login/province_list.h"
#include "sync/task/examinee_downloads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zelmar {

namespace {

// The name joins the examinee number and the province pinyin, so requests for one examinee in one
// province queue behind each other while other examinees take other locks.
QString preferencesLock(const MemberContext& member, const QString& ksh)
{
    return kAllPreferencesLockPrefix + ksh + QLatin1Char('_') + member.provincePinyin;
}

// Statuses after which the session cannot serve another call.
bool sessionEnded(relvox::Status status)
{
    // Other failed statuses leave the handle in place for the next request.
    return status == relvox::kErrConnectionLost || status == relvox::kErrNotLoggedIn;
}

} // namespace

LeaderOfficeBridge::LeaderOfficeBridge(QString dataDir, std::shared_ptr<relvox::Relvox> link)
    : m_dataDir(std::move(dataDir))
    , m_link(std::move(link))
{
}

LeaderOfficeBridge::~LeaderOfficeBridge()
{
    closeSession();
}

void LeaderOfficeBridge::closeSession()
{
    // Handle 0 means no session; with no link only the handle is reset.
    if (m_handle != 0 && m_link)
        m_link->DisConnect(m_handle);
    m_handle = 0;
}

relvox::Handle LeaderOfficeBridge::session(const MemberContext& member)
{
    if (!m_link)
        return 0;
    // A stale handle is dropped through closeSession before connecting again, so the old
    // connection is disconnected rather than just forgotten.
    if (m_handle != 0 && m_link->IsConnected(m_handle))
        return m_handle;
    closeSession();
    QString host, user, storedPassword;
    // The default stays when the listed port is not a number, e.g. "" or "x". A number out of
    // range, such as 70000, is kept here and refused by the check after decryption.
    int port = kDefaultOfficePort;
    try {
        const QString listFile = resolveEntry(m_dataDir, fileNames::kProvinceList);
        // With no province list there is nowhere to connect, so no session and no error.
        if (listFile.isEmpty())
            return 0;
        // The province list takes its own lock, and only that one, while it is read.
        const ProvinceList list = ProvinceList::Load(listFile);
        const int row = list.indexOfCode(member.provinceCode);
        if (row < 0)
            return 0;
        host = list.rows()[size_t(row)].FWQDZ.trimmed();
        bool isNumber = false;
        const int listed = list.rows()[size_t(row)].FWQDKH.trimmed().toInt(&isNumber);
        if (isNumber)
            port = listed;
        withUnivShare(member.provincePinyin, member.shareDb, [&](Database& share) {
            // Only the first account row is used; with no row the user stays empty and the check
            // below returns 0.
            Statement st(share, QStringLiteral("SELECT YHM, YHKL FROM T_YXZT ORDER BY rowid LIMIT 1"));
            if (st.step()) {
                user = st.text(0).trimmed();
                storedPassword = st.text(1).trimmed();
            }
        });
    } catch (const std::exception& e) {
        qWarning("the leader's office account cannot be read: %s", e.what());
        return 0;
    }
    // A password field that does not decrypt gives nullopt and so no connection attempt.
    const std::optional<QString> password = kvap::decryptPasswordField(storedPassword);
    if (host.isEmpty() || user.isEmpty() || !password || port < 1 || port > 65535)
        return 0;
    relvox::Handle handle = 0;
    const relvox::Status status
        = m_link->ConnectToHost(host, port, user, *password, relvox::kModeLeaderServer, &handle);
    // A failed connect may still hand back a handle; it is disconnected here, and m_handle stays 0
    // so the next request tries again.
    if (status != relvox::kOk) {
        if (handle != 0)
            m_link->DisConnect(handle);
        return 0;
    }
    m_handle = handle;
    return m_handle;
}

kvap::FileOffer LeaderOfficeBridge::packHeldPreferences(const MemberContext& member, const QString& ksh)
{
    kvap::FileOffer offer;
    // Every early return reports data unavailable; only a written archive turns this into done.
    offer.result = kvap::result::kDataUnavailable;
    offer.folder = kvap::kServerFolder;
    offer.name = QStringLiteral("Z_") + member.userName + QLatin1Char('_') + ksh + QStringLiteral(".ZIP");
    ScopedNamedLock lock(preferencesLock(member, ksh));
    const QString folder
        = QDir(member.serverDir).filePath(QStringLiteral("T_") + member.userName + QLatin1Char('_') + ksh);
    // Clearing first keeps files left by an interrupted earlier pack out of this archive; the
    // folder is removed again at the end whatever the outcome.
    RemoveDirectoryTree(folder, member.serverDir);
    if (!QDir().mkpath(folder))
        return offer;
    bool held = false;
    try {
        withUnivShare(member.provincePinyin, member.shareDb, [&](Database& share) {
            // A share without the table, or with no row for this examinee, leaves held false and
            // the caller goes to the office.
            if (!share.hasTable(kAllPreferencesTable)
                || !share.scalar(QStringLiteral("SELECT 1 FROM T_QBZYK WHERE KSH = ?1 LIMIT 1"), { ksh }).isValid())
                return;
            saveTableRecordset(
                share, kAllPreferencesTable, folder, QStringLiteral("FROM T_QBZYK WHERE KSH = ?1"), { ksh });
            held = true;
        });
    } catch (const std::exception& e) {
        qWarning("preferences of %s cannot be packed: %s", qUtf8Printable(ksh), e.what());
        held = false;
    }
    const QString archive = QDir(member.serverDir).filePath(offer.name);
    // The recordset is saved under the table name plus ".adtg" and renamed to the member name the
    // archive must hold; a failed rename writes no archive.
    if (held
        && QFile::rename(QDir(folder).filePath(kAllPreferencesTable + QStringLiteral(".adtg")),
            QDir(folder).filePath(kPreferencesMember))) {
        // Archives are written under a lower-case name, whole or not at all; the member's
        // request finds it whatever the letter case.
        const QString written = zipArchivePath(archive);
        // Both the requested and the lower-case name are removed first, so a stale archive is
        // never offered when zipping fails; the size is read from the name actually written.
        QFile::remove(archive);
        QFile::remove(written);
        if (ZipDirectory(archive, folder) == kZipOk) {
            offer.result = kvap::result::kDone;
            offer.size = QFileInfo(written).size();
        }
    }
    RemoveDirectoryTree(folder, member.serverDir);
    return offer;
}

kvap::FileOffer LeaderOfficeBridge::allPreferences(const MemberContext& member, const QString& ksh)
{
    // Held from the check through the download to the packing, so that two members asking for
    // one examinee fetch it once.
    ScopedNamedLock lock(preferencesLock(member, ksh));
    kvap::FileOffer offer = packHeldPreferences(member, ksh);
    // Held data is served without touching the office.
    if (offer.result == kvap::result::kDone)
        return offer;
    const relvox::Handle handle = session(member);
    if (handle == 0)
        return offer;
    const relvox::Status status
        = DownloadAllPreferences(*m_link, handle, member.shareDb, member.provincePinyin, ksh, member.downloadDir);
    if (sessionEnded(status))
        closeSession();
    // A successful download has put the rows into the shared database, so the second pack finds
    // them; any other status returns the first, still unavailable, offer.
    return status == relvox::kOk ? packHeldPreferences(member, ksh) : offer;
}

QString LeaderOfficeBridge::fetchImage(const MemberContext& member, const QString& ksh, int kind)
{
    const relvox::Handle handle = session(member);
    if (handle == 0)
        return {};
    const ImageDownloadResult image
        = DownloadExamineeImage(*m_link, handle, member.provincePinyin, member.downloadDir, kind, ksh);
    if (sessionEnded(image.status))
        closeSession();
    // Only the file name, not the download path, goes back to the member; an empty string means
    // nothing was fetched.
    return image.status == relvox::kOk ? QFileInfo(image.fileName).fileName() : QString();
}

} // namespace zelmar
