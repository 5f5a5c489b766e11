#pragma once

// The leader server's window "院校子系统服务器 2012" over a LeaderServerService: start and
// stop of the service, the list of logged-in members with what each connection is doing, the
// cut of one member's connection, the settings dialog, a clock, and a tray icon where the
// desktop has a system tray (the window then hides there when minimised).
//
// Connection threads never wait on this window: the registry's changes are posted to the
// window's thread, and a change that arrives after the window is gone is dropped. Rows are
// found by the registry's row number through a hash.

#include "common/message_prompter.h"
#include "server/member_session_registry.h"

#include <QHash>
#include <QIcon>
#include <QMainWindow>

#include <memory>

class QAction;
class QLabel;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace zelmar {

class LeaderServerService;

namespace server_window_texts {
inline const QString kCaption = QStringLiteral("院校子系统服务器 2012");
inline const QString kConfirmStop = QStringLiteral("您确实要关闭服务吗?");
inline const QString kConfirmExit = QStringLiteral("您确实要退出吗?");
inline const QString kCutFailed = QStringLiteral("线程可能已经不存在，中断连接不成功!");
inline const QString kRunningSuffix = QStringLiteral(" - 运行中");
inline const QString kStoppedSuffix = QStringLiteral(" - 已停止");
} // namespace server_window_texts

class TKVServerForm : public QMainWindow {
    Q_OBJECT
public:
    // Columns of the connection list.
    enum Column { ColUser, ColProvince, ColAddress, ColSince, ColActivity, ColumnCount };
    // Hidden values of a row.
    static constexpr int kProvinceCodeRole = Qt::UserRole + 1;
    static constexpr int kConnectionRole = Qt::UserRole + 2;

    // The prompter answers the window's questions and shows its messages (boxes of the
    // window when null).
    TKVServerForm(LeaderServerService& service, MessagePrompter* prompter = nullptr, QWidget* parent = nullptr);
    ~TKVServerForm() override;

    // Program start: starts the service when the settings say so, then goes to the tray (or
    // shows itself minimised where there is no tray).
    void StartUp();

    // The actions' work. Start reports a listener that cannot start and keeps the state;
    // Stop asks first unless told not to.
    bool StartService();
    void StopService(bool ask = true);
    void KillSelected();
    void EditSettings();
    // Shows the window again from the tray.
    void RestoreWindow();

    bool isRunning() const;
    QString trayHint() const { return m_trayHint; }
    QString clockText() const;
    QTreeWidget* connectionList() const { return m_list; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QAction* startAction() const { return m_start; }
    QAction* stopAction() const { return m_stop; }
    QAction* killAction() const { return m_kill; }
    QAction* settingsAction() const { return m_settings; }
    QAction* exitAction() const { return m_exit; }
    QAction* restoreAction() const { return m_restore; }
    QLabel* hintPanel() const { return m_hintPanel; }

    // The clock's text for a moment: "yyyy-m-d  h:n" (no leading zeros).
    static QString clockTextAt(const QDateTime& moment);

signals:
    // The leader confirmed the exit and the service is stopped: the program may end.
    void exitConfirmed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Mailbox;
    void buildActions();
    void buildMenus();
    void showState();
    void applyChange(MemberSessionRegistry::Change change, const MemberSessionRow& row);
    void updateKill();
    void refreshClock();

    LeaderServerService& m_service;
    MessagePrompter* m_prompter;
    std::unique_ptr<MessagePrompter> m_ownPrompter;
    std::shared_ptr<Mailbox> m_mailbox;
    QHash<quint64, QTreeWidgetItem*> m_rows; // by the registry's row number
    QTreeWidget* m_list = nullptr;
    QLabel* m_clockPanel = nullptr;
    QLabel* m_hintPanel = nullptr;
    QTimer* m_clock = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QIcon m_runningIcon, m_stoppedIcon, m_rowIcon;
    QString m_trayHint;
    bool m_exitConfirmed = false;
    QAction* m_start = nullptr;
    QAction* m_stop = nullptr;
    QAction* m_kill = nullptr;
    QAction* m_settings = nullptr;
    QAction* m_exit = nullptr;
    QAction* m_restore = nullptr;
    QAction* m_about = nullptr;
    QAction* m_help = nullptr;
};

} // namespace zelmar
