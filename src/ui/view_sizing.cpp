/*
 * Sizes item views and windows to their content while keeping them on the screen.
 * ColumnContentWidth measures a column from its header hint and the size hints of the first rows.
 * fitColumns applies that width to each visible column, raising it to the width of a sample text
 * and capping it. ViewWidthForColumns and ViewHeightForRows turn column widths and row counts into
 * a view size, and ResizeWithinScreen fits a window into the available area of its screen.
 */
#include "ui/view_sizing.h"

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTreeView>

#include <algorithm>

namespace zelmar {

namespace {

template<typename View> void fitColumns(View* view, QHeaderView* header, int maxColumnWidth, const QString& leastValue)
{
    if (!view->model())
        return;
    // Worked example: a focus margin of 2 gives a textMargin of 3. A leastValue 40 pixels wide
    // then gives least = 40 + 6 + 1 = 47.
    const int textMargin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int least = leastValue.isEmpty() ? 0 : view->fontMetrics().horizontalAdvance(leastValue) + 2 * textMargin + 1;
    for (int c = 0; c < header->count(); ++c) {
        // Hidden columns are skipped and keep their current width.
        if (header->isSectionHidden(c))
            continue;
        int width = std::max(ColumnContentWidth(view, header, c), least);
        // A maxColumnWidth of zero or below means no cap.
        if (maxColumnWidth > 0)
            width = std::min(width, maxColumnWidth);
        view->setColumnWidth(c, width);
    }
}

} // namespace

QRect AvailableScreenArea(const QWidget* widget)
{
    const QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Uses the widget's screen, then the primary screen, and a fixed 1024×768 area when no screen
    // is found.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

int ColumnContentWidth(const QAbstractItemView* view, const QHeaderView* header, int column, int maxRows)
{
    // Starts from the header's hint, so the column is never narrower than its caption.
    int width = header ? header->sectionSizeHint(column) : 0;
    const QAbstractItemModel* model = view->model();
    if (!model)
        return width;
    // Only the first maxRows rows under the root are measured, which keeps the cost bounded on
    // large models.
    const int rows = std::min(model->rowCount(view->rootIndex()), maxRows);
    // The grid line between cells takes a pixel of a table's column.
    const auto* table = qobject_cast<const QTableView*>(view);
    const int grid = table && table->showGrid() ? 1 : 0;
    for (int r = 0; r < rows; ++r) {
        const QModelIndex index = model->index(r, column, view->rootIndex());
        width = std::max(width, view->sizeHintForIndex(index).width() + grid);
    }
    return width;
}

void FitColumnsToContents(QTableView* view, int maxColumnWidth, const QString& leastValue)
{
    fitColumns(view, view->horizontalHeader(), maxColumnWidth, leastValue);
}

void FitColumnsToContents(QTreeView* view, int maxColumnWidth, const QString& leastValue)
{
    fitColumns(view, view->header(), maxColumnWidth, leastValue);
}

int ViewWidthForColumns(const QAbstractItemView* view, const QHeaderView* header)
{
    int columns = 0;
    for (int c = 0; c < header->count(); ++c) {
        if (!header->isSectionHidden(c))
            columns += header->sectionSize(c);
    }
    const auto* table = qobject_cast<const QTableView*>(view);
    // The width always includes room for a vertical scroll bar, whether or not one is showing.
    const int rowHeader = table && table->verticalHeader()->isVisible() ? table->verticalHeader()->width() : 0;
    const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    return columns + rowHeader + 2 * view->frameWidth() + scrollBar;
}

int ViewHeightForRows(const QAbstractItemView* view, const QHeaderView* header, int rowHeight, int rows)
{
    const int headerHeight = header && !header->isHidden() ? header->sizeHint().height() : 0;
    // Assumes every row has the same height. Example: a 24-pixel header, 10 rows of 20 pixels and
    // a 1-pixel frame give 24 + 200 + 2 = 226.
    return headerHeight + rows * rowHeight + 2 * view->frameWidth();
}

void ResizeWithinScreen(QWidget* window, const QSize& wanted)
{
    const QRect area = AvailableScreenArea(window);
    // Room for the window frame the window system draws around the client area.
    const QSize room(std::max(200, area.width() - 16), std::max(150, area.height() - 40));
    // The minimum size is first cut to the room, so it can raise the wanted size but never push it
    // past the screen.
    window->resize(wanted.boundedTo(room).expandedTo(window->minimumSize().boundedTo(room)));
    if (window->isWindow() && window->isVisible()) {
        QRect frame = window->frameGeometry();
        // Right and bottom are pulled in first, then left and top. When a window is larger than
        // the area, its top-left corner stays visible.
        frame.moveRight(std::min(frame.right(), area.right()));
        frame.moveBottom(std::min(frame.bottom(), area.bottom()));
        frame.moveLeft(std::max(frame.left(), area.left()));
        frame.moveTop(std::max(frame.top(), area.top()));
        window->move(frame.topLeft());
    }
}

} // namespace zelmar
