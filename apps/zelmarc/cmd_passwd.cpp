#include "cli.h"

int runPasswdCommand(zelmarc::Args, const QString& sub)
{
    return zelmarc::fail(QStringLiteral("passwd %1: not available yet").arg(sub));
}
