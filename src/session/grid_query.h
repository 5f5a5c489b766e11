#pragma once

// The grid query of an open track: every needed T_TDD column of every examinee of the track,
// read once and held in memory detached from the database. Later edits of the copy (a repair,
// a return reason) never write back; writes to T_TDD are made separately with SQL.
//
// Storage is column-wise and compact, because a track holds up to 100,000 examinees with some
// 40 columns: a text column keeps one 32-bit entry number per row and its texts in one UTF-16
// pool (texts that repeat, such as codes and flags, are stored once); a numeric column keeps
// one double per row. Nothing here holds a variant per cell.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

namespace zelmar {

class Database;

class GridQuery {
public:
    enum class Kind { Text, Number, Date };

    // Reads `fields` (checked column names of T_TDD, in this order) of the rows of `sql`, whose
    // parameters ?1..?n are `values`. Replaces whatever was held before.
    void open(Database& db, const QString& sql, const QStringList& values, const QStringList& fields,
        const std::vector<Kind>& kinds);
    void close();

    int rowCount() const { return m_rowCount; }
    int fieldCount() const { return int(m_columns.size()); }
    QString fieldName(int field) const { return m_columns[size_t(field)].name; }
    Kind fieldKind(int field) const { return m_columns[size_t(field)].kind; }
    // Position of a field, found ignoring case; -1 when the query does not hold it.
    int fieldIndex(const QString& name) const;

    bool isNull(int field, int row) const;
    // The field's value as text: texts as stored, numbers as the shortest decimal text with "."
    // (at most 15 significant digits), dates as "yyyy-MM-dd" (with the time when it has one).
    // Empty for NULL.
    QString text(int field, int row) const;
    // A view of a text field's value (valid until the column changes); empty for NULL and
    // numeric fields.
    QStringView textView(int field, int row) const;
    // Numeric value: numbers as they are, texts parsed in the C locale; `ok` false for NULL and
    // for texts that are no number.
    double number(int field, int row, bool* ok = nullptr) const;

    // Text columns: the entry number of a row (0 = NULL) and the text of an entry. Rows with the
    // same entry number have the same text, so a value's display text can be worked out once
    // per entry.
    uint32_t entry(int field, int row) const { return m_columns[size_t(field)].ids[size_t(row)]; }
    int entryCount(int field) const { return int(m_columns[size_t(field)].offsets.size()); }
    QStringView entryText(int field, uint32_t entry) const;

    // Changes the copy (text fields only; numbers are set through their text).
    void setText(int field, int row, const QString& text);

    // Bytes held by the copy (for the memory budget).
    size_t bytesUsed() const;

private:
    struct Column {
        QString name;
        Kind kind = Kind::Text;
        // Text: entry per row, 0 = NULL; entry n >= 1 is the text pool[offsets[n-1] .. offsets[n]).
        std::vector<uint32_t> ids;
        std::vector<uint32_t> offsets; // end offsets, one per entry
        std::u16string pool;
        // Number and Date: value per row, NaN = NULL.
        std::vector<double> numbers;
        // Rare texts held by a numeric column that are no number: row -> text.
        std::unordered_map<int, QString> oddTexts;
    };
    uint32_t appendEntry(Column& c, QStringView text);

    std::vector<Column> m_columns;
    int m_rowCount = 0;
};

// The shortest decimal text of a number with at most 15 significant digits and "." whatever
// the locale, never with an exponent for the magnitudes scores take.
QString shortestNumberText(double value);

} // namespace zelmar
