#pragma once

// A refusal of a template editor the user reads as the editor's text with the reason under it
// (the compiler's message with the position of the fault, or the engine's text).

#include "common/error.h"

namespace zelmar {

class TemplateEditError : public ZelmarError {
public:
    explicit TemplateEditError(const QString& text, const QString& detail = QString())
        : ZelmarError(detail.isEmpty() ? text : text + QStringLiteral("\n") + detail)
        , m_text(text)
        , m_detail(detail)
    {
    }
    QString text() const { return m_text; }
    QString detail() const { return m_detail; }
    // The text with the detail under it, for a message box or a console.
    QString fullText() const { return m_detail.isEmpty() ? m_text : m_text + QStringLiteral("\r\n\r\n") + m_detail; }

private:
    QString m_text, m_detail;
};

} // namespace zelmar
