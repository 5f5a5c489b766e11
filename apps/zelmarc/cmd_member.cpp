// zelmarc member …: the group work of a leader workstation: member accounts and their majors,
// the member packages, sending and taking back examinee files, reading and auditing opinions.
// Questions the windows ask are answered with --yes; a refusal prints the window's message
// and exits with 1.
#include "cli.h"
#include "common/column_types.h"
#include "common/workspace.h"
#include "group/member_accounts.h"
#include "group/member_packages.h"
#include "track_session.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

using namespace zelmar;

namespace {

// Runs the member verbs of a leader workstation. Each call resolves the user folder, refuses plain
// workstations, reads every option up front, then dispatches on the first positional word and the
// number of names after it. A MemberCommand opens the session, with the track only for send,
// take-back, opinions and audit. It then builds the users data module over that session with a
// ConsolePrompter, recovers pending packages, and builds the account store on top; every verb
// works through these objects. Any word count or option mix that matches no verb prints this usage
// text.
const char* const kUsage = "  member list\n"
                           "  member add NAME --password P [--description D] [--forbid]\n"
                           "  member edit NAME [--password P] [--description D] [--forbid|--allow] "
                           "[--assign|--unassign P/K/J/UNIT/CODE,...]\n"
                           "  member delete NAME [--yes]\n"
                           "  member majors NAME [--batch PCDM]\n"
                           "  member packages [--code-library] [--plan-library NAME | --all]\n"
                           "  member send --track P/K/J NAME... | --all\n"
                           "  member take-back --track P/K/J NAME... [--yes]\n"
                           "  member opinions --track P/K/J NAME\n"
                           "  member audit --track P/K/J --accept KSH,... | --accept-all | --reject-all [--yes]\n";

// Replaces only CR LF pairs, so "a\r\nb" becomes "a b" while a lone LF or tab stays as it is.
QString flat(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    return text;
}

// Messages on the terminal; a question is answered by --yes.
class ConsolePrompter : public MessagePrompter {
public:
    explicit ConsolePrompter(bool yes)
        : m_yes(yes)
    {
    }
    // Information goes to standard output like a command result; every other icon goes to standard
    // error with the zelmarc prefix, as caption: text on one line.
    void showMessage(const QString& caption, const QString& text, MessageIcon icon) override
    {
        const QString line = caption.trimmed() + QStringLiteral(": ") + flat(text);
        if (icon == MessageIcon::Information)
            zelmarc::out(line);
        else
            std::fprintf(stderr, "zelmarc: %s\n", line.toUtf8().constData());
    }
    // Never waits for input: the question is echoed on standard error with a note of how it was
    // answered, and the --yes flag is the answer.
    bool confirm(const QString& caption, const QString& text, MessageIcon) override
    {
        asked = true;
        std::fprintf(stderr, "zelmarc: %s: %s %s\n", caption.trimmed().toUtf8().constData(),
            flat(text).toUtf8().constData(), m_yes ? "(--yes: yes)" : "(answer with --yes)");
        return m_yes;
    }
    bool asked = false;

private:
    bool m_yes;
};

// Prints the refusal on standard error and returns kExitNegative, which keeps a refusal apart from
// the errors returned through zelmarc::fail.
int refused(const QString& message)
{
    std::fprintf(stderr, "zelmarc: %s\n", flat(message).toUtf8().constData());
    return zelmarc::kExitNegative;
}

// Splits on any run of commas and whitespace and drops empty parts: "A, B,,C" gives A, B and C.
QStringList splitList(const QString& text)
{
    QStringList items;
    for (const QString& part : text.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts))
        items << part;
    return items;
}

// "P/K/J/UNIT/CODE" as the key of a plan row (codes padded as stored); empty when malformed.
QString majorKey(const QString& text)
{
    // "1/2/3/001" has four parts and gives an empty key, which addOrEdit reports as an unknown
    // major. Each part is passed through padCode with widths 1, 1, 1, 3 and 2, so the key can be
    // looked up among the plan rows' keys.
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 5)
        return {};
    const QString key = padCode(parts[0], 1) + QLatin1Char('/') + padCode(parts[1], 1) + QLatin1Char('/')
        + padCode(parts[2], 1) + QLatin1Char('/') + padCode(parts[3], 3) + QLatin1Char('/') + padCode(parts[4], 2);
    return key;
}

// Members are destroyed in reverse order, so accounts, which keeps users.get(), goes before users,
// and both go before the session whose dm and lists they were built on.
struct MemberCommand {
    // A reference: assigning to it overwrites the Args object it was bound to.
    zelmarc::Args& args;
    zelmarc::UserContext context;
    zelmarc::TrackSession session;
    std::unique_ptr<TKVUsersDM> users;
    std::unique_ptr<MemberAccounts> accounts;
    std::unique_ptr<ConsolePrompter> prompter;

    // The prompter is created before env points at it. A session error returns before users and
    // accounts are built, and runMember stops on that error.
    QString open(bool yes, const std::optional<QString>& track)
    {
        prompter = std::make_unique<ConsolePrompter>(yes);
        const QString error = track ? session.open(context, *track) : session.openSession(context);
        if (!error.isEmpty())
            return error;
        UsersEnvironment env;
        env.serverDir = serverFolderOf(context.userDir);
        env.prompter = prompter.get();
        users = std::make_unique<TKVUsersDM>(*session.dm, session.lists.get(), env);
        users->RecoverPendingPackages();
        accounts = std::make_unique<MemberAccounts>(*session.dm, users.get(), session.lists.get());
        return {};
    }
};

bool isLeaderFolder(const zelmarc::UserContext& context)
{
    // Drops the last character of dataDir so that a trailing separator does not leave fileName()
    // empty. The folder counts as a leader's when its name begins with the second data folder
    // stem, in any case.
    const QString dataName = QFileInfo(context.dataDir.chopped(1)).fileName();
    return dataName.startsWith(QString::fromLatin1(kDataDirStems[1]), Qt::CaseInsensitive);
}

int listAccounts(MemberCommand& c)
{
    // One tab-separated line per account: name, description, access, the two library flags as 0 or
    // 1, and a note when the password cannot be decoded; trimmed() drops the tab left before an
    // empty note.
    for (const MemberAccount& a : c.accounts->List()) {
        zelmarc::out(QStringList { a.name, a.description, a.forbidden ? QStringLiteral("禁止") : QStringLiteral("允许"),
            QStringLiteral("XDMK=") + (a.newCodeLibrary ? QLatin1Char('1') : QLatin1Char('0')),
            QStringLiteral("XJHK=") + (a.newPlanLibrary ? QLatin1Char('1') : QLatin1Char('0')),
            a.password ? QString() : QStringLiteral("(密码无法解码)") }
                         .join(QLatin1Char('\t'))
                         .trimmed());
    }
    return zelmarc::kExitOk;
}

int addOrEdit(MemberCommand& c, const QString& verb, const QString& name)
{
    // add builds the account from the options alone; edit starts from the stored account, and each
    // option given overrides one field.
    AccountChange change;
    change.isNew = verb == QLatin1String("add");
    const auto password = c.args.option(QStringLiteral("password"));
    const auto description = c.args.option(QStringLiteral("description"));
    const bool forbid = c.args.flag(QStringLiteral("forbid"));
    const bool allow = c.args.flag(QStringLiteral("allow"));
    const auto assign = c.args.option(QStringLiteral("assign"));
    const auto unassign = c.args.option(QStringLiteral("unassign"));
    if (forbid && allow)
        return zelmarc::fail(QStringLiteral("--forbid and --allow exclude each other"));
    change.name = name;
    if (change.isNew) {
        if (!password)
            return zelmarc::fail(QStringLiteral("member add needs --password"));
        change.password = *password;
        change.description = description.value_or(QString());
        change.forbidden = forbid;
    } else {
        const std::optional<MemberAccount> existing = c.accounts->Find(name);
        if (!existing)
            return refused(QStringLiteral("没有用户 %1。").arg(name));
        change.name = existing->name;
        // The save needs a password, so an edit can keep the stored one only when it was decoded.
        if (!password && !existing->password)
            return zelmarc::fail(QStringLiteral("the stored password cannot be decoded: give --password"));
        change.password = password.value_or(existing->password.value_or(QString()));
        change.description = description.value_or(existing->description);
        // --forbid wins and --allow clears; with neither the stored state stays. A stored
        // forbidden account with --allow ends allowed.
        change.forbidden = forbid || (!allow && existing->forbidden);
    }
    // There is no confirmation option, so the password confirms itself.
    change.confirmation = change.password;
    if (assign || unassign) {
        QSet<QString> majors, known;
        // A new account is matched under the name form the store keeps, an edited one under the
        // name Find returned; owners are compared case-insensitively.
        const QString stored = change.isNew ? MemberAccounts::storedName(name) : change.name;
        for (const PlanMajorRow& row : c.accounts->PlanMajors()) {
            known.insert(row.key());
            if (row.owner.compare(stored, Qt::CaseInsensitive) == 0)
                majors.insert(row.key());
        }
        // --assign is applied before --unassign, so a major named in both ends unassigned; a
        // malformed or unknown item fails before anything is saved.
        for (const auto& [option, add] : { std::pair { assign, true }, std::pair { unassign, false } }) {
            if (!option)
                continue;
            for (const QString& item : splitList(*option)) {
                const QString key = majorKey(item);
                if (key.isEmpty() || !known.contains(key))
                    return zelmarc::fail(QStringLiteral("no major \"%1\" in the plan (P/K/J/UNIT/CODE)").arg(item));
                if (add)
                    majors.insert(key);
                else
                    majors.remove(key);
            }
        }
        change.majors = majors;
    }
    if (!c.args.missingValueError().isEmpty())
        return zelmarc::fail(c.args.missingValueError());
    // Only Refused stops here; any other result counts as saved.
    const AccountSaveResult result = c.accounts->Save(change);
    if (result == AccountSaveResult::Refused)
        return refused(account_texts::kEditorCaption + QStringLiteral(": ") + c.accounts->LastMessage);
    zelmarc::out(QStringLiteral("%1 %2%3").arg(change.isNew ? QStringLiteral("added") : QStringLiteral("saved"),
        change.isNew ? MemberAccounts::storedName(name) : change.name,
        result == AccountSaveResult::SavedWithMajors ? QStringLiteral(" (majors changed, plan library rebuilt)")
                                                     : QString()));
    return zelmarc::kExitOk;
}

int deleteAccount(MemberCommand& c, const QString& name)
{
    // Without --yes the prompter answers no and the command exits with kExitNegative without
    // touching the account.
    if (!c.prompter->confirm(
            account_texts::kManagerCaption, account_texts::kDeleteQuestion.arg(name), MessageIcon::Question))
        return zelmarc::kExitNegative;
    const AccountDeleteResult result = c.accounts->Delete(name);
    if (result != AccountDeleteResult::Deleted)
        return refused(account_texts::kManagerCaption + QStringLiteral(": ") + c.accounts->LastMessage);
    zelmarc::out(QStringLiteral("deleted %1").arg(name));
    return zelmarc::kExitOk;
}

int showMajors(MemberCommand& c, const QString& name, const std::optional<QString>& batch)
{
    // --batch is padded to width 1. Without it every batch code in T_JHK is tried in ascending
    // order, and batches with an empty memo print nothing.
    QStringList batches;
    if (batch) {
        batches << padCode(*batch, 1);
    } else {
        Statement st(c.session.dm->UnivConn(), QStringLiteral("SELECT DISTINCT PCDM FROM T_JHK ORDER BY PCDM"));
        while (st.step())
            batches << st.text(0);
    }
    for (const QString& pcdm : batches) {
        const QString memo = c.accounts->MajorsMemo(name, pcdm);
        if (!memo.isEmpty())
            zelmarc::out(pcdm + QStringLiteral(": ") + flat(memo).trimmed());
    }
    return zelmarc::kExitOk;
}

// Returns the names as the data module spells them. With all, every member offered for the mode is
// taken. Otherwise each name must match an offered member case-insensitively. The first name that
// does not match sets *error with a message for the mode and returns an empty list, so callers
// test error.
QStringList chosenMembers(MemberCommand& c, const QStringList& names, bool all, MemberSelection mode, QString* error)
{
    const std::vector<MemberTrackRow> offered = c.users->MembersForSelection(mode);
    QStringList chosen;
    if (all) {
        for (const MemberTrackRow& r : offered)
            chosen << r.yhm;
        return chosen;
    }
    for (const QString& name : names) {
        const auto it = std::find_if(offered.begin(), offered.end(),
            [&](const MemberTrackRow& r) { return r.yhm.compare(name, Qt::CaseInsensitive) == 0; });
        if (it == offered.end()) {
            *error = mode == MemberSelection::TakeBack
                ? QStringLiteral("组员 %1 没有持有当前批次科类的投档单。").arg(name)
                : mode == MemberSelection::Audit
                ? QStringLiteral("组员 %1 的调剂意见还没有送到。").arg(name)
                : QStringLiteral("不能向组员 %1 发档：该组员在当前批次科类中没有专业，或其调剂意见尚待审核。")
                      .arg(name);
            return {};
        }
        chosen << it->yhm;
    }
    return chosen;
}

void printOpinions(const TKVUsersDM& users)
{
    for (const OpinionItem& item : users.OpinionItems)
        zelmarc::out(QStringList { item.checked ? QStringLiteral("[x]") : QStringLiteral("[ ]"), item.ksh, item.name,
            item.suggestion, item.remark }
                         .join(QLatin1Char('\t')));
}

int runMember(zelmarc::Args args, const QString&)
{
    MemberCommand c { args, {}, {}, {}, {}, {} };
    const QString contextError = c.context.resolve(args);
    if (!contextError.isEmpty())
        return zelmarc::fail(contextError);
    // Checked before anything is opened.
    if (!isLeaderFolder(c.context))
        return zelmarc::fail(
            QStringLiteral("member commands work on a leader workstation's user folder (%1%2); %3 "
                           "is a plain workstation's")
                .arg(QString::fromLatin1(kDataDirStems[1]), QString::fromLatin1(kSeasonText), c.context.userDir));
    const bool yes = args.flag(QStringLiteral("yes"));
    const auto track = args.option(QStringLiteral("track"));
    const bool all = args.flag(QStringLiteral("all"));
    const bool codeLibrary = args.flag(QStringLiteral("code-library"));
    const auto planLibrary = args.option(QStringLiteral("plan-library"));
    const auto batch = args.option(QStringLiteral("batch"));
    const auto accept = args.option(QStringLiteral("accept"));
    const bool acceptAll = args.flag(QStringLiteral("accept-all"));
    const bool rejectAll = args.flag(QStringLiteral("reject-all"));
    // The account options are read by their command; what is left must be positional.
    QStringList keep;
    // Copied into a fresh argument list that replaces args below; addOrEdit reads the account
    // options from it through c.args.
    for (const char* name : { "password", "description", "assign", "unassign" }) {
        if (const auto v = args.option(QString::fromLatin1(name)))
            keep << QStringLiteral("--") + QString::fromLatin1(name) << *v;
    }
    for (const char* name : { "forbid", "allow" }) {
        if (args.flag(QString::fromLatin1(name)))
            keep << QStringLiteral("--") + QString::fromLatin1(name);
    }
    QString positionalError;
    QStringList words = args.positional(&positionalError);
    if (!positionalError.isEmpty() || !args.missingValueError().isEmpty())
        return zelmarc::fail(positionalError.isEmpty() ? args.missingValueError() : positionalError);
    if (words.isEmpty())
        return zelmarc::fail(QStringLiteral("usage:\n") + QString::fromLatin1(kUsage));
    const QString verb = words.takeFirst();
    zelmarc::Args accountArgs(keep);
    // c.args is bound to args, so this overwrites args itself; everything else runMember needs
    // from args was read above.
    c.args = accountArgs;
    const bool needsTrack = verb == QLatin1String("send") || verb == QLatin1String("take-back")
        || verb == QLatin1String("opinions") || verb == QLatin1String("audit");
    if (needsTrack && !track)
        return zelmarc::fail(QStringLiteral("member %1 needs --track P/K/J").arg(verb));
    try {
        const QString openError = c.open(yes, needsTrack ? track : std::nullopt);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        if (verb == QLatin1String("list") && words.isEmpty())
            return listAccounts(c);
        if ((verb == QLatin1String("add") || verb == QLatin1String("edit")) && words.size() == 1)
            return addOrEdit(c, verb, words.first());
        if (verb == QLatin1String("delete") && words.size() == 1)
            return deleteAccount(c, words.first());
        if (verb == QLatin1String("majors") && words.size() == 1)
            return showMajors(c, words.first(), batch);
        // --all writes everything through ModifyDMK and returns at once, ignoring --code-library
        // and --plan-library; those two may run together, the code library first.
        if (verb == QLatin1String("packages") && words.isEmpty() && (codeLibrary || planLibrary || all)) {
            if (all) {
                c.users->ModifyDMK();
                zelmarc::out(QStringLiteral("code library and every member's plan library written"));
                return zelmarc::kExitOk;
            }
            if (codeLibrary) {
                c.users->ZipAllDMK();
                zelmarc::out(QStringLiteral("code library written"));
            }
            if (planLibrary) {
                if (!c.accounts->Find(*planLibrary))
                    return refused(QStringLiteral("没有用户 %1。").arg(*planLibrary));
                c.users->ZipMemberJHK(c.accounts->Find(*planLibrary)->name);
                zelmarc::out(QStringLiteral("plan library of %1 written").arg(*planLibrary));
            }
            return zelmarc::kExitOk;
        }
        // Exactly one of --all and names: --all alone gives true != false, names alone give false
        // != true, and both or neither fall to the usage text.
        if (verb == QLatin1String("send") && (all != !words.isEmpty())) {
            QString error;
            const QStringList members = chosenMembers(c, words, all, MemberSelection::Send, &error);
            if (!error.isEmpty())
                return refused(error);
            for (const QString& member : members) {
                c.users->ZipMemberTDD(member);
                zelmarc::out(QStringLiteral("sent to %1").arg(member));
            }
            return zelmarc::kExitOk;
        }
        if (verb == QLatin1String("take-back") && !words.isEmpty()) {
            QString error;
            // Every name is checked before the single question, so an unknown name refuses without
            // asking and no member is taken back.
            const QStringList members = chosenMembers(c, words, false, MemberSelection::TakeBack, &error);
            if (!error.isEmpty())
                return refused(error);
            if (!c.prompter->confirm(QStringLiteral("强制回收组员的投档单"),
                    QStringLiteral("你确实要强制回收这些组员的投档单吗?"), MessageIcon::Question))
                return zelmarc::kExitNegative;
            for (const QString& member : members) {
                c.users->ResetExportedKS(member);
                zelmarc::out(QStringLiteral("taken back from %1").arg(member));
            }
            return zelmarc::kExitOk;
        }
        // One name, checked against members whose opinions have arrived. A missing package is
        // refused with a message; a refusal inside the read exits kExitNegative; no opinions exits
        // with success and prints nothing.
        if (verb == QLatin1String("opinions") && words.size() == 1) {
            QString error;
            const QStringList members = chosenMembers(c, words, false, MemberSelection::Audit, &error);
            if (!error.isEmpty())
                return refused(error);
            switch (c.users->AddZYYHYJ(members.first())) {
            case OpinionReadResult::NoPackage:
                return refused(QStringLiteral("组员 %1 的调剂意见数据包不存在。").arg(members.first()));
            case OpinionReadResult::Refused:
                return zelmarc::kExitNegative;
            case OpinionReadResult::NoOpinions:
                return zelmarc::kExitOk;
            case OpinionReadResult::Read:
                printOpinions(*c.users);
                return zelmarc::kExitOk;
            }
        }
        if (verb == QLatin1String("audit") && words.isEmpty()
            && (int(bool(accept)) + int(acceptAll) + int(rejectAll)) == 1) {
            c.users->ReadZYYHYJ();
            if (!c.users->HasOpinions)
                return refused(QStringLiteral("当前批次科类没有待审核的组员调剂意见。"));
            if (accept) {
                const QStringList chosen = splitList(*accept);
                // Every number is checked before any item changes, so one unknown number leaves
                // all the loaded checks as they were.
                for (const QString& ksh : chosen) {
                    if (std::none_of(c.users->OpinionItems.begin(), c.users->OpinionItems.end(),
                            [&](const OpinionItem& i) { return i.ksh.compare(ksh, Qt::CaseInsensitive) == 0; }))
                        return zelmarc::fail(QStringLiteral("no opinion on examinee %1").arg(ksh));
                }
                for (OpinionItem& item : c.users->OpinionItems)
                    item.checked = chosen.contains(item.ksh, Qt::CaseInsensitive);
            } else if (acceptAll) {
                for (OpinionItem& item : c.users->OpinionItems)
                    item.checked = true;
            }
            // --reject-all keeps the checks as loaded; the accept forms execute with the checks
            // set above.
            const bool done = rejectAll ? c.users->RejectOpinions() : c.users->ExecuteOpinions();
            return done ? zelmarc::kExitOk : zelmarc::kExitNegative;
        }
        return zelmarc::fail(QStringLiteral("usage:\n") + QString::fromLatin1(kUsage));
    } catch (const std::exception& e) {
        return zelmarc::fail(errorText(e));
    }
}

const zelmarc::CommandRegistration kMember("member", kUsage, runMember);

} // namespace
