#pragma once

// The code and name of a new parameter template (GetNewMBName's rules), for both kinds of
// template: a code is trimmed, not empty, at most 16 characters and differs from every held
// code even ignoring letter case (the code column compares that way, so a code differing only
// in case would name the same row); neither code nor name holds control characters, and the
// name fits its column. Values are always bound, so quotes are plain characters.

#include <QString>
#include <QStringList>

#include <optional>

namespace zelmar {

inline constexpr int kMaxTemplateCodeLength = 16;
inline constexpr int kMaxTemplateNameLength = 255;

struct NewTemplateName {
    QString code; // trimmed
    QString name;
};

// The accepted code and name, or the message the user is shown (caption "新模板", warning).
struct NewTemplateNameCheck {
    std::optional<NewTemplateName> accepted;
    QString message;
};
NewTemplateNameCheck CheckNewTemplateName(const QStringList& heldCodes, const QString& code, const QString& name);

} // namespace zelmar
