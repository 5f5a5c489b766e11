#pragma once

// The two downloads the workstation's worker, the examinee detail page and the leader server
// share: an examinee's image into the Download kind folders, and an examinee's full
// preference list into T_QBZYK of the shared database. Both run on whatever thread calls
// them, on the caller's own office connection; named locks per examinee (and kind) keep two
// downloads of the same file apart, across threads and programs.

#include "sync/relvox/relvox.h"

#include <QString>

namespace zelmar {

// Statuses of the downloads beyond the office's own.
inline constexpr relvox::Status kDownloadLocalFailure = relvox::kErrLocalFile; // bad name, disk, move
inline constexpr relvox::Status kDownloadBadReply = relvox::kErrIncompleteData; // unusable extension
inline constexpr relvox::Status kPreferencesMergeFailed = 20;
inline constexpr relvox::Status kPreferencesLoadFailed = 21;

// The all-preferences package holds exactly this recordset; bigger is refused.
inline const QString kPreferencesMember = QStringLiteral("Z.adtg");
inline constexpr qint64 kPreferencesMemberLimit = 16 * 1024 * 1024;

// 1..14 ASCII letters and digits: an examinee number that may name files, folders and locks.
bool isSafeExamineeNumber(const QString& ksh);
// "." followed by 1..10 ASCII letters and digits.
bool isSafeImageExtension(const QString& extension);

struct ImageDownloadResult {
    relvox::Status status = kDownloadLocalFailure;
    QString fileName; // full path when the status is 0
};

// An examinee's image of `kind` (0 registration form, 1 physical examination, 2 additional
// form, 3 photo). An image already in the kind folder of `downloadDir` is returned without
// contacting the office. Otherwise it is fetched into a temporary file and moved to
// <kind folder>/<ksh><extension>; on any failure no temporary file is left and the status is
// not 0 (a failed move included).
ImageDownloadResult DownloadExamineeImage(relvox::Relvox& link, relvox::Handle connection,
    const QString& provincePinyin, const QString& downloadDir, int kind, const QString& ksh);

// All preferences of one examinee, merged into T_QBZYK of the shared database at
// `univSharePath` (opened under the province's lock for each use). Returns 0 at once when the
// table holds the examinee already. The package is unpacked into a fresh folder
// "QBZY_<ksh>" of `downloadDir` (a stale one is removed first) and must hold exactly
// Z.adtg; the package and the folder are always removed. 21: the package or Z.adtg is
// unusable; 20: the merge failed.
relvox::Status DownloadAllPreferences(relvox::Relvox& link, relvox::Handle connection, const QString& univSharePath,
    const QString& provincePinyin, const QString& ksh, const QString& downloadDir);

} // namespace zelmar
