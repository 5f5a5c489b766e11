/*
 * Builds dialogs at run time that ask for values, one per entry, and relays their message boxes.
 * The dialog's constructor makes a prompt and an editor for each entry: a single-line edit, a
 * multi-line edit capped by limitPlainText, or a spin box. It records each editor's type in the
 * same order, so SetValues and GetValues can cast each editor back by position. RunInputValues and
 * InputValue run the dialog modally and copy values back only on OK. The Help button and
 * ShowHelpContext go through one shared handler, which falls back to the help window when no
 * handler is set.
 */
#include "ui/value_dialog.h"

#include "ui/help_window.h"
#include "ui/standard_buttons.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace zelmar {

namespace {

// Function-local static, so the handler exists before its first use, whichever caller comes first.
std::function<void(int)>& helpHandler()
{
    static std::function<void(int)> handler;
    return handler;
}

// A multi-line editor that never holds more than its maximum of characters.
void limitPlainText(QPlainTextEdit* edit, int maxLength)
{
    // A maximum of zero or below means no limit, so no handler is attached.
    if (maxLength <= 0)
        return;
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, maxLength] {
        const QString text = edit->toPlainText();
        if (text.size() <= maxLength)
            return;
        // Blocks the edit's signals so the shortened setPlainText does not re-enter this handler;
        // the cursor then goes to the end, because replacing the text resets it.
        const QSignalBlocker block(edit);
        edit->setPlainText(text.left(maxLength));
        QTextCursor cursor = edit->textCursor();
        cursor.movePosition(QTextCursor::End);
        edit->setTextCursor(cursor);
    });
}

} // namespace

void setHelpHandler(std::function<void(int context)> handler)
{
    // Passing an empty function restores the default help window.
    helpHandler() = std::move(handler);
}

void ShowHelpContext(int context)
{
    if (helpHandler())
        helpHandler()(context);
    else
        THelpWindow::ShowTopic(context);
}

TKVInputValuesForm::TKVInputValuesForm(const QString& caption, const QString& message,
    const std::vector<TKVInputValueRec>& entries, const QPixmap& icon, int helpContext, QWidget* parent)
    : QDialog(parent)
    , m_helpContext(helpContext)
{
    setWindowTitle(caption);
    setObjectName(QStringLiteral("KVInputValuesForm"));
    // Sizes are given at 96 dots per inch and follow the screen's.
    const double scale = std::max(1.0, logicalDpiY() / 96.0);
    auto px = [scale](int v) { return int(std::lround(v * scale)); };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(px(16), px(16), px(16), px(16));
    outer->setSpacing(0);

    auto* banner = new QHBoxLayout;
    if (!icon.isNull()) {
        auto* iconLabel = new QLabel(this);
        iconLabel->setPixmap(icon);
        iconLabel->setAlignment(Qt::AlignCenter);
        banner->addWidget(iconLabel);
    }
    m_message = new QLabel(message, this);
    m_message->setObjectName(QStringLiteral("MessageLabel"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    banner->addWidget(m_message, 1);
    outer->addLayout(banner);
    outer->addSpacing(px(16));

    for (size_t i = 0; i < entries.size(); ++i) {
        const TKVInputValueRec& e = entries[i];
        auto* row = new QWidget(this);
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(px(2));
        auto* prompt = new QLabel(e.Prompt, row);
        rowLayout->addWidget(prompt);
        QWidget* editor = nullptr;
        switch (e.ValueType) {
        case ivtMemo: {
            auto* memo = new QPlainTextEdit(row);
            memo->setFixedHeight(px(e.Height));
            limitPlainText(memo, e.MaxLength);
            editor = memo;
            // The row is 24 pixels taller than the editor to leave room for the prompt label. With
            // the default Height of 64 at 96 dots per inch, the editor is 64 pixels and the row is
            // 88.
            row->setFixedHeight(px(e.Height + 24));
            break;
        }
        case ivtInteger: {
            auto* spin = new QSpinBox(row);
            // Min and max are ordered first, so entries with reversed bounds still work: Min 10
            // and Max 1 give the range 1 to 10.
            spin->setRange(std::min(e.MinValue, e.MaxValue), std::max(e.MinValue, e.MaxValue));
            // An Increment of zero or below is raised to a step of 1.
            spin->setSingleStep(std::max(1, e.Increment));
            editor = spin;
            row->setFixedHeight(px(48));
            break;
        }
        case ivtText:
        default: {
            auto* line = new QLineEdit(row);
            if (e.MaxLength > 0)
                line->setMaxLength(e.MaxLength);
            if (e.IsPassword) {
                line->setEchoMode(QLineEdit::Password);
                line->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
            }
            editor = line;
            row->setFixedHeight(px(48));
            break;
        }
        }
        // Each editor is named by its entry position, ValueEdit0, ValueEdit1 and so on, which also
        // matches the index taken by editor().
        editor->setObjectName(QStringLiteral("ValueEdit%1").arg(i));
        // Makes a mnemonic in the prompt move focus to this editor.
        prompt->setBuddy(editor);
        rowLayout->addWidget(editor);
        rowLayout->addStretch();
        outer->addWidget(row);
        // m_types and m_editors are filled together, so index i in one always matches index i in
        // the other, and the casts in SetValues and GetValues stay valid.
        m_types.push_back(e.ValueType);
        m_editors.push_back(editor);
    }

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    m_cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    QPushButton* help = buttons->addButton(QStringLiteral("帮助"), QDialogButtonBox::HelpRole);
    m_ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &TKVInputValuesForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TKVInputValuesForm::reject);
    connect(help, &QPushButton::clicked, this, [this] { ShowHelpContext(m_helpContext); });
    outer->addSpacing(px(8));
    outer->addWidget(buttons);
    setMinimumWidth(px(360));

    QVariantList values;
    for (const TKVInputValueRec& e : entries)
        values << e.Value;
    // Initial values go through SetValues, so they get the same limits as later values. Text is
    // cut to the maximum length, and numbers are held within the spin range.
    SetValues(values);
    if (!m_editors.empty())
        m_editors.front()->setFocus();
}

QString TKVInputValuesForm::message() const
{
    return m_message->text();
}

void TKVInputValuesForm::SetValues(const QVariantList& values)
{
    // Pairs values and editors by position. Extra values are ignored, and editors with no value
    // keep what they already show.
    for (size_t i = 0; i < m_editors.size() && i < size_t(values.size()); ++i) {
        const QVariant& v = values.at(qsizetype(i));
        switch (m_types[i]) {
        case ivtMemo:
            // setPlainText fires textChanged, so the limitPlainText handler also cuts values that
            // are too long here.
            static_cast<QPlainTextEdit*>(m_editors[i])->setPlainText(v.toString());
            break;
        case ivtInteger: // the spin box keeps it within its range
            static_cast<QSpinBox*>(m_editors[i])->setValue(v.toInt());
            break;
        case ivtText:
        default:
            static_cast<QLineEdit*>(m_editors[i])->setText(v.toString()); // cut to MaxLength
            break;
        }
    }
}

QVariantList TKVInputValuesForm::GetValues() const
{
    QVariantList values;
    // Returns one value per editor in entry order: an int for spin boxes and a QString for the
    // rest.
    for (size_t i = 0; i < m_editors.size(); ++i) {
        switch (m_types[i]) {
        case ivtMemo:
            values << static_cast<QPlainTextEdit*>(m_editors[i])->toPlainText();
            break;
        case ivtInteger:
            values << static_cast<QSpinBox*>(m_editors[i])->value();
            break;
        case ivtText:
        default:
            values << static_cast<QLineEdit*>(m_editors[i])->text();
            break;
        }
    }
    return values;
}

void TKVInputValuesForm::CopyValuesTo(std::vector<TKVInputValueRec>& entries) const
{
    const QVariantList values = GetValues();
    // Copies by position into the caller's list. That list must be the one the dialog was built
    // from, or the values land on the wrong entries.
    for (size_t i = 0; i < entries.size() && i < size_t(values.size()); ++i)
        entries[i].Value = values.at(qsizetype(i));
}

void TKVInputValuesForm::accept()
{
    if (OnOk) {
        // With OnOk set, OK does not close the dialog; the handler must close it, for example by
        // calling QDialog::accept.
        OnOk();
        return;
    }
    QDialog::accept();
}

void TKVInputValuesForm::reject()
{
    // Cancel, Escape and closing the window all come through reject, so a CanClose that returns
    // false keeps the dialog open in every case.
    if (CanClose && !CanClose())
        return;
    QDialog::reject();
}

TKVInputValuesForm* CreateInputValuesForm(const QString& caption, const QString& message,
    const std::vector<TKVInputValueRec>& entries, const QPixmap& icon, int helpContext, QWidget* parent)
{
    return new TKVInputValuesForm(caption, message, entries, icon, helpContext, parent);
}

bool RunInputValues(const QString& caption, const QString& message, std::vector<TKVInputValueRec>& entries,
    const QPixmap& icon, int helpContext, QWidget* parent)
{
    TKVInputValuesForm form(caption, message, entries, icon, helpContext, parent);
    // When the dialog is cancelled, entries keep their initial values.
    if (form.exec() != QDialog::Accepted)
        return false;
    form.CopyValuesTo(entries);
    return true;
}

bool InputValue(const QString& caption, const QString& message, const QString& prompt, const QPixmap& icon,
    bool isPassword, int maxLength, int helpContext, QString& text, QWidget* parent)
{
    std::vector<TKVInputValueRec> entries { TKVInputValueRec::text(prompt, text, maxLength, isPassword) };
    if (!RunInputValues(caption, message, entries, icon, helpContext, parent))
        return false;
    // On Cancel, text is left untouched.
    text = entries.front().Value.toString();
    return true;
}

void ModalMessagePrompter::showMessage(const QString& caption, const QString& text, MessageIcon icon)
{
    // Any icon not listed below, Information included, shows the information icon.
    QMessageBox::Icon boxIcon = QMessageBox::Information;
    if (icon == MessageIcon::Warning)
        boxIcon = QMessageBox::Warning;
    else if (icon == MessageIcon::Error)
        boxIcon = QMessageBox::Critical;
    else if (icon == MessageIcon::Question)
        boxIcon = QMessageBox::Question;
    QMessageBox box(boxIcon, caption, text, QMessageBox::Ok, m_parent);
    SetChineseButtonTexts(box);
    box.exec();
}

bool ModalMessagePrompter::confirm(const QString& caption, const QString& text, MessageIcon icon)
{
    // Only Warning gets the warning icon; every other icon shows the question mark. Any result
    // other than Yes returns false.
    QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::Question, caption, text,
        QMessageBox::Yes | QMessageBox::No, m_parent);
    SetChineseButtonTexts(box);
    return box.exec() == QMessageBox::Yes;
}

} // namespace zelmar
