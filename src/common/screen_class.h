#pragma once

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

} // namespace zelmar
