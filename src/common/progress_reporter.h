#pragma once

// How a long operation of the core shows its progress: the caption and text of the step in
// progress and a bar from 0 to 100 that each step moves over its own share. The program shows
// it in its progress window, the command line as a line on the terminal, tests record it.
// Every operation is silent by default (silentProgress()), so callers never check for a
// missing reporter.
//
// A step: ShowProgress(caption, text, stepCount, ratio, base) puts the bar at `base`; each of
// the step's `stepCount` UpdateProgressTrans() calls moves it on by ratio / stepCount, so the
// step ends at base + ratio. An implementation redraws only when the integer position changes.
//
// The program stays answering (paints, timers) while a long operation runs on its thread: a
// loop calls UpdateProgressTrans() or, where it does not move the bar, KeepAnswering(), as
// often as it likes; the program handles its events at most every few tens of milliseconds,
// and only during a long foreground operation, whose transaction no event may join (user
// input waits until the operation ends).

#include <QString>

namespace zelmar {

class ProgressReporter {
public:
    virtual ~ProgressReporter() = default;
    // Shows the progress: an empty caption or text keeps the one shown before; the bar starts
    // at `base`; a step count below 2 counts as 1.
    virtual void ShowProgress(const QString& caption, const QString& text, int stepCount, int ratio, int base)
    {
        (void)caption;
        (void)text;
        (void)stepCount;
        (void)ratio;
        (void)base;
    }
    // Advances one step (never past the step count).
    virtual void UpdateProgressTrans() { }
    // Lets the program answer when it has not for a while; cheap when called too often.
    virtual void KeepAnswering() { }
    virtual void HideProgress() { }
};

// A reporter that shows nothing.
inline ProgressReporter& silentProgress()
{
    static ProgressReporter silent;
    return silent;
}

} // namespace zelmar
