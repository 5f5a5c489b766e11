/*
 * Tests the editor of restriction codes per major. It shows a grid of T_JHK majors against the
 * codes of TD_ZYSXDM and stores each major's chosen codes in TJSXBZ, joined with ';'. Saving
 * recomputes the examinees' compatibility flag TJHG only for majors whose codes changed. A failed
 * save leaves both the tables and the pending edits as they were.
 */
#include "major_template_fixture.h"
#include "rules/restriction_classes.h"

using namespace zelmar;
using namespace zelmar::testing;

namespace {

class Restrictions : public MajorTemplateFixture {
protected:
    void SetUp() override
    {
        open();
        // The code order 01, 11, 02 sets the column order of the grid and of each loaded flag
        // string.
        exec("INSERT INTO TD_ZYSXDM (ZYSXDM, ZYSXNR) VALUES ('01', '色弱'), ('11', '色盲'), ('02', '听力');");
    }
    QString compatibility() { return column("SELECT KSH || TJHG AS v FROM T_TDD ORDER BY KSH"); }
    // The rows come out in insertion order: 001/01, 001/02, 002/01.
    QString restrictions() { return column("SELECT TDDW || ZYDH || '=' || TJSXBZ AS v FROM T_JHK ORDER BY rowid"); }
};

} // namespace

TEST_F(Restrictions, SavingRecomputesCompatibilityOfTheChangedMajorsOnly)
{
    RestrictionClasses r(*m_dm);
    ASSERT_EQ(r.SxDhList(), QStringList({ QStringLiteral("01"), QStringLiteral("11"), QStringLiteral("02") }));
    ASSERT_EQ(r.Items().size(), 3u);
    // Each flag string has one character per code in SxDhList order. Major 002/01 stores "01;99",
    // so it loads as "100".
    EXPECT_EQ(r.Items()[0].loaded, QStringLiteral("000"));
    EXPECT_EQ(r.Items()[2].loaded, QStringLiteral("100")); // 99 is no restriction code
    EXPECT_EQ(r.ItemCaption(r.Items()[2], 3), QStringLiteral("002 乙学院"));
    EXPECT_FALSE(r.Changed());

    r.SetRestricted(0, r.CodeIndex(QStringLiteral("01")), true);
    r.SetRestricted(1, r.CodeIndex(QStringLiteral("11")), true);
    r.SetRestricted(2, r.CodeIndex(QStringLiteral("01")), false);
    r.SetRestricted(2, r.CodeIndex(QStringLiteral("02")), true);
    const RestrictionSaveResult saved = r.Save();
    // All three majors changed. Five examinees are recomputed: a1, a2, b1, c1 and c2. b2 is a
    // return and d1 has no major.
    EXPECT_EQ(saved.planItems, 3);
    EXPECT_EQ(saved.examinees, 5);
    // Codes within a major are joined in grid order, so 01 comes before 11.
    EXPECT_EQ(restrictions(), QStringLiteral("00101=01,00102=01;11,00201=02"));
    // a1 has code 01; a2 has none (an empty code matches nothing); b1 has 01; b2 is a return
    // (state 2) and keeps his flag; c1 was found unfit; c2's 11 is not in "02"; d1 has no major.
    EXPECT_EQ(compatibility(), QStringLiteral("a10,a21,b10,b2x,c10,c21,d1x"));
    EXPECT_FALSE(r.Changed());
}

TEST_F(Restrictions, AnUnchangedItemKeepsItsTextAndNoChangeWritesNothing)
{
    RestrictionClasses r(*m_dm);
    EXPECT_EQ(r.Save().examinees, 0);
    EXPECT_EQ(compatibility(), QStringLiteral("a1x,a2x,b1x,b2x,c1x,c2x,d1x"));
    // Code index 2 is "02", so only major 001/01 changes. Its examinees a1 and a2 hold no 02 and
    // become compatible (1), while every other flag stays x. Major 002/01 keeps its stored text
    // "01;99".
    r.SetRestricted(0, 2, true);
    r.Save();
    EXPECT_EQ(restrictions(), QStringLiteral("00101=02,00102=01,00201=01;99"));
    EXPECT_EQ(compatibility(), QStringLiteral("a11,a21,b1x,b2x,c1x,c2x,d1x"));
}

TEST_F(Restrictions, AFailedSaveChangesNothingAndKeepsTheEdits)
{
    RestrictionClasses r(*m_dm);
    r.SetRestricted(0, 0, true);
    // A trigger stands in for a failing disk at the recomputation.
    exec("CREATE TRIGGER refuse BEFORE UPDATE OF TJHG ON T_TDD BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    EXPECT_THROW(r.Save(), RestrictionError);
    EXPECT_EQ(restrictions(), QStringLiteral("00101=,00102=01,00201=01;99"));
    EXPECT_TRUE(r.Changed());
    exec("DROP TRIGGER refuse;");
    // With the trigger gone the same pending edit saves. a1 carries 01, which is now restricted on
    // 001/01, so it becomes 0.
    r.Save();
    EXPECT_EQ(compatibility().left(8), QStringLiteral("a10,a21,"));
}
