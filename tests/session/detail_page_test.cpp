// The detail page's template language and generator: tags that parse or stay text, the
// formatter that cannot fail, escaping, and pages made from a small track.
#include "common/database.h"
#include "session/detail_page.h"
#include "store/examinee_tables.h"
#include "track_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <set>

namespace zelmar::testing {
namespace {

// The tags of a template in order, literals as "'text'".
QStringList shape(const DetailTemplate& t)
{
    // Literals are wrapped in single quotes and every other tag becomes
    // "number[StrParam|StrParam2|IntParam]", so one list compares both the order and the
    // parameters of all items; a Field tag for XM with enum value N reads "N[XM||0]".
    QStringList out;
    for (const TDNHtmlItem& item : t.Items) {
        if (item.Tag == DetailTag::Literal)
            out << QLatin1Char('\'') + item.StrParam + QLatin1Char('\'');
        else
            out << QStringLiteral("%1[%2|%3|%4]")
                       .arg(int(item.Tag))
                       .arg(item.StrParam, item.StrParam2)
                       .arg(item.IntParam);
    }
    return out;
}

TEST(DetailTemplate, ParsesTagsAndKeepsEverythingElseAsText)
{
    struct Case {
        const char* text;
        QStringList expected;
    };
    // Builds the same encoding as shape for an expected tag, with empty strings and zero as
    // defaults, so each case compares the whole item list at once.
    const auto tag = [](DetailTag t, const char* s = "", const char* s2 = "", int n = 0) {
        return QStringLiteral("%1[%2|%3|%4]").arg(int(t)).arg(QString::fromUtf8(s), QString::fromUtf8(s2)).arg(n);
    };
    // Per these cases, "#>" ends a pattern tag even when its text holds ">" (the Scores pattern
    // keeps " > x "), "##" splits the two Preferences patterns, and a Proficiency level reads "3"
    // as 3, "x" as 1 and "11" as 0.
    const Case cases[] = {
        { "a<#0 XM >b", { "'a'", tag(DetailTag::Field, "XM"), "'b'" } },
        { "<#0:b><#0:S 1>", { tag(DetailTag::Remarks), tag(DetailTag::State, "", "", 1) } },
        { "<#0:C<td>%s</td> > x #>!", { tag(DetailTag::Scores, "<td>%s</td> > x "), "'!'" } },
        { "<#0:D XBDM#TD_XBDM>", { tag(DetailTag::CodeField, "XBDM", "TD_XBDM") } },
        { "<#0:Z<p>%s</p>##<i>%s</i>#>", { tag(DetailTag::Preferences, "<p>%s</p>", "<i>%s</i>") } },
        { "<#1r TJJLDM>", { tag(DetailTag::ExamResult, "TJJLDM") } },
        { "<#2 3><#2 x><#2 11>",
            { tag(DetailTag::Proficiency, "", "", 3), tag(DetailTag::Proficiency, "", "", 1),
                tag(DetailTag::Proficiency, "", "", 0) } },
        { "<#3I><#3t>", { tag(DetailTag::Photo), tag(DetailTag::Title) } },
        // Unknown class or letter, or no end mark: the text stays as it is.
        { "<#9 x>", { "'<#9 x>'" } },
        { "<#0:Q>y", { "'<#0:Q>y'" } },
        { "<#3J %s", { "'<#3J %s'" } },
        { "<#0 XM", { "'<#0 XM'" } },
        { "<#", { "'<#'" } },
        { "<#1", { "'<#1'" } },
        { "x<#0:", { "'x<#0:'" } },
    };
    for (const Case& c : cases) {
        const DetailTemplate t = parseDetailTemplate(QString::fromUtf8(c.text));
        EXPECT_EQ(shape(t), c.expected) << c.text;
    }
    // Each Needs flag tells the generator which extra rows a template reads: a class-1 tag sets
    // NeedsExam, class 2 NeedsProficiency, "#3J" NeedsResume and "#0:Z" NeedsPreferences.
    const DetailTemplate needs = parseDetailTemplate(u"<#1S SG> <#2 1> <#3J%s#> <#0:Z%s#>");
    EXPECT_TRUE(needs.NeedsExam);
    EXPECT_TRUE(needs.NeedsProficiency);
    EXPECT_TRUE(needs.NeedsResume);
    EXPECT_TRUE(needs.NeedsPreferences);
    // A plain field and text kept from an unknown class set none of the flags.
    const DetailTemplate none = parseDetailTemplate(u"<#0 XM><#9 S>");
    EXPECT_FALSE(none.NeedsExam || none.NeedsProficiency || none.NeedsResume || none.NeedsPreferences);
}

TEST(DetailTemplate, FormatterFillsPlacesAndNeverFails)
{
    struct Case {
        const char* pattern;
        QStringList values;
        const char* expected;
    };
    // The cases show the rules: each "%s" or "%S" takes the next value, a place without a value
    // becomes empty, spare values are dropped, "%%" gives "%", and any other "%" sequence,
    // including a trailing one, is copied as it stands.
    const Case cases[] = {
        { "<td>%s</td><td>%s</td>", { "a", "b" }, "<td>a</td><td>b</td>" },
        { "width=100% height=50%;%s", { "x" }, "width=100% height=50%;x" },
        { "%d %x %", { "v" }, "%d %x %" },
        { "100%%", {}, "100%" },
        { "%s|%s|%s", { "1" }, "1||" },
        { "%s", { "1", "2" }, "1" },
        { "%S%", { "z" }, "z%" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatPattern(QString::fromUtf8(c.pattern), c.values), QString::fromUtf8(c.expected)) << c.pattern;
    // The apostrophe becomes the numeric "&#39;" and the double quote "&quot;", so escaped text
    // can sit inside either kind of attribute quote.
    EXPECT_EQ(escapeHtml(u"<a href='x'>&\"</a>"), QStringLiteral("&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;"));
    // CRLF and a lone LF are treated alike: each ends the current kvtabledefault paragraph and
    // opens the next.
    EXPECT_EQ(escapeHtmlLines(u"a<\r\nb\nc"),
        QStringLiteral("a&lt;</p><p class=kvtabledefault>b</p><p class=kvtabledefault>c"));
}

// A track with the detail tables, templates of the test's own in a folder, and a generator.
class DetailPageTest : public ::testing::Test {
protected:
    // The feature codes A and B are the ones A1's ZYTZ "AB" expands to, and the three extra tables
    // are created empty so each test inserts only the rows it checks.
    void SetUp() override
    {
        Database& db = f.dm.UnivConn();
        db.execScript(QStringLiteral(
            "INSERT INTO TD_ZYTZDM VALUES ('A', '体育'), ('B', '艺术');"
            "CREATE TABLE T_TJXX (KSH TEXT COLLATE NOCASE, TJJLDM TEXT, ZYSXDM1 TEXT, ZYSXDM2 TEXT, NK_FYQK TEXT, "
            "  JWBSBZ TEXT, KQ_SFKC TEXT, YK_SJJCT TEXT, EB_XJ TEXT, SJ TEXT, SG DOUBLE);"
            "CREATE TABLE T_KSHKCJ (KSH TEXT COLLATE NOCASE, CJXDM TEXT, KMMC TEXT, CJ TEXT);"
            "CREATE TABLE T_KSJL (KSH TEXT COLLATE NOCASE, QSRQ DATETIME REAL, ZJRQ DATETIME REAL, JL TEXT, "
            "  RHZW TEXT, ZMR TEXT);"));
        // A1's name holds markup so every page can check escaping; major 01 with state 1 makes it
        // the pre-admitted case.
        Examinee a;
        a.ksh = QStringLiteral("A1");
        a.xm = QStringLiteral("<b>张三</b>");
        a.lqzy = QStringLiteral("01");
        a.kszt = QStringLiteral("1");
        f.add(a);
        // B2 has TDZY "0" and a ZYTJFC mark string, which the preferences test reads as an
        // examinee adjusted by the office.
        Examinee b;
        b.ksh = QStringLiteral("B2");
        b.xm = QStringLiteral("李四");
        b.tdzy = QStringLiteral("0");
        b.zytjfc = QStringLiteral("1011111111");
        f.add(b);
        // Scores, features and flags for A1 that the score, field and preference pages render;
        // KSTZ "x&y" checks escaping of field values.
        db.exec(QStringLiteral("UPDATE T_TDD SET GKCJX01 = 120, GKCJX02 = 98.5, TZCJ = 10, TDCJ = 600, CJ = 590, "
                               "KSTZ = 'x&y', ZYTZ = 'AB', DXTJ = '0' WHERE KSH = 'A1'"));
        // B2 gets a blank major and a two-line BZ joined by CR LF, the remark the remarks test
        // expects in black.
        db.exec(QStringLiteral("UPDATE T_TDD SET KSZT = '2', LQZY = '  ', BZ = '分数<低>' || char(13, 10) || '第二行' "
                               "WHERE KSH = 'B2'"));
        // The track is opened only after all rows are written, and the generator is built on the
        // opened lists, the template folder and an output folder that RemoveOutput later deletes.
        ASSERT_TRUE(f.open());
        generator = std::make_unique<DetailPageGenerator>(f.dm, &f.lists, templates.path(), out.filePath("HtmlTemp"));
    }

    // Writes the three templates in the order of kDetailTemplateNames, so pages 0, 1 and 2 take
    // bmxx, cjzyxx and tjxx; an omitted text writes an empty template, and LoadTemplates runs
    // after the writes so the generator reads the new files.
    void setTemplates(const QString& bmxx, const QString& cjzyxx = QString(), const QString& tjxx = QString())
    {
        const QString texts[3] = { bmxx, cjzyxx, tjxx };
        for (int i = 0; i < 3; ++i) {
            QFile file(templates.filePath(kDetailTemplateNames[i]));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(detailPageBytes(texts[i]));
        }
        generator->LoadTemplates();
    }

    // Renders one page as text: withItem false or an unknown KSH leaves KsItem null, so the page
    // is built from the T_TDD row alone, and a leading U+FEFF is dropped so results compare from
    // the template's first character.
    QString render(const char* ksh, int page = 0, const QString& remark = QString(), bool withItem = true)
    {
        DetailPageRequest r;
        r.Ksh = QString::fromLatin1(ksh);
        const int id = f.lists.GetKsId(r.Ksh);
        r.KsItem = withItem && id >= 0 ? &f.lists.KsTable[size_t(id)] : nullptr;
        r.Remark = remark;
        QString text = generator->Render(page, r, QStringLiteral("page.htm"));
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text;
    }

    TrackFixture f;
    QTemporaryDir templates;
    QTemporaryDir out;
    std::unique_ptr<DetailPageGenerator> generator;
};

TEST_F(DetailPageTest, FieldsAreEscapedAndRenderedByTheirCatalogueType)
{
    setTemplates(QStringLiteral("[<#0 XM>][<#0 NOSUCH>][<#0 XBDM>][<#0 ZYZYTJ>][<#0:T>][<#0 DQTDDW>]"
                                "[<#0:D XBDM#TD_XBDM>][<#0:S 0>/<#0:S 1>/<#0:Y>][<#2 1>][<#2 0>]"));
    // With the list entry, DQTDDW shows code and name ("001 本部") and the state tags spell out
    // pre-admission; the unknown field NOSUCH is written as its own name and both proficiency tags
    // stay empty.
    EXPECT_EQ(render("A1"),
        QStringLiteral("[&lt;b&gt;张三&lt;/b&gt;][NOSUCH][1 男][1 是][x&amp;y][001 本部][1 男]"
                       "[预录取/预录专业/01 计算机科学与技术][][]"));
    // Without the examinee's entry in the lists the row speaks: LQZY and the unit codes.
    EXPECT_EQ(render("A1", 0, QString(), false),
        QStringLiteral("[&lt;b&gt;张三&lt;/b&gt;][NOSUCH][1 男][1 是][x&amp;y][001][1 男]"
                       "[预录取/预录专业/01][][]"));
}

// A remark passed in the request is shown in red; without one the BZ column of T_TDD is shown in
// black, both escaped and split into paragraphs at line ends.
TEST_F(DetailPageTest, RemarksAreEscapedAndColouredByTheirSource)
{
    setTemplates(QStringLiteral("<#0:B>"));
    const QString given = render("A1", 0, QStringLiteral("<i>请\r\n复核</i>"));
    EXPECT_TRUE(given.contains(QStringLiteral("color:red'>")));
    EXPECT_TRUE(given.contains(QStringLiteral("&lt;i&gt;请</p><p class=kvtabledefault>复核&lt;/i&gt;")));
    const QString returned = render("B2");
    EXPECT_TRUE(returned.contains(QStringLiteral("color:black'>")));
    EXPECT_TRUE(returned.contains(QStringLiteral("分数&lt;低&gt;</p><p class=kvtabledefault>第二行")));
    // A pre-admitted examinee whose features do not fit the major.
    f.ks("A1").ZyHg = false;
    // ZyHg false adds the mismatch notice for this pre-admitted examinee.
    EXPECT_TRUE(render("A1").contains(QStringLiteral(">考生的特征与专业该专业录取要求不符</p>")));
}

// Résumé lines come last first, escaped; the office names the place JL and the post RHZW,
// and folders imported from older deliveries hold them as XXDW and ZW.
TEST_F(DetailPageTest, ResumeLinesLastFirstUnderEitherColumnNames)
{
    // The "#3J" pattern is repeated once per résumé row; with no rows one filler row is written,
    // with "(空)" in the third place.
    setTemplates(QStringLiteral("<#3J[%s|%s|%s|%s|%s]#>"));
    EXPECT_EQ(render("A1"), QStringLiteral("[||(空)||]"));
    Database& db = f.dm.UnivConn();
    // The dates are stored as numbers; the expected text shows 40057 as 2009-09-01, 40787 as
    // 2011-09-01 and 41883 as 2014-09-01, and the later row comes first.
    const char* const rows = "INSERT INTO T_KSJL VALUES ('A1', 40057, 40787, '某<小学>', '学生', '王五'), "
                             "('A1', 40787, 41883, '某中学', '班干部', '赵六');";
    db.execScript(QString::fromUtf8(rows));
    const QString expected = QStringLiteral("[2011-09-01|2014-09-01|某中学|班干部|赵六]"
                                            "[2009-09-01|2011-09-01|某&lt;小学&gt;|学生|王五]");
    EXPECT_EQ(render("A1"), expected);
    // Recreating the table with XXDW and ZW in place of JL and RHZW, then inserting the same rows,
    // must give the same page.
    db.execScript(QStringLiteral("DROP TABLE T_KSJL;"
                                 "CREATE TABLE T_KSJL (KSH TEXT COLLATE NOCASE, QSRQ DATETIME REAL, "
                                 "  ZJRQ DATETIME REAL, XXDW TEXT, ZW TEXT, ZMR TEXT);"));
    db.execScript(QString::fromUtf8(rows));
    EXPECT_EQ(render("A1"), expected);
}

TEST_F(DetailPageTest, ScoresComeInPairsCompletedWithBlanks)
{
    // The pattern holds two name-value pairs and repeats until every pair is used: five pairs at
    // two per repetition give three repetitions, and the one missing pair is filled with single
    // spaces, hence ", = ".
    setTemplates(QString(), QStringLiteral("<#0:C(%s=%s,%s=%s)#>"));
    // 总分, 特征成绩, 投档成绩 and two score items: five pairs, the last completed.
    EXPECT_EQ(render("A1", 1), QStringLiteral("(总分=590,特征成绩=10)(投档成绩=600,01 语文=120)(02 数学=98.5, = )"));
}

TEST_F(DetailPageTest, PreferencesFromTheOwnRowOrFromAllPreferences)
{
    // The first "#0:Z" pattern wraps every line of the preference text; with no T_QBZYK yet, A1's
    // own T_TDD row supplies its one preference.
    setTemplates(QString(), QStringLiteral("<#0:Z[%s]##{%s}#>"));
    const QString own = render("A1", 1);
    EXPECT_TRUE(own.startsWith(QStringLiteral("[1 本科一批][　　第 1 志愿 (5 理工，1 非定向) ")));
    EXPECT_TRUE(own.contains(QStringLiteral("[　　　　001-01    计算机科学与技术]")));
    EXPECT_TRUE(own.contains(QStringLiteral("[　　　　特征: A体育 B艺术 ]")));
    EXPECT_TRUE(own.endsWith(QStringLiteral("[　　　　允许专业调剂　　不允许定向调剂]")));

    // Adjusted by the office: only the categories marked "1", never past the category list.
    const QString adjusted = render("B2", 1);
    // B2's marks "1011111111" skip category 2 because its mark is "0", and marks past the end of
    // the category list add nothing.
    EXPECT_TRUE(adjusted.startsWith(QStringLiteral("[该考生是由招办调剂到你校的，服从下列专业类别: 1 工学  3 理学  ]")))
        << adjusted.toStdString();

    // Once T_QBZYK exists in the shared database with rows for A1, one block per row is written,
    // with school and major names escaped, blank major codes left out, ZYZYTJ "0" as 不允许专业调剂 and
    // DXTJ "1" as 允许定向调剂.
    f.dm.WithUnivShare([](Database& share) {
        share.exec(joinStatement(createAllPreferencesTableLines()));
        share.exec(QStringLiteral("INSERT INTO T_QBZYK (KSH, PCDM, KLDM, JHXZDM, ZYH, TDDW, YXDH, YXMC, ZYDH1, ZYMC1, "
                                  "ZYDH2, ZYMC2, ZYDH3, ZYDH4, ZYDH5, ZYDH6, ZYTZ, ZYZYTJ, DXTJ) VALUES "
                                  "('A1', '1', '5', '1', '1', '001', '1001', '某<大学>', '01', 'x<y', '  ', '', "
                                  "'  ', '  ', '  ', '  ', '', '0', '1'),"
                                  "('A1', '2', '5', '1', '2', '007', '2002', '别校', '03', '化学', '  ', '', "
                                  "'  ', '  ', '  ', '  ', '', '1', '1')"));
    });
    EXPECT_EQ(render("A1", 1),
        QStringLiteral("[1 本科一批][　　第 1 志愿 (5 理工，1 非定向) 1001 某&lt;大学&gt;][　　　　001-01    x&lt;y]"
                       "[　　　　特征: ][　　　　不允许专业调剂　　允许定向调剂]"
                       "[2 本科二批][　　第 2 志愿 (5 理工，1 非定向) 2002 别校][　　　　007-03    化学]"
                       "[　　　　特征: ][　　　　允许专业调剂　　允许定向调剂]"));
}

TEST_F(DetailPageTest, ExaminationPageReadsItsRowAndFailsWithoutIt)
{
    setTemplates(QString(), QString(),
        QStringLiteral("[<#1F>][<#1J>][<#1K>][<#1P>][<#1X>][<#1Y SJ>][<#1R TJJLDM>]"
                       "[<#1S SG>][<#1S NOSUCH>]<#1Z(%s|%s)#>"));
    DetailPageRequest r;
    r.Ksh = QStringLiteral("A1");
    // Page 2 needs the examinee's T_TJXX row; without it Render throws DetailPageError instead of
    // giving a page.
    try {
        generator->Render(2, r);
        FAIL() << "no examination row";
    } catch (const DetailPageError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("t_tjxx中找不到该考生"));
    }
    // Values in column order: KSH, TJJLDM, ZYSXDM1, ZYSXDM2, NK_FYQK, JWBSBZ, KQ_SFKC, YK_SJJCT,
    // EB_XJ, SJ, SG.
    f.dm.UnivConn().exec(QStringLiteral("INSERT INTO T_TJXX VALUES ('A1', '2', 'B', '  ', '2', '0', '1', '1', '0', "
                                        "'2', 171.5)"));
    const QString page = render("A1", 2);
    // Each class-1 tag shows code and name, SG is printed as 171.5, and an unknown field on this
    // page is empty rather than written as its name as on page 0.
    EXPECT_TRUE(page.startsWith(QStringLiteral("[2 中][0 有][1 否][1 ") + kColourVisionChart
        + QStringLiteral("][0 迟钝][2 其他][2 专业受限][171.5][]")))
        << page.toStdString();
    // The Z pattern ends the page with the major pair, its missing half filled with a space.
    EXPECT_TRUE(page.endsWith(QStringLiteral("(001-01 计算机科学与技术| )"))) << page.toStdString();
}

TEST_F(DetailPageTest, MissingRowFailsAndPagesReplaceEachOther)
{
    setTemplates(QStringLiteral("<html><body><#0 XM></body></html>"));
    DetailPageRequest r;
    r.Ksh = QStringLiteral("NOBODY");
    // Both a KSH with no T_TDD row and one holding "../" make Generate throw DetailPageError.
    try {
        generator->Generate(0, r);
        FAIL() << "no examinee row";
    } catch (const DetailPageError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("T_TDD中找不到该考生"));
    }
    r.Ksh = QStringLiteral("../x");
    EXPECT_THROW(generator->Generate(0, r), DetailPageError);

    // The appendix callback gets the page number and KSH, and its text lands just before </body>,
    // as the file contents below show.
    generator->setAppendix(
        [](int page, const QString& ksh) { return QStringLiteral("<p>history %1 %2</p>").arg(page).arg(ksh); });
    r.Ksh = QStringLiteral("B2");
    // Two runs for the same examinee give two file names; after the second run the first file is
    // gone, and the name starts with the KSH and the template name bmxx.
    const QString first = generator->Generate(0, r);
    const QString second = generator->Generate(0, r);
    EXPECT_NE(first, second);
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_TRUE(QFileInfo(second).fileName().startsWith(QStringLiteral("B2_bmxx_")));
    QFile file(second);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Files are written as UTF-16 little endian with a byte order mark: FF FE, then "<" as 3C 00.
    EXPECT_EQ(bytes.left(4), QByteArray("\xFF\xFE<\0", 4));
    // detailTemplateText decodes the bytes and keeps the mark as U+FEFF.
    EXPECT_EQ(detailTemplateText(bytes), QStringLiteral("\uFEFF<html><body>李四<p>history 0 B2</p></body></html>"));
    // RemoveOutput deletes the whole HtmlTemp folder, not just the last file.
    generator->RemoveOutput();
    EXPECT_FALSE(QDir(out.filePath("HtmlTemp")).exists());
}

TEST_F(DetailPageTest, ShippedTemplatesUseEveryTagAndRender)
{
    // Rebuilt on the shipped templates in programDir, so the check covers the delivered files
    // rather than the test's own.
    generator = std::make_unique<DetailPageGenerator>(f.dm, &f.lists, programDir(), out.filePath("HtmlTemp"));
    generator->LoadTemplates();
    std::set<int> used;
    for (int page = 0; page < 3; ++page)
        for (const TDNHtmlItem& item : generator->Template(page).Items)
            used.insert(int(item.Tag));
    // The loop takes Literal and Title as the lowest and highest tag values and expects each value
    // between them to occur on some page.
    for (int tag = int(DetailTag::Literal); tag <= int(DetailTag::Title); ++tag)
        EXPECT_TRUE(used.count(tag)) << "tag " << tag << " unused";
    // A T_TJXX row lets page 2 render instead of throwing.
    f.dm.UnivConn().exec(QStringLiteral("INSERT INTO T_TJXX (KSH, TJJLDM) VALUES ('A1', '1')"));
    for (int page = 0; page < 3; ++page) {
        const QString text = render("A1", page);
        EXPECT_TRUE(text.contains(QStringLiteral("&lt;b&gt;张三&lt;/b&gt;"))) << page;
        // No "<#" in the output means every tag in the shipped templates was parsed, none kept as
        // text.
        EXPECT_FALSE(text.contains(QStringLiteral("<#"))) << page;
    }
}

} // namespace
} // namespace zelmar::testing
