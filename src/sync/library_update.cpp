/*
 * Unpacks a downloaded code and plan package into a scratch folder, reads its one-row identity
 * member and loads the code tables, score items and plan into the admission database in numbered
 * steps. LibraryPackage finds and opens members, loadLibrary runs steps 0 to 8 in order, and
 * applyIdentity writes the university's code and name into the shared database. UpdateLibrary
 * first copies the locally edited tables, then writes those settings back over the reloaded rows
 * by key and rebuilds examinee tables that no longer fit the score items. StepError carries the
 * failing step number out to the single place each entry point shows its message.
 */
#include "sync/library_update.h"

#include "common/catalogue.h"
#include "common/codes.h"
#include "common/column_types.h"
#include "common/file_names.h"
#include "common/password_field.h"
#include "common/recordset_binding.h"
#include "common/recordset_file.h"
#include "common/shared_database.h"
#include "common/states.h"
#include "common/table_builder.h"
#include "common/zip_archive.h"
#include "store/change_journal.h"
#include "store/examinee_import.h"
#include "store/examinee_tables.h"
#include "store/table_maintenance.h"
#include "sync/task/network_messages.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace zelmar {

namespace {

const QString kSaveCaption = QStringLiteral("保存代码表");
const QString kUpdateCaption = kLibraryUpdateCaption;
constexpr int kNetworkEventLibrary = 5;

// A failing step: its number goes into the message the user sees.
struct StepError {
    int step;
    QString text;
};

// Does nothing when there is no view, so the procedures also run without a screen; the caller
// still gets the LibraryResult.
void show(const LibraryEnvironment& env, const QString& caption, const QString& text, MessageIcon icon)
{
    if (env.view)
        env.view->showMessage(caption, text, icon);
}

// Removes the unpack folder on every path out.
struct FolderGuard {
    QString path;
    QString downloadDir; // the folder it lies in
    ~FolderGuard()
    {
        // The path stays empty until unpack has chosen the folder, so a return before that point
        // removes nothing.
        if (!path.isEmpty())
            RemoveDirectoryTree(path, downloadDir);
    }
};

// What the shared database takes from the package: the university's identity and, on a first
// initialisation, the office account and the four default return reasons.
struct IdentityUpdate {
    QString yxdm, yxmc;
    // Only InitDMKTable sets this; UpdateLibrary leaves it false, so there applyIdentity rewrites
    // only the code and name.
    bool first = false;
    // encryptedPassword holds the result of kvap::encryptPasswordField, and an empty result is
    // refused before anything is written.
    QString user, encryptedPassword;
    QString reasons[4]; // score, adjustment refusal, physical examination, other
};

// The four return reasons chosen from the office's return reason table.
void chooseReturnReasons(const Recordset& rs, QString reasons[4])
{
    // These are the defaults when no row matches: 01 for the first three slots. The fourth slot is
    // filled only after the loop, so the partial-name branch can still see whether it is empty.
    reasons[0] = reasons[1] = reasons[2] = QStringLiteral("01");
    reasons[3].clear();
    const int code = rs.indexOf(u"tdyydm"), name = rs.indexOf(u"tdyymc");
    for (qsizetype r = 0; r < rs.rowCount(); ++r) {
        // padCode pads each code to two characters before it is stored.
        const QString c = padCode(recordsetValueText(rs, r, code), 2);
        const QString n = recordsetValueText(rs, r, name);
        // For the first three slots the last matching row wins. An exact 其他 or 其它 name always
        // takes the fourth slot, while a name that only contains it fills the slot just when it is
        // still empty. So rows 07 其他原因 then 09 其他 give 09, and in the reverse order 09 also stays.
        if (n.contains(QStringLiteral("总分")) && n.contains(QStringLiteral("低")))
            reasons[0] = c;
        else if ((n.contains(QStringLiteral("分配")) || n.contains(QStringLiteral("调剂")))
            && n.contains(QStringLiteral("不服从")))
            reasons[1] = c;
        else if (n.contains(QStringLiteral("体检")) && n.contains(QStringLiteral("不合格")))
            reasons[2] = c;
        else if (n == QStringLiteral("其他") || n == QStringLiteral("其它"))
            reasons[3] = c;
        else if ((n.contains(QStringLiteral("其他")) || n.contains(QStringLiteral("其它"))) && reasons[3].isEmpty())
            reasons[3] = c;
    }
    // A table with no "other" row at all falls back to 01, like the other slots.
    if (reasons[3].isEmpty())
        reasons[3] = QStringLiteral("01");
}

void applyIdentity(Database& share, const IdentityUpdate& id)
{
    // Neither statement has a WHERE clause, so every row of t_yxzt is set. A later update changes
    // only the identity columns and keeps the account and reasons chosen at first initialisation.
    if (!id.first) {
        share.exec(QStringLiteral("update t_yxzt\nset yxdm = ?1,\n  yxmc = ?2"), { id.yxdm, id.yxmc });
        return;
    }
    // Only the first initialisation stamps creation_time, using the database's now().
    share.exec(QStringLiteral("update t_yxzt\nset yxdm = ?1,\n  yxmc = ?2\n  ,yhm = ?3,\n  yhkl = ?4,\n"
                              "  cjtdyy = ?5, zytjtdyy = ?6,\n  tjjltdyy = ?7, qttdyy = ?8,\n  creation_time = now()"),
        { id.yxdm, id.yxmc, id.user, id.encryptedPassword, id.reasons[0], id.reasons[1], id.reasons[2],
            id.reasons[3] });
}

// The unpacked package.
class LibraryPackage {
public:
    explicit LibraryPackage(QString folder)
        : m_folder(std::move(folder))
    {
    }
    // resolveEntry searches the unpack folder. When it finds nothing, this throws an ImportError
    // naming the member, so any absent member aborts the current step.
    QString path(const QString& member) const
    {
        const QString found = resolveEntry(m_folder, member);
        if (found.isEmpty())
            throw ImportError(QStringLiteral("代码库数据包缺少 %1").arg(member));
        return found;
    }
    Recordset open(const QString& member)
    {
        // m_last is set only once the member is found. loadCodeAndPlanTables uses it to prefix a
        // failure with the path of this member.
        m_last = path(member);
        return OpenRecordsetFile(m_last);
    }
    // Loads a member into a table (created from the member when missing, else emptied first).
    void load(Database& db, const QString& member, const QString& table, const QString& keys)
    {
        Recordset rs = open(member);
        // When keys is empty, BuildTable gets no key fields. Any refused row fails the whole load,
        // described with the member's file name, the table and the split key list.
        const BuildTableResult result = BuildTable(rs, db, table, silentProgress(), 0, keys);
        if (result.refused > 0)
            throw ImportError(describeRefusedRow(db, rs, QFileInfo(m_last).fileName(), table, splitKeyFields(keys)));
    }
    QString lastPath() const { return m_last; }

private:
    QString m_folder;
    QString m_last;
};

bool rankMode(Database& univ)
{
    // The flag is the trimmed text of the first row's rank_score_supported column, compared with
    // Flag::On.
    return is(
        univ.scalar(QStringLiteral("SELECT rank_score_supported FROM t_common_params LIMIT 1")).toString().trimmed(),
        Flag::On);
}

QString formatRestrictionCodesImpl(const QString& text)
{
    // Trims first, then appends a semicolon after each odd index except the final character. ABCDE
    // gives AB;CD;E, ABCD gives AB;CD, and a blank text gives an empty result.
    const QString t = text.trimmed();
    QString out;
    for (qsizetype i = 0; i < t.size(); ++i) {
        out += t.at(i);
        if (i % 2 == 1 && i < t.size() - 1)
            out += QLatin1Char(';');
    }
    return out;
}

// The plan's tracks become the track list, and their codes name files and folders of the
// track: one letter or digit each, or the package is refused naming the row.
void checkPlanTracks(Database& univ)
{
    // Row numbers count from 1 in rowid order, the same order numberMajorsInUnits walks.
    Statement walk(univ, QStringLiteral("SELECT PCDM, KLDM, JHXZ FROM T_JHK ORDER BY rowid"));
    for (qsizetype row = 1; walk.step(); ++row) {
        // badTrackCode returns empty for an acceptable triple; otherwise it returns the offending
        // text, which the message quotes.
        const QString bad = badTrackCode(walk.text(0).trimmed(), walk.text(1).trimmed(), walk.text(2).trimmed());
        if (!bad.isEmpty())
            throw ImportError(QStringLiteral("第 %1 行: 批次、科类或计划性质代码不合规定: %2").arg(row).arg(bad));
    }
}

// Step 0: the code tables and the plan. Returns the rank mode in force from here on (on a
// first initialisation: the package's).
bool loadCodeAndPlanTables(Database& univ, LibraryPackage& package, bool first, bool rank)
{
    try {
        package.load(univ, QStringLiteral("t_common_params.adtg"), QStringLiteral("t_common_params"), QString());
        // On a first initialisation the rank mode comes from the t_common_params just loaded from
        // the package, replacing the value the caller read before loading.
        if (first)
            rank = rankMode(univ);
        // The grade type and grade tables are loaded only in rank mode; otherwise they stay as
        // they were.
        if (rank) {
            package.load(
                univ, QStringLiteral("td_cjxlxdm.adtg"), QStringLiteral("td_cjxlxdm"), QStringLiteral("cjxlxdm"));
            package.load(univ, QStringLiteral("td_djdm.adtg"), QStringLiteral("td_djdm"), QStringLiteral("cjxlxdm;cj"));
        }
        // Each catalogue table comes from the member with its own name plus .adtg, keyed by its
        // DMField.
        for (const TDmDBFRec& table : CodeTableCatalogue) {
            const QString name = QString::fromLatin1(table.TableName);
            package.load(univ, name + QStringLiteral(".adtg"), name, QString::fromLatin1(table.DMField));
        }
        package.load(univ, QStringLiteral("tddwcjx.adtg"), QStringLiteral("t_tddwcjx"),
            QStringLiteral("pcdm;kldm;jhxz;tddw;cjxdm"));
        // This runs after t_tddwcjx is loaded: score items that no unit of any track uses are
        // deleted, so step 6 and the examinee columns cover only the items in use.
        univ.exec(QStringLiteral("delete from td_cjxdm\nwhere not exists\n  (select * from t_tddwcjx\n"
                                 "   where td_cjxdm.cjxdm = t_tddwcjx.cjxdm)"));
        package.load(univ, QStringLiteral("TD_ZYSXDM.adtg"), QStringLiteral("TD_ZYSXDM"), QStringLiteral("ZYSXDM"));
        package.load(univ, QStringLiteral("TD_ZYLBDM.adtg"), QStringLiteral("TD_ZYLBDM"), QStringLiteral("ZYLBDM"));
        package.load(univ, QStringLiteral("YXJHK.adtg"), QStringLiteral("T_JHK"), QString());
        // The check runs right after the plan is loaded, so a bad code stops the load before later
        // steps use it.
        checkPlanTracks(univ);
        // Every plan row starts with YTCES 0 and CSMBH 00000; UpdateLibrary later writes the local
        // values back.
        univ.exec(QStringLiteral("UPDATE T_JHK\nSET YTCES = 0, CSMBH = '00000'"));
    } catch (const std::exception& e) {
        // The prefix is the path of the member opened most recently, if any; a failing statement
        // after a load still shows that member.
        const QString where
            = package.lastPath().isEmpty() ? QString() : QStringLiteral("[%1] ").arg(package.lastPath());
        throw StepError { 0, where + errorText(e) };
    }
    return rank;
}

// Step 1: the position of each major within its unit; restriction codes separated.
void numberMajorsInUnits(Database& univ)
{
    Statement walk(univ, QStringLiteral("SELECT rowid, PCDM, KLDM, JHXZ, TDDW, TJSXBZ FROM T_JHK ORDER BY rowid"));
    Statement set(univ, QStringLiteral("UPDATE T_JHK SET YXXH = ?1, TJSXBZ = ?2 WHERE rowid = ?3"));
    QString previous;
    qint64 position = 0;
    bool firstRow = true;
    while (walk.step()) {
        // The four key parts are joined with NUL characters, so different splits of the same
        // characters (1|23 against 12|3) never compare equal.
        const QString key = walk.text(1) + QChar(0) + walk.text(2) + QChar(0) + walk.text(3) + QChar(0) + walk.text(4);
        // Numbering restarts at 0 whenever the track or unit differs from the previous row in
        // rowid order. Rows of units A, A, B, A get 0, 1, 0, 0, because only neighbouring rows are
        // grouped.
        position = (firstRow || key != previous) ? 0 : position + 1;
        firstRow = false;
        previous = key;
        set.bindInt64(1, position);
        // A null TJSXBZ stays null instead of becoming an empty string.
        if (walk.isNull(5))
            set.bindNull(2);
        else
            set.bindText(2, formatRestrictionCodesImpl(walk.text(5)));
        // Each row is updated by its rowid while walk is still stepping over the same table.
        set.bindInt64(3, walk.toInt64(0));
        set.exec();
    }
}

// Step 2: the elective subjects of the majors (rank mode only).
void loadElectiveSubjects(Database& univ, LibraryPackage& package)
{
    const Recordset courses = package.open(QStringLiteral("t_required_course_list.adtg"));
    // Widths passed to padCode for each key, in the order of keyNames and of placeholders ?3 to
    // ?7.
    const int widths[5] = { 1, 1, 1, 3, 2 };
    const char* keyNames[5] = { "pcdm", "kldm", "jhxz", "tddw", "zydh" };
    int keyColumns[5];
    for (int k = 0; k < 5; ++k) {
        keyColumns[k] = courses.indexOf(QString::fromLatin1(keyNames[k]));
        // Only the five key columns are required; a missing one aborts step 2 with its name.
        if (keyColumns[k] < 0)
            throw ImportError(QStringLiteral("t_required_course_list 缺少字段 %1").arg(QLatin1String(keyNames[k])));
    }
    const int allowed = courses.indexOf(u"yxxckm"), forbidden = courses.indexOf(u"jzxckm");
    Statement set(univ,
        QStringLiteral("UPDATE T_JHK SET yxxckm = ?1, jzxckm = ?2\nWHERE PCDM = ?3 AND KLDM = ?4 "
                       "AND JHXZ = ?5 AND TDDW = ?6 AND ZYDH = ?7"));
    for (qsizetype r = 0; r < courses.rowCount(); ++r) {
        const QString a = recordsetValueText(courses, r, allowed), f = recordsetValueText(courses, r, forbidden);
        // A list longer than 255 characters refuses the package, reporting the member's one-based
        // row number (r + 1).
        if (a.size() > 255 || f.size() > 255)
            throw ImportError(QStringLiteral("[t_required_course_list.adtg 第 %1 行] 选考科目过长").arg(r + 1));
        set.bindText(1, a);
        set.bindText(2, f);
        for (int k = 0; k < 5; ++k)
            set.bindText(3 + k, padCode(recordsetValueText(courses, r, keyColumns[k]), widths[k]));
        // Each course row updates every plan row with the same five-part key. A course row that
        // matches nothing changes nothing and is not reported.
        set.exec();
    }
}

// Step 3: the delivery units: the office's, and every unit of the plan.
void loadDeliveryUnits(Database& univ, LibraryPackage& package)
{
    package.load(univ, QStringLiteral("TD_TDDWDM.adtg"), QStringLiteral("T_TDDW"), QString());
    // Any unit named by the plan but absent from the office's table is added with only its track
    // and unit code, so every plan unit has a T_TDDW row.
    univ.exec(
        QStringLiteral("insert into t_tddw\n  (pcdm, kldm, jhxz, tddwdm)\nselect distinct pcdm, kldm, jhxz, tddw\n"
                       "from t_jhk where not exists\n  (select * from t_tddw\n"
                       "   where t_jhk.pcdm = t_tddw.pcdm and t_jhk.kldm = t_tddw.kldm\n"
                       "     and t_jhk.jhxz = t_tddw.jhxz and t_jhk.tddw = t_tddw.tddwdm)"));
    // All units, the office's and the added ones, start with CSMBH 00000.
    univ.exec(QStringLiteral("update t_tddw\nset csmbh = '00000'"));
}

// Step 5: the grade fields (rank mode only). `names` and `values` are the screen classes'
// position and width columns with their defaults.
void addGradeFields(Database& univ, const QString& names, const QString& values)
{
    // Existing rank fields (XH starting with R) are removed first, so reloading never duplicates
    // them.
    univ.exec(QStringLiteral("delete from t_tddzdsx where xh like 'R%'"));
    // Inserts two fields per grade type except 000. For example, type 001 gives XH R001A with ZDDH
    // DJJH001, and R001B with ZDDH DJJH001CJX, whose codes come from TD_CJXDM. Each of %1 and %2
    // ends with a comma, so BX follows directly.
    univ.exec(QStringLiteral("INSERT INTO T_TDDZDSX (XH, ZDDH, ZDMC, %1\n  BX, rank_only, ZDLX, XSZFS, DYKD)\n"
                             "SELECT 'R' || CJXLXDM || 'A', 'DJJH' || CJXLXDM, CJXLXMC, %2\n"
                             "  '0', '0', 'R', 30, 40\nFROM TD_CJXLXDM WHERE CJXLXDM <> '000'")
                  .arg(names, values));
    univ.exec(QStringLiteral("INSERT INTO T_TDDZDSX (XH, ZDDH, %1\n  ZDMC, DMK, BX, rank_only, ZDLX, XSZFS, DYKD)\n"
                             "SELECT 'R' || CJXLXDM || 'B', 'DJJH' || CJXLXDM || 'CJX', %2\n"
                             "  CJXLXMC || '的科目', 'TD_CJXDM', '0', '0', 'T', 30, 40\n"
                             "FROM TD_CJXLXDM WHERE CJXLXDM <> '000'")
                  .arg(names, values));
}

// Step 6: the score item fields.
void addScoreItemFields(Database& univ, const QString& names, const QString& values)
{
    // Only the K rows are replaced, with one field per score item left after step 0. For example,
    // item 03 gives XH K03 and ZDDH GKCJX03.
    univ.exec(QStringLiteral("delete from t_tddzdsx where xh like 'K%'"));
    univ.exec(QStringLiteral("INSERT INTO T_TDDZDSX (XH, ZDDH, ZDMC, %1\n  BX, rank_only, ZDLX, XSZFS, DYKD)\n"
                             "SELECT 'K' || CJXDM, 'GKCJX' || CJXDM, CJXMC, %2\n"
                             "  '0', '0', 'N', 15, 40 FROM TD_CJXDM")
                  .arg(names, values));
}

// Step 7: every track of the plan, not started.
void resetTrackStates(Database& univ)
{
    univ.exec(QStringLiteral("DELETE FROM T_KLJHXZZT"));
    // Creates one row per distinct batch, track and plan kind of T_JHK, not started and sorted by
    // KSH. This must run before layoutTracks, which joins against this table.
    univ.exec(QStringLiteral("INSERT INTO T_KLJHXZZT\n  (PCDM, KLDM, JHXZ, DQTDDBH, ZT, PXZDDH, ZDTDZY)\n"
                             "SELECT DISTINCT PCDM, KLDM, JHXZ, 0, %1, 'KSH', '0'\nFROM T_JHK")
                  .arg(sql(TrackState::NotStarted)));
}

// Step 8: the field layout of every track for the screen class.
void layoutTracks(Database& univ, const LibraryEnvironment& env, bool rank, const QString& suffix)
{
    univ.exec(QStringLiteral("DELETE FROM T_TDDZDXHKD"));
    // screenClass is clamped to 0..3 before indexing, so out-of-range values fall back to 800 or
    // 1600.
    const int widths[4] = { 800, 1024, 1280, 1600 };
    // With screen class 2 in rank mode the suffix reads 1280_rank, so the columns copied are
    // WZSY1280_rank and QSKD1280_rank.
    const QString w = QStringLiteral("%1%2").arg(widths[qBound(0, env.screenClass, 3)]).arg(suffix);
    // This is a cross join: every field of T_TDDZDSX gets a row for every track in T_KLJHXZZT.
    // Position and width come from the chosen screen class, and the print width comes from DYKD.
    QString insert = QStringLiteral("INSERT INTO T_TDDZDXHKD\n  (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD, DYWZ, DYKD)\n"
                                    "SELECT PCDM, KLDM, JHXZ, ZDDH, WZSY%1, \n  QSKD%1, \n  WZSY%1, DYKD\n"
                                    "FROM T_TDDZDSX, T_KLJHXZZT")
                         .arg(w);
    // Without rank mode the rank-only fields get no layout rows.
    if (!rank)
        insert += QStringLiteral("\nWHERE rank_only <> ") + sql(Flag::On);
    univ.exec(insert);
}

// Steps 0 to 8 of InitDMKTable on the admission database. Rank mode is the one in force when
// loading starts (on a first initialisation: the package's).
void loadLibrary(Database& univ, const LibraryEnvironment& env, LibraryPackage& package, bool first)
{
    int step = 0;
    // Read before loading. A later update uses this value as is; a first initialisation replaces
    // it with the package's flag.
    bool rank = rankMode(univ);
    try {
        rank = loadCodeAndPlanTables(univ, package, first, rank);
        // step is advanced before each call, so a plain exception from a step is reported with
        // that step's number.
        step = 1;
        numberMajorsInUnits(univ);
        step = 2;
        if (rank)
            loadElectiveSubjects(univ, package);
        step = 3;
        loadDeliveryUnits(univ, package);

        // 4. Caption of the total score; the column lists of the four screen classes.
        step = 4;
        // The total score field's caption depends on rank mode; upper() matches CJ in any letter
        // case.
        univ.exec(QStringLiteral("update t_tddzdsx\nset zdmc = ?1\nwhere upper(zddh) = 'CJ'"),
            { rank ? QStringLiteral("辅助投档分") : QStringLiteral("总分") });
        const QString suffix = rank ? QStringLiteral("_rank") : QString();
        QString names, values;
        // These lists are built once and shared by steps 5 and 6. names runs WZSY800, QSKD800
        // through WZSY1600, QSKD1600 (with _rank in rank mode). values runs -1 then 30 for 800, or
        // 40 for wider classes, and each pair ends with a comma and space.
        for (const int width : { 800, 1024, 1280, 1600 }) {
            names += QStringLiteral("WZSY%1%2, QSKD%1%2, ").arg(width).arg(suffix);
            values += QStringLiteral("-1, %1, ").arg(width == 800 ? 30 : 40);
        }

        step = 5;
        if (rank)
            addGradeFields(univ, names, values);
        step = 6;
        addScoreItemFields(univ, names, values);
        step = 7;
        resetTrackStates(univ);
        step = 8;
        layoutTracks(univ, env, rank, suffix);
    } catch (const StepError&) {
        // A StepError from step 0 already carries its number and member path, so it passes through
        // unchanged.
        throw;
    } catch (const std::exception& e) {
        throw StepError { step, errorText(e) };
    }
}

// Unpacks the package into a fresh "yxjhk" folder and reads the identity member. Returns
// nothing (after the message) when the identity member is wrong.
std::optional<IdentityUpdate> readIdentity(LibraryPackage& package)
{
    const Recordset identity = package.open(QStringLiteral("td_yxdh.adtg"));
    // Any row count other than one, none or several, yields no identity; the caller shows the
    // message.
    if (identity.rowCount() != 1)
        return std::nullopt;
    IdentityUpdate id;
    id.yxdm = recordsetValueText(identity, 0, identity.indexOf(u"yxdm"));
    id.yxmc = recordsetValueText(identity, 0, identity.indexOf(u"yxmc"));
    // The 16 and 64 character limits are checked here, before any table is touched.
    if (id.yxdm.size() > 16 || id.yxmc.size() > 64)
        throw ImportError(QStringLiteral("[td_yxdh.adtg 第 1 行] 院校代码或名称过长"));
    return id;
}

QString unpack(const LibraryEnvironment& env, const QString& packageFile)
{
    // The folder name is fixed, and any earlier contents are removed first, so members of an older
    // package cannot be picked up.
    const QString folder = QDir(env.downloadDir).filePath(QStringLiteral("yxjhk"));
    RemoveDirectoryTree(folder, env.downloadDir);
    if (!QDir().mkpath(folder))
        throw ImportError(QStringLiteral("不能建立目录 %1").arg(folder));
    // kPackageMemberLimit caps the members extracted. Any result other than kZipOk aborts with the
    // package's file name and zipResultText.
    const ZipResult rc = UnzipArchive(packageFile, folder, QString(), kPackageMemberLimit);
    if (rc != kZipOk)
        throw ImportError(
            QStringLiteral("[%1] 代码库数据包不能解开: %2").arg(QFileInfo(packageFile).fileName(), zipResultText(rc)));
    return folder;
}

} // namespace

QString formatRestrictionCodes(const QString& text)
{
    return formatRestrictionCodesImpl(text);
}

LibraryResult InitDMKTable(
    Database& univ, const LibraryEnvironment& env, int status, const QString& packageFile, bool first)
{
    // A non-zero status means the download failed: only the network event text is shown, and
    // nothing is unpacked.
    if (status != 0) {
        show(env, kNetworkEventCaption, networkErrorMessage(env.commonDb, kNetworkEventLibrary, status),
            MessageIcon::Information);
        return kLibraryDownloadFailed;
    }
    // The guard is created before the try, so every return, including after a caught error,
    // removes the unpack folder.
    FolderGuard folder { QString(), env.downloadDir };
    try {
        folder.path = unpack(env, packageFile);
        LibraryPackage package(folder.path);
        std::optional<IdentityUpdate> id = readIdentity(package);
        if (!id) {
            show(env, kSaveCaption, QStringLiteral("td_yxdh 出错。"), MessageIcon::Warning);
            return kLibraryIdentityWrong;
        }
        id->first = first;
        if (first) {
            Recordset reasons = package.open(QStringLiteral("td_tdyydm.adtg"));
            chooseReturnReasons(reasons, id->reasons);
            id->user = env.userName;
            id->encryptedPassword = kvap::encryptPasswordField(env.password);
            if (id->encryptedPassword.isEmpty())
                throw ImportError(QStringLiteral("密码不能加密"));
        }
        // The admission database's transaction covers the load and the shared update. It commits
        // only after the shared transaction has committed, so a shared-database failure also
        // undoes the load.
        Transaction transaction(univ);
        loadLibrary(univ, env, package, first);
        try {
            withUnivShare(env.provincePinyin, env.univShareDb, [&](Database& share) {
                Transaction shared(share);
                applyIdentity(share, *id);
                shared.commit();
            });
        } catch (const std::exception& e) {
            // A shared-database failure is reported as step 0.
            throw StepError { 0, errorText(e) };
        }
        transaction.commit();
        return kLibraryOk;
    } catch (const StepError& e) {
        // The message is shown here, after withUnivShare has returned.
        show(env, kSaveCaption, QStringLiteral("保存代码表第 %1 步出错:\r\n%2").arg(e.step).arg(e.text),
            MessageIcon::Warning);
    } catch (const std::exception& e) {
        // Other errors, such as from unpacking, reading the identity or encrypting the password,
        // are reported as step 0.
        show(env, kSaveCaption, QStringLiteral("保存代码表第 %1 步出错:\r\n%2").arg(0).arg(errorText(e)),
            MessageIcon::Warning);
    }
    return kLibraryStepFailed;
}

LibraryResult UpdateLibrary(Database& univ, const LibraryEnvironment& env, int status, const QString& packageFile)
{
    if (status != 0) {
        show(env, kNetworkEventCaption, networkErrorMessage(env.commonDb, kNetworkEventLibrary, status),
            MessageIcon::Information);
        return kLibraryDownloadFailed;
    }
    FolderGuard folder { QString(), env.downloadDir };
    std::optional<IdentityUpdate> id;
    // Held in an optional because it is created inside the try but used after it.
    std::optional<LibraryPackage> package;
    try {
        // Unpacking and the identity check run outside any transaction; a failure here is reported
        // as step 0 with the save caption.
        folder.path = unpack(env, packageFile);
        package.emplace(folder.path);
        id = readIdentity(*package);
    } catch (const std::exception& e) {
        show(env, kSaveCaption, QStringLiteral("保存代码表第 %1 步出错:\r\n%2").arg(0).arg(errorText(e)),
            MessageIcon::Warning);
        return kLibraryStepFailed;
    }
    if (!id) {
        show(env, kSaveCaption, QStringLiteral("td_yxdh 出错。"), MessageIcon::Warning);
        return kLibraryIdentityWrong;
    }

    // A failure before step 3 that does not come from loadLibrary, such as a backup, is reported
    // as step 1.
    int step = 1;
    try {
        Transaction transaction(univ);
        // 1. Copies of the local settings, then the package.
        const QStringList kept
            = { QStringLiteral("t_common_params"), QStringLiteral("T_JHK"), QStringLiteral("T_KLJHXZZT"),
                  QStringLiteral("T_TDDW"), QStringLiteral("T_TDDZDSX"), QStringLiteral("T_TDDZDXHKD") };
        // The copies are taken before loadLibrary replaces the tables; step 4 compares the
        // reloaded T_TDDZDSX with its copy T_TDDZDSX_TMP.
        for (const QString& table : kept)
            BackupTable(univ, table);
        try {
            // first is false, so the locally set rank mode stays in force rather than the
            // package's.
            loadLibrary(univ, env, *package, false);
        } catch (const StepError& e) {
            // A failure inside loadLibrary is reported with the save caption and its own step
            // number, returning kLibraryStepFailed. Every later failure returns
            // kLibraryUpdateFailed instead.
            show(env, kSaveCaption, QStringLiteral("保存代码表第 %1 步出错:\r\n%2").arg(e.step).arg(e.text),
                MessageIcon::Warning);
            return kLibraryStepFailed; // the transaction rolls back: copies and tables as before
        }

        // 3. Settings back into the rows whose key is still there.
        step = 3;
        // Each call names the columns to put back and the key columns that match reloaded rows;
        // t_common_params is given no key columns.
        ModifyTable(univ, QStringLiteral("t_common_params"),
            { QStringLiteral("rank_score_supported"), QStringLiteral("user_rank_perm_code_list") }, {});
        ModifyTable(univ, QStringLiteral("T_JHK"),
            { QStringLiteral("tjsxbz"), QStringLiteral("YTCES"), QStringLiteral("YXXH"), QStringLiteral("yxxckm"),
                QStringLiteral("jzxckm"), QStringLiteral("CZYHM"), QStringLiteral("CSMBH") },
            { QStringLiteral("PCDM"), QStringLiteral("KLDM"), QStringLiteral("JHXZ"), QStringLiteral("TDDW"),
                QStringLiteral("ZYDH") });
        ModifyTable(univ, QStringLiteral("T_KLJHXZZT"),
            { QStringLiteral("DQTDDBH"), QStringLiteral("ZT"), QStringLiteral("DQTDDWDM"), QStringLiteral("DQZYDH"),
                QStringLiteral("PXZDDH"), QStringLiteral("ZDTDZY") },
            { QStringLiteral("PCDM"), QStringLiteral("KLDM"), QStringLiteral("JHXZ") });
        ModifyTable(univ, QStringLiteral("T_TDDW"), { QStringLiteral("CSMBH") },
            { QStringLiteral("PCDM"), QStringLiteral("KLDM"), QStringLiteral("JHXZ"), QStringLiteral("TDDWDM") });
        ModifyTable(univ, QStringLiteral("T_TDDZDXHKD"),
            { QStringLiteral("WZSY"), QStringLiteral("KD"), QStringLiteral("DYWZ"), QStringLiteral("DYKD") },
            { QStringLiteral("PCDM"), QStringLiteral("KLDM"), QStringLiteral("JHXZ"), QStringLiteral("ZDDH") });

        // 4. Did the catalogue gain fields?
        step = 4;
        // isValid() is true when at least one reloaded field code has no counterpart in the copy,
        // meaning the package added a field.
        const bool gained = univ.scalar(QStringLiteral("SELECT ZDDH FROM T_TDDZDSX\n"
                                                       "WHERE ZDDH NOT IN (SELECT ZDDH FROM T_TDDZDSX_TMP)"))
                                .isValid();
        // The copy is dropped only after the comparison has read it.
        univ.exec(QStringLiteral("drop table t_tddzdsx_tmp"));

        // 5, 6. The examinee tables follow the score items: rebuilt keeping every row.
        TTDDDM tddDM(univ, TTDDDMEnvironment {});
        const struct {
            int step;
            QString table;
            ExamineeTableKind kind;
        } rebuilds[2] = { { 5, kExamineeTable, ExamineeTableKind::Current },
            { 6, kReturnedExamineeTable, ExamineeTableKind::Returned } };
        // Each rebuild carries its own step number, 5 for current and 6 for returned examinees; a
        // table that does not exist is skipped.
        for (const auto& r : rebuilds) {
            step = r.step;
            if (!univ.hasTable(r.table))
                continue;
            // Also when the columns no longer match the score items (an item dropped).
            QStringList present;
            for (const Database::Column& c : univ.columns(r.table))
                present << c.name.toUpper();
            QStringList wanted;
            {
                ExamineeTableLayout layout;
                // Read after step 3 has put rank_score_supported back, so the wanted columns
                // follow the local rank mode.
                layout.rankScores = rankMode(univ);
                Statement items(univ, QStringLiteral("SELECT CJXDM FROM TD_CJXDM ORDER BY rowid"));
                while (items.step())
                    layout.scoreItemCodes << items.text(0).trimmed();
                if (layout.rankScores) {
                    // Grade type 000 is skipped here, as in addGradeFields.
                    Statement types(univ, QStringLiteral("SELECT CJXLXDM FROM TD_CJXLXDM ORDER BY rowid"));
                    while (types.step())
                        if (types.text(0).trimmed() != QLatin1String("000"))
                            layout.gradeTypeCodes << types.text(0).trimmed();
                }
                for (const QString& name : examineeColumnNames(r.kind, layout))
                    wanted << name.toUpper();
            }
            // Column names are compared upper-cased and in order. The table is kept only when no
            // field was gained and both lists are equal.
            if (!gained && present == wanted)
                continue;
            // The table is backed up, dropped, recreated for the current score items and refilled
            // from the copy, so every examinee row survives the new layout.
            BackupTable(univ, r.table);
            univ.exec(QStringLiteral("DROP TABLE %1").arg(quotedIdentifier(r.table)));
            tddDM.CreateATDDTable(univ, r.table, r.kind == ExamineeTableKind::Returned);
            RestoreTable(univ, r.table);
            // The new table's journal triggers, once its rows are back (restoring is no change).
            if (r.kind == ExamineeTableKind::Current)
                ensureChangeJournal(univ);
        }

        // 0 and 2, in the shared database: the member states around the identity update.
        step = 0;
        // step is captured by reference: a failure before or in applyIdentity reports 0, and one
        // in the restore of member states reports 2.
        withUnivShare(env.provincePinyin, env.univShareDb, [&](Database& share) {
            Transaction shared(share);
            BackupTable(share, QStringLiteral("T_ZYYHLQZTB"));
            // id->first is never set in UpdateLibrary, so only the code and name change here.
            applyIdentity(share, *id);
            step = 2;
            ModifyTable(share, QStringLiteral("T_ZYYHLQZTB"), { QStringLiteral("BH"), QStringLiteral("ZT") },
                { QStringLiteral("YHM"), QStringLiteral("PCDM"), QStringLiteral("KLDM"), QStringLiteral("JHXZ") });
            shared.commit();
        });
        // The admission database commits only after the shared transaction has committed inside
        // withUnivShare.
        transaction.commit();
    } catch (const std::exception& e) {
        show(env, kUpdateCaption, QStringLiteral("更新代码表第 %1 步出错:\r\n%2").arg(step).arg(errorText(e)),
            MessageIcon::Warning);
        return kLibraryUpdateFailed;
    }
    return kLibraryOk;
}

} // namespace zelmar
