/*
 * Builds the two modal row editors and the unit list they share. Execute fills the widgets from a
 * row, or leaves them blank for a new one, runs the dialog and reports the unit chosen. accept
 * gathers the widgets into an entry, has the core check and store it, and closes only when both
 * succeed. Combo index 0 is the "请选择..." entry, so a unit's index in the box is one more than in
 * the unit list, and -1 means no unit.
 */
#include "ui/request_editors.h"

#include "common/database.h"
#include "common/message_prompter.h"
#include "ui/standard_buttons.h"
#include "ui/value_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zelmar {

namespace {

// The help slot reads *help at click time, so it shows the context that Execute sets later; `help`
// must outlive the dialog.
QDialogButtonBox* buttons(QDialog* dialog, int* help)
{
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, dialog);
    SetChineseButtonTexts(box);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(box, &QDialogButtonBox::helpRequested, dialog, [help] { ShowHelpContext(*help); });
    return box;
}

QLabel* promptLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setMinimumWidth(360);
    return label;
}

} // namespace

void FillUnitChoice(QComboBox* box, const std::vector<DeliveryUnit>& units, int current)
{
    box->clear();
    box->addItem(QStringLiteral("请选择..."));
    for (const DeliveryUnit& u : units)
        box->addItem(u.text());
    // Out-of-range values, -1 included, select "请选择..."; for example current 2 with five units
    // selects item 3.
    box->setCurrentIndex(current >= 0 && current < int(units.size()) ? current + 1 : 0);
}

TJhXGEditorForm::TJhXGEditorForm(
    Database& univ, const std::vector<DeliveryUnit>& units, MessagePrompter& prompter, QWidget* parent)
    : QDialog(parent)
    , m_univ(univ)
    , m_units(units)
    , m_prompter(prompter)
{
    m_prompt = promptLabel(this);
    m_unit = new QComboBox(this);
    m_code = new QLineEdit(this);
    m_code->setMaxLength(2);
    m_name = new QLineEdit(this);
    m_name->setMaxLength(64);
    m_years = new QLineEdit(this);
    m_years->setMaxLength(1);
    m_normalSchool = new QCheckBox(QStringLiteral("师范专业"), this);
    m_held = new QLabel(this);
    m_change = new QLineEdit(this);
    m_change->setMaxLength(6);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("投档单位:"), m_unit);
    form->addRow(QStringLiteral("专业代号:"), m_code);
    form->addRow(QStringLiteral("专业名称:"), m_name);
    form->addRow(QStringLiteral("学制:"), m_years);
    form->addRow(QString(), m_normalSchool);
    form->addRow(QStringLiteral("原计划数:"), m_held);
    form->addRow(QStringLiteral("增加数:"), m_change);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_prompt);
    layout->addLayout(form);
    layout->addWidget(buttons(this, &m_help));
}

bool TJhXGEditorForm::Execute(bool newFlag, const PlanChangeRow& row, int& lastUnit)
{
    m_row = newFlag ? PlanChangeRow() : row;
    // The mode covers three cases: a new major, a major flagged isNewMajor, or an existing major
    // whose count changes. It chooses the texts and how many fields stay editable.
    m_mode = newFlag         ? PlanChangeEditMode::NewMajor
        : m_row.isNewMajor() ? PlanChangeEditMode::EditNewMajor
                             : PlanChangeEditMode::ChangeCount;
    const PlanChangeEditorTexts texts = planChangeEditorTexts(m_mode);
    setWindowTitle(texts.caption);
    m_prompt->setText(texts.prompt);
    m_help = texts.helpContext;
    // An existing row's unit is found from its track and unit codes, and -1 when none matches; a
    // new row preselects the unit last used.
    const int unit = newFlag ? lastUnit : findUnit(m_units, m_row.pcdm, m_row.kldm, m_row.jhxz, m_row.tddw);
    FillUnitChoice(m_unit, m_units, unit);
    m_code->setText(m_row.zydh.trimmed());
    m_name->setText(m_row.zymc);
    m_years->setText(m_row.xznx);
    m_normalSchool->setChecked(m_row.sfsf == QLatin1String("1"));
    // A row without yzxs shows "（新专业）" instead of a previous count.
    m_held->setText(m_row.yzxs ? QString::number(*m_row.yzxs) : QStringLiteral("（新专业）"));
    m_change->setText(newFlag ? QString() : QString::number(m_row.xgzxs));
    // When the texts forbid full editing, only the increase field stays enabled, and it takes the
    // focus.
    for (QWidget* w : std::initializer_list<QWidget*> { m_unit, m_code, m_name, m_years, m_normalSchool })
        w->setEnabled(texts.everythingEditable);
    (texts.everythingEditable ? static_cast<QWidget*>(m_unit) : m_change)->setFocus();
    m_change->selectAll();
    if (exec() != QDialog::Accepted)
        return false;
    // A count-only change never moves the caller's last unit.
    if (m_mode != PlanChangeEditMode::ChangeCount)
        lastUnit = m_unit->currentIndex() - 1;
    return true;
}

void TJhXGEditorForm::accept()
{
    PlanChangeEntry entry;
    // Subtracting one removes the "请选择..." offset, so that entry yields -1.
    entry.unit = m_unit->currentIndex() - 1;
    entry.zydh = m_code->text();
    entry.zymc = m_name->text();
    entry.xznx = m_years->text();
    entry.normalSchool = m_normalSchool->isChecked();
    entry.change = m_change->text();
    // The core judges the entry against the original row and the unit list; when it accepts,
    // check.row is what gets stored.
    const PlanChangeCheck check = CheckPlanChangeEntry(m_mode, m_row, entry, m_units);
    if (!check.accepted) {
        m_prompter.showMessage(windowTitle(), check.message, MessageIcon::Warning);
        return;
    }
    try {
        // A new major passes no original row; edits pass it. A RequestError is shown as a warning
        // and any other exception as an error. Either way the dialog stays open with its input.
        StorePlanChangeRow(m_univ, check.row, m_mode == PlanChangeEditMode::NewMajor ? nullptr : &m_row);
    } catch (const RequestError& e) {
        m_prompter.showMessage(windowTitle(), e.message(), MessageIcon::Warning);
        return;
    } catch (const std::exception& e) {
        m_prompter.showMessage(windowTitle(), QStringLiteral("计划修改出错:\r\n") + errorText(e), MessageIcon::Error);
        return;
    }
    QDialog::accept();
}

TPJTDEditorForm::TPJTDEditorForm(
    Database& univ, const std::vector<DeliveryUnit>& units, MessagePrompter& prompter, QWidget* parent)
    : QDialog(parent)
    , m_univ(univ)
    , m_units(units)
    , m_prompter(prompter)
{
    m_prompt = promptLabel(this);
    m_ksh = new QLineEdit(this);
    m_ksh->setMaxLength(14);
    m_name = new QLineEdit(this);
    m_name->setMaxLength(64);
    m_score = new QLineEdit(this);
    m_score->setMaxLength(10);
    m_preference = new QLineEdit(this);
    m_preference->setMaxLength(1);
    m_note = new QLineEdit(this);
    m_note->setMaxLength(254);
    m_unit = new QComboBox(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("考生号:"), m_ksh);
    form->addRow(QStringLiteral("姓名:"), m_name);
    form->addRow(QStringLiteral("高考成绩:"), m_score);
    form->addRow(QStringLiteral("投档单位:"), m_unit);
    form->addRow(QStringLiteral("投档志愿:"), m_preference);
    form->addRow(QStringLiteral("备注:"), m_note);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_prompt);
    layout->addLayout(form);
    layout->addWidget(buttons(this, &m_help));
}

bool TPJTDEditorForm::Execute(bool newFlag, const SpecialDeliveryRow& row, int& lastUnit)
{
    // Kept for accept, which uses it to decide between storing a new examinee and replacing m_row.
    m_new = newFlag;
    m_row = newFlag ? SpecialDeliveryRow() : row;
    const SpecialDeliveryEditorTexts texts = specialDeliveryEditorTexts(newFlag);
    setWindowTitle(texts.caption);
    m_prompt->setText(texts.prompt);
    m_help = texts.helpContext;
    FillUnitChoice(
        m_unit, m_units, newFlag ? lastUnit : findUnit(m_units, m_row.pcdm, m_row.kldm, m_row.jhxz, m_row.tddw));
    m_ksh->setText(m_row.ksh);
    m_name->setText(m_row.xm);
    // An absent score leaves the field empty.
    m_score->setText(m_row.cj ? jetNumberText(*m_row.cj) : QString());
    m_preference->setText(m_row.tdzy);
    m_note->setText(m_row.bz);
    m_ksh->setFocus();
    if (exec() != QDialog::Accepted)
        return false;
    // Unlike the plan editor, every accepted edit reports its unit back.
    lastUnit = m_unit->currentIndex() - 1;
    return true;
}

void TPJTDEditorForm::accept()
{
    // Brace initialisation fills SpecialDeliveryEntry's members in declaration order, so
    // reordering them there would mix up these fields.
    const SpecialDeliveryEntry entry { m_unit->currentIndex() - 1, m_ksh->text(), m_name->text(), m_score->text(),
        m_preference->text(), m_note->text() };
    const SpecialDeliveryCheck check = CheckSpecialDeliveryEntry(m_row, entry, m_units);
    if (!check.accepted) {
        m_prompter.showMessage(windowTitle(), check.message, MessageIcon::Warning);
        return;
    }
    try {
        // A new examinee passes no original row, and an edit passes the row it started from. A
        // failure keeps the dialog open with its input.
        StoreSpecialDeliveryRow(m_univ, check.row, m_new ? nullptr : &m_row);
    } catch (const RequestError& e) {
        m_prompter.showMessage(windowTitle(), e.message(), MessageIcon::Warning);
        return;
    } catch (const std::exception& e) {
        m_prompter.showMessage(windowTitle(), QStringLiteral("编辑时出错。\r\n") + errorText(e), MessageIcon::Error);
        return;
    }
    QDialog::accept();
}

} // namespace zelmar
