/*
 * Implements the window shared by both request kinds. The constructor reads the delivery units and
 * picks a default one. buildWindow, called from each subclass's constructor, lays out the tool
 * bar, history list and grid. The page methods load rows through the subclass's virtual hooks and
 * then call updateActions, which derives every action's state from m_pending, m_uploadingIdle and
 * the worker's network flags. It runs on page changes, grid focus changes, activation and a
 * one-second timer. Sending hands a callback environment to the subclass, which reports the upload
 * state and final outcome back through it.
 */
#include "ui/request_form.h"

#include "common/message_prompter.h"
#include "common/progress_reporter.h"
#include "session/session_state.h"
#include "sync/request_sending.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "ui/value_dialog.h"
#include "ui/view_sizing.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace zelmar {

// A mark for the rows that stand out: filled for a new major, hollow for a changed one.
QPixmap requestRowMark(bool filled, const QColor& colour)
{
    // The circle spans 1.5 to 8.5, so the 1.5-pixel pen reaches 0.75 to 9.25 and stays inside the
    // 10-pixel square.
    QPixmap pixmap(10, 10);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.5));
    p.setBrush(filled ? QBrush(colour) : Qt::NoBrush);
    p.drawEllipse(QRectF(1.5, 1.5, 7, 7));
    return pixmap;
}

TRequestForm::TRequestForm(const RequestFormEnvironment& env, const QString& caption, int helpContext, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_env(env)
    , m_caption(caption)
    , m_helpContext(helpContext)
{
    setWindowTitle(caption);
    // Deleting on close nulls the QPointers held in request_actions.cpp and the `self` pointer
    // captured in sendRequest.
    setAttribute(Qt::WA_DeleteOnClose);
    // Without a supplied prompter the window owns a modal one, and prompter() picks between the
    // two.
    if (!m_env.prompter)
        m_ownPrompter = std::make_unique<ModalMessagePrompter>(this);
    try {
        // A failed read is only logged; the list stays empty, the window still opens and
        // m_lastUnit stays -1.
        m_units = UniversityUnits(*m_env.univ);
    } catch (const std::exception& e) {
        qWarning("the delivery units could not be read: %s", e.what());
    }
    // The current track's first unit, else the first of all.
    for (size_t i = 0; m_env.main && i < m_units.size() && m_lastUnit < 0; ++i) {
        const DeliveryUnit& u = m_units[i];
        // Setting m_lastUnit ends the loop at the first match; without a main object it never
        // runs.
        if (u.pcdm == m_env.main->CurrentPCDM && u.kldm == m_env.main->CurrentKLDM && u.jhxz == m_env.main->CurrentJHXZ)
            m_lastUnit = int(i);
    }
    if (m_lastUnit < 0 && !m_units.empty())
        m_lastUnit = 0;
}

TRequestForm::~TRequestForm() = default;

QString requestCodeText(const TMainDM* main, int table, const QString& code)
{
    const QString name = main ? main->GetDMMC(table, code) : QString();
    // For example, code "12" named "Math" gives "12 Math", while an unknown name gives just "12".
    return name.isEmpty() ? code : code + QLatin1Char(' ') + name;
}

MessagePrompter& TRequestForm::prompter() const
{
    return m_env.prompter ? *m_env.prompter : *m_ownPrompter;
}

void TRequestForm::runImport(const QString& caption, const QString& done, const QString& errorPrefix,
    const std::function<void(ProgressReporter&)>& work)
{
    // The end hook runs before the success message, and on failure after the progress is hidden,
    // so the bracket closes before any dialog appears. Without a reporter the work gets
    // silentProgress().
    if (m_env.beginFgLongTask)
        m_env.beginFgLongTask();
    try {
        work(m_env.progress ? *m_env.progress : silentProgress());
        if (m_env.endFgLongTask)
            m_env.endFgLongTask();
        prompter().showMessage(caption, done, MessageIcon::Information);
    } catch (const std::exception& e) {
        if (m_env.progress)
            m_env.progress->HideProgress();
        if (m_env.endFgLongTask)
            m_env.endFgLongTask();
        prompter().showMessage(caption, errorPrefix + errorText(e), MessageIcon::Error);
    }
    // Reloaded after either outcome, so the grid shows whatever the store now holds.
    showPendingPage();
}

void TRequestForm::buildWindow(const std::vector<QAction*>& editing, QAbstractItemModel* model)
{
    m_editing = editing;
    m_toolBar = new QToolBar(this);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_pendingAction = m_toolBar->addAction(QStringLiteral("当前页面"), this, &TRequestForm::showPendingPage);
    m_historyAction = m_toolBar->addAction(QStringLiteral("历史记录"), this, &TRequestForm::showHistory);
    m_pendingAction->setCheckable(true);
    m_historyAction->setCheckable(true);
    m_toolBar->addSeparator();
    for (QAction* a : editing)
        m_toolBar->addAction(a);
    m_discardAction = m_toolBar->addAction(QStringLiteral("放弃"), this, &TRequestForm::discard);
    m_importAction = m_toolBar->addAction(QStringLiteral("导入"), this, [this] { importRows(); });
    m_toolBar->addSeparator();
    m_printAction = m_toolBar->addAction(QStringLiteral("打印"), this, &TRequestForm::print);
    m_sendAction = m_toolBar->addAction(QStringLiteral("提交招办"), this, &TRequestForm::sendRequest);
    m_toolBar->addSeparator();
    m_toolBar->addAction(QStringLiteral("帮助"), this, [this] { ShowHelpContext(m_helpContext); });
    m_toolBar->addAction(QStringLiteral("关闭"), this, &QWidget::close);
    // Only the tooltip changes here; updateActions keeps the action disabled without a print
    // callback.
    if (!m_env.print)
        m_printAction->setToolTip(QStringLiteral("打印（尚未提供）"));

    m_history = new QTreeWidget(this);
    m_history->setColumnCount(2);
    m_history->setHeaderLabels({ QStringLiteral("序号"), QStringLiteral("提交时间") });
    m_history->setRootIsDecorated(false);
    m_history->setSelectionMode(QAbstractItemView::SingleSelection);
    // A cleared current item passes -1, which chooseHistory shows as no request.
    connect(m_history, &QTreeWidget::currentItemChanged, this,
        [this](QTreeWidgetItem* item) { chooseHistory(item ? m_history->indexOfTopLevelItem(item) : -1); });

    m_grid = new QTableView(this);
    m_grid->setModel(model);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->verticalHeader()->hide();
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 6);
    m_grid->setAlternatingRowColors(true);
    // Grid focus changes re-run updateActions so the subclass's updateEditing can judge the newly
    // focused row.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { updateActions(); });

    auto* splitter = new QSplitter(this);
    splitter->addWidget(m_history);
    splitter->addWidget(m_grid);
    splitter->setStretchFactor(1, 1);
    // "提交招办" follows the connection and the other network tasks, which change elsewhere.
    auto* refresh = new QTimer(this);
    // A hidden window skips the refresh; activation in changeEvent catches up later.
    connect(refresh, &QTimer::timeout, this, [this] {
        if (isVisible())
            updateActions();
    });
    refresh->start(1000);
    m_status = new QLabel(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_toolBar);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_status);
}

void TRequestForm::Init()
{
    // A visible window keeps its page and size; it is only restored, raised and activated.
    if (isVisible()) {
        showNormal();
        raise();
        activateWindow();
        return;
    }
    const QRect area = AvailableScreenArea(this);
    // Each side takes the larger of a minimum (760 wide, 540 high) and a share of the area (75%
    // and 80%), capped at the area. A 1920x1040 area gives 1440x832.
    const int height = std::min(area.height(), std::max(540, int(area.height() * 0.8)));
    ResizeWithinScreen(this, QSize(std::min(area.width(), std::max(760, int(area.width() * 0.75))), height));
    // The rows are loaded before the first show, so the window never appears empty.
    showPendingPage();
    show();
}

int TRequestForm::focusedRow() const
{
    const QModelIndex current = m_grid->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TRequestForm::showPendingPage()
{
    // Set first so updateActions sees the pending page. A load error is reported, but the columns,
    // status text and actions are still refreshed.
    m_pending = true;
    m_history->hide();
    try {
        loadPending();
    } catch (const std::exception& e) {
        prompter().showMessage(m_caption, errorText(e), MessageIcon::Error);
    }
    FitColumnsToContents(m_grid, 360);
    m_status->setText(QStringLiteral("当前页面：尚未提交的请求，共 %1 项。").arg(m_grid->model()->rowCount()));
    updateActions();
}

void TRequestForm::showHistory()
{
    // Cleared before loading so that chooseHistory, reached through the list's signal, acts on the
    // history instead of returning early.
    m_pending = false;
    m_history->show();
    m_history->clear();
    try {
        m_sent = loadHistory();
    } catch (const std::exception& e) {
        prompter().showMessage(m_caption, errorText(e), MessageIcon::Error);
        m_sent.clear();
    }
    for (const SentRequest& s : m_sent)
        m_history->addTopLevelItem(new QTreeWidgetItem({ QString::number(s.number), sentTimeText(s.sentAt) }));
    m_history->resizeColumnToContents(0);
    m_history->resizeColumnToContents(1);
    m_history->setMinimumWidth(m_history->columnWidth(0) + m_history->columnWidth(1) + 24);
    // With no entries no current item exists to signal, so -1 is chosen directly. Otherwise making
    // the last entry current loads it through chooseHistory.
    if (m_sent.empty()) {
        chooseHistory(-1);
    } else {
        m_history->setCurrentItem(m_history->topLevelItem(int(m_sent.size()) - 1));
    }
    updateActions();
}

void TRequestForm::chooseHistory(int index)
{
    if (m_pending)
        return;
    // A valid index maps to that request's number, and anything else to -1. For -1 the subclass is
    // passed the smallest qint64, not -1.
    m_shownNumber = index >= 0 && index < int(m_sent.size()) ? m_sent[size_t(index)].number : -1;
    try {
        loadRequest(m_shownNumber < 0 ? std::numeric_limits<qint64>::min() : m_shownNumber);
    } catch (const std::exception& e) {
        prompter().showMessage(m_caption, errorText(e), MessageIcon::Error);
    }
    FitColumnsToContents(m_grid, 360);
    // The detailed text is built only when m_shownNumber is non-negative, which happens only with
    // an in-range index.
    m_status->setText(m_shownNumber < 0 ? QStringLiteral("历史记录：没有已提交的请求。")
                                        : QStringLiteral("历史记录：第 %1 号请求，提交时间 %2，共 %3 项。")
                                              .arg(m_shownNumber)
                                              .arg(sentTimeText(m_sent[size_t(index)].sentAt))
                                              .arg(m_grid->model()->rowCount()));
    updateActions();
}

void TRequestForm::reloadShown()
{
    if (m_pending)
        showPendingPage();
    else
        showHistory();
}

void TRequestForm::updateActions()
{
    if (!m_pendingAction)
        return;
    // Without a worker thread the window counts as offline and busy, so "提交招办" stays disabled.
    const NetworkFlags* flags = m_env.thread ? &m_env.thread->flags() : nullptr;
    const bool online = flags && flags->Online;
    const bool idle = flags && flags->NetTaskIdle;
    m_pendingAction->setChecked(m_pending);
    m_historyAction->setChecked(!m_pending);
    // While a request travels, both page switches are disabled; discard, import and editing are
    // disabled too.
    m_pendingAction->setEnabled(m_uploadingIdle);
    m_historyAction->setEnabled(m_uploadingIdle);
    const bool editable = m_pending && m_uploadingIdle;
    for (QAction* a : m_editing)
        a->setVisible(m_pending);
    m_discardAction->setVisible(m_pending);
    m_importAction->setVisible(m_pending);
    m_discardAction->setEnabled(editable);
    m_importAction->setEnabled(editable);
    updateEditing(editable);
    // Printing needs a print callback, no sending in progress and a real page: either the pending
    // one or a chosen history request.
    m_printAction->setEnabled(bool(m_env.print) && m_uploadingIdle && (m_pending || m_shownNumber >= 0));
    m_sendAction->setEnabled(m_pending && m_uploadingIdle && online && idle);
}

void TRequestForm::setUploadingIdle(bool idle)
{
    m_uploadingIdle = idle;
    updateActions();
}

void TRequestForm::discard()
{
    // Nothing is discarded unless the user confirms the subclass's question.
    if (!prompter().confirm(m_caption, discardQuestion(), MessageIcon::Question))
        return;
    try {
        discardPending();
    } catch (const std::exception& e) {
        prompter().showMessage(m_caption, errorText(e), MessageIcon::Error);
    }
    // The page is reloaded even after a failed discard, since part of it may already be gone.
    showPendingPage();
}

void TRequestForm::print()
{
    if (!m_env.print)
        return;
    RequestPrint p;
    p.planChange = planChange();
    // The pending page prints as number -1 with fixed texts; a history request prints its own
    // number and sending time.
    if (m_pending) {
        p.number = -1;
        p.numberText = QStringLiteral("无");
        p.sentText = QStringLiteral("尚未提交");
    } else {
        p.number = m_shownNumber;
        p.numberText = QString::number(m_shownNumber);
        // If no sent entry matches, sentText stays empty.
        for (const SentRequest& s : m_sent) {
            if (s.number == m_shownNumber)
                p.sentText = sentTimeText(s.sentAt);
        }
    }
    m_env.print(p);
}

void TRequestForm::sendRequest()
{
    // Guards direct calls as well, because the action's enabled state is only refreshed by
    // updateActions.
    if (!m_pending || !m_uploadingIdle)
        return;
    RequestSendEnvironment env;
    env.univ = m_env.univ;
    env.thread = m_env.thread;
    env.busy = m_env.busy;
    env.prompter = &prompter();
    env.checkPassWord = m_env.checkPassWord;
    env.uploadDir = m_env.uploadDir;
    env.downloadDir = m_env.downloadDir;
    env.provinceName = m_env.provinceName;
    env.windowCaption = m_caption;
    // Sending can outlive the window, so the callbacks reach it only through a QPointer.
    // afterChange is copied out so it still runs after the window is gone.
    QPointer<TRequestForm> self(this);
    env.setUploadingIdle = [self](bool idle) {
        if (self)
            self->setUploadingIdle(idle);
    };
    const std::function<void()> afterChange = m_env.afterChange;
    env.finished = [self, afterChange](RequestSendOutcome outcome) {
        // Only outcomes other than NotSent reload the pending page; afterChange runs for every
        // outcome.
        if (self && outcome != RequestSendOutcome::NotSent)
            self->showPendingPage();
        if (afterChange)
            afterChange();
    };
    startSending(env);
}

void TRequestForm::closeEvent(QCloseEvent* event)
{
    // The close is ignored while a request is being sent, whichever way the close was asked for.
    if (!m_uploadingIdle) {
        event->ignore();
        return;
    }
    event->accept();
}

void TRequestForm::changeEvent(QEvent* event)
{
    // Becoming the active window refreshes the actions, since the network state may have changed
    // meanwhile. The base handler still runs afterwards.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        updateActions();
    QWidget::changeEvent(event);
}

} // namespace zelmar
