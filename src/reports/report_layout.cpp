/*
 * Parses the report layout text into ReportDef values keyed by report name, and throws a
 * ReportLayoutError on the first bad line, naming the file, the line and the current report. Each
 * line is split into words; a report line opens a new ReportDef, page sets its size, band appends
 * a band, and text or field lines append an item to the last band, so the order of lines matters.
 * LineReader carries a line's position for errors and checks numeric ranges. ReportDef's lookups
 * search bands in order and act on the first name that matches.
 */
#include "reports/report_layout.h"

#include "common/workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace zelmar {

namespace {

// A layout file is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxLayoutBytes = 4 * 1024 * 1024;

// Words of a line: blanks separate, double quotes keep a text with blanks ("\"" inside).
QStringList words(const QString& line, bool* ok)
{
    QStringList out;
    QString current;
    bool quoted = false, inWord = false;
    // For example, text t value "a \"b\" c" gives the words text, t, value and a "b" c.
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            // A backslash escapes only a following quote, and only inside quotes; anywhere else it
            // is kept as is.
            if (c == QLatin1Char('\\') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) {
                current += QLatin1Char('"');
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            // An opening quote starts a word even if nothing follows, so "" yields an empty word;
            // a quote in mid-word joins on, so ab"c d" is the one word abc d.
            quoted = true;
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                out << current;
            current.clear();
            inWord = false;
        } else {
            current += c;
            inWord = true;
        }
    }
    if (inWord)
        out << current;
    *ok = !quoted;
    return out;
}

// Holds references to the strings in parse, so it must not outlive them; the report name is read
// when fail runs.
struct LineReader {
    const QString& fileName;
    int lineNumber;
    const QString& report;

    [[noreturn]] void fail(const QString& what) const
    {
        throw ReportLayoutError(QStringLiteral("报表格式文件 %1 第 %2 行（报表 %3）有误: %4")
                                    .arg(fileName)
                                    .arg(lineNumber)
                                    .arg(report.isEmpty() ? QStringLiteral("-") : report, what));
    }
    double number(const QStringList& w, int at, double low, double high) const
    {
        bool ok = false;
        const double v = w.value(at).toDouble(&ok);
        if (!ok || !(v >= low && v <= high))
            fail(QStringLiteral("\"%1\" 不是 %2 到 %3 之间的数").arg(w.value(at)).arg(low).arg(high));
        return v;
    }
};

ReportItem parseItem(const QStringList& w, const LineReader& reader)
{
    ReportItem item;
    // The first word is "text" or "field"; only a text may carry a value.
    item.field = w[0] == QLatin1String("field");
    if (w.size() < 2)
        reader.fail(QStringLiteral("缺少名称"));
    item.name = w[1];
    bool placed[4] = { false, false, false, false };
    // Keys and their values alternate; a key that takes a value advances i past it.
    for (int i = 2; i < w.size(); ++i) {
        const QString& key = w[i];
        if (key == QLatin1String("x") || key == QLatin1String("y") || key == QLatin1String("w")
            || key == QLatin1String("h")) {
            // w and h must be at least 0.01, while x and y may be 0; all four are at most 100.
            const double v
                = reader.number(w, ++i, key == QLatin1String("w") || key == QLatin1String("h") ? 0.01 : 0, 100);
            const int at = key == QLatin1String("x") ? 0
                : key == QLatin1String("y")          ? 1
                : key == QLatin1String("w")          ? 2
                                                     : 3;
            (at == 0 ? item.x : at == 1 ? item.y : at == 2 ? item.w : item.h) = v;
            placed[at] = true;
        } else if (key == QLatin1String("size")) {
            item.size = reader.number(w, ++i, 1, 200);
        } else if (key == QLatin1String("bold")) {
            item.bold = true;
        } else if (key == QLatin1String("box")) {
            item.box = true;
        } else if (key == QLatin1String("align")) {
            const QString a = w.value(++i);
            if (a == QLatin1String("left"))
                item.align = Qt::AlignLeft;
            else if (a == QLatin1String("center"))
                item.align = Qt::AlignHCenter;
            else if (a == QLatin1String("right"))
                item.align = Qt::AlignRight;
            else
                reader.fail(QStringLiteral("未知的对齐方式 \"%1\"").arg(a));
        } else if (key == QLatin1String("value") && !item.field) {
            if (i + 1 >= w.size())
                reader.fail(QStringLiteral("value 缺少文字"));
            item.value = w[++i];
        } else {
            reader.fail(QStringLiteral("未知的关键字 \"%1\"").arg(key));
        }
    }
    // All four of x, y, w and h must appear; a repeated one simply overwrites the earlier value.
    if (!std::all_of(std::begin(placed), std::end(placed), [](bool b) { return b; }))
        reader.fail(QStringLiteral("%1 缺少 x、y、w 或 h").arg(item.name));
    return item;
}

ReportBand parseBand(const QStringList& w, const LineReader& reader)
{
    ReportBand band;
    if (w.size() < 3)
        reader.fail(QStringLiteral("band 缺少名称或种类"));
    band.name = w[1];
    const QString kind = w[2];
    if (kind == QLatin1String("title"))
        band.kind = BandKind::Title;
    else if (kind == QLatin1String("header"))
        band.kind = BandKind::Header;
    else if (kind == QLatin1String("data"))
        band.kind = BandKind::Data;
    else if (kind == QLatin1String("footer"))
        band.kind = BandKind::Footer;
    else
        reader.fail(QStringLiteral("未知的 band 种类 \"%1\"").arg(kind));
    for (int i = 3; i < w.size(); ++i) {
        // "source" as the last word, with no name after it, falls through to the unknown-keyword
        // error.
        if (w[i] == QLatin1String("source") && i + 1 < w.size())
            band.source = w[++i];
        else if (w[i] == QLatin1String("height"))
            band.height = reader.number(w, ++i, 0.01, 20);
        else
            reader.fail(QStringLiteral("未知的关键字 \"%1\"").arg(w[i]));
    }
    // A data band must name its row source.
    if (band.kind == BandKind::Data && band.source.isEmpty())
        reader.fail(QStringLiteral("数据 band %1 缺少 source").arg(band.name));
    return band;
}

} // namespace

// The first band with that name, or null.
ReportBand* ReportDef::band(const QString& bandName)
{
    for (ReportBand& b : bands) {
        if (b.name == bandName)
            return &b;
    }
    return nullptr;
}

ReportItem* ReportDef::item(const QString& itemName)
{
    for (ReportBand& b : bands) {
        for (ReportItem& i : b.items) {
            if (i.name == itemName)
                return &i;
        }
    }
    return nullptr;
}

// Only the first item of that name is removed.
bool ReportDef::removeItem(const QString& itemName)
{
    for (ReportBand& b : bands) {
        const auto it
            = std::find_if(b.items.begin(), b.items.end(), [&](const ReportItem& i) { return i.name == itemName; });
        if (it != b.items.end()) {
            b.items.erase(it);
            return true;
        }
    }
    return false;
}

ReportLayouts ReportLayouts::load(const QString& path)
{
    const QString fileName = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReportLayoutError(QStringLiteral("无法打开报表格式文件 %1: %2").arg(path, file.errorString()));
    // The size is checked before the file is read, so an oversized file is never loaded.
    if (file.size() > kMaxLayoutBytes)
        throw ReportLayoutError(QStringLiteral("报表格式文件 %1 过大").arg(path));
    // The file is decoded as UTF-8.
    return parse(QString::fromUtf8(file.readAll()), fileName);
}

ReportLayouts ReportLayouts::parse(const QString& text, const QString& fileName)
{
    ReportLayouts layouts;
    layouts.m_fileName = fileName;
    ReportDef* current = nullptr;
    QString reportName;
    // Lines split on '\n'; trimmed() also drops a trailing '\r'.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        const QString line = lines[n].trimmed();
        // Line numbers are 1-based for messages; reportName is the report opened most recently.
        const LineReader reader { fileName, n + 1, reportName };
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        bool ok = true;
        const QStringList w = words(line, &ok);
        if (!ok)
            reader.fail(QStringLiteral("引号不成对"));
        // A trimmed line that is not empty starts with a non-blank, so words() returns at least
        // one word here.
        const QString& keyword = w[0];
        if (keyword == QLatin1String("report")) {
            if (w.size() != 2)
                reader.fail(QStringLiteral("report 需要一个名称"));
            reportName = w[1];
            // A report name already in the file is refused.
            if (layouts.m_reports.count(reportName))
                reader.fail(QStringLiteral("报表 %1 重复").arg(reportName));
            // std::map does not move its nodes on later inserts, so this pointer stays valid for
            // the rest of the parse.
            current = &layouts.m_reports[reportName];
            current->name = reportName;
            continue;
        }
        if (!current)
            reader.fail(QStringLiteral("\"%1\" 出现在第一个 report 之前").arg(keyword));
        if (keyword == QLatin1String("page")) {
            current->pageWidth = reader.number(w, 1, 1, 100);
            current->pageHeight = reader.number(w, 2, 1, 100);
            // The margin may be at most a third of the smaller page side, e.g. an 8.27 × 11.69
            // page allows up to about 2.76.
            if (w.size() == 5 && w[3] == QLatin1String("margin"))
                current->margin = reader.number(w, 4, 0, std::min(current->pageWidth, current->pageHeight) / 3);
            else if (w.size() != 3)
                reader.fail(QStringLiteral("page 的写法是 page 宽 高 [margin 边距]"));
        } else if (keyword == QLatin1String("band")) {
            current->bands.push_back(parseBand(w, reader));
        } else if (keyword == QLatin1String("text") || keyword == QLatin1String("field")) {
            // Items always attach to the most recent band of the current report.
            if (current->bands.empty())
                reader.fail(QStringLiteral("%1 不在任何 band 中").arg(keyword));
            ReportBand& band = current->bands.back();
            // A field is allowed only in a data band, since it reads a column of that band's
            // source.
            if (keyword == QLatin1String("field") && band.kind != BandKind::Data)
                reader.fail(QStringLiteral("field 只能出现在数据 band 中"));
            band.items.push_back(parseItem(w, reader));
        } else {
            reader.fail(QStringLiteral("未知的关键字 \"%1\"").arg(keyword));
        }
    }
    return layouts;
}

ReportDef ReportLayouts::report(const QString& name) const
{
    const auto it = m_reports.find(name);
    if (it == m_reports.end())
        throw ReportLayoutError(QStringLiteral("报表格式文件 %1 中没有报表 %2").arg(m_fileName, name));
    // Returns a copy, so callers may move or remove items without changing the loaded layouts.
    return it->second;
}

QString reportLayoutPath()
{
    return QDir(programDir()).filePath(kReportLayoutFile);
}

} // namespace zelmar
