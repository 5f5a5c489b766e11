/*
 * Checks the small shared helpers: base-36 digits in both directions, file-safe track codes,
 * track-code checks and their messages, catalogue labels and exchange file kinds, the compile-time
 * screen class, seventeen-digit time stamps that never go back, and the search for downloaded
 * files by examinee number. Each test calls the helpers directly on literal input. Only the
 * download test touches the disk, in a temporary folder that it fills itself.
 */
#include "common/catalogue.h"
#include "common/codes.h"
#include "common/downloaded_file.h"
#include "common/screen_class.h"
#include "common/time_stamp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelmar;

TEST(Codes, Base36DigitBothWays)
{
    struct Case {
        const char* text;
        int value;
    };
    // Parsing accepts only 0-9 and upper-case A-Z. Lower case, empty text and any other character
    // all read as 0, so a result of 0 cannot tell a bad digit from a real zero.
    for (const Case c :
        { Case { "1", 1 }, { "9", 9 }, { "A", 10 }, { "Z", 35 }, { "0", 0 }, { "a", 0 }, { "", 0 }, { "?", 0 } })
        EXPECT_EQ(Base36Digit(QString::fromLatin1(c.text)), c.value) << c.text;
    EXPECT_EQ(Base36Digit(1), "1");
    EXPECT_EQ(Base36Digit(10), "A");
    EXPECT_EQ(Base36Digit(35), "Z");
    // Formatting gives an empty string outside 1..35, including 0, so the two directions are not
    // inverse at zero.
    for (int v : { 0, -1, 36, 100 })
        EXPECT_EQ(Base36Digit(v), QString()) << v;
}

TEST(Codes, TrackFileCodeKeepsLetterCaseApart)
{
    // The suffix spells each UTF-16 unit as four hex digits ('1' is 0031, 'A' 0041, 'b' 0062). Two
    // codes that differ only in case therefore still give different names on a file system that
    // ignores case.
    EXPECT_EQ(TrackFileCode("1Ab"), "1Ab(003100410062)");
    EXPECT_NE(TrackFileCode("1AB"), TrackFileCode("1Ab"));
    EXPECT_EQ(TrackFileCode(""), "()");
    // A character outside ASCII stays in the name part and still gets its single code unit, 672C,
    // in the suffix.
    EXPECT_EQ(TrackFileCode(QString::fromUtf8("本")), QString::fromUtf8("本(672C)"));
    // Codes from a package never make the name a path; the digits still tell them apart.
    EXPECT_EQ(TrackFileCode("../x"), "___x(002E002E002F0078)");
    // The backslash and the newline become underscores in the name part, like the dots and slash
    // above, while the suffix keeps the original units 005C and 000A.
    EXPECT_EQ(TrackFileCode(QStringLiteral("a\\b\n")), "a_b_(0061005C0062000A)");
    // The same characters in another order give different suffixes, so turning characters into
    // underscores never merges two codes.
    EXPECT_NE(TrackFileCode("./1"), TrackFileCode("/.1"));
}

TEST(Codes, TrackCodesAreOneLetterOrDigit)
{
    for (const char* good : { "1", "A", "b", "Z", "0" })
        EXPECT_TRUE(isTrackCode(QString::fromLatin1(good))) << good;
    for (const QString& bad : { QString(), QStringLiteral(" "), QStringLiteral("11"), QStringLiteral("."),
             QStringLiteral("/"), QStringLiteral("\\"), QStringLiteral(".."), QStringLiteral("../../../../x"),
             QStringLiteral("_"), QString(QChar(0)), QString::fromUtf8("本"), QStringLiteral("\t") })
        EXPECT_FALSE(isTrackCode(bad)) << bad.toStdString();
    // All three codes valid gives an empty string. Otherwise the message names one code and quotes
    // its text. With both the first and third argument bad, the first argument is the one
    // reported.
    EXPECT_EQ(badTrackCode("1", "5", "1"), QString());
    EXPECT_EQ(badTrackCode("1", "../x", "1"), "KLDM \"../x\"");
    EXPECT_EQ(badTrackCode("", "5", "/"), "PCDM \"\"");
}

TEST(Catalogue, LabelsAndExchangeKinds)
{
    // Unknown state codes, and empty ones, give an empty label rather than a placeholder.
    EXPECT_EQ(trackStateLabel("2"), QString::fromUtf8("审核中"));
    EXPECT_EQ(trackStateLabel("4"), QString());
    EXPECT_EQ(trackStateLabel(""), QString());
    EXPECT_EQ(examineeStateLabel("5"), QString::fromUtf8("已录取"));
    // The extension is matched without regard to case. An extension that is neither of the
    // spreadsheet ones, here .txt, falls back to the dBase kind.
    EXPECT_EQ(exchangeFileType("a.xlsx"), TExpImpFileType::eiftXLSX);
    EXPECT_EQ(exchangeFileType("a.XLS"), TExpImpFileType::eiftXLS);
    EXPECT_EQ(exchangeFileType("a.txt"), TExpImpFileType::eiftDBF);
    // Sheet names get a trailing $ inside the brackets; dBase table names are bracketed unchanged.
    EXPECT_EQ(exchangeTableName(TExpImpFileType::eiftXLS, "Sheet1"), "[Sheet1$]");
    EXPECT_EQ(exchangeTableName(TExpImpFileType::eiftDBF, "tdd"), "[tdd]");
    EXPECT_STREQ(CodeTableCatalogue.front().TableName, "TD_BYLBDM");
    EXPECT_STREQ(CodeTableCatalogue.back().MCField, "ZZMMMC");
}

TEST(ScreenClass, ScalesToNinetySixDotsPerInch)
{
    // static_assert turns these checks into build failures, so ScreenClass must stay constexpr.
    // The width is scaled to 96 dpi before classing: 1280 at 120 dpi counts as 1024 (class 1), and
    // 1280 at 144 dpi as about 853 (class 0).
    static_assert(ScreenClass(1280, 96) == 2);
    static_assert(ScreenClass(1280, 120) == 1);
    static_assert(ScreenClass(1280, 144) == 0);
    static_assert(ScreenClass(1600, 96) == 3 && ScreenClass(1599, 96) == 2);
    static_assert(ScreenClass(1024, 96) == 1 && ScreenClass(1023, 96) == 0);
    static_assert(ScreenClass(640, 96) == 0);
}

TEST(TimeStamp, SeventeenDigitsStrictlyIncreasing)
{
    const QDateTime t(QDate(2026, 7, 9), QTime(8, 5, 3, 7));
    const QString a = TimeStampText(t);
    // Year to second, then three digits of milliseconds, each zero-padded: 7 ms becomes 007.
    EXPECT_EQ(a, "20260709080503007");
    const QString b = TimeStampText(t);
    const QString c = TimeStampText(t.addSecs(-3600)); // the clock went back an hour
    // The same moment asked again yields the last stamp plus one in the final digit. A clock set
    // back still yields a later stamp, so stamps stay unique and ordered within the run.
    EXPECT_EQ(b, "20260709080503008");
    EXPECT_GT(c, b);
    // Without an argument the current time is used, and the stamp is still 17 characters.
    EXPECT_EQ(TimeStampText().size(), 17);
}

TEST(DownloadedFile, MatchesTheNameLiterallyIgnoringCase)
{
    QTemporaryDir base;
    QDir(base.path()).mkpath("kszp");
    QDir(base.path()).mkpath("BMB");
    auto touch = [](const QString& p) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    touch(base.filePath("kszp/12345678901234.JPG"));
    touch(base.filePath("BMB/1234567890123x.png"));
    // Index 3 searches kszp and matches the bare number whatever the extension and its case. Index
    // 0 searches BMB, whose only file there has another name. Indexes 4 and -1 find nothing.
    EXPECT_EQ(FindDownloadedFile(base.path(), "12345678901234", 3), base.filePath("kszp/12345678901234.JPG"));
    EXPECT_EQ(FindDownloadedFile(base.path(), "12345678901234", 0), QString());
    // Glob characters are no wildcards: they never reach another examinee's image.
    EXPECT_EQ(FindDownloadedFile(base.path(), "123456789012?x", 0), QString());
    EXPECT_EQ(FindDownloadedFile(base.path(), "*", 0), QString());
    EXPECT_EQ(FindDownloadedFile(base.path(), "12345678901234", 4), QString());
    EXPECT_EQ(FindDownloadedFile(base.path(), "12345678901234", -1), QString());
    // A file downloaded later is found: the folder listing follows changes.
    EXPECT_EQ(FindDownloadedFile(base.path(), "99", 0), QString());
    touch(base.filePath("BMB/99.jpg"));
    EXPECT_EQ(FindDownloadedFile(base.path(), "99", 0), base.filePath("BMB/99.jpg"));
}
