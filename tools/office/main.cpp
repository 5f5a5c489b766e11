// zelmarc-office: a stand-in provincial office that plays a season on this machine.
//
//   zelmarc-office generate DIR [--seed N] [...]   build a province into DIR
//   zelmarc-office serve DIR [--port N] [...]      answer workstations over the office link
//   zelmarc-office deliver DIR [...]               deliver the next examinee files
//   zelmarc-office audit DIR [...]                 audit the results universities sent
//   zelmarc-office roster DIR [...]                publish the rosters of admitted students
//   zelmarc-office status DIR [...]                the office's records of the season
//   zelmarc-office strays DIR [--count N]          stray rows in later opinions and rosters
//   zelmarc-office requests DIR [--apply N]        plan changes and special deliveries sent
//   zelmarc-office mail DIR --university YXDM ...  post a mail to a university
//   zelmarc-office mails DIR [...]                 the mails universities sent
#include "common/private_files.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int runGenerate(const QStringList& args);
int runServe(const QStringList& args);
int runDeliver(const QStringList& args);
int runSeasonCommand(const QString& command, const QStringList& args);
int runRequests(const QStringList& args);
int runMailCommand(const QString& command, const QStringList& args);

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The province holds examinees' identity numbers and addresses and the accounts.
    zelmar::keepNewFilesPrivate();
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fputs("usage: zelmarc-office generate|serve|deliver|audit|roster|status|strays|requests|mail|mails DIR"
                   " [options]\n",
            stderr);
        return 2;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("generate"))
        return runGenerate(args);
    if (command == QLatin1String("serve"))
        return runServe(args);
    if (command == QLatin1String("deliver"))
        return runDeliver(args);
    if (command == QLatin1String("requests"))
        return runRequests(args);
    if (command == QLatin1String("audit") || command == QLatin1String("roster") || command == QLatin1String("status")
        || command == QLatin1String("strays"))
        return runSeasonCommand(command, args);
    if (command == QLatin1String("mail") || command == QLatin1String("mails"))
        return runMailCommand(command, args);
    std::fprintf(stderr, "zelmarc-office: unknown command %s\n", qUtf8Printable(command));
    return 2;
}
