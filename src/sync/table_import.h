#pragma once

// The imports of special scores and of pre-admission results from a table of a file (a .dbf
// or a worksheet, read by the import readers), or from the special scores typed in the
// direct-entry window.
//
// All or nothing: every row is checked before anything is written. A row that cannot be taken
// — an empty or over-long examinee number, a value too wide for its column, one examinee given
// twice with different values — refuses the whole import, and the report names each such row
// (row of the file, examinee number, reason). Rows the import's rules leave alone (examinee not
// found; for results also locked, in state 3 to 5, or a major the plan lacks) are listed in the
// same report. The writing and its recomputations (baseline scores, extra comparisons and
// admission conditions) are one transaction. Refused while the open track's results are being
// sent.

#include "common/error.h"
#include "common/field_selection.h"
#include "common/import_source.h"
#include "common/progress_reporter.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zelmar {

class TMainDM;
class TMBDataModule;

class TableImportError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

inline const QString kSpecialScoresDoneText = QStringLiteral("考生特殊成绩输入成功。");
inline const QString kResultsDoneText = QStringLiteral("考生预录取结果导入成功！");
inline const QString kImportRefusedText
    = QStringLiteral("导入的数据中有不能接受的行，本次导入被取消，数据库未作任何修改。");

struct TableImportRow {
    qint64 fileRow = 0;
    QString ksh;
    QString reason;
};

struct TableImportReport {
    qsizetype sourceRows = 0;
    std::vector<TableImportRow> refused; // any: nothing was written
    std::vector<TableImportRow> leftAlone;
    int written = 0; // examinees changed; 0 after a refusal or a dry run
    bool imported = false; // the changes were committed

    // One line per listed row: "第 N 行  KSH  reason", refused rows first.
    QStringList lines() const;
    // The whole report as text for saving: a summary line, then the lines.
    QString text() const;
};

// Column names of the source, as chosen in the field mapping.
struct SpecialScoreMapping {
    QString KSH = QStringLiteral("KSH");
    QString YXDRCJ = QStringLiteral("YXDRCJ");
};

struct ResultMapping {
    QString KSH = QStringLiteral("KSH");
    QString DQTDDW; // optional: the examinee's own delivery unit when empty
    QString LQZY = QStringLiteral("LQZY");
    QString TDYYDM = QStringLiteral("TDYYDM");
    QString BZ = QStringLiteral("BZ");
};

// The items of each import's field mapping, in the order the window lists them, and the
// mapping their chosen names make (after TFieldSelectCollection::CheckSelection).
void addSpecialScoreItems(TFieldSelectCollection& items);
void addResultItems(TFieldSelectCollection& items);
SpecialScoreMapping specialScoreMapping(const TFieldSelectCollection& items);
ResultMapping resultMapping(const TFieldSelectCollection& items);

class TTableImport {
public:
    explicit TTableImport(TMainDM& main, ProgressReporter& progress = silentProgress());
    // The loaded major templates for the recomputation (read from the database otherwise).
    void setTemplates(TMBDataModule* templates) { m_templates = templates; }

    // yxdrcj of every examinee found (numbers compared ignoring case), then the baseline
    // scores and the extra comparisons and conditions that use the special score. With
    // `dryRun` only the report is made. Throws TableImportError (uploading, a mapping that
    // does not fit the table, a failed write: nothing changed then).
    TableImportReport ImportSpecialScores(const ImportTable& table, const SpecialScoreMapping& mapping, bool dryRun);

    // Pre-admission results through Import_WriteLQZY over all tracks (returns unsent, no
    // admissions), then the extra comparisons and conditions of the examinees given a major.
    TableImportReport ImportResults(const ImportTable& table, const ResultMapping& mapping, bool dryRun);

private:
    void refuseWhileUploading() const;

    TMainDM& m_main;
    ProgressReporter& m_progress;
    TMBDataModule* m_templates = nullptr;
};

} // namespace zelmar
