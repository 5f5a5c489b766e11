#pragma once

// The evaluations the template editors and the result import run, over the examinees of the
// open track, for a caller that wants them on demand (the command line): baseline scores under
// the delivery units' templates, the admission-condition flag and the extra comparison under
// the templates of the majors the examinees are pre-admitted to. Each run is one transaction
// and tells how many rows it evaluated and how many of them it changed.

#include <QString>

namespace zelmar {

class TMainDM;
class TrackLists;

enum class TrackEvaluationKind {
    Baseline, // UpdateBaselineScore: zyytjzcj (and the rank columns)
    Conditions, // CalcXZ per major template: ZYHG
    Comparisons, // CalcFJBJTJ per major template: ZYYTFJCJ (and the rank columns)
};

struct TrackEvaluationResult {
    int evaluated = 0; // rows written
    int changed = 0; // of them, rows whose value differs from before
};

// Runs one evaluation over the open track of `lists`. `templateCode` (optional) keeps the
// delivery units (baseline) or majors (conditions, comparisons) whose template it is;
// `where` (optional) is a condition of the query dialect narrowing the rows. Conditions and
// comparisons cover the examinees pre-admitted to a major of the plan; a major without a
// loaded template has no condition and no comparison, as in a manual change. Throws
// EvaluationError, ExpressionError or DatabaseError; the database is then unchanged. Throws
// std::invalid_argument when no unit or major of the track uses `templateCode`.
TrackEvaluationResult EvaluateTrack(TMainDM& main, const TrackLists& lists, TrackEvaluationKind kind,
    const QString& templateCode = QString(), const QString& where = QString());

} // namespace zelmar
