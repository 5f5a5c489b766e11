#pragma once

// Cell texts of the examinee grid that depend on a field's value only (codes, flags, grades):
// shared by TrackLists::GetTddFieldStr and the sorting, which works such a text out once per
// distinct value instead of once per examinee.

#include "session/track_lists.h"

namespace zelmar {

class TCodeTables;

// The text of value `v` in a column of type A, C, D, K, N, R, S, T, X or Y. `number` is the
// value as a number ("N" columns with a grade type), `numberOk` false when it is none.
QString columnValueText(
    const TCodeTables& codes, const TKVColumnRec& column, const QString& v, bool isNull, double number, bool numberOk);

// True for the column types whose text depends on the field's value alone.
bool valueOnlyType(QChar type);

} // namespace zelmar
