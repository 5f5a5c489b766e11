#pragma once

// Score bands gathered by an aggregate SQL function in the pass that reads the scores, so a
// score statistic over a track is one pass with no sort. A GROUP BY on the band sorts every
// row of the track first, and over 100,000 rows that sort is most of the statement's work.
//
//   SELECT zelmar_score_bands(score, width) FROM ... WHERE score > bound
//
// gives a blob of ScoreBand records in ascending band order, or NULL over no rows. A band is
// floor(score / width) in floating division: the engine's CAST(score / width.0 AS INTEGER) for
// scores at or above zero and its floor() below zero, saturated to 64 bits as the engine
// saturates. NULL scores are skipped; a text score counts by the number the engine's own
// arithmetic reads from it. The caller leaves out the missing-score marker in its WHERE.

#include "common/database.h"

#include <QByteArray>

#include <vector>

namespace zelmar {

struct ScoreBand {
    qint64 band = 0;
    qint64 count = 0;
    double max = 0, min = 0, sum = 0;
};

// Defines zelmar_score_bands on the connection. Defining it again is harmless; while a
// statement of the connection runs, the engine keeps the existing definition.
void registerScoreBandAggregate(Database& db);

// The records of the function's result; empty for NULL. Throws DatabaseError on a blob that
// is not a whole number of records.
std::vector<ScoreBand> scoreBandsFromBlob(const QByteArray& blob);

} // namespace zelmar
