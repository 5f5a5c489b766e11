/*
 * Checks a proposed template code and name against length limits, control characters and the held
 * codes, returning the first refusal or the accepted pair.
 */
#include "rules/template_names.h"

namespace zelmar {

namespace {

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        // Below 32, DEL and the Unicode control category, so tabs and line breaks are refused as
        // well.
        if (c.unicode() < 32 || c.unicode() == 127 || c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

NewTemplateNameCheck refused(const QString& message)
{
    NewTemplateNameCheck check;
    check.message = message;
    return check;
}

} // namespace

NewTemplateNameCheck CheckNewTemplateName(const QStringList& heldCodes, const QString& code, const QString& name)
{
    // Only the code is trimmed; the name is measured and kept as given, its length counted in
    // UTF-16 units by QString::size.
    const QString trimmed = code.trimmed();
    if (trimmed.isEmpty())
        return refused(QStringLiteral("模板号不能为空。"));
    if (trimmed.size() > kMaxTemplateCodeLength)
        return refused(QStringLiteral("模板号不能超过 %1 个字符。").arg(kMaxTemplateCodeLength));
    if (name.size() > kMaxTemplateNameLength)
        return refused(QStringLiteral("模板名称不能超过 %1 个字符。").arg(kMaxTemplateNameLength));
    if (hasControlCharacter(trimmed) || hasControlCharacter(name))
        return refused(QStringLiteral("模板号和模板名称中不能有控制字符。"));
    for (const QString& held : heldCodes) {
        if (held.trimmed().compare(trimmed, Qt::CaseInsensitive) == 0)
            return refused(QStringLiteral("模板号不能与已有模板重复。"));
    }
    NewTemplateNameCheck check;
    check.accepted = NewTemplateName { trimmed, name };
    return check;
}

} // namespace zelmar
