#include "cli.h"

int runRecordsetCommand(zelmarc::Args, const QString& sub)
{
    return zelmarc::fail(QStringLiteral("recordset %1: not available yet").arg(sub));
}
