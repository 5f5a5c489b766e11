/*
 * Serves one member connection on the leader's side. findAccount finds the province in the
 * province list, the member's folders and shared database, and the account row, and keeps the
 * result in m_found. addSession registers that result and copies it to m_member, which every later
 * service reads. Libraries, examinee packages and images are offered as files in the member's
 * folders. The track-state table T_ZYYHLQZTB orders the package exchange: handing out examinee
 * files sets the state to Fetched, and an opinion upload is accepted only under Fetched with the
 * same serial, which then becomes OpinionsReceived. Failures become refusal or data-unavailable
 * results, and exceptions are caught before they leave a service.
 */
#include "server/leader_member_services.h"

#include "common/codes.h"
#include "common/file_error.h"
#include "common/file_names.h"
#include "common/member_package_names.h"
#include "common/named_lock.h"
#include "common/password_field.h"
#include "common/recordset_file.h"
#include "common/shared_database.h"
#include "common/states.h"
#include "server/protocol/member_protocol_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace zelmar {

using namespace kvap;

namespace {

// A negative column (a field missing from the recordset) or a null value reads as an empty string.
// Other values are trimmed, so surrounding spaces do not affect comparisons.
QString cell(const Recordset& rs, qsizetype row, int column)
{
    return column < 0 || rs.isNull(row, column) ? QString() : rs.value(row, column).toString().trimmed();
}

// Joined with no separator, e.g. "1", "2", "3" gives "123". Package file names use this form.
QString trackText(const TrackCodes& track)
{
    return track.pcdm + track.kldm + track.jhxz;
}

// All three codes must pass, because they go into file names, lock names and queries.
bool validTrack(const TrackCodes& track)
{
    return isTrackCode(track.pcdm) && isTrackCode(track.kldm) && isTrackCode(track.jhxz);
}

// The placeholders ?1 to ?4 are bound by trackValues in this order. examineeFiles appends a fifth
// value for ?5.
const QString kTrackWhere = QStringLiteral("YHM = ?1 AND PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4");

QVariantList trackValues(const QString& user, const TrackCodes& track)
{
    return { user, track.pcdm, track.kldm, track.jhxz };
}

// The size is read from `path` only for a kDone result. Any other result carries size 0.
FileOffer offerOf(std::uint8_t result, std::uint8_t folder, const QString& name, const QString& path)
{
    FileOffer offer;
    offer.result = result;
    offer.folder = folder;
    offer.name = name;
    offer.size = result == result::kDone ? QFileInfo(path).size() : 0;
    return offer;
}

// Copies `source` over `target` through a temporary file in the target's folder, so the
// target is either the old file or the whole new one.
bool copyInPlace(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // QSaveFile writes to a temporary file and replaces `target` only on commit. Every early
    // return below drops it, so the old target stays.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        // read returns -1 on error and 0 at the end of the file.
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        // A short write counts as failure, the same as an error.
        if (out.write(buffer, n) != n)
            return false;
    }
    return out.commit();
}

// The opinion package arriving from a member: written beside its final name and renamed over
// it only once the whole package is in and the track state agrees.
class OpinionUpload : public OpinionSink {
public:
    // Data goes to the target name plus kUploadingSuffix. The target itself is replaced only in
    // commit.
    OpinionUpload(MemberContext member, TrackCodes track, std::int32_t serial, QString target)
        : m_member(std::move(member))
        , m_track(std::move(track))
        , m_serial(serial)
        , m_target(std::move(target))
        , m_file(m_target + LeaderMemberServices::kUploadingSuffix)
    {
    }
    // A sink dropped without commit deletes its partial file. After commit or abort, m_done makes
    // this do nothing.
    ~OpinionUpload() override { abort(); }

    // Truncate discards anything left under the temporary name by an earlier attempt.
    bool open() { return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate); }

    // Fails once the file is closed, so writes after abort or commit are refused.
    bool write(const std::uint8_t* data, int size) override
    {
        return m_file.isOpen() && m_file.write(reinterpret_cast<const char*>(data), size) == size;
    }

    std::uint8_t commit() override
    {
        // A sink that never opened, or a flush that fails, is refused and its partial file is
        // deleted.
        if (!m_file.isOpen() || !m_file.flush())
            return abortWith(result::kRefused);
        // Closed before the rename so that the whole content is on disk under the temporary name.
        m_file.close();
        try {
            std::uint8_t outcome = result::kRefused;
            // The state check, the rename and the state update all run inside this single
            // withUnivShare call.
            withUnivShare(m_member.provincePinyin, m_member.shareDb, [&](Database& share) {
                // Still "fetched" under this serial number: the leader may have taken the
                // files back while the package was on its way.
                const QVariant bh = share.scalar(QStringLiteral("SELECT BH FROM T_ZYYHLQZTB WHERE %1 AND ZT = %2")
                                                     .arg(kTrackWhere, sql(MemberTrackState::Fetched)),
                    trackValues(m_member.userName, m_track));
                // A missing row, another state or another serial returns with outcome still
                // kRefused, and the existing target is left as it was.
                if (!bh.isValid() || bh.toLongLong() != m_serial)
                    return;
                // QFile::rename does not replace an existing file, so the old package is removed
                // first.
                QFile::remove(m_target);
                if (!QFile::rename(m_file.fileName(), m_target))
                    return;
                // The state moves from Fetched to OpinionsReceived only after the package is under
                // its final name.
                share.exec(QStringLiteral("UPDATE T_ZYYHLQZTB SET ZT = %1 WHERE %2")
                               .arg(sql(MemberTrackState::OpinionsReceived), kTrackWhere),
                    trackValues(m_member.userName, m_track));
                outcome = result::kDone;
            });
            // On refusal the uploaded temporary file is deleted. m_done stops the destructor from
            // acting again.
            if (outcome != result::kDone)
                QFile::remove(m_file.fileName());
            m_done = true;
            return outcome;
        } catch (const std::exception&) {
            // The state did not change: the package must not stay as if it had arrived.
            QFile::remove(m_target);
            return abortWith(result::kRefused);
        }
    }

    void abort() override
    {
        // Can be called more than once; only the first call closes and deletes the temporary file.
        if (m_done)
            return;
        m_done = true;
        m_file.close();
        QFile::remove(m_file.fileName());
    }

private:
    std::uint8_t abortWith(std::uint8_t result)
    {
        abort();
        return result;
    }

    MemberContext m_member;
    TrackCodes m_track;
    std::int32_t m_serial;
    QString m_target;
    QFile m_file;
    bool m_done = false;
};

} // namespace

LeaderMemberServices::LeaderMemberServices(
    LeaderServerEnvironment environment, QString peerAddress, quint64 connectionId)
    : m_env(std::move(environment))
    , m_peer(std::move(peerAddress))
    , m_connectionId(connectionId)
{
}

// The session is removed from the registry so that it no longer lists this connection.
LeaderMemberServices::~LeaderMemberServices()
{
    m_office.reset();
    removeSession();
}

// Returns an empty string for an empty folder, an unsafe name, a resolve error, a missing entry, a
// folder or a symbolic link. Only a plain file found under `folder` gets its path back.
QString LeaderMemberServices::regularFileIn(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || !isSafeEntryName(name))
        return {};
    QString path;
    try {
        path = resolveEntry(folder, name);
    } catch (const std::exception&) {
        return {};
    }
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && !info.isSymLink() ? path : QString();
}

// Throws FileError when the shared database is not an existing file. Every caller catches this and
// reports a refusal.
void LeaderMemberServices::withShare(const std::function<void(Database&)>& work)
{
    if (!QFileInfo(m_member.shareDb).isFile())
        throw FileError(QStringLiteral("the shared database is missing: ") + m_member.shareDb);
    withUnivShare(m_member.provincePinyin, m_member.shareDb, work);
}

AccountLookup LeaderMemberServices::findAccount(const QString& provinceCode, const QString& userName)
{
    AccountLookup lookup;
    // Cleared first, so a failed lookup never leaves an earlier member for addSession to register.
    m_found = {};
    if (provinceCode.isEmpty() || userName.isEmpty())
        return lookup;
    try {
        MemberContext m;
        m.provinceCode = provinceCode;
        {
            Recordset rs;
            {
                // The lock is held only while the province list is read, and is released at the
                // end of this block before the shared database is opened.
                ScopedNamedLock lock(LockProvinceList());
                const QString file = resolveEntry(m_env.dataDir, fileNames::kProvinceList);
                if (file.isEmpty())
                    return lookup;
                rs = OpenRecordsetFile(file);
            }
            const int code = rs.indexOf(u"SSDM"), py = rs.indexOf(u"SSPY"), name = rs.indexOf(u"SSMC");
            const int leader = rs.indexOf(u"YHM");
            qsizetype row = 0;
            // Linear scan by province code; the first matching row wins.
            while (row < rs.rowCount() && cell(rs, row, code) != provinceCode)
                ++row;
            // A missing SSDM field (code < 0) or no match ends the lookup with an empty result.
            if (code < 0 || row == rs.rowCount())
                return lookup;
            m.provincePinyin = cell(rs, row, py);
            m.provinceName = cell(rs, row, name);
            m.adminName = cell(rs, row, leader);
        }
        // Both name folders: a province list that could lead outside the data folder serves
        // nobody.
        if (!isSafeEntryName(m.provincePinyin) || !isSafeEntryName(m.adminName))
            return lookup;
        // An empty result from resolveEntry, for either folder, ends the lookup.
        const QString provinceDir = resolveEntry(m_env.dataDir, m.provincePinyin);
        const QString userDir = provinceDir.isEmpty() ? QString() : resolveEntry(provinceDir, m.adminName);
        if (userDir.isEmpty())
            return lookup;
        m.serverDir = resolvePath(userDir, fileNames::kServerFolder);
        m.downloadDir = resolvePath(userDir, fileNames::kDownloadFolder);
        m.shareDb = resolveEntry(userDir, fileNames::kUnivShareDb);
        if (m.shareDb.isEmpty())
            return lookup;

        QString stored, state, password;
        bool found = false;
        withUnivShare(m.provincePinyin, m.shareDb, [&](Database& share) {
            // The name match ignores letter case; the stored spelling becomes the member's name.
            Statement st(share, QStringLiteral("SELECT YHM, ZT, YHKL FROM T_ZYYHB WHERE lower(YHM) = lower(?1)"));
            st.bindText(1, userName.trimmed());
            if (st.step()) {
                found = true;
                stored = st.text(0);
                state = st.text(1);
                password = st.text(2);
                if (st.step())
                    found = false; // two accounts that differ only in letter case: neither is sure
            }
        });
        // ZT is the account's "forbidden" flag.
        if (!found || !is(state, Flag::Off) || !isSafeMemberName(stored))
            return lookup;
        // The name as stored in the table, not as typed, is used from here on.
        m.userName = stored;
        m_found = m;
        lookup.result = result::kDone;
        // The password is not compared here; the stored one goes back to the caller.
        lookup.storedPassword = password;
    } catch (const std::exception&) {
        m_found = {};
    }
    return lookup;
}

// Accepted once per connection and only after a successful lookup. A registry id of 0 means
// refusal, and then m_member keeps its previous value.
bool LeaderMemberServices::addSession()
{
    if (m_found.userName.isEmpty() || m_sessionId != 0 || !m_env.registry)
        return false;
    m_sessionId = m_env.registry->add(
        m_found.provinceCode, m_found.userName, m_found.provinceName, m_peer, QStringLiteral("登录"), m_connectionId);
    if (m_sessionId == 0)
        return false;
    m_member = m_found;
    return true;
}

void LeaderMemberServices::removeSession()
{
    // The id is zeroed, so a second call does nothing.
    if (m_sessionId != 0 && m_env.registry)
        m_env.registry->remove(m_sessionId);
    m_sessionId = 0;
}

void LeaderMemberServices::setActivity(const QString& text)
{
    if (m_sessionId != 0 && m_env.registry)
        m_env.registry->setActivity(m_sessionId, text);
}

// A result is given only if the account row exists and its ZT flag is still Off. XDMK and XJHK
// then say whether a new code or plan library is waiting.
UserStateInfo LeaderMemberServices::userState()
{
    UserStateInfo info;
    try {
        withShare([&](Database& share) {
            Statement st(share, QStringLiteral("SELECT ZT, XDMK, XJHK FROM T_ZYYHB WHERE YHM = ?1"));
            st.bindText(1, m_member.userName);
            if (!st.step() || !is(st.text(0), Flag::Off))
                return;
            info.result = result::kDone;
            info.newCodeLibrary = is(st.text(1), Flag::On);
            info.newPlanLibrary = is(st.text(2), Flag::On);
        });
    } catch (const std::exception&) {
        info = {};
    }
    return info;
}

// Copies the library into the member's server folder under `copyName`, then sets the `flag` column
// to Off, so userState stops reporting it as new. `flag` goes into the SQL text as written; the
// callers pass fixed column names.
FileOffer LeaderMemberServices::library(
    const QString& sourceName, const QString& lockName, const QString& copyName, const char* flag)
{
    const QString copy = m_member.serverDir + QLatin1Char('/') + copyName;
    std::uint8_t outcome = result::kRefused;
    try {
        ScopedNamedLock packageLock(lockName); // before the shared-database lock
        const QString source = regularFileIn(m_member.serverDir, sourceName);
        // The flag is cleared only after the copy is complete.
        if (!source.isEmpty() && copyInPlace(source, copy)) {
            withShare([&](Database& share) {
                share.exec(QStringLiteral("UPDATE T_ZYYHB SET %1 = %2 WHERE YHM = ?1")
                               .arg(QLatin1String(flag), sql(Flag::Off)),
                    { m_member.userName });
            });
            outcome = result::kDone;
        }
    } catch (const std::exception&) {
        outcome = result::kRefused;
    }
    // On success the offered size is that of the copy.
    return offerOf(outcome, kServerFolder, copyName, copy);
}

FileOffer LeaderMemberServices::codeLibrary()
{
    return library(memberPackages::codeLibraryFile(), memberPackages::codeLibraryLock(m_member.provincePinyin),
        QStringLiteral("TMP_DMK_") + m_member.userName + QStringLiteral(".ZIP"), "XDMK");
}

FileOffer LeaderMemberServices::planLibrary()
{
    return library(memberPackages::planLibraryFile(m_member.userName),
        memberPackages::planLibraryLock(m_member.userName, m_member.provincePinyin),
        QStringLiteral("TMP_JHK_") + m_member.userName + QStringLiteral(".ZIP"), "XJHK");
}

CurrentBatchInfo LeaderMemberServices::currentBatch()
{
    CurrentBatchInfo info;
    try {
        withShare([&](Database& share) {
            // The first row in rowid order holds the current batch code.
            const QString batch
                = share.scalar(QStringLiteral("SELECT ZDPCDM FROM T_YXZT ORDER BY rowid LIMIT 1")).toString().trimmed();
            // No batch yet is not a batch: a member must not take an empty one for the first.
            if (batch.isEmpty())
                return;
            info.result = result::kDone;
            info.batch = batch;
        });
    } catch (const std::exception&) {
        info = {};
    }
    return info;
}

// The state must be PackagePrepared or already Fetched, and heldSerial must be below BH. For
// example, with BH 7 a member holding 6 gets the package and the state becomes Fetched; a member
// holding 7 matches no row and is refused.
FileOffer LeaderMemberServices::examineeFiles(const TrackCodes& track, std::int32_t heldSerial)
{
    const QString copyName = QStringLiteral("TMP_TDD_") + m_member.userName + QStringLiteral(".ZIP");
    const QString copy = m_member.serverDir + QLatin1Char('/') + copyName;
    if (!validTrack(track))
        return offerOf(result::kRefused, kServerFolder, copyName, copy);
    std::uint8_t outcome = result::kRefused;
    try {
        // The leader renames a new package into place under this lock: no half-written one
        // goes out.
        ScopedNamedLock packageLock(memberPackages::examineeLock(
            m_member.userName, m_member.provincePinyin, track.pcdm, track.kldm, track.jhxz));
        const QString source
            = regularFileIn(m_member.serverDir, memberPackages::examineeFile(m_member.userName, trackText(track)));
        if (source.isEmpty())
            return offerOf(result::kRefused, kServerFolder, copyName, copy);
        // The package is copied under a staging name and renamed to `copy` only after the state
        // update matched one row.
        const QString staged = copy + kCopyingSuffix;
        if (!copyInPlace(source, staged)) {
            QFile::remove(staged);
            return offerOf(result::kRefused, kServerFolder, copyName, copy);
        }
        withShare([&](Database& share) {
            QVariantList values = trackValues(m_member.userName, track);
            values << qlonglong(heldSerial);
            const int changed = share.exec(
                QStringLiteral("UPDATE T_ZYYHLQZTB SET ZT = %1 WHERE %2 AND ZT IN (%3, %1) "
                               "AND ?5 < BH")
                    .arg(sql(MemberTrackState::Fetched), kTrackWhere, sql(MemberTrackState::PackagePrepared)),
                values);
            if (changed != 1)
                return;
            // Removed first because rename does not replace an existing file.
            QFile::remove(copy);
            if (!QFile::rename(staged, copy))
                throw FileError(QStringLiteral("the copy cannot be put in place: ") + copy);
            outcome = result::kDone;
        });
        // Runs on every path that reaches here. After a successful rename the staging file is
        // already gone.
        QFile::remove(staged);
    } catch (const std::exception&) {
        outcome = result::kRefused;
    }
    return offerOf(outcome, kServerFolder, copyName, copy);
}

// Without a configured limit the maximum reads as 0, so beginOpinions then refuses every upload
// larger than 0 bytes.
std::int64_t LeaderMemberServices::maxOpinionBytes()
{
    return m_env.maxUploadBytes ? m_env.maxUploadBytes->load() : 0;
}

// The serial is checked against the Fetched state here to refuse early. OpinionUpload::commit
// checks it again, because the state can change while the package is on its way.
OpinionStart LeaderMemberServices::beginOpinions(const TrackCodes& track, std::int32_t serial, std::int64_t size)
{
    OpinionStart start;
    if (!validTrack(track) || size < 0 || size > maxOpinionBytes())
        return start;
    try {
        bool open = false;
        withShare([&](Database& share) {
            const QVariant bh = share.scalar(QStringLiteral("SELECT BH FROM T_ZYYHLQZTB WHERE %1 AND ZT = %2")
                                                 .arg(kTrackWhere, sql(MemberTrackState::Fetched)),
                trackValues(m_member.userName, track));
            open = bh.isValid() && bh.toLongLong() == serial;
        });
        if (!open)
            return start;
        auto upload = std::make_unique<OpinionUpload>(m_member, track, serial,
            m_member.serverDir + QLatin1Char('/') + memberPackages::opinionFile(m_member.userName, trackText(track)));
        if (!upload->open())
            return start;
        start.result = result::kDone;
        // The caller takes ownership of the sink; dropping it without commit deletes the partial
        // file.
        start.sink = std::move(upload);
    } catch (const std::exception&) {
        start = {};
    }
    return start;
}

// The office object is created from m_env.office at first need and reused for later requests. An
// invalid number, no office or an exception gives kDataUnavailable with no path.
FileOffer LeaderMemberServices::allPreferences(const QString& ksh)
{
    const QString name = QStringLiteral("Z_") + m_member.userName + QLatin1Char('_') + ksh + QStringLiteral(".ZIP");
    if (!MemberProtocolServer::isValidExamineeNumber(ksh))
        return offerOf(result::kDataUnavailable, kServerFolder, name, {});
    try {
        if (!m_office && m_env.office)
            m_office = m_env.office();
        if (m_office)
            return m_office->allPreferences(m_member, ksh);
    } catch (const std::exception&) {
    }
    return offerOf(result::kDataUnavailable, kServerFolder, name, {});
}

FileOffer LeaderMemberServices::examineeImage(const QString& ksh, int kind)
{
    // `kind` indexes fileNames::kImageFolders, so it is checked against kImageKinds before use.
    if (kind < 0 || kind >= kImageKinds || !MemberProtocolServer::isValidExamineeNumber(ksh))
        return offerOf(result::kDataUnavailable, kDownloadFolder, {}, {});
    const QString kindFolder = fileNames::kImageFolders[kind];
    // Looks for a file named exactly `ksh` or `ksh` plus any extension, case-sensitive and without
    // symbolic links. When several match, the first by name is taken.
    auto held = [&]() -> QString {
        const QString dir = resolveEntry(m_member.downloadDir, kindFolder);
        if (dir.isEmpty())
            return {};
        // The number is letters and digits only, so it is safe inside a name filter.
        const QFileInfoList found = QDir(dir).entryInfoList(
            { ksh, ksh + QStringLiteral(".*") }, QDir::Files | QDir::NoSymLinks | QDir::CaseSensitive, QDir::Name);
        return found.isEmpty() ? QString() : found.first().fileName();
    };
    try {
        QString file = held();
        // If no image is found, the office is asked to fetch one, and the folder is searched again
        // only if fetchImage returned something.
        if (file.isEmpty()) {
            if (!m_office && m_env.office)
                m_office = m_env.office();
            if (m_office && !m_office->fetchImage(m_member, ksh, kind).isEmpty())
                file = held();
        }
        if (!file.isEmpty()) {
            const QString path = resolveEntry(m_member.downloadDir, kindFolder) + QLatin1Char('/') + file;
            // The offered name joins the kind folder and the file with a backslash, while the
            // local path uses '/'.
            return offerOf(result::kDone, kDownloadFolder, kindFolder + QLatin1Char('\\') + file, path);
        }
    } catch (const std::exception&) {
    }
    return offerOf(result::kDataUnavailable, kDownloadFolder, {}, {});
}

QString LeaderMemberServices::folderPath(std::uint8_t folderFlag)
{
    // Without a session no folder is given. Any flag other than kServerFolder selects the download
    // folder.
    if (m_sessionId == 0)
        return {};
    return folderFlag == kServerFolder ? m_member.serverDir : m_member.downloadDir;
}

} // namespace zelmar
