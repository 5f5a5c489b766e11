#pragma once

// The workstation's background task thread: one worker that runs the office exchanges, so the
// windows stay responsive while a package is fetched or sent.
//
// A window hands the thread a task: a task procedure, its parameters and a completion, all
// bound into one task object at hand-over. The worker runs the procedure (which talks to the
// office and fills the result array), then the completion runs on the main thread, through a
// dispatcher, with the task's own parameters and results; it does all database work. At most
// one task is in flight:
//
//   idle -> pending -> running -> awaiting delivery -> [delayed ->] delivering -> idle
//
// A new task is accepted when the thread is idle, or from inside the completion being
// delivered (a chain of exchanges starts its next stage there); otherwise it is refused.
// While a long foreground operation runs (BeginFgLongTask/EndFgLongTask, nested), a
// completion is held back and delivered when the outermost operation ends. When there is
// nothing to do, the worker calls DoIdleWork.
//
// Shutdown (Terminate) lets a task in progress run to its end, drops its completion and any
// task not yet started, and never waits for the main thread.

#include "sync/task/main_thread_dispatcher.h"

#include <QString>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace zelmar {

class BusyIndicator;
class NetworkFlags;

using TBgTaskExecProc = std::function<void(const QVariantList& inParam, QVariantList& outParam)>;
using TBgTaskCallBackProc = std::function<void(const QVariantList& inParam, const QVariantList& outParam)>;

enum class BgTaskState { Idle, Pending, Running, AwaitingDelivery, Delayed, Delivering };
const char* bgTaskStateName(BgTaskState state);

// The status a task reports when its procedure failed with an exception (a local failure).
inline constexpr int kTaskFailedStatus = 6;

class TBgTaskThreadBase {
public:
    explicit TBgTaskThreadBase(MainThreadDispatcher& dispatcher);
    // Derived classes call Terminate() in their own destructor: the worker calls their
    // virtual operations until it has ended.
    virtual ~TBgTaskThreadBase();
    TBgTaskThreadBase(const TBgTaskThreadBase&) = delete;
    TBgTaskThreadBase& operator=(const TBgTaskThreadBase&) = delete;

    // Starts the worker (once).
    void Start();
    // Tells the worker to end, wakes it and waits for it. Main thread. Idempotent.
    void Terminate();

    // Hands a task to the worker. Main thread. True when accepted; false (logged) when a task
    // is pending, running or waiting for its delivery, or the thread has ended. A refused
    // task changes nothing: the caller undoes what it prepared (see StartNetworkTask).
    bool ExecBgTask(TBgTaskExecProc execProc, QVariantList inParam, TBgTaskCallBackProc callBackProc);
    // The same for a task procedure that is a member of this thread's class.
    template<class T>
    bool ExecBgTask(
        void (T::*proc)(const QVariantList&, QVariantList&), QVariantList inParam, TBgTaskCallBackProc callBackProc)
    {
        static_assert(std::is_base_of_v<TBgTaskThreadBase, T>);
        T* self = static_cast<T*>(this);
        return ExecBgTask([self, proc](const QVariantList& in, QVariantList& out) { (self->*proc)(in, out); },
            std::move(inParam), std::move(callBackProc));
    }

    // Brackets a long foreground operation that pumps the main thread's events: a completion
    // that arrives meanwhile is held back and delivered by the outermost EndFgLongTask.
    // Main thread.
    void BeginFgLongTask();
    void EndFgLongTask();
    bool FgLongTaskIdle() const;

    // Wakes a worker that waits for work (new image rows, changed options).
    void NotifyEvent();

    BgTaskState state() const;
    bool isTerminated() const;

protected:
    // In the worker, before anything else.
    virtual void ThreadStarted() = 0;
    // In the worker, last.
    virtual void ThreadFinishing() = 0;
    // On the main thread after each completion.
    virtual void AfterCallBack() = 0;
    // In the worker when no task is pending; true when it did some work.
    virtual bool DoIdleWork() = 0;
    // In the worker after each task procedure and each piece of idle work, before the
    // completion is posted.
    virtual void AfterWork() { }
    // On the main thread when a completion threw: the completion did not finish what it
    // should have (for example setting NetTaskIdle again).
    virtual void CallBackFailed(const QString& what);
    // True once the thread was told to end (task procedures may stop early).
    bool terminating() const;
    // True when a task waits to run (also one handed over inside the current delivery).
    bool hasPendingTask() const;

private:
    struct Task;
    struct Shared;
    void run();
    void afterWork();
    void completionStep();
    void deliver(std::unique_lock<std::mutex>& lock);

    MainThreadDispatcher& m_dispatcher;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

// The workstation's thread with its connection slots: the login window and the main window
// reach connection and disconnection only through these.
class TBgTaskThread : public TBgTaskThreadBase {
public:
    using TBgTaskThreadBase::TBgTaskThreadBase;

    // InParam: host, port, user name, password. OutParam: status.
    virtual void DoConnectToHost(const QVariantList& inParam, QVariantList& outParam) = 0;
    // OutParam: empty.
    virtual void DoDisconnect(const QVariantList& inParam, QVariantList& outParam) = 0;
    // InParam: examinee number, image kind. OutParam: status, full file name.
    virtual void DoGetPhoto(const QVariantList& inParam, QVariantList& outParam) = 0;
    // InParam: examinee number. OutParam: status.
    virtual void DoGetQBZY(const QVariantList& inParam, QVariantList& outParam) = 0;
};

// How a window starts a network task: NetTaskIdle := false, the busy window shows, the task
// is handed over. When the workstation is busy or the thread refuses the task, NetTaskIdle
// is restored (when this call cleared it), the busy window stops, `delayedFlag` (when given)
// is set so that the request runs after the current task, and the result is false. A chain
// that starts its next stage inside a completion calls ExecBgTask directly (NetTaskIdle
// stays false throughout).
bool StartNetworkTask(TBgTaskThreadBase& thread, NetworkFlags& flags, BusyIndicator* busy, const QString& title,
    const QString& text, TBgTaskExecProc execProc, QVariantList inParam, TBgTaskCallBackProc callBackProc,
    std::atomic<bool>* delayedFlag = nullptr);

} // namespace zelmar
