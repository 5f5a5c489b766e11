/*
 * Creates the examinee tables of the admission database and fills them from offered packages.
 * InitTDDDB builds the current and returned tables from the layout readLayout finds, adds the
 * change journal and default rank scores, and makes the shared all-preferences table before
 * committing; then it runs the code-library packaging. ImportPackage checks the track codes,
 * unpacks the package aside, and runs PackageImport's steps in one transaction tagged with the
 * change source. It commits aside and then writes the photo list. AppendTDD wraps it and keeps the
 * result or the error text. Failures become ImportError messages prefixed with the step reached,
 * such as "(CreateATDDTable.3)".
 */
#include "store/examinee_import.h"

#include "common/change_context.h"
#include "common/codes.h"
#include "common/column_types.h"
#include "common/keep_answering.h"
#include "common/shared_database.h"
#include "common/states.h"
#include "common/table_builder.h"
#include "common/zip_archive.h"
#include "store/change_journal.h"
#include "store/examinee_tables.h"
#include "store/package_import.h"
#include "store/package_members.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace zelmar {

namespace {

// Removes the unpack folder on every path out of the import.
struct FolderGuard {
    QString path;
    QString downloadDir;
    // Nothing is removed when no folder was named.
    ~FolderGuard()
    {
        if (!path.isEmpty())
            RemoveDirectoryTree(path, downloadDir);
    }
};

// Hides the progress on every path out of the import.
struct ProgressGuard {
    ProgressReporter& progress;
    ~ProgressGuard() { progress.HideProgress(); }
};

// The table shape taken from the code tables. Both lists keep rowid order, so columns come out in
// the order the codes were stored.
struct Layout {
    bool rankScores = false;
    QStringList scoreItems; // TD_CJXDM codes in table order
    QStringList gradeTypes; // TD_CJXLXDM codes without "000", in table order
};

Layout readLayout(Database& db)
{
    Layout layout;
    // Rank scores are on only when the trimmed flag text equals Flag::On's text; any other value
    // turns them off.
    layout.rankScores
        = db.scalar(QStringLiteral("SELECT rank_score_supported FROM t_common_params LIMIT 1")).toString().trimmed()
        == text(Flag::On);
    Statement items(db, QStringLiteral("SELECT CJXDM FROM TD_CJXDM ORDER BY rowid"));
    while (items.step())
        layout.scoreItems << items.text(0).trimmed();
    // Grade types are read only when rank scores are on, so gradeTypes stays empty otherwise. Code
    // "000" is always left out.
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

} // namespace

// Finds the row a store refused. Each column of the stored table is paired with the recordset
// field of the same name, and fields with no such column are skipped. Rows are scanned in order,
// and the first key with no value or value that does not convert to its column's declared type is
// reported. When every row converts, the refusal is put down to a duplicate key.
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
            // An invalid QVariant means the field has no value, which a key column cannot take.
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

QString importWarningsText(const QString& packageFile, const QStringList& warnings)
{
    // With 25 warnings, the heading says 25, lines for the first 20 follow, and "……" marks the 5
    // left out.
    constexpr qsizetype kShown = 20;
    QString text = QStringLiteral("投档单数据包 %1 已导入，但有 %2 处需要注意:")
                       .arg(QFileInfo(packageFile).fileName())
                       .arg(warnings.size());
    for (qsizetype i = 0; i < std::min(warnings.size(), kShown); ++i)
        text += QStringLiteral("\r\n") + warnings.at(i);
    if (warnings.size() > kShown)
        text += QStringLiteral("\r\n……");
    return text;
}

QStringList examineePackageMembers()
{
    return { QStringLiteral("BMK.adtg"), QStringLiteral("CJK.adtg"), QStringLiteral("ZYK.adtg"),
        QStringLiteral("TJFC.adtg"), QStringLiteral("TJK.adtg"), QStringLiteral("HKK.adtg"),
        QStringLiteral("JLK.adtg") };
}

// A missing prompter or progress is replaced by a silent one, so message and the import never need
// to check for null.
TTDDDM::TTDDDM(Database& univ, TTDDDMEnvironment environment)
    : m_univ(univ)
    , m_env(std::move(environment))
{
    if (!m_env.prompter)
        m_env.prompter = &silentPrompter();
    if (!m_env.progress)
        m_env.progress = &silentProgress();
}

void TTDDDM::message(const QString& caption, const QString& text, MessageIcon icon)
{
    m_env.prompter->showMessage(caption, text, icon);
}

QString TTDDDM::TempPathName(const QString& pcdm, const QString& kldm, const QString& jhxz) const
{
    // The unpack folder lies in downloadDir, named "tdd_" followed by TrackFileCode of the three
    // codes joined.
    return QDir(m_env.downloadDir).filePath(QStringLiteral("tdd_") + TrackFileCode(pcdm + kldm + jhxz));
}

// ---- initialisation ------------------------------------------------------------------------

void TTDDDM::CreateATDDTable(Database& db, const QString& tableName, bool hasTimeStamp)
{
    // step records how far the work got, for the error prefix. A failure while creating the table
    // gives "(CreateATDDTable.3)", and one in readLayout gives ".1".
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
        // An ImportError's message is kept and wrapped in this method's prefix. InitTDDDB then
        // adds its own step number in front of that.
        const QString text = dynamic_cast<const ImportError*>(&e) ? static_cast<const ImportError&>(e).message()
                                                                  : QString::fromUtf8(e.what());
        throw ImportError(QStringLiteral("(CreateATDDTable.%1) ").arg(step) + text);
    }
}

// Fills t_rank_2_score in four groups within one transaction. First, each grade of each score
// item's grade type, coded 'C' plus the item. Second, a "/" row with score 0 for each item whose
// type is not "000". Third, each grade of the types with cjxsm 1, ranked by its last two digits.
// Fourth, a "/" row for each type other than "000".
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
                // The grade keeps only two digits: cj 5 gives "05/" and cj 105 also gives "05/",
                // while the score stays 5 or 105.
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

// Returns false on success and true on failure, after showing a warning with the step reached.
bool TTDDDM::InitTDDDB()
{
    int step = 0;
    try {
        Transaction transaction(m_univ);
        // The current examinee table must exist before ensureChangeJournal, because the journal's
        // triggers on T_TDD are created only when that table is there.
        CreateATDDTable(m_univ, kExamineeTable, false);
        ensureChangeJournal(m_univ);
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
        // The package reads the committed tables; a failure ends the first start, which
        // removes the new databases.
        step = 4;
        // A missing packaging callback is reported as a failure at step 4, after the tables are
        // already committed.
        if (!m_env.codeLibraryPackaging)
            throw ImportError(QStringLiteral("(InitTDDDB) no code-library packaging given"));
        m_env.codeLibraryPackaging(m_univ, m_env.userDir, m_env.univShareDb, m_env.provincePinyin);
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
    // Every mail comes through here as the last one's number + 1, so numbers grow in table
    // order and the last row's number is the highest: read it from the key's index instead of
    // sorting the box on every mail.
    const QVariant last = m_univ.scalar(QStringLiteral("SELECT MAX(XH) FROM T_XXJH WHERE XXLX = ?1"), { msgType });
    // The largest XH of this message type plus one: 41 gives 42. When the type has no mail yet,
    // MAX gives NULL and numbering starts at 1.
    const qint64 xh = last.isNull() ? 1 : last.toLongLong() + 1;
    m_univ.exec(
        QStringLiteral("INSERT INTO T_XXJH (XXLX, XH, SJ, YD, SFJR, ZT, ZW) VALUES (?1, ?2, ?3, ?7, ?4, ?5, ?6)"),
        { msgType, xh, oleDayFromDateTime(msgTime), sfjr, zt, zw, text(Flag::Off) }); // unread
    transaction.commit();
}

// ---- import ----------------------------------------------------------------------------------

bool TTDDDM::AppendTDD(const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& packageFile,
    qint64& newFileNumber, const InImportTransaction& inTransaction)
{
    // On success, the result is kept, the last error is cleared and any warnings are shown in one
    // message. On failure, m_lastError holds the text, while newFileNumber and m_lastResult keep
    // their earlier values.
    try {
        m_lastResult = ImportPackage(pcdm, kldm, jhxz, packageFile, inTransaction);
        m_lastError.clear();
        newFileNumber = m_lastResult.newFileNumber;
        if (!m_lastResult.warnings.isEmpty())
            message(QStringLiteral("导入投档单数据"), importWarningsText(packageFile, m_lastResult.warnings),
                MessageIcon::Warning);
        return true;
    } catch (const ImportError& e) {
        m_lastError = e.message();
    } catch (const std::exception& e) {
        m_lastError = QString::fromUtf8(e.what());
    }
    return false;
}

ExamineeImportResult TTDDDM::ImportPackage(const QString& pcdmIn, const QString& kldmIn, const QString& jhxzIn,
    const QString& packageFile, const InImportTransaction& inTransaction)
{
    // Without its scoring an import would leave the new examinees without baseline scores.
    if (!m_env.baselineScoring)
        throw ImportError(QStringLiteral("(ImportPackage) no baseline scoring given to the import"));
    const QString pcdm = padCode(pcdmIn, 1), kldm = padCode(kldmIn, 1), jhxz = padCode(jhxzIn, 1);
    // The codes name the unpack folder: one letter or digit each, or nothing is touched.
    if (const QString bad = badTrackCode(pcdm, kldm, jhxz); !bad.isEmpty())
        throw ImportError(
            QStringLiteral("[%1] 批次、科类或计划性质代码不合规定: %2").arg(QFileInfo(packageFile).fileName(), bad));
    ProgressReporter& progress = *m_env.progress;
    const ProgressGuard hide { progress };
    // Declared after the progress guard, so the folder is removed before the progress is hidden.
    const FolderGuard folder { TempPathName(pcdm, kldm, jhxz), m_env.downloadDir };
    // Unpacking and decoding need no connection: they run aside while the program answers.
    auto owned = std::make_unique<PackageImport>(m_univ, pcdm, kldm, jhxz,
        runAside(progress, [&] { return readExamineePackage(packageFile, folder.path, folder.downloadDir); }),
        progress);
    PackageImport& import = *owned;
    {
        // The action name the journal's triggers record. It is declared before the transaction, so
        // it stays in force through the commit.
        const ChangeSource source(m_univ, QStringLiteral("导入投档单"));
        // The package's pages reach the database file aside, after the commit.
        const CheckpointAfterwards checkpoint(m_univ, progress);
        // Long statements (the marks cleared over the whole table, the baselines) answer too.
        const AnsweringStatements answering(m_univ, progress);
        Transaction transaction(m_univ);
        import.importRegistration();
        import.importScores();
        import.importPreferences();
        import.importObedience();
        import.importRestrictionsAndWrite();
        import.importDetailTables();
        import.computeBaselines(m_env.baselineScoring);
        // With a callback, writeStep runs first. The callback then gets the new file number while
        // the transaction is still open, so its changes commit or roll back together with the
        // import.
        if (inTransaction) {
            import.writeStep();
            inTransaction(import.result().newFileNumber);
        }
        // The commit writes the last of the package's pages and flushes the log: aside.
        commitAside(m_univ, transaction, progress);
        import.writeStep();
    }
    import.writePhotoList(m_env.userDir);
    if (import.result().photoListSaved && m_env.photoListChanged)
        m_env.photoListChanged();
    // The result is copied out first, because import refers into owned, which is freed on the next
    // line.
    ExamineeImportResult result = import.result();
    // Freeing the decoded package (every row of every member) is long at 100,000 examinees too.
    runAside(progress, [&owned] { owned.reset(); });
    return result;
}

} // namespace zelmar
