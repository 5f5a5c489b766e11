#pragma once

// Flags read and written across the program. All but Online belong to the main thread;
// Online is also written by the worker's connection tasks, so every flag is atomic.

#include <atomic>

namespace zelmar {

struct ProcessFlags {
    std::atomic<bool> Online { false }; // a connection to the office server is open
    std::atomic<bool> NetTaskIdle { true }; // no network task is running
    // Requests asked for while busy, started one after another when the worker is idle.
    std::atomic<bool> DelayedDownLoadAllTDD { false };
    std::atomic<bool> DelayedDownloadMessages { false };
    std::atomic<bool> DelayedLoadDNPage { false };
    std::atomic<bool> DelayedLoadQBZY { false };
    // The open track's results are being sent: no admission change may happen meanwhile.
    std::atomic<bool> UploadingTrack { false };
    // The admission database was changed in bulk: compact it at exit.
    std::atomic<bool> DataChanged { false };
};

ProcessFlags& processFlags();

} // namespace zelmar
