#pragma once

// TStatForm "统计信息": the statistics of the open track as a tree on the left and, on the
// right, the focused statistic as a table or as a chart drawn from the core's description.
// The unit and band filters recompute the focused statistic; the chosen view (table or chart)
// stays across statistics. "打印(&P)" refills the report tables and hands over to the printed
// statistics through the print handler; without one the action says it is not provided.

#include "reports/statistics.h"

#include <QDialog>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QStackedWidget;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

class QChartView;

namespace zelmar {

class MessagePrompter;
class TMainDM;
struct TCurrentTDDWItem;

class TStatForm : public QDialog {
    Q_OBJECT
public:
    // `units`: the open track's delivery units (code and name) for the unit filter.
    TStatForm(TMainDM& dm, const std::vector<TCurrentTDDWItem>& units, QWidget* parent = nullptr);

    void SetPrompter(MessagePrompter* prompter) { m_prompter = prompter; }
    void SetProgress(ProgressReporter& progress) { m_progress = &progress; }
    // Prints the statistics report after the report tables were filled; gets the unit text
    // ("全部" for all units).
    void SetPrintHandler(std::function<void(const QString& unitText)> handler);

    // Shows the window modally.
    int Execute();

    // For tests and the command line's twin: the shown statistic and the view.
    QTreeWidget* tree() const { return m_tree; }
    QComboBox* unitBox() const { return m_unitBox; }
    QComboBox* bandBox() const { return m_bandBox; }
    QTableWidget* table() const { return m_table; }
    QChartView* chartView() const { return m_chartView; }
    QAction* tableAction() const { return m_tableAction; }
    QAction* chartAction() const { return m_chartAction; }
    QAction* printAction() const { return m_printAction; }
    QString statusText(int panel) const;
    bool showsChart() const;
    bool showsTable() const;
    // Focuses a statistic by its caption in the tree; false when there is none.
    bool focusStatistic(const QString& caption);

private:
    void buildTree();
    void rebuildFilters();
    void recompute();
    void showResult(const StatResult& result);
    void showEmptyPage();
    void setChartMode(bool chart);
    void buildChart(const StatChart& chart);
    void print();
    StatScope scope() const;
    std::optional<StatNode> focusedNode() const;

    TMainDM& m_dm;
    std::vector<std::pair<QString, QString>> m_units; // code, name
    MessagePrompter* m_prompter = nullptr;
    ProgressReporter* m_progress = &silentProgress();
    std::function<void(const QString&)> m_printHandler;
    QTreeWidget* m_tree = nullptr;
    QComboBox* m_unitBox = nullptr;
    QComboBox* m_bandBox = nullptr;
    QStackedWidget* m_pages = nullptr;
    QTableWidget* m_table = nullptr;
    QChartView* m_chartView = nullptr;
    QAction* m_tableAction = nullptr;
    QAction* m_chartAction = nullptr;
    QAction* m_printAction = nullptr;
    QAction* m_exitAction = nullptr;
    std::array<QLabel*, 3> m_status {};
    bool m_chartMode = true;
    bool m_shown = false; // a statistic is on the page
};

} // namespace zelmar
