// The print layout editor ("打印宽度设置") over the template's layout of a small track: the
// order it reads, the settings it takes or refuses, and what it stores.
#include "common/database.h"
#include "session/print_layout.h"
#include "track_fixture.h"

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
    for (const char* bad : { "NOSUCH=0", "XM", "XM=a", "XM=1:3", "XM=1:2001", "XM=-2", "XM=1:2:3", "=1" }) {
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

} // namespace
} // namespace zelmar::testing
