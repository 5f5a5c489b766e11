/*
 * Adds an aggregate SQL function that groups scores into bands while the rows are read. bandStep
 * keeps a map of bands per aggregate and updates each band's count, extremes and sum. bandFinal
 * writes the bands as packed ScoreBand records into a blob and frees the map. scoreBandsFromBlob
 * turns that blob back into records. The function must be registered on a connection before a
 * statement that uses it is prepared.
 */
#include "reports/score_bands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <sqlite3.h>

namespace zelmar {

namespace {

using BandMap = std::map<qint64, ScoreBand>;

// The engine's conversion of a real to an integer: truncation, saturated at both ends.
qint64 saturatedInteger(double value)
{
    // double(max) rounds up to 2^63, so `>=` also catches values that the cast would overflow.
    if (value <= double(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    if (value >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(value);
}

// Called once per row. NULL scores are skipped before any state is allocated, so a group made only
// of NULLs leaves no map at all.
void bandStep(sqlite3_context* context, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return;
    // The engine zero-fills the slot on first use, so the map pointer starts as null and is
    // created below on the first real score.
    auto** bands = static_cast<BandMap**>(sqlite3_aggregate_context(context, sizeof(BandMap*)));
    if (!bands) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const double score = sqlite3_value_double(argv[0]);
    const double step = score / sqlite3_value_double(argv[1]);
    // Non-negative steps truncate and negative ones floor. With width 10, 95 gives 9.5 and band 9,
    // while -0.5 gives -0.05 and band -1.
    const qint64 band = saturatedInteger(score >= 0 ? step : std::floor(step));
    try {
        if (!*bands)
            *bands = new BandMap;
        // A new band starts with its min and max at this score and its count and sum at 0, so the
        // updates below apply to the first score like any other.
        const auto [at, added] = (*bands)->try_emplace(band, ScoreBand { band, 0, score, score, 0 });
        ScoreBand& b = at->second;
        ++b.count;
        b.max = std::max(b.max, score);
        b.min = std::min(b.min, score);
        b.sum += score;
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

// Runs once for every aggregate that stepped, also when its statement is reset early, so the
// map is always freed here.
void bandFinal(sqlite3_context* context)
{
    // Size 0 asks for the slot without allocating one, so a group that never stepped gets null and
    // a NULL result.
    auto** bands = static_cast<BandMap**>(sqlite3_aggregate_context(context, 0));
    if (!bands || !*bands) {
        sqlite3_result_null(context);
        return;
    }
    // The map is owned here and the slot cleared, so it is freed even if building the blob throws.
    const std::unique_ptr<BandMap> owned(*bands);
    *bands = nullptr;
    QByteArray out;
    out.reserve(qsizetype(owned->size() * sizeof(ScoreBand)));
    for (const auto& entry : *owned)
        out.append(reinterpret_cast<const char*>(&entry.second), qsizetype(sizeof(ScoreBand)));
    // SQLITE_TRANSIENT makes the engine copy the bytes before `out` goes away.
    sqlite3_result_blob64(context, out.constData(), sqlite3_uint64(out.size()), SQLITE_TRANSIENT);
}

} // namespace

// Two arguments: the score, then the band width.
void registerScoreBandAggregate(Database& db)
{
    sqlite3_create_function_v2(db.handle(), "zelmar_score_bands", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
        nullptr, bandStep, bandFinal, nullptr);
}

std::vector<ScoreBand> scoreBandsFromBlob(const QByteArray& blob)
{
    // The records are copied back in the layout this build writes. Any remainder means the blob is
    // not a whole number of them.
    if (blob.size() % qsizetype(sizeof(ScoreBand)) != 0)
        throw DatabaseError(QStringLiteral("score bands: a blob of %1 bytes").arg(blob.size()));
    std::vector<ScoreBand> bands(size_t(blob.size()) / sizeof(ScoreBand));
    // memcpy is used because the blob's bytes need not be aligned for ScoreBand. The empty case
    // skips it because the vector then has no storage.
    if (!bands.empty())
        std::memcpy(bands.data(), blob.constData(), bands.size() * sizeof(ScoreBand));
    return bands;
}

} // namespace zelmar
