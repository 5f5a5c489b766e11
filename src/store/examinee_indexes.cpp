#include "store/examinee_indexes.h"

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
    if (missing.isEmpty())
        return;
    Transaction transaction(univ);
    for (const QString& statement : missing)
        univ.exec(statement);
    transaction.commit();
}

} // namespace zelmar
