#pragma once

// The one way a failed office exchange is reported: the network event number and the result
// number, with the text of the event table T_WLSJJG of the common database.

#include <QString>

namespace zelmar {

class MessagePrompter;

inline const QString kNetworkEventCaption = QStringLiteral("网络事件");
inline const QString kUnknownNetworkResultText = QStringLiteral("网络服务协议错误");

// JGSM of the row (event, error) of T_WLSJJG in the database file `commonDbPath`; the
// protocol-error text when there is no such row or the table cannot be read.
QString networkEventText(const QString& commonDbPath, int event, int error);
// "事件 <event>-<error>:\r\n" followed by that text.
QString networkErrorMessage(const QString& commonDbPath, int event, int error);
// Shows the message with the caption "网络事件" and an information icon.
void ShowNetworkErrorMsg(MessagePrompter& prompter, const QString& commonDbPath, int event, int error);

} // namespace zelmar
