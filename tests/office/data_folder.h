#pragma once

// The university of a test moved to where the programs look for it, for the tests that run
// zelmarc over it.

#include "../store/import_fixture.h"

namespace zelmar::testing {

// Moves `uni`'s user folder to <home>/<data folder><season>/<province>/10001 (the leader's
// data folder when `leader`), beside the data folder's common database as the first start
// seeds it, and opens the admission database again there. Returns the new user folder, empty
// when it cannot move.
inline QString moveIntoDataFolder(OfficeUniversity& uni, const QString& home, bool leader = false)
{
    uni.univ.close();
    const QString user
        = QStringLiteral("%1/%2%3/%4/10001")
              .arg(home, QLatin1String(kDataDirStems[leader ? 1 : 0]), QLatin1String(kSeasonText), uni.pinyin);
    QDir().mkpath(QFileInfo(user).absolutePath());
    if (!QDir().rename(uni.userDir, user)
        || !QFile::copy(QDir(programDir()).filePath(fileNames::kCommonDb),
            QDir(user).filePath(QStringLiteral("../../") + fileNames::kCommonDb)))
        return QString();
    uni.userDir = user;
    uni.downloadDir = user + QStringLiteral("/Download");
    uni.univ.open(QDir(user).filePath(fileNames::kUnivDb));
    return user;
}

} // namespace zelmar::testing
