/*
 * Holds the process's network flags: atomics that are read and written directly, and an
 * image-kinds text kept behind a mutex. Each change to the prefetch options raises
 * ImageFilterChanged, which makes the worker rescan its list.
 */
#include "sync/task/network_flags.h"

namespace zelmar {

QString NetworkFlags::imageKinds() const
{
    std::lock_guard lock(m_mutex);
    return m_imageKinds;
}

void NetworkFlags::setImageKinds(const QString& kinds)
{
    {
        std::lock_guard lock(m_mutex);
        m_imageKinds = kinds;
    }
    // Raised only after the text is stored and the lock released, so a worker that sees the flag
    // reads the new kinds.
    ImageFilterChanged = true;
}

void NetworkFlags::setAutoDownloadImages(bool on)
{
    AutoDownloadImages = on;
    ImageFilterChanged = true;
}

bool NetworkFlags::imageKindSelected(int kind) const
{
    std::lock_guard lock(m_mutex);
    // Example: the kinds "0101" select kinds 1 and 3. A shorter text leaves the missing kinds
    // unselected, and an empty one selects none.
    return kind >= 0 && kind < m_imageKinds.size() && m_imageKinds.at(kind) == QLatin1Char('1');
}

void NetworkFlags::reset()
{
    Online = false;
    NetTaskIdle = true;
    DelayedDownLoadAllTDD = false;
    DelayedDownloadMessages = false;
    DelayedLoadDNPage = false;
    DelayedLoadQBZY = false;
    AutoDownloadImages = false;
    ImageFilterChanged = false;
    std::lock_guard lock(m_mutex);
    m_imageKinds.clear();
}

NetworkFlags& networkFlags()
{
    // Initialised once on first use; the language synchronises concurrent first calls.
    static NetworkFlags flags;
    return flags;
}

} // namespace zelmar
