// Fuzzes the expression compiler with arbitrary text. Whatever it accepts must be one valid
// SQLite expression whose "?" parameters match its values: it is prepared and run over a few
// examinee rows. Refusals must be ExpressionErrors, never crashes or other exceptions.
#include "common/expression_compiler.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

zelmar::Database& database()
{
    static std::unique_ptr<zelmar::Database> db = [] {
        auto d = std::make_unique<zelmar::Database>(QStringLiteral(":memory:"));
        d->execScript(QStringLiteral(
            "CREATE TABLE T_TDD (KSH TEXT(14) COLLATE NOCASE, XM TEXT(64) COLLATE NOCASE, XBDM BINARY TEXT(2), "
            "TDCJ DOUBLE, GKCJX01 DOUBLE, ZGF DOUBLE, ZYTZ TEXT(5) COLLATE NOCASE, DJJHA1 TEXT(30) COLLATE NOCASE);"
            "INSERT INTO T_TDD VALUES ('1', 'a', '1', 500, 80, NULL, '12', '01;02');"
            "INSERT INTO T_TDD VALUES ('2', NULL, NULL, NULL, 0, 0, NULL, NULL);"
            "INSERT INTO T_TDD VALUES ('3', 'b\"', ' ', -1.5, 1e300, 3, '', '');"));
        zelmar::registerExpressionFunctions(*d);
        return d;
    }();
    return *db;
}

} // namespace

// Empty text when the input is handled soundly, else what went wrong.
QString checkExpressionInput(const QByteArray& input)
{
    const QString text = QString::fromUtf8(input);
    zelmar::Database& db = database();
    const zelmar::ExpressionColumns columns = zelmar::ExpressionColumns::fromTable(db, QStringLiteral("T_TDD"));
    for (const auto use : { zelmar::ExpressionUse::Value, zelmar::ExpressionUse::Condition }) {
        zelmar::CompiledExpression compiled;
        try {
            compiled = zelmar::compileJetExpression(text, columns, use);
        } catch (const zelmar::ExpressionError& e) {
            if (e.message().isEmpty())
                return QStringLiteral("refusal without a message");
            continue;
        } catch (const std::exception& e) {
            return QStringLiteral("unexpected exception: ") + QString::fromUtf8(e.what());
        }
        if (compiled.sql.sql.count(QLatin1Char('?')) != compiled.sql.values.size())
            return QStringLiteral("parameters and values differ: ") + compiled.sql.sql;
        const QString sql = use == zelmar::ExpressionUse::Value
            ? QStringLiteral("SELECT ") + compiled.sql.sql + QStringLiteral(" FROM T_TDD")
            : QStringLiteral("SELECT count(*) FROM T_TDD WHERE ") + compiled.sql.sql;
        std::unique_ptr<zelmar::Statement> st;
        try {
            st = std::make_unique<zelmar::Statement>(db, sql);
        } catch (const std::exception& e) {
            return QStringLiteral("accepted text is no valid SQL: ") + sql + QStringLiteral(" — ")
                + QString::fromUtf8(e.what());
        }
        zelmar::bindFragmentValues(*st, compiled.sql.values);
        try {
            while (st->step()) { }
        } catch (const zelmar::DatabaseError&) {
            // Data-dependent failures (a zero divisor, a bad start position) are reported to
            // the user; they are not faults of the compiler.
        }
    }
    return QString();
}

#ifndef ZELMAR_EXPRESSION_FUZZ_NO_MAIN
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString problem = checkExpressionInput(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", problem.toUtf8().constData());
        std::abort();
    }
    return 0;
}
#endif
