/*
 * Copies tables of the database into an xlsx workbook or into DBF files through an
 * ExportTableWriter chosen by the file's suffix. exportFiles holds one read transaction for the
 * whole run. It plans three groups: the plan and units of the chosen tracks; the examinee table
 * with its detail tables; and the whole plan with the code tables. For xlsx, every table's row
 * count is checked before any file is made, then each table is copied row by row. ExportGridTexts
 * writes the grid's shown columns as text, one row per listed examinee. On any exception the
 * writer is abandoned and the progress hidden before the exception goes on.
 */
#include "reports/examinee_export.h"

#include "common/catalogue.h"
#include "common/column_types.h"
#include "common/database.h"
#include "common/progress_reporter.h"
#include "session/code_tables.h"
#include "session/track_lists.h"

#include <QFileInfo>
#include <QHash>

#include <sqlite3.h>

namespace zelmar {

namespace {

const QString kTracksText = QStringLiteral("正在将所选考生信息数据表导出到数据库文件，请稍候。");
const QString kCodeTablesText = QStringLiteral("正在导出代码表，请稍候。");
const QString kGridText = QStringLiteral("正在将屏幕显示的投档单信息导出到DBF文件，请稍候。");
constexpr int kNumberWidth = 20;
constexpr int kExamineeDecimals = 9;
constexpr int kOtherDecimals = 5;
// KeepAnswering is called once per this many copied rows of a table.
constexpr int kRowsBetweenAnswers = 256;

// A read transaction: every statement inside it sees the database as it was at the first read,
// while writers of other connections go on (the write-ahead log keeps both).
class ReadTransaction {
public:
    // A transaction is begun only when none is open; an outer one is left to whoever began it.
    explicit ReadTransaction(Database& db)
        : m_db(db)
        , m_own(!db.inTransaction())
    {
        if (m_own)
            m_db.execScript(QStringLiteral("BEGIN DEFERRED"));
    }
    ~ReadTransaction()
    {
        // Commits only the transaction this object began, and only while it is still open.
        if (m_own && m_db.inTransaction()) {
            try {
                m_db.execScript(QStringLiteral("COMMIT"));
            } catch (...) {
                // Nothing was written: ending a read cannot lose anything.
            }
        }
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    Database& m_db;
    bool m_own;
};

bool isXlsx(const QString& file)
{
    // The suffix is compared ignoring case, so "a.XLSX" counts.
    return QFileInfo(file).suffix().compare(QLatin1String("xlsx"), Qt::CaseInsensitive) == 0;
}

// Which rows of a table an export copies.
struct RowFilter {
    QString where; // empty: every row
    QVariantList values;
};

// Example: two tracks give "(PCDM = ? AND KLDM = ? AND JHXZ = ?) OR (...)" with six values in that
// order; no tracks give an empty `where`, meaning every row.
RowFilter trackFilter(const std::vector<ExportTrack>& tracks)
{
    RowFilter f;
    QStringList parts;
    for (const ExportTrack& t : tracks) {
        parts << QStringLiteral("(PCDM = ? AND KLDM = ? AND JHXZ = ?)");
        f.values << t.pcdm << t.kldm << t.jhxz;
    }
    f.where = parts.join(QStringLiteral(" OR "));
    return f;
}

// The detail rows of the examinees that `mainTable` holds for the tracks.
RowFilter detailFilter(const QString& mainTable, const RowFilter& tracks)
{
    // The track placeholders move into the subquery unchanged and in the same order, so the same
    // value list binds them.
    return { QStringLiteral("KSH IN (SELECT KSH FROM %1 WHERE %2)").arg(quotedIdentifier(mainTable), tracks.where),
        tracks.values };
}

struct TableCopy {
    QString source, destination;
    RowFilter filter;
    bool examineeTable = false; // numbers with 9 decimals
};

// Codes keep their width clamped to 1..254; texts take twice their width (40 gives 80, 200 gives
// 254, unknown 0 gives 254). Integers declared with BIT become logical, other integers numbers 20
// wide with 9 decimals in the examinee table, else 0; reals take 9 or 5. Dates, blobs and others
// get no width here.
std::vector<ExportColumn> exportColumns(Database& univ, const QString& table, bool examineeTable)
{
    std::vector<ExportColumn> columns;
    for (const Database::Column& c : univ.columns(table)) {
        ExportColumn e;
        e.name = c.name;
        const ColumnType type = parseDeclaredType(c.declaredType);
        const QString declared = c.declaredType.toUpper();
        switch (type.kind) {
        case ColumnKind::Code:
            e.type = ExportType::Code;
            e.byteWidth = std::clamp(type.width, 1, 254);
            break;
        case ColumnKind::Text:
            e.type = ExportType::Text;
            // A character of GBK text takes up to two bytes.
            e.byteWidth = type.width > 0 ? std::min(254, 2 * type.width) : 254;
            break;
        case ColumnKind::Integer:
            if (declared.contains(QLatin1String("BIT"))) {
                e.type = ExportType::Logical;
                break;
            }
            e.type = ExportType::Number;
            e.byteWidth = kNumberWidth;
            e.decimals = examineeTable ? kExamineeDecimals : 0;
            break;
        case ColumnKind::Real:
            e.type = ExportType::Number;
            e.byteWidth = kNumberWidth;
            e.decimals = examineeTable ? kExamineeDecimals : kOtherDecimals;
            break;
        case ColumnKind::DateTime:
            e.type = ExportType::Date;
            break;
        case ColumnKind::Blob:
        case ColumnKind::Other:
            e.type = ExportType::Text;
            break;
        }
        columns.push_back(e);
    }
    return columns;
}

Statement selectRows(Database& univ, const QString& table, const std::vector<ExportColumn>& columns,
    const RowFilter& filter, bool countOnly = false)
{
    QStringList names;
    for (const ExportColumn& c : columns)
        names << quotedIdentifier(c.name);
    // With countOnly the column list is not used and no order is added; otherwise rows come in
    // rowid order.
    QString sql = countOnly
        ? QStringLiteral("SELECT COUNT(*) FROM %1").arg(quotedIdentifier(table))
        : QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), quotedIdentifier(table));
    if (!filter.where.isEmpty())
        sql += QStringLiteral(" WHERE ") + filter.where;
    if (!countOnly)
        sql += QStringLiteral(" ORDER BY rowid");
    Statement s(univ, sql);
    // Placeholders are numbered from 1, so value i binds to i + 1.
    for (int i = 0; i < filter.values.size(); ++i)
        s.bind(i + 1, filter.values[i]);
    return s;
}

std::string_view columnBytes(sqlite3_stmt* s, int i)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    // A null text pointer becomes an empty view; the byte count sets the length, so a value is not
    // cut at an embedded zero byte.
    return std::string_view(text ? text : "", size_t(sqlite3_column_bytes(s, i)));
}

// A number kept as text in a numeric column ("" is none).
bool textNumber(std::string_view text, double* value)
{
    // Surrounding blanks are trimmed: " 12.5 " gives 12.5, while "" or only blanks give no number.
    const QByteArray t = QByteArray(text.data(), qsizetype(text.size())).trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    *value = t.toDouble(&ok);
    if (!ok)
        throw ExportError(QStringLiteral("值“%1”不是数字，无法导出。").arg(QString::fromUtf8(t)));
    return true;
}

void writeValue(ExportTableWriter& writer, sqlite3_stmt* s, int i, ExportType type)
{
    const int stored = sqlite3_column_type(s, i);
    if (stored == SQLITE_NULL) {
        writer.setNull(i);
        return;
    }
    switch (type) {
    case ExportType::Code:
    case ExportType::Text:
        writer.setText(i, columnBytes(s, i));
        return;
    case ExportType::Number:
    case ExportType::Date: {
        double v = 0;
        // Numbers and dates kept as text are parsed, and empty text is written as null; integer or
        // real values are read as doubles.
        if (stored == SQLITE_TEXT || stored == SQLITE_BLOB) {
            if (!textNumber(columnBytes(s, i), &v)) {
                writer.setNull(i);
                return;
            }
        } else {
            v = sqlite3_column_double(s, i);
        }
        if (type == ExportType::Number)
            writer.setNumber(i, v);
        else
            writer.setDate(i, v);
        return;
    }
    case ExportType::Logical:
        // Any nonzero integer is true.
        writer.setLogical(i, sqlite3_column_int64(s, i) != 0);
        return;
    }
}

// Copies one table; returns its row count.
qint64 copyTable(Database& univ, const TableCopy& copy, ExportTableWriter& writer, ProgressReporter& progress)
{
    // One column list drives both the SELECT and the writer's columns, so index i is the same
    // column in both.
    const std::vector<ExportColumn> columns = exportColumns(univ, copy.source, copy.examineeTable);
    Statement rows = selectRows(univ, copy.source, columns, copy.filter);
    writer.beginTable(copy.destination, columns);
    sqlite3_stmt* s = rows.handle();
    qint64 count = 0;
    while (rows.step()) {
        for (int i = 0; i < int(columns.size()); ++i)
            writeValue(writer, s, i, columns[size_t(i)].type);
        writer.endRow();
        if (++count % kRowsBetweenAnswers == 0)
            progress.KeepAnswering();
    }
    writer.endTable();
    return count;
}

std::unique_ptr<ExportTableWriter> writerFor(const QString& file)
{
    if (isXlsx(file))
        return makeXlsxWriter(file);
    return makeDbfWriter(QFileInfo(file).absolutePath());
}

struct ExportPlan {
    std::vector<TableCopy> tracks; // the plan and units of the tracks
    std::vector<TableCopy> examinees; // the examinee table and its details
    std::vector<TableCopy> codes; // the whole plan and the code tables
};

// `add` skips a table whose storedTableName is empty, so an absent table is simply not exported.
ExportPlan planFor(Database& univ, const QString& examineeTable, const RowFilter& tracks)
{
    ExportPlan plan;
    auto add = [&univ](std::vector<TableCopy>& to, const QString& source, const QString& destination,
                   const RowFilter& filter, bool examineeTable = false) {
        const QString stored = univ.storedTableName(source);
        if (!stored.isEmpty())
            to.push_back({ stored, destination, filter, examineeTable });
    };
    // The track tables go out under lower-case names; the plan is written again whole and
    // unfiltered as T_QBJHK.
    add(plan.tracks, QStringLiteral("T_JHK"), QStringLiteral("t_jhk"), tracks);
    add(plan.tracks, QStringLiteral("T_TDDW"), QStringLiteral("t_tddw"), tracks);
    // The examinee table keeps its own name as destination and is flagged, which gives its numbers
    // 9 decimals and makes its row count the outcome's examinee count.
    add(plan.examinees, examineeTable, examineeTable, tracks, true);
    const RowFilter details = detailFilter(examineeTable, tracks);
    for (const char* table : { "T_KSJL", "T_KSHKCJ", "T_TJXX" })
        add(plan.examinees, QLatin1String(table), QLatin1String(table), details);
    add(plan.codes, QStringLiteral("T_JHK"), QStringLiteral("T_QBJHK"), {});
    for (const TDmDBFRec& code : CodeTableCatalogue)
        add(plan.codes, QLatin1String(code.TableName), QLatin1String(code.TableName), {});
    return plan;
}

// A worksheet holds a bounded number of rows: refuse before anything is written.
void checkSheetSizes(Database& univ, const ExportPlan& plan, const QString& file)
{
    // Counts every planned table with its own filter and throws before the writer is made, so an
    // oversized export leaves no file.
    for (const auto* group : { &plan.tracks, &plan.examinees, &plan.codes }) {
        for (const TableCopy& copy : *group) {
            Statement count = selectRows(univ, copy.source, {}, copy.filter, true);
            if (count.step() && count.toInt64(0) > kXlsxMaxDataRows)
                throw ExportError(QStringLiteral("数据表 %1 有 %2 行，超过 Excel 工作表的 %3 行，无法导出到文件 %4。")
                                      .arg(copy.destination)
                                      .arg(count.toInt64(0))
                                      .arg(kXlsxMaxDataRows)
                                      .arg(QFileInfo(file).fileName()));
        }
    }
}

ExportOutcome exportFiles(Database& univ, ExportKind kind, const QString& examineeTable,
    const std::vector<ExportTrack>& tracks, const QString& file, ProgressReporter& progress)
{
    ExportOutcome outcome;
    outcome.kind = kind;
    const QString problem = exportFileProblem(file);
    if (!problem.isEmpty())
        throw ExportError(problem);
    // With no tracks, nothing is read or written and an empty outcome is returned.
    if (tracks.empty())
        return outcome;
    // The read lasts until the function returns, covering the size checks and every copy.
    ReadTransaction read(univ); // one state of the data for every table
    const ExportPlan plan = planFor(univ, examineeTable, trackFilter(tracks));
    if (isXlsx(file))
        checkSheetSizes(univ, plan, file);
    std::unique_ptr<ExportTableWriter> writer = writerFor(file);
    try {
        // Each group shows its own progress with one step per table, advanced after each copy.
        progress.ShowProgress(kDumpCaption, kTracksText, int(plan.tracks.size()), 10, 0);
        for (const TableCopy& copy : plan.tracks) {
            copyTable(univ, copy, *writer, progress);
            progress.UpdateProgressTrans();
        }
        progress.ShowProgress(kDumpCaption, kTracksText, int(plan.examinees.size()), 60, 10);
        for (const TableCopy& copy : plan.examinees) {
            const qint64 rows = copyTable(univ, copy, *writer, progress);
            // Only the flagged examinee table counts as examinees; detail rows do not.
            if (copy.examineeTable)
                outcome.examinees = rows;
            progress.UpdateProgressTrans();
        }
        progress.ShowProgress(kDumpCaption, kCodeTablesText, int(plan.codes.size()), 30, 70);
        for (const TableCopy& copy : plan.codes) {
            copyTable(univ, copy, *writer, progress);
            progress.UpdateProgressTrans();
        }
        writer->finish();
    } catch (...) {
        writer->abandon();
        progress.HideProgress();
        throw;
    }
    progress.HideProgress();
    // Files and cuts are read only after finish has succeeded.
    outcome.files = writer->files();
    outcome.cuts = writer->cuts();
    return outcome;
}

// The grid column's width in the text table: numbers and grades by their display type, other
// texts by the catalogue's display width (two bytes a character, at most 254).
int gridColumnWidth(const QString& zdlx, int xszfs)
{
    // Only the first character counts, ignoring case: 'J' gives 18, 'N' 15; otherwise XSZFS 10
    // gives 20, 0 gives 1 and 200 gives 254.
    const QChar type = zdlx.isEmpty() ? QChar() : zdlx.at(0).toUpper();
    if (type == QLatin1Char('J'))
        return 18;
    if (type == QLatin1Char('N'))
        return 15;
    return std::clamp(2 * xszfs, 1, 254);
}

} // namespace

qint64 ExportOutcome::cutCount() const
{
    // Total of the values cut, summed over every column that had any.
    qint64 n = 0;
    for (const ExportCut& c : cuts)
        n += c.count;
    return n;
}

std::vector<ExportTrackRow> exportTrackRows(Database& univ, const TCodeTables& codes)
{
    // The three code-table indices are looked up once and reused for every row.
    const int pc = TCodeTables::GetDMTableIndex(QStringLiteral("TD_PCDM"));
    const int kl = TCodeTables::GetDMTableIndex(QStringLiteral("TD_KLDM"));
    const int jhxz = TCodeTables::GetDMTableIndex(QStringLiteral("TD_JHXZDM"));
    std::vector<ExportTrackRow> rows;
    Statement s(univ, QStringLiteral("SELECT PCDM, KLDM, JHXZ FROM T_KLJHXZZT ORDER BY rowid"));
    // One row per track in T_KLJHXZZT, in rowid order; each text is the code followed by its name
    // from the code tables.
    while (s.step()) {
        ExportTrackRow r;
        r.track = { s.text(0), s.text(1), s.text(2) };
        r.pcText = r.track.pcdm + codes.GetDMMC(pc, r.track.pcdm);
        r.klText = r.track.kldm + codes.GetDMMC(kl, r.track.kldm);
        r.jhxzText = r.track.jhxz + codes.GetDMMC(jhxz, r.track.jhxz);
        rows.push_back(r);
    }
    return rows;
}

QString exportFileProblem(const QString& file)
{
    // Only the .xls suffix, in any case, is refused; every other name gives an empty string.
    if (QFileInfo(file).suffix().compare(QLatin1String("xls"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("不能导出为 Excel 97-2003 文件(*.xls)，请改用 Excel 2007 文件(*.xlsx)。");
    return QString();
}

ExportOutcome ExportTrackFiles(
    Database& univ, const std::vector<ExportTrack>& tracks, const QString& file, ProgressReporter& progress)
{
    // Tracks take their examinees from T_TDD.
    return exportFiles(univ, ExportKind::Tracks, QStringLiteral("T_TDD"), tracks, file, progress);
}

ExportOutcome ExportReturnedExaminees(
    Database& univ, const ExportTrack& track, const QString& file, ProgressReporter& progress)
{
    // Returned examinees come from T_TDKS, for a single track.
    return exportFiles(univ, ExportKind::Returned, QStringLiteral("T_TDKS"), { track }, file, progress);
}

ExportOutcome ExportGridTexts(Database& univ, TrackLists& lists, const QString& file, ProgressReporter& progress)
{
    ExportOutcome outcome;
    outcome.kind = ExportKind::GridTexts;
    const QString problem = exportFileProblem(file);
    if (!problem.isEmpty())
        throw ExportError(problem);
    QHash<QString, std::pair<QString, int>> catalogue;
    Statement s(univ, QStringLiteral("SELECT ZDDH, ZDLX, XSZFS FROM T_TDDZDSX"));
    // Keyed by upper-case field code, so the lookup below ignores case; for a repeated code the
    // last row read wins.
    while (s.step())
        catalogue.insert(s.text(0).toUpper(), { s.text(1), int(s.toInt64(2)) });
    std::vector<ExportColumn> columns;
    for (const TKVColumnRec& c : lists.KVColumn) {
        ExportColumn e;
        e.name = c.Name;
        e.type = ExportType::Text;
        const auto it = catalogue.constFind(c.Name.toUpper());
        // A column missing from the catalogue gets the largest width, 254.
        e.byteWidth = it == catalogue.cend() ? 254 : gridColumnWidth(it->first, it->second);
        columns.push_back(e);
    }
    const bool xlsx = isXlsx(file);
    const qint64 rowCount = qint64(lists.CurrentKSList.size());
    // Checked before the writer is made, so an oversized grid leaves no file.
    if (xlsx && rowCount > kXlsxMaxDataRows)
        throw ExportError(
            QStringLiteral("共有 %1 行，超过 Excel 工作表的 %2 行，无法导出。").arg(rowCount).arg(kXlsxMaxDataRows));
    // A non-xlsx grid goes to the named DBF file itself rather than to a folder of tables.
    std::unique_ptr<ExportTableWriter> writer = xlsx ? makeXlsxWriter(file) : makeDbfFileWriter(file);
    try {
        // One progress step per examinee row.
        progress.ShowProgress(kTextTableCaption, kGridText, int(rowCount), 100, 0);
        writer->beginTable(QStringLiteral("t_tddxx"), columns);
        QByteArray text;
        for (const TKSItem* ks : lists.CurrentKSList) {
            for (int i = 0; i < int(columns.size()); ++i) {
                // `text` is reassigned for each column, and the view passed to setText refers to
                // its current bytes.
                text = lists.GetTddFieldStr(*ks, lists.KVColumn[size_t(i)]).toUtf8();
                writer->setText(i, std::string_view(text.constData(), size_t(text.size())));
            }
            writer->endRow();
            progress.UpdateProgressTrans();
        }
        writer->endTable();
        writer->finish();
    } catch (...) {
        writer->abandon();
        progress.HideProgress();
        throw;
    }
    progress.HideProgress();
    // The examinee count is the number of rows in the current list.
    outcome.examinees = rowCount;
    outcome.files = writer->files();
    outcome.cuts = writer->cuts();
    return outcome;
}

QString exportClosingCaption(ExportKind kind)
{
    return kind == ExportKind::GridTexts ? kTextTableCaption : kDumpCaption;
}

QString exportClosingText(const ExportOutcome& outcome)
{
    QString text;
    switch (outcome.kind) {
    case ExportKind::Tracks:
        text = QStringLiteral("已完成对所选考生信息数据表的导出。");
        break;
    case ExportKind::Returned:
        text = QStringLiteral("已完成对退档考生信息数据表的导出。");
        break;
    case ExportKind::GridTexts:
        text = QStringLiteral("已完成对屏幕显示的投档单信息的导出。");
        break;
    }
    // Each cut column adds a line "table.column：count 个" after the total.
    if (outcome.cutCount() > 0) {
        text += QStringLiteral("\r\n\r\n有 %1 个值超出字段宽度，已在字符之间截断：").arg(outcome.cutCount());
        for (const ExportCut& c : outcome.cuts)
            text += QStringLiteral("\r\n%1.%2：%3 个").arg(c.table, c.column).arg(c.count);
    }
    return text;
}

} // namespace zelmar
