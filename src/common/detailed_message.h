#pragma once

// A message with a detail under its text: the reason and position an expression was refused
// for, under the text the user knows ("基准成绩表达式有错！"). A prompter that can show the
// detail apart (a message box's smaller second text) also implements DetailedMessages; any
// other prompter gets the detail as a paragraph of the message.

#include "common/message_prompter.h"

namespace zelmar {

class DetailedMessages {
public:
    virtual ~DetailedMessages() = default;
    virtual void showDetailedMessage(
        const QString& caption, const QString& text, const QString& detail, MessageIcon icon)
        = 0;
};

inline void showMessageWithDetail(
    MessagePrompter& prompter, const QString& caption, const QString& text, const QString& detail, MessageIcon icon)
{
    if (auto* detailed = dynamic_cast<DetailedMessages*>(&prompter))
        detailed->showDetailedMessage(caption, text, detail, icon);
    else
        prompter.showMessage(caption, detail.isEmpty() ? text : text + QStringLiteral("\r\n\r\n") + detail, icon);
}

} // namespace zelmar
