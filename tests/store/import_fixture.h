/*
 * Sets up a university in a temporary folder for the import and library tests. OfficeUniversity
 * generates a province from a fixed seed, copies the two template databases from the program
 * folder into a user folder and opens the admission database. initialise() installs the library
 * package and creates the examinee tables; examineePackage() delivers a track's files and then
 * fetches a package of them. The environment builders give the library, task and import code the
 * same user folder, download folder, share database and pinyin, with MessageLog collecting their
 * messages. PackageEditor unpacks a package into a folder where a test rewrites, patches, adds or
 * removes members; the changes reach an archive only through pack().
 */
#pragma once

// A university initialised from the stand-in office's library package, in a temporary folder:
// what the import and library tests share. The office runs in-process from a generated
// province; its packages are the real ones.

#include "../support/query_rows.h"
#include "common/codes.h"
#include "common/database.h"
#include "common/file_names.h"
#include "common/recordset_file.h"
#include "common/workspace.h"
#include "common/zip_archive.h"
#include "group/member_packages.h"
#include "province/generated_province.h"
#include "province/province_season.h"
#include "rules/score_evaluation.h"
#include "session/session_view.h"
#include "store/examinee_import.h"
#include "sync/library_update.h"
#include "sync/task/office_tasks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <zip.h>

namespace zelmar::testing {

struct MessageLog : SessionView {
    QStringList messages;
    QString stateButton;
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        // Each message is stored as caption|text; the icon is ignored.
        messages << caption + QLatin1Char('|') + text;
    }
    void setStateButton(const QString& text) override { stateButton = text; }
};

struct Track {
    const char* pcdm;
    const char* kldm;
    const char* jhxz;
};
// The last two tracks differ only in the case of their KLDM.
inline const Track kOfficeTracks[4] = { { "1", "1", "1" }, { "1", "5", "1" }, { "2", "A", "1" }, { "2", "a", "1" } };

class OfficeUniversity {
public:
    explicit OfficeUniversity(int examineesPerTrack = 40, bool rankScores = true)
    {
        office::GenerateOptions options;
        // A fixed seed and a single university, so every run generates the same province.
        options.seed = 7;
        options.examineesPerTrack = examineesPerTrack;
        options.universities = 1;
        options.rankScores = rankScores;
        office::generateProvince(path(QStringLiteral("province")), options);
        province = std::make_unique<office::GeneratedProvince>(path(QStringLiteral("province")));
        userDir = path(QStringLiteral("user"));
        downloadDir = userDir + QStringLiteral("/Download");
        QDir().mkpath(downloadDir);
        for (const QString& name : { fileNames::kUnivDb, fileNames::kUnivShareDb }) {
            // QFile::copy fails when the source template is missing from the program folder, and
            // the constructor throws before anything is opened.
            if (!QFile::copy(QDir(programDir()).filePath(name), QDir(userDir).filePath(name)))
                throw std::runtime_error("template database missing: " + name.toStdString());
            // Makes the copy readable and writable by its owner, whatever permissions it took over
            // from the template.
            QFile::setPermissions(QDir(userDir).filePath(name), QFile::ReadOwner | QFile::WriteOwner);
        }
        // The process id plus a per-process counter give every instance its own pinyin, within one
        // test run and across test processes running side by side.
        pinyin = QStringLiteral("importtest%1x%2").arg(QCoreApplication::applicationPid()).arg(++counter());
        univ.open(QDir(userDir).filePath(fileNames::kUnivDb));
    }

    static int& counter()
    {
        // Function-local static: shared by every OfficeUniversity in the process and only ever
        // incremented.
        static int n = 0;
        return n;
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString sharePath() const { return QDir(userDir).filePath(fileNames::kUnivShareDb); }
    // The task thread's session for this university, its data initialised.
    BgTaskSession taskSession() const
    {
        BgTaskSession session;
        session.userDir = userDir;
        session.downloadDir = downloadDir;
        session.provincePinyin = pinyin;
        session.dataInitialised = true;
        return session;
    }

    LibraryEnvironment libraryEnv()
    {
        // env.view points at log, so library messages end up in log.messages.
        LibraryEnvironment env;
        env.univShareDb = sharePath();
        env.provincePinyin = pinyin;
        env.downloadDir = downloadDir;
        env.userName = QStringLiteral("10001");
        env.password = QStringLiteral("demo1234");
        env.view = &log;
        return env;
    }
    TTDDDMEnvironment importEnv()
    {
        // Same folders, share database and pinyin as libraryEnv, plus the callbacks for baseline
        // scoring and library packaging.
        TTDDDMEnvironment env;
        env.userDir = userDir;
        env.downloadDir = downloadDir;
        env.univShareDb = sharePath();
        env.provincePinyin = pinyin;
        env.prompter = &log;
        env.baselineScoring = UpdateImportedBaselines;
        env.codeLibraryPackaging = BuildCodeLibraryPackage;
        return env;
    }

    QString libraryPackage(const QString& name = QStringLiteral("library.zip"))
    {
        const QString file = path(name);
        // Any non-zero status from the province throws instead of returning a path.
        if (province->libraryPackage(QStringLiteral("1001"), file) != 0)
            throw std::runtime_error("no library package");
        return file;
    }

    // First initialisation: the library package, then the examinee tables.
    bool initialise()
    {
        // initialise() succeeds only when InitDMKTable returns kLibraryOk and InitTDDDB then
        // returns false. The result of InitTDDDB is inverted.
        if (InitDMKTable(univ, libraryEnv(), 0, libraryPackage(), true) != kLibraryOk)
            return false;
        TTDDDM dm(univ, importEnv());
        return !dm.InitTDDDB();
    }

    // Delivers every file of a track and returns the package of those after `after`.
    QString examineePackage(const Track& t, int after = 0, int count = -1)
    {
        office::deliverFiles(path(QStringLiteral("province")), QString::fromLatin1(t.pcdm), QString::fromLatin1(t.kldm),
            QString::fromLatin1(t.jhxz), count, QStringLiteral("1001"));
        // The file name is built from the track's code and after, so packages for different tracks
        // or offsets never overwrite one another.
        const QString file
            = path(QStringLiteral("tdd_%1_%2.zip")
                       .arg(TrackFileCode(QString::fromLatin1(t.pcdm) + QLatin1String(t.kldm) + QLatin1String(t.jhxz)))
                       .arg(after));
        const int status = province->examineePackage(QStringLiteral("1001"), QString::fromLatin1(t.pcdm),
            QString::fromLatin1(t.kldm), QString::fromLatin1(t.jhxz), after, file);
        // Returns an empty string when the province reports a non-zero status.
        return status == 0 ? file : QString();
    }

    // Every row of a query as one text per row ("|"-joined), NULL as "<null>".
    QStringList dump(const QString& sql) { return queryRows(univ, sql); }
    // The whole admission database, table by table, for "unchanged" comparisons.
    QStringList dumpAll()
    {
        QStringList all;
        QStringList tables = univ.tableNames();
        // Sorted without regard to case, so the dump does not depend on the order in which tables
        // were created.
        tables.sort(Qt::CaseInsensitive);
        for (const QString& t : tables) {
            all << QStringLiteral("== ") + t;
            // Table names are quoted before they go into the SQL, and rows come out in rowid
            // order.
            all += dump(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(quotedIdentifier(t)));
        }
        return all;
    }

    std::unique_ptr<office::GeneratedProvince> province;
    QString userDir, downloadDir, pinyin;
    Database univ;
    MessageLog log;

private:
    QTemporaryDir m_dir;
};

// A package unpacked, changed and packed again.
class PackageEditor {
public:
    PackageEditor(const QString& package, const QString& folder)
        : m_folder(folder)
    {
        // Removes what an earlier editor left in the folder, so pack() sees only this package's
        // members.
        RemoveDirectoryTree(folder, QFileInfo(folder).absolutePath());
        QDir().mkpath(folder);
        if (UnzipArchive(package, folder, QString(), 0) != kZipOk)
            throw std::runtime_error("cannot unpack");
    }
    Recordset open(const QString& member) const { return OpenRecordsetFile(QDir(m_folder).filePath(member)); }
    void save(const QString& member, Recordset rs) const
    {
        // acceptChanges runs before saving, so every pending change is committed first.
        rs.acceptChanges();
        SaveRecordsetFile(rs, QDir(m_folder).filePath(member));
    }
    // Sets a value in a copy of the member whose field has no width limit, as another office
    // might send it; a code field (bytes) gets the text as UTF-16LE.
    void setCell(const char* member, qsizetype row, const char16_t* field, const QVariant& v) const
    {
        const Recordset original = open(QString::fromLatin1(member));
        std::vector<FieldDef> fields = original.fields();
        const int column = original.indexOf(field);
        // The field list is copied with its width limit removed, and every row is then copied into
        // a new recordset built from that list.
        fields[size_t(column)].maxLength = 0;
        Recordset rs(std::move(fields));
        for (qsizetype r = 0; r < original.rowCount(); ++r)
            rs.appendRow(rowValues(original, r));
        QVariant value = v;
        if (rs.fields()[size_t(column)].type == FieldType::Bytes) {
            const QString text = v.toString();
            // The bytes are text.size() UTF-16 code units at two bytes each.
            value = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        }
        rs.setValue(row, column, value);
        save(QString::fromLatin1(member), rs);
    }
    static QVariantList rowValues(const Recordset& rs, qsizetype row)
    {
        QVariantList values;
        for (int c = 0; c < rs.fieldCount(); ++c)
            values << rs.value(row, c);
        return values;
    }
    void remove(const QString& member) const { QFile::remove(QDir(m_folder).filePath(member)); }
    // Replaces the first occurrence of `from` in the member's bytes: values no recordset would
    // accept (half a UTF-16 character) are written this way.
    void patch(const QString& member, const QByteArray& from, const QByteArray& to) const
    {
        QFile f(QDir(m_folder).filePath(member));
        if (!f.open(QIODevice::ReadWrite))
            throw std::runtime_error("cannot open member");
        QByteArray bytes = f.readAll();
        const qsizetype at = bytes.indexOf(from);
        // Throws when from is absent or when the lengths differ; equal lengths keep the member's
        // size unchanged.
        if (at < 0 || from.size() != to.size())
            throw std::runtime_error("nothing to patch");
        bytes.replace(at, from.size(), to);
        // The whole buffer is written from the start. Sizes are equal, so the file needs no
        // truncation.
        f.seek(0);
        f.write(bytes);
    }
    // Adds a folder entry "name/" to a packed archive (ZipDirectory never writes one).
    static void addFolderEntry(const QString& archive, const char* name)
    {
        int error = 0;
        // Flags 0 open an existing archive; the folder entry is written only when zip_close
        // succeeds.
        zip_t* za = zip_open(QFile::encodeName(archive).constData(), 0, &error);
        if (!za || zip_dir_add(za, name, ZIP_FL_ENC_UTF_8) < 0 || zip_close(za) != 0)
            throw std::runtime_error("cannot add a folder entry");
    }
    void add(const QString& member, const QByteArray& bytes) const
    {
        QFile f(QDir(m_folder).filePath(member));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    QString pack(const QString& archive) const
    {
        // The old archive is deleted, so ZipDirectory builds a new one from the folder alone.
        QFile::remove(archive);
        if (ZipDirectory(archive, m_folder) != 0)
            throw std::runtime_error("cannot pack");
        // Returns what zipArchivePath gives for archive, which callers use as the package path.
        return zipArchivePath(archive);
    }

private:
    QString m_folder;
};

} // namespace zelmar::testing
