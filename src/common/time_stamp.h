#pragma once

#include <QDateTime>
#include <QString>

namespace zelmar {

// The local time as "yyyyMMddhhmmsszzz" (17 digits), for unique file names. Strictly
// increasing within the process: a second call in the same millisecond (or in the hour
// repeated when daylight saving ends) gets the last stamp plus one millisecond.
QString TimeStampText();
// The same rule from a given clock reading (for tests and callers with their own clock).
QString TimeStampText(const QDateTime& now);

} // namespace zelmar
