/*
 * Builds the lists the two review windows show for one track (PCDM, KLDM, JHXZ): the office's
 * audit verdicts matched against the open track's examinee list, and the returned examinees
 * archived in T_TDKS grouped by archiving operation. Each list comes from one bound query, read
 * row by row into plain structs. returnOperations supplies the choices whose tdxh is later passed
 * to returnedRows to pick one operation or all. Stored times are OLE day numbers, turned into text
 * by one helper.
 */
#include "sync/review_lists.h"

#include "common/database.h"
#include "common/states.h"
#include "session/code_tables.h"
#include "session/track_lists.h"

#include <QDateTime>
#include <QHash>

namespace zelmar {

namespace {

// A null time gives an empty text rather than the date of OLE day zero; otherwise the day number
// is converted and formatted to the second.
QString timeText(const Statement& s, int column)
{
    if (s.isNull(column))
        return QString();
    return dateTimeFromOleDay(s.toDouble(column)).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

QString auditCaption(const QString& provinceName)
{
    return provinceName + QStringLiteral("招办的意见");
}

// Rows come in examinee-number order, compared without case. Each number is looked up in the open
// track's list, and the name is taken from there rather than from T_SHJGK.
std::vector<AuditResultRow> ReadSHJG(
    Database& univ, const TrackLists& lists, const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    std::vector<AuditResultRow> rows;
    Statement s(univ,
        QStringLiteral("SELECT KSH, SHJG, BZ FROM T_SHJGK WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 "
                       "ORDER BY KSH COLLATE NOCASE"));
    s.bindText(1, pcdm);
    s.bindText(2, kldm);
    s.bindText(3, jhxz);
    while (s.step()) {
        AuditResultRow r;
        r.ksh = s.text(0);
        r.ksId = lists.GetKsId(r.ksh);
        // ksId is used as an index into KsTable just below, so only non-negative ids may pass this
        // point.
        if (r.ksId < 0)
            continue; // archived or gone since the audit
        r.xm = lists.KsTable[size_t(r.ksId)].Xm;
        r.shjg = s.text(1);
        r.resultText = is(r.shjg, AuditVerdict::ReturnRefused) ? QStringLiteral("退档不合理")
            : is(r.shjg, AuditVerdict::MajorRefused)           ? QStringLiteral("专业不合理")
                                                               : r.shjg;
        r.bz = s.text(2);
        rows.push_back(r);
    }
    return rows;
}

// Lines are joined with CR LF; an empty bz leaves the remark as the single result line.
QString auditRemark(const AuditResultRow& row)
{
    QString text = QStringLiteral("招办的审核结果: ") + row.resultText;
    if (!row.bz.isEmpty())
        text += QStringLiteral("\r\n招办意见: ") + row.bz;
    return text;
}

std::vector<ReturnOperation> returnOperations(
    Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    // The first entry has no number, so handing its tdxh to returnedRows selects every operation.
    // It is present even when the track has no archived rows.
    std::vector<ReturnOperation> ops { { std::nullopt, 0, kAllReturnedText } };
    Statement s(univ,
        QStringLiteral("SELECT DISTINCT TDXH, TDSJ FROM T_TDKS WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 "
                       "ORDER BY TDXH, TDSJ"));
    s.bindText(1, pcdm);
    s.bindText(2, kldm);
    s.bindText(3, jhxz);
    while (s.step()) {
        ReturnOperation op;
        op.tdxh = s.toInt64(0);
        // A null time is kept as 0 in tdsj, while timeText leaves its shown text empty.
        op.tdsj = s.isNull(1) ? 0 : s.toDouble(1);
        op.text = QStringLiteral("%1  %2").arg(*op.tdxh).arg(timeText(s, 1));
        ops.push_back(op);
    }
    return ops;
}

std::vector<ReturnedRow> returnedRows(Database& univ, const TCodeTables& codes, const QString& pcdm,
    const QString& kldm, const QString& jhxz, std::optional<qint64> tdxh)
{
    // Unit names are loaded once per call and keyed by the trimmed code, because the codes read
    // from T_TDKS are trimmed before lookup too. A unit missing from T_TDDW is shown by its code
    // alone.
    QHash<QString, QString> unitNames;
    {
        Statement u(
            univ, QStringLiteral("SELECT TDDWDM, TDDWMC FROM T_TDDW WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"));
        u.bindText(1, pcdm);
        u.bindText(2, kldm);
        u.bindText(3, jhxz);
        while (u.step())
            unitNames.insert(u.text(0).trimmed(), u.text(1));
    }
    const int xb = TCodeTables::GetDMTableIndex(QStringLiteral("TD_XBDM"));
    const int tdyy = TCodeTables::GetDMTableIndex(QStringLiteral("TD_TDYYDM"));
    QString sql = QStringLiteral("SELECT KSH, XM, XBDM, TDDW, TDZY, ZYYTJZCJ, TDYYDM, TDSJ, TDXH FROM T_TDKS "
                                 "WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3");
    // With one operation chosen, rows are ordered by examinee number only; for all operations an
    // examinee can appear once per operation, so time orders those repeats.
    sql += tdxh ? QStringLiteral(" AND TDXH = ?4 ORDER BY KSH") : QStringLiteral(" ORDER BY KSH, TDSJ");
    Statement s(univ, sql);
    s.bindText(1, pcdm);
    s.bindText(2, kldm);
    s.bindText(3, jhxz);
    if (tdxh)
        s.bindInt64(4, *tdxh);
    std::vector<ReturnedRow> rows;
    while (s.step()) {
        ReturnedRow r;
        r.ksh = s.text(0);
        r.xm = s.text(1);
        r.gender = codes.GetDMMC(xb, s.text(2));
        const QString unit = s.text(3).trimmed();
        const auto name = unitNames.constFind(unit);
        r.unit = name == unitNames.cend() ? unit : unit + QLatin1Char(' ') + *name;
        r.tdzy = s.text(4);
        // A null score, or one at or below kMissingScore, leaves the score text empty.
        if (!s.isNull(5) && s.toDouble(5) > kMissingScore)
            r.score = jetNumberText(s.toDouble(5));
        const QString reason = s.text(6);
        const QString reasonName = codes.GetDMMC(tdyy, reason);
        const QString code = reason.trimmed(); // the blank code is "no reason"
        // The code shows first and the name after it. A code with no name in the table shows the
        // code alone; a blank code whose lookup still gives a name shows the name alone; both
        // present give "code name".
        r.reason = reasonName.isEmpty() ? code : code.isEmpty() ? reasonName : code + QLatin1Char(' ') + reasonName;
        r.time = timeText(s, 7);
        r.tdxh = s.toInt64(8);
        rows.push_back(r);
    }
    return rows;
}

} // namespace zelmar
