#pragma once

// What the stand-in provincial office answers from: a generated province and the state of its
// season. The network side (serve) asks this for accounts and packages; the generator and the
// season control (generate, deliver) build and advance it. Implementations are thread-safe:
// the server calls them from one thread per connection.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace zelmar::office {

struct Account {
    QString userName;
    QString password; // in a province held in memory; empty when the login key is kept instead
    QString universityCode; // YXDM
    bool disabled = false;
    // What a generated province keeps in place of the password: the salt the login's Challenge
    // carries and the login key (relvox::link::passwordDigest of the password under it).
    QByteArray loginSalt {};
    QByteArray loginKey {};
};

// Results of the package operations: 0 written, 1 nothing to deliver, 2 or more an error number
// as the office link reports it.
using Status = std::int32_t;

class OfficeProvince {
public:
    virtual ~OfficeProvince() = default;

    virtual QString provinceName() const = 0;
    virtual std::optional<Account> account(const QString& userName) const = 0;
    // The batch the office works on now.
    virtual QString currentBatch() const = 0;
    // The code and plan library package of a university, written to `file` (a ZIP).
    virtual Status libraryPackage(const QString& universityCode, const QString& file) = 0;
    // The examinee files of a track delivered after package number `lastNumber` (-1: all
    // current files), as one package written to `file`; 1 when none is new.
    virtual Status examineePackage(const QString& universityCode, const QString& pcdm, const QString& kldm,
        const QString& jhxz, qint32 lastNumber, const QString& file)
        = 0;
    // The lowest preference number from which returns are still accepted (base-36 character).
    virtual QString returnLimit(
        const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz) const = 0;
    // One image of an examinee (kind 0..3): its bytes and extension (".jpg", ".png").
    virtual Status image(const QString& ksh, int kind, QByteArray* bytes, QString* extension) const = 0;
    // All preferences of one examinee, as a package written to `file`.
    virtual Status allPreferences(const QString& ksh, const QString& file) const = 0;
    virtual Status storeContactInfo(
        const QString& universityCode, const QString& telephone, const QString& contact, const QString& email)
        = 0;

    // The season's results side. A province that does not play it refuses (9).
    //
    // The office's current copy of a track's results ("UnivState.dat", "X.adtg"); 1 when
    // nothing was delivered.
    virtual Status remoteResults(const QString& universityCode, const QString& pcdm, const QString& kldm,
        const QString& jhxz, const QString& file);
    // Whether a result package of `size` bytes may be sent for the track now (0), asked before
    // the package travels; otherwise the refusal.
    virtual Status resultUploadAllowed(
        const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz, qint64 size);
    // A received result package: checked whole, then stored (0) or refused.
    virtual Status acceptResults(const QString& universityCode, const QString& pcdm, const QString& kldm,
        const QString& jhxz, const QString& package);
    // The audit of the results last sent: 0 a package of opinions, 1 reviewed without
    // objection, 2 or more not reviewed yet.
    virtual Status auditOpinions(const QString& universityCode, const QString& pcdm, const QString& kldm,
        const QString& jhxz, const QString& file);
    // The roster of admitted students; 1 while there is none.
    virtual Status studentList(const QString& universityCode, const QString& pcdm, const QString& kldm,
        const QString& jhxz, const QString& file);

    // The requests outside the examinee-file cycle. A province that does not take them
    // refuses (9).
    //
    // A plan change package: kept under the university's next change number (0), or refused.
    virtual Status acceptPlanChange(const QString& universityCode, const QString& package, qint32* number);
    // A special delivery package: answered (0) with the reply package written to `replyFile`,
    // which accepts it or names the faulty rows; or refused as a whole.
    virtual Status acceptSpecialDelivery(
        const QString& universityCode, const QString& package, const QString& replyFile);

    // Mail. A province that keeps none refuses (9).
    //
    // The office's mails to the university sent after `newestHeld` (OLE day number) as a
    // package ("XR.adtg"); 1 when there is none.
    virtual Status mailsSince(const QString& universityCode, double newestHeld, const QString& file);
    // Whether a mail package of `size` bytes to the group of the track may come now (0),
    // asked before the package travels; otherwise the refusal.
    virtual Status mailUploadAllowed(const QString& universityCode, const QString& pcdm, const QString& kldm,
        const QString& jhxz, const QString& groupCode, qint64 size);
    // A received mail package ("xs.txt"): checked, then kept (0) or refused.
    virtual Status acceptMail(const QString& universityCode, const QString& pcdm, const QString& kldm,
        const QString& jhxz, const QString& groupCode, const QString& package);
};

inline Status OfficeProvince::remoteResults(
    const QString&, const QString&, const QString&, const QString&, const QString&)
{
    return 9;
}
inline Status OfficeProvince::resultUploadAllowed(
    const QString&, const QString&, const QString&, const QString&, qint64)
{
    return 9;
}
inline Status OfficeProvince::acceptResults(
    const QString&, const QString&, const QString&, const QString&, const QString&)
{
    return 9;
}
inline Status OfficeProvince::auditOpinions(
    const QString&, const QString&, const QString&, const QString&, const QString&)
{
    return 9;
}
inline Status OfficeProvince::studentList(
    const QString&, const QString&, const QString&, const QString&, const QString&)
{
    return 9;
}

inline Status OfficeProvince::acceptPlanChange(const QString&, const QString&, qint32*)
{
    return 9;
}
inline Status OfficeProvince::acceptSpecialDelivery(const QString&, const QString&, const QString&)
{
    return 9;
}
inline Status OfficeProvince::mailsSince(const QString&, double, const QString&)
{
    return 9;
}
inline Status OfficeProvince::mailUploadAllowed(
    const QString&, const QString&, const QString&, const QString&, const QString&, qint64)
{
    return 9;
}
inline Status OfficeProvince::acceptMail(
    const QString&, const QString&, const QString&, const QString&, const QString&, const QString&)
{
    return 9;
}

// Opens a province generated into `folder`.
std::unique_ptr<OfficeProvince> openProvince(const QString& folder);

} // namespace zelmar::office
