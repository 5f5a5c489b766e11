// zelmarc import-table: what a dBase table or a worksheet holds (tables, columns with their
// types and groups, the first rows), and the imports of special scores and pre-admission
// results from it with the report of the rows refused and the rows left alone.
#include "cli.h"
#include "common/field_selection.h"
#include "common/import_source.h"
#include "common/recordset_binding.h"
#include "console_progress.h"
#include "sync/table_import.h"
#include "track_session.h"

namespace {

// One text serves as the help entry, as the usage error (after "usage:\n") and in the registration
// below.
const char* const kUsage = "  import-table FILE [--table NAME] [--codepage N] [--rows N]\n"
                           "  import-table FILE --special-scores|--results [--table NAME] [--codepage N]\n"
                           "               [--map ITEM=COLUMN,...] [--dry-run]\n";

// Any group without its own case, FieldGroup::None included, falls through to "none".
QString groupName(zelmar::FieldGroup group)
{
    switch (group) {
    case zelmar::FieldGroup::Text:
        return QStringLiteral("text");
    case zelmar::FieldGroup::Number:
        return QStringLiteral("number");
    case zelmar::FieldGroup::Date:
        return QStringLiteral("date");
    case zelmar::FieldGroup::None:
        break;
    }
    return QStringLiteral("none");
}

// Prints the code page only when its origin is known, then the row count, each column as its
// upper-cased name, type and group, then at most rows data rows.
void printTable(const zelmar::ImportTable& table, int rows)
{
    const zelmar::Recordset& rs = table.rows;
    if (!table.codePageOrigin.isEmpty())
        zelmarc::out(QStringLiteral("code page: %1 (%2)").arg(table.codePage).arg(table.codePageOrigin));
    zelmarc::out(QStringLiteral("rows: %1").arg(rs.rowCount()));
    zelmarc::out(QStringLiteral("columns:"));
    for (const zelmar::FieldDef& f : rs.fields())
        zelmarc::out(
            QStringLiteral("  %1  %2  %3")
                .arg(f.name.toUpper(), zelmar::fieldTypeName(f.type), groupName(zelmar::fieldGroupOf(f.type))));
    // With rows = 5 and a table of 3 rows, 3 are printed; a rows of 0 or less prints none.
    for (qsizetype r = 0; r < rs.rowCount() && r < rows; ++r) {
        QStringList cells;
        for (int c = 0; c < rs.fieldCount(); ++c)
            cells << zelmar::importCellText(rs, r, c);
        // Each row is labelled with its number in the source file from fileRows, not with its
        // index among the rows read.
        zelmarc::out(QStringLiteral("%1: %2").arg(table.fileRows[size_t(r)]).arg(cells.join(QLatin1Char('\t'))));
    }
}

// The items of the import with their default columns, then the --map choices over them; the
// same checks as the window's "确定". An empty text on success, else the error.
QString chooseColumns(zelmar::TFieldSelectCollection& items, const zelmar::Recordset& table, const QString& map)
{
    // The selection is begun before ApplyGroups, which returns one cell per item holding its
    // default column.
    items.BeginSelection();
    QStringList cells = items.ApplyGroups(zelmar::FieldGroupLists::of(table));
    for (const QString& pair : map.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // eq <= 0 refuses a pair with no "=" or with nothing before it, such as "SCORE" or
        // "=SCORE".
        if (eq <= 0)
            return QStringLiteral("--map wants ITEM=COLUMN pairs, not \"%1\"").arg(pair);
        const QString item = pair.left(eq).trimmed();
        // The column is upper-cased; "ITEM=" with nothing after it picks kNoFieldText, leaving the
        // item without a column.
        const QString column = pair.mid(eq + 1).trimmed().toUpper();
        zelmar::TFieldSelectItem* found = items.FindByDefaultFieldName(item);
        if (!found)
            return QStringLiteral("no item %1 in this import").arg(item);
        const QString chosen = column.isEmpty() ? zelmar::kNoFieldText : column;
        if (!found->PickList().contains(chosen))
            return QStringLiteral("column %1 is not offered for %2 (%3): the table lacks it or its type does not fit")
                .arg(column, item, found->Caption());
        // The matching item is found by address so that its cell, at the same index, takes the
        // chosen column.
        for (int i = 0; i < items.Count(); ++i) {
            if (&items[i] == found)
                cells[i] = chosen;
        }
    }
    // The whole selection is checked only after every --map pair is applied; a refusal names the
    // item's caption and the reason.
    const auto check = items.CheckSelection(cells, true);
    if (!check.accepted)
        return QStringLiteral("%1: %2").arg(check.caption, check.message);
    // Prints the column each item ended with, kNoFieldText where it has none.
    for (int i = 0; i < items.Count(); ++i)
        zelmarc::out(QStringLiteral("%1 (%2) = %3")
                         .arg(items[i].DefaultFieldName(), items[i].Caption(),
                             items[i].FieldName().isEmpty() ? zelmar::kNoFieldText : items[i].FieldName()));
    return {};
}

// Describing a table needs no user context; an import resolves it, picks columns and only then
// opens the session and runs TTableImport.
int runImportTableCommand(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    const bool scores = args.flag(QStringLiteral("special-scores"));
    const bool results = args.flag(QStringLiteral("results"));
    const bool dryRun = args.flag(QStringLiteral("dry-run"));
    const std::optional<QString> table = args.option(QStringLiteral("table"));
    const std::optional<QString> codePage = args.option(QStringLiteral("codepage"));
    const QString map = args.option(QStringLiteral("map")).value_or(QString());
    // --rows defaults to 5; text that is not a number converts to 0, so no row is printed.
    const int rows = args.option(QStringLiteral("rows")).value_or(QStringLiteral("5")).toInt();
    const bool importing = scores || results;
    QString error;
    if (importing) {
        error = context.resolve(args);
        if (!error.isEmpty())
            return zelmarc::fail(error);
    } else {
        // Describing a file needs no user folder: the global options are taken and ignored.
        for (const char* global : { "home", "province", "user" })
            (void)args.option(QString::fromLatin1(global));
    }
    QString positionalError;
    const QStringList positional = args.positional(&positionalError);
    // --special-scores and --results exclude each other, and --dry-run and --map are allowed only
    // with one of them.
    if (!positionalError.isEmpty() || !args.missingValueError().isEmpty() || positional.size() != 1
        || (scores && results) || (!importing && (dryRun || !map.isEmpty())))
        return zelmarc::fail(
            positionalError.isEmpty() ? QStringLiteral("usage:\n") + QString::fromLatin1(kUsage) : positionalError);
    // The source is chosen from the file name; a --codepage that is not a positive number is
    // refused.
    zelmar::ImportSource source = zelmar::importSourceForFile(positional.first());
    if (codePage) {
        bool ok = false;
        source.codePage = codePage->toInt(&ok);
        if (!ok || source.codePage <= 0)
            return zelmarc::fail(QStringLiteral("--codepage wants a code page number"));
    }
    try {
        const QStringList tables = zelmar::importTables(source.file);
        // A named table must be one the file holds. Without --table a workbook takes its first
        // worksheet, while a dBase file keeps the table importSourceForFile gave it.
        if (table) {
            if (!tables.contains(*table))
                return zelmarc::fail(
                    QStringLiteral("no table \"%1\"; the file holds: %2").arg(*table, tables.join(", ")));
            source.table = *table;
        } else if (source.kind != zelmar::TExpImpFileType::eiftDBF) {
            if (tables.isEmpty())
                return zelmarc::fail(QStringLiteral("the workbook holds no worksheet"));
            source.table = tables.first();
        }
        if (!importing)
            zelmarc::out(QStringLiteral("tables: %1").arg(tables.join(QStringLiteral(", "))));
        zelmarc::out(QStringLiteral("table: %1").arg(source.table));
        const zelmar::ImportTable data = zelmar::readImportTable(source);
        if (!importing) {
            printTable(data, rows);
            return zelmarc::kExitOk;
        }

        zelmar::TFieldSelectCollection items;
        if (scores)
            zelmar::addSpecialScoreItems(items);
        else
            zelmar::addResultItems(items);
        // The columns are chosen before the session opens, so a bad --map fails without opening
        // the user's database.
        error = chooseColumns(items, data.rows, map);
        if (!error.isEmpty())
            return zelmarc::fail(error);
        zelmarc::TrackSession session;
        error = session.openSession(context);
        if (!error.isEmpty())
            return zelmarc::fail(error);
        zelmarc::ConsoleProgress progress;
        zelmar::TTableImport import(*session.dm, progress);
        // dryRun goes to the import unchanged, and the report lines below are printed either way.
        const zelmar::TableImportReport report = scores
            ? import.ImportSpecialScores(data, zelmar::specialScoreMapping(items), dryRun)
            : import.ImportResults(data, zelmar::resultMapping(items), dryRun);
        for (const QString& line : report.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            zelmarc::out(line);
        // Refused rows print the refusal text but exit with kExitNegative; the exit code fail
        // returns is dropped.
        if (!report.refused.empty()) {
            (void)zelmarc::fail(zelmar::kImportRefusedText);
            return zelmarc::kExitNegative;
        }
        // The done text appears only when the report says rows were imported.
        if (report.imported)
            zelmarc::out(scores ? zelmar::kSpecialScoresDoneText : zelmar::kResultsDoneText);
    } catch (const zelmar::ImportFormatError& e) {
        // A format error prints its detail in parentheses after the message.
        return zelmarc::fail(QStringLiteral("%1 (%2)").arg(e.message(), e.detail()));
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
    return zelmarc::kExitOk;
}

const zelmarc::CommandRegistration kImportTable("import-table", kUsage, runImportTableCommand);

} // namespace
