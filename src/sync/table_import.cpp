/*
 * Imports two kinds of tables into T_TDD of the university database: special scores (YXDRCJ) and
 * admission results (unit, major, return reason, remark). Each import first checks every source
 * row without writing, sorting problems into refused rows, which cancel the whole import, and rows
 * left alone, which are reported but not written. A dry run stops there and returns that report. A
 * real import then writes in one transaction, recomputes the dependent scores and states with
 * kill-switch steps between stages, and sets DataChanged only after the commit. Both imports
 * refuse to start while a track is uploading.
 */
#include "sync/table_import.h"

#include "common/catalogue.h"
#include "common/column_types.h"
#include "common/database.h"
#include "common/progress_part.h"
#include "common/recordset_binding.h"
#include "common/states.h"
#include "common/write_crash_points.h"
#include "rules/manual_admission.h"
#include "rules/row_selector.h"
#include "rules/score_evaluation.h"
#include "session/process_flags.h"
#include "session/session_state.h"
#include "sync/result_writer.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <optional>

namespace zelmar {

namespace {

// A distinct type, so the import's crash points are counted apart from those of other writers.
class TableImportKillSwitch : public WriteCrashPoints<TableImportKillSwitch> { };

constexpr int kKshWidth = 14;

QString rowLine(const TableImportRow& row)
{
    return QStringLiteral("第 %1 行  %2  %3").arg(row.fileRow).arg(row.ksh, row.reason);
}

// An examinee number as the import matches it: trimmed, upper case. A number already in that
// form (as the office writes them) is kept without a copy.
QString matchKey(const QString& ksh)
{
    return ksh.trimmed().toUpper();
}

// The rows of the examinees held, by match key.
QHash<QString, qint64> heldRowids(Database& db)
{
    // If two held rows share a key after trimming and upper-casing, the one read later wins. The
    // count query sizes the hash beforehand.
    QHash<QString, qint64> held;
    Statement st(db, QStringLiteral("SELECT rowid, KSH FROM T_TDD"));
    held.reserve(qsizetype(db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD")).toLongLong()));
    while (st.step())
        held.insert(matchKey(st.text(1)), st.toInt64(0));
    return held;
}

// The source column of an item: present, and of the item's type group.
int sourceColumn(const Recordset& rs, const QString& name, FieldGroup group, const QString& item)
{
    // The column is found by name, and its type must fall into the item's group. Either failure
    // aborts the import before any row is read.
    const int c = rs.indexOf(name);
    if (c < 0)
        throw TableImportError(QStringLiteral("数据中没有字段 %1").arg(name));
    if (fieldGroupOf(rs.fields()[size_t(c)].type) != group)
        throw TableImportError(QStringLiteral("字段 %1 的数据类型不适合项目“%2”。").arg(name, item));
    return c;
}

// An examinee number the import can take: not empty, at most 14 characters. The reason
// otherwise.
QString kshProblem(const QString& ksh)
{
    // Callers pass the number already trimmed, so a 15-character number is refused while one
    // padded with spaces to 15 is not.
    if (ksh.isEmpty())
        return QStringLiteral("考生号为空");
    if (ksh.size() > kKshWidth)
        return QStringLiteral("考生号超过 %1 个字符").arg(kKshWidth);
    return {};
}

// Rows naming one examinee with different values: every such row is refused. The values of
// a row are asked for (`valuesOf`, as one comparable text) only when its examinee number comes
// again, so a file without repeats is never turned into texts.
class DuplicateCheck {
public:
    // The first row of a key records its index. A later row compares its values with that first
    // row, and a difference marks both as refused. Rows 0, 1 and 2 with one key and scores 5, 5
    // and 6 refuse rows 0 and 2; row 1 is not refused, but add returns false for it.
    explicit DuplicateCheck(std::function<QString(qsizetype)> valuesOf)
        : m_valuesOf(std::move(valuesOf))
    {
    }
    // True when `key` is met here for the first time.
    bool add(qsizetype index, const QString& key)
    {
        const auto it = m_first.constFind(key);
        if (it == m_first.cend()) {
            m_first.insert(key, index);
            return true;
        }
        if (m_valuesOf(*it) != m_valuesOf(index)) {
            m_refused.insert(*it);
            m_refused.insert(index);
        }
        return false;
    }
    bool refused(qsizetype index) const { return m_refused.contains(index); }

private:
    std::function<QString(qsizetype)> m_valuesOf;
    QHash<QString, qsizetype> m_first;
    QSet<qsizetype> m_refused;
};

// The width is parsed from the column's declared type, with the name matched without case. An
// absent column gives 0, which checkResults treats as no limit.
int textWidth(Database& db, const QString& table, const QString& column)
{
    for (const Database::Column& c : db.columns(table)) {
        if (c.name.compare(column, Qt::CaseInsensitive) == 0)
            return parseDeclaredType(c.declaredType).width;
    }
    return 0;
}

// Null becomes "NULL", so a null score never equals a number; numbers are compared through their
// jetNumberText form.
QString numberKey(const QVariant& v)
{
    return v.isValid() ? jetNumberText(v.toDouble()) : QStringLiteral("NULL");
}

// The checks of a results import over its merge. Rows that cannot be taken and rows the
// rules leave alone go into the report; returns how many examinees the import changes.
int checkResults(const ResultMerge& merge, const ImportTable& table, int remarkWidth, TableImportReport& report)
{
    const qsizetype rows = merge.rowCount();
    // When no file row is recorded, row r is shown as r + 2, so the first data row is shown as 2.
    const auto fileRow
        = [&](qsizetype r) { return r < qsizetype(table.fileRows.size()) ? table.fileRows[size_t(r)] : r + 2; };
    // One examinee given again with other values: that row and the first of the number.
    std::vector<char> repeatedOtherwise(size_t(rows), 0);
    // Each row is compared with the first row of its examinee number; a difference in unit, major,
    // reason or remark marks both rows.
    for (qsizetype r = 0; r < rows; ++r) {
        const qsizetype first = merge.firstOfNumber(r);
        const ResultRowText& a = merge.text(first);
        const ResultRowText& b = merge.text(r);
        if (first != r && (a.unit != b.unit || a.major != b.major || a.reason != b.reason || a.remark != b.remark))
            repeatedOtherwise[size_t(first)] = repeatedOtherwise[size_t(r)] = 1;
    }
    int taken = 0;
    // The checks run in a fixed order and only the first problem is reported. Limits: unit 3,
    // major 2, reason 2, remark as declared for T_TDD.BZ.
    for (qsizetype r = 0; r < rows; ++r) {
        const ResultRowText& v = merge.text(r);
        QString problem = kshProblem(v.ksh);
        if (problem.isEmpty() && v.unit.size() > 3)
            problem = QStringLiteral("投档单位“%1”超过 3 个字符").arg(v.unit);
        if (problem.isEmpty() && v.major.size() > 2)
            problem = QStringLiteral("预录取专业“%1”超过 2 个字符").arg(v.major);
        if (problem.isEmpty() && v.reason.size() > 2)
            problem = QStringLiteral("退档原因“%1”超过 2 个字符").arg(v.reason);
        if (problem.isEmpty() && remarkWidth > 0 && v.remark.size() > remarkWidth)
            problem = QStringLiteral("备注超过 %1 个字符").arg(remarkWidth);
        if (problem.isEmpty() && repeatedOtherwise[size_t(r)])
            problem = QStringLiteral("同一考生出现多次且内容不同");
        if (!problem.isEmpty()) {
            report.refused.push_back({ fileRow(r), v.ksh, problem });
            continue;
        }
        QString leftAlone;
        switch (merge.fit(r)) {
        case ResultRowFit::Taken:
            // Taken rows count once per examinee number, so a repeat with equal values adds
            // nothing.
            if (merge.firstOfNumber(r) == r)
                ++taken;
            continue;
        case ResultRowFit::NoExaminee:
            leftAlone = QStringLiteral("投档库中没有该考生");
            break;
        case ResultRowFit::Closed: {
            const QString kszt = merge.examineeState(r);
            const QString label = examineeStateLabel(kszt);
            // When the state has no label, the raw state code is shown.
            leftAlone = QStringLiteral("考生状态为“%1”").arg(label.isEmpty() ? kszt : label);
            break;
        }
        case ResultRowFit::Locked:
            leftAlone = QStringLiteral("考生已锁定");
            break;
        case ResultRowFit::MajorNotInPlan:
            leftAlone = QStringLiteral("专业 %1/%2 不在计划中").arg(merge.unit(r), v.major);
            break;
        }
        report.leftAlone.push_back({ fileRow(r), v.ksh, leftAlone });
    }
    return taken;
}

// Hides the progress on every way out of an import, including throws and the early return of a dry
// run.
struct ProgressHider {
    ProgressReporter& progress;
    ~ProgressHider() { progress.HideProgress(); }
};

} // namespace

// specialScoreMapping and resultMapping read the items by position, so the order of the Add calls
// fixes the mapping.
void addSpecialScoreItems(TFieldSelectCollection& items)
{
    items.Add(QStringLiteral("考生号"), FieldType::WStr, QStringLiteral("KSH"), true);
    items.Add(QStringLiteral("特殊成绩"), FieldType::Double, QStringLiteral("YXDRCJ"), true);
}

void addResultItems(TFieldSelectCollection& items)
{
    items.Add(QStringLiteral("考生号"), FieldType::WStr, QStringLiteral("KSH"), true);
    items.Add(QStringLiteral("投档单位"), FieldType::WStr, QStringLiteral("DQTDDW"), false);
    items.Add(QStringLiteral("预录取专业"), FieldType::WStr, QStringLiteral("LQZY"), true);
    items.Add(QStringLiteral("退档原因"), FieldType::WStr, QStringLiteral("TDYYDM"), true);
    items.Add(QStringLiteral("备注"), FieldType::WStr, QStringLiteral("BZ"), true);
}

SpecialScoreMapping specialScoreMapping(const TFieldSelectCollection& items)
{
    return { items[0].FieldName(), items[1].FieldName() };
}

ResultMapping resultMapping(const TFieldSelectCollection& items)
{
    return { items[0].FieldName(), items[1].FieldName(), items[2].FieldName(), items[3].FieldName(),
        items[4].FieldName() };
}

QStringList TableImportReport::lines() const
{
    QStringList out;
    for (const TableImportRow& r : refused)
        out << QStringLiteral("不能导入：") + rowLine(r);
    for (const TableImportRow& r : leftAlone)
        out << QStringLiteral("未处理：") + rowLine(r);
    return out;
}

// Any refused row gives the cancelled summary. Otherwise the summary depends on whether anything
// was written, or whether it was a dry run. The text always ends with a newline.
QString TableImportReport::text() const
{
    QString summary;
    if (!refused.empty())
        summary = QStringLiteral("共 %1 行，其中 %2 行不能导入，本次导入被取消。").arg(sourceRows).arg(refused.size());
    else if (imported)
        summary = QStringLiteral("共 %1 行，导入 %2 名考生，%3 行未处理。")
                      .arg(sourceRows)
                      .arg(written)
                      .arg(leftAlone.size());
    else
        summary = QStringLiteral("共 %1 行，可以导入，%2 行将不会处理（未写入数据库）。")
                      .arg(sourceRows)
                      .arg(leftAlone.size());
    QStringList all { summary };
    all += lines();
    return all.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

TTableImport::TTableImport(TMainDM& main, ProgressReporter& progress)
    : m_main(main)
    , m_progress(progress)
{
}

void TTableImport::refuseWhileUploading() const
{
    if (processFlags().UploadingTrack)
        throw TableImportError(admin_texts::kNotEditableText);
}

// Columns are checked first, and all rows are checked before any write. The writes then run in one
// transaction: the scores, the baseline score, then the additional comparison conditions and
// limits from YXDRCJ.
TableImportReport TTableImport::ImportSpecialScores(
    const ImportTable& table, const SpecialScoreMapping& mapping, bool dryRun)
{
    refuseWhileUploading();
    const Recordset& rs = table.rows;
    const int kshColumn = sourceColumn(rs, mapping.KSH, FieldGroup::Text, QStringLiteral("考生号"));
    const int scoreColumn = sourceColumn(rs, mapping.YXDRCJ, FieldGroup::Number, QStringLiteral("特殊成绩"));
    Database& db = m_main.UnivConn();
    ProgressHider hider { m_progress };
    m_progress.ShowProgress(QStringLiteral("导入特殊成绩"), QStringLiteral("正在初始化，请稍候"), 1, 10, 0);

    TableImportReport report;
    report.sourceRows = rs.rowCount();
    std::vector<std::pair<qint64, QVariant>> writes;
    // The checks' tables are gone before the writing starts: left in the heap they make every
    // allocation of the database's row writes several times dearer.
    {
        const QHash<QString, qint64> held = heldRowids(db);
        // keys holds the trimmed, upper-cased number, the same form heldRowids uses. problems
        // holds the reason a number cannot be taken. firstOfKey marks the row each number first
        // appears in.
        std::vector<QString> keys(size_t(rs.rowCount())), problems(size_t(rs.rowCount()));
        std::vector<char> firstOfKey(size_t(rs.rowCount()), 0);
        const auto score = [&](qsizetype r) {
            return rs.isNull(r, scoreColumn) ? QVariant() : QVariant(rs.value(r, scoreColumn).toDouble());
        };
        DuplicateCheck duplicates([&](qsizetype r) { return numberKey(score(r)); });
        for (qsizetype r = 0; r < rs.rowCount(); ++r) {
            const QString ksh = recordsetValueText(rs, r, kshColumn).trimmed();
            problems[size_t(r)] = kshProblem(ksh);
            keys[size_t(r)] = ksh.toUpper();
            // Rows with an unusable number stay out of the duplicate check, so empty numbers do
            // not count as repeats of each other.
            if (problems[size_t(r)].isEmpty())
                firstOfKey[size_t(r)] = duplicates.add(r, keys[size_t(r)]);
        }
        const auto fileRow
            = [&](qsizetype r) { return r < qsizetype(table.fileRows.size()) ? table.fileRows[size_t(r)] : r + 2; };
        const auto shownKsh = [&](qsizetype r) { return recordsetValueText(rs, r, kshColumn).trimmed(); };
        for (qsizetype r = 0; r < rs.rowCount(); ++r) {
            if (!problems[size_t(r)].isEmpty()) {
                report.refused.push_back({ fileRow(r), shownKsh(r), problems[size_t(r)] });
                continue;
            }
            if (duplicates.refused(r)) {
                report.refused.push_back({ fileRow(r), shownKsh(r), QStringLiteral("同一考生出现多次且特殊成绩不同") });
                continue;
            }
            const auto it = held.constFind(keys[size_t(r)]);
            if (it == held.cend()) {
                report.leftAlone.push_back({ fileRow(r), shownKsh(r), QStringLiteral("投档库中没有该考生") });
                continue;
            }
            // Only the first row of a number is written; repeats with the same score are neither
            // refused nor written twice.
            if (firstOfKey[size_t(r)])
                writes.emplace_back(*it, score(r));
        }
    }
    // Any refused row cancels the whole import; a dry run returns the same report without writing.
    if (!report.refused.empty() || dryRun)
        return report;

    try {
        TableImportKillSwitch kill;
        Transaction transaction(db);
        m_main.ClearTaskTag();
        kill.step();
        // The step count is capped at INT_MAX because ShowProgress takes an int.
        m_progress.ShowProgress(QString(), QStringLiteral("正在导入特殊成绩，请稍候"),
            int(std::min<size_t>(writes.size(), INT_MAX)), 50, 10);
        // Each updated row gets task_tag on, and the baseline update below selects its rows
        // through RowSelector::taskTagged().
        Statement update(
            db, QStringLiteral("UPDATE T_TDD SET yxdrcj = ?1, task_tag = %1 WHERE rowid = ?2").arg(sql(Flag::On)));
        for (const auto& [rowid, score] : writes) {
            update.bind(1, score);
            update.bindInt64(2, rowid);
            update.exec();
            kill.step();
            m_progress.UpdateProgressTrans();
        }
        m_progress.ShowProgress(QString(), QStringLiteral("正在更新考生的基准成绩。"), 1, 20, 60);
        TScoreEvaluator evaluator(db, m_main.RankScoreSupported());
        evaluator.UpdateBaselineScore(RowSelector::taskTagged());
        kill.step();
        m_progress.ShowProgress(QString(), QStringLiteral("正在更新考生的附加比较条件与专业限制状态信息。"), 1, 20, 80);
        TResultWriter writer(m_main);
        writer.setTemplates(m_templates);
        writer.Import_CalcFJBJTJ_XZ(QStringLiteral("YXDRCJ"));
        kill.step();
        transaction.commit();
    } catch (const std::exception& e) {
        throw TableImportError(errorText(e));
    }
    // Set only after a successful commit.
    processFlags().DataChanged = true;
    report.written = int(writes.size());
    report.imported = true;
    return report;
}

TableImportReport TTableImport::ImportResults(const ImportTable& table, const ResultMapping& mapping, bool dryRun)
{
    refuseWhileUploading();
    const Recordset& rs = table.rows;
    sourceColumn(rs, mapping.KSH, FieldGroup::Text, QStringLiteral("考生号"));
    // The unit column is optional: an empty mapping skips its check.
    if (!mapping.DQTDDW.isEmpty())
        sourceColumn(rs, mapping.DQTDDW, FieldGroup::Text, QStringLiteral("投档单位"));
    sourceColumn(rs, mapping.LQZY, FieldGroup::Text, QStringLiteral("预录取专业"));
    sourceColumn(rs, mapping.TDYYDM, FieldGroup::Text, QStringLiteral("退档原因"));
    sourceColumn(rs, mapping.BZ, FieldGroup::Text, QStringLiteral("备注"));
    Database& db = m_main.UnivConn();
    WriteLQZYColumns columns;
    columns.KshFName = mapping.KSH;
    columns.DqtddwFName = mapping.DQTDDW;
    columns.LqzyFName = mapping.LQZY;
    columns.TdyydmFName = mapping.TDYYDM;
    columns.BzFName = mapping.BZ;

    TableImportReport report;
    report.sourceRows = rs.rowCount();
    int taken = 0;
    ProgressHider hider { m_progress };
    try {
        TableImportKillSwitch kill;
        // The examinees are read once, by the merge; the checks look at that read and the
        // writer writes it, all in one transaction (a dry run only reads).
        std::optional<Transaction> transaction;
        // A dry run opens no transaction; ResultMerge reads the examinees inside the transaction
        // when there is one.
        if (!dryRun)
            transaction.emplace(db);
        ResultMerge merge(db, rs, std::nullopt, columns, false, false);
        // The remark limit comes from the declared width of T_TDD.BZ; 0 when that width cannot be
        // found.
        taken = checkResults(merge, table, textWidth(db, QStringLiteral("T_TDD"), QStringLiteral("BZ")), report);
        if (!report.refused.empty() || dryRun)
            return report;

        TResultWriter writer(m_main, m_progress);
        writer.setTemplates(m_templates);
        bool notFound = false;
        ProgressPart part(m_progress, 0, 80);
        writer.Import_WriteLQZY(merge, &notFound, part);
        kill.step();
        m_progress.ShowProgress(QString(), QStringLiteral("正在更新考生的附加比较条件与专业限制状态信息。"), 1, 20, 80);
        writer.Import_CalcFJBJTJ_XZ();
        kill.step();
        // The transaction is always engaged here, because a dry run has already returned.
        transaction->commit();
    } catch (const std::exception& e) {
        throw TableImportError(errorText(e));
    }
    processFlags().DataChanged = true;
    // written counts the examinees changed, as checkResults counted them, not the source rows.
    report.written = taken;
    report.imported = true;
    return report;
}

} // namespace zelmar
