/*
 * Hosts the admission client's main window: a grid of examinees between four collapsible dock
 * panels, tool bars, menus and a seven-panel status bar, all built in the constructor before any
 * session exists. A session is joined later through AttachSession, AttachAdmin and
 * AttachAssignment, in that order, since each step uses what the earlier one stored. A 250 ms
 * timer and explicit calls to UpdateActions re-read network, task and track flags, then enable,
 * check, show or hide the main actions and, through TAdminActionForm::Update, the admin actions.
 * Commands go through runAction, which prefers handlers set with SetActionHandler and otherwise
 * opens the built-in windows. The session drives the view back through the SessionView and
 * TrackView methods, and closing goes through closeQuery, which refuses while tasks run, closes
 * the track and compacts the database when data changed.
 */
#include "ui/main_window.h"

#include "common/file_names.h"
#include "common/screen_class.h"
#include "common/workspace.h"
#include "rules/manual_admission.h"
#include "session/process_flags.h"
#include "session/session_state.h"
#include "session/track_lists.h"
#include "store/compaction.h"
#include "sync/task/network_flags.h"
#include "sync/task/ui_hooks.h"
#include "ui/about_form.h"
#include "ui/action_availability.h"
#include "ui/admin_dialogs.h"
#include "ui/assignment_runner.h"
#include "ui/change_journal_window.h"
#include "ui/code_table_page.h"
#include "ui/detail_form.h"
#include "ui/dump_to_file_form.h"
#include "ui/examinee_choice_list.h"
#include "ui/examinee_grid.h"
#include "ui/field_layout_page.h"
#include "ui/find_form.h"
#include "ui/major_state_form.h"
#include "ui/print_adjust_form.h"
#include "ui/report_output_form.h"
#include "ui/report_preview.h"
#include "ui/standard_buttons.h"
#include "ui/stat_form.h"
#include "ui/value_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace zelmar {

namespace {

// Base window title; SetCaptionSuffix appends its text to this string and never replaces it.
const QString kCaption = QStringLiteral("Veltrana - 院校子系统");

// One row of kMainActions: the enum value it fills in m_actions, the QAction object name, the
// caption with its & mnemonic, the shortcut text (empty for none) and the "short|long" hint.
struct MainActionText {
    MainAction action;
    const char* name;
    const char* caption;
    const char* shortcut;
    const char* hint;
};

// Captions, short cuts and hints ("short|long"; the long part goes to status panel 6).
const MainActionText kMainActions[] = {
    { MainAction::Login, "LoginAction", "连接网络(&C)...", "", "连接网络|连接到招生办公室的远程服务器上。" },
    { MainAction::Logout, "LogoutAction", "断开连接(&D)", "", "断开连接|断开与招生办公室远程服务器的连接。" },
    { MainAction::LinkToZB, "LinkToZBAction", "高校招生信息发布主页", "",
        "高校招生信息发布主页|连接到高校招生信息发布主页。" },
    { MainAction::ExitAndLogin, "ExitAndLoginAction", "重新登录", "", "重新登录|退出并重新选择省区市和用户名登录。" },
    { MainAction::Exit, "ExitAction", "退出(&X)", "", "退出|退出本系统。" },
    { MainAction::SelectPC, "SelectPCAction", "选择批次...", "", "选择批次|选择要切换到哪一批次。" },
    { MainAction::SelectKL_JHXZ, "SelectKL_JHXZAction", "选择科类、计划性质...", "",
        "选择科类、计划性质|选择将要查看和处理的科类、计划性质组合。" },
    { MainAction::ViewTDDW, "ViewTDDWAction", "选择要查看的投档单位...", "",
        "选择要查看的投档单位|选择要查看、处理的投档单位。" },
    { MainAction::ViewZY, "ViewZYAction", "选择要查看的专业...", "", "选择要查看的专业|选择要查看、处理的专业。" },
    { MainAction::DumpToFile, "DumpToFileAction", "导出投档单(&S)...", "", "导出投档单|将当前科类投档单导出到文件。" },
    { MainAction::DumpTextToFile, "DumpTextToFileAction", "导出屏幕显示的投档单信息...", "",
        "导出屏幕显示的投档单信息|将屏幕显示的投档单信息导出到文件。" },
    { MainAction::PrintTDD, "PrintTDDAction", "打印投档单...", "Ctrl+P", "打印投档单|打印当前显示的考生投档单信息。" },
    { MainAction::FindKS, "FindKSAction", "查找考生(&F)...", "Ctrl+F", "查找考生|输入考生号在投档单中定位考生。" },
    { MainAction::CopyKshToClipboard, "CopyKshToClipboardAction", "复制选中考生的考生号", "Ctrl+C",
        "复制选中考生的考生号|将当前选中的考生的考生号复制到剪贴板上。" },
    { MainAction::ZyState, "ZyStateAction", "专业信息(&D)", "", "专业信息|显示/隐藏当前科类的专业信息窗口。" },
    { MainAction::KSXX, "KSXXAction", "考生详细信息", "Ctrl+I", "考生详细信息|查看当前考生的详细信息。" },
    { MainAction::SortByKSH, "SortByKSHAction", "以考生号排序(&I)", "",
        "以考生号排序|将主界面显示的考生以考生号排序。" },
    { MainAction::SortByCj, "SortByCjAction", "以基准成绩排序(&S)", "",
        "以基准成绩排序|将主界面显示的考生以基准成绩排序。" },
    { MainAction::SortByLQZY, "SortByLQZYAction", "以录取专业排序(&D)", "",
        "以录取专业排序|将主界面显示的考生以录取专业排序。" },
    { MainAction::Stat, "StatAction", "统计信息...", "", "统计与打印|启动统计与打印工具包。" },
    { MainAction::ShowCodeTable, "ShowCodeTableAction", "代码表页面", "", "代码表页面|查看当前录取使用的代码表页面。" },
    { MainAction::ChangeJournal, "ChangeJournalAction", "变更记录...", "",
        "变更记录|查看、筛选和导出当前科类考生的状态变更记录。" },
    { MainAction::HelpContent, "HelpContentAction", "目录和索引(&C)", "", "目录和索引|显示帮助的目录和索引。" },
    { MainAction::About, "AboutAction", "关于本软件(&A)...", "", "关于本程序|显示关于本程序的信息。" },
};

// Object names for the admin actions, read by AttachAdmin as kAdminActionNames[i] for
// AdminAction(i), so the array order has to follow the enum order.
const char* const kAdminActionNames[] = { "DownLoadTDDAction", "NewJHKAction", "UpLoadJGAction", "RepairTDDAction",
    "ModifyJHAction", "PJTDAction", "ViewMsgAction", "ImportJGAction", "ImportYXDRCJAction", "PrintNoticeAction",
    "PrintLQJZAction", "EditTDDWMBAction", "EditZYCSMBAction", "ModifyTJSXBZAction", "RankScoreEditAction",
    "DoZYYTAction", "ClearZYAction", "ModifyLQZYAction", "ModifyTDYYAction", "ChangeLQFSAction", "LockKSZTAction",
    "UnlockKSZTAction", "ZBYJVisibleAction", "ShowTDKSAction", "OptionsAction", "UserManAction", "ExportToUsersAction",
    "ProcessZYYHYJAction", "ReturnTDDAction", "ZYYHYJVisibleAction", "SelectKsVisibleAction",
    "UploadContactInfoAction" };
// Checks only that the two counts agree; a swapped pair of names in the array would still compile.
static_assert(std::size(kAdminActionNames) == size_t(AdminAction::Count));

// Splits a hint at its first '|': the text before it becomes the tooltip and the text after it the
// status tip. For "连接网络|连接到…", the tooltip is "连接网络" and the status tip is the rest; a hint with
// no bar is used whole for both.
void applyHint(QAction* a, const QString& hint)
{
    const qsizetype bar = hint.indexOf(QLatin1Char('|'));
    a->setToolTip(bar < 0 ? hint : hint.left(bar));
    a->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

// The connection images: 0 offline, 1 online.
QPixmap connectionImage(bool online)
{
    // Draws the 16×16 status icon at run time: two small boxes joined by a line, plus a short
    // vertical stroke above, green when online and grey when offline.
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QColor c = online ? QColor(0x20, 0xA0, 0x20) : QColor(0x90, 0x90, 0x90);
    g.setPen(QPen(c.darker(150), 1));
    g.setBrush(c);
    g.drawRect(QRectF(1.5, 9.5, 4, 5));
    g.drawRect(QRectF(10.5, 9.5, 4, 5));
    g.setPen(QPen(c.darker(150), 1.5));
    // Online draws one unbroken link from x 5.5 to 10.5; offline leaves a gap between x 7 and 9,
    // so the two states differ in shape as well as in colour.
    if (online) {
        g.drawLine(QPointF(5.5, 12), QPointF(10.5, 12));
    } else {
        g.drawLine(QPointF(5.5, 12), QPointF(7, 12));
        g.drawLine(QPointF(9, 12), QPointF(10.5, 12));
    }
    g.drawLine(QPointF(8, 2), QPointF(8, 7));
    return p;
}

// The default message boxes.
class BoxPrompter : public MessagePrompter {
public:
    // The parent is only stored, not owned, and each box is opened over it as a modal dialog.
    explicit BoxPrompter(QWidget* parent)
        : m_parent(parent)
    {
    }
    // Opens a modal box with a single OK button and blocks until it is dismissed.
    void showMessage(const QString& caption, const QString& text, MessageIcon icon) override
    {
        QMessageBox box(boxIcon(icon), caption, text, QMessageBox::Ok, m_parent);
        SetChineseButtonTexts(box);
        box.exec();
    }
    // Returns true only when the user picks Yes; any other way of closing the box counts as No.
    bool confirm(const QString& caption, const QString& text, MessageIcon icon) override
    {
        QMessageBox box(boxIcon(icon), caption, text, QMessageBox::Yes | QMessageBox::No, m_parent);
        SetChineseButtonTexts(box);
        return box.exec() == QMessageBox::Yes;
    }

private:
    // Maps the program's icon kinds onto Qt's; every value without its own case, Information
    // included, gets the information icon.
    static QMessageBox::Icon boxIcon(MessageIcon icon)
    {
        switch (icon) {
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Question:
            return QMessageBox::Question;
        default:
            return QMessageBox::Information;
        }
    }
    // Dialog parent, not owned; the window passes itself in its constructor.
    QWidget* m_parent;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Hint panel and dock panels

HintPanel::HintPanel(QWidget* parent)
    : QFrame(parent)
{
    // A pale-yellow boxed tooltip that floats over the grid. The title is bold, the body
    // word-wraps, and both stay plain text so cell contents with angle brackets are never read as
    // rich text.
    setObjectName(QStringLiteral("HintPanel"));
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xE1));
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 6);
    m_title = new QLabel(this);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_body = new QLabel(this);
    m_body->setWordWrap(true);
    m_body->setTextFormat(Qt::PlainText);
    m_title->setTextFormat(Qt::PlainText);
    layout->addWidget(m_title);
    layout->addWidget(m_body);
    // Starts hidden; only onColumnClicked shows it, and scrolling, focus changes, list changes or
    // a click on the panel hide it again.
    hide();
}

// The width is fixed at 320 first so that adjustSize works out the height from the wrapped body;
// onColumnClicked reads size() right after this to place the panel.
void HintPanel::setTexts(const QString& title, const QString& body)
{
    m_title->setText(title);
    m_body->setText(body);
    setFixedWidth(320);
    adjustSize();
}

QString HintPanel::title() const
{
    return m_title->text();
}

QString HintPanel::body() const
{
    return m_body->text();
}

// A click anywhere on the panel dismisses it.
void HintPanel::mousePressEvent(QMouseEvent*)
{
    hide();
}

// Computes the opening size of a dock from the grid's extent along the splitter axis: a quarter of
// the extent, with a minimum of one eighth below 240 pixels and 30 from 240 up. For an extent of
// 200 the result is minimum 25 and size 50; for 800 it is minimum 30 and size 200.
DockOpenSize openedDockSize(int gridExtent)
{
    DockOpenSize s;
    s.minimum = gridExtent < 240 ? gridExtent / 8 : 30;
    s.size = gridExtent / 4;
    return s;
}

// A dock panel is a tab widget that holds docked windows. Its object name is picked by int(side),
// so kNames must list Top, Bottom, Left, Right in the enum's order.
DockPanel::DockPanel(DockSide side, QWidget* parent)
    : QWidget(parent)
    , m_side(side)
{
    static const char* const kNames[] = { "TopDockPanel", "BottomDockPanel", "LeftDockPanel", "RightDockPanel" };
    setObjectName(QString::fromLatin1(kNames[int(side)]));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    // With auto-hide on, the tab bar appears only once two or more windows share a panel.
    m_tabs->setTabBarAutoHide(true);
    m_tabs->setDocumentMode(true);
    // The top panel puts its tabs at the top; the other three panels put them at the bottom.
    m_tabs->setTabPosition(side == DockSide::Top ? QTabWidget::North : QTabWidget::South);
    layout->addWidget(m_tabs);
}

// Ignores null and windows already here. The tab takes the window's title as it is at this moment
// and becomes the current tab.
void DockPanel::addWindow(QWidget* window)
{
    if (!window || contains(window))
        return;
    m_tabs->addTab(window, window->windowTitle());
    m_tabs->setCurrentWidget(window);
}

// Returns false when the window is not in this panel. Otherwise the tab is removed and the window
// is taken out of the panel's widget tree, so the caller keeps it alive and can dock it elsewhere.
bool DockPanel::removeWindow(QWidget* window)
{
    const int i = m_tabs->indexOf(window);
    if (i < 0)
        return false;
    m_tabs->removeTab(i);
    window->setParent(nullptr);
    return true;
}

bool DockPanel::contains(QWidget* window) const
{
    return window && m_tabs->indexOf(window) >= 0;
}

// Uses isHidden (the explicit hide state) rather than isVisible, so the answer stays right while
// the panel itself is collapsed and hidden.
bool DockPanel::hasVisibleWindows() const
{
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (!m_tabs->widget(i)->isHidden())
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// The window

TKVMainForm::TKVMainForm(QWidget* parent)
    : QMainWindow(parent)
{
    // Build order matters: actions come first because the client area and menus use action(); the
    // menus need m_helpMenu, which AttachAdmin later inserts in front of; the status bar calls
    // UpdateStatusBar, which needs m_panels.
    setObjectName(QStringLiteral("KVMainForm"));
    setWindowTitle(kCaption);
    // The preferred font where it is installed; otherwise the window keeps its own.
    if (QFontDatabase::hasFamily(QStringLiteral("微软雅黑"))) {
        QFont preferred = font();
        preferred.setFamily(QStringLiteral("微软雅黑"));
        setFont(preferred);
    }
    // The built-in message boxes are the default prompter; SetPrompter can swap in another and
    // falls back to this one when given null.
    m_boxPrompter = std::make_unique<BoxPrompter>(this);
    m_prompter = m_boxPrompter.get();
    createActions();
    createClientArea();
    createToolBars();
    createMenus();
    createStatusBar();
    // Actions follow flags that other parts of the program change; they are checked often.
    m_updateTimer = new QTimer(this);
    // Four checks a second keep the enabled states close to flags that change without telling the
    // window.
    m_updateTimer->setInterval(250);
    connect(m_updateTimer, &QTimer::timeout, this, &TKVMainForm::UpdateActions);
    m_updateTimer->start();
    resize(1024, 700);
    // First enabling pass with no session attached: trackOpen() is false, so every action that
    // needs an open track starts disabled.
    UpdateActions();
}

// The session objects can outlive the window, so their pointers back to it are cleared. The lists
// are cleared only if they still point here, and the admin dialogs only if this window created and
// installed them.
TKVMainForm::~TKVMainForm()
{
    // The session outlives nothing of this window: it must not call back into it.
    if (m_lists && m_lists->view() == this)
        m_lists->setView(nullptr);
    if (m_dm)
        m_dm->setView(nullptr);
    if (m_admin && m_adminDialogs)
        m_admin->setDialogs(nullptr);
}

void TKVMainForm::createActions()
{
    // Builds one QAction per table row, stores it in m_actions under its enum value, and routes
    // triggering through runAction with that value captured.
    for (const MainActionText& t : kMainActions) {
        auto* a = new QAction(QString::fromUtf8(t.caption), this);
        a->setObjectName(QString::fromLatin1(t.name));
        // An empty shortcut string means the action gets no key binding.
        if (*t.shortcut)
            a->setShortcut(QKeySequence(QString::fromLatin1(t.shortcut)));
        applyHint(a, QString::fromUtf8(t.hint));
        const MainAction which = t.action;
        connect(a, &QAction::triggered, this, [this, which] { runAction(which); });
        m_actions[size_t(t.action)] = a;
    }
    // ZyState is a toggle whose check mark UpdateActions and setMajorPanelVisible keep in step
    // with the major state panel.
    action(MainAction::ZyState)->setCheckable(true);
    // Copy only while the grid has the focus, so that edit fields keep their own Ctrl+C.
    action(MainAction::CopyKshToClipboard)->setShortcutContext(Qt::WidgetWithChildrenShortcut);
}

void TKVMainForm::createClientArea()
{
    // Nests two splitters: the vertical one holds [top dock, horizontal splitter, bottom dock] and
    // the horizontal one holds [left dock, grid panel, right dock]. openDock and collapseDock rely
    // on index 0 and index 2 being docks and index 1 being the grid side.
    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    m_clientPanel = new QWidget(central);
    m_clientPanel->setObjectName(QStringLiteral("ClientPanel"));
    centralLayout->addWidget(m_clientPanel);
    auto* clientLayout = new QVBoxLayout(m_clientPanel);
    clientLayout->setContentsMargins(0, 0, 0, 0);

    m_vertical = new QSplitter(Qt::Vertical, m_clientPanel);
    m_horizontal = new QSplitter(Qt::Horizontal, m_vertical);
    for (DockSide side : { DockSide::Top, DockSide::Bottom, DockSide::Left, DockSide::Right })
        m_dockPanels[size_t(side)] = new DockPanel(side, this);
    m_tddPanel = new QWidget(m_horizontal);
    m_tddPanel->setObjectName(QStringLiteral("TDDPanel"));
    auto* tddLayout = new QVBoxLayout(m_tddPanel);
    tddLayout->setContentsMargins(0, 0, 0, 0);
    m_grid = new LQGrid(m_tddPanel);
    tddLayout->addWidget(m_grid);
    // The hint panel is a child of the grid's panel but is not placed in its layout, so it floats
    // over the grid at positions set by onColumnClicked.
    m_hintPanel = new HintPanel(m_tddPanel);

    m_vertical->addWidget(dockPanel(DockSide::Top));
    m_vertical->addWidget(m_horizontal);
    m_vertical->addWidget(dockPanel(DockSide::Bottom));
    m_horizontal->addWidget(dockPanel(DockSide::Left));
    m_horizontal->addWidget(m_tddPanel);
    m_horizontal->addWidget(dockPanel(DockSide::Right));
    // Stretch factor 1 on index 1 sends resize growth to the grid rather than to the docks.
    m_vertical->setStretchFactor(1, 1);
    m_horizontal->setStretchFactor(1, 1);
    m_vertical->setChildrenCollapsible(true);
    m_horizontal->setChildrenCollapsible(true);
    clientLayout->addWidget(m_vertical);
    setCentralWidget(central);
    for (DockSide side : { DockSide::Top, DockSide::Bottom, DockSide::Left, DockSide::Right })
        collapseDock(side);
    // The client area stays hidden until the session calls setClientAreaVisible.
    m_clientPanel->hide();

    connect(m_grid, &LQGrid::focusedRowChanged, this, &TKVMainForm::onFocusChanged);
    connect(m_grid, &LQGrid::cellClicked, this, &TKVMainForm::onColumnClicked);
    connect(m_grid, &LQGrid::headerClicked, this, &TKVMainForm::SortByColumn);
    connect(m_grid, &LQGrid::dragStarting, this, &TKVMainForm::onDragStarting);
    connect(m_grid, &LQGrid::selectionChanged2, this, &TKVMainForm::updateAdminActions);
    // A double-click on a valid column marks the grid selection as the selected-examinee list and
    // gives the column name to the admin model, with the detail page as a fallback. Without admin
    // rights, or during a foreground long task, it opens the detail page directly.
    connect(m_grid, &LQGrid::cellDoubleClicked, this, [this](int, int column) {
        if (!m_lists || column < 0 || column >= int(m_lists->KVColumn.size()))
            return;
        auto showExaminee = [this] { runAction(MainAction::KSXX); };
        if (m_admin && fgLongTaskIdle()) {
            m_lists->SetSelectedKsList(true);
            m_admin->GridDblClick(m_lists->KVColumn[size_t(column)].Name, showExaminee);
        } else {
            showExaminee();
        }
    });
    // The grid menu is offered only while a track is open; UpdateActions runs first so its items
    // match the current flags.
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (m_gridPopup && m_lists && m_lists->IsOpen()) {
            UpdateActions();
            m_gridPopup->popup(m_grid->viewport()->mapToGlobal(at));
        }
    });
    // The hint panel's position was worked out from the cell's rectangle, so any scroll hides it
    // rather than leaving it over the wrong cell.
    connect(m_grid->horizontalScrollBar(), &QScrollBar::valueChanged, m_hintPanel, &QWidget::hide);
    connect(m_grid->verticalScrollBar(), &QScrollBar::valueChanged, m_hintPanel, &QWidget::hide);
    // With the WidgetWithChildrenShortcut context, the copy shortcut fires only for widgets that
    // carry the action, so it is added to the grid.
    m_grid->addAction(action(MainAction::CopyKshToClipboard));
}

void TKVMainForm::createToolBars()
{
    // The folder bar shows the current university, batch, track, state, unit and major as text
    // buttons. Four of them open drop menus through runAction, which lets those four run even when
    // their action is disabled.
    m_folderBar = new QToolBar(QStringLiteral("文件夹"), this);
    m_folderBar->setObjectName(QStringLiteral("FolderToolBar"));
    m_folderBar->setMovable(false);
    m_folderBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto button = [this](const char* name, const QString& caption) {
        auto* b = new QToolButton(m_folderBar);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(caption);
        b->setAutoRaise(true);
        m_folderBar->addWidget(b);
        return b;
    };
    // Object names such as "PCBtn" are what buttonText looks up.
    m_univBtn = button("YX_SSBtn", QStringLiteral("院校"));
    m_pcBtn = button("PCBtn", QStringLiteral("批次"));
    m_trackBtn = button("KL_JHXZBtn", QStringLiteral("科类 - 计划性质"));
    m_stateBtn = button("ZTBtn", QStringLiteral("状态"));
    m_unitBtn = button("TDDWBtn", QStringLiteral("投档单位"));
    m_majorBtn = button("ZYBtn", QStringLiteral("专业"));
    // These menus start empty and are filled by the session through setBatchMenu, setTrackMenu,
    // setUnitMenu and setMajorMenu; dropMenu shows a placeholder item while one is still empty.
    m_pcMenu = new QMenu(this);
    m_pcMenu->setObjectName(QStringLiteral("PCMenu"));
    m_trackMenu = new QMenu(this);
    m_trackMenu->setObjectName(QStringLiteral("KL_JHXZMenu"));
    m_unitMenu = new QMenu(this);
    m_unitMenu->setObjectName(QStringLiteral("TDDWMenu"));
    m_majorMenu = new QMenu(this);
    m_majorMenu->setObjectName(QStringLiteral("ZYMenu"));
    connect(m_pcBtn, &QToolButton::clicked, this, [this] { runAction(MainAction::SelectPC); });
    connect(m_trackBtn, &QToolButton::clicked, this, [this] { runAction(MainAction::SelectKL_JHXZ); });
    connect(m_unitBtn, &QToolButton::clicked, this, [this] { runAction(MainAction::ViewTDDW); });
    connect(m_majorBtn, &QToolButton::clicked, this, [this] { runAction(MainAction::ViewZY); });
    QFont bold = m_stateBtn->font();
    bold.setBold(true);
    m_stateBtn->setFont(bold);
    // The university and the track state are shown, not chosen: nothing to press there.
    for (QToolButton* shown : { m_univBtn, m_stateBtn })
        shown->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Added on its own here; AttachAdmin later inserts the admission bar in front of it.
    addToolBar(Qt::TopToolBarArea, m_folderBar);
}

void TKVMainForm::createMenus()
{
    // Menus, the grid popup and the tool buttons share the same QAction objects, so one setEnabled
    // or setVisible call reaches every place an action appears.
    QMenu* file = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    file->setObjectName(QStringLiteral("FileMenu"));
    for (MainAction a : { MainAction::Login, MainAction::Logout })
        file->addAction(action(a));
    file->addSeparator();
    for (MainAction a : { MainAction::DumpToFile, MainAction::DumpTextToFile, MainAction::PrintTDD })
        file->addAction(action(a));
    file->addSeparator();
    file->addAction(action(MainAction::LinkToZB));
    file->addSeparator();
    file->addAction(action(MainAction::ExitAndLogin));
    file->addAction(action(MainAction::Exit));

    QMenu* view = menuBar()->addMenu(QStringLiteral("查看(&V)"));
    view->setObjectName(QStringLiteral("ViewMenu"));
    for (MainAction a : { MainAction::SelectPC, MainAction::SelectKL_JHXZ, MainAction::ViewTDDW, MainAction::ViewZY })
        view->addAction(action(a));
    view->addSeparator();
    for (MainAction a : { MainAction::ZyState, MainAction::KSXX, MainAction::FindKS, MainAction::CopyKshToClipboard })
        view->addAction(action(a));
    view->addSeparator();
    for (MainAction a : { MainAction::SortByKSH, MainAction::SortByCj, MainAction::SortByLQZY })
        view->addAction(action(a));
    view->addSeparator();
    view->addAction(action(MainAction::Stat));
    view->addAction(action(MainAction::ShowCodeTable));
    view->addAction(action(MainAction::ChangeJournal));

    // The help menu is kept so that AttachAdmin can insert the admission, settings and group menus
    // in front of it.
    m_helpMenu = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
    m_helpMenu->setObjectName(QStringLiteral("HelpMenu"));
    m_helpMenu->addAction(action(MainAction::HelpContent));
    m_helpMenu->addAction(action(MainAction::About));

    // The grid's right-click menu; AttachAdmin appends the editing actions after a separator.
    m_gridPopup = new QMenu(this);
    m_gridPopup->setObjectName(QStringLiteral("GridPopupMenu"));
    for (MainAction a : { MainAction::KSXX, MainAction::FindKS, MainAction::CopyKshToClipboard })
        m_gridPopup->addAction(action(a));
    // Disabled items tell why in the status bar too.
    for (QMenu* menu : findChildren<QMenu*>())
        showStatusTipsOfDisabledItems(menu, this);
}

void TKVMainForm::createStatusBar()
{
    // Seven sunken label panels. Panel 0 holds the connection icon, panel 2 the focused row
    // number, and panel 6 the status tips; the session sets the others through setStatusPanel.
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(true);
    static const int kWidths[7] = { 40, 70, 60, 70, 70, 70, 50 };
    for (int i = 0; i < 7; ++i) {
        auto* l = new QLabel(bar);
        l->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        // Only the last panel stretches (factor 1, minimum 50 pixels); the others keep the fixed
        // widths from kWidths.
        if (i == 6) {
            l->setMinimumWidth(kWidths[i]);
            bar->addWidget(l, 1);
        } else {
            l->setFixedWidth(kWidths[i]);
            // Panel 0 is left-aligned with a 2-pixel margin for the icon; the other fixed panels
            // centre their text.
            l->setAlignment(i == 0 ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
            if (i == 0)
                l->setContentsMargins(2, 0, 0, 0);
            bar->addWidget(l);
        }
        m_panels[size_t(i)] = l;
    }
    // Paints the offline or online icon into panel 0 right away.
    UpdateStatusBar();
}

// ---------------------------------------------------------------------------------------------
// Start-up

void TKVMainForm::AttachSession(TMainDM& dm, TrackLists& lists)
{
    // Stores non-owning pointers to the session and registers this window as its view; the
    // destructor undoes the registration. A new grid model over the lists is made on each call.
    m_dm = &dm;
    m_lists = &lists;
    dm.setView(this);
    lists.setView(this);
    m_model = new LQGridModel(lists, this);
    m_grid->setGridModel(m_model);
    // The detail form is made only once; its download folder sits next to the university database
    // file. Its environment is filled with defaults right away.
    if (!m_detail) {
        m_detail = std::make_unique<TDNForm>(
            dm, &lists, programDir(), QFileInfo(dm.Paths().univDb).dir().filePath(fileNames::kDownloadFolder));
        SetDetailEnvironment(DetailFormEnvironment());
        // Every path that needs the detail page closed (empty list, hideDetailPage) emits this
        // signal.
        connect(this, &TKVMainForm::detailPageCloseRequested, m_detail.get(), &QWidget::close);
    }
    // A major panel set before the session now gets its lists and code settings.
    connectStatePanel();
    // Selection changes feed the G condition of updateAdminActions, so the admin actions are
    // re-evaluated at once rather than on the next timer tick.
    connect(m_grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TKVMainForm::updateAdminActions);
    UpdateActions();
}

// Stores the admin form and model. The admin dialogs are created only when both an admin model and
// the lists exist, so AttachSession has to come first for them. Menus, tool bar and QActions are
// built on the first call only; later calls just refresh the wiring.
void TKVMainForm::AttachAdmin(TAdminActionForm& actions, TAdminMainDM* admin)
{
    m_adminForm = &actions;
    m_admin = admin;
    if (admin && m_lists) {
        m_adminDialogs = std::make_unique<WidgetAdminDialogs>(*m_lists, &admin->TrackGeneration, this);
        admin->setDialogs(m_adminDialogs.get());
        actions.Connect(*admin);
    }
    connectStatePanel();
    // "选项(&O)..." shows the field layout page alone until a whole options window registers.
    if (!actions.HasHandler(AdminAction::Options))
        actions.SetHandler(AdminAction::Options, [this] { RunFieldLayoutOptions(); });
    if (m_adminMenu)
        return; // built once
    // One QAction per admin action, taking its caption, shortcut and hint from the form's state at
    // this moment; later state changes reach these only through enabled and visible in
    // updateAdminActions.
    for (size_t i = 0; i < size_t(AdminAction::Count); ++i) {
        const AdminAction which = AdminAction(i);
        const AdminActionState& s = actions.State(which);
        auto* a = new QAction(s.Caption, this);
        a->setObjectName(QString::fromLatin1(kAdminActionNames[i]));
        if (!s.Shortcut.isEmpty())
            a->setShortcut(QKeySequence(s.Shortcut));
        applyHint(a, s.Hint);
        // The three visibility toggles are checkable; updateAdminActions sets the check mark of
        // the examinee-list one.
        if (which == AdminAction::ZBYJVisible || which == AdminAction::ZYYHYJVisible
            || which == AdminAction::SelectKsVisible)
            a->setCheckable(true);
        // On trigger, the grid selection becomes the selected-examinee list and the conditions are
        // refreshed before Execute. Enabled is read before Execute, so
        // automaticAssignmentRequested is emitted only for DoZYYT that was enabled and for which
        // Execute returned false.
        connect(a, &QAction::triggered, this, [this, which] {
            if (!m_adminForm)
                return;
            if (m_lists && m_lists->IsOpen())
                m_lists->SetSelectedKsList(true);
            updateAdminActions();
            const bool enabled = m_adminForm->State(which).Enabled;
            if (!m_adminForm->Execute(which) && enabled && which == AdminAction::DoZYYT)
                emit automaticAssignmentRequested();
            UpdateActions();
        });
        m_adminActions[i] = a;
    }
    // Adds actions to a menu or tool bar; the same action can appear in several of them.
    auto add = [this](QWidget* to, std::initializer_list<AdminAction> list) {
        for (AdminAction a : list)
            to->addAction(adminAction(a));
    };
    m_adminMenu = new QMenu(QStringLiteral("录取(&L)"), this);
    m_adminMenu->setObjectName(QStringLiteral("AdminMenu"));
    add(m_adminMenu, { AdminAction::DownLoadTDD, AdminAction::NewJHK, AdminAction::UpLoadJG, AdminAction::RepairTDD });
    m_adminMenu->addSeparator();
    add(m_adminMenu,
        { AdminAction::DoZYYT, AdminAction::ClearZY, AdminAction::ModifyLQZY, AdminAction::ModifyTDYY,
            AdminAction::ChangeLQFS, AdminAction::LockKSZT, AdminAction::UnlockKSZT });
    m_adminMenu->addSeparator();
    add(m_adminMenu,
        { AdminAction::ModifyJH, AdminAction::PJTD, AdminAction::ViewMsg, AdminAction::ShowTDKS,
            AdminAction::ZBYJVisible, AdminAction::SelectKsVisible });
    m_adminMenu->addSeparator();
    add(m_adminMenu,
        { AdminAction::ImportJG, AdminAction::ImportYXDRCJ, AdminAction::PrintNotice, AdminAction::PrintLQJZ,
            AdminAction::UploadContactInfo });
    QMenu* settings = new QMenu(QStringLiteral("设置(&S)"), this);
    settings->setObjectName(QStringLiteral("SettingsMenu"));
    add(settings,
        { AdminAction::EditTDDWMB, AdminAction::EditZYCSMB, AdminAction::ModifyTJSXBZ, AdminAction::RankScoreEdit });
    settings->addSeparator();
    add(settings, { AdminAction::Options });
    QMenu* group = new QMenu(QStringLiteral("组员(&G)"), this);
    group->setObjectName(QStringLiteral("GroupMenu"));
    add(group,
        { AdminAction::UserMan, AdminAction::ExportToUsers, AdminAction::ProcessZYYHYJ, AdminAction::ReturnTDD,
            AdminAction::ZYYHYJVisible });
    // Inserted in front of Help, so the bar reads File, View, 录取, 设置, 组员, Help.
    QAction* before = m_helpMenu->menuAction();
    menuBar()->insertMenu(before, m_adminMenu);
    menuBar()->insertMenu(before, settings);
    // The group menu's menu action is kept so that updateAdminActions can show it only to a
    // leader.
    m_groupMenu = menuBar()->insertMenu(before, group);

    m_adminBar = new QToolBar(QStringLiteral("录取"), this);
    m_adminBar->setObjectName(QStringLiteral("AdminToolBar"));
    m_adminBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    add(m_adminBar, { AdminAction::DownLoadTDD, AdminAction::UpLoadJG });
    m_adminBar->addSeparator();
    add(m_adminBar, { AdminAction::DoZYYT, AdminAction::ModifyLQZY, AdminAction::ModifyTDYY });
    m_adminBar->addSeparator();
    add(m_adminBar, { AdminAction::ViewMsg, AdminAction::SelectKsVisible });
    // The admission tool bar sits before the folder tool bar in the same band.
    insertToolBar(m_folderBar, m_adminBar);
    insertToolBarBreak(m_folderBar);
    // Attaches a download drop-down that SetDownloadMenu may have supplied before this tool bar
    // existed.
    attachDownloadMenu();

    // The editing actions are added to the right-click menu once, after a separator.
    m_gridPopup->addSeparator();
    add(m_gridPopup,
        { AdminAction::ModifyLQZY, AdminAction::ModifyTDYY, AdminAction::ChangeLQFS, AdminAction::LockKSZT,
            AdminAction::UnlockKSZT });
    // Registers the newly made admission, settings and group menus; earlier menus are registered
    // again.
    for (QMenu* menu : findChildren<QMenu*>())
        showStatusTipsOfDisabledItems(menu, this);
    UpdateActions();
}

void TKVMainForm::AttachAssignment(AssignmentRunner& runner)
{
    // The runner's handlers replace whatever DoZYYT, ClearZY and SelectKsVisible had, but only
    // once AttachAdmin has set m_adminForm.
    m_runner = &runner;
    AssignmentRunner* r = &runner;
    if (m_adminForm) {
        m_adminForm->SetHandler(AdminAction::DoZYYT, [r] { r->Execute(); });
        m_adminForm->SetHandler(AdminAction::ClearZY, [r] { r->ExecuteClearAllZy(); });
        // Toggles the runner's examinee list: hidden becomes shown and shown becomes hidden.
        m_adminForm->SetHandler(AdminAction::SelectKsVisible, [r] {
            if (TSelectKSForm* list = r->selectKsForm())
                list->setVisible(list->isHidden());
        });
    }
    // The runner's examinee list gets the status-tip treatment for its menus, is handed to the
    // admin model, and sends its detail requests to ShowExamineeDetail.
    if (TSelectKSForm* list = runner.selectKsForm()) {
        for (QMenu* menu : list->findChildren<QMenu*>())
            showStatusTipsOfDisabledItems(menu, this);
        if (m_admin)
            m_admin->setExamineeList(list);
        list->setDetailHandler([this](const QString& ksh, const QString& note) { ShowExamineeDetail(ksh, note); });
    }
    // A waiting run is dropped with the track it belongs to.
    if (m_dm) {
        // Chains onto any CloseTDDAppendix hook already there: the runner hears of the closing
        // track first, then the earlier hook runs. The QPointer skips a runner that has since been
        // destroyed.
        std::function<void()> before = m_dm->Hooks.CloseTDDAppendix;
        QPointer<AssignmentRunner> guarded(r);
        m_dm->Hooks.CloseTDDAppendix = [guarded, before] {
            if (guarded)
                guarded->TrackClosing();
            if (before)
                before();
        };
    }
    // A finished run or a changed list can change which actions apply.
    connect(r, &AssignmentRunner::finished, this, &TKVMainForm::UpdateActions);
    connect(r, &AssignmentRunner::listChanged, this, &TKVMainForm::UpdateActions);
    UpdateActions();
}

// Brings the examinee into view, then opens the detail page through KSXX, which copies
// m_detailRemark into the record. The remark is cleared right after, so a later KSXX from the menu
// carries none.
void TKVMainForm::ShowExamineeDetail(const QString& ksh, const QString& remark)
{
    if (!m_lists)
        return;
    m_lists->MakeKSVisible(ksh);
    // The list's note stands in the page's remarks box.
    m_detailRemark = remark;
    runAction(MainAction::KSXX);
    m_detailRemark.clear();
}

// Opens the detail page over a caller-given list of examinee numbers rather than the grid rows. An
// index out of range does nothing, and without a detail form it falls back to opening the single
// entry.
void TKVMainForm::ShowListDetail(const QStringList& kshs, int index, const std::function<QString(int)>& remarkOf)
{
    if (!m_lists || index < 0 || index >= kshs.size())
        return;
    if (!m_detail) {
        ShowExamineeDetail(kshs[index], remarkOf ? remarkOf(index) : QString());
        return;
    }
    TrackLists* lists = m_lists;
    // Resolves entry i through GetKsId; an id below zero (an examinee not in the table) fails the
    // move. It also sets First and Last from the list's ends and moves the grid focus onto the
    // examinee.
    const auto recordAt = [lists, kshs, remarkOf](int i, ExamineeDetailRecord& r) {
        const int id = lists->GetKsId(kshs[i]);
        if (id < 0)
            return false;
        r.Item = &lists->KsTable[size_t(id)];
        r.Ksh = r.Item->Ksh;
        r.Remark = remarkOf ? remarkOf(i) : QString();
        r.First = i == 0;
        r.Last = i == kshs.size() - 1;
        lists->SetFocusedKs(r.Item);
        return true;
    };
    ExamineeDetailRecord record;
    if (!recordAt(index, record))
        return;
    // The position is shared through a pointer because the navigation lambda is copied into the
    // detail form and has to remember moves between calls.
    auto position = std::make_shared<int>(index);
    const int count = int(kshs.size());
    m_detail->SetPrompter(m_prompter);
    // Editing is allowed only with admin rights, an editable track (or no session model) and no
    // track upload running.
    const bool editable = m_admin && (!m_dm || m_dm->TrackEditable) && !processFlags().UploadingTrack.load();
    // Previous and Next stop at the ends. For three entries at index 2, Next stays at 2 and
    // Previous goes to 1. A failed lookup leaves the stored position unchanged.
    m_detail->Execute(record, editable, false, [recordAt, position, count](DetailMove move, ExamineeDetailRecord& r) {
        int i = *position;
        if (move == DetailMove::Previous && i > 0)
            --i;
        else if (move == DetailMove::Next && i < count - 1)
            ++i;
        if (!recordAt(i, r))
            return false;
        *position = i;
        return true;
    });
}

// Opens a returned examinee read-only, without navigation, as a list of one (First and Last both
// true). The third argument marks it as returned, and tdxh is narrowed to int.
void TKVMainForm::ShowReturnedExamineeDetail(const QString& ksh, qint64 tdxh)
{
    if (!m_detail)
        return;
    ExamineeDetailRecord record;
    record.Ksh = ksh;
    record.TDXH = int(tdxh);
    record.First = record.Last = true;
    m_detail->SetPrompter(m_prompter);
    m_detail->Execute(record, false, true, {});
}

// The environment's hooks replace the built-in sources of flags, URLs, help and prompts, so
// everything that depends on them is refreshed.
void TKVMainForm::SetEnvironment(const MainFormEnvironment& environment)
{
    m_env = environment;
    UpdateActions();
    UpdateStatusBar();
}

// A null prompter restores the built-in message boxes, so m_prompter stays non-null.
void TKVMainForm::SetPrompter(MessagePrompter* prompter)
{
    m_prompter = prompter ? prompter : m_boxPrompter.get();
}

void TKVMainForm::SetLeader(bool leader)
{
    m_leader = leader;
    UpdateActions();
}

void TKVMainForm::SetCaptionSuffix(const QString& suffix)
{
    setWindowTitle(kCaption + suffix);
}

void TKVMainForm::SetDataReady(bool ready)
{
    m_dataReady = ready;
    UpdateActions();
}

void TKVMainForm::ShowMaximizedWindow()
{
    showMaximized();
}

// One handler slot per main action, indexed by its enum value. An empty function clears it, and a
// handler counts toward mainActionProvided for the actions that check it.
void TKVMainForm::SetActionHandler(MainAction action, std::function<void()> handler)
{
    m_handlers[size_t(action)] = std::move(handler);
}

// Rebuilds the download drop-down from captions, where "-" makes a separator. Indices count
// separators too: for {"A", "-", "B"}, choosing B passes 2.
void TKVMainForm::SetDownloadMenu(const QStringList& captions, std::function<void(int index)> chosen)
{
    if (!m_downloadMenu) {
        m_downloadMenu = new QMenu(this);
        m_downloadMenu->setObjectName(QStringLiteral("DownLoadTDDMenu"));
    }
    m_downloadMenu->clear();
    for (int i = 0; i < int(captions.size()); ++i) {
        if (captions.at(i) == QLatin1String("-")) {
            m_downloadMenu->addSeparator();
            continue;
        }
        QAction* item = m_downloadMenu->addAction(captions.at(i));
        connect(item, &QAction::triggered, this, [this, chosen, i] {
            if (chosen)
                chosen(i);
            UpdateActions();
        });
    }
    attachDownloadMenu();
}

// Nothing happens until both the admission tool bar and the download menu exist; whichever arrives
// second attaches the menu.
void TKVMainForm::attachDownloadMenu()
{
    if (!m_adminBar || !m_downloadMenu)
        return;
    // The tool button follows its action's enabled state, so the drop-down is offered exactly
    // when the download is.
    auto* button = qobject_cast<QToolButton*>(m_adminBar->widgetForAction(adminAction(AdminAction::DownLoadTDD)));
    if (!button)
        return;
    button->setMenu(m_downloadMenu);
    button->setPopupMode(QToolButton::MenuButtonPopup);
}

// ---------------------------------------------------------------------------------------------
// Flags and enabling

bool TKVMainForm::online() const
{
    // The environment hook wins; otherwise the shared network flag is read atomically.
    return m_env.online ? m_env.online() : networkFlags().Online.load();
}

bool TKVMainForm::netTaskIdle() const
{
    return m_env.netTaskIdle ? m_env.netTaskIdle() : networkFlags().NetTaskIdle.load();
}

bool TKVMainForm::fgLongTaskIdle() const
{
    // With no hook installed, no foreground long task is assumed to be running.
    return m_env.fgLongTaskIdle ? m_env.fgLongTaskIdle() : true;
}

bool TKVMainForm::trackOpen() const
{
    return m_lists && m_lists->IsOpen();
}

// Enabling rules: Login needs offline and no network task; Logout needs online and no network
// task; DumpToFile needs data ready and no foreground or network task; the track views need an
// open track. KSXX also needs a focused row, and ShowCodeTable needs only data ready.
void TKVMainForm::UpdateActions()
{
    const bool on = online();
    const bool idle = netTaskIdle();
    const bool fgIdle = fgLongTaskIdle();
    const bool open = trackOpen();
    auto set = [this](MainAction a, bool enabled) { action(a)->setEnabled(enabled); };
    set(MainAction::Login, !on && idle);
    set(MainAction::Logout, on && idle);
    set(MainAction::DumpToFile, m_dataReady && fgIdle && idle);
    for (MainAction a : { MainAction::DumpTextToFile, MainAction::PrintTDD, MainAction::FindKS,
             MainAction::CopyKshToClipboard, MainAction::ZyState, MainAction::SortByKSH, MainAction::SortByCj,
             MainAction::SortByLQZY, MainAction::Stat })
        set(a, open);
    set(MainAction::KSXX, open && m_grid->focusedRow() >= 0);
    set(MainAction::ShowCodeTable, m_dataReady);
    set(MainAction::ChangeJournal, open);
    action(MainAction::ZyState)->setChecked(m_majorStatePanel && !m_majorStatePanel->isHidden());
    // Apart from enabled, each main action is marked as provided or not, which setActionProvided
    // applies separately.
    for (size_t i = 0; i < size_t(MainAction::Count); ++i)
        setActionProvided(m_actions[i], mainActionProvided(MainAction(i)));
    updateAdminActions();
}

// Says whether anything would answer an action. Login and Logout need a handler; the session
// windows need a handler or the session model; ZyState needs the panel; KSXX needs a handler, the
// detail form or a connected examineeDetailRequested. Every other action counts as provided.
bool TKVMainForm::mainActionProvided(MainAction a) const
{
    const bool handled = bool(m_handlers[size_t(a)]);
    switch (a) {
    case MainAction::Login:
    case MainAction::Logout:
        return handled;
    case MainAction::PrintTDD:
        return handled || m_dm;
    case MainAction::DumpToFile:
    case MainAction::DumpTextToFile:
        return handled || m_dm;
    case MainAction::Stat:
        return handled || m_dm;
    case MainAction::ShowCodeTable:
    case MainAction::ChangeJournal:
        return handled || m_dm;
    case MainAction::ZyState:
        return bool(m_majorStatePanel);
    case MainAction::KSXX:
        return handled || m_detail || isSignalConnected(QMetaMethod::fromSignal(&TKVMainForm::examineeDetailRequested));
    default:
        return true;
    }
}

// Called only from updateAdminActions after its m_adminForm check. DoZYYT also counts as provided
// when automaticAssignmentRequested has a receiver, the fallback that AttachAdmin's trigger emits.
bool TKVMainForm::adminActionProvided(AdminAction a) const
{
    switch (a) {
    case AdminAction::DoZYYT:
        return m_adminForm->HasHandler(a)
            || isSignalConnected(QMetaMethod::fromSignal(&TKVMainForm::automaticAssignmentRequested));
    default:
        return m_adminForm->HasHandler(a);
    }
}

void TKVMainForm::updateAdminActions()
{
    // Does nothing until AttachAdmin has built the admin menu.
    if (!m_adminForm || !m_adminMenu)
        return;
    AdminConditions c;
    c.F = trackOpen();
    // U (changeable) needs no track upload running and an editable track, or no session model.
    c.U = !processFlags().UploadingTrack.load() && (!m_dm || m_dm->TrackEditable);
    // TrackState is 0 when no session model is attached.
    c.TrackState = m_dm ? m_dm->TrackState : 0;
    c.N = online();
    c.I = netTaskIdle();
    c.D = m_dataReady;
    c.L = m_leader;
    c.R = m_dm && m_dm->RankScoreSupported();
    // G (rows chosen) can only hold while a track is open.
    c.G = c.F && m_grid->hasSelection();
    c.B = fgLongTaskIdle();
    // While a long foreground operation (an import) lets the window repaint, no change may join
    // its transaction: the track counts as not changeable and no row as chosen.
    if (!c.B) {
        c.U = false;
        c.G = false;
    }
    const TSelectKSForm* list = m_runner ? m_runner->selectKsForm() : nullptr;
    c.ExamineeListEntries = list && list->hasEntries();
    // The environment hook sees the computed conditions last and may overwrite any of them.
    if (m_env.adminConditions)
        m_env.adminConditions(c);
    m_adminForm->Update(c);
    for (size_t i = 0; i < size_t(AdminAction::Count); ++i) {
        const AdminActionState& s = m_adminForm->State(AdminAction(i));
        m_adminActions[i]->setEnabled(s.Enabled);
        m_adminActions[i]->setVisible(s.Visible);
        setActionProvided(m_adminActions[i], adminActionProvided(AdminAction(i)));
    }
    // The group menu is shown only to a leader.
    if (m_groupMenu)
        m_groupMenu->setVisible(m_leader);
    // The examinee list's own detail action follows the KSXX rule: it gets a default status tip if
    // it has none, and it is enabled only when detail can be shown and the list has entries.
    if (list) {
        adminAction(AdminAction::SelectKsVisible)->setChecked(!list->isHidden());
        // The list's "考生详细信息" goes to the detail page like the window's own action.
        const bool detail = mainActionProvided(MainAction::KSXX);
        if (list->detailAction()->statusTip().isEmpty())
            list->detailAction()->setStatusTip(QStringLiteral("显示所选考生的详细信息。"));
        list->detailAction()->setEnabled(detail && list->hasEntries());
        setActionProvided(list->detailAction(), detail);
    }
}

// Only the connection icon is refreshed here; the other panels hold whatever the session last set.
void TKVMainForm::UpdateStatusBar()
{
    m_panels[0]->setPixmap(connectionImage(online()));
}

// Out-of-range panels give an empty string rather than failing.
QString TKVMainForm::statusText(int panel) const
{
    if (panel < 0 || panel >= 7)
        return QString();
    return m_panels[size_t(panel)]->text();
}

// Reads a tool button's text by object name, for example "PCBtn" for the batch button; an unknown
// name gives an empty string.
QString TKVMainForm::buttonText(const QString& objectName) const
{
    const auto* b = findChild<QToolButton*>(objectName);
    return b ? b->text() : QString();
}

// Taking the status-tip event here stops QMainWindow from putting the tip over the whole status
// bar.
bool TKVMainForm::event(QEvent* event)
{
    // Hints go to status panel 6 instead of covering the whole bar.
    if (event->type() == QEvent::StatusTip) {
        m_panels[6]->setText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

// ---------------------------------------------------------------------------------------------
// Actions

void TKVMainForm::printExamineeList()
{
    // The grid's fields in the order the user sees them, for "与投档单主窗口的项目同步".
    QStringList gridFields;
    // Walks the header in visual order. If the user dragged logical column 3 to the front,
    // KVColumn[3].Name comes first; hidden sections and indices outside KVColumn are skipped.
    const QHeaderView* header = m_grid->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical) && logical >= 0 && logical < int(m_lists->KVColumn.size()))
            gridFields << m_lists->KVColumn[size_t(logical)].Name;
    }
    // Any std::exception from building or running the print form ends in an error box rather than
    // leaving this method.
    try {
        TPrintAdjustForm form(*m_dm, *m_lists, this);
        form.SetPrompter(m_prompter);
        form.SetGridFields(gridFields);
        form.Execute();
    } catch (const std::exception& e) {
        message(QStringLiteral("打印投档单"), errorText(e), MessageIcon::Error);
    }
}

// Every action comes through here. Flags are re-checked first, and a disabled action does nothing,
// except the four drop menus, which always open.
void TKVMainForm::runAction(MainAction a)
{
    // Flags may have changed since the last check (tool buttons and double clicks come here
    // without the menu's own refresh).
    UpdateActions();
    QAction* qa = action(a);
    if (!qa->isEnabled() && a != MainAction::SelectPC && a != MainAction::SelectKL_JHXZ && a != MainAction::ViewTDDW
        && a != MainAction::ViewZY)
        return;
    switch (a) {
    case MainAction::ExitAndLogin:
        // The restart flag is set before close() and cleared again if the close is refused, so it
        // stays set only when the window actually closed.
        m_restartAfterClose = true;
        if (!close())
            m_restartAfterClose = false;
        return;
    case MainAction::Exit:
        close();
        return;
    case MainAction::SelectPC:
        dropMenu(m_pcBtn, m_pcMenu);
        return;
    case MainAction::SelectKL_JHXZ:
        dropMenu(m_trackBtn, m_trackMenu);
        return;
    case MainAction::ViewTDDW:
        dropMenu(m_unitBtn, m_unitMenu);
        return;
    case MainAction::ViewZY:
        dropMenu(m_majorBtn, m_majorMenu);
        return;
    case MainAction::FindKS:
        FindKS();
        return;
    case MainAction::CopyKshToClipboard:
        if (m_lists)
            m_lists->CopyKshToClipboard();
        return;
    // These sorts look columns up by field name; when the track has no such column, SortByField
    // returns false and nothing happens.
    case MainAction::SortByKSH:
        SortByField(QStringLiteral("KSH"));
        return;
    case MainAction::SortByCj:
        SortByField(QStringLiteral("ZYYTJZCJ"));
        return;
    case MainAction::SortByLQZY:
        SortByField(QStringLiteral("LQZY"));
        return;
    // Flips the major panel's visibility, opening or collapsing its dock to match.
    case MainAction::ZyState:
        if (m_majorStatePanel) {
            const bool show = m_majorStatePanel->isHidden();
            setMajorPanelVisible(show);
        }
        UpdateActions();
        return;
    case MainAction::About:
    case MainAction::LinkToZB:
    case MainAction::HelpContent:
        runHelpAction(a);
        return;
    case MainAction::DumpToFile:
    case MainAction::DumpTextToFile:
    case MainAction::PrintTDD:
    case MainAction::Stat:
    case MainAction::ShowCodeTable:
    case MainAction::ChangeJournal:
        runWindowAction(a);
        return;
    case MainAction::KSXX:
        // Builds the record from the focused row, adds any pending remark and moves the session
        // focus. Then the handler runs, the signal goes out, and the built-in detail page opens,
        // in that order; all three can act on one request.
        if (auto record = DetailRecord()) {
            record->Remark = m_detailRemark;
            if (m_lists)
                m_lists->SetFocusedKs(record->Item);
            if (m_handlers[size_t(a)])
                m_handlers[size_t(a)]();
            emit examineeDetailRequested(*record);
            if (m_detail) {
                m_detail->SetPrompter(m_prompter);
                const bool editable
                    = m_admin && (!m_dm || m_dm->TrackEditable) && !processFlags().UploadingTrack.load();
                m_detail->Execute(*record, editable, false,
                    [this](DetailMove move, ExamineeDetailRecord& r) { return NavigateDetail(move, r); });
            }
        }
        return;
    // A login or logout changes the connection state, so the status icon is repainted before the
    // actions are re-enabled.
    case MainAction::Login:
    case MainAction::Logout:
        if (m_handlers[size_t(a)])
            m_handlers[size_t(a)]();
        UpdateStatusBar();
        UpdateActions();
        return;
    default:
        if (m_handlers[size_t(a)])
            m_handlers[size_t(a)]();
        UpdateActions();
        return;
    }
}

// "关于...", the office's web page and the help: each opens without a session.
void TKVMainForm::runHelpAction(MainAction a)
{
    if (m_handlers[size_t(a)]) {
        m_handlers[size_t(a)]();
        return;
    }
    switch (a) {
    case MainAction::About: {
        TAboutForm about(m_leader, this);
        about.exec();
        return;
    }
    case MainAction::LinkToZB: {
        const QString address = m_env.webAddress ? m_env.webAddress() : QString();
        // An empty address, or one starting with ':', counts as not set and gets an information
        // message instead of a browser.
        if (address.isEmpty() || address.startsWith(QLatin1Char(':'))) {
            message(QStringLiteral("高校招生信息发布主页"),
                QStringLiteral("没有设定本省区市高校招生信息发布 Web 服务器的地址。\r\n"
                               "请在登录窗口中用“修改服务器地址...”设定。"),
                MessageIcon::Information);
            return;
        }
        const QString url = QStringLiteral("http://") + address;
        if (m_env.openUrl)
            m_env.openUrl(url);
        else
            QDesktopServices::openUrl(QUrl(url));
        return;
    }
    case MainAction::HelpContent:
        // The same help context 10 goes either to the environment's help hook or to
        // ShowHelpContext.
        if (m_env.showHelp)
            m_env.showHelp(10);
        else
            ShowHelpContext(10);
        return;
    default:
        return;
    }
}

// The windows over the session's data: export, printed list, statistics, code tables and
// the change journal.
void TKVMainForm::runWindowAction(MainAction a)
{
    // As with runHelpAction, a handler replaces the built-in window.
    if (m_handlers[size_t(a)]) {
        m_handlers[size_t(a)]();
        return;
    }
    switch (a) {
    case MainAction::DumpToFile:
    case MainAction::DumpTextToFile:
        if (m_dm) {
            TDumpToFileForm form(*m_dm, this);
            form.SetPrompter(m_prompter);
            // The export form gets the environment's begin and end hooks for foreground long
            // tasks; either may be empty.
            form.SetLongTaskBracket(m_env.beginFgLongTask, m_env.endFgLongTask);
            // DumpToFile exports the whole track; DumpTextToFile exports the lists' text table and
            // is skipped while no track is open.
            if (a == MainAction::DumpToFile)
                form.Execute();
            else if (m_lists && m_lists->IsOpen())
                form.ExecuteWithTextTable(*m_lists);
        }
        return;
    case MainAction::PrintTDD:
        if (m_dm && trackOpen())
            printExamineeList();
        return;
    case MainAction::Stat:
        if (m_dm && m_lists && m_lists->IsOpen()) {
            TStatForm form(*m_dm, m_lists->CurrentTDDWTable, this);
            form.SetPrompter(m_prompter);
            // The print handler captures the stack form by reference, so it must only be called
            // while Execute below is still running.
            form.SetPrintHandler([this, &form](const QString& unitText) {
                PrintReport(&form, m_prompter, form.windowTitle(),
                    [&] { return prepareStatReport(ReportLayouts::load(reportLayoutPath()), *m_dm, unitText); });
            });
            form.Execute();
        }
        return;
    case MainAction::ShowCodeTable:
        if (m_dm)
            ShowCodeTableHtml(this, *m_dm, QFileInfo(m_dm->Paths().univDb).absolutePath(), m_env.openUrl);
        return;
    case MainAction::ChangeJournal:
        if (m_dm && trackOpen())
            ShowChangeJournalWindow(this, *m_dm);
        return;
    default:
        return;
    }
}

// Opens a drop menu under the button's bottom-left corner.
void TKVMainForm::dropMenu(QToolButton* button, QMenu* menu)
{
    // Before the session fills a menu it says so instead of not opening; filling clears it.
    if (menu->isEmpty())
        menu->addAction(QStringLiteral("（暂无可选项）"))->setEnabled(false);
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

// Compares names case-insensitively and sorts by the first match; returns false when no column
// matches.
bool TKVMainForm::SortByField(const QString& fieldName)
{
    if (!m_lists)
        return false;
    for (size_t i = 0; i < m_lists->KVColumn.size(); ++i) {
        if (m_lists->KVColumn[i].Name.compare(fieldName, Qt::CaseInsensitive) == 0) {
            SortByColumn(int(i));
            return true;
        }
    }
    return false;
}

// Sort steps: the selected-examinee list is recorded without the view's selection, the view's
// selection is cleared, the model sorts, and then the selection is put back by examinee and
// flushed to the view.
void TKVMainForm::SortByColumn(int column)
{
    if (!m_lists || !m_model || column < 0 || column >= int(m_lists->KVColumn.size()))
        return;
    m_lists->SetSelectedKsList(false);
    // The selection is put back by examinee afterwards; the view need not carry it through.
    m_grid->selectionModel()->clearSelection();
    m_model->sort(column);
    m_lists->SetSelectedListItem();
    m_grid->flushSelection();
    m_grid->viewport()->update();
    // The focused examinee keeps the focus on his new row: the row number follows.
    onFocusChanged(m_grid->focusedRow());
}

// Asks for an examinee number through the environment's input hook or the built-in dialog. A
// cancelled prompt leaves the optional empty, so nothing moves.
void TKVMainForm::FindKS()
{
    if (!trackOpen())
        return;
    const FindKSPrompt p = findKSPrompt(*m_lists);
    std::optional<QString> value;
    if (m_env.inputValue) {
        value = m_env.inputValue(p.title, p.prompt, p.label, p.helpContext, p.initial);
    } else {
        QString text = p.initial;
        if (InputValue(p.title, p.prompt, p.label, QPixmap(), false, 0, p.helpContext, text, this))
            value = text;
    }
    if (value)
        m_lists->MakeKSVisible(*value);
}

// Gives no record while the focused row is outside CurrentKSList. For a list of 5 with row 4
// focused, the record's Last is true and First is false.
std::optional<ExamineeDetailRecord> TKVMainForm::DetailRecord() const
{
    if (!m_lists)
        return std::nullopt;
    const int row = m_grid->focusedRow();
    if (row < 0 || row >= int(m_lists->CurrentKSList.size()))
        return std::nullopt;
    ExamineeDetailRecord r;
    r.Item = m_lists->CurrentKSList[size_t(row)];
    r.Ksh = r.Item->Ksh;
    r.First = row == 0;
    r.Last = row == int(m_lists->CurrentKSList.size()) - 1;
    return r;
}

// Empties the page and asks it to close when the list is empty. The current row comes from the
// item's KsIndex, but only if the list still holds that same item at that index; otherwise it goes
// back to row 0.
bool TKVMainForm::NavigateDetail(DetailMove move, ExamineeDetailRecord& record)
{
    if (!m_lists)
        return false;
    const auto& list = m_lists->CurrentKSList;
    if (list.empty()) {
        emit detailPageCloseRequested();
        return false;
    }
    int row = record.Item && record.Item->KsIndex >= 0 && record.Item->KsIndex < int(list.size())
            && list[size_t(record.Item->KsIndex)] == record.Item
        ? record.Item->KsIndex
        : -1;
    // Ends clamp: in a list of 5 at row 4, Next stays at 4 and Last stays true. The remark is
    // dropped because it belonged to the examinee first shown.
    if (row < 0) {
        row = 0; // the examinee left the list: back to the first row
    } else if (move == DetailMove::Previous && row > 0) {
        --row;
    } else if (move == DetailMove::Next && row < int(list.size()) - 1) {
        ++row;
    }
    record.Item = list[size_t(row)];
    record.Ksh = record.Item->Ksh;
    record.Remark.clear();
    record.First = row == 0;
    record.Last = row == int(list.size()) - 1;
    m_lists->SetFocusedKs(record.Item);
    return true;
}

// Undocking first keeps a window in one panel at a time; it is shown before its dock opens, so
// hasVisibleWindows sees it.
void TKVMainForm::DockWindow(QWidget* window, DockSide side)
{
    if (!window)
        return;
    UndockWindow(window);
    dockPanel(side)->addWindow(window);
    window->show();
    openDock(side);
}

// Checks all four panels; a panel left with no shown window collapses.
void TKVMainForm::UndockWindow(QWidget* window)
{
    for (DockSide side : { DockSide::Top, DockSide::Bottom, DockSide::Left, DockSide::Right }) {
        DockPanel* p = dockPanel(side);
        if (p->removeWindow(window) && !p->hasVisibleWindows())
            collapseDock(side);
    }
}

// The panel is docked at the bottom and then given the session's lists and codes.
void TKVMainForm::SetMajorStatePanel(QWidget* panel)
{
    m_majorStatePanel = panel;
    if (panel)
        DockWindow(panel, DockSide::Bottom);
    connectStatePanel();
    UpdateActions();
}

// Pairs each KVColumn name with the grid's pixel width by index, up to the shorter list.
void TKVMainForm::RunFieldLayoutOptions()
{
    if (!m_dm || !m_lists || !trackOpen())
        return;
    std::vector<FieldLayoutEditor::GridWidth> widths;
    const std::vector<int> pixels = m_grid->columnWidths();
    for (size_t i = 0; i < m_lists->KVColumn.size() && i < pixels.size(); ++i)
        widths.push_back({ m_lists->KVColumn[i].Name, pixels[i] });
    TFieldLayoutDialog dialog(*m_dm, std::move(widths), m_prompter, this);
    const TFieldLayoutDialog::Outcome o = dialog.Execute();
    // A layout change reloads the current track with its own course category and plan type; the
    // values are copied into locals first so the arguments are not the members themselves. A
    // change to the codes only needs a repaint of the grid and the panel.
    if (o.layoutChanged) {
        const QString kldm = m_dm->CurrentKLDM, jhxz = m_dm->CurrentJHXZ;
        m_dm->ChangeCurrTDDKlJhxz(kldm, jhxz);
    } else if (o.codesChanged) {
        m_grid->viewport()->update();
        if (TZyStateForm* panel = statePanel())
            panel->update();
    }
    UpdateActions();
}

// Gives null when no panel is set, when the panel was destroyed (the QPointer is then null), or
// when it is another kind of widget.
TZyStateForm* TKVMainForm::statePanel() const
{
    return qobject_cast<TZyStateForm*>(m_majorStatePanel.data());
}

// Called from AttachSession, AttachAdmin, SetMajorStatePanel and prepareDetailPage, so whichever
// runs last completes the wiring. Each part is applied only when its source exists.
void TKVMainForm::connectStatePanel()
{
    TZyStateForm* panel = statePanel();
    if (!panel)
        return;
    if (m_lists)
        panel->setLists(m_lists);
    if (m_dm)
        panel->Init(m_dm->Codes().ZyStateReportDetailed, m_dm->RankScoreSupported(), CurrentScreenClass());
    panel->setGridHasSelection([this] { return m_grid->hasSelection(); });
    if (m_admin) {
        TAdminMainDM* admin = m_admin;
        // Drops onto a major are ignored while a foreground long task runs.
        panel->setDropHandler([this, admin](int jhId) {
            if (!fgLongTaskIdle())
                return;
            admin->DropOnMajor(jhId);
            UpdateActions();
        });
    }
}

void TKVMainForm::rebuildMajorPanel()
{
    if (TZyStateForm* panel = statePanel())
        panel->UpdateAllItems();
}

void TKVMainForm::updateMajorPanelItem(int jhIndex)
{
    if (TZyStateForm* panel = statePanel())
        panel->UpdateAZyItem(jhIndex);
}

void TKVMainForm::clearMajorPanel()
{
    if (TZyStateForm* panel = statePanel())
        panel->Clear();
}

void TKVMainForm::openDock(DockSide side)
{
    // Opens a dock only if its splitter slot is at zero size. It takes the grid's extent, or half
    // the window's when the grid has none yet, and shows the dock and its handle.
    const bool vertical = side == DockSide::Top || side == DockSide::Bottom;
    QSplitter* s = vertical ? m_vertical : m_horizontal;
    QList<int> sizes = s->sizes();
    const int index = side == DockSide::Top || side == DockSide::Left ? 0 : 2;
    if (sizes.value(index) > 0)
        return; // already open
    const int extent = vertical ? m_tddPanel->height() : m_tddPanel->width();
    const DockOpenSize o = openedDockSize(extent > 0 ? extent : (vertical ? height() : width()) / 2);
    DockPanel* p = dockPanel(side);
    if (vertical)
        p->setMinimumHeight(o.minimum);
    else
        p->setMinimumWidth(o.minimum);
    p->show();
    // Handle 1 sits between slots 0 and 1, and handle 2 between slots 1 and 2, so each dock shows
    // the handle next to it.
    s->handle(index == 0 ? 1 : 2)->show();
    // With the grid 600 tall: size 150, minimum 30, and [0,600,0] becomes [150,450,0]. Before
    // layout, with sizes [0,0,0] and a window 700 tall: the extent is 350, the size 87, and the
    // grid slot is raised from 0 to 261.
    const int total = sizes[0] + sizes[1] + sizes[2];
    sizes[index] = o.size;
    sizes[1] = std::max(0, total - sizes[0] - sizes[2]);
    // Docked before the window is laid out, the splitter has no room to share yet: it keeps
    // proportions when it gets some, so the grid takes three quarters.
    if (sizes[1] < 3 * o.size && total < 4 * o.size)
        sizes[1] = 3 * o.size;
    s->setSizes(sizes);
}

void TKVMainForm::collapseDock(DockSide side)
{
    // The dock's minimum is dropped first; otherwise the splitter would keep that many pixels
    // open. Its size then goes to the grid, so [150,450,0] collapses to [0,600,0].
    const bool vertical = side == DockSide::Top || side == DockSide::Bottom;
    QSplitter* s = vertical ? m_vertical : m_horizontal;
    const int index = side == DockSide::Top || side == DockSide::Left ? 0 : 2;
    DockPanel* p = dockPanel(side);
    if (vertical)
        p->setMinimumHeight(0);
    else
        p->setMinimumWidth(0);
    QList<int> sizes = s->sizes();
    // Sizes are moved only when the splitter has its three slots.
    if (sizes.size() == 3) {
        sizes[1] += sizes[index];
        sizes[index] = 0;
        s->setSizes(sizes);
    }
    s->handle(index == 0 ? 1 : 2)->hide();
    p->hide();
}

// ---------------------------------------------------------------------------------------------
// Grid events

void TKVMainForm::onFocusChanged(int row)
{
    // Panel 2 shows the row 1-based: row 0 reads "第1人", and no focused row clears it.
    m_hintPanel->hide();
    m_panels[2]->setText(row >= 0 ? QStringLiteral("第") + QString::number(row + 1) + QStringLiteral("人") : QString());
    // Enables KSXX at once rather than waiting for the next timer tick.
    action(MainAction::KSXX)->setEnabled(trackOpen() && row >= 0);
}

// Shows the hint panel only for a focused row, a column of type 'T' and a non-empty cell text. The
// title joins the examinee number, the name and the column description.
void TKVMainForm::onColumnClicked(int row, int column)
{
    m_hintPanel->hide();
    if (!m_lists || row < 0 || m_grid->focusedRow() < 0 || column < 0 || column >= int(m_lists->KVColumn.size()))
        return;
    const TKVColumnRec& c = m_lists->KVColumn[size_t(column)];
    if (c.ColType != QLatin1Char('T'))
        return;
    const TKSItem* ks = m_model->examineeAt(row);
    if (!ks)
        return;
    const QString text = m_model->data(m_model->index(row, column)).toString();
    if (text.isEmpty())
        return;
    m_hintPanel->setTexts(ks->Ksh + QLatin1Char(' ') + ks->Xm + QStringLiteral(" - ") + c.Desc, text);
    // The cell in grid coordinates, header included.
    QRect cell = m_grid->visualRect(m_model->index(row, column));
    cell.translate(m_grid->viewport()->pos());
    const QPoint at
        = hintPanelPosition(cell, m_grid->geometry().top(), m_grid->height(), m_tddPanel->width(), m_hintPanel->size());
    m_hintPanel->move(at.x() + m_grid->geometry().left(), at.y());
    m_hintPanel->show();
    m_hintPanel->raise();
}

// A drag works on the grid selection, so it is recorded as the selected-examinee list before the
// drag starts.
void TKVMainForm::onDragStarting()
{
    if (m_lists)
        m_lists->SetSelectedKsList(true);
}

// ---------------------------------------------------------------------------------------------
// SessionView

void TKVMainForm::message(const QString& caption, const QString& text, MessageIcon icon)
{
    // All session messages go to the current prompter.
    if (m_prompter)
        m_prompter->showMessage(caption, text, icon);
}

// The SessionView entry point for messages; it uses the same prompter as the window's own
// messages.
void TKVMainForm::showMessage(const QString& caption, const QString& text, MessageIcon icon)
{
    message(caption, text, icon);
}

// Clearing also removes dropMenu's placeholder. Each item is captured by value, so the menu keeps
// working after the caller's vector is gone.
void TKVMainForm::setBatchMenu(const std::vector<SessionMenuItem>& items)
{
    m_pcMenu->clear();
    for (const SessionMenuItem& item : items) {
        QAction* a = m_pcMenu->addAction(item.caption);
        connect(a, &QAction::triggered, this, [this, item] {
            if (m_dm)
                m_dm->BatchMenuChosen(item);
            UpdateActions();
        });
    }
}

void TKVMainForm::setTrackMenu(const std::vector<SessionMenuItem>& items)
{
    m_trackMenu->clear();
    for (const SessionMenuItem& item : items) {
        QAction* a = m_trackMenu->addAction(item.caption);
        connect(a, &QAction::triggered, this, [this, item] {
            if (m_dm)
                m_dm->TrackMenuChosen(item);
            UpdateActions();
        });
    }
}

void TKVMainForm::setUnivButton(const QString& text)
{
    m_univBtn->setText(text);
}

void TKVMainForm::setBatchButton(const QString& text)
{
    m_pcBtn->setText(text);
}

void TKVMainForm::setTrackButton(const QString& text)
{
    m_trackBtn->setText(text);
}

// The text colour follows the track state through trackStateColour (-1 with no session model); an
// invalid colour keeps the default. The state also feeds the admin conditions, so the actions are
// refreshed.
void TKVMainForm::setStateButton(const QString& text)
{
    m_stateBtn->setText(text);
    const QColor c = trackStateColour(m_dm ? m_dm->TrackState : -1);
    m_stateBtn->setStyleSheet(c.isValid()
            ? QStringLiteral("QToolButton { color: %1; background: transparent; }").arg(c.name())
            : QStringLiteral("QToolButton { background: transparent; }"));
    UpdateActions();
}

// ---------------------------------------------------------------------------------------------
// TrackView

namespace {

// Fills a unit or major menu; an item marked as a separator, or one with an empty caption, becomes
// a separator. Triggering passes the item's tag, and with the menu as the connection's context the
// link ends when the menu does.
void fillTrackMenu(QMenu* menu, const std::vector<TrackMenuItem>& items, const std::function<void(int)>& chosen)
{
    menu->clear();
    for (const TrackMenuItem& item : items) {
        if (item.separator || item.caption.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(item.caption);
        const int tag = item.tag;
        QObject::connect(a, &QAction::triggered, menu, [chosen, tag] { chosen(tag); });
    }
}

} // namespace

// Unit choices are passed to the lists by tag.
void TKVMainForm::setUnitMenu(const std::vector<TrackMenuItem>& items)
{
    fillTrackMenu(m_unitMenu, items, [this](int tag) {
        if (m_lists)
            m_lists->UnitMenuChosen(tag);
    });
}

// Major choices go the same way to MajorMenuChosen.
void TKVMainForm::setMajorMenu(const std::vector<TrackMenuItem>& items)
{
    fillTrackMenu(m_majorMenu, items, [this](int tag) {
        if (m_lists)
            m_lists->MajorMenuChosen(tag);
    });
}

void TKVMainForm::setUnitButton(const QString& text)
{
    m_unitBtn->setText(text);
}

void TKVMainForm::setMajorButton(const QString& text)
{
    m_majorBtn->setText(text);
}

void TKVMainForm::setStatusPanel(int panel, const QString& text)
{
    // Panel numbers outside 0..6 are ignored.
    if (panel >= 0 && panel < 7)
        m_panels[size_t(panel)]->setText(text);
}

void TKVMainForm::setClientAreaVisible(bool visible)
{
    m_clientPanel->setVisible(visible);
    UpdateActions();
}

void TKVMainForm::hideDetailPage()
{
    // Goes through the signal that AttachSession connected to the detail form's close().
    emit detailPageCloseRequested();
}

void TKVMainForm::prepareDetailPage()
{
    // Runs after the code tables are read: the detail form prepares itself and the major panel is
    // re-initialised with the code settings just loaded.
    if (m_detail)
        m_detail->Prepare();
    // The code tables were read: the major state panel takes its view and columns too.
    if (TZyStateForm* panel = statePanel(); panel && m_dm)
        panel->Init(m_dm->Codes().ZyStateReportDetailed, m_dm->RankScoreSupported(), CurrentScreenClass());
}

void TKVMainForm::SetDetailEnvironment(const DetailFormEnvironment& environment)
{
    // Without a detail form nothing is stored; only the hooks the caller left empty get defaults.
    if (!m_detail)
        return;
    DetailFormEnvironment env = environment;
    // The editing actions work on the selection: the shown examinee becomes it first.
    auto runOn = [this](AdminAction which) {
        return [this, which](TKSItem* ks) {
            if (!m_lists || !ks || !adminAction(which))
                return;
            m_lists->MakeKSVisible(ks->Ksh);
            adminAction(which)->trigger();
        };
    };
    if (!env.adjustMajor)
        env.adjustMajor = runOn(AdminAction::ModifyLQZY);
    if (!env.changeReturnReason)
        env.changeReturnReason = runOn(AdminAction::ModifyTDYY);
    if (!env.online)
        env.online = [this] { return online(); };
    if (!env.showHelp)
        env.showHelp
            = m_env.showHelp ? m_env.showHelp : std::function<void(int)>([](int topic) { ShowHelpContext(topic); });
    if (!env.openFolder)
        env.openFolder = [this](const QString& folder) {
            if (m_env.openUrl)
                m_env.openUrl(QUrl::fromLocalFile(folder).toString());
            else
                QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        };
    m_detail->SetEnvironment(env);
}

void TKVMainForm::hideHintPanel()
{
    m_hintPanel->hide();
}

void TKVMainForm::setMajorPanelVisible(bool visible)
{
    // Shows or hides the panel, then opens the dock holding it, or collapses that dock once
    // nothing visible is left in it; the ZyState check mark follows.
    if (!m_majorStatePanel)
        return;
    m_majorStatePanel->setVisible(visible);
    for (DockSide side : { DockSide::Top, DockSide::Bottom, DockSide::Left, DockSide::Right }) {
        DockPanel* p = dockPanel(side);
        if (!p->contains(m_majorStatePanel))
            continue;
        if (visible)
            openDock(side);
        else if (!p->hasVisibleWindows())
            collapseDock(side);
    }
    action(MainAction::ZyState)->setChecked(visible);
}

void TKVMainForm::listAboutToChange()
{
    // Starts a list change on the grid; refreshGrid ends it, so the two calls come in pairs.
    m_hintPanel->hide();
    m_grid->beginListChange();
}

void TKVMainForm::setGridColumns(const std::vector<TKVColumnRec>& columns, const std::vector<int>& pixels)
{
    (void)columns; // the model reads them from the lists
    // Only the pixel widths are applied here.
    m_grid->setColumnLayout(pixels);
}

void TKVMainForm::setGridVisible(bool visible)
{
    m_grid->setVisible(visible);
}

void TKVMainForm::setRowCount(int rows)
{
    (void)rows; // the model counts CurrentKSList itself
}

void TKVMainForm::refreshGrid()
{
    // Ends the change begun by listAboutToChange, repaints, refreshes the row-number panel and
    // KSXX, then re-runs the enabling rules.
    m_grid->endListChange();
    m_grid->viewport()->update();
    onFocusChanged(m_grid->focusedRow());
    UpdateActions();
}

// Session code that converts inches to pixels gets a fixed 96 here.
int TKVMainForm::pixelsPerInch() const
{
    // Qt scales device-independent pixels itself: the grid works at 96 dots per inch.
    return 96;
}

std::vector<int> TKVMainForm::columnPixels() const
{
    return m_grid->columnWidths();
}

void TKVMainForm::focusRow(int row)
{
    m_grid->focusRow(row);
}

int TKVMainForm::focusedRow() const
{
    return m_grid->focusedRow();
}

void TKVMainForm::clearSelection()
{
    // Selection calls pass straight to the grid, which keeps rows and examinees in step.
    m_grid->clearRowSelection();
}

void TKVMainForm::selectRow(int row)
{
    m_grid->addRowToSelection(row);
}

std::vector<int> TKVMainForm::selectedRows() const
{
    return m_grid->selectedRowList();
}

void TKVMainForm::setClipboardText(const QString& text)
{
    // Writes to the application-wide clipboard.
    QGuiApplication::clipboard()->setText(text);
}

// ---------------------------------------------------------------------------------------------
// Closing

bool TKVMainForm::closeQuery()
{
    // Refuses to close while a network or foreground task runs, after telling the user why.
    if (!netTaskIdle() || !fgLongTaskIdle()) {
        message(QStringLiteral("退出"), QStringLiteral("正在执行后台任务，请稍候再退出。"), MessageIcon::Information);
        return false;
    }
    if (m_admin) {
        // The admin model decides with a per-window list of open side windows from the
        // environment, or an empty list when no hook is set; it can veto the close.
        const std::vector<bool> open = m_env.sideWindowsOpen ? m_env.sideWindowsOpen() : std::vector<bool> {};
        if (!m_admin->MainFormCloseQuery(open))
            return false;
    }
    if (m_dm) {
        // Saves the major report mode (the panel's current view, or the codes' default) before
        // closing the track in the model and then in the lists.
        if (m_dm->TrackIsOpen || trackOpen()) {
            m_dm->SaveZyStateReportMode(
                statePanel() ? statePanel()->reportView() : m_dm->Codes().ZyStateReportDetailed);
            if (m_dm->TrackIsOpen)
                m_dm->CloseCurrentTrack();
            if (trackOpen())
                m_lists->CloseTDD();
        }
        const QString univDb = m_dm->Paths().univDb;
        // The database connection is closed before compaction is tried on the file.
        m_dm->UnivConn().close();
        // Compaction runs only when data changed and a database path is known. DataChanged is
        // cleared after the attempt whether or not it succeeded.
        if (processFlags().DataChanged.load() && !univDb.isEmpty()) {
            // A failure is silent: the uncompacted database stays whole and in its place.
            if (m_env.compact)
                m_env.compact(univDb);
            else
                compactDatabase(univDb);
            processFlags().DataChanged = false;
        }
    }
    return true;
}

void TKVMainForm::closeEvent(QCloseEvent* event)
{
    // closeQuery has closed the track and the connection, so once it has passed, a later close is
    // accepted without asking again.
    if (m_closed) {
        event->accept();
        return;
    }
    if (!closeQuery()) {
        event->ignore();
        return;
    }
    m_closed = true;
    // The timer is stopped so that UpdateActions no longer reads a session that has been closed.
    m_updateTimer->stop();
    if (m_detail)
        m_detail->close(); // a window of its own: it goes with the main window
    event->accept();
}

bool TKVMainForm::StartProgramAgain()
{
    // Starts the same executable, detached, with no arguments; returns whether the process could
    // be started.
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
}

} // namespace zelmar
