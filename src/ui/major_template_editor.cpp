/*
 * Edits major parameter templates: the comparison rule, masked rank limits, admission conditions
 * and the plan items a template applies to. MajorTemplateEditor holds the data and does the
 * loading and storing; this form only shows it and passes edits back. The m_filling flag stops the
 * widget signals from writing back while showTemplate fills the widgets. Template commands run the
 * editor call inside try/catch, show any std::exception and refresh the form from the editor.
 * ConnectMajorTemplateEditor runs the form modally from an admin action and afterwards reloads the
 * current track data when asked to.
 */
#include "ui/major_template_editor.h"

#include "rules/action_enabling.h"
#include "session/parameter_templates.h"
#include "session/session_state.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zelmar {

namespace {

// The window title passed to the frame. It is also used as the caption of the comparison warning.
const QString kTitle = QStringLiteral("专业参数模板编辑器");

} // namespace

// The model keeps only a reference to the editor and reads every value through it. The editor must
// therefore stay alive for as long as the model is used.
MajorPlanItemModel::MajorPlanItemModel(MajorTemplateEditor& editor, QObject* parent)
    : QAbstractTableModel(parent)
    , m_editor(editor)
{
}

// The model stores no rows of its own. An empty reset is enough to make the views ask again after
// the editor's plan items change.
void MajorPlanItemModel::reload()
{
    beginResetModel();
    endResetModel();
}

int MajorPlanItemModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: child indexes have no rows or columns.
    return parent.isValid() ? 0 : int(m_editor.PlanItems().size());
}

int MajorPlanItemModel::columnCount(const QModelIndex& parent) const
{
    // Six columns, matching the six headers below.
    return parent.isValid() ? 0 : 6;
}

QVariant MajorPlanItemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const MajorPlanItem& item = m_editor.PlanItems()[size_t(index.row())];
    // The display text of every column comes from the editor.
    if (role == Qt::DisplayRole)
        return m_editor.PlanItemCaption(item, index.column());
    // Only column 0 carries a check box.
    if (role == Qt::CheckStateRole && index.column() == 0)
        return item.checked ? Qt::Checked : Qt::Unchecked;
    return QVariant();
}

bool MajorPlanItemModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole)
        return false;
    // The editor may refuse the change. In that case no change signal is sent and the check box
    // keeps its old state.
    if (!m_editor.SetPlanItemChecked(index.row(), value.toInt() == Qt::Checked))
        return false;
    emit dataChanged(index, index, { Qt::CheckStateRole });
    return true;
}

Qt::ItemFlags MajorPlanItemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The default template's own majors cannot leave it while it is current.
    if (m_editor.PlanItemLocked(index.row()))
        return Qt::ItemIsSelectable | (index.column() == 0 ? Qt::ItemIsUserCheckable : Qt::NoItemFlags);
    // Only unlocked rows get ItemIsEnabled. A locked row still shows its check box, but the check
    // box is disabled, so the user cannot toggle it.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant MajorPlanItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const kHeaders[] = { "批次", "科类", "计划性质", "投档单位", "专业", "以前使用的模板" };
    // Sections outside 0 to 5, and every other role and orientation, fall back to the base class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 6)
        return QString::fromUtf8(kHeaders[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// ---------------------------------------------------------------------------------------

TZYCSMBEditForm::TZYCSMBEditForm(
    TMainDM& main, TMBDataModule& templates, QWidget* parent, MessagePrompter* prompter, TemplateDialogs* dialogs)
    : TemplateEditorFrame(kTitle, kHelpContext, parent, prompter)
    , m_main(main)
    , m_templates(templates)
    , m_editor(std::make_unique<MajorTemplateEditor>(main, templates))
{
    setObjectName(QStringLiteral("ZYCSMBEditForm"));
    // Dialogs supplied by the caller are used but not owned. Otherwise the form creates its own
    // set, owned through m_ownDialogs.
    if (dialogs) {
        m_dialogs = dialogs;
    } else {
        m_ownDialogs = std::make_unique<TemplateDialogSet>(main, templates, this, &this->prompter());
        m_dialogs = m_ownDialogs.get();
    }
    // The score item and rank lists are given to the dialogs once, here, so they must be complete
    // when the form is built.
    TemplateDialogLists lists;
    lists.cjzdList = m_editor->FullCJZDList();
    lists.cjzdNames = m_editor->FullCJZDMCList();
    lists.courseStartIndex = m_editor->CourseStartIndex();
    lists.rankPermCodes = m_editor->RankPermCodeList();
    lists.rankPermNames = m_editor->RankPermNameList();
    m_dialogs->Init(lists);

    // From top to bottom: the frame, then the comparison and masked ranks side by side in a 3:2
    // ratio, then conditions and plan items in a 2:3 ratio.
    auto* layout = new QVBoxLayout(this);
    buildFrame(layout);
    auto* top = new QHBoxLayout;
    top->addWidget(buildComparison(), 3);
    top->addWidget(buildMaskedRanks(), 2);
    layout->addLayout(top);
    layout->addWidget(buildConditions(), 2);
    layout->addWidget(buildPlanItems(), 3);
    // The masked ranks group exists in every mode but is shown only in rank mode.
    m_maskedGroup->setVisible(m_editor->RankMode());
    // Must come after all build steps, because it fills every widget they create.
    showTemplate();
    resize(900, 680);
}

TZYCSMBEditForm::~TZYCSMBEditForm() = default;

QWidget* TZYCSMBEditForm::buildComparison()
{
    auto* group = new QGroupBox(QStringLiteral("等效基准成绩相同时的附加比较条件"), this);
    auto* row = new QHBoxLayout(group);
    m_comparison = new QLineEdit(group);
    m_comparison->setObjectName(QStringLiteral("ComparisonText"));
    // Read-only: the comparison changes only through the dialog, which keeps the stored kind,
    // position and text consistent.
    m_comparison->setReadOnly(true);
    auto* button = new QPushButton(QStringLiteral("…"), group);
    button->setObjectName(QStringLiteral("ComparisonButton"));
    button->setFixedWidth(32);
    row->addWidget(m_comparison, 1);
    row->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this] { EditComparison(); });
    return group;
}

QWidget* TZYCSMBEditForm::buildMaskedRanks()
{
    m_maskedGroup = new QGroupBox(QStringLiteral("忽略选中项对应的科目限制"), this);
    auto* box = new QVBoxLayout(m_maskedGroup);
    m_masked = new QListWidget(m_maskedGroup);
    m_masked->setObjectName(QStringLiteral("MaskedRanks"));
    // Items are added in the order of MaskableRankCaptions. The handler below relies on a row
    // number being the same position in MaskedRanks.
    for (const QString& caption : m_editor->MaskableRankCaptions()) {
        auto* item = new QListWidgetItem(caption, m_masked);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    m_masked->setMaximumHeight(90);
    box->addWidget(m_masked);
    // itemChanged also fires when showTemplate sets check states from code. m_filling stops those
    // from writing back. Rows beyond the end of MaskedRanks are ignored.
    connect(m_masked, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (m_filling)
            return;
        const int row = m_masked->row(item);
        auto& masked = m_editor->Current().MaskedRanks;
        if (row >= 0 && row < int(masked.size()))
            masked[size_t(row)] = item->checkState() == Qt::Checked;
    });
    return m_maskedGroup;
}

QWidget* TZYCSMBEditForm::buildConditions()
{
    auto* group = new QGroupBox(QStringLiteral("录取条件"), this);
    auto* grid = new QGridLayout(group);
    m_conditions = new QTreeWidget(group);
    m_conditions->setObjectName(QStringLiteral("ConditionList"));
    m_conditions->setRootIsDecorated(false);
    m_conditions->setHeaderLabels({ QStringLiteral("条件类型"), QStringLiteral("条件内容") });
    m_conditions->setColumnWidth(0, 220);
    // The condition list spans rows 0 to 3 beside the buttons. Row 3 takes the extra height, so
    // the buttons stay at the top.
    grid->addWidget(m_conditions, 0, 0, 4, 1);
    auto* add = new QPushButton(QStringLiteral("添加..."), group);
    add->setObjectName(QStringLiteral("AddCondition"));
    m_modify = new QPushButton(QStringLiteral("修改..."), group);
    m_modify->setObjectName(QStringLiteral("ModifyCondition"));
    m_delete = new QPushButton(QStringLiteral("删除"), group);
    m_delete->setObjectName(QStringLiteral("DeleteCondition"));
    grid->addWidget(add, 0, 1);
    grid->addWidget(m_modify, 1, 1);
    grid->addWidget(m_delete, 2, 1);
    auto* freeRow = new QHBoxLayout;
    freeRow->addWidget(new QLabel(QStringLiteral("其他条件:"), group));
    m_free = new QLineEdit(group);
    m_free->setObjectName(QStringLiteral("FreeCondition"));
    freeRow->addWidget(m_free, 1);
    auto* freeButton = new QPushButton(QStringLiteral("…"), group);
    freeButton->setObjectName(QStringLiteral("FreeConditionButton"));
    freeButton->setFixedWidth(32);
    freeRow->addWidget(freeButton);
    grid->addLayout(freeRow, 4, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(3, 1);
    connect(add, &QPushButton::clicked, this, [this] { AddCondition(); });
    connect(m_modify, &QPushButton::clicked, this, [this] { ModifyCondition(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { DeleteCondition(); });
    connect(m_conditions, &QTreeWidget::itemDoubleClicked, this, [this] { ModifyCondition(); });
    // Modify and delete are enabled only while a condition is selected.
    connect(m_conditions, &QTreeWidget::itemSelectionChanged, this, [this] { enableConditionButtons(); });
    connect(freeButton, &QPushButton::clicked, this, [this] { EditFreeCondition(); });
    // Typed text goes into the current template right away, with no separate apply step.
    connect(m_free, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_filling)
            m_editor->Current().QTXZStr = text;
    });
    return group;
}

QWidget* TZYCSMBEditForm::buildPlanItems()
{
    auto* group = new QGroupBox(QStringLiteral("应用于下列选中的专业"), this);
    auto* box = new QVBoxLayout(group);
    m_itemModel = new MajorPlanItemModel(*m_editor, this);
    m_items = new QTableView(group);
    m_items->setObjectName(QStringLiteral("PlanItems"));
    m_items->setModel(m_itemModel);
    m_items->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_items->verticalHeader()->hide();
    // Row height is the font height plus 6 pixels, so it follows the font.
    m_items->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_items->horizontalHeader()->setStretchLastSection(true);
    m_items->setColumnWidth(0, 120);
    m_items->setColumnWidth(1, 80);
    m_items->setColumnWidth(2, 80);
    m_items->setColumnWidth(3, 180);
    m_items->setColumnWidth(4, 180);
    box->addWidget(m_items);
    return group;
}

// One menu entry per stored template. The current one is captioned "(code)name".
void TZYCSMBEditForm::rebuildTemplateMenu()
{
    std::vector<TemplateMenu::Entry> entries;
    for (const MajorTemplateEntry& t : m_editor->Templates())
        entries.push_back({ t.MBH, templateCaption(t.MBH, t.MBMC) });
    showTemplates(entries, QStringLiteral("(%1)%2").arg(m_editor->CurrentMBH(), m_editor->CurrentMBMC()));
}

// Sets m_filling while the widgets are filled, so setText and setCheckState do not write the
// template's own values back into it. The flag is cleared before showConditions, which touches
// neither handler.
void TZYCSMBEditForm::showTemplate()
{
    m_filling = true;
    rebuildTemplateMenu();
    m_comparison->setText(m_editor->ComparisonDescription(m_editor->Current()));
    m_free->setText(m_editor->Current().QTXZStr);
    const auto& masked = m_editor->Current().MaskedRanks;
    // Stops at the shorter of the list and MaskedRanks, so a size mismatch leaves the extra rows
    // unchanged.
    for (int i = 0; i < m_masked->count() && i < int(masked.size()); ++i)
        m_masked->item(i)->setCheckState(masked[size_t(i)] ? Qt::Checked : Qt::Unchecked);
    m_itemModel->reload();
    m_filling = false;
    showConditions();
}

void TZYCSMBEditForm::showConditions()
{
    m_conditions->clear();
    // Each row stores its catalogue id in UserRole, and selectedCondition reads the id back from
    // there.
    for (int id : m_editor->ConditionRows()) {
        auto* row = new QTreeWidgetItem(m_conditions);
        row->setText(0, TMBDataModule::GetTJDescAndName(m_editor->Catalogue()[size_t(id)]));
        row->setText(1, m_editor->ConditionContent(id));
        row->setData(0, Qt::UserRole, id);
    }
    enableConditionButtons();
}

void TZYCSMBEditForm::enableConditionButtons()
{
    const bool selected = !m_conditions->selectedItems().isEmpty();
    m_modify->setEnabled(selected);
    m_delete->setEnabled(selected);
}

int TZYCSMBEditForm::selectedCondition() const
{
    const QList<QTreeWidgetItem*> selected = m_conditions->selectedItems();
    // Only the first selected row counts. Returns -1 when nothing is selected.
    return selected.isEmpty() ? -1 : selected.first()->data(0, Qt::UserRole).toInt();
}

void TZYCSMBEditForm::EditComparison()
{
    MajorTemplateValues& v = m_editor->Current();
    // The dialogs hold every score item; a kind-1 comparison is kept as a position among the
    // items without grades, so the two are matched by code.
    const QStringList& full = m_editor->FullCJZDList();
    const QStringList& digital = m_editor->DigitalCJZDList();
    ExtraComparison c;
    c.kind = v.FJBJTJZt;
    // Example: with full items [A, B, C] and items without grades [A, C], a stored position of 1
    // (C) is shown to the dialog as full position 2.
    c.position = v.FJBJTJZt == 1 ? int(full.indexOf(digital.value(v.FJBJZDId))) : v.FJBJZDId;
    c.text = v.FJBJTJStr;
    if (!m_dialogs->SetExtraComparison(c))
        return;
    // A kind-1 choice that is not among the items without grades is refused with a warning, and
    // the template is left unchanged.
    if (c.kind == 1) {
        c.position = int(digital.indexOf(full.value(c.position)));
        if (c.position < 0) {
            prompter().showMessage(
                windowTitle(), QStringLiteral("带等级的科目成绩不能作为附加比较条件。"), MessageIcon::Warning);
            return;
        }
    }
    // Kind 0 clears the position to -1. Kinds 2 and 4 keep the text trimmed, kind 3 keeps it
    // exactly as entered, and every other kind clears it.
    v.FJBJTJZt = c.kind;
    v.FJBJZDId = c.kind == 0 ? -1 : c.position;
    v.FJBJTJStr = (c.kind == 2 || c.kind == 4) ? c.text.trimmed() : c.kind == 3 ? c.text : QString();
    m_comparison->setText(m_editor->ComparisonDescription(v));
}

void TZYCSMBEditForm::AddCondition()
{
    ConditionChoice choice;
    choice.restrictionMode = true;
    // Offers the condition kinds the editor allows. Every score item starts with no minimum, and
    // the kind is chosen in the dialog.
    choice.offered = m_editor->OfferedForAdd();
    choice.minima.assign(size_t(m_editor->FullCJZDList().size()), kNoMinimum);
    choice.kindSelectable = true;
    choice.kindIndex = -1;
    if (!m_dialogs->SelectCondition(choice))
        return;
    try {
        // A catalogue entry of column type 'N' is the minimum score condition and takes the whole
        // minima vector. Any other type stores the selection string for that kind.
        if (m_editor->Catalogue()[size_t(choice.kindIndex)].ColType == QLatin1Char('N'))
            m_editor->SetMinimumCondition(choice.minima);
        else
            m_editor->SetCodeCondition(choice.kindIndex, choice.selection);
    } catch (const std::exception& e) {
        // Errors are shown, but the list is refreshed anyway, so it reflects whatever the editor
        // now holds.
        showError(QStringLiteral("添加"), e);
    }
    showConditions();
}

void TZYCSMBEditForm::ModifyCondition()
{
    const int id = selectedCondition();
    if (id < 0)
        return;
    // Only the selected kind is offered, and it cannot be changed. The dialog starts from the
    // current minima or the current code selection.
    const bool minimum = m_editor->Catalogue()[size_t(id)].ColType == QLatin1Char('N');
    ConditionChoice choice;
    choice.restrictionMode = true;
    choice.offered.assign(m_editor->Catalogue().size(), false);
    choice.offered[size_t(id)] = true;
    choice.minima = m_editor->Current().ZDFXZ;
    choice.selection = minimum ? QString() : m_editor->Current().XZStr[size_t(id)];
    choice.kindSelectable = false;
    choice.kindIndex = id;
    if (!m_dialogs->SelectCondition(choice))
        return;
    try {
        if (minimum)
            m_editor->SetMinimumCondition(choice.minima);
        else
            m_editor->SetCodeCondition(id, choice.selection);
    } catch (const std::exception& e) {
        // As when adding, the list is refreshed whether or not the change went through.
        showError(QStringLiteral("修改"), e);
    }
    showConditions();
}

void TZYCSMBEditForm::DeleteCondition()
{
    const int id = selectedCondition();
    if (id < 0)
        return;
    const QString name = TMBDataModule::GetTJDescAndName(m_editor->Catalogue()[size_t(id)]);
    // The question names the condition, and nothing is removed unless the user confirms.
    if (!prompter().confirm(
            QStringLiteral("删除"), QStringLiteral("你确实要删除 %1 限制条件吗?").arg(name), MessageIcon::Question))
        return;
    m_editor->RemoveCondition(id);
    showConditions();
}

void TZYCSMBEditForm::EditFreeCondition()
{
    QString text = m_free->text();
    // The dialog edits a copy. Accepted text is simplified and put into the line edit, whose
    // textChanged handler stores it in the template.
    if (m_dialogs->ExecuteCondExpr(text))
        m_free->setText(text.simplified());
}

bool TZYCSMBEditForm::SaveTemplate()
{
    try {
        // After a successful save, showTemplate refreshes every widget and the menu from the
        // editor.
        m_editor->Save();
    } catch (const std::exception& e) {
        // Nothing was stored: the edits stay on screen.
        showError(QStringLiteral("保存"), e);
        return false;
    }
    showTemplate();
    return true;
}

bool TZYCSMBEditForm::OpenTemplate(const QString& mbh)
{
    // Choosing the current template again, compared without regard to case, does nothing and
    // returns false.
    if (mbh.compare(m_editor->CurrentMBH(), Qt::CaseInsensitive) == 0)
        return false;
    // When saveStep(true) returns false, nothing is loaded and the form is left unchanged.
    if (!saveStep(true))
        return false;
    try {
        m_editor->Load(mbh);
    } catch (const std::exception& e) {
        showError(QStringLiteral("打开"), e);
        return false;
    }
    showTemplate();
    return true;
}

void TZYCSMBEditForm::NewTemplate()
{
    if (!saveStep(true))
        return;
    // The codes already in use are passed to the name dialog.
    QStringList held;
    for (const MajorTemplateEntry& t : m_editor->Templates())
        held << t.MBH;
    const std::optional<NewTemplateName> name = askNewName(held);
    if (!name)
        return;
    try {
        m_editor->NewTemplate(name->code, name->name);
    } catch (const std::exception& e) {
        showError(QStringLiteral("新建"), e);
        return;
    }
    showTemplate();
}

void TZYCSMBEditForm::CopyTemplate()
{
    // Unlike NewTemplate, copying goes through no save step first.
    QStringList held;
    for (const MajorTemplateEntry& t : m_editor->Templates())
        held << t.MBH;
    const std::optional<NewTemplateName> name = askNewName(held);
    if (!name)
        return;
    try {
        m_editor->CopyTemplate(name->code, name->name);
    } catch (const std::exception& e) {
        showError(QStringLiteral("复制"), e);
        return;
    }
    // The current template and its pending edits stay; only the menu grows.
    rebuildTemplateMenu();
}

void TZYCSMBEditForm::DeleteTemplate()
{
    // The default template can never be deleted. A message is shown and the template stays as it
    // is.
    if (m_editor->IsDefaultMB()) {
        prompter().showMessage(QStringLiteral("删除"), QStringLiteral("警告！不能删除缺省模板！"), MessageIcon::Error);
        return;
    }
    if (!prompter().confirm(QStringLiteral("删除"), QStringLiteral("确实要删除这个模板吗？"), MessageIcon::Question))
        return;
    try {
        m_editor->DeleteCurrent();
    } catch (const std::exception& e) {
        showError(QStringLiteral("删除"), e);
        return;
    }
    showTemplate();
}

// Runs modally. The editor's reload flag is copied out only after the dialog closes.
void TZYCSMBEditForm::Execute(bool& ReloadTDDNeeded)
{
    exec();
    ReloadTDDNeeded = m_editor->ReloadTDDNeeded;
}

// Registers the admin action. The handler keeps main and templates by reference, so both must
// outlive the action form. The inner block destroys the form before the track data is reloaded.
void ConnectMajorTemplateEditor(TAdminActionForm& actions, TMainDM& main, TMBDataModule& templates, QWidget* parent,
    MessagePrompter* prompter, std::function<void(int topic)> showHelp)
{
    actions.SetHandler(AdminAction::EditZYCSMB, [&main, &templates, parent, prompter, showHelp] {
        bool reload = false;
        {
            TZYCSMBEditForm form(main, templates, parent, prompter);
            form.showHelp = showHelp;
            form.Execute(reload);
        }
        // Reloads only when the editor asked for it and a track is open, using the current class
        // and plan type.
        if (reload && main.TrackIsOpen)
            main.ChangeCurrTDDKlJhxz(main.CurrentKLDM, main.CurrentJHXZ);
    });
}

} // namespace zelmar
