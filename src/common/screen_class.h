#pragma once

// The screen class of the workstation: which of the catalogue's default field positions and
// widths (and the windows' default column widths) suit the screen. Computed once at start by the
// program from its screen (the core has no screen), read everywhere else.

#include <atomic>

namespace zelmar {

inline constexpr int ScreenWidths[4] = { 800, 1024, 1280, 1600 };

// The screen class chooses default grid positions and widths: the width scaled to 96 dots per
// inch (integer division), compared with ScreenWidths from the widest down; 0 when it reaches
// none of entries 3, 2 and 1.
constexpr int ScreenClass(int screenWidthPixels, int pixelsPerInch)
{
    const int scaled = pixelsPerInch > 0 ? screenWidthPixels * 96 / pixelsPerInch : screenWidthPixels;
    for (int i = 3; i >= 1; --i) {
        if (scaled >= ScreenWidths[i])
            return i;
    }
    return 0;
}

namespace detail {
inline std::atomic<int>& currentScreenClassValue()
{
    // 1024 pixels until the program has looked at its screen (headless use keeps it).
    static std::atomic<int> value { 1 };
    return value;
}
} // namespace detail

// The class the program computed at start (1 before that, and in programs without a screen).
inline int CurrentScreenClass()
{
    return detail::currentScreenClassValue().load(std::memory_order_relaxed);
}

// Set once at start, before any window or track is opened; clamped to 0..3.
inline void SetCurrentScreenClass(int screenClass)
{
    detail::currentScreenClassValue().store(
        screenClass < 0 ? 0 : (screenClass > 3 ? 3 : screenClass), std::memory_order_relaxed);
}

} // namespace zelmar
