// The admission notices and address labels: the values of the admitted examinees, the blocks
// of the template filled copy after copy (a last copy in part), values holding tag text or
// markup filled once and as text, the page breaks of "新建一页" and "在本页", and the files
// read back: the ODT through its content.xml, the PDF with pdftotext. A file that cannot be
// written leaves nothing at its target.
#include "common/states.h"
#include "common/zip_archive.h"
#include "reports/admission_notices.h"
#include "track_fixture.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Creates one QGuiApplication for the whole test binary on the first call, because Qt's font and
// painting code needs one. argc and argv are static because Qt requires them to stay valid for the
// application's whole lifetime.
void ensureGui()
{
    static int argc = 1;
    static char name[] = "reports_notices_test";
    static char* argv[] = { name, nullptr };
    // If some other test already made an application, none is created. The one made here is never
    // deleted and lives until the process ends.
    static QGuiApplication* app = QGuiApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
    (void)app;
}

// Each row holds name, major and examinee number, in the order the merge fills XM, LQZY and KSH.
// For example, count 2 gives {名1,专业1,K1} and {名2,专业2,K2}; the suffix counts from 1, not 0.
std::vector<QStringList> numbered(int count)
{
    std::vector<QStringList> rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back(
            { QStringLiteral("名%1").arg(i), QStringLiteral("专业%1").arg(i), QStringLiteral("K%1").arg(i) });
    return rows;
}

// Paragraph texts of a document, and the indexes of those that start a page.
struct Paragraphs {
    QStringList texts;
    std::vector<int> pageStarts;
};
Paragraphs paragraphs(const QTextDocument& doc)
{
    Paragraphs p;
    // Blocks are visited in document order, so the indexes in pageStarts refer to positions in
    // texts.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        // pageBreakPolicy is a set of flags, so the bit is tested with & rather than ==. The index
        // pushed is the size before appending, which is the index this block is about to get.
        if (b.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore)
            p.pageStarts.push_back(int(p.texts.size()));
        p.texts << b.text();
    }
    return p;
}

QString odtContent(const QString& odt)
{
    // The unpacked files live only as long as dir, which removes them when the function returns.
    QTemporaryDir dir;
    // Failures return a marker string instead of throwing, so a broken file shows up as readable
    // text in a failed comparison.
    if (UnzipArchive(odt, dir.path(), QString(), 0) != kZipOk)
        return QStringLiteral("<not a zip>");
    QFile f(dir.filePath(QStringLiteral("content.xml")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<no content.xml>");
}

// The paragraphs of an ODT's content.xml as a document holds them: <text:s/> as blanks, tabs
// and line breaks as their characters, a page started by a paragraph style breaking before.
Paragraphs odtParagraphs(const QString& odt)
{
    Paragraphs p;
    QXmlStreamReader xml(odtContent(odt));
    // breaking collects the names of paragraph styles that start a page. style remembers the
    // style:style element last opened, so the paragraph-properties nested inside it are credited
    // to that name. This works because the styles are read before the text:p elements that use
    // them.
    QSet<QString> breaking;
    QString style;
    int spans = 0; // text outside spans is only the writer's indentation
    while (!xml.atEnd()) {
        xml.readNext();
        const QStringView name = xml.qualifiedName();
        // Only start and end tags move the counter; character tokens leave it as it is, so spans
        // stays at zero between paragraphs.
        if (name == u"text:span")
            spans += xml.isStartElement() ? 1 : xml.isEndElement() ? -1 : 0;
        if (xml.isStartElement() && name == u"style:style")
            style = xml.attributes().value(QLatin1String("style:name")).toString();
        else if (xml.isStartElement() && name == u"style:paragraph-properties"
            && xml.attributes().value(QLatin1String("fo:break-before")) == u"page")
            breaking.insert(style);
        else if (xml.isStartElement() && name == u"text:p") {
            // A paragraph starts a page when its style name is one of those gathered above. Its
            // index is taken before its empty entry is appended.
            if (breaking.contains(xml.attributes().value(QLatin1String("text:style-name")).toString()))
                p.pageStarts.push_back(int(p.texts.size()));
            // All later blanks, tabs, line breaks and span text are appended to this last entry
            // until the next text:p.
            p.texts << QString();
        } else if (xml.isStartElement() && name == u"text:s")
            p.texts.last()
                += QString(qMax(1, xml.attributes().value(QLatin1String("text:c")).toInt()), QLatin1Char(' '));
        else if (xml.isStartElement() && name == u"text:tab")
            p.texts.last() += QLatin1Char('\t');
        else if (xml.isStartElement() && name == u"text:line-break")
            p.texts.last() += QChar::LineSeparator;
        else if (xml.isCharacters() && spans > 0)
            p.texts.last() += xml.text();
    }
    // On a parse error the paragraphs gathered so far are dropped in favour of one marker entry,
    // so the comparison of texts fails with the reader's message.
    if (xml.hasError())
        p.texts = QStringList { QStringLiteral("<bad XML: %1>").arg(xml.errorString()) };
    return p;
}

QStringList pdfPages(const QString& path)
{
    QProcess p;
    // The "-" argument sends the text to standard output. A missing program or a run longer than
    // 60 seconds makes waitForFinished return false.
    p.start(QStringLiteral("pdftotext"), { path, QStringLiteral("-") });
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return { QStringLiteral("<pdftotext failed>") };
    // pdftotext ends every page with a form feed, so splitting leaves one empty piece after the
    // last page. For example, "A\fB\f" gives [A, B, ""], which the next step trims to [A, B].
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

} // namespace

TEST(Notices, FillsOneBlockPerExamineeCopyAfterCopy)
{
    ensureGui();
    QTextDocument marked;
    // Three blocks whose name tags differ only in letter case. Marking must find all three.
    marked.setPlainText(QStringLiteral("<#XM>:<#LQZY>/<#KSH>\n<#xm>:<#lqzy>/<#ksh>\n<#Xm>:<#LQZY>/<#KSH>"));
    ASSERT_EQ(markNoticeBlocks(marked), 3);
    // Marking rewrites each block's name tag to <XM> whatever its case, and leaves every other tag
    // as written.
    EXPECT_EQ(marked.toPlainText(), QStringLiteral("<XM>:<#LQZY>/<#KSH>\n<XM>:<#lqzy>/<#ksh>\n<XM>:<#LQZY>/<#KSH>"));
    struct Case {
        NoticePaging paging;
        QStringList texts;
        std::vector<int> pageStarts;
    };
    // Seven rows over three blocks make three copies. The third copy fills only its first block,
    // so its other two keep the marked template's text. NewPage starts copies two and three at
    // paragraphs 3 and 6. SamePage puts no page break in and separates the copies with an empty
    // paragraph instead.
    const Case cases[] = {
        { NoticePaging::NewPage,
            { "名1:专业1/K1", "名2:专业2/K2", "名3:专业3/K3", "名4:专业4/K4", "名5:专业5/K5", "名6:专业6/K6",
                "名7:专业7/K7", "<XM>:<#lqzy>/<#ksh>", "<XM>:<#LQZY>/<#KSH>" },
            { 3, 6 } },
        { NoticePaging::SamePage,
            { "名1:专业1/K1", "名2:专业2/K2", "名3:专业3/K3", "", "名4:专业4/K4", "名5:专业5/K5", "名6:专业6/K6", "",
                "名7:专业7/K7", "<XM>:<#lqzy>/<#ksh>", "<XM>:<#LQZY>/<#KSH>" },
            {} },
    };
    for (const Case& c : cases) {
        QTextDocument out;
        // The copies come from rounding 7 examinees over 3 blocks upwards: 7 / 3 rounds up to 3.
        const NoticeMergeOutcome outcome = mergeNotices(marked, NoticeKind::Notice, c.paging, numbered(7), out);
        EXPECT_EQ(outcome.examinees, 7);
        EXPECT_EQ(outcome.copies, 3);
        const Paragraphs p = paragraphs(out);
        EXPECT_EQ(p.texts, c.texts);
        EXPECT_EQ(p.pageStarts, c.pageStarts);
    }
}

TEST(Notices, ValuesGoInOnceAndAsText)
{
    ensureGui();
    QTextDocument marked;
    marked.setHtml(QStringLiteral("<p align=\"center\"><b>录取通知书</b></p><p>&lt;#KSH&gt; &lt;#XM&gt;同学：</p>"
                                  "<p>录取到&lt;#LQZY&gt;专业。</p>"));
    // The whole template forms one block, so each examinee gets a copy of all three paragraphs.
    ASSERT_EQ(markNoticeBlocks(marked), 1);
    // A name holding tag text and markup; a major with a line break.
    const std::vector<QStringList> rows = { { "<#KSH>&<b>x</b>", "数学\n应用", "K1" }, { "<XM>", "英语", "K2" } };
    QTextDocument out;
    mergeNotices(marked, NoticeKind::Notice, NoticePaging::NewPage, rows, out);
    const Paragraphs p = paragraphs(out);
    EXPECT_EQ(p.texts,
        (QStringList { "录取通知书", "K1 <#KSH>&<b>x</b>同学：", "录取到数学 应用专业。", "录取通知书", "K2 <XM>同学：",
            "录取到英语专业。" }));
    // The second copy begins at paragraph 3 and is the only one that starts a page.
    EXPECT_EQ(p.pageStarts, std::vector<int> { 3 });
    // Every copy keeps the template's paragraph formats, its first one included.
    EXPECT_EQ(out.findBlockByNumber(3).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // The bold can sit in the block's own character format or in its first fragment, so either
    // place passes.
    EXPECT_TRUE(out.findBlockByNumber(3).charFormat().fontWeight() >= QFont::Bold
        || out.findBlockByNumber(3).begin().fragment().charFormat().fontWeight() >= QFont::Bold);

    QTemporaryDir dir;
    const QString odt = dir.filePath(QStringLiteral("notices.odt"));
    writeNoticesOdt(out, odt);
    const QString xml = odtContent(odt);
    // The value reaches content.xml escaped as character data, which shows it was written as text.
    EXPECT_TRUE(xml.contains(QStringLiteral("&lt;#KSH&gt;&amp;&lt;b&gt;x&lt;/b&gt;"))) << qPrintable(xml.left(4000));
    EXPECT_TRUE(xml.contains(QStringLiteral("fo:break-before=\"page\""))) << qPrintable(xml.left(4000));
    // No literal <b> appears, so the markup in the value was not turned into an element.
    EXPECT_FALSE(xml.contains(QStringLiteral("<b>")));
}

TEST(Notices, StreamedOdtHoldsTheParagraphsOfTheMergedDocument)
{
    ensureGui();
    struct Case {
        const char* name;
        bool html;
        const char* templateText;
        // Plain and formatted templates use the tricky rows. The table case uses numbered rows.
        bool blanks; // values with runs of blanks (QTextDocumentWriter keeps them as they are)
    };
    const Case cases[] = {
        { "plain, two blocks", false, " <#XM>:\t<#LQZY>  /<#KSH>\n\n<#XM>  <#KSH>", true },
        { "formatted", true,
            "<p align=\"center\" style=\"font-size:20pt\"><b>录取通知书</b></p><p style=\"text-indent:24pt\">"
            "&lt;#KSH&gt; <i>&lt;#XM&gt;</i>同学：<br>录取到&lt;#LQZY&gt;专业。</p>",
            true },
        { "a table (written whole)", true,
            "<p>通知</p><table><tr><td>&lt;#XM&gt;</td><td>&lt;#KSH&gt;</td></tr></table><p>完</p>", false },
    };
    // Values with runs of blanks, leading blanks, tag text and markup.
    std::vector<QStringList> tricky = numbered(5);
    // The first row gets leading, trailing and doubled blanks, tag text with markup, and a number
    // containing a blank. These test that the streamed file keeps blanks the way the merged
    // document does.
    tricky[0] = { QStringLiteral("  甲  乙 "), QStringLiteral("<#KSH>&<b>"), QStringLiteral("K 1") };
    QTemporaryDir dir;
    const QString odt = dir.filePath(QStringLiteral("notices.odt"));
    for (const Case& c : cases) {
        for (const NoticePaging paging : { NoticePaging::NewPage, NoticePaging::SamePage }) {
            // Failures are labelled with the case name and the paging, since one file path is
            // reused by all six runs.
            SCOPED_TRACE(std::string(c.name) + (paging == NoticePaging::NewPage ? " new page" : " same page"));
            QTextDocument marked;
            if (c.html)
                marked.setHtml(QString::fromUtf8(c.templateText));
            else
                marked.setPlainText(QString::fromUtf8(c.templateText));
            ASSERT_GT(markNoticeBlocks(marked), 0);
            const std::vector<QStringList> rows = c.blanks ? tricky : numbered(5);
            QTextDocument whole;
            const NoticeMergeOutcome merged = mergeNotices(marked, NoticeKind::Notice, paging, rows, whole);
            // The streamed writer builds the file without a merged document. It must report the
            // same counts and yield the same paragraphs and page starts as merging in memory.
            const NoticeMergeOutcome streamed = writeMergedNoticesOdt(marked, NoticeKind::Notice, paging, rows, odt);
            EXPECT_EQ(streamed.examinees, merged.examinees);
            EXPECT_EQ(streamed.copies, merged.copies);
            const Paragraphs expected = paragraphs(whole);
            const Paragraphs written = odtParagraphs(odt);
            EXPECT_EQ(written.texts, expected.texts);
            EXPECT_EQ(written.pageStarts, expected.pageStarts);
            // Readers know the package by "mimetype", stored first and uncompressed.
            QFile file(odt);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // The first 30 bytes are the fixed part of a ZIP local file header, and the entry name
            // follows at offset 30. With no extra field and no compression, the 39 bytes of the
            // media type start right after the 8-byte name, at offset 38.
            const QByteArray head = file.read(80);
            EXPECT_EQ(head.mid(30, 8), QByteArray("mimetype"));
            EXPECT_EQ(head.mid(38, 39), QByteArray("application/vnd.oasis.opendocument.text"));
            // Hidden files are listed too, so a leftover temporary file of any name would make
            // this fail. Only the target may remain.
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "notices.odt" });
        }
    }
}

TEST(Notices, ReadsTheAdmittedExamineesOfTheTrack)
{
    ensureGui();
    TrackFixture t;
    // add fills number, name, state text, unit and major. Every other field keeps its Examinee
    // default.
    const auto add = [&](const char* ksh, const char* xm, const QString& kszt, const char* dqtddw, const char* lqzy) {
        Examinee e;
        e.ksh = QString::fromUtf8(ksh);
        e.xm = QString::fromUtf8(xm);
        e.kszt = kszt;
        e.dqtddw = QString::fromUtf8(dqtddw);
        e.lqzy = QString::fromUtf8(lqzy);
        t.add(e);
    };
    // K2 is only pre-admitted and must be left out. The others are added out of number order to
    // show that the result is sorted.
    const QString admitted = text(ExamineeState::Admitted);
    add("K3", "丙", admitted, "002", "01");
    add("K1", "甲", admitted, "001", "02");
    add("K2", "乙", text(ExamineeState::PreAdmitted), "001", "01");
    add("K4", "丁", admitted, "001", "09"); // a major the plan does not hold
    Database& db = t.dm.UnivConn();
    // The address fields are set straight in the table, since add fills none of them. K3's empty
    // recipient tests the label built without one.
    db.exec(QStringLiteral("UPDATE T_TDD SET SJR = '王父', JTDZ = '某市某路1号', YZBM = '100001' WHERE KSH = 'K1'"));
    db.exec(QStringLiteral("UPDATE T_TDD SET SJR = '', JTDZ = '某县', YZBM = '200002' WHERE KSH = 'K3'"));
    const auto notices = admittedForNotices(db, NoticeKind::Notice, "1", "5", "1");
    // Major codes are shown as names from the unit's plan. K4's code "09" has no entry and gives
    // an empty major.
    EXPECT_EQ(notices,
        (std::vector<QStringList> { { "甲", "数学与应用数学", "K1" }, { "丙", "英语", "K3" }, { "丁", "", "K4" } }));
    const auto addresses = admittedForNotices(db, NoticeKind::Address, "1", "5", "1");
    ASSERT_EQ(addresses.size(), 3u);
    // The recipient label joins the recipient with the examinee's name. An empty recipient leaves
    // only the parenthesised part, as K3's row shows.
    EXPECT_EQ(addresses[0], (QStringList { "王父(转甲)", "某市某路1号", "100001", "K1" }));
    EXPECT_EQ(addresses[1], (QStringList { "(转丙)", "某县", "200002", "K3" }));
    // With the last scope argument changed to "2", no examinee matches.
    EXPECT_TRUE(admittedForNotices(db, NoticeKind::Notice, "1", "5", "2").empty());
}

TEST(Notices, RefusesATemplateWithoutBlocks)
{
    ensureGui();
    QTextDocument marked;
    // The XM here lacks the <# marker, so no block starts and marking counts zero.
    marked.setPlainText(QStringLiteral("<#KSH> <#LQZY> XM"));
    EXPECT_EQ(markNoticeBlocks(marked), 0);
    QTextDocument out;
    // FAIL is reached only if mergeNotices returns normally.
    try {
        mergeNotices(marked, NoticeKind::Notice, NoticePaging::NewPage, numbered(2), out);
        FAIL() << "no block";
    } catch (const NoticeError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), kNoNoticeBlocks);
    }
}

TEST(Notices, WritesPagesOfPdfAndLeavesNothingOnFailure)
{
    ensureGui();
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    QTextDocument marked;
    // Four lines form two blocks. Five rows therefore need three copies: three pages with NewPage,
    // and one page with SamePage.
    marked.setPlainText(QStringLiteral("Notice <#KSH>\n<#XM>\nNotice <#KSH>\n<#XM>"));
    ASSERT_EQ(markNoticeBlocks(marked), 2);
    QTemporaryDir dir;
    struct Case {
        NoticePaging paging;
        int pages;
    };
    // Both cases write to the same path, so the second run overwrites the first file.
    for (const Case c : { Case { NoticePaging::NewPage, 3 }, Case { NoticePaging::SamePage, 1 } }) {
        const QString pdf = dir.filePath(QStringLiteral("notices.pdf"));
        const NoticeMergeOutcome outcome
            = writeMergedNoticesPdf(marked, NoticeKind::Notice, c.paging, numbered(5), pdf);
        EXPECT_EQ(outcome.examinees, 5);
        const QStringList pages = pdfPages(pdf);
        ASSERT_EQ(pages.size(), c.pages) << qPrintable(pages.join(QStringLiteral("|")));
        EXPECT_TRUE(pages.first().contains(QStringLiteral("Notice K1"))) << qPrintable(pages.join("|"));
        EXPECT_TRUE(pages.last().contains(QStringLiteral("Notice K5")));
        // Exactly five matches are expected. The last copy's unfilled second block still shows
        // "Notice <#KSH>", which does not match "Notice K".
        EXPECT_EQ(pages.join(QString()).count(QStringLiteral("Notice K")), 5);
    }
    // A folder that does not exist: an error, no file.
    const QString missing = dir.filePath(QStringLiteral("none/notices.pdf"));
    EXPECT_THROW(
        writeMergedNoticesPdf(marked, NoticeKind::Notice, NoticePaging::NewPage, numbered(1), missing), NoticeError);
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("x"));
    EXPECT_THROW(writeNoticesOdt(doc, dir.filePath(QStringLiteral("none/notices.odt"))), NoticeError);
    EXPECT_FALSE(QFile::exists(missing));
    // Only the PDF from the loop remains in the folder, so the failed PDF and ODT writes left no
    // file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "notices.pdf" });
}

TEST(Notices, TemplatesAreSavedAndReopened)
{
    ensureGui();
    QTemporaryDir dir;
    QTextDocument doc;
    doc.setHtml(QStringLiteral("<p><b>录取</b> &lt;#XM&gt;</p><p>&lt;#KSH&gt;</p>"));
    const QString file = dir.filePath(QStringLiteral("notice.html"));
    // The document is saved to a file whose name ends in .html and then reloaded. The plain text
    // and its one block must both survive the round trip.
    saveNoticeTemplate(doc, file);
    QTextDocument again;
    loadNoticeTemplate(file, again);
    EXPECT_EQ(again.toPlainText(), doc.toPlainText());
    EXPECT_EQ(markNoticeBlocks(again), 1);
    const QString text = dir.filePath(QStringLiteral("notice.txt"));
    QFile plain(text);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("<b><#XM></b>\n");
    plain.close();
    // Here the tags and markup of the .txt file come back as characters rather than being read as
    // HTML, so the bold markup stays visible.
    loadNoticeTemplate(text, again);
    EXPECT_EQ(again.toPlainText(), QStringLiteral("<b><#XM></b>\n"));
    EXPECT_THROW(loadNoticeTemplate(dir.filePath(QStringLiteral("missing.html")), again), NoticeError);
}
