// The major state panel's model and the field layout editor over a small track.
#include "common/database.h"
#include "session/field_layout.h"
#include "session/major_state_model.h"
#include "track_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zelmar::testing {
namespace {

// Drives MajorStateModel over a three-examinee track built by TrackFixture, and FieldLayoutEditor
// over that track's rows in T_TDDZDXHKD. The model tests read the cells, fill role, list text and
// alignment of one major's row and of the undecided row, check majorFill and majorColumnWidths at
// their edges, and check that UpdateAZyItem signals a single row. The layout tests first copy
// track 1's rows into a second track, 2/5/1. They then check mandatory fields and reordering, that
// Done writes only changes, and that a save to every track rolls back whole when a trigger aborts
// it.
class MajorStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Major 001-01 plans 2; 001-02 plans none (-5 counts as 0); 002-01 plans 1.
        for (int i = 0; i < 3; ++i) {
            Examinee e;
            e.ksh = QStringLiteral("K%1").arg(i);
            e.xm = QStringLiteral("考生%1").arg(i);
            e.lqzy = QStringLiteral("01");
            e.kszt = QStringLiteral("1");
            // Scores step by 10.4, giving 600, 610.4 and 620.8. The first test expects them in
            // columns 12, 13 and 11, and the list text shows 620.8 as 621.
            e.score = 600.0 + i * 10.4;
            f.add(e);
        }
        // The ASSERT stops SetUp if the fixture fails to open, so no test runs on empty lists. f
        // is declared before model, so it is destroyed after it and the pointer handed over stays
        // valid for the model's life.
        ASSERT_TRUE(f.open());
        model.setLists(&f.lists);
    }

    // Finds a row by the item id under JhIdRole rather than by position, since the model sets the
    // row order. Returns -1 when no row carries the id.
    int rowOf(int jhId) const
    {
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.index(r, 0).data(MajorStateModel::JhIdRole).toInt() == jhId)
                return r;
        return -1;
    }

    TrackFixture f;
    MajorStateModel model;
};

TEST_F(MajorStateTest, RowsShowTheItemsWithTheirFillState)
{
    // While it lives, the tester checks the model's structural rules on each signal. Warning mode
    // reports a breach as a Qt warning instead of aborting the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(model.rowCount(), int(f.lists.CurrentJhList.size()));
    ASSERT_EQ(model.columnCount(), 14);
    // The row of major 01 in unit 0, which has a plan of 2 and all three examinees.
    const int cs = rowOf(f.lists.GetZyId(0, QStringLiteral("01")));
    ASSERT_GE(cs, 0);
    auto cell = [&](int row, int column) { return model.index(row, column).data().toString(); };
    EXPECT_EQ(cell(cs, 2), QStringLiteral("计算机科学与技术"));
    EXPECT_EQ(cell(cs, 3), QStringLiteral(" 1 工学"));
    EXPECT_EQ(cell(cs, 4), QStringLiteral("001 本部"));
    EXPECT_EQ(cell(cs, 7), QStringLiteral("A,B"));
    // Column 9 holds the planned count and column 10 the examinees placed: 2 and 3 here.
    EXPECT_EQ(cell(cs, 9), QStringLiteral("2"));
    EXPECT_EQ(cell(cs, 10), QStringLiteral("3"));
    EXPECT_EQ(cell(cs, 11), QStringLiteral("620.8"));
    EXPECT_EQ(cell(cs, 12), QStringLiteral("600"));
    EXPECT_EQ(cell(cs, 13), QStringLiteral("610.4"));
    // Three examinees against a plan of 2 make the row over-filled.
    EXPECT_EQ(model.index(cs, 0).data(MajorStateModel::FillRole).toInt(), int(MajorFill::OverFilled));
    // The list text is the code and name, then [planned/examinees], then [highest-lowest] with the
    // scores shown whole: 620.8 gives 621 and 600 stays 600.
    EXPECT_EQ(model.index(cs, 0).data(MajorStateModel::ListTextRole).toString(),
        QStringLiteral("001-01 计算机科学与技术 [2/3][621-600]"));
    // Only the right-alignment bit is compared, so any vertical flag the model adds does not
    // matter.
    EXPECT_EQ(model.index(cs, 9).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight, Qt::AlignRight);

    // The undecided pseudo item: planned 0 = examinees 0, black, empty scores.
    const int undecided = rowOf(f.lists.JhRecCount + 1);
    // The undecided row's id is JhRecCount + 1, one past the real items, and the row must exist
    // even with nobody in it.
    ASSERT_GE(undecided, 0);
    EXPECT_EQ(cell(undecided, 2), QStringLiteral("未确定专业"));
    // The plan cell is an empty string here, not "0".
    EXPECT_EQ(cell(undecided, 9), QString());
    EXPECT_EQ(cell(undecided, 11), QString());
    EXPECT_EQ(model.index(undecided, 0).data(MajorStateModel::FillRole).toInt(), int(MajorFill::Full));
    EXPECT_EQ(
        model.index(undecided, 0).data(MajorStateModel::ListTextRole).toString(), QStringLiteral("未确定专业 [0]"));
    const int english = rowOf(f.lists.GetZyId(1, QStringLiteral("01")));
    // Major 01 of unit 1 must read as having places left, since the three examinees all sit in
    // unit 0.
    EXPECT_EQ(model.index(english, 0).data(MajorStateModel::FillRole).toInt(), int(MajorFill::PlacesLeft));
}

TEST_F(MajorStateTest, FillStatesAtTheirEdges)
{
    TJHItem jh;
    jh.TDDW = 0; // a real major of the first unit
    TKSItem ks[4];
    // With a plan of 3, three examinees give Full and a fourth gives OverFilled. Raising the plan
    // to 5 with the same four examinees gives PlacesLeft.
    jh.SetJhs(3, 3);
    for (int i = 0; i < 3; ++i)
        jh.AddKsNoSorting(&ks[i]);
    EXPECT_EQ(majorFill(jh), MajorFill::Full);
    jh.AddKsNoSorting(&ks[3]);
    EXPECT_EQ(majorFill(jh), MajorFill::OverFilled);
    jh.SetJhs(5, 5);
    EXPECT_EQ(majorFill(jh), MajorFill::PlacesLeft);
    // When the first flag is false, column 8 gets width 0.
    EXPECT_EQ(majorColumnWidths(false, 0)[8], 0);
    // A second argument above 2 gives the same widths as 2.
    EXPECT_EQ(majorColumnWidths(true, 3), majorColumnWidths(true, 2));
    // With the second argument 1, column 2 is 130 wide.
    EXPECT_EQ(majorColumnWidths(true, 1)[2], 130);
}

TEST_F(MajorStateTest, OneItemChangesOneRow)
{
    // Both spies record from here on. A single-item update must give one dataChanged and no
    // modelReset.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    f.lists.UpdateJhItem(f.lists.GetZyId(0, QStringLiteral("01")));
    // UpdateAZyItem takes a row number. The signal's top-left and bottom-right indexes both lie on
    // row 2.
    model.UpdateAZyItem(2);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 2);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 2);
    model.UpdateAZyItem(999); // out of range: nothing
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
}

class FieldLayoutTest : public ::testing::Test {
protected:
    // Every copied row gets WZSY -1 and KD 7, so the tests can tell whether a save touched track
    // 2.
    void SetUp() override
    {
        db().execScript(
            QStringLiteral("INSERT INTO T_TDDZDXHKD (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD, DYWZ, DYKD) "
                           "SELECT '2', '5', '1', ZDDH, -1, 7, DYWZ, DYKD FROM T_TDDZDXHKD WHERE PCDM = '1';"));
        editor.Init(db(), QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"));
        // The move test reorders the first four shown fields, so at least four must be shown.
        ASSERT_GE(editor.shown().size(), 4u);
    }
    Database& db() { return f.dm.UnivConn(); }
    // Returns one "ZDDH=value" string per field of a batch, sorted by code so that two snapshots
    // compare directly. The column name is pasted into the SQL, so only fixed column names are
    // passed.
    QStringList rows(const char* pcdm, const char* column = "WZSY")
    {
        QStringList out;
        Statement st(db(),
            QStringLiteral("SELECT ZDDH, %1 FROM T_TDDZDXHKD WHERE PCDM = ?1 ORDER BY ZDDH")
                .arg(QLatin1String(column)));
        st.bindText(1, QString::fromLatin1(pcdm));
        while (st.step())
            out << st.text(0) + QLatin1Char('=') + st.text(1);
        return out;
    }
    QStringList shownCodes() const
    {
        QStringList out;
        for (const LayoutField& l : editor.shown())
            out << l.ZDDH;
        return out;
    }

    TrackFixture f;
    FieldLayoutEditor editor;
};

TEST_F(FieldLayoutTest, MandatoryFieldsStayAndUnchangedLayoutsWriteNothing)
{
    // KSH is mandatory (BX). remove refuses it with -1, and setShown keeps it even when it is not
    // named.
    const int ksh = editor.shownIndex(QStringLiteral("KSH"));
    ASSERT_GE(ksh, 0);
    ASSERT_TRUE(editor.shown()[size_t(ksh)].BX);
    EXPECT_EQ(editor.remove(ksh), -1);
    EXPECT_GE(editor.shownIndex(QStringLiteral("KSH")), 0);
    QString error;
    ASSERT_TRUE(editor.setShown({ QStringLiteral("XM") }, &error));
    EXPECT_GE(editor.shownIndex(QStringLiteral("KSH")), 0); // not named, still shown
    // An unknown code makes setShown fail and fills the error text.
    EXPECT_FALSE(editor.setShown({ QStringLiteral("NOSUCH") }, &error));
    EXPECT_FALSE(error.isEmpty());

    // A fresh editor over the same track has nothing changed. Done returns false and the
    // connection's total change count stays put, so not even an UPDATE writing equal values ran.
    FieldLayoutEditor again;
    again.Init(db(), QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"));
    const QStringList before = rows("1");
    const int changes = sqlite3_total_changes(db().handle());
    EXPECT_FALSE(again.Done(db(), false));
    EXPECT_EQ(sqlite3_total_changes(db().handle()), changes);
    EXPECT_EQ(rows("1"), before);
}

TEST_F(FieldLayoutTest, MovingShiftsThePositionsBetween)
{
    const QStringList before = shownCodes();
    // move(3, 0) lifts the fourth shown field to the front and returns its new index. The three
    // fields before it each shift down one place.
    EXPECT_EQ(editor.move(3, 0), 0);
    const QStringList after = shownCodes();
    EXPECT_EQ(after.mid(0, 4), (QStringList { before[3], before[0], before[1], before[2] }));
    EXPECT_EQ(after.mid(4), before.mid(4));
    // At the ends, moveUp and moveDown leave the field in place and return its unchanged index.
    EXPECT_EQ(editor.moveUp(0), 0);
    EXPECT_EQ(editor.moveDown(int(after.size()) - 1), int(after.size()) - 1);
    // With false, Done writes each shown field's display index into WZSY for track 1 only.
    ASSERT_TRUE(editor.Done(db(), false));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(rows("1").contains(after[i] + QLatin1Char('=') + QString::number(i)));
    EXPECT_EQ(rows("2").filter(QStringLiteral("=-1")).size(), rows("2").size()); // the other track untouched
}

TEST_F(FieldLayoutTest, AllTracksGetPositionsAndWidthsInOneTransaction)
{
    // add(0, 1) returns 1, the shown index the added field takes. The layout now differs from what
    // is stored, so the Done calls below have something to write.
    const int added = editor.add(0, 1);
    ASSERT_EQ(added, 1);
    const QStringList shown = shownCodes();
    // A refused write part-way leaves every row as it was.
    const QStringList before1 = rows("1"), before2 = rows("2");
    // The trigger aborts only the KSH update on track 2. Both tracks still compare equal
    // afterwards, so Done must run every track's writes in one transaction and roll them all back.
    db().execScript(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON T_TDDZDXHKD WHEN NEW.PCDM = '2' "
                                   "AND NEW.ZDDH = 'KSH' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // With true, Done saves to every track and passes the abort on as DatabaseError.
    EXPECT_THROW(editor.Done(db(), true, { { QStringLiteral("KSH"), 140 } }), DatabaseError);
    EXPECT_EQ(rows("1"), before1);
    EXPECT_EQ(rows("2"), before2);
    db().execScript(QStringLiteral("DROP TRIGGER refuse;"));

    ASSERT_TRUE(editor.Done(db(), true, { { QStringLiteral("KSH"), 140 }, { QStringLiteral("XM"), 1 } }));
    EXPECT_EQ(rows("1"), rows("2"));
    // The field added at shown index 1 is stored at position 1 on track 2 as well.
    EXPECT_TRUE(rows("2").contains(shown[1] + QStringLiteral("=1")));
    EXPECT_TRUE(rows("2", "KD").contains(QStringLiteral("KSH=124"))); // 140 less 16 for the first column
    EXPECT_TRUE(rows("2", "KD").contains(QStringLiteral("XM=1"))); // never below 1
}

} // namespace
} // namespace zelmar::testing
