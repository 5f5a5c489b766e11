#pragma once

// What the detail page adds under an examinee's scores and preferences: the changes the journal
// holds for him (who, when, through which action, what before and after) and why the automatic
// assignment passed him over, preference by preference. Both are read for one examinee of one
// track; the text is HTML with every value escaped.

#include "common/database.h"

#include <QString>

namespace zelmar {

class TMBDataModule;
class TrackLists;

// The page of the detail window that carries the section ("成绩与志愿").
inline constexpr int kHistoryDetailPage = 1;

// The section for examinee `ksh` of the track, empty when there is nothing to say (no change
// recorded and no reason kept). `templates` and `lists` may be null; the lists of the open track
// spare a walk over the examinee table. Throws DatabaseError.
QString examineeHistoryHtml(Database& univ, TMBDataModule* templates, const QString& pcdm, const QString& kldm,
    const QString& jhxz, const QString& ksh, const TrackLists* lists = nullptr);

} // namespace zelmar
