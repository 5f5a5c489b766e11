#pragma once

#include "common/message_prompter.h"
#include "common/progress_reporter.h"

// What the office exchange shows the user, as small interfaces: the core reports through
// them without knowing any window, the window library implements them, tests record them.
// Progress goes through the core's ProgressReporter (common/progress_reporter.h).

#include <QString>

namespace zelmar {

// The busy animation shown while a network task runs.
class BusyIndicator {
public:
    virtual ~BusyIndicator() = default;
    virtual void ShowAnim(const QString& title, const QString& text) = 0;
    virtual void StopAnim() = 0;
};

} // namespace zelmar
