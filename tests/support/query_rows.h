#pragma once

// Every row of a query as one text per row, the cells joined by a separator and NULL shown as
// a chosen text: the tests' way to compare database contents.

#include "common/database.h"

#include <QString>
#include <QStringList>

namespace zelmar::testing {

inline QStringList queryRows(Database& db, const QString& sql, const QString& nullText = QStringLiteral("<null>"),
    QChar separator = QLatin1Char('|'))
{
    QStringList rows;
    Statement st(db, sql);
    while (st.step()) {
        QStringList cells;
        for (int c = 0; c < st.columnCount(); ++c)
            cells << (st.isNull(c) ? nullText : st.text(c));
        rows << cells.join(separator);
    }
    return rows;
}

} // namespace zelmar::testing
