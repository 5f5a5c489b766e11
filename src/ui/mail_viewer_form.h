#pragma once

// TMsgViewerForm "通信中心": the mail window beside the main window (not modal). Two boxes,
// "收件箱" (the start box) and "发件箱"; a person filter ("全部" or one of the office's groups) and
// a date filter; the list of the box (person, subject, time, an unread or read mark) over the
// core's MailBoxModel; below it the focused mail's person, subject and body. Focusing a received
// mail marks it read. "删除" deletes the selected mails after "您确实要删除选中的邮件吗?"; "新邮件"
// and "回复" (inbox, an entry focused) open the editor while online; "收件" runs the mail query
// while online. The subject and body offer "复制(&C)", "全选(&A)" and "查找考生(&F)", which makes
// the selected text, an examinee number, visible in the main grid.

#include "common/states.h"

#include <QWidget>

#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableView;
class QTimer;

namespace zelmar {

class Database;
class MailBoxModel;
class MailExchange;
class MessagePrompter;

struct MailViewerEnvironment {
    Database* univ = nullptr; // the admission database (required)
    MailExchange* mail = nullptr; // the exchanges (required)
    MessagePrompter* prompter = nullptr; // default: message boxes over the window
    // Opens the editor: recipients, subject, body (the reply's originals).
    std::function<void(const QString& recipients, const QString& subject, const QString& body)> openEditor;
    // Makes an examinee visible in the main grid.
    std::function<void(const QString& ksh)> findExaminee;
    // The screen's height for the window's own (default: the primary screen's).
    std::function<int()> screenHeight;
};

class TMsgViewerForm : public QWidget {
    Q_OBJECT
public:
    explicit TMsgViewerForm(MailViewerEnvironment env, QWidget* parent = nullptr);
    ~TMsgViewerForm() override;

    // Prepares the window (a step of the normal start): the inbox, both filters at "全部".
    void Init();
    // Reads the box again; the last entry is focused and selected, the mail fields cleared.
    void FillMsgList();
    // Switches to a box (caption and list follow).
    void ShowBox(MailBox box);
    // Mails arrived: the inbox, refilled, shown and raised.
    void ShowInbox();

    // Actions, public for tests and the menu.
    void DeleteSelected();
    void NewMessage();
    void Reply();
    void Receive();
    void FindExaminee(const QString& selectedText);
    void UpdateActions();

    // For tests.
    MailBoxModel* model() const { return m_model; }
    QTableView* list() const { return m_list; }
    QComboBox* personCombo() const { return m_person; }
    QComboBox* dateCombo() const { return m_date; }
    QLineEdit* personField() const { return m_personField; }
    QLineEdit* subjectField() const { return m_subjectField; }
    QPlainTextEdit* bodyField() const { return m_bodyField; }
    QLabel* boxLabel() const { return m_boxLabel; }
    QAction* action(const QString& objectName) const;
    void focusRow(int row);

private:
    void buildLayout();
    void buildActions();
    void currentChanged();
    void setBoxTexts();
    void addFieldMenu(QWidget* field, const std::function<QString()>& selection);

    MailViewerEnvironment m_env;
    MailBoxModel* m_model = nullptr;
    QTableView* m_list = nullptr;
    QComboBox* m_person = nullptr;
    QComboBox* m_date = nullptr;
    QLabel* m_boxLabel = nullptr;
    QLabel* m_personLabel = nullptr;
    QLineEdit* m_personField = nullptr;
    QLabel* m_personFieldLabel = nullptr;
    QLineEdit* m_subjectField = nullptr;
    QPlainTextEdit* m_bodyField = nullptr;
    QAction* m_inbox = nullptr;
    QAction* m_sent = nullptr;
    QAction* m_new = nullptr;
    QAction* m_reply = nullptr;
    QAction* m_delete = nullptr;
    QAction* m_receive = nullptr;
    QTimer* m_enabling = nullptr;
    bool m_mailShown = false;
    bool m_refilling = false;
};

} // namespace zelmar
