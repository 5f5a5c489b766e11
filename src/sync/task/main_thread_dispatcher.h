#pragma once

// How the worker hands a completion to the main thread. The worker never blocks inside the
// hand-over itself: it posts a call and then waits on a condition of its own, which shutdown
// can end, so a main thread that waits for the worker can never deadlock with it.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace zelmar {

class MainThreadDispatcher {
public:
    virtual ~MainThreadDispatcher() = default;
    // Queues `call` to run later on the main thread. Callable from any thread.
    virtual void post(std::function<void()> call) = 0;
};

// Production: a queued call into the thread of `context` (the GUI or main thread). Calls
// posted after the context is gone are dropped.
class QueuedMainThreadDispatcher : public MainThreadDispatcher {
public:
    explicit QueuedMainThreadDispatcher(QObject* context);
    void post(std::function<void()> call) override;

private:
    QPointer<QObject> m_context;
};

// Tests and the command line: calls wait in a queue until the owner pumps them.
class ManualDispatcher : public MainThreadDispatcher {
public:
    void post(std::function<void()> call) override;
    // Runs every queued call (and calls they queue) on the calling thread; returns how many ran.
    int pump();
    // Waits up to `timeout` until a call is queued, then pumps. Returns how many ran.
    int waitAndPump(std::chrono::milliseconds timeout);
    // Pumps until `done` is true or `timeout` has passed; returns `done()`.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    int queued() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::function<void()>> m_calls;
};

} // namespace zelmar
