#pragma once

// The OfficeProvince of a generated province folder. The province's plan is read once when it
// is opened; the season state (deliveries, batch, return limits, accounts) is read from the
// province database on every call, so a `deliver` run by another process shows at once. Each
// call uses a database connection of its own: calls from several threads never share one.

#include "office_province.h"
#include "province/province_model.h"

namespace zelmar::office {

// Error numbers as the office link reports them.
inline constexpr Status kStatusOk = 0;
inline constexpr Status kStatusNothingNew = 1;
inline constexpr Status kStatusServerError = 7; // the office failed to build its answer
inline constexpr Status kStatusRefused = 9; // an unknown university, image kind or a bad value

class GeneratedProvince : public OfficeProvince {
public:
    // Throws std::runtime_error when the folder holds no province.
    explicit GeneratedProvince(const QString& folder);

    QString provinceName() const override;
    std::optional<Account> account(const QString& userName) const override;
    QString currentBatch() const override;
    Status libraryPackage(const QString& universityCode, const QString& file) override;
    Status examineePackage(const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz,
        qint32 lastNumber, const QString& file) override;
    QString returnLimit(
        const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz) const override;
    Status image(const QString& ksh, int kind, QByteArray* bytes, QString* extension) const override;
    Status allPreferences(const QString& ksh, const QString& file) const override;
    Status storeContactInfo(
        const QString& universityCode, const QString& telephone, const QString& contact, const QString& email) override;
    Status remoteResults(const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz,
        const QString& file) override;
    Status resultUploadAllowed(const QString& universityCode, const QString& pcdm, const QString& kldm,
        const QString& jhxz, qint64 size) override;
    Status acceptResults(const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz,
        const QString& package) override;
    Status auditOpinions(const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz,
        const QString& file) override;
    Status studentList(const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz,
        const QString& file) override;
    Status acceptPlanChange(const QString& universityCode, const QString& package, qint32* number) override;
    Status acceptSpecialDelivery(
        const QString& universityCode, const QString& package, const QString& replyFile) override;
    Status mailsSince(const QString& universityCode, double newestHeld, const QString& file) override;
    Status mailUploadAllowed(const QString& universityCode, const QString& pcdm, const QString& kldm,
        const QString& jhxz, const QString& groupCode, qint64 size) override;
    Status acceptMail(const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz,
        const QString& groupCode, const QString& package) override;

    // Why the last refused result package of this thread was refused (for logs and tests).
    static QString lastRefusal();

    const ProvinceModel& model() const { return m_model; }
    QString provincePinyin() const { return m_model.province.pinyin; }
    QString provinceCode() const { return m_model.province.code; }

private:
    // The model with the plan as the province database holds it now: a plan change the office
    // applied since the province was opened is in it.
    ProvinceModel currentPlan() const;
    // The delivered examinee behind an examinee number, or false.
    bool deliveredExaminee(const QString& ksh, int* track, int* serial) const;
    // Runs a results operation for a known university and track; 9 for unknown ones, 7 when
    // the operation fails.
    template<typename F>
    Status onTrack(const QString& universityCode, const QString& pcdm, const QString& kldm, const QString& jhxz, F&& f);

    QString m_folder;
    ProvinceModel m_model;
};

} // namespace zelmar::office
