/*
 * Builds the statistics dialog: a toolbar with the unit and band filters, the table and chart
 * toggles and print and exit; a tree of statistic nodes from TrackStatistics::Tree; and a stacked
 * page holding an empty page, a table and a chart view. Any change of the focused tree item, the
 * unit or the band calls recompute. It builds a TrackStatistics for the current scope and either
 * fills the table and the chart together or reports the error through the prompter. The table or
 * chart choice lives in m_chartMode and only switches pages while m_shown says a result is on
 * screen. print refills the report tables for the same scope before it calls the print handler.
 */
#include "ui/stat_form.h"

#include "common/message_prompter.h"
#include "common/progress_reporter.h"
#include "session/session_state.h"
#include "session/track_lists.h"
#include "ui/action_availability.h"
#include "ui/value_dialog.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QPieSeries>
#include <QPieSlice>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValueAxis>

namespace zelmar {

namespace {

// Tree items carry their StatNode in these roles. kKindRole stores kind + 1, so 0, which the root
// and group items have because they set no data, marks an item that is no statistic.
constexpr int kNodeRole = Qt::UserRole + 1;
constexpr int kKindRole = Qt::UserRole + 2;

// Forces full alpha onto a 0xRRGGBB value from the chart description; for example 0x3366CC becomes
// 0xFF3366CC, so a colour without an alpha byte is not drawn transparent.
QColor colourOf(uint32_t rgb)
{
    return QColor::fromRgb(QRgb(0xFF000000u | rgb));
}

// Indices into m_pages; they hold only because the constructor adds the empty widget, the table
// and the chart view in this order.
enum Page { EmptyPage = 0, TablePage = 1, ChartPage = 2 };

} // namespace

TStatForm::TStatForm(TMainDM& dm, const std::vector<TCurrentTDDWItem>& units, QWidget* parent)
    : QDialog(parent)
    , m_dm(dm)
{
    setObjectName(QStringLiteral("StatForm"));
    setWindowTitle(QStringLiteral("统计信息"));
    // Combo index i + 1 maps to m_units[i], because index 0 is the all-units entry (see scope).
    for (const TCurrentTDDWItem& u : units)
        m_units.emplace_back(u.TDDWDM, u.TDDWMC);

    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addWidget(new QLabel(QStringLiteral("投档单位:"), bar));
    m_unitBox = new QComboBox(bar);
    m_unitBox->setObjectName(QStringLiteral("TDDWComboBox"));
    m_unitBox->setMinimumContentsLength(16);
    m_unitBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    bar->addWidget(m_unitBox);
    bar->addSeparator();
    bar->addWidget(new QLabel(QStringLiteral("单科分数段:"), bar));
    m_bandBox = new QComboBox(bar);
    m_bandBox->setObjectName(QStringLiteral("StepComboBox"));
    // recompute passes the entry's text through toInt as the band width, so the entries must stay
    // numeric.
    m_bandBox->addItems({ QStringLiteral("5"), QStringLiteral("10") });
    bar->addWidget(m_bandBox);
    bar->addSeparator();
    m_tableAction = bar->addAction(QStringLiteral("统计表(&T)"));
    m_tableAction->setObjectName(QStringLiteral("TableAction"));
    m_chartAction = bar->addAction(QStringLiteral("统计图(&G)"));
    m_chartAction->setObjectName(QStringLiteral("ChartAction"));
    // Checkable so the pair shows which view is on; setChartMode checks exactly one of them.
    for (QAction* a : { m_tableAction, m_chartAction })
        a->setCheckable(true);
    bar->addSeparator();
    m_printAction = bar->addAction(QStringLiteral("打印(&P)"));
    m_printAction->setObjectName(QStringLiteral("PrintAction"));
    m_printAction->setStatusTip(QStringLiteral("打印统计信息报表。"));
    m_printAction->setToolTip(QStringLiteral("打印"));
    m_exitAction = bar->addAction(QStringLiteral("退出(&X)"));
    m_exitAction->setObjectName(QStringLiteral("ExitAction"));

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("StatTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setMinimumWidth(170);
    m_pages = new QStackedWidget(this);
    // Page 0, the empty page shown while no statistic is focused.
    m_pages->addWidget(new QWidget(m_pages));
    m_table = new QTableWidget(m_pages);
    m_table->setObjectName(QStringLiteral("StatGrid"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_pages->addWidget(m_table);
    m_chartView = new QChartView(m_pages);
    m_chartView->setObjectName(QStringLiteral("StatChart"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_pages->addWidget(m_chartView);
    auto* splitter = new QSplitter(this);
    splitter->addWidget(m_tree);
    splitter->addWidget(m_pages);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({ 200, 800 });

    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    // Three panels: the middle one (index 1) is 260 px wide and takes the stretch, and the other
    // two keep 150 px.
    for (size_t i = 0; i < m_status.size(); ++i) {
        m_status[i] = new QLabel(status);
        m_status[i]->setMinimumWidth(i == 1 ? 260 : 150);
        status->addWidget(m_status[i], i == 1 ? 1 : 0);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(splitter, 1);
    layout->addWidget(status);

    // The tree and the combo are filled before the signals are connected, so filling them does not
    // trigger recompute.
    buildTree();
    rebuildFilters();
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { recompute(); });
    connect(m_unitBox, &QComboBox::currentIndexChanged, this, [this] { recompute(); });
    connect(m_bandBox, &QComboBox::currentIndexChanged, this, [this] { recompute(); });
    connect(m_tableAction, &QAction::triggered, this, [this] { setChartMode(false); });
    connect(m_chartAction, &QAction::triggered, this, [this] { setChartMode(true); });
    connect(m_printAction, &QAction::triggered, this, [this] { print(); });
    connect(m_exitAction, &QAction::triggered, this, &QDialog::accept);
    // Starts with no handler, which disables printing and marks the action as not provided until
    // the caller sets one.
    SetPrintHandler({});
    // The dialog opens on the empty page with both view toggles disabled.
    showEmptyPage();

    // Falls back to 1024x768 when the dialog has no screen; the size is capped at 960x640.
    const QSize screen = this->screen() ? this->screen()->availableSize() : QSize(1024, 768);
    resize(std::min(screen.width(), 960), std::min(screen.height(), 640));
}

void TStatForm::SetPrintHandler(std::function<void(const QString&)> handler)
{
    m_printHandler = std::move(handler);
    m_printAction->setEnabled(bool(m_printHandler));
    setActionProvided(m_printAction, bool(m_printHandler));
}

int TStatForm::Execute()
{
    return exec();
}

void TStatForm::buildTree()
{
    // The root and the group items carry no kind data, so focusing them yields no node.
    m_tree->clear();
    auto* root = new QTreeWidgetItem(m_tree, { QStringLiteral("统计信息") });
    for (const StatGroup& group : TrackStatistics::Tree(m_dm.Codes())) {
        auto* groupItem = new QTreeWidgetItem(root, { group.caption });
        for (const StatNode& node : group.items) {
            auto* item = new QTreeWidgetItem(groupItem, { node.caption });
            // Stored as kind + 1; focusedNode subtracts the 1 again.
            item->setData(0, kKindRole, int(node.kind) + 1);
            item->setData(0, kNodeRole, node.index);
        }
    }
    m_tree->expandAll();
}

void TStatForm::rebuildFilters()
{
    // Blocks currentIndexChanged while the items are replaced, so clearing and refilling do not
    // recompute on a half-built list.
    const QSignalBlocker block(m_unitBox);
    m_unitBox->clear();
    m_unitBox->addItem(kAllUnitsText);
    for (const auto& [code, name] : m_units)
        m_unitBox->addItem(code + QLatin1Char(' ') + name);
    m_unitBox->setCurrentIndex(0);
}

StatScope TStatForm::scope() const
{
    // Starts as the all-units scope (empty tddw, all-units text) with the session's CurrentPCDM,
    // CurrentKLDM and CurrentJHXZ.
    StatScope s { m_dm.CurrentPCDM, m_dm.CurrentKLDM, m_dm.CurrentJHXZ, QString(), kAllUnitsText };
    // Index 0, the all-units entry, maps to -1 and keeps the defaults; index 3 selects m_units[2].
    // The range check also covers an empty combo, whose index is -1.
    const int unit = m_unitBox->currentIndex() - 1;
    if (unit >= 0 && unit < int(m_units.size())) {
        s.tddw = m_units[size_t(unit)].first;
        s.unitText = m_unitBox->currentText();
    }
    return s;
}

std::optional<StatNode> TStatForm::focusedNode() const
{
    const QTreeWidgetItem* item = m_tree->currentItem();
    // No item, or an item without kind data, gives no node, and recompute then shows the empty
    // page.
    if (!item || item->data(0, kKindRole).toInt() == 0)
        return std::nullopt;
    return StatNode { StatKind(item->data(0, kKindRole).toInt() - 1), item->data(0, kNodeRole).toInt(), item->text(0) };
}

bool TStatForm::focusStatistic(const QString& caption)
{
    // Matches the exact caption at any depth; with duplicate captions the first one found is
    // focused. Making a different item current fires currentItemChanged and so recompute.
    const QList<QTreeWidgetItem*> found = m_tree->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty())
        return false;
    m_tree->setCurrentItem(found.first());
    return true;
}

void TStatForm::recompute()
{
    const std::optional<StatNode> node = focusedNode();
    if (!node) {
        showEmptyPage();
        return;
    }
    // Without a prompter set, the messages go to silentPrompter().
    MessagePrompter& prompter = m_prompter ? *m_prompter : silentPrompter();
    try {
        // Each recompute builds a fresh TrackStatistics on the current scope; the band width is
        // the band combo's text as a number.
        const TrackStatistics statistics(m_dm.UnivConn(), m_dm.Codes(), scope());
        showResult(statistics.Compute(*node, m_bandBox->currentText().toInt()));
    } catch (const StatEmpty& e) {
        prompter.showMessage(windowTitle(), e.message(), MessageIcon::Warning);
    } catch (const std::exception& e) {
        prompter.showMessage(windowTitle(), QStringLiteral("统计时出错:\r\n") + errorText(e), MessageIcon::Error);
    }
}

void TStatForm::showEmptyPage()
{
    // With m_shown false, setChartMode only records the mode and does not switch pages.
    m_shown = false;
    m_pages->setCurrentIndex(EmptyPage);
    for (QLabel* l : m_status)
        l->clear();
    m_tableAction->setEnabled(false);
    m_chartAction->setEnabled(false);
}

void TStatForm::showResult(const StatResult& result)
{
    const StatTable& t = result.table;
    m_table->clear();
    m_table->setColumnCount(int(t.captions.size()));
    m_table->setRowCount(int(t.rows.size()));
    m_table->setHorizontalHeaderLabels(t.captions);
    // Widths in the description are for 96 dpi and scale with the logical dpi; for example 80 at
    // 144 dpi becomes 120. 96 is used when the dpi is not positive.
    const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    for (int c = 0; c < int(t.widths.size()); ++c)
        m_table->setColumnWidth(c, t.widths[size_t(c)] * dpi / 96);
    for (int r = 0; r < int(t.rows.size()); ++r) {
        // Each row fills only as many cells as it has; column 0 is the label and the other columns
        // are right-aligned numbers.
        for (int c = 0; c < t.rows[size_t(r)].size(); ++c) {
            auto* cell = new QTableWidgetItem(t.rows[size_t(r)][c]);
            if (c > 0)
                cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_table->setItem(r, c, cell);
        }
    }
    buildChart(result.chart);
    // result.status is read at indices 0 to 2, one per status panel.
    for (size_t i = 0; i < m_status.size(); ++i)
        m_status[i]->setText(result.status[i]);
    m_shown = true;
    m_tableAction->setEnabled(true);
    m_chartAction->setEnabled(true);
    // Re-applies the remembered mode, so a new statistic opens in the view last chosen; the first
    // one opens as a chart because m_chartMode starts true.
    setChartMode(m_chartMode);
}

void TStatForm::buildChart(const StatChart& description)
{
    // A new chart every time; the view's previous chart is deleted after the swap at the end.
    auto* chart = new QChart;
    chart->setTitle(description.title);
    QFont titleFont = chart->titleFont();
    titleFont.setPointSize(titleFont.pointSize() + 2);
    titleFont.setBold(true);
    chart->setTitleFont(titleFont);
    if (description.kind == ChartKind::Pie) {
        auto* pie = new QPieSeries(chart);
        // All series go into one pie, and each series overwrites the pie's name, so the last
        // series' name stays.
        for (const ChartSeries& s : description.series) {
            pie->setName(s.name);
            for (const ChartPoint& p : s.points) {
                QPieSlice* slice = pie->append(p.label, p.value);
                slice->setColor(colourOf(p.colour));
                slice->setBorderColor(Qt::gray);
            }
        }
        for (QPieSlice* slice : pie->slices()) {
            // Runs after every slice is appended, so the percentages are final; a slice of 25 out
            // of 200 reads "label 12.5%". Slices of value 0 hide their label.
            slice->setLabel(
                QStringLiteral("%1 %2%").arg(slice->label(), QString::asprintf("%.1f", slice->percentage() * 100)));
            slice->setLabelVisible(slice->value() > 0);
        }
        chart->addSeries(pie);
        chart->legend()->setAlignment(Qt::AlignRight);
    } else {
        const bool horizontal = description.kind == ChartKind::HorizontalBars;
        QAbstractBarSeries* series = horizontal ? static_cast<QAbstractBarSeries*>(new QHorizontalBarSeries(chart))
                                                : static_cast<QAbstractBarSeries*>(new QBarSeries(chart));
        QStringList categories;
        double top = 0;
        // top tracks the largest value over all series for the value axis.
        for (const ChartSeries& s : description.series) {
            auto* set = new QBarSet(s.name, series);
            set->setColor(colourOf(s.colour));
            set->setBorderColor(Qt::gray);
            for (const ChartPoint& p : s.points) {
                set->append(p.value);
                top = std::max(top, p.value);
            }
            series->append(set);
        }
        // The category labels are taken from the last series' points only.
        if (!description.series.empty()) {
            for (const ChartPoint& p : description.series.back().points)
                categories << p.label;
        }
        // Value labels appear only on vertical bars with at most 40 categories.
        series->setLabelsVisible(!horizontal && categories.size() <= 40);
        series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
        chart->addSeries(series);
        auto* axis = new QBarCategoryAxis(chart);
        axis->append(categories);
        auto* values = new QValueAxis(chart);
        // Leaves 10% headroom over the largest bar (top 50 gives 0..55); an empty or all-zero
        // chart gets 0..1, so the range is never empty.
        values->setRange(0, top > 0 ? top * 1.1 : 1);
        values->setLabelFormat(QStringLiteral("%d"));
        chart->addAxis(axis, horizontal ? Qt::AlignLeft : Qt::AlignBottom);
        chart->addAxis(values, horizontal ? Qt::AlignBottom : Qt::AlignLeft);
        series->attachAxis(axis);
        series->attachAxis(values);
        // The legend is shown only when there is more than one series.
        chart->legend()->setVisible(description.series.size() > 1);
        chart->legend()->setAlignment(Qt::AlignBottom);
    }
    // QChartView::setChart releases ownership of the previous chart instead of deleting it, so the
    // old chart is deleted here after the swap.
    QChart* old = m_chartView->chart();
    m_chartView->setChart(chart);
    delete old;
}

void TStatForm::setChartMode(bool chart)
{
    // The mode is recorded even when nothing is shown, so the choice applies to the next result.
    m_chartMode = chart;
    m_tableAction->setChecked(!chart);
    m_chartAction->setChecked(chart);
    if (m_shown)
        m_pages->setCurrentIndex(chart ? ChartPage : TablePage);
}

bool TStatForm::showsChart() const
{
    // Reads the actual page, so both showsChart and showsTable are false on the empty page.
    return m_pages->currentIndex() == ChartPage;
}

bool TStatForm::showsTable() const
{
    return m_pages->currentIndex() == TablePage;
}

QString TStatForm::statusText(int panel) const
{
    // A panel out of range gives an empty string.
    return panel >= 0 && panel < int(m_status.size()) ? m_status[size_t(panel)]->text() : QString();
}

void TStatForm::print()
{
    if (!m_printHandler)
        return;
    MessagePrompter& prompter = m_prompter ? *m_prompter : silentPrompter();
    // The scope is taken once, so the report tables and the unit text handed to the handler agree.
    const StatScope s = scope();
    try {
        const TrackStatistics statistics(m_dm.UnivConn(), m_dm.Codes(), s);
        // Progress goes to m_progress, which is silentProgress() until SetProgress. When filling
        // throws, the handler is not called.
        statistics.FillReportTables(*m_progress);
    } catch (const std::exception& e) {
        prompter.showMessage(windowTitle(), QStringLiteral("统计时出错:\r\n") + errorText(e), MessageIcon::Error);
        return;
    }
    // The all-units scope passes "全部"; otherwise the combo's "code name" text.
    m_printHandler(s.tddw.isEmpty() ? QStringLiteral("全部") : s.unitText);
}

} // namespace zelmar
