#pragma once

// Archived forms: the office may deliver an examinee's registration, examination or additional
// form as a ".ZIP" or ".RAR" archive of scans instead of one picture. The detail window unpacks
// it once into a folder beside it, "<archive name without its extension>_files", and opens that
// folder. Archives come from outside, so every member name, type and size is treated as hostile
// (as UnzipArchive does for the office's packages) and the folder appears whole or not at all:
// members are unpacked into a staging folder beside it that is renamed into place at the end.

#include "common/zip_archive.h"

#include <QString>

namespace zelmar {

// What one member of a form archive may grow to when unpacked.
inline constexpr qint64 kFormArchiveMemberLimit = qint64(256) << 20;

// True for a file name ending in ".zip" or ".rar", in any letter case.
bool isFormArchive(const QString& file);

// The folder an archived form is unpacked into: the archive's path without its four-character
// extension, followed by "_files".
QString formArchiveFolder(const QString& archive);

// Unpacks `archive` into formArchiveFolder(archive) unless that folder exists already (then
// nothing happens and the result is kZipOk). ZIP archives go through UnzipArchive. RAR archives
// (the formats of versions 4 and 5, read by libarchive) get the same checks: a member whose name
// is absolute, holds a ".." or empty component or a control character, a link or other entry
// that is neither file nor folder, an encrypted member, two names differing only in letter case,
// more than 100,000 members, or a damaged archive give kZipFailed; a member declared or found
// larger than `memberLimit` (capped at kZipHardMemberLimit) gives kZipMemberTooLarge. Any other
// name than ".zip"/".rar" gives kZipFailed, a missing archive kZipArchiveMissing. On any result
// but kZipOk no folder and no staging folder is left behind.
[[nodiscard]] ZipResult UnpackFormArchive(const QString& archive, qint64 memberLimit = kFormArchiveMemberLimit);

} // namespace zelmar
