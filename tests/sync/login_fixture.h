#pragma once

// A data folder for login tests: the province list from the templates beside the program, and
// user folders whose shared database holds a chosen university state row.

#include "common/database.h"
#include "common/file_names.h"
#include "common/password_field.h"
#include "common/recordset.h"
#include "common/workspace.h"
#include "sync/login/login_session.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>

namespace zelmar::testing {

struct StateRowSpec {
    QString gklqz = QStringLiteral("1");
    std::optional<double> creationTime; // OLE day number, local time
    std::optional<QString> password; // stored with the password-field encoding
    std::optional<QString> rawPasswordField; // stored as it is
    int rows = 1;
    bool folders = true; // Download with its kinds, Upload and Server
};

class LoginData {
public:
    LoginData()
    {
        qputenv("ZELMAR_LOCK_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("locks"))));
        dataDir = m_dir.filePath(QStringLiteral("data")) + QLatin1Char('/');
        QDir().mkpath(dataDir);
        CopyTemplateFile(dataDir, fileNames::kProvinceList);
    }

    QString root() const { return m_dir.path(); }

    LoginValues values(
        const QString& user = QStringLiteral("10001"), const QString& password = QStringLiteral("demo1234")) const
    {
        LoginValues v;
        v.provinceCode = QStringLiteral("11");
        v.provincePinyin = QStringLiteral("beijing");
        v.provinceName = QStringLiteral("北京");
        v.serverAddress = QStringLiteral("127.0.0.1");
        v.serverPort = QStringLiteral("9408");
        v.setUserName(user);
        v.setPassword(password);
        v.dataDir = dataDir;
        return v;
    }

    // A user folder with the template shared database whose state row follows `spec`.
    QString makeUserData(const LoginValues& v, const StateRowSpec& spec) const
    {
        const QString userDir = dataDir + v.provincePinyin + QLatin1Char('/') + v.userName + QLatin1Char('/');
        QDir().mkpath(userDir);
        if (spec.folders) {
            for (const QString& kind : fileNames::kImageFolders)
                QDir().mkpath(userDir + fileNames::kDownloadFolder + QLatin1Char('/') + kind);
            QDir().mkpath(userDir + fileNames::kUploadFolder);
            QDir().mkpath(userDir + fileNames::kServerFolder);
        }
        CopyTemplateFile(userDir, fileNames::kUnivShareDb);
        Database db(userDir + fileNames::kUnivShareDb, Database::Mode::Shared);
        QVariant password;
        if (spec.password)
            password = kvap::encryptPasswordField(*spec.password);
        if (spec.rawPasswordField)
            password = *spec.rawPasswordField;
        db.exec(QStringLiteral("UPDATE T_YXZT SET GKLQZ = ?, creation_time = ?, yhkl = ?"),
            { spec.gklqz, spec.creationTime ? QVariant(*spec.creationTime) : QVariant(), password });
        for (int i = 1; i < spec.rows; ++i)
            db.exec(QStringLiteral("INSERT INTO T_YXZT (GKLQZ) VALUES ('1')"));
        if (spec.rows == 0)
            db.exec(QStringLiteral("DELETE FROM T_YXZT"));
        return userDir;
    }

    // The stored day number of a local time.
    static double dayNumber(const QDateTime& local)
    {
        return dateTimeToOleDate(QDateTime(local.date(), local.time(), Qt::UTC));
    }

    QString dataDir; // ends with "/"

private:
    QTemporaryDir m_dir;
};

} // namespace zelmar::testing
