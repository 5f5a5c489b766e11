#pragma once

// LQGrid: the examinee grid of the main window, a virtual table over the examinee table model.
// Rows are never stored in the control: the row count is the length of the current examinee
// list and a cell's text, colour and state icon are worked out when the view paints it, from
// memory only. Sorting and scrolling never touch the database. Columns can be resized and
// moved; a header click sorts; rows are selected whole, several at a time, and dragged.

#include "session/examinee_table_model.h"

#include <QColor>
#include <QItemSelection>
#include <QTableView>

#include <vector>

namespace zelmar {

// Text colour of a row that is neither focused nor selected, by examinee state; invalid for the
// default colour.
QColor rowTextColour(const TKSItem& ks);
// Index into the grid's state images by lock flag and state (a state above 5 counts as 1).
int stateImageIndex(bool locked, int state);
// The colour of the track-state button's text by track state; invalid for the default.
QColor trackStateColour(int trackState);
// The ten state images (index 0..9), drawn once.
const std::vector<QPixmap>& stateImages();

// Where the hint panel of a cell goes. `cell` is in grid coordinates (the header included),
// `gridTop` the grid's top in the panel holding both, `clientWidth` that panel's width.
QPoint hintPanelPosition(const QRect& cell, int gridTop, int gridHeight, int clientWidth, const QSize& panel);

// The examinee table model with the grid's colours, state icons and drag data.
class LQGridModel : public ExamineeTableModel {
public:
    explicit LQGridModel(TrackLists& lists, QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // The examinee numbers of the dragged rows, one a line.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    TrackLists& lists() const { return m_lists; }

private:
    TrackLists& m_lists;
};

// The MIME type of dragged examinees.
inline constexpr const char* kExamineeMimeType = "application/x-zelmar-examinees";

class LQGrid : public QTableView {
    Q_OBJECT
public:
    explicit LQGrid(QWidget* parent = nullptr);
    void setGridModel(LQGridModel* model);
    LQGridModel* gridModel() const { return m_model; }

    // Focus and selection by row. Selections are gathered and applied at once, so that
    // restoring the selection of a whole track after a sort stays linear.
    void focusRow(int row);
    int focusedRow() const;
    void clearRowSelection();
    void addRowToSelection(int row);
    void flushSelection();
    // Selected rows in display order.
    std::vector<int> selectedRowList() const;
    bool hasSelection() const;

    // The examinee list is rebuilt between these two calls: the model is reset, and focus and
    // selection asked for meanwhile are applied at the end. Column widths and positions the
    // user set survive the rebuild; a new column set (setColumnLayout) replaces them.
    void beginListChange();
    void endListChange();
    bool inListChange() const { return m_inChange; }
    void setColumnLayout(const std::vector<int>& pixels);

    // Pixel widths of the columns by model column.
    std::vector<int> columnWidths() const;
    void setColumnWidths(const std::vector<int>& pixels);

    static constexpr int kHeaderHeight = 23;

signals:
    void focusedRowChanged(int row);
    void cellClicked(int row, int column);
    void cellDoubleClicked(int row, int column);
    void headerClicked(int column);
    // A drag of the selected rows is about to start.
    void dragStarting();
    void selectionChanged2();

protected:
    void startDrag(Qt::DropActions supportedActions) override;

private:
    LQGridModel* m_model = nullptr;
    std::vector<int> m_pendingRows;
    bool m_pendingClear = false;
    bool m_inChange = false;
    int m_pendingFocus = -2; // -2: none asked for
    QByteArray m_savedHeader;
    int m_savedColumns = -1;
    std::vector<int> m_newWidths;
    bool m_newColumns = false;
};

} // namespace zelmar
