#include "reports/admission_notices.h"

#include "common/database.h"
#include "common/states.h"
#include "reports/notice_file.h"
#include "reports/notices_odt.h"
#include "reports/report_renderer.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextDocumentWriter>

#include <algorithm>
#include <memory>

namespace zelmar {

namespace {

const QString kBlockTag = QStringLiteral("<#XM>");
const QString kMarkedBlockTag = QStringLiteral("<XM>");

// Where one tag stands, relative to the start of a copy.
struct TagPlace {
    int tag = 0; // index into noticeTags
    int offset = 0;
    int length = 0;
};

// Control characters would break the block structure of the copy (or be invisible): blanks.
QString plainValue(QString value)
{
    for (QChar& c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char(' ');
    }
    return value;
}

// Every occurrence of the tags in [from, to) of `doc`, by position (relative to `from`).
std::vector<TagPlace> findTags(const QTextDocument& doc, const QStringList& tags, int from, int to)
{
    std::vector<TagPlace> places;
    for (int t = 0; t < tags.size(); ++t) {
        int at = from;
        for (;;) {
            const QTextCursor found = doc.find(tags[t], at);
            if (found.isNull() || found.selectionEnd() > to)
                break;
            places.push_back({ t, found.selectionStart() - from, int(tags[t].size()) });
            at = found.selectionEnd();
        }
    }
    std::sort(places.begin(), places.end(), [](const TagPlace& a, const TagPlace& b) { return a.offset < b.offset; });
    return places;
}

// Whether the tags stand at the expected places of a copy starting at `start`.
bool tagsStandAt(const QTextDocument& doc, const QStringList& tags, const std::vector<TagPlace>& places, int start)
{
    for (const TagPlace& p : places) {
        const QString& tag = tags[p.tag];
        for (int i = 0; i < p.length; ++i) {
            if (doc.characterAt(start + p.offset + i).toCaseFolded() != tag.at(i).toCaseFolded())
                return false;
        }
    }
    return true;
}

// Appends copies of a marked template to a document and fills their blocks.
class NoticeMerger {
public:
    NoticeMerger(const QTextDocument& marked, NoticeKind kind)
        : m_tags(noticeTags(kind))
        , m_copy(QTextDocumentFragment(&marked))
        , m_firstFormat(marked.begin().blockFormat())
    {
        QTextDocument probe;
        probe.setUndoRedoEnabled(false);
        QTextCursor(&probe).insertFragment(m_copy);
        m_places = findTags(probe, m_tags, 0, probe.characterCount());
        for (const TagPlace& p : m_places)
            m_blocks += p.tag == 0 ? 1 : 0;
        if (m_blocks == 0)
            throw NoticeError(kNoNoticeBlocks);
    }
    int blocks() const { return m_blocks; }

    // Appends one copy at the end of `doc` filled with `count` rows from `first`.
    void appendCopy(QTextDocument& doc, const QStringList* first, int count, bool newPage, bool separated)
    {
        QTextCursor cursor(&doc);
        cursor.movePosition(QTextCursor::End);
        if (separated) {
            if (!newPage)
                cursor.insertBlock(); // an empty paragraph between copies on one page
            cursor.insertBlock();
        }
        const int start = cursor.position();
        cursor.insertFragment(m_copy);
        const int end = cursor.position();
        // The copy's first paragraph keeps the template's format, not the one of the paragraph
        // it was inserted into; with "新建一页" it starts a page.
        QTextBlockFormat format = m_firstFormat;
        if (newPage)
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(doc.findBlock(start)).setBlockFormat(format);
        // A template whose copies do not keep their positions (frames, tables) is searched anew.
        if (tagsStandAt(doc, m_tags, m_places, start))
            fill(doc, m_places, start, first, count);
        else
            fill(doc, findTags(doc, m_tags, start, end), start, first, count);
    }

private:
    // The k-th occurrence of each tag takes row k; filled from the end so places stay valid.
    void fill(QTextDocument& doc, const std::vector<TagPlace>& places, int start, const QStringList* rows, int count)
    {
        std::vector<int> seen(size_t(m_tags.size()), 0);
        std::vector<std::pair<const TagPlace*, const QString*>> edits;
        edits.reserve(places.size());
        for (const TagPlace& p : places) {
            const int row = seen[size_t(p.tag)]++;
            if (row < count && p.tag < rows[row].size())
                edits.emplace_back(&p, &rows[row][p.tag]);
        }
        QTextCursor cursor(&doc);
        for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
            cursor.setPosition(start + it->first->offset);
            cursor.setPosition(start + it->first->offset + it->first->length, QTextCursor::KeepAnchor);
            cursor.insertText(plainValue(*it->second));
        }
    }

    QStringList m_tags;
    QTextDocumentFragment m_copy;
    QTextBlockFormat m_firstFormat;
    std::vector<TagPlace> m_places;
    int m_blocks = 0;
};

// Fills `copy` anew with each copy of the template in turn ("新建一页" breaks the page before
// every copy but the first when `pageBreaks`) and hands it to `use(first)`: only one copy is
// held at a time.
template<typename Use>
NoticeMergeOutcome eachCopy(NoticeMerger& merger, const std::vector<QStringList>& rows, bool pageBreaks,
    QTextDocument& copy, ProgressReporter& progress, Use use)
{
    NoticeMergeOutcome outcome;
    progress.ShowProgress(kNoticeProgressCaption, kNoticeProgressText, int(rows.size()), 100, 0);
    const int n = merger.blocks();
    for (size_t at = 0; at < rows.size(); at += size_t(n)) {
        const int count = int(std::min(rows.size() - at, size_t(n)));
        copy.clear();
        merger.appendCopy(copy, &rows[at], count, pageBreaks && at > 0, false);
        use(at == 0);
        ++outcome.copies;
        for (int i = 0; i < count; ++i)
            progress.UpdateProgressTrans();
    }
    outcome.examinees = int(rows.size());
    return outcome;
}

// The families of the documents' text: the default CJK family draws Latin letters and digits
// through alternate glyphs that a PDF's text map cannot name, so a Latin family comes first.
QStringList noticeFamilies()
{
    const QString latin = QStringLiteral("DejaVu Sans");
    if (noticeFontFamily() != latin && QFontDatabase::hasFamily(latin))
        return { latin, noticeFontFamily() };
    return { noticeFontFamily() };
}

// The template's size and style in those families.
QFont noticeFont(const QTextDocument& like)
{
    QFont font = like.defaultFont();
    font.setFamilies(noticeFamilies());
    return font;
}

// The pages of a laid-out document onto an open painter; `first` false starts a new page first.
void paintPages(QTextDocument& doc, QPdfWriter& writer, QPainter& painter, bool& first)
{
    const QSizeF page = doc.pageSize();
    const int pages = doc.pageCount();
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    for (int p = 0; p < pages; ++p) {
        if (!first && !writer.newPage())
            throw NoticeError(QStringLiteral("无法写入文件。"));
        first = false;
        painter.save();
        painter.translate(0, -p * page.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, p * page.height(), page.width(), page.height());
        painter.setClipRect(context.clip);
        layout->draw(&painter, context);
        painter.restore();
    }
}

// A PDF under a temporary name with A4 pages; `paint` draws on it; renamed when whole.
template<typename Paint> void withPdf(const QString& file, Paint paint)
{
    PendingNoticeFile out(file);
    {
        QPdfWriter writer(&out.device());
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setCreator(kNoticeCaption);
        QPainter painter;
        if (!painter.begin(&writer))
            throw NoticeError(QStringLiteral("无法写入文件“%1”。").arg(file));
        const QRect body = writer.pageLayout().paintRectPixels(writer.resolution());
        paint(writer, painter, QSizeF(body.size()));
        if (!painter.end())
            throw NoticeError(QStringLiteral("无法写入文件“%1”。").arg(file));
    }
    out.commit();
}

void layOutFor(QTextDocument& doc, QPdfWriter& writer, QSizeF page)
{
    doc.documentLayout()->setPaintDevice(&writer);
    doc.setPageSize(page);
}

} // namespace

QString noticeCountText(int examinees)
{
    return QStringLiteral("共有考生 %1 人。").arg(examinees);
}

QString noticeInstructionText(NoticeKind kind)
{
    return kind == NoticeKind::Notice
        ? QStringLiteral(
            "请输入录取通知书正文内容，考生号用<#KSH>代替，录取新生姓名用<#XM>代替，录取专业用<#LQZY>代替。")
        : QStringLiteral("请输入考生详细地址，邮政编码用<#YZBM>代替，家庭地址用<#JTDZ>代替，考生号用<#KSH>代替，"
                         "收件人姓名用<#XM>代替。");
}

QStringList noticeTags(NoticeKind kind)
{
    if (kind == NoticeKind::Notice)
        return { kMarkedBlockTag, QStringLiteral("<#LQZY>"), QStringLiteral("<#KSH>") };
    return { kMarkedBlockTag, QStringLiteral("<#JTDZ>"), QStringLiteral("<#YZBM>"), QStringLiteral("<#KSH>") };
}

std::vector<QStringList> admittedForNotices(
    Database& univ, NoticeKind kind, const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    // The major's name is the plan item of LQZY in the unit the examinee is now in.
    const QString query = kind == NoticeKind::Notice
        ? QStringLiteral("SELECT d.XM, j.ZYMC, d.KSH FROM T_TDD d LEFT JOIN T_JHK j ON j.PCDM = d.PCDM "
                         "AND j.KLDM = d.KLDM AND j.JHXZ = d.JHXZ AND j.TDDW = d.DQTDDW AND j.ZYDH = d.LQZY "
                         "WHERE d.KSZT = %1 AND d.PCDM = ?1 AND d.KLDM = ?2 AND d.JHXZ = ?3 ORDER BY d.KSH")
        : QStringLiteral("SELECT XM, JTDZ, YZBM, SJR, KSH FROM T_TDD "
                         "WHERE KSZT = %1 AND PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 ORDER BY KSH");
    Statement s(univ, query.arg(sql(ExamineeState::Admitted)));
    s.bindText(1, pcdm);
    s.bindText(2, kldm);
    s.bindText(3, jhxz);
    std::vector<QStringList> rows;
    while (s.step()) {
        if (kind == NoticeKind::Notice)
            rows.push_back({ s.text(0), s.text(1), s.text(2) });
        else
            rows.push_back(
                { s.text(3) + QStringLiteral("(转") + s.text(0) + QLatin1Char(')'), s.text(1), s.text(2), s.text(4) });
    }
    return rows;
}

int markNoticeBlocks(QTextDocument& document)
{
    int count = 0;
    QTextCursor at(&document);
    for (;;) {
        QTextCursor found = document.find(kBlockTag, at);
        if (found.isNull())
            break;
        found.insertText(kMarkedBlockTag);
        at = found;
        ++count;
    }
    return count;
}

NoticeMergeOutcome mergeNotices(const QTextDocument& marked, NoticeKind kind, NoticePaging paging,
    const std::vector<QStringList>& rows, QTextDocument& out, ProgressReporter& progress)
{
    NoticeMerger merger(marked, kind);
    out.setUndoRedoEnabled(false);
    out.clear();
    out.setDefaultFont(marked.defaultFont());
    out.setDefaultStyleSheet(marked.defaultStyleSheet());
    NoticeMergeOutcome outcome;
    progress.ShowProgress(kNoticeProgressCaption, kNoticeProgressText, int(rows.size()), 100, 0);
    const int n = merger.blocks();
    for (size_t first = 0; first < rows.size(); first += size_t(n)) {
        const int count = int(std::min(rows.size() - first, size_t(n)));
        merger.appendCopy(out, &rows[first], count, paging == NoticePaging::NewPage && first > 0, first > 0);
        ++outcome.copies;
        for (int i = 0; i < count; ++i)
            progress.UpdateProgressTrans();
    }
    outcome.examinees = int(rows.size());
    return outcome;
}

void writeNoticesOdt(const QTextDocument& document, const QString& file)
{
    if (NoticesOdtWriter::canWrite(document)) {
        NoticesOdtWriter writer(file, document.defaultFont());
        writer.appendDocument(document);
        writer.finish();
        return;
    }
    PendingNoticeFile out(file);
    QTextDocumentWriter writer(&out.device(), QByteArrayLiteral("ODF"));
    if (!writer.write(&document))
        throw NoticeError(QStringLiteral("无法写入文件“%1”。").arg(file));
    out.commit();
}

void writeNoticesPdf(const QTextDocument& document, const QString& file)
{
    withPdf(file, [&](QPdfWriter& writer, QPainter& painter, QSizeF page) {
        // Laid out on a copy: the caller's document keeps its own layout (an editor shows it).
        std::unique_ptr<QTextDocument> copy(document.clone());
        copy->setDefaultFont(noticeFont(document));
        layOutFor(*copy, writer, page);
        bool first = true;
        paintPages(*copy, writer, painter, first);
    });
}

NoticeMergeOutcome writeMergedNoticesPdf(const QTextDocument& marked, NoticeKind kind, NoticePaging paging,
    const std::vector<QStringList>& rows, const QString& file, ProgressReporter& progress)
{
    if (paging == NoticePaging::SamePage) {
        QTextDocument whole;
        const NoticeMergeOutcome outcome = mergeNotices(marked, kind, paging, rows, whole, progress);
        writeNoticesPdf(whole, file);
        return outcome;
    }
    NoticeMerger merger(marked, kind);
    NoticeMergeOutcome outcome;
    withPdf(file, [&](QPdfWriter& writer, QPainter& painter, QSizeF page) {
        // Every copy starts a page: each is laid out alone, so memory stays flat.
        QTextDocument copy;
        copy.setUndoRedoEnabled(false);
        copy.setDefaultFont(noticeFont(marked));
        layOutFor(copy, writer, page);
        bool first = true;
        outcome
            = eachCopy(merger, rows, false, copy, progress, [&](bool) { paintPages(copy, writer, painter, first); });
    });
    return outcome;
}

NoticeMergeOutcome writeMergedNoticesOdt(const QTextDocument& marked, NoticeKind kind, NoticePaging paging,
    const std::vector<QStringList>& rows, const QString& file, ProgressReporter& progress)
{
    NoticeMerger merger(marked, kind);
    if (!NoticesOdtWriter::canWrite(marked)) {
        QTextDocument whole;
        const NoticeMergeOutcome outcome = mergeNotices(marked, kind, paging, rows, whole, progress);
        writeNoticesOdt(whole, file);
        return outcome;
    }
    NoticesOdtWriter writer(file, marked.defaultFont());
    QTextDocument copy;
    copy.setUndoRedoEnabled(false);
    copy.setDefaultFont(marked.defaultFont());
    // "在本页" puts an empty paragraph between copies, formatted like the end of the copy before.
    QTextBlockFormat endFormat;
    QTextCharFormat endCharFormat;
    const NoticeMergeOutcome outcome
        = eachCopy(merger, rows, paging == NoticePaging::NewPage, copy, progress, [&](bool first) {
              if (!first && paging == NoticePaging::SamePage)
                  writer.appendEmptyParagraph(endFormat, endCharFormat);
              writer.appendDocument(copy);
              QTextCursor end(&copy);
              end.movePosition(QTextCursor::End);
              endFormat = end.blockFormat();
              endCharFormat = end.charFormat();
          });
    writer.finish();
    return outcome;
}

void loadNoticeTemplate(const QString& file, QTextDocument& document)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw NoticeError(QStringLiteral("无法读取文件“%1”：%2").arg(file, in.errorString()));
    // A template is a page of text: a bound keeps a wrong file from filling the memory.
    constexpr qint64 kMaxTemplateBytes = 16 * 1024 * 1024;
    if (in.size() > kMaxTemplateBytes)
        throw NoticeError(QStringLiteral("文件“%1”太大，不是通知书模板。").arg(file));
    const QString text = QString::fromUtf8(in.readAll());
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QLatin1String("htm") || suffix == QLatin1String("html"))
        document.setHtml(text);
    else
        document.setPlainText(text);
}

void saveNoticeTemplate(const QTextDocument& document, const QString& file)
{
    PendingNoticeFile out(file);
    if (out.device().write(document.toHtml().toUtf8()) < 0)
        throw NoticeError(QStringLiteral("无法写入文件“%1”：%2").arg(file, out.device().errorString()));
    out.commit();
}

QString noticeFontFamily()
{
    return defaultReportFontFamily();
}

QFont noticeDefaultFont()
{
    QFont font;
    font.setFamilies(noticeFamilies());
    font.setPointSize(12);
    return font;
}

} // namespace zelmar
