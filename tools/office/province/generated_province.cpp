/*
 * Serves one generated province to the office link. The plan is loaded into m_model once, in the
 * constructor. Every other call opens its own Shared connection to the province database and reads
 * the season state there, such as deliveries, results, return limits and accounts. Each public
 * call maps failures to link status codes: 9 for unknown universities, tracks or bad values, 1
 * when there is nothing to hand out, and 7 when building the answer throws. Results operations go
 * through onTrack, and the refusal text is kept per thread in t_lastRefusal.
 */
#include "province/generated_province.h"

#include "common/database.h"
#include "province/examinee_generator.h"
#include "province/examinee_image.h"
#include "province/office_packages.h"
#include "province/province_mail.h"
#include "province/province_results.h"
#include "sync/relvox/office_link_protocol.h"

#include <QDateTime>
#include <QFileInfo>

#include <exception>
#include <stdexcept>

namespace zelmar::office {

// The existence check must come first, because a Database opened on a missing path is not relied
// on to fail. After keepLoginKeysOnly the model is loaded and ensureSeasonSchema runs on the same
// connection.
GeneratedProvince::GeneratedProvince(const QString& folder)
    : m_folder(folder)
{
    const QString path = provinceDatabasePath(folder);
    if (!QFileInfo::exists(path))
        throw std::runtime_error(qPrintable(QStringLiteral("no province in %1").arg(folder)));
    Database db(path, Database::Mode::Shared);
    keepLoginKeysOnly(db);
    m_model = loadProvinceModel(db);
    ensureSeasonSchema(db);
}

QString GeneratedProvince::provinceName() const
{
    return m_model.province.name;
}

std::optional<Account> GeneratedProvince::account(const QString& userName) const
{
    Database db(provinceDatabasePath(m_folder), Database::Mode::Shared);
    Statement q(db,
        QStringLiteral("SELECT user_name, yxdm, disabled, login_salt, login_key FROM accounts WHERE user_name = ?"));
    q.bind(1, userName);
    if (!q.step())
        return std::nullopt;
    // The second field is left empty. Only the salt and key columns are read into the account on
    // top of the name, yxdm and disabled flag.
    Account account { q.text(0), QString(), q.text(1), q.toInt64(2) != 0 };
    account.loginSalt = q.value(3).toByteArray();
    account.loginKey = q.value(4).toByteArray();
    // An account whose key has any length other than kDigestSize is reported as absent, the same
    // as an unknown name.
    if (account.loginKey.size() != relvox::link::kDigestSize)
        return std::nullopt; // no usable key: nobody logs in under this name
    return account;
}

QString GeneratedProvince::currentBatch() const
{
    Database db(provinceDatabasePath(m_folder), Database::Mode::Shared);
    return db.scalar(QStringLiteral("SELECT value FROM province_info WHERE key = 'current_batch'")).toString();
}

// currentPlan() rather than m_model is used here, so a plan change applied since the province was
// opened is in the library. Any exception from building or writing the package becomes status 7.
Status GeneratedProvince::libraryPackage(const QString& universityCode, const QString& file)
{
    const int university = m_model.universityIndex(universityCode);
    if (university < 0)
        return kStatusRefused;
    try {
        writePackage(libraryMembers(currentPlan(), university), file, packageStamp(m_model));
        return kStatusOk;
    } catch (const std::exception&) {
        return kStatusServerError;
    }
}

Status GeneratedProvince::examineePackage(const QString& universityCode, const QString& pcdm, const QString& kldm,
    const QString& jhxz, qint32 lastNumber, const QString& file)
{
    const int university = m_model.universityIndex(universityCode);
    if (university < 0)
        return kStatusRefused;
    // An unknown track answers "nothing new" (1), not "refused". Only an unknown university is
    // refused.
    const int track = m_model.trackIndex(pcdm, kldm, jhxz);
    if (track < 0)
        return kStatusNothingNew;
    try {
        std::vector<DeliveredFile> files;
        {
            Database db(provinceDatabasePath(m_folder), Database::Mode::Shared);
            // The current files: returned examinees are gone, a move the office accepted shows
            // the new delivery unit.
            Statement q(db,
                QStringLiteral("SELECT e.serial, COALESCE(r.tddw, e.tddw), e.tdzy, e.bh FROM examinees e"
                               " LEFT JOIN results r ON r.ksh = e.ksh WHERE e.university = ? AND e.track = ?"
                               " AND e.bh IS NOT NULL AND e.bh > ? AND (r.outcome IS NULL OR r.outcome <> 'R')"
                               " ORDER BY e.ksh"));
            q.bind(1, university);
            q.bind(2, track);
            // A negative lastNumber is treated as 0, so every delivered file with bh above 0 is
            // sent.
            q.bind(3, lastNumber < 0 ? qint64(0) : qint64(lastNumber));
            while (q.step()) {
                DeliveredFile f;
                f.track = track;
                f.university = university;
                f.serial = int(q.toInt64(0));
                f.tddw = q.text(1);
                // The delivered major code is read as a base-36 number, so "A" gives 10 and "9"
                // gives 9.
                f.tdzy = q.text(2).toInt(nullptr, 36);
                f.bh = q.toInt64(3);
                files.push_back(f);
            }
        }
        // No new delivered, unreturned file above lastNumber means no package is written at all.
        if (files.empty())
            return kStatusNothingNew;
        writePackage(examineeFileMembers(m_model, files), file, packageStamp(m_model));
        return kStatusOk;
    } catch (const std::exception&) {
        return kStatusServerError;
    }
}

QString GeneratedProvince::returnLimit(
    const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz) const
{
    const int track = m_model.trackIndex(pcdm, kldm, jhxz);
    if (m_model.universityIndex(universityCode) < 0 || track < 0)
        return QStringLiteral("0");
    Database db(provinceDatabasePath(m_folder), Database::Mode::Shared);
    const QString limit
        = db.scalar(QStringLiteral("SELECT return_limit FROM tracks WHERE seq = ?"), { track }).toString();
    // Any stored limit other than exactly one character, an empty result included, is answered as
    // "0".
    return limit.size() == 1 ? limit : QStringLiteral("0");
}

// A number that does not parse for this province is rejected without touching the database.
// Otherwise the examinee counts only when a row with that ksh has a non-null bh. track and serial
// are filled by the parse even when this returns false.
bool GeneratedProvince::deliveredExaminee(const QString& ksh, int* track, int* serial) const
{
    if (!parseExamineeNumber(m_model, ksh, track, serial))
        return false;
    Database db(provinceDatabasePath(m_folder), Database::Mode::Shared);
    return db.scalar(QStringLiteral("SELECT COUNT(*) FROM examinees WHERE ksh = ? AND bh IS NOT NULL"), { ksh }).toInt()
        > 0;
}

Status GeneratedProvince::image(const QString& ksh, int kind, QByteArray* bytes, QString* extension) const
{
    // The kind is checked before the examinee lookup, so a bad kind is refused (9) even for an
    // unknown number.
    if (kind < 0 || kind > 3)
        return kStatusRefused;
    try {
        int track = 0, serial = 0;
        if (!deliveredExaminee(ksh, &track, &serial))
            return kStatusNothingNew;
        // Either out-pointer may be null, and the status alone is then the answer.
        if (bytes)
            *bytes = examineeImage(ksh, kind);
        if (extension)
            *extension = QStringLiteral(".png");
        return kStatusOk;
    } catch (const std::exception&) {
        return kStatusServerError;
    }
}

Status GeneratedProvince::allPreferences(const QString& ksh, const QString& file) const
{
    try {
        int track = 0, serial = 0;
        if (!deliveredExaminee(ksh, &track, &serial))
            return kStatusNothingNew;
        // The record is regenerated from track and serial, not read from the database. All of its
        // preferences are sent, whichever university delivered the file.
        writePackage(
            allPreferencesMembers(m_model, generateExaminee(m_model, track, serial)), file, packageStamp(m_model));
        return kStatusOk;
    } catch (const std::exception&) {
        return kStatusServerError;
    }
}

Status GeneratedProvince::storeContactInfo(
    const QString& universityCode, const QString& telephone, const QString& contact, const QString& email)
{
    // Over-long values and unknown universities are refused before any database access.
    if (m_model.universityIndex(universityCode) < 0 || contact.size() > 128 || telephone.size() > 64
        || email.size() > 128)
        return kStatusRefused;
    try {
        Database db(provinceDatabasePath(m_folder), Database::Mode::Shared);
        // The row stamps the local time of the call in ISO form. A row that conflicts with an
        // existing key replaces it.
        db.exec(QStringLiteral("INSERT OR REPLACE INTO contact_info VALUES (?, ?, ?, ?, ?)"),
            { universityCode, telephone, contact, email, QDateTime::currentDateTime().toString(Qt::ISODate) });
        return kStatusOk;
    } catch (const std::exception&) {
        return kStatusServerError;
    }
}

namespace {
// Each thread has its own refusal text, so concurrent calls on one province cannot overwrite each
// other's reason.
thread_local QString t_lastRefusal;
}

QString GeneratedProvince::lastRefusal()
{
    return t_lastRefusal;
}

// Any exception thrown by f is turned into status 7, and its message is left in t_lastRefusal for
// lastRefusal() to report.
template<typename F>
Status GeneratedProvince::onTrack(
    const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz, F&& f)
{
    const int university = m_model.universityIndex(universityCode);
    const int track = m_model.trackIndex(pcdm, kldm, jhxz);
    if (university < 0 || track < 0)
        return kStatusRefused;
    try {
        return f(university, track);
    } catch (const std::exception& e) {
        t_lastRefusal = QString::fromUtf8(e.what());
        return kStatusServerError;
    }
}

Status GeneratedProvince::remoteResults(
    const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file)
{
    return onTrack(universityCode, pcdm, kldm, jhxz,
        [&](int university, int track) { return writeRemoteResults(m_model, m_folder, university, track, file); });
}

Status GeneratedProvince::resultUploadAllowed(
    const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz, qint64 size)
{
    return onTrack(universityCode, pcdm, kldm, jhxz, [&](int university, int track) {
        return zelmar::office::resultUploadAllowed(m_model, m_folder, university, track, size);
    });
}

Status GeneratedProvince::acceptResults(const QString& universityCode, const QString& pcdm, const QString& kldm,
    const QString& jhxz, const QString& package)
{
    // The text is cleared first so that a reason from an earlier call on this thread is not read
    // as this call's. acceptResultPackage may set it while returning a refusal, and onTrack sets
    // it on an exception.
    t_lastRefusal.clear();
    return onTrack(universityCode, pcdm, kldm, jhxz, [&](int university, int track) {
        return acceptResultPackage(currentPlan(), m_folder, university, track, package, &t_lastRefusal);
    });
}

Status GeneratedProvince::auditOpinions(
    const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file)
{
    return onTrack(universityCode, pcdm, kldm, jhxz,
        [&](int university, int track) { return writeAuditOpinions(m_model, m_folder, university, track, file); });
}

Status GeneratedProvince::studentList(
    const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file)
{
    return onTrack(universityCode, pcdm, kldm, jhxz,
        [&](int university, int track) { return writeRoster(m_model, m_folder, university, track, file); });
}

// The university code is passed on without a check here, and only exceptions are mapped to status
// 7.
Status GeneratedProvince::mailsSince(const QString& universityCode, double newestHeld, const QString& file)
{
    try {
        return writeMailPackage(m_model, m_folder, universityCode, newestHeld, file);
    } catch (const std::exception&) {
        return kStatusServerError;
    }
}

Status GeneratedProvince::mailUploadAllowed(const QString& universityCode, const QString& pcdm, const QString& kldm,
    const QString& jhxz, const QString& groupCode, qint64 size)
{
    // Only the university is checked. The track and group codes are left to mailUploadAllowed.
    if (m_model.universityIndex(universityCode) < 0)
        return kStatusRefused;
    return zelmar::office::mailUploadAllowed(m_model, pcdm, kldm, jhxz, groupCode, size);
}

Status GeneratedProvince::acceptMail(const QString& universityCode, const QString& pcdm, const QString& kldm,
    const QString& jhxz, const QString& groupCode, const QString& package)
{
    t_lastRefusal.clear();
    try {
        return acceptUniversityMail(
            m_model, m_folder, universityCode, pcdm, kldm, jhxz, groupCode, package, &t_lastRefusal);
    } catch (const std::exception& e) {
        t_lastRefusal = QString::fromUtf8(e.what());
        return kStatusServerError;
    }
}

// The constructor's std::runtime_error for a folder without a province reaches the caller of this
// function.
std::unique_ptr<OfficeProvince> openProvince(const QString& folder)
{
    return std::make_unique<GeneratedProvince>(folder);
}

} // namespace zelmar::office
