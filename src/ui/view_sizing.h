#pragma once

// Sizing of lists and windows to what they show: columns as wide as their caption and their
// widest value, lists wide enough for all their columns and high enough for a number of rows,
// windows no larger than the screen's free area. The dialogs use it so that they stay readable
// on 1024×768 screens whatever font the desktop gives them.

#include <QRect>
#include <QSize>
#include <QString>

class QAbstractItemView;
class QHeaderView;
class QTableView;
class QTreeView;
class QWidget;

namespace zelmar {

// The free area of the screen the widget is on (the primary screen before it is shown).
QRect AvailableScreenArea(const QWidget* widget);

// The width column `column` needs: its caption, and the values of the first `maxRows` rows.
int ColumnContentWidth(const QAbstractItemView* view, const QHeaderView* header, int column, int maxRows = 500);

// Every visible column as wide as its content (at most `maxColumnWidth` pixels, 0 = no limit),
// and at least as wide as the text `leastValue` would need, so that a value edited later into
// the list (a count grown to four digits) still shows whole.
void FitColumnsToContents(QTableView* view, int maxColumnWidth = 0, const QString& leastValue = QString());
void FitColumnsToContents(QTreeView* view, int maxColumnWidth = 0, const QString& leastValue = QString());

// The width that shows every column without scrolling sideways, a vertical scroll bar included.
int ViewWidthForColumns(const QAbstractItemView* view, const QHeaderView* header);
// The height that shows the header and `rows` rows of `rowHeight` pixels.
int ViewHeightForRows(const QAbstractItemView* view, const QHeaderView* header, int rowHeight, int rows);

// Resizes the window to `wanted`, but never beyond the free area of its screen, and moves it
// back inside that area when it hangs over an edge.
void ResizeWithinScreen(QWidget* window, const QSize& wanted);

} // namespace zelmar
