#pragma once

// "设置等级组合/排列对应的权重或分值" (TRankScoreValueForm): the scores of the grade
// combinations of one rank-permutation code at a time (rules/rank_score_values.h). Choosing
// another code, defining a new permutation or closing asks first whether unsaved edits are to
// be saved; closing recomputes every examinee's baseline score with progress and, when
// something was saved, has the open track reopened. Not modal, one at a time.

#include "common/message_prompter.h"
#include "rules/rank_score_values.h"
#include "ui/plan_rule_window.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QPushButton;
class QSpinBox;
class QTableView;

namespace zelmar {

class ProgressReporter;
class TMainDM;

// The combinations of the code shown: caption and score (editable).
class RankScoreModel : public QAbstractTableModel {
public:
    explicit RankScoreModel(RankScoreValues& values, QObject* parent = nullptr);
    void reload();
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    RankScoreValues& m_values;
};

struct RankScoreFormEnvironment {
    TMainDM* main = nullptr;
    MessagePrompter* prompter = nullptr; // default: message boxes
    ProgressReporter* progress = nullptr; // the recomputation at closing
    // Composes a new rank permutation (the expression dialog's ExecuteRankPerm); true on OK.
    std::function<bool(QString& code)> composeRankPerm;
    std::function<void()> reopenTrack; // after closing when something was saved
    std::function<void(int topic)> showHelp;
    QWidget* parent = nullptr;
};

class TRankScoreValueForm : public PlanRuleWindow {
public:
    static constexpr int kHelpContext = 12292;

    // Fills the code list and shows the window at the first code; nothing is shown when there
    // is no code. Opened again while shown, the window comes back to its normal size.
    static TRankScoreValueForm* Init(const RankScoreFormEnvironment& env);
    static TRankScoreValueForm* Open();
    ~TRankScoreValueForm() override;

    // Changes the code shown (-1: none), asking about unsaved edits first.
    void SelectCode(int index);
    void SaveScores(); // "保存"
    void NewPermutation(); // "自定义新的等级排列..."
    RankScoreValues& values() { return *m_values; }
    RankScoreModel* model() const { return m_model; }
    QComboBox* codeList() const { return m_codes; }
    QSpinBox* factor() const { return m_factor; }
    QTableView* table() const { return m_table; }
    QPushButton* button(const QString& text) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    TRankScoreValueForm(const RankScoreFormEnvironment& env, std::unique_ptr<RankScoreValues> values);
    void askToSave();
    void refillCodes();
    void endEditing();

    RankScoreFormEnvironment m_env;
    std::unique_ptr<RankScoreValues> m_values;
    RankScoreModel* m_model = nullptr;
    QComboBox* m_codes = nullptr;
    QTableView* m_table = nullptr;
    QSpinBox* m_factor = nullptr;
    bool m_filling = false;
};

} // namespace zelmar
