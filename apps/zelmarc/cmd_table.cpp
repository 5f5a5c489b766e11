/*
 * Builds a table in an existing database from a recordset file. "table build FILE.adtg" opens the
 * file with an optional code page and opens the database named by --db. It hands both to
 * BuildTable with a console progress display and the flags from --merge and --consume, plus the
 * --keys text, then prints how many rows were inserted, updated and refused.
 */
#include "cli.h"
#include "common/database.h"
#include "common/recordset_file.h"
#include "common/table_builder.h"
#include "console_progress.h"

#include <QFileInfo>

#include <algorithm>
#include <climits>

// `sub` is the word after "table"; "build" is the only one accepted.
int runTableCommand(zelmarc::Args args, const QString& sub)
{
    if (sub != QLatin1String("build"))
        return zelmarc::fail(QStringLiteral("unknown table command \"%1\"").arg(sub));
    const std::optional<QString> dbFile = args.option(QStringLiteral("db"));
    const std::optional<QString> table = args.option(QStringLiteral("table"));
    const QString keys = args.option(QStringLiteral("keys")).value_or(QString());
    const std::optional<QString> codePage = args.option(QStringLiteral("codepage"));
    int flags = 0;
    if (args.flag(QStringLiteral("merge")))
        flags |= zelmar::BuildTableMerge;
    if (args.flag(QStringLiteral("consume")))
        flags |= zelmar::BuildTableConsume;
    QString error;
    const QStringList rest = args.positional(&error);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    // Exactly one file word is needed, together with --db and --table.
    if (rest.size() != 1 || !dbFile || !table)
        return zelmarc::fail(QStringLiteral("usage: table build FILE.adtg --db DBFILE --table NAME [--keys \"K1;K2\"] "
                                            "[--merge] [--consume]"));
    // The database must already exist; a missing file is refused before anything is opened.
    if (!QFileInfo::exists(*dbFile))
        return zelmarc::fail(QStringLiteral("database file %1 does not exist").arg(*dbFile));

    zelmar::RecordsetFileOptions options;
    if (codePage) {
        bool ok = false;
        // The code page must be a positive integer: "0", "-1" and "abc" are all refused.
        options.codePage = codePage->toInt(&ok);
        if (!ok || options.codePage <= 0)
            return zelmarc::fail(QStringLiteral("bad code page \"%1\"").arg(*codePage));
    }
    try {
        zelmar::Recordset source = zelmar::OpenRecordsetFile(rest.first(), options);
        zelmar::Database db(*dbFile);
        zelmarc::ConsoleProgress progress;
        const QString building = QStringLiteral("building %1").arg(*table);
        // The row count is clamped to INT_MAX because ShowProgress takes an int.
        progress.ShowProgress(building, building, int(std::min<qsizetype>(source.rowCount(), INT_MAX)), 100, 0);
        const zelmar::BuildTableResult r = zelmar::BuildTable(source, db, *table, progress, flags, keys);
        progress.HideProgress();
        zelmarc::out(QStringLiteral("%1: %2 inserted, %3 updated, %4 refused")
                         .arg(*table)
                         .arg(r.inserted)
                         .arg(r.updated)
                         .arg(r.refused));
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromUtf8(e.what()));
    }
    return zelmarc::kExitOk;
}
