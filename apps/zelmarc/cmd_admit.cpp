// zelmarc admit / return / method / lock / unlock: the manual admission actions on examinees
// named by their examinee numbers. Every check of the workstation applies; a question the
// workstation would ask in its docked examinee list is answered yes by --yes and refused
// otherwise (the list is printed either way).
#include "cli.h"
#include "common/column_types.h"
#include "rules/manual_admission.h"
#include "track_session.h"

#include <algorithm>

namespace {

// The plan item a --major value names: UNIT/CODE or UNIT-CODE, a code unique in the track,
// the word "returned" or the word "undecided". Only that word undoes a major: a unit or major
// code the track does not hold is an error naming it (the lists would map an unknown code to
// the undecided entry and quietly take a decision back). Empty `error` on success.
int majorId(const zelmar::TrackLists& lists, const QString& value, QString* error)
{
    // The two words map to the ids just past the plan items: with JhRecCount 120, returned is 120
    // and undecided 121, and plan items are 0 to 119.
    if (value == QLatin1String("returned"))
        return lists.JhRecCount;
    if (value == QLatin1String("undecided"))
        return lists.JhRecCount + 1;
    // The later of '/' and '-' separates, so "101/05" and "101-05" both give unit "101" and code
    // "05". With neither, or with one at position 0, the whole value is the code, so "/05" fails
    // the length check.
    const qsizetype at = std::max(value.indexOf(QLatin1Char('/')), value.indexOf(QLatin1Char('-')));
    const QString unitText = at > 0 ? value.left(at) : QString();
    const QString code = (at > 0 ? value.mid(at + 1) : value).trimmed();
    // A code of more than two characters cannot name a major; a shorter one is padded to two.
    if (code.isEmpty() || code.size() > 2) {
        *error = QStringLiteral("no major \"%1\" in the track: give UNIT/CODE, returned or undecided").arg(value);
        return -1;
    }
    const QString padded = zelmar::padCode(code, 2);
    if (at > 0) {
        // Unit codes are padded to three characters before the lookup.
        const int unit = lists.GetCurrentTDDWId(zelmar::padCode(unitText.trimmed(), 3));
        if (unit < 0) {
            *error = QStringLiteral("no delivery unit \"%1\" in the track").arg(unitText);
            return -1;
        }
        const int id = lists.GetZyId(unit, padded);
        // Ids at or past JhRecCount are the returned and undecided entries, which only the two
        // words may select.
        if (id < 0 || id >= lists.JhRecCount) {
            *error = QStringLiteral("no major \"%1\" in delivery unit \"%2\"").arg(code, unitText);
            return -1;
        }
        return id;
    }
    // Without a unit every delivery unit is searched; a code held by two units is refused as
    // ambiguous rather than one being picked.
    int found = -1;
    for (int unit = 0; unit < int(lists.CurrentTDDWTable.size()); ++unit) {
        const int id = lists.GetZyId(unit, padded);
        if (id >= 0 && id < lists.JhRecCount) {
            if (found >= 0) {
                *error = QStringLiteral("major \"%1\" is in several units: name it UNIT/CODE").arg(value);
                return -1;
            }
            found = id;
        }
    }
    if (found < 0)
        *error = QStringLiteral("no major \"%1\" in the track").arg(value);
    return found;
}

int exitCode(zelmar::AdminResult result)
{
    // Failed, and any value not listed, fall through to exit code 2.
    switch (result) {
    case zelmar::AdminResult::Done:
        return zelmarc::kExitOk;
    case zelmar::AdminResult::Pending: // the console list answers at once: never left waiting
    case zelmar::AdminResult::Cancelled:
    case zelmar::AdminResult::Refused:
        return zelmarc::kExitNegative;
    case zelmar::AdminResult::Failed:
        break;
    }
    return zelmarc::kExitError;
}

} // namespace

int runAdmitCommand(zelmarc::Args args, const QString& command)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    // All options are taken before positional, so only examinee numbers remain; a missing track
    // becomes empty and fails the usage check.
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    const bool yes = args.flag(QStringLiteral("yes"));
    const std::optional<QString> check = args.option(QStringLiteral("check"));
    std::optional<QString> value, note;
    QString usage;
    if (command == QLatin1String("admit")) {
        value = args.option(QStringLiteral("major"));
        usage = QStringLiteral(
            "admit KSH... --track P/K/J --major UNIT/CODE|returned|undecided [--yes | --check KSH,...]");
    } else if (command == QLatin1String("return")) {
        value = args.option(QStringLiteral("reason"));
        note = args.option(QStringLiteral("note"));
        usage = QStringLiteral("return KSH... --track P/K/J --reason CODE [--note TEXT] [--yes | --check KSH,...]");
    } else if (command == QLatin1String("method")) {
        value = args.option(QStringLiteral("code"));
        usage = QStringLiteral("method KSH... --track P/K/J --code CODE [--yes]");
    } else {
        // Any other command, lock and unlock included, needs no value; an empty string lets the
        // value check pass.
        value = QString();
        usage = command + QStringLiteral(" KSH... --track P/K/J");
    }
    QString positionalError;
    const QStringList kshs = args.positional(&positionalError);
    if (!positionalError.isEmpty() || !args.missingValueError().isEmpty())
        return zelmarc::fail(positionalError.isEmpty() ? args.missingValueError() : positionalError);
    // --check and --yes exclude each other, as both answer the same questions.
    if (track.isEmpty() || kshs.isEmpty() || !value || (check && yes))
        return zelmarc::fail(QStringLiteral("usage: ") + usage);
    QStringList checked;
    if (check) {
        // Only a change of major or a return asks with check boxes.
        if (command != QLatin1String("admit") && command != QLatin1String("return"))
            return zelmarc::fail(QStringLiteral("--check answers the questions of admit and return only"));
        const QString checkError = zelmarc::parseCheckOption(*check, kshs, &checked);
        if (!checkError.isEmpty())
            return zelmarc::fail(checkError);
    }
    try {
        zelmarc::TrackSession session;
        const QString openError = session.open(context, track);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        zelmar::TrackLists& lists = *session.lists;
        std::vector<zelmar::TKSItem*> chosen;
        for (const QString& ksh : kshs) {
            // Every number is looked up before any action runs, so one unknown number stops the
            // command with nothing changed.
            const int id = lists.GetKsId(ksh);
            if (id < 0)
                return zelmarc::fail(QStringLiteral("no examinee %1 in track %2").arg(ksh, track));
            chosen.push_back(&lists.KsTable[size_t(id)]);
        }
        zelmarc::ConsoleExamineeList list(yes, true);
        if (check)
            list.setChecked(checked);
        zelmar::TAdminMainDM admin(*session.dm, lists, session.templates.get());
        admin.setExamineeList(&list);
        admin.setOperator(context.user);
        const zelmar::TCodeTables& codes = session.dm->Codes();
        zelmar::AdminResult result = zelmar::AdminResult::Done;
        if (command == QLatin1String("admit")) {
            QString majorError;
            const int id = majorId(lists, *value, &majorError);
            if (id < 0)
                return zelmarc::fail(majorError);
            // "returned" maps to JhRecCount, which admit refuses because a return needs a reason
            // code.
            if (id == lists.JhRecCount)
                return zelmarc::fail(QStringLiteral("a return needs its reason: use the return command"));
            result = admin.ChangeZY(chosen, id, QStringLiteral("  "), QString(), context.user);
        } else if (command == QLatin1String("return")) {
            // The reason is padded and checked against the return reason table, and the note
            // against its length, before anything changes.
            const QString code = zelmar::padCode(*value, 2);
            if (codes.GetDMId(zelmar::kReturnReasonTable, code) < 0)
                return zelmarc::fail(QStringLiteral("no return reason \"%1\" in TD_TDYYDM").arg(*value));
            if (note && note->size() > 240)
                return zelmarc::fail(QStringLiteral("--note holds at most 240 characters"));
            result = admin.ChangeZY(chosen, lists.JhRecCount, code, note.value_or(QString()), context.user);
        } else if (command == QLatin1String("method")) {
            const QString code = zelmar::padCode(*value, 2);
            if (codes.GetDMId(zelmar::kAdmissionMethodTable, code) < 0)
                return zelmarc::fail(QStringLiteral("no admission method \"%1\" in TD_LQFSDM").arg(*value));
            result = admin.ChangeLQFS(chosen, code);
        } else {
            result = admin.LockKSZT(chosen, command == QLatin1String("lock"));
        }
        // For lock and unlock the count is the number of examinees given; for the other actions it
        // is the size of the admin object's InternalKsList after the action.
        if (result == zelmar::AdminResult::Done)
            zelmarc::out(QStringLiteral("%1: %2 examinee(s)")
                             .arg(command)
                             .arg(command == QLatin1String("lock") || command == QLatin1String("unlock")
                                     ? chosen.size()
                                     : admin.InternalKsList.size()));
        return exitCode(result);
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromUtf8(e.what()));
    }
}
