// The settings of the options dialog: read as the dialog shows them, saved by its rules, and
// the command line's COLUMN=VALUE settings.

#include "../session/track_fixture.h"
#include "sync/options.h"
#include "sync/task/network_flags.h"

#include <gtest/gtest.h>

// Failures print the texts themselves.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << text.toStdString();
}

namespace zelmar::testing {
namespace {

class OptionsTest : public ::testing::Test {
protected:
    void store(const QString& assignments)
    {
        fx.dm.WithUnivShare([&](Database& share) { share.exec(QStringLiteral("UPDATE T_YXZT SET ") + assignments); });
    }
    QStringList stored()
    {
        QStringList out;
        fx.dm.WithUnivShare([&](Database& share) {
            Statement st(share,
                QStringLiteral(
                    "SELECT XJXZZQ, SJXZZQ, ZDHTXZ, HTXZTXLX, CJTDYY, ZYTJTDYY, TJJLTDYY, QTTDYY FROM T_YXZT"));
            if (st.step()) {
                for (int c = 0; c < 8; ++c)
                    out << st.text(c);
            }
        });
        return out;
    }
    TrackFixture fx;
};

TEST_F(OptionsTest, ReadAsShownAndSavedByTheDialogsRules)
{
    // A reason code the code table no longer holds ("99") stays unless its field is changed.
    store(QStringLiteral("XJXZZQ = 0, SJXZZQ = -15, ZDHTXZ = '1', HTXZTXLX = '1010', CJTDYY = '99', "
                         "ZYTJTDYY = '01', TJJLTDYY = '99', QTTDYY = '  '"));
    const TOptionsValues read = ReadOptions(fx.dm);
    EXPECT_EQ(read.mailPeriod, 2); // 0 is shown as 2, off
    EXPECT_FALSE(read.mailOn);
    EXPECT_EQ(read.filesPeriod, 15);
    EXPECT_FALSE(read.filesOn);
    EXPECT_TRUE(read.ZDHTXZ);
    EXPECT_EQ(read.imageKinds, (std::array<bool, 4> { true, false, true, false }));

    TOptionsValues edited = read;
    edited.filesOn = true; // 15 minutes, on
    edited.reasons[2] = QStringLiteral("01"); // changed: stored
    edited.reasons[0] = QStringLiteral(" 99 "); // shown the same: the stored code stays
    NetworkFlags flags;
    TOptionsChanges changes = SaveOptions(fx.dm, read, edited, &flags);
    EXPECT_TRUE(changes.periods);
    EXPECT_EQ(stored(), QStringList({ "-2", "15", "1", "1010", "99", "01", "01", "  " }));
    EXPECT_TRUE(flags.AutoDownloadImages);
    EXPECT_EQ(flags.imageKinds(), QStringLiteral("1010"));
    EXPECT_TRUE(flags.ImageFilterChanged);

    // Clearing every image kind turns the background download off, ticked or not; a mail
    // period of 2 with its box off is stored as -2.
    const TOptionsValues second = ReadOptions(fx.dm);
    edited = second;
    edited.imageKinds = {};
    edited.ZDHTXZ = true;
    changes = SaveOptions(fx.dm, second, edited, &flags);
    EXPECT_FALSE(changes.periods);
    EXPECT_EQ(stored(), QStringList({ "-2", "15", "0", "0000", "99", "01", "01", "  " }));
    EXPECT_FALSE(flags.AutoDownloadImages);
}

TEST_F(OptionsTest, SettingsOfTheCommandLine)
{
    const QStringList codes { "01" };
    TOptionsValues v = ReadOptions(fx.dm);
    struct Case {
        const char* setting;
        bool accepted;
    };
    const Case cases[] = {
        { "XJXZZQ=-5", true },
        { "SJXZZQ=30", true },
        { "sjxzzq=1", false },
        { "XJXZZQ=10000", false },
        { "HTXZTXLX=0110", true },
        { "HTXZTXLX=012", false },
        { "ZDHTXZ=1", true },
        { "ZDHTXZ=yes", false },
        { "CJTDYY=01", true },
        { "QTTDYY=", true },
        { "TJJLTDYY=77", false },
        { "NOSUCH=1", false },
        { "XJXZZQ", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyOptionSetting(v, QString::fromLatin1(c.setting), codes).isEmpty(), c.accepted) << c.setting;
    const QStringList lines = OptionLines(v);
    EXPECT_TRUE(lines.contains(QStringLiteral("XJXZZQ=-5")));
    EXPECT_TRUE(lines.contains(QStringLiteral("SJXZZQ=30")));
    EXPECT_TRUE(lines.contains(QStringLiteral("HTXZTXLX=0110")));
    EXPECT_TRUE(lines.contains(QStringLiteral("QTTDYY=")));
}

} // namespace
} // namespace zelmar::testing
