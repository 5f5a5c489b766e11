#pragma once

// Reading a code or flag column of many rows without a string per cell.
//
// Code and flag columns hold a few distinct values over a whole track: the reader keeps the
// texts met so far (up to 64) and hands out shared copies, so reading 100,000 rows does not
// allocate a string per cell. One reader per column of a statement.

#include <QString>

#include <sqlite3.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmar {

class CodeColumnReader {
public:
    // The text of `column` in the statement's current row; a null QString for NULL.
    QString text(sqlite3_stmt* st, int column)
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
        if (!p)
            return QString();
        const int n = sqlite3_column_bytes(st, column);
        const std::string_view bytes(p, size_t(n));
        for (const auto& [key, value] : m_seen) {
            if (key == bytes)
                return value;
        }
        QString value = QString::fromUtf8(p, n);
        if (m_seen.size() < 64)
            m_seen.emplace_back(std::string(bytes), value);
        return value;
    }

private:
    std::vector<std::pair<std::string, QString>> m_seen;
};

} // namespace zelmar
