#pragma once

// TExprEditForm "编辑表达式": a score expression, a condition expression or a new rank
// permutation, typed or put together by clicking buttons that insert field codes and
// operators. The buttons stand in two columns, 25 pixels high and 32 apart (device-independent
// pixels, which Qt scales with the screen). The dialog returns text only; the caller checks
// and stores it. Created for one call and freed afterwards.

#include "common/message_prompter.h"
#include "rules/template_dialogs.h"

#include <QDialog>

#include <memory>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace zelmar {

class TMainDM;
class TMBDataModule;

class TExprEditForm : public QDialog {
    Q_OBJECT
public:
    // `prompter` answers the rank permutation's warnings (the dialog's own message boxes when
    // null).
    TExprEditForm(
        TMainDM& main, const TMBDataModule& templates, QWidget* parent = nullptr, MessagePrompter* prompter = nullptr);
    ~TExprEditForm() override;

    bool ExecuteScoreExpr(QString& expr);
    bool ExecuteCondExpr(QString& expr);
    // On OK the permutation is checked: too long or an unknown code warns and returns false.
    bool ExecuteRankPerm(QString& rankPermCode);

    // Geometry of the item buttons, at 96 dots per inch.
    static constexpr int ButtonHeight = 25;
    static constexpr int ButtonYInc = 32;
    static constexpr int ButtonSplitWidth = 8;
    static constexpr int ButtonCaptionMargin = 16;

    QPlainTextEdit* editor() const { return m_edit; }
    QLabel* messageLabel() const { return m_message; }
    QLabel* textLabel() const { return m_textLabel; }
    const std::vector<QPushButton*>& itemButtons() const { return m_buttons; }
    // The text each item button inserts, in button order.
    const std::vector<ExprButton>& ExprItemList() const { return m_items; }
    QPushButton* okButton() const { return m_ok; }
    int helpContext() const { return m_helpContext; }

    // Prepares the dialog for a mode without showing it (the Execute calls do this first).
    void prepare(int mode);
    enum Mode { ScoreMode, CondMode, RankPermMode };

private:
    bool run(QString& text);
    void setButtons(std::vector<ExprButton> items);
    void layoutButtons();
    bool eventFilter(QObject* watched, QEvent* event) override;

    TMainDM& m_main;
    const TMBDataModule& m_templates;
    MessagePrompter* m_prompter;
    std::unique_ptr<MessagePrompter> m_ownPrompter;
    QLabel* m_message = nullptr;
    QLabel* m_textLabel = nullptr;
    QPlainTextEdit* m_edit = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_panel = nullptr;
    QPushButton* m_ok = nullptr;
    std::vector<ExprButton> m_items;
    std::vector<QPushButton*> m_buttons;
    int m_helpContext = 0;
};

} // namespace zelmar
