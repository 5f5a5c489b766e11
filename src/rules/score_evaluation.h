#pragma once

// Score and condition evaluation: the baseline score of every examinee under his delivery
// unit's template, the grade combination and its score, the extra comparison value and the
// admission-condition flag of the major's template. Each operation is a few set statements
// over the selected rows in one transaction; no examinee row is read into memory. Template
// texts pass the expression compiler before any statement runs; a failure changes nothing
// and carries the operation's name in brackets ("(CalcBaselineScore) …").

#include "common/database.h"
#include "common/error.h"
#include "rules/row_selector.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace zelmar {

class TCodeTables;

class EvaluationError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

// Rewrites an expression so that a missing score counts as 0: every word containing "CJ" or
// "ZGF" outside iif calls and quoted literals becomes iif(WORD is null, 0, WORD); all words
// leave upper-cased, literals are copied as written.
QString AddIfNullToExpr(const QString& expr);

// The expression (query dialect) giving an examinee's grade combination for a rank-permutation
// code: his grades DJJH<type> and subject scores GKCJX<code> ("C" + code) in the code's order,
// each followed by "/", cut to 64 characters. Throws EvaluationError for a part that is not a
// plain code.
QString RankPermCode2QueryExpr(const QString& rankPermCode);

class TScoreEvaluator {
public:
    // `rankMode`: rank scores are supported (T_TDD has the rank columns).
    TScoreEvaluator(Database& univ, bool rankMode);

    // Each returns the number of examinee rows written.
    int CalcRankPermValue(const QString& codeColumn, const QString& combinationColumn, const RowSelector& rows,
        const QString& rankPermCode, const QString& scoreColumn);
    int CalcBaselineScore(
        const QString& digitalScoreExpr, int rankScoreOrder, const RowSelector& rows, const QString& rankPermCode);
    int CalcFJBJTJ(int fjbjzt, const QString& fjbjbds, const RowSelector& rows);
    int CalcXZ(const QString& xztjbds, const RowSelector& rows);
    // Recomputes the baseline scores of the selected examinees, grouping delivery units whose
    // templates compute alike into one statement. Units without a template are left alone.
    int UpdateBaselineScore(const RowSelector& rows);

private:
    SqlFragment rankAssignments(const ExpressionColumns& columns, const QString& codeColumn,
        const QString& combinationColumn, const QString& scoreColumn, const QString& rankPermCode,
        SqlFragment* scoreExpr);
    int runUpdate(const SqlFragment& assignments, const SqlFragment& where);

    Database& m_db;
    bool m_rankMode;
};

// The import's baseline scoring (TTDDDMEnvironment::baselineScoring): the baseline scores of
// the rows marked task_tag "1". A failed evaluation throws ImportError with its text.
void UpdateImportedBaselines(Database& univ, bool rankScores);

// Score items offered in editors: the numeric catalogue fields other than subjects, then the
// subjects ("GKCJX" + code; with `digitalOnly` in rank mode only those without grades).
// Returns the count of non-subject items.
int GetScoreCodeList(
    Database& univ, const TCodeTables& codes, QStringList& codeList, QStringList& nameList, bool digitalOnly);
// Grade combinations, grade types and graded subjects offered in editors.
void GetFullRankPermList(const TCodeTables& codes, QStringList& codeList, QStringList& nameList, bool nullEnabled);

} // namespace zelmar
