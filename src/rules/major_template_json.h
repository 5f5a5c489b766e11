#pragma once

// The JSON form of a major template, as `zelmarc template major show --json` prints it and
// `zelmarc template major save` reads it (docs/major-template-json.md). Reading applies the
// document to the editor's edited values as the window's controls would, checking every code
// against the catalogue, the code tables and the score items; a key left out keeps the value
// as loaded. Texts given for display ("description", "content") are ignored when read.

#include <QJsonObject>

namespace zelmar {

class MajorTemplateEditor;

// The edited values of the editor's current template, with its plan items.
QJsonObject majorTemplateToJson(const MajorTemplateEditor& editor);
// Applies a document to the edited values; throws MajorTemplateEditError naming the key at fault,
// with nothing applied.
void applyMajorTemplateJson(MajorTemplateEditor& editor, const QJsonObject& document);

} // namespace zelmar
