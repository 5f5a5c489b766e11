/*
 * Builds a test track for the assignment rules on batch, category and plan keys 1, 5 and 1. The
 * constructor seeds the track-level tables and delivery units and sets the four reason codes on
 * zyyt. major and add then insert T_JHK and T_TDD rows. open sets the current keys and loads the
 * track into lists, gives each unit an automatic-adjustment template and clears every major's
 * template, after which majorTemplate, ks and zyId work on the loaded lists. row, result and
 * allRows read T_TDD back, so tests can compare what the assignment wrote.
 */
#pragma once

// A track 1/5/1 for the assignment tests: delivery units and majors as the test lists them,
// examinees with up to six majors, and templates set in memory after the track is opened, so a
// test states exactly the rules it exercises.

#include "rules/major_assignment.h"
#include "rules/manual_admission.h"
#include "session/parameter_templates.h"
#include "session/track_lists.h"
#include "session_fixture.h"

#include <cmath>
#include <deque>
#include <map>

namespace zelmar::testing {

struct AssignMajor {
    QString unit, code;
    int jhs = 1;
    QString zylb = QStringLiteral("1");
    QString tjsx; // restriction classes, ";"-separated
};

struct AssignPerson {
    QString ksh;
    double score = 600; // NAN: no baseline score
    QString unit = QStringLiteral("001");
    QStringList majors; // codes of the own unit, "UNIT/CODE" of another, "" for none
    QString tdzy = QStringLiteral("1");
    bool adjust = true;
    QString kszt = QStringLiteral("0");
    QString lqzy = QStringLiteral(" ?");
    bool locked = false;
    bool examFailed = false;
    QString zytjfc = QStringLiteral("1111");
    QString xbdm = QStringLiteral("1");
    double extra = 0; // GKCJX02, the extra comparisons' number
    QString restriction; // ZYSXDM1
};

inline AssignPerson person(const char* ksh, double score, QStringList majors)
{
    AssignPerson p;
    p.ksh = QString::fromLatin1(ksh);
    p.score = score;
    p.majors = std::move(majors);
    return p;
}

class AssignTrack {
public:
    // lists already exists when the body runs, so its address can be handed to dm as the track
    // loader.
    explicit AssignTrack(const QStringList& units = { QStringLiteral("001") })
        : university(false)
        , dm(university.paths, &sessionView)
        , templates(dm)
        , lists(dm, &templates)
    {
        dm.setTrackLoader(&lists);
        Database& db = dm.UnivConn();
        // The T_TDDZDXHKD rows are copied from T_TDDZDSX, skipping those whose rank_only is '1'.
        db.execScript(QStringLiteral(
            "INSERT INTO T_KLJHXZZT (PCDM, KLDM, JHXZ, ZT, DQTDDBH, ZDTDZY) VALUES ('1', '5', '1', '1', 3, '6');"
            "INSERT INTO TD_TDYYDM VALUES ('01', '总分低'), ('02', '不服从调剂'), ('03', '体检不合格'), "
            "('04', '专业受限'), ('  ', '无');"
            "INSERT INTO TD_TJJLDM VALUES ('1', '合格'), ('3', '不合格');"
            "INSERT INTO T_TDDZDXHKD (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD, DYWZ, DYKD) "
            "SELECT '1', '5', '1', ZDDH, WZSY1024, QSKD1024, WZSY1024, DYKD FROM T_TDDZDSX WHERE rank_only <> '1';"));
        for (const QString& u : units)
            db.exec(QStringLiteral("INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC, CSMBH) VALUES "
                                   "('1', '5', '1', ?1, ?2, '00000')"),
                { u, QStringLiteral("单位") + u });
        // These four codes match TD_TDYYDM rows inserted above, so any reason the assignment
        // writes has a row there.
        zyyt.Options.CJTDYY = QStringLiteral("01");
        zyyt.Options.ZYTJTDYY = QStringLiteral("02");
        zyyt.Options.TJJLTDYY = QStringLiteral("03");
        zyyt.Options.QTTDYY = QStringLiteral("04");
    }

    void major(const AssignMajor& m)
    {
        // The code is bound to both ZYDH and ZYDM through ?2. XZNX is fixed at '4', and TJSXBZ
        // takes the restriction classes.
        dm.UnivConn().exec(
            QStringLiteral("INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYDM, ZYMC, ZYLB, XZNX, JHZXS, TJSXBZ, "
                           "CSMBH) VALUES ('1', '5', '1', ?1, ?2, ?2, ?3, ?4, '4', ?5, ?6, '00000')"),
            { m.unit, m.code, QStringLiteral("专业") + m.code, m.zylb, m.jhs, m.tjsx });
    }
    void major(const QString& unit, const QString& code, int jhs, const QString& zylb = QStringLiteral("1"))
    {
        AssignMajor m;
        m.unit = unit;
        m.code = code;
        m.jhs = jhs;
        m.zylb = zylb;
        major(m);
    }
    void majors(const QString& unit, std::initializer_list<std::pair<const char*, int>> codes)
    {
        for (const auto& [code, jhs] : codes)
            major(unit, QString::fromLatin1(code), jhs);
    }

    void add(const AssignPerson& p)
    {
        // The values fill ?1 to ?14 in order. ?3, the unit, goes to both TDDW and DQTDDW. A NaN
        // score becomes NULL. examFailed writes TJJLDM "3", otherwise "1", both present in
        // TD_TJJLDM. An empty restriction becomes NULL.
        QVariantList v { p.ksh, QStringLiteral("考生") + p.ksh, p.unit, p.lqzy, p.kszt,
            std::isnan(p.score) ? QVariant() : QVariant(p.score), p.tdzy, p.adjust ? "1" : "0", p.locked ? "1" : "0",
            p.examFailed ? "3" : "1", p.zytjfc, p.xbdm, p.extra,
            p.restriction.isEmpty() ? QVariant() : QVariant(p.restriction) };
        // Six unit and major pairs are appended as ?15 to ?26, and entries past six are ignored.
        // For unit "001" with majors {"01", "002/03"}: ("001","01"), ("002","03"), then four ("
        // ","  ") blanks. A "/" at position 0 is not treated as a separator.
        for (int n = 0; n < 6; ++n) {
            const QString m = n < p.majors.size() ? p.majors[n] : QString();
            const qsizetype at = m.indexOf(QLatin1Char('/'));
            v << (m.isEmpty() ? QStringLiteral("   ")
                    : at > 0  ? m.left(at)
                              : p.unit)
              << (m.isEmpty()     ? QStringLiteral("  ")
                         : at > 0 ? m.mid(at + 1)
                                  : m);
        }
        // ZYHG and TJHG are written as '1', TDYYDM as two spaces, BZ as empty and BH as 1.
        dm.UnivConn().exec(
            QStringLiteral(
                "INSERT INTO T_TDD (KSH, XM, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT, ZYYTJZCJ, TDZY, ZYZYTJ, SDBZ, "
                "TJJLDM, ZYTJFC, XBDM, GKCJX02, ZYSXDM1, TDDWDM1, ZYDH1, TDDWDM2, ZYDH2, TDDWDM3, ZYDH3, TDDWDM4, "
                "ZYDH4, TDDWDM5, ZYDH5, TDDWDM6, ZYDH6, ZYHG, TJHG, TDYYDM, BZ, BH) "
                "VALUES (?1, ?2, '1', '5', '1', ?3, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
                "?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, '1', '1', '  ', '', 1)"),
            v);
    }

    bool open()
    {
        dm.ReadDMTable();
        // The current keys must match the seeded rows before OpenTDD reads the track. If it fails,
        // open returns false and attaches no templates.
        dm.CurrentPCDM = QStringLiteral("1");
        dm.CurrentKLDM = QStringLiteral("5");
        dm.CurrentJHXZ = QStringLiteral("1");
        dm.TrackState = 1;
        if (!lists.OpenTDD())
            return false;
        // Unit templates are keyed by the unit's index in CurrentTDDWTable.
        for (size_t u = 0; u < lists.CurrentTDDWTable.size(); ++u)
            lists.CurrentTDDWTable[u].MB = &unitTemplate(int(u));
        // Every major starts without a template, so only majorTemplate gives one a template of its
        // own.
        for (int id = 0; id < lists.JhRecCount; ++id)
            lists.JhTable[size_t(id)]->MB = nullptr;
        return true;
    }

    // The template of a unit (automatic adjustment on, no differences), created on first use.
    TTDDWCSMB& unitTemplate(int unit)
    {
        // std::map never moves its elements, so the MB pointers set in open stay valid when later
        // units add entries.
        auto it = m_unitTemplates.find(unit);
        if (it == m_unitTemplates.end()) {
            TTDDWCSMB t;
            t.MBH = QStringLiteral("T%1").arg(unit);
            t.MBMC = QStringLiteral("模板%1").arg(unit);
            t.AutoZyTj = true;
            it = m_unitTemplates.emplace(unit, t).first;
        }
        return it->second;
    }
    // The template of a major, created and attached on first use.
    TZYCSMB& majorTemplate(const char* unit, const char* code)
    {
        // Each call appends a new template, even for the same major, and points that major's MB at
        // the newest one. std::deque::emplace_back keeps earlier elements in place, so pointers
        // already handed out stay valid.
        const int id = zyId(unit, code);
        m_majorTemplates.emplace_back();
        TZYCSMB& t = m_majorTemplates.back();
        t.MBH = QStringLiteral("M%1").arg(id);
        lists.JhTable.at(size_t(id))->MB = &t;
        return t;
    }

    int zyId(const char* unit, const char* code) const
    {
        return lists.GetZyId(lists.GetCurrentTDDWId(QString::fromLatin1(unit)), QString::fromLatin1(code));
    }
    TKSItem& ks(const char* ksh) { return lists.KsTable.at(size_t(lists.GetKsId(QString::fromLatin1(ksh)))); }
    // One true per loaded unit, so Execute covers every unit.
    std::vector<bool> allUnits() const { return std::vector<bool>(lists.CurrentTDDWTable.size(), true); }

    // One row of T_TDD as the assignment writes it.
    QString row(const QString& ksh)
    {
        Statement st(dm.UnivConn(),
            QStringLiteral("SELECT KSZT, DQTDDW, LQZY, YTZY, TDYYDM, BZ, ZYYTFJCJ FROM T_TDD WHERE KSH = ?1"));
        st.bindText(1, ksh);
        if (!st.step())
            return QStringLiteral("<none>");
        QStringList parts;
        for (int c = 0; c < 7; ++c)
            parts << (st.isNull(c) ? QStringLiteral("NULL") : st.text(c));
        return parts.join(QLatin1Char('|'));
    }
    // "KSZT LQZY TDYYDM" of an examinee: the short form most tests compare.
    QString result(const char* ksh)
    {
        const QStringList p = row(QString::fromLatin1(ksh)).split(QLatin1Char('|'));
        return p.size() < 5 ? QStringLiteral("<none>") : p[0] + QLatin1Char(' ') + p[2] + QLatin1Char(' ') + p[4];
    }
    std::map<QString, QString> allRows()
    {
        std::map<QString, QString> out;
        // All KSH values are collected before row is called, so the outer statement has finished
        // stepping before each row query opens its own.
        Statement st(dm.UnivConn(), QStringLiteral("SELECT KSH FROM T_TDD"));
        QStringList kshs;
        while (st.step())
            kshs << st.text(0);
        for (const QString& k : kshs)
            out[k] = row(k);
        return out;
    }

    // Members are constructed in declaration order, which matches their dependencies: dm takes
    // university's paths and sessionView; templates and lists take dm; zyyt takes dm, lists and
    // templates.
    University university;
    RecordingView sessionView;
    TMainDM dm;
    TMBDataModule templates;
    TrackLists lists;
    TZYYTDM zyyt { dm, lists, &templates };

private:
    std::map<int, TTDDWCSMB> m_unitTemplates;
    std::deque<TZYCSMB> m_majorTemplates;
};

} // namespace zelmar::testing
