/*
 * Builds the single non-modal window in which plan items are checked against restriction codes,
 * and the table model that shows those checks. Init either brings back the open window or reads a
 * RestrictionClasses object, hands it to a new form and moves to the first code. The form and
 * RestrictionItemModel share that object. The model reads captions and checks from it and writes
 * each toggled check into it, while the form chooses which code the model shows. Nothing is stored
 * until Confirm calls Save, after which the environment's reopenTrack may run.
 */
#include "ui/restriction_classes_form.h"

#include "ui/value_dialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelmar {

namespace {

const QString kTitle = QStringLiteral("设置专业的体检受限类");
// The one open form. QPointer drops to null when the form is destroyed, so Open and Init then see
// no window.
QPointer<TSetTJSXBZForm> s_open;

} // namespace

// Keeps a reference, not a copy, so the classes must outlive the model.
RestrictionItemModel::RestrictionItemModel(RestrictionClasses& classes, QObject* parent)
    : QAbstractTableModel(parent)
    , m_classes(classes)
{
}

// Records which code's checks column 0 shows; until the first call m_code is -1 and the checks
// stay read-only. Only column 0's check role is refreshed, since captions do not depend on the
// code.
void RestrictionItemModel::setCode(int code)
{
    m_code = code;
    // Skipped with no rows, where the range would end at row -1.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), { Qt::CheckStateRole });
}

int RestrictionItemModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_classes.Items().size());
}

int RestrictionItemModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant RestrictionItemModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const RestrictionPlanItem& item = m_classes.Items()[size_t(index.row())];
    if (role == Qt::DisplayRole)
        return m_classes.ItemCaption(item, index.column());
    // Only column 0 carries a check box. Its state is asked of the classes for this row and the
    // current code, so switching codes changes every check without touching captions.
    if (role == Qt::CheckStateRole && index.column() == 0)
        return m_classes.IsRestricted(index.row(), m_code) ? Qt::Checked : Qt::Unchecked;
    return QVariant();
}

bool RestrictionItemModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Refuses other columns, other roles, and any edit while no code is chosen (m_code still -1).
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole || m_code < 0)
        return false;
    // The check goes straight into the shared classes; it is stored only by a later Save.
    m_classes.SetRestricted(index.row(), m_code, value.toInt() == Qt::Checked);
    emit dataChanged(index, index, { Qt::CheckStateRole });
    return true;
}

Qt::ItemFlags RestrictionItemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Column 0 becomes checkable only once a code is chosen, so no toggle can reach setData before
    // then.
    if (index.column() == 0 && m_code >= 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant RestrictionItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Sections outside 0 to 4 fall back to the default header.
    static const char* const kHeaders[] = { "批次", "科类", "计划性质", "投档单位", "专业" };
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 5)
        return QString::fromUtf8(kHeaders[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// ---------------------------------------------------------------------------------------

TSetTJSXBZForm* TSetTJSXBZForm::Open()
{
    return s_open.data();
}

TSetTJSXBZForm* TSetTJSXBZForm::Init(const RestrictionFormEnvironment& env)
{
    // A window that is already open is brought back and returned instead of building a second one.
    if (bringBack(s_open))
        return s_open;
    // Used only when the environment gives no prompter; it lives until Init returns, which covers
    // the one error message.
    ModalMessagePrompter own(env.parent);
    MessagePrompter* prompter = env.prompter ? env.prompter : &own;
    std::unique_ptr<RestrictionClasses> classes;
    // Reading the codes and items may throw. The reason is then shown, no window is built and
    // s_open is left as it was.
    try {
        classes = std::make_unique<RestrictionClasses>(*env.main);
    } catch (const std::exception& e) {
        prompter->showMessage(kTitle, QStringLiteral("初始化出错:\r\n") + errorText(e), MessageIcon::Warning);
        return nullptr;
    }
    auto* form = new TSetTJSXBZForm(env, std::move(classes));
    s_open = form;
    // m_index starts at -1, so MoveTo(0) is never skipped as a no-op and fills the fields and
    // checks for the first code. With no codes it leaves them empty.
    form->MoveTo(0);
    form->show();
    return form;
}

TSetTJSXBZForm::TSetTJSXBZForm(const RestrictionFormEnvironment& env, std::unique_ptr<RestrictionClasses> classes)
    : PlanRuleWindow(env.parent, QStringLiteral("SetTJSXBZForm"), kTitle, env.prompter,
        QStringLiteral("请在下面的专业列表中，选中与当前的体检受限类相关的所有的专业。然后选择下一个体检"
                       "受限代码并设置。依此类推直到将所有的体检受限类都设置完为止。"))
    , m_env(env)
    , m_classes(std::move(classes))
{
    QVBoxLayout* layout = body();
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("体检受限类代码:"), this), 0, 0);
    m_code = new QLineEdit(this);
    m_code->setObjectName(QStringLiteral("CodeField"));
    m_code->setReadOnly(true);
    m_code->setMaximumWidth(120);
    // The field is read-only, but eventFilter catches its Up and Down keys to step through codes.
    m_code->installEventFilter(this);
    grid->addWidget(m_code, 0, 1);
    auto* up = new QToolButton(this);
    up->setObjectName(QStringLiteral("UpButton"));
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(this);
    down->setObjectName(QStringLiteral("DownButton"));
    down->setArrowType(Qt::DownArrow);
    grid->addWidget(up, 0, 2);
    grid->addWidget(down, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("体检受限类描述:"), this), 1, 0);
    m_description = new QLineEdit(this);
    m_description->setObjectName(QStringLiteral("DescriptionField"));
    m_description->setReadOnly(true);
    grid->addWidget(m_description, 1, 1, 1, 4);
    grid->setColumnStretch(4, 1);
    layout->addLayout(grid);
    layout->addWidget(new QLabel(QStringLiteral("专业列表:"), this));
    m_model = new RestrictionItemModel(*m_classes, this);
    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("MajorList"));
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->verticalHeader()->hide();
    // Rows are the font height plus 6 pixels.
    m_list->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->setColumnWidth(0, 130);
    m_list->setColumnWidth(1, 90);
    m_list->setColumnWidth(2, 90);
    m_list->setColumnWidth(3, 200);
    layout->addWidget(m_list, 1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkButton"));
    QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    QPushButton* help = buttons->addButton(QStringLiteral("帮助"), QDialogButtonBox::HelpRole);
    layout->addWidget(buttons);
    // Each arrow steps one code; MoveTo clamps, so Up at the first code does nothing.
    connect(up, &QToolButton::clicked, this, [this] { MoveTo(m_index - 1); });
    connect(down, &QToolButton::clicked, this, [this] { MoveTo(m_index + 1); });
    connect(ok, &QPushButton::clicked, this, [this] { Confirm(); });
    // Cancel closes without calling Save.
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    // Help does something only when the environment supplied showHelp.
    connect(help, &QPushButton::clicked, this, [this] {
        if (m_env.showHelp)
            m_env.showHelp(kHelpContext);
    });
    resize(760, 520);
}

TSetTJSXBZForm::~TSetTJSXBZForm() = default;

void TSetTJSXBZForm::MoveTo(int position)
{
    // Codes and descriptions are parallel lists read at the same position.
    const int count = int(m_classes->SxDhList().size());
    if (count == 0)
        return;
    // With 3 codes, MoveTo(5) becomes 2 and MoveTo(-1) becomes 0; a move that lands on the current
    // code changes nothing.
    position = std::clamp(position, 0, count - 1);
    if (position == m_index)
        return;
    m_index = position;
    m_code->setText(m_classes->SxDhList().at(position));
    m_description->setText(m_classes->Descriptions().at(position));
    // The position itself is what the model receives as its code.
    m_model->setCode(position);
    if (m_model->rowCount() > 0)
        m_list->selectRow(0);
}

void TSetTJSXBZForm::Confirm()
{
    try {
        // Read before Save, so it reflects the checks as they stood before saving. reopenTrack
        // runs only when something changed and a callback was given.
        const bool changed = m_classes->Changed();
        m_classes->Save();
        if (changed && m_env.reopenTrack)
            m_env.reopenTrack();
    } catch (const std::exception& e) {
        // Nothing was stored: the checks stay for another try.
        m_prompter->showMessage(
            windowTitle(), QStringLiteral("保存体检受限类出错:\r\n") + errorText(e), MessageIcon::Warning);
        return;
    }
    close();
}

bool TSetTJSXBZForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_code && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // Up goes to the previous code and Down to the next; returning true keeps the key from
            // the line edit.
            MoveTo(m_index + (key == Qt::Key_Up ? -1 : 1));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zelmar
