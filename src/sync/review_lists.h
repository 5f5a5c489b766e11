#pragma once

// What the office decided about the open track's results, as the two review windows list it:
//
// - the audit opinions (T_SHJGK) of the track whose examinees the open track's list holds, in
//   examinee-number order, with the result's text ("1" 退档不合理, "2" 专业不合理) and the
//   remark the detail page shows with them;
// - the returned examinees archived in T_TDKS: the archiving operations of the track (after
//   the entry "所有退档考生") and the rows of one operation or of all, with code names.
//
// Each list is one query; values are bound.

#include <QString>

#include <optional>
#include <vector>

namespace zelmar {

class Database;
class TCodeTables;
class TrackLists;
struct TKSItem;

struct AuditResultRow {
    QString ksh, xm;
    QString shjg; // as stored
    QString resultText; // "退档不合理", "专业不合理", else the stored value
    QString bz;
    int ksId = -1; // the examinee in the open track's KsTable
};

// The audit window's caption: province name + "招办的意见".
QString auditCaption(const QString& provinceName);
// The rows of the open track (lists' CurrentPCDM...); examinees not in its list are left out.
std::vector<AuditResultRow> ReadSHJG(
    Database& univ, const TrackLists& lists, const QString& pcdm, const QString& kldm, const QString& jhxz);
// The detail page's remark for a row.
QString auditRemark(const AuditResultRow& row);

inline const QString kAllReturnedText = QStringLiteral("所有退档考生");

struct ReturnOperation {
    std::optional<qint64> tdxh; // none: every operation ("所有退档考生")
    double tdsj = 0; // the operation's time (OLE day)
    QString text; // "所有退档考生", or the number and time
};
// "所有退档考生" first, then the track's operations by number.
std::vector<ReturnOperation> returnOperations(
    Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz);

struct ReturnedRow {
    QString ksh, xm, gender, unit, tdzy, score, reason, time;
    qint64 tdxh = 0;
};
// The returned examinees of one operation (ordered by examinee number) or of all (by number,
// then time). Units are named from T_TDDW of the track when known.
std::vector<ReturnedRow> returnedRows(Database& univ, const TCodeTables& codes, const QString& pcdm,
    const QString& kldm, const QString& jhxz, std::optional<qint64> tdxh);

} // namespace zelmar
