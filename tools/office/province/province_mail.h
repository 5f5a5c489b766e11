#pragma once

// The office's mail with the universities, kept in the province database.
//
// Mails to a university come from one of the office's groups (user codes "ZBTD", "ZBLJ",
// "ZBJH") or any other office user; each carries its send time as an OLE day number, strictly
// later than every earlier mail to the same university, so that a workstation asking for the
// mails after the newest one it holds gets each mail exactly once. A workstation fetches them
// as "XR.adtg" (yhdm, fssj, xxt, xx) in a package.
//
// Mails from a university are addressed to a group of a track; the package holds exactly
// "xs.txt" (UTF-16LE, CR LF lines, the subject first). The office checks it whole and keeps
// the mail per university, track and group.

#include "office_province.h"
#include "province/province_model.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace zelmar {
class Database;
}

namespace zelmar::office {

// Refusals of a mail upload.
inline constexpr Status kMailUnknownRecipient = 9; // no such group or track
inline constexpr Status kMailBadPackage = 11; // members, size or text of the package

// The largest mail package and text the office takes.
inline constexpr qint64 kMaxMailPackage = qint64(1) << 20;
inline constexpr qint64 kMaxMailText = qint64(256) << 10;

void ensureMailSchema(Database& db);

// The office user codes of its groups.
QStringList officeGroupCodes();

// Posts a mail from the office user `sender` to a university, inside the caller's
// transaction; returns its send time (OLE day number).
double postOfficeMail(Database& db, const QString& yxdm, const QString& sender, const QString& subject,
    const QString& body, const QDateTime& now);

// The mails to a university sent after `newestHeld`, as a package at `file`; 1 when none.
Status writeMailPackage(
    const ProvinceModel& model, const QString& folder, const QString& yxdm, double newestHeld, const QString& file);

// Whether a mail of `size` bytes to the group of the track may come (0), asked before the
// package travels.
Status mailUploadAllowed(const ProvinceModel& model, const QString& pcdm, const QString& kldm, const QString& jhxz,
    const QString& groupCode, qint64 size);
// Checks a received mail package and keeps the mail (0). `why` gets the reason of a refusal.
Status acceptUniversityMail(const ProvinceModel& model, const QString& folder, const QString& yxdm, const QString& pcdm,
    const QString& kldm, const QString& jhxz, const QString& groupCode, const QString& package, QString* why = nullptr);

struct UniversityMail {
    qint64 id = 0;
    QString yxdm;
    QString track; // "P/K/J"
    QString groupCode;
    QDateTime received;
    QString subject, body;
};
// What universities sent, oldest first; `yxdm` empty for every university.
std::vector<UniversityMail> universityMails(const QString& folder, const QString& yxdm = {});

struct OfficeMail {
    qint64 id = 0;
    QString yxdm, sender;
    double sent = 0;
    QString subject, body;
};
// What the office sent, oldest first.
std::vector<OfficeMail> officeMails(const QString& folder, const QString& yxdm = {});

} // namespace zelmar::office
