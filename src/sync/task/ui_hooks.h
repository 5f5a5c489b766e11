#pragma once

#include "common/message_prompter.h"

// What the office exchange shows the user, as small interfaces: the core reports through
// them without knowing any window, the window library implements them, tests record them.

#include <QString>

namespace zelmar {

// The busy animation shown while a network task runs.
class BusyIndicator {
public:
    virtual ~BusyIndicator() = default;
    virtual void ShowAnim(const QString& title, const QString& text) = 0;
    virtual void StopAnim() = 0;
};

// The progress window of long operations.
class ProgressReporter {
public:
    virtual ~ProgressReporter() = default;
    // Shows the window: an empty caption or text keeps the one shown before; the bar starts
    // at `base`; a step count below 2 counts as 1.
    virtual void ShowProgress(const QString& caption, const QString& text, int stepCount, int ratio, int base) = 0;
    // Advances one step (never past the step count).
    virtual void UpdateProgressTrans() = 0;
    virtual void HideProgress() = 0;
};

} // namespace zelmar
