// zelmarc export over a season's user folder with an imported package (the office's own side
// tables included): the track's tables as dBase files and as a workbook, the grid's texts, the
// returned examinees, a refused ".xls" name; and the review windows' lists.

#include "../store/import_fixture.h"
#include "../support/import_fixtures.h"
#include "common/import_source.h"
#include "data_folder.h"

#include <QProcess>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Each test starts from a university initialised and moved into a data folder under "home",
// holding the three examinees that zelmarc's own import put on track 1/5/1, and an "out" folder to
// export into.
class ExportCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // On failure the initialiser's log is printed, since the assertion alone would not say
        // why.
        ASSERT_TRUE(uni.initialise()) << uni.log.messages.join('\n').toStdString();
        // An empty path means the move failed; every later command relies on this folder under
        // "home".
        user = moveIntoDataFolder(uni, uni.path(QStringLiteral("home")));
        ASSERT_FALSE(user.isEmpty());
        // Three examinees are imported, so the exported T_TDD and the grid below are each expected
        // to hold exactly 3 rows.
        const QString package = uni.examineePackage(kOfficeTracks[1], 0, 3);
        ASSERT_FALSE(package.isEmpty());
        QString output;
        ASSERT_EQ(
            run({ QStringLiteral("import"), package, QStringLiteral("--track"), QStringLiteral("1/5/1") }, &output), 0)
            << output.toStdString();
        // The exports write into this folder but do not create it.
        QDir().mkpath(uni.path(QStringLiteral("out")));
    }

    // Runs zelmarc on the fixture's home folder. Output merges stdout and stderr. The result is -1
    // when the process runs past 120 s or crashes, which keeps those cases apart from the exit
    // codes 0, 1 and 2 that the tests check.
    int run(QStringList args, QString* output)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        args << QStringLiteral("--home") << uni.path(QStringLiteral("home"));
        p.start(QStringLiteral(ZELMARC_PROGRAM), args);
        const bool ended = p.waitForFinished(120000);
        *output = QString::fromUtf8(p.readAll());
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Reads an exported file back through the reader that importSourceForFile picks for it, so
    // .dbf files and workbooks are counted the same way.
    qsizetype rows(const QString& file) { return readImportTable(importSourceForFile(file)).rows.rowCount(); }

    OfficeUniversity uni { 20 };
    QString user;
};

TEST_F(ExportCommandTest, WritesTheTracksFilesTheGridAndTheReturnedExaminees)
{
    QString output;
    const QString out = uni.path(QStringLiteral("out"));
    ASSERT_EQ(run({ QStringLiteral("export"), QStringLiteral("--tracks"), QStringLiteral("1/5/1"),
                      out + QStringLiteral("/tdd.dbf") },
                  &output),
        0)
        << output.toStdString();
    // A .dbf export writes one file per table, named after the table, beside the given name. Here
    // that gives T_TDD.dbf and T_KSHKCJ.dbf, and no tdd.dbf.
    EXPECT_TRUE(output.contains(QStringLiteral("已完成对所选考生信息数据表的导出。"))) << output.toStdString();
    EXPECT_EQ(rows(out + QStringLiteral("/T_TDD.dbf")), 3);
    // The exported detail table must have as many rows as the university database holds.
    const qsizetype details = uni.dump(QStringLiteral("SELECT KSH FROM T_KSHKCJ")).size();
    EXPECT_GT(details, 0);
    EXPECT_EQ(rows(out + QStringLiteral("/T_KSHKCJ.dbf")), details);
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/tdd.dbf")));

    ASSERT_EQ(run({ QStringLiteral("export"), QStringLiteral("--tracks"), QStringLiteral("1/5/1"),
                      out + QStringLiteral("/tdd.xlsx") },
                  &output),
        0)
        << output.toStdString();
    // A workbook keeps the given name and holds the tables inside it.
    EXPECT_TRUE(importTables(out + QStringLiteral("/tdd.xlsx")).contains(QStringLiteral("T_TDD")));

    // An ".xls" name is refused with exit 2 and a message naming ".xlsx", and nothing is written.
    EXPECT_EQ(run({ QStringLiteral("export"), QStringLiteral("--tracks"), QStringLiteral("1/5/1"),
                      out + QStringLiteral("/tdd.xls") },
                  &output),
        2);
    EXPECT_TRUE(output.contains(QStringLiteral(".xlsx"))) << output.toStdString();
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/tdd.xls")));
    // A track the season lacks is also refused with exit 2.
    EXPECT_EQ(run({ QStringLiteral("export"), QStringLiteral("--tracks"), QStringLiteral("9/9/9"),
                      out + QStringLiteral("/x.dbf") },
                  &output),
        2);

    ASSERT_EQ(run({ QStringLiteral("export"), QStringLiteral("--grid"), QStringLiteral("--track"),
                      QStringLiteral("1/5/1"), out + QStringLiteral("/grid.dbf") },
                  &output),
        0)
        << output.toStdString();
    // Unlike the table export, the grid export keeps the given file name, with one row per
    // examinee shown: 3.
    EXPECT_TRUE(output.contains(QStringLiteral("已完成对屏幕显示的投档单信息的导出。"))) << output.toStdString();
    EXPECT_EQ(rows(out + QStringLiteral("/grid.dbf")), 3);

    ASSERT_EQ(run({ QStringLiteral("export"), QStringLiteral("--returned"), QStringLiteral("--track"),
                      QStringLiteral("1/5/1"), out + QStringLiteral("/tdks.dbf") },
                  &output),
        0)
        << output.toStdString();
    // No imported examinee has been returned, so the returned-examinee table is expected to be
    // empty.
    EXPECT_EQ(rows(out + QStringLiteral("/T_TDKS.dbf")), 0);
}

TEST_F(ExportCommandTest, ListsTheReviewWindowsRows)
{
    // The province list names the province whose folder bears its pinyin code.
    std::vector<FieldDef> fields;
    // Three text columns, each 40 characters wide, for the province list.
    for (const char* name : { "SSDM", "SSPY", "SSMC" }) {
        FieldDef f;
        f.name = QString::fromLatin1(name);
        f.maxLength = 40;
        fields.push_back(f);
    }
    Recordset provinces(fields);
    // The first row is a decoy. The second carries the university's pinyin in capitals, so the
    // heading can only come from matching the folder's code, not from taking the first row.
    provinces.appendRow({ QStringLiteral("11"), QStringLiteral("other"), QStringLiteral("别省") });
    provinces.appendRow({ QStringLiteral("42"), uni.pinyin.toUpper(), QStringLiteral("湖北") });
    // Written two levels above the user folder, where the audit command looks for the province
    // list.
    SaveRecordsetFile(provinces, QFileInfo(user).absolutePath() + QStringLiteral("/../") + fileNames::kProvinceList);
    QString output;
    ASSERT_EQ(run({ QStringLiteral("audit-results"), QStringLiteral("--track"), QStringLiteral("1/5/1") }, &output), 0)
        << output.toStdString();
    // The heading must stand as a whole line, either first in the output or after a line break.
    EXPECT_TRUE(
        output.contains(QStringLiteral("\n湖北招办的意见\n")) || output.startsWith(QStringLiteral("湖北招办的意见\n")))
        << output.toStdString();
    ASSERT_EQ(run({ QStringLiteral("returned"), QStringLiteral("--track"), QStringLiteral("1/5/1") }, &output), 0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("所有退档考生"))) << output.toStdString();
}

} // namespace
