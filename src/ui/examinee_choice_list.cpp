/*
 * Shows a list of examinees in a dock and collects their check marks. SelectKsModel stores the
 * entries as a six-column table whose first column can carry check boxes. TSelectKSForm shows that
 * model together with a message, check buttons and a confirm/cancel pair. Callers first add
 * entries with AddKs, then call ShowKsList to set the mode, visible columns, check rule and
 * confirm/cancel handlers; the model's checksChanged signal keeps the confirm button's state
 * current. Show wraps these steps for a prompter question. It keeps the answer callback in
 * m_promptAnswer, and runPrompterAnswer calls it at most once with the check flags, with an empty
 * vector when there is nothing to ask, or with nullopt for a cancel.
 */
#include "ui/examinee_choice_list.h"

#include "ui/value_dialog.h"
#include "ui/view_sizing.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace zelmar {

namespace {

// Caption of the dock's toggle action, and its title until ShowKsList sets the caller's caption.
const QString kShowHideCaption = QStringLiteral("考生相关操作提示信息");
const QString kDetailCaption = QStringLiteral("考生详细信息");

} // namespace

// ---------------------------------------------------------------------------------------------

SelectKsModel::SelectKsModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int SelectKsModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

int SelectKsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SelectKsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_entries.size()))
        return {};
    const Entry& e = m_entries[size_t(index.row())];
    // A check state is given only in the examinee-number column and only while checkable; while
    // hidden, the stored Checked value is kept unchanged.
    if (role == Qt::CheckStateRole && index.column() == ColKsh && m_checkable)
        return e.Checked ? Qt::Checked : Qt::Unchecked;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case ColKsh:
        return e.Ksh;
    case ColXm:
        return e.Xm;
    case ColJzCj:
        return e.JzCj;
    case ColZyXh:
        return e.ZyXh;
    case ColDxCj:
        return e.DxCj;
    case ColBz:
        return e.Note;
    default:
        return {};
    }
}

bool SelectKsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Accepts only a check change on the number column of a checkable list; anything else returns
    // false so the view keeps its old state.
    if (!m_checkable || role != Qt::CheckStateRole || !index.isValid() || index.column() != ColKsh
        || index.row() >= int(m_entries.size()))
        return false;
    const bool checked = value.toInt() == Qt::Checked;
    Entry& e = m_entries[size_t(index.row())];
    // Setting the same value returns true without emitting, so a repeated click emits no signal.
    if (e.Checked == checked)
        return true;
    e.Checked = checked;
    emit dataChanged(index, index, { Qt::CheckStateRole });
    // Emitted after dataChanged so updateConfirmEnabled counts the new state.
    emit checksChanged();
    return true;
}

Qt::ItemFlags SelectKsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (m_checkable && index.column() == ColKsh)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant SelectKsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Indexed by section, so the order follows the column numbers ColKsh to ColBz.
    static const QString captions[ColumnCount] = { QStringLiteral("考生号"), QStringLiteral("姓名"),
        QStringLiteral("基准成绩"), QStringLiteral("专业序号"), QStringLiteral("等效成绩"), QStringLiteral("备注") };
    return section >= 0 && section < ColumnCount ? captions[section] : QVariant();
}

void SelectKsModel::setCheckable(bool checkable)
{
    if (checkable == m_checkable)
        return;
    // A reset rather than dataChanged because the flags of every number cell change too.
    beginResetModel();
    m_checkable = checkable;
    endResetModel();
}

void SelectKsModel::append(const Entry& entry)
{
    // Emits no checksChanged; ShowKsList recomputes the confirm state after the entries are added.
    const int row = int(m_entries.size());
    beginInsertRows(QModelIndex(), row, row);
    m_entries.push_back(entry);
    endInsertRows();
}

void SelectKsModel::clear()
{
    // An empty model returns without a reset or checksChanged.
    if (m_entries.empty())
        return;
    beginResetModel();
    m_entries.clear();
    endResetModel();
    emit checksChanged();
}

std::vector<bool> SelectKsModel::checkedFlags() const
{
    std::vector<bool> flags;
    flags.reserve(m_entries.size());
    // One flag per entry, all false while not checkable, so the vector always has the row count.
    for (const Entry& e : m_entries)
        flags.push_back(m_checkable && e.Checked);
    return flags;
}

int SelectKsModel::checkedCount() const
{
    int n = 0;
    for (const Entry& e : m_entries)
        n += e.Checked ? 1 : 0;
    // Stored checks count only while checkable; otherwise the result is 0.
    return m_checkable ? n : 0;
}

void SelectKsModel::setAllChecked()
{
    if (!m_checkable || m_entries.empty())
        return;
    for (Entry& e : m_entries)
        e.Checked = true;
    // One dataChanged covers the whole number column, rows 0 to count−1.
    emit dataChanged(index(0, ColKsh), index(rowCount() - 1, ColKsh), { Qt::CheckStateRole });
    emit checksChanged();
}

void SelectKsModel::invertChecks()
{
    if (!m_checkable || m_entries.empty())
        return;
    for (Entry& e : m_entries)
        e.Checked = !e.Checked;
    emit dataChanged(index(0, ColKsh), index(rowCount() - 1, ColKsh), { Qt::CheckStateRole });
    emit checksChanged();
}

// ---------------------------------------------------------------------------------------------

TSelectKSForm::TSelectKSForm(TrackLists& lists, QWidget* parent)
    : QDockWidget(parent)
    , m_lists(lists)
{
    setObjectName(QStringLiteral("SelectKSForm"));
    setAllowedAreas(Qt::AllDockWidgetAreas);
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    m_message = new QLabel(body);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_message);

    m_model = new SelectKsModel(this);
    m_view = new QTableView(body);
    m_view->setModel(m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are never edited; toggling the check boxes is not editing, so they still work.
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->hide();
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_view, 1);

    auto* buttons = new QHBoxLayout;
    m_checkAll = new QPushButton(QStringLiteral("全部选定"), body);
    m_invert = new QPushButton(QStringLiteral("反向选择"), body);
    m_confirm = new QPushButton(QStringLiteral("处理其他考生"), body);
    m_cancel = new QPushButton(QStringLiteral("取消"), body);
    m_helpButton = new QPushButton(QStringLiteral("帮助"), body);
    buttons->addWidget(m_checkAll);
    buttons->addWidget(m_invert);
    buttons->addStretch(1);
    buttons->addWidget(m_confirm);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_helpButton);
    layout->addLayout(buttons);
    setWidget(body);

    m_menu = new QMenu(this);
    m_detailAction = m_menu->addAction(kDetailCaption);
    connect(m_detailAction, &QAction::triggered, this, [this] {
        const QModelIndex current = m_view->currentIndex();
        if (current.isValid())
            showDetail(current.row());
    });
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The context menu opens only over a row.
        if (m_view->indexAt(pos).isValid())
            m_menu->popup(m_view->viewport()->mapToGlobal(pos));
    });
    connect(m_view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
        // A double click obeys the same enabled state as the menu's detail action.
        if (m_detailAction->isEnabled())
            showDetail(i.row());
    });
    // Moving the current row scrolls the track lists to that examinee through focusEntry.
    connect(
        m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
            if (current.isValid())
                focusEntry(current.row());
        });
    connect(m_model, &SelectKsModel::checksChanged, this, &TSelectKSForm::updateConfirmEnabled);
    connect(m_checkAll, &QPushButton::clicked, m_model, &SelectKsModel::setAllChecked);
    connect(m_invert, &QPushButton::clicked, m_model, &SelectKsModel::invertChecks);
    connect(m_confirm, &QPushButton::clicked, this, &TSelectKSForm::confirm);
    connect(m_cancel, &QPushButton::clicked, this, &TSelectKSForm::cancel);
    connect(m_helpButton, &QPushButton::clicked, this, [this] {
        // Uses the caller's help callback when set, otherwise the global help.
        if (m_help)
            m_help(m_helpContext);
        else
            ShowHelpContext(m_helpContext);
    });

    QAction* toggle = toggleViewAction();
    toggle->setText(kShowHideCaption);
    setWindowTitle(kShowHideCaption);
    // Starts hidden; only ShowKsList shows it.
    hide();
}

TSelectKSForm::~TSelectKSForm() = default;

QAction* TSelectKSForm::showHideAction() const
{
    return toggleViewAction();
}

QString TSelectKSForm::message() const
{
    return m_message->text();
}

void TSelectKSForm::AddKs(const TKSItem& ks, const QString& note)
{
    // Note-mode entry: the three score texts stay empty.
    SelectKsModel::Entry e;
    e.Ksh = ks.Ksh;
    e.Xm = ks.Xm;
    e.Note = note;
    m_model->append(e);
}

void TSelectKSForm::AddKs(const ZyytPauseEntry& entry)
{
    // Assignment entry: the note stays empty.
    SelectKsModel::Entry e;
    e.Ksh = entry.Ksh;
    e.Xm = entry.Xm;
    e.JzCj = entry.JzCjText;
    e.ZyXh = entry.ZyXhText;
    e.DxCj = entry.DxCjText;
    m_model->append(e);
}

bool TSelectKSForm::ShowKsList(const ShowParams& params)
{
    // An empty list is never shown and returns false; Show relies on this to answer at once.
    if (!hasEntries())
        return false;
    // runPrompterAnswer compares this count before and after an answer to tell whether the answer
    // showed a new list.
    ++m_showCount;
    m_mode = params.Mode;
    // Without check boxes the rule is kAlwaysEnabled, whatever CheckCount holds.
    m_checkCount = params.Checking ? params.CheckCount : kAlwaysEnabled;
    m_helpContext = params.HelpContext;
    m_onConfirm = params.OnConfirm;
    m_onCancel = params.OnCancel;
    setWindowTitle(params.Caption);
    m_message->setText(params.Message);
    m_model->setCheckable(params.Checking);
    // Assignment mode shows the three score columns and hides the note; note mode shows the
    // reverse.
    const bool assignment = params.Mode == ListMode::Assignment;
    m_view->setColumnHidden(SelectKsModel::ColJzCj, !assignment);
    m_view->setColumnHidden(SelectKsModel::ColZyXh, !assignment);
    m_view->setColumnHidden(SelectKsModel::ColDxCj, !assignment);
    m_view->setColumnHidden(SelectKsModel::ColBz, assignment);
    m_checkAll->setVisible(params.Checking);
    m_invert->setVisible(params.Checking);
    m_confirm->setText(params.ConfirmCaption);
    // Hidden without an OnConfirm handler; confirm() then does nothing.
    m_confirm->setVisible(bool(params.OnConfirm));
    updateConfirmEnabled();
    show();
    raise();
    fitToEntries();
    return true;
}

void TSelectKSForm::fitToEntries()
{
    // Whole examinee numbers, names and scores; the last column (the note) takes the rest.
    constexpr int kShownRows = 8;
    QHeaderView* header = m_view->horizontalHeader();
    header->setStretchLastSection(false);
    // Stretching is off while the columns are fitted with the 480 passed to FitColumnsToContents,
    // then on again so the note takes the rest.
    FitColumnsToContents(m_view, 480);
    header->setStretchLastSection(true);
    // Docked, the list gets the height of its message, its buttons and up to eight entries.
    auto* window = qobject_cast<QMainWindow*>(parentWidget());
    // Floating, or not docked in a QMainWindow: only the columns are fitted.
    if (!window || isFloating() || window->dockWidgetArea(this) == Qt::NoDockWidgetArea)
        return;
    const int rowHeight = m_view->verticalHeader()->defaultSectionSize();
    // Clamped to 1..8 rows: an empty list still reserves one row, and 20 entries get eight.
    const int rows = std::min(std::max(m_model->rowCount(), 1), kShownRows);
    QWidget* body = widget();
    // The message is measured at the window width less 40, at least 200; an 800-pixel window
    // measures it at 760.
    const int messageWidth = std::max(200, window->width() - 40);
    const int messageHeight = m_message->heightForWidth(messageWidth);
    const int wanted = ViewHeightForRows(m_view, header, rowHeight, rows) + std::max(messageHeight, 0)
        + m_confirm->sizeHint().height() + body->layout()->spacing() * 3 + body->layout()->contentsMargins().top()
        + body->layout()->contentsMargins().bottom()
        + (titleBarWidget() ? titleBarWidget()->sizeHint().height() : fontMetrics().height() + 8);
    const Qt::DockWidgetArea area = window->dockWidgetArea(this);
    // Only top and bottom docks get a height, capped at half the window: 500 wanted in a 700-pixel
    // window gives 350. Side docks keep their size.
    if (area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea)
        window->resizeDocks({ this }, { std::min(wanted, window->height() / 2) }, Qt::Vertical);
}

void TSelectKSForm::updateConfirmEnabled()
{
    // kAtLeastOne needs one check; a value of 0 or more needs exactly that many, so 2 enables with
    // two ticks but not with one or three. Any other value leaves the button enabled.
    bool enabled = true;
    const int checked = m_model->checkedCount();
    if (m_checkCount == kAtLeastOne)
        enabled = checked > 0;
    else if (m_checkCount >= 0)
        enabled = checked == m_checkCount;
    // Never enabled for an empty list.
    m_confirm->setEnabled(enabled && hasEntries());
}

std::vector<int> TSelectKSForm::GetKsListByCheckState(bool checked) const
{
    std::vector<int> rows;
    const auto& entries = m_model->entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        // Not checkable: every row is returned whatever `checked` asks for; otherwise only the
        // rows whose check equals it.
        if (!m_model->checkable() || entries[i].Checked == checked)
            rows.push_back(int(i));
    }
    return rows;
}

void TSelectKSForm::ClearKsList()
{
    // Unlike clearEntries, this also drops a pending prompter answer and its follow-up, so neither
    // is called later.
    m_promptAnswer.reset();
    m_afterAnswer = nullptr;
    clearEntries();
}

void TSelectKSForm::clearEntries()
{
    m_onConfirm = nullptr;
    m_onCancel = nullptr;
    m_model->clear();
    m_message->clear();
    hide();
}

void TSelectKSForm::confirm()
{
    // A hidden or disabled button, or no handler, makes a call here, such as from a test, do
    // nothing.
    if (m_confirm->isHidden() || !m_confirm->isEnabled() || !m_onConfirm)
        return;
    // The handler may show a new list (or clear this one): it runs on its own copy.
    const std::function<void()> handler = m_onConfirm;
    handler();
}

void TSelectKSForm::cancel()
{
    // Copied before clearEntries resets m_onCancel; it is called after the list is hidden.
    const std::function<void()> handler = m_onCancel;
    clearEntries();
    if (handler)
        handler();
}

QString TSelectKSForm::detailNote(int row) const
{
    const auto& entries = m_model->entries();
    if (row < 0 || row >= int(entries.size()))
        return QString();
    const SelectKsModel::Entry& e = entries[size_t(row)];
    // Note mode shows the stored note; assignment mode builds the text from the 专业序号 and 等效成绩
    // texts.
    if (m_mode == ListMode::Note)
        return e.Note;
    return QStringLiteral("自动分配专业:  当前专业序号: ") + e.ZyXh + QStringLiteral("  相应的等效基准成绩: ") + e.DxCj;
}

void TSelectKSForm::showDetail(int row)
{
    const auto& entries = m_model->entries();
    if (!m_detail || row < 0 || row >= int(entries.size()))
        return;
    m_detail(entries[size_t(row)].Ksh, detailNote(row));
}

void TSelectKSForm::focusEntry(int row)
{
    const auto& entries = m_model->entries();
    // The examinee is only looked up while the track lists are open.
    if (row < 0 || row >= int(entries.size()) || !m_lists.IsOpen())
        return;
    m_lists.MakeKSVisible(entries[size_t(row)].Ksh);
}

// ---------------------------------------------------------------------------------------------

void TSelectKSForm::Show(const ExamineeListRequest& request, Answer answer)
{
    // Drops the previous list and handlers; assigning m_promptAnswer discards an older pending
    // answer without calling it.
    clearEntries();
    m_promptAnswer = std::make_shared<Answer>(std::move(answer));
    for (const ExamineeNote& note : request.Entries) {
        // Entries without an examinee are skipped; if none remain, the question is answered at
        // once with an empty vector.
        if (note.Ks)
            AddKs(*note.Ks, note.Note);
    }
    ShowParams params;
    params.Mode = ListMode::Note;
    params.Caption = request.Caption;
    params.Message = request.Message;
    params.HelpContext = request.HelpContext;
    params.ConfirmCaption = request.ConfirmButton;
    params.Checking = request.CheckBoxes;
    params.CheckCount = kAlwaysEnabled;
    // Confirm answers with one flag per shown row, all false when there are no check boxes.
    params.OnConfirm = [this] { runPrompterAnswer(m_model->checkedFlags()); };
    // cancel() has already cleared the list before this runs, and a nullopt answer does not clear
    // it again.
    params.OnCancel = [this] { runPrompterAnswer(std::nullopt); };
    if (!ShowKsList(params))
        runPrompterAnswer(std::vector<bool>()); // nothing to ask: as confirmed
}

void TSelectKSForm::runPrompterAnswer(const std::optional<std::vector<bool>>& answer)
{
    // Only the first call acts: the answer is moved out before it runs, so a second confirm or
    // cancel made during it finds nothing.
    if (!m_promptAnswer)
        return;
    std::shared_ptr<Answer> pending = std::move(m_promptAnswer);
    m_promptAnswer.reset();
    std::function<void(bool)> after = std::move(m_afterAnswer);
    m_afterAnswer = nullptr;
    const int shownBefore = m_showCount;
    if (answer) // a confirmed question is done: the list empties unless the answer asks again
        clearEntries();
    (*pending)(answer);
    const bool reshown = m_showCount != shownBefore;
    emit prompterAnswered();
    // The follow-up learns whether the answer showed a new list.
    if (after)
        after(reshown);
}

void TSelectKSForm::Clear()
{
    // Also discards any pending prompter answer, as ClearKsList does.
    ClearKsList();
}

} // namespace zelmar
