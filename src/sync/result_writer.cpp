#include "sync/result_writer.h"

#include "common/change_context.h"
#include "common/code_column_reader.h"
#include "common/codes.h"
#include "common/column_types.h"
#include "common/database.h"
#include "common/expression_compiler.h"
#include "common/file_names.h"
#include "common/recordset_binding.h"
#include "common/recordset_file.h"
#include "common/states.h"
#include "common/write_crash_points.h"
#include "common/zip_archive.h"
#include "rules/row_selector.h"
#include "rules/score_evaluation.h"
#include "session/parameter_templates.h"
#include "session/process_flags.h"
#include "session/session_state.h"
#include "sync/task/ui_hooks.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

namespace zelmar {

namespace {

const QString kTwoBlanks = QStringLiteral("  ");
const QString kUndecided = QStringLiteral(" ?");

// No member of an audit or roster package is unpacked beyond this size.
constexpr qint64 kMemberLimit = qint64(256) << 20;

} // namespace

// The crash points of a results operation: row statements and the commit.
class ResultWriteKillSwitch : public WriteCrashPoints<ResultWriteKillSwitch> { };

namespace {

// Removes the unpack folder on every path out of an operation.
struct FolderGuard {
    QString path;
    QString downloadDir; // the folder it lies in
    ~FolderGuard()
    {
        if (!path.isEmpty())
            RemoveDirectoryTree(path, downloadDir);
    }
};

// Hides the progress window on every path out of Import_WriteLQZY once it is shown.
struct ProgressGuard {
    ProgressReporter* progress = nullptr;
    ~ProgressGuard()
    {
        if (progress)
            progress->HideProgress();
    }
};

// Examinee numbers are compared as the database's NOCASE collation does: ASCII letters folded.
// Padding of fixed-width fields is not part of the number.
QString kshKey(const QString& ksh)
{
    QString key = ksh.trimmed();
    const auto lower = [](QChar c) { return c.unicode() >= u'a' && c.unicode() <= u'z'; };
    if (std::none_of(key.cbegin(), key.cend(), lower))
        return key; // no copy for the usual all-digit number
    for (QChar& c : key) {
        if (lower(c))
            c = QChar(c.unicode() - (u'a' - u'A'));
    }
    return key;
}

QString rightTrimmed(const QString& text)
{
    qsizetype n = text.size();
    while (n > 0 && text.at(n - 1).isSpace())
        --n;
    return text.left(n);
}

ResultTrack paddedTrack(const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    return ResultTrack { padCode(pcdm, 1), padCode(kldm, 1), padCode(jhxz, 1) };
}

QVariantList trackValues(const ResultTrack& t)
{
    return { t.PCDM, t.KLDM, t.JHXZ };
}

// Binds the track's codes to ?1, ?2 and ?3 of `st`.
void bindTrack(Statement& st, const ResultTrack& t)
{
    st.bindText(1, t.PCDM);
    st.bindText(2, t.KLDM);
    st.bindText(3, t.JHXZ);
}

// The source rows in examinee-number order (stable: rows of one number keep their order).
struct SortedSource {
    std::vector<QString> keys;
    std::vector<qsizetype> rows;
};

SortedSource sortSource(const Recordset& rs, int kshColumn)
{
    std::vector<std::pair<QString, qsizetype>> items;
    items.reserve(size_t(rs.rowCount()));
    for (qsizetype r = 0; r < rs.rowCount(); ++r)
        items.emplace_back(kshKey(recordsetValueText(rs, r, kshColumn)), r);
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    SortedSource s;
    s.keys.reserve(items.size());
    s.rows.reserve(items.size());
    for (auto& [key, row] : items) {
        s.keys.push_back(std::move(key));
        s.rows.push_back(row);
    }
    return s;
}

// Of rows sharing an examinee number only the last one given counts.
void keepLastOfEachNumber(SortedSource& s)
{
    size_t out = 0;
    for (size_t i = 0; i < s.keys.size(); ++i) {
        if (i + 1 < s.keys.size() && s.keys[i + 1] == s.keys[i])
            continue;
        s.keys[out] = s.keys[i];
        s.rows[out] = s.rows[i];
        ++out;
    }
    s.keys.resize(out);
    s.rows.resize(out);
}

// One examinee row of a track as the writers see it.
struct ExamineeRow {
    qint64 rowid = 0;
    QString key; // kshKey
    QString ksh, pcdm, kldm, jhxz, tddw, dqtddw, kszt, sdbz, lqzy, tdyydm, bz, zyhg, tjhg, taskTag;
    QVariant zyytfjcj;
    QString heldTddw, heldKszt; // what the audit found, to write changed rows only
    bool dirty = false;
};

// The examinee rows of a track (all tracks when `track` is null) in examinee-number order.
// `wide`: every column the results writer may change; otherwise only what the audit and the
// roster look at (the track's codes are then taken from `track`).
std::vector<ExamineeRow> readExaminees(Database& db, const ResultTrack* track, bool wide)
{
    QString sql = wide ? QStringLiteral("SELECT rowid, KSH, TDDW, DQTDDW, KSZT, LQZY, TDYYDM, PCDM, KLDM, JHXZ, SDBZ, "
                                        "BZ, ZYHG, TJHG, task_tag, ZYYTFJCJ FROM T_TDD")
                       : QStringLiteral("SELECT rowid, KSH, TDDW, DQTDDW, KSZT, LQZY, TDYYDM FROM T_TDD");
    if (track)
        sql += QStringLiteral(" WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3");
    Statement st(db, sql);
    if (track) {
        st.bindText(1, track->PCDM);
        st.bindText(2, track->KLDM);
        st.bindText(3, track->JHXZ);
    }
    std::vector<ExamineeRow> rows;
    CodeColumnReader codes[13];
    sqlite3_stmt* h = st.handle();
    while (st.step()) {
        ExamineeRow e;
        e.rowid = st.toInt64(0);
        e.ksh = st.text(1);
        e.key = kshKey(e.ksh);
        e.tddw = codes[0].text(h, 2);
        e.dqtddw = codes[1].text(h, 3);
        e.kszt = codes[2].text(h, 4);
        e.lqzy = codes[3].text(h, 5);
        e.tdyydm = codes[4].text(h, 6);
        if (wide) {
            e.pcdm = codes[5].text(h, 7);
            e.kldm = codes[6].text(h, 8);
            e.jhxz = codes[7].text(h, 9);
            e.sdbz = codes[8].text(h, 10);
            e.bz = st.text(11);
            e.zyhg = codes[9].text(h, 12);
            e.tjhg = codes[10].text(h, 13);
            e.taskTag = codes[11].text(h, 14);
            e.zyytfjcj = st.value(15);
        } else {
            e.pcdm = track->PCDM;
            e.kldm = track->KLDM;
            e.jhxz = track->JHXZ;
        }
        rows.push_back(std::move(e));
    }
    // Sorted through an index, so that every row is moved once.
    std::vector<int> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return rows[size_t(a)].key < rows[size_t(b)].key; });
    std::vector<ExamineeRow> sorted;
    sorted.reserve(rows.size());
    for (const int i : order)
        sorted.push_back(std::move(rows[size_t(i)]));
    return sorted;
}

// Unpacks `packageFile` into `folder` (removed first) and reads its one member with the
// columns it must have. Throws ResultWriteError.
Recordset loadPackageMember(const QString& packageFile, const QString& folder, const QString& member,
    const QStringList& requiredColumns, std::vector<int>* columnIndexes)
{
    const QString packageName = QFileInfo(packageFile).fileName();
    RemoveDirectoryTree(folder, QFileInfo(folder).absolutePath());
    if (!QDir().mkpath(folder))
        throw ResultWriteError(QStringLiteral("不能建立目录 %1").arg(folder));
    const ZipResult unzip = UnzipArchive(packageFile, folder, member, kMemberLimit);
    if (unzip != kZipOk)
        throw ResultWriteError(QStringLiteral("[%1] 数据包不能解开: %2").arg(packageName, zipResultText(unzip)));
    Recordset rs;
    try {
        rs = OpenRecordsetFile(resolveEntry(folder, member));
    } catch (const std::exception& e) {
        throw ResultWriteError(QStringLiteral("[%1 %2] %3").arg(packageName, member, QString::fromUtf8(e.what())));
    }
    columnIndexes->clear();
    for (const QString& name : requiredColumns) {
        const int c = rs.indexOf(name);
        if (c < 0)
            throw ResultWriteError(QStringLiteral("[%1 %2] 缺少字段 %3").arg(packageName, member, name));
        columnIndexes->push_back(c);
    }
    return rs;
}

// The state of a track, or nothing when the track is not in the plan.
std::optional<QString> readTrackState(Database& db, const ResultTrack& t)
{
    const QVariant zt = db.scalar(
        QStringLiteral("SELECT ZT FROM T_KLJHXZZT WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"), trackValues(t));
    const bool exists = zt.isValid()
        || db.scalar(QStringLiteral("SELECT count(*) FROM T_KLJHXZZT WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"),
                 trackValues(t))
                .toLongLong()
            > 0;
    return exists ? std::optional<QString>(zt.toString().trimmed()) : std::nullopt;
}

QString trackName(const ResultTrack& t)
{
    return t.PCDM + QLatin1Char('/') + t.KLDM + QLatin1Char('/') + t.JHXZ;
}

// A sorted list of keys, each remembering a payload; duplicates allowed, the first one found.
template<typename T> class SortedKeys {
public:
    void add(QString key, T value) { m_items.emplace_back(std::move(key), std::move(value)); }
    void sort()
    {
        std::stable_sort(
            m_items.begin(), m_items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    const T* find(const QString& key) const
    {
        const auto it = std::lower_bound(m_items.begin(), m_items.end(), key,
            [](const std::pair<QString, T>& item, const QString& k) { return item.first < k; });
        return it != m_items.end() && it->first == key ? &it->second : nullptr;
    }

private:
    std::vector<std::pair<QString, T>> m_items;
};

struct PlanItem {
    QString tddw, zydh; // untrimmed, as stored
};

QString planKey(const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& tddw, const QString& zydh)
{
    return pcdm + QLatin1Char('.') + kldm + QLatin1Char('.') + jhxz + QLatin1Char('.') + tddw.trimmed()
        + QLatin1Char('.') + zydh.trimmed();
}

// The plan's majors of a track (all tracks when null) keyed PCDM.KLDM.JHXZ.TDDW.ZYDH.
SortedKeys<PlanItem> readPlan(Database& db, const ResultTrack* track)
{
    QString sql = QStringLiteral("SELECT PCDM, KLDM, JHXZ, TDDW, ZYDH FROM T_JHK");
    if (track)
        sql += QStringLiteral(" WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3");
    Statement st(db, sql);
    if (track) {
        st.bindText(1, track->PCDM);
        st.bindText(2, track->KLDM);
        st.bindText(3, track->JHXZ);
    }
    SortedKeys<PlanItem> plan;
    while (st.step())
        plan.add(
            planKey(st.text(0), st.text(1), st.text(2), st.text(3), st.text(4)), PlanItem { st.text(3), st.text(4) });
    plan.sort();
    return plan;
}

// ---- what the audit and the roster leave aside -----------------------------------------

// How many names a message lists before it only counts the rest.
constexpr qsizetype kNamesShown = 10;

// "a, b, c 等 n 条" for a message naming rows.
QString nameList(const QStringList& names)
{
    QString text = names.mid(0, kNamesShown).join(QStringLiteral(", "));
    if (names.size() > kNamesShown)
        text += QStringLiteral(" 等 %1 条").arg(names.size());
    return text;
}

QString shownNumber(const QString& ksh)
{
    const QString number = ksh.trimmed();
    return number.isEmpty() ? QStringLiteral("（空）") : number;
}

// Rows of an audit or roster package that do not fit the track. A row naming an examinee the
// track does not hold is skipped, as the merge walk passes over it; a row naming a unit or a
// major the plan lacks is applied without that code (the examinee keeps the one held), since
// leaving the row out would archive a refused return or return an admitted student. Either
// way the rest of the package is applied and the track moves on: one stray row must not hold
// the track in its state, asked again on every run.
struct SkippedRows {
    QStringList unknownExaminees; // examinee numbers
    QStringList foreignCodes; // "KSH:code"
    qsizetype count() const { return unknownExaminees.size() + foreignCodes.size(); }
};

// One message naming how many rows and which, empty when every row fitted.
QString skippedRowsNotice(const SkippedRows& s, const ResultTrack& t, const QString& header, const QString& unknownLine,
    const QString& foreignLine)
{
    if (s.count() == 0)
        return QString();
    QStringList lines { header.arg(trackName(t), QString::number(s.count())) };
    if (!s.unknownExaminees.isEmpty())
        lines << unknownLine.arg(nameList(s.unknownExaminees));
    if (!s.foreignCodes.isEmpty())
        lines << foreignLine.arg(nameList(s.foreignCodes));
    return lines.join(QStringLiteral("\r\n"));
}

// ---- packages ------------------------------------------------------------------------------

// A package member's rows in examinee-number order, one row per number (the last one given),
// with the columns asked for in the order they were asked.
struct PackageRows {
    Recordset rs;
    std::vector<int> columns;
    SortedSource sorted;

    size_t size() const { return sorted.keys.size(); }
    const QString& key(size_t i) const { return sorted.keys[i]; }
    QString value(size_t i, int column) const
    {
        return recordsetValueText(rs, sorted.rows[i], columns[size_t(column)]);
    }
};

PackageRows loadPackageRows(
    const QString& packageFile, const QString& folder, const QString& member, const QStringList& requiredColumns)
{
    PackageRows p;
    p.rs = loadPackageMember(packageFile, folder, member, requiredColumns, &p.columns);
    p.sorted = sortSource(p.rs, p.columns[0]);
    keepLastOfEachNumber(p.sorted);
    return p;
}

bool rankScoresSupported(Database& db)
{
    return is(
        db.scalar(QStringLiteral("SELECT rank_score_supported FROM t_common_params LIMIT 1")).toString().trimmed(),
        Flag::On);
}

// ---- archive -------------------------------------------------------------------------------

// The columns T_TDD and T_TDKS share, by name, TDXH and TDSJ left out: the archive copies by
// name, so rebuilding one of the tables never shifts values into other columns.
QStringList archiveColumns(Database& db)
{
    QSet<QString> archived;
    for (const Database::Column& c : db.columns(QStringLiteral("T_TDKS")))
        archived.insert(c.name.toUpper());
    if (!archived.contains(QStringLiteral("TDXH")) || !archived.contains(QStringLiteral("TDSJ")))
        throw DatabaseError(QStringLiteral("表 T_TDKS 缺少 TDXH 或 TDSJ 字段"));
    QStringList shared;
    for (const Database::Column& c : db.columns(QStringLiteral("T_TDD"))) {
        const QString upper = c.name.toUpper();
        if (upper != QLatin1String("TDXH") && upper != QLatin1String("TDSJ") && archived.contains(upper))
            shared << c.name;
    }
    return shared;
}

qint64 nextArchiveNumber(Database& db)
{
    return db.scalar(QStringLiteral("SELECT COALESCE(MAX(TDXH), 0) + 1 FROM T_TDKS")).toLongLong();
}

// Moves the given T_TDD rows into the archive under one new number; `overrides` replace the
// copied value of a column by an SQL expression over the row.
void archiveRows(Database& db, const std::vector<qint64>& rowids,
    const std::vector<std::pair<QString, QString>>& overrides, ResultWriteKillSwitch& kill)
{
    if (rowids.empty())
        return;
    QStringList names, values;
    for (const QString& c : archiveColumns(db)) {
        names << quotedIdentifier(c);
        QString value = quotedIdentifier(c);
        for (const auto& [column, expression] : overrides) {
            if (column.compare(c, Qt::CaseInsensitive) == 0)
                value = expression;
        }
        values << value;
    }
    const qint64 number = nextArchiveNumber(db);
    Statement copy(db,
        QStringLiteral("INSERT INTO T_TDKS (%1, TDXH, TDSJ) SELECT %2, ?1, now() FROM T_TDD WHERE rowid = ?2")
            .arg(names.join(QStringLiteral(", ")), values.join(QStringLiteral(", "))));
    Statement remove(db, QStringLiteral("DELETE FROM T_TDD WHERE rowid = ?1"));
    for (const qint64 rowid : rowids) {
        kill.step();
        copy.bindInt64(1, number);
        copy.bindInt64(2, rowid);
        copy.exec();
        remove.bindInt64(1, rowid);
        remove.exec();
    }
}

// Moves the track's sent returns into the archive under one new number, set-wise.
void archiveSentReturns(Database& db, const ResultTrack& t)
{
    QStringList shared;
    for (const QString& c : archiveColumns(db))
        shared << quotedIdentifier(c);
    const QString columns = shared.join(QStringLiteral(", "));
    const qint64 number = nextArchiveNumber(db);
    const QString where
        = QStringLiteral(" WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 AND KSZT = ") + sql(ExamineeState::ReturnSent);
    db.exec(QStringLiteral("INSERT INTO T_TDKS (%1, TDXH, TDSJ) SELECT %1, ?4, now() FROM T_TDD").arg(columns) + where,
        { t.PCDM, t.KLDM, t.JHXZ, number });
    db.exec(QStringLiteral("DELETE FROM T_TDD") + where, trackValues(t));
}

void setTrackState(Database& db, const ResultTrack& t, TrackState state)
{
    db.exec(QStringLiteral("UPDATE T_KLJHXZZT SET ZT = ?4 WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"),
        { t.PCDM, t.KLDM, t.JHXZ, text(state) });
}

// ---- audit opinions: the steps -------------------------------------------------------------

// The audit package's columns, in the order they are asked for.
enum AuditColumn { kAuditKsh, kAuditShjg, kAuditBz, kAuditTddw };

bool movesWithTheUniversity(const ExamineeRow& e)
{
    return is(e.kszt, ExamineeState::PreAdmitted) || is(e.kszt, ExamineeState::WithMember);
}

// Status 1, reviewed without opinions: the moves of pre-admitted examinees are accepted and
// the sent returns archived.
void acceptMovesAndArchive(Database& db, const ResultTrack& t, ResultWriteKillSwitch& kill)
{
    kill.step();
    db.exec(QStringLiteral("UPDATE T_TDD SET TDDW = DQTDDW WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 "
                           "AND KSZT IN (%1, %2) AND TDDW <> DQTDDW")
                .arg(sql(ExamineeState::PreAdmitted), sql(ExamineeState::WithMember)),
        trackValues(t));
    kill.step();
    archiveSentReturns(db, t);
}

// The delivery units of a track (plan and unit table), codes trimmed.
QSet<QString> trackUnits(Database& db, const ResultTrack& t)
{
    QSet<QString> units;
    Statement st(db,
        QStringLiteral("SELECT TDDW FROM T_JHK WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 "
                       "UNION SELECT TDDWDM FROM T_TDDW WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"));
    bindTrack(st, t);
    while (st.step())
        units.insert(st.text(0).trimmed());
    return units;
}

// One opinion matched with its examinee by the merge walk.
struct Opinion {
    ExamineeRow* examinee = nullptr;
    QString shjg, bz;
    QString unit; // the office's unit, right-aligned; empty: the examinee keeps the one held
};

// The merge walk of the opinions over the track's examinees (both in examinee-number order).
std::vector<Opinion> matchOpinions(
    const PackageRows& p, std::vector<ExamineeRow>& rows, const QSet<QString>& units, SkippedRows& skipped)
{
    std::vector<Opinion> opinions;
    opinions.reserve(p.size());
    size_t at = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (at < rows.size() && rows[at].key < p.key(i))
            ++at;
        if (p.key(i).isEmpty() || at >= rows.size() || rows[at].key != p.key(i)) {
            skipped.unknownExaminees << shownNumber(p.value(i, kAuditKsh));
            continue;
        }
        Opinion o;
        o.examinee = &rows[at];
        o.shjg = p.value(i, kAuditShjg).trimmed();
        o.bz = rightTrimmed(p.value(i, kAuditBz));
        // An empty unit from the office keeps the one held.
        const QString unit = p.value(i, kAuditTddw).trimmed();
        if (!unit.isEmpty()) {
            if (unit.size() <= 3 && units.contains(unit))
                o.unit = padCode(unit, 3);
            else
                skipped.foreignCodes << rows[at].ksh.trimmed() + QLatin1Char(':') + unit;
        }
        opinions.push_back(std::move(o));
    }
    return opinions;
}

// Writes the opinions: the moves of pre-admitted examinees accepted, an audit row for each
// refusal, the office's units, refused returns back to unsent. Returns the rows of the sent
// returns that stand.
std::vector<qint64> writeOpinions(Database& db, const ResultTrack& t, std::vector<ExamineeRow>& rows,
    const std::vector<Opinion>& opinions, ResultWriteKillSwitch& kill)
{
    for (ExamineeRow& e : rows) {
        e.heldTddw = e.tddw;
        e.heldKszt = e.kszt;
        if (movesWithTheUniversity(e) && !e.tddw.isNull() && !e.dqtddw.isNull())
            e.tddw = e.dqtddw;
    }
    Statement audit(db,
        QStringLiteral("INSERT OR REPLACE INTO T_SHJGK (PCDM, KLDM, JHXZ, KSH, SHJG, BZ) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    for (const Opinion& o : opinions) {
        ExamineeRow& e = *o.examinee;
        if (is(o.shjg, AuditVerdict::ReturnRefused) || is(o.shjg, AuditVerdict::MajorRefused)) {
            kill.step();
            bindTrack(audit, t);
            audit.bindText(4, e.ksh);
            audit.bindText(5, o.shjg);
            audit.bindText(6, o.bz);
            audit.exec();
        }
        if (!o.unit.isEmpty())
            e.tddw = o.unit;
        // A return the office refused comes back as an unsent return.
        if (is(o.shjg, AuditVerdict::ReturnRefused) && is(e.kszt, ExamineeState::ReturnSent))
            e.kszt = text(ExamineeState::ReturnUnsent);
    }
    Statement examinee(db, QStringLiteral("UPDATE T_TDD SET TDDW = ?1, KSZT = ?2 WHERE rowid = ?3"));
    std::vector<qint64> returned;
    for (const ExamineeRow& e : rows) {
        if (is(e.kszt, ExamineeState::ReturnSent))
            returned.push_back(e.rowid);
        if (e.tddw == e.heldTddw && e.kszt == e.heldKszt)
            continue;
        kill.step();
        examinee.bindText(1, e.tddw);
        examinee.bindText(2, e.kszt);
        examinee.bindInt64(3, e.rowid);
        examinee.exec();
    }
    return returned;
}

// Status 0: the opinions written, the track's baseline scores recomputed, the sent returns
// that stand archived (known from the pass, by row).
SkippedRows applyOpinions(Database& db, const ResultTrack& t, const PackageRows& p, ResultWriteKillSwitch& kill)
{
    std::vector<ExamineeRow> rows = readExaminees(db, &t, false);
    SkippedRows skipped;
    const std::vector<Opinion> opinions = matchOpinions(p, rows, trackUnits(db, t), skipped);
    const std::vector<qint64> returned = writeOpinions(db, t, rows, opinions, kill);
    kill.step();
    TScoreEvaluator(db, rankScoresSupported(db)).UpdateBaselineScore(RowSelector::track(t.PCDM, t.KLDM, t.JHXZ));
    archiveRows(db, returned, {}, kill);
    return skipped;
}

// ---- roster: the steps ---------------------------------------------------------------------

enum RosterColumn { kRosterKsh, kRosterZydh };

// The majors of each delivery unit of a track's plan, codes trimmed.
class TrackPlan {
public:
    TrackPlan(Database& db, const ResultTrack& t)
    {
        Statement st(db, QStringLiteral("SELECT TDDW, ZYDH FROM T_JHK WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"));
        bindTrack(st, t);
        while (st.step())
            m_majors[st.text(0).trimmed()].insert(st.text(1).trimmed());
    }
    bool has(const QString& unit, const QString& major) const
    {
        const auto it = m_majors.constFind(unit.trimmed());
        return it != m_majors.constEnd() && it->contains(major);
    }

private:
    QHash<QString, QSet<QString>> m_majors;
};

// The merge walk of the roster over the track's examinees: for each examinee the major he is
// admitted to (the one held when the office gives none or one his unit's plan lacks), or
// nothing when the roster leaves him out.
std::vector<std::optional<QString>> matchRoster(
    const PackageRows& p, const std::vector<ExamineeRow>& rows, const TrackPlan& plan, SkippedRows& skipped)
{
    std::vector<std::optional<QString>> admitted(rows.size());
    size_t at = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (at < rows.size() && rows[at].key < p.key(i))
            ++at;
        if (p.key(i).isEmpty() || at >= rows.size() || rows[at].key != p.key(i)) {
            skipped.unknownExaminees << shownNumber(p.value(i, kRosterKsh));
            continue;
        }
        const ExamineeRow& e = rows[at];
        const QString zydh = p.value(i, kRosterZydh).trimmed();
        if (zydh.isEmpty()) {
            admitted[at] = e.lqzy;
        } else if (zydh.size() <= 2 && (plan.has(e.dqtddw, zydh) || plan.has(e.tddw, zydh))) {
            admitted[at] = padCode(zydh, 2);
        } else {
            skipped.foreignCodes << e.ksh.trimmed() + QLatin1Char(':') + zydh;
            admitted[at] = e.lqzy;
        }
    }
    return admitted;
}

// Examinees on the roster become admitted; everyone else is returned (state "3", back in the
// office's unit, no major) and goes straight into the archive with those values.
void writeRoster(Database& db, const std::vector<ExamineeRow>& rows,
    const std::vector<std::optional<QString>>& admitted, ResultWriteKillSwitch& kill)
{
    Statement update(db,
        QStringLiteral("UPDATE T_TDD SET KSZT = %1, LQZY = ?1, TDYYDM = ?2 WHERE rowid = ?3")
            .arg(sql(ExamineeState::Admitted)));
    std::vector<qint64> returned;
    for (size_t k = 0; k < rows.size(); ++k) {
        if (!admitted[k]) {
            returned.push_back(rows[k].rowid);
            continue;
        }
        kill.step();
        update.bindText(1, *admitted[k]);
        update.bindText(2, kTwoBlanks);
        update.bindInt64(3, rows[k].rowid);
        update.exec();
    }
    archiveRows(db, returned,
        { { QStringLiteral("KSZT"), sql(ExamineeState::ReturnSent) },
            { QStringLiteral("DQTDDW"), QStringLiteral("TDDW") }, { QStringLiteral("LQZY"), QStringLiteral("'  '") } },
        kill);
}

// Runs `apply` and moves the track into `next`, in one transaction that the change journal
// names `source`. Returns the rows `apply` left aside; throws what a step threw.
SkippedRows applyToTrack(Database& db, const ResultTrack& t, const QString& source, TrackState next,
    const std::function<SkippedRows(ResultWriteKillSwitch&)>& apply)
{
    ResultWriteKillSwitch kill;
    const ChangeSource named(db, source);
    Transaction transaction(db);
    SkippedRows skipped = apply(kill);
    kill.step();
    setTrackState(db, t, next);
    kill.step();
    transaction.commit();
    return skipped;
}

} // namespace

TResultWriter::TResultWriter(TMainDM& main, ProgressReporter& progress)
    : m_main(main)
    , m_progress(progress)
{
    m_downloadDir = QFileInfo(main.Paths().univDb).dir().filePath(fileNames::kDownloadFolder);
}

QString TResultWriter::UnivReturnFolder(const QString& pcdm, const QString& kldm, const QString& jhxz) const
{
    return QDir(m_downloadDir).filePath(QStringLiteral("zbyj_") + TrackFileCode(pcdm + kldm + jhxz));
}

QString TResultWriter::StudentListFolder(const QString& pcdm, const QString& kldm, const QString& jhxz) const
{
    return QDir(m_downloadDir).filePath(QStringLiteral("xsmc_") + TrackFileCode(pcdm + kldm + jhxz));
}

void TResultWriter::fail(const QString& caption, const QString& text)
{
    m_lastError = text;
    m_main.ShowMessage(caption, text, MessageIcon::Warning);
}

bool TResultWriter::trackRefused(const ResultTrack& t, const TrackCheck& check)
{
    try {
        const std::optional<QString> zt = readTrackState(m_main.UnivConn(), t);
        if (!zt) {
            fail(check.caption, check.notInPlan.arg(trackName(t)));
            return true;
        }
        const std::optional<TrackState> state = trackState(*zt);
        if (!state || std::find(check.states.begin(), check.states.end(), *state) == check.states.end()) {
            fail(check.caption, check.wrongState.arg(trackName(t), *zt));
            return true;
        }
    } catch (const std::exception& e) {
        fail(check.caption, check.readFailed + errorText(e));
        return true;
    }
    return false;
}

void TResultWriter::afterBulkChange(const ResultTrack& t)
{
    processFlags().DataChanged = true;
    if (m_main.TrackIsOpen && m_main.CurrentPCDM == t.PCDM && m_main.CurrentKLDM == t.KLDM
        && m_main.CurrentJHXZ == t.JHXZ)
        m_main.TrackNeedsReload = true;
}

bool TResultWriter::finishTrack(
    const ResultTrack& t, const QString& caption, const QString& failedText, const std::function<QString()>& write)
{
    QString skipped;
    try {
        skipped = write();
    } catch (const std::exception& e) {
        fail(caption, failedText.arg(trackName(t)) + errorText(e));
        return true;
    }
    m_skippedRows = skipped;
    afterBulkChange(t);
    return false;
}

// ---- audit opinions ------------------------------------------------------------------------

bool TResultWriter::ApplyUnivReturn(
    const QString& pcdmIn, const QString& kldmIn, const QString& jhxzIn, int status, const QString& packageFile)
{
    // Only an answer with opinions (0) or a review without any (1) acts; an offline or failed
    // request (any other status) changes nothing.
    if (status != 0 && status != 1)
        return false;
    m_lastError.clear();
    m_skippedRows.clear();
    const QString caption = QStringLiteral("查询招办意见");
    const ResultTrack t = paddedTrack(pcdmIn, kldmIn, jhxzIn);

    // Opinions belong to a track whose results are under review.
    if (trackRefused(t,
            { caption, { TrackState::Auditing },
                QStringLiteral("招办审核意见所属的科类 %1 不在本地计划中，审核意见未处理。"),
                QStringLiteral("科类 %1 不处于审核中状态（当前状态 %2），招办审核意见未处理。"),
                QStringLiteral("处理招办审核意见失败:\r\n") }))
        return true;

    FolderGuard folder { QString(), m_downloadDir };
    PackageRows opinions;
    if (status == 0) {
        folder.path = UnivReturnFolder(t.PCDM, t.KLDM, t.JHXZ);
        opinions = loadPackageRows(packageFile, folder.path, QStringLiteral("T.adtg"),
            { QStringLiteral("KSH"), QStringLiteral("SHJG"), QStringLiteral("BZ"), QStringLiteral("TDDW") });
    }

    Database& db = m_main.UnivConn();
    return finishTrack(t, caption, QStringLiteral("处理科类 %1 的招办审核意见失败:\r\n"), [&] {
        const SkippedRows skipped = applyToTrack(
            db, t, QStringLiteral("招办审核意见"), TrackState::Reading, [&](ResultWriteKillSwitch& kill) {
                if (status == 0)
                    return applyOpinions(db, t, opinions, kill);
                acceptMovesAndArchive(db, t, kill);
                return SkippedRows();
            });
        return skippedRowsNotice(skipped, t,
            QStringLiteral("科类 %1 的招办审核意见中有 %2 条记录与本地数据不符，其余意见已处理:"),
            QStringLiteral("考生 %1 不在本地投档单中，其审核意见未处理。"),
            QStringLiteral("投档单位 %1 不是本科类的投档单位，这些考生保留原投档单位。"));
    });
}

// ---- roster --------------------------------------------------------------------------------

bool TResultWriter::ApplyStudentList(
    const QString& pcdmIn, const QString& kldmIn, const QString& jhxzIn, int status, const QString& packageFile)
{
    if (status != 0)
        return false;
    m_lastError.clear();
    m_skippedRows.clear();
    const QString caption = QStringLiteral("查询新生名册");
    const ResultTrack t = paddedTrack(pcdmIn, kldmIn, jhxzIn);

    if (trackRefused(t,
            { caption, { TrackState::Reading, TrackState::Auditing },
                QStringLiteral("新生名册所属的科类 %1 不在本地计划中，新生名册未处理。"),
                QStringLiteral("科类 %1 不处于阅档中或审核中状态（当前状态 %2），新生名册未处理。"),
                QStringLiteral("处理新生名册失败:\r\n") }))
        return true;

    FolderGuard folder { StudentListFolder(t.PCDM, t.KLDM, t.JHXZ), m_downloadDir };
    const PackageRows roster = loadPackageRows(
        packageFile, folder.path, QStringLiteral("L.adtg"), { QStringLiteral("KSH"), QStringLiteral("ZYDH") });

    Database& db = m_main.UnivConn();
    return finishTrack(t, caption, QStringLiteral("处理科类 %1 的新生名册失败:\r\n"), [&] {
        const SkippedRows skipped
            = applyToTrack(db, t, QStringLiteral("新生名册"), TrackState::Finished, [&](ResultWriteKillSwitch& kill) {
                  SkippedRows left;
                  const std::vector<ExamineeRow> rows = readExaminees(db, &t, false);
                  writeRoster(db, rows, matchRoster(roster, rows, TrackPlan(db, t), left), kill);
                  return left;
              });
        return skippedRowsNotice(skipped, t,
            QStringLiteral("科类 %1 的新生名册中有 %2 条记录与本地数据不符，其余记录已处理:"),
            QStringLiteral("考生 %1 不在本地投档单中，未按新生名册处理。"),
            QStringLiteral("录取专业 %1 不是考生所在投档单位的计划专业，这些考生保留原录取专业。"));
    });
}

// ---- archive -------------------------------------------------------------------------------

void TResultWriter::ArchiveReturnedExaminees(const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    Database& db = m_main.UnivConn();
    const ChangeSource source(db, QStringLiteral("退档考生归档"));
    Transaction transaction(db);
    archiveSentReturns(db, paddedTrack(pcdm, kldm, jhxz));
    transaction.commit();
}

// ---- results from a source recordset -------------------------------------------------------

namespace {

// The source's columns of Import_WriteLQZY (-1: not given).
struct ResultSourceColumns {
    int ksh = -1, unit = -1, major = -1, reason = -1, remark = -1, admitted = -1;
};

ResultSourceColumns resultSourceColumns(const Recordset& source, const WriteLQZYColumns& names, bool isRepairTDD)
{
    const auto column = [&](const QString& name, bool required) {
        if (name.isEmpty() && !required)
            return -1;
        const int c = source.indexOf(name);
        if (c < 0)
            throw ResultWriteError(QStringLiteral("数据中没有字段 %1").arg(name));
        return c;
    };
    ResultSourceColumns c;
    c.ksh = column(names.KshFName, true);
    c.unit = column(names.DqtddwFName, false);
    c.major = column(names.LqzyFName, true);
    c.reason = column(names.TdyydmFName, true);
    c.remark = column(names.BzFName, true);
    c.admitted = isRepairTDD ? column(names.LqztFName, true) : -1;
    return c;
}

// The return-reason codes, trimmed, each remembering its stored form.
SortedKeys<QString> readReturnReasons(Database& db)
{
    SortedKeys<QString> reasons;
    Statement st(db, QStringLiteral("SELECT TDYYDM FROM TD_TDYYDM"));
    while (st.step())
        reasons.add(st.text(0).trimmed(), st.text(0));
    reasons.sort();
    return reasons;
}

// Undecided, pre-admitted and unsent-return examinees are open to results.
bool openToResults(const ExamineeRow& e)
{
    const std::optional<ExamineeState> state = examineeState(e.kszt);
    return state == ExamineeState::Undetermined || state == ExamineeState::PreAdmitted
        || state == ExamineeState::ReturnUnsent;
}

// Only open examinees that are not locked take results.
bool takesResults(const ExamineeRow& e)
{
    return openToResults(e) && !is(e.sdbz, Flag::On);
}

void writeResultRows(Database& db, const std::vector<ExamineeRow>& rows, ResultWriteKillSwitch& kill)
{
    Statement update(db,
        QStringLiteral("UPDATE T_TDD SET DQTDDW = ?1, TJHG = ?2, LQZY = ?3, TDYYDM = ?4, BZ = ?5, KSZT = ?6, "
                       "task_tag = ?7, ZYHG = ?8, ZYYTFJCJ = ?9 WHERE rowid = ?10"));
    for (const ExamineeRow& e : rows) {
        if (!e.dirty)
            continue;
        kill.step();
        update.bindText(1, e.dqtddw);
        update.bindText(2, e.tjhg);
        update.bindText(3, e.lqzy);
        update.bindText(4, e.tdyydm);
        update.bindText(5, e.bz);
        update.bindText(6, e.kszt);
        update.bindText(7, e.taskTag);
        update.bindText(8, e.zyhg);
        update.bind(9, e.zyytfjcj);
        update.bindInt64(10, e.rowid);
        update.exec();
    }
}

} // namespace

// What the merge read and found. The per-row vectors are indexed by source row.
struct ResultMerge::Data {
    explicit Data(const Recordset& rs)
        : source(rs)
    {
    }
    const Recordset& source;
    ResultSourceColumns c;
    bool isRepairTDD = false;
    bool isSHState = false;
    SortedKeys<PlanItem> plan;
    SortedKeys<QString> reasons;
    std::vector<ExamineeRow> rows; // in examinee-number order
    std::vector<qsizetype> order; // the source rows in examinee-number order, stable
    std::vector<ResultRowText> texts;
    std::vector<int> examinee; // index into rows, -1 for none
    std::vector<qsizetype> first; // the first source row of the same number
    std::vector<const PlanItem*> planItem; // the plan's major the row names, when it names one
    std::vector<ResultRowFit> fits;

    // The source's texts, then one merge walk of the source in examinee-number order over the
    // examinee rows in the same order.
    void match()
    {
        const size_t n = size_t(source.rowCount());
        texts.resize(n);
        std::vector<std::pair<QString, qsizetype>> keyed;
        keyed.reserve(n);
        for (qsizetype r = 0; r < qsizetype(n); ++r) {
            ResultRowText& t = texts[size_t(r)];
            t.ksh = recordsetValueText(source, r, c.ksh).trimmed();
            t.unit = recordsetValueText(source, r, c.unit).trimmed();
            t.major = recordsetValueText(source, r, c.major).trimmed();
            t.reason = recordsetValueText(source, r, c.reason).trimmed();
            t.remark = recordsetValueText(source, r, c.remark).trimmed();
            keyed.emplace_back(kshKey(t.ksh), r);
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        order.reserve(n);
        examinee.assign(n, -1);
        first.assign(n, 0);
        planItem.assign(n, nullptr);
        fits.assign(n, ResultRowFit::NoExaminee);
        size_t at = 0;
        qsizetype groupFirst = 0;
        for (size_t i = 0; i < n; ++i) {
            const auto& [key, r] = keyed[i];
            order.push_back(r);
            if (i == 0 || key != keyed[i - 1].first)
                groupFirst = r;
            first[size_t(r)] = groupFirst;
            while (at < rows.size() && rows[at].key < key)
                ++at;
            if (key.isEmpty() || at >= rows.size() || rows[at].key != key)
                continue;
            examinee[size_t(r)] = int(at);
            fits[size_t(r)] = fitOf(rows[at], r);
        }
    }

    ResultRowFit fitOf(const ExamineeRow& e, qsizetype r)
    {
        if (!openToResults(e))
            return ResultRowFit::Closed;
        if (is(e.sdbz, Flag::On))
            return ResultRowFit::Locked;
        const ResultRowText& t = texts[size_t(r)];
        if (!t.major.isEmpty() && t.major != QLatin1String("?")) {
            const QString& unit = c.unit >= 0 ? t.unit : e.tddw;
            planItem[size_t(r)] = plan.find(planKey(e.pcdm, e.kldm, e.jhxz, unit, t.major));
            if (!planItem[size_t(r)])
                return ResultRowFit::MajorNotInPlan;
        }
        return ResultRowFit::Taken;
    }

    // Source row `r` applied to its examinee in memory: a major of the plan pre-admits him, a
    // known return reason returns him, anything else leaves him undecided.
    void apply(ExamineeRow& e, qsizetype r) const
    {
        const ResultRowText& t = texts[size_t(r)];
        if (!t.major.isEmpty() && t.major != QLatin1String("?")) {
            if (const PlanItem* p = planItem[size_t(r)]) {
                e.dqtddw = p->tddw;
                e.tjhg = zelmar::text(Flag::On);
                e.lqzy = p->zydh;
                e.tdyydm = kTwoBlanks;
                e.bz = QString();
                e.kszt = zelmar::text(ExamineeState::PreAdmitted);
                e.taskTag = zelmar::text(Flag::On);
                e.dirty = true;
            }
        } else {
            e.dqtddw = e.tddw;
            e.zyhg = zelmar::text(Flag::On);
            e.tjhg = zelmar::text(Flag::On);
            e.zyytfjcj = 0.0;
            // A return needs a reason: two blanks in the code table mean none.
            const QString* code = t.major.isEmpty() && !t.reason.isEmpty() ? reasons.find(t.reason) : nullptr;
            if (code) {
                e.lqzy = kTwoBlanks;
                e.tdyydm = *code;
                e.bz = t.remark;
                e.kszt = zelmar::text(isSHState ? ExamineeState::ReturnSent : ExamineeState::ReturnUnsent);
            } else {
                e.lqzy = kUndecided;
                e.tdyydm = kTwoBlanks;
                e.bz = QString();
                e.kszt = zelmar::text(ExamineeState::Undetermined);
            }
            e.dirty = true;
        }
        // The office's copy names the examinees it admitted.
        if (isRepairTDD && is(recordsetValueText(source, r, c.admitted).trimmed(), Flag::On)) {
            e.kszt = zelmar::text(ExamineeState::Admitted);
            e.dirty = true;
        }
    }
};

ResultMerge::ResultMerge(Database& db, const Recordset& source, const std::optional<ResultTrack>& trackIn,
    const WriteLQZYColumns& columns, bool isRepairTDD, bool isSHState)
    : d(std::make_unique<Data>(source))
{
    int step = 0;
    try {
        std::optional<ResultTrack> track;
        if (trackIn)
            track = paddedTrack(trackIn->PCDM, trackIn->KLDM, trackIn->JHXZ);
        const ResultTrack* filter = track ? &*track : nullptr;
        d->isRepairTDD = isRepairTDD;
        d->isSHState = isSHState;
        // Step 0: the plan's majors.
        d->plan = readPlan(db, filter);

        // Step 1: the return reasons, the source's columns, the examinees, the merge.
        step = 1;
        d->reasons = readReturnReasons(db);
        d->c = resultSourceColumns(source, columns, isRepairTDD);
        d->rows = readExaminees(db, filter, true);
        d->match();
    } catch (const std::exception& e) {
        throw ResultWriteError(QStringLiteral("(Import_WriteLQZY.%1) %2").arg(step).arg(errorText(e)));
    }
}

ResultMerge::~ResultMerge() = default;

qsizetype ResultMerge::rowCount() const
{
    return qsizetype(d->texts.size());
}

const ResultRowText& ResultMerge::text(qsizetype sourceRow) const
{
    return d->texts[size_t(sourceRow)];
}

ResultRowFit ResultMerge::fit(qsizetype sourceRow) const
{
    return d->fits[size_t(sourceRow)];
}

qsizetype ResultMerge::firstOfNumber(qsizetype sourceRow) const
{
    return d->first[size_t(sourceRow)];
}

QString ResultMerge::examineeState(qsizetype sourceRow) const
{
    const int at = d->examinee[size_t(sourceRow)];
    return at < 0 ? QString() : d->rows[size_t(at)].kszt;
}

QString ResultMerge::unit(qsizetype sourceRow) const
{
    if (d->c.unit >= 0)
        return d->texts[size_t(sourceRow)].unit;
    const int at = d->examinee[size_t(sourceRow)];
    return at < 0 ? QString() : d->rows[size_t(at)].tddw.trimmed();
}

void TResultWriter::Import_WriteLQZY(const Recordset& source, const std::optional<ResultTrack>& track,
    const WriteLQZYColumns& columns, bool* kshNotFound, ProgressReporter& progress, bool isRepairTDD, bool isSHState)
{
    Database& db = m_main.UnivConn();
    // The read and the write in one transaction, as the callers of the two steps keep them.
    std::optional<Transaction> transaction;
    try {
        transaction.emplace(db);
    } catch (const std::exception& e) {
        throw ResultWriteError(QStringLiteral("(Import_WriteLQZY.0) %1").arg(errorText(e)));
    }
    ResultMerge merge(db, source, track, columns, isRepairTDD, isSHState);
    Import_WriteLQZY(merge, kshNotFound, progress);
    try {
        transaction->commit();
    } catch (const std::exception& e) {
        throw ResultWriteError(QStringLiteral("(Import_WriteLQZY.1) %1").arg(errorText(e)));
    }
}

void TResultWriter::Import_WriteLQZY(ResultMerge& merge, bool* kshNotFound, ProgressReporter& progress)
{
    Database& db = m_main.UnivConn();
    ResultMerge::Data& m = *merge.d;
    ProgressGuard shown;
    try {
        ResultWriteKillSwitch kill;
        const ChangeSource action(db, m.isRepairTDD ? QStringLiteral("修复投档单") : QStringLiteral("导入预录取结果"));
        Transaction transaction(db);
        kill.step();
        m_main.ClearTaskTag();
        for (ExamineeRow& e : m.rows)
            e.taskTag = text(Flag::Off);
        if (kshNotFound)
            *kshNotFound = false;
        shown.progress = &progress;
        progress.ShowProgress(QStringLiteral("导入预录取结果"), QStringLiteral("正在导入预录取结果，请稍候。"),
            int(std::min<size_t>(m.order.size(), INT_MAX)), 100, 0);
        for (const qsizetype r : m.order) {
            const int at = m.examinee[size_t(r)];
            if (at < 0) {
                if (kshNotFound)
                    *kshNotFound = true;
            } else if (takesResults(m.rows[size_t(at)])) {
                // The state is asked again: an earlier row of the same examinee may have closed
                // him (a sent return, an admission).
                m.apply(m.rows[size_t(at)], r);
            }
            progress.UpdateProgressTrans();
        }
        writeResultRows(db, m.rows, kill);
        kill.step();
        transaction.commit();
    } catch (const std::exception& e) {
        throw ResultWriteError(QStringLiteral("(Import_WriteLQZY.1) %1").arg(errorText(e)));
    }
    // The callers reopen the examinee files themselves.
    processFlags().DataChanged = true;
}

// ---- extra comparison and admission condition ----------------------------------------------

namespace {

// The majors of the marked examinees grouped by what their templates compute: extra
// comparisons by kind and expression, admission conditions by text; each group keeps its
// majors' keys (PCDM+KLDM+JHXZ+TDDW+ZYDH) in order of first appearance.
struct MarkedMajorGroups {
    struct Comparison {
        int fjbjzt = 0;
        QString fjbjbds;
        QStringList keys;
    };
    std::vector<Comparison> comparisons;
    std::vector<std::pair<QString, QStringList>> conditions;
};

MarkedMajorGroups groupMarkedMajors(Database& db, TMBDataModule& templates)
{
    MarkedMajorGroups groups;
    std::map<QString, size_t> comparisonIndex, conditionIndex;
    Statement st(db,
        QStringLiteral("SELECT DISTINCT t_jhk.pcdm || t_jhk.kldm || t_jhk.jhxz || t_jhk.tddw || t_jhk.zydh, "
                       "t_jhk.csmbh FROM t_jhk, t_tdd "
                       "WHERE t_jhk.pcdm = t_tdd.pcdm AND t_jhk.kldm = t_tdd.kldm AND t_jhk.jhxz = t_tdd.jhxz "
                       "AND t_jhk.tddw = t_tdd.dqtddw AND t_jhk.zydh = t_tdd.lqzy AND t_tdd.task_tag = %1 "
                       "ORDER BY 1")
            .arg(sql(Flag::On)));
    while (st.step()) {
        const QString key = st.text(0);
        const QString mbh = st.text(1);
        std::unique_ptr<TZYCSMB> read;
        const TZYCSMB* tpl = templates.GetZYCSMB(mbh);
        if (!tpl) {
            read = templates.ReadZYCSMB(mbh);
            tpl = read.get();
        }
        if (!tpl)
            continue;
        QString groupKey;
        if (tpl->FJBJZT() == 0)
            groupKey = QStringLiteral("0");
        else if (!tpl->FJBJBDS.isEmpty())
            groupKey = QString::number(tpl->FJBJZT()) + QLatin1Char(';') + tpl->FJBJBDS;
        if (!groupKey.isEmpty()) {
            auto [it, added] = comparisonIndex.emplace(groupKey, groups.comparisons.size());
            if (added)
                groups.comparisons.push_back({ tpl->FJBJZT(), tpl->FJBJBDS, {} });
            groups.comparisons[it->second].keys << key;
        }
        auto [it, added] = conditionIndex.emplace(tpl->XZTJBDS, groups.conditions.size());
        if (added)
            groups.conditions.emplace_back(tpl->XZTJBDS, QStringList());
        groups.conditions[it->second].second << key;
    }
    return groups;
}

// The marked examinees admitted to one of the majors.
RowSelector markedRowsOf(const QStringList& keys)
{
    return RowSelector::condition(QStringLiteral("task_tag=\"1\" and instr(1,") + jetQuote(keys.join(QLatin1Char(';')))
        + QStringLiteral(",pcdm+kldm+jhxz+dqtddw+lqzy,0)>0"));
}

} // namespace

void TResultWriter::Import_CalcFJBJTJ_XZ(const QString& keyFieldName)
{
    Database& db = m_main.UnivConn();
    int step = 0;
    try {
        Transaction transaction(db);
        std::unique_ptr<TMBDataModule> ownTemplates;
        TMBDataModule* templates = m_templates;
        if (!templates) {
            ownTemplates = std::make_unique<TMBDataModule>(m_main);
            if (ownTemplates->SetTJDMRec())
                throw ResultWriteError(QStringLiteral("不能读取专业参数模板的条件代码"));
            templates = ownTemplates.get();
        }

        // Step 0: the majors of the marked examinees, grouped by their templates.
        const MarkedMajorGroups groups = groupMarkedMajors(db, *templates);
        TScoreEvaluator evaluator(db, rankScoresSupported(db));
        const QString field = keyFieldName.trimmed().toUpper();

        // Step 1: the extra comparison per group.
        step = 1;
        for (const MarkedMajorGroups::Comparison& g : groups.comparisons) {
            if (!field.isEmpty() && (g.fjbjzt < 1 || !g.fjbjbds.toUpper().contains(field)))
                continue;
            evaluator.CalcFJBJTJ(g.fjbjzt, g.fjbjbds, markedRowsOf(g.keys));
        }
        // Step 2: the admission condition per group.
        step = 2;
        for (const auto& [condition, keys] : groups.conditions) {
            if (!field.isEmpty() && !condition.toUpper().contains(field))
                continue;
            evaluator.CalcXZ(condition, markedRowsOf(keys));
        }
        transaction.commit();
    } catch (const std::exception& e) {
        throw ResultWriteError(QStringLiteral("(Import_CalcFJBJTJ_XZ.%1) %2").arg(step).arg(errorText(e)));
    }
}

} // namespace zelmar
