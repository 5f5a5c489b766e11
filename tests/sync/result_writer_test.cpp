// The office's audit opinions and roster, the archive of returned examinees and the results
// writer, over a small track 1/5/1 with units 001 (majors 01, 02) and 002 (major 01).

#include "../session/track_fixture.h"
#include "../support/kill_after_writes.h"
#include "../support/query_rows.h"
#include "common/progress_part.h"
#include "common/recordset_file.h"
#include "common/zip_archive.h"
#include "sync/result_writer.h"
#include "sync/task/ui_hooks.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace zelmar::testing {
namespace {

using Rows = std::vector<QStringList>;

// A recordset of text columns, every value as given.
Recordset textRecordset(const QStringList& names, const Rows& rows)
{
    // Every column gets the same definition (wide string, width 64, writable and nullable), so one
    // helper builds the audit, roster and source recordsets under any column names. Each row's
    // values are matched to the columns by position.
    std::vector<FieldDef> fields;
    for (const QString& n : names)
        fields.push_back(makeField(n, FieldType::WStr, 64, FieldFlag::Write | FieldFlag::Nullable));
    Recordset rs(fields);
    for (const QStringList& row : rows) {
        QVariantList values;
        for (const QString& v : row)
            values << v;
        rs.appendRow(values);
    }
    return rs;
}

// Records each show and hide call as one string and counts steps, so a test can compare the exact
// progress sequence. For example, ProgressPart(progress, 10, 70) over 13 source rows is expected
// to produce "show …|13|70|10": step count, ratio, then base.
struct RecordingProgress : ProgressReporter {
    QStringList calls;
    int steps = 0;
    void ShowProgress(const QString& caption, const QString& text, int stepCount, int ratio, int base) override
    {
        calls << QStringLiteral("show %1|%2|%3|%4|%5").arg(caption, text).arg(stepCount).arg(ratio).arg(base);
    }
    // Steps are only counted, not logged, so the call list stays short. The WriteLQZY test expects
    // one step per source row.
    void UpdateProgressTrans() override { ++steps; }
    void HideProgress() override { calls << QStringLiteral("hide"); }
};

// Every test starts with the returned-examinee table in place and both tracks in state '2'. Track
// 1/5/1 is the one written; track 2/5/1 only shows whether a writer strays outside its track.
class ResultWriterTest : public ::testing::Test {
protected:
    ResultWriterTest()
    {
        Database& db = fx.dm.UnivConn();
        ExamineeTableLayout layout;
        layout.scoreItemCodes = { QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03") };
        // The archive table is built from the same layout as the returned-examinee kind, with
        // three score items, and then gets its indexes. archived() reads it back as T_TDKS.
        db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Returned, layout)));
        for (const QString& index : examineeIndexStatements(ExamineeTableKind::Returned))
            db.exec(index);
        // State '2' is the one ApplyUnivReturn needs; the wrong-state test shows state '1' is
        // refused with a message.
        db.exec(QStringLiteral("UPDATE T_KLJHXZZT SET ZT = '2'"));
        // Another track whose sent return must never be touched.
        db.exec(QStringLiteral("INSERT INTO T_KLJHXZZT (PCDM, KLDM, JHXZ, ZT) VALUES ('2', '5', '1', '2')"));
        // The per-track folders named by UnivReturnFolder and StudentListFolder are expected to be
        // gone after every apply, whether it succeeds, refuses or throws.
        QDir().mkpath(writer.downloadDir());
        // The flag lives in processFlags(), not in the fixture, so it is cleared after setup. A
        // later true then comes only from the writer.
        processFlags().DataChanged = false;
    }

    // Defaults give unit 001 for both TDDW and DQTDDW and the major " ?", which the expected rows
    // show as the undecided major. XM copies KSH, so archived rows print the number twice.
    void add(const char* ksh, const char* kszt, const char* tddw = "001", const char* dqtddw = "001",
        const char* lqzy = " ?")
    {
        Examinee e;
        e.ksh = QString::fromLatin1(ksh);
        e.xm = e.ksh;
        e.kszt = QString::fromLatin1(kszt);
        e.tddw = QString::fromLatin1(tddw);
        e.dqtddw = QString::fromLatin1(dqtddw);
        e.lqzy = QString::fromLatin1(lqzy);
        fx.add(e);
    }

    // Writes straight into T_TDD for track 2/5/1, with a two-space major, reason '01' and SDBZ
    // '0'. Any later change to such a row means a writer left its own track.
    void addOtherTrack(const char* ksh, const char* kszt)
    {
        fx.dm.UnivConn().exec(QStringLiteral("INSERT INTO T_TDD (KSH, XM, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT, "
                                             "TDYYDM, SDBZ) VALUES (?1, ?1, '2', '5', '1', '001', '001', '  ', ?2, "
                                             "'01', '0')"),
            { QString::fromLatin1(ksh), QString::fromLatin1(kszt) });
    }

    // A package with one member made of `rs`.
    QString package(const QString& archiveName, const QString& member, const Recordset& rs)
    {
        // The staging folder is cleared before use so that files left by an earlier call with the
        // same archive name cannot join the zip. The old zip is removed so ZipDirectory writes a
        // fresh one, and the staging folder is removed again once the zip exists.
        const QString staging = fx.university.path(QStringLiteral("staging_") + archiveName);
        QDir(staging).removeRecursively();
        QDir().mkpath(staging);
        SaveRecordsetFile(rs, QDir(staging).filePath(member));
        const QString zip = fx.university.path(archiveName);
        QFile::remove(zip);
        EXPECT_EQ(ZipDirectory(zip, staging), kZipOk);
        QDir(staging).removeRecursively();
        return zip;
    }
    // Opinion packages hold a single member, T.adtg, with the columns KSH, SHJG, BZ and TDDW in
    // that order.
    QString audit(const Rows& rows)
    {
        return package(QStringLiteral("zbyj_1.zip"), QStringLiteral("T.adtg"),
            textRecordset({ "KSH", "SHJG", "BZ", "TDDW" }, rows));
    }
    // Roster packages hold a single member, L.adtg, with KSH and ZYDH.
    QString roster(const Rows& rows)
    {
        return package(QStringLiteral("xsmc_1.zip"), QStringLiteral("L.adtg"), textRecordset({ "KSH", "ZYDH" }, rows));
    }

    // queryRows renders each row as one string joined by '|', printing NULL as "NULL", as in
    // "41|OLD|NULL|NULL".
    QStringList dump(const QString& sql) { return queryRows(fx.dm.UnivConn(), sql, QStringLiteral("NULL")); }
    // Examinee state, units, major, reason of the track's rows.
    QStringList examinees()
    {
        return dump(QStringLiteral("SELECT KSH, KSZT, TDDW, DQTDDW, LQZY, TDYYDM FROM T_TDD ORDER BY KSH"));
    }
    QStringList archived()
    {
        // TDXH is cast to an integer so archive numbers print as plain digits and sort
        // numerically.
        return dump(QStringLiteral("SELECT CAST(TDXH AS INTEGER), KSH, KSZT, XM FROM T_TDKS ORDER BY TDXH, KSH"));
    }
    // Both tracks share KLDM 5 and JHXZ 1, so PCDM alone picks the track's row.
    QString state(const char* pcdm = "1")
    {
        return fx.dm.UnivConn()
            .scalar(QStringLiteral("SELECT ZT FROM T_KLJHXZZT WHERE PCDM = ?1"), { QString::fromLatin1(pcdm) })
            .toString();
    }
    // Everything the writers may change, for "nothing changed" checks.
    QStringList snapshot()
    {
        // Covers examinees, archive, opinions, track states and the marks WriteLQZY touches. Equal
        // lists before and after mean none of these changed.
        return examinees() + archived() + dump(QStringLiteral("SELECT * FROM T_SHJGK ORDER BY KSH"))
            + dump(QStringLiteral("SELECT PCDM, ZT FROM T_KLJHXZZT ORDER BY PCDM"))
            + dump(QStringLiteral("SELECT KSH, task_tag, BZ, ZYHG, TJHG, ZYYTFJCJ FROM T_TDD ORDER BY KSH"));
    }

    // Members are built in declaration order, so fx exists before the writer takes fx.dm and
    // progress.
    TrackFixture fx;
    RecordingProgress progress;
    TResultWriter writer { fx.dm, progress };
};

// k1 and k5 name track 1/5/1: PCDM "1", KLDM "5", JHXZ "1".
const QString k1 = QStringLiteral("1"), k5 = QStringLiteral("5");

TEST_F(ResultWriterTest, AuditOpinionsWriteOpinionsUnitsRefusedReturnsAndArchive)
{
    add("A01", "3"); // sent return, refused by the office: back to unsent
    add("A02", "1", "001", "002"); // moved by the university: the move is accepted
    add("A03", "3"); // sent return without an opinion: archived
    add("a04", "0"); // opinion "0": no audit row, unit taken from the office
    add("A05", "3"); // given twice: the last opinion counts, so the return stands
    add("A06", "1", "002", "002"); // empty unit from the office keeps the one held
    addOtherTrack("B01", "3");
    // The open track is the one being written, so the writer is expected to flag it for reload
    // (checked by TrackNeedsReload).
    fx.dm.TrackIsOpen = true;
    fx.dm.CurrentPCDM = k1;
    fx.dm.CurrentKLDM = k5;
    fx.dm.CurrentJHXZ = k1;
    // "A04" in the package reaches examinee "a04", so numbers match regardless of case. A05's
    // second row, "0", overrides its first, "1".
    const QString zip = audit({ { "A01", "1", "退档不合理", "001" }, { "A02", "2", "专业不合理", "002" },
        { "A04", "0", "x", "002" }, { "A05", "1", "", "001" }, { "A05", "0", "", "001" }, { "A06", "2", "", "" } });

    // A false result means success. A true one means refusal, with the reason in LastError.
    EXPECT_FALSE(writer.ApplyUnivReturn(k1, k5, k1, 0, zip)) << writer.LastError().toStdString();
    // A01 goes from 3 to 2. A03 and A05 leave T_TDD for the archive. a04's TDDW goes from 001 to
    // the office's 002, while A06 keeps 002 because the office gave an empty unit.
    EXPECT_EQ(examinees(),
        QStringList({ "A01|2|001|001| ?|01", "A02|1|002|002| ?|01", "a04|0|002|001| ?|01", "A06|1|002|002| ?|01",
            "B01|3|001|001|  |01" })); // the other track's return stays
    // Rows whose final opinion is "0" (a04, A05) leave no audit row. A06's empty remark is kept as
    // an empty string, not NULL.
    EXPECT_EQ(dump(QStringLiteral("SELECT PCDM, KLDM, JHXZ, KSH, SHJG, BZ FROM T_SHJGK ORDER BY KSH")),
        QStringList({ "1|5|1|A01|1|退档不合理", "1|5|1|A02|2|专业不合理", "1|5|1|A06|2|" }));
    // The archive starts empty, so both rows take number 1.
    EXPECT_EQ(archived(), QStringList({ "1|A03|3|A03", "1|A05|3|A05" }));
    // Track 1 goes from state 2 to 1; track 2 keeps state 2 because it was not written.
    EXPECT_EQ(state(), QStringLiteral("1"));
    EXPECT_EQ(state("2"), QStringLiteral("2"));
    EXPECT_TRUE(processFlags().DataChanged);
    EXPECT_TRUE(fx.dm.TrackNeedsReload);
    EXPECT_FALSE(QFileInfo::exists(writer.UnivReturnFolder(k1, k5, k1)));
}

// A later round of opinions on the same examinee replaces the earlier one instead of failing
// on the audit table's key.
TEST_F(ResultWriterTest, ALaterAuditRoundReplacesTheEarlierOpinion)
{
    add("A01", "3");
    add("A02", "1");
    ASSERT_FALSE(writer.ApplyUnivReturn(k1, k5, k1, 0, audit({ { "A01", "1", "first", "001" } })));
    // The first apply moved the track to state 1. It is put back to 2 so the second round is
    // accepted.
    fx.dm.UnivConn().exec(QStringLiteral("UPDATE T_KLJHXZZT SET ZT = '2' WHERE PCDM = '1'"));
    EXPECT_FALSE(
        writer.ApplyUnivReturn(k1, k5, k1, 0, audit({ { "A01", "2", "second", "001" }, { "A02", "2", "", "001" } })))
        << writer.LastError().toStdString();
    EXPECT_EQ(dump(QStringLiteral("SELECT KSH, SHJG, BZ FROM T_SHJGK ORDER BY KSH")),
        QStringList({ "A01|2|second", "A02|2|" }));
}

TEST_F(ResultWriterTest, AuditStatusOneAcceptsMovesArchivesAndReopensTheTrack)
{
    add("A01", "1", "001", "002");
    add("A02", "4", "002", "001");
    add("A03", "3");
    add("A04", "0", "001", "002"); // not pre-admitted: no move
    // Status 1 reads no package, so an empty path is enough.
    EXPECT_FALSE(writer.ApplyUnivReturn(k1, k5, k1, 1, QString()));
    // Pre-admitted A01 (state 1) and A02 (state 4) take DQTDDW as TDDW. A04 in state 0 keeps its
    // differing units, and A03's sent return is archived.
    EXPECT_EQ(examinees(), QStringList({ "A01|1|002|002| ?|01", "A02|4|001|001| ?|01", "A04|0|001|002| ?|01" }));
    EXPECT_EQ(archived(), QStringList({ "1|A03|3|A03" }));
    EXPECT_EQ(state(), QStringLiteral("1"));
    EXPECT_TRUE(dump(QStringLiteral("SELECT * FROM T_SHJGK")).isEmpty());
}

TEST_F(ResultWriterTest, AuditWithOtherStatusesOrInTheWrongStateChangesNothing)
{
    add("A01", "1", "001", "002");
    add("A03", "3");
    const QStringList before = snapshot();
    // Statuses other than 0 and 1 return false, just as success does, yet leave every table and
    // DataChanged as they were.
    for (int status : { -1, 2, 7 }) {
        EXPECT_FALSE(writer.ApplyUnivReturn(k1, k5, k1, status, QString())) << status;
        EXPECT_EQ(snapshot(), before) << status;
    }
    EXPECT_FALSE(processFlags().DataChanged);

    // Opinions for a track that is not under review, or not in the plan at all.
    fx.dm.UnivConn().exec(QStringLiteral("UPDATE T_KLJHXZZT SET ZT = '1' WHERE PCDM = '1'"));
    const QStringList reading = snapshot();
    EXPECT_TRUE(writer.ApplyUnivReturn(k1, k5, k1, 1, QString()));
    EXPECT_TRUE(writer.LastError().contains(QStringLiteral("不处于审核中状态"))) << writer.LastError().toStdString();
    // PCDM 3 has no row in T_KLJHXZZT, which brings the expected refusal message.
    EXPECT_TRUE(writer.ApplyUnivReturn(QStringLiteral("3"), k5, k1, 1, QString()));
    EXPECT_TRUE(writer.LastError().contains(QStringLiteral("不在本地计划中")));
    EXPECT_EQ(snapshot(), reading);
    // Refusals also reach the session view as messages, not only LastError.
    EXPECT_FALSE(fx.sessionView.messages.isEmpty());
}

// Opinions that do not fit the track never hold it back: an opinion on an examinee the track
// does not hold is skipped, a unit that is not the track's is not taken (the opinion itself
// is), the rest is applied, the track moves on and one message says how many and which.
TEST_F(ResultWriterTest, AuditSkipsRowsThatDoNotFitTheTrackAndAppliesTheRest)
{
    // Each case gives the package rows, the expected T_TDD and archive rows, the KSH values
    // expected in T_SHJGK, and fragments the skipped-rows notice must contain.
    struct Case {
        const char* name;
        Rows rows;
        QStringList examinees, archived, opinions;
        QStringList notice;
    };
    Rows manyUnknown;
    // Twelve unknown numbers, Z00 to Z11. The expected notice holds the first numbers and ends
    // with the total of 12.
    for (int i = 0; i < 12; ++i)
        manyUnknown.push_back({ QStringLiteral("Z%1").arg(i, 2, 10, QLatin1Char('0')), "1", "", "001" });
    // A01 and A03 are sent returns, A02 a pre-admitted examinee the university moved to 002;
    // B01 is a sent return of another track.
    const QStringList a01Refused { "A01|2|001|001| ?|01", "A02|1|002|002| ?|01", "B01|3|001|001|  |01" };
    const QStringList nothingRefused { "A02|1|002|002| ?|01", "B01|3|001|001|  |01" };
    const std::vector<Case> cases = {
        { "unknown examinee", { { "A01", "1", "", "001" }, { "Z99", "2", "", "001" } }, a01Refused, { "1|A03|3|A03" },
            { "A01" }, { "有 1 条记录", "考生 Z99 不在本地投档单中" } },
        { "other track's examinee", { { "B01", "1", "", "001" } }, nothingRefused, { "1|A01|3|A01", "1|A03|3|A03" }, {},
            { "考生 B01 不在本地投档单中" } },
        { "empty number", { { "", "1", "", "001" } }, nothingRefused, { "1|A01|3|A01", "1|A03|3|A03" }, {},
            { "考生 （空） 不在本地投档单中" } },
        { "unknown unit", { { "A01", "1", "", "009" } }, a01Refused, { "1|A03|3|A03" }, { "A01" },
            { "投档单位 A01:009 不是本科类的投档单位" } },
        { "over-wide unit", { { "A01", "1", "", "0011" }, { "A03", "1", "", "" } },
            { "A01|2|001|001| ?|01", "A02|1|002|002| ?|01", "A03|2|001|001| ?|01", "B01|3|001|001|  |01" }, {},
            { "A01", "A03" }, { "有 1 条记录", "A01:0011" } },
        { "many", manyUnknown, nothingRefused, { "1|A01|3|A01", "1|A03|3|A03" }, {},
            { "有 12 条记录", "Z00, Z01", "Z09 等 12 条" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tables and states are reset each pass, so every case starts from the same three track-1
        // rows and B01.
        fx.dm.UnivConn().execScript(QStringLiteral("DELETE FROM T_TDD; DELETE FROM T_TDKS; DELETE FROM T_SHJGK; "
                                                   "UPDATE T_KLJHXZZT SET ZT = '2';"));
        add("A01", "3");
        add("A02", "1", "001", "002");
        add("A03", "3");
        addOtherTrack("B01", "3");
        EXPECT_FALSE(writer.ApplyUnivReturn(k1, k5, k1, 0, audit(c.rows))) << writer.LastError().toStdString();
        EXPECT_EQ(examinees(), c.examinees);
        EXPECT_EQ(archived(), c.archived);
        EXPECT_EQ(dump(QStringLiteral("SELECT KSH FROM T_SHJGK ORDER BY KSH")), c.opinions);
        EXPECT_EQ(state(), QStringLiteral("1"));
        EXPECT_EQ(state("2"), QStringLiteral("2"));
        // LastSkippedRows holds the notice of the last apply only. The final check expects it
        // empty after an apply with no misfits.
        const QString notice = writer.LastSkippedRows();
        for (const QString& part : c.notice)
            EXPECT_TRUE(notice.contains(part)) << notice.toStdString();
        EXPECT_TRUE(notice.startsWith(QStringLiteral("科类 1/5/1 的招办审核意见中有 "))) << notice.toStdString();
        EXPECT_FALSE(QFileInfo::exists(writer.UnivReturnFolder(k1, k5, k1)));
    }
    // Opinions that all fit leave nothing to report.
    fx.dm.UnivConn().exec(QStringLiteral("UPDATE T_KLJHXZZT SET ZT = '2' WHERE PCDM = '1'"));
    EXPECT_FALSE(writer.ApplyUnivReturn(k1, k5, k1, 0, audit({ { "A02", "2", "", "002" } })));
    EXPECT_EQ(writer.LastSkippedRows(), QString());
}

// A package that cannot be read is passed on to the query chain, which ends its run.
TEST_F(ResultWriterTest, UnreadablePackagesThrowAndChangeNothing)
{
    add("A01", "3");
    add("A02", "1", "001", "002");
    const QStringList before = snapshot();
    // Named X.adtg rather than T.adtg or L.adtg, so neither the audit nor the roster finds its
    // member.
    const QString noMember = package(QStringLiteral("zbyj_x.zip"), QStringLiteral("X.adtg"),
        textRecordset({ "KSH", "SHJG", "BZ", "TDDW" }, { { "A01", "1", "", "001" } }));
    // Lacks TDDW; the thrown message is expected to name that column.
    const QString noColumn
        = package(QStringLiteral("zbyj_y.zip"), QStringLiteral("T.adtg"), textRecordset({ "KSH", "SHJG", "BZ" }, {}));
    const QString rosterNoColumn
        = package(QStringLiteral("xsmc_y.zip"), QStringLiteral("L.adtg"), textRecordset({ "KSH" }, { { "A01" } }));
    const QString garbage = fx.university.path(QStringLiteral("garbage.zip"));
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a zip archive");
    }
    // Each bad package throws ResultWriteError rather than returning true, and the unpack folder
    // is still removed.
    for (const QString& zip : { noMember, noColumn, garbage, fx.university.path(QStringLiteral("missing.zip")) }) {
        EXPECT_THROW(writer.ApplyUnivReturn(k1, k5, k1, 0, zip), ResultWriteError) << zip.toStdString();
        EXPECT_FALSE(QFileInfo::exists(writer.UnivReturnFolder(k1, k5, k1)));
    }
    try {
        writer.ApplyUnivReturn(k1, k5, k1, 0, noColumn);
    } catch (const ResultWriteError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("TDDW"))) << e.message().toStdString();
    }
    // The roster side fails the same way, for a missing ZYDH column or a missing L.adtg member.
    for (const QString& zip : { rosterNoColumn, noMember }) {
        EXPECT_THROW(writer.ApplyStudentList(k1, k5, k1, 0, zip), ResultWriteError);
        EXPECT_FALSE(QFileInfo::exists(writer.StudentListFolder(k1, k5, k1)));
    }
    // No throw left a partial change behind in any table the snapshot covers.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ResultWriterTest, RosterAdmitsListedExamineesAndArchivesTheOthersUnderTheNextNumber)
{
    // A02 (state 2) is not on the roster, so it is archived with DQTDDW set back from 002 to its
    // TDDW, 001. a04 is matched by "A04" regardless of case.
    add("A01", "1", "001", "001", "01");
    add("A02", "2", "001", "002", "01"); // not on the roster: returned into the office's unit
    add("A03", "1", "001", "001", "02"); // empty major from the office keeps the one held
    add("a04", "0", "002", "002"); // numbers compared ignoring case
    add("A05", "3");
    addOtherTrack("B01", "3");
    // An earlier archive operation took number 1.
    ASSERT_FALSE(writer.ApplyUnivReturn(k1, k5, k1, 1, QString()));
    ASSERT_EQ(archived(), QStringList({ "1|A05|3|A05" }));

    // A03's empty major keeps the one held (02). A01 appears twice and is expected to end with
    // major 02.
    const QString zip = roster({ { "A04", "01" }, { "A01", "2" }, { "A03", "" }, { "A01", "02" } });
    EXPECT_FALSE(writer.ApplyStudentList(k1, k5, k1, 0, zip)) << writer.LastError().toStdString();
    // Admitted rows get state 5 and a two-space TDYYDM. B01 of track 2 is untouched.
    EXPECT_EQ(examinees(),
        QStringList({ "A01|5|001|001|02|  ", "A03|5|001|001|02|  ", "a04|5|002|002|01|  ", "B01|3|001|001|  |01" }));
    EXPECT_EQ(archived(), QStringList({ "1|A05|3|A05", "2|A02|3|A02" }));
    EXPECT_EQ(dump(QStringLiteral("SELECT DQTDDW, LQZY FROM T_TDKS WHERE KSH = 'A02'")), QStringList({ "001|  " }));
    // The roster takes the track from state 1 to 3.
    EXPECT_EQ(state(), QStringLiteral("3"));
    EXPECT_FALSE(QFileInfo::exists(writer.StudentListFolder(k1, k5, k1)));

    // Only status 0 acts; a track that ended takes no second roster.
    EXPECT_FALSE(writer.ApplyStudentList(k1, k5, k1, 1, zip));
    EXPECT_TRUE(writer.ApplyStudentList(k1, k5, k1, 0, zip));
    EXPECT_EQ(archived().size(), 2);
}

// A roster row naming an examinee the track does not hold is skipped; a major his unit's plan
// lacks is not taken, yet he is admitted with the major he holds (leaving him off would
// archive an admitted student as returned). The rest is applied and the track ends.
TEST_F(ResultWriterTest, RosterSkipsRowsThatDoNotFitTheTrackAndAppliesTheRest)
{
    // Unit 001 has majors 01 and 02, unit 002 only 01, and both examinees hold 01. Each case has
    // exactly one row that does not fit.
    struct Case {
        Rows rows;
        QStringList examinees, archived;
        const char* notice;
    };
    // When the major is refused, as with 02 for unit 002 or 123, the examinee is still admitted
    // with 01. The examinee left off the roster is archived under number 1.
    const std::vector<Case> cases = {
        { { { "A01", "02" }, { "A09", "01" } }, { "A01|5|001|001|02|  " }, { "1|A02|3|A02" },
            "考生 A09 不在本地投档单中" },
        // Unit 002 has no major 02.
        { { { "A02", "02" } }, { "A02|5|002|002|01|  " }, { "1|A01|3|A01" }, "录取专业 A02:02 不是考生所在" },
        { { { "A01", "123" }, { "A02", "01" } }, { "A01|5|001|001|01|  ", "A02|5|002|002|01|  " }, {}, "A01:123" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        // T_TDD and T_TDKS are cleared each pass, so every case archives from number 1.
        fx.dm.UnivConn().execScript(
            QStringLiteral("DELETE FROM T_TDD; DELETE FROM T_TDKS; UPDATE T_KLJHXZZT SET ZT = '2';"));
        add("A01", "1", "001", "001", "01");
        add("A02", "1", "002", "002", "01");
        EXPECT_FALSE(writer.ApplyStudentList(k1, k5, k1, 0, roster(c.rows))) << writer.LastError().toStdString();
        EXPECT_EQ(examinees(), c.examinees);
        EXPECT_EQ(archived(), c.archived);
        EXPECT_EQ(state(), QStringLiteral("3"));
        const QString notice = writer.LastSkippedRows();
        EXPECT_TRUE(notice.startsWith(QStringLiteral("科类 1/5/1 的新生名册中有 1 条记录"))) << notice.toStdString();
        EXPECT_TRUE(notice.contains(QString::fromUtf8(c.notice))) << notice.toStdString();
    }
}

TEST_F(ResultWriterTest, ArchiveNumbersFollowTheHighestAndTakeOnlySentReturnsOfTheTrack)
{
    add("A01", "3");
    add("A02", "2");
    addOtherTrack("B01", "3");
    // A track-1 archive row numbered 41 sets the starting point.
    fx.dm.UnivConn().exec(QStringLiteral("INSERT INTO T_TDKS (KSH, PCDM, KLDM, JHXZ, TDXH, TDSJ) "
                                         "VALUES ('OLD', '1', '5', '1', 41, 0)"));
    // OLD's KSZT and XM print as NULL because the insert gave only the key, track, number and
    // time.
    writer.ArchiveReturnedExaminees(k1, k5, k1);
    EXPECT_EQ(archived(), QStringList({ "41|OLD|NULL|NULL", "42|A01|3|A01" }));
    // B01 gets 43, not 1, so the next number is taken above rows of other tracks too.
    writer.ArchiveReturnedExaminees(QStringLiteral("2"), k5, k1);
    EXPECT_EQ(archived().last(), QStringLiteral("43|B01|3|B01"));
    // A02 is in state 2, not a sent return, so it stays in T_TDD.
    EXPECT_EQ(examinees(), QStringList({ "A02|2|001|001| ?|01" }));
    const double when = fx.dm.UnivConn().scalar(QStringLiteral("SELECT TDSJ FROM T_TDKS WHERE KSH = 'A01'")).toDouble();
    // TDSJ is an OLE day number; 1.0 / 24 allows one hour either side of now.
    EXPECT_NEAR(when, oleDayFromDateTime(QDateTime::currentDateTime()), 1.0 / 24);
}

// ---- results from a source recordset -------------------------------------------------------

TEST_F(ResultWriterTest, WriteLQZYAppliesEachKindOfResult)
{
    // Each row is added with TDDW 001, DQTDDW 002 and major 02, then marked with task_tag 1, ZYHG
    // '0' and score 5. The expected string shows the columns after the import.
    struct Case {
        const char* ksh;
        const char* kszt; // before
        const char* major; // source
        const char* reason;
        const char* lqzt;
        const char* expected; // KSZT|DQTDDW|LQZY|TDYYDM|BZ|task_tag|ZYHG|ZYYTFJCJ
    };
    // Admitted rows go to state 1 with DQTDDW back to 001, an empty BZ, and the mark and scores
    // kept. Returns go to state 2 with the trimmed remark, ZYHG 1 and score 0. Rows left unchanged
    // keep BZ and scores but lose task_tag.
    const std::vector<Case> cases = {
        { "C01", "0", "02", "", "0", "1|001|02|  ||1|0|5.0" }, // major of the plan
        { "C02", "2", " 01 ", "", "0", "1|001|01|  ||1|0|5.0" }, // trimmed source major
        { "C03", "1", "09", "", "0", "1|002|02|01|备注|0|0|5.0" }, // not in the plan: unchanged
        { "C04", "1", "", "01", "0", "2|001|  |01|远|0|1|0.0" }, // return with a known reason
        { "C05", "1", "", "77", "0", "0|001| ?|  ||0|1|0.0" }, // unknown reason: undecided
        { "C12", "1", "", "", "0", "0|001| ?|  ||0|1|0.0" }, // no reason is no return
        { "C06", "1", "?", "01", "0", "0|001| ?|  ||0|1|0.0" }, // "?" major: undecided
        { "C07", "3", "01", "", "1", "3|002|02|01|备注|0|0|5.0" }, // sent return: untouched
        { "C08", "4", "01", "", "1", "4|002|02|01|备注|0|0|5.0" },
        { "C09", "5", "", "01", "0", "5|002|02|01|备注|0|0|5.0" },
        { "C10", "0", "01", "", "1", "0|002|02|01|备注|0|0|5.0" }, // locked below
        { "C11", "0", "01", "", "1", "1|001|01|  ||1|0|5.0" }, // LQZT ignored outside a repair
    };
    Rows source;
    for (const Case& c : cases) {
        add(c.ksh, c.kszt, "001", "002", "02");
        // Source numbers are lowercased to show that matching ignores case. BZ " 远 " is expected
        // back trimmed.
        source.push_back({ QString::fromLatin1(c.ksh).toLower(), QString::fromUtf8(c.major),
            QString::fromLatin1(c.reason), QStringLiteral(" 远 "), QString::fromLatin1(c.lqzt) });
    }
    // No such examinee, so notFound must come back true.
    source.push_back({ "Z99", "01", "", "", "0" });
    addOtherTrack("B01", "1");
    Database& db = fx.dm.UnivConn();
    db.exec(QStringLiteral("UPDATE T_TDD SET ZYHG = '0', ZYYTFJCJ = 5, task_tag = '1'"));
    // SDBZ '1' locks C10, which is why its LQZT of "1" has no effect.
    db.exec(QStringLiteral("UPDATE T_TDD SET SDBZ = '1' WHERE KSH = 'C10'"));

    bool notFound = false;
    // Base 10 and ratio 70 appear in the show call as "…|13|70|10", with 13 from the twelve cases
    // plus Z99.
    ProgressPart part(progress, 10, 70);
    writer.Import_WriteLQZY(textRecordset({ "KSH", "LQZY", "TDYYDM", "BZ", "LQZT" }, source),
        ResultTrack { k1, k5, k1 }, WriteLQZYColumns(), &notFound, part, false, false);
    EXPECT_TRUE(notFound);
    for (const Case& c : cases) {
        EXPECT_EQ(dump(QStringLiteral("SELECT KSZT, DQTDDW, LQZY, TDYYDM, BZ, task_tag, ZYHG, "
                                      "printf('%.1f', ZYYTFJCJ) FROM T_TDD WHERE KSH = '%1'")
                           .arg(QString::fromLatin1(c.ksh))),
            QStringList({ QString::fromUtf8(c.expected) }))
            << c.ksh;
    }
    // Every other mark is cleared, the other track is not touched.
    EXPECT_EQ(dump(QStringLiteral("SELECT task_tag, KSZT FROM T_TDD WHERE KSH = 'B01'")), QStringList({ "0|1" }));
    EXPECT_EQ(progress.calls,
        QStringList({ QStringLiteral("show 导入预录取结果|正在导入预录取结果，请稍候。|13|70|10"), "hide" }));
    EXPECT_EQ(progress.steps, 13);
    EXPECT_TRUE(processFlags().DataChanged);
}

// In repair mode LQZT decides. C01 and C03 (LQZT 1) go to state 5, C03 keeping its reason with an
// empty major. C02 (LQZT 0 with a reason) goes to state 3.
TEST_F(ResultWriterTest, WriteLQZYRepairAdmitsFromLQZTAndCountsReturnsAsSent)
{
    add("C01", "0");
    add("C02", "0");
    add("C03", "0");
    const Recordset source = textRecordset({ "KSH", "LQZY", "TDYYDM", "BZ", "LQZT" },
        { { "C01", "01", "", "", "1" }, { "C02", "", "01", "r", "0" }, { "C03", "", "01", "r", "1" } });
    // Starts true to show the call writes false when every row is found.
    bool notFound = true;
    writer.Import_WriteLQZY(
        source, ResultTrack { k1, k5, k1 }, WriteLQZYColumns(), &notFound, silentProgress(), true, true);
    EXPECT_FALSE(notFound);
    EXPECT_EQ(examinees(), QStringList({ "C01|5|001|001|01|  ", "C02|3|001|001|  |01", "C03|5|001|001|  |01" }));
    // silentProgress() takes the progress calls, so the writer's own reporter records none.
    EXPECT_TRUE(progress.calls.isEmpty()); // silent: nothing reaches the writer's window
}

// With no track given, rows are matched across tracks. The DW column sets DQTDDW, and B01 takes
// major 03 from the plan row added for unit 007 of track 2.
TEST_F(ResultWriterTest, WriteLQZYWithUnitColumnAcrossTracks)
{
    add("C01", "0");
    add("C02", "0");
    addOtherTrack("B01", "0");
    fx.dm.UnivConn().exec(QStringLiteral("INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, CSMBH) "
                                         "VALUES ('2', '5', '1', '007', '03', '00000')"));
    WriteLQZYColumns columns;
    columns.KshFName = QStringLiteral("kh");
    columns.DqtddwFName = QStringLiteral("dw");
    columns.LqzyFName = QStringLiteral("zy");
    columns.TdyydmFName = QStringLiteral("yy");
    columns.BzFName = QStringLiteral("bz");
    const Recordset source = textRecordset({ "kh", "dw", "zy", "yy", "bz" },
        { { "C01", "002", "01", "", "" }, { "C02", "001", "01", "", "" }, { "B01", "007", "03", "", "" } });
    ProgressPart part(progress, 0, 80);
    // A null notFound pointer is accepted.
    writer.Import_WriteLQZY(source, std::nullopt, columns, nullptr, part, false, false);
    EXPECT_EQ(examinees(), QStringList({ "B01|1|001|007|03|  ", "C01|1|001|002|01|  ", "C02|1|001|001|01|  " }));
}

TEST_F(ResultWriterTest, WriteLQZYFailuresCarryTheStepAndChangeNothing)
{
    add("C01", "0");
    fx.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDD SET task_tag = '1'"));
    const QStringList before = snapshot();
    ProgressPart part(progress, 0, 80);
    // The reason column is missing; the error is expected to begin with step 1's tag and to name
    // TDYYDM.
    const Recordset noReason = textRecordset({ "KSH", "LQZY", "BZ" }, { { "C01", "01", "" } });
    try {
        writer.Import_WriteLQZY(noReason, ResultTrack { k1, k5, k1 }, WriteLQZYColumns(), nullptr, part, false, false);
        ADD_FAILURE() << "no error";
    } catch (const ResultWriteError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("(Import_WriteLQZY.1) "))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("TDYYDM")));
    }
    // A repair needs the admission column.
    const Recordset noLqzt = textRecordset({ "KSH", "LQZY", "TDYYDM", "BZ" }, { { "C01", "01", "", "" } });
    // In repair mode LQZT is required as well, and its absence throws before anything is written.
    EXPECT_THROW(
        writer.Import_WriteLQZY(noLqzt, ResultTrack { k1, k5, k1 }, WriteLQZYColumns(), nullptr, part, true, false),
        ResultWriteError);
    EXPECT_EQ(snapshot(), before);
}

// ---- extra comparison and admission condition of the marked examinees ---------------------

class CalcTest : public ResultWriterTest {
protected:
    // Template M1 adds 1 to GKCJX01 and needs GKCJX02 >= 100; M2 has both switched off. Every
    // major 01 uses M1, and major 02 of unit 001 uses M2.
    CalcTest()
    {
        Database& db = fx.dm.UnivConn();
        db.execScript(
            QStringLiteral("INSERT INTO T_ZYCSMB (MBH, MBMC, FJBJZT, FJBJCS, QTTJZT, QTTJBDS) VALUES "
                           "('M1', 'a', '2', 'GKCJX01 + 1', '1', 'GKCJX02 >= 100'), ('M2', 'b', '0', '', '0', '');"
                           "UPDATE T_JHK SET CSMBH = 'M1' WHERE ZYDH = '01';"
                           "UPDATE T_JHK SET CSMBH = 'M2' WHERE TDDW = '001' AND ZYDH = '02';"));
        // X2's DQTDDW 002 with major 01 still maps to M1. X4 is later unmarked, so it must stay
        // 5|9.
        add("X1", "1", "001", "001", "01");
        add("X2", "1", "001", "002", "01");
        add("X3", "1", "001", "001", "02");
        add("X4", "1", "001", "001", "01"); // not marked
        db.execScript(QStringLiteral("UPDATE T_TDD SET ZYYTFJCJ = 5, ZYHG = '9', task_tag = '1', GKCJX01 = 80, "
                                     "GKCJX02 = 120;"
                                     "UPDATE T_TDD SET GKCJX02 = 90 WHERE KSH = 'X2';"
                                     "UPDATE T_TDD SET task_tag = '0' WHERE KSH = 'X4';"));
    }
    QStringList values() { return dump(QStringLiteral("SELECT KSH, cstr(ZYYTFJCJ), ZYHG FROM T_TDD ORDER BY KSH")); }
};

TEST_F(CalcTest, RecomputesTheMarkedExamineesByTheirMajorsTemplates)
{
    writer.Import_CalcFJBJTJ_XZ();
    // X1: 80 + 1 = 81 and 120 >= 100 gives 1. X2: 81, but 90 < 100 gives 0. X3 under M2 gets 0 and
    // 1.
    EXPECT_EQ(values(), QStringList({ "X1|81|1", "X2|81|0", "X3|0|1", "X4|5|9" }));
}

TEST_F(CalcTest, AFieldNameLimitsTheWorkToTheGroupsThatMentionIt)
{
    // The lowercase name still matches GKCJX02, so only M1's condition is redone (ZYHG for X1 and
    // X2). Scores stay 5, and X3's template mentions neither field, so it stays 5|9.
    writer.Import_CalcFJBJTJ_XZ(QStringLiteral("gkcjx02"));
    EXPECT_EQ(values(), QStringList({ "X1|5|1", "X2|5|0", "X3|5|9", "X4|5|9" }));
    // GKCJX01 appears in M1's comparison, so the scores become 81. ZYHG keeps the values from the
    // previous call.
    writer.Import_CalcFJBJTJ_XZ(QStringLiteral("GKCJX01"));
    EXPECT_EQ(values(), QStringList({ "X1|81|1", "X2|81|0", "X3|5|9", "X4|5|9" }));
}

TEST_F(CalcTest, AFailingGroupReportsItsStepAndChangesNothing)
{
    // The condition lacks its right operand. The expected error carries step 2's tag, and no
    // examinee's values change.
    fx.dm.UnivConn().exec(QStringLiteral("UPDATE T_ZYCSMB SET QTTJBDS = 'GKCJX02 >= ' WHERE MBH = 'M1'"));
    const QStringList before = values();
    try {
        writer.Import_CalcFJBJTJ_XZ();
        ADD_FAILURE() << "no error";
    } catch (const ResultWriteError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("(Import_CalcFJBJTJ_XZ.2) "))) << e.message().toStdString();
    }
    EXPECT_EQ(values(), before);
}

// ---- a write killed part-way ---------------------------------------------------------------

// Runs `work` in a child process that dies at its k-th write, for k = 1, 2, …, until the work
// completes; after each run `check` sees the database.
void killAtEveryWrite(
    const QString& dbPath, const std::function<void()>& work, const std::function<void(Database&, bool killed)>& check)
{
    // The untouched database is kept beside the original. Every attempt restarts from it, and the
    // run that completes leaves its result in dbPath.
    const QString pristine = dbPath + QStringLiteral(".pristine");
    QFile::remove(pristine);
    ASSERT_TRUE(QFile::copy(dbPath, pristine));
    bool completed = false;
    // k rises until a run finishes before its k-th write, with 199 attempts at most.
    for (int k = 1; k < 200 && !completed; ++k) {
        // SQLite's -wal and -shm files from a killed child are removed so they cannot replay into
        // the restored copy.
        for (const char* suffix : { "", "-wal", "-shm" })
            QFile::remove(dbPath + QString::fromLatin1(suffix));
        ASSERT_TRUE(QFile::copy(pristine, dbPath));
        // An empty optional fails the test. Otherwise the value says whether the child was killed
        // before finishing.
        const std::optional<bool> outcome = runKilledAfterWrites(k, work);
        ASSERT_TRUE(outcome) << "k=" << k;
        const bool killed = *outcome;
        Database db(dbPath);
        // Each outcome must leave a database that passes SQLite's integrity check, whether the
        // child was killed or not.
        EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        check(db, killed);
        completed = !killed;
    }
    EXPECT_TRUE(completed);
}

TEST_F(ResultWriterTest, KilledAuditOrRosterLeavesTheTrackBeforeOrComplete)
{
    // K00 to K11: every third (K00, K03, K06, K09) is a sent return, the rest state 1. Odd numbers
    // hold DQTDDW 002, so six rows start moved.
    for (int i = 0; i < 12; ++i)
        add(QStringLiteral("K%1").arg(i, 2, 10, QLatin1Char('0')).toLatin1().constData(), i % 3 == 0 ? "3" : "1", "001",
            i % 2 ? "002" : "001", "01");
    Rows opinions, admitted;
    for (int i = 0; i < 12; ++i) {
        const QString ksh = QStringLiteral("K%1").arg(i, 2, 10, QLatin1Char('0'));
        // Sent returns are refused ("1") and the others given "2" with their DQTDDW, so completion
        // means 12 opinions, 4 unsent rows and no moves.
        opinions.push_back({ ksh, i % 3 == 0 ? "1" : "2", "b", i % 2 ? "002" : "001" });
        // K01, K05 and K09 are left off the roster: nine admitted, three archived.
        if (i % 4 != 1)
            admitted.push_back({ ksh, "01" });
    }
    // A stray row in each package: skipped, never in the way of the rest.
    opinions.push_back({ "Z99", "1", "", "001" });
    admitted.push_back({ "Z99", "01" });
    const QString auditZip = audit(opinions);
    const QString rosterZip = roster(admitted);
    // The fixture's connection is closed so only the child and the checks open the file.
    const QString dbPath = fx.dm.UnivConn().path();
    fx.dm.UnivConn().close();
    // Paths and the download directory are copied out, so the child's session depends only on
    // these values.
    const SessionPaths paths = fx.university.paths;
    const QString downloadDir = writer.downloadDir();
    // The child's work: a writer of a fresh session applies a package; a failure throws.
    auto inFreshSession = [&](std::function<bool(TResultWriter&)> apply) {
        return [&, apply] {
            TMainDM dm(paths);
            TResultWriter w(dm);
            w.setDownloadDir(downloadDir);
            if (apply(w))
                throw std::runtime_error("failed");
        };
    };

    // The audit: before = state 2, no opinions; complete = state 1, all opinions, refused
    // returns unsent, nothing archived.
    int sawBefore = 0, sawComplete = 0;
    killAtEveryWrite(dbPath,
        inFreshSession([&](TResultWriter& w) { return w.ApplyUnivReturn(k1, k5, k1, 0, auditZip); }),
        [&](Database& db, bool) {
            // The track state tells which side a run landed on. Any state other than 2 must show
            // the whole audit.
            const QString zt = db.scalar(QStringLiteral("SELECT ZT FROM T_KLJHXZZT WHERE PCDM = '1'")).toString();
            const qint64 opinionsHeld = db.scalar(QStringLiteral("SELECT count(*) FROM T_SHJGK")).toLongLong();
            const qint64 unsent = db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD WHERE KSZT = '2'")).toLongLong();
            const qint64 moved
                = db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD WHERE TDDW <> DQTDDW")).toLongLong();
            if (zt == QLatin1String("2")) {
                EXPECT_EQ(opinionsHeld + unsent, 0);
                EXPECT_EQ(moved, 6);
                ++sawBefore;
            } else {
                EXPECT_EQ(zt, QStringLiteral("1"));
                EXPECT_EQ(opinionsHeld, 12);
                EXPECT_EQ(unsent, 4);
                EXPECT_EQ(moved, 0);
                ++sawComplete;
            }
        });
    // At least three kills land before the change, and only the finished run shows it complete.
    EXPECT_GE(sawBefore, 3);
    EXPECT_EQ(sawComplete, 1);

    // The roster after the audit: before = state 1, nothing admitted or archived; complete =
    // nine admitted, three archived.
    sawBefore = sawComplete = 0;
    // The roster starts from the database the finished audit left, which becomes this loop's
    // pristine copy.
    killAtEveryWrite(dbPath,
        inFreshSession([&](TResultWriter& w) { return w.ApplyStudentList(k1, k5, k1, 0, rosterZip); }),
        [&](Database& db, bool) {
            const QString zt = db.scalar(QStringLiteral("SELECT ZT FROM T_KLJHXZZT WHERE PCDM = '1'")).toString();
            const qint64 rows = db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")).toLongLong();
            const qint64 admittedRows
                = db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD WHERE KSZT = '5'")).toLongLong();
            const qint64 archivedRows = db.scalar(QStringLiteral("SELECT count(*) FROM T_TDKS")).toLongLong();
            // State 1 means nothing of the roster was kept. Otherwise all nine admissions and
            // three archive rows must be present together.
            if (zt == QLatin1String("1")) {
                EXPECT_EQ(rows, 12);
                EXPECT_EQ(admittedRows + archivedRows, 0);
                ++sawBefore;
            } else {
                EXPECT_EQ(zt, QStringLiteral("3"));
                EXPECT_EQ(rows, 9);
                EXPECT_EQ(admittedRows, 9);
                EXPECT_EQ(archivedRows, 3);
                ++sawComplete;
            }
        });
    EXPECT_GE(sawBefore, 3);
    EXPECT_EQ(sawComplete, 1);
}

} // namespace
} // namespace zelmar::testing
