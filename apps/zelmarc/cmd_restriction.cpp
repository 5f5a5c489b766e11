// zelmarc restriction: the physical-restriction classes of the majors. "show" lists the codes
// with the majors each one restricts (one code: its majors only); "set" adds the code to the
// majors of --majors and takes it from those of --remove, then saves as the window's "确定"
// does: the majors' TJSXBZ and the TJHG of their examinees in one transaction.
#include "cli.h"
#include "rules/restriction_classes.h"
#include "track_session.h"

namespace {

// Shown whenever the words and options fit neither show nor set.
const QString kUsage
    = QStringLiteral("usage: restriction show [CODE] | restriction set CODE --majors P/K/J/UNIT/MAJOR,... "
                     "[--remove P/K/J/UNIT/MAJOR,...]");

// Splits on commas and drops empty or blank pieces, so "a, ,b" gives ["a","b"]. A missing option
// gives an empty list.
QStringList splitList(const std::optional<QString>& value)
{
    QStringList parts;
    if (!value)
        return parts;
    for (const QString& part : value->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!part.trimmed().isEmpty())
            parts << part.trimmed();
    }
    return parts;
}

// `rest` may name one code; CodeIndex returns -1 when that code is unknown. For each code in
// SxDhList, this prints the code and its description, followed by every item that code restricts,
// shown with its path and name.
int show(const zelmar::RestrictionClasses& r, const QStringList& rest)
{
    int only = -1;
    if (!rest.isEmpty()) {
        only = r.CodeIndex(rest.first());
        if (only < 0)
            return zelmarc::fail(QStringLiteral("no restriction code %1 in TD_ZYSXDM").arg(rest.first()));
    }
    for (int c = 0; c < r.SxDhList().size(); ++c) {
        if (only >= 0 && c != only)
            continue;
        zelmarc::out(r.SxDhList().at(c) + QLatin1Char('\t') + r.Descriptions().at(c));
        for (size_t i = 0; i < r.Items().size(); ++i) {
            if (r.IsRestricted(int(i), c))
                zelmarc::out(QStringLiteral("  ") + r.Items()[i].path() + QLatin1Char('\t') + r.Items()[i].ZYMC);
        }
    }
    return zelmarc::kExitOk;
}

} // namespace

// The two list options are read first, and readCommandWords then fills the context and the
// remaining words.
static int runRestriction(zelmarc::Args args, const QString&)
{
    const std::optional<QString> majors = args.option(QStringLiteral("majors"));
    const std::optional<QString> remove = args.option(QStringLiteral("remove"));
    zelmarc::UserContext context;
    QStringList rest;
    if (const QString error = zelmarc::readCommandWords(args, &context, &rest); !error.isEmpty())
        return zelmarc::fail(error);
    const QString sub = rest.value(0);
    // Show takes at most one code and no list options. Set takes exactly one code and at least one
    // of the two lists.
    const bool showing = sub == QLatin1String("show") && rest.size() <= 2 && !majors && !remove;
    const bool setting = sub == QLatin1String("set") && rest.size() == 2 && (majors || remove);
    if (!showing && !setting)
        return zelmarc::fail(kUsage);
    try {
        zelmarc::TrackSession session;
        const QString openError = session.openSession(context);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        zelmar::RestrictionClasses r(*session.dm);
        if (showing)
            return show(r, rest.mid(1));
        // Set works on the code's index in SxDhList, which is also the column that SetRestricted
        // changes.
        const int code = r.CodeIndex(rest[1]);
        if (code < 0)
            return zelmarc::fail(QStringLiteral("no restriction code %1 in TD_ZYSXDM").arg(rest[1]));
        // Every name is checked before anything changes.
        std::vector<std::pair<int, bool>> edits;
        // The --majors list is processed first and --remove second. A path named in both lists
        // therefore ends unrestricted, because its later edit wins.
        for (const auto& [list, restricted] : { std::pair { splitList(majors), true }, { splitList(remove), false } }) {
            for (const QString& path : list) {
                const int item = r.ItemIndex(path);
                // An unknown path stops the command before SetRestricted or Save is called, so
                // nothing changes.
                if (item < 0)
                    return zelmarc::fail(QStringLiteral("no major %1 in the plan (P/K/J/UNIT/MAJOR)").arg(path));
                edits.emplace_back(item, restricted);
            }
        }
        for (const auto& [item, restricted] : edits)
            r.SetRestricted(item, code, restricted);
        // Save reports how many plan items changed and for how many examinees TJHG was recomputed.
        const zelmar::RestrictionSaveResult saved = r.Save();
        zelmarc::out(QStringLiteral("restriction %1: %2 majors changed, TJHG recomputed for %3 examinees")
                         .arg(r.SxDhList().at(code))
                         .arg(saved.planItems)
                         .arg(saved.examinees));
        return zelmarc::kExitOk;
    } catch (const zelmar::RestrictionError& e) {
        // Save errors get the window's heading and their own message text.
        return zelmarc::fail(QStringLiteral("保存体检受限类出错:\n") + e.message());
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
}

static const zelmarc::CommandRegistration kRestriction("restriction",
    "  restriction show [CODE]\n"
    "  restriction set CODE --majors P/K/J/UNIT/MAJOR,... [--remove P/K/J/UNIT/MAJOR,...]\n",
    runRestriction);
