#pragma once

// The frame of the non-modal windows of the action window that set rules over the plan's
// majors (the physical-restriction classes, the grade-combination scores): a top-level window
// deleted when closed, one at a time (opened again, the one shown comes back to its normal
// size and to the front), reporting through the caller's message prompter or message boxes of
// its own, with its explanation on top of the body.

#include "common/message_prompter.h"

#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace zelmar {

class PlanRuleWindow : public QWidget {
public:
    ~PlanRuleWindow() override;

protected:
    PlanRuleWindow(QWidget* parent, const QString& objectName, const QString& title, MessagePrompter* prompter,
        const QString& explanation);

    // Brings `open` back to its normal size and to the front; false when there is none.
    static bool bringBack(QWidget* open);
    // The body under the explanation.
    QVBoxLayout* body() const { return m_body; }

    MessagePrompter* m_prompter = nullptr;

private:
    std::unique_ptr<MessagePrompter> m_ownPrompter;
    QVBoxLayout* m_body = nullptr;
};

} // namespace zelmar
