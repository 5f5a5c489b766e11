#pragma once

// The contact information the university gives the office for the admission period: kept in
// the first row of t_contact_info of the admission database and submitted to the office as
// one telephone, one text and an e-mail address. The text joins the address and the further
// telephones and never passes the office's limit of 128 characters.

#include "common/error.h"

#include <QString>

#include <functional>

namespace zelmar {

class BusyIndicator;
class Database;
class MessagePrompter;
class TAdminBgTaskThread;

inline const QString kContactCaption = QStringLiteral("提交联系信息");
inline const QString kContactPrompt = QStringLiteral("请输入贵院校录取期间的联系信息。");
inline constexpr int kContactHelpContext = 12092;
inline constexpr int kContactTextLimit = 128;
inline constexpr int kContactEvent = 23;

class ContactInfoError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

struct ContactInfo {
    QString tel1, tel2, tel3, email, addr;
    bool operator==(const ContactInfo&) const = default;
};

// The first row of t_contact_info (all empty when there is none). Throws DatabaseError.
ContactInfo ReadContactInfo(Database& univ);
// Stores the values in the first row (appended when the table is empty), in one transaction.
// A value longer than its column refuses the whole change (ContactInfoError, nothing
// written); DatabaseError on a failed write.
void SaveContactInfo(Database& univ, const ContactInfo& info);

// The text sent beside telephone 1: the address followed by "，电话2: …" and "，电话3: …" for
// the further telephones given, the address shortened so that the whole stays within 128
// characters (the whole text is cut at 128 even when the telephones alone pass it).
QString ContactUploadText(const ContactInfo& info);

// The OK of "提交联系信息": offline or busy is refused with its message; otherwise the values
// are stored and sent through the worker with the busy window shown, and the completion
// reports "提交成功!" or the network event. `closeDialog` runs once the values are taken.
// Returns false when nothing was started.
struct ContactSubmitEnvironment {
    Database* univ = nullptr;
    TAdminBgTaskThread* thread = nullptr;
    BusyIndicator* busy = nullptr;
    MessagePrompter* prompter = nullptr;
    std::function<void()> closeDialog;
    std::function<void(bool ok)> finished; // after the completion
};
bool SubmitContactInfo(const ContactSubmitEnvironment& env, const ContactInfo& info);

} // namespace zelmar
