#pragma once

// The process-wide network flags every window consults before it offers a network action,
// and the image prefetch options. The main thread writes most of them and the worker reads
// them (the connection tasks write Online), so they are atomics; the image kinds text sits
// behind a mutex.

#include <QString>

#include <atomic>
#include <mutex>

namespace zelmar {

class NetworkFlags {
public:
    // A connection to the office is open.
    std::atomic<bool> Online { false };
    // No network task is running. Cleared by the window that starts a task, set again by
    // its completion (or when the start is refused).
    std::atomic<bool> NetTaskIdle { true };
    // Requests that came while the workstation was busy; started one at a time after a
    // completion, in this order.
    std::atomic<bool> DelayedDownLoadAllTDD { false };
    std::atomic<bool> DelayedDownloadMessages { false };
    std::atomic<bool> DelayedLoadDNPage { false };
    std::atomic<bool> DelayedLoadQBZY { false };
    // Image prefetch options (T_YXZT.ZDHTXZ and HTXZTXLX).
    std::atomic<bool> AutoDownloadImages { false };
    // Set whenever the prefetch options or the current batch change; the worker re-applies
    // its list filter and clears it.
    std::atomic<bool> ImageFilterChanged { false };

    // One character "0"/"1" per image kind 0..3. Setting it raises ImageFilterChanged.
    QString imageKinds() const;
    void setImageKinds(const QString& kinds);
    void setAutoDownloadImages(bool on);
    // True when the kind (0..3) is selected in the image kinds text.
    bool imageKindSelected(int kind) const;

    // Back to the state of a fresh start (tests, logout).
    void reset();

private:
    mutable std::mutex m_mutex;
    QString m_imageKinds;
};

// The flags of this process.
NetworkFlags& networkFlags();

} // namespace zelmar
