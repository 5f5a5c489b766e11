#pragma once

// The template dialogs as windows: the selection and extra-comparison dialogs made once, when
// an editor opens, and freed with it; the expression dialog made for each call. The template
// editors hold a TemplateDialogs reference, so their tests can answer with scripted values.
// DetailedModalPrompter shows a message with a detail under its text (an expression refused).

#include "common/detailed_message.h"
#include "rules/template_dialogs.h"
#include "ui/value_dialog.h"

#include <memory>

class QWidget;

namespace zelmar {

class TMainDM;
class TMBDataModule;
class TSetFJBJTJForm;
class TXZTJSelForm;

// Message boxes with a detail under the text (the compiler's reason), as the editors show them.
class DetailedModalPrompter : public ModalMessagePrompter, public DetailedMessages {
public:
    explicit DetailedModalPrompter(QWidget* parent = nullptr)
        : ModalMessagePrompter(parent)
        , m_parent(parent)
    {
    }
    void showDetailedMessage(
        const QString& caption, const QString& text, const QString& detail, MessageIcon icon) override;

private:
    QWidget* m_parent;
};

class TemplateDialogSet : public TemplateDialogs {
public:
    // `prompter` answers the dialogs' messages (their own message boxes when null).
    TemplateDialogSet(
        TMainDM& main, const TMBDataModule& templates, QWidget* parent, MessagePrompter* prompter = nullptr);
    ~TemplateDialogSet() override;

    void Init(const TemplateDialogLists& lists) override;
    bool ExecuteScoreExpr(QString& expr) override;
    bool ExecuteCondExpr(QString& expr) override;
    bool ExecuteRankPerm(QString& rankPermCode) override;
    bool SelectCondition(ConditionChoice& choice) override;
    bool SetExtraComparison(ExtraComparison& comparison) override;

    TXZTJSelForm& selectionForm() { return *m_selection; }
    TSetFJBJTJForm& comparisonForm() { return *m_comparison; }

private:
    TMainDM& m_main;
    const TMBDataModule& m_templates;
    QWidget* m_parent;
    MessagePrompter* m_prompter;
    std::unique_ptr<TXZTJSelForm> m_selection;
    std::unique_ptr<TSetFJBJTJForm> m_comparison;
};

} // namespace zelmar
