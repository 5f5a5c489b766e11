#pragma once

// Watches the statements a connection runs and finds those whose plan walks a table once per
// row of another loop: a nested full scan. Such a statement grows with the product of two table
// sizes; it typically appears when a join's two sides compare under different collations, so no
// index can serve the comparison (a key of another collation in a temporary table, a code
// compared with a text column). Every statement run while the watch is alive is planned again
// with EXPLAIN QUERY PLAN on the same connection when the test asks.
//
//   QueryPlanWatch watch(db);
//   ... run the operations ...
//   EXPECT_EQ(watch.nestedScans(), QStringList());

#include "common/database.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <sqlite3.h>
#include <vector>

namespace zelmar::testing {

class QueryPlanWatch {
public:
    explicit QueryPlanWatch(Database& db)
        : m_db(db)
    {
        sqlite3_trace_v2(m_db.handle(), SQLITE_TRACE_STMT, &QueryPlanWatch::traced, this);
    }
    ~QueryPlanWatch() { sqlite3_trace_v2(m_db.handle(), 0, nullptr, nullptr); }
    QueryPlanWatch(const QueryPlanWatch&) = delete;
    QueryPlanWatch& operator=(const QueryPlanWatch&) = delete;

    // The distinct statements run so far, in the order first run.
    const QStringList& statements() const { return m_statements; }

    // The statements run so far that contain `fragment` (case-insensitive).
    QStringList statementsContaining(const QString& fragment) const
    {
        QStringList out;
        for (const QString& s : m_statements) {
            if (s.contains(fragment, Qt::CaseInsensitive))
                out << s;
        }
        return out;
    }

    // Each statement whose plan scans a table inside another loop (a join's inner loop, or a
    // correlated subquery run per outer row), with its plan; empty when every join is served
    // by an index. A scan that runs once (the outer loop, an uncorrelated IN list) is fine.
    QStringList nestedScans() const
    {
        QStringList out;
        for (const QString& sql : m_statements) {
            const QStringList plan = planOf(sql);
            if (!offendingScans(plan).isEmpty())
                out << sql + QStringLiteral("\n  ") + plan.join(QStringLiteral("\n  "));
        }
        return out;
    }

    // The plan of one statement, one line per row ("depth detail"); empty when it no longer
    // prepares (a table dropped since).
    QStringList planOf(const QString& sql) const
    {
        QStringList lines;
        sqlite3_stmt* st = nullptr;
        const QByteArray text = QByteArray("EXPLAIN QUERY PLAN ") + sql.toUtf8();
        if (sqlite3_prepare_v2(m_db.handle(), text.constData(), int(text.size()), &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            return lines;
        }
        std::map<int, int> depth; // row id -> depth
        while (sqlite3_step(st) == SQLITE_ROW) {
            const int id = sqlite3_column_int(st, 0), parent = sqlite3_column_int(st, 1);
            const auto p = depth.find(parent);
            depth[id] = p == depth.end() ? 0 : p->second + 1;
            lines << QStringLiteral("%1 %2 %3")
                         .arg(depth[id])
                         .arg(parent)
                         .arg(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))));
        }
        sqlite3_finalize(st);
        return lines;
    }

    // The plan rows ("depth parent detail") that scan a table inside another loop.
    static QStringList offendingScans(const QStringList& plan)
    {
        QStringList bad;
        std::map<int, int> loopsSeen; // parent -> loops of that parent seen so far
        std::vector<int> correlated; // depths of the open correlated subqueries
        for (const QString& line : plan) {
            const int depth = line.section(QLatin1Char(' '), 0, 0).toInt();
            const int parent = line.section(QLatin1Char(' '), 1, 1).toInt();
            const QString detail = line.section(QLatin1Char(' '), 2);
            while (!correlated.empty() && correlated.back() >= depth)
                correlated.pop_back();
            if (detail.startsWith(QLatin1String("CORRELATED "))) {
                correlated.push_back(depth);
                continue;
            }
            const bool scan
                = detail.startsWith(QLatin1String("SCAN ")) && !detail.startsWith(QLatin1String("SCAN CONSTANT"));
            const bool search = detail.startsWith(QLatin1String("SEARCH "));
            if (!scan && !search)
                continue;
            const int before = loopsSeen[parent]++;
            if (scan && (before > 0 || !correlated.empty()))
                bad << line;
        }
        return bad;
    }

private:
    static int traced(unsigned type, void* self, void* stmt, void*)
    {
        if (type != SQLITE_TRACE_STMT)
            return 0;
        auto* watch = static_cast<QueryPlanWatch*>(self);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (!sql)
            return 0;
        const QString text = QString::fromUtf8(sql).trimmed();
        // Transactions, pragmas and schema changes have no plan worth looking at.
        const QString head = text.section(QLatin1Char(' '), 0, 0).toUpper();
        if (head != QLatin1String("SELECT") && head != QLatin1String("UPDATE") && head != QLatin1String("DELETE")
            && head != QLatin1String("INSERT") && head != QLatin1String("REPLACE") && head != QLatin1String("WITH"))
            return 0;
        if (!watch->m_seen.contains(text)) {
            watch->m_seen.insert(text);
            watch->m_statements << text;
        }
        return 0;
    }

    Database& m_db;
    QSet<QString> m_seen;
    QStringList m_statements;
};

} // namespace zelmar::testing
