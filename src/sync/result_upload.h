#pragma once

// The upload of a track's pre-admission results: the checks and questions before sending,
// the upload table t_lqjg, the result package and the state changes once the office accepted
// it. TNetWorkDM::UpLoadLQJG drives it on the main thread; the pieces below do the database
// and file work and are used on their own by the command line and the benchmarks.
//
// Package "lqjg_" + TrackFileCode + "_" + time stamp + ".zip" in the Upload folder:
//   r.adtg          the rows of t_lqjg
//   ret_param.dat   rank-score mode only: two little-endian 32-bit integers, the rank-score
//                   order and the major-difference mode of the track's first delivery unit's
//                   template (both 0 without one)

#include "common/error.h"
#include "sync/query_chain.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace zelmar {

class Database;

inline const QString kUploadCaption = QStringLiteral("发送录取结果");

// A failure of a numbered step while the package is built.
class UploadStepError : public NumberedStepError {
public:
    using NumberedStepError::NumberedStepError;
};

// Examinees of the track that can still be sent (state neither 3 nor 5).
qint64 SendableExamineeCount(Database& univ, const TrackKey& track);

// The over-quota question for the first plan row (in plan order) that holds more examinees
// than its plan count; empty when none does.
QString OverQuotaQuestion(Database& univ, const TrackKey& track);

// The question about an examinee marked for return although delivered at a preference the
// office no longer lets the university return (limit `zdtdzy`); empty when there is none.
QString EarlyReturnQuestion(Database& univ, const TrackKey& track, const QString& zdtdzy);

// Steps 2-3: rebuilds t_lqjg for the track and records the track's upload intent (`package`,
// the file about to be written, and a copy of t_lqjg's rows; upload_intent.h) in one
// transaction; returns the row count.
qint64 BuildUploadTable(Database& univ, const TrackKey& track, const QString& package = QString());

// A new name for a result package of the track in `uploadDir` (with the time stamp), as the
// package will be written.
QString ResultPackagePath(const QString& uploadDir, const TrackKey& track);

// Steps 4-5 and packing: writes the package of t_lqjg into `uploadDir` (as `archive` when
// given, else under a new name); returns its path. `rankParams` (rank-score mode only) are the
// two numbers of ret_param.dat.
struct RankParams {
    qint32 rankScoreOrder = 0;
    qint32 zyJbZt = 0;
};
QString WriteResultPackage(Database& univ, const TrackKey& track, const QString& uploadDir,
    const std::optional<RankParams>& rankParams, const QString& archive = QString());

// The numbers of ret_param.dat for the track: its first delivery unit's template.
RankParams TrackRankParams(TMainDM& main, const TrackKey& track);

// Steps 2..5 with their step numbers (UploadStepError). The new package replaces the track's
// older packages in `uploadDir`.
QString BuildResultPackage(TMainDM& main, const TrackKey& track, const QString& uploadDir);

// Once the office accepted the package, in one transaction: the track enters state "2", the
// examinees sent as returns (by the track's upload intent, else by t_lqjg) become sent
// returns, the track's old audit results and its upload intent go.
void ApplyAcceptedUpload(Database& univ, const TrackKey& track);

// Upload statuses after which the office may hold the package although the workstation did
// not hear it accept it (the connection dropped or the reply was garbled): the track's intent
// is kept and settled later.
bool UploadOutcomeUnknown(int status);

// What the office's current copy of a track's results says about the track's upload intent.
enum class UploadSettlement {
    Completed, // the office holds the package: the acceptance was applied
    NotHeld, // the office never took it: the intent went, the track may be sent again
    Unknown, // the office could not be asked or answered nothing usable: the intent stays
};

// Settles the track's upload intent with the answer to RequestRemoteResult (`status` and the
// package `resultsFile`, unpacked under `downloadDir` and removed). `why` receives the reason
// when the acceptance is not completed.
UploadSettlement SettleUploadIntent(Database& univ, const TrackKey& track, int status, const QString& resultsFile,
    const QString& downloadDir, QString* why = nullptr);

} // namespace zelmar
