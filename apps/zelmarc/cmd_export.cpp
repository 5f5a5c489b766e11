// zelmarc export: what the export window writes, without it.
//   export --tracks P/K/J[,P/K/J...] OUT        the full examinee files of the tracks
//   export --returned --track P/K/J OUT         the returned examinees of a track
//   export --grid --track P/K/J [--unit CODE] [--major CODE|returned|undecided]
//          [--columns default|all] OUT          the texts of the grid's list
// OUT ending in .xlsx gives one workbook; any other name dBase tables (one .dbf per table in
// OUT's folder; the grid texts go to OUT itself). The closing message is printed as the
// window shows it, with the values cut to fit their columns.
#include "cli.h"
#include "console_progress.h"
#include "reports/examinee_export.h"
#include "track_session.h"

#include <algorithm>

namespace {

// Printed for any failed argument check unless the positional parser gave its own error.
const char* const kUsage = "usage: export --tracks P/K/J[,P/K/J...] OUT | export --returned --track P/K/J OUT | "
                           "export --grid --track P/K/J [--unit CODE] [--major CODE|returned|undecided] "
                           "[--columns default|all] OUT";

// "1/5/1,1/5/2" -> tracks; an empty text on success.
QString parseTracks(const QString& value, std::vector<zelmar::ExportTrack>* tracks)
{
    // Empty pieces are skipped, so "1/5/1,,1/5/2" gives two tracks; each piece must split into
    // exactly three one-character codes after trimming, and repeated tracks are kept.
    for (const QString& one : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList codes = one.trimmed().split(QLatin1Char('/'));
        if (codes.size() != 3
            || std::any_of(codes.begin(), codes.end(), [](const QString& c) { return c.size() != 1; }))
            return QStringLiteral("--tracks wants tracks PCDM/KLDM/JHXZ separated by commas");
        tracks->push_back({ codes[0], codes[1], codes[2] });
    }
    // Text such as "" or "," names no track and is refused here.
    if (tracks->empty())
        return QStringLiteral("--tracks names no track");
    return QString();
}

// Prints each written file, then the closing text, and always exits OK.
int finish(const zelmar::ExportOutcome& outcome)
{
    for (const QString& file : outcome.files)
        zelmarc::out(file);
    // Line ends of the closing text are turned from CRLF into LF for the console.
    zelmarc::out(zelmar::exportClosingText(outcome).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    return zelmarc::kExitOk;
}

int runExport(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const auto tracksOption = args.option(QStringLiteral("tracks"));
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    const bool returned = args.flag(QStringLiteral("returned"));
    const bool grid = args.flag(QStringLiteral("grid"));
    const auto unit = args.option(QStringLiteral("unit"));
    const auto major = args.option(QStringLiteral("major"));
    const QString columns = args.option(QStringLiteral("columns")).value_or(QStringLiteral("default"));
    QString positionalError;
    const QStringList positional = args.positional(&positionalError);
    // Counts the three mode selectors: exactly one of --tracks, --returned and --grid must be
    // given.
    const int modes = int(bool(tracksOption)) + int(returned) + int(grid);
    // --tracks excludes --track and the other modes need it; --unit, --major and a non-default
    // --columns belong to --grid only; --columns takes only "default" or "all".
    if (!positionalError.isEmpty() || !args.missingValueError().isEmpty() || positional.size() != 1 || modes != 1
        || (!tracksOption && track.isEmpty()) || (tracksOption && !track.isEmpty())
        || (!grid && (unit || major || columns != QLatin1String("default")))
        || (columns != QLatin1String("default") && columns != QLatin1String("all")))
        return zelmarc::fail(positionalError.isEmpty() ? QString::fromLatin1(kUsage) : positionalError);
    const QString file = positional[0];
    // The output name is checked before any database is opened.
    const QString problem = zelmar::exportFileProblem(file);
    if (!problem.isEmpty())
        return zelmarc::fail(problem);
    try {
        zelmarc::ConsoleProgress progress;
        zelmarc::TrackSession session;
        // This mode opens the session but no track, then checks each track against T_KLJHXZZT and
        // stops at the first one with no row there.
        if (tracksOption) {
            std::vector<zelmar::ExportTrack> tracks;
            const QString tracksError = parseTracks(*tracksOption, &tracks);
            if (!tracksError.isEmpty())
                return zelmarc::fail(tracksError);
            const QString openError = session.openSession(context);
            if (!openError.isEmpty())
                return zelmarc::fail(openError);
            for (const zelmar::ExportTrack& t : tracks) {
                const QVariant found = session.dm->UnivConn().scalar(
                    QStringLiteral("SELECT count(*) FROM T_KLJHXZZT WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"),
                    { t.pcdm, t.kldm, t.jhxz });
                if (found.toInt() == 0)
                    return zelmarc::fail(QStringLiteral("no track %1/%2/%3").arg(t.pcdm, t.kldm, t.jhxz));
            }
            return finish(zelmar::ExportTrackFiles(session.dm->UnivConn(), tracks, file, progress));
        }
        // "all" asks for the catalogue's full column layout, otherwise the track's own layout is
        // used.
        const QString openError = session.open(context, track,
            columns == QLatin1String("all") ? zelmar::TrackLists::LayoutChoice::CatalogueAll
                                            : zelmar::TrackLists::LayoutChoice::Track);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        zelmar::TMainDM& dm = *session.dm;
        // The returned examinees are those of the track just opened, taken from the codes the data
        // module now holds.
        if (returned)
            return finish(zelmar::ExportReturnedExaminees(
                dm.UnivConn(), { dm.CurrentPCDM, dm.CurrentKLDM, dm.CurrentJHXZ }, file, progress));
        // The grid export writes the list chooseList selects from --unit and --major.
        const QString listError = zelmarc::chooseList(*session.lists, unit, major);
        if (!listError.isEmpty())
            return zelmarc::fail(listError);
        return finish(zelmar::ExportGridTexts(dm.UnivConn(), *session.lists, file, progress));
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
}

const zelmarc::CommandRegistration kExport("export",
    "  export --tracks P/K/J[,P/K/J...] OUT.dbf|OUT.xlsx\n"
    "  export --returned --track P/K/J OUT.dbf|OUT.xlsx\n"
    "  export --grid --track P/K/J [--unit CODE] [--major CODE|returned|undecided] [--columns default|all] OUT\n",
    runExport);

} // namespace
