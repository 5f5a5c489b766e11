/*
 * Checks how the examinee grid turns T_TDD rows into cell texts, with the code flag off and on,
 * and how layout rows become columns, widths and sub-kinds. Each test builds its own TrackFixture,
 * adds examinees through person, edits code tables or layout rows with SQL and then opens the
 * track; a change made after an open is checked only after another open. The table model test
 * wires ExamineeTableModel to the track through a view that forwards list changes. The last two
 * tests check the HTML code-table page, one section and then the whole file.
 */
#include "session/code_table_html.h"
#include "session/examinee_table_model.h"
#include "track_fixture.h"

#include <QAbstractItemModelTester>
#include <QLocale>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// A minimal examinee the tests start from: name, major 01 and state 1, with every other field left
// at Examinee's defaults.
Examinee person(const char* ksh)
{
    Examinee e;
    e.ksh = QString::fromLatin1(ksh);
    e.xm = QStringLiteral("姓名");
    e.lqzy = QStringLiteral("01");
    e.kszt = QStringLiteral("1");
    return e;
}

// QString::number on a bool gives "1" or "0", written to every T_YXZT row of the shared database;
// the track is reopened afterwards so the grid reads the new value.
void setCodeFlag(TrackFixture& t, bool on)
{
    t.dm.WithUnivShare([&](Database& share) {
        share.exec(QStringLiteral("UPDATE T_YXZT SET TDDXSDM = ?1"), { QString::number(on) });
    });
}

// Every catalogue field gets a column, in catalogue order.
void showEveryField(TrackFixture& t)
{
    // Sets each layout row's position WZSY to the catalogue number XH of its field, so every
    // layout row with a catalogue entry gets a position and the columns follow catalogue order.
    t.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDDZDXHKD SET WZSY = (SELECT CAST(s.XH AS INTEGER) FROM T_TDDZDSX s "
                                        "WHERE s.ZDDH = T_TDDZDXHKD.ZDDH)"));
}

} // namespace

// Cell texts by column type, with and without the code flag.
TEST(GridTexts, CellTextsByColumnType)
{
    TrackFixture t;
    // Category 4 exists so that A1's "0" in the fourth place can be named, giving 除4外服从.
    t.dm.UnivConn().execScript(QStringLiteral("INSERT INTO TD_ZYLBDM VALUES (4, '农学');"));
    Examinee a = person("A1");
    a.score = 612.5;
    a.zytjfc = QStringLiteral("11101"); // four categories, three accepted: more than half
    a.xbdm = QStringLiteral("2");
    t.add(a);
    Examinee b = person("B1");
    b.score = QVariant(); // no baseline
    b.tdzy = QStringLiteral("0"); // delivered without a preference number
    b.zytjfc = QStringLiteral("00100");
    // A major of " ?" with state 0 is the undecided case, shown as 未定 in the LQZY column.
    b.lqzy = QStringLiteral(" ?");
    b.kszt = QStringLiteral("0");
    t.add(b);
    Examinee c = person("C1");
    // A blank major with state 2 is shown as 退档.
    c.lqzy = QStringLiteral("  ");
    c.kszt = QStringLiteral("2");
    c.xbdm = QStringLiteral("9"); // not in the code table
    c.zytjfc = QString();
    t.add(c);
    // A1's four ZYSX codes are blank, a code, NULL and a code, so only B1 and C2 reach the cell;
    // C1's TJJLDM of 3 makes its ZYSX cell read 不合格.
    t.dm.UnivConn().execScript(
        QStringLiteral("UPDATE T_TDD SET ZYSXDM1 = '  ', ZYSXDM2 = 'B1', ZYSXDM3 = NULL, ZYSXDM4 = 'C2', "
                       "ZYZYTJ = '0', ZYTZ = 'ab' WHERE KSH = 'A1';"
                       "UPDATE T_TDD SET TJJLDM = '3' WHERE KSH = 'C1';"
                       "INSERT INTO TD_ZYTZDM VALUES ('a', '艺术'), ('b', '体育');"));
    showEveryField(t);
    // Numbers are written with "." whatever the locale.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // A failed open prints the session messages to explain why.
    ASSERT_TRUE(t.open()) << t.sessionView.messages.join(QLatin1Char('\n')).toStdString();
    const struct {
        const char* ksh;
        const char* column;
        QString text;
    } cases[] = {
        { "A1", "ZYYTJZCJ", QStringLiteral("612.5") },
        { "B1", "ZYYTJZCJ", QString() }, // missing score
        { "A1", "XBDM", QStringLiteral("女") },
        { "C1", "XBDM", QStringLiteral("9") }, // unknown code: the code itself
        { "A1", "ZYZYTJ", QStringLiteral("否") },
        { "B1", "ZYZYTJ", QStringLiteral("是") },
        { "A1", "ZYHG", QStringLiteral("是") },
        { "A1", "ZYTJFC", QStringLiteral("除4外服从") },
        { "B1", "ZYTJFC", QStringLiteral("3服从") },
        { "C1", "ZYTJFC", QStringLiteral("都不服从") },
        { "A1", "LQZY", QStringLiteral("1计算机科学与技术") },
        { "C1", "LQZY", QStringLiteral("退档") },
        { "B1", "LQZY", QStringLiteral("未定") },
        { "A1", "ZYDH1", QStringLiteral("计算机科学与技术") },
        { "B1", "ZYDH1", QStringLiteral("◆3服从") }, // no preference number: obedience in slot 1
        { "B1", "ZYDH2", QString() },
        { "A1", "ZYSX", QStringLiteral("B1,C2") }, // blank and NULL codes left out
        { "C1", "ZYSX", QStringLiteral("不合格") },
        { "A1", "DQTDDW", QStringLiteral("本部") },
        { "A1", "BH", QStringLiteral("3") },
        { "A1", "KSXH", QStringLiteral("1") },
        { "A1", "ZYTZ", QStringLiteral("艺术 体育 ") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.cell(c.ksh, c.column), c.text) << c.ksh << " " << c.column;
    // Restores the locale saved before the switch to German.
    QLocale::setDefault(saved);

    // With the code flag: codes in front of names.
    setCodeFlag(t, true);
    // Reopened so the grid reads the code flag just written.
    ASSERT_TRUE(t.open());
    const struct {
        const char* ksh;
        const char* column;
        QString text;
    } coded[] = {
        { "A1", "XBDM", QStringLiteral("2 女") },
        { "A1", "ZYZYTJ", QStringLiteral("0 否") },
        { "A1", "LQZY", QStringLiteral("1 001-01 计算机科学与技术") },
        { "C1", "LQZY", QStringLiteral("退档") },
        { "A1", "DQTDDW", QStringLiteral("001 本部") },
        { "A1", "ZYTZ", QStringLiteral("ab 艺术 体育 ") },
    };
    for (const auto& c : coded)
        EXPECT_EQ(t.cell(c.ksh, c.column), c.text) << c.ksh << " " << c.column;
}

// A layout field T_TDD lacks does not refuse the track: its column shows empty cells, with a
// warning, and the field never reaches the query.
TEST(GridTexts, LayoutFieldMissingFromTheExamineeTable)
{
    TrackFixture t;
    t.add(person("A1"));
    // Two catalogue and layout rows for fields T_TDD has no column for; the second name also holds
    // a double quote.
    t.dm.UnivConn().execScript(QStringLiteral(
        "INSERT INTO T_TDDZDSX (XH, ZDDH, ZDMC, DMK, BX, rank_only, ZDLX) VALUES ('900', 'NOSUCH', '无此字段', '', "
        "'0', '0', 'S'), ('901', 'BAD\"NAME', '坏名字', '', '0', '0', 'S');"
        "INSERT INTO T_TDDZDXHKD (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD) VALUES ('1', '5', '1', 'NOSUCH', 0, 50), "
        "('1', '5', '1', 'BAD\"NAME', 1, 50);"));
    ASSERT_TRUE(t.open());
    // Both names are warned in layout order (WZSY 0, then 1), yet the session shows a single
    // message naming them.
    EXPECT_EQ(t.lists.Warnings, QStringList({ QStringLiteral("NOSUCH"), QStringLiteral("BAD\"NAME") }));
    EXPECT_EQ(t.cell("A1", "NOSUCH"), QString());
    ASSERT_EQ(t.sessionView.messages.size(), 1);
    EXPECT_TRUE(t.sessionView.messages[0].contains(QStringLiteral("NOSUCH")));
}

TEST(GridTexts, ColumnsWidthsAndSubKinds)
{
    TrackFixture t;
    t.add(person("A1"));
    showEveryField(t);
    t.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDDZDXHKD SET WZSY = -1 WHERE ZDDH = 'SFZH'"));
    ASSERT_TRUE(t.open());
    const TKVColumnRec& lqzy = t.lists.KVColumn[size_t(t.column("LQZY"))];
    // LQZY is a Z column with Tag 0, while a preference column carries its slot number as Tag
    // (ZYDH3 gives 3) and ZYYTDXJZCJ carries Tag 1.
    EXPECT_EQ(lqzy.ColType, QLatin1Char('Z'));
    EXPECT_EQ(lqzy.Tag, 0);
    EXPECT_EQ(t.lists.KVColumn[size_t(t.column("ZYDH3"))].Tag, 3);
    EXPECT_EQ(t.lists.KVColumn[size_t(t.column("ZYYTDXJZCJ"))].Tag, 1);
    EXPECT_EQ(t.lists.KVColumn[size_t(t.column("XBDM"))].DMTableIndex, TCodeTables::GetDMTableIndex("TD_XBDM"));
    // Hidden layout rows give no column.
    EXPECT_EQ(t.column("SFZH"), -1);
    // Widths: a saved 1 stays 1, a column narrower than 2 units is stored as 1.
    EXPECT_EQ(gridColumnPixels(1, 96, false), 1);
    EXPECT_EQ(layoutColumnWidth(1, 96, false), 1);
    EXPECT_EQ(layoutColumnWidth(17, 96, true), 1);
    // Round trip at 144 dpi with the flag on: 100 stored units give 166 pixels, and 166 pixels are
    // stored back as 100.
    EXPECT_EQ(gridColumnPixels(100, 144, true), 166);
    EXPECT_EQ(layoutColumnWidth(166, 144, true), 100);
    // Closing writes the widths the grid holds.
    t.view.widths.assign(t.lists.KVColumn.size(), 77);
    t.lists.CloseTDD();
    EXPECT_EQ(t.dm.UnivConn().scalar(QStringLiteral("SELECT KD FROM T_TDDZDXHKD WHERE ZDDH = 'KSH'")).toInt(), 77);
    EXPECT_EQ(t.dm.UnivConn().scalar(QStringLiteral("SELECT KD FROM T_TDDZDXHKD WHERE ZDDH = 'KSXH'")).toInt(), 61);
}

// The table model serves the current list without copies and passes Qt's model checks through
// opening, choosing, sorting and closing.
TEST(ExamineeTableModel, ServesTheCurrentListAndPassesTheModelTester)
{
    TrackFixture t;
    for (const char* ksh : { "C3", "A1", "B2" })
        t.add(person(ksh));
    ExamineeTableModel model(t.lists);
    // Forwards the track's change notices to the model, so the model announces each list change
    // before and after it happens instead of seeing its rows swapped silently.
    struct ModelView : RecordingTrackView {
        ExamineeTableModel* model = nullptr;
        void listAboutToChange() override { model->beginListChange(); }
        void refreshGrid() override { model->refresh(); }
    } view;
    view.model = &model;
    t.lists.setView(&view);
    // Fatal mode stops the test at the first broken model rule, from open through sort, unit
    // choice and close.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(t.open());
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), int(t.lists.KVColumn.size()));
    const int kshColumn = t.column("KSH");
    EXPECT_EQ(model.headerData(kshColumn, Qt::Horizontal).toString(), QStringLiteral("考生号"));
    // Row 0 is A1 even though C3 was added first.
    EXPECT_EQ(model.data(model.index(0, kshColumn)).toString(), QStringLiteral("A1"));
    // The persistent index has to follow A1 through the sort.
    const QPersistentModelIndex kept = model.index(0, kshColumn);
    model.sort(t.column("ZYYTJZCJ"));
    EXPECT_EQ(model.data(kept).toString(), QStringLiteral("A1"));
    // Choosing unit 1 empties the list here, and -1 brings all three examinees back.
    t.lists.UnitMenuChosen(1);
    EXPECT_EQ(model.rowCount(), 0);
    t.lists.UnitMenuChosen(-1);
    EXPECT_EQ(model.rowCount(), 3);
    // Closing leaves the model with neither rows nor columns.
    t.lists.CloseTDD();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
}

// Code-table page: entries run down each group column, header entries first, padding at the end.
TEST(CodeTablePage, SectionLayoutIsColumnMajorAndEscaped)
{
    // Seven entries; the seventh name holds markup for the escaping check, and the third name is
    // cleared to show the blank filler.
    std::vector<QStringList> rows;
    for (int i = 1; i <= 7; ++i)
        rows.push_back(
            { QStringLiteral("0%1").arg(i), i == 7 ? QStringLiteral("<b>&'\"") : QStringLiteral("名%1").arg(i) });
    rows[2][1].clear();
    const std::vector<CodeTableField> fields
        = { { "dm", QStringLiteral("■"), 20 }, { "mc", QStringLiteral("名称"), -80 } };
    // Trace: the header plus seven entries make 8 slots, padded to 9 for 3 groups, so 3 rows;
    // groups run down, so group 0 holds header, 01, 02, group 1 holds 03, 04, 05 and group 2 holds
    // 06, 07 and padding.
    const QString html = codeTableSectionHtml(rows, fields, 240, 750); // 3 groups per row
    EXPECT_TRUE(
        html.startsWith(QStringLiteral("<p></p><table border=\"1\" cellspacing=\"0\" cellpadding=\"0\" width=750")));
    EXPECT_EQ(html.count(QStringLiteral("<tr>")), 3);
    QStringList cells;
    for (const QString& line : html.split(QStringLiteral("\r\n"))) {
        if (line.startsWith(QStringLiteral("<td")))
            cells << line.section(QLatin1Char('>'), 1).chopped(5);
    }
    ASSERT_EQ(cells.size(), 18);
    // Row 0: entry 0 (header), entry 3 (row 2), entry 6 (row 5) of the 3-row columns.
    const QString blank = QStringLiteral("\u3000");
    EXPECT_TRUE(cells[0].contains(QStringLiteral("■")));
    EXPECT_EQ(cells.mid(2, 4), QStringList({ "03", blank, "06", QStringLiteral("名6") }));
    EXPECT_EQ(
        cells.mid(12, 6), QStringList({ "02", QStringLiteral("名2"), "05", QStringLiteral("名5"), blank, blank }));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;&amp;&#39;&quot;")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    // Widths in the C locale; styles for the second field and the centred first one.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString again = codeTableSectionHtml(rows, fields, 240, 750);
    QLocale::setDefault(QLocale::c());
    EXPECT_TRUE(again.contains(QStringLiteral("<td width=6.666667% style='text-align:center'>")));
    EXPECT_TRUE(again.contains(QStringLiteral("<td width=26.666667% style='border-left:none'>")));
}

TEST(CodeTablePage, WholePageIsUtf16WithEveryTable)
{
    TrackFixture t(true);
    // Markup in a name and a fractional value check escaping and number text on the full page.
    t.dm.UnivConn().execScript(QStringLiteral("INSERT INTO TD_ZCDM VALUES ('01', '烈士子女<&>', 20.5, '1');"));
    // Reloads the code tables so the added row is in Codes when the page is written.
    t.dm.ReadDMTable();
    const QString path = t.university.path(QStringLiteral("codetable.htm"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Written under the German locale so the 20.5 check shows the point survives it.
    writeCodeTablePage(t.dm.UnivConn(), t.dm.Codes(), QStringLiteral("某省"), 2026, 960, path);
    QLocale::setDefault(QLocale::c());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The page is UTF-16 little endian: an FF FE mark, then two bytes per unit, decoded after
    // skipping the mark.
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    const QString html
        = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    EXPECT_TRUE(html.contains(QStringLiteral("<title>2026年某省普通高等学校招生代码表</title>")));
    EXPECT_TRUE(html.contains(QStringLiteral("烈士子女&lt;&amp;&gt;")));
    EXPECT_TRUE(html.contains(QStringLiteral(">20.5<")));
    EXPECT_TRUE(html.contains(QStringLiteral(">院校投档线<")));
    // Grade types with their grades from the highest value down.
    EXPECT_TRUE(html.contains(QStringLiteral("成绩项类型A1：选考，对应等级：</span>B(2),A(1)")));
    EXPECT_TRUE(html.endsWith(QStringLiteral("</body>\r\n</html>\r\n")));
    EXPECT_EQ(html.count(QStringLiteral("<table border=\"1\"")), 22); // 19 tables, numeric and two grade-type sections
}
