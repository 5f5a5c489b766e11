#pragma once

// The generic value dialog: a banner with an optional icon and a message, then one prompt and
// one editor per entry (single-line text, multi-line text or a whole number), and OK, Cancel
// and Help below. Built at run time from a list of entries; used for server addresses, the
// reconnection password, contact information and the identity check.

#include "sync/task/ui_hooks.h"

#include <QDialog>
#include <QPixmap>
#include <QVariant>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;

namespace zelmar {

enum TKVInputValueType { ivtText = 0, ivtMemo = 1, ivtInteger = 2 };

struct TKVInputValueRec {
    QString Prompt;
    TKVInputValueType ValueType = ivtText;
    QVariant Value; // initial value; the typed one after OK
    // Text and multi-line text.
    int MaxLength = 0; // 0: no limit
    bool IsPassword = false; // single-line only, masked with "*"
    int Height = 64; // multi-line, pixels at 96 dots per inch
    // Whole number.
    int MinValue = 0;
    int MaxValue = 2147483647;
    int Increment = 1;

    static TKVInputValueRec text(const QString& prompt, const QString& value, int maxLength, bool password = false)
    {
        TKVInputValueRec r;
        r.Prompt = prompt;
        r.Value = value;
        r.MaxLength = maxLength;
        r.IsPassword = password;
        return r;
    }
};

// Opens help topics (default: the program's help window, ui/help_window.h); tests replace it.
void setHelpHandler(std::function<void(int context)> handler);
void ShowHelpContext(int context);

class TKVInputValuesForm : public QDialog {
    Q_OBJECT
public:
    TKVInputValuesForm(const QString& caption, const QString& message, const std::vector<TKVInputValueRec>& entries,
        const QPixmap& icon, int helpContext, QWidget* parent = nullptr);

    // Values of the editors: a whole-number editor as int, the others as text.
    void SetValues(const QVariantList& values);
    QVariantList GetValues() const;
    // Copies the editors' values into `entries` (the same list the dialog was built from).
    void CopyValuesTo(std::vector<TKVInputValueRec>& entries) const;

    // When set, OK calls it instead of closing the dialog (the reconnection closes it itself).
    std::function<void()> OnOk;
    // When set and false, the dialog refuses to close (a network task still runs).
    std::function<bool()> CanClose;

    QWidget* editor(int index) const { return m_editors.at(size_t(index)); }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QString message() const;
    int helpContext() const { return m_helpContext; }

    void accept() override;
    void reject() override;

private:
    std::vector<TKVInputValueType> m_types;
    std::vector<QWidget*> m_editors;
    QLabel* m_message = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    int m_helpContext = 0;
};

// Builds the dialog (the caller runs and frees it).
TKVInputValuesForm* CreateInputValuesForm(const QString& caption, const QString& message,
    const std::vector<TKVInputValueRec>& entries, const QPixmap& icon, int helpContext, QWidget* parent = nullptr);
// Shows the dialog modally; on OK copies the values back into `entries` and returns true.
bool RunInputValues(const QString& caption, const QString& message, std::vector<TKVInputValueRec>& entries,
    const QPixmap& icon, int helpContext, QWidget* parent = nullptr);
// The one-entry form (passwords): on OK `text` receives the typed value.
bool InputValue(const QString& caption, const QString& message, const QString& prompt, const QPixmap& icon,
    bool isPassword, int maxLength, int helpContext, QString& text, QWidget* parent = nullptr);

// Message boxes of the windows: modal, with the caption, text and icon given.
class ModalMessagePrompter : public MessagePrompter {
public:
    explicit ModalMessagePrompter(QWidget* parent = nullptr)
        : m_parent(parent)
    {
    }
    void showMessage(const QString& caption, const QString& text, MessageIcon icon) override;
    bool confirm(const QString& caption, const QString& text, MessageIcon icon) override;

private:
    QWidget* m_parent;
};

} // namespace zelmar
