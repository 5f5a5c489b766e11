/*
 * Main window over a LeaderServerService. It mirrors the service's running state into the window
 * icon, tray icon, tooltip and action enabling through showState, and mirrors the member session
 * registry into a tree whose items are kept in a hash by row id. The registry's listener runs on
 * connection threads and posts each change, under a shared Mailbox's lock, as a queued call to
 * applyChange on the window's thread. The destructor removes the listener and clears the mailbox.
 * Closing asks for confirmation, stops the service without asking again and emits exitConfirmed.
 */
#include "ui/server_window.h"

#include "server/leader_server_service.h"
#include "server/leader_server_settings.h"
#include "ui/help_window.h"
#include "ui/server_settings_form.h"
#include "ui/standard_buttons.h"
#include "ui/value_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <mutex>

namespace zelmar {

using namespace server_window_texts;

namespace {

// The clock shows minutes only, so refreshing every five seconds keeps it at most five seconds
// behind a minute change.
constexpr int kClockIntervalMs = 5000;
// Topic and page the help action opens.
constexpr int kHelpTopic = 10;
const QString kHelpPage = QStringLiteral("server.html");

// The program's icon: a server box, lit while the service runs, grey with a stop mark while
// it is stopped.
QIcon serverIcon(bool running)
{
    // A transparent fill lets the rounded corners show whatever lies behind the icon.
    QPixmap p(32, 32);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(0x30, 0x30, 0x30), 2));
    g.setBrush(running ? QColor(0x4a, 0x90, 0xd9) : QColor(0x9a, 0x9a, 0x9a));
    g.drawRoundedRect(QRectF(6, 3, 20, 26), 3, 3);
    g.drawLine(QPointF(10, 10), QPointF(22, 10));
    g.drawLine(QPointF(10, 16), QPointF(22, 16));
    // Running adds a small green light; stopped draws a larger red disc with a white bar across
    // it.
    if (running) {
        g.setBrush(QColor(0x3c, 0xc0, 0x50));
        g.drawEllipse(QRectF(17, 20, 7, 7));
    } else {
        g.setBrush(QColor(0xd0, 0x30, 0x30));
        g.drawEllipse(QRectF(15, 17, 13, 13));
        g.setPen(QPen(Qt::white, 2));
        g.drawLine(QPointF(18, 23.5), QPointF(25, 23.5));
    }
    return QIcon(p);
}

// A member in the connection list.
QIcon memberIcon()
{
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(0x3a, 0x7b, 0xc8));
    g.drawEllipse(QRectF(5, 1, 6, 6));
    g.drawRoundedRect(QRectF(2, 8, 12, 7), 3, 3);
    return QIcon(p);
}

QString sinceText(const QDateTime& since)
{
    // Month and day with leading zeros, two spaces, then the time to the second.
    return since.toString(QStringLiteral("MM-dd  hh:mm:ss"));
}

} // namespace

// Where the connection threads post the registry's changes; emptied when the window goes, so
// a late change finds nobody rather than a freed window.
struct TKVServerForm::Mailbox {
    // Serialises a listener call that is posting against the destructor clearing the window
    // pointer.
    std::mutex mutex;
    TKVServerForm* window = nullptr;
};

TKVServerForm::TKVServerForm(LeaderServerService& service, MessagePrompter* prompter, QWidget* parent)
    : QMainWindow(parent)
    , m_service(service)
    , m_prompter(prompter)
    , m_mailbox(std::make_shared<Mailbox>())
{
    // Without a prompter the window owns one of its own, so m_prompter is never null after this.
    if (!m_prompter) {
        m_ownPrompter = std::make_unique<ModalMessagePrompter>(this);
        m_prompter = m_ownPrompter.get();
    }
    setObjectName(QStringLiteral("KVServerForm"));
    setWindowTitle(kCaption);
    // The icons must exist before buildActions, which puts them on the start and stop actions.
    m_runningIcon = serverIcon(true);
    m_stoppedIcon = serverIcon(false);
    m_rowIcon = memberIcon();

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("ConnectionList"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setColumnCount(ColumnCount);
    m_list->setHeaderLabels({ QStringLiteral("用户名"), QStringLiteral("省市名称"), QStringLiteral("地址"),
        QStringLiteral("连接起始时间"), QStringLiteral("当前状态") });
    m_list->header()->setStretchLastSection(true);
    m_list->setColumnWidth(ColUser, 120);
    m_list->setColumnWidth(ColProvince, 110);
    m_list->setColumnWidth(ColAddress, 130);
    m_list->setColumnWidth(ColSince, 140);
    setCentralWidget(m_list);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &TKVServerForm::updateKill);

    // The actions must exist before the menus, the toolbar and the tray menu below, which all add
    // the same action objects.
    buildActions();
    buildMenus();

    m_clockPanel = new QLabel(this);
    m_clockPanel->setObjectName(QStringLiteral("ClockPanel"));
    m_clockPanel->setMinimumWidth(130);
    m_hintPanel = new QLabel(this);
    m_hintPanel->setObjectName(QStringLiteral("HintPanel"));
    statusBar()->addWidget(m_clockPanel);
    statusBar()->addWidget(m_hintPanel, 1);
    m_clock = new QTimer(this);
    m_clock->setInterval(kClockIntervalMs);
    connect(m_clock, &QTimer::timeout, this, &TKVServerForm::refreshClock);
    m_clock->start();
    // Fills the panel at once instead of leaving it empty until the first timeout.
    refreshClock();

    // m_tray stays null where no tray exists, and every later use of it checks for that.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(this);
        auto* menu = new QMenu(this);
        menu->addAction(m_restore);
        menu->addSeparator();
        menu->addAction(m_start);
        menu->addAction(m_stop);
        menu->addAction(m_settings);
        menu->addSeparator();
        menu->addAction(m_exit);
        m_tray->setContextMenu(menu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
            // Only a click or a double click restores the window; the context menu handles the
            // rest.
            if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
                RestoreWindow();
        });
    }

    // Each change is posted under the mailbox's lock, which the destructor takes before the
    // window goes; a posted change dies with the window it was meant for.
    std::shared_ptr<Mailbox> mailbox = m_mailbox;
    mailbox->window = this;
    // The lambda holds its own shared_ptr, so the mailbox outlives the window. The row is captured
    // by value into the queued call, and holding the lock while posting means the destructor
    // cannot clear the window between the check and the post.
    m_service.registry().setListener([mailbox](MemberSessionRegistry::Change change, const MemberSessionRow& row) {
        std::lock_guard lock(mailbox->mutex);
        if (TKVServerForm* window = mailbox->window)
            QMetaObject::invokeMethod(
                window, [window, change, row] { window->applyChange(change, row); }, Qt::QueuedConnection);
    });
    // Rows already present are loaded after the listener is installed, so a row can also arrive
    // from the listener as Added; the Added case skips ids already in m_rows, which drops that
    // duplicate.
    for (const MemberSessionRow& row : m_service.registry().rows())
        applyChange(MemberSessionRegistry::Change::Added, row);
    showState();
    resize(720, 420);
}

TKVServerForm::~TKVServerForm()
{
    // Removing the listener first stops new calls; taking the lock then waits for any call still
    // posting before the pointer is cleared.
    m_service.registry().setListener({});
    std::lock_guard lock(m_mailbox->mutex);
    m_mailbox->window = nullptr;
}

void TKVServerForm::buildActions()
{
    // Each action gets an object name and a status tip, which event() routes into the hint panel.
    auto make = [this](const QString& caption, const QString& hint, const char* name) {
        auto* action = new QAction(caption, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setStatusTip(hint);
        return action;
    };
    m_start = make(QStringLiteral("启动服务"), QStringLiteral("启动招生组长网络服务。"), "StartAction");
    m_start->setIcon(m_runningIcon);
    // The result of StartService is not needed here; failures are already reported inside it.
    connect(m_start, &QAction::triggered, this, [this] { StartService(); });
    m_stop = make(QStringLiteral("关闭服务"), QStringLiteral("关闭招生组长网络服务。"), "StopAction");
    m_stop->setIcon(m_stoppedIcon);
    connect(m_stop, &QAction::triggered, this, [this] { StopService(true); });
    m_kill = make(QStringLiteral("断开连接"), QStringLiteral("断开一个组员连接。"), "KillAction");
    m_kill->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    connect(m_kill, &QAction::triggered, this, &TKVServerForm::KillSelected);
    m_settings = make(
        QStringLiteral("参数设置..."), QStringLiteral("设置网络服务的最大连接数、端口号等参数。"), "SettingsAction");
    // A shorter label for the toolbar, which shows text beside the icon.
    m_settings->setIconText(QStringLiteral("参数设置"));
    m_settings->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    connect(m_settings, &QAction::triggered, this, &TKVServerForm::EditSettings);
    m_exit = make(QStringLiteral("退出"), QStringLiteral("退出本服务程序。"), "ExitAction");
    m_exit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    // Exit goes through close, so it gets the same confirmation as closing the window.
    connect(m_exit, &QAction::triggered, this, &QWidget::close);
    m_restore = make(QStringLiteral("显示窗口"), QString(), "RestoreAction");
    connect(m_restore, &QAction::triggered, this, &TKVServerForm::RestoreWindow);
    m_about = make(QStringLiteral("关于..."), QString(), "AboutAction");
    connect(m_about, &QAction::triggered, this, [this] {
        QMessageBox box(QMessageBox::Information, QStringLiteral("关于"),
            QStringLiteral("院校子系统服务器\n版本 V6.1\n2012\n\n高校招生网上录取系统 招生组长网络服务"),
            QMessageBox::Ok, this);
        box.setIconPixmap(m_runningIcon.pixmap(32, 32));
        SetChineseButtonTexts(box);
        box.exec();
    });
    m_help = make(QStringLiteral("目录和索引"), QString(), "HelpAction");
    connect(m_help, &QAction::triggered, this, [] {
        // The page is shown only when ShowTopic returns a help window.
        if (THelpWindow* help = THelpWindow::ShowTopic(kHelpTopic))
            help->showTarget(kHelpPage);
    });
}

void TKVServerForm::buildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    file->addAction(m_exit);
    QMenu* operate = menuBar()->addMenu(QStringLiteral("操作(&O)"));
    operate->addAction(m_start);
    operate->addAction(m_stop);
    operate->addSeparator();
    operate->addAction(m_kill);
    QMenu* set = menuBar()->addMenu(QStringLiteral("设置(&S)"));
    set->addAction(m_settings);
    QMenu* help = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
    help->addAction(m_help);
    help->addSeparator();
    help->addAction(m_about);

    // The toolbar shares the menu's action objects, so the enabling done in showState applies in
    // both places.
    QToolBar* bar = addToolBar(QStringLiteral("工具栏"));
    bar->setObjectName(QStringLiteral("ToolBar"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->addAction(m_start);
    bar->addAction(m_stop);
    bar->addSeparator();
    bar->addAction(m_kill);
    bar->addAction(m_settings);
    bar->addSeparator();
    bar->addAction(m_exit);
}

bool TKVServerForm::isRunning() const
{
    return m_service.isRunning();
}

void TKVServerForm::showState()
{
    const bool running = m_service.isRunning();
    setWindowIcon(running ? m_runningIcon : m_stoppedIcon);
    // For a running service the hint is kCaption followed by kRunningSuffix.
    m_trayHint = kCaption + (running ? kRunningSuffix : kStoppedSuffix);
    if (m_tray) {
        m_tray->setIcon(running ? m_runningIcon : m_stoppedIcon);
        m_tray->setToolTip(m_trayHint);
    }
    m_start->setEnabled(!running);
    m_stop->setEnabled(running);
    updateKill();
}

void TKVServerForm::updateKill()
{
    // Kill depends only on there being a selection, not on whether the service runs.
    m_kill->setEnabled(!m_list->selectedItems().isEmpty());
}

bool TKVServerForm::StartService()
{
    // An already running service counts as success and is not touched.
    if (m_service.isRunning())
        return true;
    // start returns an error text on failure; the state is refreshed in both outcomes.
    if (const auto error = m_service.start()) {
        m_prompter->showMessage(kCaption, *error, MessageIcon::Error);
        showState();
        return false;
    }
    showState();
    return true;
}

void TKVServerForm::StopService(bool ask)
{
    if (!m_service.isRunning())
        return;
    if (ask && !m_prompter->confirm(kCaption, kConfirmStop, MessageIcon::Question))
        return;
    // The wait cursor covers the call to stop and is restored right after it returns.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_service.stop();
    QApplication::restoreOverrideCursor();
    showState();
}

void TKVServerForm::KillSelected()
{
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return;
    // The connection id was stored in column 0 under kConnectionRole when the row was added; with
    // single selection, the first item is the only one.
    const quint64 connection = selected.first()->data(0, kConnectionRole).toULongLong();
    // A failed cut only shows a warning; the row stays until the registry reports it as Removed.
    if (!m_service.cut(connection))
        m_prompter->showMessage(kCaption, kCutFailed, MessageIcon::Warning);
}

void TKVServerForm::EditSettings()
{
    // The dialog starts from the stored settings and validates its input before accepting.
    TServerStatusForm form(m_service.storedSettings(), *m_prompter, this);
    if (form.exec() != QDialog::Accepted)
        return;
    try {
        // A throwing save shows the exception's text, read as UTF-8, and leaves the window as it
        // was.
        m_service.saveSettings(form.settings());
    } catch (const std::exception& e) {
        m_prompter->showMessage(kCaption, QString::fromUtf8(e.what()), MessageIcon::Error);
    }
}

void TKVServerForm::applyChange(MemberSessionRegistry::Change change, const MemberSessionRow& row)
{
    switch (change) {
    case MemberSessionRegistry::Change::Added: {
        // A row id already in the hash is ignored, which covers the double delivery at
        // construction.
        if (m_rows.contains(row.id))
            return;
        auto* item = new QTreeWidgetItem;
        item->setIcon(ColUser, m_rowIcon);
        item->setText(ColUser, row.userName);
        item->setText(ColProvince, row.provinceName);
        item->setText(ColAddress, row.address);
        item->setText(ColSince, sinceText(row.since));
        item->setText(ColActivity, row.activity);
        // The province code is kept on the item without being shown.
        item->setData(0, kProvinceCodeRole, row.provinceCode);
        item->setData(0, kConnectionRole, row.connectionId);
        m_list->addTopLevelItem(item);
        m_rows.insert(row.id, item);
        break;
    }
    case MemberSessionRegistry::Change::Activity:
        // value returns null for an unknown id, so activity for a row not in the list is ignored.
        if (QTreeWidgetItem* item = m_rows.value(row.id))
            item->setText(ColActivity, row.activity);
        break;
    case MemberSessionRegistry::Change::Removed:
        // take removes the id and returns its item, or null for an unknown id; deleting an item
        // removes it from the tree. Kill is re-evaluated because the deleted row may have been the
        // selected one.
        delete m_rows.take(row.id);
        updateKill();
        break;
    }
}

QString TKVServerForm::clockTextAt(const QDateTime& moment)
{
    // No leading zeros: nine minutes past nine in the morning ends in "9:9".
    return moment.toString(QStringLiteral("yyyy-M-d  H:m"));
}

QString TKVServerForm::clockText() const
{
    // The text last set by refreshClock.
    return m_clockPanel->text();
}

void TKVServerForm::refreshClock()
{
    m_clockPanel->setText(clockTextAt(QDateTime::currentDateTime()));
}

void TKVServerForm::StartUp()
{
    // A failed autostart is reported by StartService itself.
    if (m_service.storedSettings().autostart)
        StartService();
    // Runs even without autostart so the icons and tooltip are right before the tray icon appears.
    showState();
    if (m_tray) {
        m_tray->show();
        // With a tray, the window starts hidden and only the tray icon shows.
        hide();
    } else {
        showMinimized();
    }
}

void TKVServerForm::RestoreWindow()
{
    // The tray icon shows only while the window is hidden; minimising shows it again.
    if (m_tray)
        m_tray->hide();
    showNormal();
    raise();
    activateWindow();
}

void TKVServerForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // A minimise turns into going to the tray; the zero-delay timer defers the hide until the
    // state change has finished.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_tray) {
        // To the tray; hidden only after the state change is through.
        m_tray->show();
        QTimer::singleShot(0, this, &QWidget::hide);
    }
}

bool TKVServerForm::event(QEvent* event)
{
    // Hints go to their own panel, beside the clock, instead of covering it.
    if (event->type() == QEvent::StatusTip) {
        // Status tips are consumed here, so they never replace the status bar's own message; an
        // empty tip clears the panel.
        m_hintPanel->setText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void TKVServerForm::closeEvent(QCloseEvent* event)
{
    // Once an exit has been confirmed, a later close does not ask again.
    if (!m_exitConfirmed && !m_prompter->confirm(kCaption, kConfirmExit, MessageIcon::Question)) {
        event->ignore();
        return;
    }
    m_exitConfirmed = true;
    // The stop does not ask, since the exit itself was already confirmed.
    StopService(false);
    if (m_tray)
        m_tray->hide();
    event->accept();
    // Emitted only after the close is accepted and the service is stopped.
    emit exitConfirmed();
}

} // namespace zelmar
