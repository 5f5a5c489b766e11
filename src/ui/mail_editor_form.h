#pragma once

// The mail editor "新邮件" and its recipient dialog "选择收件人".
//
// TSelectSJRForm: the type combo holds the office's three groups; choosing one lists every
// track as that group's recipient with its description on the left. The right list starts with
// the current recipients; "添加 ->" copies the chosen left entries not yet on the right, "<- 删除"
// removes the chosen right entries; OK returns the right list in its order.
//
// TMsgEditorForm: recipients, subject and body. "选择收件人..." parses the recipient field into
// the dialog's right list and writes the chosen recipients back, each with its description.
// "发送" is enabled while the workstation is online and no network task runs; while the mail is
// being sent the editor cannot be closed; when the send ends (its report shown) the editor
// closes. Closing or "取消" without sending asks "您确实要放弃这个邮件吗?".

#include "sync/mail_recipients.h"

#include <QDialog>

#include <functional>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace zelmar {

class MailExchange;
class MessagePrompter;

class TSelectSJRForm : public QDialog {
    Q_OBJECT
public:
    TSelectSJRForm(const QStringList& tracks, TrackNamer names, QWidget* parent = nullptr);

    // Runs the dialog over `recipients` (the right list); true with the chosen list on OK.
    bool Execute(std::vector<RecipientEntry>& recipients);

    // For tests and the editor.
    QComboBox* typeCombo() const { return m_type; }
    QListWidget* leftList() const { return m_left; }
    QListWidget* rightList() const { return m_right; }
    void addChosen();
    void removeChosen();
    std::vector<RecipientEntry> chosen() const;

private:
    void fillLeft(int group);
    void setRight(const std::vector<RecipientEntry>& recipients);

    QStringList m_tracks;
    TrackNamer m_names;
    QComboBox* m_type = nullptr;
    QListWidget* m_left = nullptr;
    QListWidget* m_right = nullptr;
};

class TMsgEditorForm : public QDialog {
    Q_OBJECT
public:
    TMsgEditorForm(MailExchange& mail, MessagePrompter* prompter, QWidget* parent = nullptr);

    // The tracks and their names for the recipient dialog (Execute reads the tracks itself
    // when none are given).
    void SetTracks(const QStringList& tracks, TrackNamer names);
    // Fills the editor and shows it modally. A subject given makes "回复: " + subject and every
    // body line starts with ">  ". Returns the dialog's result (accepted once a send ended).
    int Execute(const QString& recipients = {}, const QString& subject = {}, const QString& body = {});
    // Fills the fields as Execute does, without showing (tests).
    void Fill(const QString& recipients, const QString& subject, const QString& body);

    bool IsUploading() const { return m_uploading; }

    // For tests.
    QLineEdit* recipientEdit() const { return m_recipients; }
    QLineEdit* subjectEdit() const { return m_subject; }
    QPlainTextEdit* bodyEdit() const { return m_body; }
    QPushButton* sendButton() const { return m_send; }
    QPushButton* chooseButton() const { return m_choose; }
    void chooseRecipients();
    void send();
    void updateSendButton();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool mayClose();

    MailExchange& m_mail;
    MessagePrompter* m_prompter;
    QStringList m_tracks;
    TrackNamer m_names;
    bool m_uploading = false;
    bool m_finished = false;
    QLineEdit* m_recipients = nullptr;
    QLineEdit* m_subject = nullptr;
    QPlainTextEdit* m_body = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_cancel = nullptr;
    QTimer* m_enabling = nullptr;
};

} // namespace zelmar
