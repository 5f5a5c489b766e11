#include "session/examinee_table_model.h"
#include "track_fixture.h"

#include <QAbstractItemModelTester>
#include <QLocale>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

Examinee person(const char* ksh)
{
    Examinee e;
    e.ksh = QString::fromLatin1(ksh);
    e.xm = QStringLiteral("姓名");
    e.lqzy = QStringLiteral("01");
    e.kszt = QStringLiteral("1");
    return e;
}

void setCodeFlag(TrackFixture& t, bool on)
{
    t.dm.WithUnivShare([&](Database& share) {
        share.exec(QStringLiteral("UPDATE T_YXZT SET TDDXSDM = ?1"), { QString::number(on) });
    });
}

// Every catalogue field gets a column, in catalogue order.
void showEveryField(TrackFixture& t)
{
    t.dm.UnivConn().exec(QStringLiteral("UPDATE T_TDDZDXHKD SET WZSY = (SELECT CAST(s.XH AS INTEGER) FROM T_TDDZDSX s "
                                        "WHERE s.ZDDH = T_TDDZDXHKD.ZDDH)"));
}

} // namespace

// Cell texts by column type, with and without the code flag.
TEST(GridTexts, CellTextsByColumnType)
{
    TrackFixture t;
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
    b.lqzy = QStringLiteral(" ?");
    b.kszt = QStringLiteral("0");
    t.add(b);
    Examinee c = person("C1");
    c.lqzy = QStringLiteral("  ");
    c.kszt = QStringLiteral("2");
    c.xbdm = QStringLiteral("9"); // not in the code table
    c.zytjfc = QString();
    t.add(c);
    t.dm.UnivConn().execScript(
        QStringLiteral("UPDATE T_TDD SET ZYSXDM1 = '  ', ZYSXDM2 = 'B1', ZYSXDM3 = NULL, ZYSXDM4 = 'C2', "
                       "ZYZYTJ = '0', ZYTZ = 'ab' WHERE KSH = 'A1';"
                       "UPDATE T_TDD SET TJJLDM = '3' WHERE KSH = 'C1';"
                       "INSERT INTO TD_ZYTZDM VALUES ('a', '艺术'), ('b', '体育');"));
    showEveryField(t);
    // Numbers are written with "." whatever the locale.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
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
    QLocale::setDefault(saved);

    // With the code flag: codes in front of names.
    setCodeFlag(t, true);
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
    t.dm.UnivConn().execScript(QStringLiteral(
        "INSERT INTO T_TDDZDSX (XH, ZDDH, ZDMC, DMK, BX, rank_only, ZDLX) VALUES ('900', 'NOSUCH', '无此字段', '', "
        "'0', '0', 'S'), ('901', 'BAD\"NAME', '坏名字', '', '0', '0', 'S');"
        "INSERT INTO T_TDDZDXHKD (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD) VALUES ('1', '5', '1', 'NOSUCH', 0, 50), "
        "('1', '5', '1', 'BAD\"NAME', 1, 50);"));
    ASSERT_TRUE(t.open());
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
    struct ModelView : RecordingTrackView {
        ExamineeTableModel* model = nullptr;
        void listAboutToChange() override { model->beginListChange(); }
        void refreshGrid() override { model->refresh(); }
    } view;
    view.model = &model;
    t.lists.setView(&view);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(t.open());
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), int(t.lists.KVColumn.size()));
    const int kshColumn = t.column("KSH");
    EXPECT_EQ(model.headerData(kshColumn, Qt::Horizontal).toString(), QStringLiteral("考生号"));
    EXPECT_EQ(model.data(model.index(0, kshColumn)).toString(), QStringLiteral("A1"));
    const QPersistentModelIndex kept = model.index(0, kshColumn);
    model.sort(t.column("ZYYTJZCJ"));
    EXPECT_EQ(model.data(kept).toString(), QStringLiteral("A1"));
    t.lists.UnitMenuChosen(1);
    EXPECT_EQ(model.rowCount(), 0);
    t.lists.UnitMenuChosen(-1);
    EXPECT_EQ(model.rowCount(), 3);
    t.lists.CloseTDD();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
}
