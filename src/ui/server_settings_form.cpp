/*
 * Builds the server settings dialog with every control preloaded from the LeaderServerSettings it
 * is given. "确定" goes through confirm, which runs LeaderServerSettings::checkTyped on the port and
 * upload texts and keeps the dialog open while that returns a message. settings() then rebuilds
 * the values from the controls over a copy of the stored settings.
 */
#include "ui/server_settings_form.h"

#include "common/message_prompter.h"
#include "ui/standard_buttons.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zelmar {

TServerStatusForm::TServerStatusForm(const LeaderServerSettings& settings, MessagePrompter& prompter, QWidget* parent)
    : QDialog(parent)
    , m_prompter(prompter)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("ServerStatusForm"));
    setWindowTitle(QStringLiteral("服务器设置"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("请设置下列服务器信息。"), this);
    intro->setObjectName(QStringLiteral("IntroLabel"));
    layout->addWidget(intro);

    m_autostart = new QCheckBox(QStringLiteral("自动启动服务"), this);
    m_autostart->setObjectName(QStringLiteral("AutostartCheck"));
    m_autostart->setChecked(settings.autostart);
    layout->addWidget(m_autostart);

    auto* form = new QFormLayout;
    m_connections = new QSpinBox(this);
    m_connections->setObjectName(QStringLiteral("ConnectionsSpin"));
    // The spin box cannot leave the settings' own limits, so only the two typed fields need
    // checking in confirm.
    m_connections->setRange(LeaderServerSettings::kMinConnections, LeaderServerSettings::kMaxConnections);
    m_connections->setValue(settings.maxConnections);
    form->addRow(QStringLiteral("最大连接数 (1-1000):"), m_connections);
    m_port = new QLineEdit(QString::number(settings.port), this);
    m_port->setObjectName(QStringLiteral("PortEdit"));
    // The length cap only limits the digits that can be typed; the range itself is checked in
    // confirm.
    m_port->setMaxLength(5);
    form->addRow(QStringLiteral("服务端口号 (1000-65535):"), m_port);
    m_upload = new QLineEdit(QString::number(settings.maxUploadMb), this);
    m_upload->setObjectName(QStringLiteral("UploadEdit"));
    m_upload->setMaxLength(4);
    form->addRow(QStringLiteral("上载文件大小的上限 (1-1024 MB):"), m_upload);
    layout->addLayout(form);

    auto* note = new QLabel(QStringLiteral("修改端口号后，下次启动服务时才会生效。"), this);
    note->setObjectName(QStringLiteral("NoteLabel"));
    layout->addWidget(note);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    SetChineseButtonTexts(m_buttons);
    // "确定" is routed to confirm rather than straight to accept, so bad input never closes the
    // dialog.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &TServerStatusForm::confirm);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(m_buttons);
}

void TServerStatusForm::confirm()
{
    // An empty optional means both typed values passed.
    if (const auto message = LeaderServerSettings::checkTyped(m_port->text(), m_upload->text())) {
        // After the message, focus moves to the field at fault: the port edit for kBadPort, the
        // upload edit for any other message.
        m_prompter.showMessage(windowTitle(), *message, MessageIcon::Information);
        (*message == server_settings_texts::kBadPort ? m_port : m_upload)->setFocus();
        return;
    }
    accept();
}

LeaderServerSettings TServerStatusForm::settings() const
{
    // Starting from the stored copy keeps any setting this dialog has no control for.
    LeaderServerSettings s = m_settings;
    s.autostart = m_autostart->isChecked();
    s.maxConnections = m_connections->value();
    // Text that does not parse gives 0, so these values are only meaningful after confirm has
    // accepted them.
    s.port = m_port->text().trimmed().toInt();
    s.maxUploadMb = m_upload->text().trimmed().toInt();
    return s;
}

} // namespace zelmar
