#pragma once

// The generated province as the stand-in office holds it: the province, its universities and
// their accounts, the tracks, the delivery units and majors of every plan, and the fixed code
// tables the office publishes. Built once from a seed by the generator, stored in the
// province database and read back from there by every command.

#include "common/recordset.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <vector>

namespace zelmar {
class Database;
}

namespace zelmar::office {

struct ProvinceInfo {
    QString code; // two digits, "11"
    QString name; // "北京"
    QString pinyin; // "beijing"
};

struct UniversityDef {
    QString yxdm; // four characters
    QString yxmc;
};

struct TrackDef {
    QString pcdm, kldm, jhxz;
};

struct MajorDef {
    QString zydh; // two characters, unique within its unit
    QString zydm; // national major code
    QString zymc;
    int zylb = 1; // major category (TD_ZYLBDM)
    QString xznx; // years of study
    int jhzxs = 0;
    QString sfsf;
    QString tjsxbz; // restriction codes of the major, two characters each, unseparated
    QString yxxckm; // allowed elective items, ";"-separated
    QString jzxckm; // forbidden elective items
};

struct UnitDef {
    int university = 0; // index into ProvinceModel::universities
    int track = 0; // index into ProvinceModel::tracks
    QString tddw; // three characters
    QString tddwmc;
    std::vector<MajorDef> majors;
};

struct AccountDef {
    QString userName;
    QString password;
    QString yxdm;
    bool disabled = false;
};

struct ProvinceModel {
    quint64 seed = 1;
    int season = 2024;
    int examineesPerTrack = 0;
    bool rankScores = true;
    ProvinceInfo province;
    std::vector<UniversityDef> universities; // the universities served by the office link
    std::vector<UniversityDef> others; // other universities that appear in preferences
    std::vector<AccountDef> accounts;
    std::vector<TrackDef> tracks;
    std::vector<UnitDef> units; // by university, then track, then code
    QString currentBatch;

    int universityIndex(const QString& yxdm) const;
    int trackIndex(const QString& pcdm, const QString& kldm, const QString& jhxz) const;
    // Indexes into `units` of one university's units in a track.
    std::vector<int> unitsOf(int university, int track) const;
    const UnitDef* findUnit(int university, int track, const QString& tddw) const;
};

// One table the office publishes, ready to become a recordset file.
struct CodeTable {
    QString name; // member name without ".adtg"
    std::vector<FieldDef> fields;
    std::vector<QVariantList> rows; // code values already padded to their width
};

// Field definitions as the office writes them: codes are bytes fields holding the UTF-16LE text
// of the code right-aligned in `chars` characters.
FieldDef codeField(const QString& name, int chars);
FieldDef textField(const QString& name, int chars); // 0 = unlimited
FieldDef doubleField(const QString& name);
FieldDef integerField(const QString& name);
FieldDef dateField(const QString& name);
// A code right-aligned and blank-padded to its width.
QString paddedCode(const QString& code, int chars);

// The province's fixed code tables, by member name (case as the office spells it): the 18 of
// the workstation's catalogue, grade types, grades, major attributes and categories.
std::vector<CodeTable> provinceCodeTables(const ProvinceModel& model);
// The catalogue table of the given name, or nullptr.
const CodeTable* findCodeTable(const std::vector<CodeTable>& tables, const QString& name);

// Score items: numeric items count towards the total; graded items carry a grade value.
struct ScoreItemDef {
    QString cjxdm;
    QString cjxmc;
    QString cjxlxdm; // "000" numeric, otherwise the grade type
    double maximum; // numeric items: full marks; graded items: highest grade value
};
const std::vector<ScoreItemDef>& scoreItems();
int majorCategoryCount();
// The national major catalogue the plans and the other universities' preferences draw from.
int majorCatalogueSize();
QString majorCatalogueName(int index);
// District names of the province (regions, schools, addresses).
QStringList districtNames();

struct GenerateOptions {
    quint64 seed = 1;
    int examineesPerTrack = 3000;
    int universities = 3;
    QString provinceCode = QStringLiteral("11");
    bool rankScores = true;
};

// Builds the province's plan and accounts from the seed.
ProvinceModel buildProvinceModel(const GenerateOptions& options);

// The province database: model tables in, model out. Writes into an open transaction.
void createProvinceSchema(Database& db);
void storeProvinceModel(Database& db, const ProvinceModel& model);
ProvinceModel loadProvinceModel(Database& db);
// Account passwords are never kept as text: each account keeps a random salt and the office
// link's login key made with it, which is all the login needs. A province made by an older
// version still holds its passwords in `password`; they become keys here, in one transaction,
// and the text is wiped. Runs its own transaction.
void keepLoginKeysOnly(Database& db);

// The province database inside a province folder.
QString provinceDatabasePath(const QString& folder);

} // namespace zelmar::office
