#pragma once

// TXZTJSelForm: one condition kind of the catalogue and its content, for an admission
// condition of a major template (restriction mode, "录取条件选择") or the feature of an extra
// comparison (comparison mode, "附加比较条件选择"). A code kind offers its code table's values
// to check; the minimum-score kind a list of score items with their minima, graded subjects
// in rank mode choosing a grade from a drop-down. Created when an editor opens, Init once,
// Execute per condition; it writes nothing to the database.

#include "common/message_prompter.h"
#include "rules/template_dialogs.h"

#include <QDialog>

#include <memory>
#include <vector>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace zelmar {

class TMainDM;
class TMBDataModule;

class TXZTJSelForm : public QDialog {
    Q_OBJECT
public:
    TXZTJSelForm(
        TMainDM& main, const TMBDataModule& templates, QWidget* parent = nullptr, MessagePrompter* prompter = nullptr);
    ~TXZTJSelForm() override;

    // Fills the minimum-score list with one row per score item.
    void Init(const QStringList& cjzdList, const QStringList& cjzdNames, int courseStartIndex);
    // Chooses one kind and its content; true on OK. `minima` and `selection` change only on OK.
    bool Execute(bool restrictionMode, const std::vector<bool>& offered, std::vector<double>& minima,
        QString& selection, bool kindSelectable, int& kindIndex);
    bool Execute(ConditionChoice& choice)
    {
        return Execute(choice.restrictionMode, choice.offered, choice.minima, choice.selection, choice.kindSelectable,
            choice.kindIndex);
    }

    // Prepares the dialog as Execute does, without showing it; false when nothing is offered
    // (after the message).
    bool prepare(bool restrictionMode, const std::vector<bool>& offered, const std::vector<double>& minima,
        const QString& selection, bool kindSelectable, int kindIndex);
    // What OK returns, or false when OK must keep the dialog open (after the message).
    bool collect(std::vector<double>& minima, QString& selection, int& kindIndex);

    QListWidget* kindList() const { return m_kinds; }
    QListWidget* valueList() const { return m_values; }
    QGroupBox* valueGroup() const { return m_valueGroup; }
    QTableWidget* minimumTable() const { return m_minima; }
    QLabel* messageLabel() const { return m_message; }
    QLabel* kindLabel() const { return m_kindLabel; }
    QPushButton* selectAllButton() const { return m_selectAll; }
    QPushButton* invertButton() const { return m_invert; }
    int helpContext() const { return m_helpContext; }
    // The catalogue indexes offered in this call, in catalogue order (TJIdArray).
    const std::vector<int>& TJIdArray() const { return m_tjIds; }
    // The minimum a row holds now (kNoMinimum for none).
    double minimumAt(int row) const;
    // Sets a row's minimum as the editor would after typing `text` (plain rows) or choosing it
    // from the drop-down (graded rows).
    void setMinimumText(int row, const QString& text);

    void accept() override;

private:
    void showKind(int listRow);
    void setMinimum(int row, double value);

    TMainDM& m_main;
    const TMBDataModule& m_templates;
    MessagePrompter* m_prompter;
    std::unique_ptr<MessagePrompter> m_ownPrompter;
    QStringList m_cjzdList;
    int m_courseStartIndex = 0;
    std::vector<MinimumRow> m_rows;
    std::vector<int> m_tjIds;
    bool m_restriction = true;
    int m_helpContext = 0;

    QLabel* m_message = nullptr;
    QLabel* m_kindLabel = nullptr;
    QListWidget* m_kinds = nullptr;
    QStackedWidget* m_pages = nullptr;
    QGroupBox* m_valueGroup = nullptr;
    QLabel* m_valueLabel = nullptr;
    QListWidget* m_values = nullptr;
    QPushButton* m_selectAll = nullptr;
    QPushButton* m_invert = nullptr;
    QTableWidget* m_minima = nullptr;
};

} // namespace zelmar
