#include "common/time_stamp.h"

#include <QMutex>

namespace zelmar {

QString TimeStampText(const QDateTime& now)
{
    static QMutex mutex;
    static QDateTime last;
    QMutexLocker lock(&mutex);
    // Compare as local wall-clock text so that the repeated hour cannot go backwards.
    QDateTime stamp = QDateTime(now.date(), now.time());
    if (last.isValid() && stamp <= last)
        stamp = last.addMSecs(1);
    last = stamp;
    return stamp.toString(QStringLiteral("yyyyMMddhhmmsszzz"));
}

QString TimeStampText()
{
    return TimeStampText(QDateTime::currentDateTime());
}

} // namespace zelmar
