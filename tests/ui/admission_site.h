/*
 * Builds a temporary university data folder for tests that run zelmarc as a separate process, and
 * starts zelmarc on it. Site's constructor creates the folder tree and copies the template
 * databases from the program directory into it. It then marks the share database so an offline
 * login with kUser and kPassword succeeds, and loads kTrack plus one T_TDD row per kPeople entry
 * into the university database. whenLoginShows fills in the login form with the same user and
 * password, and RecordingPrompter and ConfirmingList answer prompts with no user input. After a
 * run, dump and result read the database back, each through its own connection.
 */
#pragma once

// A university for the tests that hold the command line against the program: a data folder
// with the province list and one user who logged in before (so an offline login opens it),
// track 1/5/1 with admission conditions on a field, a minimum score and a feature comparison,
// and eight examinees; zelmarc run on it as a separate process.

#include "common/database.h"
#include "common/file_names.h"
#include "common/password_field.h"
#include "common/workspace.h"
#include "modal_polling.h"
#include "rules/manual_admission.h"
#include "store/examinee_tables.h"
#include "sync/task/ui_hooks.h"
#include "ui/login_form.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace zelmar::testing {

// The same password is stored encrypted in the share database by Site and typed into the login
// form by whenLoginShows; the offline login only opens when the two agree.
inline const QString kPassword = QStringLiteral("demo1234");
// Also the last directory of userDir, so the folder the login looks in and the folder Site fills
// are the same.
inline const QString kUser = QStringLiteral("10001");

// Keeps each message as "caption: text" in messages, so a test can check it afterwards; it never
// blocks.
class RecordingPrompter : public MessagePrompter {
public:
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        messages << caption + QStringLiteral(": ") + text;
    }
    // Always yes, so any confirmation the program asks for goes ahead.
    bool confirm(const QString&, const QString&, MessageIcon) override { return true; }
    QStringList messages;
};

// Answers every docked-list question by confirming it with all entries checked (--yes).
class ConfirmingList : public ExamineeListPrompter {
public:
    // The answer is given at once, inside Show, with one true per entry; an empty request gets an
    // empty vector.
    void Show(const ExamineeListRequest& request, Answer answer) override
    {
        answer(std::vector<bool>(request.Entries.size(), true));
    }
    // Nothing is kept between requests, so there is nothing to clear.
    void Clear() override { }
};

// The steps run on the login form when it appears as a modal dialog: click the label with code
// "11", fill in user and password, then log in offline.
inline void whenLoginShows()
{
    whenModalShows<TLoginForm>([](TLoginForm& form) {
        form.SSLabelClick(QStringLiteral("11"));
        form.userEdit()->setText(kUser);
        form.passwordEdit()->setText(kPassword);
        // The offline button needs no server; it succeeds because Site stored the encrypted
        // password and set GKLQZ in the share database.
        QTest::mouseClick(form.offlineButton(), Qt::LeftButton);
    });
}

// Track 1/5/1, unit 001 (automatic adjustment). Major 01 admits men (XBDM 1) with GKCJX01 of
// at least 100; major 02 puts women first among equal scores; major 03 has no rule.
inline const char* const kTrack = R"(
INSERT INTO TD_CJXDM VALUES ('01', '语文', '000'), ('02', '数学', '000');
INSERT INTO TD_PCDM VALUES ('1', '本科一批', '', '');
INSERT INTO TD_KLDM VALUES ('5', '理工', '');
INSERT INTO TD_JHXZDM VALUES ('1', '非定向');
INSERT INTO TD_XBDM VALUES ('1', '男'), ('2', '女');
INSERT INTO TD_TDYYDM VALUES ('01', '总分低'), ('04', '专业受限'), ('  ', '无');
INSERT INTO TD_TJJLDM VALUES ('1', '合格'), ('3', '不合格');
INSERT INTO T_KLJHXZZT (PCDM, KLDM, JHXZ, ZT, DQTDDBH, ZDTDZY) VALUES ('1', '5', '1', '1', 1, '0');
INSERT INTO T_TDDWCSMB (MBH, MBMC, JZCJZT, JZCJBDS, ZYJBZT, ZYZYJBZT, ZYTJZT, zytj_low_prio, rank_score_order,
  rank_code) VALUES ('U1', '调剂', '1', 'TDCJ', '2', '2', '1', '0', 1, '');
INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC, CSMBH) VALUES ('1', '5', '1', '001', '本部', 'U1');
INSERT INTO T_ZYCSMB (MBH, MBMC, FJBJZT, FJBJTJDH, FJBJCS, QTTJZT, QTTJBDS) VALUES
  ('MA', '男生', '0', '', '', '0', ''), ('MB', '女生优先', '3', '01', '2', '0', '');
INSERT INTO T_ZYCSMBXZTJB (MBH, TJDH, DM) VALUES ('MA', '01', '1'), ('MA', '20', '');
INSERT INTO T_ZYCSMBZDCJB (MBH, CJXZDDM, ZDCJ) VALUES ('MA', 'GKCJX01', 100);
INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYDM, ZYMC, ZYLB, XZNX, JHZXS, TJSXBZ, CSMBH) VALUES
  ('1', '5', '1', '001', '01', '080901', '计算机', '1', '4', 2, '', 'MA'),
  ('1', '5', '1', '001', '02', '070101', '数学', '1', '4', 3, '', 'MB'),
  ('1', '5', '1', '001', '03', '050201', '英语', '1', '4', 5, '', '00000');
INSERT INTO T_TDDZDXHKD (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD, DYWZ, DYKD)
  SELECT '1', '5', '1', ZDDH, WZSY1024, QSKD1024, WZSY1024, DYKD FROM T_TDDZDSX WHERE rank_only <> '1';
)";

// One examinee row of T_TDD. score goes into both TDCJ and ZYYTJZCJ, xbdm into XBDM, gkcjx01 into
// GKCJX01, zydh1 and zydh2 into ZYDH1 and ZYDH2, and adjust into ZYZYTJ.
struct Person {
    const char* ksh;
    double score;
    const char* xbdm;
    double gkcjx01;
    const char* zydh1;
    // The two-space code "  " is used where there is no second major, as in the rows of kPeople.
    const char* zydh2;
    // "1" accepts adjustment and "0" refuses it, as person 8 shows.
    const char* adjust;
};

// The rows are ordered by descending score. By the rules of kTrack, major 01 has two places (JHZXS
// 2), taken by persons 1 and 4. Persons 2 and 3 move on to their second choice 02, which has three
// places, so one place is left for the 600-point tie between persons 5 and 6.
inline const Person kPeople[] = {
    { "24000000000001", 650, "1", 120, "01", "  ", "1" },
    { "24000000000002", 640, "2", 130, "01", "02", "1" }, // a woman: not major 01
    { "24000000000003", 630, "1", 90, "01", "02", "1" }, // below the minimum of major 01
    { "24000000000004", 620, "1", 110, "01", "  ", "1" },
    { "24000000000005", 600, "1", 100, "02", "  ", "1" }, // ties with 6 for the last place of 02
    { "24000000000006", 600, "2", 100, "02", "  ", "1" },
    { "24000000000007", 590, "1", 50, "01", "  ", "1" }, // adjusted
    { "24000000000008", 580, "2", 100, "01", "  ", "0" }, // refuses adjustment: returned
};

// A documents folder with the data folder, the province list and a university that logged in
// before (so the offline login opens it).
struct Site {
    // Every path hangs off this directory, and QTemporaryDir removes the whole tree when the Site
    // is destroyed.
    QTemporaryDir root;
    QString documents() const { return root.filePath(QStringLiteral("documents")); }
    // The path ends in a slash, so file names can be appended directly, as copy does with to +
    // name.
    QString dataDir() const { return documents() + QStringLiteral("/.ZelmarCStorage2012/"); }
    // Layout: data folder, then beijing, then the user number, then a slash.
    QString userDir() const { return dataDir() + QStringLiteral("beijing/") + kUser + QLatin1Char('/'); }
    QString univDb() const { return userDir() + fileNames::kUnivDb; }

    Site()
    {
        // The template files are taken from the program directory; if one cannot be copied, qFatal
        // ends the whole test process.
        const QString templates = programDir();
        // mkpath also creates every parent, so dataDir and userDir exist before the copies below
        // need them.
        for (const QString& sub :
            { QStringLiteral("Download/BMB"), QStringLiteral("Download/TJB"), QStringLiteral("Download/FJB"),
                QStringLiteral("Download/KSZP"), QStringLiteral("Upload"), QStringLiteral("Server") })
            QDir().mkpath(userDir() + sub);
        auto copy = [&](const QString& name, const QString& to) {
            const QString target = to + name;
            if (!QFile::copy(QDir(templates).filePath(name), target))
                qFatal("template %s missing", qPrintable(name));
            // Sets owner read and write on the copy, so the databases can be written whatever
            // permissions the template files carry.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        };
        copy(fileNames::kCommonDb, dataDir());
        copy(fileNames::kProvinceList, dataDir());
        copy(fileNames::kUnivDb, userDir());
        copy(fileNames::kUnivShareDb, userDir());
        {
            // The braces end share's lifetime before the university database is opened below.
            Database share(userDir() + fileNames::kUnivShareDb);
            // The UPDATE has no WHERE clause, so every row of T_YXZT gets the offline-login flag
            // and the encrypted password.
            share.exec(QStringLiteral("UPDATE T_YXZT SET GKLQZ = '1', YHKL = ?1"),
                QVariantList { kvap::encryptPasswordField(kPassword) });
        }
        Database univ(univDb());
        // kTrack only inserts rows, so its tables must already exist in the copied university
        // template.
        univ.execScript(QString::fromUtf8(kTrack));
        ExamineeTableLayout layout;
        // The score item codes 01 and 02 match the two TD_CJXDM rows that kTrack inserts.
        layout.scoreItemCodes = { QStringLiteral("01"), QStringLiteral("02") };
        // Creates the current examinee table, which the loop below then fills.
        univ.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Current, layout)));
        // Every row starts in unit 001 with KSZT '0' and LQZY ' ?', and both choices are in unit
        // 001. The name is "考生" plus the last two digits of KSH, for example 考生01.
        for (const Person& p : kPeople) {
            univ.exec(QStringLiteral(
                          "INSERT INTO T_TDD (KSH, XM, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT, TDCJ, ZYYTJZCJ, "
                          "TDZY, ZYZYTJ, SDBZ, TJJLDM, ZYTJFC, XBDM, GKCJX01, TDDWDM1, ZYDH1, TDDWDM2, ZYDH2, ZYHG, "
                          "TJHG, TDYYDM, BZ, BH) VALUES (?1, ?2, '1', '5', '1', '001', '001', ' ?', '0', ?3, ?3, '1', "
                          "?4, '0', '1', '1111', ?5, ?6, '001', ?7, '001', ?8, '1', '1', '  ', '', 1)"),
                { QString::fromLatin1(p.ksh), QStringLiteral("考生") + QString::fromLatin1(p.ksh).right(2), p.score,
                    QString::fromLatin1(p.adjust), QString::fromLatin1(p.xbdm), p.gkcjx01, QString::fromLatin1(p.zydh1),
                    QString::fromLatin1(p.zydh2) });
        }
    }

    // Each call opens its own connection, so a test can add statements between building the Site
    // and running zelmarc.
    void exec(const char* sql) const
    {
        Database db(univDb());
        db.execScript(QString::fromUtf8(sql));
    }

    // Everything the rules write, row by row.
    QStringList dump() const
    {
        // Opened read-only, so taking a dump cannot change what it reports.
        Database db(univDb(), Database::Mode::ReadOnly);
        QStringList out;
        for (const QString& table :
            { QStringLiteral("T_TDD"), QStringLiteral("T_JHK"), QStringLiteral("T_KLJHXZZT") }) {
            // Sorting on the first five columns gives the same line order on every run, so two
            // dumps can be compared as lists.
            Statement st(db, QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2, 3, 4, 5").arg(table));
            while (st.step()) {
                QStringList cells;
                for (int c = 0; c < st.columnCount(); ++c)
                    cells << (st.isNull(c) ? QStringLiteral("NULL") : st.text(c));
                // Each line looks like "T_JHK:1|5|1|001|01|…", with the table name followed by its
                // cells.
                out << table + QLatin1Char(':') + cells.join(QLatin1Char('|'));
            }
        }
        return out;
    }
    // Gives "KSZT LQZY ZYHG" joined by single spaces. An untouched row gives '0' + ' ' + ' ?' + '
    // ' + '1' = "0  ? 1", because LQZY brings its own leading space.
    QString result(const char* ksh) const
    {
        Database db(univDb(), Database::Mode::ReadOnly);
        return db
            .scalar(QStringLiteral("SELECT KSZT || ' ' || LQZY || ' ' || ZYHG FROM T_TDD WHERE KSH = ?1"),
                { QString::fromLatin1(ksh) })
            .toString();
    }
};

inline int runZelmarc(const Site& site, const QStringList& args, QString* output)
{
    QProcess p;
    // Merges stderr into stdout, so the output holds both streams in the order they were written.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // --home is placed after the caller's arguments and points zelmarc at the temporary documents
    // folder.
    p.start(QStringLiteral(ZELMARC_PROGRAM), args + QStringList { QStringLiteral("--home"), site.documents() });
    // Waits up to 60 seconds; if zelmarc is still running by then, the QProcess destructor kills
    // it when p goes out of scope.
    const bool ended = p.waitForFinished(60000);
    *output += QString::fromUtf8(p.readAll());
    // A crash or a timeout gives -1; only a normal exit returns zelmar's own exit code.
    return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace zelmar::testing
