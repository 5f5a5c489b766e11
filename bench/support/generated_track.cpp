/*
 * Builds the benchmarks' databases. It finds the template databases, copies them writable into a
 * scratch folder, creates examinee tables and plans, and writes a generated examinee track.
 * copyTemplateDatabases supplies the paths. writeGeneratedTrack then opens paths.univDb, creates
 * the Current table, fills code tables, and inserts units, majors and examinees in one
 * transaction. A fixed seed makes every run write the same rows. residentMegabytes reads the
 * process's memory for the benches that report it.
 */
#include "generated_track.h"

#include "common/database.h"
#include "common/file_names.h"
#include "common/workspace.h"
#include "store/examinee_tables.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace zelmar::bench {

// Uses the program's folder when it holds the university template, else the folder compiled in as
// ZELMAR_BENCH_PROGRAM_DIR. The second folder is not checked here, so a missing file surfaces when
// the copy fails.
QString templateDir()
{
    QString dir = programDir();
    if (!QFile::exists(QDir(dir).filePath(fileNames::kUnivDb)))
        dir = QStringLiteral(ZELMAR_BENCH_PROGRAM_DIR);
    return dir;
}

SessionPaths copyTemplateDatabases(const QTemporaryDir& dir, const QString& provincePrefix)
{
    const QString from = templateDir();
    for (const QString& name : { fileNames::kUnivDb, fileNames::kUnivShareDb, fileNames::kCommonDb }) {
        // QFile::copy does not overwrite an existing file, so a scratch folder takes the templates
        // only once. Any missing template throws before paths are returned.
        if (!QFile::copy(QDir(from).filePath(name), dir.filePath(name)))
            throw std::runtime_error("template database missing");
        // The copy is made owner read/write whatever the template's permissions, so the benchmarks
        // can write to it.
        QFile::setPermissions(dir.filePath(name), QFile::ReadOwner | QFile::WriteOwner);
    }
    SessionPaths paths;
    paths.univDb = dir.filePath(fileNames::kUnivDb);
    paths.univShareDb = dir.filePath(fileNames::kUnivShareDb);
    paths.commonDb = dir.filePath(fileNames::kCommonDb);
    // With prefix "bench" and process id 4321 the province is "bench4321", distinct for each
    // concurrent process.
    paths.provincePinyin = provincePrefix + QString::number(QCoreApplication::applicationPid());
    return paths;
}

void replaceFile(const QString& from, const QString& to)
{
    // The target and its -wal and -shm files go first. QFile::copy refuses an existing target, and
    // leftover write-ahead files would otherwise be applied to the new copy.
    for (const char* suffix : { "", "-wal", "-shm" })
        QFile::remove(to + QString::fromLatin1(suffix));
    if (!QFile::copy(from, to))
        throw std::runtime_error("copy failed: " + from.toStdString());
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
}

void createExamineeTables(
    Database& db, const ExamineeTableLayout& layout, std::initializer_list<ExamineeTableKind> kinds)
{
    // Each kind's table is created before its indexes, which name it.
    for (const ExamineeTableKind kind : kinds) {
        db.exec(joinStatement(createExamineeTableLines(kind, layout)));
        for (const QString& index : examineeIndexStatements(kind))
            db.exec(index);
    }
}

void insertSmallPlan(Database& db)
{
    Statement plan(db,
        QStringLiteral(
            "INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, CSMBH) VALUES ('1', '5', '1', ?1, ?2, '00000')"));
    // This writes 10 units × 5 majors = 50 plan rows.
    for (int u = 1; u <= 10; ++u) {
        for (int m = 1; m <= 5; ++m) {
            plan.bindText(1, QStringLiteral("%1").arg(u, 3, 10, QLatin1Char('0')));
            plan.bindText(2, QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')));
            plan.exec();
        }
    }
}

void insertUnitsAndMajors(Database& db, int planPerMajor)
{
    Statement unit(db,
        QStringLiteral("INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC, CSMBH) "
                       "VALUES ('1', '5', '1', ?1, ?2, '00000')"));
    Statement major(db,
        QStringLiteral("INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYDM, ZYMC, ZYLB, XZNX, JHZXS, "
                       "CSMBH) VALUES ('1', '5', '1', ?1, ?2, '080901', ?3, ?4, '4', ?5, '00000')"));
    // Both statements are reset before rebinding so each exec inserts a fresh row. The majors
    // cycle through categories 1 to 4 by m % 4, matching the four TD_ZYLBDM rows written by the
    // callers.
    for (int u = 0; u < kUnits; ++u) {
        const QString code = QStringLiteral("%1").arg(u + 1, 3, 10, QLatin1Char('0'));
        unit.reset();
        unit.bindText(1, code);
        unit.bindText(2, QStringLiteral("单位%1").arg(u + 1));
        unit.exec();
        for (int m = 0; m < kMajorsPerUnit; ++m) {
            major.reset();
            major.bindText(1, code);
            major.bindText(2, QStringLiteral("%1").arg(m + 1, 2, 10, QLatin1Char('0')));
            major.bindText(3, QStringLiteral("专业%1").arg(m + 1));
            major.bindText(4, QString::number(m % 4 + 1));
            major.bindInt64(5, planPerMajor);
            major.exec();
        }
    }
}

void writeGeneratedTrack(const SessionPaths& paths, int examinees)
{
    Database db(paths.univDb);
    ExamineeTableLayout layout;
    // Six score items are created, though the insert below fills only GKCJX01 to GKCJX03.
    layout.scoreItemCodes = { "01", "02", "03", "04", "05", "06" };
    createExamineeTables(db, layout, { ExamineeTableKind::Current });
    db.execScript(QStringLiteral("INSERT INTO TD_XBDM VALUES ('1', '男'), ('2', '女');"
                                 "INSERT INTO TD_MZDM VALUES ('01', '汉族'), ('02', '蒙古族');"
                                 "INSERT INTO TD_ZYLBDM VALUES (1, '工学'), (2, '理学'), (3, '文学'), (4, '医学');"
                                 "INSERT INTO T_KLJHXZZT (PCDM, KLDM, JHXZ, ZT) VALUES ('1', '5', '1', '1');"
                                 "INSERT INTO T_TDDZDXHKD (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD, DYWZ, DYKD) "
                                 "SELECT '1', '5', '1', ZDDH, iif(CAST(XH AS INTEGER) <= 40, CAST(XH AS INTEGER), -1), "
                                 "QSKD1024, WZSY1024, DYKD "
                                 "FROM T_TDDZDSX "
                                 "WHERE rank_only <> '1';"));
    Transaction t(db);
    // 300 majors × 30 places give 9,000 places.
    insertUnitsAndMajors(db, 30);
    std::mt19937 random(42);
    Statement ks(db,
        QStringLiteral(
            "INSERT INTO T_TDD (KSH, XM, XBDM, MZDM, SFZH, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT, CJ, "
            "TDCJ, "
            "ZYYTJZCJ, ZYYTFJCJ, TDZY, ZYHG, TJHG, ZYZYTJ, ZYTJFC, TJJLDM, BH, SDBZ, TDYYDM, "
            "TDDWDM1, ZYDH1, TDDWDM2, ZYDH2, TDDWDM3, ZYDH3, TDDWDM4, ZYDH4, TDDWDM5, ZYDH5, TDDWDM6, ZYDH6, "
            "GKCJX01, GKCJX02, GKCJX03) "
            "VALUES (?1, ?2, ?3, '01', ?4, '1', '5', '1', ?5, ?5, ?6, ?7, ?8, ?8, ?8, ?9, ?10, '1', '1', '1', "
            "'1101', '1', ?11, '0', '  ', ?5, ?12, ?5, ?13, ?5, ?14, ?5, ?15, ?5, ?16, ?5, ?17, ?18, ?19, "
            "?20)"));
    for (int i = 0; i < examinees; ++i) {
        const int u = int(random() % kUnits);
        const QString unitCode = QStringLiteral("%1").arg(u + 1, 3, 10, QLatin1Char('0'));
        // Each call draws a fresh major, so the six choices are independent. Draws happen in a
        // fixed call order, which keeps the track reproducible.
        auto majorCode
            = [&]() { return QStringLiteral("%1").arg(int(random() % kMajorsPerUnit) + 1, 2, 10, QLatin1Char('0')); };
        // A tenth win before one in 17. For example, i = 170 is state 0, i = 17 and i = 34 are
        // state 2, and i = 1 is state 1.
        const int state = i % 10 == 0 ? 0 : (i % 17 == 0 ? 2 : 1);
        ks.reset();
        ks.bindText(1, QStringLiteral("24%1").arg(i, 12, 10, QLatin1Char('0')));
        ks.bindText(2, QStringLiteral("考生%1").arg(i));
        ks.bindText(3, QString::number(i % 2 + 1));
        // The last four digits are i % 10000, so identity numbers repeat every 10,000 examinees.
        ks.bindText(4, QStringLiteral("11010119990101%1").arg(i % 10000, 4, 10, QLatin1Char('0')));
        ks.bindText(5, unitCode);
        // Some pre-admitted examinees sit in majors that no longer exist: repaired.
        ks.bindText(6,
            state == 0 ? QStringLiteral(" ?")
                       : (state == 2 ? QStringLiteral("  ") : (i % 997 == 0 ? QStringLiteral("99") : majorCode())));
        ks.bindText(7, QString::number(state));
        // random() % 3000 / 10 gives 400.0 … 699.9 in steps of 0.1. Parameter 8 feeds CJ, TDCJ and
        // ZYYTJZCJ alike.
        ks.bindDouble(8, 400 + double(random() % 3000) / 10.0);
        ks.bindDouble(9, double(random() % 150));
        ks.bindText(10, QString::number(int(random() % 6) + 1));
        // Examinees are numbered in blocks of 1,000: i 0–999 get 1, and i 1000–1999 get 2.
        ks.bindInt64(11, i / 1000 + 1);
        for (int s = 0; s < 6; ++s)
            ks.bindText(12 + s, majorCode());
        for (int s = 0; s < 3; ++s)
            ks.bindDouble(18 + s, double(random() % 150));
        ks.exec();
    }
    t.commit();
}

// VmRSS is given in kB. std::stod skips the spaces after the label and stops at " kB", and
// dividing by 1024 gives megabytes. The result is 0 when the file or line is absent.
double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

} // namespace zelmar::bench
