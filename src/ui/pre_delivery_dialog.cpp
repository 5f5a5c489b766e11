/*
 * Builds the dialogs of the automatic major assignment. The unit picker turns ticked rows into one
 * flag per unit number, for a run, a dry run or clearing. The pre-delivery list lets the user
 * reorder a unit's majors with buttons or by dragging, and edit their counts, before confirming,
 * skipping the unit or stopping the rest. Both dialogs use the button, list-view and sizing
 * helpers at the top. The list shows the core model through a proxy that adds drag flags and
 * colours hand-changed rows, in a view that routes drops to the model's own MoveRow.
 */
#include "ui/pre_delivery_dialog.h"

#include "ui/value_dialog.h"
#include "ui/view_sizing.h"

#include <QBrush>
#include <QColor>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace zelmar {

namespace {

// 确定, 取消 and 帮助, the last opening the dialog's help topic.
QDialogButtonBox* okCancelHelp(QDialog* dialog, int helpContext)
{
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QPushButton* help = box->addButton(QStringLiteral("帮助"), QDialogButtonBox::HelpRole);
    help->setObjectName(QStringLiteral("HelpButton"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The help button has HelpRole, so it neither accepts nor rejects; it only opens the topic
    // given by helpContext.
    QObject::connect(help, &QPushButton::clicked, dialog, [helpContext] { ShowHelpContext(helpContext); });
    return box;
}

// Read-only, whole-row single selection; the last column stretches until fitListDialog turns that
// off to measure the columns.
void setupListView(QTableView* view)
{
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
}

// Rows a list shows at least, and at most before it scrolls, when its dialog opens.
constexpr int kMinimumRows = 8;
constexpr int kWantedRows = 15;
// A long unit or major name wraps no column wider than this; the rest shows in its tooltip.
constexpr int kMaxNameWidth = 280;

// Columns as wide as their contents; the view as wide as all of them (within the screen's free
// area less `besides`, what the dialog puts beside the view) and high enough for its rows. The
// dialog's wanted size: its layout's with up to kWantedRows rows.
QSize fitListDialog(QDialog* dialog, QTableView* view, int besides)
{
    QHeaderView* header = view->horizontalHeader();
    // Stretching goes off before measuring, so the last column's width is its contents' width and
    // not the leftover space.
    header->setStretchLastSection(false);
    // Counts up to four digits, negative ones included, whatever the user types in later.
    FitColumnsToContents(view, kMaxNameWidth, QStringLiteral("-9999"));
    const QRect area = AvailableScreenArea(dialog);
    // Example: columns totalling 900 on a 1280-wide free area with besides 0 give min(900, 1240) =
    // 900; 40 pixels of the free width are always kept from the view.
    const int width = std::min(ViewWidthForColumns(view, header), area.width() - besides - 40);
    const int rowHeight = view->verticalHeader()->defaultSectionSize();
    const int rows = view->model() ? view->model()->rowCount() : 0;
    view->setMinimumWidth(width);
    // The minimum height holds at least one row and at most kMinimumRows: 3 rows ask for 3, 20
    // rows for 8, and an empty model still keeps one row's height.
    view->setMinimumHeight(ViewHeightForRows(view, header, rowHeight, std::min(std::max(rows, 1), kMinimumRows)));
    // The height wanted beyond the minimum, up to kWantedRows: with 20 rows, clamp gives 15, so 7
    // rows above the 8-row minimum; with 3 rows, clamp gives 8, so 5 rows above the 3-row minimum.
    const int extra = ViewHeightForRows(view, header, rowHeight, std::clamp(rows, kMinimumRows, kWantedRows))
        - view->minimumHeight();
    // The layout's hint already counts the minimum height, so only the extra is added; a negative
    // difference is floored at zero.
    return dialog->sizeHint() + QSize(0, std::max(0, extra));
}

// The core's pre-delivery model as the view sees it: rows can be dragged when they can be
// moved, and a row whose count was changed by hand is drawn blue.
class PreDeliveryProxy : public QIdentityProxyModel {
public:
    PreDeliveryProxy(TYTZYListModel& model, QObject* parent)
        : QIdentityProxyModel(parent)
        , m_model(model)
    {
        setSourceModel(&model);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags f = QIdentityProxyModel::flags(index);
        // Valid rows can be dragged and dropped on only when the model can move rows; the root
        // index accepts drops as well, so a drop below the last row is not refused and reaches
        // dropEvent.
        if (m_model.Movable())
            f |= index.isValid() ? (Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled) : Qt::ItemIsDropEnabled;
        return f;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::ForegroundRole) {
            // A colour the core model sets itself wins; only rows without one that ChangedRole
            // flags get kChangedRgb.
            const QVariant own = QIdentityProxyModel::data(index, role);
            if (own.isValid())
                return own;
            if (QIdentityProxyModel::data(index, TYTZYListModel::ChangedRole).toBool())
                return QBrush(QColor::fromRgb(QRgb(TYTZYListModel::kChangedRgb)));
            return {};
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    TYTZYListModel& m_model;
};

// A table whose rows are reordered by dragging them onto another row; the move is the
// model's own (MoveRow), never a removal and insertion through mime data.
class RowMoveTableView : public QTableView {
public:
    // Set by the form only when the model is movable; while it is empty, every drag is ignored.
    std::function<void(int from, int to)> moveRow;

    explicit RowMoveTableView(QWidget* parent)
        : QTableView(parent)
    {
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // Only drags that start in this same view are taken, so nothing from another widget or
        // application can be dropped in.
        if (event->source() == this && moveRow)
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (event->source() == this && moveRow) {
            // Copy here as in dropEvent, so the drag is never treated as a move that deletes its
            // source row.
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
    }
    void dropEvent(QDropEvent* event) override
    {
        if (event->source() != this || !moveRow) {
            event->ignore();
            return;
        }
        // from is the current row, which pressing a row to drag it has made current.
        const int from = currentIndex().row();
        int to = indexAt(event->position().toPoint()).row();
        // A drop on empty space below the rows targets the last row: dragging row 2 of 5 there
        // moves it to row 4.
        if (to < 0)
            to = model()->rowCount() - 1;
        // Copy, so that the view does not remove the dragged row afterwards.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        // A row dropped on itself, or any drop in an empty table (from and to both -1), does
        // nothing.
        if (from >= 0 && to >= 0 && from != to)
            moveRow(from, to);
    }
};

} // namespace

// Returns nullopt when cancelled, otherwise the field's text unchecked, or an empty string when
// the form returns no values; help always opens the run's topic.
std::optional<QString> AskValueDialog(
    QWidget* parent, const QString& caption, const QString& prompt, const QString& field, const QString& initial)
{
    // A text field, so that a negative number reaches the check and its message.
    std::vector<TKVInputValueRec> entries { TKVInputValueRec::text(field, initial, 10) };
    TKVInputValuesForm form(caption, prompt, entries, QPixmap(), zyyt_texts::kRunHelpContext, parent);
    if (form.exec() != QDialog::Accepted)
        return std::nullopt;
    const QVariantList values = form.GetValues();
    return values.isEmpty() ? QString() : values.front().toString();
}

// ---------------------------------------------------------------------------------------------

ZyytUnitModel::ZyytUnitModel(std::vector<ZyytUnitRow> rows, bool unitColumnOnly, QObject* parent)
    : QAbstractTableModel(parent)
    , m_rows(std::move(rows))
    , m_unitColumnOnly(unitColumnOnly)
{
    // A row starts ticked only if its data says so and it can be ticked, so a template-less row in
    // the run view never starts checked.
    m_checked.reserve(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_checked.push_back(m_rows[i].Checked && checkable(int(i)));
}

int ZyytUnitModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ZyytUnitModel::columnCount(const QModelIndex& parent) const
{
    // The clearing view shows only the unit column; the run view adds the template and the number
    // of undetermined majors.
    return parent.isValid() ? 0 : (m_unitColumnOnly ? 1 : 3);
}

bool ZyytUnitModel::checkable(int row) const
{
    // Rows out of range are never checkable; in the clearing view every row is, in the run view
    // only rows with a template.
    return row >= 0 && row < int(m_rows.size()) && (m_unitColumnOnly || m_rows[size_t(row)].HasTemplate);
}

QVariant ZyytUnitModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const ZyytUnitRow& r = m_rows[size_t(index.row())];
    if (role == Qt::CheckStateRole && index.column() == 0)
        return m_checked[size_t(index.row())] ? Qt::Checked : Qt::Unchecked;
    // Rows that cannot be ticked are greyed in the palette's disabled text colour, but they stay
    // selectable.
    if (role == Qt::ForegroundRole && !checkable(index.row()))
        return QBrush(QPalette().color(QPalette::Disabled, QPalette::Text));
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case 0:
        return r.UnitText;
    case 1:
        return r.TemplateText;
    case 2:
        return r.Undetermined;
    default:
        return {};
    }
}

bool ZyytUnitModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != 0 || !checkable(index.row()))
        return false;
    // Any value other than Qt::Checked, partial included, unticks the row.
    m_checked[size_t(index.row())] = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, { Qt::CheckStateRole });
    return true;
}

Qt::ItemFlags ZyytUnitModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0 && checkable(index.row()))
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant ZyytUnitModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QString captions[]
        = { QStringLiteral("投档单位"), QStringLiteral("使用的模板"), QStringLiteral("未定专业人数") };
    // A section past the shown columns, such as 1 in the clearing view, gets no caption.
    return section >= 0 && section < columnCount() ? captions[section] : QVariant();
}

// Turns the ticks into one flag per unit number: checked rows with Tddw 0 and 3 and unitCount 5
// give {true, false, false, true, false}. Unit numbers outside 0..unitCount-1 are dropped, and a
// second row for the same unit just sets its flag again.
std::vector<bool> ZyytUnitModel::selection(size_t unitCount) const
{
    std::vector<bool> out(unitCount, false);
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const int unit = m_rows[i].Tddw;
        if (m_checked[i] && unit >= 0 && size_t(unit) < unitCount)
            out[size_t(unit)] = true;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

TSelectYTTDDWForm* TSelectYTTDDWForm::forRun(const TZYYTDM& dm, QWidget* parent)
{
    std::vector<ZyytUnitRow> rows = dm.UnitRows(false);
    // unitCount starts as the number of rows; the constructor widens it so that every row's Tddw
    // fits.
    const size_t units = rows.size();
    return new TSelectYTTDDWForm(std::move(rows), units, zyyt_texts::kRunCaption, zyyt_texts::kRunUnitMessage,
        zyyt_texts::kRunHelpContext, false, parent);
}

TSelectYTTDDWForm* TSelectYTTDDWForm::forClearing(const TZYYTDM& dm, QWidget* parent)
{
    std::vector<ZyytUnitRow> rows = dm.UnitRows(true);
    const size_t units = rows.size();
    return new TSelectYTTDDWForm(std::move(rows), units, zyyt_texts::kClearCaption, zyyt_texts::kClearUnitMessage,
        zyyt_texts::kClearHelpContext, true, parent);
}

TSelectYTTDDWForm::TSelectYTTDDWForm(std::vector<ZyytUnitRow> rows, size_t unitCount, const QString& caption,
    const QString& text, int helpContext, bool clearing, QWidget* parent)
    : QDialog(parent)
    , m_unitCount(unitCount)
    , m_helpContext(helpContext)
{
    // Widens the flag count to cover the largest Tddw: rows numbered 0, 1 and 7 with unitCount 3
    // give 8, so selection keeps unit 7.
    for (const ZyytUnitRow& r : rows) {
        if (r.Tddw >= 0 && size_t(r.Tddw) >= m_unitCount)
            m_unitCount = size_t(r.Tddw) + 1;
    }
    setObjectName(QStringLiteral("SelectYTTDDWForm"));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(zyyt_texts::kUnitDialogTitle, this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    m_message = new QLabel(text, this);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    // clearing is passed as unitColumnOnly, giving the clearing view one column with every row
    // checkable.
    m_model = new ZyytUnitModel(std::move(rows), clearing, this);
    m_view = new QTableView(this);
    setupListView(m_view);
    m_view->setModel(m_model);
    layout->addWidget(m_view, 1);
    QDialogButtonBox* buttons = okCancelHelp(this, m_helpContext);
    if (!clearing) {
        // The same run with every write rolled back: what it would do, shown afterwards.
        QPushButton* dry = buttons->addButton(QStringLiteral("预演(&P)"), QDialogButtonBox::ActionRole);
        dry->setObjectName(QStringLiteral("DryRunButton"));
        dry->setToolTip(QStringLiteral("按当前数据预演自动分配专业，不保存任何结果"));
        // Closes as accepted, like 确定, so Execute returns the selection as well; only m_dryRun
        // tells the two apart.
        connect(dry, &QPushButton::clicked, this, [this] {
            m_dryRun = true;
            accept();
        });
    }
    layout->addWidget(buttons);
    // At least 420 pixels wide, however narrow the columns measure.
    const QSize wanted = fitListDialog(this, m_view, 0).expandedTo(QSize(420, 0));
    // The last column takes what is left over, so that the unit column keeps its whole text.
    m_view->horizontalHeader()->setStretchLastSection(true);
    ResizeWithinScreen(this, wanted);
}

QString TSelectYTTDDWForm::message() const
{
    return m_message->text();
}

bool TSelectYTTDDWForm::Execute(std::vector<bool>& selection)
{
    // A cancelled dialog leaves the caller's selection as it was.
    if (exec() != QDialog::Accepted)
        return false;
    selection = m_model->selection(m_unitCount);
    return true;
}

// ---------------------------------------------------------------------------------------------

TYTZYListForm::TYTZYListForm(TrackLists& lists, TYTZYListModel& model, QWidget* parent)
    : QDialog(parent)
    , m_lists(lists)
    , m_model(model)
{
    setObjectName(QStringLiteral("YTZYListForm"));
    setWindowTitle(zyyt_texts::kPreDeliveryCaption);
    auto* layout = new QVBoxLayout(this);
    m_message = new QLabel(model.Message(), this);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    auto* view = new RowMoveTableView(this);
    m_view = view;
    setupListView(m_view);
    // The identity proxy maps rows one to one, so the view's row numbers go straight to MoveRow
    // and SetYtsText.
    m_shown = new PreDeliveryProxy(model, this);
    m_view->setModel(m_shown);
    if (model.Movable()) {
        // After a successful move the row stays current at its new place; the buttons follow
        // either way.
        view->moveRow = [this](int from, int to) {
            if (m_model.MoveRow(from, to))
                m_view->setCurrentIndex(m_shown->index(to, 0));
            updateButtons();
        };
        m_view->setDragEnabled(true);
        m_view->setAcceptDrops(true);
        m_view->setDropIndicatorShown(true);
        // Drag and drop with a copy default, so the view never removes the dragged row itself;
        // RowMoveTableView does the move.
        m_view->setDragDropMode(QAbstractItemView::DragDrop);
        m_view->setDefaultDropAction(Qt::CopyAction);
    }
    auto* middle = new QHBoxLayout;
    middle->addWidget(m_view, 1);
    auto* side = new QVBoxLayout;
    m_up = new QPushButton(QStringLiteral("上移"), this);
    m_down = new QPushButton(QStringLiteral("下移"), this);
    m_edit = new QPushButton(QStringLiteral("修改预投数..."), this);
    side->addWidget(m_up);
    side->addWidget(m_down);
    side->addWidget(m_edit);
    side->addStretch(1);
    middle->addLayout(side);
    layout->addLayout(middle, 1);
    // Up and down are hidden, not just disabled, when the model cannot reorder rows.
    m_up->setVisible(model.Movable());
    m_down->setVisible(model.Movable());

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_skip = new QPushButton(QStringLiteral("取消投档"), this);
    m_stop = new QPushButton(QStringLiteral("取消后面所有投档单位的投档"), this);
    auto* help = new QPushButton(QStringLiteral("帮助"), this);
    help->setObjectName(QStringLiteral("HelpButton"));
    m_ok->setDefault(true);
    bottom->addWidget(m_ok);
    bottom->addWidget(m_skip);
    bottom->addWidget(m_stop);
    bottom->addWidget(help);
    layout->addLayout(bottom);
    connect(help, &QPushButton::clicked, this, [] { ShowHelpContext(zyyt_texts::kRunHelpContext); });

    connect(m_up, &QPushButton::clicked, this, [this] { moveCurrent(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { moveCurrent(1); });
    connect(m_edit, &QPushButton::clicked, this, [this] {
        const QModelIndex current = m_view->currentIndex();
        if (current.isValid())
            editYts(current.row());
    });
    connect(m_view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
        if (i.isValid())
            editYts(i.row());
    });
    // Connected before the first row is made current below, so that first change updates the
    // buttons too.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { updateButtons(); });
    connect(m_ok, &QPushButton::clicked, this, [this] {
        m_result = PreDeliveryAnswer::Confirm;
        accept();
    });
    connect(m_skip, &QPushButton::clicked, this, [this] {
        m_result = PreDeliveryAnswer::SkipUnit;
        reject();
    });
    // Both 取消投档 and this button reject; only m_result tells the caller whether to skip this unit
    // or stop the run.
    connect(m_stop, &QPushButton::clicked, this, [this] {
        m_result = PreDeliveryAnswer::StopRun;
        reject();
    });
    if (m_shown->rowCount() > 0)
        m_view->setCurrentIndex(m_shown->index(0, 0));
    // Called directly as well, since an empty list never changes the current row.
    updateButtons();
    // Every column in sight at once: the vacancies and pre-delivery counts are what the user
    // sets here, so they never hide behind a horizontal scroll bar.
    // The major's name gives way first when the screen is narrow.
    const QSize wanted = fitListDialog(this, m_view, side->sizeHint().width());
    m_view->horizontalHeader()->setSectionResizeMode(TYTZYListModel::ColZymc, QHeaderView::Stretch);
    ResizeWithinScreen(this, wanted);
}

QString TYTZYListForm::message() const
{
    return m_message->text();
}

void TYTZYListForm::updateButtons()
{
    const int row = m_view->currentIndex().row();
    const int rows = m_shown->rowCount();
    // With 4 rows, row 0 disables 上移 and row 3 disables 下移; with no current row (-1), all three
    // buttons are off.
    m_up->setEnabled(m_model.Movable() && row > 0);
    m_down->setEnabled(m_model.Movable() && row >= 0 && row + 1 < rows);
    m_edit->setEnabled(row >= 0);
}

void TYTZYListForm::moveCurrent(int delta)
{
    const int row = m_view->currentIndex().row();
    if (row < 0 || !m_model.Movable())
        return;
    // A refused move leaves the current row where it was; the buttons are still refreshed.
    if (m_model.MoveRow(row, row + delta))
        m_view->setCurrentIndex(m_shown->index(row + delta, 0));
    updateButtons();
}

bool TYTZYListForm::editYts(int row)
{
    // Rows out of range open no prompt and report false.
    if (row < 0 || row >= int(m_model.Rows().size()))
        return false;
    // The prompt opens with the row's current count as its text.
    const QString initial = QString::number(m_model.Rows()[size_t(row)].Yts);
    const QString prompt = m_model.YtsPrompt(row);
    // A function set through setAskValue replaces the modal value dialog.
    const std::optional<QString> text = m_ask
        ? m_ask(zyyt_texts::kYtsDialogCaption, prompt, zyyt_texts::kYtsField, initial)
        : AskValueDialog(this, zyyt_texts::kYtsDialogCaption, prompt, zyyt_texts::kYtsField, initial);
    if (!text)
        return false;
    // SetYtsText checks the typed text and returns a message for a rejected value, or an empty
    // string when it is taken; the message is shown as a warning.
    const QString error = m_model.SetYtsText(row, *text);
    if (!error.isEmpty()) {
        m_lists.Main().ShowMessage(zyyt_texts::kYtsDialogCaption, error, MessageIcon::Warning);
        return false;
    }
    return true;
}

PreDeliveryAnswer TYTZYListForm::Execute()
{
    // SkipUnit is the default, so closing the window or pressing Escape counts as 取消投档.
    m_result = PreDeliveryAnswer::SkipUnit;
    exec();
    return m_result;
}

PreDeliveryAnswer WidgetPreDeliveryDialog::Execute(TYTZYListModel& model)
{
    // Runs before each form is built.
    if (m_beforeOpen)
        m_beforeOpen();
    // Each call builds a new form on the stack, so it is sized and its buttons are set for this
    // model alone.
    TYTZYListForm form(m_lists, model, m_parent);
    if (m_ask)
        form.setAskValue(m_ask);
    return form.Execute();
}

} // namespace zelmar
