/*
 * Shows a plan item in two ways: a slash-joined path of its trimmed key codes, and one caption per
 * list column that pairs each code with the name looked up for it.
 */
#include "rules/plan_item_names.h"

#include "session/code_tables.h"

#include <QStringList>

namespace zelmar {

QString PlanItemName::path() const
{
    return QStringList { PCDM.trimmed(), KLDM.trimmed(), JHXZ.trimmed(), TDDW.trimmed(), ZYDH.trimmed() }.join(
        QLatin1Char('/'));
}

QString PlanItemName::caption(const TCodeTables& codes, int column) const
{
    auto codeAndName = [&](int table, const QString& code) {
        const QString name = codes.GetDMMC(table, code);
        // A code with no name in its table is shown alone: batch "1" with no name gives "1", not
        // "1 ".
        return name.isEmpty() ? code : code + QLatin1Char(' ') + name;
    };
    switch (column) {
    case 0:
        return codeAndName(kBatchTable, PCDM);
    case 1:
        return codeAndName(kCategoryTable, KLDM);
    case 2:
        return codeAndName(kPlanNatureTable, JHXZ);
    case 3:
        return unitName.isEmpty() ? TDDW : TDDW + QLatin1Char(' ') + unitName;
    case 4:
        return ZYDH + ZYMC;
    default:
        return QString();
    }
}

} // namespace zelmar
