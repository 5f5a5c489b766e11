/*
 * Builds the buttons, checks and display texts behind the template editors' expression and
 * condition dialogs from the code tables, the field catalogue and the columns of T_TDD. A field
 * becomes a button only when the expression compiler sees it as a T_TDD column. Typed expressions
 * are compiled the way the templates use them, and a refusal comes back as the error's text.
 * Selections travel as strings of "1" and "0", one per code-table entry, and kNoMinimum stands for
 * an unset minimum.
 */
#include "rules/template_dialogs.h"

#include "common/expression_compiler.h"
#include "rules/score_evaluation.h"
#include "session/code_tables.h"
#include "session/grid_query.h"
#include "session/parameter_templates.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace zelmar {

namespace {

bool isCodeKind(const TZYCSMB_TJDMRec& rec)
{
    // Only the "C" and "T" kinds are backed by a code table; every other kind offers no values and
    // no condition button.
    return rec.ColType == QLatin1Char('C') || rec.ColType == QLatin1Char('T');
}

// The examinee columns a button may name: a text the compiler refuses is no help.
ExpressionColumns examineeColumns(Database& univ)
{
    // Without a T_TDD table the column set is empty, so every lookup fails and no field button is
    // offered.
    return univ.hasTable(QStringLiteral("T_TDD")) ? ExpressionColumns::fromTable(univ, QStringLiteral("T_TDD"))
                                                  : ExpressionColumns();
}

// The numeric fields of the field catalogue in table order, as code and name.
std::vector<std::pair<QString, QString>> numericFields(Database& univ)
{
    const ExpressionColumns columns = examineeColumns(univ);
    std::vector<std::pair<QString, QString>> fields;
    // ZDLX is compared upper-cased, so "n" counts as numeric too; codes are trimmed before the
    // column lookup.
    Statement st(univ, QStringLiteral("SELECT ZDDH, ZDMC FROM T_TDDZDSX WHERE upper(ZDLX) = 'N' ORDER BY rowid"));
    while (st.step()) {
        const QString code = st.text(0).trimmed();
        if (columns.find(code))
            fields.emplace_back(code, st.text(1));
    }
    return fields;
}

std::optional<QString> checkExpression(Database& univ, const QString& text, bool score)
{
    try {
        const ExpressionColumns columns = ExpressionColumns::fromTable(univ, QStringLiteral("T_TDD"));
        if (score) {
            // The user's own text first, so that a position names a character he typed.
            compileJetExpression(text, columns, ExpressionUse::Value);
            // The AddIfNullToExpr form is compiled as well, so a text that compiles only unwrapped
            // is still refused.
            compileJetExpression(AddIfNullToExpr(text), columns, ExpressionUse::Value);
        } else
            compileJetExpression(text, columns, ExpressionUse::Condition);
        return std::nullopt;
    } catch (const std::exception& e) {
        // Any std::exception, not only a compiler error, becomes the returned message.
        return errorText(e);
    }
}

} // namespace

QString exprButtonCaption(const QString& code, const QString& name, int width)
{
    // leftJustified pads but never cuts: "KSH" with width 8 becomes "KSH" and five blanks, then "
    // - " and the name; a longer code is kept whole.
    return code.leftJustified(width) + QStringLiteral(" - ") + name;
}

std::vector<ExprButton> ScoreExprButtons(Database& univ)
{
    std::vector<ExprButton> buttons;
    for (const auto& [code, name] : numericFields(univ))
        buttons.push_back({ exprButtonCaption(code, name, 8), code });
    return buttons;
}

std::vector<ExprButton> CondExprButtons(Database& univ, const std::vector<TZYCSMB_TJDMRec>& catalogue)
{
    std::vector<ExprButton> buttons;
    for (const char* op : { " NOT ", " AND ", " OR " }) {
        ExprButton b;
        b.caption = b.text = QString::fromLatin1(op);
        b.narrow = true;
        buttons.push_back(b);
    }
    const ExpressionColumns columns = examineeColumns(univ);
    for (const TZYCSMB_TJDMRec& rec : catalogue) {
        // A kind is skipped unless its name is a plain identifier and a T_TDD column, since the
        // name goes into the text unquoted.
        if (!isCodeKind(rec) || !isPlainIdentifier(rec.Name) || !columns.find(rec.Name))
            continue;
        // The "_" marks are inserted exactly as they stand; a "C" kind also excludes an empty
        // field before its INSTR test.
        const QString text = rec.ColType == QLatin1Char('C')
            ? QStringLiteral("(%1 <> \"\" AND INSTR(1, \"_;_\", %1, 0) > 0)").arg(rec.Name)
            : QStringLiteral("(INSTR(1, %1, \"_\", 0) > 0)").arg(rec.Name);
        // buttons.size() is 3 only for the first condition button after the three operators, which
        // therefore opens a new row.
        buttons.push_back({ exprButtonCaption(rec.Name, rec.Desc, 8), text, buttons.size() == 3 });
    }
    // Only the first numeric field opens a new row, even when no condition button came before it.
    bool first = true;
    for (const auto& [code, name] : numericFields(univ)) {
        buttons.push_back(
            { exprButtonCaption(code, name, 8), QStringLiteral("(") + code + QStringLiteral(" > _)"), first });
        first = false;
    }
    return buttons;
}

std::vector<ExprButton> RankPermButtons(const TCodeTables& codes)
{
    std::vector<ExprButton> buttons;
    for (size_t i = 0; i < codes.RankCodeList.size(); ++i) {
        const QString& code = codes.RankCodeList[i].first;
        // Rank codes and names are paired by position; a missing name gives an empty one from
        // QStringList::value.
        buttons.push_back({ exprButtonCaption(code, codes.RankNameList.value(int(i)), 3), code + QLatin1Char('/') });
    }
    const TDMTable& subjects = codes.DMTables[kScoreItemTable];
    bool first = true;
    // Subjects pair by position with CourseRankIdArray, up to the shorter of the two; a negative
    // id means no grade and no button.
    for (size_t i = 0; i < subjects.size() && i < codes.CourseRankIdArray.size(); ++i) {
        if (codes.CourseRankIdArray[i] < 0)
            continue;
        const QString code = QStringLiteral("C") + subjects[i].DM;
        buttons.push_back({ exprButtonCaption(code, subjects[i].DMMC, 3), code + QLatin1Char('/'), first });
        first = false;
    }
    return buttons;
}

RankPermCheck CheckNewRankPerm(const QString& text, const TCodeTables& codes)
{
    RankPermCheck result;
    // The length is measured on the raw text, so blanks and separators count toward the limit of
    // 32.
    if (text.size() > kMaxRankPermLength) {
        result.message = QStringLiteral("等级排列中涉及的等级组合或成绩项过多。");
        return result;
    }
    QStringList parts;
    for (const QString& part : splitCodeList(text, QStringLiteral("/"))) {
        QString stored;
        if (part.startsWith(QLatin1Char('C'))) {
            // Exactly "C" and a subject code: a longer part would name a different column.
            const QString subject = part.mid(1);
            // A subject of the wrong length or unknown to the score item table leaves stored empty
            // and refuses the whole text.
            if (subject.size() == 2 && codes.GetDMId(kScoreItemTable, subject) >= 0)
                stored = part;
        } else {
            // A rank part is stored as RankCodeList spells it: with rank code R found by GetRankId
            // and subject 01 known, "R/C01" comes back as that spelling of R followed by "/C01".
            const int rankId = codes.GetRankId(part);
            if (rankId >= 0)
                stored = codes.RankCodeList[size_t(rankId)].first;
        }
        if (stored.isEmpty()) {
            result.message = QStringLiteral("等级或成绩项代码不存在。");
            return result;
        }
        parts << stored;
    }
    if (parts.isEmpty()) {
        result.message = QStringLiteral("等级或成绩项代码不存在。");
        return result;
    }
    result.code = parts.join(QLatin1Char('/'));
    return result;
}

std::optional<QString> CheckScoreExpression(Database& univ, const QString& text)
{
    return checkExpression(univ, text, true);
}

std::optional<QString> CheckConditionExpression(Database& univ, const QString& text)
{
    return checkExpression(univ, text, false);
}

std::vector<ConditionValue> ConditionValues(const TCodeTables& codes, const TZYCSMB_TJDMRec& condition)
{
    std::vector<ConditionValue> values;
    if (!isCodeKind(condition) || condition.DMTableIndex < 0 || condition.DMTableIndex >= int(codes.DMTables.size()))
        return values;
    for (const TDMRec& rec : codes.DMTables[size_t(condition.DMTableIndex)])
        values.push_back({ rec.DM.trimmed(), rec.DMMC });
    return values;
}

QString SelectionString(const std::vector<bool>& checked)
{
    QString s;
    s.reserve(qsizetype(checked.size()));
    for (bool c : checked)
        s += c ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

std::vector<bool> SelectionChecks(const QString& selection, int count)
{
    // A negative count gives an empty vector; positions past the string and any character but "1"
    // stay unchecked, so "10" with count 3 gives true, false, false.
    std::vector<bool> checks(size_t(std::max(count, 0)), false);
    for (int i = 0; i < count && i < selection.size(); ++i)
        checks[size_t(i)] = selection.at(i) == QLatin1Char('1');
    return checks;
}

QString DisplayXZStr(const TCodeTables& codes, const TZYCSMB_TJDMRec& condition, const QString& selection)
{
    const std::vector<ConditionValue> values = ConditionValues(codes, condition);
    const std::vector<bool> checks = SelectionChecks(selection, int(values.size()));
    QString text;
    for (size_t i = 0; i < values.size(); ++i) {
        // With entries 01 named X and 02 named Y, selection "01" gives "02Y ", trailing blank
        // included.
        if (checks[i])
            text += values[i].code + values[i].name + QLatin1Char(' ');
    }
    return text;
}

std::vector<MinimumRow> MinimumRows(const TCodeTables& codes, const QStringList& cjzdNames, int courseStartIndex)
{
    std::vector<MinimumRow> rows;
    for (int i = 0; i < cjzdNames.size(); ++i) {
        MinimumRow row;
        row.name = cjzdNames.at(i);
        // Items before courseStartIndex are not subjects: with courseStartIndex 2, row 2 takes
        // CourseRankIdArray[0] and rows 0 and 1 keep -1; outside rank mode every row keeps -1.
        const int subject = i - courseStartIndex;
        if (codes.RankScoreSupported && subject >= 0 && subject < int(codes.CourseRankIdArray.size()))
            row.rankId = codes.CourseRankIdArray[size_t(subject)];
        rows.push_back(row);
    }
    return rows;
}

QString MinimumText(const TCodeTables& codes, const MinimumRow& row, double value)
{
    if (row.rankId >= 0) {
        // int(value) truncates toward zero, so a stored 3.7 asks GetRankDesc for grade 3.
        if (value <= kNoMinimum)
            return kNoLimitText;
        const QString grade = codes.GetRankDesc(row.rankId, int(value));
        return grade.isEmpty() ? kNoLimitText : grade;
    }
    if (value <= kNoMinimum)
        return QString();
    return shortestNumberText(value);
}

double ParseMinimum(const QString& text)
{
    QLocale c = QLocale::c();
    // Group separators are refused, so "1,000" is no number and yields kNoMinimum, while "85.5"
    // yields 85.5.
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = c.toDouble(text.trimmed(), &ok);
    // Infinities, NaN and anything at or below kNoMinimum all mean no minimum.
    if (!ok || !std::isfinite(value) || value <= kNoMinimum)
        return kNoMinimum;
    return value;
}

std::vector<std::pair<QString, double>> GradeChoices(const TCodeTables& codes, int rankId)
{
    std::vector<std::pair<QString, double>> choices { { kNoLimitText, kNoMinimum } };
    if (rankId < 0 || rankId >= int(codes.RankDescArray.size()))
        return choices;
    const auto& grades = codes.RankDescArray[size_t(rankId)];
    // The grade list is walked back to front, so grades held in ascending value order appear
    // descending; entries without text are left out.
    for (auto it = grades.rbegin(); it != grades.rend(); ++it) {
        if (!it->second.isEmpty())
            choices.emplace_back(it->second, double(it->first));
    }
    return choices;
}

} // namespace zelmar
