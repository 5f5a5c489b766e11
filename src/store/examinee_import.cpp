#include "store/examinee_import.h"

#include "common/codes.h"
#include "common/column_types.h"
#include "common/file_names.h"
#include "common/recordset_binding.h"
#include "common/recordset_file.h"
#include "common/shared_database.h"
#include "common/states.h"
#include "common/table_builder.h"
#include "common/write_crash_points.h"
#include "common/zip_archive.h"
#include "rules/score_evaluation.h"
#include "store/examinee_tables.h"
#include "sync/task/office_tasks.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

namespace zelmar {

namespace {

const QString kImportCaption = QStringLiteral("导入投档单数据");

// The crash points of an import: statements, the commit, the photo list.
struct ImportWrites;
void writeStep()
{
    WriteCrashPoints<ImportWrites>().step();
}

// Removes the unpack folder on every path out of the import.
struct FolderGuard {
    QString path;
    ~FolderGuard()
    {
        if (!path.isEmpty())
            RemoveDirectoryTree(path);
    }
};

QString kshKey(const QString& ksh)
{
    return ksh.trimmed().toUpper();
}

bool isPlainKsh(const QString& ksh)
{
    if (ksh.isEmpty() || ksh.size() > 14)
        return false;
    for (const QChar c : ksh) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')))
            return false;
    }
    return true;
}

// One decoded member with the columns the import reads.
struct Member {
    QString name;
    Recordset rs;
    int column(const QString& field) const
    {
        const int c = rs.indexOf(field);
        if (c < 0)
            throw ImportError(QStringLiteral("[%1] 缺少字段 %2").arg(name, field));
        return c;
    }
};

QString rowPlace(const QString& member, qsizetype row, const QString& ksh = QString())
{
    if (ksh.isEmpty())
        return QStringLiteral("[%1 第 %2 行] ").arg(member).arg(row + 1);
    return QStringLiteral("[%1 第 %2 行，考生号 %3] ").arg(member).arg(row + 1).arg(ksh);
}

// The rows of a member sorted by examinee number (ignoring case), each examinee's rows in the
// member's order (or by `orderColumn`). Rows without an examinee number are left out.
class KshIndex {
public:
    KshIndex(const Recordset& rs, int kshColumn, int orderColumn = -1)
    {
        m_rows.reserve(size_t(rs.rowCount()));
        for (qsizetype r = 0; r < rs.rowCount(); ++r) {
            QString key = kshKey(recordsetValueText(rs, r, kshColumn));
            if (key.isEmpty())
                continue;
            const double order = orderColumn >= 0 ? rs.value(r, orderColumn).toDouble() : 0.0;
            m_rows.push_back({ std::move(key), order, r });
        }
        const bool sorted = std::is_sorted(m_rows.begin(), m_rows.end(), less);
        if (!sorted)
            std::stable_sort(m_rows.begin(), m_rows.end(), less);
    }

private:
    struct Entry {
        QString key;
        double order;
        qsizetype row;
    };

public:
    // The rows of one examinee as a range over the index, without copying them out.
    class Rows {
    public:
        class Iterator {
        public:
            explicit Iterator(const Entry* entry)
                : m_entry(entry)
            {
            }
            qsizetype operator*() const { return m_entry->row; }
            Iterator& operator++()
            {
                ++m_entry;
                return *this;
            }
            bool operator!=(const Iterator& other) const { return m_entry != other.m_entry; }

        private:
            const Entry* m_entry;
        };
        Rows(const Entry* first, const Entry* last)
            : m_first(first)
            , m_last(last)
        {
        }
        Iterator begin() const { return Iterator(m_first); }
        Iterator end() const { return Iterator(m_last); }

    private:
        const Entry* m_first;
        const Entry* m_last;
    };

    // Rows of one examinee, in order.
    Rows rowsOf(const QString& key) const
    {
        const Entry* const first = m_rows.data();
        const Entry* const last = first + m_rows.size();
        const Entry* begin
            = std::lower_bound(first, last, key, [](const Entry& e, const QString& k) { return e.key < k; });
        const Entry* end = begin;
        while (end != last && end->key == key)
            ++end;
        return Rows(begin, end);
    }

private:
    static bool less(const Entry& a, const Entry& b)
    {
        if (a.key != b.key)
            return a.key < b.key;
        if (a.order != b.order)
            return a.order < b.order;
        return a.row < b.row;
    }
    std::vector<Entry> m_rows;
};

// The registration field map: destination column of T_TDD, source field of "BMK.adtg".
QList<std::pair<QString, QString>> registrationFieldMap(bool rankScores)
{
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

struct Layout {
    bool rankScores = false;
    QStringList scoreItems; // TD_CJXDM codes in table order
    QStringList gradeTypes; // TD_CJXLXDM codes without "000", in table order
};

Layout readLayout(Database& db)
{
    Layout layout;
    layout.rankScores
        = db.scalar(QStringLiteral("SELECT rank_score_supported FROM t_common_params LIMIT 1")).toString().trimmed()
        == QLatin1String("1");
    Statement items(db, QStringLiteral("SELECT CJXDM FROM TD_CJXDM ORDER BY rowid"));
    while (items.step())
        layout.scoreItems << items.text(0).trimmed();
    if (layout.rankScores) {
        Statement types(db, QStringLiteral("SELECT CJXLXDM FROM TD_CJXLXDM ORDER BY rowid"));
        while (types.step()) {
            const QString code = types.text(0).trimmed();
            if (code != QLatin1String("000"))
                layout.gradeTypes << code;
        }
    }
    return layout;
}

ExamineeTableLayout tableLayout(const Layout& layout)
{
    ExamineeTableLayout t;
    t.scoreItemCodes = layout.scoreItems;
    t.gradeTypeCodes = layout.gradeTypes;
    t.rankScores = layout.rankScores;
    return t;
}

void buildDetailTable(Database& db, Member& member, const QString& table, const QString& keys,
    const std::function<void(qsizetype, qsizetype)>& progress)
{
    // Merged without consuming: on a refusal the rows are needed again for the message.
    const BuildTableResult result = BuildTable(member.rs, db, table, progress, BuildTableMerge, keys);
    writeStep();
    if (result.refused > 0)
        throw ImportError(describeRefusedRow(db, member.rs, member.name, table, splitKeyFields(keys)));
    member.rs.removeAllRows();
}

// Where the bar stands: a step's base plus its share of the rows done.
class ProgressBar {
public:
    explicit ProgressBar(const std::function<void(const QString&, int)>& sink)
        : m_sink(sink)
    {
    }
    void step(const QString& text, int base, int share)
    {
        m_text = text;
        m_base = base;
        m_share = share;
        m_position = -1;
        update(0, 1);
    }
    void update(qsizetype done, qsizetype total)
    {
        if (!m_sink)
            return;
        const int position = m_base + int(total > 0 ? done * m_share / total : m_share);
        if (position != m_position) {
            m_position = position;
            m_sink(m_text, position);
        }
    }

private:
    const std::function<void(const QString&, int)>& m_sink;
    QString m_text;
    int m_base = 0, m_share = 0, m_position = -1;
};

} // namespace

QString describeRefusedRow(
    Database& db, const Recordset& rs, const QString& memberName, const QString& table, const QStringList& keys)
{
    const QString stored = db.storedTableName(table);
    const auto& fields = rs.fields();
    std::vector<std::pair<int, Database::Column>> pairs;
    for (const Database::Column& c : db.columns(stored)) {
        const int source = rs.indexOf(c.name);
        if (source >= 0)
            pairs.push_back({ source, c });
    }
    for (qsizetype r = 0; r < rs.rowCount(); ++r) {
        for (const auto& [source, column] : pairs) {
            const QVariant v = rs.value(r, source);
            const bool key = keys.contains(column.name, Qt::CaseInsensitive);
            if (key && !v.isValid())
                return rowPlace(memberName, r) + QStringLiteral("键字段 %1 为空").arg(column.name);
            if (!columnValue(v, fields[size_t(source)], parseDeclaredType(column.declaredType)))
                return rowPlace(memberName, r)
                    + QStringLiteral("字段 %1 的值不能存入 %2.%3")
                          .arg(fields[size_t(source)].name, stored, column.name);
        }
    }
    return QStringLiteral("[%1] 有记录不能存入 %2（键值重复）").arg(memberName, stored);
}

QStringList examineePackageMembers()
{
    return { QStringLiteral("BMK.adtg"), QStringLiteral("CJK.adtg"), QStringLiteral("ZYK.adtg"),
        QStringLiteral("TJFC.adtg"), QStringLiteral("TJK.adtg"), QStringLiteral("HKK.adtg"),
        QStringLiteral("JLK.adtg") };
}

TTDDDM::TTDDDM(Database& univ, TTDDDMEnvironment environment)
    : m_univ(univ)
    , m_env(std::move(environment))
{
}

void TTDDDM::message(const QString& caption, const QString& text, MessageIcon icon)
{
    if (m_env.view)
        m_env.view->showMessage(caption, text, icon);
}

QString TTDDDM::TempPathName(const QString& pcdm, const QString& kldm, const QString& jhxz) const
{
    return QDir(m_env.downloadDir).filePath(QStringLiteral("tdd_") + TrackFileCode(pcdm + kldm + jhxz));
}

// ---- initialisation ------------------------------------------------------------------------

void TTDDDM::CreateATDDTable(Database& db, const QString& tableName, bool hasTimeStamp)
{
    int step = 0;
    try {
        const ExamineeTableKind kind = hasTimeStamp ? ExamineeTableKind::Returned : ExamineeTableKind::Current;
        step = 1;
        const Layout layout = readLayout(db); // steps 1 and 2: score items and grade types
        step = 3;
        Transaction transaction(db);
        db.exec(joinStatement(createExamineeTableLines(kind, tableLayout(layout), tableName)));
        for (const QString& index : examineeIndexStatements(kind, tableName))
            db.exec(index);
        transaction.commit();
    } catch (const std::exception& e) {
        const QString text = dynamic_cast<const ImportError*>(&e) ? static_cast<const ImportError&>(e).message()
                                                                  : QString::fromUtf8(e.what());
        throw ImportError(QStringLiteral("(CreateATDDTable.%1) ").arg(step) + text);
    }
}

void TTDDDM::SetDefaultRankScoreValue()
{
    int step = 0;
    try {
        Transaction transaction(m_univ);
        m_univ.exec(
            QStringLiteral("insert into t_rank_2_score (rank_code, rank, score)\n"
                           "select 'C' || td_cjxdm.cjxdm, cstr(td_djdm.cj) || '/', td_djdm.cj from td_cjxdm, td_djdm\n"
                           "where td_cjxdm.cjxlxdm = td_djdm.cjxlxdm"));
        step = 1;
        m_univ.exec(QStringLiteral("insert into t_rank_2_score (rank_code, rank, score)\n"
                                   "select 'C' || cjxdm, '/', 0 from td_cjxdm where cjxlxdm <> '000'"));
        step = 2;
        {
            Statement grades(m_univ,
                QStringLiteral("select td_djdm.cjxlxdm, td_djdm.cj from td_cjxlxdm, td_djdm\n"
                               "where td_cjxlxdm.cjxlxdm = td_djdm.cjxlxdm and td_cjxlxdm.cjxsm = 1"));
            Statement insert(
                m_univ, QStringLiteral("insert into t_rank_2_score (rank_code, rank, score) values (?1, ?2, ?3)"));
            while (grades.step()) {
                const qint64 cj = grades.toInt64(1);
                insert.bindText(1, grades.text(0));
                insert.bindText(2, QStringLiteral("%1/").arg(cj % 100, 2, 10, QLatin1Char('0')));
                insert.bindInt64(3, cj);
                insert.exec();
            }
        }
        step = 3;
        m_univ.exec(QStringLiteral("insert into t_rank_2_score (rank_code, rank, score)\n"
                                   "select cjxlxdm, '/', 0 from td_cjxlxdm where cjxlxdm <> '000'"));
        transaction.commit();
    } catch (const std::exception& e) {
        throw ImportError(QStringLiteral("(SetDefaultRankScoreValue.%1) ").arg(step) + QString::fromUtf8(e.what()));
    }
}

bool TTDDDM::InitTDDDB()
{
    int step = 0;
    try {
        Transaction transaction(m_univ);
        CreateATDDTable(m_univ, kExamineeTable, false);
        step = 1;
        CreateATDDTable(m_univ, kReturnedExamineeTable, true);
        step = 3;
        if (readLayout(m_univ).rankScores)
            SetDefaultRankScoreValue();
        // Step 2 last, so that the admission database commits only once the shared one holds
        // its table (a table left by an earlier attempt is taken as it is).
        step = 2;
        withUnivShare(m_env.provincePinyin, m_env.univShareDb, [](Database& share) {
            if (!share.hasTable(kAllPreferencesTable))
                share.exec(joinStatement(createAllPreferencesTableLines()));
        });
        transaction.commit();
        return false;
    } catch (const std::exception& e) {
        const QString text = dynamic_cast<const ImportError*>(&e) ? static_cast<const ImportError&>(e).message()
                                                                  : QString::fromUtf8(e.what());
        message(QStringLiteral("登录系统"), QStringLiteral("创建基本信息库第 %1 步失败:\r\n%2").arg(step).arg(text),
            MessageIcon::Warning);
        return true;
    }
}

void TTDDDM::AddMessage(
    const QString& msgType, const QString& sfjr, const QString& zt, const QString& zw, const QDateTime& msgTime)
{
    Transaction transaction(m_univ);
    const QVariant last = m_univ.scalar(
        QStringLiteral("SELECT XH FROM T_XXJH WHERE XXLX = ?1 ORDER BY rowid DESC LIMIT 1"), { msgType });
    const qint64 xh = last.isValid() ? last.toLongLong() + 1 : 1;
    m_univ.exec(
        QStringLiteral("INSERT INTO T_XXJH (XXLX, XH, SJ, YD, SFJR, ZT, ZW) VALUES (?1, ?2, ?3, '0', ?4, ?5, ?6)"),
        { msgType, xh, oleDayFromDateTime(msgTime), sfjr, zt, zw });
    transaction.commit();
}

// ---- import ----------------------------------------------------------------------------------

int TTDDDM::AppendTDD(
    const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& packageFile, qint64& newFileNumber)
{
    try {
        m_lastResult = ImportPackage(pcdm, kldm, jhxz, packageFile);
        m_lastError.clear();
        newFileNumber = m_lastResult.newFileNumber;
        return 0;
    } catch (const ImportError& e) {
        m_lastError = e.message();
    } catch (const std::exception& e) {
        m_lastError = QString::fromUtf8(e.what());
    }
    return 1;
}

ExamineeImportResult TTDDDM::ImportPackage(
    const QString& pcdmIn, const QString& kldmIn, const QString& jhxzIn, const QString& packageFile)
{
    const QString pcdm = padCode(pcdmIn, 1), kldm = padCode(kldmIn, 1), jhxz = padCode(jhxzIn, 1);
    ExamineeImportResult result;
    ProgressBar bar(m_env.progress);

    // 1-2. A fresh unpack folder; only the package's members, each under the size cap.
    FolderGuard folder { TempPathName(pcdm, kldm, jhxz) };
    RemoveDirectoryTree(folder.path);
    if (!QDir().mkpath(folder.path))
        throw ImportError(QStringLiteral("不能建立目录 %1").arg(folder.path));
    const int unzip
        = UnzipArchive(packageFile, folder.path, examineePackageMembers().join(QLatin1Char(';')), kPackageMemberLimit);
    if (unzip != kZipOk) {
        QString detail = zipResultText(unzip);
        if (unzip == kZipMembersDiffer) {
            // Name what is missing and what is not expected.
            QStringList expected = examineePackageMembers(), unexpected;
            for (const ZipMemberInfo& m : listArchive(packageFile).value_or(QList<ZipMemberInfo>())) {
                bool known = false;
                for (qsizetype i = 0; i < expected.size(); ++i) {
                    if (expected.at(i).compare(m.name, Qt::CaseInsensitive) == 0) {
                        expected.removeAt(i);
                        known = true;
                        break;
                    }
                }
                if (!known && !m.isDirectory)
                    unexpected << m.name;
            }
            QStringList parts;
            if (!expected.isEmpty())
                parts << QStringLiteral("缺少 %1").arg(expected.join(QStringLiteral(", ")));
            if (!unexpected.isEmpty())
                parts << QStringLiteral("多余的成员 %1").arg(unexpected.join(QStringLiteral(", ")));
            if (!parts.isEmpty())
                detail = parts.join(QStringLiteral("；"));
        }
        throw ImportError(
            QStringLiteral("[%1] 投档单数据包不能解开: %2").arg(QFileInfo(packageFile).fileName(), detail));
    }
    std::map<QString, Member> members;
    for (const QString& name : examineePackageMembers()) {
        Member m;
        m.name = name;
        try {
            m.rs = OpenRecordsetFile(resolveEntry(folder.path, name));
        } catch (const std::exception& e) {
            throw ImportError(QStringLiteral("[%1] %2").arg(name, QString::fromUtf8(e.what())));
        }
        members.emplace(name, std::move(m));
    }
    Member& bmk = members.at(QStringLiteral("BMK.adtg"));
    Member& cjk = members.at(QStringLiteral("CJK.adtg"));
    Member& zyk = members.at(QStringLiteral("ZYK.adtg"));
    Member& tjfc = members.at(QStringLiteral("TJFC.adtg"));
    Member& tjk = members.at(QStringLiteral("TJK.adtg"));

    const Layout layout = readLayout(m_univ);
    if (!m_univ.hasTable(kExamineeTable))
        throw ImportError(QStringLiteral("表 T_TDD 不存在"));
    QHash<QString, ColumnType> tddColumns;
    for (const Database::Column& c : m_univ.columns(kExamineeTable))
        tddColumns.insert(c.name.toUpper(), parseDeclaredType(c.declaredType));
    const auto tddType = [&](const QString& column) {
        const auto it = tddColumns.constFind(column.toUpper());
        if (it == tddColumns.constEnd())
            throw ImportError(QStringLiteral("表 T_TDD 缺少列 %1").arg(column));
        return *it;
    };

    // Columns of the insert: the mapped registration fields, then what the other members
    // give, then the initial values of the working columns.
    QStringList columns;
    std::vector<FieldPair> mapped;
    for (const auto& [dest, source] : registrationFieldMap(layout.rankScores)) {
        columns << dest;
        mapped.push_back(FieldPair { bmk.column(source), int(mapped.size()) + 1, tddType(dest) });
    }
    const int kshColumn = bmk.column(QStringLiteral("KSH"));
    const int bhColumn = bmk.column(QStringLiteral("BH"));
    const int tddwColumn = bmk.column(QStringLiteral("TDDW"));
    const int trackColumns[3] = { bmk.column(QStringLiteral("PCDM")), bmk.column(QStringLiteral("TDDKLDM")),
        bmk.column(QStringLiteral("JHXZ")) };

    const auto addColumn = [&](const QString& name) {
        tddType(name);
        columns << name;
        return int(columns.size());
    };
    const int pTdzy = addColumn(QStringLiteral("TDZY"));
    int pSlotUnit[6], pSlotMajor[6], pRestriction[6];
    for (int n = 0; n < 6; ++n) {
        pSlotUnit[n] = addColumn(QStringLiteral("TDDWDM%1").arg(n + 1));
        pSlotMajor[n] = addColumn(QStringLiteral("ZYDH%1").arg(n + 1));
    }
    const int pZytz = addColumn(QStringLiteral("ZYTZ"));
    const int pZyzytj = addColumn(QStringLiteral("ZYZYTJ"));
    const int pDxtj = addColumn(QStringLiteral("DXTJ"));
    const int pZytjfc = addColumn(QStringLiteral("ZYTJFC"));
    for (int n = 0; n < 6; ++n)
        pRestriction[n] = addColumn(QStringLiteral("ZYSXDM%1").arg(n + 1));
    const int pTjjldm = addColumn(QStringLiteral("TJJLDM"));
    QHash<QString, int> scoreParam; // upper-cased item code -> parameter
    for (const QString& item : layout.scoreItems) {
        if (tddColumns.contains(QStringLiteral("GKCJX") + item.toUpper()))
            scoreParam.insert(item.toUpper(), addColumn(QStringLiteral("GKCJX") + item));
    }
    struct GradeColumns {
        QString type;
        int values = 0, codes = 0;
    };
    std::vector<GradeColumns> grades;
    QHash<QString, int> gradeIndex; // grade type -> index in grades
    if (layout.rankScores) {
        for (const QString& type : layout.gradeTypes) {
            if (!tddColumns.contains(QStringLiteral("DJJH") + type.toUpper()))
                continue;
            gradeIndex.insert(type, int(grades.size()));
            grades.push_back({ type, addColumn(QStringLiteral("DJJH") + type),
                addColumn(QStringLiteral("DJJH") + type + QStringLiteral("CJX")) });
        }
    }
    QStringList values;
    for (int p = 1; p <= columns.size(); ++p)
        values << QStringLiteral("?%1").arg(p);
    const QList<std::pair<QString, QString>> initial = [&] {
        QList<std::pair<QString, QString>> v = { { "YXDRCJ", "0" }, { "ZYYTFJCJ", "0" }, { "YTZY", "' ?'" },
            { "LQZY", "' ?'" }, { "TDYYDM", "'  '" }, { "BZ", "''" }, { "ZYHG", "'1'" }, { "TJHG", "'1'" },
            { "KSZT", "'0'" }, { "SDBZ", "'0'" }, { "KSLSCZBZ", "'0'" }, { "task_tag", "'1'" } };
        if (layout.rankScores)
            v += { { "ZYYTDJLX", "''" }, { "ZYYTDJ", "''" }, { "ZYYTDJPX", "0" }, { "ZYYTFJDJLX", "''" },
                { "ZYYTFJDJ", "''" } };
        return v;
    }();
    QStringList allColumns = columns;
    for (const auto& [column, value] : initial) {
        tddType(column);
        allColumns << column;
        values << value;
    }

    // Side members: their columns, and their rows by examinee.
    const int cjkKsh = cjk.column(QStringLiteral("ksh")), cjkItem = cjk.column(QStringLiteral("cjxdm")),
              cjkScore = cjk.column(QStringLiteral("cj"));
    const int cjkType = layout.rankScores ? cjk.column(QStringLiteral("cjxlxdm")) : -1;
    const int zykKsh = zyk.column(QStringLiteral("ksh")), zykUnit = zyk.column(QStringLiteral("tddw")),
              zykNumber = zyk.column(QStringLiteral("zyh")), zykFeatures = zyk.column(QStringLiteral("zytz")),
              zykAdjust = zyk.column(QStringLiteral("zyzytj")), zykDirected = zyk.column(QStringLiteral("dxtj"));
    const int zykOrder = zyk.rs.indexOf(u"tddwxh");
    int zykMajor[6];
    for (int n = 0; n < 6; ++n)
        zykMajor[n] = zyk.column(QStringLiteral("zydh%1").arg(n + 1));
    const int tjfcKsh = tjfc.column(QStringLiteral("ksh")), tjfcValue = tjfc.column(QStringLiteral("zytj"));
    const int tjkKsh = tjk.column(QStringLiteral("ksh")), tjkConclusion = tjk.column(QStringLiteral("tjjldm"));
    int tjkRestriction[6];
    for (int n = 0; n < 6; ++n)
        tjkRestriction[n] = tjk.column(QStringLiteral("zysxdm%1").arg(n + 1));
    members.at(QStringLiteral("HKK.adtg")).column(QStringLiteral("KSH"));
    members.at(QStringLiteral("HKK.adtg")).column(QStringLiteral("CJXDM"));
    members.at(QStringLiteral("JLK.adtg")).column(QStringLiteral("KSH"));
    members.at(QStringLiteral("JLK.adtg")).column(QStringLiteral("QSRQ"));
    members.at(QStringLiteral("JLK.adtg")).column(QStringLiteral("ZJRQ"));

    const KshIndex cjkRows(cjk.rs, cjkKsh), zykRows(zyk.rs, zykKsh, zykOrder), tjfcRows(tjfc.rs, tjfcKsh),
        tjkRows(tjk.rs, tjkKsh);

    // The delivery units of the track: a file delivered to another unit is refused.
    QSet<QString> units;
    {
        Statement q(m_univ, QStringLiteral("SELECT TDDWDM FROM T_TDDW WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"));
        q.bindText(1, pcdm);
        q.bindText(2, kldm);
        q.bindText(3, jhxz);
        while (q.step())
            units.insert(q.text(0));
    }

    // The columns filled from the side members, with their types looked up once.
    struct CheckedColumn {
        QString name;
        ColumnType type;
    };
    const auto checkedColumn = [&](const QString& name) { return CheckedColumn { name, tddType(name) }; };
    const CheckedColumn cTdzy = checkedColumn(QStringLiteral("TDZY")), cZytz = checkedColumn(QStringLiteral("ZYTZ")),
                        cZyzytj = checkedColumn(QStringLiteral("ZYZYTJ")),
                        cDxtj = checkedColumn(QStringLiteral("DXTJ")),
                        cZytjfc = checkedColumn(QStringLiteral("ZYTJFC")),
                        cTjjldm = checkedColumn(QStringLiteral("TJJLDM"));
    std::vector<CheckedColumn> cRestriction;
    for (int n = 0; n < 6; ++n)
        cRestriction.push_back(checkedColumn(QStringLiteral("ZYSXDM%1").arg(n + 1)));
    const QString blankUnit = QStringLiteral("   "), blankMajor = QStringLiteral("  ");

    const auto bindChecked = [&](Statement& st, int parameter, const QString& text, const CheckedColumn& column,
                                 const QString& member, qsizetype row, const QString& ksh) {
        const ColumnType& type = column.type;
        const QString value = type.kind == ColumnKind::Code ? padCode(text, type.width) : text;
        if (type.width > 0 && value.size() > type.width)
            throw ImportError(rowPlace(member, row, ksh)
                + QStringLiteral("值 \"%1\" 超过 T_TDD.%2 的宽度 %3").arg(text, column.name).arg(type.width));
        bindTextUtf8(st, parameter, value);
    };

    Transaction transaction(m_univ);
    // 3. Registration, with everything the other members say about each new examinee.
    bar.step(QStringLiteral("正在导入报名库..."), 0, 29);
    m_univ.exec(QStringLiteral("UPDATE T_TDD SET task_tag = %1 WHERE task_tag <> %1").arg(sql(Flag::Off)));
    writeStep();
    Statement insert(m_univ,
        QStringLiteral("INSERT INTO T_TDD (%1)\nVALUES (%2)")
            .arg(allColumns.join(QLatin1Char(',')), values.join(QLatin1Char(','))));
    QStringList sets;
    for (int p = 2; p <= int(mapped.size()); ++p)
        sets << QStringLiteral("%1 = ?%2").arg(columns.at(p - 1)).arg(p);
    Statement update(
        m_univ, QStringLiteral("UPDATE T_TDD SET %1\nWHERE KSH = ?1").arg(sets.join(QStringLiteral(", "))));

    QSet<QString> seen;
    const qsizetype total = bmk.rs.rowCount();
    seen.reserve(total);
    std::vector<QString> packageKsh; // every examinee number, for the photo list
    packageKsh.reserve(size_t(total));
    for (qsizetype r = 0; r < total; ++r) {
        const QString ksh = recordsetValueText(bmk.rs, r, kshColumn).trimmed();
        if (!isPlainKsh(ksh))
            throw ImportError(rowPlace(bmk.name, r) + QStringLiteral("考生号 \"%1\" 不合规定").arg(ksh));
        const QString key = ksh.toUpper();
        if (seen.contains(key))
            throw ImportError(rowPlace(bmk.name, r, ksh) + QStringLiteral("考生号重复"));
        seen.insert(key);
        packageKsh.push_back(ksh);
        const QString track[3] = { pcdm, kldm, jhxz };
        for (int i = 0; i < 3; ++i) {
            if (padCode(recordsetValueText(bmk.rs, r, trackColumns[i]), 1) != track[i])
                throw ImportError(rowPlace(bmk.name, r, ksh) + QStringLiteral("批次、科类或计划性质与数据包不符"));
        }
        const QString unit = padCode(recordsetValueText(bmk.rs, r, tddwColumn), 3);
        if (!units.contains(unit))
            throw ImportError(
                rowPlace(bmk.name, r, ksh) + QStringLiteral("投档单位 \"%1\" 不在计划中").arg(unit.trimmed()));
        const QVariant bh = bmk.rs.value(r, bhColumn);
        if (bh.isValid())
            result.newFileNumber = std::max(result.newFileNumber, qint64(std::llround(bh.toDouble())));

        if (!CopyFieldValues(bmk.rs, r, mapped, insert)) {
            for (const FieldPair& pair : mapped) {
                if (!columnValue(
                        bmk.rs.value(r, pair.sourceColumn), bmk.rs.fields()[size_t(pair.sourceColumn)], pair.dest))
                    throw ImportError(rowPlace(bmk.name, r, ksh)
                        + QStringLiteral("字段 %1 的值不能存入 T_TDD.%2")
                              .arg(bmk.rs.fields()[size_t(pair.sourceColumn)].name, columns.at(pair.parameter - 1)));
            }
        }

        // 4. Scores and grades.
        for (const auto& [item, parameter] : scoreParam.asKeyValueRange()) {
            (void)item;
            insert.bindNull(parameter);
        }
        std::vector<std::vector<std::pair<int, QString>>> gradeLists(grades.size()); // (value, item code)
        for (const qsizetype s : cjkRows.rowsOf(key)) {
            const QString item = recordsetValueText(cjk.rs, s, cjkItem).trimmed();
            const auto it = scoreParam.constFind(item.toUpper());
            if (it == scoreParam.constEnd())
                continue; // an unknown score item is dropped
            const QVariant score = cjk.rs.value(s, cjkScore);
            const std::optional<QVariant> number
                = columnValue(score, cjk.rs.fields()[size_t(cjkScore)], ColumnType { ColumnKind::Real, 0 });
            if (!number)
                throw ImportError(
                    rowPlace(cjk.name, s, ksh) + QStringLiteral("成绩 \"%1\" 不是数值").arg(score.toString()));
            insert.bind(*it, *number);
            if (cjkType >= 0 && number->isValid()) {
                const QString type = recordsetValueText(cjk.rs, s, cjkType).trimmed();
                const auto g = gradeIndex.constFind(type);
                if (type != QLatin1String("000") && g != gradeIndex.constEnd()) {
                    auto& list = gradeLists[size_t(*g)];
                    const int value = int(std::lround(number->toDouble()));
                    auto pos
                        = std::find_if(list.begin(), list.end(), [value](const auto& e) { return e.first <= value; });
                    list.insert(pos, { value, item });
                }
            }
        }
        for (size_t g = 0; g < grades.size(); ++g) {
            QString valueText, codeText;
            for (const auto& [value, item] : gradeLists[g]) {
                valueText += QStringLiteral("%1;").arg(value % 100, 2, 10, QLatin1Char('0'));
                codeText += padCode(item, 2) + QLatin1Char(';');
            }
            valueText.chop(1);
            codeText.chop(1);
            bindTextUtf8(insert, grades[g].values, valueText.left(30));
            bindTextUtf8(insert, grades[g].codes, codeText.left(30));
        }

        // 5. Preferences: the receiving unit's majors first, then the other units' majors.
        QString slotUnit[6], slotMajor[6];
        int used = 0;
        std::vector<std::pair<QString, QString>> others;
        QString tdzy = QStringLiteral("0"), zytz, zyzytj, dxtj;
        bool haveReceiving = false;
        qsizetype receivingRow = 0;
        for (const qsizetype s : zykRows.rowsOf(key)) {
            const QString prefUnit = padCode(recordsetValueText(zyk.rs, s, zykUnit).trimmed(), 3);
            const bool receiving = prefUnit == unit;
            for (int n = 0; n < 6; ++n) {
                const QString major = padCode(recordsetValueText(zyk.rs, s, zykMajor[n]).trimmed(), 2);
                if (major.trimmed().isEmpty())
                    continue;
                if (receiving) {
                    if (used < 6) {
                        slotUnit[used] = prefUnit;
                        slotMajor[used] = major;
                        ++used;
                    }
                } else if (others.size() < 6) {
                    others.push_back({ prefUnit, major });
                }
            }
            if (receiving) {
                haveReceiving = true;
                receivingRow = s;
                tdzy = recordsetValueText(zyk.rs, s, zykNumber).trimmed();
                zytz = recordsetValueText(zyk.rs, s, zykFeatures);
                zyzytj = recordsetValueText(zyk.rs, s, zykAdjust);
                dxtj = recordsetValueText(zyk.rs, s, zykDirected);
            }
        }
        for (const auto& [u, m] : others) {
            if (used >= 6)
                break;
            slotUnit[used] = u;
            slotMajor[used] = m;
            ++used;
        }
        for (int n = 0; n < 6; ++n) {
            bindTextUtf8(insert, pSlotUnit[n], n < used ? slotUnit[n] : blankUnit);
            bindTextUtf8(insert, pSlotMajor[n], n < used ? slotMajor[n] : blankMajor);
        }
        bindChecked(insert, pTdzy, tdzy.isEmpty() ? QStringLiteral("0") : tdzy, cTdzy, zyk.name, receivingRow, ksh);
        if (haveReceiving) {
            bindChecked(insert, pZytz, zytz, cZytz, zyk.name, receivingRow, ksh);
            bindChecked(insert, pZyzytj, zyzytj, cZyzytj, zyk.name, receivingRow, ksh);
            bindChecked(insert, pDxtj, dxtj, cDxtj, zyk.name, receivingRow, ksh);
        } else {
            insert.bindNull(pZytz);
            insert.bindNull(pZyzytj);
            insert.bindNull(pDxtj);
        }

        // 6. Adjustment obedience: 80 "0" when the member has no row.
        QString obedience(80, QLatin1Char('0'));
        qsizetype obedienceRow = 0;
        for (const qsizetype s : tjfcRows.rowsOf(key)) {
            obedience = recordsetValueText(tjfc.rs, s, tjfcValue);
            obedienceRow = s;
        }
        bindChecked(insert, pZytjfc, obedience, cZytjfc, tjfc.name, obedienceRow, ksh);

        // 7. Physical-examination restrictions.
        for (int n = 0; n < 6; ++n)
            insert.bindNull(pRestriction[n]);
        insert.bindNull(pTjjldm);
        for (const qsizetype s : tjkRows.rowsOf(key)) {
            for (int n = 0; n < 6; ++n)
                bindChecked(insert, pRestriction[n], recordsetValueText(tjk.rs, s, tjkRestriction[n]).trimmed(),
                    cRestriction[size_t(n)], tjk.name, s, ksh);
            bindChecked(
                insert, pTjjldm, recordsetValueText(tjk.rs, s, tjkConclusion).trimmed(), cTjjldm, tjk.name, s, ksh);
        }

        bool added = false;
        try {
            insert.exec();
            added = true;
        } catch (const DatabaseError& e) {
            if (!e.isConstraint())
                throw;
        }
        writeStep();
        if (added) {
            ++result.added;
        } else {
            // Delivered before: the registration fields are refreshed, everything else stays.
            CopyFieldValues(bmk.rs, r, mapped, update);
            if (update.exec() == 0)
                throw ImportError(rowPlace(bmk.name, r, ksh) + QStringLiteral("不能写入 T_TDD"));
            writeStep();
            ++result.updated;
        }
        bar.update(r + 1, total);
    }

    // 8. Detail tables.
    const auto detailProgress = [&](qsizetype done, qsizetype all) { bar.update(done, all); };
    bar.step(QStringLiteral("正在导入会考成绩库..."), 29, 43);
    buildDetailTable(m_univ, members.at(QStringLiteral("HKK.adtg")), QStringLiteral("T_KSHKCJ"),
        QStringLiteral("KSH;CJXDM"), detailProgress);
    bar.step(QStringLiteral("正在导入考生简历库..."), 72, 14);
    buildDetailTable(m_univ, members.at(QStringLiteral("JLK.adtg")), QStringLiteral("T_KSJL"),
        QStringLiteral("KSH;QSRQ;ZJRQ"), detailProgress);
    bar.step(QStringLiteral("正在导入体检库..."), 86, 8);
    buildDetailTable(m_univ, tjk, QStringLiteral("T_TJXX"), QStringLiteral("KSH"), detailProgress);

    // 10. Baseline scores of the new examinees.
    bar.step(QStringLiteral("正在计算新投档考生的基准成绩..."), 97, 3);
    try {
        TScoreEvaluator(m_univ, layout.rankScores).UpdateBaselineScore(RowSelector::taskTagged());
    } catch (const EvaluationError& e) {
        throw ImportError(e.message());
    }
    writeStep();
    transaction.commit();
    writeStep();

    // 9. The photo download list, after the commit: every examinee of the package, four image
    // kinds each, once. The lock is held over reading, appending and writing.
    bar.step(QStringLiteral("正在生成照片自动下载控制表..."), 94, 3);
    try {
        std::lock_guard lock(KSZPHTXZKZMutex());
        const QString path = resolvePath(m_env.userDir, fileNames::kPhotoList);
        Recordset list;
        if (QFileInfo::exists(path)) {
            list = OpenRecordsetFile(path);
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
        if (lk < 0 || lp < 0 || lz < 0)
            throw std::runtime_error("photo list lacks ksh, pcdm or zplx");
        // The kinds already listed, a bit per kind "0" to "3" by examinee.
        QHash<QString, unsigned> listed;
        for (qsizetype r = 0; r < list.rowCount(); ++r) {
            const QString kind = recordsetValueText(list, r, lz).trimmed();
            if (kind.size() == 1 && kind.at(0) >= QLatin1Char('0') && kind.at(0) <= QLatin1Char('3'))
                listed[kshKey(recordsetValueText(list, r, lk))] |= 1u << (kind.at(0).unicode() - u'0');
        }
        const QString batch = pcdm.trimmed();
        QVariantList values(list.fieldCount());
        values[lp] = batch;
        for (const QString& ksh : packageKsh) {
            const unsigned done = listed.value(ksh.toUpper());
            values[lk] = ksh;
            for (int kind = 0; kind < 4; ++kind) {
                if (done & (1u << kind))
                    continue;
                values[lz] = kind;
                list.appendRow(values);
                ++result.photoRowsAdded;
            }
        }
        if (result.photoRowsAdded > 0 || !QFileInfo::exists(path)) {
            list.acceptChanges();
            SaveRecordsetFile(list, path);
        }
    } catch (const std::exception& e) {
        result.photoListSaved = false;
        qWarning("photo download list not written: %s", e.what());
    }
    writeStep();
    if (result.photoListSaved && m_env.photoListChanged)
        m_env.photoListChanged();
    bar.step(QString(), 100, 0);
    return result;
}

} // namespace zelmar
