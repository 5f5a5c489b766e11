#include "sync/request_common.h"

#include "common/database.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace zelmar {

QString DeliveryUnit::text() const
{
    QString line = pcdm + QLatin1Char('/') + kldm + QLatin1Char('/') + jhxz + QLatin1Char('/') + tddw.trimmed();
    if (!name.isEmpty())
        line += QLatin1Char(' ') + name;
    return line;
}

std::vector<DeliveryUnit> UniversityUnits(Database& univ)
{
    std::vector<DeliveryUnit> units;
    Statement st(univ, QStringLiteral("SELECT PCDM, KLDM, JHXZ, TDDWDM, TDDWMC FROM T_TDDW ORDER BY rowid"));
    while (st.step())
        units.push_back({ st.text(0), st.text(1), st.text(2), st.text(3), st.text(4) });
    return units;
}

int findUnit(const std::vector<DeliveryUnit>& units, const QString& pcdm, const QString& kldm, const QString& jhxz,
    const QString& tddw)
{
    const QString key = pcdm + kldm + jhxz + tddw.trimmed();
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i].trimmedKey() == key)
            return int(i);
    }
    return -1;
}

QString sentTimeText(double oleDay)
{
    if (oleDay <= 0)
        return QStringLiteral("尚未提交");
    const QDateTime t = dateTimeFromOleDay(oleDay);
    return QLocale::c().toString(t, QStringLiteral("yyyy'年'M'月'd'日' h:mm"));
}

std::optional<qint64> parseWholeNumber(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 whole = t.toLongLong(&ok);
    if (ok)
        return whole;
    const double value = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(value) || value != std::floor(value) || std::fabs(value) > 1e15)
        return std::nullopt;
    return qint64(value);
}

std::optional<qint64> parsePlanChange(const QString& text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < -kPlanChangeLimit || value > kPlanChangeLimit)
        return std::nullopt;
    return value;
}

bool isRequestExamineeNumber(const QString& ksh)
{
    if (ksh.isEmpty() || ksh.size() > 14)
        return false;
    for (QChar c : ksh) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')))
            return false;
    }
    return true;
}

} // namespace zelmar
