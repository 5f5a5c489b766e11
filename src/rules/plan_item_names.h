#pragma once

// A plan item (a row of T_JHK: one major of a delivery unit) as the template editor and the
// restriction classes list it: its key, its name and its unit's name, how the command line
// names it ("P/K/J/UNIT/MAJOR") and the captions of the list's first five columns.

#include <QString>

namespace zelmar {

class TCodeTables;

struct PlanItemName {
    QString PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYMC;
    QString unitName; // T_TDDW.TDDWMC, empty when the unit is unknown

    // "P/K/J/UNIT/MAJOR" with the codes trimmed.
    QString path() const;
    // 0 batch, 1 category, 2 plan nature (each code and name), 3 unit, 4 major; empty otherwise.
    QString caption(const TCodeTables& codes, int column) const;
};

} // namespace zelmar
