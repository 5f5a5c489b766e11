/*
 * Builds and runs the login dialog. Prepare loads the province list into the combo box and the
 * map, and a pick in either control goes through chooseProvince, which copies that province's row
 * into the m_current* fields and sets the buttons. Both login buttons start from copyLoginValues,
 * which fills the shared currentLogin() record that every later step reads. An online login runs
 * the connection task through startConnect, whose two callbacks set the dialog's result and then
 * close it. While a task runs NetTaskIdle is false, and reject and closeEvent keep the dialog
 * open; ReConnectToHost and CheckPassWord reuse the same record and connection path.
 */
#include "ui/login_form.h"

#include "common/file_names.h"
#include "common/workspace.h"
#include "sync/task/background_worker.h"
#include "sync/task/network_flags.h"
#include "sync/task/network_messages.h"
#include "ui/province_map.h"
#include "ui/value_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace zelmar {

namespace {

// Help topic numbers: this form's help button uses the first, and the server dialog, reconnection
// prompt and identity prompt use the others.
constexpr int kLoginHelpContext = 2060;
constexpr int kServerHelpContext = 2070;
constexpr int kReconnectHelpContext = 12010;
constexpr int kIdentityHelpContext = 2010;
// Event number passed with a failed connection's status to ShowNetworkErrorMsg.
constexpr int kConnectEvent = 1;

const QString kLeaderSuffix = QStringLiteral(" [组长使用]");

} // namespace

// Joins kLoginCaption and kSeasonText with a space; only role 1 also gets kLeaderSuffix, and every
// other role gets the plain caption.
QString LoginCaption(int role)
{
    return kLoginCaption + QLatin1Char(' ') + QString::fromLatin1(kSeasonText)
        + (role == 1 ? kLeaderSuffix : QString());
}

TLoginForm::TLoginForm(LoginEnvironment environment, QWidget* parent)
    : QDialog(parent)
    , m_env(std::move(environment))
{
    // Without a given prompter the form makes its own and keeps it in m_ownPrompter for the form's
    // lifetime; m_prompter then points at whichever one is in use.
    if (!m_env.prompter) {
        m_ownPrompter = std::make_unique<ModalMessagePrompter>(this);
        m_env.prompter = m_ownPrompter.get();
    }
    m_prompter = m_env.prompter;
    // An empty dataDir falls back to the workspace's data folder, so Prepare always has a folder
    // to resolve the province list against.
    if (m_env.dataDir.isEmpty())
        m_env.dataDir = Workspace::instance().dataDir();

    setObjectName(QStringLiteral("LoginForm"));
    setWindowTitle(LoginCaption(m_env.role));
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));

    auto* outer = new QVBoxLayout(this);
    m_message
        = new QLabel(QStringLiteral("请插入 USB 密钥，选择要登录的省份 (自治区、直辖市)，并输入相应的信息。"), this);
    m_message->setWordWrap(true);
    outer->addWidget(m_message);

    auto* body = new QHBoxLayout;
    m_map = new TProvinceMap(this);
    body->addWidget(m_map, 1);

    auto* side = new QVBoxLayout;
    auto* form = new QFormLayout;
    m_provinceBox = new QComboBox(this);
    m_provinceBox->setObjectName(QStringLiteral("ProvinceBox"));
    m_serverEdit = new QLineEdit(this);
    m_serverEdit->setObjectName(QStringLiteral("ServerEdit"));
    m_serverEdit->setReadOnly(true);
    m_portEdit = new QLineEdit(this);
    m_portEdit->setObjectName(QStringLiteral("PortEdit"));
    m_portEdit->setReadOnly(true);
    m_modifyButton = new QPushButton(QStringLiteral("修改服务器地址..."), this);
    m_userEdit = new QLineEdit(this);
    m_userEdit->setObjectName(QStringLiteral("UserEdit"));
    m_userEdit->setMaxLength(kMaxUserNameLength);
    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    m_passwordEdit->setMaxLength(kMaxPasswordLength);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    form->addRow(QStringLiteral("省份:"), m_provinceBox);
    form->addRow(QStringLiteral("服务器地址:"), m_serverEdit);
    form->addRow(QStringLiteral("服务器端口:"), m_portEdit);
    form->addRow(QString(), m_modifyButton);
    form->addRow(QStringLiteral("用户名:"), m_userEdit);
    form->addRow(QStringLiteral("密码:"), m_passwordEdit);
    side->addLayout(form);
    side->addStretch();
    body->addLayout(side);
    outer->addLayout(body, 1);

    auto* buttons = new QHBoxLayout;
    m_onlineButton = new QPushButton(QStringLiteral("联机登录"), this);
    m_offlineButton = new QPushButton(QStringLiteral("脱机登录"), this);
    m_cancelButton = new QPushButton(QStringLiteral("取消"), this);
    m_helpButton = new QPushButton(QStringLiteral("帮助"), this);
    m_onlineButton->setDefault(true);
    buttons->addStretch();
    for (QPushButton* b : { m_onlineButton, m_offlineButton, m_cancelButton, m_helpButton })
        buttons->addWidget(b);
    outer->addLayout(buttons);

    // These stay off until chooseProvince finds a row, so neither a login nor a server change is
    // possible before a province is chosen.
    m_modifyButton->setEnabled(false);
    m_onlineButton->setEnabled(false);
    m_offlineButton->setEnabled(false);

    // The map reports a province code directly, while the combo box reports an index that
    // ProvinceBoxChange maps back to a code.
    connect(m_map, &TProvinceMap::labelClicked, this, &TLoginForm::SSLabelClick);
    connect(m_provinceBox, &QComboBox::currentIndexChanged, this, &TLoginForm::ProvinceBoxChange);
    connect(m_modifyButton, &QPushButton::clicked, this, &TLoginForm::ModifyServerClick);
    connect(m_onlineButton, &QPushButton::clicked, this, &TLoginForm::OnlineLoginClick);
    connect(m_offlineButton, &QPushButton::clicked, this, &TLoginForm::OfflineLoginClick);
    connect(m_cancelButton, &QPushButton::clicked, this, &TLoginForm::reject);
    connect(m_helpButton, &QPushButton::clicked, this, [] { ShowHelpContext(kLoginHelpContext); });
    resize(760, 460);
}

TLoginForm::~TLoginForm() = default;

// Injected flags are used when given; otherwise the process's flags are used, so the buttons,
// reject and closeEvent read the same NetTaskIdle the background task sets.
NetworkFlags& TLoginForm::flags() const
{
    return m_env.flags ? *m_env.flags : networkFlags();
}

QDateTime TLoginForm::now() const
{
    // The same pattern for the clock: an injected function lets the season archive check run at a
    // chosen time.
    return m_env.now ? m_env.now() : QDateTime::currentDateTime();
}

QPixmap TLoginForm::iconPixmap() const
{
    return windowIcon().pixmap(32, 32);
}

QString TLoginForm::messageText() const
{
    return m_message->text();
}

void TLoginForm::message(const QString& caption, const QString& text, MessageIcon icon)
{
    m_prompter->showMessage(caption, text, icon);
}

bool TLoginForm::Prepare()
{
    // The path is kept because ModifyServerClick and the leader's user name save write back to the
    // same file.
    m_ssztFileName = resolvePath(m_env.dataDir, fileNames::kProvinceList);
    try {
        m_list = ProvinceList::Load(m_ssztFileName);
    } catch (const std::exception& e) {
        // A load failure is logged and returned as false rather than thrown; the earlier list and
        // controls are left untouched.
        qWarning("cannot read the province list %s: %s", qUtf8Printable(m_ssztFileName), e.what());
        return false;
    }
    // The two lists stay aligned with the combo box items: item i shows m_ssmcList[i] and has the
    // code m_ssdmList[i], which ProvinceBoxChange and SSLabelClick rely on.
    m_ssdmList.clear();
    m_ssmcList.clear();
    std::vector<std::pair<QString, QString>> labels;
    for (const ProvinceRow& row : m_list.rows()) {
        m_ssdmList << row.SSDM;
        m_ssmcList << row.SSMC;
        labels.emplace_back(row.SSDM, row.SSMC);
    }
    {
        // Signals are blocked so refilling the box does not fire ProvinceBoxChange; index -1
        // leaves no province chosen, so the login buttons stay off until the user picks one.
        const QSignalBlocker block(m_provinceBox);
        m_provinceBox->clear();
        m_provinceBox->addItems(m_ssmcList);
        m_provinceBox->setCurrentIndex(-1);
    }
    m_map->setProvinces(labels);
    return true;
}

bool TLoginForm::Execute(TGKLQState& gklqEnabled)
{
    if (!Prepare())
        return false;
    const bool ok = exec() == QDialog::Accepted;
    // The state is copied out on either result, so after a rejected dialog the caller still gets
    // what the last attempt read (gklqOff if none did).
    gklqEnabled = m_gklqEnabled;
    return ok;
}

void TLoginForm::SSLabelClick(const QString& code)
{
    {
        // The box is synced silently, so chooseProvince runs once, here, and not a second time
        // through ProvinceBoxChange; a code missing from m_ssdmList gives index -1 and an empty
        // box.
        const QSignalBlocker block(m_provinceBox);
        m_provinceBox->setCurrentIndex(int(m_ssdmList.indexOf(code)));
    }
    chooseProvince(code);
    // Focus goes to the first field that needs typing; a user name already filled in for the
    // leader sends it straight to the password.
    if (m_userEdit->text().isEmpty())
        m_userEdit->setFocus();
    else
        m_passwordEdit->setFocus();
}

void TLoginForm::ProvinceBoxChange(int index)
{
    // Out-of-range indexes, including the -1 of an emptied box, become an empty code, which
    // chooseProvince treats as no province.
    chooseProvince(index >= 0 && index < m_ssdmList.size() ? m_ssdmList.at(index) : QString());
}

void TLoginForm::chooseProvince(QString code)
{
    m_map->selectCode(code);
    // Clearing first makes an unknown or empty code leave every current value empty instead of the
    // previous province's: code "" gives index -1, empty server fields, the modify button off and,
    // through updateLoginButtons, both login buttons off.
    m_currentSSDM.clear();
    m_currentSSStr.clear();
    m_currentSSMc.clear();
    m_currentSSIP.clear();
    m_currentSSPort.clear();
    m_currentWebIP.clear();
    m_currentWebPort.clear();
    const int index = m_list.indexOfCode(code);
    if (index >= 0) {
        const ProvinceRow& row = m_list.rows().at(size_t(index));
        m_currentSSDM = row.SSDM;
        m_currentSSStr = row.SSPY;
        m_currentSSMc = row.SSMC;
        m_currentSSIP = row.FWQDZ;
        m_currentSSPort = row.FWQDKH;
        m_currentWebIP = row.ZYDZ;
        m_currentWebPort = row.ZYDKH;
        // Only on the leader workstation is the stored user name put into the field; elsewhere the
        // typed name stays.
        if (m_env.role == 1)
            m_userEdit->setText(row.YHM);
    }
    m_serverEdit->setText(m_currentSSIP);
    m_portEdit->setText(m_currentSSPort);
    m_modifyButton->setEnabled(index >= 0);
    updateLoginButtons();
}

void TLoginForm::updateLoginButtons()
{
    // Both a chosen province and an idle network task are required, so a province picked while a
    // task runs leaves the login buttons off.
    const bool enabled = !m_currentSSDM.isEmpty() && flags().NetTaskIdle;
    m_onlineButton->setEnabled(enabled);
    m_offlineButton->setEnabled(enabled);
}

void TLoginForm::setButtonsEnabled(bool enabled)
{
    // Unlike updateLoginButtons this ignores NetTaskIdle and is used around a running login;
    // Cancel is switched together with the login buttons.
    m_onlineButton->setEnabled(enabled && !m_currentSSDM.isEmpty());
    m_offlineButton->setEnabled(enabled && !m_currentSSDM.isEmpty());
    m_cancelButton->setEnabled(enabled);
}

void TLoginForm::ModifyServerClick()
{
    if (m_currentSSDM.isEmpty())
        return;
    std::vector<TKVInputValueRec> entries {
        TKVInputValueRec::text(QStringLiteral("招办远程服务器地址:"), m_currentSSIP, 128),
        TKVInputValueRec::text(QStringLiteral("招办远程服务器端口:"), m_currentSSPort, 5),
        TKVInputValueRec::text(QStringLiteral("高校招生信息发布 Web 服务器地址 (不必设定):"), m_currentWebIP, 128),
        TKVInputValueRec::text(QStringLiteral("高校招生信息发布 Web 服务器端口 (不必设定):"), m_currentWebPort, 5),
    };
    if (!RunInputValues(QStringLiteral("修改服务器地址"),
            QStringLiteral("请修改") + m_currentSSMc + QStringLiteral("招办的服务器地址。"), entries, iconPixmap(),
            kServerHelpContext, this))
        return;
    // Values are trimmed before saving, so surrounding spaces from the dialog never reach the
    // file.
    const QString server = entries[0].Value.toString().trimmed(), port = entries[1].Value.toString().trimmed();
    const QString web = entries[2].Value.toString().trimmed(), webPort = entries[3].Value.toString().trimmed();
    try {
        ProvinceList::SaveServer(m_ssztFileName, m_currentSSDM, server, port, web, webPort);
        // The list is reloaded so m_list matches what was written; if either step throws, the old
        // m_list stays and only the error is shown.
        m_list = ProvinceList::Load(m_ssztFileName);
    } catch (const std::exception& e) {
        message(
            windowTitle(), QStringLiteral("保存省份列表出错:\r\n") + QString::fromUtf8(e.what()), MessageIcon::Error);
        return;
    }
    // Choosing the same code again refreshes the current fields and the read-only edits from the
    // reloaded row.
    chooseProvince(m_currentSSDM);
}

bool TLoginForm::copyLoginValues(const QString& caption)
{
    LoginValues v;
    v.provinceCode = m_currentSSDM;
    v.provincePinyin = m_currentSSStr;
    v.provinceName = m_currentSSMc;
    v.serverAddress = m_currentSSIP;
    v.serverPort = m_currentSSPort;
    v.webAddress = m_currentWebIP;
    v.webPort = m_currentWebPort;
    v.setUserName(m_userEdit->text());
    v.setPassword(m_passwordEdit->text());
    v.dataDir = m_env.dataDir;
    // The record is filled before validation, so even a refused attempt leaves the typed values in
    // currentLogin().
    currentLogin() = v;
    if (v.userName.isEmpty()) {
        message(caption, kEnterUserNameText, MessageIcon::Error);
        return false;
    }
    // The names become folders: refuse what would leave the data folder before any file work.
    QString error = CheckUserName(v.userName);
    // The province pinyin is checked only after the user name passes, so at most one error message
    // appears.
    if (error.isEmpty())
        error = CheckProvincePinyin(v.provincePinyin);
    if (!error.isEmpty()) {
        message(caption, error, MessageIcon::Error);
        return false;
    }
    return true;
}

bool TLoginForm::startConnect(std::function<void(int status)> done, std::function<void(int status)> beforeIdle)
{
    // Without a thread it returns false before touching the flags or the busy indicator, so the
    // caller must restore its buttons itself.
    if (!m_env.thread) {
        qWarning("no background thread for the connection");
        return false;
    }
    const LoginValues& v = currentLogin();
    TBgTaskThread* thread = m_env.thread;
    // The QPointer lets the completion lambda notice a form destroyed while the task ran; busy and
    // the flags are held as plain pointers so the cleanup still runs in that case.
    QPointer<TLoginForm> self(this);
    BusyIndicator* busy = m_env.busy;
    NetworkFlags* flagsPtr = &flags();
    return StartNetworkTask(
        *thread, *flagsPtr, busy, windowTitle(),
        QStringLiteral("正在登录") + v.provinceName + QStringLiteral("招办的服务器，请稍候。"),
        [thread](const QVariantList& in, QVariantList& out) { thread->DoConnectToHost(in, out); },
        QVariantList { v.serverAddress, v.portNumber(), v.userName, v.password },
        [self, busy, flagsPtr, done, beforeIdle](const QVariantList&, const QVariantList& out) {
            // An empty result counts as kTaskFailedStatus; otherwise the first value is the
            // status, and callers treat 0 as success.
            const int status = out.isEmpty() ? kTaskFailedStatus : out.at(0).toInt();
            // beforeIdle runs while NetTaskIdle is still false, so its file work finishes before
            // reject or closeEvent can let the dialog go.
            if (self && beforeIdle)
                beforeIdle(status);
            if (busy)
                busy->StopAnim();
            // NetTaskIdle is set before done, so whatever done triggers already sees the task as
            // finished.
            flagsPtr->NetTaskIdle = true;
            if (self)
                done(status);
        });
}

void TLoginForm::OnlineLoginClick()
{
    if (!copyLoginValues(kLoginCaption))
        return;
    // OfflineOnly switches to an offline login, which validates again; MoveFailed stops here;
    // Moved only informs and continues online.
    const SeasonArchive archive = ArchiveEndedSeason(currentLogin(), now());
    switch (archive.outcome) {
    case SeasonArchive::OfflineOnly:
        message(kLoginCaption, archive.message, MessageIcon::Warning);
        OfflineLoginClick();
        return;
    case SeasonArchive::MoveFailed:
        message(kLoginCaption, archive.message, MessageIcon::Warning);
        return;
    case SeasonArchive::Moved:
        message(kLoginCaption, archive.message, MessageIcon::Information);
        break;
    case SeasonArchive::NotDue:
        break;
    }

    setButtonsEnabled(false);
    // Both callbacks run later and share these: beforeIdle sets the result and asks for closing,
    // and done acts on them; the result starts as Rejected.
    auto result = std::make_shared<int>(QDialog::Rejected);
    auto closeAfter = std::make_shared<bool>(false);
    const bool started = startConnect(
        [this, result, closeAfter](int status) {
            setButtonsEnabled(true);
            // The password is stored for later offline logins only after a successful connection
            // with the data state gklqOn; a failed store is reported, but the dialog still closes.
            if (status == 0 && m_gklqEnabled == TGKLQState::gklqOn && !StoreLoginPassword(currentLogin()))
                message(kLoginCaption, kStoreUserErrorText, MessageIcon::Error);
            if (status != 0)
                ShowNetworkErrorMsg(*m_prompter, m_env.commonDb, kConnectEvent, status);
            // Only a successful connection sets closeAfter, so after a failure the dialog stays
            // open for another try; status 0 with gklqError closes it as Rejected, and Execute
            // returns false.
            if (*closeAfter)
                done(*result);
        },
        [this, result, closeAfter](int status) {
            if (status != 0)
                return;
            if (m_env.role == 1) {
                try {
                    // Saving the leader's user name is best effort: a failure is only logged and
                    // the login goes on.
                    ProvinceList::SaveUserName(m_ssztFileName, m_currentSSDM, currentLogin().userName);
                } catch (const std::exception& e) {
                    qWarning("cannot remember the user name: %s", e.what());
                }
            }
            m_gklqEnabled = ReadGKLQState(currentLogin());
            *closeAfter = true;
            if (m_gklqEnabled == TGKLQState::gklqError) {
                message(kOfflineLoginCaption, kStateReadErrorText, MessageIcon::Error);
                *result = QDialog::Rejected;
            } else {
                *result = QDialog::Accepted;
            }
        });
    // If the task never started, neither callback runs, so the buttons are switched back on here.
    if (!started)
        setButtonsEnabled(true);
}

void TLoginForm::OfflineLoginClick()
{
    if (!copyLoginValues(kOfflineLoginCaption))
        return;
    const OfflineCheck check = CheckOfflineLogin(currentLogin());
    // The state is stored before the switch, so Execute reports it whatever the result.
    m_gklqEnabled = check.state;
    switch (check.result) {
    case OfflineCheck::Accepted:
        done(QDialog::Accepted);
        return;
    // A wrong or unauthenticated password leaves the dialog open for a retry; a read error closes
    // it as rejected.
    case OfflineCheck::WrongPassword:
    case OfflineCheck::NotAuthenticated:
        message(kOfflineLoginCaption, check.message, MessageIcon::Error);
        return;
    case OfflineCheck::ReadError:
        message(kOfflineLoginCaption, check.message, MessageIcon::Error);
        done(QDialog::Rejected);
        return;
    }
}

bool TLoginForm::ReConnectToHost()
{
    // The prompt's parent is this form's parent, so it appears without the login dialog; the
    // password is its only entry.
    TKVInputValuesForm form(QStringLiteral("连接到服务器"),
        QStringLiteral("请插入 USB 密钥并输入密码，以便连接到服务器。"),
        { TKVInputValueRec::text(QStringLiteral("密码:"), QString(), kMaxPasswordLength, true) }, iconPixmap(),
        kReconnectHelpContext, parentWidget());
    NetworkFlags* flagsPtr = &flags();
    // The prompt reads the same flags, so it cannot be closed while the connection task runs.
    form.CanClose = [flagsPtr] { return bool(flagsPtr->NetTaskIdle); };
    QPointer<TKVInputValuesForm> dialog(&form);
    form.OnOk = [this, dialog] {
        if (!dialog)
            return;
        dialog->okButton()->setEnabled(false);
        dialog->cancelButton()->setEnabled(false);
        // The last working password is kept so a failed or unstarted connection restores it in
        // currentLogin(); CheckPassWord then still compares against that password.
        m_oldPassword = currentLogin().password;
        currentLogin().setPassword(dialog->GetValues().value(0).toString());
        const bool started = startConnect(
            [this, dialog](int status) {
                if (dialog) {
                    dialog->okButton()->setEnabled(true);
                    dialog->cancelButton()->setEnabled(true);
                }
                // On success the data state is read again here instead of being taken from
                // m_gklqEnabled.
                if (status == 0 && ReadGKLQState(currentLogin()) == TGKLQState::gklqOn
                    && !StoreLoginPassword(currentLogin()))
                    message(kLoginCaption, kStoreUserErrorText, MessageIcon::Error);
                if (status != 0) {
                    currentLogin().password = m_oldPassword;
                    ShowNetworkErrorMsg(*m_prompter, m_env.commonDb, kConnectEvent, status);
                } else if (dialog) {
                    // Only this call ends the prompt as Accepted; Cancel or closing gives false
                    // from exec.
                    dialog->done(QDialog::Accepted);
                }
            },
            {});
        if (!started) {
            currentLogin().password = m_oldPassword;
            dialog->okButton()->setEnabled(true);
            dialog->cancelButton()->setEnabled(true);
        }
    };
    return form.exec() == QDialog::Accepted;
}

bool TLoginForm::CheckPassWord()
{
    QString typed;
    if (!InputValue(QStringLiteral("验证用户身份"), QStringLiteral("请插入 USB 密钥并输入密码，以便验证您的身份。"),
            QStringLiteral("密码:"), iconPixmap(), true, kMaxPasswordLength, kIdentityHelpContext, typed,
            parentWidget()))
        return false;
    // The typed text must equal the password of the last login exactly; a cancelled prompt returns
    // false without a message.
    if (typed != currentLogin().password) {
        message(QStringLiteral("验证用户身份"), QStringLiteral("您未能输入正确的口令，\r\n因此不能发送。"),
            MessageIcon::Error);
        return false;
    }
    return true;
}

void TLoginForm::reject()
{
    // Escape and Cancel are ignored while a network task runs, so the dialog stays until the
    // completion callbacks have finished.
    if (!flags().NetTaskIdle)
        return;
    QDialog::reject();
}

void TLoginForm::closeEvent(QCloseEvent* event)
{
    // Closing the window is refused for the same reason as reject.
    if (!flags().NetTaskIdle) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace zelmar
