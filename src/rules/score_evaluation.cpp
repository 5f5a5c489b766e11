/*
 * Turns template texts into UPDATE statements over T_TDD. Expressions are rewritten (missing
 * scores become 0, grade codes become combination expressions), compiled against the T_TDD column
 * catalogue, assembled into SqlFragments, and run as one UPDATE per call inside a transaction,
 * with the rows chosen by a RowSelector. rankAssignments is the shared piece that sets a grade
 * code, its combination and the combination's score; CalcRankPermValue uses it, and in rank mode
 * so do CalcBaselineScore and CalcFJBJTJ. UpdateBaselineScore reads the delivery units of the
 * selected rows, looks up each unit's template, and calls CalcBaselineScore once per group of
 * templates that compute alike. Failures are rethrown as EvaluationError prefixed with the
 * operation's bracketed name.
 */
#include "rules/score_evaluation.h"

#include "common/states.h"
#include "session/code_tables.h"
#include "store/examinee_import.h"

#include <map>
#include <vector>

namespace zelmar {

namespace {

// ASCII letters, digits, '.', '_', '[' and ']' make up one word, so "t_tdd.GKCJX01" or "[ZGF]" is
// scanned as a single word. Any other character, a non-ASCII one included, ends the word.
bool isIdentifierChar(QChar c)
{
    return c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('_');
}

bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

// Known error types keep their own message. Any other exception falls back to what(), read as
// UTF-8.
QString messageOf(const std::exception& e)
{
    if (const auto* x = dynamic_cast<const ExpressionError*>(&e))
        return x->message();
    if (const auto* x = dynamic_cast<const EvaluationError*>(&e))
        return x->message();
    return QString::fromUtf8(e.what());
}

// An empty code is refused explicitly, ahead of the isPlainIdentifier check.
bool isPlainCode(const QString& code)
{
    return !code.isEmpty() && isPlainIdentifier(code);
}

ExpressionColumns examineeColumns(Database& db)
{
    return ExpressionColumns::fromTable(db, QStringLiteral("T_TDD"));
}

// Unlike RowSelector's column lookup, this reference is not qualified with the table name. It is
// used as an UPDATE assignment target.
QString columnRef(const ExpressionColumns& columns, const QString& name)
{
    const ExpressionColumns::Column* c = columns.find(name);
    if (!c)
        throw ExpressionError(QStringLiteral("考生表中没有字段 %1").arg(name));
    return QLatin1Char('"') + c->name + QLatin1Char('"');
}

} // namespace

QString AddIfNullToExpr(const QString& expr)
{
    enum class State { Copy, Word, InsideIif };
    // The appended ';' is a sentinel. It ends a word that reaches the end of the text, so that
    // word still gets wrapped, and chop(1) at the end removes it again.
    const QString input = expr + QLatin1Char(';');
    QString out;
    QString word;
    State state = State::Copy;
    int depth = 0;
    QChar quote; // the open literal's quote character, or null
    // Worked example: "cj1+ZGF*2" becomes "iif(CJ1 is null, 0, CJ1)+iif(ZGF is null, 0, ZGF)*2".
    // "2" is also scanned as a word; it is upper-cased but not wrapped.
    for (const QChar c : input) {
        // While a literal is open, every character is copied until the same quote character
        // appears again. The state from before the literal then resumes.
        if (!quote.isNull()) {
            // Literals are copied as written, in every state.
            out += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        switch (state) {
        case State::Copy:
            if (isIdentifierChar(c)) {
                word = c;
                state = State::Word;
            } else {
                out += c;
                if (isQuote(c))
                    quote = c;
            }
            break;
        case State::Word:
            if (isIdentifierChar(c)) {
                word += c;
                break;
            }
            word = word.toUpper();
            // Only an IIF immediately followed by "(" switches to copying the whole call, so words
            // inside an existing iif are neither wrapped nor upper-cased.
            if (word == QLatin1String("IIF") && c == QLatin1Char('(')) {
                out += word + c;
                state = State::InsideIif;
                depth = 1;
                break;
            }
            // The test is a substring test on the upper-cased word, so "t_tdd.GKCJX01" and
            // "ZYYTJZCJ" are wrapped as well.
            if (word.contains(QLatin1String("CJ")) || word.contains(QLatin1String("ZGF")))
                word = QStringLiteral("iif(") + word + QStringLiteral(" is null, 0, ") + word + QLatin1Char(')');
            out += word + c;
            state = State::Copy;
            // A quote right after a word both ends the word and opens a literal.
            if (isQuote(c))
                quote = c;
            break;
        case State::InsideIif:
            out += c;
            if (isQuote(c))
                quote = c;
            else if (c == QLatin1Char('('))
                ++depth;
            else if (c == QLatin1Char(')') && --depth == 0)
                state = State::Copy;
            break;
        }
    }
    out.chop(1);
    return out;
}

QString RankPermCode2QueryExpr(const QString& rankPermCode)
{
    QString result;
    QString part;
    QStringList parts;
    // '/' and whitespace both separate parts, and empty parts are dropped. For example, "C01 / A"
    // gives ["C01", "A"].
    for (const QChar c : rankPermCode + QLatin1Char('/')) {
        if (c == QLatin1Char('/') || c.isSpace()) {
            if (!part.isEmpty())
                parts << part;
            part.clear();
        } else {
            part += c;
        }
    }
    for (const QString& p : parts) {
        if (p.startsWith(QLatin1Char('C'))) {
            // Only the two characters after "C" name the subject: "C01" reads field t_tdd.GKCJX01.
            const QString subject = p.mid(1, 2);
            if (!isPlainCode(subject))
                throw EvaluationError(QStringLiteral("等级成绩组合 %1 中的科目 %2 不正确").arg(rankPermCode, p));
            const QString field = QStringLiteral("t_tdd.GKCJX") + subject;
            // A subject with no score contributes an empty string instead of null, so the
            // concatenated combination does not become null.
            result += QStringLiteral("iif(%1 is null,\"\",cstr(%1))+\"/\"+").arg(field);
        } else {
            if (!isPlainCode(p))
                throw EvaluationError(QStringLiteral("等级成绩组合 %1 中的等级类型 %2 不正确").arg(rankPermCode, p));
            result += QStringLiteral("t_tdd.DJJH%1+\"/\"+").arg(p);
        }
    }
    // A code that has no parts gives the empty-string literal.
    if (result.isEmpty())
        return QStringLiteral("\"\"");
    // Removes only the trailing "+". Every part therefore keeps its "/", so "C01/A" yields
    // "…cstr(t_tdd.GKCJX01))+"/"+t_tdd.DJJHA+"/"", cut to 64 characters by left().
    result.chop(1);
    return QStringLiteral("left(") + result + QStringLiteral(",64)");
}

TScoreEvaluator::TScoreEvaluator(Database& univ, bool rankMode)
    : m_db(univ)
    , m_rankMode(rankMode)
{
    // This is done once per evaluator, before any of its updates run on the connection.
    registerExpressionFunctions(m_db);
}

SqlFragment TScoreEvaluator::rankAssignments(const ExpressionColumns& columns, const QString& codeColumn,
    const QString& combinationColumn, const QString& scoreColumn, const QString& rankPermCode, SqlFragment* scoreExpr)
{
    SqlFragment f;
    const QString x = columnRef(columns, codeColumn);
    const QString y = columnRef(columns, combinationColumn);
    const QString z = columnRef(columns, scoreColumn);
    // An empty grade code clears the code and combination columns and sets the score column to 0.
    // The caller's score expression then becomes the constant 0.
    if (rankPermCode.isEmpty()) {
        f << x << QStringLiteral(" = '', ") << y << QStringLiteral(" = '', ") << z << QStringLiteral(" = 0");
        if (scoreExpr)
            *scoreExpr << QStringLiteral("0");
        return f;
    }
    SqlFragment combination;
    try {
        // Only ExpressionError is rewrapped here, as an unknown score type. An EvaluationError
        // from a malformed part propagates with its own text.
        combination = compileJetExpression(RankPermCode2QueryExpr(rankPermCode), columns, ExpressionUse::Text).sql;
    } catch (const ExpressionError& e) {
        throw EvaluationError(QStringLiteral("等级成绩组合 %1 中有未知的成绩类型：%2").arg(rankPermCode, e.message()));
    }
    // The combination's score, 0 when the combination is not listed (one row per code and
    // combination: unique index on t_rank_2_score).
    SqlFragment score;
    score << QStringLiteral("coalesce((SELECT r.score FROM t_rank_2_score r WHERE r.rank_code = ");
    score.bind(rankPermCode);
    // The combination expression appears again inside the score lookup. UPDATE evaluates every SET
    // expression on the row's old values, so the score cannot read the combination column assigned
    // in the same statement.
    score << QStringLiteral(" AND r.rank = ") << combination << QStringLiteral("), 0)");
    f << x << QStringLiteral(" = ");
    f.bind(rankPermCode);
    f << QStringLiteral(", ") << y << QStringLiteral(" = ") << combination << QStringLiteral(", ") << z
      << QStringLiteral(" = ") << score;
    if (scoreExpr)
        *scoreExpr << score;
    return f;
}

int TScoreEvaluator::runUpdate(const SqlFragment& assignments, const SqlFragment& where)
{
    SqlFragment statement;
    statement << QStringLiteral("UPDATE T_TDD SET ") << assignments << where;
    return execFragment(m_db, statement);
}

int TScoreEvaluator::CalcRankPermValue(const QString& codeColumn, const QString& combinationColumn,
    const RowSelector& rows, const QString& rankPermCode, const QString& scoreColumn)
{
    try {
        const ExpressionColumns columns = examineeColumns(m_db);
        // The WHERE clause and the assignments are built before the transaction opens, so a bad
        // condition or template throws before any statement runs.
        const SqlFragment where = rows.whereClause(columns);
        const SqlFragment set
            = rankAssignments(columns, codeColumn, combinationColumn, scoreColumn, rankPermCode, nullptr);
        Transaction transaction(m_db);
        const int changed = runUpdate(set, where);
        transaction.commit();
        return changed;
    } catch (const std::exception& e) {
        throw EvaluationError(QStringLiteral("(CalcRankPermValue) ") + messageOf(e));
    }
}

int TScoreEvaluator::CalcBaselineScore(
    const QString& digitalScoreExpr, int rankScoreOrder, const RowSelector& rows, const QString& rankPermCode)
{
    try {
        // An empty baseline expression is an error, not a score of 0, unlike the empty texts in
        // CalcFJBJTJ and CalcXZ.
        if (digitalScoreExpr.trimmed().isEmpty())
            throw EvaluationError(QStringLiteral("基准成绩表达式为空"));
        const ExpressionColumns columns = examineeColumns(m_db);
        const SqlFragment where = rows.whereClause(columns);
        const CompiledExpression score
            = compileJetExpression(AddIfNullToExpr(digitalScoreExpr), columns, ExpressionUse::Value);
        SqlFragment set;
        SqlFragment baseline;
        baseline << score.sql;
        if (m_rankMode) {
            // The combination, its score and the baseline in one pass over the rows.
            SqlFragment rankScore;
            try {
                set << rankAssignments(columns, QStringLiteral("zyytdjlx"), QStringLiteral("zyytdj"),
                    QStringLiteral("zyytdjpx"), rankPermCode, &rankScore);
            } catch (const std::exception& e) {
                // The inner prefix plus the outer one gives "(CalcBaselineScore)
                // (CalcRankPermValue) …" for a grade-code failure.
                throw EvaluationError(QStringLiteral("(CalcRankPermValue) ") + messageOf(e));
            }
            set << QStringLiteral(", ");
            // With order 2 the baseline is the digital score plus the combination's score. With
            // any other order it stays the digital score, though the grade columns are still
            // written in rank mode.
            if (rankScoreOrder == 2) {
                baseline = SqlFragment();
                baseline << QStringLiteral("(") << score.sql << QStringLiteral(") + ") << rankScore;
            }
        }
        set << columnRef(columns, QStringLiteral("zyytjzcj")) << QStringLiteral(" = ") << baseline;
        Transaction transaction(m_db);
        const int changed = runUpdate(set, where);
        transaction.commit();
        return changed;
    } catch (const std::exception& e) {
        throw EvaluationError(QStringLiteral("(CalcBaselineScore) ") + messageOf(e));
    }
}

int TScoreEvaluator::CalcFJBJTJ(int fjbjzt, const QString& fjbjbds, const RowSelector& rows)
{
    try {
        const ExpressionColumns columns = examineeColumns(m_db);
        const SqlFragment where = rows.whereClause(columns);
        SqlFragment set;
        // fjbjzt 5 outside rank mode is not a grade combination. It falls through to the final
        // branch and writes 0.
        if (fjbjzt == 5 && m_rankMode) {
            set << rankAssignments(columns, QStringLiteral("zyytfjdjlx"), QStringLiteral("zyytfjdj"),
                QStringLiteral("zyytfjcj"), fjbjbds, nullptr);
        } else {
            SqlFragment value;
            // Kinds 1 and 2 write a value, with missing scores counted as 0 and an empty text
            // giving 0. Kinds 3 and 4 write 1 or 0 from a condition. Every other kind, and kinds 3
            // and 4 with an empty text, write 0.
            if (fjbjzt == 1 || fjbjzt == 2) {
                if (fjbjbds.trimmed().isEmpty())
                    value << QStringLiteral("0");
                else
                    value << compileJetExpression(AddIfNullToExpr(fjbjbds), columns, ExpressionUse::Value).sql;
            } else if ((fjbjzt == 3 || fjbjzt == 4) && !fjbjbds.trimmed().isEmpty()) {
                value << QStringLiteral("iif(") << compileJetExpression(fjbjbds, columns, ExpressionUse::Condition).sql
                      << QStringLiteral(", 1, 0)");
            } else {
                value << QStringLiteral("0");
            }
            set << columnRef(columns, QStringLiteral("ZYYTFJCJ")) << QStringLiteral(" = ") << value;
            // In rank mode a non-grade extra value clears the grade-type and combination columns
            // that kind 5 would fill.
            if (m_rankMode) {
                set << QStringLiteral(", ") << columnRef(columns, QStringLiteral("zyytfjdjlx"))
                    << QStringLiteral(" = '', ") << columnRef(columns, QStringLiteral("zyytfjdj"))
                    << QStringLiteral(" = ''");
            }
        }
        Transaction transaction(m_db);
        const int changed = runUpdate(set, where);
        transaction.commit();
        return changed;
    } catch (const std::exception& e) {
        const QString inner = messageOf(e);
        // The extra "(CalcRankPermValue)" prefix mirrors CalcBaselineScore's message for the
        // grade-combination path.
        throw EvaluationError(QStringLiteral("(CalcFJBJTJ) ")
            + (fjbjzt == 5 && m_rankMode ? QStringLiteral("(CalcRankPermValue) ") : QString()) + inner);
    }
}

int TScoreEvaluator::CalcXZ(const QString& xztjbds, const RowSelector& rows)
{
    try {
        const ExpressionColumns columns = examineeColumns(m_db);
        const SqlFragment where = rows.whereClause(columns);
        SqlFragment set;
        set << columnRef(columns, QStringLiteral("ZYHG")) << QStringLiteral(" = ");
        // An empty condition text sets every selected row to the on flag.
        if (xztjbds.trimmed().isEmpty()) {
            set << sql(Flag::On);
        } else {
            set << QStringLiteral("iif(") << compileJetExpression(xztjbds, columns, ExpressionUse::Condition).sql
                << QStringLiteral(", %1, %2)").arg(sql(Flag::On), sql(Flag::Off));
        }
        Transaction transaction(m_db);
        const int changed = runUpdate(set, where);
        transaction.commit();
        return changed;
    } catch (const std::exception& e) {
        throw EvaluationError(QStringLiteral("(CalcXZ) ") + messageOf(e));
    }
}

int TScoreEvaluator::UpdateBaselineScore(const RowSelector& rows)
{
    struct Group {
        QString digital;
        int order = 0;
        QString rank;
        QStringList keys;
    };
    std::vector<Group> groups;
    // stage appears in the error text: 0 while the units and templates are read, 1 while the
    // groups are evaluated, for example "(UpdateBaselineScore.1) (CalcBaselineScore) …".
    int stage = 0;
    try {
        Transaction transaction(m_db);
        {
            const ExpressionColumns columns = examineeColumns(m_db);
            SqlFragment units;
            units << QStringLiteral("SELECT DISTINCT PCDM, KLDM, JHXZ, TDDW FROM T_TDD") << rows.whereClause(columns);
            Statement unitQuery(m_db, units.sql);
            bindFragmentValues(unitQuery, units.values);
            Statement templateQuery(m_db,
                QStringLiteral("SELECT m.JZCJBDS, m.rank_score_order, m.rank_code "
                               "FROM T_TDDW w JOIN T_TDDWCSMB m ON m.MBH = w.CSMBH "
                               "WHERE w.PCDM = ?1 AND w.KLDM = ?2 AND w.JHXZ = ?3 AND w.TDDWDM = ?4"));
            std::map<QString, size_t> groupByKey; // keys compared case-sensitively
            while (unitQuery.step()) {
                const QString pcdm = unitQuery.text(0), kldm = unitQuery.text(1), jhxz = unitQuery.text(2),
                              tddw = unitQuery.text(3);
                // A unit with any null key part is skipped, so its examinees keep their scores.
                if (unitQuery.isNull(0) || unitQuery.isNull(1) || unitQuery.isNull(2) || unitQuery.isNull(3))
                    continue; // no key, no template
                templateQuery.reset();
                templateQuery.bindText(1, pcdm);
                templateQuery.bindText(2, kldm);
                templateQuery.bindText(3, jhxz);
                templateQuery.bindText(4, tddw);
                // Only the first matching template row is used.
                if (!templateQuery.step())
                    continue; // a unit without a template keeps its examinees' scores
                Group g;
                g.digital = templateQuery.text(0);
                g.order = int(templateQuery.toInt64(1));
                g.rank = templateQuery.text(2);
                const QString key
                    = m_rankMode ? QStringLiteral("%1;%2;%3").arg(g.digital).arg(g.order).arg(g.rank) : g.digital;
                auto it = groupByKey.find(key);
                if (it == groupByKey.end()) {
                    it = groupByKey.emplace(key, groups.size()).first;
                    groups.push_back(g);
                }
                // This key concatenates the same four columns that whereUnitKeyIn's render
                // concatenates, so each group's update reaches exactly its units' rows.
                groups[it->second].keys << pcdm + kldm + jhxz + tddw;
            }
        }
        stage = 1;
        int changed = 0;
        for (const Group& g : groups) {
            // Each group keeps the caller's selection and narrows it to its own units. Each group
            // therefore has at least one key.
            RowSelector groupRows = rows;
            groupRows.whereUnitKeyIn(g.keys);
            changed += CalcBaselineScore(g.digital, g.order, groupRows, g.rank);
        }
        // The outer transaction is committed only after every group's update has returned. A throw
        // from any group skips the commit.
        transaction.commit();
        return changed;
    } catch (const std::exception& e) {
        throw EvaluationError(QStringLiteral("(UpdateBaselineScore.%1) %2").arg(stage).arg(messageOf(e)));
    }
}

void UpdateImportedBaselines(Database& univ, bool rankScores)
{
    try {
        // UpdateBaselineScore rethrows every std::exception as EvaluationError, so any evaluation
        // failure leaves here as ImportError.
        TScoreEvaluator(univ, rankScores).UpdateBaselineScore(RowSelector::taskTagged());
    } catch (const EvaluationError& e) {
        throw ImportError(e.message());
    }
}

int GetScoreCodeList(
    Database& univ, const TCodeTables& codes, QStringList& codeList, QStringList& nameList, bool digitalOnly)
{
    codeList.clear();
    nameList.clear();
    // Numeric catalogue fields in catalogue order (rowid), with subject fields excluded here
    // because they are appended from the code table below.
    Statement st(univ,
        QStringLiteral("SELECT zddh, zdmc FROM t_tddzdsx WHERE zdlx = 'N' AND zddh NOT LIKE 'GKCJX%' ORDER BY rowid"));
    while (st.step()) {
        codeList << st.text(0);
        nameList << st.text(1) + QStringLiteral(" (") + st.text(0) + QLatin1Char(')');
    }
    // The count is taken before subjects are appended, so it is the number of leading non-subject
    // entries.
    const int count = int(codeList.size());
    const TDMTable& subjects = codes.DMTables[kScoreItemTable];
    for (size_t i = 0; i < subjects.size(); ++i) {
        // A subject is skipped only in rank mode with digitalOnly and a grade id of 0 or more.
        // Subjects beyond CourseRankIdArray are always listed.
        if (codes.RankScoreSupported && digitalOnly && i < codes.CourseRankIdArray.size()
            && codes.CourseRankIdArray[i] >= 0)
            continue;
        const QString field = QStringLiteral("GKCJX") + subjects[i].DM;
        codeList << field;
        nameList << subjects[i].DMMC + QStringLiteral(" (") + field + QLatin1Char(')');
    }
    return count;
}

void GetFullRankPermList(const TCodeTables& codes, QStringList& codeList, QStringList& nameList, bool nullEnabled)
{
    codeList.clear();
    nameList.clear();
    // The optional first entry has an empty code, which rankAssignments treats as "no grade
    // combination".
    if (nullEnabled) {
        codeList << QString();
        nameList << QStringLiteral("无");
    }
    for (int i = 0; i < codes.RankPermCodeList.size(); ++i) {
        codeList << codes.RankPermCodeList.at(i);
        // value() gives an empty name when the name list is shorter than the code list.
        nameList << codes.RankPermNameList.value(i) + QStringLiteral(" (") + codes.RankPermCodeList.at(i)
                + QLatin1Char(')');
    }
    for (size_t i = 0; i < codes.RankCodeList.size(); ++i) {
        codeList << codes.RankCodeList[i].first;
        nameList << codes.RankNameList.value(int(i)) + QStringLiteral(" (") + codes.RankCodeList[i].first
                + QLatin1Char(')');
    }
    const TDMTable& subjects = codes.DMTables[kScoreItemTable];
    // Only subjects with a grade id appear, as "C" + code, the form RankPermCode2QueryExpr reads
    // back as GKCJX + code.
    for (size_t i = 0; i < subjects.size() && i < codes.CourseRankIdArray.size(); ++i) {
        if (codes.CourseRankIdArray[i] < 0)
            continue;
        codeList << QStringLiteral("C") + subjects[i].DM;
        nameList << subjects[i].DMMC + QStringLiteral(" (GKCJX") + subjects[i].DM + QLatin1Char(')');
    }
}

} // namespace zelmar
