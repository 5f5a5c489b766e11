#pragma once

// One spelling for every file and folder the programs create, and one resolver that finds an
// existing entry without regard to letter case: files written by Windows peers and the older
// spellings ("Server" and "SERVER", "t_sszt.adtg" and "T_SSZT.adtg") reach the same entry.

#include <QString>

namespace zelmar {

namespace fileNames {
inline const QString kCommonDb = QStringLiteral("ZelmarCCommon.mdb");
inline const QString kUnivDb = QStringLiteral("ZelmarCUniv.mdb");
inline const QString kUnivShareDb = QStringLiteral("ZelmarCUnivShare.mdb");
inline const QString kProvinceList = QStringLiteral("t_sszt.adtg");
inline const QString kServerSettings = QStringLiteral("T_FWQSZ.ADTG");
inline const QString kPhotoList = QStringLiteral("T_KSZPHTXZKZ.adtg");
// The examinee-file packages the import refused, by track (store/refused_packages.h).
inline const QString kRefusedPackages = QStringLiteral("refused_packages.json");
inline const QString kServerFolder = QStringLiteral("Server");
inline const QString kDownloadFolder = QStringLiteral("Download");
inline const QString kUploadFolder = QStringLiteral("Upload");
// Download subfolders by image kind 0..3.
inline const QString kImageFolders[4]
    = { QStringLiteral("BMB"), QStringLiteral("TJB"), QStringLiteral("FJB"), QStringLiteral("KSZP") };
} // namespace fileNames

// The path of the entry `name` inside `dir`: the exact name when it exists, else the single
// entry whose name matches ignoring case. Empty when none exists; throws std::runtime_error
// when two entries differ only in letter case (a guess could pick the wrong one).
QString resolveEntry(const QString& dir, const QString& name);

// Like resolveEntry, but returns dir/name (the canonical spelling) when nothing exists yet.
QString resolvePath(const QString& dir, const QString& name);

// True for a name that may become one file or folder name inside a folder: not empty, not "."
// or "..", no "/", "\\", NUL or control characters, no drive prefix.
bool isSafeEntryName(const QString& name);

} // namespace zelmar
