// zelmarc contact: the contact information of the admission period. Without options it prints
// what is stored; --tel1/--tel2/--tel3/--email/--addr change the values given (one
// transaction, over-long values refused); --send submits the stored values to the office as
// "提交联系信息" does, logging in as the user of the folder.
#include "cli.h"
#include "common/database.h"
#include "sync/contact_info.h"
#include "sync/relvox/relvox_client.h"
#include "sync/task/network_messages.h"
#include "user_context.h"

namespace {

const char* const kUsage = "  contact [--tel1 T] [--tel2 T] [--tel3 T] [--email E] [--addr TEXT]\n"
                           "          [--send --office HOST:PORT PASSWORD [--ca FILE]]\n";

int runContactCommand(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    // The order of these names must match the order of the field pointers in `fields` below.
    const char* const names[] = { "tel1", "tel2", "tel3", "email", "addr" };
    std::optional<QString> given[5];
    for (int i = 0; i < 5; ++i)
        given[i] = args.option(QString::fromLatin1(names[i]));
    const bool send = args.flag(QStringLiteral("send"));
    const std::optional<QString> office = args.option(QStringLiteral("office"));
    const std::optional<QString> password = args.password(send);
    const std::optional<QString> ca = args.option(QStringLiteral("ca"));
    if (!args.positional(&error).isEmpty() || !error.isEmpty() || !args.missingValueError().isEmpty())
        return zelmarc::fail(error.isEmpty() ? QStringLiteral("usage:\n") + QString::fromLatin1(kUsage) : error);
    // Sending requires an office address and a password, but the stored values can be shown or
    // changed without either.
    if (send && (!office || !password))
        return zelmarc::fail(QStringLiteral("--send needs --office HOST:PORT and a password (--password-file FILE, "
                                            "ZELMAR_PASSWORD or --password P)"));

    zelmar::ContactInfo info;
    try {
        zelmar::Database univ(context.paths.univDb);
        info = zelmar::ReadContactInfo(univ);
        // Same order as `names`: tel1, tel2, tel3, email, addr.
        QString* fields[] = { &info.tel1, &info.tel2, &info.tel3, &info.email, &info.addr };
        bool changed = false;
        for (int i = 0; i < 5; ++i) {
            if (given[i]) {
                *fields[i] = given[i]->trimmed();
                changed = true;
            }
        }
        // The database is written only when at least one option was given.
        if (changed)
            zelmar::SaveContactInfo(univ, info);
    } catch (const std::exception& e) {
        return zelmarc::fail(QStringLiteral("联系信息保存失败:\r\n") + zelmar::errorText(e));
    }
    // Prints the values as they now stand, after any change has been saved.
    zelmarc::out(QStringLiteral("联系电话 1 : %1").arg(info.tel1));
    zelmarc::out(QStringLiteral("联系电话 2 : %1").arg(info.tel2));
    zelmarc::out(QStringLiteral("联系电话 3 : %1").arg(info.tel3));
    zelmarc::out(QStringLiteral("电子邮件地址: %1").arg(info.email));
    zelmarc::out(QStringLiteral("通信地址: %1").arg(info.addr));
    if (!send)
        return zelmarc::kExitOk;

    // The last colon splits host from port, so the host may itself hold colons; a colon at
    // position 0 leaves no host and is refused. "host:8080" gives host "host" and port 8080.
    const qsizetype colon = office->lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = colon > 0 ? office->mid(colon + 1).toInt(&portOk) : 0;
    if (!portOk || port <= 0 || port > 65535)
        return zelmarc::fail(QStringLiteral("--office wants HOST:PORT"));
    zelmar::relvox::RelvoxClient client(zelmar::relvox::RelvoxClientOptions { ca.value_or(QString()), 10000, 30000 });
    zelmar::relvox::Handle h = 0;
    zelmar::relvox::Status st = client.ConnectToHost(
        office->left(colon), port, context.user, *password, zelmar::relvox::kModeClientProgram, &h);
    // The event picks the error message: 1 for a failed login, kContactEvent for a failed upload.
    int event = 1;
    if (st == zelmar::relvox::kOk) {
        event = zelmar::kContactEvent;
        st = client.UploadContactInfo(h, info.tel1, zelmar::ContactUploadText(info), info.email);
        // Disconnects whether or not the upload succeeded.
        client.DisConnect(h);
    }
    if (st != zelmar::relvox::kOk) {
        QString text = zelmar::networkErrorMessage(context.paths.commonDb, event, st);
        const QString detail = zelmar::relvox::RelvoxClient::lastErrorText();
        if (!detail.isEmpty())
            text += QStringLiteral(" (%1)").arg(detail);
        (void)zelmarc::fail(text);
        // The failure is printed through fail, but the exit is kExitNegative.
        return zelmarc::kExitNegative;
    }
    zelmarc::out(QStringLiteral("提交成功!"));
    return zelmarc::kExitOk;
}

const zelmarc::CommandRegistration kContact("contact", kUsage, runContactCommand);

} // namespace
