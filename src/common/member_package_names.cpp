/*
 * Checks member user names and builds the package file names and named-lock names that are derived
 * from them. File names join a fixed prefix, the user and, for track files, TrackFileCode of the
 * track. Lock names join one of kMemberPackageLockPrefixes with upper-cased parts.
 * isSafeMemberName is the gate that lets a user name go into these names without changing a path
 * or splitting a wire field.
 */
#include "common/member_package_names.h"

#include "common/codes.h"
#include "common/named_lock.h"

namespace zelmar {

bool isSafeMemberName(const QString& name)
{
    // The length counts UTF-16 units.
    if (name.isEmpty() || name.size() > kMemberNameMaxLength || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        // Surrogates are refused even when paired, so any character outside the Basic Multilingual
        // Plane makes the name unsafe.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == u',' || c == u':' || c == u'/' || c == u'\\'
            || c.category() == QChar::Other_Control || c.isSurrogate())
            return false;
    }
    return true;
}

namespace memberPackages {

QString codeLibraryFile()
{
    return QStringLiteral("DMK.ZIP");
}

QString planLibraryFile(const QString& user)
{
    return QStringLiteral("JHK_") + user + QStringLiteral(".ZIP");
}

QString examineeFile(const QString& user, const QString& track)
{
    return QStringLiteral("TDD_") + user + QLatin1Char('_') + TrackFileCode(track) + QStringLiteral(".ZIP");
}

QString opinionFile(const QString& user, const QString& track)
{
    return QStringLiteral("LQJG_") + user + QLatin1Char('_') + TrackFileCode(track) + QStringLiteral(".ZIP");
}

QString codeLibraryLock(const QString& provincePinyin)
{
    // The prefix indices follow the order code library, plan library, examinee files.
    return kMemberPackageLockPrefixes[0] + provincePinyin.toUpper();
}

QString planLibraryLock(const QString& user, const QString& provincePinyin)
{
    return kMemberPackageLockPrefixes[1] + (user + QLatin1Char('_') + provincePinyin).toUpper();
}

QString examineeLock(
    const QString& user, const QString& provincePinyin, const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    // Only user and province are upper-cased; pcdm, kldm and jhxz keep their case. For example,
    // user "ab" in "hebei" with parts 1, 2, 3 gives the third prefix followed by "AB_HEBEI_1_2_3".
    return kMemberPackageLockPrefixes[2] + (user + QLatin1Char('_') + provincePinyin).toUpper() + QLatin1Char('_')
        + pcdm + QLatin1Char('_') + kldm + QLatin1Char('_') + jhxz;
}

} // namespace memberPackages
} // namespace zelmar
