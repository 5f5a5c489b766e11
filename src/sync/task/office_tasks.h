#pragma once

// The workstation's background task thread with every task procedure: it owns the one office
// connection of the workstation, runs the exchanges the windows hand it and, when it has
// nothing else to do, downloads examinee images in advance from the image download list
// (T_KSZPHTXZKZ.adtg in the user folder).

#include "common/recordset.h"
#include "store/photo_list_lock.h"
#include "sync/relvox/relvox.h"
#include "sync/task/background_worker.h"

#include <QSet>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace zelmar {

class BusyIndicator;
class MessagePrompter;
class NetworkFlags;

// The image-list lock (store/photo_list_lock.h) taken and released by name.
void KSZPHTXZKZUsing();
void KSZPHTXZKZUsed();

// What the worker needs to know about the login; set on the main thread, read by the worker.
struct BgTaskSession {
    QString userDir;
    QString downloadDir;
    QString provincePinyin;
    QString defaultPcDm; // the office's current batch
    bool dataInitialised = false; // GKLQState is gklqOn
};

struct BgTaskEnvironment {
    relvox::Relvox* link = nullptr;
    NetworkFlags* flags = nullptr; // the process's flags when none given
    BusyIndicator* busy = nullptr;
    MessagePrompter* prompter = nullptr;
    // ZelmarCCommon.mdb, for the network event texts; when empty, the one of the data folder
    // (else the template beside the program).
    QString commonDbPath;
};

// The start operations of the delayed requests, owned by the windows that set the flags. Each
// clears its flag when its request starts.
struct DelayedRequestStarters {
    std::function<void()> downloadAllTDD;
    std::function<void()> downloadMessages;
    std::function<void()> loadDNPage;
    std::function<void()> loadQBZY;
};

class TAdminBgTaskThread : public TBgTaskThread {
public:
    TAdminBgTaskThread(MainThreadDispatcher& dispatcher, BgTaskEnvironment environment);
    ~TAdminBgTaskThread() override;

    void setSession(const BgTaskSession& session);
    BgTaskSession session() const;
    void setDelayedRequestStarters(DelayedRequestStarters starters);
    DelayedRequestStarters delayedRequestStarters() const { return m_starters; }
    NetworkFlags& flags() const { return *m_flags; }

    // A failed exchange with the text of T_WLSJJG, through the prompter (nothing without one).
    void ShowNetworkErrorMsg(int event, int error);
    void KSZPHTXZKZUsing() { zelmar::KSZPHTXZKZUsing(); }
    void KSZPHTXZKZUsed() { zelmar::KSZPHTXZKZUsed(); }

    // Task procedures (worker thread). Every one but the first two and DoSendMsgToUsers
    // returns status -1 and empty texts at once when offline.
    void DoConnectToHost(const QVariantList& in, QVariantList& out) override;
    void DoDisconnect(const QVariantList& in, QVariantList& out) override;
    void DoGetPhoto(const QVariantList& in, QVariantList& out) override;
    void DoGetQBZY(const QVariantList& in, QVariantList& out) override;
    void DoRequestPCDM(const QVariantList& in, QVariantList& out);
    void DoRequestUnivProject(const QVariantList& in, QVariantList& out);
    void DoRequestData(const QVariantList& in, QVariantList& out);
    void DoRepairTDD(const QVariantList& in, QVariantList& out);
    // The office's current copy of a track's results alone (PCDM, KLDM, JHXZ -> status, file):
    // settles an upload whose answer was lost.
    void DoRequestRemoteResult(const QVariantList& in, QVariantList& out);
    void DoRequestUnivReturn(const QVariantList& in, QVariantList& out);
    void DoRequestStudentList(const QVariantList& in, QVariantList& out);
    void DoRequestTDZYXZ(const QVariantList& in, QVariantList& out);
    void DoUpLoadResult(const QVariantList& in, QVariantList& out);
    void DoRequestMessage(const QVariantList& in, QVariantList& out);
    void DoSendMsgToUsers(const QVariantList& in, QVariantList& out);
    void DoUpLoadModifyPlan(const QVariantList& in, QVariantList& out);
    void DoUpNameRecruit(const QVariantList& in, QVariantList& out);
    void DoUploadContactInfo(const QVariantList& in, QVariantList& out);

    // The connection handle (worker's; read elsewhere only for display and tests).
    relvox::Handle connectionHandle() const { return m_connection; }

protected:
    void ThreadStarted() override;
    void ThreadFinishing() override;
    void AfterCallBack() override;
    bool DoIdleWork() override;
    void AfterWork() override;
    void CallBackFailed(const QString& what) override;

private:
    bool offline(QVariantList& out, int texts) const;
    QString downloadFile(const QString& name) const;
    bool openImageList(const BgTaskSession& session);
    void saveImageList();

    relvox::Relvox& m_link;
    NetworkFlags* m_flags;
    BgTaskEnvironment m_env;
    mutable std::mutex m_sessionMutex;
    BgTaskSession m_session;
    DelayedRequestStarters m_starters;
    std::atomic<relvox::Handle> m_connection { 0 };

    // The image download list: worker only, its file under KSZPHTXZKZMutex.
    std::optional<Recordset> m_imageList;
    QString m_imageListPath;
    int m_kshColumn = -1;
    int m_pcdmColumn = -1;
    int m_zplxColumn = -1;
    qsizetype m_scanFrom = 0; // rows before it do not pass the filter
    QSet<QString> m_doneImages; // rows removed since the list was opened
};

// The one thread of the program: created before the login window opens, terminated at the
// end of the program.
TAdminBgTaskThread* CreateBgTaskThread(MainThreadDispatcher& dispatcher, BgTaskEnvironment environment);
TAdminBgTaskThread* BgTaskThread();
void TerminateBgTaskThread();

} // namespace zelmar
