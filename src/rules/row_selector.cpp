/*
 * Builds the WHERE condition for examinee updates from a list of terms. Each term is stored as a
 * kind, a column and a value, and render turns the list into one SQL fragment whose terms are
 * joined with AND, checked against a given column catalogue. Values go through bind rather than
 * into the text. Column names are resolved through the catalogue, and condition texts pass
 * compileJetExpression, so an unknown column or a bad condition fails when the condition is
 * rendered, before any statement runs.
 */
#include "rules/row_selector.h"

#include "common/database.h"
#include "common/states.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

namespace zelmar {

RowSelector RowSelector::marked()
{
    RowSelector s;
    s.whereEquals(QStringLiteral("KSLSCZBZ"), text(Flag::On));
    return s;
}

RowSelector RowSelector::taskTagged()
{
    RowSelector s;
    s.whereEquals(QStringLiteral("task_tag"), text(Flag::On));
    return s;
}

RowSelector RowSelector::track(const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    RowSelector s;
    s.whereEquals(QStringLiteral("PCDM"), pcdm).whereEquals(QStringLiteral("KLDM"), kldm);
    s.whereEquals(QStringLiteral("JHXZ"), jhxz);
    return s;
}

RowSelector RowSelector::condition(const QString& jetText)
{
    RowSelector s;
    s.whereCondition(jetText);
    return s;
}

// The name is checked here, at construction, because render puts it into the SQL text as a quoted
// identifier instead of binding it.
RowSelector RowSelector::listed(const QString& temporaryTable)
{
    if (!isPlainIdentifier(temporaryTable))
        throw std::invalid_argument("a temporary table name must be a plain identifier");
    RowSelector s;
    s.m_terms.push_back({ Term::Listed, QString(), temporaryTable });
    return s;
}

RowSelector& RowSelector::whereEquals(const QString& column, const QString& value)
{
    m_terms.push_back({ Term::Equals, column, value });
    return *this;
}

RowSelector& RowSelector::whereUnitKeyIn(const QStringList& keys)
{
    // For keys {"K1", "K2"} the bound value is "K1;K2;". The trailing separator puts a ";" after
    // every key, the last one included.
    m_terms.push_back({ Term::UnitKeys, QString(), keys.join(QLatin1Char(';')) + QLatin1Char(';') });
    return *this;
}

RowSelector& RowSelector::whereMajorKeyIn(const QStringList& keys)
{
    // The keys travel as one compact JSON array, for example ["K1","K2"], bound as a single
    // parameter. render unpacks it with json_each.
    m_terms.push_back({ Term::MajorKeys, QString(),
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(keys)).toJson(QJsonDocument::Compact)) });
    return *this;
}

RowSelector& RowSelector::whereCondition(const QString& jetText)
{
    m_terms.push_back({ Term::Condition, QString(), jetText });
    return *this;
}

// Appends the other selector's terms after this one's. Since every term is joined with AND, a row
// must satisfy both selectors.
RowSelector& RowSelector::also(const RowSelector& other)
{
    m_terms.insert(m_terms.end(), other.m_terms.begin(), other.m_terms.end());
    return *this;
}

SqlFragment RowSelector::render(const ExpressionColumns& columns) const
{
    SqlFragment f;
    const QString table = columns.tableName();
    // Resolves a name through the catalogue, writes it in the catalogue's own spelling, and
    // qualifies it with the table as table."name". An unknown name throws ExpressionError, which
    // aborts the whole render.
    auto column = [&](const QString& name) {
        const ExpressionColumns::Column* c = columns.find(name);
        if (!c)
            throw ExpressionError(QStringLiteral("考生表中没有字段 %1").arg(name));
        return table + QStringLiteral(".\"") + c->name + QLatin1Char('"');
    };
    for (const Term& term : m_terms) {
        // Puts a separator before every term except the first. An empty term list therefore
        // renders an empty fragment.
        if (!f.isEmpty())
            f << QStringLiteral(" AND ");
        switch (term.kind) {
        case Term::Equals:
            // Code columns compare exactly; BINARY keeps a text column's NOCASE out of it.
            f << QStringLiteral("(") << column(term.column) << QStringLiteral(" = ");
            f.bind(term.value);
            f << QStringLiteral(" COLLATE BINARY)");
            break;
        case Term::UnitKeys:
            // instr(list, key) > 0: the row's concatenated PCDM||KLDM||JHXZ||TDDW key is looked up
            // as a substring of the bound ";"-joined list.
            f << QStringLiteral("(instr(");
            f.bind(term.value);
            f << QStringLiteral(", ") << column(QStringLiteral("PCDM")) << QStringLiteral(" || ")
              << column(QStringLiteral("KLDM")) << QStringLiteral(" || ") << column(QStringLiteral("JHXZ"))
              << QStringLiteral(" || ") << column(QStringLiteral("TDDW")) << QStringLiteral(") > 0)");
            break;
        case Term::MajorKeys:
            // This key uses DQTDDW, not TDDW, so it matches on the unit the examinee is
            // pre-admitted to. It is compared as a whole against each array element.
            f << QStringLiteral("((") << column(QStringLiteral("PCDM")) << QStringLiteral(" || ")
              << column(QStringLiteral("KLDM")) << QStringLiteral(" || ") << column(QStringLiteral("JHXZ"))
              << QStringLiteral(" || ") << column(QStringLiteral("DQTDDW")) << QStringLiteral(" || ")
              << column(QStringLiteral("LQZY")) << QStringLiteral(") IN (SELECT value FROM json_each(");
            f.bind(term.value);
            f << QStringLiteral(")))");
            break;
        case Term::Listed:
            // The table is looked up in the temp schema only. Its name was already checked in
            // listed().
            f << QStringLiteral("(") << column(QStringLiteral("KSH")) << QStringLiteral(" IN (SELECT KSH FROM temp.")
              << quotedIdentifier(term.value) << QStringLiteral("))");
            break;
        case Term::Condition:
            // The condition text is compiled as a condition against the same catalogue, and its
            // SQL is wrapped in parentheses so its own ORs stay inside this term.
            f << QStringLiteral("(") << compileJetExpression(term.value, columns, ExpressionUse::Condition).sql
              << QStringLiteral(")");
            break;
        }
    }
    return f;
}

// With no terms (all()) this returns an empty fragment, and the UPDATE then covers every row.
SqlFragment RowSelector::whereClause(const ExpressionColumns& columns) const
{
    SqlFragment f;
    const SqlFragment condition = render(columns);
    if (!condition.isEmpty())
        f << QStringLiteral(" WHERE ") << condition;
    return f;
}

} // namespace zelmar
