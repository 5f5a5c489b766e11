// zelmarc journal: the change journal of the examinees' admission columns, filtered by track,
// examinee and time, as lines or tab-separated; with --check, the journal's own check (missing
// rows, missing or altered triggers).
#include "cli.h"
#include "store/change_journal.h"
#include "user_context.h"

#include <QDateTime>

#include <cstdio>

namespace {

// "2026-07-01", "2026-07-01 08:30", "2026-07-01 08:30:15" or the same with "T": local time.
std::optional<QDateTime> parseSince(const QString& text)
{
    // Copies the text before replace(), which would otherwise change it in place; a "T" between
    // date and time becomes a space, so "2026-07-01T08:30" becomes "2026-07-01 08:30", which the
    // second format matches.
    const QString t = QString(text).replace(QLatin1Char('T'), QLatin1Char(' ')).trimmed();
    // Each format has to match the whole text, so the date-only form accepts only a bare date; a
    // result from fromString with these formats is in local time.
    for (const char* format : { "yyyy-MM-dd hh:mm:ss", "yyyy-MM-dd hh:mm", "yyyy-MM-dd" }) {
        const QDateTime time = QDateTime::fromString(t, QLatin1String(format));
        if (time.isValid())
            return time;
    }
    // Text that matches none of the three forms, such as "07/01/2026", gives no time, and the
    // caller turns that into a usage error.
    return std::nullopt;
}

// Resolves the user's folder first, takes every option and flag, and only then asks for positional
// words; either lists entries or, with --check, reports on the journal itself.
int runJournal(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const std::optional<QString> track = args.option(QStringLiteral("track"));
    const std::optional<QString> ksh = args.option(QStringLiteral("ksh"));
    const std::optional<QString> since = args.option(QStringLiteral("since"));
    const bool tsv = args.flag(QStringLiteral("tsv"));
    const bool check = args.flag(QStringLiteral("check"));
    QString positionalError;
    const QStringList rest = args.positional(&positionalError);
    if (!positionalError.isEmpty() || !args.missingValueError().isEmpty())
        return zelmarc::fail(positionalError.isEmpty() ? args.missingValueError() : positionalError);
    // --check stands alone: combined with any filter or --tsv, or with any extra word, the command
    // refuses with the usage line.
    if (!rest.isEmpty() || (check && (track || ksh || since || tsv)))
        return zelmarc::fail(
            QStringLiteral("usage: journal [--track P/K/J] [--ksh KSH] [--since TIME] [--tsv] | journal --check"));
    zelmar::JournalFilter filter;
    if (track) {
        // "1/2/3" gives pcdm "1", kldm "2" and jhxz "3"; "10/2/3" or "1/2" fails, because each of
        // exactly three parts must be one character.
        const QStringList parts = track->split(QLatin1Char('/'));
        if (parts.size() != 3
            || std::any_of(parts.begin(), parts.end(), [](const QString& p) { return p.size() != 1; }))
            return zelmarc::fail(QStringLiteral("--track wants P/K/J, one character each"));
        filter.pcdm = parts[0];
        filter.kldm = parts[1];
        filter.jhxz = parts[2];
    }
    if (ksh)
        filter.ksh = *ksh;
    if (since) {
        // An unparsable --since leaves filter.since empty, and that empty value is the signal for
        // the error below.
        filter.since = parseSince(*since);
        if (!filter.since)
            return zelmarc::fail(QStringLiteral("--since wants a local time: YYYY-MM-DD [hh:mm[:ss]]"));
    }
    try {
        // Read only: the journal is looked at, never brought up to date, from here.
        zelmar::Database univ(context.paths.univDb, zelmar::Database::Mode::ReadOnly);
        if (check) {
            const zelmar::JournalCheck result = zelmar::checkJournal(univ);
            for (const QString& line : result.findings())
                zelmarc::out(line);
            zelmarc::out(QStringLiteral("journal: %1 row(s), last number %2, %3")
                             .arg(result.rows)
                             .arg(result.lastSeq)
                             .arg(result.ok() ? QStringLiteral("complete") : QStringLiteral("NOT complete")));
            // A journal with any finding still prints its summary but exits with kExitNegative
            // rather than an error code.
            return result.ok() ? zelmarc::kExitOk : zelmarc::kExitNegative;
        }
        const std::vector<zelmar::JournalEntry> entries = zelmar::readJournal(univ, filter);
        if (tsv) {
            // The TSV goes straight to stdout with no summary line after it, so the output is only
            // the table.
            std::fputs(zelmar::journalTsv(entries).toUtf8().constData(), stdout);
            return zelmarc::kExitOk;
        }
        for (const zelmar::JournalEntry& e : entries)
            zelmarc::out(QStringLiteral("%1  %2  %3  %4  %5  %6/%7/%8  %9")
                             .arg(e.seq)
                             .arg(e.time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), e.user, e.source, e.ksh,
                                 e.pcdm, e.kldm, e.jhxz, e.changeText()));
        // With no matching entries this still prints "journal: 0 change(s)" and exits with
        // kExitOk.
        zelmarc::out(QStringLiteral("journal: %1 change(s)").arg(entries.size()));
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromUtf8(e.what()));
    }
    return zelmarc::kExitOk;
}

// A namespace-scope object, so "journal" and its usage text are registered when the program
// starts, before main runs.
const zelmarc::CommandRegistration kJournal("journal",
    "  journal [--track P/K/J] [--ksh KSH] [--since TIME] [--tsv]\n"
    "  journal --check       exit 1: rows missing, or a trigger missing or altered\n",
    runJournal);

} // namespace
