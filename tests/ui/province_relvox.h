#pragma once

// The office link of the window tests that run the whole workstation: a scripted link
// (FakeRelvox) whose packages and answers come from a generated province, for one university.

#include "../sync/fake_relvox.h"
#include "province/generated_province.h"

#include <QFile>
#include <QString>

#include <utility>

namespace zelmar::testing {

// The scripted link whose packages and answers come from a generated province. Scripted
// statuses (FakeRelvox::script) win over the province.
class ProvinceRelvox : public FakeRelvox {
public:
    ProvinceRelvox(office::GeneratedProvince& province, QString university)
        : m_province(province)
        , m_university(std::move(university))
    {
    }
    Status RequestPCDM(Handle h, QString* pcdm) override
    {
        const Status s = FakeRelvox::RequestPCDM(h, pcdm);
        *pcdm = m_province.currentBatch();
        return s;
    }
    Status RequestUnivProject(Handle h, const QString& file) override
    {
        const Status s = FakeRelvox::RequestUnivProject(h, file);
        return s != relvox::kOk ? s : m_province.libraryPackage(m_university, file);
    }
    Status RequestData(Handle h, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file,
        qint32 lastNumber) override
    {
        const Status s = FakeRelvox::RequestData(h, pcdm, kldm, jhxz, file, lastNumber);
        if (s != relvox::kOk)
            return s;
        if (!firstPackage.isEmpty() && lastNumber == 0 && pcdm + kldm + jhxz == firstPackageTrack)
            return QFile::copy(firstPackage, file) ? relvox::kOk : relvox::kErrLocalFile;
        return m_province.examineePackage(m_university, pcdm, kldm, jhxz, lastNumber, file);
    }
    // When set, the first package of that track (PCDM+KLDM+JHXZ) is this file instead of the
    // province's.
    QString firstPackage, firstPackageTrack;
    Status RequestRemoteResult(
        Handle h, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file) override
    {
        const Status s = FakeRelvox::RequestRemoteResult(h, pcdm, kldm, jhxz, file);
        return s != relvox::kOk ? s : m_province.remoteResults(m_university, pcdm, kldm, jhxz, file);
    }
    Status RequestUnivReturn(
        Handle h, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file) override
    {
        const Status s = FakeRelvox::RequestUnivReturn(h, pcdm, kldm, jhxz, file);
        return s != relvox::kOk ? s : m_province.auditOpinions(m_university, pcdm, kldm, jhxz, file);
    }
    Status RequestStudentList(
        Handle h, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file) override
    {
        const Status s = FakeRelvox::RequestStudentList(h, pcdm, kldm, jhxz, file);
        return s != relvox::kOk ? s : m_province.studentList(m_university, pcdm, kldm, jhxz, file);
    }
    Status RequestTDZYXZ(
        Handle h, const QString& pcdm, const QString& kldm, const QString& jhxz, QString* limit) override
    {
        const Status s = FakeRelvox::RequestTDZYXZ(h, pcdm, kldm, jhxz, limit);
        *limit = m_province.returnLimit(m_university, pcdm, kldm, jhxz);
        return s;
    }

private:
    office::GeneratedProvince& m_province;
    QString m_university;
};

} // namespace zelmar::testing
