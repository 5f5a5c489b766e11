#pragma once

// TLoginForm: the login dialog. The user picks a province on the map or in the combo box,
// types user name and password and logs in online (through the background thread's
// connection task, with the busy animation) or offline (against the password stored at the
// last online login). An online login first moves a season older than 90 days aside. The
// same class runs the reconnection after working offline (ReConnectToHost) and the identity
// check before a submission (CheckPassWord); callers create it just for those calls.

#include "common/message_icon.h"
#include "sync/login/login_session.h"
#include "sync/login/province_list.h"

#include <QDateTime>
#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zelmar {

class BusyIndicator;
class MessagePrompter;
class NetworkFlags;
class TBgTaskThread;
class TProvinceLabel;
class TProvinceMap;

struct LoginEnvironment {
    TBgTaskThread* thread = nullptr; // the connection task runs here
    NetworkFlags* flags = nullptr; // default: the process's flags (the thread's)
    BusyIndicator* busy = nullptr;
    MessagePrompter* prompter = nullptr; // default: modal message boxes
    QString commonDb; // network event texts
    int role = 0; // 1 on the leader workstation
    QString dataDir; // ends with "/"
    std::function<QDateTime()> now; // local time (default: the clock)
};

class TLoginForm : public QDialog {
    Q_OBJECT
public:
    explicit TLoginForm(LoginEnvironment environment, QWidget* parent = nullptr);
    ~TLoginForm() override;

    // Runs the dialog; true when the user logged in. `gklqEnabled` receives the data state.
    bool Execute(TGKLQState& gklqEnabled);
    // The first half of Execute: reads the province list and fills map and combo box. False
    // when the list cannot be read (the program then ends).
    bool Prepare();
    // Reconnection after working offline; true when connected.
    bool ReConnectToHost();
    // The identity check: true when the user retyped the login password.
    bool CheckPassWord();

    TGKLQState GKLQEnabled() const { return m_gklqEnabled; }

    // Controls and state, for the start-up and tests.
    TProvinceMap* provinceMap() const { return m_map; }
    QComboBox* provinceBox() const { return m_provinceBox; }
    QLineEdit* userEdit() const { return m_userEdit; }
    QLineEdit* passwordEdit() const { return m_passwordEdit; }
    QLineEdit* serverEdit() const { return m_serverEdit; }
    QLineEdit* portEdit() const { return m_portEdit; }
    QPushButton* onlineButton() const { return m_onlineButton; }
    QPushButton* offlineButton() const { return m_offlineButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* modifyServerButton() const { return m_modifyButton; }
    QString messageText() const;
    QString CurrentSSDM() const { return m_currentSSDM; }
    QString CurrentSSStr() const { return m_currentSSStr; }
    QString CurrentSSIP() const { return m_currentSSIP; }
    QString CurrentSSPort() const { return m_currentSSPort; }
    QString CurrentWebIP() const { return m_currentWebIP; }
    QString CurrentWebPort() const { return m_currentWebPort; }
    QString SSZTFileName() const { return m_ssztFileName; }
    const QStringList& SSDMList() const { return m_ssdmList; }
    const QStringList& SSMCList() const { return m_ssmcList; }

    // The handlers of the controls.
    void SSLabelClick(const QString& code);
    void ProvinceBoxChange(int index);
    void ModifyServerClick();
    void OnlineLoginClick();
    void OfflineLoginClick();

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void chooseProvince(QString code); // by value: it clears the current values
    bool copyLoginValues(const QString& caption);
    void setButtonsEnabled(bool enabled);
    void updateLoginButtons();
    // Starts the connection task with the current login values; `done` gets the status on
    // the main thread after the busy window stopped and NetTaskIdle is set again. False when
    // the task could not be started.
    bool startConnect(std::function<void(int status)> done, std::function<void(int status)> beforeIdle);
    void message(const QString& caption, const QString& text, MessageIcon icon);
    QDateTime now() const;
    NetworkFlags& flags() const;
    QPixmap iconPixmap() const;

    LoginEnvironment m_env;
    std::unique_ptr<MessagePrompter> m_ownPrompter;
    MessagePrompter* m_prompter = nullptr;
    ProvinceList m_list;
    QString m_ssztFileName;
    QStringList m_ssdmList, m_ssmcList;
    QString m_currentSSDM, m_currentSSStr, m_currentSSMc, m_currentSSIP, m_currentSSPort, m_currentWebIP,
        m_currentWebPort;
    QString m_oldPassword;
    TGKLQState m_gklqEnabled = TGKLQState::gklqOff;

    QLabel* m_message = nullptr;
    TProvinceMap* m_map = nullptr;
    QComboBox* m_provinceBox = nullptr;
    QLineEdit* m_serverEdit = nullptr;
    QLineEdit* m_portEdit = nullptr;
    QLineEdit* m_userEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QPushButton* m_modifyButton = nullptr;
    QPushButton* m_onlineButton = nullptr;
    QPushButton* m_offlineButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_helpButton = nullptr;
};

// "登录系统 2012", with " [组长使用]" on the leader workstation.
QString LoginCaption(int role);

} // namespace zelmar
