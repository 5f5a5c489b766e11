#include "cli.h"

int runPackageCommand(zelmarc::Args, const QString& sub)
{
    return zelmarc::fail(QStringLiteral("package %1: not available yet").arg(sub));
}
