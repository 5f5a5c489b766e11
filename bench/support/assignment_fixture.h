// The automatic assignment's benchmark track: 100,000 undetermined examinees over 300 majors in
// 10 delivery units, unit templates with major differences and automatic adjustment, a third of
// the majors with an admission condition, half with an extra comparison, distinct scores (so no
// pause). Shared by the assignment and change-journal benchmarks.
#pragma once

#include "common/database.h"
#include "common/workspace.h"
#include "generated_track.h"
#include "rules/major_assignment.h"
#include "session/parameter_templates.h"
#include "session/track_lists.h"
#include "store/examinee_tables.h"

#include <QTemporaryDir>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <stdexcept>

namespace zelmar::bench {

// The default track size, and the denominator that scales the plan in the constructor when a
// smaller track is asked for.
constexpr int kAssignExaminees = 100000;
// With kUnits × kMajorsPerUnit = 300 majors, 250 places each gives the 75,000 places against
// 100,000 examinees.
constexpr int kAssignPlanPerMajor = 250; // 75,000 places: a quarter is adjusted or returned

// The constructor builds the database once. reset() must run before each assignment to put the
// rows back and hang fresh templates on the lists. Members are destroyed in reverse order, so the
// lists, templates and data module close before the scratch folder is removed.
struct AssignmentFixture {
    QTemporaryDir dir;
    SessionPaths paths;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TMBDataModule> templates;
    std::unique_ptr<TrackLists> lists;
    // These are deques because the lists keep raw pointers to their elements, and emplace_back on
    // a deque does not move elements already there.
    std::deque<TTDDWCSMB> unitTemplates;
    std::deque<TZYCSMB> majorTemplates;

    // `examinees`: the track's size (a smaller one to profile the run under a slow tool); the
    // plan shrinks with it, so the same share is adjusted or returned.
    explicit AssignmentFixture(int examinees = kAssignExaminees)
    {
        paths = copyTemplateDatabases(dir, QStringLiteral("bench"));
        {
            Database db(paths.univDb);
            // Only the Current examinee table is created, with three score items, GKCJX01 to
            // GKCJX03, which the major templates' expressions read.
            ExamineeTableLayout layout;
            layout.scoreItemCodes = { "01", "02", "03" };
            db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Current, layout)));
            for (const QString& s : examineeIndexStatements(ExamineeTableKind::Current))
                db.exec(s);
            // The schema and code-table script runs before the transaction opens. It copies the
            // sorting order from T_TDDZDSX, leaving out rows flagged rank_only.
            db.execScript(
                QStringLiteral("INSERT INTO TD_XBDM VALUES ('1', '男'), ('2', '女');"
                               "INSERT INTO TD_ZYLBDM VALUES (1, '工学'), (2, '理学'), (3, '文学'), (4, '医学');"
                               "INSERT INTO T_KLJHXZZT (PCDM, KLDM, JHXZ, ZT) VALUES ('1', '5', '1', '1');"
                               "INSERT INTO T_TDDZDXHKD (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD, DYWZ, DYKD) "
                               "SELECT '1', '5', '1', ZDDH, WZSY1024, QSKD1024, WZSY1024, DYKD FROM T_TDDZDSX WHERE "
                               "rank_only <> '1';"));
            Transaction t(db);
            // Example: 10,000 examinees gives 250 × 10,000 / 100,000 = 25 places per major, which
            // is 7,500 places, the same three quarters. For 100 examinees the product is 0, so max
            // raises it to 1.
            insertUnitsAndMajors(db, std::max(1, kAssignPlanPerMajor * examinees / kAssignExaminees));
            // A fixed seed gives every run the same scores, choices and item marks.
            std::mt19937 random(42);
            std::vector<int> scores(static_cast<size_t>(examinees));
            for (int i = 0; i < examinees; ++i)
                scores[size_t(i)] = i;
            // The shuffled values 0 … n−1 are each used once, so no two examinees tie.
            std::shuffle(scores.begin(), scores.end(), random);
            Statement ks(db,
                QStringLiteral("INSERT INTO T_TDD (KSH, XM, XBDM, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT, "
                               "ZYYTJZCJ, TDZY, ZYHG, TJHG, ZYZYTJ, ZYTJFC, TJJLDM, BH, SDBZ, TDYYDM, "
                               "TDDWDM1, ZYDH1, TDDWDM2, ZYDH2, TDDWDM3, ZYDH3, TDDWDM4, ZYDH4, TDDWDM5, ZYDH5, "
                               "TDDWDM6, ZYDH6, GKCJX01, GKCJX02, GKCJX03) "
                               "VALUES (?1, ?2, ?3, '1', '5', '1', ?4, ?4, ' ?', '0', ?5, ?6, '1', '1', ?7, "
                               "'1101', '1', 1, '0', '  ', ?4, ?8, ?4, ?9, ?4, ?10, ?4, ?11, ?4, ?12, ?4, ?13, "
                               "?14, ?15, ?16)"));
            for (int i = 0; i < examinees; ++i) {
                // Units go round-robin, so examinee 23 lands in unit "004". All six choices name
                // this same unit through ?4.
                const QString unitCode = QStringLiteral("%1").arg(i % kUnits + 1, 3, 10, QLatin1Char('0'));
                ks.bindText(1, QStringLiteral("24%1").arg(i, 12, 10, QLatin1Char('0')));
                ks.bindText(2, QStringLiteral("考生%1").arg(i));
                ks.bindText(3, QString::number(i % 2 + 1));
                ks.bindText(4, unitCode);
                // 400 + k/400 steps by 0.0025. 100,000 examinees therefore span 400 to 649.9975.
                ks.bindDouble(5, 400 + scores[size_t(i)] / 400.0); // distinct scores
                ks.bindText(6, QString::number(int(random() % 6) + 1));
                // ZYZYTJ is "1" when random() % 5 is non-zero, about four examinees in five.
                ks.bindText(7, random() % 5 ? QStringLiteral("1") : QStringLiteral("0"));
                for (int s = 0; s < 6; ++s) {
                    // Popular majors first: the first third draws most first choices.
                    const int m = s == 0 ? int(random() % 10) : int(random() % kMajorsPerUnit);
                    // Codes run "01" … "30". The first choice only ever draws "01" … "10".
                    ks.bindText(8 + s, QStringLiteral("%1").arg(m + 1, 2, 10, QLatin1Char('0')));
                }
                for (int s = 0; s < 3; ++s)
                    ks.bindDouble(14 + s, double(random() % 150));
                ks.exec();
            }
            t.commit();
        }
        // The track codes and TrackState are set on the data module before the template module and
        // lists are made from it.
        dm = std::make_unique<TMainDM>(paths);
        dm->ReadDMTable();
        dm->CurrentPCDM = QStringLiteral("1");
        dm->CurrentKLDM = QStringLiteral("5");
        dm->CurrentJHXZ = QStringLiteral("1");
        dm->TrackState = 1;
        templates = std::make_unique<TMBDataModule>(*dm);
        lists = std::make_unique<TrackLists>(*dm, templates.get());
    }

    // Back to every examinee undetermined, the track reopened with its templates.
    void resetRows()
    {
        // This undoes what an assignment writes. It resets the state, the placed and adjusted
        // majors, the reason, the remark and the adjusted score. It also sets the current unit
        // back to the delivered one.
        dm->UnivConn().exec(QStringLiteral("UPDATE T_TDD SET KSZT = '0', LQZY = ' ?', YTZY = ' ?', DQTDDW = TDDW, "
                                           "TDYYDM = '  ', BZ = '', ZYYTFJCJ = NULL"));
    }
    // The order matters: the rows are reset first, OpenTDD then reads them into the lists, and
    // only then are templates attached to the lists' entries.
    void reset()
    {
        resetRows();
        if (!lists->OpenTDD())
            throw std::runtime_error("track did not open");
        // Clearing frees the previous templates. Each MB pointer the lists hold for units and for
        // the first JhRecCount plan entries is re-pointed below in the same call.
        unitTemplates.clear();
        majorTemplates.clear();
        // Every unit gets its own template with SetZyJbZt(3), SetZyJc set to 1 for all six choice
        // slots, and automatic adjustment on.
        for (size_t u = 0; u < lists->CurrentTDDWTable.size(); ++u) {
            TTDDWCSMB& t = unitTemplates.emplace_back();
            t.MBH = QStringLiteral("U%1").arg(u);
            t.SetZyJbZt(3);
            for (int s = 1; s <= 6; ++s)
                t.SetZyJc(s, 1);
            t.AutoZyTj = true;
            lists->CurrentTDDWTable[u].MB = &t;
        }
        // The two tests are independent. Ids 0, 6, 12 … get both a condition and an extra
        // comparison, while ids 3, 9 … get only the condition.
        for (int id = 0; id < lists->JhRecCount; ++id) {
            TZYCSMB& m = majorTemplates.emplace_back();
            m.MBH = QStringLiteral("M%1").arg(id);
            if (id % 3 == 0)
                m.XZTJBDS = QStringLiteral("XBDM = \"1\" OR GKCJX01 > 20");
            if (id % 2 == 0) {
                m.SetFJBJZT(1);
                m.FJBJBDS = QStringLiteral("GKCJX02 + GKCJX03");
            }
            lists->JhTable[size_t(id)]->MB = &m;
        }
    }
};

} // namespace zelmar::bench
