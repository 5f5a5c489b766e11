// The .xlsx reader: the workbook is a ZIP archive of XML parts found through relationship
// parts. Each part is unpacked in chunks straight into a streaming XML reader, with the
// unpacked bytes counted against the limits, so a part that claims little and unpacks to a
// lot is stopped while it grows. Relationship targets are resolved inside the archive only.
#include "common/import_sheet.h"

#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <zip.h>

namespace zelmar::import_detail {

namespace {

// Relationship types are matched with endsWith, so these suffixes match whatever namespace URI
// comes before them.
const QLatin1String kWorksheetType("/worksheet");
const QLatin1String kOfficeDocumentType("/officeDocument");
const QLatin1String kSharedStringsType("/sharedStrings");
const QLatin1String kStylesType("/styles");

// The largest row and column a cell or row reference may name. parseCellReference and rowNumber
// reject anything beyond them.
constexpr qint64 kMaxSheetRow = 1'048'576;
constexpr int kMaxSheetColumn = 16'384;

// Owns the libzip handle, which is opened read-only and discarded when the object is destroyed. It
// also keeps one running count of unpacked bytes that every XmlPart of this archive adds to.
class Archive {
public:
    Archive(const QString& file, const ImportLimits& limits)
        : m_limits(limits)
    {
        int error = 0;
        m_zip = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &error);
        if (!m_zip)
            throw ImportFormatError(QStringLiteral("not a ZIP archive (%1)").arg(error));
    }
    ~Archive() { zip_discard(m_zip); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool has(const QString& name) const { return locate(name) >= 0; }

    zip_int64_t locate(const QString& name) const
    {
        // The lookup ignores case and guesses the encoding of stored names, so "XL/Workbook.xml"
        // finds "xl/workbook.xml".
        return zip_name_locate(m_zip, name.toUtf8().constData(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
    }

    zip_t* zip() const { return m_zip; }
    const ImportLimits& limits() const { return m_limits; }
    // Counts unpacked bytes of every part read; false once the total is passed.
    bool spend(qint64 bytes)
    {
        m_spent += bytes;
        // The count is never reset, so the relationship, workbook, shared-string, style and sheet
        // parts all draw on one maxTotalBytes.
        return m_spent <= m_limits.maxTotalBytes;
    }

private:
    zip_t* m_zip = nullptr;
    ImportLimits m_limits;
    qint64 m_spent = 0;
};

// One XML part read in chunks. next() is QXmlStreamReader::readNext that feeds more bytes
// when the reader runs dry; a malformed document, a read error or a part over its limit
// throws.
// Qualified names without their prefix: the reader leaves namespaces unprocessed (much
// faster), and parts may spell the spreadsheet namespace with or without a prefix.
QStringView localPart(QStringView name)
{
    // Cuts at the last colon: "x:row" gives "row", and "row" is returned as it is.
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.mid(colon + 1);
}

// Whether a qualified name is `local` with or without a prefix; the same as comparing
// localPart(name), without searching the name for its colon.
bool isLocalName(QStringView name, QLatin1String local)
{
    // With name "x:row" and local "row", extra is 2 and name[1] is ':', so the names match. With
    // "arrow", name[1] is 'r', so they do not.
    const qsizetype extra = name.size() - local.size();
    if (extra < 0 || (extra > 0 && name.at(extra - 1) != QLatin1Char(':')))
        return false;
    return name.sliced(extra) == local;
}

// Gives the first attribute with that local name, or a null view when there is none, which
// compares equal to no non-empty text.
QStringView attribute(const QXmlStreamAttributes& attributes, QLatin1String local)
{
    for (const QXmlStreamAttribute& a : attributes) {
        if (isLocalName(a.qualifiedName(), local))
            return a.value();
    }
    return {};
}

// Opens the part by its archive index. The reader starts with no data and receives its first chunk
// from next().
class XmlPart {
public:
    XmlPart(Archive& archive, const QString& name)
        : m_archive(archive)
        , m_name(name)
    {
        const zip_int64_t index = archive.locate(name);
        if (index < 0)
            throw ImportFormatError(QStringLiteral("part %1 missing").arg(name));
        m_xml.setNamespaceProcessing(false);
        m_file = zip_fopen_index(archive.zip(), zip_uint64_t(index), 0);
        if (!m_file)
            throw ImportFormatError(QStringLiteral("part %1 cannot be opened").arg(name));
    }
    ~XmlPart() { zip_fclose(m_file); }
    XmlPart(const XmlPart&) = delete;
    XmlPart& operator=(const XmlPart&) = delete;

    // Invalid with PrematureEndOfDocumentError only means the reader has used up the bytes fed so
    // far, so another chunk is fed and reading resumes.
    QXmlStreamReader::TokenType next()
    {
        for (;;) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            if (token != QXmlStreamReader::Invalid)
                return token;
            // After the end of the data has been fed, a premature end means the part is truncated,
            // and any error throws.
            if (m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && !m_eof) {
                feed();
                continue;
            }
            throw ImportFormatError(QStringLiteral("%1: %2").arg(m_name, m_xml.errorString()));
        }
    }
    // Reads to the end of the current element, appending the text of its character data to
    // `text` (a buffer the caller reuses, so that most values cost no allocation).
    void appendElementText(QString& text)
    {
        // depth starts at 1 for the current element, and only character data at that depth is
        // kept: <t>a<x>b</x>c</t> appends "ac". The loop ends after the element's own end tag has
        // been read.
        int depth = 1;
        while (depth > 0) {
            switch (next()) {
            case QXmlStreamReader::StartElement:
                ++depth;
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            case QXmlStreamReader::Characters:
                if (depth == 1)
                    text += m_xml.text();
                break;
            case QXmlStreamReader::EndDocument:
                throw ImportFormatError(QStringLiteral("%1 ends inside an element").arg(m_name));
            default:
                break;
            }
        }
    }
    void skipElement()
    {
        // Like appendElementText but keeps nothing. The current element's end tag is consumed, so
        // the caller continues after the element.
        int depth = 1;
        while (depth > 0) {
            const QXmlStreamReader::TokenType token = next();
            if (token == QXmlStreamReader::StartElement)
                ++depth;
            else if (token == QXmlStreamReader::EndElement)
                --depth;
            else if (token == QXmlStreamReader::EndDocument)
                throw ImportFormatError(QStringLiteral("%1 ends inside an element").arg(m_name));
        }
    }
    QXmlStreamReader& xml() { return m_xml; }
    const QXmlStreamReader& xml() const { return m_xml; }
    // The current element's name without prefix.
    QStringView element() const { return localPart(m_xml.qualifiedName()); }
    bool isElement(QLatin1String local) const { return isLocalName(m_xml.qualifiedName(), local); }
    const QString& name() const { return m_name; }

private:
    void feed()
    {
        // Parts are unpacked in 64 KiB chunks, so a part is stopped at most one chunk past its
        // limit.
        char buffer[65536];
        const zip_int64_t n = zip_fread(m_file, buffer, sizeof buffer);
        if (n < 0)
            throw ImportFormatError(QStringLiteral("%1 cannot be unpacked").arg(m_name));
        // n == 0 is the end of the part. An empty addData call lets the reader treat any later
        // premature end as final.
        if (n == 0) {
            m_eof = true;
            // Let the reader see the end: its next error is final.
            m_xml.addData(QByteArray());
            return;
        }
        m_read += n;
        // Each chunk is checked against the per-part maxPartBytes and the archive's total before
        // the reader sees it.
        if (m_read > m_archive.limits().maxPartBytes || !m_archive.spend(n))
            throw ImportFormatError(QStringLiteral("%1 unpacks to more than its limit").arg(m_name));
        // n is at most 65536, so it fits in an int.
        m_xml.addData(QByteArray(buffer, int(n)));
    }

    Archive& m_archive;
    QString m_name;
    zip_file_t* m_file = nullptr;
    QXmlStreamReader m_xml;
    qint64 m_read = 0;
    bool m_eof = false;
};

// "a/b/../c" inside the archive; empty when the path leaves it.
QString normalisedPath(const QString& path)
{
    // "xl/worksheets/../styles.xml" gives "xl/styles.xml". Empty and "." segments are dropped, so
    // a leading slash disappears. A ".." above the root, or a segment containing '\' or ':', gives
    // an empty path.
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (parts.isEmpty())
                return {};
            parts.removeLast();
            continue;
        }
        if (part.contains(QLatin1Char('\\')) || part.contains(QLatin1Char(':')))
            return {};
        parts << part;
    }
    return parts.join(QLatin1Char('/'));
}

QString folderOf(const QString& part)
{
    // "xl/workbook.xml" gives "xl", and "workbook.xml" gives an empty folder.
    const qsizetype slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash);
}

struct Relationship {
    QString type;
    QString target; // archive path
};

// The relationships of `part` ("" for the package itself), by id.
QHash<QString, Relationship> relationships(Archive& archive, const QString& part)
{
    // The part "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the package ("") gives
    // "_rels/.rels".
    const QString folder = folderOf(part);
    const QString relsName = (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("_rels/")
        + part.mid(folder.isEmpty() ? 0 : folder.size() + 1) + QStringLiteral(".rels");
    QHash<QString, Relationship> result;
    // A part without a relationships part has no relationships; this is not an error.
    if (!archive.has(relsName))
        return result;
    XmlPart xml(archive, relsName);
    for (;;) {
        const QXmlStreamReader::TokenType token = xml.next();
        if (token == QXmlStreamReader::EndDocument)
            break;
        if (token != QXmlStreamReader::StartElement || xml.element() != QLatin1String("Relationship"))
            continue;
        const QXmlStreamAttributes a = xml.xml().attributes();
        // External targets point outside the package and are never followed.
        if (attribute(a, QLatin1String("TargetMode")) == QLatin1String("External"))
            continue;
        const QString target = attribute(a, QLatin1String("Target")).toString();
        // A target starting with "/" counts from the archive root, and any other target counts
        // from the part's folder. With folder "" and target "x", the path "/x" normalises to "x".
        const QString path
            = normalisedPath(target.startsWith(QLatin1Char('/')) ? target : folder + QLatin1Char('/') + target);
        Relationship r;
        r.type = attribute(a, QLatin1String("Type")).toString();
        r.target = path;
        if (path.isEmpty())
            throw ImportFormatError(QStringLiteral("%1: target \"%2\" leaves the archive").arg(relsName, target));
        // If two relationships share an Id, the later one replaces the earlier.
        result.insert(attribute(a, QLatin1String("Id")).toString(), r);
    }
    return result;
}

struct Sheet {
    QString name;
    QString part;
};

// Archive paths of the workbook part and its related parts. sheets keeps the order of the
// workbook's <sheet> elements. sharedStrings and styles stay empty when no relationship names
// them.
struct Workbook {
    QString part;
    std::vector<Sheet> sheets;
    QString sharedStrings, styles;
    bool date1904 = false;
};

Workbook readWorkbook(Archive& archive)
{
    Workbook book;
    for (const Relationship& r : relationships(archive, QString())) {
        if (r.type.endsWith(kOfficeDocumentType))
            book.part = r.target;
    }
    // Used when the package relationships name no office document.
    if (book.part.isEmpty())
        book.part = QStringLiteral("xl/workbook.xml");
    if (!archive.has(book.part))
        throw ImportFormatError(QStringLiteral("no workbook part"));
    const QHash<QString, Relationship> rels = relationships(archive, book.part);
    for (const Relationship& r : rels) {
        if (r.type.endsWith(kSharedStringsType))
            book.sharedStrings = r.target;
        else if (r.type.endsWith(kStylesType))
            book.styles = r.target;
    }
    XmlPart xml(archive, book.part);
    for (;;) {
        const QXmlStreamReader::TokenType token = xml.next();
        if (token == QXmlStreamReader::EndDocument)
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.element();
        const QXmlStreamAttributes a = xml.xml().attributes();
        if (name == QLatin1String("workbookPr")) {
            const QStringView v = attribute(a, QLatin1String("date1904"));
            // Only "1" and "true" select the 1904 system; any other value, or no attribute, leaves
            // 1900.
            book.date1904 = v == QLatin1String("1") || v == QLatin1String("true");
        } else if (name == QLatin1String("sheet")) {
            // Matched by local name, so a prefixed "r:id" is found as well.
            const QString id = attribute(a, QLatin1String("id")).toString();
            const auto it = rels.find(id);
            // Only worksheets are tables: chart and macro sheets are left out.
            if (it == rels.end() || !it->type.endsWith(kWorksheetType))
                continue;
            if (!archive.has(it->target))
                throw ImportFormatError(QStringLiteral("sheet part %1 missing").arg(it->target));
            book.sheets.push_back({ attribute(a, QLatin1String("name")).toString(), it->target });
        }
    }
    return book;
}

// Number formats that show dates or times: the built-in ones and format codes whose
// date letters stand outside quotes, escapes and colour or condition brackets.
bool isDateFormatCode(const QString& code)
{
    // The code is scanned up to its first ';'. Text in quotes, escaped characters and [..]
    // brackets are skipped, except the elapsed-time brackets [h], [mm], [ss] and their other
    // spellings, which count as dates. "yyyy-mm-dd" is true at 'y', "\"d\"0" is false, and "0;d"
    // is false because only the first section counts.
    bool inQuote = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (inQuote) {
            inQuote = c != QLatin1Char('"');
            continue;
        }
        if (c == QLatin1Char('"')) {
            inQuote = true;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            // '\\', '_' and '*' each take the following character literally, so that character is
            // skipped.
            ++i;
        } else if (c == QLatin1Char('[')) {
            const qsizetype end = code.indexOf(QLatin1Char(']'), i);
            // A bracket that is never closed makes the code count as not a date.
            if (end < 0)
                return false;
            const QString inside = code.mid(i + 1, end - i - 1).toLower();
            if (inside == QLatin1String("h") || inside == QLatin1String("hh") || inside == QLatin1String("m")
                || inside == QLatin1String("mm") || inside == QLatin1String("s") || inside == QLatin1String("ss"))
                return true;
            i = end;
        } else if (c == QLatin1Char(';')) {
            break; // the first section decides
        } else {
            const char l = char(c.toLower().unicode());
            if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's' || l == 'e')
                return true;
        }
    }
    return false;
}

bool isBuiltInDateFormat(int id)
{
    // Built-in format ids counted as dates or times when no <numFmt> of the styles part redefines
    // them.
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// For each cell style (the "s" index), whether it shows a date.
std::vector<bool> readDateStyles(Archive& archive, const QString& part)
{
    // Index i of the result answers for cells whose "s" attribute is i. An empty result leaves
    // every styled number a plain number.
    std::vector<bool> dates;
    if (part.isEmpty() || !archive.has(part))
        return dates;
    QHash<int, bool> customDates;
    XmlPart xml(archive, part);
    bool inCellXfs = false;
    for (;;) {
        const QXmlStreamReader::TokenType token = xml.next();
        if (token == QXmlStreamReader::EndDocument)
            break;
        const QStringView name = xml.element();
        // <xf> also appears in cellStyleXfs. Only those inside cellXfs are the cell styles that
        // "s" counts, so this flag follows the cellXfs element.
        if (token == QXmlStreamReader::EndElement && name == QLatin1String("cellXfs"))
            inCellXfs = false;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.xml().attributes();
        if (name == QLatin1String("numFmt")) {
            customDates.insert(attribute(a, QLatin1String("numFmtId")).toInt(),
                isDateFormatCode(attribute(a, QLatin1String("formatCode")).toString()));
        } else if (name == QLatin1String("cellXfs")) {
            inCellXfs = true;
        } else if (name == QLatin1String("xf") && inCellXfs) {
            // Caps the table at 65536 cell styles, so the vector cannot grow without bound.
            if (dates.size() >= 65536)
                throw ImportFormatError(QStringLiteral("too many cell styles"));
            const int id = attribute(a, QLatin1String("numFmtId")).toInt();
            dates.push_back(customDates.contains(id) ? customDates.value(id) : isBuiltInDateFormat(id));
            // The rest of the <xf> is skipped, including its child elements and its end tag.
            xml.skipElement();
        }
    }
    return dates;
}

// Text of an <si> or <is> element: its <t>, or the <t> of its runs; phonetic runs are left out.
// `buffer` is scratch space the caller keeps between calls.
QString richText(XmlPart& xml, QString& buffer)
{
    // resize(0) keeps the buffer's capacity for the next string.
    buffer.resize(0);
    int depth = 1;
    while (depth > 0) {
        const QXmlStreamReader::TokenType token = xml.next();
        if (token == QXmlStreamReader::StartElement) {
            // A direct <t> and the <t> inside each run <r> are appended in order. A run raises
            // depth, and its end lowers it again. Phonetic <rPh> elements are skipped together
            // with their own <t>.
            if (xml.isElement(QLatin1String("t")))
                xml.appendElementText(buffer);
            else if (xml.isElement(QLatin1String("rPh")))
                xml.skipElement();
            else
                ++depth;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::EndDocument) {
            throw ImportFormatError(QStringLiteral("%1 ends inside a string").arg(xml.name()));
        }
    }
    // Copies the text out, so the caller's buffer keeps its capacity and is not shared when it is
    // next written.
    return QStringView(buffer).toString();
}

std::vector<QString> readSharedStrings(Archive& archive, const QString& part)
{
    std::vector<QString> strings;
    if (part.isEmpty() || !archive.has(part))
        return strings;
    XmlPart xml(archive, part);
    QString buffer;
    for (;;) {
        const QXmlStreamReader::TokenType token = xml.next();
        if (token == QXmlStreamReader::EndDocument)
            break;
        // Shared string indices are the order of the <si> elements, starting at 0.
        if (token == QXmlStreamReader::StartElement && xml.isElement(QLatin1String("si")))
            strings.push_back(richText(xml, buffer));
    }
    return strings;
}

bool isAsciiLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// "BC12" -> column 54 (0-based 53), row 12; false for anything else.
bool parseCellReference(QStringView ref, int* column, qint64* row)
{
    // Letters are read case-insensitively and must be followed by digits only. The column must not
    // pass 16,384 and the row must be 1…1,048,576, so "A0", "12" and "A1B" all give false.
    qsizetype i = 0;
    qint64 c = 0;
    while (i < ref.size() && isAsciiLetter(ref.at(i).unicode())) {
        // & ~0x20 turns a lower-case ASCII letter into upper case: 'c' (0x63) becomes 'C' (0x43).
        c = c * 26 + ((ref.at(i).unicode() & ~0x20) - 'A' + 1);
        if (c > kMaxSheetColumn)
            return false;
        ++i;
    }
    if (i == 0 || i == ref.size())
        return false;
    qint64 r = 0;
    for (; i < ref.size(); ++i) {
        if (!isAsciiDigit(ref.at(i).unicode()))
            return false;
        r = r * 10 + (ref.at(i).unicode() - '0');
        if (r > kMaxSheetRow)
            return false;
    }
    if (r < 1)
        return false;
    *column = int(c - 1);
    *row = r;
    return true;
}

// Plain digits (at most 18 of them) as a number; nothing for any other spelling, which the
// caller hands to Qt's conversion so that every spelling keeps its meaning.
std::optional<quint64> plainDigits(QStringView text)
{
    // 18 digits stay below 10^18, so n cannot overflow. Leading zeros are accepted: "007" gives 7.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    quint64 n = 0;
    for (const QChar c : text) {
        if (!isAsciiDigit(c.unicode()))
            return std::nullopt;
        n = n * 10 + (c.unicode() - '0');
    }
    return n;
}

// plainDecimal over the Latin-1 bytes of the text; nothing for any other text.
std::optional<double> plainDecimalText(QStringView text)
{
    constexpr qsizetype kLongest = 40;
    // Longer text, or any non-ASCII character, is left to the caller's Qt conversion.
    if (text.size() > kLongest)
        return std::nullopt;
    char latin[kLongest];
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c >= 0x80)
            return std::nullopt;
        latin[i] = char(c);
    }
    return plainDecimal(QByteArrayView(latin, text.size()));
}

// Points at tables that readXlsx reads before the sheet, so they must stay alive for the whole
// sheet read.
struct SheetContext {
    const std::vector<QString>* strings;
    const std::vector<bool>* dateStyles;
    bool date1904;
    const ImportLimits* limits;
};

// The "t" attribute of a cell.
enum class CellType : quint8 { Number, SharedString, FormulaText, Error, Boolean, IsoDate, InlineString, Other };

CellType cellType(QStringView type)
{
    // A missing "t" means a number, and an unknown value becomes Other, which readCell rejects.
    if (type.isEmpty() || type == QLatin1String("n"))
        return CellType::Number;
    if (type == QLatin1String("s"))
        return CellType::SharedString;
    if (type == QLatin1String("str"))
        return CellType::FormulaText;
    if (type == QLatin1String("inlineStr"))
        return CellType::InlineString;
    if (type == QLatin1String("b"))
        return CellType::Boolean;
    if (type == QLatin1String("d"))
        return CellType::IsoDate;
    if (type == QLatin1String("e"))
        return CellType::Error;
    return CellType::Other;
}

// What a <c> element's attributes say, read before the reader moves on (the attribute views
// end with the element's start).
struct CellStart {
    bool hasRef = false;
    int column = 0; // from the "r" attribute, when it has one
    CellType type = CellType::Number;
    QString otherType; // the "t" attribute when it is none of the known ones
    bool styled = false; // the "s" attribute is a valid style number
    uint style = 0;
};

// Throws when the cell's reference is not one of `row`.
CellStart cellStart(const XmlPart& xml, qint64 row)
{
    CellStart start;
    QStringView ref, type, style;
    // The list is copied and dropped here: a copy held while the reader moves on would make
    // it copy its own list at the next element.
    const QXmlStreamAttributes attributes = xml.xml().attributes();
    for (const QXmlStreamAttribute& a : attributes) {
        const QStringView name = a.qualifiedName();
        if (isLocalName(name, QLatin1String("r")))
            ref = a.value();
        else if (isLocalName(name, QLatin1String("t")))
            type = a.value();
        else if (isLocalName(name, QLatin1String("s")))
            style = a.value();
    }
    start.type = cellType(type);
    if (start.type == CellType::Other)
        start.otherType = type.toString();
    // Plain digits up to UINT_MAX are taken directly. Any other non-empty spelling goes to toUInt,
    // which clears styled when it fails.
    if (const std::optional<quint64> s = plainDigits(style); s && *s <= UINT_MAX) {
        start.styled = true;
        start.style = uint(*s);
    } else if (!style.isEmpty()) {
        start.style = style.toUInt(&start.styled);
    }
    if (!ref.isEmpty()) {
        qint64 cellRow = 0;
        // A reference on another row throws: inside row 5, "B6" is rejected.
        if (!parseCellReference(ref, &start.column, &cellRow) || cellRow != row)
            throw ImportFormatError(QStringLiteral("%1: cell \"%2\"").arg(xml.name(), ref.toString()));
        start.hasRef = true;
    }
    return start;
}

// Scratch text kept while a sheet is read, so that values cost no allocation of their own.
struct CellBuffers {
    QString value;
    QString rich;
};

void readNumber(
    SheetCell& cell, QStringView value, const CellStart& start, const SheetContext& context, const XmlPart& xml)
{
    double number = 0;
    if (const std::optional<double> plain = plainDecimalText(value)) {
        number = *plain;
    } else {
        bool ok = false;
        number = value.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(number))
            throw ImportFormatError(QStringLiteral("%1: number \"%2\"").arg(xml.name(), value.toString()));
    }
    cell.kind = SheetCell::Number;
    cell.number = number;
    // A style outside the table, or an unstyled cell, keeps the plain number.
    if (start.styled && start.style < context.dateStyles->size() && (*context.dateStyles)[start.style]) {
        // In the 1904 system, serial 0 lies 1462 days after the 1900 system's day 0, so adding
        // 1462 gives the OLE day. For example, serial 0 becomes day 1462.
        const double day = context.date1904 ? number + 1462 : number;
        // Only a day that isPossibleOleDate accepts becomes a date; any other day stays a number.
        if (isPossibleOleDate(day)) {
            cell.kind = SheetCell::Date;
            cell.number = day;
        }
    }
}

// Reads the <c> element through its end. The text of the last <v> and any inline <is> text are
// kept, and every other child, such as a formula, is skipped.
SheetCell readCell(XmlPart& xml, const CellStart& start, const SheetContext& context, CellBuffers& buffers)
{
    QString& value = buffers.value;
    value.resize(0);
    bool hasValue = false;
    SheetCell cell;
    int depth = 1;
    while (depth > 0) {
        const QXmlStreamReader::TokenType token = xml.next();
        if (token == QXmlStreamReader::StartElement) {
            if (xml.isElement(QLatin1String("v"))) {
                value.resize(0);
                xml.appendElementText(value);
                hasValue = true;
            } else if (xml.isElement(QLatin1String("is"))) {
                cell.kind = SheetCell::Text;
                cell.text = richText(xml, buffers.rich);
            } else {
                xml.skipElement();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::EndDocument) {
            throw ImportFormatError(QStringLiteral("%1 ends inside a cell").arg(xml.name()));
        }
    }
    // An inline string is whatever <is> gave; without an <is>, it is the default cell.
    if (start.type == CellType::InlineString)
        return cell;
    // A missing or blank value gives an empty cell. Formula text is the exception: with t="str",
    // <v> </v> keeps " " as text.
    if (!hasValue || (QStringView(value).trimmed().isEmpty() && start.type != CellType::FormulaText))
        return {};
    switch (start.type) {
    case CellType::SharedString: {
        // The index is read as plain digits first and then, trimmed, through toULongLong. An index
        // past the table throws, and so does any index when the workbook has no shared strings.
        std::optional<quint64> index = plainDigits(value);
        if (!index) {
            bool ok = false;
            index = QStringView(value).trimmed().toULongLong(&ok);
            if (!ok)
                index.reset();
        }
        if (!index || *index >= context.strings->size())
            throw ImportFormatError(QStringLiteral("%1: shared string %2 missing").arg(xml.name(), value));
        cell.kind = SheetCell::Text;
        cell.text = (*context.strings)[size_t(*index)];
        break;
    }
    case CellType::FormulaText:
    case CellType::Error:
        cell.kind = SheetCell::Text;
        cell.text = QStringView(value).toString();
        break;
    case CellType::Boolean:
        cell.kind = SheetCell::Bool;
        // Only "1", after trimming, is true; any other value is false.
        cell.number = QStringView(value).trimmed() == QLatin1String("1") ? 1 : 0;
        break;
    case CellType::IsoDate: {
        double day = 0;
        if (!oleDayFromText(value, &day))
            throw ImportFormatError(QStringLiteral("%1: date \"%2\"").arg(xml.name(), value));
        cell.kind = SheetCell::Date;
        cell.number = day;
        break;
    }
    case CellType::Number:
        readNumber(cell, value, start, context, xml);
        break;
    // Inline strings returned above, so of these two only Other reaches here, and its type text
    // appears in the message.
    case CellType::InlineString:
    case CellType::Other:
        throw ImportFormatError(QStringLiteral("%1: cell type \"%2\"").arg(xml.name(), start.otherType));
    }
    return cell;
}

// The number of a <row> element: its "r" attribute, or the row after the last.
qint64 rowNumber(const XmlPart& xml, qint64 lastRow)
{
    // After row 7, a row without "r" is row 8. A row number of 0 or below, one beyond 1,048,576,
    // or one that is not a number throws.
    const QXmlStreamAttributes attributes = xml.xml().attributes();
    const QStringView r = attribute(attributes, QLatin1String("r"));
    if (r.isEmpty())
        return lastRow + 1;
    std::optional<quint64> plain = plainDigits(r);
    qint64 number = plain ? qint64(*plain) : 0;
    bool ok = plain.has_value();
    if (!ok)
        number = r.toLongLong(&ok);
    if (!ok || number < 1 || number > kMaxSheetRow)
        throw ImportFormatError(QStringLiteral("%1: row \"%2\"").arg(xml.name(), r.toString()));
    return number;
}

// The cells of one <row>, up to its end.
void readRowCells(XmlPart& xml, SheetRow& row, const SheetContext& context, CellBuffers& buffers)
{
    // A cell without "r" takes the column after the previous cell: after "C5", it gets index 3
    // (column D). Empty cells still move nextColumn on.
    int nextColumn = 0;
    for (;;) {
        const QXmlStreamReader::TokenType t = xml.next();
        // Every child element is consumed whole by skipElement or readCell, so the first end tag
        // seen here is the row's own.
        if (t == QXmlStreamReader::EndElement)
            break;
        if (t == QXmlStreamReader::EndDocument)
            throw ImportFormatError(QStringLiteral("%1 ends inside a row").arg(xml.name()));
        if (t != QXmlStreamReader::StartElement)
            continue;
        if (!xml.isElement(QLatin1String("c"))) {
            xml.skipElement();
            continue;
        }
        const CellStart start = cellStart(xml, row.fileRow);
        const int column = start.hasRef ? start.column : nextColumn;
        nextColumn = column + 1;
        SheetCell cell = readCell(xml, start, context, buffers);
        if (cell.kind == SheetCell::Empty)
            continue;
        // The limit applies only to cells that have a value.
        if (column >= context.limits->maxColumns)
            throw ImportFormatError(QStringLiteral("%1: column %2").arg(xml.name()).arg(column + 1));
        // The row only grows. A cell whose reference names an earlier column overwrites that
        // position.
        if (size_t(column) >= row.cells.size())
            row.cells.resize(size_t(column) + 1);
        row.cells[size_t(column)] = std::move(cell);
    }
}

// Only <row> elements inside <sheetData> are read, and everything else in the sheet part is passed
// over.
std::vector<SheetRow> readSheetRows(XmlPart& xml, const SheetContext& context)
{
    std::vector<SheetRow> rows;
    CellBuffers buffers;
    qint64 lastRow = 0;
    size_t lastWidth = 0;
    bool inData = false;
    for (;;) {
        const QXmlStreamReader::TokenType token = xml.next();
        if (token == QXmlStreamReader::EndDocument)
            break;
        if (token == QXmlStreamReader::EndElement && xml.isElement(QLatin1String("sheetData")))
            inData = false;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.isElement(QLatin1String("sheetData"))) {
            inData = true;
            continue;
        }
        if (!inData || !xml.isElement(QLatin1String("row")))
            continue;
        SheetRow row;
        row.fileRow = rowNumber(xml, lastRow);
        lastRow = row.fileRow;
        // The check counts rows kept before this one, so maxRows + 1 rows can be kept. With
        // maxRows 1000, the next <row> after 1001 kept rows throws, even when that row would be
        // empty.
        if (qint64(rows.size()) > context.limits->maxRows)
            throw ImportFormatError(QStringLiteral("more than %1 rows").arg(context.limits->maxRows));
        // Rows of a sheet are mostly alike: room for as many cells as the last one had.
        row.cells.reserve(lastWidth);
        readRowCells(xml, row, context, buffers);
        // Empty rows are not kept and leave lastWidth unchanged.
        if (!row.cells.empty()) {
            lastWidth = row.cells.size();
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

} // namespace

// Only worksheets are listed, in the order of the workbook's <sheet> elements.
QStringList xlsxTables(const QString& file, const ImportLimits& limits)
{
    Archive archive(file, limits);
    QStringList names;
    for (const Sheet& sheet : readWorkbook(archive).sheets)
        names << sheet.name;
    return names;
}

ImportTable readXlsx(const QString& file, const QString& table, const ImportLimits& limits)
{
    Archive archive(file, limits);
    const Workbook book = readWorkbook(archive);
    const Sheet* sheet = nullptr;
    // The first sheet with that name is read.
    for (const Sheet& s : book.sheets) {
        if (s.name == table) {
            sheet = &s;
            break;
        }
    }
    if (!sheet)
        throw ImportFormatError(QStringLiteral("no worksheet \"%1\"").arg(table));
    // Shared strings and styles are read whole before the sheet, because its cells refer to them
    // by index. Their unpacked bytes count toward the same total as the sheet's.
    const std::vector<QString> strings = readSharedStrings(archive, book.sharedStrings);
    const std::vector<bool> dateStyles = readDateStyles(archive, book.styles);
    const SheetContext context { &strings, &dateStyles, book.date1904, &limits };
    XmlPart xml(archive, sheet->part);
    return typeSheet(readSheetRows(xml, context), limits);
}

} // namespace zelmar::import_detail
