#pragma once

// The files the leader client writes into its Server folder for the members, the opinion
// packages the leader server writes there, and the named locks around them. The client writes
// and the server reads them, so both take their names from here. Every name is built from a
// member's user name, which must be a safe member name (isSafeMemberName) before it gets here.

#include <QString>

namespace zelmar {

// Longest member user name (the width of T_ZYYHB.YHM).
inline constexpr int kMemberNameMaxLength = 16;
// Longest member password.
inline constexpr int kMemberPasswordMaxLength = 32;

// True for a name that may name a member's files, locks and rows: 1 to 16 characters, no ","
// or ":" (the wire protocol separates with them), no "/", "\\", NUL or control characters, not
// "." or "..".
bool isSafeMemberName(const QString& name);

namespace memberPackages {

// "DMK.ZIP": the code library of all members.
QString codeLibraryFile();
// "JHK_" + user + ".ZIP": the plan library of one member.
QString planLibraryFile(const QString& user);
// "TDD_" + user + "_" + TrackFileCode(track) + ".ZIP": a member's examinee files of a track
// (`track` is PCDM + KLDM + JHXZ).
QString examineeFile(const QString& user, const QString& track);
// "LQJG_" + user + "_" + TrackFileCode(track) + ".ZIP": a member's opinions of a track.
QString opinionFile(const QString& user, const QString& track);

// The locks held while a package is put in place, and by the server while it copies one.
QString codeLibraryLock(const QString& provincePinyin);
QString planLibraryLock(const QString& user, const QString& provincePinyin);
QString examineeLock(
    const QString& user, const QString& provincePinyin, const QString& pcdm, const QString& kldm, const QString& jhxz);

} // namespace memberPackages
} // namespace zelmar
