#pragma once

// The leader's windows of group work: the user manager "用户管理" and its account editor
// "用户属性设置", the member selection of the three leader actions ("向组员发档", "审核组员的调剂意见",
// "强制回收组员的投档单") and the docked opinion window " 组员调剂建议 - " + member. They only
// ask and show: every change is made by the group module of the core (group/), each in one
// transaction, and no lock is held while a window is open.

#include "group/member_accounts.h"
#include "group/member_packages.h"

#include <QDialog>
#include <QDockWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace zelmar {

class MessagePrompter;
class ProgressReporter;
class TAdminActionForm;

// "用户属性设置": a new account (`existing` empty) or an existing one.
class TUserEditForm : public QDialog {
    Q_OBJECT
public:
    TUserEditForm(MemberAccounts& accounts, TMainDM& main, TrackLists* lists, MessagePrompter& prompter,
        const std::optional<MemberAccount>& existing, QWidget* parent = nullptr);
    // True when closed with "确定" (the account was saved).
    bool Execute() { return exec() == QDialog::Accepted; }
    void accept() override;

private:
    void fillMajors(const std::vector<PlanMajorRow>& rows);

    MemberAccounts& m_accounts;
    TMainDM& m_main;
    TrackLists* m_lists;
    MessagePrompter& m_prompter;
    bool m_new;
    QLineEdit *m_name, *m_description, *m_password, *m_confirmation;
    QCheckBox* m_forbidden;
    QTreeWidget* m_majors;
};

// "用户管理".
class TUserManForm : public QDialog {
    Q_OBJECT
public:
    TUserManForm(MemberAccounts& accounts, TMainDM& main, TrackLists* lists, MessagePrompter& prompter,
        QWidget* parent = nullptr);
    void Refresh();

private:
    void focusChanged();
    void editAccount(bool isNew);
    void deleteAccount();

    MemberAccounts& m_accounts;
    TMainDM& m_main;
    TrackLists* m_lists;
    MessagePrompter& m_prompter;
    std::vector<MemberAccount> m_rows;
    QTreeWidget* m_list;
    QPlainTextEdit* m_memo;
    QPushButton *m_edit, *m_delete;
};

// The member selection in one of its three modes.
class TSelectUsersForm : public QDialog {
    Q_OBJECT
public:
    TSelectUsersForm(MemberSelection mode, const std::vector<MemberTrackRow>& rows, QWidget* parent = nullptr);
    // The chosen members (checked ones, or the focused one in the audit mode).
    QStringList Chosen() const;

private:
    MemberSelection m_mode;
    QTreeWidget* m_list;
};

// The docked opinion window: the opinions of the member under audit, checked to be executed.
class TZYYHYJForm : public QDockWidget, public OpinionView {
    Q_OBJECT
public:
    TZYYHYJForm(TKVUsersDM& users, MessagePrompter& prompter, QWidget* parent = nullptr);
    void showOpinions(const QString& caption) override;
    void hideOpinions() override;
    // Opens the detail page on the focused item of the list (none set: nothing happens).
    using DetailHandler
        = std::function<void(const QStringList& kshs, int index, const std::function<QString(int)>& remarkOf)>;
    void setDetailHandler(DetailHandler handler) { m_detail = std::move(handler); }
    int itemCount() const;

signals:
    void opinionsChanged();

private:
    void rebuild();
    void storeChecks();
    void openDetail();

    TKVUsersDM& m_users;
    MessagePrompter& m_prompter;
    QTreeWidget* m_list;
    DetailHandler m_detail;
};

struct GroupActionParts {
    TAdminActionForm* actions = nullptr;
    TMainDM* main = nullptr;
    TrackLists* lists = nullptr;
    TKVUsersDM* users = nullptr;
    MemberAccounts* accounts = nullptr;
    QWidget* parent = nullptr; // the main window (a QMainWindow docks the opinion window)
    MessagePrompter* prompter = nullptr;
    std::function<void()> afterChange; // repaint the grid and the actions
    // Opens the detail page over the opinion list (the opinion window's "考生详细信息").
    TZYYHYJForm::DetailHandler showDetail;
};

// Registers the leader's group actions and docks the opinion window; returns the window.
TZYYHYJForm* ConnectGroupActions(const GroupActionParts& parts);

} // namespace zelmar
