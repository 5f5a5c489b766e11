#pragma once

// A prompter that records what a window shows, for a test to compare: every message as
// "caption|text", or "caption|text|icon" (the icon's number) when the test asks for the
// icons; every confirmation is answered no.

#include "common/message_prompter.h"

#include <QStringList>

namespace zelmar::testing {

class MessageRecorder : public MessagePrompter {
public:
    enum class Icons { Left, Recorded };
    explicit MessageRecorder(Icons icons = Icons::Left)
        : m_icons(icons)
    {
    }
    void showMessage(const QString& caption, const QString& text, MessageIcon icon) override
    {
        QString line = caption + QLatin1Char('|') + text;
        if (m_icons == Icons::Recorded)
            line += QLatin1Char('|') + QString::number(int(icon));
        shown << line;
    }
    bool confirm(const QString&, const QString&, MessageIcon) override { return false; }

    QStringList shown;

private:
    Icons m_icons;
};

} // namespace zelmar::testing
