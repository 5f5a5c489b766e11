/*
 * Builds an OpenDocument text package piece by piece. appendDocument turns each block of a simple
 * QTextDocument into a <text:p> of styled spans in m_pending, which is spilled to the body scratch
 * file in 256 KiB chunks. Block and character formats are deduplicated into numbered automatic
 * styles, P1.. and T1... finish() must come last: only then are all styles known, so it writes
 * content.xml (style declarations, the spilled body, closing tags) into a second scratch file. It
 * then zips that file with mimetype, manifest and styles.xml into a PendingNoticeFile and commits
 * it.
 */
#include "reports/notices_odt.h"

#include "reports/admission_notices.h"
#include "reports/notice_file.h"

#include <QBrush>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>
#include <memory>
#include <zip.h>

namespace zelmar {

namespace {

// The size of m_pending at which it is spilled to the body file, and also the read size when the
// body is copied into content.xml.
constexpr qsizetype kBodyChunk = 256 * 1024;
// QTextDocument lengths are pixels at 96 dpi; ODF wants points.
constexpr double kPointsPerPixel = 0.75;

// Namespace declarations and version shared by the root elements of content.xml and styles.xml.
const QByteArray kNamespaces
    = QByteArrayLiteral(" xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
                        " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
                        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
                        " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
                        " office:version=\"1.2\"");

// Six significant digits in 'g' form: 12.75 gives "12.75" and 0.1 gives "0.1", while 1e6 or more
// comes out as "1e+06".
QByteArray number(double value)
{
    return QByteArray::number(value, 'g', 6);
}

// Escapes the value for use inside double quotes (toHtmlEscaped also escapes '"') and encodes it
// as UTF-8. Used for font family names taken from formats.
QByteArray attribute(const char* name, const QString& value)
{
    return QByteArray(" ") + name + "=\"" + value.toHtmlEscaped().toUtf8() + '"';
}

// Inserts the value unescaped; meant only for numbers, colors and keywords built in this file.
QByteArray attribute(const char* name, const QByteArray& value)
{
    return QByteArray(" ") + name + "=\"" + value + '"';
}

// An empty result means no color and makes callers skip the attribute. Otherwise the brush color
// is written as "#rrggbb", without alpha.
QByteArray colorValue(const QBrush& brush)
{
    return brush.style() == Qt::NoBrush ? QByteArray() : brush.color().name().toLatin1();
}

// A family name as XSL wants it: quoted when it holds a blank.
QString familyValue(const QString& family)
{
    return family.contains(QLatin1Char(' ')) ? QLatin1Char('\'') + family + QLatin1Char('\'') : family;
}

// Other weights are rounded to the nearest hundred within 100..900. For example 450 gives
// (450+50)/100*100 = 500, and 25 gives 0, which is clamped to 100.
QByteArray weightValue(int weight)
{
    if (weight == QFont::Normal)
        return "normal";
    if (weight == QFont::Bold)
        return "bold";
    return QByteArray::number(std::clamp((weight + 50) / 100 * 100, 100, 900));
}

// The families of a character format. The notice font lists a Latin family before the one
// holding Chinese: the first serves Latin text, the second Chinese text.
QStringList familiesOf(const QTextCharFormat& format)
{
    // A non-empty FontFamilies list wins over the single FontFamily. With neither set, the empty
    // list makes fontAttributes write no family.
    if (format.hasProperty(QTextFormat::FontFamilies)) {
        const QStringList families = format.fontFamilies().toStringList();
        if (!families.isEmpty())
            return families;
    }
    if (format.hasProperty(QTextFormat::FontFamily))
        return { format.stringProperty(QTextFormat::FontFamily) };
    return {};
}

// The first family goes to Latin text and the second to Asian text; a single family serves both. A
// size of 0 or less means unknown and writes no size.
QByteArray fontAttributes(const QStringList& families, double points)
{
    QByteArray out;
    if (!families.isEmpty()) {
        out += attribute("fo:font-family", familyValue(families.first()));
        out += attribute("style:font-family-asian", familyValue(families.value(1, families.first())));
    }
    if (points > 0) {
        out += attribute("fo:font-size", number(points) + "pt");
        out += attribute("style:font-size-asian", number(points) + "pt");
    }
    return out;
}

// The attributes of <style:text-properties> for a character format (only what it sets).
QByteArray textProperties(const QTextCharFormat& f)
{
    // Point size wins over pixel size, so a pixel size of 16 becomes 12 pt. With neither set,
    // points stays 0 and no size is written.
    double points = 0;
    if (f.hasProperty(QTextFormat::FontPointSize))
        points = f.fontPointSize();
    else if (f.hasProperty(QTextFormat::FontPixelSize))
        points = f.intProperty(QTextFormat::FontPixelSize) * kPointsPerPixel;
    QByteArray out = fontAttributes(familiesOf(f), points);
    if (f.hasProperty(QTextFormat::FontWeight)) {
        const QByteArray weight = weightValue(f.fontWeight());
        out += attribute("fo:font-weight", weight) + attribute("style:font-weight-asian", weight);
    }
    if (f.hasProperty(QTextFormat::FontItalic)) {
        const QByteArray style = f.fontItalic() ? "italic" : "normal";
        out += attribute("fo:font-style", style) + attribute("style:font-style-asian", style);
    }
    // Only a set underline or strike-out is written; one that is off writes nothing.
    if (f.fontUnderline())
        out += " style:text-underline-style=\"solid\" style:text-underline-width=\"auto\""
               " style:text-underline-color=\"font-color\"";
    if (f.fontStrikeOut())
        out += " style:text-line-through-style=\"solid\"";
    // A NoBrush foreground or background gives an empty color and writes no attribute.
    if (f.hasProperty(QTextFormat::ForegroundBrush) && !colorValue(f.foreground()).isEmpty())
        out += attribute("fo:color", colorValue(f.foreground()));
    if (f.hasProperty(QTextFormat::BackgroundBrush) && !colorValue(f.background()).isEmpty())
        out += attribute("fo:background-color", colorValue(f.background()));
    // Superscript and subscript become raised or lowered text at 58% of the font height.
    if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript)
        out += " style:text-position=\"super 58%\"";
    else if (f.verticalAlignment() == QTextCharFormat::AlignSubScript)
        out += " style:text-position=\"sub 58%\"";
    return out;
}

QByteArray alignmentValue(Qt::Alignment alignment)
{
    // Vertical bits and AlignAbsolute are masked off. AlignLeft, no horizontal bit, or several
    // horizontal bits together all fall to "start".
    switch (alignment & (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify)) {
    case Qt::AlignRight:
        return "end";
    case Qt::AlignHCenter:
        return "center";
    case Qt::AlignJustify:
        return "justify";
    default:
        return "start";
    }
}

// Converts Qt's pixel lengths to points: a 16 px margin becomes "12pt".
QByteArray lengthAttribute(const char* name, double pixels)
{
    return attribute(name, number(pixels * kPointsPerPixel) + "pt");
}

// The attributes of <style:paragraph-properties> for a paragraph format (only what it sets).
QByteArray paragraphProperties(const QTextBlockFormat& f, double indentWidth)
{
    QByteArray out;
    if (f.hasProperty(QTextFormat::BlockAlignment))
        out += attribute("fo:text-align", alignmentValue(f.alignment()));
    if (f.hasProperty(QTextFormat::BlockTopMargin))
        out += lengthAttribute("fo:margin-top", f.topMargin());
    if (f.hasProperty(QTextFormat::BlockBottomMargin))
        out += lengthAttribute("fo:margin-bottom", f.bottomMargin());
    // The indent level is folded into the left margin. With indent 2, a 40 px indent width and no
    // margin, this gives 80 px, written as "60pt".
    if (f.hasProperty(QTextFormat::BlockLeftMargin) || f.indent() > 0)
        out += lengthAttribute("fo:margin-left", f.leftMargin() + f.indent() * indentWidth);
    if (f.hasProperty(QTextFormat::BlockRightMargin))
        out += lengthAttribute("fo:margin-right", f.rightMargin());
    if (f.hasProperty(QTextFormat::TextIndent))
        out += lengthAttribute("fo:text-indent", f.textIndent());
    // The break policy is a set of bits, so a page break before and one after can both be written.
    if (f.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore)
        out += " fo:break-before=\"page\"";
    if (f.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysAfter)
        out += " fo:break-after=\"page\"";
    // ProportionalHeight holds a percentage (150 gives "150%"); the other kinds hold pixels.
    // SingleHeight and unknown kinds write nothing.
    switch (f.lineHeightType()) {
    case QTextBlockFormat::ProportionalHeight:
        out += attribute("fo:line-height", number(f.lineHeight()) + '%');
        break;
    case QTextBlockFormat::FixedHeight:
        out += lengthAttribute("fo:line-height", f.lineHeight());
        break;
    case QTextBlockFormat::MinimumHeight:
        out += lengthAttribute("style:line-height-at-least", f.lineHeight());
        break;
    case QTextBlockFormat::LineDistanceHeight:
        out += lengthAttribute("style:line-spacing", f.lineHeight());
        break;
    default:
        break;
    }
    if (f.hasProperty(QTextFormat::BackgroundBrush) && !colorValue(f.background()).isEmpty())
        out += attribute("fo:background-color", colorValue(f.background()));
    return out;
}

// The text of a span as ODF holds it. White space collapses in ODF, so every blank that
// follows a blank, a tab, a line break or the start of the paragraph goes in <text:s/>.
void appendText(QByteArray& out, QStringView text, bool& afterSpace)
{
    QString chunk;
    chunk.reserve(text.size() + 16);
    // Control characters other than tab, U+FFFE, U+FFFF, the object replacement character and the
    // paragraph separator are turned into blanks. They then join any neighbouring run of spaces.
    const auto plain = [](QChar c) -> char16_t {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0xFFFE || u == 0xFFFF || u == 0xFFFC || u == 0x2029)
            return u' ';
        return u;
    };
    // afterSpace is passed in by reference so that a run of blanks split across two spans is
    // treated as one run.
    for (qsizetype i = 0; i < text.size();) {
        const char16_t c = plain(text[i]);
        // After a non-blank, the first blank of a run stays a plain space and the rest go into
        // <text:s/>; otherwise the whole run does. So "a   b" gives "a <text:s text:c=\"2\"/>b",
        // and a paragraph starting "  x" gives "<text:s text:c=\"2\"/>x".
        if (c == u' ') {
            qsizetype run = 0;
            for (; i < text.size() && plain(text[i]) == u' '; ++i)
                ++run;
            if (!afterSpace) {
                chunk += QLatin1Char(' ');
                --run;
            }
            if (run == 1)
                chunk += QLatin1String("<text:s/>");
            else if (run > 1)
                chunk += QStringLiteral("<text:s text:c=\"%1\"/>").arg(run);
            afterSpace = true;
            continue;
        }
        afterSpace = false;
        // Only &, < and > need escaping in element text; quotes pass unchanged.
        switch (c) {
        case u'&':
            chunk += QLatin1String("&amp;");
            break;
        case u'<':
            chunk += QLatin1String("&lt;");
            break;
        case u'>':
            chunk += QLatin1String("&gt;");
            break;
        case u'\t':
            chunk += QLatin1String("<text:tab/>");
            afterSpace = true;
            break;
        case 0x2028: // a line break inside the paragraph
            chunk += QLatin1String("<text:line-break/>");
            afterSpace = true;
            break;
        default:
            // Surrogate halves pass through one by one and are joined again by toUtf8().
            chunk += QChar(c);
        }
        ++i;
    }
    // Converted to UTF-8 once per span rather than once per character.
    out += chunk.toUtf8();
}

// An element with neither kind of properties is still written, so every style name used in the
// body is declared.
QByteArray styleElement(const char* family, const QByteArray& name, const QByteArray& paragraph, const QByteArray& text)
{
    QByteArray out = "<style:style style:name=\"" + name + "\" style:family=\"" + family + "\">";
    if (!paragraph.isEmpty())
        out += "<style:paragraph-properties" + paragraph + "/>";
    if (!text.isEmpty())
        out += "<style:text-properties" + text + "/>";
    return out + "</style:style>";
}

// Style indexes start at 0 and names at 1: index 0 is "P1".
QByteArray paragraphStyleName(int index)
{
    return 'P' + QByteArray::number(index + 1);
}

QByteArray textStyleName(int index)
{
    return 'T' + QByteArray::number(index + 1);
}

QByteArray manifestXml()
{
    return QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
        "manifest:version=\"1.2\">"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
        "</manifest:manifest>\n");
}

// When the font was set in pixels, pointSizeF() is not positive and the size comes from
// pixelSize() instead. Every page uses the Standard master page, whose layout is fixed.
QByteArray stylesXml(const QFont& font)
{
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * kPointsPerPixel;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles" + kNamespaces
        + "><office:styles><style:default-style style:family=\"paragraph\"><style:text-properties"
        + fontAttributes(font.families(), points)
        + "/></style:default-style></office:styles>"
          "<office:automatic-styles><style:page-layout style:name=\"pm1\"><style:page-layout-properties "
          "fo:page-width=\"210mm\" fo:page-height=\"297mm\" fo:margin-top=\"20mm\" fo:margin-bottom=\"20mm\" "
          "fo:margin-left=\"20mm\" fo:margin-right=\"20mm\"/></style:page-layout></office:automatic-styles>"
          "<office:master-styles><style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\"/>"
          "</office:master-styles></office:document-styles>\n";
}

// Closes the elements that contentHead() leaves open.
const QByteArray kContentTail = QByteArrayLiteral("</office:text></office:body></office:document-content>\n");

// zip_discard frees an archive without writing it, so any throw before zip_close leaves only the
// empty temporary name. PendingNoticeFile then removes that name.
struct ZipDiscard {
    void operator()(zip_t* za) const { zip_discard(za); }
};

} // namespace

// The scratch file is created here, so a folder that cannot be written fails before any notice is
// made.
NoticesOdtWriter::NoticesOdtWriter(const QString& file, const QFont& defaultFont)
    : m_file(file)
    , m_defaultFont(defaultFont)
    , m_body(QFileInfo(file).dir().filePath(
          QStringLiteral(".~") + QFileInfo(file).fileName() + QStringLiteral(".body.XXXXXX")))
{
    if (!m_body.open())
        throw NoticeError(noticeWriteError(file, m_body.errorString()));
}

NoticesOdtWriter::~NoticesOdtWriter() = default;

// Rejects whatever appendParagraph would lose: any child frame (tables are frames as well), any
// block in a list and any image fragment.
bool NoticesOdtWriter::canWrite(const QTextDocument& document)
{
    if (!document.rootFrame()->childFrames().isEmpty())
        return false;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        if (b.textList())
            return false;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                return false;
        }
    }
    return true;
}

// Compares both formats by value, so equal formats from different documents share one style. The
// result is the style's number less one.
int NoticesOdtWriter::paragraphStyle(const QTextBlockFormat& format, const QTextCharFormat& charFormat)
{
    for (size_t i = 0; i < m_paragraphStyles.size(); ++i) {
        if (m_paragraphStyles[i].first == format && m_paragraphStyles[i].second == charFormat)
            return int(i);
    }
    m_paragraphStyles.emplace_back(format, charFormat);
    return int(m_paragraphStyles.size() - 1);
}

// Same value comparison for character formats; the index names the style "T" + (index + 1).
int NoticesOdtWriter::textStyle(const QTextCharFormat& format)
{
    for (size_t i = 0; i < m_textStyles.size(); ++i) {
        if (m_textStyles[i] == format)
            return int(i);
    }
    m_textStyles.push_back(format);
    return int(m_textStyles.size() - 1);
}

void NoticesOdtWriter::appendParagraph(const QTextBlock& block)
{
    // Puts the block-format index in the high 32 bits and the block's character-format index in
    // the low 32 bits. Each pair in the current document is thus resolved to a style only once.
    const quint64 key = (quint64(quint32(block.blockFormatIndex())) << 32) | quint32(block.charFormatIndex());
    auto known = m_paragraphCache.constFind(key);
    if (known == m_paragraphCache.cend())
        known = m_paragraphCache.insert(key, paragraphStyle(block.blockFormat(), block.charFormat()));
    m_pending += "<text:p text:style-name=\"" + paragraphStyleName(*known) + "\">";
    // Starts true so that blanks at the start of a paragraph all go into <text:s/>.
    bool afterSpace = true;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QString text = fragment.text();
        // Skipping empty fragments avoids writing empty spans.
        if (text.isEmpty())
            continue;
        // The text-style cache is a vector indexed by format index, grown with -1 entries that
        // mean "not looked up yet".
        const size_t index = size_t(fragment.charFormatIndex());
        if (index >= m_textCache.size())
            m_textCache.resize(index + 1, -1);
        if (m_textCache[index] < 0)
            m_textCache[index] = textStyle(fragment.charFormat());
        m_pending += "<text:span text:style-name=\"" + textStyleName(m_textCache[index]) + "\">";
        appendText(m_pending, text, afterSpace);
        m_pending += "</text:span>";
    }
    m_pending += "</text:p>";
}

void NoticesOdtWriter::appendDocument(const QTextDocument& document)
{
    // Format indexes belong to one document (and change when it is cleared and refilled).
    m_paragraphCache.clear();
    m_textCache.clear();
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        appendParagraph(b);
    // Spills only once the chunk size is reached; smaller remainders wait for later documents or
    // for finish().
    writeBody(false);
}

// Not cached: the style list is searched on each call. The paragraph stays in m_pending until the
// next spill.
void NoticesOdtWriter::appendEmptyParagraph(const QTextBlockFormat& format, const QTextCharFormat& charFormat)
{
    m_pending += "<text:p text:style-name=\"" + paragraphStyleName(paragraphStyle(format, charFormat)) + "\"/>";
}

// When a write is short it throws, and m_pending is kept.
void NoticesOdtWriter::writeBody(bool all)
{
    if (m_pending.size() < kBodyChunk && !all)
        return;
    if (m_body.write(m_pending) != m_pending.size())
        throw NoticeError(noticeWriteError(m_file, m_body.errorString()));
    m_pending.clear();
}

// Runs only in finish(), once every paragraph has been appended and all styles are known. The
// indent width comes from a fresh QTextDocument, not from the appended documents.
QByteArray NoticesOdtWriter::contentHead() const
{
    QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content" + kNamespaces
        + "><office:automatic-styles>";
    const double indentWidth = QTextDocument().indentWidth();
    for (size_t i = 0; i < m_paragraphStyles.size(); ++i) {
        const auto& [format, charFormat] = m_paragraphStyles[i];
        head += styleElement("paragraph", paragraphStyleName(int(i)), paragraphProperties(format, indentWidth),
            textProperties(charFormat));
    }
    for (size_t i = 0; i < m_textStyles.size(); ++i)
        head += styleElement("text", textStyleName(int(i)), QByteArray(), textProperties(m_textStyles[i]));
    return head + "</office:automatic-styles><office:body><office:text>";
}

void NoticesOdtWriter::finish()
{
    // Spills the rest of m_pending so the body file holds the whole body.
    writeBody(true);
    // content.xml whole in a second scratch file: the styles, then the body copied over.
    QTemporaryFile content(m_body.fileName() + QStringLiteral(".content"));
    if (!content.open() || content.write(contentHead()) < 0)
        throw NoticeError(noticeWriteError(m_file, content.errorString()));
    // The body file is still open; seeking back to 0 reads what was written.
    if (!m_body.seek(0))
        throw NoticeError(noticeWriteError(m_file, m_body.errorString()));
    // An empty read means either the end or an error; m_body.error() below tells them apart.
    for (;;) {
        const QByteArray chunk = m_body.read(kBodyChunk);
        if (chunk.isEmpty())
            break;
        if (content.write(chunk) != chunk.size())
            throw NoticeError(noticeWriteError(m_file, content.errorString()));
    }
    if (m_body.error() != QFileDevice::NoError || content.write(kContentTail) < 0 || !content.flush())
        throw NoticeError(noticeWriteError(m_file, content.errorString()));

    // Created only once content.xml is complete. If it fails, its destructor removes the temporary
    // package.
    PendingNoticeFile out(m_file);
    // zip_source_buffer with freep 0 does not take these buffers, so they must live until
    // zip_close.
    const QByteArray mimetype = QByteArrayLiteral("application/vnd.oasis.opendocument.text");
    const QByteArray manifest = manifestXml();
    const QByteArray styles = stylesXml(m_defaultFont);
    int error = 0;
    std::unique_ptr<zip_t, ZipDiscard> za(
        zip_open(QFile::encodeName(out.temporaryName()).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!za)
        throw NoticeError(noticeWriteError(m_file, QStringLiteral("zip %1").arg(error)));
    // A failed zip_file_add leaves the source with the caller, so it is freed here before
    // throwing.
    const auto add = [&](const char* name, zip_source_t* source, zip_int32_t method) {
        const zip_int64_t index = source ? zip_file_add(za.get(), name, source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            throw NoticeError(noticeWriteError(m_file, QString::fromUtf8(zip_strerror(za.get()))));
        }
        // Level 1: the body repeats one template, so the fastest level packs it nearly as well.
        if (zip_set_file_compression(za.get(), zip_uint64_t(index), method, method == ZIP_CM_STORE ? 0 : 1) != 0)
            throw NoticeError(noticeWriteError(m_file, QString::fromUtf8(zip_strerror(za.get()))));
    };
    // Readers recognise the package by "mimetype" stored uncompressed as its first member.
    add("mimetype", zip_source_buffer(za.get(), mimetype.constData(), zip_uint64_t(mimetype.size()), 0), ZIP_CM_STORE);
    add("META-INF/manifest.xml", zip_source_buffer(za.get(), manifest.constData(), zip_uint64_t(manifest.size()), 0),
        ZIP_CM_DEFLATE);
    // The content file is read only at zip_close, so `content` must still exist then, as it does
    // here.
    add("content.xml", zip_source_file(za.get(), QFile::encodeName(content.fileName()).constData(), 0, -1),
        ZIP_CM_DEFLATE);
    add("styles.xml", zip_source_buffer(za.get(), styles.constData(), zip_uint64_t(styles.size()), 0), ZIP_CM_DEFLATE);
    // zip_close writes the whole archive under the temporary name. On failure the unique_ptr still
    // holds it and discards it.
    if (zip_close(za.get()) != 0)
        throw NoticeError(noticeWriteError(m_file, QString::fromUtf8(zip_strerror(za.get()))));
    // A successful zip_close has already freed the archive, so the pointer is released instead of
    // discarded.
    za.release();
    // Renames over the target only once the package is complete.
    out.commit();
}

} // namespace zelmar
