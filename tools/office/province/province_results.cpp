/*
 * Runs the province office's side of the admission-results cycle for each university track: it
 * takes in result packages, audits them, publishes rosters and writes the packages a university
 * fetches back. A track's state is never stored; officeTrackState derives it from the examinees,
 * result_rounds and rosters tables. Uploads are taken only while the state is Reading, rosters are
 * published only from Reading and written out only once Finished. An accepted upload becomes a new
 * round in result_rounds and overwrites each named examinee's row in results, clearing its audit.
 * auditResults then sets verdicts, returns and moves for pending rounds, and publishRosters closes
 * the remaining open files as admitted or returned.
 */
#include "province/province_results.h"

#include "common/column_types.h"
#include "common/database.h"
#include "common/file_names.h"
#include "common/recordset_file.h"
#include "common/states.h"
#include "common/zip_archive.h"
#include "province/generated_province.h"
#include "province/office_packages.h"
#include "province/province_mail.h"
#include "province/random_source.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace zelmar::office {

namespace {

// Cap on the unpacked size of each member of a result package, passed to UnzipArchive.
constexpr qint64 kMaxResultMember = qint64(32) * 1024 * 1024;
// Longest remark in UTF-16 units; it matches the 254-wide BZ text field of the packages written
// below.
constexpr qsizetype kMaxRemarkUnits = 254;

// The office's track states are the workstation's (they travel in "UnivState.dat"), held here
// as the state's digit as a number.
constexpr int kNotStarted = stateNumber(TrackState::NotStarted);
constexpr int kReading = stateNumber(TrackState::Reading);
constexpr int kAuditing = stateNumber(TrackState::Auditing);
constexpr int kFinished = stateNumber(TrackState::Finished);

// An empty or null result reads as 0 stray rows, since QVariant::toInt gives 0 for it.
int strayRows(Database& db)
{
    return db.scalar(QStringLiteral("SELECT value FROM office_settings WHERE name = 'stray_rows'")).toInt();
}

// The examinee number of the n-th stray row: letters no generated number has, so it names
// an examinee no university holds.
QString strayNumber(int n)
{
    // Zero-padded to 12 digits, so n = 7 gives "ZZ000000000007", 14 characters, the width of the
    // KSH field it is written into.
    return QStringLiteral("ZZ%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Refuses a folder without a province database instead of creating one. Every open re-runs
// ensureSeasonSchema, so the season tables exist before any query here.
Database openProvinceDb(const QString& folder)
{
    const QString path = provinceDatabasePath(folder);
    if (!QFileInfo::exists(path))
        throw std::runtime_error(qPrintable(QStringLiteral("no province in %1").arg(folder)));
    Database db(path, Database::Mode::Shared);
    ensureSeasonSchema(db);
    return db;
}

// Packs the recordsets (their changes accepted) and the raw members into `file`.
void writeMembers(const ProvinceModel& model, const std::vector<std::pair<QString, Recordset>>& recordsets,
    const std::vector<RawPackageMember>& raw, const QString& file)
{
    // Changes are accepted on the members handed to writePackage; the recordsets passed in are
    // const and stay as they were.
    std::vector<PackageMember> members;
    for (const auto& [name, recordset] : recordsets) {
        members.push_back({ name, recordset });
        members.back().recordset.acceptChanges();
    }
    writePackage(members, file, packageStamp(model), raw);
}

// The text of a recordset value: codes in bytes fields are UTF-16LE, fixed-width text comes
// padded; both are trimmed. False for a bytes value that is no text.
bool valueText(const Recordset& rs, qsizetype row, int column, QString* out)
{
    // A missing column or a null value counts as empty text and is not an error.
    if (column < 0 || rs.isNull(row, column)) {
        out->clear();
        return true;
    }
    const QVariant v = rs.value(row, column);
    // Only a bytes field can fail: codeTextFromBytes must decode it. checkDecisions refuses the
    // whole package on that failure.
    if (rs.fields()[size_t(column)].type == FieldType::Bytes) {
        if (!codeTextFromBytes(v.toByteArray(), out))
            return false;
    } else {
        *out = v.toString();
    }
    *out = out->trimmed();
    return true;
}

// True when the text has at most `maxUnits` UTF-16 units and no C0 control code or DEL. With a
// limit of 2, "01" passes and "001" does not.
bool isCleanValue(const QString& s, qsizetype maxUnits)
{
    if (s.size() > maxUnits)
        return false;
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

// Accepts 1 to 14 letters or digits. QChar::isDigit takes any Unicode decimal digit, while the
// letter test is plain ASCII.
bool isExamineeNumber(const QString& ksh)
{
    if (ksh.isEmpty() || ksh.size() > 14)
        return false;
    for (QChar c : ksh)
        if (!(c.isDigit() || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))))
            return false;
    return true;
}

// Reads a one-character code in base 36 after trimming, so "3" is 3, "A" is 10 and "Z" is 35.
// Empty or unreadable text gives 0, which later tests treat as no preference or no limit.
int base36(const QString& digit)
{
    bool ok = false;
    const int v = digit.trimmed().toInt(&ok, 36);
    return ok ? v : 0;
}

// A 64-bit hash of the upper-cased text, built by xor-ing in each UTF-16 unit and then
// multiplying. The same number in any letter case gives the same key, and so the same audit draw.
quint64 textKey(const QString& text)
{
    quint64 h = 1469598103934665603ull;
    for (QChar c : text.toUpper()) {
        h ^= c.unicode();
        h *= 1099511628211ull;
    }
    return h;
}

// Fills `why` only when the caller asked for a reason, and hands back the status so a check can
// end with `return refuse(...)`.
Status refuse(QString* why, Status status, const QString& text)
{
    if (why)
        *why = text;
    return status;
}

// The highest bh among the track's delivered examinees, or 0 when none is delivered. A NULL bh
// marks an examinee not yet delivered.
qint64 maxDelivered(Database& db, int university, int track)
{
    const QVariant v = db.scalar(
        QStringLiteral("SELECT MAX(bh) FROM examinees WHERE university = ? AND track = ? AND bh IS NOT NULL"),
        { university, track });
    return v.isNull() ? 0 : v.toLongLong();
}

// 0 when no package has arrived yet, so the first stored round is 1.
int latestRound(Database& db, int university, int track)
{
    return db
        .scalar(QStringLiteral("SELECT COALESCE(MAX(round), 0) FROM result_rounds WHERE university = ? AND track = ?"),
            { university, track })
        .toInt();
}

// A negative scope track means every track, and an empty yxdm every university. `university` must
// be a valid index into model.universities; it is not checked here.
bool inScope(const ProvinceModel& model, const SeasonScope& scope, int university, int track)
{
    if (scope.track >= 0 && scope.track != track)
        return false;
    return scope.yxdm.isEmpty() || model.universities[size_t(university)].yxdm == scope.yxdm;
}

// Remarks for an objected return, picked by the row's draw. This table and the next both hold
// three entries.
const char* const kReturnRefusedRemarks[] = {
    "该考生服从专业调剂，退档理由不充分。",
    "该考生成绩达到所报专业录取要求，不应退档。",
    "退档理由与考生档案不符，请核实。",
};
const char* const kMajorRefusedRemarks[] = {
    "该考生未填报所录专业且不服从专业调剂。",
    "该考生体检结论不符合所录专业要求。",
    "所录专业与考生选考科目要求不符，请调整。",
};

} // namespace

// Every statement is CREATE ... IF NOT EXISTS, so running this on each open leaves existing tables
// and rows as they are.
void ensureSeasonSchema(Database& db)
{
    db.execScript(QStringLiteral(
        // One row per result package received: when, how many rows, the rank-score parameters
        // that came with it, and when it was audited (NULL: pending) with how many objections.
        "CREATE TABLE IF NOT EXISTS result_rounds (university INTEGER NOT NULL, track INTEGER NOT NULL,"
        "  round INTEGER NOT NULL, received_ms INTEGER, rows INTEGER, rank_score_order INTEGER, zyjbzt INTEGER,"
        "  audited_ms INTEGER, objections INTEGER, PRIMARY KEY (university, track, round));"
        // The office's record per examinee: the latest decision received (round), its audit
        // (shjg NULL pending, "0" accepted, "1" return refused, "2" major refused; shbz the
        // remark), whether it was ever objected to, the delivery unit of record when a move was
        // accepted (NULL: where the examinee was delivered), the outcome (NULL still with the
        // university, "R" returned, "A" admitted on the roster) and the decision last accepted,
        // which a later audit accepts again unchanged.
        "CREATE TABLE IF NOT EXISTS results (ksh TEXT PRIMARY KEY, university INTEGER NOT NULL,"
        "  track INTEGER NOT NULL, round INTEGER, lqzy TEXT, tdyy TEXT, tdyybz TEXT, kshg TEXT, lqfs TEXT,"
        "  tddw TEXT, shjg TEXT, shbz TEXT, objected INTEGER NOT NULL DEFAULT 0, outcome TEXT, accepted TEXT);"
        "CREATE INDEX IF NOT EXISTS results_track ON results (university, track, round);"
        "CREATE TABLE IF NOT EXISTS rosters (university INTEGER NOT NULL, track INTEGER NOT NULL,"
        "  published_ms INTEGER, last_bh INTEGER, admitted INTEGER, returned INTEGER,"
        "  PRIMARY KEY (university, track));"
        // The office's own settings by name (stray_rows: see setStrayResultRows).
        "CREATE TABLE IF NOT EXISTS office_settings (name TEXT PRIMARY KEY, value INTEGER);"));
}

// The count is checked before the database is opened. INSERT OR REPLACE keeps a single stray_rows
// row, whatever was set before.
void setStrayResultRows(const QString& folder, int count)
{
    if (count < 0 || count > kMaxStrayRows)
        throw std::invalid_argument("the stray rows are a count from 0 to 1000");
    Database db = openProvinceDb(folder);
    db.exec(QStringLiteral("INSERT OR REPLACE INTO office_settings (name, value) VALUES ('stray_rows', ?)"), { count });
}

int strayResultRows(const QString& folder)
{
    Database db = openProvinceDb(folder);
    return strayRows(db);
}

// The order of the tests decides the state. Nothing delivered means NotStarted. A roster whose
// last_bh reaches the highest delivered bh means Finished, so a roster at bh 40 finishes the track
// until a delivery with bh 41 reopens it. Any unaudited round then means Auditing, and otherwise
// the track is Reading.
int officeTrackState(Database& db, int university, int track)
{
    const qint64 last = maxDelivered(db, university, track);
    if (last <= 0)
        return kNotStarted;
    const QVariant rosterBh = db.scalar(
        QStringLiteral("SELECT last_bh FROM rosters WHERE university = ? AND track = ?"), { university, track });
    // The roster row may be absent, which gives an invalid or null value; only a stored last_bh
    // can finish the track.
    if (rosterBh.isValid() && !rosterBh.isNull() && rosterBh.toLongLong() >= last)
        return kFinished;
    const int pending = db.scalar(QStringLiteral("SELECT COUNT(*) FROM result_rounds WHERE university = ? AND track = ?"
                                                 " AND audited_ms IS NULL"),
                              { university, track })
                            .toInt();
    return pending > 0 ? kAuditing : kReading;
}

// Any number other than the four states comes back as its digits.
QString officeStateName(int state)
{
    switch (state) {
    case kNotStarted:
        return QStringLiteral("未开始");
    case kReading:
        return QStringLiteral("阅档中");
    case kAuditing:
        return QStringLiteral("审核中");
    case kFinished:
        return QStringLiteral("录取结束");
    }
    return QString::number(state);
}

// The size is checked before the database is opened. Only a track in the Reading state accepts a
// package, so a second upload waits until the pending round is audited.
Status resultUploadAllowed(const ProvinceModel&, const QString& folder, int university, int track, qint64 size)
{
    if (size <= 0 || size > kMaxResultPackage)
        return kUploadBadData;
    Database db = openProvinceDb(folder);
    return officeTrackState(db, university, track) == kReading ? kStatusOk : kUploadWrongState;
}

namespace {

// What the office knows of a university's track when its results arrive: the units and
// majors with their planned numbers, the files it delivered (with the unit of record and the
// preference), the return reasons, the admissions of earlier rosters and the return limit.
struct OfficeTrackView {
    // One delivered file: its stored examinee number, the unit of record, the preference as a
    // base-36 number, and whether it is still open (no outcome yet).
    struct FileOfRecord {
        QString ksh, tddw;
        int tdzy = 0;
        bool open = true;
    };
    // A unit or major outside the plan reads as 0 planned through QHash::value.
    QHash<QString, QHash<QString, int>> plan; // unit -> major -> planned number
    QSet<QString> reasons;
    QHash<QString, FileOfRecord> files; // by upper-cased examinee number
    // Counts of outcome 'A' rows per unit and major; checkDecisions starts from them, so an
    // earlier roster's admissions use up plan places.
    QHash<QString, int> admittedBefore; // "unit/major" -> on an earlier roster of the track
    // The track's return limit as a base-36 number; 0 or 1 turns off the early-return test.
    int limit = 0;
};

// One row of "r.adtg".
struct ResultDecision {
    // Trimmed values of the six columns; d.ksh is replaced with the spelling the office stored.
    QString ksh, lqzy, tdyy, tdyybz, kshg, lqfs;
};

// "ret_param.dat": the rank-score order and how grade differences apply, two non-negative
// little-endian 32-bit numbers.
Status readResultParams(const QString& workPath, QVariant* rankScoreOrder, QVariant* zyjbzt, QString* why)
{
    // A missing or unreadable member gives no bytes, and is refused by the size test below.
    QFile f(resolveEntry(workPath, QStringLiteral("ret_param.dat")));
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    if (bytes.size() != 8)
        return refuse(why, kUploadBadData, QStringLiteral("ret_param.dat holds %1 bytes, not 8").arg(bytes.size()));
    // Assembles 4 bytes at `at` in little-endian order. The bytes 03 00 00 00 give 3, and FF FF FF
    // FF gives -1 after the qint32 cast, which the next test refuses.
    const auto le32 = [&](int at) {
        return qint32(quint32(uchar(bytes[at])) | quint32(uchar(bytes[at + 1])) << 8
            | quint32(uchar(bytes[at + 2])) << 16 | quint32(uchar(bytes[at + 3])) << 24);
    };
    if (le32(0) < 0 || le32(4) < 0)
        return refuse(why, kUploadBadData, QStringLiteral("ret_param.dat holds a negative value"));
    *rankScoreOrder = le32(0);
    *zyjbzt = le32(4);
    return kStatusOk;
}

OfficeTrackView readOfficeTrack(const ProvinceModel& model, Database& db, int university, int track)
{
    OfficeTrackView view;
    // The plan covers only the units the model gives this university on this track.
    for (int u : model.unitsOf(university, track))
        for (const MajorDef& m : model.units[size_t(u)].majors)
            view.plan[model.units[size_t(u)].tddw][m.zydh] = m.jhzxs;
    // The known return reasons are the first column of the TD_TDYYDM code table, trimmed.
    for (const CodeTable& t : provinceCodeTables(model))
        if (t.name == QLatin1String("TD_TDYYDM"))
            for (const QVariantList& row : t.rows)
                view.reasons << row.value(0).toString().trimmed();
    {
        // A move accepted by an audit stored its new unit in results.tddw, so COALESCE makes that
        // the unit of record. A file without a results row, or with a null outcome, stays open.
        Statement q(db,
            QStringLiteral("SELECT e.ksh, COALESCE(r.tddw, e.tddw), e.tdzy, r.outcome FROM examinees e"
                           " LEFT JOIN results r ON r.ksh = e.ksh"
                           " WHERE e.university = ? AND e.track = ? AND e.bh IS NOT NULL"));
        q.bind(1, university);
        q.bind(2, track);
        while (q.step())
            view.files.insert(q.text(0).toUpper(), { q.text(0), q.text(1), base36(q.text(2)), q.isNull(3) });
    }
    {
        // The join with examinees gives the unit of record for each admitted row, grouped as
        // "unit/major".
        Statement q(db,
            QStringLiteral("SELECT COALESCE(r.tddw, e.tddw), r.lqzy, COUNT(*) FROM results r JOIN examinees e"
                           " ON e.ksh = r.ksh WHERE r.university = ? AND r.track = ? AND r.outcome = 'A'"
                           " GROUP BY 1, 2"));
        q.bind(1, university);
        q.bind(2, track);
        while (q.step())
            view.admittedBefore[q.text(0) + QLatin1Char('/') + q.text(1)] = int(q.toInt64(2));
    }
    // return_limit is read as text and decoded in base 36, like tdzy.
    view.limit
        = base36(db.scalar(QStringLiteral("SELECT return_limit FROM tracks WHERE seq = ?"), { track }).toString());
    return view;
}

// Checks every row of "r.adtg" against what the office knows and the plan; the decisions in
// file order when all hold.
Status checkDecisions(const Recordset& rs, const int (&columns)[6], const OfficeTrackView& view,
    std::vector<ResultDecision>& decisions, QString* why)
{
    // The first failing row refuses the whole package, so a partial list never reaches
    // storeDecisions.
    decisions.reserve(size_t(rs.rowCount()));
    QSet<QString> seen;
    QHash<QString, int> admitted = view.admittedBefore;
    QString earlyReturn;
    // Checks per row, in this order: readable values, a valid examinee number, an open file of
    // this track, no repeat, clean value lengths, kshg, and admission and return not both set. An
    // admission is then checked against the plan, a return against the known reasons.
    for (qsizetype row = 0; row < rs.rowCount(); ++row) {
        QString v[6];
        for (int i = 0; i < 6; ++i)
            if (!valueText(rs, row, columns[i], &v[i]))
                return refuse(why, kUploadBadData, QStringLiteral("row %1: a code is no text").arg(row + 1));
        ResultDecision d { v[0], v[1], v[2], v[3], v[4], v[5] };
        const QString where = QStringLiteral("row %1 (%2): ").arg(row + 1).arg(d.ksh);
        if (!isExamineeNumber(d.ksh))
            return refuse(why, kUploadBadData, where + QStringLiteral("not an examinee number"));
        const QString key = d.ksh.toUpper();
        // The lookup is by upper-cased number, so "ab12" in the package finds the file stored as
        // "AB12".
        const auto file = view.files.constFind(key);
        if (file == view.files.constEnd() || !file->open)
            return refuse(why, kUploadBadData, where + QStringLiteral("no file of the university's track"));
        if (seen.contains(key))
            return refuse(why, kUploadBadData, where + QStringLiteral("given twice"));
        seen.insert(key);
        // Later steps store the office's spelling of the number, matching the examinees table.
        d.ksh = file->ksh;
        if (!isCleanValue(d.tdyybz, kMaxRemarkUnits) || !isCleanValue(d.lqfs, 2) || !isCleanValue(d.lqzy, 2)
            || !isCleanValue(d.tdyy, 2))
            return refuse(why, kUploadBadData, where + QStringLiteral("a value is too long or holds control codes"));
        if (!d.kshg.isEmpty() && d.kshg != QLatin1String("T"))
            return refuse(why, kUploadBadData, where + QStringLiteral("kshg is neither empty nor \"T\""));
        if (!d.lqzy.isEmpty() && !d.tdyy.isEmpty())
            return refuse(why, kUploadBadData, where + QStringLiteral("admitted and returned at once"));
        if (!d.lqzy.isEmpty()) {
            // With kshg "T" the decision moves the examinee, and tdyybz holds the target unit.
            // Otherwise the admission counts against the unit of record.
            const QString unit = d.kshg.isEmpty() ? file->tddw : d.tdyybz;
            const auto units = view.plan.constFind(unit);
            if (units == view.plan.constEnd() || !units->contains(d.lqzy))
                return refuse(why, kUploadBadData,
                    where + QStringLiteral("no major %1 in the delivery unit %2").arg(d.lqzy, unit));
            ++admitted[unit + QLatin1Char('/') + d.lqzy];
        } else if (!d.kshg.isEmpty()) {
            return refuse(why, kUploadBadData, where + QStringLiteral("moved without a major"));
        }
        if (!d.tdyy.isEmpty()) {
            if (!view.reasons.contains(d.tdyy))
                return refuse(why, kUploadBadData, where + QStringLiteral("unknown return reason %1").arg(d.tdyy));
            // Only the first early return is remembered, and it is reported after all rows pass.
            // With limit "3" (3), a return of an examinee whose preference is 2 is early; a
            // preference of 0 is never early.
            if (view.limit > 1 && file->tdzy > 0 && file->tdzy < view.limit && earlyReturn.isEmpty())
                earlyReturn = where;
        }
        decisions.push_back(std::move(d));
    }
    // Totals are checked after every row is read. Example: unit 001 major 01 with 5 places, 3
    // admitted on an earlier roster and 3 in this package gives 6 > 5, refused with
    // kUploadOverPlan.
    for (auto it = admitted.constBegin(); it != admitted.constEnd(); ++it) {
        const QString unit = it.key().section(QLatin1Char('/'), 0, 0), major = it.key().section(QLatin1Char('/'), 1);
        const int planned = view.plan.value(unit).value(major);
        if (it.value() > planned)
            return refuse(why, kUploadOverPlan,
                QStringLiteral("%1 examinees admitted to %2, %3 planned").arg(it.value()).arg(it.key()).arg(planned));
    }
    // An over-plan error is reported before an early return when both occur.
    if (!earlyReturn.isEmpty())
        return refuse(why, kUploadReturnTooEarly, earlyReturn + QStringLiteral("returned before the return limit"));
    return kStatusOk;
}

// The round and its decisions, in one transaction, while the track is still being read.
Status storeDecisions(Database& db, int university, int track, const std::vector<ResultDecision>& decisions,
    const QVariant& rankScoreOrder, const QVariant& zyjbzt, QString* why)
{
    // The state is tested again inside the transaction. The check in resultUploadAllowed came
    // earlier, and another upload may have stored a round since, leaving the track Auditing.
    Transaction transaction(db);
    if (officeTrackState(db, university, track) != kReading)
        return refuse(why, kUploadWrongState, QStringLiteral("the track is not being read"));
    const int round = latestRound(db, university, track) + 1;
    db.exec(QStringLiteral("INSERT INTO result_rounds (university, track, round, received_ms, rows, rank_score_order,"
                           " zyjbzt) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        { university, track, round, QDateTime::currentMSecsSinceEpoch(), qint64(decisions.size()), rankScoreOrder,
            zyjbzt });
    // The upsert replaces the decision and clears shjg and shbz, so the examinee awaits the new
    // round's audit. objected, outcome, tddw and accepted carry over. Examinees missing from this
    // package keep their older round and are not part of this round's audit.
    Statement store(db,
        QStringLiteral("INSERT INTO results (ksh, university, track, round, lqzy, tdyy, tdyybz, kshg, lqfs)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (ksh) DO UPDATE SET round = excluded.round,"
                       " lqzy = excluded.lqzy, tdyy = excluded.tdyy, tdyybz = excluded.tdyybz,"
                       " kshg = excluded.kshg, lqfs = excluded.lqfs, shjg = NULL, shbz = NULL"));
    for (const ResultDecision& d : decisions) {
        store.bind(1, d.ksh);
        store.bind(2, university);
        store.bind(3, track);
        store.bind(4, round);
        store.bind(5, d.lqzy);
        store.bind(6, d.tdyy);
        store.bind(7, d.tdyybz);
        store.bind(8, d.kshg);
        store.bind(9, d.lqfs);
        store.exec();
    }
    transaction.commit();
    return kStatusOk;
}

} // namespace

Status acceptResultPackage(
    const ProvinceModel& model, const QString& folder, int university, int track, const QString& package, QString* why)
{
    // The members: "r.adtg", and "ret_param.dat" when the university works in rank-score mode.
    const std::optional<QList<ZipMemberInfo>> listing = listArchive(package);
    if (!listing)
        return refuse(why, kUploadBadData, QStringLiteral("the package is no ZIP archive"));
    // The parameter member is found with a case-insensitive name match; without it, both parameter
    // values stay null in result_rounds.
    bool hasParams = false;
    for (const ZipMemberInfo& m : *listing)
        hasParams = hasParams || m.name.compare(QLatin1String("ret_param.dat"), Qt::CaseInsensitive) == 0;
    // The work folder sits beside the package, and QTemporaryDir removes it when this function
    // returns.
    QTemporaryDir work(QFileInfo(package).absolutePath() + QStringLiteral("/.results-XXXXXX"));
    if (!work.isValid())
        return refuse(why, kStatusServerError, QStringLiteral("no work folder"));
    const QString expected = hasParams ? QStringLiteral("r.adtg;ret_param.dat") : QStringLiteral("r.adtg");
    // Only the listed members are unpacked, each no larger than kMaxResultMember.
    if (const int zip = UnzipArchive(package, work.path(), expected, kMaxResultMember); zip != kZipOk)
        return refuse(why, kUploadBadData, QStringLiteral("unpacking: %1").arg(zipResultText(zip)));

    QVariant rankScoreOrder, zyjbzt;
    if (hasParams) {
        if (const Status s = readResultParams(work.path(), &rankScoreOrder, &zyjbzt, why); s != kStatusOk)
            return s;
    }

    Recordset rs;
    try {
        rs = OpenRecordsetFile(resolveEntry(work.path(), QStringLiteral("r.adtg")));
    } catch (const std::exception& e) {
        return refuse(why, kUploadBadData, QStringLiteral("r.adtg: %1").arg(QString::fromUtf8(e.what())));
    }
    // All six columns must exist, even if a column is empty in every row.
    const char* const names[] = { "ksh", "lqzy", "tdyy", "tdyybz", "kshg", "lqfs" };
    int columns[6];
    for (int i = 0; i < 6; ++i) {
        columns[i] = rs.indexOf(QString::fromLatin1(names[i]));
        if (columns[i] < 0)
            return refuse(why, kUploadBadData, QStringLiteral("r.adtg lacks the column %1").arg(names[i]));
    }
    // A package without rows would still count as a round, so it is refused here.
    if (rs.rowCount() == 0)
        return refuse(why, kUploadBadData, QStringLiteral("r.adtg holds no examinee"));

    // The database is opened only after the package passes every check that needs no province
    // data.
    Database db = openProvinceDb(folder);
    const OfficeTrackView view = readOfficeTrack(model, db, university, track);
    std::vector<ResultDecision> decisions;
    if (const Status s = checkDecisions(rs, columns, view, decisions, why); s != kStatusOk)
        return s;
    return storeDecisions(db, university, track, decisions, rankScoreOrder, zyjbzt, why);
}

// Lists each delivered examinee of the track not returned, with the latest decision and an LQZT
// flag that is on once the examinee is on a roster. The state's digit travels in the first byte of
// UnivState.dat; the other three bytes are zero.
Status writeRemoteResults(
    const ProvinceModel& model, const QString& folder, int university, int track, const QString& file)
{
    Database db = openProvinceDb(folder);
    const int state = officeTrackState(db, university, track);
    if (state == kNotStarted)
        return kStatusNothingNew;
    // LQZY and TDYYDM are written as 2-wide codes through paddedCode, KSH as 14-wide text.
    Recordset x({ textField(QStringLiteral("KSH"), 14), codeField(QStringLiteral("LQZY"), 2),
        codeField(QStringLiteral("TDYYDM"), 2), textField(QStringLiteral("BZ"), 254),
        textField(QStringLiteral("LQZT"), 1) });
    Statement q(db,
        QStringLiteral("SELECT e.ksh, r.lqzy, r.tdyy, r.tdyybz, r.kshg, r.outcome FROM examinees e"
                       " LEFT JOIN results r ON r.ksh = e.ksh WHERE e.university = ? AND e.track = ?"
                       " AND e.bh IS NOT NULL AND (r.outcome IS NULL OR r.outcome <> 'R') ORDER BY e.ksh"));
    q.bind(1, university);
    q.bind(2, track);
    while (q.step()) {
        const QString lqzy = q.text(1), tdyy = q.text(2);
        // The remark travels with a return; a move's new unit is the office's record already.
        const QString bz = tdyy.isEmpty() ? QString() : q.text(3);
        x.appendRow({ q.text(0), paddedCode(lqzy, 2), paddedCode(tdyy, 2), bz,
            text(q.text(5) == QLatin1String("A") ? Flag::On : Flag::Off) });
    }
    QByteArray stateBytes(4, '\0');
    stateBytes[0] = char(state);
    writeMembers(model, { { QStringLiteral("X.adtg"), x } }, { { QStringLiteral("UnivState.dat"), stateBytes } }, file);
    return kStatusOk;
}

// Uses only the latest round. kAuditNotYet when no round exists or it is unaudited,
// kStatusNothingNew when its audit raised no objection. Otherwise T.adtg lists every examinee of
// that round, accepted ones too, with the verdict and the unit of record.
Status writeAuditOpinions(
    const ProvinceModel& model, const QString& folder, int university, int track, const QString& file)
{
    Database db = openProvinceDb(folder);
    const int round = latestRound(db, university, track);
    if (round == 0)
        return kAuditNotYet;
    Statement r(db,
        QStringLiteral("SELECT audited_ms, objections FROM result_rounds WHERE university = ? AND track = ?"
                       " AND round = ?"));
    r.bind(1, university);
    r.bind(2, track);
    r.bind(3, round);
    // isNull(0) is a null audited_ms, which means the round is still pending.
    if (!r.step() || r.isNull(0))
        return kAuditNotYet;
    if (r.toInt64(1) == 0)
        return kStatusNothingNew;
    Recordset t({ textField(QStringLiteral("KSH"), 14), textField(QStringLiteral("SHJG"), 1),
        textField(QStringLiteral("BZ"), 254), codeField(QStringLiteral("TDDW"), 3) });
    Statement q(db,
        QStringLiteral("SELECT r.ksh, r.shjg, r.shbz, COALESCE(r.tddw, e.tddw) FROM results r JOIN examinees e"
                       " ON e.ksh = r.ksh WHERE r.university = ? AND r.track = ? AND r.round = ? ORDER BY r.ksh"));
    q.bind(1, university);
    q.bind(2, track);
    q.bind(3, round);
    // Ends up holding the unit of the last row in ksh order, which the stray rows reuse.
    QString unit;
    while (q.step()) {
        t.appendRow({ q.text(0), q.text(1), q.text(2), paddedCode(q.text(3), 3) });
        unit = q.text(3);
    }
    // Stray rows carry verdict "1" and a number no university holds, and go after the real rows.
    for (int n = 0, strays = strayRows(db); n < strays; ++n)
        t.appendRow({ strayNumber(n), QStringLiteral("1"), QStringLiteral("stray"), paddedCode(unit, 3) });
    writeMembers(model, { { QStringLiteral("T.adtg"), t } }, {}, file);
    return kStatusOk;
}

// Written only once the track is Finished. L.adtg holds every admitted examinee of the track, from
// every roster, each with a 2-wide major code.
Status writeRoster(const ProvinceModel& model, const QString& folder, int university, int track, const QString& file)
{
    Database db = openProvinceDb(folder);
    if (officeTrackState(db, university, track) != kFinished)
        return kStatusNothingNew;
    Recordset l({ textField(QStringLiteral("KSH"), 14), codeField(QStringLiteral("ZYDH"), 2) });
    Statement q(db,
        QStringLiteral(
            "SELECT ksh, lqzy FROM results WHERE university = ? AND track = ? AND outcome = 'A' ORDER BY ksh"));
    q.bind(1, university);
    q.bind(2, track);
    // The stray rows take the major of the last admitted row, and "01" when the track admitted
    // nobody.
    QString major = QStringLiteral("01");
    while (q.step()) {
        l.appendRow({ q.text(0), paddedCode(q.text(1), 2) });
        major = q.text(1);
    }
    for (int n = 0, strays = strayRows(db); n < strays; ++n)
        l.appendRow({ strayNumber(n), paddedCode(major, 2) });
    writeMembers(model, { { QStringLiteral("L.adtg"), l } }, {}, file);
    return kStatusOk;
}

std::vector<AuditOutcome> auditResults(
    const QString& folder, const SeasonScope& scope, double sharePercent, qint64 nowMs, qint64 olderThanMs)
{
    // The test is written negated so that NaN is refused as well.
    if (!(sharePercent >= 0 && sharePercent <= 100))
        throw std::invalid_argument("the share of objections is a percentage from 0 to 100");
    Database db = openProvinceDb(folder);
    const ProvinceModel model = loadProvinceModel(db);
    std::vector<AuditOutcome> outcomes;

    // All rounds are audited in one transaction, mails included; an exception before commit keeps
    // every change out.
    Transaction transaction(db);
    struct Pending {
        int university, track, round;
    };
    std::vector<Pending> pending;
    {
        Statement q(db,
            QStringLiteral("SELECT university, track, round FROM result_rounds WHERE audited_ms IS NULL"
                           " AND received_ms <= ? ORDER BY university, track, round"));
        // A round is due once it was received at or before nowMs - olderThanMs; with no delay,
        // anything received up to nowMs is due.
        q.bind(1, olderThanMs > 0 ? nowMs - olderThanMs : nowMs);
        while (q.step()) {
            const Pending p { int(q.toInt64(0)), int(q.toInt64(1)), int(q.toInt64(2)) };
            // Rounds of a university index the model no longer has are skipped, not audited.
            if (p.university >= 0 && p.university < int(model.universities.size())
                && inScope(model, scope, p.university, p.track))
                pending.push_back(p);
        }
    }
    for (const Pending& p : pending) {
        struct Row {
            QString ksh, lqzy, tdyy, kshg, tdyybz;
            bool objectedBefore, acceptedBefore;
            quint64 draw;
            // The decision as one string used to compare against the one last accepted. lqzy "01"
            // with nothing else gives "01|||".
            QString decision() const
            {
                return lqzy + QLatin1Char('|') + tdyy + QLatin1Char('|') + kshg + QLatin1Char('|') + tdyybz;
            }
        };
        std::vector<Row> rows;
        // Only rows still on this round and without an outcome are audited; an examinee who
        // uploaded again since belongs to the later round.
        Statement q(db,
            QStringLiteral("SELECT ksh, lqzy, tdyy, kshg, tdyybz, objected, accepted FROM results WHERE"
                           " university = ? AND track = ? AND round = ? AND outcome IS NULL"));
        q.bind(1, p.university);
        q.bind(2, p.track);
        q.bind(3, p.round);
        while (q.step()) {
            const QString ksh = q.text(0);
            Row row { ksh, q.text(1), q.text(2), q.text(3), q.text(4), q.toInt64(5) != 0, false,
                RandomSource::mix(model.seed, { 0xA0D17ull, textKey(ksh) }) };
            row.acceptedBefore = !q.isNull(6) && q.text(6) == row.decision();
            rows.push_back(std::move(row));
        }
        // The decisions open to an objection (new or changed ones of examinees never objected
        // to), in the order the seed draws them.
        std::vector<size_t> eligible;
        // An examinee objected to once is never eligible again, and neither is a decision that
        // repeats the one last accepted. Rows with neither admission nor return are never eligible
        // either.
        for (size_t i = 0; i < rows.size(); ++i)
            if (!rows[i].objectedBefore && !rows[i].acceptedBefore
                && (!rows[i].lqzy.isEmpty() || !rows[i].tdyy.isEmpty()))
                eligible.push_back(i);
        // Ties in the draw are broken by examinee number, so the order is total.
        std::sort(eligible.begin(), eligible.end(), [&](size_t a, size_t b) {
            return rows[a].draw != rows[b].draw ? rows[a].draw < rows[b].draw : rows[a].ksh < rows[b].ksh;
        });
        // std::lround rounds halves away from zero: 7 eligible at 30% gives 2.1, so 2 objections;
        // 5 at 50% gives 2.5, so 3. The min keeps the count within the eligible rows.
        const size_t objections = std::min(eligible.size(), size_t(std::lround(eligible.size() * sharePercent / 100)));
        QSet<size_t> objected;
        for (size_t i = 0; i < objections; ++i)
            objected.insert(eligible[i]);

        AuditOutcome outcome { model.universities[size_t(p.university)].yxdm, p.track, p.round, int(rows.size()),
            int(objections), 0 };
        // COALESCE keeps the stored tddw when no move is accepted; accepted is set to NULL for
        // objected rows, so a repeat of an objected decision gets audited again.
        Statement update(db,
            QStringLiteral("UPDATE results SET shjg = ?, shbz = ?, objected = objected + ?, outcome = ?,"
                           " tddw = COALESCE(?, tddw), accepted = ? WHERE ksh = ?"));
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            // Every row starts as accepted, including rows with no decision and rows not eligible.
            QString shjg = text(AuditVerdict::Accepted), remark;
            QVariant outcomeCode, unit;
            if (objected.contains(i)) {
                const bool isReturn = !row.tdyy.isEmpty();
                shjg = text(isReturn ? AuditVerdict::ReturnRefused : AuditVerdict::MajorRefused);
                const auto& remarks = isReturn ? kReturnRefusedRemarks : kMajorRefusedRemarks;
                // Bits 40 and up of the draw choose one of the three remarks, for either table.
                remark = QString::fromUtf8(remarks[(row.draw >> 40) % std::size(kReturnRefusedRemarks)]);
            } else if (!row.tdyy.isEmpty()) {
                outcomeCode = QStringLiteral("R");
                ++outcome.returnsAccepted;
            } else if (row.kshg == QLatin1String("T") && !row.lqzy.isEmpty()) {
                // An accepted move makes tdyybz the examinee's unit of record.
                unit = row.tdyybz;
            }
            update.bind(1, shjg);
            update.bind(2, remark);
            update.bind(3, objected.contains(i) ? 1 : 0);
            update.bind(4, outcomeCode);
            update.bind(5, unit);
            update.bind(6, objected.contains(i) ? QVariant() : QVariant(row.decision()));
            update.bind(7, row.ksh);
            update.exec();
        }
        // Marks the round audited with its objection count; writeAuditOpinions reads both back.
        db.exec(QStringLiteral("UPDATE result_rounds SET audited_ms = ?, objections = ? WHERE university = ?"
                               " AND track = ? AND round = ?"),
            { nowMs, qint64(objections), p.university, p.track, p.round });
        // The audit group tells the university, in the same transaction as the audit.
        const TrackDef& t = model.tracks[size_t(p.track)];
        postOfficeMail(db, outcome.yxdm, QStringLiteral("ZBLJ"), QStringLiteral("预录取结果审核完毕"),
            QStringLiteral("贵校科类 %1/%2/%3 第 %4 次发送的预录取结果已审核：共 %5 条，其中 %6 条有审核意见。"
                           "请接收审核结果。")
                .arg(t.pcdm, t.kldm, t.jhxz)
                .arg(p.round)
                .arg(outcome.decisions)
                .arg(outcome.objections),
            QDateTime::fromMSecsSinceEpoch(nowMs));
        outcomes.push_back(outcome);
    }
    transaction.commit();
    return outcomes;
}

// Each track in scope that is being read is checked for readiness unless `force` is set, and when
// ready its open files are closed in one step. Accepted admissions with a major become 'A', and
// every other open file becomes 'R'.
std::vector<RosterOutcome> publishRosters(
    const QString& folder, const SeasonScope& scope, bool force, qint64 nowMs, qint64 olderThanMs)
{
    Database db = openProvinceDb(folder);
    const ProvinceModel model = loadProvinceModel(db);
    std::vector<RosterOutcome> outcomes;
    Transaction transaction(db);
    for (int u = 0; u < int(model.universities.size()); ++u) {
        for (int t = 0; t < int(model.tracks.size()); ++t) {
            // Tracks Auditing, NotStarted or already Finished are skipped, even with force.
            if (!inScope(model, scope, u, t) || officeTrackState(db, u, t) != kReading)
                continue;
            if (!force) {
                // Ready: nothing left to deliver, every open file holds an accepted admission,
                // and the last audit lies far enough back.
                const qint64 undelivered = db.scalar(QStringLiteral("SELECT COUNT(*) FROM examinees WHERE"
                                                                    " university = ? AND track = ? AND bh IS NULL"),
                                                 { u, t })
                                               .toLongLong();
                // A delivered examinee with no results row has a null shjg, so it counts as
                // unsettled. So does an accepted decision without a major.
                const qint64 unsettled
                    = db.scalar(QStringLiteral("SELECT COUNT(*) FROM examinees e LEFT JOIN results r ON r.ksh = e.ksh"
                                               " WHERE e.university = ? AND e.track = ? AND e.bh IS NOT NULL"
                                               " AND r.outcome IS NULL AND (r.shjg IS NULL OR r.shjg <> %1"
                                               " OR r.lqzy IS NULL OR r.lqzy = '')")
                                    .arg(sql(AuditVerdict::Accepted)),
                            { u, t })
                          .toLongLong();
                const QVariant audited = db.scalar(
                    QStringLiteral("SELECT MAX(audited_ms) FROM result_rounds WHERE university = ? AND track = ?"),
                    { u, t });
                // A track never audited is not ready. With olderThanMs 60000 and a last audit
                // 30000 ms before nowMs, it waits.
                if (undelivered > 0 || unsettled > 0 || audited.isNull()
                    || (olderThanMs > 0 && audited.toLongLong() > nowMs - olderThanMs))
                    continue;
            }
            RosterOutcome outcome { model.universities[size_t(u)].yxdm, t, 0, 0 };
            // Examinees without a row yet (never decided) get one, to carry their outcome.
            db.exec(QStringLiteral("INSERT INTO results (ksh, university, track) SELECT e.ksh, e.university, e.track"
                                   " FROM examinees e WHERE e.university = ? AND e.track = ? AND e.bh IS NOT NULL"
                                   " AND NOT EXISTS (SELECT 1 FROM results r WHERE r.ksh = e.ksh)"),
                { u, t });
            // A null lqzy fails the <> '' test, so such rows fall to the returned update below.
            db.exec(QStringLiteral("UPDATE results SET outcome = 'A' WHERE university = ? AND track = ?"
                                   " AND outcome IS NULL AND shjg = %1 AND lqzy <> ''")
                        .arg(sql(AuditVerdict::Accepted)),
                { u, t });
            // The number that db.exec gives back for this update is kept as the returned count.
            outcome.returned = db.exec(QStringLiteral("UPDATE results SET outcome = 'R' WHERE university = ?"
                                                      " AND track = ? AND outcome IS NULL"),
                { u, t });
            // Counts 'A' rows of every roster of the track, not only this one.
            outcome.admitted = db.scalar(QStringLiteral("SELECT COUNT(*) FROM results WHERE university = ?"
                                                        " AND track = ? AND outcome = 'A'"),
                                     { u, t })
                                   .toInt();
            // last_bh set to the highest delivered bh is what makes officeTrackState report
            // Finished. OR REPLACE overwrites the roster row when a reopened track is published
            // again.
            db.exec(QStringLiteral("INSERT OR REPLACE INTO rosters VALUES (?, ?, ?, ?, ?, ?)"),
                { u, t, nowMs, maxDelivered(db, u, t), outcome.admitted, outcome.returned });
            const TrackDef& track = model.tracks[size_t(t)];
            postOfficeMail(db, outcome.yxdm, QStringLiteral("ZBLJ"), QStringLiteral("录取名单已公布"),
                QStringLiteral("贵校科类 %1/%2/%3 的录取名单已公布：录取 %4 人，退档 %5 人。")
                    .arg(track.pcdm, track.kldm, track.jhxz)
                    .arg(outcome.admitted)
                    .arg(outcome.returned),
                QDateTime::fromMSecsSinceEpoch(nowMs));
            outcomes.push_back(outcome);
        }
    }
    transaction.commit();
    return outcomes;
}

// Throws std::invalid_argument for an unknown university or a track outside the model.
OfficeTrackRecord officeTrackRecord(const QString& folder, const QString& yxdm, int track)
{
    Database db = openProvinceDb(folder);
    const ProvinceModel model = loadProvinceModel(db);
    const int u = model.universityIndex(yxdm);
    if (u < 0 || track < 0 || track >= int(model.tracks.size()))
        throw std::invalid_argument(qPrintable(QStringLiteral("no university %1 or track %2").arg(yxdm).arg(track)));
    OfficeTrackRecord record;
    record.yxdm = yxdm;
    record.track = model.tracks[size_t(track)];
    record.state = officeTrackState(db, u, track);
    {
        // COUNT(audited_ms) skips NULLs, so it counts only audited rounds; COALESCE turns a sum
        // over no rows into 0.
        Statement q(db,
            QStringLiteral("SELECT COUNT(*), COUNT(audited_ms), COALESCE(SUM(objections), 0) FROM result_rounds"
                           " WHERE university = ? AND track = ?"));
        q.bind(1, u);
        q.bind(2, track);
        q.step();
        record.rounds = int(q.toInt64(0));
        record.auditedRounds = int(q.toInt64(1));
        record.objections = int(q.toInt64(2));
    }
    record.rosterPublished
        = db.scalar(QStringLiteral("SELECT COUNT(*) FROM rosters WHERE university = ? AND track = ?"), { u, track })
              .toInt()
        > 0;
    Statement q(db,
        QStringLiteral("SELECT e.ksh, COALESCE(r.tddw, e.tddw), r.lqzy, r.tdyy, r.shjg, r.objected, r.outcome,"
                       " r.kshg, r.tdyybz FROM examinees e LEFT JOIN results r ON r.ksh = e.ksh"
                       " WHERE e.university = ? AND e.track = ? AND e.bh IS NOT NULL ORDER BY e.ksh"));
    q.bind(1, u);
    q.bind(2, track);
    while (q.step()) {
        const QString ksh = q.text(0), unit = q.text(1), lqzy = q.text(2), tdyy = q.text(3), outcome = q.text(6);
        record.delivered << ksh;
        if (q.toInt64(5) != 0)
            record.objected << ksh;
        if (outcome == QLatin1String("R")) {
            record.returned << ksh;
        } else if (outcome == QLatin1String("A")) {
            record.admitted[ksh] = { unit, lqzy };
            ++record.admittedPerMajor[unit + QLatin1Char('/') + lqzy];
        } else if (is(q.text(4), AuditVerdict::Accepted)) {
            if (!tdyy.isEmpty())
                record.accepted[ksh] = QLatin1Char('-') + tdyy;
            else if (!lqzy.isEmpty())
                record.accepted[ksh] = unit + QLatin1Char('/') + lqzy;
        }
    }
    return record;
}

std::vector<OfficeTrackRecord> officeRecords(const QString& folder, const SeasonScope& scope)
{
    // The model is loaded in an inner block so this handle closes before officeTrackRecord opens
    // the database again for each track.
    ProvinceModel model;
    {
        Database db = openProvinceDb(folder);
        model = loadProvinceModel(db);
    }
    std::vector<OfficeTrackRecord> records;
    for (int u = 0; u < int(model.universities.size()); ++u)
        for (int t = 0; t < int(model.tracks.size()); ++t)
            if (inScope(model, scope, u, t))
                records.push_back(officeTrackRecord(folder, model.universities[size_t(u)].yxdm, t));
    return records;
}

ScheduleTick runSeasonSchedule(const QString& folder, const SeasonScheduleOptions& options, qint64 nowMs)
{
    ScheduleTick tick;
    // A delay of 0 still needs a positive age, or a package would be audited before the
    // office's own clock moved past its arrival.
    const auto delayMs = [](double seconds) { return std::max<qint64>(1, qint64(std::llround(seconds * 1000))); };
    // A negative delay turns that step off. Audits run before rosters so one tick can audit and,
    // in a later tick, publish.
    if (options.auditAfterSeconds >= 0)
        tick.audits = auditResults(folder, {}, options.sharePercent, nowMs, delayMs(options.auditAfterSeconds));
    if (options.rosterAfterSeconds >= 0)
        tick.rosters = publishRosters(folder, {}, false, nowMs, delayMs(options.rosterAfterSeconds));
    return tick;
}

namespace {
// An index outside the model is printed as the number itself; otherwise the track reads as
// pcdm/kldm/jhxz.
QString trackText(const ProvinceModel& model, int track)
{
    if (track < 0 || track >= int(model.tracks.size()))
        return QString::number(track);
    const TrackDef& t = model.tracks[size_t(track)];
    return t.pcdm + QLatin1Char('/') + t.kldm + QLatin1Char('/') + t.jhxz;
}
} // namespace

QString describeAudit(const ProvinceModel& model, const AuditOutcome& o)
{
    return QStringLiteral("%1 track %2: results %3 audited, %4 decisions, %5 objections, %6 returns accepted")
        .arg(o.yxdm, trackText(model, o.track))
        .arg(o.round)
        .arg(o.decisions)
        .arg(o.objections)
        .arg(o.returnsAccepted);
}

QString describeRoster(const ProvinceModel& model, const RosterOutcome& o)
{
    return QStringLiteral("%1 track %2: roster published, %3 admitted, %4 returned")
        .arg(o.yxdm, trackText(model, o.track))
        .arg(o.admitted)
        .arg(o.returned);
}

} // namespace zelmar::office
