/*
 * Draws the examinee grid: a row colour and a state icon from each examinee's fields, cell text
 * from the track lists, and the examinee numbers of dragged rows as drag data. LQGridModel answers
 * every cell from the examinee it finds for the row; LQGrid adds focus and selection by row.
 * Selection requests are queued and applied in one call by flushSelection. Between beginListChange
 * and endListChange, focus requests are held and applied after the model refresh, and the header
 * layout is kept or replaced. Any reader of the selection flushes the queue first, so pending rows
 * are never missed.
 */
#include "ui/examinee_grid.h"

#include "common/states.h"

#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace zelmar {

QColor rowTextColour(const TKSItem& ks)
{
    // Only the states listed get a fixed colour. Any other state is purple unless both ZyHg and
    // TjHg are set, in which case the invalid colour leaves the view's default.
    switch (ks.KsZt) {
    case stateNumber(ExamineeState::Undetermined):
        return QColor(0x00, 0x70, 0x70);
    case stateNumber(ExamineeState::ReturnUnsent):
    case stateNumber(ExamineeState::ReturnSent):
        return QColor(0x00, 0x00, 0xE0);
    case stateNumber(ExamineeState::WithMember):
        return QColor(0x60, 0x60, 0x60);
    default:
        return ks.ZyHg && ks.TjHg ? QColor() : QColor(0xA0, 0x00, 0xA0);
    }
}

int stateImageIndex(bool locked, int state)
{
    // Both tables map state 3 to image 8 and state 5 to image 9, so these two states look the same
    // whether locked or not. The other states pick between the unlocked images 0..3 and the locked
    // images 4..7.
    static const int kFree[6] = { 2, 0, 1, 8, 3, 9 };
    static const int kLocked[6] = { 6, 4, 5, 8, 7, 9 };
    // Negative states fall back to state 1 as well, so the result is always within the ten images.
    if (state < 0 || state > 5)
        state = 1;
    return locked ? kLocked[state] : kFree[state];
}

QColor trackStateColour(int trackState)
{
    switch (trackState) {
    case stateNumber(TrackState::NotStarted):
        return QColor(0x00, 0x80, 0x80);
    case stateNumber(TrackState::Reading):
        return QColor(0x00, 0x00, 0xFF);
    case stateNumber(TrackState::Auditing):
        return QColor(0xFF, 0x00, 0xFF);
    case stateNumber(TrackState::Finished):
        return QColor(Qt::black);
    default:
        return QColor();
    }
}

const std::vector<QPixmap>& stateImages()
{
    // The local static is built on the first call and reused afterwards. Its order gives 0..3 as
    // the four colours unlocked, 4..7 as the same colours with the lock, then the two ringed
    // images 8 and 9.
    static const std::vector<QPixmap> images = [] {
        // 0 pre-admitted, 1 returned, 2 undetermined, 3 with a member; 4..7 the same locked;
        // 8 return sent; 9 admitted.
        const QColor colours[] = { QColor(0x20, 0xA0, 0x20), QColor(0x00, 0x00, 0xE0), QColor(0x00, 0x70, 0x70),
            QColor(0x60, 0x60, 0x60) };
        std::vector<QPixmap> out;
        auto draw = [](const QColor& fill, bool locked, bool ring) {
            QPixmap p(16, 16);
            p.fill(Qt::transparent);
            QPainter g(&p);
            g.setRenderHint(QPainter::Antialiasing);
            g.setPen(QPen(fill.darker(140), 1));
            g.setBrush(ring ? QBrush(Qt::white) : QBrush(fill));
            // The half-pixel offset centres the 1-pixel antialiased pen on pixel centres, so the
            // outline stays sharp.
            g.drawEllipse(QRectF(2.5, 2.5, 11, 11));
            if (ring) {
                g.setBrush(fill);
                g.drawEllipse(QRectF(5.5, 5.5, 5, 5));
            }
            if (locked) {
                g.setPen(Qt::NoPen);
                g.setBrush(QColor(0xC0, 0x80, 0x00));
                g.drawRect(QRectF(9, 9, 6, 5));
                g.setPen(QPen(QColor(0xC0, 0x80, 0x00), 1.2));
                g.setBrush(Qt::NoBrush);
                // Qt arc angles are in sixteenths of a degree; 0 to 180*16 is the upper half,
                // which forms the lock's shackle above the body drawn at y 9.
                g.drawArc(QRectF(10, 6, 4, 6), 0, 180 * 16);
            }
            return p;
        };
        for (int locked = 0; locked < 2; ++locked) {
            for (const QColor& c : colours)
                out.push_back(draw(c, locked != 0, false));
        }
        out.push_back(draw(QColor(0x00, 0x00, 0xE0), false, true));
        out.push_back(draw(QColor(0xD0, 0x20, 0x20), false, true));
        return out;
    }();
    return images;
}

QPoint hintPanelPosition(const QRect& cell, int gridTop, int gridHeight, int clientWidth, const QSize& panel)
{
    // The panel is centred on the cell, then clamped to the panel's width; the left clamp wins
    // when the panel is wider than the client. For example, a cell at left 100 and 80 wide, a
    // panel 200 wide and a client 250 wide give 100 + 40 - 100 = 40, and min(40, 50) = 40.
    int left = cell.left() + cell.width() / 2 - panel.width() / 2;
    left = std::min(left, clientWidth - panel.width());
    left = std::max(left, 0);
    // A cell in the lower half of the grid gets the panel above it, otherwise the panel goes below
    // it. For example, with a cell top of 300, a grid height of 400, gridTop 30 and a panel 60
    // high, 300 > 200 gives a top of 270.
    const int top = cell.top() > gridHeight / 2 ? cell.top() + gridTop - panel.height() : cell.bottom() + 1 + gridTop;
    return QPoint(left, top);
}

// ---------------------------------------------------------------------------------------------

LQGridModel::LQGridModel(TrackLists& lists, QObject* parent)
    : ExamineeTableModel(lists, parent)
    , m_lists(lists)
{
}

QVariant LQGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    // The tooltip carries the same text as the cell, so a cut-off value can be read in full.
    case Qt::ToolTipRole: {
        const TKSItem* ks = examineeAt(index.row());
        // A column with no KVColumn entry, or a row with no examinee, shows nothing.
        if (!ks || index.column() >= int(m_lists.KVColumn.size()))
            return QVariant();
        // A cell whose text cannot be made shows the error instead.
        try {
            return m_lists.GetTddFieldStr(*ks, m_lists.KVColumn[size_t(index.column())]);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    }
    case Qt::ForegroundRole: {
        const TKSItem* ks = examineeAt(index.row());
        if (!ks)
            return QVariant();
        const QColor c = rowTextColour(*ks);
        // An invalid colour means "default", so it is returned as an empty variant and the view
        // uses its own text colour.
        return c.isValid() ? QVariant(c) : QVariant();
    }
    case Qt::DecorationRole: {
        // Only the first column shows the state icon.
        if (index.column() != 0)
            return QVariant();
        const TKSItem* ks = examineeAt(index.row());
        if (!ks)
            return QVariant();
        // stateImageIndex always returns 0..9, which matches the ten images.
        return stateImages()[size_t(stateImageIndex(ks->SdBz, ks->KsZt))];
    }
    default:
        return QVariant();
    }
}

Qt::ItemFlags LQGridModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = ExamineeTableModel::flags(index);
    if (index.isValid())
        f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList LQGridModel::mimeTypes() const
{
    return { QString::fromLatin1(kExamineeMimeType), QStringLiteral("text/plain") };
}

QMimeData* LQGridModel::mimeData(const QModelIndexList& indexes) const
{
    // The view passes one index per cell, so a row selected across five columns gives five equal
    // rows. Sorting and unique reduce these to one entry per row; for example, rows {3, 1, 3}
    // become {1, 3}.
    std::vector<int> rows;
    for (const QModelIndex& i : indexes)
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QStringList numbers;
    for (int r : rows) {
        if (const TKSItem* ks = examineeAt(r))
            numbers << ks->Ksh;
    }
    auto* mime = new QMimeData;
    const QByteArray bytes = numbers.join(QLatin1Char('\n')).toUtf8();
    mime->setData(QString::fromLatin1(kExamineeMimeType), bytes);
    // The same newline-joined numbers also go in as plain text, so targets that only accept text
    // still get them.
    mime->setText(QString::fromUtf8(bytes));
    return mime;
}

// ---------------------------------------------------------------------------------------------

LQGrid::LQGrid(QWidget* parent)
    : QTableView(parent)
{
    setObjectName(QStringLiteral("LQGrid"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setMouseTracking(true); // hot tracking
    setAttribute(Qt::WA_Hover);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    // Sorting stays off because the header's sectionClicked is passed on as headerClicked, and the
    // lists do the ordering.
    setDefaultDropAction(Qt::MoveAction);
    setWordWrap(false);
    setShowGrid(true);
    setSortingEnabled(false); // header clicks sort through the lists, see headerClicked
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Custom policy: the view only emits customContextMenuRequested, and the owner shows the menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* h = horizontalHeader();
    h->setSectionsMovable(true);
    h->setSectionsClickable(true);
    h->setHighlightSections(false);
    h->setFixedHeight(kHeaderHeight);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(false);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Fixed row heights: the view never measures rows, whatever their number.
    QHeaderView* v = verticalHeader();
    v->setVisible(false);
    v->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is fixed, but at least the font height plus a margin.
    v->setDefaultSectionSize(std::max(18, fontMetrics().height() + 4));
    setIconSize(QSize(16, 16));
    connect(h, &QHeaderView::sectionClicked, this, &LQGrid::headerClicked);
    connect(this, &QTableView::clicked, this,
        [this](const QModelIndex& index) { emit cellClicked(index.row(), index.column()); });
    connect(this, &QTableView::doubleClicked, this,
        [this](const QModelIndex& index) { emit cellDoubleClicked(index.row(), index.column()); });
}

void LQGrid::setGridModel(LQGridModel* model)
{
    m_model = model;
    setModel(model);
    // setModel creates a new selection model, so these connections must follow it.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
        [this](const QModelIndex& current) { emit focusedRowChanged(current.isValid() ? current.row() : -1); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit selectionChanged2(); });
    // A reset drops the current index, so listeners hear the focused row again: the held focus
    // during a change, otherwise -1 or the current row.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { emit focusedRowChanged(focusedRow()); });
}

void LQGrid::beginListChange()
{
    // A nested begin is ignored, so the first call's saved header state is the one kept.
    if (m_inChange || !m_model)
        return;
    m_inChange = true;
    m_pendingFocus = -2;
    m_newColumns = false;
    m_savedColumns = m_model->columnCount();
    // The column count and header state are saved so endListChange can restore the user's widths
    // and order when the column set is unchanged.
    m_savedHeader = horizontalHeader()->saveState();
    m_model->beginListChange();
}

void LQGrid::setColumnLayout(const std::vector<int>& pixels)
{
    m_newWidths = pixels;
    m_newColumns = true;
    if (!m_inChange && m_model) {
        // A new column set outside a rebuild: reset the columns at once.
        beginListChange();
        // beginListChange resets m_newColumns, so the flag is set again for endListChange to see.
        m_newColumns = true;
        endListChange();
    }
}

void LQGrid::endListChange()
{
    if (!m_model)
        return;
    if (!m_inChange) {
        // Outside a change, only refresh and apply the queued selection; the header layout is left
        // alone.
        m_model->refresh();
        flushSelection();
        return;
    }
    m_model->refresh();
    // Cleared before flushSelection and focusRow, because both of them defer while m_inChange is
    // set.
    m_inChange = false;
    QHeaderView* h = horizontalHeader();
    if (m_newColumns) {
        // A new column set puts each section back at its own logical position. Visual slot v
        // receives the section whose logical index is v, which undoes earlier user moves.
        for (int visual = 0; visual < h->count(); ++visual) {
            if (h->logicalIndex(visual) != visual)
                h->moveSection(h->visualIndex(visual), visual);
        }
        // The widths are applied only if their count matches the model's columns; otherwise the
        // current widths stay.
        if (int(m_newWidths.size()) == m_model->columnCount())
            setColumnWidths(m_newWidths);
        m_newColumns = false;
    } else if (m_savedColumns > 0 && m_savedColumns == m_model->columnCount()) {
        h->restoreState(m_savedHeader);
    }
    h->setFixedHeight(kHeaderHeight);
    flushSelection();
    // The held focus is applied after the selection has been flushed, which gives it the last word
    // on the current row.
    if (m_pendingFocus != -2) {
        const int row = m_pendingFocus;
        m_pendingFocus = -2;
        focusRow(row);
    }
}

void LQGrid::focusRow(int row)
{
    // During a change, only the latest request is kept and applied by endListChange.
    if (m_inChange) {
        m_pendingFocus = row;
        return;
    }
    flushSelection();
    if (!m_model)
        return;
    if (row < 0 || row >= m_model->rowCount()) {
        // An out-of-range row clears the current index but leaves the selection as it is.
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        return;
    }
    const QModelIndex current = currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    // The current column is kept and clamped to the columns that exist; for example, column 7 with
    // 5 columns gives column 4. NoUpdate moves the focus without changing the selection.
    const QModelIndex target = m_model->index(row, std::max(0, std::min(column, m_model->columnCount() - 1)));
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
    scrollTo(target);
}

int LQGrid::focusedRow() const
{
    // During a change, callers see the row about to be focused rather than the stale current
    // index.
    if (m_inChange && m_pendingFocus != -2)
        return m_pendingFocus;
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void LQGrid::clearRowSelection()
{
    m_pendingRows.clear();
    // Nothing is deselected yet; the flag makes the next flush replace the old selection instead
    // of adding to it.
    m_pendingClear = true;
}

void LQGrid::addRowToSelection(int row)
{
    // Out-of-range rows are dropped here. Duplicates are accepted and removed at flush.
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return;
    m_pendingRows.push_back(row);
}

void LQGrid::flushSelection()
{
    if (m_inChange || !selectionModel() || (!m_pendingClear && m_pendingRows.empty()))
        return;
    // Rows in order, consecutive ones as one range: painting asks every cell whether it is
    // selected, at a cost that grows with the number of ranges.
    std::sort(m_pendingRows.begin(), m_pendingRows.end());
    m_pendingRows.erase(std::unique(m_pendingRows.begin(), m_pendingRows.end()), m_pendingRows.end());
    QItemSelection selection;
    const int lastColumn = std::max(0, m_model->columnCount() - 1);
    const int rows = m_model->rowCount();
    // Runs of consecutive rows become one range. For example, the queue {5, 2, 3, 3, 9} sorts to
    // {2, 3, 5, 9} and gives the ranges 2–3, 5 and 9.
    for (size_t i = 0; i < m_pendingRows.size();) {
        size_t j = i;
        while (j + 1 < m_pendingRows.size() && m_pendingRows[j + 1] == m_pendingRows[j] + 1)
            ++j;
        // A range is skipped when its last row lies beyond the current row count.
        if (m_pendingRows[j] < rows)
            selection.append(
                QItemSelectionRange(m_model->index(m_pendingRows[i], 0), m_model->index(m_pendingRows[j], lastColumn)));
        i = j + 1;
    }
    QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Select;
    // Clear and Select together replace the selection in a single select call.
    if (m_pendingClear)
        flags |= QItemSelectionModel::Clear;
    selectionModel()->select(selection, flags);
    m_pendingRows.clear();
    m_pendingClear = false;
}

std::vector<int> LQGrid::selectedRowList() const
{
    // The queue is flushed first, so rows added but not yet applied are counted.
    const_cast<LQGrid*>(this)->flushSelection();
    std::vector<int> rows;
    if (!selectionModel())
        return rows;
    for (const QItemSelectionRange& r : selectionModel()->selection()) {
        for (int row = r.top(); row <= r.bottom(); ++row)
            rows.push_back(row);
    }
    // Ranges can arrive out of order or overlap, so the rows are sorted and deduplicated.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

bool LQGrid::hasSelection() const
{
    const_cast<LQGrid*>(this)->flushSelection();
    return selectionModel() && selectionModel()->hasSelection();
}

std::vector<int> LQGrid::columnWidths() const
{
    std::vector<int> out;
    if (!m_model)
        return out;
    // columnWidth takes logical indexes, so the widths follow model order, not the user's column
    // order.
    for (int c = 0; c < m_model->columnCount(); ++c)
        out.push_back(columnWidth(c));
    return out;
}

void LQGrid::setColumnWidths(const std::vector<int>& pixels)
{
    for (size_t c = 0; c < pixels.size(); ++c)
        setColumnWidth(int(c), pixels[c]);
}

void LQGrid::startDrag(Qt::DropActions supportedActions)
{
    // The queued rows are applied first, so the drag carries them. dragStarting fires before the
    // base class runs the drag.
    flushSelection();
    emit dragStarting();
    QTableView::startDrag(supportedActions);
}

} // namespace zelmar
