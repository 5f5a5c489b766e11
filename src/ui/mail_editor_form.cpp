/*
 * Builds the mail editor dialog and its recipient-picking dialog. TSelectSJRForm keeps recipient
 * entries as list items that carry the recipient and its description in item data roles, so the
 * entries can be rebuilt from the items without parsing their text. TMsgEditorForm uses
 * MailExchange to check whether sending is possible and to send. A 300 ms timer re-evaluates the
 * buttons, and the exchange's sendFinished signal closes the editor once its own send ends.
 * Closing is routed through mayClose, which refuses during an upload and otherwise asks before
 * discarding.
 */
#include "ui/mail_editor_form.h"

#include "sync/mail_exchange.h"
#include "ui/standard_buttons.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace zelmar {

namespace {

// Custom item roles holding the entry's recipient and description beside the display text; the two
// must differ so neither overwrites the other.
constexpr int kRecipientRole = Qt::UserRole + 1;
constexpr int kDescriptionRole = Qt::UserRole + 2;

QListWidgetItem* recipientItem(const RecipientEntry& e)
{
    auto* item = new QListWidgetItem(e.text());
    item->setData(kRecipientRole, e.recipient);
    item->setData(kDescriptionRole, e.description);
    return item;
}

// Rebuilds an entry from the two roles set by recipientItem, so an item copied from the left list
// keeps its recipient and description and not just its text.
RecipientEntry entryOf(const QListWidgetItem* item)
{
    return { item->data(kRecipientRole).toString(), item->data(kDescriptionRole).toString() };
}

} // namespace

// ---- recipient dialog ----------------------------------------------------------------------

TSelectSJRForm::TSelectSJRForm(const QStringList& tracks, TrackNamer names, QWidget* parent)
    : QDialog(parent)
    , m_tracks(tracks)
    , m_names(std::move(names))
{
    // The group combo is filled before its currentIndexChanged is connected, so the first
    // addItem's change to index 0 reaches no slot; the explicit fillLeft(0) at the end fills the
    // left list for that first group.
    setWindowTitle(QStringLiteral("选择收件人"));
    m_type = new QComboBox(this);
    for (const OfficeGroup& g : officeGroups())
        m_type->addItem(g.name);
    m_left = new QListWidget(this);
    m_right = new QListWidget(this);
    for (QListWidget* list : { m_left, m_right }) {
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setMinimumWidth(260);
    }
    auto* add = new QPushButton(QStringLiteral("添加 ->"), this);
    auto* remove = new QPushButton(QStringLiteral("<- 删除"), this);
    connect(add, &QPushButton::clicked, this, &TSelectSJRForm::addChosen);
    connect(remove, &QPushButton::clicked, this, &TSelectSJRForm::removeChosen);
    connect(m_left, &QListWidget::itemDoubleClicked, this, &TSelectSJRForm::addChosen);
    connect(m_right, &QListWidget::itemDoubleClicked, this, &TSelectSJRForm::removeChosen);
    connect(m_type, &QComboBox::currentIndexChanged, this, &TSelectSJRForm::fillLeft);

    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(add);
    middle->addWidget(remove);
    middle->addStretch();
    auto* leftColumn = new QVBoxLayout;
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(new QLabel(QStringLiteral("类型:"), this));
    typeRow->addWidget(m_type, 1);
    leftColumn->addLayout(typeRow);
    leftColumn->addWidget(m_left, 1);
    auto* rightColumn = new QVBoxLayout;
    rightColumn->addWidget(new QLabel(QStringLiteral("收件人:"), this));
    rightColumn->addWidget(m_right, 1);
    auto* lists = new QHBoxLayout;
    lists->addLayout(leftColumn, 1);
    lists->addLayout(middle);
    lists->addLayout(rightColumn, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetChineseButtonTexts(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists, 1);
    layout->addWidget(buttons);
    resize(640, 380);
    fillLeft(0);
}

void TSelectSJRForm::fillLeft(int group)
{
    m_left->clear();
    // A combo that is cleared or has no current item reports index -1; any index outside the
    // office groups leaves the left list empty instead of reading past the group table.
    if (group < 0 || group >= int(officeGroups().size()))
        return;
    for (const RecipientEntry& e : GroupRecipients(group, m_tracks, m_names))
        m_left->addItem(recipientItem(e));
}

void TSelectSJRForm::setRight(const std::vector<RecipientEntry>& recipients)
{
    m_right->clear();
    for (const RecipientEntry& e : recipients)
        m_right->addItem(recipientItem(e));
}

// Walks the left list in order and appends each selected item unless an item with the same display
// text is already on the right. The match is on text, not on the recipient role, and it also stops
// an entry chosen twice in one pass from being added twice.
void TSelectSJRForm::addChosen()
{
    for (int i = 0; i < m_left->count(); ++i) {
        const QListWidgetItem* item = m_left->item(i);
        if (!item->isSelected())
            continue;
        bool present = false;
        for (int j = 0; j < m_right->count() && !present; ++j)
            present = m_right->item(j)->text() == item->text();
        if (!present)
            m_right->addItem(recipientItem(entryOf(item)));
    }
}

void TSelectSJRForm::removeChosen()
{
    // selectedItems returns a copy of the list, so deleting each item (which also removes it from
    // the widget) does not disturb the loop.
    for (QListWidgetItem* item : m_right->selectedItems())
        delete item;
}

std::vector<RecipientEntry> TSelectSJRForm::chosen() const
{
    std::vector<RecipientEntry> out;
    for (int i = 0; i < m_right->count(); ++i)
        out.push_back(entryOf(m_right->item(i)));
    return out;
}

// The right list starts from the caller's entries; on Cancel the vector is left untouched, and on
// OK it is replaced by the right list in display order.
bool TSelectSJRForm::Execute(std::vector<RecipientEntry>& recipients)
{
    setRight(recipients);
    if (exec() != QDialog::Accepted)
        return false;
    recipients = chosen();
    return true;
}

// ---- editor --------------------------------------------------------------------------------

TMsgEditorForm::TMsgEditorForm(MailExchange& mail, MessagePrompter* prompter, QWidget* parent)
    : QDialog(parent)
    , m_mail(mail)
    , m_prompter(prompter ? prompter : &silentPrompter())
{
    setWindowTitle(QStringLiteral("新邮件"));
    m_recipients = new QLineEdit(this);
    m_subject = new QLineEdit(this);
    m_subject->setMaxLength(255);
    m_body = new QPlainTextEdit(this);
    m_choose = new QPushButton(QStringLiteral("选择收件人..."), this);
    m_send = new QPushButton(QStringLiteral("发送"), this);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    // In a QDialog, push buttons become the default on focus unless autoDefault is off; turning
    // both off keeps Enter in the subject or recipient field from sending the mail.
    m_send->setDefault(false);
    m_send->setAutoDefault(false);
    connect(m_choose, &QPushButton::clicked, this, &TMsgEditorForm::chooseRecipients);
    connect(m_send, &QPushButton::clicked, this, &TMsgEditorForm::send);
    connect(m_cancel, &QPushButton::clicked, this, &TMsgEditorForm::reject);
    connect(m_recipients, &QLineEdit::textChanged, this, &TMsgEditorForm::updateSendButton);

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("收件人:"), this), 0, 0);
    fields->addWidget(m_recipients, 0, 1);
    fields->addWidget(m_choose, 0, 2);
    fields->addWidget(new QLabel(QStringLiteral("主题:"), this), 1, 0);
    fields->addWidget(m_subject, 1, 1, 1, 2);
    fields->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_send);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(m_body, 1);
    layout->addLayout(buttons);
    resize(620, 460);

    // The workstation's state changes behind the editor (a timer's query, a lost link).
    m_enabling = new QTimer(this);
    m_enabling->setInterval(300);
    connect(m_enabling, &QTimer::timeout, this, &TMsgEditorForm::updateSendButton);
    m_enabling->start();
    // Only a send this editor started, marked by m_uploading, closes it; a sendFinished from any
    // other send is ignored. m_finished lets mayClose pass without the discard question
    // afterwards.
    connect(&m_mail, &MailExchange::sendFinished, this, [this] {
        if (!m_uploading)
            return;
        m_uploading = false;
        m_finished = true;
        accept();
    });
    updateSendButton();
}

void TMsgEditorForm::SetTracks(const QStringList& tracks, TrackNamer names)
{
    m_tracks = tracks;
    m_names = std::move(names);
}

void TMsgEditorForm::Fill(const QString& recipients, const QString& subject, const QString& body)
{
    m_recipients->setText(recipients);
    // Example: subject "考试" and body "a\r\nb" give subject "回复: 考试" and body ">  a" then ">  b" on
    // two lines. A subject with an empty body still yields one quoted line ">  ".
    m_subject->setText(subject.isEmpty() ? QString() : QStringLiteral("回复: ") + subject);
    if (subject.isEmpty() && body.isEmpty()) {
        m_body->clear();
    } else {
        QStringList lines = body.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        for (QString& line : lines)
            line.prepend(QStringLiteral(">  "));
        m_body->setPlainText(lines.join(QLatin1Char('\n')));
    }
    updateSendButton();
}

int TMsgEditorForm::Execute(const QString& recipients, const QString& subject, const QString& body)
{
    Fill(recipients, subject, body);
    (recipients.isEmpty() ? static_cast<QWidget*>(m_recipients) : m_body)->setFocus();
    return exec();
}

void TMsgEditorForm::chooseRecipients()
{
    TSelectSJRForm dialog(m_tracks, m_names, this);
    // The current field text is parsed and described with the track names, so entries typed by
    // hand appear on the dialog's right list. On Cancel the field is not rewritten.
    std::vector<RecipientEntry> list = DescribeRecipients(ParseRecipients(m_recipients->text()), m_tracks, m_names);
    if (dialog.Execute(list))
        m_recipients->setText(RecipientFieldText(list));
}

void TMsgEditorForm::updateSendButton()
{
    // Send needs three things: no upload running, the exchange reporting it can send, and at least
    // one recipient parsed from the field. Cancel and the recipient chooser are only locked during
    // an upload.
    m_send->setEnabled(!m_uploading && m_mail.CanSend() && !ParseRecipients(m_recipients->text()).isEmpty());
    m_cancel->setEnabled(!m_uploading);
    m_choose->setEnabled(!m_uploading);
}

void TMsgEditorForm::send()
{
    if (m_uploading || !m_mail.CanSend())
        return;
    // The flag is raised before SendMessage so the buttons are locked during the call and a
    // sendFinished emitted during or after it is recognised as this editor's. A false result
    // clears it, and the editor stays open for another try.
    m_uploading = true;
    updateSendButton();
    const QString body = m_body->toPlainText();
    if (!m_mail.SendMessage(m_recipients->text(), m_subject->text(), body))
        m_uploading = false; // told why; the editor stays open
    updateSendButton();
}

bool TMsgEditorForm::mayClose()
{
    // While uploading, neither Cancel nor the window's close button can close the editor; after a
    // finished send no question is asked.
    if (m_uploading)
        return false;
    if (m_finished)
        return true;
    return m_prompter->confirm(windowTitle(), QStringLiteral("您确实要放弃这个邮件吗?"), MessageIcon::Question);
}

void TMsgEditorForm::reject()
{
    if (mayClose())
        QDialog::reject();
}

void TMsgEditorForm::closeEvent(QCloseEvent* event)
{
    // reject() asks; the close event goes through it so that the question comes once.
    event->ignore();
    reject();
}

} // namespace zelmar
