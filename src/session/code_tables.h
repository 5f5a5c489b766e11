#pragma once

// Everything the session loads after login and after every code-table update: the common
// parameters, the university's state row, the 18 catalogue code tables with sorted lookups,
// the major categories and the rank-score vocabulary. A reload builds a fresh object and the
// session swaps it in only when every step succeeded, so a failed reload keeps the previous
// tables whole.

#include "common/catalogue.h"
#include "common/database.h"
#include "common/error.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zelmar {

struct TDMRec {
    QString DM; // code as stored
    QString DMMC; // name
};
using TDMTable = std::vector<TDMRec>;

// Catalogue indexes used by name elsewhere.
inline constexpr int kScoreItemTable = 1; // TD_CJXDM
inline constexpr int kPlanNatureTable = 3; // TD_JHXZDM
inline constexpr int kCategoryTable = 4; // TD_KLDM
inline constexpr int kAdmissionMethodTable = 7; // TD_LQFSDM
inline constexpr int kBatchTable = 9; // TD_PCDM
inline constexpr int kReturnReasonTable = 10; // TD_TDYYDM

// A failure of one loading step: the step number goes into the message the user sees.
class LoadStepError : public NumberedStepError {
public:
    using NumberedStepError::NumberedStepError;
};

class TCodeTables {
public:
    // t_common_params
    bool RankScoreSupported = false;
    QString RankPermCodeStr; // rank_perm_code_list + "," + user_rank_perm_code_list
    QString MaskableRankCodeStr; // req_course_maskable_rank_list
    QString BmbName, TjbName, FjbName;

    // T_YXZT (shared database)
    QString UnivCode, UnivName, DefaultPcDm;
    bool AutoPhoto = false;
    bool ShowCodes = false;
    bool ArchiveImageFlag = false;
    bool ZyStateReportDetailed = false;

    std::array<TDMTable, CodeTableCatalogue.size()> DMTables;
    // code -> row index, sorted by code (case-sensitive)
    std::array<std::vector<std::pair<QString, int>>, CodeTableCatalogue.size()> DmLookupLists;

    // Grade types (TD_CJXLXDM without "000"), sorted by code; the position is the rank id.
    std::vector<std::pair<QString, int>> RankCodeList; // code -> CJXSM
    QStringList RankNameList;
    std::vector<std::pair<QString, int>> MaskableRankCodeList; // sorted code -> rank id
    std::vector<std::map<int, QString>> RankDescArray; // per rank id: grade value -> grade text
    std::vector<int> CourseRankIdArray; // per score item row: rank id or -1
    QStringList RankPermCodeList, RankPermNameList;

    // Batches of T_KLJHXZZT, in code order (the batch menu).
    QStringList Batches;

    // Lookups (all O(log n)).
    static int GetDMTableIndex(const QString& tableName);
    int GetDMId(int tableIndex, const QString& dm) const;
    QString GetDMMC(int tableIndex, int dmId) const;
    QString GetDMMC(int tableIndex, const QString& dm) const { return GetDMMC(tableIndex, GetDMId(tableIndex, dm)); }
    // "." for 0 and for numbers TD_ZYLBDM lacks; empty text beyond the last number.
    QString ZyLbMc(int number) const;
    int ZyLbMcCount() const { return m_zyLbMc.empty() ? 1 : m_zyLbMc.rbegin()->first + 1; }
    int GetRankId(const QString& rankCode) const;
    int GetMaskableRankIndex(const QString& rankCode) const;
    QString GetRankDesc(int rankId, int rankValue) const;
    QString GetRankSetDesc(int rankId, const QString& rankSetValue) const;
    QString GetRankPermName(const QString& rankPermCode) const;
    QString GetRankPermDesc(const QString& rankPermCode, const QString& rankPermValue) const;

    // Loading steps of ReadDMTable; each throws LoadStepError with its step number.
    void ReadCommonParams(Database& univ); // step 0
    void ReadUnivState(Database& share); // step 1
    void ReadCatalogue(Database& univ); // steps 2-4
    void ReadRankVocabulary(Database& univ); // steps 5-7 (only with rank scores)

private:
    std::map<int, QString> m_zyLbMc; // category number -> name (sparse; negatives ignored)
    int rankIdFromPart(const QString& part) const;
};

// Splits a list at the separators given and at blanks and control characters; no empty parts.
QStringList splitCodeList(const QString& text, const QString& separators);

} // namespace zelmar
