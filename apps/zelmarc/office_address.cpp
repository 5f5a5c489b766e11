/*
 * Works out the office host, port and password for office commands. A given --office or password
 * is checked and used. Otherwise the host and port come from the data folder's province list row
 * for the user's province, and the password is read from the shared database and decoded.
 * provinceNameOf reads the same list to turn the pinyin into a display name.
 */
#include "office_address.h"

#include "common/database.h"
#include "common/file_names.h"
#include "common/password_field.h"
#include "common/recordset_file.h"
#include "common/shared_database.h"

using namespace zelmar;

namespace zelmarc {

// The office's address and the password: given, or the province list's and the stored one.
QString officeAddress(const UserContext& ctx, const std::optional<QString>& office,
    const std::optional<QString>& password, OfficeAddress* a)
{
    if (office) {
        // Splits at the last colon, so "h:8080" gives host "h" and port 8080. With no colon, or a
        // colon in first place, the port is 0 and `ok` stays false, which fails.
        const qsizetype colon = office->lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        a->port = colon > 0 ? office->mid(colon + 1).toInt(&ok) : 0;
        a->host = office->left(colon);
        if (!ok || a->port <= 0 || a->port > 65535 || a->host.isEmpty())
            return QStringLiteral("bad --office %1 (HOST:PORT)").arg(*office);
    } else {
        try {
            const Recordset rs = OpenRecordsetFile(resolvePath(ctx.dataDir, fileNames::kProvinceList));
            const int py = rs.indexOf(u"SSPY"), addr = rs.indexOf(u"FWQDZ"), port = rs.indexOf(u"FWQDKH");
            // The loop does not stop at a match, so when several rows share the pinyin, the last
            // one's address is used.
            for (qsizetype r = 0; py >= 0 && addr >= 0 && port >= 0 && r < rs.rowCount(); ++r) {
                if (rs.value(r, py).toString().trimmed().compare(ctx.province, Qt::CaseInsensitive) == 0) {
                    a->host = rs.value(r, addr).toString().trimmed();
                    a->port = rs.value(r, port).toString().trimmed().toInt();
                }
            }
        } catch (const std::exception& e) {
            return QStringLiteral("cannot read the province list: %1").arg(QString::fromUtf8(e.what()));
        }
        // A province with no row, or a row with an empty host or non-positive port, needs
        // --office.
        if (a->host.isEmpty() || a->port <= 0)
            return QStringLiteral("province %1 has no office address; give --office HOST:PORT").arg(ctx.province);
    }
    if (password) {
        // A given password longer than 32 characters is refused.
        if (password->size() > 32)
            return QStringLiteral("the password has at most 32 characters");
        a->password = *password;
        return QString();
    }
    QString stored;
    try {
        withUnivShare(ctx.province, ctx.paths.univShareDb, [&](Database& share) {
            // The stored password is taken from the first row of T_YXZT in the shared database.
            stored = share.scalar(QStringLiteral("SELECT yhkl FROM T_YXZT LIMIT 1")).toString();
        });
    } catch (const std::exception& e) {
        return QStringLiteral("cannot read the stored password: %1").arg(QString::fromUtf8(e.what()));
    }
    const std::optional<QString> decoded = kvap::decryptPasswordField(stored);
    // A stored value that does not decode, including a missing one, asks for --password.
    if (!decoded)
        return QStringLiteral("no stored password for %1; give --password").arg(ctx.user);
    a->password = *decoded;
    return QString();
}

QString provinceNameOf(const UserContext& ctx)
{
    try {
        const Recordset rs = OpenRecordsetFile(resolvePath(ctx.dataDir, fileNames::kProvinceList));
        const int py = rs.indexOf(u"SSPY"), name = rs.indexOf(u"SSMC");
        // Unlike officeAddress, this returns at the first matching row.
        for (qsizetype r = 0; py >= 0 && name >= 0 && r < rs.rowCount(); ++r) {
            if (rs.value(r, py).toString().trimmed().compare(ctx.province, Qt::CaseInsensitive) == 0)
                return rs.value(r, name).toString().trimmed();
        }
    } catch (const std::exception&) {
        // The pinyin names the province well enough for a message.
    }
    // Also reached when the list cannot be read or lacks either column.
    return ctx.province;
}

} // namespace zelmarc
