// zelmarc layout: the examinee fields the grid shows for a track. "show" lists the shown
// fields in order and then the hidden ones; "set" shows exactly the fields named (the
// mandatory ones stay, after them), for the track or with --all-tracks for every track, in one
// transaction, and says whether the track's layout changed.
#include "cli.h"
#include "session/field_layout.h"
#include "session/session_state.h"
#include "user_context.h"

#include <algorithm>

namespace {

// Validates the track and subcommand, loads the track's layout into a FieldLayoutEditor over the
// main data module's connection, then either writes a new shown list or prints both lists.
int runLayout(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    const bool allTracks = args.flag(QStringLiteral("all-tracks"));
    QString positionalError;
    const QStringList positional = args.positional(&positionalError);
    const QString usage
        = QStringLiteral("usage: layout show --track P/K/J | layout set --track P/K/J ZDDH,... [--all-tracks]");
    // Splitting happens before validation: a missing --track gives one empty part, so it fails the
    // three-part test below.
    const QStringList codes = track.split(QLatin1Char('/'));
    const QString sub = positional.value(0);
    if (!positionalError.isEmpty() || !args.missingValueError().isEmpty())
        return zelmarc::fail(positionalError.isEmpty() ? args.missingValueError() : positionalError);
    // Only two shapes pass: "show" with no other word and no --all-tracks, or "set" followed by
    // exactly one comma list.
    if (codes.size() != 3 || std::any_of(codes.begin(), codes.end(), [](const QString& c) { return c.size() != 1; })
        || !((sub == QLatin1String("show") && positional.size() == 1 && !allTracks)
            || (sub == QLatin1String("set") && positional.size() == 2)))
        return zelmarc::fail(usage);
    try {
        zelmarc::ConsoleView view;
        zelmar::TMainDM dm(context.paths, &view);
        zelmar::Database& univ = dm.UnivConn();
        zelmar::FieldLayoutEditor editor;
        editor.Init(univ, codes[0], codes[1], codes[2]);
        // A track with neither shown nor hidden fields has no layout stored at all, and is refused
        // rather than printed empty.
        if (editor.shown().empty() && editor.hidden().empty())
            return zelmarc::fail(QStringLiteral("track %1 has no field layout").arg(track));
        if (sub == QLatin1String("set")) {
            QString setError;
            // SkipEmptyParts turns "A,,B," into A and B; setShown rejects the list itself and
            // explains why in setError.
            if (!editor.setShown(positional.at(1).split(QLatin1Char(','), Qt::SkipEmptyParts), &setError))
                return zelmarc::fail(setError);
            // Done writes the layout for this track, or for every track when allTracks is set, and
            // its result drives the changed/unchanged message.
            const bool changed = editor.Done(univ, allTracks);
            zelmarc::out(changed ? QStringLiteral("layout changed") : QStringLiteral("layout unchanged"));
            return zelmarc::kExitOk;
        }
        // Shown fields are numbered from 0 in grid order, and mandatory ones are marked 必显; hidden
        // fields follow, marked "-" instead of a number.
        for (size_t i = 0; i < editor.shown().size(); ++i) {
            const zelmar::LayoutField& f = editor.shown()[i];
            zelmarc::out(
                QStringLiteral("%1\t%2\t%3%4").arg(i).arg(f.ZDDH, f.ZDMC, f.BX ? QStringLiteral("\t必显") : QString()));
        }
        for (const zelmar::LayoutField& f : editor.hidden())
            zelmarc::out(QStringLiteral("-\t%1\t%2").arg(f.ZDDH, f.ZDMC));
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
    return zelmarc::kExitOk;
}

const zelmarc::CommandRegistration kLayout("layout",
    "  layout show --track P/K/J\n"
    "  layout set --track P/K/J ZDDH,... [--all-tracks]\n",
    runLayout);

} // namespace
