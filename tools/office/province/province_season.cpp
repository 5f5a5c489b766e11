/*
 * Builds a province database and then hands out the examinees' files, all through the province
 * database that only generateProvince creates. generateProvince stores the model and places every
 * examinee of each track, best delivery score first, into the first preferred unit with room,
 * recording his rank and placement. deliverFiles later gives placed examinees without a file
 * number (bh) the next numbers of their university, in rank order. pendingFiles counts the placed
 * examinees still unnumbered, and the two setters change the current batch and a track's return
 * limit. Every public function after generation opens the existing database and throws on unknown
 * codes.
 */
#include "province/province_season.h"

#include "common/database.h"
#include "province/examinee_generator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace zelmar::office {

namespace {

// Throws when the folder holds no province, so no call apart from generateProvince ever creates a
// database.
Database openExisting(const QString& folder)
{
    const QString path = provinceDatabasePath(folder);
    if (!QFileInfo::exists(path))
        throw std::runtime_error(qPrintable(QStringLiteral("no province in %1").arg(folder)));
    return Database(path, Database::Mode::Shared);
}

// Resolves the three codes to a track index and throws on an unknown combination, so callers never
// get a negative index.
int trackOf(const ProvinceModel& model, const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    const int t = model.trackIndex(pcdm, kldm, jhxz);
    if (t < 0)
        throw std::invalid_argument(qPrintable(QStringLiteral("no track %1/%2/%3").arg(pcdm, kldm, jhxz)));
    return t;
}

// An empty code means every university and yields -1; a nonempty unknown code throws instead of
// widening the scope.
int universityOf(const ProvinceModel& model, const QString& yxdm)
{
    if (yxdm.isEmpty())
        return -1;
    const int u = model.universityIndex(yxdm);
    if (u < 0)
        throw std::invalid_argument(qPrintable(QStringLiteral("no university %1").arg(yxdm)));
    return u;
}

// One examinee of a track during generation; university -1 with an empty tddw means he was placed
// nowhere, and tdzy is the number of the preference that placed him.
struct Placement {
    int serial = 0;
    double tdcj = 0;
    QString ksh;
    int university = -1;
    QString tddw;
    int tdzy = 0;
};

} // namespace

GenerateSummary generateProvince(const QString& folder, const GenerateOptions& options)
{
    const ProvinceModel model = buildProvinceModel(options);
    if (!QDir().mkpath(folder))
        throw std::runtime_error("cannot create the province folder");
    const QString path = provinceDatabasePath(folder);
    if (QFileInfo::exists(path))
        throw std::runtime_error(qPrintable(QStringLiteral("%1 already holds a province").arg(folder)));
    {
        // The empty file exists before Database opens it; on any later failure the catch removes
        // it, so a retry is not refused as already holding a province.
        QFile empty(path);
        if (!empty.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot create the province database");
    }

    GenerateSummary summary;
    // Relies on the model having at least one account and one university.
    summary.demoAccount = model.accounts.front();
    summary.accounts = model.accounts;
    summary.universityName = model.universities.front().yxmc;
    summary.tracks = int(model.tracks.size());
    try {
        Database db(path, Database::Mode::Shared);
        // The whole generation is one transaction, committed only after every track is stored.
        Transaction transaction(db);
        createProvinceSchema(db);
        storeProvinceModel(db, model);

        // The last column is the file number, left NULL here; deliverFiles treats NULL as not yet
        // delivered.
        Statement insert(db, QStringLiteral("INSERT INTO examinees VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL)"));
        for (int t = 0; t < int(model.tracks.size()); ++t) {
            // The office's delivery: best delivery score first, each examinee to the first of
            // his preferences whose unit still has room (105 % of its plan); a preference at
            // another university that admits him ends the walk.
            std::map<std::pair<int, QString>, int> room;
            for (const UnitDef& unit : model.units) {
                if (unit.track != t)
                    continue;
                int planned = 0;
                for (const MajorDef& major : unit.majors)
                    planned += major.jhzxs;
                // Room is 105 % of the unit's plan rounded up: a plan of 33 gives (3465 + 99) /
                // 100 = 35, a plan of 40 gives exactly 42.
                room[{ unit.university, unit.tddw }] = (planned * 105 + 99) / 100;
            }
            std::vector<Placement> placements;
            std::vector<std::vector<PreferenceEntry>> preferences;
            placements.reserve(size_t(model.examineesPerTrack));
            preferences.reserve(size_t(model.examineesPerTrack));
            for (int serial = 1; serial <= model.examineesPerTrack; ++serial) {
                ExamineeRecord e = generateExamineeOutline(model, t, serial);
                placements.push_back({ serial, e.tdcj, e.ksh, -1, QString(), 0 });
                preferences.push_back(std::move(e.preferences));
            }
            std::vector<int> order(placements.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = int(i);
            // Highest delivery score first, ties by examinee number ascending; the position in
            // this order becomes the stored rank that deliverFiles orders by.
            std::sort(order.begin(), order.end(), [&](int a, int b) {
                const Placement& pa = placements[size_t(a)];
                const Placement& pb = placements[size_t(b)];
                return pa.tdcj != pb.tdcj ? pa.tdcj > pb.tdcj : pa.ksh < pb.ksh;
            });
            for (int rank = 0; rank < int(order.size()); ++rank) {
                Placement& p = placements[size_t(order[size_t(rank)])];
                for (const PreferenceEntry& pref : preferences[size_t(order[size_t(rank)])]) {
                    // A preference outside the province's universities is skipped, unless it
                    // admitted him elsewhere, which leaves him unplaced.
                    if (pref.university < 0) {
                        if (pref.takenElsewhere)
                            break;
                        continue;
                    }
                    // operator[] adds a zero entry for a unit not in this track's map, so such a
                    // preference simply counts as full.
                    int& left = room[{ pref.university, pref.tddw }];
                    if (left > 0) {
                        --left;
                        p.university = pref.university;
                        p.tddw = pref.tddw;
                        p.tdzy = pref.number;
                        ++summary.deliverable;
                        break;
                    }
                }
                insert.bind(1, p.ksh);
                insert.bind(2, t);
                insert.bind(3, p.serial);
                insert.bind(4, p.tdcj);
                insert.bind(5, rank);
                // Unplaced examinees get NULL university, unit and preference digit, so the
                // delivery queries skip them.
                insert.bind(6, p.university >= 0 ? QVariant(p.university) : QVariant());
                insert.bind(7, p.university >= 0 ? QVariant(p.tddw) : QVariant());
                insert.bind(8, p.university >= 0 ? QVariant(preferenceDigit(p.tdzy)) : QVariant());
                insert.exec();
                ++summary.examinees;
            }
        }
        transaction.commit();
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    return summary;
}

std::vector<DeliveryCount> deliverFiles(const QString& folder, const QString& pcdm, const QString& kldm,
    const QString& jhxz, int count, const QString& universityCode)
{
    Database db = openExisting(folder);
    const ProvinceModel model = loadProvinceModel(db);
    const int track = trackOf(model, pcdm, kldm, jhxz);
    const int university = universityOf(model, universityCode);

    std::vector<DeliveryCount> counts;
    for (const UniversityDef& u : model.universities)
        counts.push_back({ u.yxdm, 0, 0 });

    Transaction transaction(db);
    // Holds each university's highest file number of this track so new numbers continue it; a
    // university at 17 gets 18, 19 and so on.
    std::vector<qint64> last(model.universities.size(), 0);
    {
        Statement q(db,
            QStringLiteral("SELECT university, MAX(bh) FROM examinees WHERE track = ? AND bh IS NOT NULL"
                           " GROUP BY university"));
        q.bind(1, track);
        while (q.step()) {
            const qint64 u = q.toInt64(0);
            // Grouped rows whose university index lies outside the model are ignored.
            if (u >= 0 && u < qint64(last.size()))
                last[size_t(u)] = q.toInt64(1);
        }
    }
    QString sql = QStringLiteral("SELECT ksh, university FROM examinees WHERE track = ? AND university IS NOT NULL"
                                 " AND bh IS NULL");
    if (university >= 0)
        sql += QStringLiteral(" AND university = ?");
    // Best-ranked pending files go first, and the bound count caps how many.
    sql += QStringLiteral(" ORDER BY rank LIMIT ?");
    std::vector<std::pair<QString, int>> next;
    {
        Statement q(db, sql);
        int index = 1;
        q.bind(index++, track);
        if (university >= 0)
            q.bind(index++, university);
        q.bind(index, count < 0 ? qint64(-1) : qint64(count));
        while (q.step())
            next.emplace_back(q.text(0), int(q.toInt64(1)));
    }
    Statement update(db, QStringLiteral("UPDATE examinees SET bh = ? WHERE ksh = ?"));
    for (const auto& [ksh, u] : next) {
        // Numbers rise by one per file within each university, following rank order across the
        // selection.
        update.bind(1, ++last[size_t(u)]);
        update.bind(2, ksh);
        update.exec();
        ++counts[size_t(u)].delivered;
    }
    transaction.commit();
    // Every university gets a lastNumber, including those that got nothing now: their previous
    // maximum, or 0.
    for (size_t u = 0; u < counts.size(); ++u)
        counts[u].lastNumber = last[u];
    return counts;
}

qint64 pendingFiles(
    const QString& folder, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& universityCode)
{
    Database db = openExisting(folder);
    const ProvinceModel model = loadProvinceModel(db);
    const int track = trackOf(model, pcdm, kldm, jhxz);
    const int university = universityOf(model, universityCode);
    // With a university only its pending files count; otherwise every placed but undelivered
    // examinee of the track counts.
    if (university >= 0) {
        return db
            .scalar(QStringLiteral("SELECT COUNT(*) FROM examinees WHERE track = ? AND university = ?"
                                   " AND bh IS NULL"),
                { track, university })
            .toLongLong();
    }
    return db
        .scalar(QStringLiteral("SELECT COUNT(*) FROM examinees WHERE track = ? AND university IS NOT NULL"
                               " AND bh IS NULL"),
            { track })
        .toLongLong();
}

void setCurrentBatch(const QString& folder, const QString& pcdm)
{
    Database db = openExisting(folder);
    const ProvinceModel model = loadProvinceModel(db);
    // The trimmed code only has to match the batch of some track; the trimmed form is also what
    // gets stored.
    const bool known = std::any_of(
        model.tracks.begin(), model.tracks.end(), [&](const TrackDef& t) { return t.pcdm == pcdm.trimmed(); });
    if (!known)
        throw std::invalid_argument(qPrintable(QStringLiteral("no batch %1").arg(pcdm)));
    // Only an existing current_batch row changes; without one the statement alters nothing.
    db.exec(QStringLiteral("UPDATE province_info SET value = ? WHERE key = 'current_batch'"), { pcdm.trimmed() });
}

void setReturnLimit(
    const QString& folder, const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& limit)
{
    // Checked before the database opens: exactly one character, a digit or an uppercase letter, so
    // a lowercase letter is refused.
    if (limit.size() != 1 || !(limit[0].isDigit() || (limit[0] >= QLatin1Char('A') && limit[0] <= QLatin1Char('Z'))))
        throw std::invalid_argument("the return limit is one character 0-9 or A-Z");
    Database db = openExisting(folder);
    const ProvinceModel model = loadProvinceModel(db);
    const int track = trackOf(model, pcdm, kldm, jhxz);
    // The limit is stored on the track row whose seq equals the resolved track index.
    db.exec(QStringLiteral("UPDATE tracks SET return_limit = ? WHERE seq = ?"), { limit, track });
}

} // namespace zelmar::office
