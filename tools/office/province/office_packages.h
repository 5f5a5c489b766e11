#pragma once

// The packages the stand-in office hands out, as recordset members of a ZIP archive: the code
// and plan library of a university, the examinee files of a track, and all preferences of one
// examinee. Member and field names are those the workstation's library update, examinee-file
// import and preference download read.

#include "common/recordset.h"
#include "province/examinee_generator.h"
#include "province/province_model.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace zelmar::office {

struct PackageMember {
    QString fileName; // "BMK.adtg"
    Recordset recordset;
};

// An examinee file as the office delivered it: where it went and under which number.
struct DeliveredFile {
    int track = 0;
    int serial = 0;
    int university = 0;
    QString tddw;
    int tdzy = 0; // preference number the file was delivered under
    qint64 bh = 0;
};

std::vector<PackageMember> libraryMembers(const ProvinceModel& model, int university);
// Files are written in the order given (the office sorts them by examinee number).
std::vector<PackageMember> examineeFileMembers(const ProvinceModel& model, const std::vector<DeliveredFile>& files);
std::vector<PackageMember> allPreferencesMembers(const ProvinceModel& model, const ExamineeRecord& examinee);

// Member names in the order the workstation reads them.
QStringList examineeFileMemberNames();
QStringList libraryMemberNames();

// A member that is no recordset: its bytes as they stand.
struct RawPackageMember {
    QString fileName; // "UnivState.dat"
    QByteArray bytes;
};

// The time package members carry: the season's delivery day, so that equal content gives an
// equal archive.
QDateTime packageStamp(const ProvinceModel& model);

// Writes the members into a temporary folder beside `file`, packs it and moves the archive to
// `file` (replacing it). Every member file carries `stamp` as its time, so that equal content
// gives an equal archive. Throws std::runtime_error on failure; `file` is then left alone.
void writePackage(const std::vector<PackageMember>& members, const QString& file, const QDateTime& stamp,
    const std::vector<RawPackageMember>& raw = {});

} // namespace zelmar::office
