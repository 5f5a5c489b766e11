#pragma once

// GetNewMBName: asks the code and name of a new template ("新模板") in the value dialog and
// checks them by the rules of rules/template_names.h; a refused entry is told and gives no
// result. Used by both template editors.

#include "rules/template_names.h"

#include <optional>

class QWidget;

namespace zelmar {

class MessagePrompter;

// `heldCodes`: the codes of the templates of this kind (MBHList).
std::optional<NewTemplateName> GetNewMBName(
    const QStringList& heldCodes, QWidget* parent = nullptr, MessagePrompter* prompter = nullptr);

} // namespace zelmar
