/*
 * Keeps, per track, the name of the package sent to the office and a copy of its t_lqjg rows in
 * two tables keyed by PCDM, KLDM and JHXZ. recordUploadIntent replaces a track's intent;
 * findUploadIntent, uploadIntents and sentReturnsSelect read it; officeHoldsIntent compares its
 * rows with the office's results; dropUploadIntent removes both parts. The package-file helpers
 * keep one result package per track in a folder.
 */
#include "sync/upload_intent.h"

#include "common/codes.h"
#include "common/database.h"
#include "common/recordset.h"
#include "common/recordset_binding.h"
#include "common/time_stamp.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

namespace zelmar {

namespace {

const QString kIntentTable = QStringLiteral("upload_intent");
const QString kIntentRowsTable = QStringLiteral("upload_intent_rows");
// The three track codes are bound as ?1..?3, in the order trackValues supplies them.
const QString kTrackWhere = QStringLiteral("PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3");

QVariantList trackValues(const TrackKey& t)
{
    return QVariantList { t.pcdm, t.kldm, t.jhxz };
}

} // namespace

void ensureUploadIntentTables(Database& univ)
{
    // Returns early only when both tables exist; otherwise both statements run with IF NOT EXISTS,
    // so a database holding just one of them gets the other.
    if (univ.hasTable(kIntentTable) && univ.hasTable(kIntentRowsTable))
        return;
    Transaction tx(univ);
    // The track codes compare as the track tables' codes do; the examinee number as T_TDD's,
    // so that the join on it keeps T_TDD's index.
    univ.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS upload_intent ("
                             "PCDM BINARY TEXT(2) NOT NULL, KLDM BINARY TEXT(2) NOT NULL, "
                             "JHXZ BINARY TEXT(2) NOT NULL, package TEXT NOT NULL, prepared DATETIME REAL, "
                             "PRIMARY KEY (PCDM, KLDM, JHXZ))"));
    univ.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS upload_intent_rows ("
                             "PCDM BINARY TEXT(2) NOT NULL, KLDM BINARY TEXT(2) NOT NULL, "
                             "JHXZ BINARY TEXT(2) NOT NULL, ksh TEXT(14) COLLATE NOCASE NOT NULL, "
                             "lqzy TEXT(2), tdyy TEXT(2), tdyybz TEXT(254) COLLATE NOCASE, kshg TEXT(1), "
                             "lqfs TEXT(2), PRIMARY KEY (PCDM, KLDM, JHXZ, ksh))"));
    tx.commit();
}

void recordUploadIntent(Database& univ, const TrackKey& track, const QString& package)
{
    ensureUploadIntentTables(univ);
    // The old rows go first: the rows table's key includes ksh, so inserting over an earlier
    // intent would collide, and rows of examinees no longer in t_lqjg would linger.
    dropUploadIntent(univ, track);
    // Copies every t_lqjg row with the track codes in front, in rowid order, the order
    // officeHoldsIntent reads them back.
    univ.exec(QStringLiteral("INSERT INTO upload_intent_rows (PCDM, KLDM, JHXZ, ksh, lqzy, tdyy, tdyybz, kshg, lqfs) "
                             "SELECT ?1, ?2, ?3, ksh, lqzy, tdyy, tdyybz, kshg, lqfs FROM t_lqjg ORDER BY rowid"),
        trackValues(track));
    // prepared holds the current time as an OLE day number, matching the DATETIME REAL column.
    univ.exec(
        QStringLiteral("INSERT INTO upload_intent (PCDM, KLDM, JHXZ, package, prepared) VALUES (?1, ?2, ?3, ?4, ?5)"),
        { track.pcdm, track.kldm, track.jhxz, package, oleDayFromDateTime(QDateTime::currentDateTime()) });
}

std::optional<UploadIntent> findUploadIntent(Database& univ, const TrackKey& track)
{
    if (!univ.hasTable(kIntentTable))
        return std::nullopt;
    const QVariant package
        = univ.scalar(QStringLiteral("SELECT package FROM upload_intent WHERE ") + kTrackWhere, trackValues(track));
    // No row gives an invalid variant and a NULL package a null one; both mean the track has no
    // intent.
    if (!package.isValid() || package.isNull())
        return std::nullopt;
    return UploadIntent { track, package.toString() };
}

std::vector<UploadIntent> uploadIntents(Database& univ)
{
    std::vector<UploadIntent> out;
    if (!univ.hasTable(kIntentTable))
        return out;
    Statement st(univ, QStringLiteral("SELECT PCDM, KLDM, JHXZ, package FROM upload_intent ORDER BY PCDM, KLDM, JHXZ"));
    while (st.step())
        out.push_back({ { st.text(0), st.text(1), st.text(2) }, st.text(3) });
    return out;
}

void dropUploadIntent(Database& univ, const TrackKey& track)
{
    if (!univ.hasTable(kIntentTable))
        return;
    Transaction tx(univ);
    // The rows and the header row are deleted under one Transaction.
    univ.exec(QStringLiteral("DELETE FROM upload_intent_rows WHERE ") + kTrackWhere, trackValues(track));
    univ.exec(QStringLiteral("DELETE FROM upload_intent WHERE ") + kTrackWhere, trackValues(track));
    tx.commit();
}

QString sentReturnsSelect(Database& univ, const TrackKey& track)
{
    // A return is a row with no major and a non-empty reason; NULLs count as empty.
    const QString returns = QStringLiteral("coalesce(lqzy, '') = '' AND coalesce(tdyy, '') <> ''");
    // With an intent its rows are what was sent; without one t_lqjg's rows are taken as the
    // upload.
    if (findUploadIntent(univ, track))
        return QStringLiteral("SELECT ksh FROM upload_intent_rows WHERE ") + kTrackWhere + QStringLiteral(" AND ")
            + returns;
    return QStringLiteral("SELECT ksh FROM t_lqjg WHERE ") + returns;
}

bool officeHoldsIntent(Database& univ, const TrackKey& track, const Recordset& officeResults, QString* why)
{
    const auto refuse = [&](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    // Columns are found by name, so their order in the office's file does not matter; any of the
    // three missing refuses.
    const int kshColumn = officeResults.indexOf(u"KSH");
    const int majorColumn = officeResults.indexOf(u"LQZY");
    const int reasonColumn = officeResults.indexOf(u"TDYYDM");
    if (kshColumn < 0 || majorColumn < 0 || reasonColumn < 0)
        return refuse(QStringLiteral("X.adtg 缺少字段 KSH、LQZY 或 TDYYDM"));
    // Examinee number (letter case ignored, as T_TDD compares it) -> major, reason.
    std::map<QString, std::pair<QString, QString>> office;
    // Keys are trimmed and upper-cased to compare case-insensitively; a repeated examinee number
    // keeps its last row.
    for (qsizetype r = 0; r < officeResults.rowCount(); ++r)
        office[recordsetValueText(officeResults, r, kshColumn).trimmed().toUpper()]
            = { recordsetValueText(officeResults, r, majorColumn).trimmed(),
                  recordsetValueText(officeResults, r, reasonColumn).trimmed() };
    if (office.empty())
        return refuse(QStringLiteral("招办没有本科类的投档考生"));
    Statement st(univ,
        QStringLiteral("SELECT ksh, coalesce(lqzy, ''), coalesce(tdyy, '') FROM upload_intent_rows WHERE ")
            + kTrackWhere + QStringLiteral(" ORDER BY rowid"));
    st.bindText(1, track.pcdm);
    st.bindText(2, track.kldm);
    st.bindText(3, track.jhxz);
    bool decided = false;
    while (st.step()) {
        const QString ksh = st.text(0).trimmed();
        const QString major = st.text(1).trimmed(), reason = st.text(2).trimmed();
        // At least one row must carry a major or a reason, otherwise the intent is refused after
        // the loop.
        decided = decided || !major.isEmpty() || !reason.isEmpty();
        const auto it = office.find(ksh.toUpper());
        // Example: an intent row with no major and reason 01 that the office lacks passes as an
        // accepted return; the same row with major 03 refuses.
        if (it == office.end()) {
            if (!major.isEmpty())
                return refuse(QStringLiteral("考生 %1 不在招办的投档考生中").arg(ksh));
            continue; // a return the office accepted, or left off its roster
        }
        // Trimmed texts must match exactly, so an empty major or reason here must be empty at the
        // office too.
        if (it->second.first != major || it->second.second != reason)
            return refuse(QStringLiteral("考生 %1 在招办为 %2/%3，发送的是 %4/%5")
                              .arg(ksh, it->second.first, it->second.second, major, reason));
    }
    if (!decided)
        return refuse(QStringLiteral("发送的录取结果中没有已确定的考生"));
    return true;
}

QString resultPackagePattern(const TrackKey& track)
{
    // Example: a file code AB gives lqjg_ab_*.zip; the whole pattern is lower-cased.
    return (QStringLiteral("lqjg_") + TrackFileCode(track.text()) + QStringLiteral("_*.zip")).toLower();
}

void removeOtherResultPackages(const QString& uploadDir, const TrackKey& track, const QString& keep)
{
    const QDir dir(uploadDir);
    // An empty keep leaves kept empty, which no absolute path equals, so every matching package is
    // removed.
    const QString kept = keep.isEmpty() ? QString() : QFileInfo(keep).absoluteFilePath();
    // Matching is case-sensitive against the lower-case pattern, so only lower-case names are
    // touched.
    for (const QString& name : dir.entryList({ resultPackagePattern(track) }, QDir::Files | QDir::CaseSensitive)) {
        const QString path = dir.absoluteFilePath(name);
        if (path != kept)
            QFile::remove(path);
    }
}

} // namespace zelmar
