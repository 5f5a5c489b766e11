/*
 * Loads a query result once into per-column arrays and serves cell values from them without
 * further database access. open binds the parameters, checks the column count, then streams rows:
 * Number and Date columns get one double per row, and Text columns get an entry number into a
 * per-column UTF-16 pool, with repeated UTF-8 texts found in a hash map so each distinct text is
 * converted and stored once. After 4096 rows, columns whose texts are mostly distinct drop their
 * map. The readers and setText index the same arrays by field and row, which callers must keep in
 * range.
 */
#include "session/grid_query.h"

#include "common/database.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <sqlite3.h>
#include <string>
#include <string_view>

namespace zelmar {

namespace {

// A quiet NaN marks NULL in Number and Date columns; readers test it with isnan.
constexpr double kNull = std::numeric_limits<double>::quiet_NaN();

// Texts are first looked up as they come from SQLite (UTF-8), so a repeated code costs one
// hash lookup and no conversion.
struct Utf8Hash {
    using is_transparent = void;
    // With is_transparent and std::equal_to<>, find accepts the string_view straight from SQLite,
    // so only a miss builds a std::string key.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
using EntryMap = std::unordered_map<std::string, uint32_t, Utf8Hash, std::equal_to<>>;

// A column whose texts hardly repeat (names, numbers, addresses) stops being deduplicated
// after this many rows: hashing it would cost time and memory for nothing.
constexpr int kDedupProbeRows = 4096;

bool parseNumber(QStringView text, double* value)
{
    bool ok = false;
    // The C locale on trimmed input makes " 12.5 " parse and "12,5" fail; non-finite results are
    // refused as well.
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (ok && std::isfinite(v)) {
        *value = v;
        return true;
    }
    return false;
}

} // namespace

QString shortestNumberText(double value)
{
    return jetNumberText(value);
}

uint32_t GridQuery::appendEntry(Column& c, QStringView text)
{
    // The returned entry number is the count of offsets after the push, so the first text gets 1
    // and 0 stays free for NULL.
    c.pool.append(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
    c.offsets.push_back(uint32_t(c.pool.size()));
    return uint32_t(c.offsets.size());
}

void GridQuery::close()
{
    m_columns.clear();
    m_rowCount = 0;
}

void GridQuery::open(Database& db, const QString& sql, const QStringList& values, const QStringList& fields,
    const std::vector<Kind>& kinds)
{
    // Clearing first means a throw below leaves the query empty rather than holding the previous
    // result.
    close();
    Statement st(db, sql);
    for (int i = 0; i < values.size(); ++i)
        st.bindText(i + 1, values[i]);
    const int n = int(fields.size());
    // A mismatch throws before any row is read.
    if (st.columnCount() != n)
        throw DatabaseError(QStringLiteral("grid query: %1 columns for %2 fields").arg(st.columnCount()).arg(n));
    std::vector<Column> columns(static_cast<size_t>(n));
    std::vector<EntryMap> maps(static_cast<size_t>(n));
    std::vector<bool> dedup(static_cast<size_t>(n), true);
    for (int f = 0; f < n; ++f) {
        columns[size_t(f)].name = fields[f];
        // Fields past the end of `kinds` are read as Text.
        columns[size_t(f)].kind = kinds.size() > size_t(f) ? kinds[size_t(f)] : Kind::Text;
    }
    sqlite3_stmt* h = st.handle();
    int rows = 0;
    QString scratch;
    while (st.step()) {
        for (int f = 0; f < n; ++f) {
            Column& c = columns[size_t(f)];
            const int type = sqlite3_column_type(h, f);
            if (c.kind != Kind::Text) {
                if (type == SQLITE_NULL) {
                    c.numbers.push_back(kNull);
                } else if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
                    // SQLite integers and reals alike are stored as doubles.
                    c.numbers.push_back(sqlite3_column_double(h, f));
                } else {
                    // A text in a numeric column is read as UTF-16 and parsed;
                    // sqlite3_column_bytes16 counts bytes, hence the division by 2 to get code
                    // units.
                    const auto* p = static_cast<const char16_t*>(sqlite3_column_text16(h, f));
                    const QString text = p ? QString::fromUtf16(p, sqlite3_column_bytes16(h, f) / 2) : QString();
                    double v = 0;
                    if (parseNumber(text, &v)) {
                        c.numbers.push_back(v);
                    } else {
                        c.numbers.push_back(kNull);
                        // A non-numeric text keeps the NULL marker but is remembered by row, so
                        // text() can still show it; an empty text is a plain NULL.
                        if (!text.isEmpty())
                            c.oddTexts.emplace(rows, text);
                    }
                }
                continue;
            }
            if (type == SQLITE_NULL) {
                c.ids.push_back(0);
                continue;
            }
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(h, f));
            const std::string_view utf8(bytes ? bytes : "", size_t(sqlite3_column_bytes(h, f)));
            if (dedup[size_t(f)]) {
                EntryMap& map = maps[size_t(f)];
                // Example: codes "01", "02", "01" store "01" once, and the third row reuses entry
                // 1 without a conversion.
                const auto it = map.find(utf8);
                if (it != map.end()) {
                    c.ids.push_back(it->second);
                } else {
                    scratch = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
                    const uint32_t id = appendEntry(c, scratch);
                    map.emplace(std::string(utf8), id);
                    c.ids.push_back(id);
                }
            } else {
                scratch = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
                c.ids.push_back(appendEntry(c, scratch));
            }
        }
        ++rows;
        // At row 4096, a column with more than 2048 distinct texts stops deduplicating and swaps
        // in an empty map to free its memory. Entries already made stay valid, and later rows
        // append every text anew.
        if (rows == kDedupProbeRows) {
            for (int f = 0; f < n; ++f) {
                if (maps[size_t(f)].size() > size_t(kDedupProbeRows / 2)) {
                    dedup[size_t(f)] = false;
                    EntryMap().swap(maps[size_t(f)]);
                }
            }
        }
    }
    // Shrinking trims the spare capacity left by growth, which bytesUsed would otherwise count.
    for (Column& c : columns) {
        c.ids.shrink_to_fit();
        c.offsets.shrink_to_fit();
        c.pool.shrink_to_fit();
        c.numbers.shrink_to_fit();
    }
    m_columns = std::move(columns);
    m_rowCount = rows;
}

int GridQuery::fieldIndex(const QString& name) const
{
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

bool GridQuery::isNull(int field, int row) const
{
    const Column& c = m_columns[size_t(field)];
    if (c.kind == Kind::Text)
        return c.ids[size_t(row)] == 0;
    // A numeric cell is NULL only when it is NaN and has no odd text, so an unparsable text is not
    // NULL.
    return std::isnan(c.numbers[size_t(row)]) && !c.oddTexts.count(row);
}

QStringView GridQuery::entryText(int field, uint32_t entry) const
{
    const Column& c = m_columns[size_t(field)];
    if (entry == 0 || entry > c.offsets.size())
        return {};
    // Entry n spans offsets[n-2] to offsets[n-1], and entry 1 starts at 0. Example: pool "ABCDE"
    // with offsets [2, 5] gives entry 1 "AB" and entry 2 "CDE"; entry 0 or 3 gives an empty view.
    const uint32_t begin = entry == 1 ? 0 : c.offsets[entry - 2];
    const uint32_t end = c.offsets[entry - 1];
    return QStringView(c.pool.data() + begin, qsizetype(end - begin));
}

QStringView GridQuery::textView(int field, int row) const
{
    const Column& c = m_columns[size_t(field)];
    if (c.kind != Kind::Text)
        return {};
    return entryText(field, c.ids[size_t(row)]);
}

QString GridQuery::text(int field, int row) const
{
    const Column& c = m_columns[size_t(field)];
    if (c.kind == Kind::Text)
        return entryText(field, c.ids[size_t(row)]).toString();
    const double v = c.numbers[size_t(row)];
    if (std::isnan(v)) {
        // A NaN with a stored odd text returns that text; otherwise NULL gives an empty string.
        const auto it = c.oddTexts.find(row);
        return it == c.oddTexts.end() ? QString() : it->second;
    }
    if (c.kind == Kind::Date) {
        const QDateTime t = dateTimeFromOleDay(v);
        // A value whose time of day is exactly midnight shows as a date alone.
        return t.time() == QTime(0, 0) ? t.toString(QStringLiteral("yyyy-MM-dd"))
                                       : t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    return shortestNumberText(v);
}

double GridQuery::number(int field, int row, bool* ok) const
{
    const Column& c = m_columns[size_t(field)];
    double v = kNull;
    if (c.kind == Kind::Text) {
        double parsed = 0;
        if (parseNumber(entryText(field, c.ids[size_t(row)]), &parsed))
            v = parsed;
    } else {
        v = c.numbers[size_t(row)];
    }
    if (ok)
        *ok = !std::isnan(v);
    // NULL or unparsable values return 0, with `ok` telling them apart from a real 0.
    return std::isnan(v) ? 0.0 : v;
}

void GridQuery::setText(int field, int row, const QString& text)
{
    Column& c = m_columns[size_t(field)];
    if (c.kind == Kind::Text) {
        // Reuse an entry of the same text when the column is small enough to look; otherwise
        // append (edits are few, the pool grows by their length only).
        const QStringView wanted(text);
        const uint32_t current = c.ids[size_t(row)];
        // Setting the text a row already has changes nothing.
        if (current != 0 && entryText(field, current) == wanted)
            return;
        // With at most 64 entries every entry is compared and an equal one reused; larger columns
        // append, so the same text may be stored twice.
        if (c.offsets.size() <= 64) {
            for (uint32_t e = 1; e <= c.offsets.size(); ++e) {
                if (entryText(field, e) == wanted) {
                    c.ids[size_t(row)] = e;
                    return;
                }
            }
        }
        c.ids[size_t(row)] = appendEntry(c, wanted);
        return;
    }
    // The old odd text is dropped first; the cell then holds NaN for an empty text, the parsed
    // number, or NaN plus the new odd text.
    c.oddTexts.erase(row);
    double v = 0;
    if (text.isEmpty()) {
        c.numbers[size_t(row)] = kNull;
    } else if (parseNumber(text, &v)) {
        c.numbers[size_t(row)] = v;
    } else {
        c.numbers[size_t(row)] = kNull;
        c.oddTexts.emplace(row, text);
    }
}

size_t GridQuery::bytesUsed() const
{
    size_t bytes = 0;
    for (const Column& c : m_columns) {
        // Capacities are summed rather than sizes, so reserved but unused room counts toward the
        // budget.
        bytes += c.ids.capacity() * sizeof(uint32_t) + c.offsets.capacity() * sizeof(uint32_t)
            + c.pool.capacity() * sizeof(char16_t) + c.numbers.capacity() * sizeof(double);
    }
    return bytes;
}

} // namespace zelmar
