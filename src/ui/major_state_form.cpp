// The major state panel: its two views over the core's model, their drawing, choosing a major
// and drops from the examinee grid.
#include "ui/major_state_form.h"

#include "session/major_state_model.h"
#include "session/track_lists.h"
#include "ui/examinee_grid.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zelmar {

namespace {

// Column width of the list view. updateListGrid divides the viewport width by it to get the column
// count, and sizeHint falls back to it before the item has a width. For example, a 730 pixel
// viewport gives 730 / 240 = 3 columns, each 243 pixels wide.
constexpr int kListColumnWidth = 240;
// Row height of the list view's grid. Rows in the detailed view are set 2 pixels taller, giving
// 20.
constexpr int kListItemHeight = 18;

// The state images: a ring with places left, a full disc, a disc with a bar when over-filled.
QPixmap fillImage(int fill)
{
    // Starts transparent, so only the drawn ring or disc covers the row background behind it.
    QPixmap p(12, 12);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // Uses the same colour as the row text, so the image and the text always match.
    const QColor c = majorFillColour(fill);
    g.setPen(QPen(c, 1.5));
    // Places left gives an unfilled ring. Full and over-filled both get a filled disc.
    if (fill == int(MajorFill::PlacesLeft)) {
        g.setBrush(Qt::NoBrush);
        g.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    } else {
        g.setBrush(c);
        g.drawEllipse(QRectF(1.5, 1.5, 9, 9));
        // Over-filled adds a white horizontal bar across the middle of the disc, at y = 6 of the
        // 12 pixel image.
        if (fill == int(MajorFill::OverFilled)) {
            g.setPen(QPen(Qt::white, 2));
            g.drawLine(QPointF(3.5, 6), QPointF(8.5, 6));
        }
    }
    return p;
}

// Builds the three images once, on the first call, and returns them by reference, indexed by the
// fill value itself. Values out of range are clamped to the nearest image: 5 gives image 2, and -1
// gives image 0.
const QPixmap& cachedFillImage(int fill)
{
    static const QPixmap images[3] = { fillImage(0), fillImage(1), fillImage(2) };
    return images[std::clamp(fill, 0, 2)];
}

// The detailed view: state image in the first column, the row in its state colour.
class DetailedDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Only column 0 gets the state image. Every column gets its text colour from the fill value,
    // so a whole row reads in one colour.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const int fill = index.data(MajorStateModel::FillRole).toInt();
        if (index.column() == 0) {
            option->icon = QIcon(cachedFillImage(fill));
            option->features |= QStyleOptionViewItem::HasDecoration;
            // Fixes the decoration at the pixmap's own 12 by 12 size, so the style does not scale
            // the image.
            option->decorationSize = QSize(12, 12);
        }
        option->palette.setColor(QPalette::Text, majorFillColour(fill));
    }
};

// The list view: image 4 pixels from the left, text from 21, the counts kept visible on the
// right of a clipped entry.
class ListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Draws the whole item itself, without calling the base paint: background, image and text.
        const bool selected = option.state & QStyle::State_Selected;
        const int fill = index.data(MajorStateModel::FillRole).toInt();
        const QString text = index.data(MajorStateModel::ListTextRole).toString();
        const QRect r = option.rect;
        painter->save();
        // The selection highlight replaces the base colour. The same colour is used again below to
        // blank out the area under the counts.
        const QColor back = selected ? option.palette.color(QPalette::Highlight) : option.palette.color(QPalette::Base);
        painter->fillRect(r, back);
        const QPixmap& image = cachedFillImage(fill);
        // Centres the image vertically. In an 18 pixel row this gives (18 - 12) / 2 = 3 pixels
        // from the top.
        painter->drawPixmap(r.left() + 4, r.top() + (r.height() - image.height()) / 2, image);
        // A selected row uses the highlighted text colour instead of the fill colour, so it stays
        // readable on the highlight.
        painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : majorFillColour(fill));
        const QRect textRect(r.left() + 21, r.top(), r.width() - 21, r.height());
        // Clipping to the item keeps long text from running into the next column of the wrapped
        // list.
        painter->setClipRect(r);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        // The 29 is the 21 pixel text start plus an 8 pixel right margin. With a 240 pixel item,
        // text 220 pixels wide needs 249 pixels, so it counts as clipped. The counts are redrawn
        // only when the text also contains '['.
        const int textWidth = option.fontMetrics.horizontalAdvance(text);
        const qsizetype bracket = text.indexOf(QLatin1Char('['));
        if (textWidth + 29 > r.width() && bracket >= 0) {
            // Clipped: the bracketed counts again, right-aligned 8 pixels from the edge.
            const QString tail = text.mid(bracket);
            const int tailWidth = option.fontMetrics.horizontalAdvance(tail);
            // The counts end 8 pixels from the right edge, with 4 extra pixels of padding on their
            // left. The fill below runs from there to the item's bottom-right corner, which erases
            // the clipped text underneath before the tail is drawn over it.
            const QRect tailRect(r.right() - 8 - tailWidth - 4, r.top(), tailWidth + 4, r.height());
            painter->fillRect(QRect(tailRect.topLeft(), r.bottomRight()), back);
            painter->drawText(tailRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, tail);
        }
        // Restores the pen and clip set above, so the next item starts clean.
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        (void)index;
        // Every item has the same 18 pixel height, which matches setUniformItemSizes on the list
        // view. The width follows the item rectangle when the view has given one.
        return QSize(option.rect.width() > 0 ? option.rect.width() : kListColumnWidth, kListItemHeight);
    }
};

} // namespace

// Any value other than places left or over-filled, including out-of-range values, gets black.
QColor majorFillColour(int fill)
{
    switch (fill) {
    case int(MajorFill::PlacesLeft):
        return QColor(0x00, 0x70, 0x70);
    case int(MajorFill::OverFilled):
        return QColor(0x00, 0x00, 0xE0);
    default:
        return QColor(Qt::black);
    }
}

TZyStateForm::TZyStateForm(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ZyStateForm"));
    setWindowTitle(QStringLiteral("专业信息"));
    // The two views share one model, so every update and clear of the model shows in both of them.
    m_model = new MajorStateModel(this);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("ZyLV"));
    m_table->setModel(m_model);
    // The delegate is parented to its view, so it is deleted together with the view.
    m_table->setItemDelegate(new DetailedDelegate(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    // Fixed rows, each kListItemHeight + 2 = 20 pixels high, whatever the content.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(kListItemHeight + 2);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    // Drops are enabled here, but the events themselves are handled in eventFilter on the
    // viewport.
    m_table->setAcceptDrops(true);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("ZyList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ListDelegate(m_list));
    m_list->setViewMode(QListView::ListMode);
    m_list->setFlow(QListView::TopToBottom);
    // With top-to-bottom flow and wrapping, items fill one column and then continue in the next.
    // updateListGrid sets the cell size.
    m_list->setWrapping(true);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setAcceptDrops(true);

    m_stack = new QStackedWidget(this);
    // The order of pages matters: the table is page 0 and the list is page 1, which setReportView
    // and visibleView both rely on.
    m_stack->addWidget(m_table);
    m_stack->addWidget(m_list);

    m_title = new QWidget(this);
    m_title->setObjectName(QStringLiteral("ZyStateTitle"));
    m_title->setToolTip(QStringLiteral("双击这里显示所有专业的考生"));
    auto* titleLayout = new QVBoxLayout(m_title);
    titleLayout->setContentsMargins(2, 2, 2, 2);
    m_viewButton = new QToolButton(m_title);
    m_viewButton->setObjectName(QStringLiteral("ViewModeButton"));
    m_viewButton->setText(QStringLiteral("查看方式"));
    m_viewButton->setPopupMode(QToolButton::InstantPopup);
    auto* viewMenu = new QMenu(m_viewButton);
    // The exclusive group keeps exactly one of the two view actions checked. reportView reads its
    // answer from that checked state.
    auto* group = new QActionGroup(this);
    m_listAction = viewMenu->addAction(QStringLiteral("列表(&L)"));
    m_reportAction = viewMenu->addAction(QStringLiteral("详细信息(&D)"));
    for (QAction* a : { m_listAction, m_reportAction }) {
        a->setCheckable(true);
        group->addAction(a);
    }
    m_reportAction->setChecked(true);
    connect(m_listAction, &QAction::triggered, this, [this] { setReportView(false); });
    connect(m_reportAction, &QAction::triggered, this, [this] { setReportView(true); });
    m_viewButton->setMenu(viewMenu);
    auto* help = new QToolButton(m_title);
    help->setObjectName(QStringLiteral("HelpButton"));
    help->setText(QStringLiteral("帮助"));
    titleLayout->addWidget(m_viewButton);
    titleLayout->addWidget(help);
    titleLayout->addStretch();
    // The title panel is watched only for double clicks, which show all majors again.
    m_title->installEventFilter(this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_stack, 1);
    layout->addWidget(m_title);

    // A single context menu serves both views. Its action uses the current index of whichever view
    // is visible.
    m_popup = new QMenu(this);
    QAction* choose = m_popup->addAction(QStringLiteral("查看所选专业的考生"));
    connect(choose, &QAction::triggered, this, [this] {
        const QModelIndex current = visibleView()->currentIndex();
        if (current.isValid())
            chooseRow(current.row());
    });
    // Key presses reach the view itself, while context menus, drags, drops and resizes reach its
    // viewport. That is why both are filtered.
    for (QAbstractItemView* view :
        { static_cast<QAbstractItemView*>(m_table), static_cast<QAbstractItemView*>(m_list) }) {
        connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) { chooseRow(i.row()); });
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
    }
    // These defaults apply until the owner calls Init with the real settings.
    Init(true, false, 1);
}

TZyStateForm::~TZyStateForm() = default;

// Lists may be null. In that case chooseRow and chooseAll do nothing.
void TZyStateForm::setLists(TrackLists* lists)
{
    m_lists = lists;
    m_model->setLists(lists);
}

// Widths come from majorColumnWidths, based on rank mode and screen class. The course column is
// hidden unless rank scores are on. The view switch comes last so the list grid is recalculated.
void TZyStateForm::Init(bool reportView, bool rankScores, int screenClass)
{
    m_rankScores = rankScores;
    const std::array<int, 14> widths = majorColumnWidths(rankScores, screenClass);
    for (int c = 0; c < MajorStateModel::kColumns; ++c)
        m_table->setColumnWidth(c, widths[size_t(c)]);
    m_table->setColumnHidden(MajorStateModel::kCourseColumn, !rankScores);
    setReportView(reportView);
}

// These update calls only forward to the shared model, so the change reaches both views.
void TZyStateForm::UpdateAllItems()
{
    m_model->UpdateAllItems();
}

void TZyStateForm::UpdateAZyItem(int jhIndex)
{
    m_model->UpdateAZyItem(jhIndex);
}

void TZyStateForm::Clear()
{
    m_model->Clear();
}

// The checked action, not the stack index, is the source of truth. setReportView keeps the two in
// step.
bool TZyStateForm::reportView() const
{
    return m_reportAction->isChecked();
}

// Checking the action here keeps the view menu right when the view is switched from code. The grid
// is recalculated because the list may become visible with a new size.
void TZyStateForm::setReportView(bool detailed)
{
    (detailed ? m_reportAction : m_listAction)->setChecked(true);
    m_stack->setCurrentIndex(detailed ? 0 : 1);
    updateListGrid();
}

QAbstractItemView* TZyStateForm::visibleView() const
{
    return reportView() ? static_cast<QAbstractItemView*>(m_table) : static_cast<QAbstractItemView*>(m_list);
}

int TZyStateForm::listColumnWidth() const
{
    return kListColumnWidth;
}

// The max calls keep the division defined while the viewport is still 0 pixels wide. A viewport
// narrower than 240 pixels still gets one column, as wide as the viewport.
void TZyStateForm::updateListGrid()
{
    const int width = std::max(1, m_list->viewport()->width());
    const int columns = std::max(1, width / kListColumnWidth);
    m_list->setGridSize(QSize(width / columns, kListItemHeight));
}

void TZyStateForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateListGrid();
}

// Passes the item's JhId, not the row number. Nothing happens when the model has no item for the
// row or when no lists are set.
void TZyStateForm::chooseRow(int row)
{
    const TJHItem* jh = m_model->item(row);
    if (!jh || !m_lists)
        return;
    m_lists->MajorMenuChosen(jh->JhId);
}

void TZyStateForm::chooseAll()
{
    // Only acts when a major is currently chosen (CurrentJhIndex >= 0). -1 means all majors.
    if (m_lists && m_lists->CurrentJhIndex >= 0)
        m_lists->MajorMenuChosen(-1);
}

// Returns -1 over empty space. Otherwise returns the JhId role of the item under the point, not
// its row.
int TZyStateForm::jhIdAt(QAbstractItemView* view, const QPoint& pos) const
{
    const QModelIndex i = view->indexAt(pos);
    if (!i.isValid())
        return -1;
    return i.data(MajorStateModel::JhIdRole).toInt();
}

bool TZyStateForm::acceptsDrag(const QMimeData* data) const
{
    // A missing selection test does not block the drag. Only a test that is set and returns false
    // refuses it.
    return m_dropHandler && data && data->hasFormat(QString::fromLatin1(kExamineeMimeType))
        && (!m_gridHasSelection || m_gridHasSelection());
}

bool TZyStateForm::dropOn(int jhId)
{
    // Returns true only when a handler was called with a valid id, so the drop is accepted only
    // then.
    if (jhId < 0 || !m_dropHandler)
        return false;
    m_dropHandler(jhId);
    return true;
}

bool TZyStateForm::eventFilter(QObject* watched, QEvent* event)
{
    // Consumes the double click, so nothing else on the title panel sees it.
    if (watched == m_title && event->type() == QEvent::MouseButtonDblClick) {
        chooseAll();
        return true;
    }
    for (QAbstractItemView* view :
        { static_cast<QAbstractItemView*>(m_table), static_cast<QAbstractItemView*>(m_list) }) {
        if (watched == view && event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Only Return and Enter with a current item are handled here. All other keys fall
            // through to the view.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && view->currentIndex().isValid()) {
                chooseRow(view->currentIndex().row());
                return true;
            }
        }
        // The remaining event types matter only when they arrive at a viewport.
        if (watched != view->viewport())
            continue;
        switch (event->type()) {
        case QEvent::ContextMenu:
            // Consuming the event stops the view from running its own context menu handling.
            m_popup->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            const QPoint at = e->position().toPoint();
            const int id = acceptsDrag(e->mimeData()) ? jhIdAt(view, at) : -1;
            if (id >= 0) {
                // In the list, the current item follows the cursor to show the drop target. The
                // table leaves its current item unchanged.
                if (view == m_list)
                    m_list->setCurrentIndex(m_list->indexAt(at));
                e->acceptProposedAction();
            } else if (event->type() == QEvent::DragEnter && acceptsDrag(e->mimeData())) {
                e->acceptProposedAction(); // moves over empty space may still reach an item
            } else {
                // A move over empty space is refused, so releasing the drag there does not count
                // as a drop.
                e->ignore();
            }
            // Drag events are consumed whether or not they are accepted, so the view's built-in
            // drag handling never runs.
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            // Acceptance and the target id are checked again at the exact drop point.
            const int id = acceptsDrag(e->mimeData()) ? jhIdAt(view, e->position().toPoint()) : -1;
            if (id >= 0 && dropOn(id))
                e->acceptProposedAction();
            else
                e->ignore();
            return true;
        }
        // A resize of the list viewport recomputes the grid. The event is not consumed, so the
        // view still lays itself out.
        case QEvent::Resize:
            if (view == m_list)
                updateListGrid();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zelmar
