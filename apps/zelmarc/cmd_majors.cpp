// zelmarc majors: the major state panel of a track as text: every plan item of the unit (or of
// all units) with the detailed view's columns, or with --list the list view's lines, each
// with its fill state.
#include "cli.h"
#include "common/column_types.h"
#include "session/major_state_model.h"
#include "track_session.h"

namespace {

// Opens the track named by --track, optionally selects one delivery unit, and prints each row of a
// MajorStateModel built over the track's lists, one line per row with cells joined by " | ", or by
// tabs with --tsv. Without --list a header line comes first and every model column is printed,
// except the course column when the track does not rank scores. With --list only the row's list
// text is printed. Each line ends with the name of its fill state, taken from this table by the
// row's FillRole value, so that value must lie in 0 to 2.
const QString kFillNames[3] = { QStringLiteral("未满"), QStringLiteral("已满"), QStringLiteral("超出") };

// Replaces each tab, CR and LF by one space, one for one, so a cell never breaks the line or adds
// a column to --tsv output: "a\r\nb" becomes "a  b".
QString flat(QString text)
{
    for (QChar& c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    }
    return text;
}

int runMajors(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    const auto unit = args.option(QStringLiteral("unit"));
    const bool list = args.flag(QStringLiteral("list"));
    const bool tsv = args.flag(QStringLiteral("tsv"));
    QString positionalError;
    // The track is required, no positional word is accepted, and an option given without its value
    // also falls to the usage text unless positional() reported its own error.
    if (track.isEmpty() || !args.positional(&positionalError).isEmpty() || !positionalError.isEmpty()
        || !args.missingValueError().isEmpty())
        return zelmarc::fail(positionalError.isEmpty()
                ? QStringLiteral("usage: majors --track P/K/J [--unit CODE] [--list] [--tsv]")
                : positionalError);
    try {
        zelmarc::TrackSession session;
        const QString openError = session.open(context, track);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        zelmar::TrackLists& lists = *session.lists;
        if (unit) {
            // The unit code is padded to width 3 before the lookup, and a negative index means the
            // track has no such unit; the unit is chosen on the lists before the model is given
            // them.
            const int unitIndex = lists.GetCurrentTDDWId(zelmar::padCode(*unit, 3));
            if (unitIndex < 0)
                return zelmarc::fail(QStringLiteral("no delivery unit \"%1\" in the track").arg(*unit));
            lists.UnitMenuChosen(unitIndex);
        }
        zelmar::MajorStateModel model;
        model.setLists(&lists);
        const QString separator = tsv ? QStringLiteral("\t") : QStringLiteral(" | ");
        const bool rank = lists.RankScores();
        if (!list) {
            QStringList header;
            // Header and data rows skip the course column under the same condition, so the columns
            // stay aligned; the extra last header names the fill state column.
            for (int c = 0; c < zelmar::MajorStateModel::kColumns; ++c)
                if (rank || c != zelmar::MajorStateModel::kCourseColumn)
                    header << model.headerData(c, Qt::Horizontal).toString();
            header << QStringLiteral("状态");
            zelmarc::out(header.join(separator));
        }
        for (int row = 0; row < model.rowCount(); ++row) {
            // The fill state is read once per row from column 0 and is used in both views.
            const int fill = model.index(row, 0).data(zelmar::MajorStateModel::FillRole).toInt();
            QStringList cells;
            if (list) {
                cells << flat(model.index(row, 0).data(zelmar::MajorStateModel::ListTextRole).toString());
            } else {
                for (int c = 0; c < zelmar::MajorStateModel::kColumns; ++c)
                    if (rank || c != zelmar::MajorStateModel::kCourseColumn)
                        cells << flat(model.index(row, c).data().toString());
            }
            cells << kFillNames[fill];
            zelmarc::out(cells.join(separator));
        }
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
    return zelmarc::kExitOk;
}

const zelmarc::CommandRegistration kMajors(
    "majors", "  majors --track P/K/J [--unit CODE] [--list] [--tsv]\n", runMajors);

} // namespace
