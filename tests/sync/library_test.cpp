// The code and plan library: first load from the stand-in office's package, later updates
// that keep the university's settings, rebuild the examinee tables for new score items and
// leave everything as it was when they fail.

#include "../store/import_fixture.h"
#include "common/column_types.h"
#include "common/screen_class.h"

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Each test gets its own freshly built OfficeUniversity; the helpers run the update, list leftover
// _tmp tables and read rows from the share database.
class LibraryTest : public ::testing::Test {
protected:
    // A failed initialise stops the test at once and prints the fixture's log, so later checks
    // never run against a half-built university.
    void SetUp() override { ASSERT_TRUE(uni.initialise()) << uni.log.messages.join('\n').toStdString(); }

    // The result code is compared with the kLibrary constants; the 0 argument is passed as it
    // stands.
    int update(const QString& package) { return UpdateLibrary(uni.univ, uni.libraryEnv(), 0, package); }
    // The tests expect an empty list after every update, whether it succeeded or failed, because a
    // table ending in _tmp is a copy that was never cleaned up.
    QStringList copies()
    {
        QStringList tmp;
        for (const QString& t : uni.univ.tableNames())
            if (t.endsWith(QStringLiteral("_tmp"), Qt::CaseInsensitive))
                tmp << t;
        return tmp;
    }
    // The share database is opened again on each call, so the rows read back are the ones on disk
    // after the update. Each row's cells are joined with '|' so that whole rows compare as single
    // strings.
    QStringList shareRows(const QString& sql)
    {
        QStringList rows;
        Database share(uni.sharePath(), Database::Mode::Shared);
        Statement st(share, sql);
        while (st.step()) {
            QStringList cells;
            for (int c = 0; c < st.columnCount(); ++c)
                cells << st.text(c);
            rows << cells.join('|');
        }
        return rows;
    }

    OfficeUniversity uni { 30 };
};

// Judging by the cases, the input is trimmed and then split into two-character groups joined by
// ';' with no trailing separator. For example, "ABC" gives "AB;C", a single character stays as it
// is, and " AB " is trimmed to "AB".
TEST(LibraryFormat, RestrictionCodesAreSeparatedEveryTwoCharacters)
{
    const std::pair<const char*, const char*> cases[] = { { "", "" }, { "A", "A" }, { "ABC", "AB;C" },
        { "ABCD", "AB;CD" }, { "ABCDEF", "AB;CD;EF" }, { " AB ", "AB" } };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(formatRestrictionCodes(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST_F(LibraryTest, FirstLoadFillsPlanTracksUnitsAndTheUniversity)
{
    // DISTINCT returns a single row, which proves that every row holds these four values; the next
    // query checks that there are four rows.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT DISTINCT ZT, DQTDDBH, PXZDDH, ZDTDZY FROM T_KLJHXZZT")),
        QStringList({ "0|0|KSH|0" }));
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_KLJHXZZT")), QStringList({ "4" }));
    // Majors are numbered within their unit; every unit of the plan exists.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_JHK j WHERE YXXH <> (SELECT count(*) FROM T_JHK k "
                                      "WHERE k.PCDM = j.PCDM AND k.KLDM = j.KLDM AND k.JHXZ = j.JHXZ "
                                      "AND k.TDDW = j.TDDW AND k.rowid < j.rowid)")),
        QStringList({ "0" }));
    // Counts plan rows whose PCDM, KLDM, JHXZ and TDDW match no T_TDDW row by TDDWDM; zero means
    // each plan row's unit was loaded.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_JHK WHERE NOT EXISTS (SELECT * FROM T_TDDW WHERE "
                                      "T_TDDW.PCDM = T_JHK.PCDM AND T_TDDW.KLDM = T_JHK.KLDM AND T_TDDW.JHXZ = "
                                      "T_JHK.JHXZ AND T_TDDW.TDDWDM = T_JHK.TDDW)")),
        QStringList({ "0" }));
    // A TJSXBZ longer than two characters must contain ';', meaning it went through
    // formatRestrictionCodes; values of two characters or fewer need no separator.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_JHK WHERE length(TJSXBZ) > 2 AND TJSXBZ NOT LIKE '%;%'")),
        QStringList({ "0" }));
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT ZDMC FROM T_TDDZDSX WHERE ZDDH = 'CJ'")), QStringList({ "辅助投档分" }));
    // The comparison yields 1 only when the number of XH values starting with K equals the number
    // of rows in TD_CJXDM.
    EXPECT_EQ(
        uni.dump(QStringLiteral("SELECT count(*) = (SELECT count(*) FROM TD_CJXDM) FROM T_TDDZDSX WHERE XH LIKE 'K%'")),
        QStringList({ "1" }));
    const QStringList share = shareRows(QStringLiteral("SELECT yxdm, yhm, length(yhkl), cjtdyy, qttdyy FROM t_yxzt"));
    ASSERT_EQ(share.size(), 1);
    // Only yxdm, yhm and the stored length of yhkl are checked here; the cjtdyy and qttdyy columns
    // after the prefix are left unchecked.
    EXPECT_TRUE(share.first().startsWith(QStringLiteral("1001|10001|144|"))) << share.first().toStdString();
    EXPECT_TRUE(copies().isEmpty());
}

// The first load lays every track out with the default positions and widths of the screen class
// the program computed at start.
TEST(LibraryScreenClass, FirstLoadLaysTracksOutForTheScreenClass)
{
    QStringList shownPerClass;
    for (const int screenClass : { 1, 2 }) {
        // The class is set before the fixture is built, because the first load inside initialise
        // reads it.
        SetCurrentScreenClass(screenClass);
        OfficeUniversity uni { 30 };
        ASSERT_TRUE(uni.initialise()) << uni.log.messages.join('\n').toStdString();
        // The suffix picks which default columns of T_TDDZDSX to compare: WZSY and KD must equal
        // WZSY and QSKD followed by ScreenWidths[screenClass] and "_rank".
        const QString w = QStringLiteral("%1_rank").arg(ScreenWidths[screenClass]); // the office uses grade scores
        EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDDZDXHKD x, T_TDDZDSX s WHERE x.ZDDH = s.ZDDH "
                                          "AND (x.WZSY <> s.WZSY%1 OR x.KD <> s.QSKD%1)")
                               .arg(w)),
            QStringList({ "0" }))
            << screenClass;
        // Counts the tracks with a non-negative position; the final check treats this count as the
        // number of columns shown.
        shownPerClass << uni.dump(QStringLiteral("SELECT count(*) FROM T_TDDZDXHKD WHERE WZSY >= 0"));
    }
    // The screen class is global and outlives this test, so it is set back to 1 before later tests
    // build their fixtures.
    SetCurrentScreenClass(1);
    // A wider screen shows more columns by default.
    EXPECT_LT(shownPerClass[0].toInt(), shownPerClass[1].toInt());
}

TEST_F(LibraryTest, UpdateKeepsLocalSettingsAndTrackStates)
{
    uni.examineePackage(kOfficeTracks[1]);
    // These four edits stand for the university's own settings: a track state, a major's and a
    // unit's fields, and one column width; the update must leave all of them unchanged.
    uni.univ.exec(QStringLiteral("UPDATE T_KLJHXZZT SET ZT = '2', DQTDDBH = 37 WHERE PCDM = '1' AND KLDM = '5'"));
    uni.univ.exec(QStringLiteral("UPDATE T_JHK SET CSMBH = 'M1', CZYHM = 'li' WHERE rowid = 2"));
    uni.univ.exec(QStringLiteral("UPDATE T_TDDW SET CSMBH = 'U1' WHERE rowid = 1"));
    uni.univ.exec(QStringLiteral("UPDATE T_TDDZDXHKD SET KD = 77 WHERE ZDDH = 'XM'"));
    // The snapshot is taken after the local edits, so the comparison after the update covers them.
    const QStringList before = uni.dumpAll();
    ASSERT_EQ(update(uni.libraryPackage(QStringLiteral("again.zip"))), kLibraryOk)
        << uni.log.messages.join('\n').toStdString();
    // Success is the caller's to announce, after the session has reread the tables.
    EXPECT_FALSE(uni.log.messages.join('\n').contains(kLibraryUpdatedText));
    EXPECT_EQ(uni.dumpAll(), before); // the same package changes nothing the university set
    EXPECT_TRUE(copies().isEmpty());
}

// Adding a score item to the package must give T_TDD a new column without losing its imported rows
// or local edits.
TEST_F(LibraryTest, NewScoreItemRebuildsTheExamineeTablesKeepingTheirRows)
{
    // A track whose package path comes back empty has no examinee package and is skipped.
    for (const Track& t : kOfficeTracks) {
        TTDDDM dm(uni.univ, uni.importEnv());
        const QString package = uni.examineePackage(t);
        if (!package.isEmpty())
            dm.ImportPackage(
                QString::fromLatin1(t.pcdm), QString::fromLatin1(t.kldm), QString::fromLatin1(t.jhxz), package);
    }
    // Every third row is given a state and a note, so the rebuilt table must carry local edits as
    // well as the imported values.
    uni.univ.exec(QStringLiteral("UPDATE T_TDD SET KSZT = '2', BZ = 'note' WHERE rowid % 3 = 0"));
    // Sorting by KSH makes the comparison independent of the row order in the rebuilt table.
    const QStringList examinees
        = uni.dump(QStringLiteral("SELECT KSH, KSZT, BZ, ZYYTJZCJ, GKCJX01 FROM T_TDD ORDER BY KSH"));
    // An empty snapshot would make the later equality check prove nothing.
    ASSERT_FALSE(examinees.isEmpty());

    PackageEditor editor(uni.libraryPackage(), uni.path(QStringLiteral("lib")));
    Recordset items = editor.open(QStringLiteral("TD_CJXDM.adtg"));
    items.appendRow({ QStringLiteral("09"), QStringLiteral("新科目"), QStringLiteral("000") });
    editor.save(QStringLiteral("TD_CJXDM.adtg"), items);
    // The first row of tddwcjx is copied with cjxdm set to 09, so some unit uses the new item;
    // this needs tddwcjx to have at least one row.
    Recordset used = editor.open(QStringLiteral("tddwcjx.adtg"));
    QVariantList first;
    for (int c = 0; c < used.fieldCount(); ++c)
        first << used.value(0, c);
    first[used.indexOf(u"cjxdm")] = QStringLiteral("09");
    used.appendRow(first);
    editor.save(QStringLiteral("tddwcjx.adtg"), used);
    ASSERT_EQ(update(editor.pack(uni.path(QStringLiteral("newitem.zip")))), kLibraryOk)
        << uni.log.messages.join('\n').toStdString();

    // The loop scans T_TDD's columns for GKCJX09, the column for the new item's code.
    bool hasColumn = false;
    for (const Database::Column& c : uni.univ.columns(QStringLiteral("T_TDD")))
        hasColumn = hasColumn || c.name == QStringLiteral("GKCJX09");
    EXPECT_TRUE(hasColumn);
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT KSH, KSZT, BZ, ZYYTJZCJ, GKCJX01 FROM T_TDD ORDER BY KSH")), examinees);
    // The new column stays NULL in every row because none of the imported packages carry that
    // item.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD WHERE GKCJX09 IS NOT NULL")), QStringList({ "0" }));
    EXPECT_TRUE(uni.univ.hasTable(QStringLiteral("T_TDKS")));
    EXPECT_TRUE(copies().isEmpty());
}

// Faulty packages: the update stops with its message and every table is as before.
TEST_F(LibraryTest, FailedUpdatesLeaveTablesSettingsAndNoCopies)
{
    // Every track row gets a non-default state first, so an update that reset the states would
    // fail the comparison.
    uni.univ.exec(QStringLiteral("UPDATE T_KLJHXZZT SET ZT = '1', DQTDDBH = 5"));
    const QStringList before = uni.dumpAll();
    const QStringList shareBefore = shareRows(QStringLiteral("SELECT * FROM t_yxzt"));
    // Each case holds an edit to the unpacked package, the expected result code and a fragment of
    // the last log message.
    struct Case {
        const char* name;
        std::function<void(PackageEditor&)> change;
        int result;
        QString message;
    };
    const std::vector<Case> cases = {
        { "identity with two rows",
            [](PackageEditor& p) {
                Recordset id = p.open(QStringLiteral("td_yxdh.adtg"));
                id.appendRow({ QStringLiteral("1002"), QStringLiteral("x") });
                p.save(QStringLiteral("td_yxdh.adtg"), id);
            },
            kLibraryIdentityWrong, QStringLiteral("保存代码表|td_yxdh 出错。") },
        { "corrupt plan", [](PackageEditor& p) { p.add(QStringLiteral("YXJHK.adtg"), QByteArray(100, '\x01')); },
            kLibraryStepFailed, QStringLiteral("保存代码表|保存代码表第 0 步出错:\r\n[") },
        { "plan missing", [](PackageEditor& p) { p.remove(QStringLiteral("YXJHK.adtg")); }, kLibraryStepFailed,
            QStringLiteral("缺少 YXJHK.adtg") },
        { "units missing", [](PackageEditor& p) { p.remove(QStringLiteral("TD_TDDWDM.adtg")); }, kLibraryStepFailed,
            QStringLiteral("保存代码表第 3 步出错") },
    };
    // n gives each case its own folder and zip, so no case reads files left by another.
    int n = 0;
    for (const Case& c : cases) {
        // Each case starts from an unmodified library package, so only that case's edit is faulty.
        PackageEditor editor(uni.libraryPackage(), uni.path(QStringLiteral("bad%1").arg(n)));
        c.change(editor);
        EXPECT_EQ(update(editor.pack(uni.path(QStringLiteral("bad%1.zip").arg(n++)))), c.result) << c.name;
        // This is an ASSERT because calling last() on an empty list would be invalid.
        ASSERT_FALSE(uni.log.messages.isEmpty());
        // The check uses contains rather than equality, because the messages go on past these
        // fragments; in the corrupt-plan case the text after '[' varies.
        EXPECT_TRUE(uni.log.messages.last().contains(c.message))
            << c.name << ": " << uni.log.messages.last().toStdString();
        EXPECT_EQ(uni.dumpAll(), before) << c.name;
        EXPECT_EQ(shareRows(QStringLiteral("SELECT * FROM t_yxzt")), shareBefore) << c.name;
    }
    // A copy left by something else stops the update at its step; nothing else changes.
    uni.univ.exec(QStringLiteral("CREATE TABLE T_JHK_tmp (X TEXT)"));
    // This snapshot includes the stray T_JHK_tmp table, so the check below requires the failed
    // update to leave that table in place.
    const QStringList withCopy = uni.dumpAll();
    // The package is unmodified, yet the result is kLibraryUpdateFailed rather than the
    // kLibraryStepFailed returned for faulty packages.
    EXPECT_EQ(update(uni.libraryPackage(QStringLiteral("ok.zip"))), kLibraryUpdateFailed);
    // The message names step 1 and BackupTable T_JHK: the update's backup of T_JHK stops on the
    // existing copy.
    EXPECT_TRUE(
        uni.log.messages.last().startsWith(QStringLiteral("更新代码表|更新代码表第 1 步出错:\r\n(BackupTable T_JHK) ")))
        << uni.log.messages.last().toStdString();
    EXPECT_EQ(uni.dumpAll(), withCopy);
}

} // namespace
