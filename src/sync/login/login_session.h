#pragma once

// The values of a login attempt and what follows from them: the user folder and its
// subfolders, the state of the university's data (ReadGKLQState), the end-of-season archive,
// the offline password check and the stored password. Everything here runs without windows;
// the login window and the command line call it and show its messages.

#include "common/catalogue.h"

#include <QDateTime>
#include <QString>

namespace zelmar {

inline constexpr int kMaxUserNameLength = 16;
inline constexpr int kMaxPasswordLength = 32;
inline constexpr int kSeasonDays = 90;

// Messages of the login shown by more than one caller.
inline const QString kLoginCaption = QStringLiteral("登录系统");
inline const QString kOfflineLoginCaption = QStringLiteral("脱机登录");
inline const QString kEnterUserNameText = QStringLiteral("请输入用户名。");
inline const QString kWrongPasswordText = QStringLiteral("密码输入错误。");
inline const QString kNotAuthenticatedText = QStringLiteral("你现在还未通过远程服务器的身份验证\r\n因此不能脱机登录。");
inline const QString kStateReadErrorText
    = QStringLiteral("启动系统时读取 T_YXZT.DB 出错。请尝试再次运行本系统, \r\n必要时可重新启动计算机。");
inline const QString kStoreUserErrorText = QStringLiteral("更新用户信息出错。");
inline const QString kStateUpdateFailedText = QStringLiteral("院校状态表更新失败。");

// The values a login copies from the dialog; the user name is cut to 16 and the password to
// 32 characters, as the fields allow.
struct LoginValues {
    QString provinceCode;
    QString provincePinyin;
    QString provinceName;
    QString serverAddress;
    QString serverPort; // as typed; portNumber() is 0 when it is not a number
    QString webAddress;
    QString webPort;
    QString userName;
    QString password;
    QString dataDir; // ends with "/"

    void setUserName(const QString& name) { userName = name.left(kMaxUserNameLength); }
    void setPassword(const QString& text) { password = text.left(kMaxPasswordLength); }
    int portNumber() const;

    // DataDir + pinyin + "/" + user + "/" (existing folders found ignoring letter case).
    // Throws std::runtime_error when two folders differ only in letter case.
    QString provinceDir() const;
    QString userDir() const;
    QString serverDir() const;
    QString downloadDir() const;
    QString uploadDir() const;
    QString univDb() const;
    QString univShareDb() const;
};

// The login values of this process: set when a login is tried (the reconnection changes the
// password); the identity check compares against its password.
LoginValues& currentLogin();

// Empty when the name may become a folder name, else the message telling why not: no "/",
// "\\", NUL or control characters, not "." or "..", no drive prefix, at most 16 characters.
QString CheckUserName(const QString& userName);
// The same for the province's pinyin code (a folder and lock name from the province list).
QString CheckProvincePinyin(const QString& pinyin);

// The state of the university's data in the user folder (read under the shared-database lock).
TGKLQState ReadGKLQState(const LoginValues& values);

// End of season: the data of a user folder whose university state row was created at least
// 90 days ago is moved aside under an archive name before an online login starts afresh.
struct SeasonArchive {
    enum Outcome {
        NotDue, // no data, not exactly one state row, no creation time, or less than 90 days
        OfflineOnly, // the user name is itself an archive ("Old..."): only offline login
        Moved, // moved to newDir; log in as newName offline to see the old data
        MoveFailed, // could not be moved (or the target exists): the user must clean up
    };
    Outcome outcome = NotDue;
    QString newName;
    QString newDir; // ends with "/"
    QString message; // what the user is told (empty for NotDue)
};

// The archive name: the first 16 characters of "Old" + yyyymmdd + "_" + user name.
QString ArchiveUserName(const QDate& created, const QString& userName);
// `now` is the local wall-clock time (the stored creation time is local too).
SeasonArchive ArchiveEndedSeason(const LoginValues& values, const QDateTime& now);

// Offline login: the user folders must be complete and the data initialised, and the typed
// password must equal the stored one exactly.
struct OfflineCheck {
    enum Result { Accepted, WrongPassword, NotAuthenticated, ReadError };
    Result result = ReadError;
    TGKLQState state = TGKLQState::gklqError;
    QString message; // empty when accepted
};
OfflineCheck CheckOfflineLogin(const LoginValues& values);

// Stores the login password in T_YXZT.YHKL when the table has exactly one row. False when it
// could not be stored.
[[nodiscard]] bool StoreLoginPassword(const LoginValues& values);

} // namespace zelmar
