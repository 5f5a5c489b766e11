#pragma once

// How the local databases declare their columns, and what a declared type means to the code
// that fills them.
//
//   BINARY TEXT(n)           code column of n bytes: n/2 characters, right-aligned, blank-padded,
//                            compared case-sensitively (TEXT affinity, binary collation)
//   TEXT(n) COLLATE NOCASE   text of at most n characters, compared ignoring case
//   TEXT COLLATE NOCASE      long text (memo)
//   TEXT(1)                  a "0"/"1" flag
//   DOUBLE, DATETIME REAL    numbers; dates as OLE day numbers
//   SHORT/LONG/BIT/COUNTER INTEGER

#include "common/recordset.h"

#include <QString>

namespace zelmar {

enum class ColumnKind { Code, Text, Integer, Real, DateTime, Blob, Other };

struct ColumnType {
    ColumnKind kind = ColumnKind::Other;
    int width = 0; // characters for Code and Text; 0 = no limit
};

ColumnType parseDeclaredType(const QString& declared);

// The declared type the table builder gives a column made from a recordset field.
QString declaredTypeForField(const FieldDef& field);

// A code written into a column of `width` characters: leading blanks removed, then padded on
// the left with blanks to the width. A longer value is returned as it is (the caller refuses it).
QString padCode(const QString& text, int width);

// The text of a code held in a recordset's binary field (UTF-16LE). Returns false for an odd
// number of bytes, which no code can be.
bool codeTextFromBytes(const QByteArray& bytes, QString* text);

} // namespace zelmar
