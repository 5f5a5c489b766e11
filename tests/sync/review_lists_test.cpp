// The review windows' lists over the session fixtures' track 1/5/1: audit opinions only for
// examinees the open list holds, with their texts and the detail page's remark; the archiving
// operations and the returned examinees of one operation or of all, with code names.
#include "sync/review_lists.h"
#include "track_fixture.h"

#include <gtest/gtest.h>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Track values passed to every reader below; the seeded rows whose third track column is '2'
// belong to another track, and the expectations show they never appear.
const QString P = QStringLiteral("1"), K = QStringLiteral("5"), J = QStringLiteral("1");

// Seeds one session: examinees K1 and K2 through the fixture, then raw audit rows and archived
// returned rows, some of which must be filtered out by examinee or by track.
struct Site {
    TrackFixture f;
    Site()
    {
        for (const char* ksh : { "K1", "K2" }) {
            Examinee e;
            e.ksh = QString::fromLatin1(ksh);
            e.xm = QStringLiteral("考生") + e.ksh;
            f.add(e);
        }
        ExamineeTableLayout layout;
        layout.scoreItemCodes = { QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03") };
        Database& db = f.dm.UnivConn();
        // The returned-examinees table must exist before the script below inserts into T_TDKS, so
        // this statement runs first.
        db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Returned, layout)));
        // Audit rows: 'k2' in lower case still matches K2, K9 is not in the open list, and the K1
        // row on track 1/5/2 is another track's. Returned rows: K7 is archived twice, with TDXH 1
        // and 2, and K6 belongs to another track.
        db.execScript(QStringLiteral(
            "INSERT INTO T_SHJGK VALUES ('1', '5', '1', 'k2', '2', ''), ('1', '5', '1', 'K1', '1', '理由不足'),"
            " ('1', '5', '1', 'K9', '1', '已归档'), ('1', '5', '2', 'K1', '2', '别的轨道');"
            "INSERT INTO T_TDKS (KSH, XM, XBDM, PCDM, KLDM, JHXZ, TDDW, TDZY, ZYYTJZCJ, TDYYDM, TDXH, TDSJ) VALUES"
            " ('K8', '八', '2', '1', '5', '1', '001', '1', 580.5, '01', 1, 40057.5),"
            " ('K7', '七', '1', '1', '5', '1', '009', '2', -1e20, '01', 1, 40057.5),"
            " ('K7', '七', '1', '1', '5', '1', '001', '1', 590, '  ', 2, 40058.25),"
            " ('K6', '六', '1', '1', '5', '2', '001', '1', 590, '01', 3, 40059);"));
    }
};

} // namespace

TEST(ReviewLists, AuditRowsOfTheOpenListWithTheirTexts)
{
    Site s;
    // The audit reader resolves examinees against the open lists, so the fixture must be opened
    // before reading.
    ASSERT_TRUE(s.f.open());
    // Only K1 and k2 come back. K9 is dropped because the open list lacks it, and the second K1
    // row is dropped by its track.
    const std::vector<AuditResultRow> rows = ReadSHJG(s.f.dm.UnivConn(), s.f.lists, P, K, J);
    QStringList got;
    for (const AuditResultRow& r : rows)
        got << QStringList { r.ksh, r.xm, r.resultText, r.bz }.join(QLatin1Char('|'));
    EXPECT_EQ(got, (QStringList { "K1|考生K1|退档不合理|理由不足", "k2|考生K2|专业不合理|" }));
    // The opinion line is appended after CRLF only when BZ holds text. Row 1 has an empty BZ, so
    // its remark is the result line alone.
    EXPECT_EQ(auditRemark(rows[0]), QStringLiteral("招办的审核结果: 退档不合理\r\n招办意见: 理由不足"));
    EXPECT_EQ(auditRemark(rows[1]), QStringLiteral("招办的审核结果: 专业不合理"));
    // ksId indexes the fixture's KsTable, so the lower-case 'k2' audit row resolves to the
    // examinee stored as K2.
    EXPECT_EQ(s.f.lists.KsTable[size_t(rows[1].ksId)].Ksh, QStringLiteral("K2"));
    EXPECT_EQ(auditCaption(QStringLiteral("某省")), QStringLiteral("某省招办的意见"));
}

TEST(ReviewLists, ReturnedExamineesByOperationOrAll)
{
    Site s;
    // Code tables are read first so that returnedRows can turn gender, unit and reason codes into
    // the texts expected below.
    s.f.dm.ReadDMTable();
    Database& db = s.f.dm.UnivConn();
    QStringList ops;
    // The first entry carries no tdxh and stands for all operations; then comes one entry per TDXH
    // found on the track.
    for (const ReturnOperation& op : returnOperations(db, P, K, J))
        ops << (op.tdxh ? QString::number(*op.tdxh) : QStringLiteral("-")) + QLatin1Char(' ') + op.text;
    EXPECT_EQ(ops, (QStringList { "- 所有退档考生", "1 1  2009-09-01 12:00:00", "2 2  2009-09-02 06:00:00" }));
    auto texts = [&](std::optional<qint64> tdxh) {
        QStringList out;
        for (const ReturnedRow& r : returnedRows(db, s.f.dm.Codes(), P, K, J, tdxh))
            out << QStringList { r.ksh, r.xm, r.gender, r.unit, r.tdzy, r.score, r.reason, QString::number(r.tdxh) }
                       .join(QLatin1Char('|'));
        return out;
    };
    // All: by examinee number, then time; an examinee archived twice is listed twice.
    EXPECT_EQ(texts(std::nullopt),
        (QStringList { "K7|七|男|009|2||01 分数不够|1", "K7|七|男|001 本部|1|590|无|2",
            "K8|八|女|001 本部|1|580.5|01 分数不够|1" }));
    // Passing 1 keeps only the rows archived by operation 1, so K7's TDXH-2 row drops out.
    EXPECT_EQ(texts(1), (QStringList { "K7|七|男|009|2||01 分数不够|1", "K8|八|女|001 本部|1|580.5|01 分数不够|1" }));
}
