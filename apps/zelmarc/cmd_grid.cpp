// zelmarc grid: the examinees of the list the grid would show for a track, unit and major, in
// the grid's order, one row per examinee with the grid's column captions and cell texts.
#include "cli.h"
#include "common/column_types.h"
#include "track_session.h"

namespace {

// A cell on one line: tabs and line breaks become blanks.
QString flat(QString text)
{
    // The loop takes each character by reference to change it in place; the text was passed by
    // value, so the caller's string is untouched.
    for (QChar& c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

// Prints one header line of column captions, then one line per examinee of the chosen list, the
// cells joined by a tab with --tsv or by " | " otherwise.
int runGridCommand(zelmarc::Args args)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    const auto unit = args.option(QStringLiteral("unit"));
    const auto major = args.option(QStringLiteral("major"));
    const QString columns = args.option(QStringLiteral("columns")).value_or(QStringLiteral("default"));
    const bool tsv = args.flag(QStringLiteral("tsv"));
    QString positionalError;
    // The || chain runs left to right: with --track missing, positional() is never called,
    // positionalError stays empty, and the usage text is printed. Any positional argument at all
    // is refused.
    if (track.isEmpty() || !args.positional(&positionalError).isEmpty() || !positionalError.isEmpty()
        || !args.missingValueError().isEmpty()
        || (columns != QLatin1String("default") && columns != QLatin1String("all")))
        return zelmarc::fail(positionalError.isEmpty()
                ? QStringLiteral("usage: grid --track PCDM/KLDM/JHXZ [--unit CODE] [--major CODE|returned|undecided] "
                                 "[--columns default|all] [--tsv]")
                : positionalError);
    try {
        zelmarc::TrackSession session;
        const QString openError = session.open(context, track,
            columns == QLatin1String("all") ? zelmar::TrackLists::LayoutChoice::CatalogueAll
                                            : zelmar::TrackLists::LayoutChoice::Track);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        zelmar::TrackLists& lists = *session.lists;
        const QString listError = zelmarc::chooseList(lists, unit, major);
        if (!listError.isEmpty())
            return zelmarc::fail(listError);
        const QString separator = tsv ? QStringLiteral("\t") : QStringLiteral(" | ");
        QStringList header;
        // The captions come in KVColumn order, the same order the cells use below, so each column
        // lines up with its header.
        for (const zelmar::TKVColumnRec& c : lists.KVColumn)
            header << flat(c.Desc);
        zelmarc::out(header.join(separator));
        // CurrentKSList holds the list chooseList picked, already in the grid's order.
        for (const zelmar::TKSItem* ks : lists.CurrentKSList) {
            QStringList cells;
            for (const zelmar::TKVColumnRec& c : lists.KVColumn)
                cells << flat(lists.GetTddFieldStr(*ks, c));
            zelmarc::out(cells.join(separator));
        }
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromUtf8(e.what()));
    }
    return zelmarc::kExitOk;
}
