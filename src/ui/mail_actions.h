#pragma once

// The mail centre of the client program: the mail exchange with the office, the mail window
// and its editor, joined to the admission menu's "通信中心", to the network module's mail step
// (the query after the start and each reconnection, the mail timer) and to the task thread's
// delayed mail query.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace zelmar {

class BusyIndicator;
class MailExchange;
class MessagePrompter;
class TAdminActionForm;
class TAdminBgTaskThread;
class TMainDM;
class TMsgViewerForm;
class TTDDDM;

struct MailActionParts {
    TAdminActionForm* actions = nullptr;
    TMainDM* main = nullptr;
    TTDDDM* tdd = nullptr;
    TAdminBgTaskThread* thread = nullptr;
    BusyIndicator* busy = nullptr;
    MessagePrompter* prompter = nullptr; // default: message boxes
    QWidget* parent = nullptr; // the main window
    QString downloadDir, uploadDir;
    std::function<bool()> progressVisible;
    std::function<void(const QString& ksh)> findExaminee;
};

class TMailCentre : public QObject {
    Q_OBJECT
public:
    explicit TMailCentre(const MailActionParts& parts);
    ~TMailCentre() override;

    MailExchange& exchange() const { return *m_exchange; }
    TMsgViewerForm* viewer() const;
    // The mail query (the network module's mail step and timer, the delayed request).
    void DownloadMessages();
    // TMsgViewerForm.Init, a step of the normal start.
    void Init();
    // "通信中心": shows and raises the window.
    void Show();
    // The editor, modal over the mail window.
    void OpenEditor(const QString& recipients, const QString& subject, const QString& body);

private:
    MailActionParts m_parts;
    std::unique_ptr<MessagePrompter> m_ownPrompter;
    std::unique_ptr<MailExchange> m_exchange;
    QPointer<TMsgViewerForm> m_viewer; // a window of the main window: may go with it
};

// Makes the mail centre and registers "通信中心" and the delayed mail query's starter (keeping
// the other starters). The parts must live as long as the result.
std::unique_ptr<TMailCentre> ConnectMailActions(const MailActionParts& parts);

} // namespace zelmar
