// The examinee-file package import and the table maintenance helpers: real packages of the
// stand-in office, changed where a test needs a fault.

#include "../support/kill_after_writes.h"
#include "common/states.h"
#include "common/table_builder.h"
#include "import_fixture.h"
#include "store/table_maintenance.h"

#include <QFileInfo>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// ---- table maintenance -----------------------------------------------------------------------

class MaintenanceTest : public ::testing::Test {
protected:
    // The database is opened on a file created empty just before. Table T's key K compares
    // ignoring case, and its three rows a, b and c are the starting point of every maintenance
    // test.
    void SetUp() override
    {
        QFile(dir.filePath(QStringLiteral("m.db"))).open(QIODevice::WriteOnly); // an empty database
        db.open(dir.filePath(QStringLiteral("m.db")));
        db.execScript(
            QStringLiteral("CREATE TABLE T (K TEXT COLLATE NOCASE NOT NULL, V TEXT, W INTEGER, PRIMARY KEY (K));"
                           "INSERT INTO T VALUES ('a', 'one', 1), ('b', 'two', 2), ('c', 'three', 3);"));
    }
    // Each result row becomes one string with its columns joined by commas, so an expectation
    // reads like "a,d,one".
    QStringList rows(const QString& sql) { return queryRows(db, sql, QStringLiteral("-"), QLatin1Char(',')); }
    QTemporaryDir dir;
    Database db;
};

// T is rebuilt with a defaulted column NEW and without W, and then restored from the copy. The
// restore moves only the columns both tables share, so NEW takes 'd' and W's values are gone.
TEST_F(MaintenanceTest, RestoreKeepsDefaultsOfNewColumnsAndDropsTheCopy)
{
    BackupTable(db, QStringLiteral("T"));
    db.execScript(QStringLiteral("DROP TABLE T; CREATE TABLE T (K TEXT NOT NULL, NEW TEXT DEFAULT 'd', V TEXT, "
                                 "PRIMARY KEY (K));"));
    RestoreTable(db, QStringLiteral("T"));
    EXPECT_EQ(rows(QStringLiteral("SELECT K, NEW, V FROM T ORDER BY K")),
        QStringList({ "a,d,one", "b,d,two", "c,d,three" })); // W disappeared, NEW has its default
    // After a successful restore T_tmp no longer exists, so a later BackupTable does not meet a
    // leftover copy.
    EXPECT_FALSE(db.hasTable(QStringLiteral("T_tmp")));
}

// ModifyTable copies V and W from the backup into each row of T whose K matches a backed-up K.
// Here 'A' takes 'one' and 1 from 'a', 'd' keeps 'y' and 0, and the deleted 'b' and 'c' do not
// come back.
TEST_F(MaintenanceTest, ModifyUpdatesOnlyRowsWithAPartner)
{
    BackupTable(db, QStringLiteral("T"));
    // One new row matches a backed-up key only by letter case, the other matches none.
    db.execScript(QStringLiteral("DELETE FROM T; INSERT INTO T VALUES ('A', 'x', 0), ('d', 'y', 0);"));
    ModifyTable(db, QStringLiteral("T"), { QStringLiteral("V"), QStringLiteral("W") }, { QStringLiteral("K") });
    // 'A' matches 'a' as the key column compares ignoring case; 'd' has no partner.
    EXPECT_EQ(rows(QStringLiteral("SELECT K, V, W FROM T ORDER BY K")), QStringList({ "A,one,1", "d,y,0" }));
    EXPECT_FALSE(db.hasTable(QStringLiteral("T_tmp")));
}

// A T_tmp already present makes BackupTable throw rather than overwrite it. A failing RestoreTable
// or ModifyTable leaves T's rows as they were.
TEST_F(MaintenanceTest, LeftoverCopyIsNeverReplacedAndFailuresChangeNothing)
{
    db.execScript(QStringLiteral("CREATE TABLE T_tmp (K TEXT); INSERT INTO T_tmp VALUES ('only record');"));
    try {
        BackupTable(db, QStringLiteral("T"));
        FAIL() << "a leftover copy was replaced";
    } catch (const TableMaintenanceError& e) {
        // Each maintenance error message starts with the operation and the table in parentheses.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("(BackupTable T) "))) << e.message().toStdString();
    }
    EXPECT_EQ(rows(QStringLiteral("SELECT K FROM T_tmp")), QStringList({ "only record" }));

    // RestoreTable whose insert fails (the copy's K is NULL for the key): T keeps its rows.
    db.execScript(QStringLiteral("INSERT INTO T_tmp VALUES (NULL);"));
    try {
        RestoreTable(db, QStringLiteral("T"));
        FAIL() << "restore of a NULL key succeeded";
    } catch (const TableMaintenanceError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("(RestoreTable T) "))) << e.message().toStdString();
    }
    // T still has its three rows and T_tmp still exists, so the failed restore neither emptied T
    // nor dropped the copy.
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM T")), QStringList({ "3" }));
    EXPECT_TRUE(db.hasTable(QStringLiteral("T_tmp")));
    // NOPE is no column of T, so ModifyTable throws; the check after it shows every value of T
    // unchanged.
    EXPECT_THROW(ModifyTable(db, QStringLiteral("T"), { QStringLiteral("NOPE") }, { QStringLiteral("K") }),
        TableMaintenanceError);
    EXPECT_EQ(rows(QStringLiteral("SELECT K, V FROM T ORDER BY K")), QStringList({ "a,one", "b,two", "c,three" }));
}

// ---- import ----------------------------------------------------------------------------------

QVariantList rowValues(const Recordset& rs, qsizetype row)
{
    // Copies one row of a member as a list of values, which a case can change and append again.
    return PackageEditor::rowValues(rs, row);
}

// Changes one cell of the named package member. The row is an index from zero and the field is
// given by name.
void setCell(PackageEditor& p, const char* member, qsizetype row, const char16_t* field, const QVariant& v)
{
    p.setCell(member, row, field, v);
}

// A field of type Bytes is converted by codeTextFromBytes, which writes into text. The result is
// trimmed, so a padded code compares without its blanks.
QString cellText(const Recordset& rs, qsizetype row, const char16_t* field)
{
    QString text = rs.value(row, rs.indexOf(field)).toString();
    if (rs.fields()[size_t(rs.indexOf(field))].type == FieldType::Bytes)
        codeTextFromBytes(rs.value(row, rs.indexOf(field)).toByteArray(), &text);
    return text.trimmed();
}

// uni supplies the university database, each track's packages, the import environment and the log.
// SetUp fails with the logged messages when initialise returns false.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(uni.initialise()) << uni.log.messages.join('\n').toStdString(); }

    // Each call builds a new TTDDDM over the university database and passes the track's pcdm, kldm
    // and jhxz codes with the package. Failures leave as ImportError.
    ExamineeImportResult import(const Track& t, const QString& package)
    {
        TTDDDM dm(uni.univ, uni.importEnv());
        return dm.ImportPackage(
            QString::fromLatin1(t.pcdm), QString::fromLatin1(t.kldm), QString::fromLatin1(t.jhxz), package);
    }
    // Returns the ImportError message, or an empty string when the import succeeds, so a bad
    // package that is accepted fails its message check.
    QString importError(const Track& t, const QString& package)
    {
        try {
            import(t, package);
        } catch (const ImportError& e) {
            return e.message();
        }
        return QString();
    }
    // Unpacks into its own directory and returns the package's trimmed KSH values, sorted, for
    // comparison with T_TDD after the import.
    QStringList packageKsh(const QString& package)
    {
        PackageEditor p(package, uni.path(QStringLiteral("peek")));
        const Recordset bmk = p.open(QStringLiteral("BMK.adtg"));
        QStringList ksh;
        for (qsizetype r = 0; r < bmk.rowCount(); ++r)
            ksh << bmk.value(r, bmk.indexOf(u"KSH")).toString().trimmed();
        ksh.sort();
        return ksh;
    }

    OfficeUniversity uni { 40 };
};

// The office's tracks are imported in order into one database. A track whose package path is empty
// is skipped, and at least one track must deliver.
TEST_F(ImportTest, EveryTrackOfTheOfficeArrivesWithScoresPreferencesAndBaselines)
{
    QStringList expected;
    qsizetype lastAdded = 0;
    for (const Track& t : kOfficeTracks) {
        const QString package = uni.examineePackage(t);
        if (package.isEmpty())
            continue; // nothing delivered to this university in the track
        expected += packageKsh(package);
        const ExamineeImportResult r = import(t, package);
        // Only the last import's count is kept, because only its rows should still carry the
        // import mark at the end.
        lastAdded = r.added;
        EXPECT_GT(r.added, 0);
        EXPECT_EQ(r.updated, 0);
        EXPECT_EQ(r.newFileNumber, r.added); // files numbered 1..n
        // Each added examinee brings four photo rows; the photo list file is checked against the
        // same ratio below.
        EXPECT_EQ(r.photoRowsAdded, 4 * r.added);
    }
    ASSERT_FALSE(expected.isEmpty());
    expected.sort();
    // After every track, T_TDD holds exactly the union of the packages' KSH values.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT KSH FROM T_TDD ORDER BY KSH")), expected);
    // Working columns start as the import sets them; every examinee has a baseline score.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT DISTINCT KSZT, LQZY, YTZY, TDYYDM, SDBZ, KSLSCZBZ FROM T_TDD")),
        QStringList({ "0| ?| ?|  |0|0" }));
    // Together with the next check, this shows every baseline score ZYYTJZCJ is set and equals
    // TDCJ.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD WHERE ZYYTJZCJ IS NULL")), QStringList({ "0" }));
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD WHERE ZYYTJZCJ <> TDCJ")), QStringList({ "0" }));
    // Slots: the receiving unit's majors first; never more than six; empty ones blank.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD WHERE TDDWDM1 <> TDDW")), QStringList({ "0" }));
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD WHERE ZYDH6 IS NULL OR TDDWDM6 IS NULL")),
        QStringList({ "0" }));
    // ZYTJFC always holds exactly 80 characters, even when a package gives less.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD WHERE length(ZYTJFC) <> 80")), QStringList({ "0" }));
    // Scores into GKCJX columns, detail tables filled, grades of the rank mode written.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD WHERE GKCJX01 IS NULL")), QStringList({ "0" }));
    // T_KSJL holds as many distinct KSH as T_TDD has rows, so every examinee has detail rows.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(DISTINCT KSH) = (SELECT count(*) FROM T_TDD) FROM T_KSJL")),
        QStringList({ "1" }));
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD WHERE DJJHA1 = '' OR DJJHA1CJX NOT LIKE '%;%'")),
        QStringList({ "0" }));
    // Only the last package's rows keep the import mark.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD WHERE task_tag = '1'")),
        QStringList({ QString::number(lastAdded) }));
    const Recordset photos = OpenRecordsetFile(QDir(uni.userDir).filePath(fileNames::kPhotoList));
    // Four photo list rows per examinee across all the packages, e.g. 40 examinees give 160 rows.
    EXPECT_EQ(photos.rowCount(), 4 * expected.size());
    // After the imports no tdd_ file for the track code "111" is left in the download directory.
    EXPECT_FALSE(QFileInfo::exists(QDir(uni.downloadDir).filePath(QStringLiteral("tdd_") + TrackFileCode("111"))));
}

TEST_F(ImportTest, SamePackageTwiceGivesTheFirstResultAndStillAdvancesTheFileNumber)
{
    // Imports the first ten examinees of the second track.
    const Track& t = kOfficeTracks[1];
    const QString first = uni.examineePackage(t, 0, 10);
    ASSERT_FALSE(first.isEmpty());
    const ExamineeImportResult a = import(t, first);
    // The university works on its examinees; a second delivery of the package keeps that.
    uni.univ.exec(QStringLiteral("UPDATE T_TDD SET KSZT = '1', LQZY = ' 1', BZ = 'kept' WHERE rowid = 1"));
    uni.univ.exec(QStringLiteral("UPDATE T_TDD SET task_tag = '0'")); // the second run clears the marks
    const QStringList before = uni.dumpAll();
    const ExamineeImportResult b = import(t, first);
    EXPECT_EQ(b.added, 0);
    EXPECT_EQ(b.updated, a.added);
    EXPECT_EQ(b.newFileNumber, a.newFileNumber); // a package of known examinees still names its number
    EXPECT_EQ(b.photoRowsAdded, 0);
    // dumpAll covers the whole database, so the second import changed no cell at all.
    EXPECT_EQ(uni.dumpAll(), before); // no row marked, changed or added

    // The next package adds only new examinees and moves the number on.
    const QString next = uni.examineePackage(t, int(a.newFileNumber));
    // The track may have no examinees past the first ten, and then this part is skipped.
    if (!next.isEmpty()) {
        const ExamineeImportResult c = import(t, next);
        EXPECT_GT(c.added, 0);
        EXPECT_GT(c.newFileNumber, a.newFileNumber);
        // The marks were cleared above, so exactly the rows added by this package carry task_tag
        // '1'.
        EXPECT_EQ(uni.dump(QStringLiteral("SELECT count(*) FROM T_TDD WHERE task_tag = '1'")),
            QStringList({ QString::number(c.added) }));
    }
}

// Packages with one fault each: the message names the member and the row; nothing changes.
TEST_F(ImportTest, BadPackagesAreRefusedWholeWithMemberAndRow)
{
    // The first eight examinees are imported first, so each fault is met by a database that
    // already holds examinees.
    const Track& t = kOfficeTracks[0];
    const QString good = uni.examineePackage(t, 0, 8);
    ASSERT_FALSE(good.isEmpty());
    import(t, good);
    // Every faulty package is made from this next package, which starts at examinee eight.
    const QString package = uni.examineePackage(t, 8);
    ASSERT_FALSE(package.isEmpty());

    // A case has a name for failure output, an edit of the unpacked package, and a text the error
    // message must contain.
    struct Case {
        const char* name;
        std::function<void(PackageEditor&)> change;
        QString expect; // part of the message
    };
    // The expected texts count rows from one: a change at row index 2 is reported as row 3. The
    // limits used are 201 characters for ZSYJ, 81 for zytj and a four-character unit code.
    const std::vector<Case> cases = {
        { "row of another track", [](PackageEditor& p) { setCell(p, "BMK.adtg", 2, u"PCDM", QStringLiteral("2")); },
            QStringLiteral("[BMK.adtg 第 3 行") },
        { "value too wide for ZSYJ", [](PackageEditor& p) { setCell(p, "BMK.adtg", 1, u"ZSYJ", QString(201, 'x')); },
            QStringLiteral("[BMK.adtg 第 2 行") },
        { "obedience over 80", [](PackageEditor& p) { setCell(p, "TJFC.adtg", 0, u"zytj", QString(81, '1')); },
            QStringLiteral("[TJFC.adtg 第 1 行") },
        { "preference unit over 3",
            [](PackageEditor& p) { setCell(p, "ZYK.adtg", 0, u"tddw", QStringLiteral("9999")); },
            QStringLiteral("[ZYK.adtg 第 1 行") },
        // A later row of an examinee replaces the earlier one, which must still fit.
        { "value too wide in a replaced row",
            [](PackageEditor& p) {
                // Row 0 gets a value too wide and a copy of it, with a value that fits, is
                // appended. The error still names row 1, so each row is checked even when a later
                // row of the same examinee replaces it.
                setCell(p, "BMK.adtg", 0, u"ZSYJ", QString(201, 'x'));
                Recordset rs = p.open(QStringLiteral("BMK.adtg"));
                rs.appendRow(rowValues(rs, 0));
                rs.setValue(rs.rowCount() - 1, rs.indexOf(u"ZSYJ"), QStringLiteral("ok"));
                p.save(QStringLiteral("BMK.adtg"), rs);
            },
            QStringLiteral("[BMK.adtg 第 1 行") },
        { "missing member", [](PackageEditor& p) { p.remove(QStringLiteral("JLK.adtg")); },
            QStringLiteral("缺少 JLK.adtg") },
        { "unexpected member", [](PackageEditor& p) { p.add(QStringLiteral("EXTRA.adtg"), "x"); },
            QStringLiteral("多余的成员 EXTRA.adtg") },
        { "corrupt member", [](PackageEditor& p) { p.add(QStringLiteral("ZYK.adtg"), QByteArray(300, '\x7f')); },
            QStringLiteral("[ZYK.adtg]") },
    };
    // Every refused package must leave the database exactly as in this snapshot, so a package is
    // refused whole.
    const QStringList before = uni.dumpAll();
    int n = 0;
    for (const Case& c : cases) {
        // Each case edits its own directory and packs its own zip, numbered by n, so no case sees
        // another's edit.
        PackageEditor editor(package, uni.path(QStringLiteral("edit%1").arg(n)));
        c.change(editor);
        const QString bad = editor.pack(uni.path(QStringLiteral("bad%1.zip").arg(n++)));
        const QString message = importError(t, bad);
        EXPECT_TRUE(message.contains(c.expect)) << c.name << ": " << message.toStdString();
        EXPECT_EQ(uni.dumpAll(), before) << c.name;
    }
    // A package path that does not exist also gives an error message.
    EXPECT_EQ(importError(t, uni.path(QStringLiteral("absent.zip"))).isEmpty(), false);
    EXPECT_EQ(uni.dumpAll(), before);
}

// The baseline scores come from the rules through the environment: an import without them
// would leave the new examinees unscored, so it refuses the package and changes nothing.
TEST_F(ImportTest, AnImportWithoutItsBaselineScoringRefusesThePackage)
{
    const Track& t = kOfficeTracks[0];
    const QString package = uni.examineePackage(t, 0, 4);
    ASSERT_FALSE(package.isEmpty());
    // env is a copy, so clearing its baselineScoring leaves the environment of other imports
    // untouched.
    TTDDDMEnvironment env = uni.importEnv();
    env.baselineScoring = {};
    const QStringList before = uni.dumpAll();
    EXPECT_THROW(TTDDDM(uni.univ, env)
                     .ImportPackage(QString::fromLatin1(t.pcdm), QString::fromLatin1(t.kldm),
                         QString::fromLatin1(t.jhxz), package),
        ImportError);
    EXPECT_EQ(uni.dumpAll(), before);
}

// An examinee held already gets the package's registration fields and keeps his working
// columns (a placed one also his current unit and admission method); one given twice in the
// package is one new examinee with the later row's fields.
TEST_F(ImportTest, ExamineesHeldOrGivenTwiceUpdateTheRowAndKeepItsState)
{
    // The first eight examinees are imported. held is the first of them by rowid, and undecided
    // the second.
    const Track& t = kOfficeTracks[0];
    const QString first = uni.examineePackage(t, 0, 8);
    ASSERT_FALSE(first.isEmpty());
    import(t, first);
    const QString held = uni.dump(QStringLiteral("SELECT KSH FROM T_TDD ORDER BY rowid LIMIT 1")).value(0);
    // Pre-admitted to a major of another unit, with an admission method chosen here.
    uni.univ.exec(QStringLiteral("UPDATE T_TDD SET KSZT = ?1, LQZY = ' 1', BZ = 'kept', DQTDDW = '998', "
                                 "LQFS = 'Z9' WHERE KSH = ?2"),
        { text(ExamineeState::PreAdmitted), held });
    // An undecided one is re-delivered by another unit: his current unit follows the new one.
    const QString undecided
        = uni.dump(QStringLiteral("SELECT KSH FROM T_TDD ORDER BY rowid LIMIT 1 OFFSET 1")).value(0);
    // undecided keeps his state but gets a current unit that differs from his receiving unit.
    uni.univ.exec(QStringLiteral("UPDATE T_TDD SET DQTDDW = '997' WHERE KSH = ?1"), { undecided });
    // These columns, including DQTDDW and LQFS, must come out of the re-delivery unchanged for the
    // held examinee.
    const QString workingColumns = QStringLiteral("SELECT KSZT, LQZY, BZ, GKCJX01, TDDWDM1, ZYDH1, ZYYTJZCJ, "
                                                  "DQTDDW, LQFS FROM T_TDD WHERE KSH = '%1'")
                                       .arg(held);
    const QStringList heldBefore = uni.dump(workingColumns);

    const QString next = uni.examineePackage(t, 8);
    ASSERT_FALSE(next.isEmpty());
    PackageEditor editor(next, uni.path(QStringLiteral("twice")));
    Recordset bmk = editor.open(QStringLiteral("BMK.adtg"));
    ASSERT_GE(bmk.rowCount(), 2);
    // The row count before the three appended rows is the number of new examinees the package
    // brings.
    const qsizetype delivered = bmk.rowCount();
    // twice is the first row's examinee. His copy with another XM is appended, so the later row's
    // fields must win.
    const QString twice = cellText(bmk, 0, u"KSH");
    QVariantList again = rowValues(bmk, 0);
    again[bmk.indexOf(u"XM")] = QStringLiteral("二次");
    bmk.appendRow(again);
    // heldAgain copies row 1 with held's KSH, a new XM and the admission method A1. XM must
    // change, but LQFS keeps 'Z9'.
    QVariantList heldAgain = rowValues(bmk, 1);
    heldAgain[bmk.indexOf(u"KSH")] = held;
    heldAgain[bmk.indexOf(u"XM")] = QStringLiteral("再次");
    heldAgain[bmk.indexOf(u"LQFS")] = QStringLiteral("A1");
    bmk.appendRow(heldAgain);
    // undecidedAgain copies row 1 with undecided's KSH, so his new receiving unit is the TDDW of
    // row 1.
    QVariantList undecidedAgain = rowValues(bmk, 1);
    undecidedAgain[bmk.indexOf(u"KSH")] = undecided;
    bmk.appendRow(undecidedAgain);
    editor.save(QStringLiteral("BMK.adtg"), bmk);

    const ExamineeImportResult r = import(t, editor.pack(uni.path(QStringLiteral("twice.zip"))));
    // The repeated examinee counts once as added. held and undecided are the two updates, and
    // twice is the one repeat.
    EXPECT_EQ(r.added, delivered);
    EXPECT_EQ(r.updated, 2);
    EXPECT_EQ(r.repeated, 1);
    EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join('\n').toStdString();
    EXPECT_EQ(r.photoRowsAdded, 4 * delivered); // the held examinee was listed with the first package
    // Not marked: the baselines and the later steps left it alone.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT XM, task_tag FROM T_TDD WHERE KSH = '%1'").arg(held)),
        QStringList({ QStringLiteral("再次|%1").arg(text(Flag::Off)) }));
    EXPECT_EQ(uni.dump(workingColumns), heldBefore);
    // The current unit of the undecided examinee now equals the new receiving unit, and it is no
    // longer '997'.
    EXPECT_EQ(
        uni.dump(QStringLiteral("SELECT DQTDDW = TDDW, DQTDDW <> '997' FROM T_TDD WHERE KSH = '%1'").arg(undecided)),
        QStringList({ QStringLiteral("1|1") }));
    // twice is one new row with the later XM, the undetermined state and the import mark, and it
    // has both scores and a baseline.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT XM, KSZT, task_tag, GKCJX01 IS NOT NULL, ZYYTJZCJ IS NOT NULL "
                                      "FROM T_TDD WHERE KSH = '%1'")
                           .arg(twice)),
        QStringList({ QStringLiteral("二次|%1|%2|1|1").arg(text(ExamineeState::Undetermined), text(Flag::On)) }));
}

// A receiving unit the track's plan lacks (yet): the examinee is imported, and the warning
// names the package, the row and the unit once.
TEST_F(ImportTest, ExamineeOfAUnitOutsideThePlanIsImportedWithAWarning)
{
    const Track& t = kOfficeTracks[0];
    const QString package = uni.examineePackage(t, 0, 4);
    ASSERT_FALSE(package.isEmpty());
    PackageEditor editor(package, uni.path(QStringLiteral("unit")));
    // Row index 1 gets receiving unit "999", which the track's plan does not hold.
    setCell(editor, "BMK.adtg", 1, u"TDDW", QStringLiteral("999"));
    const QString ksh = cellText(editor.open(QStringLiteral("BMK.adtg")), 1, u"KSH");
    const QString changed = editor.pack(uni.path(QStringLiteral("unit.zip")));

    TTDDDM dm(uni.univ, uni.importEnv());
    qint64 number = 0;
    // AppendTDD reports through a bool, LastError and LastResult instead of an exception. It is
    // given the codes "1", "1" and "1" directly.
    ASSERT_TRUE(dm.AppendTDD(QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"), changed, number))
        << dm.LastError().toStdString();
    EXPECT_EQ(dm.LastResult().added, 4);
    // There is exactly one warning, even though the unknown unit is met in more than one step.
    ASSERT_EQ(dm.LastResult().warnings.size(), 1);
    const QString warning = dm.LastResult().warnings.first();
    // The warning counts rows from one, so row index 1 appears as row 2, followed by that
    // examinee's KSH.
    EXPECT_TRUE(warning.startsWith(QStringLiteral("[BMK.adtg 第 2 行，考生号 %1]").arg(ksh))) << warning.toStdString();
    EXPECT_TRUE(warning.contains(QStringLiteral("999")));
    // The examinee is stored with 999 as both TDDW and DQTDDW, and he is marked.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT TDDW, DQTDDW, task_tag FROM T_TDD WHERE KSH = '%1'").arg(ksh)),
        QStringList({ QStringLiteral("999|999|%1").arg(text(Flag::On)) }));
    // Exactly one log entry has this caption prefix, and it names the package file and holds the
    // warning.
    const QStringList shown = uni.log.messages.filter(QStringLiteral("导入投档单数据|"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.first().contains(QStringLiteral("unit.zip")) && shown.first().contains(warning));
}

// What a progress window would show: each step's caption and text, its step count and share of
// the bar, and how often it was advanced.
struct ProgressLog : ProgressReporter {
    // count is the number of advances the step announces, ratio its share of the bar, base where
    // it starts on the bar, and updates how many times UpdateProgressTrans was called while it was
    // the latest step.
    struct Step {
        QString caption, text;
        int count = 0, ratio = 0, base = 0, updates = 0;
    };
    std::vector<Step> steps;
    bool hidden = false;
    // A new step clears hidden, so hidden at the end means HideProgress came after the last step.
    void ShowProgress(const QString& caption, const QString& text, int count, int ratio, int base) override
    {
        steps.push_back({ caption, text, count, ratio, base, 0 });
        hidden = false;
    }
    // Advances the most recent step, so it relies on ShowProgress having been called first.
    void UpdateProgressTrans() override { ++steps.back().updates; }
    void HideProgress() override { hidden = true; }
};

TEST_F(ImportTest, EveryStepShowsItsOwnTextInOrderAndTheBarOnlyMovesOn)
{
    const Track& t = kOfficeTracks[1];
    const QString package = uni.examineePackage(t, 0, 6);
    ASSERT_FALSE(package.isEmpty());
    ProgressLog progress;
    TTDDDMEnvironment env = uni.importEnv();
    env.progress = &progress;
    // The package is imported with the codes "1", "5" and "1" given directly.
    TTDDDM(uni.univ, env).ImportPackage(QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), package);

    QStringList texts;
    int end = 0;
    for (const ProgressLog::Step& s : progress.steps) {
        texts << s.text;
        EXPECT_EQ(s.caption, QStringLiteral("导入投档单数据"));
        EXPECT_EQ(s.updates, s.count) << s.text.toStdString(); // every row of the step advanced it
        // Each step must start at or after the end of the one before; with base 0 and ratio 20,
        // the next base must be at least 20.
        EXPECT_GE(s.base, end) << s.text.toStdString();
        end = s.base + s.ratio;
    }
    // The ten captions, in this exact order, also show that each step is announced once.
    EXPECT_EQ(texts,
        QStringList({ "正在导入报名库...", "正在导入成绩库...", "正在导入志愿库...", "正在导入调剂服从表...",
            "正在导入体检受限信息...", "正在导入会考成绩库...", "正在导入考生简历库...", "正在导入体检库...",
            "正在计算新投档考生的基准成绩...", "正在生成照片自动下载控制表..." }));
    // The last step's base plus its ratio reaches exactly 100.
    EXPECT_EQ(end, 100);
    EXPECT_TRUE(progress.hidden);
}

// An examinee whose receiving unit is his third choice among four units: the receiving unit's
// majors fill the first slots, the others follow in preference order, six at most.
TEST_F(ImportTest, PreferenceSlotsPutTheReceivingUnitFirstAndStopAtSix)
{
    const Track& t = kOfficeTracks[1];
    const QString package = uni.examineePackage(t, 0, 1);
    ASSERT_FALSE(package.isEmpty());
    PackageEditor editor(package, uni.path(QStringLiteral("prefs")));
    const Recordset bmk = editor.open(QStringLiteral("BMK.adtg"));
    const QString ksh = bmk.value(0, bmk.indexOf(u"KSH")).toString();
    QString unit;
    // The receiving unit is stored as bytes, so it is turned into text before it is used as a
    // preference unit.
    codeTextFromBytes(bmk.value(0, bmk.indexOf(u"TDDW")).toByteArray(), &unit);
    Recordset zyk = editor.open(QStringLiteral("ZYK.adtg"));
    // All of the package's preference rows are removed, so ZYK holds only the four written here.
    while (zyk.rowCount() > 0)
        zyk.removeRow(0);
    const auto code = [](const QString& c, int width) { return padCode(c, width); };
    // The receiving unit is the third of four preference units.
    const QString units[4] = { QStringLiteral("901"), QStringLiteral("902"), unit.trimmed(), QStringLiteral("903") };
    for (int i = 0; i < 4; ++i) {
        const qsizetype row = zyk.appendRow();
        zyk.setValue(row, zyk.indexOf(u"ksh"), ksh);
        zyk.setValue(row, zyk.indexOf(u"tddwxh"), i + 1);
        zyk.setValue(row, zyk.indexOf(u"tddw"), code(units[i], 3));
        zyk.setValue(row, zyk.indexOf(u"zyh"), QString::number(i + 1));
        // Unit i gets majors i1 to i3, two for the receiving unit, padded to width 2; the later
        // slots get padCode of an empty string. For example, unit 901 gets 01, 02 and 03, and the
        // receiving unit gets 21 and 22.
        for (int m = 1; m <= 6; ++m)
            zyk.setValue(row, zyk.indexOf(QStringLiteral("zydh%1").arg(m)),
                code(m <= (i == 2 ? 2 : 3) ? QStringLiteral("%1%2").arg(i).arg(m) : QString(), 2));
        zyk.setValue(row, zyk.indexOf(u"zytz"), QStringLiteral("T"));
        zyk.setValue(row, zyk.indexOf(u"zyzytj"), QStringLiteral("1"));
        zyk.setValue(row, zyk.indexOf(u"dxtj"), QStringLiteral("0"));
    }
    editor.save(QStringLiteral("ZYK.adtg"), zyk);
    Recordset tjfc = editor.open(QStringLiteral("TJFC.adtg"));
    // TJFC is left empty, so the examinee has no obedience row and ZYTJFC becomes 80 zeros.
    while (tjfc.rowCount() > 0)
        tjfc.removeRow(0);
    editor.save(QStringLiteral("TJFC.adtg"), tjfc);
    import(t, editor.pack(uni.path(QStringLiteral("prefs.zip"))));
    const QString u = padCode(unit, 3);
    // Slots 1-2 take the receiving unit's 21 and 22, slots 3-5 take 901's 01 to 03, and slot 6
    // takes 902's 11. The rest of 902 and all of 903 do not fit. TDZY is 3, the receiving unit's
    // tddwxh.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT TDDWDM1, ZYDH1, TDDWDM2, ZYDH2, TDDWDM3, ZYDH3, TDDWDM4, ZYDH4, TDDWDM5, "
                                      "ZYDH5, TDDWDM6, ZYDH6, TDZY, ZYTZ FROM T_TDD")),
        QStringList({ QStringList({ u, "21", u, "22", "901", "01", "901", "02", "901", "03", "902", "11", "3", "T" })
                          .join('|') }));
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT ZYTJFC FROM T_TDD")), QStringList({ QString(80, '0') }));
}

// The import killed at successive writes: the database is whole and either as before or
// holding the complete package.
TEST_F(ImportTest, KilledAtAnyWriteLeavesTheDatabaseBeforeOrComplete)
{
    const Track& t = kOfficeTracks[1];
    const QString package = uni.examineePackage(t, 0, 12);
    ASSERT_FALSE(package.isEmpty());
    const QString dbPath = uni.univ.path();
    // The university database is closed so its file can be copied and replaced between runs.
    uni.univ.close();
    const QString pristine = uni.path(QStringLiteral("pristine.mdb"));
    ASSERT_TRUE(QFile::copy(dbPath, pristine));
    bool sawBefore = false, sawComplete = false;
    // Run k is killed after k writes, each starting from a fresh copy. The loop stops at the first
    // run that finishes without being killed.
    for (int k = 1; k < 40; ++k) {
        // The -wal and -shm files are removed too, so a killed run's journal is not applied to the
        // fresh copy.
        QFile::remove(dbPath);
        QFile::remove(dbPath + QStringLiteral("-wal"));
        QFile::remove(dbPath + QStringLiteral("-shm"));
        ASSERT_TRUE(QFile::copy(pristine, dbPath));
        const std::optional<bool> outcome = runKilledAfterWrites(k, [&] {
            Database db(dbPath);
            TTDDDM dm(db, uni.importEnv());
            dm.ImportPackage(QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"), package);
        });
        // Each run must report an outcome; a true value means it was killed and false that it
        // finished.
        ASSERT_TRUE(outcome) << "k=" << k;
        const bool killed = *outcome;
        Database db(dbPath);
        EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        const qint64 rows = db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")).toLongLong();
        const qint64 scored
            = db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD WHERE ZYYTJZCJ IS NOT NULL")).toLongLong();
        const qint64 details = db.hasTable(QStringLiteral("T_TJXX"))
            ? db.scalar(QStringLiteral("SELECT count(*) FROM T_TJXX")).toLongLong()
            : 0;
        // No examinee rows means the state before the import, which must have no T_TJXX rows
        // either. Any rows at all must be the complete package: 12 rows, 12 scored and 12 detail
        // rows.
        if (rows == 0) {
            EXPECT_EQ(details, 0) << "k=" << k;
            sawBefore = true;
        } else {
            EXPECT_EQ(rows, 12) << "k=" << k;
            EXPECT_EQ(scored, 12) << "k=" << k;
            EXPECT_EQ(details, 12) << "k=" << k;
            sawComplete = true;
        }
        if (!killed)
            break;
    }
    // Across the runs both the state before and the complete state must appear.
    EXPECT_TRUE(sawBefore);
    EXPECT_TRUE(sawComplete);
}

TEST_F(ImportTest, MessagesAreAppendedPerType)
{
    TTDDDM dm(uni.univ, uni.importEnv());
    const QDateTime when(QDate(2012, 7, 1), QTime(9, 30));
    dm.AddMessage(QStringLiteral("1"), QStringLiteral("zb"), QStringLiteral("a"), QStringLiteral("b"), when);
    dm.AddMessage(QStringLiteral("2"), QStringLiteral("x"), QStringLiteral("c"), QStringLiteral("d"), when);
    dm.AddMessage(QStringLiteral("1"), QStringLiteral("zb"), QStringLiteral("e"), QStringLiteral("f"), when);
    // XH counts per message type: type 1 gets 1 and then 2, type 2 gets 1, and YD starts at 0.
    EXPECT_EQ(uni.dump(QStringLiteral("SELECT XXLX, XH, YD, ZT FROM T_XXJH ORDER BY rowid")),
        QStringList({ "1|1|0|a", "2|1|0|c", "1|2|0|e" }));
}

} // namespace
