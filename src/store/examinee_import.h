#pragma once

// TTDDDM: the examinee-file database. It creates the examinee tables when a university's data
// is initialised, turns the office's examinee-file packages into rows of T_TDD and its detail
// tables, extends the photo download list and has the baseline scores of the new examinees
// computed; it also appends received office messages to the message table.
//
// An import is one transaction (its steps: store/package_import.h): the registration rows with
// everything the package says about each new examinee (scores, grades, preferences, adjustment
// obedience, restrictions) are composed in memory and written once per examinee, the detail
// tables are merged by the table builder, and the baseline scores are computed for the rows
// marked task_tag = "1". An examinee held already, or given twice in the package, gets the
// (later) row's registration fields and keeps its working columns; one delivered to a unit
// outside the track's plan is imported and named in a warning. A package that cannot be
// imported safely (a row of another track, a value that does not fit its column, a missing or
// extra member) is refused whole and leaves the database as it was; importing a package again
// gives the same rows as importing it once. The photo download list is written after the
// commit. Every step shows its progress under the caption "导入投档单数据".

#include "common/database.h"
#include "common/error.h"
#include "common/message_prompter.h"
#include "common/progress_reporter.h"
#include "common/recordset.h"

#include <QString>

#include <functional>
#include <stdexcept>

namespace zelmar {

// A failed import or initialisation step; the text names the package member and row where
// one is at fault ("[BMK.adtg 第 3 行，考生号 …] …").
class ImportError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

// The members of an examinee-file package, in the order they are read.
QStringList examineePackageMembers();

// The message for the first row of `rs` that the table builder would not store in `table`:
// "[member 第 n 行] …", naming the field.
QString describeRefusedRow(
    Database& db, const Recordset& rs, const QString& memberName, const QString& table, const QStringList& keys);

// The message of an imported package's warnings: the package's file name, then one line per
// warning (the first twenty).
QString importWarningsText(const QString& packageFile, const QStringList& warnings);

// No member of a package is unpacked beyond this size.
inline constexpr qint64 kPackageMemberLimit = qint64(512) << 20;

struct ExamineeImportResult {
    qsizetype added = 0; // new examinee rows
    qsizetype updated = 0; // examinees present already: registration fields refreshed
    qsizetype repeated = 0; // rows naming an examinee given earlier in the package (the later wins)
    // Rows imported although something is amiss (a receiving unit outside the track's plan),
    // each "[BMK.adtg 第 n 行，考生号 …] …".
    QStringList warnings;
    qint64 newFileNumber = 0; // highest BH of the package's registration rows, 0 for none
    qsizetype photoRowsAdded = 0;
    bool photoListSaved = true; // false: imported, but the photo list could not be written
};

// Computes the baseline scores of the examinee rows marked task_tag "1"; `rankScores`: T_TDD
// has the rank columns. The evaluation belongs to the rules (UpdateImportedBaselines there);
// a failure throws ImportError, which refuses the package.
using BaselineScoring = std::function<void(Database& univ, bool rankScores)>;

// Builds the members' code-library package from the admission database into the Server folder
// of `userDir` (group work hands it down): the last step of InitTDDDB, on every workstation.
using CodeLibraryPackaging = std::function<void(
    Database& univ, const QString& userDir, const QString& univShareDb, const QString& provincePinyin)>;

// Where the import works, whom it tells and how it scores.
struct TTDDDMEnvironment {
    QString userDir; // the login's user folder (photo download list)
    QString downloadDir; // the unpack folder goes here
    QString univShareDb; // ZelmarCUnivShare.mdb
    QString provincePinyin; // names the shared database's lock
    MessagePrompter* prompter = &silentPrompter(); // message boxes
    // Required by ImportPackage and AppendTDD: a package is refused without it.
    BaselineScoring baselineScoring;
    // Raised after the photo download list was saved (wakes the image download).
    std::function<void()> photoListChanged;
    // Each step's text under the caption "导入投档单数据".
    ProgressReporter* progress = &silentProgress();
    // Step 4 of InitTDDDB; without it that step fails.
    CodeLibraryPackaging codeLibraryPackaging;
};

class TTDDDM {
public:
    TTDDDM(Database& univ, TTDDDMEnvironment environment);

    // Creates T_TDD, T_TDKS and T_QBZYK, fills the default rank-score table and builds the
    // members' code-library package. False on success; true on failure after the message
    // "创建基本信息库第 %d 步失败:…".
    bool InitTDDDB();

    // Issues the CREATE TABLE of T_TDD (hasTimeStamp false) or T_TDKS (true) for the current
    // score items and grade types, with the table's indexes. Throws ImportError with the
    // prefix "(CreateATDDTable.%d) ".
    void CreateATDDTable(Database& db, const QString& tableName, bool hasTimeStamp);

    // The rows of t_rank_2_score for the code tables; throws with "(SetDefaultRankScoreValue.%d) ".
    void SetDefaultRankScoreValue();

    // The caller's own writes that belong with the package (the track's file number and
    // state), made in the import's transaction just before it commits, given the package's
    // highest file number. What it throws refuses the package.
    using InImportTransaction = std::function<void(qint64 newFileNumber)>;

    // Imports one package of the track. Throws ImportError; the database is then unchanged.
    // Warnings are left in the result for the caller.
    ExamineeImportResult ImportPackage(const QString& pcdm, const QString& kldm, const QString& jhxz,
        const QString& packageFile, const InImportTransaction& inTransaction = {});

    // The interface of the examinee-file download: true when the package was imported, false
    // on failure (LastError() says why; the caller reports it). `newFileNumber` receives the
    // package's highest file number. The warnings of an imported package are shown once
    // through the prompter.
    [[nodiscard]] bool AppendTDD(const QString& pcdm, const QString& kldm, const QString& jhxz,
        const QString& packageFile, qint64& newFileNumber, const InImportTransaction& inTransaction = {});
    QString LastError() const { return m_lastError; }
    const ExamineeImportResult& LastResult() const { return m_lastResult; }

    // Appends a row to the message table T_XXJH.
    void AddMessage(
        const QString& msgType, const QString& sfjr, const QString& zt, const QString& zw, const QDateTime& msgTime);

    // The unpack folder of a track's packages.
    QString TempPathName(const QString& pcdm, const QString& kldm, const QString& jhxz) const;

private:
    void message(const QString& caption, const QString& text, MessageIcon icon);

    Database& m_univ;
    TTDDDMEnvironment m_env;
    QString m_lastError;
    ExamineeImportResult m_lastResult;
};

} // namespace zelmar
