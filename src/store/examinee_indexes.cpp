/*
 * Brings the examinee tables of an admission database up to the current index set, and resets a
 * row mark of T_TDD in bulk. For T_TDD and T_TDKS, each index statement whose index name
 * sqlite_master does not hold is collected first. The collected statements then run together in
 * one transaction, so a failure writes none of them.
 */
#include "store/examinee_indexes.h"

#include "common/states.h"
#include "store/examinee_tables.h"

namespace zelmar {

void ensureExamineeIndexes(Database& univ)
{
    QStringList missing;
    for (const ExamineeTableKind kind : { ExamineeTableKind::Current, ExamineeTableKind::Returned }) {
        const QString table = kind == ExamineeTableKind::Current ? kExamineeTable : kReturnedExamineeTable;
        if (!univ.hasTable(table))
            continue;
        for (const QString& statement : examineeIndexStatements(kind)) {
            // "CREATE INDEX IF NOT EXISTS <name> ON ...": nothing to write when the name is there.
            const QString name = statement.section(QLatin1Char(' '), 5, 5);
            if (!univ.scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1 "
                                            "COLLATE NOCASE"),
                         { name })
                     .isValid())
                missing << statement;
        }
    }
    // Returning before a transaction is opened means a database that already has every index is
    // not written at all.
    if (missing.isEmpty())
        return;
    Transaction transaction(univ);
    for (const QString& statement : missing)
        univ.exec(statement);
    transaction.commit();
}

void clearExamineeMark(Database& univ, ExamineeMark mark)
{
    // "<>" as two ranges: the index serves a range, not an inequality.
    univ.exec(mark == ExamineeMark::Operation
            ? QStringLiteral("UPDATE T_TDD SET KSLSCZBZ = ?1 WHERE KSLSCZBZ > ?1 OR KSLSCZBZ < ?1")
            : QStringLiteral("UPDATE T_TDD SET task_tag = ?1 WHERE task_tag > ?1 OR task_tag < ?1"),
        { text(Flag::Off) });
}

} // namespace zelmar
