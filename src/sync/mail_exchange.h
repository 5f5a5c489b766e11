#pragma once

// The mail centre's exchanges with the office: the mail query (DownloadMessages) that fetches
// the office's new mails into the inbox, and the send that stores a mail in the sent box and
// delivers it to the office groups it names.
//
// The query is started at start-up and after a reconnection (the mail step of
// InitialDownloadAfterLogin), by the mail timer, by "收件", and by the task thread when a
// request that met a busy workstation (DelayedDownloadMessages) may run. The office answers
// with the mails sent after TaskLastTime, the newest send time held. One fetch is one
// transaction: every mail of the package and the newest send time are committed together in
// the admission database, and only then is the time copied into ZJXXSJ of the shared
// database, where the office's protocol keeps it. TaskLastTime is the later of the two, so a
// fetch killed after its commit never brings its mails twice, and one killed before it leaves
// nothing behind.
//
// The send keeps the mail in the sent box first (whatever becomes of the delivery), writes the
// package "fsxx_<time stamp>.zip" with "xs.txt" (UTF-16LE without byte-order mark, every line
// ended by CR LF, the subject first), and hands one delivery per recipient to the task thread;
// the completion reports the recipients the office did not take. Recipients that name no group
// and track are never sent and are reported with the failed ones.

#include "common/error.h"
#include "common/message_prompter.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

namespace zelmar {

class BusyIndicator;
class Database;
class NetworkFlags;
class TAdminBgTaskThread;
class TMainDM;
class TTDDDM;

class MailError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

struct MailEnvironment {
    TMainDM* main = nullptr; // the session: admission database and shared database (required)
    TTDDDM* tdd = nullptr; // AddMessage (required)
    TAdminBgTaskThread* thread = nullptr; // the task thread (without it nothing is exchanged)
    NetworkFlags* flags = nullptr; // the thread's when none given
    BusyIndicator* busy = nullptr;
    MessagePrompter* prompter = &silentPrompter();
    QString downloadDir; // the login's Download folder
    QString uploadDir; // the login's Upload folder
    // True while the progress window shows a long foreground operation: the query waits.
    std::function<bool()> progressVisible;
    // The clock of the mails' local times; the system's by default.
    std::function<QDateTime()> now;
};

// The largest mail package member the workstation unpacks.
inline constexpr qint64 kMailPackageLimit = qint64(64) << 20;

class MailExchange : public QObject {
    Q_OBJECT
public:
    explicit MailExchange(MailEnvironment environment, QObject* parent = nullptr);
    ~MailExchange() override;

    // The mail query: nothing when offline; when the workstation is busy only
    // DelayedDownloadMessages is set. A failed fetch is silent (the next one asks again with
    // the same time); a package that cannot be read is shown and nothing of it is kept.
    void DownloadMessages();
    // The newest send time of the office's mails held (OLE day number; 0 for none), as the
    // last query read or stored it.
    double TaskLastTime() const { return m_taskLastTime; }
    // Reads it from both databases (the later of the two).
    double ReadTaskLastTime();

    // Stores the mails of a received package into the inbox, in one transaction with the
    // newest send time; returns how many. Throws MailError (nothing stored) when the package
    // cannot be read.
    int StoreMailPackage(const QString& package);

    // Connected to the office (a task thread given).
    bool Online() const;
    // Online and no network task running.
    bool CanSend() const;
    bool Sending() const { return m_sending; }
    // Sends a mail as the editor's "发送" does. False when it did not start: not online or
    // busy, or the mail could not be stored or packed (then already shown as "储存邮件时出错：").
    bool SendMessage(const QString& recipients, const QString& subject, const QString& body);

    // The text of "xs.txt" for a mail: the subject line, then the body's lines, each ended by
    // CR LF, as UTF-16LE units without a byte-order mark.
    static QByteArray MailText(const QString& subject, const QString& body);
    // The message after a send: "信息已发送给所有的收件人。" or the failed recipients.
    static QString SendReportText(const QStringList& failedRecipients);

signals:
    // Mails arrived: the mail window switches to the inbox, refills and shows itself.
    void mailArrived(int count);
    // A mail went into the sent box.
    void sentBoxChanged();
    // A send ended (its report already shown); the editor closes.
    void sendFinished(const QStringList& failedRecipients);

private:
    void fetchDone(const QVariantList& out);
    void sendDone(const QStringList& recipients, const QString& package, const QVariantList& out);
    void ensureFetchState(Database& univ);
    QDateTime now() const;
    void showAnim(const QString& title, const QString& text);
    void stopAnim();

    MailEnvironment m_env;
    NetworkFlags* m_flags;
    double m_taskLastTime = 0;
    bool m_sending = false;
};

} // namespace zelmar
