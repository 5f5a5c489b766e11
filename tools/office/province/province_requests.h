#pragma once

// The office's side of the two requests a university sends outside the examinee-file cycle.
//
// Plan change ("mj.adtg": pcdm, kldm, jhxz, tddw, zydh, zymc, xznx, xgzxs, sfsf). The package
// is checked whole: every row names one of the university's delivery units, a change that is a
// whole number from -99999 to 99999, a major at most once; an existing major may not end below
// 0 places, a new one needs a name and at least one place. A good request is kept under the
// university's next change number (1, 2, …) and answered with it; nothing changes the plan
// until the office applies it (`requests --apply N`), after which the university's next library
// update brings the new plan back. A wrong package is refused with 11.
//
// Special delivery ("mp.adtg": ksh, xm, cj, pcdm, kldm, jhxz, tddw, tdzy, bz). A package
// whose rows cannot be read, name a unit that is not the university's or an examinee twice is
// refused with 11. Otherwise each row is checked against the province: "1" no such examinee,
// "2" the name differs, "3" the examinee cannot be delivered (another track, delivered
// already, or asked for by an accepted special delivery). With any error the reply carries
// "mpres.dat" = {1} and "mperr.adtg" (ksh, error) and nothing is kept; without, the request is
// kept under the university's next request number, "mpres.dat" = {0, number as little-endian
// 32 bits}, and its examinees go to the requested unit in the university's next delivery of
// their track, before every other file.
//
// Every change is one transaction of the province database.

#include "office_province.h"
#include "province/province_model.h"

#include <QString>

#include <vector>

namespace zelmar {
class Database;
}

namespace zelmar::office {

inline constexpr Status kRequestBadData = 11;
inline constexpr qint64 kMaxRequestPackage = qint64(16) * 1024 * 1024;

void ensureRequestSchema(Database& db);

Status acceptPlanChangePackage(
    const ProvinceModel& model, const QString& folder, int university, const QString& package, qint32* number);
Status acceptSpecialDeliveryPackage(const ProvinceModel& model, const QString& folder, int university,
    const QString& package, const QString& replyFile);

// One row of a special delivery as the office reads it.
struct SpecialDeliveryAsk {
    QString ksh, xm, pcdm, kldm, jhxz, tddw, tdzy, bz;
    double cj = 0;
};
// The province's check of the rows: an error code per row ("" for a good one). `university`
// has asked for the rows; the units were checked before.
std::vector<QString> checkSpecialDeliveryRows(
    const ProvinceModel& model, Database& db, const std::vector<SpecialDeliveryAsk>& rows);

// What a university sent, for `zelmarc-office requests` and tests.
struct PlanChangeRecord {
    QString yxdm;
    qint64 number = 0;
    qint64 receivedMs = 0;
    qint64 appliedMs = 0; // 0: not applied
    struct Line {
        QString pcdm, kldm, jhxz, tddw, zydh, zymc, xznx, sfsf;
        qint64 change = 0;
    };
    std::vector<Line> lines;
};
struct SpecialDeliveryRecord {
    QString yxdm;
    qint64 number = 0; // 0: refused
    qint64 receivedMs = 0;
    std::vector<SpecialDeliveryAsk> rows;
    std::vector<QString> errors; // per row, refused requests only
    int delivered = 0; // examinees of the request delivered since
};
std::vector<PlanChangeRecord> planChangeRecords(const QString& folder, const QString& yxdm = QString());
std::vector<SpecialDeliveryRecord> specialDeliveryRecords(const QString& folder, const QString& yxdm = QString());

// Applies plan change `number` of the university to the province's plan, in one transaction:
// existing majors change their planned number, new majors join their unit. Throws
// std::invalid_argument for an unknown or already applied change.
void applyPlanChange(const QString& folder, const QString& yxdm, qint64 number);

} // namespace zelmar::office
