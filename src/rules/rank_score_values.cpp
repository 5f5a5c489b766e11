/*
 * Keeps the rows of t_rank_2_score for one selected rank-permutation code in memory, and writes
 * back only the rows whose score differs from the loaded one. Select first inserts the
 * combinations that occur in T_TDD and then reads the rows. The edit methods change only the
 * in-memory rows, and Save makes score and loaded equal after its commit. AddPermutation checks
 * typed text, stores the new code in t_common_params, reads the code tables again and selects the
 * code.
 */
#include "rules/rank_score_values.h"

#include "common/database.h"
#include "common/expression_compiler.h"
#include "common/progress_reporter.h"
#include "rules/row_selector.h"
#include "rules/score_evaluation.h"
#include "session/code_tables.h"
#include "session/session_state.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace zelmar {

namespace {

// Applies to the raw text before it is split, so separators count toward the limit.
constexpr int kMaxRankPermLength = 32;

// Multiply scales only the scores that pass this test: present, finite, non-negative and integral.
// A blank fails, so it stays blank.
bool isWhole(const std::optional<double>& v)
{
    return v && std::isfinite(*v) && *v >= 0 && std::floor(*v) == *v;
}

} // namespace

std::optional<double> parseRankScore(const QString& text, bool* valid)
{
    const QString t = text.trimmed();
    // Blank counts as valid input meaning no score. Any other text becomes valid only if it
    // reaches the end below.
    if (valid)
        *valid = t.isEmpty();
    if (t.isEmpty())
        return std::nullopt;
    // Only digits pass, so signs, decimal points and inner spaces are refused: "1.5" and "-3" give
    // nothing, with valid false.
    for (const QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const double value = t.toDouble(&ok);
    // For example "2000000000000000" (2e15) is all digits but gives nothing, with valid false.
    if (!ok || !std::isfinite(value) || value > 1e15)
        return std::nullopt;
    if (valid)
        *valid = true;
    return value;
}

QString rankScoreText(const std::optional<double>& score)
{
    if (!score)
        return QString();
    // Uses the shortest text that reads back as the same double, so a score of 21 prints as "21"
    // with no trailing zeros.
    return QString::number(*score, 'g', QLocale::FloatingPointShortest);
}

QString normaliseRankPerm(const TCodeTables& codes, const QString& text)
{
    if (text.size() > kMaxRankPermLength)
        throw RankScoreError(QStringLiteral("等级排列中涉及的等级组合或成绩项过多。"));
    const QStringList parts = splitCodeList(text, QStringLiteral("/"));
    for (const QString& part : parts) {
        bool known = false;
        // A part starting with "C" is looked up only as a subject code, using the rest of the
        // part. A bare "C" is unknown.
        if (part.startsWith(QLatin1Char('C'))) {
            known = part.size() > 1 && codes.GetDMId(kScoreItemTable, part.mid(1)) >= 0;
        } else {
            known = codes.GetRankId(part) >= 0;
        }
        if (!known)
            throw RankScoreError(QStringLiteral("等级或成绩项代码不存在。"));
    }
    // Reached only when the split yields no parts; the loop above has then checked nothing.
    if (parts.isEmpty())
        throw RankScoreError(QStringLiteral("等级或成绩项代码不存在。"));
    return parts.join(QLatin1Char('/'));
}

RankScoreValues::RankScoreValues(TMainDM& main)
    : m_main(main)
{
    refillCodes();
}

void RankScoreValues::refillCodes()
{
    GetFullRankPermList(m_main.Codes(), m_codes, m_names, false);
}

int RankScoreValues::IndexOf(const QString& code) const
{
    for (int i = 0; i < m_codes.size(); ++i) {
        // Only the argument is trimmed; stored codes are compared as they are.
        if (m_codes.at(i).compare(code.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void RankScoreValues::Select(int index)
{
    m_rows.clear();
    // An index outside the list clears the selection. The rows were emptied first, so nothing of
    // the previous code remains.
    m_index = index >= 0 && index < m_codes.size() ? index : -1;
    if (m_index < 0)
        return;
    const QString code = m_codes.at(m_index);
    Database& db = m_main.UnivConn();
    try {
        registerExpressionFunctions(db);
        const ExpressionColumns columns = ExpressionColumns::fromTable(db, QStringLiteral("T_TDD"));
        const SqlFragment combination
            = compileJetExpression(RankPermCode2QueryExpr(code), columns, ExpressionUse::Text).sql;
        // The combinations the examinees have and the table lacks; the unique index on
        // (rank_code, rank) keeps one row each.
        SqlFragment insert;
        insert << QStringLiteral("INSERT OR IGNORE INTO t_rank_2_score (rank_code, rank) SELECT DISTINCT ");
        insert.bind(code);
        insert << QStringLiteral(", c FROM (SELECT ") << combination << QStringLiteral(" AS c FROM T_TDD) ")
               << QStringLiteral("WHERE c IS NOT NULL");
        // The insert is committed before the rows are read, so the listing below includes the rows
        // just added.
        Transaction transaction(db);
        execFragment(db, insert);
        transaction.commit();
        Statement rows(
            db, QStringLiteral("SELECT rank, score FROM t_rank_2_score WHERE rank_code = ?1 ORDER BY rank DESC"));
        rows.bindText(1, code);
        const TCodeTables& codes = m_main.Codes();
        while (rows.step()) {
            RankScoreRow row;
            row.rank = rows.text(0);
            row.caption = codes.GetRankPermDesc(code, row.rank);
            if (!rows.isNull(1))
                row.score = rows.toDouble(1);
            // loaded mirrors score at read time; HasUnsavedEdits and Save find edits by comparing
            // the two.
            row.loaded = row.score;
            m_rows.push_back(std::move(row));
        }
    } catch (const std::exception& e) {
        // On failure no partial list stays, but m_index still names the code that failed.
        m_rows.clear();
        throw RankScoreError(errorText(e));
    }
}

bool RankScoreValues::HasUnsavedEdits() const
{
    return std::any_of(m_rows.begin(), m_rows.end(), [](const RankScoreRow& r) { return r.score != r.loaded; });
}

bool RankScoreValues::SetScore(int row, const QString& text)
{
    if (row < 0 || row >= int(m_rows.size()))
        return false;
    bool valid = false;
    m_rows[size_t(row)].score = parseRankScore(text, &valid);
    return valid;
}

void RankScoreValues::Restore()
{
    for (RankScoreRow& r : m_rows)
        r.score = r.loaded;
}

void RankScoreValues::Clear()
{
    for (RankScoreRow& r : m_rows)
        r.score.reset();
}

void RankScoreValues::Multiply(int factor)
{
    // Out-of-range factors are pulled in: 0 becomes 1 and 5000 becomes 1000. A score of 7 times 3
    // becomes 21.
    factor = std::clamp(factor, 1, 1000);
    for (RankScoreRow& r : m_rows) {
        if (isWhole(r.score))
            r.score = *r.score * factor;
    }
}

void RankScoreValues::SortByScore()
{
    // A blank sorts as -1, below every score, since scores are at least 0. The stable sort keeps
    // equal scores in their listed order.
    std::stable_sort(m_rows.begin(), m_rows.end(),
        [](const RankScoreRow& a, const RankScoreRow& b) { return a.score.value_or(-1) > b.score.value_or(-1); });
}

int RankScoreValues::Save()
{
    if (m_index < 0)
        return 0;
    const QString code = m_codes.at(m_index);
    Database& db = m_main.UnivConn();
    int written = 0;
    try {
        Transaction transaction(db);
        Statement update(db, QStringLiteral("UPDATE t_rank_2_score SET score = ?1 WHERE rank_code = ?2 AND rank = ?3"));
        Statement remove(db, QStringLiteral("DELETE FROM t_rank_2_score WHERE rank_code = ?1 AND rank = ?2"));
        Statement insert(db, QStringLiteral("INSERT INTO t_rank_2_score (rank_code, rank, score) VALUES (?1, ?2, ?3)"));
        for (const RankScoreRow& r : m_rows) {
            // Unchanged rows are neither written nor counted in the result.
            if (r.score == r.loaded)
                continue;
            if (!r.score) {
                remove.reset();
                remove.bindText(1, code);
                remove.bindText(2, r.rank);
                remove.exec();
            } else {
                update.reset();
                update.bindDouble(1, *r.score);
                update.bindText(2, code);
                update.bindText(3, r.rank);
                // No row matched, so the combination has no row yet and is inserted instead.
                if (update.exec() == 0) {
                    insert.reset();
                    insert.bindText(1, code);
                    insert.bindText(2, r.rank);
                    insert.bindDouble(3, *r.score);
                    insert.exec();
                }
            }
            ++written;
        }
        transaction.commit();
    } catch (const std::exception& e) {
        throw RankScoreError(errorText(e));
    }
    // Runs only after the commit. A failed save throws before this point, so loaded stays as it
    // was and the edits still count as unsaved.
    for (RankScoreRow& r : m_rows)
        r.loaded = r.score;
    if (written > 0)
        ReloadTddNeeded = true;
    return written;
}

int RankScoreValues::AddPermutation(const QString& text)
{
    const QString code = normaliseRankPerm(m_main.Codes(), text);
    const int listed = IndexOf(code);
    if (listed >= 0) {
        Select(listed);
        return listed;
    }
    Database& db = m_main.UnivConn();
    try {
        Transaction transaction(db);
        // Appends ",code" to the comma-separated list, or makes the code the whole list when the
        // list is null or empty.
        db.exec(QStringLiteral("UPDATE t_common_params SET user_rank_perm_code_list = CASE WHEN "
                               "coalesce(user_rank_perm_code_list, '') = '' THEN ?1 ELSE user_rank_perm_code_list "
                               "|| ',' || ?1 END"),
            { code });
        transaction.commit();
    } catch (const std::exception& e) {
        throw RankScoreError(errorText(e));
    }
    // The session's lists of permutations are read again with the code tables.
    if (m_main.ReadDMTable())
        throw RankScoreError(QStringLiteral("重新读取代码表出错。"));
    refillCodes();
    const int at = IndexOf(code);
    Select(at);
    return at;
}

int RankScoreValues::RecomputeBaselines(ProgressReporter& progress)
{
    // The bar runs from 1 to 100, starts at 0, and is hidden on success and on failure alike.
    progress.ShowProgress(QStringLiteral("设置等级组合/排列对应的权重或分值"),
        QStringLiteral("正在重新计算考生的基准成绩..."), 1, 100, 0);
    try {
        const int rows
            = TScoreEvaluator(m_main.UnivConn(), m_main.RankScoreSupported()).UpdateBaselineScore(RowSelector::all());
        progress.UpdateProgressTrans();
        progress.HideProgress();
        return rows;
    } catch (const std::exception& e) {
        progress.HideProgress();
        throw RankScoreError(errorText(e));
    }
}

} // namespace zelmar
