#pragma once

// The examinee tables whose columns follow the code tables: T_TDD (examinees delivered to the
// university), T_TDKS (history of returned examinees) and T_QBZYK (all preferences of
// examinees fetched on demand, in the shared database). They are not part of the template
// databases; these functions give their CREATE statements as lists of lines, and the index
// statements that go with them. Nothing here touches a database.
//
// Declared types follow the template scripts: BINARY TEXT(n) for code columns of n bytes,
// TEXT(n) COLLATE NOCASE for text, TEXT(1) for flags, DOUBLE, DATETIME REAL.

#include <QString>
#include <QStringList>

#include <vector>

namespace zelmar {

struct ColumnDef {
    QString name;
    QString type; // declared SQLite type, constraints included
};

enum class ExamineeTableKind {
    Current, // T_TDD
    Returned, // T_TDKS: the same columns plus TDXH (return transmission) and TDSJ (its time)
};

// What the score columns of the examinee tables depend on.
struct ExamineeTableLayout {
    QStringList scoreItemCodes; // TD_CJXDM.CJXDM in table order: one GKCJX<code> column each
    QStringList gradeTypeCodes; // TD_CJXLXDM.CJXLXDM in table order; "000" is skipped
    bool rankScores = false; // DJJH<type>/DJJH<type>CJX pairs and the five rank columns
};

inline const QString kExamineeTable = QStringLiteral("T_TDD");
inline const QString kReturnedExamineeTable = QStringLiteral("T_TDKS");
inline const QString kAllPreferencesTable = QStringLiteral("T_QBZYK");

// The declared type of the examinee number KSH in every examinee table (text compared ignoring
// case). A table that joins one of them on KSH (a temporary list of examinees, say) declares its
// key with this type: under another collation no index serves the join, and it walks the whole
// table once per row of the list.
QString examineeKeyType();

// True for a name made only of ASCII letters, digits and "_" (not empty).
bool isPlainIdentifier(const QString& name);

// The columns every examinee table has whatever the code tables hold, in table order (KSH …
// task_tag). Rebuilds copy at least these between the old and the new table.
const std::vector<ColumnDef>& examineeFixedColumns();
QStringList examineeCommonColumns();

// Every column of T_TDD or T_TDKS for the layout, in table order. Throws std::invalid_argument
// when a code would not make a plain column name or two codes give the same column.
std::vector<ColumnDef> examineeColumns(ExamineeTableKind kind, const ExamineeTableLayout& layout);
QStringList examineeColumnNames(ExamineeTableKind kind, const ExamineeTableLayout& layout);

// The CREATE TABLE statement, one line per column: "CREATE TABLE <name> (", the columns, the
// primary key line. tableName defaults to T_TDD / T_TDKS (a rebuild may create a new table
// under another name first); it must be a plain identifier.
QStringList createExamineeTableLines(
    ExamineeTableKind kind, const ExamineeTableLayout& layout, const QString& tableName = QString());
// The index statements that belong to the table (track; the operation marks KSLSCZBZ and task_tag
// for T_TDD, KSH for T_TDKS). Each creates its index only when missing.
QStringList examineeIndexStatements(ExamineeTableKind kind, const QString& tableName = QString());

// T_QBZYK: columns, CREATE TABLE lines (key KSH, PCDM, KLDM, JHXZDM, ZYH, TDDW).
const std::vector<ColumnDef>& allPreferencesColumns();
QStringList createAllPreferencesTableLines();

// Lines joined into one statement text.
QString joinStatement(const QStringList& lines);

} // namespace zelmar
