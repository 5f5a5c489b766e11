/*
 * Resolves names inside a folder regardless of letter case, and tests whether a name may become a
 * single entry inside a folder.
 */
#include "common/file_names.h"

#include "common/file_error.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace zelmar {

QString resolveEntry(const QString& dir, const QString& name)
{
    const QDir d(dir);
    const QString exact = d.filePath(name);
    // The exact spelling is tried first, so the folder is listed only when it is absent.
    if (QFileInfo::exists(exact))
        return exact;
    QString found;
    // Hidden and system entries are listed too, so such an entry can still be matched.
    const QStringList entries = d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // A second case-insensitive match throws FileError instead of picking one of them.
        if (!found.isEmpty())
            throw FileError(QStringLiteral("%1 holds two entries named %2 in different letter case").arg(dir, name));
        found = d.filePath(entry);
    }
    return found;
}

QString resolvePath(const QString& dir, const QString& name)
{
    const QString found = resolveEntry(dir, name);
    return found.isEmpty() ? QDir(dir).filePath(name) : found;
}

bool isSafeEntryName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    // Refuses a drive prefix such as "C:" so the name cannot point outside the folder.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return false;
    return true;
}

} // namespace zelmar
