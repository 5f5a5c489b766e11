#pragma once

// The JSON form of a recordset (docs/recordset-json.md), in which recordset files are shown
// and hand-made: every value exactly, NULL distinct from empty text, a negative zero and a
// timestamp's nanoseconds included.

#include "common/recordset.h"

#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace zelmar {

// One value as JSON: null, a number, true/false or text, by the field's type.
QJsonValue recordsetJsonValue(const Recordset& rs, qsizetype row, int column, RowVersion version = RowVersion::Current);

// The whole recordset: code page, fields, live rows with their states, deleted rows.
QJsonObject recordsetToJson(const Recordset& rs);

// A row's state as the JSON form writes it: "unchanged", "changed" or "inserted".
QString rowStateName(RowState state);

// A recordset from that form, its pending changes as the form gives them; `codePage`, when
// given, overrides the form's own. Throws std::invalid_argument naming the row and field of a
// value that does not convert or fit, an unknown type or state, or a malformed form.
Recordset recordsetFromJson(const QJsonObject& root, std::optional<int> codePage = std::nullopt);

} // namespace zelmar
