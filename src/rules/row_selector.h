#pragma once

// Which examinee rows an evaluation works on. Callers say it with typed terms (a work mark, a
// track, a unit, a list of unit keys) or with a condition text that goes through the
// expression compiler; the terms are joined with AND. No caller text reaches SQL.

#include "common/expression_compiler.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zelmar {

class RowSelector {
public:
    // Every row.
    static RowSelector all() { return RowSelector(); }
    // KSLSCZBZ = "1": the rows marked for the operation in progress.
    static RowSelector marked();
    // task_tag = "1": the rows of the bulk operation in progress (an import).
    static RowSelector taskTagged();
    // The rows of one track, codes compared exactly (letter case included).
    static RowSelector track(const QString& pcdm, const QString& kldm, const QString& jhxz);
    // A condition text of the query dialect over examinee columns.
    static RowSelector condition(const QString& jetText);
    // The rows whose KSH is listed in the KSH column of a temporary table of the connection
    // (declared with examineeKeyType(), so the examinee key serves the lookup). Throws
    // std::invalid_argument when the name is not a plain identifier.
    static RowSelector listed(const QString& temporaryTable);

    // Adds "column = value" compared exactly; the column must be an examinee column.
    RowSelector& whereEquals(const QString& column, const QString& value);
    // Adds the rows whose pcdm+kldm+jhxz+tddw is one of `keys` (a substring test on the
    // ";"-joined list, as the keys all have the same width).
    RowSelector& whereUnitKeyIn(const QStringList& keys);
    // Adds the rows pre-admitted to one of the majors `keys` (pcdm+kldm+jhxz+dqtddw+lqzy, the
    // plan item's pcdm+kldm+jhxz+tddw+zydh): one bound list, looked up per row, so thousands of
    // majors cost no more than a few.
    RowSelector& whereMajorKeyIn(const QStringList& keys);
    RowSelector& whereCondition(const QString& jetText);
    RowSelector& also(const RowSelector& other);

    bool isAll() const { return m_terms.empty(); }
    // The rendered condition (empty for all rows). Throws ExpressionError for a bad condition
    // text or an unknown column.
    SqlFragment render(const ExpressionColumns& columns) const;
    // " WHERE (…)" or nothing.
    SqlFragment whereClause(const ExpressionColumns& columns) const;

private:
    struct Term {
        enum Kind { Equals, UnitKeys, MajorKeys, Condition, Listed } kind;
        QString column;
        QString value;
    };
    std::vector<Term> m_terms;
};

} // namespace zelmar
