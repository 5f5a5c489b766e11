/*
 * Builds the report of a failed office exchange. It looks up the event and result numbers in
 * T_WLSJJG of the common database and falls back to the protocol-error text. The report is shown
 * through the given prompter.
 */
#include "sync/task/network_messages.h"

#include "common/database.h"
#include "sync/task/ui_hooks.h"

#include <QFileInfo>

namespace zelmar {

QString networkEventText(const QString& commonDbPath, int event, int error)
{
    // An empty path or one that is not a file skips opening the database altogether.
    if (commonDbPath.isEmpty() || !QFileInfo(commonDbPath).isFile())
        return kUnknownNetworkResultText;
    try {
        Database db(commonDbPath, Database::Mode::ReadOnly);
        const QVariant text
            = db.scalar(QStringLiteral("SELECT JGSM FROM T_WLSJJG WHERE sjlx = ? AND sjjg = ?"), { event, error });
        // A missing row gives an invalid variant and a NULL JGSM a null one. Both fall through to
        // the fallback text, as does any exception.
        if (text.isValid() && !text.isNull())
            return text.toString();
    } catch (const std::exception&) {
    }
    return kUnknownNetworkResultText;
}

QString networkErrorMessage(const QString& commonDbPath, int event, int error)
{
    // Example: event 3 with error 5 gives "事件 3-5:" and a line break, followed by the looked-up
    // text.
    return QStringLiteral("事件 %1-%2:\r\n").arg(event).arg(error) + networkEventText(commonDbPath, event, error);
}

void ShowNetworkErrorMsg(MessagePrompter& prompter, const QString& commonDbPath, int event, int error)
{
    prompter.showMessage(
        kNetworkEventCaption, networkErrorMessage(commonDbPath, event, error), MessageIcon::Information);
}

} // namespace zelmar
