#pragma once

// The code and plan library: the office's package with the university's identity, the code
// tables, the score items, the plan with its delivery units and the default field layout.
// InitDMKTable loads it when a university's data is first initialised; UpdateLibrary reloads
// it later while keeping everything the university has set up locally (plan settings, track
// states, templates of units, field layouts, member states), and rebuilds the examinee tables
// when the office brings new score items.
//
// Loading runs in one transaction of the admission database (a savepoint inside a caller's),
// the shared-database part in another, taken under the province's lock after the admission
// database's work has succeeded and before it commits; messages are shown only once the lock
// is released. A failed load or update leaves the previous tables, settings and examinee rows
// whole and no backup copies behind.

#include "common/database.h"
#include "common/screen_class.h"
#include "session/session_view.h"

#include <QString>

namespace zelmar {

struct LibraryEnvironment {
    QString univShareDb; // ZelmarCUnivShare.mdb
    QString provincePinyin; // names the shared database's lock
    QString downloadDir; // the package is unpacked into its folder "yxjhk"
    QString commonDb; // ZelmarCCommon.mdb, for the network event texts
    int screenClass = CurrentScreenClass(); // 0..3 for widths 800, 1024, 1280, 1600
    // First initialisation: the office account stored in T_YXZT.
    QString userName;
    QString password;
    SessionView* view = nullptr;
};

// Results of InitDMKTable.
enum LibraryResult : int {
    kLibraryOk = 0,
    kLibraryDownloadFailed = 1,
    kLibraryStepFailed = 2, // "保存代码表第 %d 步出错"
    kLibraryIdentityWrong = 3, // "td_yxdh 出错。"
    kLibraryUpdateFailed = 4, // UpdateLibrary: "更新代码表第 %d 步出错"
};

// Loads the package `packageFile` (downloaded with `status`; non-zero shows network event 5).
[[nodiscard]] LibraryResult InitDMKTable(
    Database& univ, const LibraryEnvironment& env, int status, const QString& packageFile, bool first);

// The update procedure of "更新计划库": backs up the local settings, reloads the package and
// restores them. Failures are shown; success is not: the caller announces kLibraryUpdatedText
// once the session has read the new tables, so the user is never told of an update that the
// open session does not use yet.
inline const QString kLibraryUpdateCaption = QStringLiteral("更新代码表");
inline const QString kLibraryUpdatedText = QStringLiteral("更新代码表成功。");
[[nodiscard]] LibraryResult UpdateLibrary(
    Database& univ, const LibraryEnvironment& env, int status, const QString& packageFile);

// "ABCDEF" -> "AB;CD;EF": a separator after every two characters but the last ones.
QString formatRestrictionCodes(const QString& text);

} // namespace zelmar
