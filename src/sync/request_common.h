#pragma once

// What the two requests to the office outside the examinee-file cycle share: a plan change
// (T_JHXG, plan_change_request.h) and a special delivery (T_PJTD, special_delivery_request.h).
// Both are a pending page of rows numbered -1, sent whole as one package, numbered by the
// office and then kept as history that is never edited again.
//
// This header holds the university's delivery units the editors choose from, the history
// entries, the error the request operations throw (its message is the user's text) and the
// small parsers both editors and imports use.

#include "common/error.h"
#include "common/recordset.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace zelmar {

class Database;

// Both editors' refusal when no delivery unit is chosen.
inline const QString kChooseUnitText = QStringLiteral("请选择合适的投档单位");

// A failure the user is told about in the request's own words (message()); nothing was stored.
class RequestError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

// A delivery unit of the university (T_TDDW), codes as stored (the unit right-aligned in 3).
struct DeliveryUnit {
    QString pcdm, kldm, jhxz, tddw, name;
    // Batch + category + plan nature + the unit without its blanks: how imports name a unit.
    QString trimmedKey() const { return pcdm + kldm + jhxz + tddw.trimmed(); }
    // "1/5/1/001 name" for lists and the command line.
    QString text() const;
    bool sameUnit(const QString& p, const QString& k, const QString& j, const QString& t) const
    {
        return pcdm == p && kldm == k && jhxz == j && tddw == t;
    }
    bool operator==(const DeliveryUnit&) const = default;
};

// Every delivery unit of the university in table order. Throws DatabaseError.
std::vector<DeliveryUnit> UniversityUnits(Database& univ);

// The index of the unit named by its four codes in `units` (the unit compared without blanks);
// -1 when none is.
int findUnit(const std::vector<DeliveryUnit>& units, const QString& pcdm, const QString& kldm, const QString& jhxz,
    const QString& tddw);

// A request the office numbered: its number and when it was sent (OLE day number, 0 unknown).
struct SentRequest {
    qint64 number = 0;
    double sentAt = 0;
    bool operator==(const SentRequest&) const = default;
};

// The sending time as printed and listed: "yyyy年M月d日 h:mm" ("尚未提交" for 0).
QString sentTimeText(double oleDay);

// A change of plan places: a whole number from -99999 to 99999, blanks around it allowed.
inline constexpr qint64 kPlanChangeLimit = 99999;
std::optional<qint64> parsePlanChange(const QString& text);
// A whole number written as a number cell of an imported table ("12", "12.0"); nullopt for
// anything else, empty text included.
std::optional<qint64> parseWholeNumber(const QString& text);

// An examinee number the office can be asked about: 1 to 14 ASCII letters and digits.
bool isRequestExamineeNumber(const QString& ksh);

// ---- what sending and storing share ----

// Runs `write` (the statements storing one pending row) in one transaction. A constraint the
// row breaks (a duplicate key) becomes RequestError(`refusedText`); nothing is stored.
void StoreRequestRow(Database& univ, const QString& refusedText, const std::function<void()>& write);

// How a request's package is made: the rows `select` reads from its report table, as `fields`,
// go into `member` of the folder `folder` under the upload folder, packed as
// "<folder>_<time stamp>.zip".
struct RequestPackage {
    QString folder; // "jhxg", "pjtd": also the package name's prefix
    QString member; // "mj.adtg", "mp.adtg"
    std::vector<FieldDef> fields;
    QString select;
};
// Writes and packs the package into `uploadDir` and removes the folder, whether or not it
// succeeded; returns the package's path. Throws FileError.
QString WriteRequestPackage(Database& univ, const QString& uploadDir, const RequestPackage& package);

// The number the office gave an accepted request must be a whole non-negative 32-bit number
// no request of the history already has (`taken` asks the table: "SELECT 1 … WHERE … = ?").
// Otherwise RequestError with `invalidText` or `takenText`, each with the number for %1.
void CheckOfficeRequestNumber(
    Database& univ, qint64 number, const QString& taken, const QString& invalidText, const QString& takenText);

} // namespace zelmar
