#include "cli.h"

int runTableCommand(zelmarc::Args, const QString& sub)
{
    return zelmarc::fail(QStringLiteral("table %1: not available yet").arg(sub));
}
