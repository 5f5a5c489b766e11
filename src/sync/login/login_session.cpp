/*
 * Derives the user's folders and database paths from the login values, reads the state row of the
 * university's shared database, and builds on that row the state check, the end-of-season archive,
 * the offline password check and the password store. Every read of the row goes through
 * readStateRow, which runs inside withUnivShare under the province's lock and counts up to two
 * rows, so each caller can insist on exactly one. The path getters may throw, and the public
 * checks catch what they throw, turning it into an error state or a logged warning.
 */
#include "sync/login/login_session.h"

#include "common/database.h"
#include "common/file_names.h"
#include "common/password_field.h"
#include "common/recordset.h"
#include "common/shared_database.h"
#include "common/states.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace zelmar {

namespace {

QString withSlash(const QString& dir)
{
    // "data" becomes "data/" while "data/" stays as it is, so the folder getters can append names
    // directly.
    return dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
}

bool folderExists(const QString& dir, const QString& name)
{
    // An empty result means no entry of that name was found; a file of that name also counts as no
    // folder.
    const QString path = resolveEntry(dir, name);
    return !path.isEmpty() && QFileInfo(path).isDir();
}

// The local wall-clock time as the database's day number (the stored times are local).
double localDayNumber(const QDateTime& now)
{
    const QDateTime local = now.toLocalTime();
    // The wall-clock date and time are relabelled as UTC, so they reach the day number unchanged
    // and match the locally stored creation times.
    return dateTimeToOleDate(QDateTime(local.date(), local.time(), Qt::UTC));
}

// rows counts at most two; the other fields hold the first row read.
struct StateRow {
    int rows = 0;
    QString gklqz;
    QVariant creationTime;
    QVariant password;
};

// The state row of the shared database, read under its lock. Throws on failure.
StateRow readStateRow(const LoginValues& values, const QString& shareDb)
{
    StateRow row;
    withUnivShare(values.provincePinyin, shareDb, [&row](Database& db) {
        // LIMIT 2 is enough to tell one row from several without reading the whole table.
        Statement st(db, QStringLiteral("SELECT GKLQZ, creation_time, yhkl FROM T_YXZT LIMIT 2"));
        while (st.step()) {
            // A second row only raises the count to 2 and leaves the first row's fields in place.
            if (++row.rows > 1)
                break;
            // A null flag becomes empty text, which never matches the on flag.
            row.gklqz = st.isNull(0) ? QString() : st.text(0);
            row.creationTime = st.value(1);
            row.password = st.value(2);
        }
    });
    return row;
}

} // namespace

int LoginValues::portNumber() const
{
    bool ok = false;
    // Surrounding blanks are ignored: " 8080 " gives 8080, while "80a" or an empty field gives 0.
    const int port = serverPort.trimmed().toInt(&ok);
    return ok ? port : 0;
}

QString LoginValues::provinceDir() const
{
    // Each getter builds on the one above it, so a letter-case clash in a parent folder makes
    // every deeper getter throw.
    return withSlash(resolvePath(dataDir, provincePinyin));
}

QString LoginValues::userDir() const
{
    return withSlash(resolvePath(provinceDir(), userName));
}

QString LoginValues::serverDir() const
{
    return withSlash(resolvePath(userDir(), fileNames::kServerFolder));
}

QString LoginValues::downloadDir() const
{
    return withSlash(resolvePath(userDir(), fileNames::kDownloadFolder));
}

QString LoginValues::uploadDir() const
{
    return withSlash(resolvePath(userDir(), fileNames::kUploadFolder));
}

QString LoginValues::univDb() const
{
    // The database paths carry no trailing slash, unlike the folder getters.
    return resolvePath(userDir(), fileNames::kUnivDb);
}

QString LoginValues::univShareDb() const
{
    return resolvePath(userDir(), fileNames::kUnivShareDb);
}

LoginValues& currentLogin()
{
    // A single instance per process, built on the first call and shared through the returned
    // reference.
    static LoginValues values;
    return values;
}

QString CheckUserName(const QString& userName)
{
    // The length is checked apart from isSafeEntryName, so a 17-character name fails even when
    // every character is allowed.
    if (userName.size() > kMaxUserNameLength || !isSafeEntryName(userName))
        return QStringLiteral("用户名“%1”不能用作文件夹名：用户名不能是“.”或“..”，不能含有“/"
                              "”、“\\”、“:”开头的盘符或控制字符，最多 16 个字符。")
            .arg(userName);
    return {};
}

QString CheckProvincePinyin(const QString& pinyin)
{
    if (!isSafeEntryName(pinyin))
        return QStringLiteral("省份列表中该省份的拼音代码“%1”不能用作文件夹名，请检查省份列表。").arg(pinyin);
    return {};
}

TGKLQState ReadGKLQState(const LoginValues& values)
{
    try {
        // No shared database in the user folder means the data was never initialised, which reads
        // as off rather than as an error.
        const QString share = resolveEntry(values.userDir(), fileNames::kUnivShareDb);
        if (share.isEmpty())
            return TGKLQState::gklqOff;
        const StateRow row = readStateRow(values, share);
        // On needs exactly one row and a trimmed flag equal to the on value; zero or two rows read
        // as off.
        return row.rows == 1 && is(row.gklqz.trimmed(), Flag::On) ? TGKLQState::gklqOn : TGKLQState::gklqOff;
    } catch (const std::exception& e) {
        qWarning("reading T_YXZT failed: %s", e.what());
        return TGKLQState::gklqError;
    }
}

QString ArchiveUserName(const QDate& created, const QString& userName)
{
    // "Old", eight date digits and "_" already take 12 of the 16 characters, so only the first 4
    // of the user name remain: "abcdefg" ends in "_abcd", and "abcdx" and "abcdy" collide.
    return (QStringLiteral("Old") + created.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('_') + userName)
        .left(kMaxUserNameLength);
}

SeasonArchive ArchiveEndedSeason(const LoginValues& values, const QDateTime& now)
{
    SeasonArchive result;
    QString userDir, share;
    StateRow row;
    try {
        userDir = values.userDir();
        share = resolveEntry(userDir, fileNames::kUnivShareDb);
        // No shared database means nothing to archive, so the result stays NotDue.
        if (share.isEmpty())
            return result;
        row = readStateRow(values, share);
    } catch (const std::exception& e) {
        // The state is read again right after the connection and reported then.
        qWarning("season check skipped: %s", e.what());
        return result;
    }
    bool ok = false;
    const double created = row.creationTime.toDouble(&ok);
    // A row count other than one, or a missing, null, non-numeric or infinite creation time,
    // leaves the season NotDue.
    if (row.rows != 1 || !ok || row.creationTime.isNull() || !std::isfinite(created))
        return result;
    // Due once the difference reaches 90 days; at 89.9 days nothing happens.
    if (localDayNumber(now) - created < kSeasonDays)
        return result;

    const QString& name = values.provinceName;
    // A name that is already an archive is never archived again; its folder stays and only offline
    // login is allowed.
    if (values.userName.startsWith(QLatin1String("Old"), Qt::CaseInsensitive)) {
        result.outcome = SeasonArchive::OfflineOnly;
        result.message = QStringLiteral("您在") + name + QStringLiteral("的招生工作已结束")
            + QStringLiteral("，所以只能脱机登录。");
        return result;
    }
    result.newName = ArchiveUserName(oleDateToDateTime(created).date(), values.userName);
    const QString provinceDir = values.provinceDir();
    result.newDir = provinceDir + result.newName + QLatin1Char('/');
    bool moved = false;
    try {
        // Never onto an existing folder (rename would replace an empty one, and two users
        // can map to one cut name): the data stays where it is and the user decides.
        if (resolveEntry(provinceDir, result.newName).isEmpty())
            moved = QDir().rename(QDir::cleanPath(userDir), provinceDir + result.newName);
    } catch (const std::exception& e) {
        qWarning("archive target: %s", e.what());
    }
    // A failed rename, an existing target or an exception while resolving it all end here with the
    // data left where it is.
    if (!moved) {
        result.outcome = SeasonArchive::MoveFailed;
        result.message = QStringLiteral("您在") + name + QStringLiteral("的招生工作")
            + QStringLiteral("已超过 90 日，系统认为招生已结束。请您自行备份并删除 ") + userDir
            + QStringLiteral(" 目录下的数据，之后方可使用") + values.userName
            + QStringLiteral("这个用户名重新开始招生。");
        return result;
    }
    result.outcome = SeasonArchive::Moved;
    result.message = QStringLiteral("您先前在") + name + QStringLiteral("的招生工作")
        + QStringLiteral("数据已被转存到 ") + result.newDir + QStringLiteral(" 目录下，您以后可以使用 ")
        + result.newName + QStringLiteral(" 这个用户名脱机登录查看这些旧数据，密码和以前相同。");
    return result;
}

OfflineCheck CheckOfflineLogin(const LoginValues& values)
{
    OfflineCheck check;
    try {
        const QString userDir = values.userDir();
        // All three subfolders must exist before the image folders inside Download are checked;
        // any missing one makes the folder incomplete.
        bool complete = folderExists(userDir, fileNames::kServerFolder)
            && folderExists(userDir, fileNames::kUploadFolder) && folderExists(userDir, fileNames::kDownloadFolder);
        if (complete) {
            const QString download = values.downloadDir();
            for (const QString& kind : fileNames::kImageFolders)
                complete = complete && folderExists(download, kind);
        }
        // An incomplete folder is treated like uninitialised data, so the user is told they are
        // not authenticated rather than shown a read error.
        check.state = complete ? ReadGKLQState(values) : TGKLQState::gklqOff;
    } catch (const std::exception& e) {
        qWarning("offline login: %s", e.what());
        check.state = TGKLQState::gklqError;
    }
    switch (check.state) {
    case TGKLQState::gklqOff:
        check.result = OfflineCheck::NotAuthenticated;
        check.message = kNotAuthenticatedText;
        return check;
    case TGKLQState::gklqError:
        check.result = OfflineCheck::ReadError;
        check.message = kStateReadErrorText;
        return check;
    case TGKLQState::gklqOn:
        break;
    }
    bool equal = false;
    try {
        // The row is read a second time for the stored password; an exception or a row count other
        // than one leaves equal false, giving WrongPassword.
        const StateRow row = readStateRow(values, values.univShareDb());
        if (row.rows == 1 && !row.password.isNull()) {
            // A field that cannot be decoded never passes, not even for an empty password.
            const std::optional<QString> stored = kvap::decryptPasswordField(row.password.toString());
            equal = stored.has_value() && *stored == values.password;
        }
    } catch (const std::exception& e) {
        qWarning("offline login: %s", e.what());
    }
    check.result = equal ? OfflineCheck::Accepted : OfflineCheck::WrongPassword;
    if (!equal)
        check.message = kWrongPasswordText;
    return check;
}

bool StoreLoginPassword(const LoginValues& values)
{
    const QString field = kvap::encryptPasswordField(values.password);
    // An empty encrypted field is taken as failure and nothing is written.
    if (field.isEmpty())
        return false;
    try {
        withUnivShare(values.provincePinyin, values.univShareDb(), [&field](Database& db) {
            // The count and the update share one transaction under the lock, so no other writer
            // can add or remove a row between them.
            Transaction tx(db);
            if (db.scalar(QStringLiteral("SELECT count(*) FROM T_YXZT")).toInt() == 1)
                db.exec(QStringLiteral("UPDATE T_YXZT SET yhkl = ?"), { field });
            tx.commit();
        });
        return true;
    } catch (const std::exception& e) {
        // Any exception from the lock, the transaction or the statements is logged and reported as
        // false.
        qWarning("storing the password failed: %s", e.what());
        return false;
    }
}

} // namespace zelmar
