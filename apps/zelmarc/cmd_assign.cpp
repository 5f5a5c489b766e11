// zelmarc assign / clear-majors: the automatic major assignment over delivery units of a track,
// and clearing the majors of their examinees. The run's pauses are answered from a decision
// file (docs/assignment-decisions.md), on the terminal with --interactive, or, with neither,
// the first pause is printed and the command exits with kExitPause.
#include "cli.h"
#include "common/column_types.h"
#include "rules/assignment_dry_run.h"
#include "rules/major_assignment.h"
#include "rules/manual_admission.h"
#include "track_session.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

// The run waits for a decision that neither a file nor the terminal gave.
constexpr int kExitPause = 3;

// One answer of the decision file: a keyword and its words, and the line as written (a
// return's note keeps its blanks and commas).
struct DecisionLine {
    // Counts from 1; blank and comment-only lines still advance it, so it names the line as it
    // stands in the file, while an interactive answer gets its position among the answers given.
    int lineNumber = 0;
    // Split on runs of blanks and commas, never empty, with everything from a '#' already cut off;
    // the first word is the keyword.
    QStringList words;
    // The line after the '#' cut but not trimmed or split, so a note can be taken from it with its
    // own blanks and commas.
    QString text;
};

// The longest note a return keeps (T_TDD.BZ).
constexpr int kMaxNoteLength = 240;

// Splits "... note TEXT" at the first word "note": the words before it stay in `words`, the
// rest of the line, trimmed, is the note. Nothing when the line has no such word.
std::optional<QString> takeNote(const DecisionLine& line, QStringList& words)
{
    // Only a whole word matches, so "notes" or "denote" is not a note keyword.
    const qsizetype at = words.indexOf(QStringLiteral("note"));
    if (at < 0)
        return std::nullopt;
    // Callers then see only the words before the note, so the note's words are never read as
    // examinee numbers.
    words = words.mid(0, at);
    // Finds "note" as a whole token in the raw text, bounded by the line's ends, blanks or commas;
    // capturedEnd lies past the trailing separator. For "adjust returned 01 note late, sent back"
    // the note is "late, sent back" with its comma kept, and a line ending in "note" gives an
    // empty note that the callers refuse.
    static const QRegularExpression keyword(QStringLiteral("(?:^|[\\s,])note(?:[\\s,]|$)"));
    const QRegularExpressionMatch m = keyword.match(line.text);
    return m.hasMatch() ? line.text.mid(m.capturedEnd()).trimmed() : QString();
}

// Reads the non-empty, non-comment lines of a decision file.
bool readDecisions(const QString& path, std::vector<DecisionLine>& out, QString& error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    // The size is checked only after a successful open, so a missing file reports the open error
    // rather than the size.
    if (f.size() > 16 * 1024 * 1024) {
        error = QStringLiteral("%1 is larger than 16 MB").arg(path);
        return false;
    }
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    int n = 0;
    while (!in.atEnd()) {
        QString line = in.readLine();
        ++n;
        // A '#' anywhere starts a comment, so no note can hold that character.
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        // The same split as for interactive answers; a line left without words is dropped, but n
        // has already counted it.
        const QStringList words = line.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
        if (!words.isEmpty())
            out.push_back({ n, words, line });
    }
    return true;
}

// What can be told of a line before the run: its keyword and a return's note. A file with a
// bad line is refused before anything is written.
QString checkDecisionLine(const DecisionLine& line)
{
    const QString where = QStringLiteral("line %1: ").arg(line.lineNumber);
    // Safe because readDecisions stores no line without words.
    const QString& key = line.words.front();
    if (key != QLatin1String("select") && key != QLatin1String("adjust") && key != QLatin1String("cancel"))
        return where + QStringLiteral("unknown answer \"%1\" (select, adjust or cancel)").arg(key);
    // takeNote shortens its list, so it works on a copy and the stored line stays whole.
    QStringList words = line.words;
    const std::optional<QString> note = takeNote(line, words);
    // Targets, reason codes and examinee numbers are not checked here: they are checked in
    // toDecision against the pause that each line answers.
    if (!note)
        return QString();
    // value(1) yields an empty string when the line has a single word, so a bare "adjust note ..."
    // is refused here too.
    if (key != QLatin1String("adjust") || words.value(1) != QLatin1String("returned"))
        return where + QStringLiteral("only a return (adjust returned REASON ...) takes a note");
    if (note->isEmpty())
        return where + QStringLiteral("note wants a text after it");
    if (note->size() > kMaxNoteLength)
        return where + QStringLiteral("a note holds at most %1 characters").arg(kMaxNoteLength);
    return QString();
}

// Formats a pause for the operator: its kind, caption and message, the rule on how many to choose
// (a negative CheckCount means at least one), and a tab-separated table of the listed examinees.
QString pauseText(const zelmar::ZyytPause& pause)
{
    const char* kind = pause.Kind == zelmar::ZyytPauseKind::SelectKs ? "select" : "adjust";
    QString text = QStringLiteral("pause %1: %2\n%3\n").arg(QLatin1String(kind), pause.Caption, pause.Message);
    if (pause.CheckCount >= 0)
        text += QStringLiteral("choose exactly %1\n").arg(pause.CheckCount);
    else
        text += QStringLiteral("choose at least one\n");
    text += QStringLiteral("KSH\t姓名\t基准成绩\t专业序号\t等效成绩\n");
    for (const zelmar::ZyytPauseEntry& e : pause.Entries)
        text += e.Ksh + QLatin1Char('\t') + e.Xm + QLatin1Char('\t') + e.JzCjText + QLatin1Char('\t') + e.ZyXhText
            + QLatin1Char('\t') + e.DxCjText + QLatin1Char('\n');
    return text;
}

// The plan item an adjustment names: UNIT/CODE, "returned" or "undecided"; -1 when none.
int adjustTarget(const zelmar::TrackLists& lists, const QString& value)
{
    if (value == QLatin1String("returned"))
        return lists.JhRecCount;
    if (value == QLatin1String("undecided"))
        return lists.JhRecCount + 1;
    const qsizetype at = value.indexOf(QLatin1Char('/'));
    // No slash, or a slash at the start, leaves no unit code.
    if (at <= 0)
        return -1;
    // Both codes go through padCode to widths 3 and 2 before lookup.
    const int unit = lists.GetCurrentTDDWId(zelmar::padCode(value.left(at), 3));
    if (unit < 0)
        return -1;
    const int id = lists.GetZyId(unit, zelmar::padCode(value.mid(at + 1), 2));
    // A unit/code pair may only name one of the real majors, never the two extra items.
    return id >= 0 && id < lists.JhRecCount ? id : -1;
}

// Turns an answer line into a decision; an empty text on success.
QString toDecision(const DecisionLine& line, const zelmar::ZyytPause& pause, const zelmar::TrackLists& lists,
    const zelmar::TCodeTables& codes, zelmar::ZyytDecision& decision)
{
    const QString& key = line.words.front();
    const QString where = QStringLiteral("line %1: ").arg(line.lineNumber);
    // Cancel answers either kind of pause, and any words after it are ignored.
    if (key == QLatin1String("cancel")) {
        decision.Action = zelmar::ZyytDecisionAction::Cancel;
        return QString();
    }
    const bool select = pause.Kind == zelmar::ZyytPauseKind::SelectKs;
    // The keyword must match the kind of pause: select for SelectKs, adjust for any other kind.
    if (key != (select ? QLatin1String("select") : QLatin1String("adjust")))
        return where
            + QStringLiteral("the run asks for \"%1\", the line answers \"%2\"")
                  .arg(select ? QStringLiteral("select") : QStringLiteral("adjust"), key);
    // What follows the keyword: for adjust a target, then for a return a reason code and optional
    // note, then the examinee numbers.
    QStringList kshs = line.words.mid(1);
    if (!select) {
        if (kshs.isEmpty())
            return where + QStringLiteral("adjust wants a target: UNIT/CODE, returned REASON or undecided");
        const QString target = kshs.takeFirst();
        const int id = adjustTarget(lists, target);
        if (id < 0)
            return where + QStringLiteral("no major \"%1\" in the track").arg(target);
        decision.TargetZyId = id;
        // Only the return item needs a reason code; a major or undecided goes straight to the
        // examinee numbers.
        if (id == lists.JhRecCount) {
            if (kshs.isEmpty())
                return where + QStringLiteral("returned wants a reason code");
            const QString code = zelmar::padCode(kshs.takeFirst(), 2);
            // The code must exist in the return reason table; the message shows it trimmed.
            if (codes.GetDMId(zelmar::kReturnReasonTable, code) < 0)
                return where + QStringLiteral("no return reason \"%1\" in TD_TDYYDM").arg(code.trimmed());
            decision.TDYYDM = code;
            // Repeats the note checks of checkDecisionLine, because interactive answers never pass
            // through it; taking the note also removes its words from the examinee numbers.
            if (const std::optional<QString> note = takeNote(line, kshs)) {
                if (note->isEmpty())
                    return where + QStringLiteral("note wants a text after it");
                if (note->size() > kMaxNoteLength)
                    return where + QStringLiteral("a note holds at most %1 characters").arg(kMaxNoteLength);
                decision.TDYYBZ = *note;
            }
        }
    }
    QStringList unknown;
    // Numbers that match no listed examinee are gathered in `unknown` and refused all together.
    decision.Checked = pause.CheckedFromKsh(kshs, &unknown);
    if (!unknown.isEmpty())
        return where + QStringLiteral("not in the list: %1").arg(unknown.join(QLatin1Char(' ')));
    // The count rule of the pause is enforced here, and the message repeats the rule of pauseText.
    if (!pause.CanConfirm(decision.Checked))
        return where
            + (pause.CheckCount >= 0 ? QStringLiteral("choose exactly %1 examinee(s)").arg(pause.CheckCount)
                                     : QStringLiteral("choose at least one examinee"));
    decision.Action = zelmar::ZyytDecisionAction::Confirm;
    return QString();
}

// The unit flags of --units (codes, comma-separated), all units without it.
bool unitFlags(
    const zelmar::TrackLists& lists, const std::optional<QString>& value, std::vector<bool>& flags, QString& error)
{
    // Without --units every flag starts true; with it every flag starts false and only the named
    // units are set. Indices follow CurrentTDDWTable.
    flags.assign(lists.CurrentTDDWTable.size(), !value);
    if (!value)
        return true;
    // Empty pieces such as a trailing comma are skipped, and naming a unit twice only sets its
    // flag again.
    for (const QString& code : value->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int unit = lists.GetCurrentTDDWId(zelmar::padCode(code.trimmed(), 3));
        if (unit < 0) {
            error = QStringLiteral("no delivery unit \"%1\" in the track").arg(code.trimmed());
            return false;
        }
        flags[size_t(unit)] = true;
    }
    return true;
}

// Serves both assign and clear-majors; `command` picks the mode, and clear-majors reads none of
// the assign-only options.
int runAssign(zelmarc::Args args, const QString& command)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    const std::optional<QString> units = args.option(QStringLiteral("units"));
    const bool clearing = command == QLatin1String("clear-majors");
    std::optional<QString> decisionsPath;
    bool interactive = false, yes = false, dryRun = false;
    std::optional<QString> check;
    if (!clearing) {
        decisionsPath = args.option(QStringLiteral("decisions"));
        interactive = args.flag(QStringLiteral("interactive"));
        yes = args.flag(QStringLiteral("yes"));
        check = args.option(QStringLiteral("check"));
        dryRun = args.flag(QStringLiteral("dry-run"));
    }
    QString positionalError;
    const QStringList rest = args.positional(&positionalError);
    // The positional error is reported before a missing option value.
    if (!positionalError.isEmpty() || !args.missingValueError().isEmpty())
        return zelmarc::fail(positionalError.isEmpty() ? args.missingValueError() : positionalError);
    // Refuses a missing track, stray arguments, clear-majors without --units, --decisions together
    // with --interactive, and --yes together with --check.
    if (track.isEmpty() || !rest.isEmpty() || (clearing && !units) || (decisionsPath && interactive) || (yes && check))
        return zelmarc::fail(clearing ? QStringLiteral("usage: clear-majors --track P/K/J --units CODE,...")
                                      : QStringLiteral("usage: assign --track P/K/J [--units CODE,...] "
                                                       "[--decisions FILE | --interactive] [--yes | --check KSH,...] "
                                                       "[--dry-run]"));
    std::vector<DecisionLine> decisions;
    // The whole decision file is read and checked before the session opens, so a bad line stops
    // the run before anything is written.
    if (decisionsPath) {
        QString readError;
        if (!readDecisions(*decisionsPath, decisions, readError))
            return zelmarc::fail(readError);
        for (const DecisionLine& line : decisions) {
            const QString bad = checkDecisionLine(line);
            if (!bad.isEmpty())
                return zelmarc::fail(*decisionsPath + QStringLiteral(": ") + bad);
        }
    }
    try {
        zelmarc::TrackSession session;
        const QString openError = session.open(context, track);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        zelmar::TrackLists& lists = *session.lists;
        std::vector<bool> flags;
        QString unitError;
        if (!unitFlags(lists, units, flags, unitError))
            return zelmarc::fail(unitError);
        // Questions of the manual actions (an adjustment's restricted examinees).
        zelmarc::ConsoleExamineeList list(yes, false);
        if (check) {
            QStringList known, checked;
            for (const zelmar::TKSItem& ks : lists.KsTable)
                known << ks.Ksh;
            // --check numbers are matched against every examinee of the track's KsTable.
            const QString checkError = zelmarc::parseCheckOption(*check, known, &checked);
            if (!checkError.isEmpty())
                return zelmarc::fail(checkError);
            list.setChecked(checked);
        }
        zelmar::TAdminMainDM admin(*session.dm, lists, session.templates.get());
        admin.setExamineeList(&list);
        admin.setOperator(context.user);
        // The admission data must be set up with its examinee list and operator before TZYYTDM is
        // linked to it below.
        admin.ReadDMKAppendix();
        zelmar::TZYYTDM zyyt(*session.dm, lists, session.templates.get());
        zyyt.setAdmin(&admin);
        if (clearing) {
            const std::optional<int> cleared = zyyt.ExecuteClearAllZy(flags);
            // An empty result means the clearing did not go through, reported as a negative exit
            // rather than an error.
            if (!cleared)
                return zelmarc::kExitNegative;
            zelmarc::out(QStringLiteral("clear-majors: %1 examinee(s)").arg(*cleared));
            return zelmarc::kExitOk;
        }
        // A dry run holds every write in one transaction, rolled back when it ends; what the
        // run would do is printed as the difference with today's state.
        std::optional<zelmar::AssignmentDryRun> dry;
        // Created before Execute, so that every write of the run falls inside the dry-run
        // transaction.
        if (dryRun)
            dry.emplace(*session.dm, lists);
        // The difference is taken before Finish(false) rolls the transaction back, while the run's
        // writes can still be seen; it is called on each path that reports a result, including a
        // pause.
        const auto tellDryRun = [&] {
            if (!dry)
                return;
            const zelmar::DryRunResult difference = dry->Difference();
            dry->Finish(false);
            for (const QString& line : dry->Lines(difference))
                zelmarc::out(line);
            zelmarc::out(QStringLiteral("assign --dry-run: nothing was written"));
        };
        // Each Execute or Resume returns only the examinees it assigned itself, so the total is
        // summed across the pauses.
        zelmar::ZyytRunResult result = zyyt.Execute(flags);
        int assigned = result.Assigned;
        // Index of the next decision-file line; in interactive mode it counts the answers given.
        size_t next = 0;
        while (result.Status == zelmar::ZyytStatus::NeedsDecision) {
            const zelmar::ZyytPause& pause = zyyt.Pause();
            DecisionLine line;
            if (decisionsPath) {
                // Once the file runs out, the pending pause is printed and the command exits with
                // kExitPause; file lines beyond the last pause are never read.
                if (next >= decisions.size()) {
                    std::fputs(pauseText(pause).toUtf8().constData(), stdout);
                    zelmarc::out(
                        QStringLiteral("assign: %1 examinee(s) assigned; waiting for a decision").arg(assigned));
                    tellDryRun();
                    return kExitPause;
                }
                line = decisions[next++];
            } else if (interactive) {
                // The prompt goes to standard error, which keeps standard output for the run's own
                // report.
                std::fputs((pauseText(pause) + QStringLiteral("> ")).toUtf8().constData(), stderr);
                std::string answer;
                if (!std::getline(std::cin, answer))
                    return zelmarc::fail(QStringLiteral("no answer on standard input"));
                line.lineNumber = int(++next);
                line.text = QString::fromStdString(answer);
                line.words = line.text.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
                // An empty answer cancels the pause.
                if (line.words.isEmpty())
                    line.words << QStringLiteral("cancel");
            } else {
                std::fputs(pauseText(pause).toUtf8().constData(), stdout);
                zelmarc::out(QStringLiteral("assign: %1 examinee(s) assigned; waiting for a decision").arg(assigned));
                tellDryRun();
                return kExitPause;
            }
            zelmar::ZyytDecision decision;
            const QString bad = toDecision(line, pause, lists, session.dm->Codes(), decision);
            if (!bad.isEmpty()) {
                // An interactive answer that fails is printed and the loop asks again; the pause
                // is unchanged because Resume was not called.
                if (interactive) {
                    std::fputs((bad + QLatin1Char('\n')).toUtf8().constData(), stderr);
                    continue;
                }
                return zelmarc::fail(bad);
            }
            result = zyyt.Resume(decision);
            assigned += result.Assigned;
        }
        switch (result.Status) {
        case zelmar::ZyytStatus::Done:
            zelmarc::out(QStringLiteral("assign: %1 examinee(s) assigned").arg(assigned));
            tellDryRun();
            return zelmarc::kExitOk;
        case zelmar::ZyytStatus::Stopped:
        case zelmar::ZyytStatus::WaitingForChange: // the console list answers at once: never left waiting
            zelmarc::out(QStringLiteral("assign: stopped; %1 examinee(s) assigned").arg(assigned));
            tellDryRun();
            return zelmarc::kExitNegative;
        // Any other status is reported as an error, with no dry-run report.
        default:
            return zelmarc::kExitError;
        }
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromUtf8(e.what()));
    }
}

// Both commands are registered on runAssign, which tells them apart by the command name.
const zelmarc::CommandRegistration kAssign("assign",
    "  assign --track P/K/J [--units CODE,...] [--decisions FILE | --interactive] [--yes | --check KSH,...]\n"
    "         [--dry-run]\n"
    "      exit 3: the run waits for a decision (printed); --dry-run writes nothing and prints what\n"
    "      the run would change\n",
    runAssign);
const zelmarc::CommandRegistration kClearMajors(
    "clear-majors", "  clear-majors --track P/K/J --units CODE,...\n", runAssign);

} // namespace
