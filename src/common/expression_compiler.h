#pragma once

// The one compiler for every expression text of the admission rules: scores and extra
// comparisons typed into templates, free conditions, and the texts the rules generate (null
// guards, grade combinations, condition lists). The input is the query dialect the templates
// are stored in; the output is SQLite text with every literal as a bound parameter.
//
// Accepted: one scalar expression over the real columns of the examinee table (optionally
// written t_tdd.NAME or [NAME]), number and quoted-text literals, NULL, TRUE, FALSE, the
// operators + - * / \ MOD & = <> < > <= >= AND OR NOT IS [NOT] NULL [NOT] LIKE
// [NOT] BETWEEN … AND … [NOT] IN (…), and the functions iif, instr, strcomp, cstr, left,
// mid, len, ltrim, rtrim, trim, ucase, lcase, int, abs, now. Anything else (a second
// statement, a comment, a semicolon, a subquery, an unknown function or column) is refused
// with an ExpressionError before any statement runs.
//
// The dialect's meaning is kept: "+" joins two texts and adds numbers, "/" always divides as
// floating point (and fails on a zero divisor), a comparison used as a number is -1 or 0,
// instr takes a start and a compare flag, cstr writes numbers without a trailing ".0".

#include "common/database.h"
#include "common/error.h"

#include <QHash>
#include <QString>
#include <QVariantList>

#include <stdexcept>

namespace zelmar {

class ExpressionError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

enum class ExprType { Number, Text, Boolean, Null, Unknown };

// A piece of SQL and the values of its "?" parameters, in text order.
struct SqlFragment {
    QString sql;
    QVariantList values;

    SqlFragment& operator<<(const QString& text)
    {
        sql += text;
        return *this;
    }
    SqlFragment& operator<<(QLatin1Char c)
    {
        sql += c;
        return *this;
    }
    SqlFragment& operator<<(const SqlFragment& other)
    {
        sql += other.sql;
        values += other.values;
        return *this;
    }
    // Appends "?" bound to value.
    SqlFragment& bind(const QVariant& value)
    {
        sql += QLatin1Char('?');
        values << value;
        return *this;
    }
    bool isEmpty() const { return sql.isEmpty(); }
};

// Binds a fragment's values to a prepared statement, from parameter 1 on.
void bindFragmentValues(Statement& statement, const QVariantList& values);
// Prepares and runs one statement; returns the number of changed rows.
int execFragment(Database& db, const SqlFragment& fragment);

// The columns an expression may name, with their value types (found ignoring case).
class ExpressionColumns {
public:
    struct Column {
        QString name; // as stored
        ExprType type = ExprType::Unknown;
    };
    // The columns of `table` in `db`; throws DatabaseError when the table does not exist.
    static ExpressionColumns fromTable(Database& db, const QString& table);

    void add(const QString& name, ExprType type);
    const Column* find(const QString& name) const;
    bool isEmpty() const { return m_columns.isEmpty(); }
    // The SQL that names the columns' table in rendered expressions.
    QString tableName() const { return m_table; }
    void setTableName(const QString& table) { m_table = table; }

private:
    QHash<QString, Column> m_columns; // key: upper-case name
    QString m_table = QStringLiteral("t_tdd");
};

enum class ExpressionUse {
    Value, // a number stored into a numeric column (a comparison becomes -1/0)
    Text, // a text stored into a text column
    Condition, // a WHERE clause or the first argument of iif
};

struct CompiledExpression {
    ExprType type = ExprType::Unknown;
    SqlFragment sql;
};

// Upper bounds that keep hostile input cheap: characters of a text and nesting depth.
inline constexpr int kMaxExpressionLength = 8000;
inline constexpr int kMaxExpressionDepth = 64;

CompiledExpression compileJetExpression(const QString& text, const ExpressionColumns& columns, ExpressionUse use);

// A text literal of the dialect: in double quotes, inner double quotes doubled.
QString jetQuote(const QString& text);

// Registers the functions rendered expressions call beyond the connection's own dialect
// functions: jet_div (floating division, an error on a zero divisor) and jet_add ("+" on
// values whose kind is known only per row) and jet_strcomp (StrComp). Idempotent.
void registerExpressionFunctions(Database& db);

} // namespace zelmar
