// zelmarc stats: the statistics of a track as the statistics window shows them. Without --item
// the tree of statistics; with --item one statistic: its table (aligned, or tab-separated with
// --tsv), the status texts and the chart description. --fill refills the three report tables
// the printed statistics read, in one transaction.
#include "cli.h"
#include "common/column_types.h"
#include "reports/statistics.h"
#include "track_session.h"

#include <algorithm>
#include <cstdio>

namespace {

// Counts code units at or above U+1100 as two columns and all others as one. For example "ab" is 2
// and a two-character CJK word is 4. Used to align columns in printTable.
int displayWidth(const QString& text)
{
    int width = 0;
    for (const QChar c : text)
        width += c.unicode() >= 0x1100 ? 2 : 1;
    return width;
}

// Formats the colour as upper-case hex padded with zeros to six digits, e.g. 0xff8000 becomes
// "#FF8000" and 0x80 becomes "#000080".
QString colourText(uint32_t colour)
{
    return QStringLiteral("#%1").arg(colour, 6, 16, QLatin1Char('0')).toUpper();
}

// The captions are printed as the first line, then the rows. With tsv the cells are joined by tabs
// and no alignment is done.
void printTable(const zelmar::StatTable& table, bool tsv)
{
    std::vector<QStringList> lines;
    lines.push_back(table.captions);
    lines.insert(lines.end(), table.rows.begin(), table.rows.end());
    if (tsv) {
        for (const QStringList& line : lines)
            zelmarc::out(line.join(QLatin1Char('\t')));
        return;
    }
    // There is one width per caption, each holding the widest display width found in that column
    // across the captions and all rows.
    std::vector<int> widths(size_t(table.captions.size()), 0);
    for (const QStringList& line : lines) {
        for (int i = 0; i < line.size() && i < int(widths.size()); ++i)
            widths[size_t(i)] = std::max(widths[size_t(i)], displayWidth(line[i]));
    }
    for (const QStringList& line : lines) {
        QString text;
        for (int i = 0; i < line.size(); ++i) {
            text += line[i];
            if (i + 1 < line.size())
                text += QString(widths[size_t(i)] - displayWidth(line[i]) + 2, QLatin1Char(' '));
        }
        zelmarc::out(text);
    }
}

void printChart(const zelmar::StatChart& chart)
{
    // Indexed by the integer value of chart.kind, so the order must match that enum.
    static const char* kinds[] = { "pie", "bars", "horizontal-bars" };
    zelmarc::out(QStringLiteral("chart: %1").arg(QLatin1String(kinds[int(chart.kind)])));
    zelmarc::out(QStringLiteral("title: %1").arg(chart.title));
    for (const zelmar::ChartSeries& s : chart.series) {
        zelmarc::out(
            QStringLiteral("series: %1%2").arg(s.name, s.colour ? QLatin1Char(' ') + colourText(s.colour) : QString()));
        for (const zelmar::ChartPoint& p : s.points)
            zelmarc::out(QStringLiteral("  %1\t%2\t%3").arg(p.label).arg(p.value).arg(colourText(p.colour)));
    }
}

// Reads the user options, the track and the statistic options, validates them, opens a session,
// then fills the report tables, lists the tree, or computes one statistic.
int runStats(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    // The user context is resolved first; its error ends the command before any other option is
    // checked.
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    const auto unit = args.option(QStringLiteral("unit"));
    // Band defaults to 5; only 5 and 10 pass the check below.
    const QString band = args.option(QStringLiteral("band")).value_or(QStringLiteral("5"));
    const auto item = args.option(QStringLiteral("item"));
    const bool tsv = args.flag(QStringLiteral("tsv"));
    const bool fill = args.flag(QStringLiteral("fill"));
    QString positionalError;
    // The track must split into exactly three one-character codes. For example "1/2/3" passes,
    // while "12/3/4" and "1/2" fail.
    const QStringList codes = track.split(QLatin1Char('/'));
    // --fill excludes --item and --unit, and no positional word is accepted.
    if (!args.positional(&positionalError).isEmpty() || !positionalError.isEmpty()
        || !args.missingValueError().isEmpty() || codes.size() != 3
        || std::any_of(codes.begin(), codes.end(), [](const QString& c) { return c.size() != 1; })
        || (band != QLatin1String("5") && band != QLatin1String("10")) || (fill && (item || unit)))
        return zelmarc::fail(positionalError.isEmpty()
                ? QStringLiteral("usage: stats --track PCDM/KLDM/JHXZ [--unit CODE] [--band 5|10] [--item NAME] [--tsv]"
                                 " | stats --track PCDM/KLDM/JHXZ --fill")
                : positionalError);
    try {
        zelmarc::TrackSession session;
        const QString openError = session.openSession(context);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        zelmar::Database& univ = session.dm->UnivConn();
        // Refuses a track that has no row in T_KLJHXZZT before any statistics are built.
        if (univ.scalar(QStringLiteral("SELECT count(*) FROM T_KLJHXZZT WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"),
                    { codes[0], codes[1], codes[2] })
                .toInt()
            == 0)
            return zelmarc::fail(QStringLiteral("no track %1").arg(track));
        // By default the scope has an empty unit code and the all-units text.
        zelmar::StatScope scope { codes[0], codes[1], codes[2], QString(), zelmar::kAllUnitsText };
        if (unit) {
            // The code after padCode is used both for the lookup and in the scope.
            const QString code = zelmar::padCode(*unit, 3);
            const QVariant name = univ.scalar(QStringLiteral("SELECT TDDWMC FROM T_TDDW WHERE PCDM = ?1 AND KLDM = ?2 "
                                                             "AND JHXZ = ?3 AND TDDWDM = ?4"),
                { codes[0], codes[1], codes[2], code });
            // An invalid QVariant means the query returned no row.
            if (!name.isValid())
                return zelmarc::fail(QStringLiteral("no delivery unit \"%1\" in the track").arg(*unit));
            scope.tddw = code;
            // The unit text joins code and name, e.g. "001" and a name give "001 name".
            scope.unitText = code + QLatin1Char(' ') + name.toString();
        }
        const zelmar::TrackStatistics statistics(univ, session.dm->Codes(), scope);
        if (fill) {
            // After filling, prints each of the three tables with its row count, separated by a
            // tab.
            statistics.FillReportTables();
            for (const char* table : { "bmxx", "cjxx", "zyxx" })
                zelmarc::out(
                    QStringLiteral("%1\t%2")
                        .arg(QLatin1String(table))
                        .arg(univ.scalar(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))).toInt()));
            return zelmarc::kExitOk;
        }
        const auto tree = zelmar::TrackStatistics::Tree(session.dm->Codes());
        if (!item) {
            // Prints a heading, then the groups indented by two spaces and their items by four.
            zelmarc::out(QStringLiteral("统计信息"));
            for (const zelmar::StatGroup& group : tree) {
                zelmarc::out(QStringLiteral("  ") + group.caption);
                for (const zelmar::StatNode& node : group.items)
                    zelmarc::out(QStringLiteral("    ") + node.caption);
            }
            return zelmarc::kExitOk;
        }
        // The first match in tree order wins; later matches leave `chosen` unchanged.
        const zelmar::StatNode* chosen = nullptr;
        for (const zelmar::StatGroup& group : tree) {
            // For a score item with a caption such as "A1 X Y", the forms "A1" and "X Y" are
            // accepted besides the whole caption. Items with index 0 match only by their full
            // caption.
            for (const zelmar::StatNode& node : group.items) {
                // A score item may also be named by its code or its name alone.
                if (node.caption == *item
                    || (node.kind == zelmar::StatKind::Score && node.index > 0
                        && (node.caption.section(QLatin1Char(' '), 0, 0) == *item
                            || node.caption.section(QLatin1Char(' '), 1) == *item)))
                    chosen = chosen ? chosen : &node;
            }
        }
        if (!chosen)
            return zelmarc::fail(
                QStringLiteral("no statistic \"%1\" (zelmarc stats --track %2 lists them)").arg(*item, track));
        try {
            // The band is 5 or 10 here, as checked above.
            const zelmar::StatResult result = statistics.Compute(*chosen, band.toInt());
            printTable(result.table, tsv);
            for (const QString& status : result.status) {
                // Empty status texts are skipped.
                if (!status.isEmpty())
                    zelmarc::out(QStringLiteral("status: ") + status);
            }
            printChart(result.chart);
        } catch (const zelmar::StatEmpty& e) {
            std::fputs((e.message() + QLatin1Char('\n')).toUtf8().constData(), stderr);
            return zelmarc::kExitNegative;
        } catch (const zelmar::StatError& e) {
            return zelmarc::fail(QStringLiteral("统计时出错:\r\n") + e.message());
        }
    } catch (const std::exception& e) {
        // Catches failures from opening the session, the queries and filling the tables.
        return zelmarc::fail(zelmar::errorText(e));
    }
    return zelmarc::kExitOk;
}

const zelmarc::CommandRegistration kStats("stats",
    "  stats --track P/K/J [--unit CODE] [--band 5|10] [--item NAME] [--tsv]\n"
    "  stats --track P/K/J --fill\n",
    runStats);

} // namespace
