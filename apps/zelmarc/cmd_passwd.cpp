// passwd encode / decode: the stored-password field of the member accounts and the leader's
// office account, for administrators who repair a shared database by hand.
#include "cli.h"
#include "common/password_field.h"

int runPasswdCommand(zelmarc::Args args, const QString& sub)
{
    const bool encode = sub == QLatin1String("encode");
    if (!encode && sub != QLatin1String("decode"))
        return zelmarc::fail(QStringLiteral("unknown passwd command \"%1\"").arg(sub));
    QString error;
    const QStringList rest = args.positional(&error);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    if (rest.size() != 1)
        return zelmarc::fail(encode ? QStringLiteral("passwd encode takes one password")
                                    : QStringLiteral("passwd decode takes one stored value"));
    const QString& value = rest.first();

    if (encode) {
        // A longer text would be stored cut short, and the member could never log in with it.
        if (value.size() > zelmar::kvap::kPasswordFieldMaxUnits)
            return zelmarc::fail(QStringLiteral("a password holds at most %1 characters, this one has %2")
                                     .arg(zelmar::kvap::kPasswordFieldMaxUnits)
                                     .arg(value.size()));
        const QString field = zelmar::kvap::encryptPasswordField(value);
        if (field.isEmpty())
            return zelmarc::fail(QStringLiteral("the password cannot be encoded"));
        zelmarc::out(field);
        return zelmarc::kExitOk;
    }

    const std::optional<QString> text = zelmar::kvap::decryptPasswordField(value.trimmed());
    if (!text)
        return zelmarc::fail(
            QStringLiteral("not a stored password: expected %1 hexadecimal digits written by this system, got \"%2\"")
                .arg(zelmar::kvap::kPasswordFieldDigits)
                .arg(value.size() > 160 ? value.left(160) + QStringLiteral("...") : value));
    zelmarc::out(*text);
    return zelmarc::kExitOk;
}
