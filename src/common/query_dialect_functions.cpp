// The functions the admission queries use, with the meaning their SQL dialect gives them.
#include "common/database.h"

#include <QDateTime>
#include <QString>

#include <cmath>
#include <sqlite3.h>

namespace zelmar {

namespace {

// Reads an argument as UTF-16 in native byte order; SQLite converts a non-text value first, and
// the byte count is asked for after that conversion so that it measures the converted text. A null
// pointer, as for SQL NULL, gives a null QString.
QString argText(sqlite3_value* v)
{
    const void* p = sqlite3_value_text16(v);
    return p ? QString(reinterpret_cast<const QChar*>(p), sqlite3_value_bytes16(v) / 2) : QString();
}

// SQLITE_TRANSIENT makes SQLite copy the text, because the QString is gone once the function
// returns. A null QString is passed as an empty literal, so the result is empty text and not SQL
// NULL.
void resultText(sqlite3_context* ctx, const QString& text)
{
    sqlite3_result_text16(ctx, text.isNull() ? static_cast<const void*>(u"") : static_cast<const void*>(text.utf16()),
        int(text.size() * 2), SQLITE_TRANSIENT);
}

// True when any argument is SQL NULL, the optional start and compare arguments included.
bool anyNull(int argc, sqlite3_value** argv)
{
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            return true;
    }
    return false;
}

// Text of a value as the dialect converts it: numbers as cstr() writes them.
QString valueAsText(sqlite3_value* v)
{
    // Integers are written in decimal, floats go through jetNumberText, and text, blobs and
    // anything else are read as UTF-16 text.
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return QString::number(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
        return jetNumberText(sqlite3_value_double(v));
    default:
        return argText(v);
    }
}

// jet_instr([start,] s1, s2[, compare]): 1-based position of s2 in s1 from start; compare 0
// is binary, 1 or omitted ignores case. An empty s2 gives start; NULL gives NULL.
void jetInstr(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    // Any NULL argument, the compare flag included, makes the whole result NULL before anything
    // else is checked.
    if (anyNull(argc, argv)) {
        sqlite3_result_null(ctx);
        return;
    }
    qint64 start = 1;
    int first = 0;
    // With three or four arguments the first one is the start, so a three-argument call reads as
    // (start, s1, s2), and only a four-argument call has a compare flag.
    if (argc >= 3) {
        start = sqlite3_value_int64(argv[0]);
        first = 1;
    }
    const QString s1 = valueAsText(argv[first]);
    const QString s2 = valueAsText(argv[first + 1]);
    // Any compare value other than 0, and a missing flag, selects the case-insensitive search.
    const bool binary = argc == 4 && sqlite3_value_int64(argv[3]) == 0;
    // The start check comes before the empty-string cases, so jet_instr(0, '', 'a') raises an
    // error instead of giving 0.
    if (start < 1) {
        sqlite3_result_error(ctx, "jet_instr: start must be 1 or more", -1);
        return;
    }
    if (s1.isEmpty()) {
        sqlite3_result_int64(ctx, 0);
        return;
    }
    // An empty s1 is tested before an empty s2: jet_instr('', '') gives 0, while jet_instr(7,
    // 'abc', '') gives 7 even though 7 is past the end.
    if (s2.isEmpty()) {
        sqlite3_result_int64(ctx, start);
        return;
    }
    if (start > s1.size()) {
        sqlite3_result_int64(ctx, 0);
        return;
    }
    // Qt searches from the 0-based index start - 1, and adding 1 turns its answer back into a
    // 1-based position: jet_instr(4, 'abcabc', 'C') searches from index 3, finds index 5 and
    // returns 6.
    const qsizetype at = s1.indexOf(s2, start - 1, binary ? Qt::CaseSensitive : Qt::CaseInsensitive);
    sqlite3_result_int64(ctx, at < 0 ? 0 : at + 1);
}

void jetCstr(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    resultText(ctx, valueAsText(argv[0]));
}

void jetUcase(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    resultText(ctx, valueAsText(argv[0]).toUpper());
}

// int(): the largest integer not above the value (int(-0.5) = -1).
void jetInt(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    // sqlite3_value_numeric_type converts the value first, so the text '2.7' is floored to 2.0,
    // while an integer is passed through unchanged.
    switch (sqlite3_value_numeric_type(argv[0])) {
    case SQLITE_NULL:
        sqlite3_result_null(ctx);
        return;
    case SQLITE_INTEGER:
        sqlite3_result_int64(ctx, sqlite3_value_int64(argv[0]));
        return;
    default:
        sqlite3_result_double(ctx, std::floor(sqlite3_value_double(argv[0])));
        return;
    }
}

// Operands of "\" and "mod" are rounded to integers first (halves to even).
bool roundedOperands(sqlite3_context* ctx, sqlite3_value** argv, qint64* a, qint64* b)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return false;
    }
    *a = qint64(std::nearbyint(sqlite3_value_double(argv[0])));
    *b = qint64(std::nearbyint(sqlite3_value_double(argv[1])));
    // The zero test is made on the rounded divisor, so 0.4 counts as zero while 0.6 becomes 1.
    if (*b == 0) {
        sqlite3_result_error(ctx, "division by zero", -1);
        return false;
    }
    return true;
}

void jetIntegerDivide(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    qint64 a, b;
    if (roundedOperands(ctx, argv, &a, &b))
        sqlite3_result_int64(ctx, a / b);
}

// The remainder takes the sign of the dividend, as in C++: -7 mod 2 gives -1, and 5.5 mod 3
// becomes 6 mod 3 = 0.
void jetMod(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    qint64 a, b;
    if (roundedOperands(ctx, argv, &a, &b))
        sqlite3_result_int64(ctx, a % b);
}

// Returns the current local time as an OLE day number.
void jetNow(sqlite3_context* ctx, int, sqlite3_value**)
{
    sqlite3_result_double(ctx, oleDayFromDateTime(QDateTime::currentDateTime()));
}

} // namespace

void registerJetFunctions(sqlite3* db)
{
    const int pure = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    // jet_instr is registered separately for 2, 3 and 4 arguments, and all three point to the one
    // handler, which branches on argc.
    for (int n = 2; n <= 4; ++n)
        sqlite3_create_function_v2(db, "jet_instr", n, pure, nullptr, jetInstr, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "cstr", 1, pure, nullptr, jetCstr, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "ucase", 1, pure, nullptr, jetUcase, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "jet_int", 1, pure, nullptr, jetInt, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "jet_idiv", 2, pure, nullptr, jetIntegerDivide, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "jet_mod", 2, pure, nullptr, jetMod, nullptr, nullptr, nullptr);
    // now is registered without SQLITE_DETERMINISTIC, so SQLite does not treat two calls as giving
    // the same value.
    sqlite3_create_function_v2(db, "now", 0, SQLITE_UTF8, nullptr, jetNow, nullptr, nullptr, nullptr);
}

} // namespace zelmar
