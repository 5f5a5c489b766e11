#pragma once

// ZIP packages: every exchange with the office, the leader and the members moves a folder of
// recordset files as one ZIP archive. Archives come from outside, so unpacking treats every
// member name, type and size as hostile: nothing is written until the whole archive has been
// checked and unpacked into a staging folder, and nothing ever lands outside the target folder.

#include <QList>
#include <QString>

#include <optional>

namespace zelmar {

// Result codes of UnzipArchive (and 0 / 2 of ZipDirectory).
enum ZipResult : int {
    kZipOk = 0,
    kZipArchiveMissing = 1,
    kZipTargetMissing = 2, // ZipDirectory: any failure
    kZipFailed = 3,
    kZipMembersDiffer = 6,
    kZipMemberTooLarge = 7,
};

// No member is ever unpacked beyond this size, whatever limit the caller passes (0 included).
inline constexpr qint64 kZipHardMemberLimit = qint64(1) << 30;

// Packs every plain file directly inside `directory` (no subfolders, no symbolic links) into
// `archiveFile` under its bare file name. The last path component of the archive name is
// lower-cased (see zipArchivePath). An existing archive keeps its members; a member with the
// name of a new file (ignoring case) is replaced by it, and the archive itself is never added
// when it lies inside the folder. Only ".zip" archives are written. libzip writes the new
// archive into a temporary file beside it and renames it into place, so a failure leaves the
// previous archive untouched. Returns kZipOk on success, kZipTargetMissing on any failure.
[[nodiscard]] ZipResult ZipDirectory(const QString& archiveFile, const QString& directory);

// The file ZipDirectory writes for `archiveFile`: the same folder, the file name lower-cased.
QString zipArchivePath(const QString& archiveFile);

// Unpacks every member of `archiveFile` into `targetDirectory`, creating member subfolders as
// needed and replacing files of the same name. Returns
//   kZipOk (0)              all members extracted,
//   kZipArchiveMissing (1)  the archive file does not exist,
//   kZipTargetMissing (2)   the target directory does not exist,
//   kZipFailed (3)          opening or extracting failed, or a member is unsafe: a name that is
//                           absolute, a drive path, holds a ".." or empty component or a control
//                           character, a symbolic link or other non-regular entry, an encrypted
//                           member, two members whose names differ only in case,
//   kZipMembersDiffer (6)   the member names differ from `expectedMembers`,
//   kZipMemberTooLarge (7)  a member is larger than `maxMemberSize` (when > 0) or than
//                           kZipHardMemberLimit.
// `expectedMembers` is a ";"-separated list; each name is right-trimmed, empty names are
// dropped, duplicates count once and names compare ignoring case. When it names anything, the
// set of file member names must equal it, with no member twice, and a folder entry must be the
// folder of a listed member: any other folder entry is refused like an extra member. An empty
// list skips the test.
// The size test comes before the name test and uses the sizes the archive declares; the bytes
// really unpacked are counted as well, and a member that grows beyond its limit gives kZipMemberTooLarge.
// Names may separate folders with "\"; names without the UTF-8 flag are read as GB18030. On
// any result but kZipOk the target folder is left as it was.
[[nodiscard]] ZipResult UnzipArchive(
    const QString& archiveFile, const QString& targetDirectory, const QString& expectedMembers, qint64 maxMemberSize);

// The meaning of an UnzipArchive (or ZipDirectory) result code, one short English line (a
// code of no result included).
QString zipResultText(int code);

// Deletes `directory` with all its content; errors are ignored. Symbolic links met inside are
// removed, never followed; a link given as `directory` is removed itself. `dataFolder` is the
// folder the caller works in (a download or upload folder, the data folder): a directory that
// does not lie strictly inside it, by its name and by the real folders it resolves to, is left
// alone, as are the root folder, the home folder and any folder above it. False when nothing
// was removed because the directory was refused.
bool RemoveDirectoryTree(const QString& directory, const QString& dataFolder);

struct ZipMemberInfo {
    QString name; // decoded, folders separated by "/"
    qint64 size = 0; // unpacked size as the archive declares it
    bool isDirectory = false;
};

// The members of an archive in their stored order; nullopt when it cannot be opened.
std::optional<QList<ZipMemberInfo>> listArchive(const QString& archiveFile);

} // namespace zelmar
