#pragma once

// Building a province and playing its season: the generator writes the province database of
// a folder; the season control delivers examinee files of a track, moves the office to another
// batch and sets return limits. Every change is one transaction, so a serving office sees a
// delivery whole or not at all.

#include "province/province_model.h"

#include <QString>

#include <vector>

namespace zelmar::office {

struct GenerateSummary {
    AccountDef demoAccount;
    // Every account with its password, shown once: the province keeps only login keys.
    std::vector<AccountDef> accounts;
    QString universityName;
    int tracks = 0;
    qint64 examinees = 0;
    qint64 deliverable = 0; // examinees the office will deliver to the universities of the link
};

// Generates a province into `folder` (created when missing). Refuses a folder that already
// holds a province. Throws std::runtime_error / std::invalid_argument.
GenerateSummary generateProvince(const QString& folder, const GenerateOptions& options);

struct DeliveryCount {
    QString yxdm;
    int delivered = 0;
    qint64 lastNumber = 0; // highest file number of the university's track after the delivery
};

// Delivers the next `count` examinee files of a track (count < 0: all that are left) in the
// office's delivery order, best delivery score first; with `universityCode` only the files
// that go to that university. Each file gets the next number of its university's track.
std::vector<DeliveryCount> deliverFiles(const QString& folder, const QString& pcdm, const QString& kldm,
    const QString& jhxz, int count, const QString& universityCode = QString());

// Files of the track not delivered yet (to one university, or to all when the code is empty).
qint64 pendingFiles(const QString& folder, const QString& pcdm, const QString& kldm, const QString& jhxz,
    const QString& universityCode = QString());

void setCurrentBatch(const QString& folder, const QString& pcdm);
// `limit` is one base-36 preference character ("0" = no limit).
void setReturnLimit(
    const QString& folder, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& limit);

} // namespace zelmar::office
