#pragma once

// TZyStateForm "专业信息": the plan items of the current selection with their planned
// numbers, examinees and score range, coloured by how full each major is. Two views of the
// core's MajorStateModel on a stack: the detailed view (a table, page 0) and the list view
// (owner-drawn columns 240 pixels wide, page 1), switched by "查看方式". Choosing an item
// (double click, Enter, "查看所选专业的考生") shows that major's examinees in the grid; a double
// click on the title panel shows all again. Examinees dragged from the grid onto an item go
// to the drop handler with the item's JhId.

#include <QWidget>

#include <functional>

class QAbstractItemView;
class QAction;
class QListView;
class QMenu;
class QMimeData;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace zelmar {

class MajorStateModel;
class TrackLists;

// Colours of the fill states (places left, full, over-filled).
QColor majorFillColour(int fill);

class TZyStateForm : public QWidget {
    Q_OBJECT
public:
    explicit TZyStateForm(QWidget* parent = nullptr);
    ~TZyStateForm() override;

    void setLists(TrackLists* lists);
    // Called by the admission module at start-up: examinee numbers dropped on item JhId.
    void setDropHandler(std::function<void(int jhId)> handler) { m_dropHandler = std::move(handler); }
    bool hasDropHandler() const { return bool(m_dropHandler); }
    // Whether the grid has selected rows (a drag is accepted only then).
    void setGridHasSelection(std::function<bool()> test) { m_gridHasSelection = std::move(test); }

    // After the code tables are read: column widths by screen class and rank mode, the
    // "可选科目" column only with rank scores, and the view (`reportView`: detailed).
    void Init(bool reportView, bool rankScores, int screenClass);
    void UpdateAllItems();
    void UpdateAZyItem(int jhIndex);
    void Clear();
    bool reportView() const;
    void setReportView(bool detailed);

    // Chooses the item of row `row` of the views (also for tests); -1: back to all majors.
    void chooseRow(int row);
    void chooseAll();

    MajorStateModel* model() const { return m_model; }
    QTableView* detailedView() const { return m_table; }
    QListView* listView() const { return m_list; }
    QAbstractItemView* visibleView() const;
    QAction* reportAction() const { return m_reportAction; }
    QAction* listAction() const { return m_listAction; }
    // The list view's column width (240 pixels at 96 dots per inch) and column count.
    int listColumnWidth() const;

    // Drops (for tests and the views): the JhId under `pos` of the view, -1 none.
    int jhIdAt(QAbstractItemView* view, const QPoint& pos) const;
    bool acceptsDrag(const QMimeData* data) const;
    bool dropOn(int jhId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateListGrid();

    TrackLists* m_lists = nullptr;
    MajorStateModel* m_model = nullptr;
    QStackedWidget* m_stack = nullptr;
    QTableView* m_table = nullptr;
    QListView* m_list = nullptr;
    QWidget* m_title = nullptr;
    QToolButton* m_viewButton = nullptr;
    QAction* m_listAction = nullptr;
    QAction* m_reportAction = nullptr;
    QMenu* m_popup = nullptr;
    bool m_rankScores = false;
    std::function<void(int)> m_dropHandler;
    std::function<bool()> m_gridHasSelection;
};

} // namespace zelmar
