/*
 * Implements the window that edits delivery-unit parameter templates, on top of
 * TDDWTemplateEditor, which loads, compares, stores, creates and deletes them. loadCurrent copies
 * the current template into m_loaded, the working difference arrays and the widgets, then refills
 * the unit list and the template menu; currentValues and unitStates read the screen back, and save
 * or changes compares them with m_loaded. m_filling silences the radio and table handlers while
 * the code fills the widgets itself. The right column holds either the rank group or the
 * preference group, picked once in the constructor by rankMode, so the members of the other group
 * stay null and are checked before use. Execute reports whether a save or deletion happened, and
 * ConnectUnitTemplateEditor uses that to reload the open track.
 */
#include "ui/unit_template_editor.h"

#include "common/codes.h"
#include "rules/action_enabling.h"
#include "session/code_tables.h"
#include "session/parameter_templates.h"
#include "session/session_state.h"
#include "ui/template_dialog_set.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zelmar {

namespace {

constexpr int kHelpContext = 12210;
const QString kCaption = QStringLiteral("投档单位参数模板编辑器");

QButtonGroup* radioRow(QWidget* parent, QBoxLayout* layout, std::initializer_list<const char*> captions)
{
    auto* group = new QButtonGroup(parent);
    // Ids start at 1 in caption order, matching the stored rule values 1, 2 and 3 that loadCurrent
    // passes to button().
    int id = 1;
    for (const char* caption : captions) {
        auto* radio = new QRadioButton(QString::fromUtf8(caption), parent);
        group->addButton(radio, id++);
        layout->addWidget(radio);
    }
    // The stretch keeps the radios packed at the start of the row or column.
    layout->addStretch(1);
    return group;
}

QTableWidget* differenceTable(QWidget* parent, const QStringList& captions)
{
    // One row per caption; column 1 holds the value cells that showDifferences fills and makes
    // editable.
    auto* table = new QTableWidget(int(captions.size()), 2, parent);
    table->setHorizontalHeaderLabels({ QStringLiteral("项目"), QStringLiteral("级差值") });
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    table->setColumnWidth(1, 80);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int row = 0; row < captions.size(); ++row) {
        auto* item = new QTableWidgetItem(captions.at(row));
        // Caption cells are only enabled, so they can be neither selected nor edited.
        item->setFlags(Qt::ItemIsEnabled);
        table->setItem(row, 0, item);
        table->setItem(row, 1, new QTableWidgetItem);
    }
    return table;
}

} // namespace

TTDDWCSMBEditForm::TTDDWCSMBEditForm(
    TMainDM& main, const TMBDataModule& templates, QWidget* parent, MessagePrompter* prompter, TemplateDialogs* dialogs)
    : TemplateEditorFrame(kCaption, kHelpContext, parent, prompter)
    , m_main(main)
    , m_templates(templates)
    , m_editor(std::make_unique<TDDWTemplateEditor>(main.UnivConn(), main.Codes()))
    , m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("TDDWCSMBEditForm"));
    // Without injected dialogs the window owns a TemplateDialogSet parented to itself and using
    // the frame's prompter.
    if (!m_dialogs) {
        m_ownDialogs = std::make_unique<TemplateDialogSet>(main, templates, this, &this->prompter());
        m_dialogs = m_ownDialogs.get();
    }

    auto* layout = new QVBoxLayout(this);
    // The frame goes in first so the menu bar and tool bar sit above the body.
    buildFrame(layout);
    auto* body = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(buildBaseline());
    m_autoAdjust = new QCheckBox(QStringLiteral("考生各专业都不能满足时自动进行专业调剂"), this);
    m_lowPriority = new QCheckBox(QStringLiteral("所有专业调剂考生的优先级均低于其他考生"), this);
    left->addWidget(m_autoAdjust);
    left->addWidget(m_lowPriority);
    left->addWidget(buildUnits(), 1);
    body->addLayout(left, 3);
    auto* right = new QVBoxLayout;
    // Only one of the two groups is built, so exactly one of m_rankOrder and m_preferenceRule is
    // non-null afterwards.
    if (m_editor->rankMode())
        right->addWidget(buildRank());
    else
        right->addWidget(buildPreference(), 3);
    right->addWidget(buildMajor(), 2);
    body->addLayout(right, 2);
    layout->addLayout(body, 1);

    // loadCurrent falls back to the default template when m_current does not load.
    loadCurrent();
    const QSize available = screen() ? screen()->availableGeometry().size() : QSize(1024, 768);
    // The window asks for 980 by 680 but keeps 24 and 48 pixels inside the available screen;
    // without a screen 1024 by 768 is assumed, which still gives 980 by 680.
    resize(std::min(980, available.width() - 24), std::min(680, available.height() - 48));
}

TTDDWCSMBEditForm::~TTDDWCSMBEditForm() = default;

QWidget* TTDDWCSMBEditForm::buildBaseline()
{
    auto* group = new QGroupBox(QStringLiteral("基准成绩"), this);
    auto* grid = new QGridLayout(group);
    m_baselineKind = new QButtonGroup(this);
    auto* field = new QRadioButton(QStringLiteral("采用投档单库中总成绩或某科目成绩的字段:"), group);
    auto* expr = new QRadioButton(QStringLiteral("采用表达式:"), group);
    m_baselineKind->addButton(field, 1);
    m_baselineKind->addButton(expr, 2);
    m_fieldList = new QComboBox(group);
    m_fieldList->addItems(m_editor->scoreNames());
    m_expression = new QLineEdit(group);
    m_expressionButton = new QPushButton(QStringLiteral("…"), group);
    m_expressionButton->setFixedWidth(32);
    grid->addWidget(field, 0, 0, 1, 2);
    grid->addWidget(m_fieldList, 1, 0, 1, 2);
    grid->addWidget(expr, 2, 0, 1, 2);
    grid->addWidget(m_expression, 3, 0);
    grid->addWidget(m_expressionButton, 3, 1);
    grid->setColumnStretch(0, 1);
    // Both buttons toggle on a switch, so this runs twice; it reads checkedId rather than its
    // arguments, so either call leaves the same enabled state.
    connect(m_baselineKind, &QButtonGroup::idToggled, this, [this](int, bool) {
        const bool isField = m_baselineKind->checkedId() == 1;
        m_fieldList->setEnabled(isField);
        m_expression->setEnabled(!isField);
        m_expressionButton->setEnabled(!isField);
    });
    connect(m_expressionButton, &QPushButton::clicked, this, [this] {
        QString text = m_expression->text();
        // The dialog edits a copy; the field changes only when it returns true, with runs of
        // whitespace collapsed by simplified.
        if (m_dialogs->ExecuteScoreExpr(text))
            m_expression->setText(text.simplified());
    });
    return group;
}

QWidget* TTDDWCSMBEditForm::buildPreference()
{
    m_preferenceGroup = new QGroupBox(QStringLiteral("各级志愿间的关系"), this);
    auto* layout = new QVBoxLayout(m_preferenceGroup);
    auto* radios = new QHBoxLayout;
    m_preferenceRule = radioRow(m_preferenceGroup, radios, { "志愿清", "分数优先", "志愿级差" });
    layout->addLayout(radios);
    QStringList captions;
    // The loop gives kPreferenceSlots - 1 captions for consecutive slot pairs, named with
    // Base36Digit, and the last caption below makes the table kPreferenceSlots rows, the count
    // showDifferences and readDifferences use.
    for (int k = 1; k < TDDWTemplateValues::kPreferenceSlots; ++k)
        captions << Base36Digit(k) + Base36Digit(k + 1) + QStringLiteral("志愿级差");
    captions << QStringLiteral("Z与调剂志愿的级差");
    m_preferenceTable = differenceTable(m_preferenceGroup, captions);
    m_preferenceTable->setObjectName(QStringLiteral("PreferenceTable"));
    layout->addWidget(m_preferenceTable, 1);
    connect(m_preferenceRule, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        // Only the newly checked button acts, and nothing happens while loadCurrent sets the
        // buttons, since it draws the table itself.
        if (!on || m_filling)
            return;
        // The working array is shown, so values typed earlier under the difference rule come back
        // after switching away and back.
        showDifferences(m_preferenceTable, id, m_zhiYuanJc.data(), TDDWTemplateValues::kPreferenceSlots);
    });
    connect(m_preferenceTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem*) {
        if (!m_filling)
            readDifferences();
    });
    return m_preferenceGroup;
}

QWidget* TTDDWCSMBEditForm::buildRank()
{
    m_rankGroup = new QGroupBox(QStringLiteral("考生排序方式"), this);
    auto* layout = new QVBoxLayout(m_rankGroup);
    auto* radios = new QVBoxLayout;
    m_rankOrder = radioRow(m_rankGroup, radios, { "先分数后等级", "等级级差法", "先等级后分数" });
    layout->addLayout(radios);
    layout->addWidget(new QLabel(QStringLiteral("排序使用的等级成绩"), m_rankGroup));
    m_rankList = new QComboBox(m_rankGroup);
    m_rankList->addItems(m_editor->rankNames());
    layout->addWidget(m_rankList);
    return m_rankGroup;
}

QWidget* TTDDWCSMBEditForm::buildMajor()
{
    auto* group = new QGroupBox(QStringLiteral("各专业间的关系"), this);
    auto* layout = new QVBoxLayout(group);
    auto* radios = new QHBoxLayout;
    m_majorRule = radioRow(group, radios, { "专业清", "分数优先", "专业级差" });
    layout->addLayout(radios);
    QStringList captions;
    // For k = 1 and 2 the captions read "12专业级差" and "23专业级差"; with the caption below the table
    // has kMajorSlots rows.
    for (int k = 1; k < TDDWTemplateValues::kMajorSlots; ++k)
        captions << QString::number(k) + QString::number(k + 1) + QStringLiteral("专业级差");
    captions << QStringLiteral("6与调剂专业的级差");
    m_majorTable = differenceTable(group, captions);
    m_majorTable->setObjectName(QStringLiteral("MajorTable"));
    layout->addWidget(m_majorTable, 1);
    connect(m_majorRule, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (!on || m_filling)
            return;
        showDifferences(m_majorTable, id, m_zyJc.data(), TDDWTemplateValues::kMajorSlots);
    });
    connect(m_majorTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem*) {
        if (!m_filling)
            readDifferences();
    });
    return group;
}

QWidget* TTDDWCSMBEditForm::buildUnits()
{
    auto* group = new QGroupBox(QStringLiteral("应用于下列选中的项目"), this);
    auto* layout = new QVBoxLayout(group);
    m_units = new QTreeWidget(group);
    m_units->setObjectName(QStringLiteral("UnitList"));
    m_units->setRootIsDecorated(false);
    m_units->setHeaderLabels({ QStringLiteral("批次"), QStringLiteral("科类"), QStringLiteral("计划性质"),
        QStringLiteral("投档单位"), QStringLiteral("以前使用的模板") });
    m_units->setUniformRowHeights(true);
    layout->addWidget(m_units);
    return group;
}

void TTDDWCSMBEditForm::rebuildTemplateMenu()
{
    std::vector<TemplateMenu::Entry> entries;
    QString current;
    for (const TDDWTemplateEditor::Template& t : m_editor->templates()) {
        entries.push_back({ t.code, templateCaption(t.code, t.name) });
        // The match ignores case; when no template matches, the caption stays empty and the button
        // shows no text.
        if (t.code.compare(m_current, Qt::CaseInsensitive) == 0)
            current = entries.back().caption;
    }
    showTemplates(entries, current);
}

// Under "志愿清"/"专业清" a cell shows "-", under "分数优先" 0, under the difference rule the
// working value, editable only then.
void TTDDWCSMBEditForm::showDifferences(QTableWidget* table, int rule, const int* values, int count)
{
    // The previous flag is restored at the end, so a call from loadCurrent, where m_filling is
    // already true, leaves it true.
    const bool filling = m_filling;
    m_filling = true;
    for (int row = 0; row < count; ++row) {
        QTableWidgetItem* item = table->item(row, 1);
        item->setText(rule == 1 ? QStringLiteral("-") : rule == 2 ? QStringLiteral("0") : QString::number(values[row]));
        // Any rule other than 1 or 2 shows the working value, but only rule 3 makes the cell
        // editable.
        item->setFlags(rule == 3 ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable : Qt::ItemIsEnabled);
    }
    m_filling = filling;
}

// Takes the edited values of the difference rule into the working arrays, normalised. Runs
// as a value is edited (only possible under the difference rule), so that switching the rule
// away and back shows the working values again.
void TTDDWCSMBEditForm::readDifferences()
{
    const bool filling = m_filling;
    // Setting m_filling keeps the cell rewrites below from re-entering through itemChanged.
    m_filling = true;
    const auto read = [](QTableWidget* table, QButtonGroup* rule, int* values, int count) {
        // A missing table, or one under another rule, is skipped, so its "-" or "0" cells never
        // overwrite the working values.
        if (!table || rule->checkedId() != 3)
            return;
        for (int row = 0; row < count; ++row) {
            QTableWidgetItem* item = table->item(row, 1);
            values[row] = parseDifference(item->text());
            // A cell is rewritten only when its text differs from the parsed number, so the table
            // shows exactly what was stored in the array.
            if (item->text() != QString::number(values[row]))
                item->setText(QString::number(values[row]));
        }
    };
    // The preference table exists only outside rank mode.
    if (m_preferenceRule)
        read(m_preferenceTable, m_preferenceRule, m_zhiYuanJc.data(), TDDWTemplateValues::kPreferenceSlots);
    read(m_majorTable, m_majorRule, m_zyJc.data(), TDDWTemplateValues::kMajorSlots);
    m_filling = filling;
}

void TTDDWCSMBEditForm::loadCurrent()
{
    std::optional<TDDWTemplateValues> loaded = m_editor->load(m_current);
    // An unknown or deleted code falls back to the default template; if that also fails,
    // default-constructed values are shown.
    if (!loaded) {
        m_current = kDefaultTemplateCode;
        loaded = m_editor->load(m_current);
    }
    m_loaded = loaded.value_or(TDDWTemplateValues {});
    const TDDWTemplateValues& v = m_loaded;
    m_filling = true;
    // The stored JzCjZt selects button 1 (field) or 2 (expression) directly as a button id.
    m_baselineKind->button(v.JzCjZt)->setChecked(true);
    // Expression mode offers the delivery score should the user switch to a field.
    const int field = int(m_editor->scoreCodes().indexOf(v.JzCjZt == 1 ? v.JzCjBds : QStringLiteral("TDCJ")));
    m_fieldList->setCurrentIndex(field >= 0 ? field : int(m_editor->scoreCodes().indexOf(QStringLiteral("TDCJ"))));
    m_expression->setText(v.JzCjZt == 2 ? v.JzCjBds : QString());
    // The tables edit these copies, while m_loaded keeps the stored values that saving and changes
    // compare against.
    m_zhiYuanJc = v.ZhiYuanJc;
    m_zyJc = v.ZyJc;
    if (m_preferenceRule) {
        m_preferenceRule->button(v.ZhiYuanZt)->setChecked(true);
        showDifferences(m_preferenceTable, v.ZhiYuanZt, m_zhiYuanJc.data(), TDDWTemplateValues::kPreferenceSlots);
    }
    if (m_rankOrder) {
        m_rankOrder->button(v.RankScoreOrder)->setChecked(true);
        // A rank code not in the list selects the first entry.
        m_rankList->setCurrentIndex(std::max<int>(0, int(m_editor->rankCodes().indexOf(v.RankCode))));
    }
    m_majorRule->button(v.ZyZt)->setChecked(true);
    showDifferences(m_majorTable, v.ZyZt, m_zyJc.data(), TDDWTemplateValues::kMajorSlots);
    m_autoAdjust->setChecked(v.AutoZyTj);
    m_lowPriority->setChecked(v.ZyTjLowPrio);
    // The flag is cleared before the unit list and menu are rebuilt; neither is wired to the
    // handlers it silences.
    m_filling = false;
    fillUnits();
    rebuildTemplateMenu();
}

void TTDDWCSMBEditForm::fillUnits()
{
    // The rows are kept so unitStates can pair them with the tree items by position.
    m_unitRows = m_editor->units(m_current);
    const TCodeTables& codes = m_main.Codes();
    const bool isDefault = m_current.compare(kDefaultTemplateCode, Qt::CaseInsensitive) == 0;
    m_units->clear();
    QList<QTreeWidgetItem*> items;
    for (const TDDWUnitRow& u : m_unitRows) {
        auto* item = new QTreeWidgetItem({ u.pcdm.trimmed() + QLatin1Char(' ') + codes.GetDMMC(kBatchTable, u.pcdm),
            u.kldm.trimmed() + QLatin1Char(' ') + codes.GetDMMC(kCategoryTable, u.kldm),
            u.jhxz.trimmed() + QLatin1Char(' ') + codes.GetDMMC(kPlanNatureTable, u.jhxz), u.tddwmc,
            templateCaption(u.csmbh, u.mbmc) });
        item->setCheckState(0, u.checked ? Qt::Checked : Qt::Unchecked);
        // The default template's units leave it only by joining another template.
        if (isDefault && u.checked)
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        items << item;
    }
    m_units->addTopLevelItems(items);
    // Columns are sized after all items are in, so the widest text of each column counts.
    for (int c = 0; c < m_units->columnCount(); ++c)
        m_units->resizeColumnToContents(c);
}

std::vector<TDDWUnitRow> TTDDWCSMBEditForm::unitStates() const
{
    std::vector<TDDWUnitRow> rows = m_unitRows;
    // Rows and tree items are paired by index, up to the shorter of the two.
    for (int i = 0; i < int(rows.size()) && i < m_units->topLevelItemCount(); ++i)
        rows[size_t(i)].checked = m_units->topLevelItem(i)->checkState(0) == Qt::Checked;
    return rows;
}

TDDWTemplateValues TTDDWCSMBEditForm::currentValues() const
{
    // The const_cast lets this const method pull the tables' latest typed values into the working
    // arrays before they are copied.
    const_cast<TTDDWCSMBEditForm*>(this)->readDifferences();
    // Starting from m_loaded keeps any field this window does not show at its loaded value.
    TDDWTemplateValues v = m_loaded;
    v.JzCjZt = m_baselineKind->checkedId() == 2 ? 2 : 1;
    if (v.JzCjZt == 1) {
        // An out-of-range index, such as -1 from an empty list, stores TDCJ.
        v.JzCjBds = m_editor->scoreCodes().value(m_fieldList->currentIndex(), QStringLiteral("TDCJ"));
    } else {
        v.JzCjBds = m_expression->text();
    }
    if (m_preferenceRule)
        v.ZhiYuanZt = std::max(1, m_preferenceRule->checkedId());
    v.ZhiYuanJc = m_zhiYuanJc;
    v.ZyZt = std::max(1, m_majorRule->checkedId());
    v.ZyJc = m_zyJc;
    v.AutoZyTj = m_autoAdjust->isChecked();
    v.ZyTjLowPrio = m_lowPriority->isChecked();
    if (m_rankOrder) {
        v.RankScoreOrder = std::max(1, m_rankOrder->checkedId());
        // An out-of-range index stores an empty rank code.
        v.RankCode = m_editor->rankCodes().value(m_rankList->currentIndex());
    }
    return v;
}

TDDWTemplateChanges TTDDWCSMBEditForm::pendingChanges() const
{
    // The loaded values, the on-screen values and the unit ticks are compared by the editor
    // object.
    return m_editor->changes(m_loaded, currentValues(), unitStates());
}

bool TTDDWCSMBEditForm::SaveTemplate()
{
    const TDDWTemplateValues edited = currentValues();
    try {
        const TDDWSaveResult result = m_editor->save(m_loaded, edited, unitStates());
        // When nothing differs nothing is stored, no reload is marked and the screen stays as it
        // is.
        if (!result.changes.any())
            return true;
    } catch (const std::exception& e) {
        // The edits stay on screen; nothing was stored.
        showError(QStringLiteral("保存"), e);
        return false;
    }
    // After a save the track needs reloading, and reloading the template makes m_loaded match what
    // was stored, so the next comparison starts clean.
    m_reloadTDDNeeded = true;
    loadCurrent();
    return true;
}

bool TTDDWCSMBEditForm::OpenTemplate(const QString& mbh)
{
    // Refusing or failing the save step leaves m_current and the screen unchanged.
    if (!saveStep(true))
        return false;
    m_current = mbh;
    loadCurrent();
    return true;
}

void TTDDWCSMBEditForm::NewTemplate()
{
    if (!saveStep(true))
        return;
    // The new template becomes current only after createTemplate succeeds; a cancelled dialog or a
    // failure leaves the window on the old one.
    const std::optional<NewTemplateName> name = askNewName(m_editor->templateCodes());
    if (!name)
        return;
    try {
        m_editor->createTemplate(*name);
    } catch (const std::exception& e) {
        showError(QStringLiteral("新建"), e);
        return;
    }
    m_current = name->code;
    loadCurrent();
}

void TTDDWCSMBEditForm::CopyTemplate()
{
    // Copying has no save step: the on-screen values, saved or not, go into the copy, and the
    // window stays on the current template with only the menu rebuilt.
    const std::optional<NewTemplateName> name = askNewName(m_editor->templateCodes());
    if (!name)
        return;
    try {
        m_editor->copyTemplate(*name, currentValues());
    } catch (const std::exception& e) {
        showError(QStringLiteral("复制"), e);
        return;
    }
    rebuildTemplateMenu();
}

void TTDDWCSMBEditForm::DeleteTemplate()
{
    // The default template, matched ignoring case, is refused before any question is asked.
    if (m_current.compare(kDefaultTemplateCode, Qt::CaseInsensitive) == 0) {
        prompter().showMessage(QStringLiteral("删除"), QStringLiteral("警告！不能删除缺省模板！"), MessageIcon::Error);
        return;
    }
    if (!prompter().confirm(QStringLiteral("删除"), QStringLiteral("确实要删除这个模板吗？"), MessageIcon::Question))
        return;
    try {
        m_editor->deleteTemplate(m_current);
    } catch (const std::exception& e) {
        showError(QStringLiteral("删除"), e);
        return;
    }
    m_reloadTDDNeeded = true;
    // After a deletion the window shows the default template.
    m_current = kDefaultTemplateCode;
    loadCurrent();
}

bool TTDDWCSMBEditForm::Execute(bool& ReloadTDDNeeded)
{
    // Each run starts on the default template, whatever was shown before.
    m_current = kDefaultTemplateCode;
    loadCurrent();
    exec();
    ReloadTDDNeeded = m_reloadTDDNeeded;
    // The flag is both written to the argument and returned, and stays false when the user only
    // looked or only copied or created.
    return m_reloadTDDNeeded;
}

void ConnectUnitTemplateEditor(TAdminActionForm& actions, TMainDM& main, const TMBDataModule& templates,
    QWidget* parent, MessagePrompter* prompter)
{
    // main and templates are captured by reference and must outlive the handler; parent and
    // prompter are copied pointers.
    actions.SetHandler(AdminAction::EditTDDWMB, [&main, &templates, parent, prompter] {
        bool reload = false;
        {
            // The form lives only in this block, so its window and owned dialogs are gone before
            // the track is reloaded.
            TTDDWCSMBEditForm form(main, templates, parent, prompter);
            form.Execute(reload);
        }
        // The admission state module picks up the new templates with the track.
        if (reload && main.TrackIsOpen)
            main.ChangeCurrTDDKlJhxz(main.CurrentKLDM, main.CurrentJHXZ);
    });
}

} // namespace zelmar
