/*
 * Carries out the steps of one examinee-file package inside the caller's transaction. The
 * constructor resolves every member field and T_TDD column the import needs, so a package lacking
 * one is refused before anything is written. importRegistration splits the BMK rows into new and
 * already-held examinees and updates the held ones at once. The scores, preferences and obedience
 * steps fill the in-memory NewExaminee records, and importRestrictionsAndWrite inserts each new
 * examinee once. The detail tables, baselines and photo list follow; the steps' progress bases and
 * shares run from 0 to 100 in that order. m_new, m_scores and m_grades are all indexed by the same
 * new-examinee position.
 */
#include "store/package_import.h"

#include "common/codes.h"
#include "common/file_names.h"
#include "common/keep_answering.h"
#include "common/recordset_binding.h"
#include "common/recordset_file.h"
#include "common/states.h"
#include "store/examinee_indexes.h"
#include "store/examinee_tables.h"
#include "store/photo_list_lock.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace zelmar {

namespace {

const QString kImportCaption = QStringLiteral("导入投档单数据");

// The office link carries a file number in 32 signed bits, and -1 there asks for every file:
// a package's BH is a file number from 0 to the largest the link can send back.
constexpr double kLargestFileNumber = std::numeric_limits<qint32>::max();

// Offsets of the side columns after the registration fields of the insert.
enum SideColumn {
    // Offsets of the bound parameters from m_firstSideParameter. They give TDZY = 12, ZYSXDM1 =
    // 17, TJJLDM = 23 and the first score at 24, matching the 24 names of sideColumnNames in the
    // same order.
    kSlotUnit = 0, // TDDWDM1..6
    kSlotMajor = 6, // ZYDH1..6
    kTdzy = 12,
    kZytz,
    kZyzytj,
    kDxtj,
    kZytjfc,
    kRestriction, // ZYSXDM1..6
    kTjjldm = kRestriction + 6,
    kScores, // GKCJX<item> in score-item order, then DJJH<type> and DJJH<type>CJX by grade type
};

// Must list the side columns in the order of the SideColumn offsets: readColumns appends these
// names to m_columns, and bindNewExaminee binds them by offset.
QStringList sideColumnNames()
{
    QStringList names;
    for (int n = 1; n <= 6; ++n)
        names << QStringLiteral("TDDWDM%1").arg(n);
    for (int n = 1; n <= 6; ++n)
        names << QStringLiteral("ZYDH%1").arg(n);
    names << QStringLiteral("TDZY") << QStringLiteral("ZYTZ") << QStringLiteral("ZYZYTJ") << QStringLiteral("DXTJ")
          << QStringLiteral("ZYTJFC");
    for (int n = 1; n <= 6; ++n)
        names << QStringLiteral("ZYSXDM%1").arg(n);
    names << QStringLiteral("TJJLDM");
    return names;
}

// The registration field map: destination column of T_TDD, source field of "BMK.adtg".
QList<std::pair<QString, QString>> registrationFieldMap(bool rankScores)
{
    // Each entry is "destination:source", or a single name used for both. KLDM takes the package's
    // TDDKLDM, and DQTDDW starts as the delivering unit TDDW. KSH must stay first, because
    // updateHeld uses parameter 1 as the WHERE key and starts its SET at parameter 2. With rank
    // scores there are 39 pairs; without them there are 41.
    QString map = QStringLiteral("KSH,ZKZH,XM,XBDM,CSNY,ZZMMDM,MZDM,KSLBDM,BYLBDM,ZXDM,ZXMC,WYYZDM,BMDW,KSTZ,XTDW,"
                                 "DQDM,SFZH,JTDZ,YZBM,LXDH,KSTC,KSJLHCF,WYKS,ZSYJ,KSLXDM,SJR,YSJZDM,WYTL,PCDM,"
                                 "KLDM:TDDKLDM,TDDW,JHXZ,CJ,TZCJ,TDCJ,ZGF,LQFS,DQTDDW:TDDW,BH");
    if (!rankScores)
        map += QStringLiteral(",HKDJ,HKKH");
    QList<std::pair<QString, QString>> pairs;
    for (const QString& entry : map.split(QLatin1Char(','))) {
        const int colon = entry.indexOf(QLatin1Char(':'));
        if (colon < 0)
            pairs.append({ entry, entry });
        else
            pairs.append({ entry.left(colon), entry.mid(colon + 1) });
    }
    return pairs;
}

// The initial values of a new examinee's working columns, as SQL literals.
QList<std::pair<QString, QString>> initialValues(bool rankScores)
{
    // These values are SQL literals appended after the bound parameters of the insert. task_tag is
    // set On so the baseline scoring finds exactly this import's new rows.
    QList<std::pair<QString, QString>> v = { { "YXDRCJ", "0" }, { "ZYYTFJCJ", "0" }, { "YTZY", "' ?'" },
        { "LQZY", "' ?'" }, { "TDYYDM", "'  '" }, { "BZ", "''" }, { "ZYHG", sql(Flag::On) }, { "TJHG", sql(Flag::On) },
        { "KSZT", sql(ExamineeState::Undetermined) }, { "SDBZ", sql(Flag::Off) }, { "KSLSCZBZ", sql(Flag::Off) },
        { "task_tag", sql(Flag::On) } };
    if (rankScores)
        v += { { "ZYYTDJLX", "''" }, { "ZYYTDJ", "''" }, { "ZYYTDJPX", "0" }, { "ZYYTFJDJLX", "''" },
            { "ZYYTFJDJ", "''" } };
    return v;
}

bool readRankScores(Database& db)
{
    // The value is trimmed and compared with the On flag's text; any other value reads as false.
    return db.scalar(QStringLiteral("SELECT rank_score_supported FROM t_common_params LIMIT 1")).toString().trimmed()
        == text(Flag::On);
}

QStringList codesOf(Database& db, const QString& sql)
{
    QStringList codes;
    Statement q(db, sql);
    while (q.step())
        codes << q.text(0).trimmed();
    return codes;
}

} // namespace

std::mutex& KSZPHTXZKZMutex()
{
    // A single mutex for the process, shared by the import's photo-list write and whatever else
    // takes it around that file.
    static std::mutex mutex;
    return mutex;
}

// The member map is moved in, and m_bmk and its siblings point into it. std::map nodes stay put,
// so those pointers are valid for the object's life. at() throws std::out_of_range for a missing
// member, and readColumns runs here, so an unfit package fails at construction.
PackageImport::PackageImport(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz,
    std::map<QString, PackageMember> members, ProgressReporter& progress)
    : m_univ(univ)
    , m_progress(progress)
    , m_track { pcdm, kldm, jhxz }
    , m_members(std::move(members))
    , m_bmk(&m_members.at(QStringLiteral("BMK.adtg")))
    , m_cjk(&m_members.at(QStringLiteral("CJK.adtg")))
    , m_zyk(&m_members.at(QStringLiteral("ZYK.adtg")))
    , m_tjfc(&m_members.at(QStringLiteral("TJFC.adtg")))
    , m_tjk(&m_members.at(QStringLiteral("TJK.adtg")))
{
    readColumns();
}

// The columns the import writes, their types, and every field it reads: a package or a table
// lacking one is refused before anything is written.
void PackageImport::readColumns()
{
    if (!m_univ.hasTable(kExamineeTable))
        throw ImportError(QStringLiteral("表 T_TDD 不存在"));
    m_rankScores = readRankScores(m_univ);
    // Keys are stored in upper case, so lookups ignore case as SQLite column names do.
    for (const Database::Column& c : m_univ.columns(kExamineeTable))
        m_tddTypes.insert(c.name.toUpper(), parseDeclaredType(c.declaredType));

    for (const auto& [dest, source] : registrationFieldMap(m_rankScores)) {
        m_columns << dest;
        // Registration parameters are numbered 1…n in map order, so KSH is ?1.
        m_registration.push_back(FieldPair { m_bmk->column(source), int(m_registration.size()) + 1, tddType(dest) });
    }
    m_kshColumn = m_bmk->column(QStringLiteral("KSH"));
    m_bhColumn = m_bmk->column(QStringLiteral("BH"));
    m_tddwColumn = m_bmk->column(QStringLiteral("TDDW"));
    m_trackColumns[0] = m_bmk->column(QStringLiteral("PCDM"));
    m_trackColumns[1] = m_bmk->column(QStringLiteral("TDDKLDM"));
    m_trackColumns[2] = m_bmk->column(QStringLiteral("JHXZ"));

    // Side parameters start after the registration ones: with rank scores 39 + 1 = 40, without
    // them 41 + 1 = 42.
    m_firstSideParameter = int(m_columns.size()) + 1;
    for (const QString& name : sideColumnNames()) {
        m_sideColumns.push_back({ name, tddType(name) });
        m_columns << name;
    }
    // A score item is kept only when T_TDD has its GKCJX column, in TD_CJXDM rowid order. Its
    // m_scoreIndex value is its position among the kept items, keyed in upper case.
    for (const QString& item : codesOf(m_univ, QStringLiteral("SELECT CJXDM FROM TD_CJXDM ORDER BY rowid"))) {
        if (m_tddTypes.contains(QStringLiteral("GKCJX") + item.toUpper())) {
            m_scoreIndex.insert(item.toUpper(), int(m_scoreIndex.size()));
            m_columns << QStringLiteral("GKCJX") + item;
        }
    }
    if (m_rankScores) {
        for (const QString& type : codesOf(m_univ, QStringLiteral("SELECT CJXLXDM FROM TD_CJXLXDM ORDER BY rowid"))) {
            if (type == QLatin1String("000") || !m_tddTypes.contains(QStringLiteral("DJJH") + type.toUpper()))
                continue;
            m_gradeTypes << type;
            m_columns << QStringLiteral("DJJH") + type << QStringLiteral("DJJH") + type + QStringLiteral("CJX");
        }
    }

    // These lookups only check that the fields exist; their results are not kept, and the later
    // steps look the columns up again.
    for (const char16_t* field : { u"ksh", u"cjxdm", u"cj" })
        m_cjk->column(QString::fromUtf16(field));
    if (m_rankScores)
        m_cjk->column(QStringLiteral("cjxlxdm"));
    for (const char16_t* field : { u"ksh", u"tddw", u"zyh", u"zytz", u"zyzytj", u"dxtj" })
        m_zyk->column(QString::fromUtf16(field));
    for (int n = 1; n <= 6; ++n) {
        m_zyk->column(QStringLiteral("zydh%1").arg(n));
        m_tjk->column(QStringLiteral("zysxdm%1").arg(n));
    }
    m_tjfc->column(QStringLiteral("ksh"));
    m_tjfc->column(QStringLiteral("zytj"));
    m_tjk->column(QStringLiteral("ksh"));
    m_tjk->column(QStringLiteral("tjjldm"));
    // HKK and JLK are merged by the table builder later, but their key fields are checked here so
    // a lacking one refuses the package before any write.
    const PackageMember& hkk = m_members.at(QStringLiteral("HKK.adtg"));
    hkk.column(QStringLiteral("KSH"));
    hkk.column(QStringLiteral("CJXDM"));
    const PackageMember& jlk = m_members.at(QStringLiteral("JLK.adtg"));
    for (const char16_t* field : { u"KSH", u"QSRQ", u"ZJRQ" })
        jlk.column(QString::fromUtf16(field));
}

ColumnType PackageImport::tddType(const QString& column) const
{
    const auto it = m_tddTypes.constFind(column.toUpper());
    if (it == m_tddTypes.constEnd())
        throw ImportError(QStringLiteral("表 T_TDD 缺少列 %1").arg(column));
    return *it;
}

KshIndex PackageImport::indexAside(const Recordset& rs, int kshColumn, int orderColumn) const
{
    return runAside(m_progress, [&] { return KshIndex(rs, kshColumn, orderColumn); });
}

void PackageImport::beginStep(const QString& text, qsizetype rows, int share, int base)
{
    // The row count is clamped to int's range for the reporter.
    m_progress.ShowProgress(
        kImportCaption, text, int(std::min<qsizetype>(rows, std::numeric_limits<int>::max())), share, base);
}

QString PackageImport::fitted(
    const QString& text, const TddColumn& column, const PackageMember& member, qsizetype row, const QString& ksh) const
{
    const ColumnType& type = column.type;
    // Code columns are first padded by padCode to their width; any value then longer than a width
    // above 0 refuses the package. For example, "123" bound for a width-2 column is refused.
    QString value = type.kind == ColumnKind::Code ? padCode(text, type.width) : text;
    if (type.width > 0 && value.size() > type.width)
        throw ImportError(rowPlace(member.name, row, ksh)
            + QStringLiteral("值 \"%1\" 超过 T_TDD.%2 的宽度 %3").arg(text, column.name).arg(type.width));
    return value;
}

void PackageImport::bindRegistration(Statement& st, qsizetype row, const QString& ksh) const
{
    // When the fast copy fails, the fields are walked again to name the first one that cannot be
    // stored. If none can be singled out, the row is refused with the general message.
    if (CopyFieldValues(m_bmk->rs, row, m_registration, st))
        return;
    const auto& fields = m_bmk->rs.fields();
    for (const FieldPair& pair : m_registration) {
        if (!columnValue(m_bmk->rs.value(row, pair.sourceColumn), fields[size_t(pair.sourceColumn)], pair.dest))
            throw ImportError(rowPlace(m_bmk->name, row, ksh)
                + QStringLiteral("字段 %1 的值不能存入 T_TDD.%2")
                      .arg(fields[size_t(pair.sourceColumn)].name, m_columns.at(pair.parameter - 1)));
    }
    throw ImportError(rowPlace(m_bmk->name, row, ksh) + QStringLiteral("不能存入 T_TDD"));
}

void PackageImport::checkTrack(qsizetype row, const QString& ksh) const
{
    for (int i = 0; i < 3; ++i) {
        // The row's PCDM, TDDKLDM and JHXZ are each padded to width 1 and compared with the track;
        // any mismatch refuses the whole package.
        if (padCode(recordsetValueText(m_bmk->rs, row, m_trackColumns[i]), 1) != m_track[i])
            throw ImportError(rowPlace(m_bmk->name, row, ksh) + QStringLiteral("批次、科类或计划性质与数据包不符"));
    }
}

// ---- registration ------------------------------------------------------------------------

void PackageImport::importRegistration()
{
    const Recordset& bmk = m_bmk->rs;
    const qsizetype total = bmk.rowCount();
    beginStep(QStringLiteral("正在导入报名库..."), total, 10, 0);
    // task_tag is reset first so that, when the baselines run, only the rows inserted by this
    // import carry "1".
    clearExamineeMark(m_univ, ExamineeMark::Task);
    writeStep();

    // A delivery unit not found here only adds a warning; the examinee is still imported.
    QSet<QString> units; // the track's delivery units
    {
        Statement q(m_univ, QStringLiteral("SELECT TDDWDM FROM T_TDDW WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"));
        for (int i = 0; i < 3; ++i)
            q.bindText(i + 1, m_track[i]);
        while (q.step())
            units.insert(q.text(0));
    }
    Statement held(m_univ, QStringLiteral("SELECT 1 FROM T_TDD WHERE KSH = ?1"));
    const ColumnType kshType = tddType(QStringLiteral("KSH"));
    // Where each examinee of the package went: (true, index into m_new) or (false, index into
    // heldRows), so that a later row of the same examinee replaces the earlier one.
    QHash<QString, std::pair<bool, size_t>> seen;
    seen.reserve(total);
    std::vector<qsizetype> heldRows;
    m_new.reserve(size_t(total));
    m_packageKsh.reserve(size_t(total));
    // For n registration fields this is "SELECT ?,?,…,?,0" with n placeholders; the trailing 0
    // closes the comma list. It is only bound, never run, so that a row replaced by a later one is
    // still checked for values that cannot be stored.
    Statement check(m_univ, QStringLiteral("SELECT ") + QStringLiteral("?,").repeated(m_registration.size()) + "0");

    for (qsizetype r = 0; r < total; ++r) {
        const QString ksh = recordsetValueText(bmk, r, m_kshColumn).trimmed();
        if (!isPlainKsh(ksh))
            throw ImportError(rowPlace(m_bmk->name, r) + QStringLiteral("考生号 \"%1\" 不合规定").arg(ksh));
        checkTrack(r, ksh);
        const QString unit = padCode(recordsetValueText(bmk, r, m_tddwColumn), 3);
        if (!units.contains(unit))
            m_result.warnings << rowPlace(m_bmk->name, r, ksh)
                    + QStringLiteral("投档单位 \"%1\" 不在计划中，考生已导入").arg(unit.trimmed());
        const QVariant bh = bmk.value(r, m_bhColumn);
        // A null BH is skipped, and a BH that is not numeric neither counts nor is checked. A
        // negative value, one above kLargestFileNumber, or NaN (the negated test catches it)
        // refuses the package. A BH of 12.6 is counted as file number 13.
        if (bh.isValid()) {
            bool isNumber = false;
            const double number = bh.toDouble(&isNumber);
            if (isNumber && !(number >= 0 && number <= kLargestFileNumber))
                throw ImportError(rowPlace(m_bmk->name, r, ksh)
                    + QStringLiteral("文件编号 BH 的值 %1 超出 0 至 %2 的范围")
                          .arg(recordsetValueText(bmk, r, m_bhColumn))
                          .arg(qint64(kLargestFileNumber)));
            if (isNumber)
                m_result.newFileNumber = std::max(m_result.newFileNumber, qint64(std::llround(number)));
        }

        // The key is upper-cased so that "ab" and "AB" count as one examinee, matching KSH's
        // NOCASE collation.
        QString key = ksh.toUpper();
        const auto earlier = seen.constFind(key);
        if (earlier != seen.constEnd()) {
            // Given again: this row replaces the earlier one, which is never written, so its
            // fields are checked here.
            ++m_result.repeated;
            const auto [isNew, index] = *earlier;
            // The earlier row is checked before its slot is overwritten, because it will never be
            // written.
            bindRegistration(check, isNew ? m_new[index].bmkRow : heldRows[index], ksh);
            if (isNew) {
                m_new[index].bmkRow = r;
                m_new[index].ksh = ksh;
                m_new[index].unit = unit;
            } else {
                heldRows[index] = r;
            }
        } else {
            m_packageKsh.push_back(ksh);
            // KSH is bound with T_TDD's column type; when that binding fails, the trimmed text is
            // bound instead.
            if (bindRecordsetCell(held, 1, bmk, r, m_kshColumn, kshType) != CellBinding::Bound)
                held.bindText(1, ksh);
            const bool isHeld = held.step();
            // The statement is reset so it can be stepped again for the next row.
            held.reset();
            if (isHeld) {
                seen.insert(key, { false, heldRows.size() });
                heldRows.push_back(r);
            } else {
                seen.insert(key, { true, m_new.size() });
                NewExaminee e;
                e.key = std::move(key);
                e.ksh = ksh;
                e.bmkRow = r;
                e.unit = unit;
                m_new.push_back(std::move(e));
            }
        }
        m_progress.UpdateProgressTrans();
    }
    // Held examinees are written after the loop, so each one gets a single update with its last
    // row in the package.
    updateHeld(heldRows);
    // NaN marks an absent score and is later bound as NULL. Both arrays hold one block per new
    // examinee: items scores, or 2 × grade types texts.
    m_scores.assign(m_new.size() * size_t(m_scoreIndex.size()), std::numeric_limits<double>::quiet_NaN());
    m_grades.assign(m_new.size() * size_t(2 * m_gradeTypes.size()), QString());
}

// Examinees delivered before: the registration fields are refreshed; the working columns and
// task_tag "0" stay, so the later steps and the baselines leave them alone. An examinee placed
// in a major (pre-admitted, with a member, admitted) also keeps his current unit and admission
// method: both belong to that placement, and a unit reset to the delivering one would leave his
// major pointing into another unit's plan, which the next track load undoes.
void PackageImport::updateHeld(const std::vector<qsizetype>& rows)
{
    if (rows.empty())
        return;
    const QString placed
        = QStringLiteral("KSZT IN (%1, %2, %3)")
              .arg(sql(ExamineeState::PreAdmitted), sql(ExamineeState::WithMember), sql(ExamineeState::Admitted));
    QStringList sets;
    // Starts at 2 because ?1 (KSH) is the WHERE key and is not set. With rank scores, DQTDDW
    // becomes "DQTDDW = CASE WHEN KSZT IN (…) THEN DQTDDW ELSE ?38 END".
    for (int p = 2; p <= int(m_registration.size()); ++p) {
        const QString& column = m_columns.at(p - 1);
        if (column == u"DQTDDW" || column == u"LQFS")
            sets << QStringLiteral("%1 = CASE WHEN %3 THEN %1 ELSE ?%2 END").arg(column).arg(p).arg(placed);
        else
            sets << QStringLiteral("%1 = ?%2").arg(column).arg(p);
    }
    Statement update(
        m_univ, QStringLiteral("UPDATE T_TDD SET %1\nWHERE KSH = ?1").arg(sets.join(QStringLiteral(", "))));
    for (const qsizetype r : rows) {
        const QString ksh = recordsetValueText(m_bmk->rs, r, m_kshColumn).trimmed();
        bindRegistration(update, r, ksh);
        // No row changed means the examinee found earlier is gone, and the package is refused.
        if (update.exec() == 0)
            throw ImportError(rowPlace(m_bmk->name, r, ksh) + QStringLiteral("不能写入 T_TDD"));
        writeStep();
        ++m_result.updated;
        m_progress.KeepAnswering();
    }
}

// ---- scores --------------------------------------------------------------------------------

// Each known score item into its GKCJX column (an unknown item is dropped); with rank scores,
// the graded items of each grade type listed by descending grade.
void PackageImport::importScores()
{
    const Recordset& cjk = m_cjk->rs;
    beginStep(QStringLiteral("正在导入成绩库..."), qsizetype(m_new.size()), 6, 10);
    const int kshColumn = m_cjk->column(QStringLiteral("ksh")), itemColumn = m_cjk->column(QStringLiteral("cjxdm")),
              scoreColumn = m_cjk->column(QStringLiteral("cj"));
    const int typeColumn = m_rankScores ? m_cjk->column(QStringLiteral("cjxlxdm")) : -1;
    const FieldDef& scoreField = cjk.fields()[size_t(scoreColumn)];
    const KshIndex rows = indexAside(cjk, kshColumn);
    QHash<QString, int> gradeIndex;
    for (int g = 0; g < m_gradeTypes.size(); ++g)
        gradeIndex.insert(m_gradeTypes.at(g), g);
    const size_t items = size_t(m_scoreIndex.size()), grades = size_t(m_gradeTypes.size());

    std::vector<std::vector<std::pair<int, QString>>> gradeLists(grades); // (value, item code)
    for (size_t i = 0; i < m_new.size(); ++i) {
        const NewExaminee& e = m_new[i];
        for (auto& list : gradeLists)
            list.clear();
        for (const qsizetype s : rows.rowsOf(e.key)) {
            const QString item = recordsetValueText(cjk, s, itemColumn).trimmed();
            const auto it = m_scoreIndex.constFind(item.toUpper());
            if (it == m_scoreIndex.constEnd())
                continue;
            const QVariant score = cjk.value(s, scoreColumn);
            // A score that columnValue cannot read as a number refuses the package. A null score
            // is kept as NaN and takes no part in grading.
            const std::optional<QVariant> number = columnValue(score, scoreField, ColumnType { ColumnKind::Real, 0 });
            if (!number)
                throw ImportError(
                    rowPlace(m_cjk->name, s, e.ksh) + QStringLiteral("成绩 \"%1\" 不是数值").arg(score.toString()));
            // When an item is given twice, the later row's score wins.
            m_scores[i * items + size_t(*it)]
                = number->isValid() ? number->toDouble() : std::numeric_limits<double>::quiet_NaN();
            if (typeColumn < 0 || !number->isValid())
                continue;
            const QString type = recordsetValueText(cjk, s, typeColumn).trimmed();
            const auto g = gradeIndex.constFind(type);
            if (g == gradeIndex.constEnd())
                continue;
            auto& list = gradeLists[size_t(*g)];
            // The grade is rounded and inserted before the first entry that is not greater, which
            // keeps the list descending, with a later equal grade placed first. Reading 80, 90 and
            // then 80 again gives 90, 80 (second), 80 (first).
            const int value = int(std::lround(number->toDouble()));
            // A new grade goes before the first one that is not greater.
            const auto pos
                = std::find_if(list.begin(), list.end(), [value](const auto& x) { return x.first <= value; });
            list.insert(pos, { value, item });
        }
        for (size_t g = 0; g < grades; ++g) {
            QString valueText, codeText;
            for (const auto& [value, item] : gradeLists[g]) {
                // Each grade is written as its last two digits: 95 gives "95", 7 gives "07", 105
                // gives "05". Codes are padded to 2. The trailing ";" is chopped, and both texts
                // are cut to the 30 characters of the DJJH columns.
                valueText += QStringLiteral("%1;").arg(value % 100, 2, 10, QLatin1Char('0'));
                codeText += padCode(item, 2) + QLatin1Char(';');
            }
            valueText.chop(1);
            codeText.chop(1);
            m_grades[i * 2 * grades + 2 * g] = valueText.left(30);
            m_grades[i * 2 * grades + 2 * g + 1] = codeText.left(30);
        }
        m_progress.UpdateProgressTrans();
    }
}

// ---- preferences ---------------------------------------------------------------------------

// The receiving unit's majors fill the first slots, then the other units' majors in the order
// read, six slots at most; empty slots are blank. The receiving unit's row gives TDZY, ZYTZ,
// ZYZYTJ and DXTJ.
void PackageImport::importPreferences()
{
    const Recordset& zyk = m_zyk->rs;
    beginStep(QStringLiteral("正在导入志愿库..."), qsizetype(m_new.size()), 4, 16);
    const int kshColumn = m_zyk->column(QStringLiteral("ksh")), unitColumn = m_zyk->column(QStringLiteral("tddw")),
              numberColumn = m_zyk->column(QStringLiteral("zyh")),
              featuresColumn = m_zyk->column(QStringLiteral("zytz")),
              adjustColumn = m_zyk->column(QStringLiteral("zyzytj")),
              directedColumn = m_zyk->column(QStringLiteral("dxtj"));
    int majorColumn[6];
    for (int n = 0; n < 6; ++n)
        majorColumn[n] = m_zyk->column(QStringLiteral("zydh%1").arg(n + 1));
    const KshIndex rows = indexAside(zyk, kshColumn, zyk.indexOf(u"tddwxh"));
    const QString blankUnit = QStringLiteral("   "), blankMajor = QStringLiteral("  ");

    std::vector<std::pair<QString, QString>> others;
    for (NewExaminee& e : m_new) {
        int used = 0;
        others.clear();
        qsizetype receivingRow = -1;
        for (const qsizetype s : rows.rowsOf(e.key)) {
            const QString unit
                = fitted(recordsetValueText(zyk, s, unitColumn).trimmed(), m_sideColumns[kSlotUnit], *m_zyk, s, e.ksh);
            // The unit has been padded by fitted to the TDDWDM width, as e.unit was padded to 3,
            // so the two compare like for like.
            const bool receiving = unit == e.unit;
            for (int n = 0; n < 6; ++n) {
                const QString major = fitted(
                    recordsetValueText(zyk, s, majorColumn[n]).trimmed(), m_sideColumns[kSlotMajor], *m_zyk, s, e.ksh);
                if (major.trimmed().isEmpty())
                    continue;
                // The receiving unit's majors take the first slots. Other units' majors are
                // buffered, at most six, and fill the remaining slots afterwards. Two receiving
                // majors and five others give slots 1–2 receiving and slots 3–6 the first four
                // others.
                if (receiving && used < 6) {
                    e.preferenceSlots[size_t(kSlotUnit + used)] = unit;
                    e.preferenceSlots[size_t(kSlotMajor + used)] = major;
                    ++used;
                } else if (!receiving && others.size() < 6) {
                    others.push_back({ unit, major });
                }
            }
            if (receiving)
                receivingRow = s;
        }
        for (const auto& [unit, major] : others) {
            if (used >= 6)
                break;
            e.preferenceSlots[size_t(kSlotUnit + used)] = unit;
            e.preferenceSlots[size_t(kSlotMajor + used)] = major;
            ++used;
        }
        for (int n = used; n < 6; ++n) {
            e.preferenceSlots[size_t(kSlotUnit + n)] = blankUnit;
            e.preferenceSlots[size_t(kSlotMajor + n)] = blankMajor;
        }
        // Clamped to 0 only so that fitted has a row number for its message. Without a receiving
        // row TDZY is "0", and ZYTZ, ZYZYTJ and DXTJ are bound as NULL.
        const qsizetype s = std::max<qsizetype>(receivingRow, 0);
        const QString number = receivingRow >= 0 ? recordsetValueText(zyk, s, numberColumn).trimmed() : QString();
        e.tdzy = fitted(number.isEmpty() ? QStringLiteral("0") : number, m_sideColumns[kTdzy], *m_zyk, s, e.ksh);
        e.hasReceivingRow = receivingRow >= 0;
        if (e.hasReceivingRow) {
            e.zytz = fitted(recordsetValueText(zyk, s, featuresColumn), m_sideColumns[kZytz], *m_zyk, s, e.ksh);
            e.zyzytj = fitted(recordsetValueText(zyk, s, adjustColumn), m_sideColumns[kZyzytj], *m_zyk, s, e.ksh);
            e.dxtj = fitted(recordsetValueText(zyk, s, directedColumn), m_sideColumns[kDxtj], *m_zyk, s, e.ksh);
        }
        m_progress.UpdateProgressTrans();
    }
}

// ---- adjustment obedience ------------------------------------------------------------------

// ZYTJFC from the examinee's row; 80 "0" when the member has none.
void PackageImport::importObedience()
{
    const Recordset& tjfc = m_tjfc->rs;
    beginStep(QStringLiteral("正在导入调剂服从表..."), qsizetype(m_new.size()), 4, 20);
    const int valueColumn = m_tjfc->column(QStringLiteral("zytj"));
    const KshIndex rows = indexAside(tjfc, m_tjfc->column(QStringLiteral("ksh")));
    // Eighty "0" characters are the default when the member has no row; when there are several
    // rows, the last one wins.
    const QString none(80, QLatin1Char('0'));
    for (NewExaminee& e : m_new) {
        e.obedience = none;
        for (const qsizetype s : rows.rowsOf(e.key))
            e.obedience = fitted(recordsetValueText(tjfc, s, valueColumn), m_sideColumns[kZytjfc], *m_tjfc, s, e.ksh);
        m_progress.UpdateProgressTrans();
    }
}

// ---- restrictions, and the new examinees written --------------------------------------------

void PackageImport::importRestrictionsAndWrite()
{
    const Recordset& tjk = m_tjk->rs;
    beginStep(QStringLiteral("正在导入体检受限信息..."), qsizetype(m_new.size()), 5, 24);
    const int conclusionColumn = m_tjk->column(QStringLiteral("tjjldm"));
    int restrictionColumn[6];
    for (int n = 0; n < 6; ++n)
        restrictionColumn[n] = m_tjk->column(QStringLiteral("zysxdm%1").arg(n + 1));
    const KshIndex rows = indexAside(tjk, m_tjk->column(QStringLiteral("ksh")));

    QStringList values;
    // m_columns gets the parameters ?1…?n, and the working columns get literals. tddType throws
    // for any working column T_TDD lacks, before the first insert.
    for (int p = 1; p <= m_columns.size(); ++p)
        values << QStringLiteral("?%1").arg(p);
    QStringList columns = m_columns;
    for (const auto& [column, value] : initialValues(m_rankScores)) {
        tddType(column);
        columns << column;
        values << value;
    }
    Statement insert(m_univ,
        QStringLiteral("INSERT INTO T_TDD (%1)\nVALUES (%2)")
            .arg(columns.join(QLatin1Char(',')), values.join(QLatin1Char(','))));

    for (size_t i = 0; i < m_new.size(); ++i) {
        NewExaminee& e = m_new[i];
        // The last TJK row of the examinee wins; with none, the seven columns are bound as NULL.
        for (const qsizetype s : rows.rowsOf(e.key)) {
            for (int n = 0; n < 6; ++n)
                e.restrictions[size_t(n)] = fitted(recordsetValueText(tjk, s, restrictionColumn[n]).trimmed(),
                    m_sideColumns[size_t(kRestriction + n)], *m_tjk, s, e.ksh);
            e.restrictions[6] = fitted(
                recordsetValueText(tjk, s, conclusionColumn).trimmed(), m_sideColumns[kTjjldm], *m_tjk, s, e.ksh);
            e.hasRestrictions = true;
        }
        bindNewExaminee(insert, i);
        try {
            insert.exec();
        } catch (const DatabaseError& error) {
            // Only constraint failures are turned into an ImportError naming the BMK row; any
            // other database error propagates as it is.
            if (!error.isConstraint())
                throw;
            throw ImportError(rowPlace(m_bmk->name, e.bmkRow, e.ksh) + QStringLiteral("不能写入 T_TDD: ")
                + QString::fromUtf8(error.what()));
        }
        writeStep();
        ++m_result.added;
        m_progress.UpdateProgressTrans();
    }
}

void PackageImport::bindNewExaminee(Statement& insert, size_t index) const
{
    const NewExaminee& e = m_new[index];
    bindRegistration(insert, e.bmkRow, e.ksh);
    const int p = m_firstSideParameter;
    // Twelve slots: six units at kSlotUnit, then six majors at kSlotMajor.
    for (int n = 0; n < 12; ++n)
        bindTextUtf8(insert, p + n, e.preferenceSlots[size_t(n)]);
    bindTextUtf8(insert, p + kTdzy, e.tdzy);
    if (e.hasReceivingRow) {
        bindTextUtf8(insert, p + kZytz, e.zytz);
        bindTextUtf8(insert, p + kZyzytj, e.zyzytj);
        bindTextUtf8(insert, p + kDxtj, e.dxtj);
    } else {
        for (const int c : { kZytz, kZyzytj, kDxtj })
            insert.bindNull(p + c);
    }
    bindTextUtf8(insert, p + kZytjfc, e.obedience);
    // Seven values: ZYSXDM1–6, then TJJLDM at kTjjldm = kRestriction + 6.
    for (int n = 0; n < 7; ++n) {
        if (e.hasRestrictions)
            bindTextUtf8(insert, p + kRestriction + n, e.restrictions[size_t(n)]);
        else
            insert.bindNull(p + kRestriction + n);
    }
    const size_t items = size_t(m_scoreIndex.size());
    for (size_t j = 0; j < items; ++j) {
        const double score = m_scores[index * items + j];
        if (std::isnan(score))
            insert.bindNull(p + kScores + int(j));
        else
            insert.bindDouble(p + kScores + int(j), score);
    }
    // The grade texts follow the score parameters, two per grade type, in m_grades' order.
    const size_t grades = 2 * size_t(m_gradeTypes.size());
    for (size_t g = 0; g < grades; ++g)
        bindTextUtf8(insert, p + kScores + int(items + g), m_grades[index * grades + g]);
}

// ---- detail tables, baselines, photo list ----------------------------------------------------

void PackageImport::importDetailTables()
{
    struct Detail {
        const char* member;
        const char* table;
        const char* keys;
        const char* text;
        int share, base;
    };
    // The shares 43, 14 and 8 start at bases 29, 72 and 86, continuing the bar after the write
    // step that ends at 29.
    const Detail details[] = {
        { "HKK.adtg", "T_KSHKCJ", "KSH;CJXDM", "正在导入会考成绩库...", 43, 29 },
        { "JLK.adtg", "T_KSJL", "KSH;QSRQ;ZJRQ", "正在导入考生简历库...", 14, 72 },
        { "TJK.adtg", "T_TJXX", "KSH", "正在导入体检库...", 8, 86 },
    };
    for (const Detail& d : details) {
        PackageMember& member = m_members.at(QString::fromLatin1(d.member));
        beginStep(QString::fromUtf8(d.text), member.rs.rowCount(), d.share, d.base);
        // Merged without consuming: on a refusal the rows are needed again for the message.
        const QString table = QString::fromLatin1(d.table), keys = QString::fromLatin1(d.keys);
        const BuildTableResult result = BuildTable(member.rs, m_univ, table, m_progress, BuildTableMerge, keys);
        writeStep();
        // describeRefusedRow reads the member's rows, which is why they are removed only after a
        // successful merge.
        if (result.refused > 0)
            throw ImportError(describeRefusedRow(m_univ, member.rs, member.name, table, splitKeyFields(keys)));
        member.rs.removeAllRows();
    }
}

void PackageImport::computeBaselines(const BaselineScoring& scoring)
{
    // Written after the commit, the photo list comes last; its share of the bar follows this.
    beginStep(QStringLiteral("正在计算新投档考生的基准成绩..."), 1, 3, 94);
    scoring(m_univ, m_rankScores);
    writeStep();
    m_progress.UpdateProgressTrans();
}

// Every examinee of the package, four image kinds each, once. The lock is held over reading,
// appending and writing, so the image download never saves the list in between.
void PackageImport::writePhotoList(const QString& userDir)
{
    beginStep(QStringLiteral("正在生成照片自动下载控制表..."), qsizetype(m_packageKsh.size()), 3, 97);
    try {
        // The guard lives until the end of the try block, so reading, appending and saving all
        // happen under the lock.
        std::lock_guard lock(KSZPHTXZKZMutex());
        const QString path = resolvePath(userDir, fileNames::kPhotoList);
        Recordset list;
        if (QFileInfo::exists(path)) {
            list = runAside(m_progress, [&] { return OpenRecordsetFile(path); });
        } else {
            std::vector<FieldDef> fields(3);
            fields[0].name = QStringLiteral("ksh");
            fields[0].maxLength = 14;
            fields[1].name = QStringLiteral("pcdm");
            fields[1].maxLength = 1;
            fields[2].name = QStringLiteral("zplx");
            fields[2].type = FieldType::Integer;
            list = Recordset(std::move(fields));
        }
        const int lk = list.indexOf(u"ksh"), lp = list.indexOf(u"pcdm"), lz = list.indexOf(u"zplx");
        // A list file lacking one of the three fields is caught below, like any other failure of
        // this step.
        if (lk < 0 || lp < 0 || lz < 0)
            throw ImportError(QStringLiteral("photo list lacks ksh, pcdm or zplx"));
        // The kinds already listed, a bit per kind "0" to "3" by examinee.
        QHash<QString, unsigned> listed;
        for (qsizetype r = 0; r < list.rowCount(); ++r) {
            const QString kind = recordsetValueText(list, r, lz).trimmed();
            // Only kinds "0" to "3" are recorded, one bit each. Kinds "0" and "2" already listed
            // give mask 5, so only kinds 1 and 3 are appended.
            if (kind.size() == 1 && kind.at(0) >= QLatin1Char('0') && kind.at(0) <= QLatin1Char('3'))
                listed[kshKey(recordsetValueText(list, r, lk))] |= 1u << (kind.at(0).unicode() - u'0');
            m_progress.KeepAnswering();
        }
        QVariantList values(list.fieldCount());
        // The row buffer is reused for every appended row; only ksh and zplx change.
        values[lp] = m_track[0].trimmed();
        for (const QString& ksh : m_packageKsh) {
            const unsigned done = listed.value(ksh.toUpper());
            values[lk] = ksh;
            for (int kind = 0; kind < 4; ++kind) {
                if (done & (1u << kind))
                    continue;
                values[lz] = kind;
                list.appendRow(values);
                ++m_result.photoRowsAdded;
            }
            m_progress.UpdateProgressTrans();
        }
        // An existing file is rewritten only when rows were added; a missing file is always
        // created.
        if (m_result.photoRowsAdded > 0 || !QFileInfo::exists(path)) {
            list.acceptChanges();
            runAside(m_progress, [&] { SaveRecordsetFile(list, path); });
        }
    } catch (const std::exception& e) {
        m_result.photoListSaved = false;
        qWarning("photo download list not written: %s", e.what());
    }
    writeStep();
}

} // namespace zelmar
