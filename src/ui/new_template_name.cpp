/*
 * Asks for the code and name of a new template in a two-field value dialog, each field capped by
 * its maximum length, and checks them against the codes already held. Cancelling the dialog
 * returns nothing and shows no message. A refused entry shows its warning, through the given
 * prompter or else a modal one, and also returns nothing.
 */
#include "ui/new_template_name.h"

#include "common/message_prompter.h"
#include "ui/value_dialog.h"

#include <QPixmap>

namespace zelmar {

std::optional<NewTemplateName> GetNewMBName(const QStringList& heldCodes, QWidget* parent, MessagePrompter* prompter)
{
    const QString caption = QStringLiteral("新模板");
    std::vector<TKVInputValueRec> entries {
        TKVInputValueRec::text(QStringLiteral("模板代号:"), QString(), kMaxTemplateCodeLength),
        TKVInputValueRec::text(QStringLiteral("模板名称:"), QString(), kMaxTemplateNameLength),
    };
    if (!RunInputValues(caption, QStringLiteral("请输入新模板的代号与名称。"), entries, QPixmap(), 2100, parent))
        return std::nullopt;
    const NewTemplateNameCheck check
        = CheckNewTemplateName(heldCodes, entries[0].Value.toString(), entries[1].Value.toString());
    if (!check.accepted) {
        ModalMessagePrompter modal(parent);
        (prompter ? *prompter : static_cast<MessagePrompter&>(modal))
            .showMessage(caption, check.message, MessageIcon::Warning);
    }
    // accepted holds the name when the check passed and is empty otherwise, so it serves as both
    // the test above and the result.
    return check.accepted;
}

} // namespace zelmar
