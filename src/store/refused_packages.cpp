/*
 * Keeps one refusal record per track in a JSON object file in the user folder. Each entry holds
 * the package's file name, SHA-256 digest, reason and time. record compares the package's digest
 * with the track's stored one and rewrites the whole file only when the package is new. find and
 * clear read the same file, and a file that cannot be read or parsed counts as an empty record.
 */
#include "store/refused_packages.h"

#include "common/database.h"
#include "common/file_names.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace zelmar {

namespace {

QJsonObject readAll(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // An unreadable record is an empty one: at worst a refusal is shown once more.
    return QJsonDocument::fromJson(f.readAll()).object();
}

bool writeAll(const QString& file, const QJsonObject& all)
{
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // QSaveFile replaces the target only when commit succeeds, so a failed write leaves the
    // previous record whole.
    f.write(QJsonDocument(all).toJson());
    return f.commit();
}

QString digestOf(const QString& packageFile)
{
    QFile f(packageFile);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // An unreadable package gives an empty digest rather than an error.
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

RefusedPackages::RefusedPackages(QString userDir)
    : m_file(resolvePath(userDir, fileNames::kRefusedPackages))
{
}

RefusedPackages RefusedPackages::beside(const Database& univ)
{
    return RefusedPackages(QFileInfo(univ.path()).absolutePath());
}

bool RefusedPackages::record(const QString& track, const QString& packageFile, const QString& reason)
{
    const QString digest = digestOf(packageFile);
    QJsonObject all = readAll(m_file);
    const QJsonObject earlier = all.value(track).toObject();
    // An empty digest always counts as news, so a package that cannot be hashed is reported on
    // every call. A matching digest returns false without rewriting.
    const bool news = digest.isEmpty() || earlier.value(QStringLiteral("digest")).toString() != digest;
    if (!news)
        return false;
    QJsonObject entry;
    entry.insert(QStringLiteral("package"), QFileInfo(packageFile).fileName());
    entry.insert(QStringLiteral("digest"), digest);
    entry.insert(QStringLiteral("reason"), reason);
    entry.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODate));
    // insert replaces any earlier entry of the track, keeping only the newest refusal.
    all.insert(track, entry);
    if (!writeAll(m_file, all))
        qWarning("the refused package of %s could not be recorded", qUtf8Printable(track));
    return true;
}

std::optional<PackageRefusal> RefusedPackages::find(const QString& track) const
{
    const QJsonObject entry = readAll(m_file).value(track).toObject();
    // A missing track, or a record file that cannot be read, gives no refusal.
    if (entry.isEmpty())
        return std::nullopt;
    PackageRefusal r;
    r.track = track;
    r.package = entry.value(QStringLiteral("package")).toString();
    r.digest = entry.value(QStringLiteral("digest")).toString();
    r.reason = entry.value(QStringLiteral("reason")).toString();
    r.time = QDateTime::fromString(entry.value(QStringLiteral("time")).toString(), Qt::ISODate);
    return r;
}

void RefusedPackages::clear(const QString& track)
{
    QJsonObject all = readAll(m_file);
    if (!all.contains(track))
        return;
    all.remove(track);
    if (!writeAll(m_file, all))
        qWarning("the refused package of %s could not be cleared", qUtf8Printable(track));
}

QString refusedPackageText(const PackageRefusal& refusal)
{
    // The track's first three characters are taken one each as batch, class and plan kind; mid
    // gives empty text for a shorter track.
    const QString t = refusal.track;
    return QStringLiteral("批次 %1、科类 %2、计划性质 %3 的投档单数据包 %4 不能导入，已拒收:\r\n%5")
        .arg(t.mid(0, 1), t.mid(1, 1), t.mid(2, 1), refusal.package, refusal.reason);
}

} // namespace zelmar
