#pragma once

// The results of a track on their way to the office, kept in the admission database from the
// moment the upload table is built until the office's answer is applied.
//
// The office may accept a package and the workstation die before it records the acceptance
// (killed, power cut, a reply lost on the wire). Without a record the track would stay "1"
// here while the office holds it in audit: every later upload is refused and the opinions are
// never fetched. So the rebuild of t_lqjg also records, in its transaction, the package's name
// and a copy of its rows for the track (the upload intent). The acceptance applies the intent
// and removes it in one transaction; a refusal removes it. A track still holding an intent
// when the workstation next talks to the office (the query chain, which also runs after
// start-up, or the next upload) is settled against the office's current copy of the track's
// results (`RequestRemoteResult`): when the office has files of the track and every decision of
// the intent is the office's decision (an accepted return may have left its files), the
// acceptance is completed exactly as it would have been; otherwise the office never took the
// package and the intent goes.
//
// A track keeps at most one result package in the Upload folder: a new package replaces the
// older ones of its track.

#include "sync/query_chain.h"

#include <QString>

#include <optional>
#include <vector>

namespace zelmar {

class Database;
class Recordset;

// The intent of a track: the package that was (or was about to be) sent.
struct UploadIntent {
    TrackKey track;
    QString package;
};

// Creates the intent tables when the database lacks them (databases made before them).
void ensureUploadIntentTables(Database& univ);

// In the caller's transaction, after t_lqjg was rebuilt for `track`: the track's intent
// becomes `package` and a copy of t_lqjg's rows.
void recordUploadIntent(Database& univ, const TrackKey& track, const QString& package);

// The track's intent, if any.
std::optional<UploadIntent> findUploadIntent(Database& univ, const TrackKey& track);
std::vector<UploadIntent> uploadIntents(Database& univ);

// Removes the track's intent (rows too); in the caller's transaction when one is open.
void dropUploadIntent(Database& univ, const TrackKey& track);

// The SQL that selects the examinee numbers sent as returns (no major, a reason) in the upload
// of the track bound as ?1..?3: the intent's rows when the track has an intent, else t_lqjg's.
QString sentReturnsSelect(Database& univ, const TrackKey& track);

// Whether the office's current copy of the track's results ("X.adtg": KSH, LQZY, TDYYDM)
// holds the intent's decisions: at least one decided row, every row of the intent either
// present with the same major and return reason, or absent from the office's files while not
// admitted (a return the office accepted since). `why` receives the first difference.
bool officeHoldsIntent(Database& univ, const TrackKey& track, const Recordset& officeResults, QString* why = nullptr);

// The file name pattern of a track's result packages in the Upload folder (lower case, as the
// packages are written).
QString resultPackagePattern(const TrackKey& track);

// Removes the track's result packages in `uploadDir` other than `keep` (a path, may be empty).
void removeOtherResultPackages(const QString& uploadDir, const TrackKey& track, const QString& keep);

} // namespace zelmar
