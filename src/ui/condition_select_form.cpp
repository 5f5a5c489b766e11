/*
 * A dialog that picks one condition kind from the templates' catalogue and its content: a checked
 * list of values for most kinds, or a table of minimum scores for kinds whose ColType is 'N'. Init
 * must run first: it builds the minimum rows that the table, the delegate and prepare all index.
 * Execute calls prepare to fill the kind list from the offered entries and preselect kindIndex,
 * runs the dialog, then collect reads the choice; the caller's values change only when all steps
 * succeed. Each minimum lives as a number under kValueRole with its text beside it, and every edit
 * goes through setMinimumText, which turns the text back into that number.
 */
#include "ui/condition_select_form.h"

#include "session/parameter_templates.h"
#include "session/session_state.h"
#include "ui/standard_buttons.h"
#include "ui/value_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

namespace zelmar {

namespace {

// Role under which each minimum cell keeps its numeric value; minimumAt reads it back and the
// cell's text shows it.
constexpr int kValueRole = Qt::UserRole;

// The "最低分" column: typed numbers for plain items, a drop-down of grades for graded
// subjects. What is kept goes through the form, which normalises it.
class MinimumDelegate : public QStyledItemDelegate {
public:
    // The delegate keeps a pointer to the form's rows, so it sees the rows that Init builds after
    // it is created.
    MinimumDelegate(TXZTJSelForm* form, const std::vector<MinimumRow>* rows, const TCodeTables* codes)
        : QStyledItemDelegate(form)
        , m_form(form)
        , m_rows(rows)
        , m_codes(codes)
    {
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const MinimumRow& row = (*m_rows)[size_t(index.row())];
        // A negative rankId marks a plain item, which gets the default editor; any other row gets
        // a drop-down of its grades.
        if (row.rankId < 0)
            return QStyledItemDelegate::createEditor(parent, option, index);
        auto* combo = new QComboBox(parent);
        // Each grade's text is shown, with its value kept as the item's data.
        for (const auto& [text, value] : GradeChoices(*m_codes, row.rankId))
            combo->addItem(text, value);
        return combo;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // The cell's text is looked up among the grades; when it is not found the first grade
            // is selected.
            const int at = combo->findText(index.data().toString());
            combo->setCurrentIndex(std::max(at, 0));
            return;
        }
        QStyledItemDelegate::setEditorData(editor, index);
    }
    // The model is not written here: the form converts the text and sets both the value and the
    // text.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        if (auto* combo = qobject_cast<QComboBox*>(editor))
            m_form->setMinimumText(index.row(), combo->currentText());
        else if (auto* line = qobject_cast<QLineEdit*>(editor))
            m_form->setMinimumText(index.row(), line->text());
    }

private:
    TXZTJSelForm* m_form;
    const std::vector<MinimumRow>* m_rows;
    const TCodeTables* m_codes;
};

} // namespace

TXZTJSelForm::TXZTJSelForm(TMainDM& main, const TMBDataModule& templates, QWidget* parent, MessagePrompter* prompter)
    : QDialog(parent)
    , m_main(main)
    , m_templates(templates)
    , m_prompter(prompter)
{
    setObjectName(QStringLiteral("XZTJSelForm"));
    if (!m_prompter) {
        // Without a prompter from the caller the form makes its own modal one and owns it.
        m_ownPrompter = std::make_unique<ModalMessagePrompter>(this);
        m_prompter = m_ownPrompter.get();
    }
    auto* layout = new QVBoxLayout(this);
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    auto* body = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    m_kindLabel = new QLabel(this);
    m_kinds = new QListWidget(this);
    m_kinds->setObjectName(QStringLiteral("KindList"));
    m_kindLabel->setBuddy(m_kinds);
    left->addWidget(m_kindLabel);
    left->addWidget(m_kinds, 1);
    body->addLayout(left, 2);

    m_pages = new QStackedWidget(this);
    m_valueGroup = new QGroupBox(m_pages);
    auto* valueLayout = new QGridLayout(m_valueGroup);
    m_valueLabel = new QLabel(m_valueGroup);
    m_values = new QListWidget(m_valueGroup);
    m_values->setObjectName(QStringLiteral("ValueList"));
    m_selectAll = new QPushButton(QStringLiteral("全部选定"), m_valueGroup);
    m_invert = new QPushButton(QStringLiteral("反向选择"), m_valueGroup);
    valueLayout->addWidget(m_valueLabel, 0, 0, 1, 2);
    valueLayout->addWidget(m_values, 1, 0, 1, 2);
    valueLayout->addWidget(m_selectAll, 2, 0);
    valueLayout->addWidget(m_invert, 2, 1);
    m_pages->addWidget(m_valueGroup);
    auto* minimumPage = new QWidget(m_pages);
    auto* minimumLayout = new QVBoxLayout(minimumPage);
    minimumLayout->setContentsMargins(0, 0, 0, 0);
    minimumLayout->addWidget(new QLabel(QStringLiteral("对部分成绩作如下最低分限制:"), minimumPage));
    m_minima = new QTableWidget(0, 2, minimumPage);
    m_minima->setObjectName(QStringLiteral("MinimumTable"));
    m_minima->setHorizontalHeaderLabels({ QStringLiteral("成绩项"), QStringLiteral("最低分") });
    m_minima->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_minima->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Interactive);
    m_minima->setColumnWidth(1, 96);
    m_minima->verticalHeader()->hide();
    m_minima->setSelectionMode(QAbstractItemView::SingleSelection);
    // Focusing a minimum starts editing it.
    m_minima->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked
        | QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed);
    // Only the minimum column gets the delegate; the name cells are made read-only in Init.
    m_minima->setItemDelegateForColumn(1, new MinimumDelegate(this, &m_rows, &m_main.Codes()));
    minimumLayout->addWidget(m_minima, 1);
    m_pages->addWidget(minimumPage);
    body->addWidget(m_pages, 3);
    layout->addLayout(body, 1);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    SetChineseButtonTexts(box);
    connect(box, &QDialogButtonBox::accepted, this, &TXZTJSelForm::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // m_helpContext is chosen in prepare according to the mode.
    connect(box, &QDialogButtonBox::helpRequested, this, [this] { ShowHelpContext(m_helpContext); });
    layout->addWidget(box);

    // Changing the current kind rebuilds the page on the right through showKind.
    connect(m_kinds, &QListWidget::currentRowChanged, this, [this](int row) { showKind(row); });
    connect(m_selectAll, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < m_values->count(); ++i)
            m_values->item(i)->setCheckState(Qt::Checked);
    });
    connect(m_invert, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < m_values->count(); ++i) {
            QListWidgetItem* item = m_values->item(i);
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
    });
    resize(640, 440);
}

TXZTJSelForm::~TXZTJSelForm()
{
    // An open minimum editor commits into the form; close it while the form is whole.
    m_minima->setCurrentIndex(QModelIndex());
}

void TXZTJSelForm::Init(const QStringList& cjzdList, const QStringList& cjzdNames, int courseStartIndex)
{
    m_cjzdList = cjzdList;
    m_courseStartIndex = courseStartIndex;
    // The table gets one row per minimum row, and each minimum starts at kNoMinimum.
    m_rows = MinimumRows(m_main.Codes(), cjzdNames, courseStartIndex);
    m_minima->setRowCount(int(m_rows.size()));
    for (int i = 0; i < int(m_rows.size()); ++i) {
        auto* name = new QTableWidgetItem(m_rows[size_t(i)].name);
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        m_minima->setItem(i, 0, name);
        m_minima->setItem(i, 1, new QTableWidgetItem);
        setMinimum(i, kNoMinimum);
    }
}

double TXZTJSelForm::minimumAt(int row) const
{
    const QTableWidgetItem* item = m_minima->item(row, 1);
    return item ? item->data(kValueRole).toDouble() : kNoMinimum;
}

void TXZTJSelForm::setMinimum(int row, double value)
{
    QTableWidgetItem* item = m_minima->item(row, 1);
    // Rows outside the minimum rows are ignored.
    if (!item || row < 0 || row >= int(m_rows.size()))
        return;
    item->setData(kValueRole, value);
    item->setText(MinimumText(m_main.Codes(), m_rows[size_t(row)], value));
}

void TXZTJSelForm::setMinimumText(int row, const QString& text)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    const MinimumRow& r = m_rows[size_t(row)];
    if (r.rankId < 0) {
        // A plain item takes its number from the typed text through ParseMinimum.
        setMinimum(row, ParseMinimum(text));
        return;
    }
    // A graded item takes the value of the grade whose text matches; with no match it gets
    // kNoMinimum, and with duplicate texts the last match wins.
    double value = kNoMinimum;
    for (const auto& [grade, gradeValue] : GradeChoices(m_main.Codes(), r.rankId)) {
        if (grade == text)
            value = gradeValue;
    }
    setMinimum(row, value);
}

bool TXZTJSelForm::prepare(bool restrictionMode, const std::vector<bool>& offered, const std::vector<double>& minima,
    const QString& selection, bool kindSelectable, int kindIndex)
{
    m_restriction = restrictionMode;
    const QString title = restrictionMode ? QStringLiteral("录取条件选择") : QStringLiteral("附加比较条件选择");
    setWindowTitle(title);
    m_message->setText(restrictionMode ? QStringLiteral("请选择限制哪种特征，以及其具体内容。")
                                       : QStringLiteral("请选择比较哪种特征，以及其具体内容。"));
    m_kindLabel->setText(
        restrictionMode ? QStringLiteral("对下列特征进行限制:") : QStringLiteral("对下列特征进行比较:"));
    m_valueLabel->setText(restrictionMode ? QStringLiteral("特征为下列选中项之一时才合格:")
                                          : QStringLiteral("特征为下列选中项之一时优先:"));
    m_helpContext = restrictionMode ? 2220 : 2230;

    const auto& catalogue = m_templates.ZYCSMB_TJDMRec();
    m_tjIds.clear();
    // m_tjIds maps each list row to its catalogue index, only for offered entries within both
    // vectors: offered {false, true, true} gives {1, 2}, so list row 0 is catalogue entry 1.
    for (size_t i = 0; i < catalogue.size() && i < offered.size(); ++i) {
        if (offered[i])
            m_tjIds.push_back(int(i));
    }
    // With nothing offered the user is told and the dialog is never shown.
    if (m_tjIds.empty()) {
        m_prompter->showMessage(title, QStringLiteral("已经没有其他条件可供选择了。"), MessageIcon::Information);
        return false;
    }
    // Signals are blocked during the refill so showKind is not called for each added row; it is
    // called once after the current row is set.
    const QSignalBlocker block(m_kinds);
    m_kinds->clear();
    int preselected = -1;
    for (size_t i = 0; i < m_tjIds.size(); ++i) {
        m_kinds->addItem(TMBDataModule::GetTJDescAndName(catalogue[size_t(m_tjIds[i])]));
        if (m_tjIds[i] == kindIndex)
            preselected = int(i);
    }
    m_kinds->setEnabled(kindSelectable);
    // A kindIndex that is not offered selects the first row and restores no content.
    m_kinds->setCurrentRow(std::max(preselected, 0));
    showKind(m_kinds->currentRow());
    if (preselected < 0)
        return true;
    // The present content of the preselected kind.
    const TZYCSMB_TJDMRec& rec = catalogue[size_t(kindIndex)];
    // showKind has just reset every minimum; the given minima are then copied by position, and
    // entries beyond the shorter of the two vectors are ignored.
    if (rec.ColType == QLatin1Char('N')) {
        for (int i = 0; i < int(m_rows.size()) && i < int(minima.size()); ++i)
            setMinimum(i, minima[size_t(i)]);
    } else {
        // SelectionChecks gives one flag for each value item, in list order.
        const std::vector<bool> checks = SelectionChecks(selection, m_values->count());
        for (int i = 0; i < m_values->count(); ++i)
            m_values->item(i)->setCheckState(checks[size_t(i)] ? Qt::Checked : Qt::Unchecked);
    }
    return true;
}

void TXZTJSelForm::showKind(int listRow)
{
    if (listRow < 0 || listRow >= int(m_tjIds.size()))
        return;
    const TZYCSMB_TJDMRec& rec = m_templates.ZYCSMB_TJDMRec()[size_t(m_tjIds[size_t(listRow)])];
    if (rec.ColType == QLatin1Char('N')) {
        // Choosing a minimum kind resets all minima, so minima typed under another kind are lost.
        for (int i = 0; i < int(m_rows.size()); ++i)
            setMinimum(i, kNoMinimum);
        m_pages->setCurrentIndex(1);
        return;
    }
    m_valueGroup->setTitle(rec.Desc + QStringLiteral("特征"));
    // The value list is rebuilt unchecked on every change of kind, so earlier checks are lost.
    m_values->clear();
    for (const ConditionValue& v : ConditionValues(m_main.Codes(), rec)) {
        auto* item = new QListWidgetItem(v.code + QLatin1Char(' ') + v.name, m_values);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    m_pages->setCurrentIndex(0);
}

bool TXZTJSelForm::collect(std::vector<double>& minima, QString& selection, int& kindIndex)
{
    const int listRow = m_kinds->currentRow();
    if (listRow < 0 || listRow >= int(m_tjIds.size()))
        return false;
    const int chosen = m_tjIds[size_t(listRow)];
    const TZYCSMB_TJDMRec& rec = m_templates.ZYCSMB_TJDMRec()[size_t(chosen)];
    if (rec.ColType == QLatin1Char('N')) {
        // Leaving the cell being edited commits it.
        m_minima->setCurrentIndex(QModelIndex());
        minima.assign(m_rows.size(), kNoMinimum);
        for (int i = 0; i < int(m_rows.size()); ++i)
            minima[size_t(i)] = minimumAt(i);
    } else {
        std::vector<bool> checks;
        for (int i = 0; i < m_values->count(); ++i)
            checks.push_back(m_values->item(i)->checkState() == Qt::Checked);
        // A value kind needs at least one checked item; with none the user is told and false keeps
        // the dialog open.
        if (std::find(checks.begin(), checks.end(), true) == checks.end()) {
            m_prompter->showMessage(
                windowTitle(), QStringLiteral("至少应选择一项，否则\r\n将没有考生符合条件！"), MessageIcon::Error);
            return false;
        }
        // For a value kind the minima are left as they were, and for a minimum kind the selection
        // is left as it was.
        selection = SelectionString(checks);
    }
    kindIndex = chosen;
    return true;
}

void TXZTJSelForm::accept()
{
    std::vector<double> minima;
    QString selection;
    int kind = -1;
    // The collected values are used only to decide whether to close; Execute collects again after
    // exec returns.
    if (collect(minima, selection, kind))
        QDialog::accept();
}

bool TXZTJSelForm::Execute(bool restrictionMode, const std::vector<bool>& offered, std::vector<double>& minima,
    QString& selection, bool kindSelectable, int& kindIndex)
{
    if (!prepare(restrictionMode, offered, minima, selection, kindSelectable, kindIndex))
        return false;
    if (exec() != QDialog::Accepted)
        return false;
    // collect works on copies, so a failure leaves the caller's minima, selection and kind
    // unchanged.
    std::vector<double> newMinima = minima;
    QString newSelection = selection;
    int newKind = kindIndex;
    if (!collect(newMinima, newSelection, newKind))
        return false;
    minima = std::move(newMinima);
    selection = newSelection;
    kindIndex = newKind;
    return true;
}

} // namespace zelmar
