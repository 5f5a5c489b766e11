/*
 * Composes, as text only, the columns and the CREATE TABLE and CREATE INDEX statements of the
 * examinee tables. A fixed column list is built once. For T_TDD and T_TDKS it is extended by one
 * score column per score-item code, by the grade pairs and rank columns when rank scores are on,
 * and, for T_TDD only, by the return columns. Every table name and code is checked as a plain
 * identifier, and every column name is checked for case-insensitive uniqueness, before it is
 * spliced into statement text. T_QBZYK has its own fixed list and a six-column key.
 */
#include "store/examinee_tables.h"

#include <QSet>

#include <stdexcept>

namespace zelmar {

namespace {

// Kept apart from kKsh so that examineeKeyType can hand out the key's type and collation without
// the NOT NULL constraint.
const QString kKshType = QStringLiteral("TEXT(14) COLLATE NOCASE");
const QString kKsh = kKshType + QStringLiteral(" NOT NULL");
const QString kFlag = QStringLiteral("TEXT(1)");
const QString kCode1 = QStringLiteral("BINARY TEXT(2)");
const QString kCode2 = QStringLiteral("BINARY TEXT(4)");
const QString kCode3 = QStringLiteral("BINARY TEXT(6)");
const QString kDouble = QStringLiteral("DOUBLE");

// For example, text(9) gives "TEXT(9) COLLATE NOCASE".
QString text(int width)
{
    return QStringLiteral("TEXT(%1) COLLATE NOCASE").arg(width);
}

// The order of this list is the table order that examineeFixedColumns and examineeCommonColumns
// report. Inserting a column shifts every later column's position in CREATE TABLE.
std::vector<ColumnDef> buildFixedColumns()
{
    std::vector<ColumnDef> c = {
        { "KSH", kKsh },
        { "ZKZH", text(9) },
        { "XM", text(64) },
        { "XBDM", kCode1 },
        { "CSNY", "DATETIME REAL" },
        { "ZZMMDM", kCode2 },
        { "MZDM", kCode2 },
        { "KSLBDM", kCode1 },
        { "BYLBDM", kCode1 },
        { "ZXDM", text(9) },
        { "ZXMC", text(30) },
        { "WYYZDM", kCode1 },
        { "HKDJ", kFlag },
        { "BMDW", text(4) },
        { "KSTZ", text(10) },
        { "XTDW", kCode3 },
        { "DQDM", "BINARY TEXT(12)" },
        { "SFZH", text(18) },
        { "JTDZ", text(128) },
        { "YZBM", text(6) },
        { "LXDH", text(30) },
        { "HKKH", text(12) },
        { "KSTC", text(64) },
        { "KSJLHCF", text(100) },
        { "WYKS", kFlag },
        { "ZSYJ", text(200) },
        { "KSLXDM", kCode2 },
        { "SJR", text(12) },
        { "YSJZDM", kCode2 },
        { "WYTL", kFlag },
        { "PCDM", kCode1 },
        { "KLDM", kCode1 },
        { "TDDW", kCode3 },
        { "JHXZ", kCode1 },
        { "CJ", kDouble },
        { "TZCJ", kDouble },
        { "TDCJ", kDouble },
        { "ZGF", kDouble },
        { "YXDRCJ", kDouble },
        { "ZYYTJZCJ", kDouble },
        { "ZYYTFJCJ", kDouble },
        { "TDZY", kFlag },
        { "DQTDDW", kCode3 },
        { "YTZY", kCode2 },
        { "LQZY", kCode2 },
        { "TDYYDM", kCode2 },
        { "BZ", text(254) },
        { "ZYHG", kFlag },
        { "TJHG", kFlag },
        { "LQFS", kCode2 },
        { "KSZT", kFlag },
        { "SDBZ", kFlag },
    };
    // Units and majors alternate: TDDWDM1, ZYDH1, TDDWDM2, ZYDH2 … up to TDDWDM6, ZYDH6.
    for (int n = 1; n <= 6; ++n) {
        c.push_back({ QStringLiteral("TDDWDM%1").arg(n), kCode3 });
        c.push_back({ QStringLiteral("ZYDH%1").arg(n), kCode2 });
    }
    c.push_back({ "ZYTZ", text(5) });
    c.push_back({ "ZYZYTJ", kFlag });
    c.push_back({ "DXTJ", kFlag });
    c.push_back({ "ZYTJFC", text(80) });
    for (int n = 1; n <= 6; ++n)
        c.push_back({ QStringLiteral("ZYSXDM%1").arg(n), kCode2 });
    c.push_back({ "TJJLDM", kCode1 });
    c.push_back({ "BH", kDouble });
    c.push_back({ "KSLSCZBZ", kFlag });
    c.push_back({ "task_tag", kFlag });
    return c;
}

QString checkedTableName(const QString& tableName, const QString& fallback)
{
    // An empty name falls back to the default table. Any name that is not a plain identifier
    // throws before it can reach statement text.
    const QString name = tableName.isEmpty() ? fallback : tableName;
    if (!isPlainIdentifier(name))
        throw std::invalid_argument("invalid table name: " + name.toStdString());
    return name;
}

// A code that becomes part of a column name: letters, digits and "_" only, never empty.
void checkCode(const QString& code)
{
    if (!isPlainIdentifier(code))
        throw std::invalid_argument("code cannot name a column: '" + code.toStdString() + "'");
}

// Appends a column, refusing a name already taken (SQLite column names ignore letter case).
void appendColumn(std::vector<ColumnDef>& columns, QSet<QString>& taken, const QString& name, const QString& type)
{
    // Names are compared in upper case, so the codes "ab" and "AB" would both give GKCJXAB, and
    // the second one throws.
    if (taken.contains(name.toUpper()))
        throw std::invalid_argument("duplicate column: " + name.toStdString());
    taken.insert(name.toUpper());
    columns.push_back({ name, type });
}

QStringList createLines(const QString& tableName, const std::vector<ColumnDef>& columns, const QString& key)
{
    // Every column line ends with a comma because the key line follows. For columns KSH and XM
    // with key KSH the lines are "CREATE TABLE T_TDD (", "  KSH TEXT(14) COLLATE NOCASE NOT
    // NULL,", "  XM TEXT(64) COLLATE NOCASE,", "  PRIMARY KEY (KSH))".
    QStringList lines;
    lines << QStringLiteral("CREATE TABLE %1 (").arg(tableName);
    for (const ColumnDef& c : columns)
        lines << QStringLiteral("  %1 %2,").arg(c.name, c.type);
    lines << QStringLiteral("  PRIMARY KEY (%1))").arg(key);
    return lines;
}

} // namespace

// isPlainIdentifier is the one of common/database.cpp (declared in both headers).

const std::vector<ColumnDef>& examineeFixedColumns()
{
    // Built on the first call, with initialisation of the function-local static guarded by the
    // language; every later call returns the same vector.
    static const std::vector<ColumnDef> columns = buildFixedColumns();
    return columns;
}

QStringList examineeCommonColumns()
{
    QStringList names;
    for (const ColumnDef& c : examineeFixedColumns())
        names << c.name;
    return names;
}

std::vector<ColumnDef> examineeColumns(ExamineeTableKind kind, const ExamineeTableLayout& layout)
{
    std::vector<ColumnDef> columns = examineeFixedColumns();
    // Seeded with the fixed names, so every appended column is also checked against them.
    QSet<QString> taken;
    for (const ColumnDef& c : columns)
        taken.insert(c.name.toUpper());

    // One DOUBLE column per code in the given order; code "01", for example, gives GKCJX01.
    for (const QString& code : layout.scoreItemCodes) {
        checkCode(code);
        appendColumn(columns, taken, QStringLiteral("GKCJX") + code, kDouble);
    }

    if (layout.rankScores) {
        for (const QString& type : layout.gradeTypeCodes) {
            // "000" is skipped before checkCode, so it produces no columns and is not validated.
            if (type == QLatin1String("000"))
                continue;
            checkCode(type);
            // Each grade type gives two TEXT(30) columns; type "1", for example, gives DJJH1 and
            // DJJH1CJX.
            appendColumn(columns, taken, QStringLiteral("DJJH") + type, text(30));
            appendColumn(columns, taken, QStringLiteral("DJJH") + type + QStringLiteral("CJX"), text(30));
        }
        const std::vector<ColumnDef> rank = {
            { "ZYYTDJLX", text(32) },
            { "ZYYTDJ", text(64) },
            { "ZYYTDJPX", kDouble },
            { "ZYYTFJDJLX", text(32) },
            { "ZYYTFJDJ", text(64) },
        };
        for (const ColumnDef& c : rank)
            appendColumn(columns, taken, c.name, c.type);
    }

    // TDXH is NOT NULL because it leads the primary key (TDXH, KSH), so one examinee can be held
    // once per return transmission.
    if (kind == ExamineeTableKind::Returned) {
        appendColumn(columns, taken, QStringLiteral("TDXH"), QStringLiteral("DOUBLE NOT NULL"));
        appendColumn(columns, taken, QStringLiteral("TDSJ"), QStringLiteral("DATETIME REAL"));
    }
    return columns;
}

QString examineeKeyType()
{
    // This is the type without NOT NULL; the collation matters to joins on KSH.
    return kKshType;
}

QStringList examineeColumnNames(ExamineeTableKind kind, const ExamineeTableLayout& layout)
{
    QStringList names;
    for (const ColumnDef& c : examineeColumns(kind, layout))
        names << c.name;
    return names;
}

QStringList createExamineeTableLines(
    ExamineeTableKind kind, const ExamineeTableLayout& layout, const QString& tableName)
{
    const bool returned = kind == ExamineeTableKind::Returned;
    const QString name = checkedTableName(tableName, returned ? kReturnedExamineeTable : kExamineeTable);
    // T_TDD is keyed by KSH alone, so it holds one row per examinee; T_TDKS is keyed by
    // transmission and examinee.
    return createLines(
        name, examineeColumns(kind, layout), returned ? QStringLiteral("TDXH, KSH") : QStringLiteral("KSH"));
}

QStringList examineeIndexStatements(ExamineeTableKind kind, const QString& tableName)
{
    const bool returned = kind == ExamineeTableKind::Returned;
    const QString name = checkedTableName(tableName, returned ? kReturnedExamineeTable : kExamineeTable);
    QStringList statements;
    // With the default name this gives "CREATE INDEX IF NOT EXISTS IX_T_TDD_TRACK ON T_TDD (PCDM,
    // KLDM, JHXZ)".
    statements << QStringLiteral("CREATE INDEX IF NOT EXISTS IX_%1_TRACK ON %1 (PCDM, KLDM, JHXZ)").arg(name);
    // T_TDD is keyed by KSH; the history's key starts with TDXH, so KSH needs its own index.
    if (returned)
        statements << QStringLiteral("CREATE INDEX IF NOT EXISTS IX_%1_KSH ON %1 (KSH)").arg(name);
    // The rows marked for the operation in progress (a manual change's examinees, an import's or
    // a result's rows) are found, read and unmarked through these indexes; without them each
    // operation reads the whole table several times.
    // The examinees placed in one major are counted through IX_T_TDD_MAJOR (the explanation of
    // a single examinee must not walk the track).
    else
        statements << QStringLiteral("CREATE INDEX IF NOT EXISTS IX_%1_MARK ON %1 (KSLSCZBZ)").arg(name)
                   << QStringLiteral("CREATE INDEX IF NOT EXISTS IX_%1_TASK ON %1 (task_tag)").arg(name)
                   << QStringLiteral("CREATE INDEX IF NOT EXISTS IX_%1_MAJOR ON %1 (PCDM, KLDM, JHXZ, DQTDDW, LQZY)")
                          .arg(name);
    return statements;
}

const std::vector<ColumnDef>& allPreferencesColumns()
{
    // Built once by the immediately invoked lambda and shared by every later call.
    static const std::vector<ColumnDef> columns = [] {
        std::vector<ColumnDef> c = {
            { "KSH", kKsh },
            { "PCDM", kCode1 + " NOT NULL" },
            { "KLDM", kCode1 + " NOT NULL" },
            { "JHXZDM", kCode1 + " NOT NULL" },
            { "ZYH", kCode1 + " NOT NULL" },
            { "TDDW", kCode3 + " NOT NULL" },
            { "YXDH", text(4) },
            { "YXMC", text(64) },
        };
        for (int n = 1; n <= 6; ++n) {
            c.push_back({ QStringLiteral("ZYDH%1").arg(n), kCode2 });
            c.push_back({ QStringLiteral("ZYMC%1").arg(n), text(64) });
        }
        c.push_back({ "ZYTZ", text(5) });
        c.push_back({ "ZYZYTJ", kFlag });
        c.push_back({ "DXTJ", kFlag });
        return c;
    }();
    return columns;
}

QStringList createAllPreferencesTableLines()
{
    // With this key an examinee has one row per combination of batch, track, plan type, preference
    // number and unit.
    return createLines(
        kAllPreferencesTable, allPreferencesColumns(), QStringLiteral("KSH, PCDM, KLDM, JHXZDM, ZYH, TDDW"));
}

QString joinStatement(const QStringList& lines)
{
    // The lines are joined with newlines, which SQLite reads as whitespace, so the result is one
    // executable statement.
    return lines.join(QLatin1Char('\n'));
}

} // namespace zelmar
