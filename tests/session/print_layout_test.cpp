// The print layout editor ("打印宽度设置") over the template's layout of a small track: the
// order it reads, the settings it takes or refuses, the window's edits, and what it stores.
#include "../support/query_rows.h"
#include "common/database.h"
#include "session/print_layout.h"
#include "track_fixture.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zelmar::testing {
namespace {

class PrintLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Track 2/5/1 copies track 1's layout; every field unprinted but four.
        db().execScript(
            QStringLiteral("UPDATE T_TDDZDXHKD SET DYWZ = -1;"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 0, DYKD = 110 WHERE upper(ZDDH) = 'KSH';"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 1, DYKD = 3 WHERE upper(ZDDH) = 'XM';"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 1, DYKD = 40 WHERE upper(ZDDH) = 'XBDM';"
                           "UPDATE T_TDDZDXHKD SET DYWZ = 9999, DYKD = 60 WHERE upper(ZDDH) = 'ZYYTJZCJ';"
                           "INSERT INTO T_TDDZDXHKD (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD, DYWZ, DYKD) "
                           "SELECT '2', '5', '1', ZDDH, WZSY, KD, DYWZ, DYKD FROM T_TDDZDXHKD WHERE PCDM = '1';"));
        editor.Init(db(), QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"));
    }
    Database& db() { return f.dm.UnivConn(); }
    QString xh(const char* code)
    {
        return db()
            .scalar(QStringLiteral("SELECT XH FROM T_TDDZDSX WHERE upper(ZDDH) = '%1'").arg(QLatin1String(code)))
            .toString();
    }
    QStringList printedCodes() const
    {
        QStringList out;
        for (const PrintLayoutField& p : editor.printed())
            out << QStringLiteral("%1:%2").arg(p.ZDDH).arg(p.width);
        return out;
    }
    // The stored positions and widths of the printed fields of a track, by position.
    QStringList stored(const char* pcdm)
    {
        QStringList out;
        Statement st(db(),
            QStringLiteral("SELECT upper(ZDDH), DYWZ, DYKD FROM T_TDDZDXHKD WHERE PCDM = ?1 AND DYWZ >= 0 "
                           "ORDER BY DYWZ"));
        st.bindText(1, QString::fromLatin1(pcdm));
        while (st.step())
            out << QStringLiteral("%1=%2:%3").arg(st.text(0)).arg(st.toInt64(1)).arg(st.toInt64(2));
        return out;
    }

    TrackFixture f;
    PrintLayoutEditor editor;
};

// Read order: by position; of XM and XBDM claiming place 1 the later in the catalogue keeps
// it; a place past the field count falls last; a stored width of 3 is shown as 8.
TEST_F(PrintLayoutTest, ReadsTheOrderTheWindowShows)
{
    const bool xmLater = xh("XM") > xh("XBDM");
    const QStringList expected { "KSH:110", xmLater ? "XM:8" : "XBDM:40", xmLater ? "XBDM:40" : "XM:8", "ZYYTJZCJ:60" };
    EXPECT_EQ(printedCodes(), expected);
    EXPECT_FALSE(editor.hidden().empty());
}

TEST_F(PrintLayoutTest, SettingsTakenAndRefused)
{
    QString error;
    for (const char* bad : { "NOSUCH=0", "XM", "XM=a", "XM=1:3", "XM=1:2049", "XM=-2", "XM=1:2:3", "=1" }) {
        error.clear();
        EXPECT_FALSE(editor.apply(QString::fromLatin1(bad), &error)) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
    ASSERT_TRUE(editor.apply(QStringLiteral("zyytjzcj=0:75"), &error)) << error.toStdString();
    ASSERT_TRUE(editor.apply(QStringLiteral("KSH=-1"), &error));
    ASSERT_TRUE(editor.apply(QStringLiteral("XM=99"), &error));
    EXPECT_EQ(printedCodes(), QStringList({ "ZYYTJZCJ:75", "XBDM:40", "XM:8" }));
}

// Stored for the open track only, only values that differ; a second Done writes nothing; with
// every track a refused write part-way leaves every row as it was.
TEST_F(PrintLayoutTest, StoresTheTrackOrEveryTrackInOneTransaction)
{
    const QStringList otherBefore = stored("2");
    QString error;
    ASSERT_TRUE(editor.apply(QStringLiteral("ZYYTJZCJ=0:75"), &error));
    ASSERT_TRUE(editor.apply(QStringLiteral("KSH=-1"), &error));
    EXPECT_TRUE(editor.Done(db(), false));
    const QStringList mine = stored("1");
    ASSERT_EQ(mine.size(), 3);
    EXPECT_EQ(mine.front(), "ZYYTJZCJ=0:75");
    EXPECT_TRUE(mine.filter(QStringLiteral("XM=")).front().endsWith(QStringLiteral(":8")));
    EXPECT_EQ(stored("2"), otherBefore);

    const int changes = sqlite3_total_changes(db().handle());
    EXPECT_FALSE(editor.Done(db(), false));
    EXPECT_EQ(sqlite3_total_changes(db().handle()), changes);

    ASSERT_TRUE(editor.apply(QStringLiteral("XBDM=0:50"), &error));
    db().execScript(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON T_TDDZDXHKD WHEN NEW.PCDM = '2' "
                                   "AND upper(NEW.ZDDH) = 'XBDM' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_THROW(editor.Done(db(), true), DatabaseError);
    EXPECT_EQ(stored("1"), mine);
    EXPECT_EQ(stored("2"), otherBefore);
    db().execScript(QStringLiteral("DROP TRIGGER refuse;"));
    EXPECT_TRUE(editor.Done(db(), true));
    EXPECT_EQ(stored("2"), stored("1"));
    EXPECT_EQ(stored("1").front(), "XBDM=0:50");
}

// The window's edits: G and H step over hidden columns and stop at the ends; a hidden column
// keeps its place and comes back there; widths and the row height stay in their ranges; the
// stored positions follow the display order, not the catalogue's.
TEST_F(PrintLayoutTest, WindowEditsMoveOverHiddenColumnsAndStayInRange)
{
    const auto index = [&](const char* code) {
        for (size_t i = 0; i < editor.fields().size(); ++i) {
            if (editor.fields()[i].ZDDH == QLatin1String(code))
                return int(i);
        }
        return -1;
    };
    const int ksh = index("KSH"), xm = index("XM"), xbdm = index("XBDM"), score = index("ZYYTJZCJ");
    ASSERT_GE(std::min({ ksh, xm, xbdm, score }), 0);
    QString error;
    ASSERT_TRUE(editor.apply(QStringLiteral("XM=1"), &error));
    ASSERT_TRUE(editor.apply(QStringLiteral("XBDM=2"), &error));
    ASSERT_EQ(printedCodes(), QStringList({ "KSH:110", "XM:8", "XBDM:40", "ZYYTJZCJ:60" }));

    EXPECT_FALSE(editor.moveBeforePrevious(ksh)); // first printed column: nothing moves
    editor.setVisible(xm, false);
    const int xmPlace = editor.displayPosition(xm);
    EXPECT_TRUE(editor.moveBeforePrevious(xbdm)); // over the hidden XM, before KSH
    EXPECT_EQ(printedCodes(), QStringList({ "XBDM:40", "KSH:110", "ZYYTJZCJ:60" }));
    EXPECT_TRUE(editor.moveAfterNext(xbdm));
    EXPECT_TRUE(editor.moveAfterNext(xbdm)); // over the hidden XM and every other hidden one
    EXPECT_FALSE(editor.moveAfterNext(xbdm));
    EXPECT_EQ(printedCodes(), QStringList({ "KSH:110", "ZYYTJZCJ:60", "XBDM:40" }));
    editor.setVisible(xm, true);
    EXPECT_EQ(editor.displayPosition(xm), xmPlace); // back where it was
    EXPECT_EQ(printedCodes(), QStringList({ "KSH:110", "XM:8", "ZYYTJZCJ:60", "XBDM:40" }));

    const struct {
        int asked, width, rowHeight;
    } ranges[] = { { 3, 8, 4 }, { 7, 8, 7 }, { 81, 81, 80 }, { 2048, 2048, 80 }, { 2049, 2048, 80 }, { 50, 50, 50 } };
    for (const auto& r : ranges) {
        EXPECT_EQ(editor.setWidth(xm, r.asked), r.width) << r.asked;
        EXPECT_EQ(editor.setRowHeight(r.asked), r.rowHeight) << r.asked;
    }
    EXPECT_TRUE(editor.Done(db(), false));
    EXPECT_EQ(stored("1"), QStringList({ "KSH=0:110", "XM=1:50", "ZYYTJZCJ=2:60", "XBDM=3:40" }));
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT HeaderHeight FROM t_print_tdd")).toInt(), 50);
}

// "与投档单主窗口的项目同步": exactly the grid's fields are printed, in the grid's order; a field
// the catalogue lacks is passed over.
TEST_F(PrintLayoutTest, SyncPrintsTheGridsFieldsInItsOrder)
{
    editor.syncWith({ "xbdm", "NOSUCH", "KSH", "ZYYTJZCJ" });
    EXPECT_EQ(printedCodes(), QStringList({ "XBDM:40", "KSH:110", "ZYYTJZCJ:60" }));
    EXPECT_TRUE(editor.Done(db(), false));
    EXPECT_EQ(stored("1"), QStringList({ "XBDM=0:40", "KSH=1:110", "ZYYTJZCJ=2:60" }));
}

// Fonts: a new table font size offers the rescale, which scales the row height and every
// width; the settings are stored with the layout in one transaction, and only when changed.
TEST_F(PrintLayoutTest, FontsAndRescaleAreStoredWithTheLayout)
{
    EXPECT_FALSE(editor.settingsChanged());
    EXPECT_EQ(editor.settings().tableFontHeight, -12);
    EXPECT_EQ(editor.settings().rowHeight, 20);
    EXPECT_FALSE(editor.setTableFont(QStringLiteral("黑体"), 12)); // same size, other sign
    EXPECT_TRUE(editor.settingsChanged());
    EXPECT_TRUE(editor.setTableFont(QStringLiteral("黑体"), -18));
    editor.rescale(18.0 / 12.0);
    EXPECT_EQ(editor.settings().rowHeight, 30);
    EXPECT_EQ(printedCodes().front(), QStringLiteral("KSH:165"));
    editor.setTitleFont(QStringLiteral("楷体"), -32);

    // A refused settings write leaves the layout as it was too.
    const QStringList before = stored("1");
    db().execScript(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON t_print_tdd "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_THROW(editor.Done(db(), false), DatabaseError);
    EXPECT_EQ(stored("1"), before);
    db().execScript(QStringLiteral("DROP TRIGGER refuse; DELETE FROM t_print_tdd;"));
    EXPECT_TRUE(editor.Done(db(), false)); // no row any more: one is written
    EXPECT_EQ(queryRows(db(),
                  QStringLiteral("SELECT TitleFontName, CAST(TitleFontHeight AS INTEGER), TableFontName, "
                                 "CAST(TableFontHeight AS INTEGER), CAST(HeaderHeight AS INTEGER) FROM t_print_tdd")),
        QStringList({ "楷体|-32|黑体|-18|30" }));
    PrintLayoutEditor again;
    again.Init(db(), QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("1"));
    EXPECT_EQ(again.settings().tableFontName, QStringLiteral("黑体"));
    EXPECT_FALSE(again.settingsChanged());
    const int changes = sqlite3_total_changes(db().handle());
    EXPECT_FALSE(again.Done(db(), false)); // nothing changed: nothing written
    EXPECT_EQ(sqlite3_total_changes(db().handle()), changes);
}

} // namespace
} // namespace zelmar::testing
