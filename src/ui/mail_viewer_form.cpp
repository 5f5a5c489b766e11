/*
 * Builds the non-modal mail window over MailListModel, a MailBoxModel subclass that draws read and
 * unread envelopes. The box and filter controls change the model and then call FillMsgList. The
 * refill focuses the last row while m_refilling is set, so currentChanged does not open that mail;
 * a later click or activation, or any other change of the current row, opens it through
 * model->open. A 300 ms timer calls UpdateActions, since online state is only polled here. The
 * exchange's mailArrived signal raises the inbox, and sentBoxChanged refills the list only while
 * the sent box is shown.
 */
#include "ui/mail_viewer_form.h"

#include "sync/mail_box.h"
#include "sync/mail_exchange.h"
#include "sync/mail_recipients.h"
#include "ui/value_dialog.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace zelmar {

namespace {

// A small envelope: closed and coloured while unread, open and pale once read.
QIcon envelopeIcon(bool read)
{
    // An 18×14 transparent pixmap. The read envelope adds the raised flap, lines rising to a peak
    // at (9, 0.5), above the inner V; the unread one shows only the V on a yellow body.
    QPixmap pixmap(18, 14);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(read ? QColor(130, 130, 130) : QColor(60, 60, 120), 1));
    p.setBrush(read ? QColor(250, 250, 250) : QColor(255, 221, 120));
    p.drawRect(QRectF(1.5, 3.5, 15, 9.5));
    if (read) {
        p.drawLine(QPointF(1.5, 3.5), QPointF(9, 0.5));
        p.drawLine(QPointF(9, 0.5), QPointF(16.5, 3.5));
        p.drawLine(QPointF(1.5, 3.5), QPointF(9, 9));
        p.drawLine(QPointF(9, 9), QPointF(16.5, 3.5));
    } else {
        p.drawLine(QPointF(1.5, 3.5), QPointF(9, 9));
        p.drawLine(QPointF(9, 9), QPointF(16.5, 3.5));
    }
    return QIcon(pixmap);
}

// The box model with its read marks as icons.
class MailListModel : public MailBoxModel {
public:
    using MailBoxModel::MailBoxModel;
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DecorationRole && index.column() == PersonColumn) {
            // The static icons are painted once, on the first decoration request. Entries in the
            // sent box always get the read icon, whatever their read mark.
            static const QIcon unread = envelopeIcon(false), read = envelopeIcon(true);
            return MailBoxModel::data(index, ReadRole).toBool() || box() == MailBox::Sent ? read : unread;
        }
        return MailBoxModel::data(index, role);
    }
};

} // namespace

TMsgViewerForm::TMsgViewerForm(MailViewerEnvironment env, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_env(std::move(env))
{
    // Both pointers are dereferenced throughout the window, so a missing one stops construction
    // with std::invalid_argument before any widget is made.
    if (!m_env.univ || !m_env.mail)
        throw std::invalid_argument("the mail window needs the admission database and the mail exchange");
    setObjectName(QStringLiteral("MsgViewerForm"));
    m_model = new MailListModel(*m_env.univ, this);
    buildActions();
    buildLayout();
    // The height comes from the environment's function, else the primary screen's available
    // height, else 768. Example: 1040 gives 0.75 × 1040 = 780 pixels, while 500 gives 375, which
    // is raised to the 440 minimum.
    const int screen = m_env.screenHeight  ? m_env.screenHeight()
        : QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry().height()
                                           : 768;
    resize(760, std::max(440, int(0.75 * screen)));
    m_enabling = new QTimer(this);
    m_enabling->setInterval(300);
    connect(m_enabling, &QTimer::timeout, this, &TMsgViewerForm::UpdateActions);
    m_enabling->start();
    connect(m_env.mail, &MailExchange::mailArrived, this, &TMsgViewerForm::ShowInbox);
    connect(m_env.mail, &MailExchange::sentBoxChanged, this, [this] {
        if (m_model->box() == MailBox::Sent)
            FillMsgList();
    });
}

TMsgViewerForm::~TMsgViewerForm() = default;

QAction* TMsgViewerForm::action(const QString& objectName) const
{
    return findChild<QAction*>(objectName);
}

void TMsgViewerForm::buildActions()
{
    // Each action gets an object name so that action() can find it with findChild; the slot is any
    // callable, connected to triggered.
    auto make = [this](const QString& name, const QString& text, auto slot) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    m_inbox = make(QStringLiteral("InboxAction"), QStringLiteral("收件箱"), [this] { ShowBox(MailBox::Inbox); });
    m_sent = make(QStringLiteral("SentBoxAction"), QStringLiteral("发件箱"), [this] { ShowBox(MailBox::Sent); });
    // A QActionGroup is exclusive by default, so checking one box action unchecks the other.
    auto* boxes = new QActionGroup(this);
    for (QAction* a : { m_inbox, m_sent }) {
        a->setCheckable(true);
        boxes->addAction(a);
    }
    m_inbox->setChecked(true);
    m_new = make(QStringLiteral("NewMsgAction"), QStringLiteral("新邮件"), [this] { NewMessage(); });
    m_reply = make(QStringLiteral("ReplyAction"), QStringLiteral("回复"), [this] { Reply(); });
    m_delete = make(QStringLiteral("DeleteAction"), QStringLiteral("删除"), [this] { DeleteSelected(); });
    m_delete->setShortcut(QKeySequence::Delete);
    m_receive = make(QStringLiteral("ReceiveAction"), QStringLiteral("收件"), [this] { Receive(); });
}

void TMsgViewerForm::buildLayout()
{
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addActions({ m_inbox, m_sent });
    bar->addSeparator();
    bar->addActions({ m_new, m_reply, m_delete });
    bar->addSeparator();
    bar->addAction(m_receive);

    m_person = new QComboBox(this);
    // The "全部" entry carries no item data, so choosing it sets the person filter to an empty
    // string. Each group entry carries that group's prefix as its data.
    m_person->addItem(QStringLiteral("全部"));
    for (int g = 0; g < int(officeGroups().size()); ++g)
        m_person->addItem(GroupFilterText(g), officeGroups()[size_t(g)].prefix);
    m_date = new QComboBox(this);
    m_date->addItems(MailDateFilterTexts());
    connect(m_person, &QComboBox::currentIndexChanged, this, [this](int i) {
        m_model->setPersonFilter(m_person->itemData(i).toString());
        FillMsgList();
    });
    connect(m_date, &QComboBox::currentIndexChanged, this, [this](int i) {
        // The list is refilled only when setFirstDay reports that the first day actually changed.
        if (m_model->setFirstDay(MailFirstDay(i, QDate::currentDate())))
            FillMsgList();
    });
    m_boxLabel = new QLabel(this);
    m_personLabel = new QLabel(this);
    auto* filters = new QHBoxLayout;
    filters->addWidget(m_boxLabel);
    filters->addStretch();
    filters->addWidget(m_personLabel);
    filters->addWidget(m_person);
    filters->addSpacing(12);
    filters->addWidget(new QLabel(QStringLiteral("日期:"), this));
    filters->addWidget(m_date);

    m_list = new QTableView(this);
    m_list->setModel(m_model);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 6);
    m_list->horizontalHeader()->setSectionResizeMode(MailBoxModel::SubjectColumn, QHeaderView::Stretch);
    m_list->setColumnWidth(MailBoxModel::PersonColumn, 200);
    m_list->setColumnWidth(MailBoxModel::TimeColumn, 130);
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TMsgViewerForm::currentChanged);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TMsgViewerForm::UpdateActions);
    // The entry a refill focused opens when the user goes to it.
    connect(m_list, &QTableView::clicked, this, [this](const QModelIndex& i) {
        // A click on a row that is not current already changes the current row and opens it. A
        // click on the row a refill focused changes nothing, so that mail is opened here, unless
        // it is already shown.
        if (!m_mailShown && i.row() == m_list->currentIndex().row())
            currentChanged();
    });
    connect(m_list, &QTableView::activated, this, [this] {
        if (!m_mailShown)
            currentChanged();
    });

    m_personFieldLabel = new QLabel(this);
    m_personField = new QLineEdit(this);
    m_subjectField = new QLineEdit(this);
    m_bodyField = new QPlainTextEdit(this);
    for (QLineEdit* e : { m_personField, m_subjectField })
        e->setReadOnly(true);
    m_bodyField->setReadOnly(true);
    addFieldMenu(m_subjectField, [this] { return m_subjectField->selectedText(); });
    addFieldMenu(m_bodyField, [this] { return m_bodyField->textCursor().selectedText(); });
    auto* detail = new QWidget(this);
    auto* grid = new QGridLayout(detail);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_personFieldLabel, 0, 0);
    grid->addWidget(m_personField, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("主题:"), detail), 1, 0);
    grid->addWidget(m_subjectField, 1, 1);
    grid->addWidget(m_bodyField, 2, 0, 1, 2);
    grid->setRowStretch(2, 1);

    auto* split = new QSplitter(Qt::Vertical, this);
    auto* top = new QWidget(split);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addLayout(filters);
    topLayout->addWidget(m_list, 1);
    split->addWidget(top);
    split->addWidget(detail);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(bar);
    layout->addWidget(split, 1);
    setBoxTexts();
}

void TMsgViewerForm::addFieldMenu(QWidget* field, const std::function<QString()>& selection)
{
    // The menu's selection is read when the menu opens. Copy needs a non-empty selection; "查找考生"
    // needs non-whitespace text and a findExaminee callback. The fields given here are only the
    // subject QLineEdit and the body QPlainTextEdit, which the static_cast after the qobject_cast
    // check relies on.
    field->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(field, &QWidget::customContextMenuRequested, this, [this, field, selection](const QPoint& at) {
        QMenu menu(field);
        const QString chosen = selection();
        QAction* copy = menu.addAction(QStringLiteral("复制(&C)"));
        QAction* all = menu.addAction(QStringLiteral("全选(&A)"));
        menu.addSeparator();
        QAction* find = menu.addAction(QStringLiteral("查找考生(&F)"));
        copy->setEnabled(!chosen.isEmpty());
        find->setEnabled(!chosen.trimmed().isEmpty() && bool(m_env.findExaminee));
        QAction* picked = menu.exec(field->mapToGlobal(at));
        if (picked == copy)
            QApplication::clipboard()->setText(chosen);
        else if (picked == all && qobject_cast<QLineEdit*>(field))
            static_cast<QLineEdit*>(field)->selectAll();
        else if (picked == all)
            static_cast<QPlainTextEdit*>(field)->selectAll();
        else if (picked == find)
            FindExaminee(chosen);
    });
}

void TMsgViewerForm::setBoxTexts()
{
    const MailBox box = m_model->box();
    setWindowTitle(QStringLiteral("通信中心 - ") + MailBoxModel::boxName(box));
    m_boxLabel->setText(MailBoxModel::boxName(box) + QLatin1Char(':'));
    m_personLabel->setText(MailBoxModel::personCaption(box) + QLatin1Char(':'));
    m_personFieldLabel->setText(MailBoxModel::personCaption(box) + QLatin1Char(':'));
    // The checked marks are set here as well, because ShowInbox and Init switch the box without
    // going through the actions.
    m_inbox->setChecked(box == MailBox::Inbox);
    m_sent->setChecked(box == MailBox::Sent);
}

void TMsgViewerForm::Init()
{
    // If a combo is already at index 0, setCurrentIndex emits nothing, so the first day is
    // recomputed from today's date here directly. ShowBox then refills the list once.
    m_person->setCurrentIndex(0);
    m_date->setCurrentIndex(0);
    m_model->setFirstDay(MailFirstDay(0, QDate::currentDate()));
    ShowBox(MailBox::Inbox);
}

void TMsgViewerForm::ShowBox(MailBox box)
{
    // The model's box must change first: setBoxTexts and FillMsgList both read it.
    m_model->setBox(box);
    setBoxTexts();
    FillMsgList();
}

void TMsgViewerForm::ShowInbox()
{
    ShowBox(MailBox::Inbox);
    show();
    raise();
    activateWindow();
}

void TMsgViewerForm::FillMsgList()
{
    m_model->refill();
    // The fields are cleared and m_mailShown reset, so Reply stays disabled until a mail is opened
    // again. With an empty box nothing is focused and the fields stay empty.
    m_personField->clear();
    m_subjectField->clear();
    m_bodyField->clear();
    m_mailShown = false;
    const int last = m_model->rowCount() - 1;
    if (last >= 0) {
        // Focused and selected, yet not opened (nor marked read) until the user goes to it.
        const QScopedValueRollback<bool> quiet(m_refilling, true);
        m_list->selectionModel()->setCurrentIndex(
            m_model->index(last, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_list->scrollTo(m_model->index(last, 0));
    }
    UpdateActions();
}

void TMsgViewerForm::focusRow(int row)
{
    // This focus does not run under m_refilling, so the row's mail is opened through
    // currentRowChanged.
    m_list->selectionModel()->setCurrentIndex(
        m_model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TMsgViewerForm::currentChanged()
{
    if (m_refilling)
        return;
    const int row = m_list->currentIndex().row();
    // With no current index the row is -1. When open yields nothing, the fields are emptied and
    // Reply is disabled.
    const std::optional<StoredMail> mail = m_model->open(row);
    m_mailShown = mail.has_value();
    m_personField->setText(mail ? mail->person : QString());
    m_subjectField->setText(mail ? mail->subject : QString());
    // Office mails end their lines with CR LF; the field shows lines, never a stray CR.
    QString body = mail ? mail->body : QString();
    // CR LF is replaced first; otherwise each CR LF would become two line breaks. Example:
    // "a\r\nb\rc" becomes "a", "b", "c" on three lines.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_bodyField->setPlainText(body);
    UpdateActions();
}

void TMsgViewerForm::UpdateActions()
{
    // New, reply and receive depend on the exchange being online. Delete only needs a selection,
    // so it also works offline.
    const bool online = m_env.mail->Online();
    const bool inbox = m_model->box() == MailBox::Inbox;
    m_new->setEnabled(online);
    m_reply->setEnabled(online && inbox && m_mailShown);
    m_receive->setEnabled(online);
    m_delete->setEnabled(m_list->selectionModel()->hasSelection());
}

void TMsgViewerForm::DeleteSelected()
{
    // Rows are collected before anything is deleted. Without an environment prompter, message
    // boxes over this window ask and report.
    QList<int> rows;
    for (const QModelIndex& i : m_list->selectionModel()->selectedRows())
        rows << i.row();
    if (rows.isEmpty())
        return;
    ModalMessagePrompter boxes(this);
    MessagePrompter& ask = m_env.prompter ? *m_env.prompter : boxes;
    if (!ask.confirm(QStringLiteral("删除"), QStringLiteral("您确实要删除选中的邮件吗?"), MessageIcon::Question))
        return;
    try {
        m_model->deleteRows(rows);
    } catch (const std::exception& e) {
        ask.showMessage(QStringLiteral("删除"), errorText(e), MessageIcon::Error);
    }
    // The list is refilled even after a failed delete, so it shows what the store now holds.
    FillMsgList();
}

void TMsgViewerForm::NewMessage()
{
    if (m_env.openEditor && m_env.mail->Online())
        m_env.openEditor(QString(), QString(), QString());
}

void TMsgViewerForm::Reply()
{
    // The same conditions as the Reply action's enabling are checked again here, since the method
    // is public and may be called directly. The subject and body are passed as they are; the
    // editor adds the "回复: " prefix and the quote marks.
    if (!m_env.openEditor || !m_env.mail->Online() || m_model->box() != MailBox::Inbox || !m_mailShown)
        return;
    // The sender's code names no track: the recipients are the user's to choose.
    m_env.openEditor(QString(), m_subjectField->text(), m_bodyField->toPlainText());
}

void TMsgViewerForm::Receive()
{
    // A query that meets a running task waits for it (DelayedDownloadMessages).
    if (m_env.mail->Online())
        m_env.mail->DownloadMessages();
}

void TMsgViewerForm::FindExaminee(const QString& selectedText)
{
    // Surrounding whitespace from the selection is dropped; blank text or a missing callback does
    // nothing.
    const QString ksh = selectedText.trimmed();
    if (!ksh.isEmpty() && m_env.findExaminee)
        m_env.findExaminee(ksh);
}

} // namespace zelmar
