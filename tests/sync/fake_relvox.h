#pragma once

// A scripted office link for the task thread's tests: statuses per operation from a queue
// (0 when empty), hooks for the operations that write files, a record of every call, and a
// gate that holds an operation until the test releases it.

#include "sync/relvox/relvox.h"

#include <QFile>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace zelmar::testing {

class FakeRelvox : public relvox::Relvox {
public:
    using Status = relvox::Status;
    using Handle = relvox::Handle;

    // The next calls of `op` return these statuses, in order.
    void script(const QString& op, std::initializer_list<Status> statuses)
    {
        std::lock_guard lock(m_mutex);
        for (Status s : statuses)
            m_script[op].push_back(s);
    }
    // Calls of `op` wait until release() (or until the gate is removed).
    void gate(const QString& op)
    {
        std::lock_guard lock(m_mutex);
        m_gated = op;
        m_released = false;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        // The notification comes after the lock is dropped, so a woken gated call can take the
        // mutex at once.
        m_changed.notify_all();
    }
    // Waits until a gated call has arrived.
    bool waitGated(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        // Returns true as soon as at least one call is held at the gate, and false if none arrived
        // before the timeout.
        return m_changed.wait_for(lock, timeout, [this] { return m_waiting > 0; });
    }

    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Compares the text before the first "|" of each record, which is exactly the operation name,
    // so "ConnectToHost|host|…" counts for "ConnectToHost".
    int count(const QString& op) const
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const QString& call : m_calls)
            n += call.section(QLatin1Char('|'), 0, 0) == op ? 1 : 0;
        return n;
    }
    // Waits until `op` was called at least `n` times.
    bool waitCount(const QString& op, int n, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        // Polls every 2 ms instead of using the condition variable, because enter() signals it
        // only for gated calls.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (count(op) < n) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // LoadPhoto: by default writes "image" and reports ".jpg".
    std::function<Status(const QString& ksh, const QString& file, int kind, QString* extension)> onLoadPhoto
        = [](const QString&, const QString& file, int, QString* extension) {
              QFile out(file);
              if (!out.open(QIODevice::WriteOnly))
                  return relvox::kErrLocalFile;
              out.write("image");
              *extension = QStringLiteral(".jpg");
              return relvox::kOk;
          };
    // RequestKSZY: by default copies `preferencesPackage` to the file.
    QString preferencesPackage;
    std::function<Status(const QString& ksh, const QString& file)> onRequestKSZY
        = [this](const QString&, const QString& file) {
              // QFile::copy does not overwrite an existing target and fails on a missing source;
              // either case is reported as kErrServerFailed.
              return QFile::copy(preferencesPackage, file) ? relvox::kOk : relvox::kErrServerFailed;
          };
    // The handle given out by a successful ConnectToHost. It must stay nonzero, because
    // IsConnected treats 0 as no session.
    Handle nextHandle = 7;

    Status ConnectToHost(
        const QString& host, int port, const QString& userName, const QString&, int mode, Handle* handle) override
    {
        const Status s
            = enter(QStringLiteral("ConnectToHost"), { host, QString::number(port), userName, QString::number(mode) });
        *handle = s == relvox::kOk ? nextHandle : 0;
        if (s == relvox::kOk)
            sessionEnded = false;
        return s;
    }
    Status DisConnect(Handle handle) override { return enter(QStringLiteral("DisConnect"), { num(handle) }); }
    // The session ends on its own (as after a drop or a read time-out) once set.
    std::atomic<bool> sessionEnded { false };
    // Neither recorded nor scripted: it only checks for a nonzero handle and reads sessionEnded,
    // without taking the mutex.
    bool IsConnected(Handle handle) override { return handle != 0 && !sessionEnded.load(); }
    // The output is set before enter(), so even a scripted failure leaves pcdm as "1".
    // RequestTDZYXZ (limit "3") and UpLoadModifyPlan (request number 42) behave the same way.
    Status RequestPCDM(Handle handle, QString* pcdm) override
    {
        *pcdm = QStringLiteral("1");
        return enter(QStringLiteral("RequestPCDM"), { num(handle) });
    }
    Status RequestUnivProject(Handle handle, const QString& file) override
    {
        return enter(QStringLiteral("RequestUnivProject"), { num(handle), file });
    }
    Status RequestData(Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz,
        const QString& file, qint32 lastNumber) override
    {
        return enter(QStringLiteral("RequestData"), { num(handle), pcdm, kldm, jhxz, file, num(lastNumber) });
    }
    Status RequestRemoteResult(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file) override
    {
        return enter(QStringLiteral("RequestRemoteResult"), { num(handle), pcdm, kldm, jhxz, file });
    }
    Status RequestUnivReturn(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file) override
    {
        return enter(QStringLiteral("RequestUnivReturn"), { num(handle), pcdm, kldm, jhxz, file });
    }
    Status RequestStudentList(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file) override
    {
        return enter(QStringLiteral("RequestStudentList"), { num(handle), pcdm, kldm, jhxz, file });
    }
    Status RequestTDZYXZ(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, QString* limit) override
    {
        *limit = QStringLiteral("3");
        return enter(QStringLiteral("RequestTDZYXZ"), { num(handle), pcdm, kldm, jhxz });
    }
    Status UpLoadResult(
        Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& file) override
    {
        return enter(QStringLiteral("UpLoadResult"), { num(handle), pcdm, kldm, jhxz, file });
    }
    // The double argument is dropped and does not appear in the recorded call.
    Status RequestMessage(Handle handle, double, const QString& file) override
    {
        return enter(QStringLiteral("RequestMessage"), { num(handle), file });
    }
    Status UpLoadMessage(Handle handle, const QString& pcdm, const QString& kldm, const QString& jhxz,
        const QString& groupCode, const QString& file) override
    {
        return enter(QStringLiteral("UpLoadMessage"), { num(handle), pcdm, kldm, jhxz, groupCode, file });
    }
    Status UpLoadModifyPlan(Handle handle, const QString& file, qint32* requestNumber) override
    {
        *requestNumber = 42;
        return enter(QStringLiteral("UpLoadModifyPlan"), { num(handle), file });
    }
    Status UpNameRecruit(Handle handle, const QString& requestFile, const QString& replyFile) override
    {
        return enter(QStringLiteral("UpNameRecruit"), { num(handle), requestFile, replyFile });
    }
    Status UploadContactInfo(
        Handle handle, const QString& telephone, const QString& contact, const QString& email) override
    {
        return enter(QStringLiteral("UploadContactInfo"), { num(handle), telephone, contact, email });
    }
    Status LoadPhoto(Handle handle, const QString& ksh, const QString& file, int kind, QString* extension) override
    {
        const Status scripted = enter(QStringLiteral("LoadPhoto"), { num(handle), ksh, file, num(kind) });
        if (scripted != relvox::kOk)
            return scripted;
        return onLoadPhoto(ksh, file, kind, extension);
    }
    Status RequestKSZY(Handle handle, const QString& ksh, const QString& file) override
    {
        const Status scripted = enter(QStringLiteral("RequestKSZY"), { num(handle), ksh, file });
        if (scripted != relvox::kOk)
            return scripted;
        return onRequestKSZY(ksh, file);
    }

private:
    static QString num(qint64 value) { return QString::number(value); }

    // The call is recorded before any wait at the gate, so calls() and waitCount() already see a
    // call that is still held. The wait releases the mutex while it blocks.
    Status enter(const QString& op, const QStringList& args)
    {
        std::unique_lock lock(m_mutex);
        m_calls.append(op + QLatin1Char('|') + args.join(QLatin1Char('|')));
        if (m_gated == op) {
            ++m_waiting;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
            --m_waiting;
        }
        auto it = m_script.find(op);
        if (it == m_script.end() || it->second.empty())
            return relvox::kOk;
        const Status s = it->second.front();
        it->second.pop_front();
        return s;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_calls;
    std::map<QString, std::deque<Status>> m_script;
    QString m_gated;
    bool m_released = false;
    // The number of calls currently held at the gate; waitGated() waits for it to become positive.
    int m_waiting = 0;
};

} // namespace zelmar::testing
