/*
 * Hands calls to another thread in two ways: a Qt queued invocation into a context object's
 * thread, or a locked deque that its owner drains by pumping. The manual queue releases its mutex
 * before running each call, so a running call may post more, and those run in the same pump.
 */
#include "sync/task/main_thread_dispatcher.h"

#include <QMetaObject>

namespace zelmar {

QueuedMainThreadDispatcher::QueuedMainThreadDispatcher(QObject* context)
    : m_context(context)
{
}

void QueuedMainThreadDispatcher::post(std::function<void()> call)
{
    // QPointer gives null once the context is destroyed, and the call is then dropped without
    // running.
    QObject* context = m_context.data();
    if (!context)
        return;
    QMetaObject::invokeMethod(
        context, [call = std::move(call)]() { call(); }, Qt::QueuedConnection);
}

void ManualDispatcher::post(std::function<void()> call)
{
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    m_arrived.notify_all();
}

int ManualDispatcher::pump()
{
    int ran = 0;
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(m_mutex);
            if (m_calls.empty())
                return ran;
            // The call is moved out and the lock released before it runs. A call that posts again
            // therefore does not deadlock; its new call joins the end of the queue and this same
            // loop runs it.
            call = std::move(m_calls.front());
            m_calls.pop_front();
        }
        call();
        ++ran;
    }
}

int ManualDispatcher::waitAndPump(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock lock(m_mutex);
        // Returns after the timeout even when nothing arrived; pump then runs zero calls.
        m_arrived.wait_for(lock, timeout, [this] { return !m_calls.empty(); });
    }
    return pump();
}

bool ManualDispatcher::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump();
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::unique_lock lock(m_mutex);
        // Waits at most 5 ms, so done() is polled even when nothing is posted. For example, with
        // 12 ms left the wait is 5 ms, and with 3 ms left it is 3 ms.
        m_arrived.wait_for(lock, std::min(left, std::chrono::milliseconds(5)), [this] { return !m_calls.empty(); });
    }
}

int ManualDispatcher::queued() const
{
    std::lock_guard lock(m_mutex);
    return int(m_calls.size());
}

} // namespace zelmar
