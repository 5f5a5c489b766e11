/*
 * Checks the template databases shipped beside the programs and the examinee tables built at run
 * time from an ExamineeTableLayout. Db is a small wrapper over a raw sqlite3 connection with
 * double-quoted string literals switched off; its rows, value and column helpers return every
 * result as text. templatePath finds each template in ZELMAR_PROGRAM_DIR, then in a build-time
 * directory if one is defined, then in the current directory. OPEN_TEMPLATE opens the template
 * read-only and fails the test when the file is absent. The layout tests build tables in an
 * in-memory database and probe their column order, keys, collation and type affinity.
 */
#include "store/examinee_tables.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zelmar;

namespace {

// A small sqlite3 handle for the tests; double-quoted literals are off as in the programs.
class Db {
public:
    // A read-only open never creates the file. Turning off DQS for DML and DDL makes "x" always an
    // identifier, so a misquoted literal fails instead of becoming text.
    explicit Db(const QString& path, bool readOnly = false)
    {
        const int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path.toStdString());
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    }
    // Copying is deleted, so only one Db ever closes a given handle.
    ~Db() { sqlite3_close(m_db); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs one statement; returns false (error text in lastError) when SQLite refuses it.
    bool tryExec(const QString& sql)
    {
        char* error = nullptr;
        const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
        // SQLite's error text is copied before sqlite3_free, and lastError is cleared when a
        // statement succeeds.
        m_lastError = error ? QString::fromUtf8(error) : QString();
        sqlite3_free(error);
        return rc == SQLITE_OK;
    }
    void exec(const QString& sql)
    {
        if (!tryExec(sql))
            throw std::runtime_error((sql + ": " + m_lastError).toStdString());
    }

    // Every row of a query, each as a list of texts (NULL as a null QString).
    std::vector<QStringList> rows(const QString& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        // Only the first statement of sql is prepared; a failure throws with SQLite's message.
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error((sql + ": " + QString::fromUtf8(sqlite3_errmsg(m_db))).toStdString());
        std::vector<QStringList> result;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // sqlite3_column_text gives a null pointer for NULL, which becomes a null QString;
                // numbers come back as their text.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                row << (text ? QString::fromUtf8(text) : QString());
            }
            result.push_back(row);
        }
        sqlite3_finalize(stmt);
        return result;
    }
    QString value(const QString& sql)
    {
        const auto r = rows(sql);
        // An empty result or a row without columns gives a null QString.
        return r.empty() || r.front().isEmpty() ? QString() : r.front().front();
    }
    QStringList column(const QString& sql)
    {
        QStringList values;
        for (const QStringList& row : rows(sql))
            values << row.value(0);
        return values;
    }
    QStringList tables()
    {
        // SQLite's own sqlite_ tables are left out, and the names come back sorted.
        QStringList names = column(QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"));
        return names;
    }
    QStringList columnNames(const QString& table)
    {
        return column(QStringLiteral("SELECT name FROM pragma_table_info('%1') ORDER BY cid").arg(table));
    }
    QStringList keyColumns(const QString& table)
    {
        // Ordering by pk gives the column order of a composite key, e.g. TDXH then KSH for T_TDKS.
        return column(QStringLiteral("SELECT name FROM pragma_table_info('%1') WHERE pk > 0 ORDER BY pk").arg(table));
    }
    const QString& lastError() const { return m_lastError; }

private:
    sqlite3* m_db = nullptr;
    QString m_lastError;
};

QString templatePath(const QString& name)
{
    // ZELMAR_PROGRAM_DIR wins when set and non-empty; the build-time directory is used otherwise,
    // and "." when neither is available.
    const char* dir = std::getenv("ZELMAR_PROGRAM_DIR");
#ifdef ZELMAR_BUILD_PROGRAM_DIR
    if (!dir || !*dir)
        dir = ZELMAR_BUILD_PROGRAM_DIR;
#endif
    return QDir(QString::fromLocal8Bit(dir && *dir ? dir : ".")).filePath(name);
}

// A missing file gives nullptr, which OPEN_TEMPLATE turns into a failed assertion. The template is
// opened read-only, so no test can change it.
std::unique_ptr<Db> openTemplate(const QString& name)
{
    const QString path = templatePath(name);
    if (!QFileInfo::exists(path))
        return nullptr;
    return std::make_unique<Db>(path, true);
}

// ASSERT_TRUE returns from the enclosing function, so the macro belongs directly in a test body.
#define OPEN_TEMPLATE(var, name)                                                                                       \
    auto var = openTemplate(name);                                                                                     \
    ASSERT_TRUE(var) << "template database missing: " << templatePath(name).toStdString()

// These code tables must be in the university template, and every catalogue field of type C or T
// must name one of them.
const QStringList kCodeTables = { "TD_BYLBDM", "TD_CJXDM", "TD_DQDM", "TD_JHXZDM", "TD_KLDM", "TD_KSLBDM", "TD_KSLXDM",
    "TD_LQFSDM", "TD_MZDM", "TD_PCDM", "TD_TDYYDM", "TD_TJJLDM", "TD_WYYZDM", "TD_XBDM", "TD_XTDWDM", "TD_ZCDM",
    "TD_ZYTZDM", "TD_ZZMMDM" };

// Upper-casing before sorting makes a comparison ignore the letter case of names such as t_lqjg.
QStringList sortedUpper(QStringList names)
{
    for (QString& n : names)
        n = n.toUpper();
    names.sort();
    return names;
}

// Three score items and three grade types, one of them "b2" in lower case, with rank scores on.
ExamineeTableLayout rankLayout()
{
    ExamineeTableLayout layout;
    layout.scoreItemCodes = { "01", "02", "A3" };
    layout.gradeTypeCodes = { "000", "A1", "b2" };
    layout.rankScores = true;
    return layout;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Template databases

TEST(TemplateDatabases, HoldEveryTableButTheOnesBuiltAtRunTime)
{
    OPEN_TEMPLATE(univ, "ZelmarCUniv.mdb");
    OPEN_TEMPLATE(share, "ZelmarCUnivShare.mdb");
    OPEN_TEMPLATE(common, "ZelmarCCommon.mdb");

    QStringList expectedUniv = { "T_JHK", "T_TDDW", "T_KLJHXZZT", "t_tddwcjx", "T_TDDZDSX", "T_TDDZDXHKD", "T_TDDWCSMB",
        "T_TDDWCSMBZYJCB", "T_ZYCSMB", "T_ZYCSMBXZTJB", "T_ZYCSMBZDCJB", "t_rank_2_score", "t_common_params",
        "TD_CJXLXDM", "td_djdm", "TD_ZYLBDM", "TD_ZYSXDM", "t_lqjg", "T_SHJGK", "T_JHXG", "t_jhxg_report", "T_PJTD",
        "t_pjtd_report", "T_XXJH", "t_yxdrcj", "T_ZYYHYJB", "t_contact_info", "t_print_tdd", "bmxx", "cjxx", "zyxx" };
    expectedUniv += kCodeTables;
    // T_TDD and the other tables built at run time are absent from the list, so a template holding
    // them fails.
    EXPECT_EQ(sortedUpper(univ->tables()), sortedUpper(expectedUniv));
    EXPECT_EQ(sortedUpper(share->tables()), sortedUpper({ "T_YXZT", "T_ZYYHB", "T_ZYYHLQZTB" }));
    EXPECT_EQ(sortedUpper(common->tables()), sortedUpper({ "T_ZYCSMBTJLX", "T_WLSJJG" }));
}

TEST(TemplateDatabases, DeclaredTypesFollowTheConventionAndKeysAreNotNull)
{
    // Each allowed declared type is a single type word, or a word followed by TEXT, REAL or
    // INTEGER.
    static const QRegularExpression allowed(QStringLiteral(
        "^(BINARY TEXT\\(\\d+\\)|TEXT\\(\\d+\\)|TEXT|MEMO TEXT|DOUBLE|DATETIME REAL|SHORT INTEGER|LONG INTEGER|"
        "BIT INTEGER|COUNTER INTEGER|INTEGER)$"));
    for (const char* file : { "ZelmarCUniv.mdb", "ZelmarCUnivShare.mdb", "ZelmarCCommon.mdb" }) {
        OPEN_TEMPLATE(db, file);
        for (const QString& table : db->tables()) {
            const auto info = db->rows(
                QStringLiteral("SELECT name, type, \"notnull\", pk FROM pragma_table_info('%1')").arg(table));
            for (const QStringList& col : info) {
                const QString where = QStringLiteral("%1 %2.%3").arg(file, table, col[0]);
                EXPECT_TRUE(allowed.match(col[1]).hasMatch()) << where.toStdString() << ": " << col[1].toStdString();
                // SQLite checks for INT before TEXT, so a type holding both words would get
                // integer affinity.
                EXPECT_FALSE(col[1].contains(QLatin1String("INT")) && col[1].contains(QLatin1String("TEXT")))
                    << where.toStdString();
                // SQLite accepts NULL in a primary key column that is not INTEGER PRIMARY KEY
                // unless NOT NULL is declared, so each key column must say notnull 1.
                if (col[3] != QLatin1String("0")) {
                    EXPECT_EQ(col[2], QStringLiteral("1")) << "key column may be NULL: " << where.toStdString();
                }
            }
        }
    }
}

TEST(TemplateDatabases, SeedRows)
{
    OPEN_TEMPLATE(univ, "ZelmarCUniv.mdb");
    OPEN_TEMPLATE(share, "ZelmarCUnivShare.mdb");

    EXPECT_EQ(univ->column("SELECT MBH FROM T_TDDWCSMB"), QStringList { "00000" });
    EXPECT_EQ(univ->column("SELECT MBH FROM T_ZYCSMB"), QStringList { "00000" });
    EXPECT_EQ(univ->value("SELECT JZCJBDS FROM T_TDDWCSMB"), "TDCJ");
    EXPECT_EQ(univ->value("SELECT count(*) FROM t_common_params"), "1");
    EXPECT_EQ(univ->value("SELECT rank_score_supported FROM t_common_params"), "0");
    EXPECT_EQ(univ->value("SELECT count(*) FROM t_print_tdd WHERE TitleFontName <> '' AND TableFontHeight < 0"), "1");
    EXPECT_EQ(share->value("SELECT count(*) FROM T_YXZT"), "1");
    // GKLQZ is stored as the text "0", not as a number.
    EXPECT_EQ(share->value("SELECT GKLQZ || '/' || typeof(GKLQZ) FROM T_YXZT"), "0/text");
}

TEST(TemplateDatabases, NetworkEventTextsCoverEveryReportedEvent)
{
    OPEN_TEMPLATE(common, "ZelmarCCommon.mdb");
    // Events shown by the exchanges; -1 (offline) and 2 (first error number) for each.
    for (int event : { 1, 5, 6, 7, 20, 21, 22, 23 }) {
        for (int result : { -1, 2 }) {
            const QString text = common->value(
                QStringLiteral("SELECT JGSM FROM T_WLSJJG WHERE sjlx = %1 AND sjjg = %2").arg(event).arg(result));
            EXPECT_FALSE(text.isEmpty()) << event << "-" << result;
        }
    }
    // No row may have a non-integer sjlx or sjjg, or an empty or NULL JGSM.
    EXPECT_EQ(common->value("SELECT count(*) FROM T_WLSJJG WHERE typeof(sjlx) <> 'integer' OR "
                            "typeof(sjjg) <> 'integer' OR JGSM IS NULL OR JGSM = ''"),
        "0");
}

TEST(TemplateDatabases, ConditionKindsNameCodeFieldsOfTheCatalogue)
{
    OPEN_TEMPLATE(univ, "ZelmarCUniv.mdb");
    OPEN_TEMPLATE(common, "ZelmarCCommon.mdb");
    const QStringList tddColumns = sortedUpper(examineeCommonColumns());

    // Exactly one condition kind has the type N.
    EXPECT_EQ(common->value("SELECT count(*) FROM T_ZYCSMBTJLX WHERE upper(TJLX) = 'N'"), "1");
    // Each kind of type T names a field by ZDDH. That field must be a T_TDD column and appear
    // exactly once in T_TDDZDSX, of type C or T, with a known code table.
    const auto fieldKinds = common->rows("SELECT TJDH, ZDDH FROM T_ZYCSMBTJLX WHERE upper(TJLX) = 'T'");
    ASSERT_FALSE(fieldKinds.empty());
    for (const QStringList& kind : fieldKinds) {
        EXPECT_TRUE(tddColumns.contains(kind[1].toUpper())) << kind[1].toStdString();
        const auto field = univ->rows(
            QStringLiteral("SELECT upper(ZDLX), upper(DMK) FROM T_TDDZDSX WHERE ZDDH = '%1'").arg(kind[1]));
        ASSERT_EQ(field.size(), 1u) << kind[1].toStdString();
        EXPECT_TRUE(field[0][0] == "C" || field[0][0] == "T") << kind[1].toStdString();
        EXPECT_TRUE(kCodeTables.contains(field[0][1])) << kind[1].toStdString();
    }
}

// The grid query fetches the catalogue fields of these types as T_TDD columns, and decodes
// "C"/"T" fields through one of the code tables loaded at start.
TEST(TemplateDatabases, FieldCatalogueFitsTheExamineeTable)
{
    OPEN_TEMPLATE(univ, "ZelmarCUniv.mdb");
    const QStringList tddColumns = sortedUpper(examineeColumnNames(ExamineeTableKind::Current, rankLayout()));

    // More than 30 catalogue fields are required. Only fields typed A, C, D, N, R, S, T or Y must
    // be T_TDD columns of the rank layout.
    const auto fields = univ->rows("SELECT ZDDH, upper(ZDLX), upper(DMK), rank_only FROM T_TDDZDSX");
    ASSERT_GT(fields.size(), 30u);
    QSet<QString> letters;
    for (const QStringList& f : fields) {
        letters.insert(f[1]);
        if (QStringLiteral("ACDNRSTY").contains(f[1])) {
            EXPECT_TRUE(tddColumns.contains(f[0].toUpper())) << f[0].toStdString();
        }
        if (f[1] == "C" || f[1] == "T") {
            EXPECT_TRUE(kCodeTables.contains(f[2])) << f[0].toStdString();
        }
    }
    // Each of these sixteen type letters is used by at least one field.
    for (QChar letter : QStringLiteral("ABCDFHIJKNSTWXYZ"))
        EXPECT_TRUE(letters.contains(letter)) << "no field of type " << letter.toLatin1();
    EXPECT_EQ(univ->value("SELECT count(*) FROM T_TDDZDSX WHERE upper(ZDDH) = 'CJ'"), "1");
}

TEST(TemplateDatabases, DefaultLayoutsAreGaplessAndKeepMandatoryFields)
{
    OPEN_TEMPLATE(univ, "ZelmarCUniv.mdb");
    // Each of the four widths is checked both in its plain and in its _rank layout.
    for (const char* width : { "800", "1024", "1280", "1600" }) {
        for (const char* suffix : { "", "_rank" }) {
            const QString pos = QStringLiteral("WZSY%1%2").arg(width, suffix);
            const QString kd = QStringLiteral("QSKD%1%2").arg(width, suffix);
            const QStringList shown
                = univ->column(QStringLiteral("SELECT %1 FROM T_TDDZDSX WHERE %1 >= 0 ORDER BY %1").arg(pos));
            ASSERT_FALSE(shown.isEmpty()) << pos.toStdString();
            // The shown positions must be exactly 0..n-1, so 0, 1 and 3 would fail at index 2.
            for (int i = 0; i < shown.size(); ++i)
                EXPECT_EQ(shown[i], QString::number(i)) << pos.toStdString();
            // Every field marked BX '1' must have a position in each layout.
            EXPECT_EQ(
                univ->value(QStringLiteral("SELECT count(*) FROM T_TDDZDSX WHERE BX = '1' AND %1 < 0").arg(pos)), "0")
                << pos.toStdString();
            // Every field's QSKD width is at least 2.
            EXPECT_EQ(univ->value(QStringLiteral("SELECT count(*) FROM T_TDDZDSX WHERE %1 < 2").arg(kd)), "0");
            // A plain layout shows no field marked rank_only.
            if (*suffix == '\0') {
                const QString sql
                    = QStringLiteral("SELECT count(*) FROM T_TDDZDSX WHERE rank_only = '1' AND %1 >= 0").arg(pos);
                EXPECT_EQ(univ->value(sql), "0") << pos.toStdString();
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Examinee tables built at run time

TEST(ExamineeTables, ColumnOrderFollowsScoreItemsAndGradeTypes)
{
    Db db(":memory:");
    const ExamineeTableLayout layout = rankLayout();
    db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Current, layout)));
    db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Returned, layout)));

    const QStringList fixed = examineeCommonColumns();
    // There are 78 fixed columns, and SDBZ at index 51 is followed by the preference slots.
    ASSERT_EQ(fixed.size(), 78);
    EXPECT_EQ(fixed.first(), "KSH");
    EXPECT_EQ(fixed.mid(51, 4), QStringList({ "SDBZ", "TDDWDM1", "ZYDH1", "TDDWDM2" }));
    EXPECT_EQ(fixed.last(), "task_tag");

    // The tail holds the score items, then a DJJH and a CJX column for each grade type except
    // "000", in their given case, then five ZYYT columns.
    const QStringList expectedTail = { "GKCJX01", "GKCJX02", "GKCJXA3", "DJJHA1", "DJJHA1CJX", "DJJHb2", "DJJHb2CJX",
        "ZYYTDJLX", "ZYYTDJ", "ZYYTDJPX", "ZYYTFJDJLX", "ZYYTFJDJ" };
    const QStringList tdd = db.columnNames("T_TDD");
    EXPECT_EQ(tdd, fixed + expectedTail);
    // T_TDKS has the same columns plus TDXH and TDSJ, and its key is TDXH then KSH.
    EXPECT_EQ(db.columnNames("T_TDKS"), fixed + expectedTail + QStringList({ "TDXH", "TDSJ" }));
    EXPECT_EQ(db.keyColumns("T_TDD"), QStringList { "KSH" });
    EXPECT_EQ(db.keyColumns("T_TDKS"), QStringList({ "TDXH", "KSH" }));

    // Without rank scores: score items only, grade types ignored.
    ExamineeTableLayout plain = layout;
    // Without rank scores only the three score item columns follow the fixed ones.
    plain.rankScores = false;
    EXPECT_EQ(examineeColumnNames(ExamineeTableKind::Current, plain), fixed + expectedTail.mid(0, 3));

    for (const QString& sql :
        examineeIndexStatements(ExamineeTableKind::Current) + examineeIndexStatements(ExamineeTableKind::Returned))
        db.exec(sql);
    // Both kinds' statements together make six indexes whose names start with IX_T_TD.
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'IX_T_TD%'"), "6");
}

TEST(ExamineeTables, StatementIsOneLinePerColumn)
{
    const QStringList lines = createExamineeTableLines(ExamineeTableKind::Current, rankLayout());
    const auto columns = examineeColumns(ExamineeTableKind::Current, rankLayout());
    // One header line, one line per column and the closing key line.
    ASSERT_EQ(lines.size(), static_cast<int>(columns.size()) + 2);
    EXPECT_EQ(lines.first(), "CREATE TABLE T_TDD (");
    EXPECT_EQ(lines[1], "  KSH TEXT(14) COLLATE NOCASE NOT NULL,");
    EXPECT_EQ(lines.last(), "  PRIMARY KEY (KSH))");
    // The third argument names the created table.
    EXPECT_EQ(
        createExamineeTableLines(ExamineeTableKind::Current, {}, "T_TDD_NEW").first(), "CREATE TABLE T_TDD_NEW (");
}

TEST(ExamineeTables, RefusesCodesThatMakeNoPlainColumnName)
{
    struct Case {
        QStringList scores;
        QStringList grades;
        bool refused;
        const char* why;
    };
    // Codes must be non-empty and ASCII, without blanks or SQL punctuation, and unique ignoring
    // case. Grade type A1CJX is refused because its column DJJHA1CJX is also the code column of
    // A1.
    const std::vector<Case> cases = {
        { { " 1" }, {}, true, "padded code" },
        { { "" }, {}, true, "empty code" },
        { { "0'1" }, {}, true, "quote" },
        { { "01)" }, {}, true, "parenthesis" },
        { { "01;DROP" }, {}, true, "semicolon" },
        { { "分" }, {}, true, "non-ASCII" },
        { { "01", "01" }, {}, true, "duplicate item" },
        { { "ab", "AB" }, {}, true, "items differing only in case" },
        { {}, { "A 1" }, true, "blank in grade type" },
        { {}, { "A1", "a1" }, true, "grade types differing only in case" },
        { {}, { "A1CJX", "A1" }, true, "grade type equal to another's code column" },
        { { "01", "1" }, { "000", "A1", "B1" }, false, "plain codes" },
    };
    for (const Case& c : cases) {
        // Scores, grades and rank scores on, in that order.
        ExamineeTableLayout layout { c.scores, c.grades, true };
        if (!c.refused) {
            EXPECT_NO_THROW(createExamineeTableLines(ExamineeTableKind::Current, layout)) << c.why;
        } else {
            EXPECT_THROW(createExamineeTableLines(ExamineeTableKind::Current, layout), std::invalid_argument) << c.why;
        }
    }
    // Grade codes do not matter without rank scores; score items always do.
    EXPECT_NO_THROW(createExamineeTableLines(ExamineeTableKind::Current, { { "01" }, { "A 1" }, false }));
    // Table names with blanks or a semicolon are refused as well.
    EXPECT_THROW(createExamineeTableLines(ExamineeTableKind::Current, {}, "T_TDD; DROP"), std::invalid_argument);
    EXPECT_THROW(examineeIndexStatements(ExamineeTableKind::Returned, "x y"), std::invalid_argument);
}

TEST(ExamineeTables, CodesStayTextAndCompareExactlyWhileKshIgnoresCase)
{
    Db db(":memory:");
    db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Current, rankLayout())));
    // The codes are written with leading blanks and zeros that numeric affinity would lose.
    db.exec("INSERT INTO T_TDD (KSH, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, ZYDH1, DQDM, TDYYDM, KSZT, TDZY) "
            "VALUES ('ab01', '1', 'A', 'b', ' 01', '  1', ' 1', '01', '000001', '  ', '0', '0')");

    // Exactly as written, stored as text: no numeric affinity merges ' 1' with '01' or 1.
    const auto row = db.rows("SELECT TDDW, typeof(TDDW), DQTDDW, LQZY, typeof(LQZY), ZYDH1, typeof(ZYDH1), "
                             "DQDM, typeof(DQDM), TDYYDM, KSZT, typeof(KSZT) FROM T_TDD");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(
        row[0], QStringList({ " 01", "text", "  1", " 1", "text", "01", "text", "000001", "text", "  ", "0", "text" }));
    // With text affinity ' 1' stays as written, so neither '01' nor 1 matches it.
    EXPECT_EQ(db.value("SELECT count(*) FROM T_TDD WHERE LQZY = '01'"), "0");
    EXPECT_EQ(db.value("SELECT count(*) FROM T_TDD WHERE LQZY = 1"), "0");
    EXPECT_EQ(db.value("SELECT count(*) FROM T_TDD WHERE ZYDH1 = 1"), "0");

    // Codes are case-sensitive, the examinee number is not.
    EXPECT_EQ(db.value("SELECT count(*) FROM T_TDD WHERE KLDM = 'a'"), "0");
    EXPECT_EQ(db.value("SELECT count(*) FROM T_TDD WHERE KLDM = 'A' AND JHXZ = 'b'"), "1");
    EXPECT_EQ(db.value("SELECT count(*) FROM T_TDD WHERE KSH = 'AB01'"), "1");
    // KSH uses NOCASE collation, so 'AB01' collides with the stored 'ab01'.
    EXPECT_FALSE(db.tryExec("INSERT INTO T_TDD (KSH) VALUES ('AB01')")) << "KSH key must ignore case";

    // Score columns are real-valued; an empty text in a numeric column is the caller's NULL.
    db.exec("UPDATE T_TDD SET GKCJX01 = 95, ZYYTJZCJ = '512.5'");
    // Numeric affinity turns 95 and the numeric text '512.5' into reals.
    EXPECT_EQ(db.value("SELECT typeof(GKCJX01) || '/' || typeof(ZYYTJZCJ) FROM T_TDD"), "real/real");
}

TEST(ExamineeTables, NullKeysAreRefused)
{
    Db db(":memory:");
    db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Current, rankLayout())));
    db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Returned, rankLayout())));
    db.exec(joinStatement(createAllPreferencesTableLines()));

    // Each insert either leaves out a key column or gives it NULL.
    const QStringList refused = {
        "INSERT INTO T_TDD (KSH) VALUES (NULL)",
        "INSERT INTO T_TDD (XM) VALUES ('no number')",
        "INSERT INTO T_TDKS (KSH) VALUES ('1')",
        "INSERT INTO T_TDKS (TDXH) VALUES (1)",
        "INSERT INTO T_QBZYK (KSH, PCDM, KLDM, JHXZDM, ZYH) VALUES ('1', '1', '1', '1', '1')",
        "INSERT INTO T_QBZYK (PCDM, KLDM, JHXZDM, ZYH, TDDW) VALUES ('1', '1', '1', '1', '001')",
    };
    for (const QString& sql : refused)
        EXPECT_FALSE(db.tryExec(sql)) << sql.toStdString();

    // (2, 'A1') is new because TDXH differs from the first row, while (2, 'a1') equals it ignoring
    // case.
    db.exec("INSERT INTO T_TDKS (TDXH, KSH) VALUES (1, 'a1')");
    EXPECT_TRUE(db.tryExec("INSERT INTO T_TDKS (TDXH, KSH) VALUES (2, 'A1')")) << "same examinee, later return";
    EXPECT_FALSE(db.tryExec("INSERT INTO T_TDKS (TDXH, KSH) VALUES (2, 'a1')"));
}

TEST(ExamineeTables, AllPreferencesTable)
{
    Db db(":memory:");
    const QStringList lines = createAllPreferencesTableLines();
    EXPECT_EQ(lines.first(), "CREATE TABLE T_QBZYK (");
    db.exec(joinStatement(lines));
    // Twelve columns, ZYDH1, ZYMC1 up to ZYDH6, ZYMC6, follow the eight leading columns.
    QStringList expected = { "KSH", "PCDM", "KLDM", "JHXZDM", "ZYH", "TDDW", "YXDH", "YXMC" };
    for (int n = 1; n <= 6; ++n)
        expected << QStringLiteral("ZYDH%1").arg(n) << QStringLiteral("ZYMC%1").arg(n);
    expected << "ZYTZ"
             << "ZYZYTJ"
             << "DXTJ";
    EXPECT_EQ(db.columnNames("T_QBZYK"), expected);
    EXPECT_EQ(db.keyColumns("T_QBZYK"), QStringList({ "KSH", "PCDM", "KLDM", "JHXZDM", "ZYH", "TDDW" }));

    // Preferences of units differing only in letter case are different rows.
    db.exec("INSERT INTO T_QBZYK (KSH, PCDM, KLDM, JHXZDM, ZYH, TDDW, ZYDH1) VALUES ('k1', '1', '1', '1', ' 1', 'a01', "
            "'01')");
    // TDDW compares exactly within the key, so 'a01' and 'A01' are two rows.
    EXPECT_TRUE(db.tryExec("INSERT INTO T_QBZYK (KSH, PCDM, KLDM, JHXZDM, ZYH, TDDW, ZYDH1) VALUES ('k1', '1', '1', "
                           "'1', ' 1', 'A01', '01')"));
    // ZYH keeps its leading blank and is stored as text.
    EXPECT_EQ(db.value("SELECT ZYH || '|' || typeof(ZYH) FROM T_QBZYK LIMIT 1"), " 1|text");
}
