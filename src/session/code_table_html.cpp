/*
 * Builds one HTML page of all admission code tables. writeCodeTablePage opens the file and writes
 * a byte-order mark and the title block. It then emits sections in a fixed order through the
 * section and table lambdas: each reads rows with readRows and lays them out with
 * codeTableSectionHtml, and any failure inside a section is rethrown as CodeTableError naming its
 * source. With rank scores on, the score-item table becomes a numeric section plus one captioned
 * section per grade type from TCodeTables. codeTablePageWidth supplies the width that every
 * section divides into column groups.
 */
#include "session/code_table_html.h"

#include "common/database.h"
#include "session/code_tables.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace zelmar {

namespace {

// Text of every cell without a value and of the padding cells that complete the last table row.
const QString kEmptyCell = QStringLiteral("\u3000"); // ideographic space

// Replaces the five characters special in HTML text and attribute values with entities and copies
// every other character; the reserve is only a lower bound.
QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        case '"':
            out += QStringLiteral("&quot;");
            break;
        case '\'':
            out += QStringLiteral("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Expects already-escaped HTML; used for a section's header entries.
QString blueBold(const QString& html)
{
    return QStringLiteral("<span style='color:blue;font-weight:bold'>") + html + QStringLiteral("</span>");
}

// The source's rows with the fields' texts (numbers in the C locale, NULL as empty text).
std::vector<QStringList> readRows(Database& univ, const QString& sql, const std::vector<CodeTableField>& fields)
{
    // Each field is matched to a result column by case-insensitive name; when several match, the
    // last wins, and a field without a column throws before any row is stepped.
    Statement st(univ, sql);
    std::vector<int> columns;
    for (const CodeTableField& f : fields) {
        int at = -1;
        for (int i = 0; i < st.columnCount(); ++i) {
            if (st.columnName(i).compare(f.field, Qt::CaseInsensitive) == 0)
                at = i;
        }
        if (at < 0)
            throw CodeTableError(QStringLiteral("no field %1").arg(f.field));
        columns.push_back(at);
    }
    std::vector<QStringList> rows;
    // One text per field in field order, so position i of a row belongs to fields[i] in
    // codeTableSectionHtml.
    while (st.step()) {
        QStringList row;
        for (const int c : columns) {
            const QVariant v = st.value(c);
            if (v.isNull())
                row << QString();
            else if (v.typeId() == QMetaType::Double)
                row << jetNumberText(v.toDouble());
            else
                row << v.toString();
        }
        rows.push_back(row);
    }
    return rows;
}

QString tableSource(const QString& table)
{
    return QStringLiteral("SELECT * FROM ") + quotedIdentifier(table) + QStringLiteral(" ORDER BY rowid");
}

} // namespace

int codeTablePageWidth(int screenWidthPixels, int pixelsPerInch)
{
    // A non-positive density counts as 96. The width is scaled to 96 dpi in 64 bits: 1280 pixels
    // at 144 dpi give 1280*96/144 = 853, below 1024, so 750.
    const int ppi = pixelsPerInch > 0 ? pixelsPerInch : 96;
    return qint64(screenWidthPixels) * 96 / ppi < 1024 ? 750 : 960;
}

QString codeTableSectionHtml(const std::vector<QStringList>& rows, const std::vector<CodeTableField>& fields,
    int groupWidth, int pageWidth, const CodeTableSectionOptions& options)
{
    QString html;
    if (options.spacer)
        html += QStringLiteral("<p></p>");
    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"0\" width=%1 "
                           "style='font-size:10.0pt;font-family:宋体'>\r\n")
                .arg(pageWidth);
    // At least 1, so perRow is never zero and the padding loop's modulo stays defined even for an
    // empty field list.
    const int nFields = std::max<int>(1, int(fields.size()));
    // Groups are side-by-side copies of the field columns; a non-positive groupWidth means one
    // group. Page 960 with group 240 gives 4 groups, page 750 gives 3.
    const int groups = std::max(1, groupWidth > 0 ? pageWidth / groupWidth : 1);
    // One flat list, header entries first, then every row's texts; a row shorter than the field
    // list yields empty texts, shown as kEmptyCell.
    QStringList entries;
    if (options.headerRow) {
        for (const CodeTableField& f : fields)
            entries << blueBold(escaped(f.header));
    }
    for (const QStringList& row : rows) {
        for (int i = 0; i < int(fields.size()); ++i) {
            const QString text = row.value(i);
            entries << (text.isEmpty() ? kEmptyCell : escaped(text));
        }
    }
    const int perRow = nFields * groups;
    // Pads so the entries fill whole table rows: 2 fields in 4 groups give 8 per row; 2 headers
    // plus 13 rows of 2 make 28 entries, padded to 32, so 4 table rows.
    while (entries.size() % perRow != 0)
        entries << kEmptyCell;
    const int tableRows = int(entries.size()) / perRow;
    QStringList cellTags;
    // One opening tag per field, shared by every group. The width is the field's absolute width
    // split across groups (-85 in 4 groups gives 21.250000%); only a positive width centres,
    // fields after the first drop their left border, and left() strips the style's final
    // semicolon.
    for (int i = 0; i < int(fields.size()); ++i) {
        const int w = fields[size_t(i)].width;
        QString style;
        if (i > 0)
            style += QStringLiteral("border-left:none;");
        if (w > 0)
            style += QStringLiteral("text-align:center;");
        if (!style.isEmpty())
            style = QStringLiteral(" style='") + style.left(style.size() - 1) + QLatin1Char('\'');
        cellTags << QStringLiteral("<td width=") + QString::number(double(std::abs(w)) / groups, 'f', 6)
                + QStringLiteral("%") + style + QLatin1Char('>');
    }
    // The caption spans every cell of a row and is inserted as given, so callers escape any data
    // inside it.
    if (!options.caption.isEmpty()) {
        html += QStringLiteral("<tr>\r\n<td colspan=%1>%2</td>\r\n</tr>\r\n").arg(perRow).arg(options.caption);
    }
    for (int r = 0; r < tableRows; ++r) {
        html += QStringLiteral("<tr>\r\n");
        for (int c = 0; c < groups; ++c) {
            // Entries run down one group before the next: group c of table row r starts at
            // (c*tableRows + r)*nFields, so with 4 table rows and 2 fields, group 1 row 2 starts
            // at entry 12. Header entries therefore appear only atop the first group.
            const int start = (c * tableRows + r) * nFields;
            for (int i = 0; i < int(fields.size()); ++i)
                html += cellTags[i] + entries.value(start + i) + QStringLiteral("</td>\r\n");
        }
        html += QStringLiteral("</tr>\r\n");
    }
    html += QStringLiteral("</table>\r\n");
    return html;
}

void writeCodeTablePage(Database& univ, const TCodeTables& codes, const QString& provinceName, int year, int pageWidth,
    const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(file.errorString());
    // Writes each fragment as its raw UTF-16 code units; a short write throws, and what was
    // written before stays in the file.
    auto write = [&](const QString& text) {
        const QByteArray bytes(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        if (file.write(bytes) != bytes.size())
            throw FileError(file.errorString());
    };
    // Byte-order mark FF FE before any text, matching the UTF-16 content the meta tag declares.
    file.write("\xFF\xFE", 2);
    const QString title = escaped(
        QString::number(year) + QStringLiteral("年") + provinceName + QStringLiteral("普通高等学校招生代码表"));
    write(QStringLiteral("<html>\r\n<head>\r\n<meta http-equiv=Content-Type content=\"text/html;charset=unicode\">\r\n"
                         "<title>%1</title>\r\n</head>\r\n<body>\r\n"
                         "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" width=%2>\r\n<tr>\r\n"
                         "<td style='text-align:center;font-size:16.0pt;font-weight:bold;font-family:宋体'>%1</td>\r\n"
                         "</tr>\r\n</table>\r\n")
              .arg(title)
              .arg(pageWidth));

    // The source text is used only in the error message; every std::exception thrown while
    // reading, formatting or writing the section is rethrown as CodeTableError prefixed with
    // "[Table: source]".
    auto section = [&](const QString& source, const QString& sql, int groupWidth,
                       const std::vector<CodeTableField>& fields, const CodeTableSectionOptions& options = {}) {
        try {
            write(codeTableSectionHtml(readRows(univ, sql, fields), fields, groupWidth, pageWidth, options));
        } catch (const std::exception& e) {
            throw CodeTableError(QStringLiteral("[Table: ") + source + QStringLiteral("]") + errorText(e));
        }
    };
    auto table = [&](const char* name, int groupWidth, const std::vector<CodeTableField>& fields) {
        const QString t = QString::fromLatin1(name);
        section(t, tableSource(t), groupWidth, fields);
    };
    const QString code = QStringLiteral("■");

    // iif turns the flag column into a word under the alias xdxstr, the name the field list looks
    // up.
    const QString zcSql = QStringLiteral("SELECT zcdm, zcmc, zgf, iif(xdx = '1', '院校投档线', '批次线') AS xdxstr "
                                         "FROM td_zcdm ORDER BY zcdm");
    section(zcSql, zcSql, 320,
        { { "zcdm", code, 10 }, { "zcmc", QStringLiteral("政策代码"), -37 }, { "zgf", QStringLiteral("照顾分"), 23 },
            { "xdxstr", QStringLiteral("相对线"), 30 } });
    table("td_tdyydm", 240, { { "tdyydm", code, 15 }, { "tdyymc", QStringLiteral("退档原因"), -85 } });
    table("td_wyyzdm", 120, { { "wyyzdm", code, 25 }, { "wyyzmc", QStringLiteral("外语语种"), -75 } });
    // Without rank scores the score-item table is one section; with them, items of type '000' come
    // first, then one section per grade type in RankCodeList order, whose positions match
    // RankNameList and RankDescArray.
    if (!codes.RankScoreSupported) {
        table("td_cjxdm", 180, { { "cjxdm", code, 20 }, { "cjxmc", QStringLiteral("成绩项"), -80 } });
    } else {
        const QString numeric = QStringLiteral("SELECT * FROM td_cjxdm WHERE cjxlxdm = '000' ORDER BY cjxdm");
        section(numeric, numeric, 180, { { "cjxdm", code, 20 }, { "cjxmc", QStringLiteral("数值成绩项"), -80 } });
        for (size_t rankId = 0; rankId < codes.RankCodeList.size(); ++rankId) {
            const QString type = codes.RankCodeList[rankId].first;
            QString grades;
            if (rankId < codes.RankDescArray.size()) {
                const auto& values = codes.RankDescArray[rankId];
                // Grades run from the highest value down, skipping empty texts, as "text(value),"
                // with the final comma chopped: {1:"A", 2:"B"} gives "B(2),A(1)".
                for (auto it = values.rbegin(); it != values.rend(); ++it) {
                    if (!it->second.isEmpty())
                        grades += escaped(it->second) + QStringLiteral("(%1),").arg(it->first);
                }
            }
            if (!grades.isEmpty())
                grades.chop(1);
            // These sections have no header row and no spacer; the caption names the type, its
            // name and its grades.
            CodeTableSectionOptions options;
            options.headerRow = false;
            options.spacer = false;
            options.caption = QStringLiteral("<span style='color:blue;font-weight:bold'> ■ 成绩项类型") + escaped(type)
                + QStringLiteral("：") + escaped(codes.RankNameList.value(int(rankId)))
                + QStringLiteral("，对应等级：</span>") + grades;
            // The type code is bound; the statement text names it for the failure message only.
            const QString shown
                = QStringLiteral("select * from td_cjxdm where cjxlxdm=\"%1\" order by cjxdm").arg(type);
            try {
                // Rows are read here instead of through readRows, two texts each; the field list
                // still needs two entries so each row fills two cells, and its empty header never
                // shows because headerRow is off.
                Statement st(
                    univ, QStringLiteral("SELECT cjxdm, cjxmc FROM td_cjxdm WHERE cjxlxdm = ?1 ORDER BY cjxdm"));
                st.bindText(1, type);
                std::vector<QStringList> rows;
                while (st.step())
                    rows.push_back({ st.text(0), st.text(1) });
                write(codeTableSectionHtml(
                    rows, { { "cjxdm", code, 20 }, { "cjxmc", QString(), -80 } }, 180, pageWidth, options));
            } catch (const std::exception& e) {
                throw CodeTableError(QStringLiteral("[Table: ") + shown + QStringLiteral("]") + errorText(e));
            }
        }
    }
    table("td_zytzdm", 240, { { "zytzdm", code, 15 }, { "zytzmc", QStringLiteral("志愿特征"), -85 } });
    table("td_lqfsdm", 240, { { "lqfsdm", code, 15 }, { "lqfsmc", QStringLiteral("录取方式"), -85 } });
    table("td_mzdm", 180, { { "mzdm", code, 20 }, { "mzmc", QStringLiteral("民族"), -80 } });
    table("td_kslbdm", 120, { { "kslbdm", code, 25 }, { "kslbmc", QStringLiteral("考生类别"), -75 } });
    table("td_tjjldm", 120, { { "tjjldm", code, 25 }, { "tjjlmc", QStringLiteral("体检结论"), -75 } });
    // A groupWidth equal to the page width gives one group per row.
    table("td_zysxdm", pageWidth, { { "zysxdm", code, 4 }, { "zysxnr", QStringLiteral("体检受限代码"), -96 } });
    table("td_zylbdm", 240, { { "zylbdm", code, 15 }, { "zylbmc", QStringLiteral("专业类别"), -85 } });
    table("td_bylbdm", 240, { { "bylbdm", code, 15 }, { "bylbmc", QStringLiteral("毕业类别"), -85 } });
    table("td_kslxdm", 240, { { "kslxdm", code, 15 }, { "kslxmc", QStringLiteral("考试类型"), -85 } });
    table("td_zzmmdm", 180, { { "zzmmdm", code, 20 }, { "zzmmmc", QStringLiteral("政治面貌"), -80 } });
    table("td_dqdm", 240, { { "dqdm", code, 25 }, { "dqmc", QStringLiteral("地区代码"), -75 } });
    table("td_pcdm", 320,
        { { "pcdm", code, 10 }, { "pcmc", QStringLiteral("批次"), -40 }, { "gbpcdm", QStringLiteral("国标批次"), 25 },
            { "gbccdm", QStringLiteral("国标层次"), 25 } });
    table("td_kldm", 240,
        { { "kldm", code, 15 }, { "klmc", QStringLiteral("科类"), -55 }, { "jbkl", QStringLiteral("兼报科类"), -30 } });
    table("td_jhxzdm", 240, { { "jhxzdm", code, 15 }, { "jhxzmc", QStringLiteral("计划性质"), -85 } });
    table("td_xtdwdm", 240, { { "xtdwdm", code, 17 }, { "xtdwmc", QStringLiteral("系统单位"), -83 } });
    table("td_xbdm", 120, { { "xbdm", code, 25 }, { "xbmc", QStringLiteral("性别"), -75 } });
    write(QStringLiteral("</body>\r\n</html>\r\n"));
    if (!file.flush())
        throw FileError(file.errorString());
}

} // namespace zelmar
