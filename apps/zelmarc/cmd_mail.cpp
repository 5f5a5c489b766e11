// zelmarc mail: the mail centre without its window.
//
//   mail fetch                         the mail query: the office's new mails into the inbox
//   mail list [--box in|sent] [--from GROUP] [--since today|2d|4d|1w|2w|all]
//   mail show XH [--box in|sent]       one mail; an unread received mail becomes read
//   mail send --to RECIPIENTS --subject S (--body TEXT | --body-file FILE)
//   mail delete XH... --box in|sent [--yes]
//
// fetch and send log in with the connection options of `zelmarc sync` (the login is the
// identity check); list, show and delete work on the admission database alone. GROUP is a
// group's code, prefix or name (ZBTD, :zbtd, 投档组; ZBLJ 审核组; ZBJH 计划组); in the sent box
// it filters by recipient. RECIPIENTS is the recipient field as the editor takes it, e.g.
// ":zbtd1.5.1, :zblj1.5.1". send exits with 1 when a recipient failed; delete asks as the window
// does and needs --yes.

#include "cli.h"
#include "common/database.h"
#include "common/states.h"
#include "office_workstation.h"
#include "sync/mail_box.h"
#include "sync/mail_exchange.h"
#include "sync/mail_recipients.h"
#include "sync/task/network_flags.h"
#include "user_context.h"

#include <QFile>

using namespace zelmar;
using zelmarc::fail;
using zelmarc::out;

namespace {

// 256 << 10 is 262144 bytes, the 256 KB limit named in the error message.
constexpr qint64 kMaxBodyFile = qint64(256) << 10;

const char* const kUsage = "  mail fetch [--office HOST:PORT] [PASSWORD] [--ca FILE]\n"
                           "  mail list [--box in|sent] [--from GROUP] [--since today|2d|4d|1w|2w|all]\n"
                           "  mail show XH [--box in|sent]\n"
                           "  mail send --to RECIPIENTS --subject S (--body TEXT | --body-file FILE) [--office ...]\n"
                           "  mail delete XH... --box in|sent [--yes]\n"
                           "      the mail centre: fetch the office's mails, list, read, write and delete them\n";

// No --box, or "in", means the inbox; "sent" means the sent box; any other word gives nothing,
// which the caller reports as an error.
std::optional<MailBox> boxOf(const std::optional<QString>& text)
{
    if (!text || *text == QLatin1String("in"))
        return MailBox::Inbox;
    if (*text == QLatin1String("sent"))
        return MailBox::Sent;
    return std::nullopt;
}

// The prefix of a group given by code, prefix or name; nothing when no group is meant.
std::optional<QString> groupPrefix(const QString& given)
{
    // Code and prefix are compared ignoring case, so "zbtd" and ":ZBTD" both match; the group name
    // must match exactly.
    for (const OfficeGroup& g : officeGroups())
        if (given.compare(g.code, Qt::CaseInsensitive) == 0 || given.compare(g.prefix, Qt::CaseInsensitive) == 0
            || given == g.name)
            return g.prefix;
    return std::nullopt;
}

// The position in this list is the period index given to MailFirstDay: "all" is 0 and "today" is
// 5; any other word gives nothing.
std::optional<int> sinceIndex(const QString& since)
{
    const QStringList words { QStringLiteral("all"), QStringLiteral("2w"), QStringLiteral("1w"), QStringLiteral("4d"),
        QStringLiteral("2d"), QStringLiteral("today") };
    const qsizetype at = words.indexOf(since);
    return at < 0 ? std::nullopt : std::optional<int>(int(at));
}

// All words must be positive integers: "0", "-3" or "x" anywhere rejects the whole list, and no
// words gives an empty list.
std::optional<QList<qint64>> numbers(const QStringList& words)
{
    QList<qint64> out;
    for (const QString& w : words) {
        bool ok = false;
        const qint64 n = w.toLongLong(&ok);
        if (!ok || n < 1)
            return std::nullopt;
        out << n;
    }
    return out;
}

int listMails(Database& univ, MailBox box, const QString& prefix, int since)
{
    // MailFirstDay turns the period index into a first day counted back from today, and ListMails
    // filters by box, group prefix and that day.
    const std::vector<MailListRow> rows = ListMails(univ, box, prefix, MailFirstDay(since, QDate::currentDate()));
    for (const MailListRow& r : rows)
        out(QStringLiteral("%1\t%2\t%3\t%4\t%5")
                .arg(r.xh)
                .arg(box == MailBox::Inbox ? (r.read ? QStringLiteral("已读") : QStringLiteral("未读")) : QString(),
                    MailTimeText(r.sj), r.person, r.subject));
    // An empty result is not an error: "no mail" is printed and the exit code stays kExitOk.
    if (rows.empty())
        out(QStringLiteral("no mail"));
    return zelmarc::kExitOk;
}

int showMail(Database& univ, MailBox box, qint64 xh)
{
    const std::optional<StoredMail> mail = ReadMail(univ, box, xh);
    if (!mail)
        return fail(QStringLiteral("no mail %1 in the %2").arg(xh).arg(box == MailBox::Inbox ? "inbox" : "sent box"));
    // Marking happens before printing and is asked for in either box.
    MarkMailRead(univ, box, xh);
    out(MailBoxModel::personCaption(box) + QStringLiteral(": ") + mail->person);
    out(MailBoxModel::timeCaption(box) + QStringLiteral(": ") + MailTimeText(mail->sj));
    out(QStringLiteral("主题: ") + mail->subject);
    out(QString());
    out(mail->body);
    return zelmarc::kExitOk;
}

// Without --yes the window's question is printed, then a refusal, and nothing is deleted.
int deleteMails(Database& univ, MailBox box, const QList<qint64>& xhs, bool yes)
{
    if (!yes) {
        out(QStringLiteral("删除: 您确实要删除选中的邮件吗?"));
        out(QStringLiteral("refused: answer with --yes"));
        return zelmarc::kExitNegative;
    }
    const int deleted = DeleteMails(univ, box, xhs);
    out(QStringLiteral("%1 mail(s) deleted").arg(deleted));
    // The exit code is kExitOk only when every number was deleted: with 3 given and 2 deleted it
    // is kExitNegative.
    return deleted == xhs.size() ? zelmarc::kExitOk : zelmarc::kExitNegative;
}

// The local verbs: list, show, delete.
int runLocal(zelmarc::Args& args, const QString& verb)
{
    // Options are taken before the user folder is resolved and before positional() is called.
    const std::optional<QString> boxText = args.option(QStringLiteral("box"));
    const std::optional<QString> from = args.option(QStringLiteral("from"));
    const std::optional<QString> since = args.option(QStringLiteral("since"));
    const bool yes = args.flag(QStringLiteral("yes"));
    zelmarc::UserContext ctx;
    QString error = ctx.resolve(args);
    if (!error.isEmpty())
        return fail(error);
    const QStringList words = args.positional(&error);
    if (!error.isEmpty())
        return fail(error);
    const std::optional<MailBox> box = boxOf(boxText);
    if (!box)
        return fail(QStringLiteral("--box is in or sent"));
    // Opening can throw, so the caller wraps every local verb in one try block.
    Database univ(ctx.paths.univDb);
    if (verb == QLatin1String("list")) {
        if (!words.isEmpty())
            return fail(QStringLiteral("mail list takes no positional arguments"));
        QString prefix;
        if (from) {
            const std::optional<QString> p = groupPrefix(*from);
            if (!p)
                return fail(QStringLiteral("--from %1 names no group (ZBTD, ZBLJ, ZBJH)").arg(*from));
            prefix = *p;
        }
        const std::optional<int> s = sinceIndex(since.value_or(QStringLiteral("all")));
        if (!s)
            return fail(QStringLiteral("--since is today, 2d, 4d, 1w, 2w or all"));
        return listMails(univ, *box, prefix, *s);
    }
    const std::optional<QList<qint64>> xhs = numbers(words);
    // show and delete both need at least one valid number; list has returned before this point.
    if (!xhs || xhs->isEmpty())
        return fail(QStringLiteral("mail %1 needs mail numbers (XH)").arg(verb));
    if (verb == QLatin1String("show")) {
        if (xhs->size() != 1)
            return fail(QStringLiteral("mail show takes one number"));
        return showMail(univ, *box, xhs->first());
    }
    // Although the box defaults to the inbox for list and show, delete requires --box to be given
    // explicitly.
    if (!boxText)
        return fail(QStringLiteral("mail delete needs --box in or --box sent"));
    return deleteMails(univ, *box, *xhs, yes);
}

std::optional<QString> bodyOf(
    const std::optional<QString>& body, const std::optional<QString>& bodyFile, QString* error)
{
    // Exactly one of --body and --body-file must be given; both or neither is an error.
    if (body.has_value() == bodyFile.has_value()) {
        *error = QStringLiteral("give --body TEXT or --body-file FILE");
        return std::nullopt;
    }
    if (body)
        return body;
    QFile file(*bodyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(*bodyFile, file.errorString());
        return std::nullopt;
    }
    // One byte past the limit is read so an oversized file can be detected without reading it all:
    // a 262145-byte file reads 262145 bytes and is refused.
    const QByteArray bytes = file.read(kMaxBodyFile + 1);
    if (bytes.size() > kMaxBodyFile) {
        *error = QStringLiteral("%1 is larger than 256 KB").arg(*bodyFile);
        return std::nullopt;
    }
    // The file's bytes are decoded as UTF-8.
    return QString::fromUtf8(bytes);
}

// The verbs that talk to the office: fetch, send.
int runOnline(zelmarc::Args& args, const QString& verb)
{
    const std::optional<QString> to = args.option(QStringLiteral("to"));
    const std::optional<QString> subject = args.option(QStringLiteral("subject"));
    const std::optional<QString> body = args.option(QStringLiteral("body"));
    const std::optional<QString> bodyFile = args.option(QStringLiteral("body-file"));
    QString text;
    if (verb == QLatin1String("send")) {
        if (!to || !subject)
            return fail(QStringLiteral("mail send needs --to RECIPIENTS and --subject S"));
        QString error;
        const std::optional<QString> b = bodyOf(body, bodyFile, &error);
        if (!b)
            return fail(error);
        text = *b;
        // A subject containing a carriage return or a line feed is refused.
        if (subject->contains(QLatin1Char('\n')) || subject->contains(QLatin1Char('\r')))
            return fail(QStringLiteral("the subject is one line"));
    } else if (to || subject || body || bodyFile) {
        return fail(QStringLiteral("mail fetch takes the connection options only"));
    }
    zelmarc::Workstation w(false);
    int code = zelmarc::kExitError;
    // start() logs in; when it fails, an error code makes the message go through fail(), while any
    // other code prints the message and returns that code.
    const QString error = w.start(args, &code);
    if (!error.isEmpty())
        return code == zelmarc::kExitError ? fail(error) : (out(error), code);
    MailEnvironment env;
    env.main = w.dm.get();
    env.tdd = w.tdd.get();
    env.thread = w.thread.get();
    env.flags = &networkFlags();
    env.busy = &w.ui;
    env.prompter = &w.ui;
    env.downloadDir = w.downloadDir;
    env.uploadDir = w.uploadDir;
    MailExchange mail(env);
    int arrived = 0;
    QStringList failed;
    bool sent = false;
    // The handlers write into locals captured by reference: arrived adds up the counts from each
    // mailArrived, and sendFinished stores the failed recipients and sets sent.
    QObject::connect(&mail, &MailExchange::mailArrived, [&](int count) { arrived += count; });
    QObject::connect(&mail, &MailExchange::sendFinished, [&](const QStringList& f) {
        failed = f;
        sent = true;
    });
    if (verb == QLatin1String("fetch")) {
        mail.DownloadMessages();
        // settle() waits for the asynchronous query; if it does not end, that is an error.
        if (!w.settle())
            return fail(QStringLiteral("the mail query did not end"));
        out(arrived > 0 ? QStringLiteral("%1 new mail(s)").arg(arrived) : QStringLiteral("no new mail"));
        // A message left on the console UI during the query makes fetch exit with kExitNegative,
        // even if mails arrived.
        return w.ui.lastMessage.isEmpty() ? zelmarc::kExitOk : zelmarc::kExitNegative;
    }
    if (!mail.SendMessage(*to, *subject, text))
        return zelmarc::kExitNegative; // the reason was printed
    // Both checks are needed: the work must settle, and sendFinished must actually have fired to
    // set sent.
    if (!w.settle() || !sent)
        return fail(QStringLiteral("the send did not end"));
    return failed.isEmpty() ? zelmarc::kExitOk : zelmarc::kExitNegative;
}

int runMail(zelmarc::Args args, const QString&)
{
    // The first word chooses the verb; the remaining arguments are parsed by runOnline or
    // runLocal.
    const std::optional<QString> verb = args.takeFirstWord();
    if (!verb)
        return fail(QStringLiteral("usage:\n") + QString::fromLatin1(kUsage));
    if (*verb == QLatin1String("fetch") || *verb == QLatin1String("send"))
        return runOnline(args, *verb);
    if (*verb == QLatin1String("list") || *verb == QLatin1String("show") || *verb == QLatin1String("delete")) {
        // Only the local verbs are wrapped here, since they open the database directly; the online
        // verbs go through the workstation's start().
        try {
            return runLocal(args, *verb);
        } catch (const std::exception& e) {
            return fail(QString::fromUtf8(e.what()));
        }
    }
    return fail(QStringLiteral("unknown mail command %1\nusage:\n%2").arg(*verb, QString::fromLatin1(kUsage)));
}

const zelmarc::CommandRegistration kMail("mail", kUsage, runMail);

} // namespace
