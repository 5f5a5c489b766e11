/*
 * Builds the frame shared by the plan-rule windows: a top-level window deleted on close, with a
 * vertical body led by a wrapping explanation label. bringBack restores and raises a window that
 * is already open.
 */
#include "ui/plan_rule_window.h"

#include "ui/value_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zelmar {

PlanRuleWindow::PlanRuleWindow(QWidget* parent, const QString& objectName, const QString& title,
    MessagePrompter* prompter, const QString& explanation)
    : QWidget(parent, Qt::Window)
    , m_prompter(prompter)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(objectName);
    setWindowTitle(title);
    if (!m_prompter) {
        // Without a caller's prompter the window owns one, which m_ownPrompter frees with the
        // window.
        m_ownPrompter = std::make_unique<ModalMessagePrompter>(this);
        m_prompter = m_ownPrompter.get();
    }
    m_body = new QVBoxLayout(this);
    auto* text = new QLabel(explanation, this);
    text->setWordWrap(true);
    m_body->addWidget(text);
}

PlanRuleWindow::~PlanRuleWindow() = default;

bool PlanRuleWindow::bringBack(QWidget* open)
{
    if (!open)
        return false;
    open->showNormal();
    open->raise();
    open->activateWindow();
    return true;
}

} // namespace zelmar
