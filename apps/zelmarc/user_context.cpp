#include "user_context.h"

#include "common/file_names.h"
#include "common/private_files.h"
#include "common/workspace.h"
#include "sync/login/province_list.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace zelmarc {

namespace {

// The single sub-folder of `dir`, or the one named `wanted` (found ignoring case).
QString pickFolder(const QString& dir, const QString& wanted, const char* what, QString* error)
{
    if (!wanted.isEmpty()) {
        if (!zelmar::isSafeEntryName(wanted)) {
            *error = QStringLiteral("bad %1 name \"%2\"").arg(QString::fromLatin1(what), wanted);
            return QString();
        }
        const QString found = zelmar::resolveEntry(dir, wanted);
        if (found.isEmpty() || !QFileInfo(found).isDir())
            *error = QStringLiteral("no %1 folder \"%2\" in %3").arg(QString::fromLatin1(what), wanted, dir);
        return found;
    }
    const QStringList folders = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (folders.size() != 1) {
        *error = QStringLiteral("%1 folders in %2: %3; choose one with --%4")
                     .arg(folders.size())
                     .arg(dir, folders.join(QLatin1Char(' ')), QString::fromLatin1(what));
        return QString();
    }
    return QDir(dir).filePath(folders.first());
}

// The province's name from the data folder's province list (the folder is named by its
// pinyin code); the code itself when the list lacks it or cannot be read.
QString provinceNameOf(const QString& dataDir, const QString& pinyin)
{
    try {
        const zelmar::ProvinceList list
            = zelmar::ProvinceList::Load(zelmar::resolvePath(dataDir, zelmar::fileNames::kProvinceList));
        const int index = list.indexOfPinyin(pinyin);
        if (index >= 0 && !list.rows().at(size_t(index)).SSMC.isEmpty())
            return list.rows().at(size_t(index)).SSMC;
    } catch (const std::exception&) {
        // No list (a data folder set up by hand): the code stands for the name.
    }
    return pinyin;
}

} // namespace

QString UserContext::resolve(Args& args)
{
    const QString home = args.option(QStringLiteral("home")).value_or(zelmar::documentsDir());
    const QString provinceArg = args.option(QStringLiteral("province")).value_or(QString());
    const QString userArg = args.option(QStringLiteral("user")).value_or(QString());
    if (!args.missingValueError().isEmpty())
        return args.missingValueError();
    // The data folder of the workstation's role, else the other role's when only that exists.
    const int role = zelmar::detectRole();
    QString data;
    for (const int r : { role, 1 - role }) {
        const QString name = QString::fromLatin1(zelmar::kDataDirStems[r]) + QString::fromLatin1(zelmar::kSeasonText);
        data = zelmar::resolveEntry(home, name);
        if (!data.isEmpty())
            break;
    }
    if (data.isEmpty())
        return QStringLiteral("no data folder in %1 (run \"zelmarc workspace init\" and log in first)").arg(home);
    QString error;
    const QString provinceDir = pickFolder(data, provinceArg, "province", &error);
    if (!error.isEmpty())
        return error;
    const QString userFolder = pickFolder(provinceDir, userArg, "user", &error);
    if (!error.isEmpty())
        return error;
    // A data folder of an older version may be open to other users of the machine.
    zelmar::makeTreePrivate(data, 3);
    dataDir = data + QLatin1Char('/');
    userDir = userFolder + QLatin1Char('/');
    province = QFileInfo(provinceDir).fileName();
    user = QFileInfo(userFolder).fileName();
    paths.univDb = zelmar::resolvePath(userDir, zelmar::fileNames::kUnivDb);
    paths.univShareDb = zelmar::resolvePath(userDir, zelmar::fileNames::kUnivShareDb);
    paths.commonDb = zelmar::resolvePath(dataDir, zelmar::fileNames::kCommonDb);
    paths.provincePinyin = province;
    paths.provinceName = provinceNameOf(dataDir, province);
    if (!QFileInfo::exists(paths.univDb))
        return QStringLiteral("no admission database in %1").arg(userDir);
    return QString();
}

void ConsoleView::showMessage(const QString& caption, const QString& text, zelmar::MessageIcon)
{
    QString flat = text;
    flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    std::fprintf(stderr, "zelmarc: %s: %s\n", caption.toUtf8().constData(), flat.toUtf8().constData());
}

} // namespace zelmarc
