// zelmarc print-layout: the fields the printed examinee list of a track shows, their order and
// widths. Without --set it lists the printed fields (place, width in pixels at 96 dots per
// inch, code, caption) and then the others ("-"); --set FIELD=POS[:WIDTH],... places fields
// (POS -1: not printed) and stores the layout as the print-layout window does on closing, for
// the track or with --all-tracks for every track, in one transaction.
#include "cli.h"
#include "session/print_layout.h"
#include "session/session_state.h"
#include "user_context.h"

#include <algorithm>

namespace {

const char* const kUsage = "  print-layout --track P/K/J [--set FIELD=POS[:WIDTH],...] [--all-tracks]\n";

void printLayout(const zelmar::PrintLayoutEditor& editor)
{
    int place = 0;
    for (const zelmar::PrintLayoutField& f : editor.printed())
        zelmarc::out(QStringLiteral("%1\t%2\t%3\t%4").arg(place++).arg(f.width).arg(f.ZDDH, f.ZDMC));
    for (const zelmar::PrintLayoutField& f : editor.hidden())
        zelmarc::out(QStringLiteral("-\t%1\t%2\t%3").arg(f.width).arg(f.ZDDH, f.ZDMC));
}

int runPrintLayout(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    const auto settings = args.option(QStringLiteral("set"));
    const bool allTracks = args.flag(QStringLiteral("all-tracks"));
    const QStringList positional = args.positional(&error);
    if (!error.isEmpty() || !args.missingValueError().isEmpty())
        return zelmarc::fail(error.isEmpty() ? args.missingValueError() : error);
    const QStringList codes = track.split(QLatin1Char('/'));
    if (!positional.isEmpty() || codes.size() != 3
        || std::any_of(codes.begin(), codes.end(), [](const QString& c) { return c.size() != 1; })
        || (allTracks && !settings))
        return zelmarc::fail(QStringLiteral("usage:\n") + QString::fromLatin1(kUsage));
    try {
        zelmarc::ConsoleView view;
        zelmar::TMainDM dm(context.paths, &view);
        zelmar::PrintLayoutEditor editor;
        editor.Init(dm.UnivConn(), codes[0], codes[1], codes[2]);
        if (editor.fields().empty())
            return zelmarc::fail(QStringLiteral("track %1 has no print layout").arg(track));
        if (settings) {
            for (const QString& setting : settings->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                if (!editor.apply(setting, &error))
                    return zelmarc::fail(error);
            }
            const bool changed = editor.Done(dm.UnivConn(), allTracks);
            zelmarc::out(changed ? QStringLiteral("layout changed") : QStringLiteral("layout unchanged"));
        }
        printLayout(editor);
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
    return zelmarc::kExitOk;
}

const zelmarc::CommandRegistration kPrintLayout("print-layout", kUsage, runPrintLayout);

} // namespace
