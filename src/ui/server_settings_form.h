#pragma once

// The leader server's settings dialog "服务器设置": automatic start, connection limit, port
// and upload limit. "确定" checks what was typed (a port of 0 is refused, since nobody could
// find the server there) and keeps the dialog open with the setting's message until both are
// accepted; the caller then saves the values.

#include "server/leader_server_settings.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;
class QSpinBox;

namespace zelmar {

class MessagePrompter;

class TServerStatusForm : public QDialog {
    Q_OBJECT
public:
    TServerStatusForm(const LeaderServerSettings& settings, MessagePrompter& prompter, QWidget* parent = nullptr);

    // The values of the controls; valid once the dialog was accepted.
    LeaderServerSettings settings() const;

    QCheckBox* autostartBox() const { return m_autostart; }
    QSpinBox* connectionsBox() const { return m_connections; }
    QLineEdit* portEdit() const { return m_port; }
    QLineEdit* uploadEdit() const { return m_upload; }
    QDialogButtonBox* buttons() const { return m_buttons; }

    // "确定": accepts the dialog when the typed values pass, else tells why.
    void confirm();

private:
    MessagePrompter& m_prompter;
    LeaderServerSettings m_settings;
    QCheckBox* m_autostart = nullptr;
    QSpinBox* m_connections = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_upload = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

} // namespace zelmar
