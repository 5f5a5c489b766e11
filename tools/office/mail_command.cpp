// zelmarc-office mail  DIR --university YXDM --from GROUP --subject S --body TEXT
// zelmarc-office mails DIR [--university YXDM] [--office]
//
// The office's mail: `mail` posts a mail from an office user (a group code "ZBTD", "ZBLJ",
// "ZBJH", or another user code) to a university; the workstation fetches it with its next
// mail query. `mails` lists what universities sent, oldest first (`--office`: what the office
// sent them).
#include "common/database.h"
#include "province/province_mail.h"
#include "province/province_model.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <exception>

using namespace zelmar;
using namespace zelmar::office;

namespace {

// Returns 2 so callers can end with return usage().
int usage()
{
    std::fputs("usage: zelmarc-office mail  DIR --university YXDM --from GROUP --subject S --body TEXT\n"
               "       zelmarc-office mails DIR [--university YXDM] [--office]\n"
               "GROUP: ZBTD (投档组), ZBLJ (审核组), ZBJH (计划组) or another office user code\n",
        stderr);
    return 2;
}

// Writes the line as UTF-8 followed by a newline on stdout.
void print(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// Splits on CRLF, CR or LF so every line ending style yields separate lines, then prefixes each
// with four spaces. An empty body gives one line of four spaces.
QString indented(const QString& body)
{
    QStringList lines = body.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (QString& line : lines)
        line.prepend(QStringLiteral("    "));
    return lines.join(QLatin1Char('\n'));
}

// Checks the sender and the subject before the database is opened, then checks that the university
// is in the province model. It writes the mail only after these checks pass and reports the stored
// send time.
int postMail(const QString& folder, const QString& yxdm, QString from, const QString& subject, const QString& body)
{
    // Office group codes match in any case and are stored upper-case ("zbtd" becomes "ZBTD"); any
    // other user code keeps the case it was typed in.
    if (officeGroupCodes().contains(from.toUpper()))
        from = from.toUpper();
    // Applies to group codes and user codes alike: 1 to 16 ASCII letters, digits or underscores.
    if (!QRegularExpression(QStringLiteral("^[A-Za-z0-9_]{1,16}$")).match(from).hasMatch()) {
        std::fprintf(stderr, "zelmarc-office: --from is a user code of 1 to 16 letters, digits or _\n");
        return 2;
    }
    // The length limit counts QString characters. The body is not checked at all.
    if (subject.size() > 255 || subject.contains(QLatin1Char('\n')) || subject.contains(QLatin1Char('\r'))) {
        std::fprintf(stderr, "zelmarc-office: the subject is one line of at most 255 characters\n");
        return 2;
    }
    Database db(provinceDatabasePath(folder), Database::Mode::Shared);
    const ProvinceModel model = loadProvinceModel(db);
    // A negative index means the code is not among the model's universities, so nothing is
    // written.
    if (model.universityIndex(yxdm) < 0) {
        std::fprintf(stderr, "zelmarc-office: no university %s served by the office link\n", qUtf8Printable(yxdm));
        return 2;
    }
    // commit is reached only when postOfficeMail returns normally; a throw skips it and is
    // reported by the caller with status 1.
    Transaction transaction(db);
    // The send time comes back as an OLE day number and is converted back for display with
    // milliseconds.
    const double sent = postOfficeMail(db, yxdm, from, subject, body, QDateTime::currentDateTime());
    transaction.commit();
    print(QStringLiteral("mail to %1 from %2 posted at %3")
              .arg(yxdm, from, dateTimeFromOleDay(sent).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))));
    return 0;
}

// With office set, it lists the office's own mails to universities; otherwise it lists the mails
// universities sent. Only the second listing prints a message when it is empty.
int listMails(const QString& folder, const QString& yxdm, bool office)
{
    if (office) {
        for (const OfficeMail& m : officeMails(folder, yxdm)) {
            print(QStringLiteral("%1  to %2  from %3  %4  %5")
                      .arg(m.id)
                      .arg(m.yxdm, m.sender, dateTimeFromOleDay(m.sent).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                          m.subject));
            print(indented(m.body));
        }
        return 0;
    }
    const std::vector<UniversityMail> mails = universityMails(folder, yxdm);
    for (const UniversityMail& m : mails) {
        print(QStringLiteral("%1  from %2  to %3 %4  %5  %6")
                  .arg(m.id)
                  .arg(m.yxdm, m.groupCode, m.track, m.received.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                      m.subject));
        print(indented(m.body));
    }
    if (mails.empty())
        print(QStringLiteral("no mail from the universities"));
    return 0;
}

} // namespace

// The command name picks the mode, and each option is accepted only in its mode. "--office" is
// valid for mails, and "--from", "--subject" and "--body" are valid for mail. Any other
// combination gives usage.
int runMailCommand(const QString& command, const QStringList& args)
{
    QString folder, university, from, subject, body;
    bool gotSubject = false, gotBody = false, office = false;
    const bool post = command == QLatin1String("mail");
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // An option that needs a value but is the last argument fails its branch and ends in
        // usage.
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--university") && hasValue) {
            university = args[++i];
        } else if (post && arg == QLatin1String("--from") && hasValue) {
            from = args[++i];
        } else if (post && arg == QLatin1String("--subject") && hasValue) {
            subject = args[++i];
            // Presence is tracked apart from content, so an explicitly empty subject or body still
            // counts as given.
            gotSubject = true;
        } else if (post && arg == QLatin1String("--body") && hasValue) {
            body = args[++i];
            gotBody = true;
        } else if (!post && arg == QLatin1String("--office")) {
            office = true;
        } else if (folder.isEmpty() && !arg.startsWith(QLatin1String("--"))) {
            folder = arg;
        } else {
            return usage();
        }
    }
    // Posting needs a university, a sender, a subject and a body. Listing needs only the folder,
    // and its university filter may be empty.
    if (folder.isEmpty() || (post && (university.isEmpty() || from.isEmpty() || !gotSubject || !gotBody)))
        return usage();
    try {
        return post ? postMail(folder, university, from, subject, body) : listMails(folder, university, office);
    } catch (const std::exception& e) {
        // Database and model failures surface as exceptions and exit with 1.
        std::fprintf(stderr, "zelmarc-office: %s\n", e.what());
        return 1;
    }
}
