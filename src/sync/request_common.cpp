/*
 * Implements the helpers that plan-change and special-delivery requests share: reading the
 * university's delivery units from T_TDDW and finding one by its codes, printing send times,
 * parsing numbers and examinee numbers, and the steps for storing and packing. StoreRequestRow
 * wraps one row's statements in a transaction and turns a constraint failure into RequestError.
 * WriteRequestPackage rebuilds a folder under the upload folder, writes the rows of the package's
 * select into a recordset file there, zips it under a time-stamped name and removes the folder on
 * every way out. CheckOfficeRequestNumber checks the office's number before it is stored.
 */
#include "sync/request_common.h"

#include "common/database.h"
#include "common/file_error.h"
#include "common/file_names.h"
#include "common/recordset_file.h"
#include "common/time_stamp.h"
#include "common/zip_archive.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>

#include <cmath>
#include <limits>

namespace zelmar {

QString DeliveryUnit::text() const
{
    // The unit code is trimmed of its padding blanks, and a single space and the name are added
    // only when a name exists.
    QString line = pcdm + QLatin1Char('/') + kldm + QLatin1Char('/') + jhxz + QLatin1Char('/') + tddw.trimmed();
    if (!name.isEmpty())
        line += QLatin1Char(' ') + name;
    return line;
}

std::vector<DeliveryUnit> UniversityUnits(Database& univ)
{
    std::vector<DeliveryUnit> units;
    // Ordering by rowid keeps the order of the table rather than sorting by code, so lists show
    // units in stored order.
    Statement st(univ, QStringLiteral("SELECT PCDM, KLDM, JHXZ, TDDWDM, TDDWMC FROM T_TDDW ORDER BY rowid"));
    while (st.step())
        units.push_back({ st.text(0), st.text(1), st.text(2), st.text(3), st.text(4) });
    return units;
}

int findUnit(const std::vector<DeliveryUnit>& units, const QString& pcdm, const QString& kldm, const QString& jhxz,
    const QString& tddw)
{
    // Built the same way as DeliveryUnit::trimmedKey, so the caller's tddw may come with or
    // without padding, while pcdm, kldm and jhxz must match exactly; the search is linear and the
    // first match wins.
    const QString key = pcdm + kldm + jhxz + tddw.trimmed();
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i].trimmedKey() == key)
            return int(i);
    }
    return -1;
}

QString sentTimeText(double oleDay)
{
    // Zero and negative day numbers both mean the request has not been sent.
    if (oleDay <= 0)
        return QStringLiteral("尚未提交");
    const QDateTime t = dateTimeFromOleDay(oleDay);
    // The C locale and quoted literals make the text independent of the user's locale: month, day
    // and hour have no leading zeros, and minutes always have two digits.
    return QLocale::c().toString(t, QStringLiteral("yyyy'年'M'月'd'日' h:mm"));
}

std::optional<qint64> parseWholeNumber(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 whole = t.toLongLong(&ok);
    // Plain integer text is tried first so large whole numbers keep their exact value; "12.0"
    // fails here and goes on to the double parse.
    if (ok)
        return whole;
    const double value = QLocale::c().toDouble(t, &ok);
    // Refuses NaN, infinity, fractions such as "12.5" and magnitudes above 1e15, so the cast below
    // is exact: "12.0" gives 12.
    if (!ok || !std::isfinite(value) || value != std::floor(value) || std::fabs(value) > 1e15)
        return std::nullopt;
    return qint64(value);
}

std::optional<qint64> parsePlanChange(const QString& text)
{
    bool ok = false;
    // Unlike parseWholeNumber, only integer text is accepted: "12.0" is refused, and so is 100000.
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < -kPlanChangeLimit || value > kPlanChangeLimit)
        return std::nullopt;
    return value;
}

bool isRequestExamineeNumber(const QString& ksh)
{
    // Only ASCII letters and digits are accepted, so full-width digits and other non-ASCII
    // characters are refused.
    if (ksh.isEmpty() || ksh.size() > 14)
        return false;
    for (QChar c : ksh) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')))
            return false;
    }
    return true;
}

void StoreRequestRow(Database& univ, const QString& refusedText, const std::function<void()>& write)
{
    try {
        // commit is reached only if write returns; a DatabaseError thrown by write skips it.
        Transaction t(univ);
        write();
        t.commit();
    } catch (const DatabaseError& e) {
        // Only constraint failures become the user's text; any other DatabaseError is rethrown
        // unchanged.
        if (e.isConstraint())
            throw RequestError(refusedText);
        throw;
    }
}

QString WriteRequestPackage(Database& univ, const QString& uploadDir, const RequestPackage& package)
{
    const QString folder = QDir(uploadDir).filePath(package.folder);
    // Any folder left over from an earlier run is cleared first, so no stale files get packed.
    RemoveDirectoryTree(folder, uploadDir);
    if (!QDir().mkpath(folder))
        throw FileError(QStringLiteral("不能建立目录 %1").arg(folder));
    // The guard removes the folder on every exit, a thrown FileError or DatabaseError included;
    // the archive sits beside the folder in uploadDir and is kept.
    struct FolderGuard {
        QString path, uploadDir;
        ~FolderGuard() { RemoveDirectoryTree(path, uploadDir); }
    } guard { folder, uploadDir };
    Recordset rs(package.fields);
    Statement st(univ, package.select);
    const int columns = int(package.fields.size());
    while (st.step()) {
        QVariantList values;
        values.reserve(columns);
        for (int c = 0; c < columns; ++c)
            values << st.value(c);
        rs.appendRow(values);
    }
    rs.acceptChanges();
    SaveRecordsetFile(rs, QDir(folder).filePath(package.member));
    const QString archive
        = QDir(uploadDir).filePath(package.folder + QLatin1Char('_') + TimeStampText() + QStringLiteral(".zip"));
    if (ZipDirectory(archive, folder) != kZipOk)
        throw FileError(QStringLiteral("不能写入 %1").arg(zipArchivePath(archive)));
    return zipArchivePath(archive);
}

void CheckOfficeRequestNumber(
    Database& univ, qint64 number, const QString& taken, const QString& invalidText, const QString& takenText)
{
    // Range is checked before the lookup: negative numbers and numbers above the largest qint32
    // are refused.
    if (number < 0 || number > std::numeric_limits<qint32>::max())
        throw RequestError(invalidText.arg(number));
    // Any row returned by `taken` means a request in the history already has this number.
    if (univ.scalar(taken, { double(number) }).isValid())
        throw RequestError(takenText.arg(number));
}

} // namespace zelmar
