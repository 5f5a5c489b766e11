/*
 * Takes in two kinds of request package from universities, plan changes and special deliveries,
 * checks every row against the province plan and the examinees table, and keeps them in request
 * tables that are created on demand in the province database. A plan change is only stored when it
 * arrives: applyPlanChange later adds its changes to the majors and stamps applied_ms. A special
 * delivery is judged in full on arrival. If any row fails, the request is kept under number 0 and
 * the reply lists the errors. Otherwise it gets the university's next number and its examinees are
 * moved to the asking university ahead of the rest of their track. The record functions read both
 * kinds back per university, and GeneratedProvince resolves the university from its held model but
 * checks requests against the plan as currently stored.
 */
#include "province/province_requests.h"

#include "common/column_types.h"
#include "common/database.h"
#include "common/file_names.h"
#include "common/recordset_file.h"
#include "common/zip_archive.h"
#include "province/examinee_generator.h"
#include "province/generated_province.h"
#include "province/office_packages.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <stdexcept>

namespace zelmar::office {

namespace {

// Throws when the folder holds no province database. It creates the request tables before
// returning, so every caller can query them at once.
Database openRequestDb(const QString& folder)
{
    const QString path = provinceDatabasePath(folder);
    if (!QFileInfo::exists(path))
        throw std::runtime_error(qPrintable(QStringLiteral("no province in %1").arg(folder)));
    Database db(path, Database::Mode::Shared);
    ensureRequestSchema(db);
    return db;
}

// The rows of the one recordset member of a request package; false when the package is not
// exactly that member or the member cannot be read.
bool readRequestMember(const QString& package, const QString& member, Recordset* rows)
{
    // Only the named member is unpacked, into a temporary folder beside the package, with the size
    // limit kMaxRequestPackage. The folder is removed when `work` goes out of scope, after the
    // recordset has been read.
    QTemporaryDir work(QFileInfo(package).absolutePath() + QStringLiteral("/.request-XXXXXX"));
    if (!work.isValid() || UnzipArchive(package, work.path(), member, kMaxRequestPackage) != kZipOk)
        return false;
    // A member that unpacks but is not a readable recordset counts as bad data instead of escaping
    // as an exception.
    try {
        *rows = OpenRecordsetFile(resolveEntry(work.path(), member));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// A cell as trimmed text: codes may come as UTF-16LE bytes or as text.
QString cell(const Recordset& rs, qsizetype row, int column)
{
    // A negative column or a null cell gives an empty string, which the callers' checks then treat
    // as missing.
    if (column < 0 || rs.isNull(row, column))
        return QString();
    const QVariant v = rs.value(row, column);
    // Bytes that do not decode as a code give an empty string, not their raw content.
    if (rs.fields()[size_t(column)].type == FieldType::Bytes) {
        QString text;
        return codeTextFromBytes(v.toByteArray(), &text) ? text.trimmed() : QString();
    }
    return v.toString().trimmed();
}

// Appends the index of each name in list order, so callers address the columns as c[0], c[1] and
// so on by position in the list. It returns false at the first missing name.
bool columnsOf(const Recordset& rs, std::initializer_list<const char*> names, std::vector<int>* columns)
{
    for (const char* name : names) {
        const int c = rs.indexOf(QString::fromLatin1(name));
        if (c < 0)
            return false;
        columns->push_back(c);
    }
    return true;
}

// The unit index of the university in the track named by the codes; -1 when it is none.
int unitOf(const ProvinceModel& model, int university, const QString& pcdm, const QString& kldm, const QString& jhxz,
    const QString& tddw)
{
    // Only the given university's units in that track are searched. Stored codes may be padded, so
    // they are trimmed before comparing; the requested tddw comes already trimmed from cell.
    const int track = model.trackIndex(pcdm, kldm, jhxz);
    if (track < 0)
        return -1;
    for (const int u : model.unitsOf(university, track)) {
        if (model.units[size_t(u)].tddw.trimmed() == tddw)
            return u;
    }
    return -1;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Numbering is per university and starts at 1. For example, when numbers 1 and 2 are held the next
// is 3. It runs inside the caller's transaction, before the insert that uses the number.
qint64 nextNumber(Database& db, const QString& table, int university)
{
    return db.scalar(QStringLiteral("SELECT coalesce(max(number), 0) FROM %1 WHERE university = ?").arg(table),
                 { university })
               .toLongLong()
        + 1;
}

// Accepts exactly one character from 1–9 or A–Z; "0", a lowercase letter or longer text fails.
bool isPreferenceDigit(const QString& s)
{
    return s.size() == 1
        && ((s[0] >= QLatin1Char('1') && s[0] <= QLatin1Char('9'))
            || (s[0] >= QLatin1Char('A') && s[0] <= QLatin1Char('Z')));
}

} // namespace

// Every statement is IF NOT EXISTS, so openRequestDb can run this on each open. In plan_changes,
// applied_ms stays NULL until the change is applied. special_delivery_rows.request holds the seq
// of its special_deliveries row.
void ensureRequestSchema(Database& db)
{
    db.execScript(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS plan_changes (university INTEGER NOT NULL, number INTEGER NOT NULL,"
        "  received_ms INTEGER, applied_ms INTEGER, PRIMARY KEY (university, number));"
        "CREATE TABLE IF NOT EXISTS plan_change_rows (university INTEGER NOT NULL, number INTEGER NOT NULL,"
        "  seq INTEGER NOT NULL, pcdm TEXT, kldm TEXT, jhxz TEXT, tddw TEXT, zydh TEXT, zymc TEXT, xznx TEXT,"
        "  xgzxs INTEGER, sfsf TEXT, PRIMARY KEY (university, number, seq));"
        // number 0: a refused request, kept for the record with its errors.
        "CREATE TABLE IF NOT EXISTS special_deliveries (seq INTEGER PRIMARY KEY, university INTEGER NOT NULL,"
        "  number INTEGER NOT NULL, received_ms INTEGER);"
        "CREATE TABLE IF NOT EXISTS special_delivery_rows (request INTEGER NOT NULL, ksh TEXT NOT NULL, xm TEXT,"
        "  cj REAL, pcdm TEXT, kldm TEXT, jhxz TEXT, tddw TEXT, tdzy TEXT, bz TEXT, error TEXT);"
        "CREATE INDEX IF NOT EXISTS special_delivery_ksh ON special_delivery_rows (ksh);"));
}

// The whole package is refused at the first bad row, and nothing is written until every row has
// passed. On success the lines are stored under the university's next number, which is returned in
// *number.
Status acceptPlanChangePackage(
    const ProvinceModel& model, const QString& folder, int university, const QString& package, qint32* number)
{
    Recordset rs;
    if (!readRequestMember(package, QStringLiteral("mj.adtg"), &rs))
        return kRequestBadData;
    std::vector<int> c;
    if (!columnsOf(rs, { "pcdm", "kldm", "jhxz", "tddw", "zydh", "zymc", "xznx", "xgzxs", "sfsf" }, &c))
        return kRequestBadData;
    std::vector<PlanChangeRecord::Line> lines;
    QSet<QString> seen;
    for (qsizetype r = 0; r < rs.rowCount(); ++r) {
        // The text fields take the columns in list order but skip c[7], xgzxs, which is read as a
        // number below; sfsf comes from c[8].
        PlanChangeRecord::Line line { cell(rs, r, c[0]), cell(rs, r, c[1]), cell(rs, r, c[2]), cell(rs, r, c[3]),
            cell(rs, r, c[4]), cell(rs, r, c[5]), cell(rs, r, c[6]), cell(rs, r, c[8]), 0 };
        const int unit = unitOf(model, university, line.pcdm, line.kldm, line.jhxz, line.tddw);
        bool ok = false;
        const double change = rs.value(r, c[7]).toDouble(&ok);
        // The change must be a nonzero whole number within ±99999, so 2.5 or 0 refuses the
        // package. zydh must have one or two characters, zymc at most 64 and xznx at most one.
        if (unit < 0 || !ok || change != std::floor(change) || std::fabs(change) > 99999 || change == 0
            || line.zydh.isEmpty() || line.zydh.size() > 2 || line.zymc.size() > 64 || line.xznx.size() > 1)
            return kRequestBadData;
        line.change = qint64(change);
        // Keying on unit index plus major code refuses a package that names the same major of the
        // same unit twice.
        const QString key = QString::number(unit) + QLatin1Char('/') + line.zydh;
        if (seen.contains(key))
            return kRequestBadData;
        seen.insert(key);
        const MajorDef* held = nullptr;
        // The loop keeps the last major whose trimmed zydh matches. A null `held` means the line
        // asks for a new major.
        for (const MajorDef& m : model.units[size_t(unit)].majors)
            held = m.zydh.trimmed() == line.zydh ? &m : held;
        // An existing major may not drop below zero, so jhzxs 5 with a change of -6 refuses. A new
        // major needs a positive change and a name.
        if (held ? held->jhzxs + line.change < 0 : (line.change < 1 || line.zymc.isEmpty()))
            return kRequestBadData;
        lines.push_back(line);
    }
    // The database is opened only after every check has passed, so a refused package writes
    // nothing.
    Database db = openRequestDb(folder);
    Transaction t(db);
    const qint64 next = nextNumber(db, QStringLiteral("plan_changes"), university);
    db.exec(QStringLiteral("INSERT INTO plan_changes VALUES (?, ?, ?, NULL)"), { university, next, nowMs() });
    // seq counts from 0 in package order, and planChangeRecords reads the lines back in that
    // order.
    Statement insert(db, QStringLiteral("INSERT INTO plan_change_rows VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    int seq = 0;
    for (const PlanChangeRecord::Line& l : lines) {
        const QVariantList values { university, next, seq++, l.pcdm, l.kldm, l.jhxz, l.tddw, l.zydh, l.zymc, l.xznx,
            l.change, l.sfsf };
        for (int i = 0; i < values.size(); ++i)
            insert.bind(i + 1, values[i]);
        insert.exec();
    }
    t.commit();
    *number = qint32(next);
    return kStatusOk;
}

// Returns one code per row, in row order. "1" means the number does not parse or is not in
// examinees. "2" means the name differs from the generated one. "3" means the examinee already has
// a bh, is in an accepted special delivery, or is asked for outside their own track. An empty
// string means the row passed. Refused requests (number 0) do not count as taken.
std::vector<QString> checkSpecialDeliveryRows(
    const ProvinceModel& model, Database& db, const std::vector<SpecialDeliveryAsk>& rows)
{
    std::vector<QString> errors;
    errors.reserve(rows.size());
    Statement held(db, QStringLiteral("SELECT track, bh FROM examinees WHERE ksh = ?"));
    Statement asked(db,
        QStringLiteral("SELECT 1 FROM special_delivery_rows r JOIN special_deliveries d ON d.seq = r.request "
                       "WHERE r.ksh = ? AND d.number > 0 LIMIT 1"));
    for (const SpecialDeliveryAsk& row : rows) {
        int track = -1, serial = 0;
        held.bind(1, row.ksh);
        // held.step only runs when the number parses. The statement is reset in every case so it
        // can be bound again for the next row.
        const bool known = parseExamineeNumber(model, row.ksh, &track, &serial) && held.step();
        // Column 1 is bh; a non-null bh counts as already delivered.
        const bool delivered = known && !held.isNull(1);
        const int examineeTrack = known ? int(held.toInt64(0)) : -1;
        held.reset();
        if (!known) {
            errors.emplace_back(QStringLiteral("1"));
            continue;
        }
        if (generateExamineeName(model, track, serial) != row.xm) {
            errors.emplace_back(QStringLiteral("2"));
            continue;
        }
        asked.bind(1, row.ksh);
        const bool taken = asked.step();
        asked.reset();
        const bool otherTrack = model.trackIndex(row.pcdm, row.kldm, row.jhxz) != examineeTrack;
        errors.emplace_back(delivered || taken || otherTrack ? QStringLiteral("3") : QString());
    }
    return errors;
}

// A missing column, an unknown unit, an empty or overlong ksh, a repeated ksh or an empty package
// refuses the package without any record. Past those checks the request is always recorded, and
// the reply file carries either the error list or the granted number.
Status acceptSpecialDeliveryPackage(
    const ProvinceModel& model, const QString& folder, int university, const QString& package, const QString& replyFile)
{
    Recordset rs;
    if (!readRequestMember(package, QStringLiteral("mp.adtg"), &rs))
        return kRequestBadData;
    std::vector<int> c;
    if (!columnsOf(rs, { "ksh", "xm", "cj", "pcdm", "kldm", "jhxz", "tddw", "tdzy", "bz" }, &c))
        return kRequestBadData;
    std::vector<SpecialDeliveryAsk> rows;
    std::vector<int> units;
    QSet<QString> seen;
    for (qsizetype r = 0; r < rs.rowCount(); ++r) {
        SpecialDeliveryAsk a { cell(rs, r, c[0]), cell(rs, r, c[1]), cell(rs, r, c[3]), cell(rs, r, c[4]),
            cell(rs, r, c[5]), cell(rs, r, c[6]), cell(rs, r, c[7]), cell(rs, r, c[8]),
            rs.isNull(r, c[2]) ? 0.0 : rs.value(r, c[2]).toDouble() };
        const int unit = unitOf(model, university, a.pcdm, a.kldm, a.jhxz, a.tddw);
        // Repeats are detected case-insensitively. The 14-character limit matches the padded ksh
        // field of the error reply.
        if (unit < 0 || a.ksh.isEmpty() || a.ksh.size() > 14 || seen.contains(a.ksh.toUpper()))
            return kRequestBadData;
        seen.insert(a.ksh.toUpper());
        units.push_back(unit);
        rows.push_back(a);
    }
    if (rows.empty())
        return kRequestBadData;
    Database db = openRequestDb(folder);
    Transaction t(db);
    const std::vector<QString> errors = checkSpecialDeliveryRows(model, db, rows);
    const bool refused = std::any_of(errors.begin(), errors.end(), [](const QString& e) { return !e.isEmpty(); });
    // A refused request is stored under number 0 and so uses up no number. An accepted one gets
    // the highest number of its university plus one.
    const qint64 number = refused
        ? 0
        : db.scalar(QStringLiteral("SELECT coalesce(max(number), 0) + 1 FROM special_deliveries WHERE "
                                   "university = ?"),
                { university })
              .toLongLong();
    db.exec(QStringLiteral("INSERT INTO special_deliveries (university, number, received_ms) VALUES (?, ?, ?)"),
        { university, number, nowMs() });
    // seq is INTEGER PRIMARY KEY, so last_insert_rowid is the new request's seq, the key its rows
    // are stored under.
    const qint64 request = db.scalar(QStringLiteral("SELECT last_insert_rowid()")).toLongLong();
    Statement insert(db, QStringLiteral("INSERT INTO special_delivery_rows VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (size_t i = 0; i < rows.size(); ++i) {
        const SpecialDeliveryAsk& a = rows[i];
        const QVariantList values { request, a.ksh, a.xm, a.cj, a.pcdm, a.kldm, a.jhxz, a.tddw, a.tdzy, a.bz,
            errors[i] };
        for (int v = 0; v < values.size(); ++v)
            insert.bind(v + 1, values[v]);
        insert.exec();
    }
    std::vector<RawPackageMember> raw;
    std::vector<PackageMember> members;
    if (refused) {
        // On refusal mpres.dat is a single byte of value 1, and mperr.adtg lists only the failing
        // rows, with ksh padded to 14 characters.
        raw.push_back({ QStringLiteral("mpres.dat"), QByteArray(1, '\x01') });
        Recordset errs({ codeField(QStringLiteral("ksh"), 14), textField(QStringLiteral("error"), 1) });
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!errors[i].isEmpty())
                errs.appendRow({ paddedCode(rows[i].ksh, 14), errors[i] });
        }
        members.push_back({ QStringLiteral("mperr.adtg"), errs });
        members.back().recordset.acceptChanges();
    } else {
        // On acceptance mpres.dat is five bytes: a zero byte, then the number as a little-endian
        // 32-bit value. For example, number 3 gives 00 03 00 00 00.
        QByteArray res(5, '\0');
        qToLittleEndian<qint32>(qint32(number), res.data() + 1);
        raw.push_back({ QStringLiteral("mpres.dat"), res });
        // Its examinees go first in the university's next delivery of their track.
        Statement first(db, QStringLiteral("SELECT coalesce(min(rank), 0) FROM examinees WHERE track = ?"));
        Statement move(
            db, QStringLiteral("UPDATE examinees SET university = ?, tddw = ?, tdzy = ?, rank = ? WHERE ksh = ?"));
        for (size_t i = 0; i < rows.size(); ++i) {
            const UnitDef& unit = model.units[size_t(units[i])];
            first.bind(1, unit.track);
            first.step();
            // The rank is one below the track's lowest. The query runs again for each row and sees
            // the earlier moves, so with a lowest rank of 1 two rows in the same track get 0, then
            // -1. An empty track gives -1.
            const qint64 rank = first.toInt64(0) - 1;
            first.reset();
            // tdzy is kept only when it is a single preference digit; anything else becomes "1".
            const QVariantList values { university, unit.tddw,
                isPreferenceDigit(rows[i].tdzy) ? rows[i].tdzy : QStringLiteral("1"), rank, rows[i].ksh };
            for (int v = 0; v < values.size(); ++v)
                move.bind(v + 1, values[v]);
            move.exec();
        }
    }
    // The reply is written before commit, so an exception from writePackage leaves the commit
    // unreached.
    writePackage(members, replyFile, packageStamp(model), raw);
    t.commit();
    return kStatusOk;
}

// Lists the plan changes of the university with code yxdm, or of all universities when yxdm is
// empty, each with its lines in package order. A university index outside the loaded model is
// skipped. An applied time of 0 means the change is still pending.
std::vector<PlanChangeRecord> planChangeRecords(const QString& folder, const QString& yxdm)
{
    Database db = openRequestDb(folder);
    const ProvinceModel model = loadProvinceModel(db);
    std::vector<PlanChangeRecord> records;
    Statement q(db,
        QStringLiteral("SELECT university, number, received_ms, coalesce(applied_ms, 0) FROM plan_changes "
                       "ORDER BY university, number"));
    Statement lines(db,
        QStringLiteral("SELECT pcdm, kldm, jhxz, tddw, zydh, zymc, xznx, sfsf, xgzxs FROM "
                       "plan_change_rows WHERE university = ? AND number = ? ORDER BY seq"));
    while (q.step()) {
        const int u = int(q.toInt64(0));
        if (u < 0 || u >= int(model.universities.size()))
            continue;
        PlanChangeRecord r { model.universities[size_t(u)].yxdm, q.toInt64(1), q.toInt64(2), q.toInt64(3), {} };
        if (!yxdm.isEmpty() && r.yxdm != yxdm)
            continue;
        lines.bind(1, u);
        lines.bind(2, r.number);
        while (lines.step())
            r.lines.push_back({ lines.text(0), lines.text(1), lines.text(2), lines.text(3), lines.text(4),
                lines.text(5), lines.text(6), lines.text(7), lines.toInt64(8) });
        // Resetting lets the lines statement be bound again for the next record.
        lines.reset();
        records.push_back(std::move(r));
    }
    return records;
}

// Records come ordered by university, then by arrival (seq), refused ones included with number 0.
// delivered counts rows whose examinee now has a bh, and only for accepted requests.
std::vector<SpecialDeliveryRecord> specialDeliveryRecords(const QString& folder, const QString& yxdm)
{
    Database db = openRequestDb(folder);
    const ProvinceModel model = loadProvinceModel(db);
    std::vector<SpecialDeliveryRecord> records;
    Statement q(db,
        QStringLiteral("SELECT seq, university, number, received_ms FROM special_deliveries ORDER BY university, seq"));
    Statement rows(db,
        QStringLiteral("SELECT r.ksh, r.xm, r.pcdm, r.kldm, r.jhxz, r.tddw, r.tdzy, r.bz, r.cj, r.error, "
                       "e.bh IS NOT NULL FROM special_delivery_rows r LEFT JOIN examinees e ON e.ksh = "
                       "r.ksh WHERE r.request = ? ORDER BY r.rowid"));
    while (q.step()) {
        const int u = int(q.toInt64(1));
        if (u < 0 || u >= int(model.universities.size()))
            continue;
        SpecialDeliveryRecord r;
        r.yxdm = model.universities[size_t(u)].yxdm;
        r.number = q.toInt64(2);
        r.receivedMs = q.toInt64(3);
        if (!yxdm.isEmpty() && r.yxdm != yxdm)
            continue;
        rows.bind(1, q.toInt64(0));
        while (rows.step()) {
            r.rows.push_back({ rows.text(0), rows.text(1), rows.text(2), rows.text(3), rows.text(4), rows.text(5),
                rows.text(6), rows.text(7), rows.toDouble(8) });
            r.errors.push_back(rows.text(9));
            if (r.number > 0 && rows.toInt64(10) != 0)
                ++r.delivered;
        }
        rows.reset();
        records.push_back(std::move(r));
    }
    return records;
}

// Throws for an unknown university, an unknown number or a change already applied, so each change
// is applied at most once. Each line is added to its major, or appends a new major when none
// matches, and then applied_ms is stamped, all in one transaction.
void applyPlanChange(const QString& folder, const QString& yxdm, qint64 number)
{
    Database db = openRequestDb(folder);
    const ProvinceModel model = loadProvinceModel(db);
    const int university = model.universityIndex(yxdm);
    if (university < 0)
        throw std::invalid_argument(qPrintable(QStringLiteral("no university %1").arg(yxdm)));
    // An invalid result is taken to mean no such request; coalesce turns a NULL applied_ms into 0,
    // meaning pending.
    const QVariant applied = db.scalar(
        QStringLiteral("SELECT coalesce(applied_ms, 0) FROM plan_changes WHERE university = ? AND number = ?"),
        { university, number });
    if (!applied.isValid())
        throw std::invalid_argument(qPrintable(QStringLiteral("no plan change %1 of %2").arg(number).arg(yxdm)));
    if (applied.toLongLong() != 0)
        throw std::invalid_argument(
            qPrintable(QStringLiteral("plan change %1 of %2 was applied already").arg(number).arg(yxdm)));
    // The records are read through a separate connection before this transaction begins.
    const std::vector<PlanChangeRecord> records = planChangeRecords(folder, yxdm);
    Transaction t(db);
    for (const PlanChangeRecord& record : records) {
        if (record.number != number)
            continue;
        for (const PlanChangeRecord::Line& l : record.lines) {
            // Units are resolved against the current plan, not the plan at receipt. A unit gone
            // since then throws, and the commit below is never reached.
            const int unit = unitOf(model, university, l.pcdm, l.kldm, l.jhxz, l.tddw);
            if (unit < 0)
                throw std::invalid_argument("the plan change names a unit the plan no longer has");
            // The check at receipt used the plan as it was then, so the sum is clamped: jhzxs 3
            // with a change of -5 becomes 0.
            const int changed = db.exec(QStringLiteral("UPDATE majors SET jhzxs = max(0, jhzxs + ?) WHERE unit = ? "
                                                       "AND trim(zydh) = ?"),
                { l.change, unit, l.zydh });
            if (changed == 0) {
                // A new major goes after the existing ones: seq is one past the unit's highest, or
                // 0 when it has none. A negative change is stored as 0, and sfsf becomes "1" only
                // when it is exactly "1".
                const qint64 seq = db.scalar(QStringLiteral("SELECT coalesce(max(seq), -1) + 1 FROM majors WHERE "
                                                            "unit = ?"),
                                         { unit })
                                       .toLongLong();
                db.exec(QStringLiteral("INSERT INTO majors VALUES (?, ?, ?, '', ?, 1, ?, ?, ?, '', '', '')"),
                    { unit, seq, l.zydh, l.zymc, l.xznx, std::max<qint64>(l.change, 0),
                        l.sfsf == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("0") });
            }
        }
    }
    db.exec(QStringLiteral("UPDATE plan_changes SET applied_ms = ? WHERE university = ? AND number = ?"),
        { nowMs(), university, number });
    t.commit();
}

} // namespace zelmar::office

namespace zelmar::office {

// Reads the plan from the database on each call, so requests are checked against plan changes
// already applied, not against m_model.
ProvinceModel GeneratedProvince::currentPlan() const
{
    Database db(provinceDatabasePath(m_folder), Database::Mode::Shared);
    return loadProvinceModel(db);
}

Status GeneratedProvince::acceptPlanChange(const QString& universityCode, const QString& package, qint32* number)
{
    // An unknown university code is refused before any file is opened. Exceptions raised while
    // reading the plan or storing the request become kStatusServerError.
    const int university = m_model.universityIndex(universityCode);
    if (university < 0)
        return kStatusRefused;
    try {
        return acceptPlanChangePackage(currentPlan(), m_folder, university, package, number);
    } catch (const std::exception&) {
        return kStatusServerError;
    }
}

Status GeneratedProvince::acceptSpecialDelivery(
    const QString& universityCode, const QString& package, const QString& replyFile)
{
    const int university = m_model.universityIndex(universityCode);
    if (university < 0)
        return kStatusRefused;
    try {
        return acceptSpecialDeliveryPackage(currentPlan(), m_folder, university, package, replyFile);
    } catch (const std::exception&) {
        return kStatusServerError;
    }
}

} // namespace zelmar::office
