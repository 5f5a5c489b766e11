// zelmarc options: the settings of the options dialog "选项" in T_YXZT.
//   options show               every setting as COLUMN=VALUE in its stored form
//   options set COLUMN=VALUE…  changes them with the dialog's saving rules, all at once
#include "cli.h"
#include "common/database.h"
#include "sync/options.h"
#include "user_context.h"

namespace {

// Serves both as the usage error below and as the help text given to the command registration, so
// the two never differ.
const char* const kUsage = "  options show\n"
                           "  options set COLUMN=VALUE... (XJXZZQ SJXZZQ ZDXZZP ZDHTXZ HTXZTXLX TDDXSDM JYKSYSWJ\n"
                           "              CJTDYY ZYTJTDYY TJJLTDYY QTTDYY TXTDYYBZ; periods negative when off)\n";

int runOptionsCommand(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    // The user context is resolved before the words are read, so its errors are reported even when
    // the command words are also wrong.
    QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const QStringList positional = args.positional(&error);
    // Accepts only "show" alone or "set" with at least one setting; a positional parse error is
    // shown as it is, and every other shape prints the usage.
    if (!error.isEmpty() || positional.isEmpty()
        || (positional.first() != QLatin1String("show") && positional.first() != QLatin1String("set"))
        || (positional.first() == QLatin1String("show") && positional.size() != 1)
        || (positional.first() == QLatin1String("set") && positional.size() < 2))
        return zelmarc::fail(error.isEmpty() ? QStringLiteral("usage:\n") + QString::fromLatin1(kUsage) : error);
    try {
        zelmarc::ConsoleView view;
        zelmar::TMainDM dm(context.paths, &view);
        // These values stay untouched: the edited copy is built from them, and both are passed to
        // SaveOptions.
        const zelmar::TOptionsValues read = zelmar::ReadOptions(dm);
        if (positional.first() == QLatin1String("show")) {
            for (const QString& line : zelmar::OptionLines(read))
                zelmarc::out(line);
            return zelmarc::kExitOk;
        }
        QStringList codes;
        // Each code is the first space-separated word of a return-reason choice, with leading
        // spaces skipped; a choice " 03 some reason" gives "03".
        for (const QString& choice : zelmar::ReturnReasonChoices(dm))
            codes << choice.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
        zelmar::TOptionsValues edited = read;
        // Every setting is applied to the copy before anything is saved, so one bad setting ends
        // the command with nothing written.
        for (const QString& setting : positional.mid(1)) {
            error = zelmar::ApplyOptionSetting(edited, setting, codes);
            if (!error.isEmpty())
                return zelmarc::fail(error);
        }
        const zelmar::TOptionsChanges changes = zelmar::SaveOptions(dm, read, edited);
        // The options are read again after saving, so the lines show what was stored rather than
        // the edited copy.
        for (const QString& line : zelmar::OptionLines(zelmar::ReadOptions(dm)))
            zelmarc::out(line);
        // Even with no change the settings are listed and the exit code is still success.
        if (!changes.any)
            zelmarc::out(QStringLiteral("nothing changed"));
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
    return zelmarc::kExitOk;
}

const zelmarc::CommandRegistration kOptions("options", kUsage, runOptionsCommand);

} // namespace
