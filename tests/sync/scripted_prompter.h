#pragma once

// A message prompter that records the messages and questions ("caption|text") and answers the
// questions from a script: yes once the script is used up.

#include "sync/task/ui_hooks.h"

#include <QStringList>

#include <deque>

namespace zelmar::testing {

struct ScriptedPrompter : MessagePrompter {
    QStringList messages; // "caption|text"
    QStringList questions; // "caption|text"
    std::deque<bool> answers; // next answers; yes when empty

    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        messages << caption + QLatin1Char('|') + text;
    }
    bool confirm(const QString& caption, const QString& text, MessageIcon) override
    {
        questions << caption + QLatin1Char('|') + text;
        if (answers.empty())
            return true;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
};

} // namespace zelmar::testing
