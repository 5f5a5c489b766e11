/*
 * Runs one worker thread that executes handed-over tasks one at a time and hands each completion
 * to the main thread through the dispatcher. Both threads share the state in Shared, guarded by
 * its mutex and woken through its condition variable. run either moves a pending task through
 * running, posting completionStep and waiting until delivery ends, or calls DoIdleWork.
 * completionStep delivers at once or marks the completion Delayed for EndFgLongTask to deliver.
 * StartNetworkTask wraps the hand-over with the NetTaskIdle claim and the busy indicator.
 */
#include "sync/task/background_worker.h"

#include "sync/task/network_flags.h"
#include "sync/task/ui_hooks.h"

#include <QDebug>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

namespace zelmar {

// Gives each state a short name for log messages; a value outside the enumerators falls through to
// "?".
const char* bgTaskStateName(BgTaskState state)
{
    switch (state) {
    case BgTaskState::Idle:
        return "idle";
    case BgTaskState::Pending:
        return "pending";
    case BgTaskState::Running:
        return "running";
    case BgTaskState::AwaitingDelivery:
        return "awaiting delivery";
    case BgTaskState::Delayed:
        return "delayed";
    case BgTaskState::Delivering:
        return "delivering";
    }
    return "?";
}

struct TBgTaskThreadBase::Task {
    TBgTaskExecProc exec;
    QVariantList in;
    QVariantList out;
    TBgTaskCallBackProc callBack;
};

// Everything the worker and the main thread share, behind one mutex. Posted completion calls
// hold it by a weak reference, so a call that arrives after the thread object is gone does
// nothing.
struct TBgTaskThreadBase::Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    BgTaskState state = BgTaskState::Idle;
    std::optional<Task> pending; // the next task (also one handed over inside a delivery)
    std::shared_ptr<Task> current; // the task whose completion is due
    bool signalled = false; // the auto-reset wake-up event
    bool terminate = false;
    bool started = false;
    // Nesting count of BeginFgLongTask calls; a completion is delivered only when it is zero.
    int fgLongTaskDepth = 0;
    // Id of the thread inside deliver; ExecBgTask accepts a task during Delivering only from this
    // thread, and deliver resets it to the default id afterwards.
    std::thread::id deliveringThread;
};

TBgTaskThreadBase::TBgTaskThreadBase(MainThreadDispatcher& dispatcher)
    : m_dispatcher(dispatcher)
    , m_shared(std::make_shared<Shared>())
{
}

TBgTaskThreadBase::~TBgTaskThreadBase()
{
    // Derived classes have terminated the worker already; this only covers a thread that
    // was never started or a derived class that forgot (its virtuals are gone by now).
    Terminate();
}

void TBgTaskThreadBase::Start()
{
    std::lock_guard lock(m_shared->mutex);
    // A second call, or a call after Terminate, does nothing, so at most one worker thread is
    // created.
    if (m_shared->started || m_shared->terminate)
        return;
    m_shared->started = true;
    m_thread = std::thread([this] { run(); });
}

// A task procedure already running is not interrupted; run sees terminate after it and breaks
// before posting its completion.
void TBgTaskThreadBase::Terminate()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->terminate = true;
        m_shared->signalled = true;
        // Dropping the pending task here means a task handed over but not yet started is never
        // run.
        m_shared->pending.reset();
    }
    m_shared->changed.notify_all();
    // The join is skipped when Terminate runs on the worker itself, where joining its own thread
    // would deadlock.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool TBgTaskThreadBase::isTerminated() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->terminate;
}

bool TBgTaskThreadBase::terminating() const
{
    return isTerminated();
}

bool TBgTaskThreadBase::hasPendingTask() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->pending.has_value();
}

BgTaskState TBgTaskThreadBase::state() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->state;
}

bool TBgTaskThreadBase::ExecBgTask(TBgTaskExecProc execProc, QVariantList inParam, TBgTaskCallBackProc callBackProc)
{
    Shared& s = *m_shared;
    std::unique_lock lock(s.mutex);
    // True only for the thread running the current completion and only while it has not already
    // handed over a task, so one completion can chain exactly one next task.
    const bool insideDelivery
        = s.state == BgTaskState::Delivering && !s.pending && s.deliveringThread == std::this_thread::get_id();
    if (s.terminate || !execProc || !(s.state == BgTaskState::Idle || insideDelivery)) {
        // Reports Pending whenever a task waits, e.g. a second hand-over during Delivering logs
        // "pending" rather than "delivering".
        qWarning("background task refused: the task thread is %s",
            s.terminate ? "ended" : bgTaskStateName(s.pending ? BgTaskState::Pending : s.state));
        return false;
    }
    s.pending = Task { std::move(execProc), std::move(inParam), {}, std::move(callBackProc) };
    // Inside a delivery the state stays Delivering; deliver switches it to Pending after the
    // completion returns, so the worker does not start the new task while the completion still
    // runs.
    if (s.state == BgTaskState::Idle)
        s.state = BgTaskState::Pending;
    s.signalled = true;
    lock.unlock();
    s.changed.notify_all();
    return true;
}

void TBgTaskThreadBase::BeginFgLongTask()
{
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->fgLongTaskDepth;
}

void TBgTaskThreadBase::EndFgLongTask()
{
    std::unique_lock lock(m_shared->mutex);
    if (m_shared->fgLongTaskDepth > 0)
        --m_shared->fgLongTaskDepth;
    // The outermost end with a held-back completion delivers it right here, on the calling thread,
    // with the lock handed to deliver.
    if (m_shared->fgLongTaskDepth == 0 && m_shared->state == BgTaskState::Delayed && !m_shared->terminate)
        deliver(lock);
}

bool TBgTaskThreadBase::FgLongTaskIdle() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->fgLongTaskDepth == 0;
}

void TBgTaskThreadBase::NotifyEvent()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->signalled = true;
    }
    m_shared->changed.notify_all();
}

void TBgTaskThreadBase::CallBackFailed(const QString& what)
{
    qWarning() << "background task completion failed:" << what;
}

void TBgTaskThreadBase::afterWork()
{
    try {
        AfterWork();
    } catch (const std::exception& e) {
        qWarning() << "background task check failed:" << e.what();
    }
}

void TBgTaskThreadBase::run()
{
    try {
        ThreadStarted();
    } catch (const std::exception& e) {
        qWarning() << "background task thread start failed:" << e.what();
    }
    Shared& s = *m_shared;
    std::unique_lock lock(s.mutex);
    while (!s.terminate) {
        if (s.state == BgTaskState::Pending && s.pending) {
            // The task moves into a shared_ptr so deliver can still reach it through current after
            // the lock is released; the procedure runs unlocked.
            auto task = std::make_shared<Task>(std::move(*s.pending));
            s.pending.reset();
            s.state = BgTaskState::Running;
            lock.unlock();
            try {
                task->exec(task->in, task->out);
            } catch (const std::exception& e) {
                qWarning() << "background task failed:" << e.what();
                // A failed procedure's output is replaced by the failure status, so the completion
                // still runs and sees kTaskFailedStatus instead of partial results.
                task->out = QVariantList { kTaskFailedStatus };
            } catch (...) {
                task->out = QVariantList { kTaskFailedStatus };
            }
            afterWork();
            lock.lock();
            if (s.terminate)
                break; // shutdown: the completion is dropped, nobody waits for the main thread
            s.current = std::move(task);
            s.state = BgTaskState::AwaitingDelivery;
            lock.unlock();
            // The lambda also captures this, but only calls completionStep while Shared is still
            // alive.
            std::weak_ptr<Shared> weak = m_shared;
            m_dispatcher.post([this, weak] {
                if (auto alive = weak.lock())
                    completionStep();
            });
            lock.lock();
            // Synchronous delivery: wait until the completion ran, or was put off by a long
            // foreground operation, or the thread is told to end.
            s.changed.wait(lock, [&s] {
                // Delayed also ends this wait, so while a completion is held back the worker goes
                // on to idle work.
                return s.terminate || (s.state != BgTaskState::AwaitingDelivery && s.state != BgTaskState::Delivering);
            });
            continue;
        }
        // Reached whenever no task is Pending, including while a completion is Delayed.
        lock.unlock();
        bool worked = false;
        try {
            worked = DoIdleWork();
        } catch (const std::exception& e) {
            qWarning() << "background idle work failed:" << e.what();
        }
        afterWork();
        lock.lock();
        // Idle work that reports progress is repeated at once, without waiting for a signal.
        if (worked)
            continue;
        s.changed.wait(lock, [&s] { return s.terminate || s.signalled || s.state == BgTaskState::Pending; });
        // The wake-up is consumed so the next idle wait blocks until a new signal, task or
        // termination.
        s.signalled = false;
    }
    lock.unlock();
    try {
        ThreadFinishing();
    } catch (const std::exception& e) {
        qWarning() << "background task thread end failed:" << e.what();
    }
}

void TBgTaskThreadBase::completionStep()
{
    std::unique_lock lock(m_shared->mutex);
    // Ignores a post that arrives after termination or after the state has moved on, so a
    // completion is delivered at most once.
    if (m_shared->terminate || m_shared->state != BgTaskState::AwaitingDelivery)
        return;
    if (m_shared->fgLongTaskDepth > 0) {
        m_shared->state = BgTaskState::Delayed;
        lock.unlock();
        // Wakes the worker out of its delivery wait, since Delayed ends that wait.
        m_shared->changed.notify_all();
        return;
    }
    deliver(lock);
}

void TBgTaskThreadBase::deliver(std::unique_lock<std::mutex>& lock)
{
    Shared& s = *m_shared;
    std::shared_ptr<Task> task = s.current;
    // The caller holds the lock; it is released around the completion and AfterCallBack so they
    // can call ExecBgTask, which locks the same mutex.
    s.state = BgTaskState::Delivering;
    s.deliveringThread = std::this_thread::get_id();
    lock.unlock();
    if (task && task->callBack) {
        try {
            task->callBack(task->in, task->out);
        } catch (const std::exception& e) {
            CallBackFailed(QString::fromUtf8(e.what()));
        } catch (...) {
            CallBackFailed(QStringLiteral("unknown error"));
        }
    }
    try {
        AfterCallBack();
    } catch (const std::exception& e) {
        CallBackFailed(QString::fromUtf8(e.what()));
    }
    lock.lock();
    s.current.reset();
    s.deliveringThread = {};
    // If the completion handed over a task, the worker starts it next; otherwise the thread is
    // Idle again.
    s.state = s.pending ? BgTaskState::Pending : BgTaskState::Idle;
    lock.unlock();
    s.changed.notify_all();
    // Relocks so the caller's unique_lock owns the mutex again on return, as it expects.
    lock.lock();
}

bool StartNetworkTask(TBgTaskThreadBase& thread, NetworkFlags& flags, BusyIndicator* busy, const QString& title,
    const QString& text, TBgTaskExecProc execProc, QVariantList inParam, TBgTaskCallBackProc callBackProc,
    std::atomic<bool>* delayedFlag)
{
    bool expected = true;
    // Claims NetTaskIdle only if it is true; when it is already false, this call did not clear it
    // and so leaves it false.
    if (!flags.NetTaskIdle.compare_exchange_strong(expected, false)) {
        if (delayedFlag)
            *delayedFlag = true;
        return false;
    }
    if (busy)
        busy->ShowAnim(title, text);
    if (thread.ExecBgTask(std::move(execProc), std::move(inParam), std::move(callBackProc)))
        return true;
    if (busy)
        busy->StopAnim();
    // Restores the flag this call cleared, since the refused task will not run a completion to set
    // it back.
    flags.NetTaskIdle = true;
    if (delayedFlag)
        *delayedFlag = true;
    return false;
}

} // namespace zelmar
