/*
 * A window for giving each value of a rank combination or permutation a weight or score.
 * RankScoreModel shows the selected code's rows from RankScoreValues, and only the score column
 * can be edited. TRankScoreValueForm lets one window exist at a time, fills the code list, and
 * sends every button through endEditing first so that a cell still being edited is written back
 * before the values are read. Switching codes, adding a permutation and closing all offer to save
 * unsaved edits first. Closing also recomputes the baselines and can reopen the track.
 */
#include "ui/rank_score_values_form.h"

#include "common/progress_reporter.h"
#include "session/session_state.h"
#include "ui/value_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

namespace zelmar {

namespace {

const QString kTitle = QStringLiteral("设置等级组合/排列对应的权重或分值");
// A guarded pointer, so it becomes null once the window is destroyed and Init builds a new one.
QPointer<TRankScoreValueForm> s_open;

} // namespace

RankScoreModel::RankScoreModel(RankScoreValues& values, QObject* parent)
    : QAbstractTableModel(parent)
    , m_values(values)
{
}

void RankScoreModel::reload()
{
    // The model keeps no copy of the values, so an empty reset is enough to make the view read
    // RankScoreValues again.
    beginResetModel();
    endResetModel();
}

int RankScoreModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_values.Rows().size());
}

int RankScoreModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant RankScoreModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const RankScoreRow& row = m_values.Rows()[size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return index.column() == 0 ? (row.caption.isEmpty() ? row.rank : row.caption) : rankScoreText(row.score);
    if (role == Qt::TextAlignmentRole && index.column() == 1)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return QVariant();
}

bool RankScoreModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only the score column takes edits, which matches flags().
    if (!index.isValid() || index.column() != 1 || role != Qt::EditRole)
        return false;
    // Text that is no whole number of at least 0 leaves the score blank.
    m_values.SetScore(index.row(), value.toString());
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags RankScoreModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 1)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant RankScoreModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return section == 0 ? QStringLiteral("等级组合/排列的取值") : QStringLiteral("权重或分值");
    return QAbstractTableModel::headerData(section, orientation, role);
}

// ---------------------------------------------------------------------------------------

TRankScoreValueForm* TRankScoreValueForm::Open()
{
    // Null when no window of this kind is open.
    return s_open.data();
}

TRankScoreValueForm* TRankScoreValueForm::Init(const RankScoreFormEnvironment& env)
{
    // An open window that bringBack accepts is returned instead of building a second one.
    if (bringBack(s_open))
        return s_open;
    auto values = std::make_unique<RankScoreValues>(*env.main);
    // Without any codes there is nothing to set, so no window is made and the caller gets null.
    if (values->Codes().isEmpty())
        return nullptr;
    auto* form = new TRankScoreValueForm(env, std::move(values));
    s_open = form;
    // The first code is selected before the window is shown, so the table starts filled.
    form->SelectCode(0);
    form->show();
    return form;
}

TRankScoreValueForm::TRankScoreValueForm(const RankScoreFormEnvironment& env, std::unique_ptr<RankScoreValues> values)
    : PlanRuleWindow(env.parent, QStringLiteral("RankScoreValueForm"), kTitle, env.prompter,
        QStringLiteral("先选择要设置的等级组合/排列，再设置其各项取值的权重或分值，最后保存。"))
    , m_env(env)
    , m_values(std::move(values))
{
    QVBoxLayout* layout = body();
    m_codes = new QComboBox(this);
    m_codes->setObjectName(QStringLiteral("CodeList"));
    layout->addWidget(m_codes);
    auto* middle = new QHBoxLayout;
    m_model = new RankScoreModel(*m_values, this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("ValueList"));
    m_table->setModel(m_model);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(0, 260);
    // Any trigger starts editing a score cell, so typing over a score needs no double click.
    m_table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    middle->addWidget(m_table, 1);
    auto* side = new QVBoxLayout;
    auto addButton = [this, side](const QString& caption, const QString& name) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        side->addWidget(b);
        return b;
    };
    QPushButton* restore = addButton(QStringLiteral("恢复修改前权重或分值"), QStringLiteral("RestoreButton"));
    QPushButton* clear = addButton(QStringLiteral("清除权重或分值"), QStringLiteral("ClearButton"));
    QPushButton* sort = addButton(QStringLiteral("按权重或分值排序"), QStringLiteral("SortButton"));
    QPushButton* perm = addButton(QStringLiteral("自定义新的等级排列..."), QStringLiteral("NewPermButton"));
    // Without a composeRankPerm callback the button stays disabled.
    perm->setEnabled(bool(env.composeRankPerm));
    side->addSpacing(12);
    auto* factorText = new QLabel(QStringLiteral("您还可以将现有权重或分值乘以一个倍数，作为新的分值:"), this);
    factorText->setWordWrap(true);
    side->addWidget(factorText);
    auto* factorRow = new QHBoxLayout;
    factorRow->addWidget(new QLabel(QStringLiteral("倍数:"), this));
    m_factor = new QSpinBox(this);
    m_factor->setObjectName(QStringLiteral("Factor"));
    // The factor is at least 1 and at most 1000.
    m_factor->setRange(1, 1000);
    m_factor->setValue(1);
    factorRow->addWidget(m_factor, 1);
    side->addLayout(factorRow);
    QPushButton* multiply = addButton(QStringLiteral("按上面的倍数计算新的分值"), QStringLiteral("MultiplyButton"));
    side->addStretch(1);
    middle->addLayout(side);
    layout->addLayout(middle, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto addBottom = [this, bottom](const QString& caption, const QString& name) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        bottom->addWidget(b);
        return b;
    };
    QPushButton* save = addBottom(QStringLiteral("保存"), QStringLiteral("SaveButton"));
    QPushButton* quit = addBottom(QStringLiteral("退出"), QStringLiteral("QuitButton"));
    QPushButton* help = addBottom(QStringLiteral("帮助"), QStringLiteral("HelpButton"));
    layout->addLayout(bottom);
    refillCodes();

    // m_filling keeps the list's own index changes, made while it is refilled or synced, from
    // selecting again.
    connect(m_codes, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_filling)
            SelectCode(index);
    });
    connect(restore, &QPushButton::clicked, this, [this] {
        endEditing();
        // The pending edit is written back first, so Restore also undoes it.
        if (m_prompter->confirm(
                windowTitle(), QStringLiteral("您确实需要恢复本次修改前的权重或分值吗?"), MessageIcon::Question)) {
            m_values->Restore();
            m_model->reload();
        }
    });
    connect(clear, &QPushButton::clicked, this, [this] {
        endEditing();
        if (m_prompter->confirm(
                windowTitle(), QStringLiteral("您确实需要清除当前的权重或分值吗?"), MessageIcon::Question)) {
            m_values->Clear();
            m_model->reload();
        }
    });
    connect(sort, &QPushButton::clicked, this, [this] {
        endEditing();
        m_values->SortByScore();
        m_model->reload();
    });
    connect(multiply, &QPushButton::clicked, this, [this] {
        endEditing();
        // Applies the spin box's factor to the current scores; SelectCode sets it back to 1.
        m_values->Multiply(m_factor->value());
        m_model->reload();
    });
    connect(perm, &QPushButton::clicked, this, [this] { NewPermutation(); });
    connect(save, &QPushButton::clicked, this, [this] { SaveScores(); });
    // Quitting goes through closeEvent, so the save prompt and baseline recompute also run.
    connect(quit, &QPushButton::clicked, this, &QWidget::close);
    connect(help, &QPushButton::clicked, this, [this] {
        if (m_env.showHelp)
            m_env.showHelp(kHelpContext);
    });
    resize(720, 520);
}

TRankScoreValueForm::~TRankScoreValueForm() = default;

QPushButton* TRankScoreValueForm::button(const QString& text) const
{
    // Looks up a button by its caption; the first match among the children is returned, or null.
    for (QPushButton* b : findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

void TRankScoreValueForm::refillCodes()
{
    // Refilling clears the list and sets its index again, and the flag keeps those changes from
    // calling SelectCode.
    m_filling = true;
    m_codes->clear();
    m_codes->addItems(m_values->Names());
    m_codes->setCurrentIndex(m_values->CurrentIndex());
    m_filling = false;
}

void TRankScoreValueForm::endEditing()
{
    // A cell being edited commits its text before anything reads the scores.
    if (QWidget* editor = m_table->focusWidget(); editor && editor != m_table)
        m_table->setFocus();
    // Clearing the current index leaves no cell current once the edit is written back.
    m_table->setCurrentIndex(QModelIndex());
}

void TRankScoreValueForm::askToSave()
{
    endEditing();
    // The prompt comes only when a code is selected and has unsaved edits; a No leaves the edits
    // unsaved.
    if (m_values->CurrentIndex() >= 0 && m_values->HasUnsavedEdits()
        && m_prompter->confirm(
            windowTitle(), QStringLiteral("您刚才作的修改还未保存，现在保存吗?"), MessageIcon::Question))
        SaveScores();
}

void TRankScoreValueForm::SelectCode(int index)
{
    // Unsaved edits of the old code are offered for saving before the selection moves.
    askToSave();
    try {
        m_values->Select(index);
    } catch (const std::exception& e) {
        m_prompter->showMessage(windowTitle(), errorText(e), MessageIcon::Error);
    }
    m_model->reload();
    m_factor->setValue(1);
    m_filling = true;
    // The list is set back to the values' own index, which may differ from the one clicked if
    // Select failed.
    m_codes->setCurrentIndex(m_values->CurrentIndex());
    m_filling = false;
}

void TRankScoreValueForm::SaveScores()
{
    endEditing();
    try {
        // A failed save is reported, and the table is reloaded in either case.
        m_values->Save();
    } catch (const std::exception& e) {
        m_prompter->showMessage(windowTitle(), errorText(e), MessageIcon::Error);
    }
    m_model->reload();
}

void TRankScoreValueForm::NewPermutation()
{
    if (!m_env.composeRankPerm)
        return;
    QString code;
    // The callback fills in the new code; false means no permutation was composed, and nothing
    // changes.
    if (!m_env.composeRankPerm(code))
        return;
    // The save prompt comes only after a permutation was composed, so cancelling composing never
    // asks.
    askToSave();
    try {
        m_values->AddPermutation(code);
    } catch (const RankScoreError& e) {
        m_prompter->showMessage(windowTitle(), e.message(), MessageIcon::Warning);
        return;
    } catch (const std::exception& e) {
        m_prompter->showMessage(windowTitle(), errorText(e), MessageIcon::Error);
        return;
    }
    // The code list is rebuilt so that it includes the new permutation.
    refillCodes();
    m_model->reload();
}

void TRankScoreValueForm::closeEvent(QCloseEvent* event)
{
    askToSave();
    // Deselecting comes after the save prompt, so no code stays selected in the closed window.
    m_values->Select(-1);
    m_model->reload();
    try {
        // With no progress reporter given, the baselines are recomputed with a silent one.
        m_values->RecomputeBaselines(m_env.progress ? *m_env.progress : silentProgress());
    } catch (const std::exception& e) {
        m_prompter->showMessage(windowTitle(), errorText(e), MessageIcon::Error);
    }
    // The track is reopened only when the values ask for it and a reopenTrack callback is set.
    if (m_values->ReloadTddNeeded && m_env.reopenTrack)
        m_env.reopenTrack();
    // The close is always accepted, even after a failure or a declined save.
    event->accept();
}

} // namespace zelmar
