/*
 * Implements the window-backed template dialogs and a prompter that shows a detail under its
 * message. TemplateDialogSet builds the selection and extra-comparison forms once, in its
 * constructor, and keeps them for its lifetime, so Init must run before SelectCondition or
 * SetExtraComparison rely on the lists it hands them. Each expression, condition or
 * rank-permission call builds a fresh TExprEditForm on the stack, lets it edit the caller's string
 * and returns its answer. The prompter given at construction goes to the selection form and to
 * each expression form; the comparison form gets this set itself instead.
 */
#include "ui/template_dialog_set.h"

#include "ui/condition_select_form.h"
#include "ui/expr_edit_form.h"
#include "ui/extra_comparison_form.h"
#include "ui/standard_buttons.h"

#include <QMessageBox>

namespace zelmar {

void DetailedModalPrompter::showDetailedMessage(
    const QString& caption, const QString& text, const QString& detail, MessageIcon icon)
{
    // Any icon other than the three checked below shows as the information icon.
    QMessageBox::Icon boxIcon = QMessageBox::Information;
    if (icon == MessageIcon::Warning)
        boxIcon = QMessageBox::Warning;
    else if (icon == MessageIcon::Error)
        boxIcon = QMessageBox::Critical;
    else if (icon == MessageIcon::Question)
        boxIcon = QMessageBox::Question;
    // The box is modal with only an OK button; the detail goes into its informative text, shown
    // under the main text.
    QMessageBox box(boxIcon, caption, text, QMessageBox::Ok, m_parent);
    box.setInformativeText(detail);
    SetChineseButtonTexts(box);
    box.exec();
}

TemplateDialogSet::TemplateDialogSet(
    TMainDM& main, const TMBDataModule& templates, QWidget* parent, MessagePrompter* prompter)
    : m_main(main)
    , m_templates(templates)
    , m_parent(parent)
    , m_prompter(prompter)
    , m_selection(std::make_unique<TXZTJSelForm>(main, templates, parent, prompter))
    , m_comparison(std::make_unique<TSetFJBJTJForm>(main, templates, *this, parent))
{
}

TemplateDialogSet::~TemplateDialogSet() = default;

void TemplateDialogSet::Init(const TemplateDialogLists& lists)
{
    // Only the selection form takes courseStartIndex; the comparison form takes the
    // rank-permission codes and names as well.
    m_selection->Init(lists.cjzdList, lists.cjzdNames, lists.courseStartIndex);
    m_comparison->Init(lists.cjzdList, lists.cjzdNames, lists.rankPermCodes, lists.rankPermNames);
}

bool TemplateDialogSet::ExecuteScoreExpr(QString& expr)
{
    // A new form per call means no state carries over from one expression edit to the next.
    TExprEditForm form(m_main, m_templates, m_parent, m_prompter);
    return form.ExecuteScoreExpr(expr);
}

bool TemplateDialogSet::ExecuteCondExpr(QString& expr)
{
    TExprEditForm form(m_main, m_templates, m_parent, m_prompter);
    return form.ExecuteCondExpr(expr);
}

bool TemplateDialogSet::ExecuteRankPerm(QString& rankPermCode)
{
    TExprEditForm form(m_main, m_templates, m_parent, m_prompter);
    return form.ExecuteRankPerm(rankPermCode);
}

bool TemplateDialogSet::SelectCondition(ConditionChoice& choice)
{
    return m_selection->Execute(choice);
}

bool TemplateDialogSet::SetExtraComparison(ExtraComparison& comparison)
{
    return m_comparison->Execute(comparison);
}

} // namespace zelmar
