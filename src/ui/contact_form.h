#pragma once

// "提交联系信息": the value dialog with the university's contact information, beside the main
// window (not modal). Opened again while it is open, it is only raised. Its OK stores the
// values and submits them to the office (sync/contact_info.h).

class QWidget;

namespace zelmar {

class BusyIndicator;
class Database;
class MessagePrompter;
class TAdminBgTaskThread;

struct ContactFormEnvironment {
    Database* univ = nullptr;
    TAdminBgTaskThread* thread = nullptr;
    BusyIndicator* busy = nullptr;
    MessagePrompter* prompter = nullptr; // default: message boxes
    QWidget* parent = nullptr;
};

// Shows the dialog prefilled from t_contact_info ("联系信息初始化失败:\r\n" + reason when that
// cannot be read; nothing is shown then), or raises the one already open.
void TryUpdateContactInfo(const ContactFormEnvironment& env);
// The open dialog, if any.
QWidget* OpenContactForm();

} // namespace zelmar
