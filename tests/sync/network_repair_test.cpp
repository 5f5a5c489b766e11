// The repair of a track: its examinee files and pre-admission results replaced by the office's
// current copy in one transaction, the office's answers that change nothing, and failures at
// each step that leave the track as it was.

#include "common/recordset_file.h"
#include "network_fixture.h"
#include "sync/result_writer.h"

#include <QtEndian>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Every test here opens and repairs this track, and NetworkFixture::key(kTrack) selects the
// office's scripted repair packages for it.
const Track& kTrack = kOfficeTracks[1];

// SetUp leaves the track open with nine local rows and a sent state, while the office holds a
// different file set. Each test then supplies a results package and calls repair().
class RepairTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The track holds 8 examinees and one the office no longer has; results were sent.
        const QString first = f.office.examineePackage(kTrack, 0, 8);
        // AppendTDD fills in the file number it assigns. setState then records state "2" with that
        // number, so every repair starts from a track whose results count as sent.
        qint64 number = 0;
        // The codes "1", "5" and "1" match the PCDM, KLDM and JHXZ of the INSERT below and the
        // "151" passed to TrackFileCode in the success test.
        ASSERT_TRUE(f.tdd->AppendTDD(QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), first, number));
        // GONE01 is written straight into T_TDD, so the office's copy lacks it. A repair that
        // replaces the rows must leave sum(KSH = 'GONE01') at 0.
        f.dm->UnivConn().exec(QStringLiteral(
            "INSERT INTO T_TDD (KSH, XM, PCDM, KLDM, JHXZ, KSZT, LQZY) VALUES ('GONE01', '走了', '1', '5', '1', '3', "
            "'  ')"));
        f.setState(kTrack, "2", number);
        // The office's copy: 12 files now.
        f.link.repairFiles[NetworkFixture::key(kTrack)] = f.office.examineePackage(kTrack, 0, 4);
        // The writer is handed to the module through ResultWriterHandlers and downloads into the
        // office's download folder. The success test checks that this folder holds no zbjg_ file
        // afterwards.
        writer = std::make_unique<TResultWriter>(*f.dm, f.ui);
        writer->setDownloadDir(f.office.downloadDir);
        f.module(ResultWriterHandlers(*writer));
        // The track is opened after the handlers are in place, so f.reopened counts only reloads
        // caused by the repair itself.
        f.openTrack(kTrack);
    }

    // The office's results package: UnivState.dat and X.adtg.
    QString resultsPackage(const QByteArray& state, const std::vector<QVariantList>& rows, bool withX = true)
    {
        // The counter gives each call its own folder (zbjg1, zbjg2, …), so the several packages
        // built in one test never overwrite each other.
        const QString folder = f.office.path(QStringLiteral("zbjg%1").arg(++packages));
        QDir().mkpath(folder);
        QFile s(folder + QStringLiteral("/UnivState.dat"));
        EXPECT_TRUE(s.open(QIODevice::WriteOnly));
        s.write(state);
        s.close();
        if (withX) {
            // The column order KSH, LQZY, TDYYDM, BZ, LQZT must match the order of the values in
            // each row that officeResults returns.
            const quint32 flags = FieldFlag::Write | FieldFlag::Nullable;
            Recordset x({ makeField(QStringLiteral("KSH"), FieldType::WStr, 14, flags),
                makeField(QStringLiteral("LQZY"), FieldType::WStr, 2, flags),
                makeField(QStringLiteral("TDYYDM"), FieldType::WStr, 2, flags),
                makeField(QStringLiteral("BZ"), FieldType::WStr, 254, flags),
                makeField(QStringLiteral("LQZT"), FieldType::WStr, 1, flags) });
            for (const QVariantList& row : rows)
                x.appendRow(row);
            x.acceptChanges();
            SaveRecordsetFile(x, folder + QStringLiteral("/X.adtg"));
        }
        const QString zip = folder + QStringLiteral(".zip");
        // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions
        // returning void.
        EXPECT_EQ(ZipDirectory(zip, folder), 0);
        return zip;
    }
    // UnivState.dat is a 4-byte little-endian integer, so state(2) yields the bytes 02 00 00 00.
    // The failure test also feeds state(9) and a 2-byte file to reach the range and length checks.
    static QByteArray state(qint32 n)
    {
        QByteArray b(4, '\0');
        qToLittleEndian<qint32>(n, b.data());
        return b;
    }

    // Three examinees of the office's copy with a major of their unit, a return and an admission.
    std::vector<QVariantList> officeResults()
    {
        // The query takes the first three examinees of the office copy by KSH, each paired with a
        // major of its unit's plan. GROUP BY keeps one row per examinee, and dump joins the
        // columns with "|", which section splits below.
        const QStringList rows = f.office.dump(QStringLiteral(
            "SELECT t.KSH, ltrim(j.ZYDH, ' ') FROM T_TDD t JOIN T_JHK j ON j.PCDM = t.PCDM AND j.KLDM = t.KLDM "
            "AND j.JHXZ = t.JHXZ AND j.TDDW = t.TDDW WHERE t.KSH <> 'GONE01' GROUP BY t.KSH ORDER BY t.KSH LIMIT 3"));
        // This takes the lowest non-blank return reason code, with its leading spaces removed.
        const QString reason = f.office
                                   .dump(QStringLiteral("SELECT ltrim(TDYYDM, ' ') FROM TD_TDYYDM "
                                                        "WHERE trim(TDYYDM) <> '' ORDER BY 1 LIMIT 1"))
                                   .value(0);
        EXPECT_EQ(rows.size(), 3);
        EXPECT_FALSE(reason.isEmpty());
        // ksh is refilled on each call so that the assertions can name the same three examinees
        // the package carries.
        ksh.clear();
        for (const QString& r : rows)
            ksh << r.section(QLatin1Char('|'), 0, 0);
        // Row 0 has a major and LQZT "0"; row 1 has no major but a reason and a remark; row 2 has
        // a major and LQZT "1". In KSH order the success test expects KSZT 1, 3 and 5 for these
        // rows.
        return {
            { ksh[0], rows[0].section(QLatin1Char('|'), 1), QString(), QString(), QStringLiteral("0") },
            { ksh[1], QString(), reason, QStringLiteral("不符合要求"), QStringLiteral("0") },
            { ksh[2], rows[2].section(QLatin1Char('|'), 1), QString(), QString(), QStringLiteral("1") },
        };
    }

    void repair()
    {
        // The outcome is read only after settle() returns true, which the ASSERT below requires
        // before any check runs.
        f.net->RepairTDD();
        ASSERT_TRUE(f.settle());
    }

    NetworkFixture f;
    std::unique_ptr<TResultWriter> writer;
    QStringList ksh;
    // This counts packages built, to name their folders.
    int packages = 0;
};

TEST_F(RepairTest, OfficeCopyReplacesTheTrackAndItsResults)
{
    f.link.repairResults[NetworkFixture::key(kTrack)] = resultsPackage(state(2), officeResults());
    repair();
    EXPECT_EQ(f.ui.questions, QStringList { "修复投档单|你确实要修复当前打开的投档单吗？" });
    EXPECT_EQ(f.ui.messages, QStringList { "修复投档单|投档单修复成功。" });
    // 12 office files replace the 8 appended rows plus GONE01.
    EXPECT_EQ(f.office.dump(QStringLiteral("SELECT count(*), sum(KSH = 'GONE01') FROM T_TDD")), QStringList { "12|0" });
    EXPECT_EQ(f.office.dump(QStringLiteral("SELECT count(*) FROM T_TJXX")), QStringList { "12" });
    // The office holds the track in review: the return counts as sent, LQZT 1 is admitted.
    EXPECT_EQ(f.office.dump(QStringLiteral("SELECT KSZT FROM T_TDD WHERE KSH IN ('%1', '%2', '%3') ORDER BY KSH")
                                .arg(ksh[0], ksh[1], ksh[2])),
        QStringList({ "1", "3", "5" }));
    // 9 is the 12 rows minus the three that the results package touched.
    EXPECT_EQ(f.office.dump(QStringLiteral("SELECT count(*) FROM T_TDD WHERE KSZT = '0'")), QStringList { "9" });
    // The state follows UnivState.dat's value 2.
    EXPECT_TRUE(f.stateRow(kTrack).startsWith(QStringLiteral("2|")));
    EXPECT_NE(f.stateRow(kTrack), QStringLiteral("2|0|0"));
    EXPECT_EQ(f.reopened, 1);
    EXPECT_FALSE(QFileInfo::exists(f.office.downloadDir + QStringLiteral("/zbjg_") + TrackFileCode("151")));
    EXPECT_FALSE(f.ui.progressVisible);
    EXPECT_TRUE(f.flags.NetTaskIdle);
}

TEST_F(RepairTest, ResultsForUnknownExamineesAreReportedAfterTheRepair)
{
    std::vector<QVariantList> rows = officeResults();
    // An examinee the repaired track does not hold makes the import report an inconsistency, yet
    // the 12 rows and state 1 stay committed.
    rows.push_back({ QStringLiteral("NOBODY"), QString(), QString(), QString(), QStringLiteral("0") });
    f.link.repairResults[NetworkFixture::key(kTrack)] = resultsPackage(state(1), rows);
    repair();
    EXPECT_EQ(f.ui.messages, QStringList { "修复投档单|招办返回的数据不一致。" });
    EXPECT_EQ(f.office.dump(QStringLiteral("SELECT count(*) FROM T_TDD")), QStringList { "12" });
    EXPECT_TRUE(f.stateRow(kTrack).startsWith(QStringLiteral("1|")));
    // The return is unsent while the office holds the track as being read.
    EXPECT_EQ(
        f.office.dump(QStringLiteral("SELECT KSZT FROM T_TDD WHERE KSH = '%1'").arg(ksh[1])), QStringList { "2" });
    EXPECT_EQ(f.reopened, 1); // rows changed: the open track is reloaded on this path too
}

TEST_F(RepairTest, OfficeAnswersOtherThanSuccessChangeNothing)
{
    // files and results are status lists scripted for RequestData and RequestRemoteResult.
    // filesThere and resultsThere decide whether a package lies ready for each call.
    struct Case {
        const char* name;
        std::initializer_list<relvox::Status> files, results;
        bool filesThere, resultsThere;
        const char* message;
    };
    const Case cases[] = {
        { "nothing delivered", {}, {}, false, false, "修复投档单|招办尚未投档，或者先前的考生均已被退档。" },
        { "files refused", { relvox::kErrServerFailed }, {}, true, true, "网络事件|事件 6-7:" },
        { "results refused", {}, { relvox::kErrRefused }, true, true, "网络事件|事件 21-9:" },
        { "no files, results refused", {}, { relvox::kErrRefused }, false, true, "网络事件|事件 21-9:" },
    };
    const QString results = resultsPackage(state(2), officeResults());
    const QString files = f.link.repairFiles[NetworkFixture::key(kTrack)];
    // This is a snapshot of every office table; each case must leave it unchanged.
    const QStringList before = f.office.dumpAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.ui.messages.clear();
        // Both maps are cleared so that packages from an earlier case cannot answer a later one.
        f.link.repairFiles.clear();
        f.link.repairResults.clear();
        if (c.filesThere)
            f.link.repairFiles[NetworkFixture::key(kTrack)] = files;
        if (c.resultsThere)
            f.link.repairResults[NetworkFixture::key(kTrack)] = results;
        f.link.script(QStringLiteral("RequestData"), c.files);
        f.link.script(QStringLiteral("RequestRemoteResult"), c.results);
        repair();
        ASSERT_EQ(f.ui.messages.size(), 1);
        // Only the prefix is compared; the text after an event number is not fixed by this test.
        EXPECT_TRUE(f.ui.messages[0].startsWith(QString::fromUtf8(c.message))) << f.ui.messages[0].toStdString();
        EXPECT_EQ(f.office.dumpAll(), before);
        EXPECT_TRUE(f.flags.NetTaskIdle);
    }
    // Declined: the office is not asked.
    const int calls = int(f.link.calls().size());
    // Answering the confirmation question with "no" must stop the repair before it makes any
    // office call; no case above reloaded the track either.
    f.ui.answers = { false };
    repair();
    EXPECT_EQ(f.link.calls().size(), calls);
    EXPECT_TRUE(f.flags.NetTaskIdle);
    EXPECT_EQ(f.reopened, 0);
}

TEST_F(RepairTest, FailureAtAnyStepLeavesTheTrackAsItWas)
{
    QFile broken(f.office.path(QStringLiteral("broken.zip")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The zip local-header signature followed by junk gives an archive that fails to open, so the
    // first step, replacing the files, fails.
    broken.write("PK\x03\x04 truncated");
    broken.close();
    const QString brokenFiles = broken.fileName();
    const QString goodFiles = f.link.repairFiles[NetworkFixture::key(kTrack)];
    struct Case {
        const char* name;
        QString files, results;
        const char* message;
    };
    const std::vector<QVariantList> rows = officeResults();
    const Case cases[] = {
        { "files package broken", brokenFiles, resultsPackage(state(2), rows), "修复投档单|更新投档单数据失败。" },
        { "results package lacks X.adtg", goodFiles, resultsPackage(state(2), rows, false),
            "修复投档单|修复投档单第 2 步出错:\r\n" },
        { "state out of range", goodFiles, resultsPackage(state(9), rows), "修复投档单|修复投档单第 2 步出错:\r\n" },
        { "state too short", goodFiles, resultsPackage(QByteArray(2, '\1'), rows),
            "修复投档单|修复投档单第 2 步出错:\r\n" },
        { "results unreadable", goodFiles,
            [&] {
                const QString zip = resultsPackage(state(2), rows);
                PackageEditor e(zip, f.office.path(QStringLiteral("edit")));
                e.remove(QStringLiteral("X.adtg"));
                e.add(QStringLiteral("X.adtg"), "garbage");
                return e.pack(f.office.path(QStringLiteral("garbage.zip")));
            }(),
            "修复投档单|修复投档单第 4 步出错:\r\n" },
    };
    const QStringList before = f.office.dumpAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.ui.messages.clear();
        // Both maps are overwritten on every case, so each case sees only its own pair of
        // packages.
        f.link.repairFiles[NetworkFixture::key(kTrack)] = c.files;
        f.link.repairResults[NetworkFixture::key(kTrack)] = c.results;
        repair();
        ASSERT_EQ(f.ui.messages.size(), 1);
        EXPECT_TRUE(f.ui.messages[0].startsWith(QString::fromUtf8(c.message))) << f.ui.messages[0].toStdString();
        EXPECT_EQ(f.office.dumpAll(), before);
        // Each failure must also hide the progress display and leave both the network and
        // foreground task slots idle, or the next case could not start.
        EXPECT_FALSE(f.ui.progressVisible);
        EXPECT_TRUE(f.flags.NetTaskIdle);
        EXPECT_TRUE(f.thread->FgLongTaskIdle());
    }
    // A repair that fails at any step never reloads the open track.
    EXPECT_EQ(f.reopened, 0);
}

} // namespace
