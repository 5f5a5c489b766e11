#pragma once

// A small university for the template editors: two delivery units with three majors, the
// default template and one template "M1" on major 001/01, and examinees pre-admitted to each
// major with scores chosen so that every condition splits them.

#include "session/parameter_templates.h"
#include "session/session_state.h"
#include "session_fixture.h"

#include <memory>

namespace zelmar::testing {

class MajorTemplateFixture : public ::testing::Test {
protected:
    void open(bool rank = false)
    {
        m_univ = std::make_unique<University>(rank);
        reopen();
        exec("INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC, CSMBH) VALUES "
             "('1','5','1','001','甲大学','00000'), ('1','5','1','002','乙学院','00000');"
             "INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYMC, CSMBH, TJSXBZ) VALUES "
             "('1','5','1','001','01','机械','M1',''), ('1','5','1','001','02','物理','00000','01'),"
             "('1','5','1','002','01','化学','00000','01;99');"
             "INSERT INTO T_ZYCSMB (MBH, MBMC, FJBJZT, FJBJTJDH, FJBJCS, QTTJZT, QTTJBDS, masked_rank_list) VALUES "
             "('M1', '机械类', '1', '', 'TDCJ', '0', '', '');"
             // KSH, unit, major, state, sex, total, Chinese, medical, restriction codes
             "INSERT INTO T_TDD (KSH, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT, XBDM, TDCJ, GKCJX01, TJJLDM, "
             "ZYSXDM1, ZYSXDM2, ZYHG, TJHG, ZYYTFJCJ) VALUES "
             "('a1','1','5','1','001','001','01','1','1',600,90,'1','01','','x','x',-7),"
             "('a2','1','5','1','001','001','01','1','2',480,80,'1','','','x','x',-7),"
             "('b1','1','5','1','001','001','02','1','1',550,70,'1','01','','x','x',-7),"
             "('b2','1','5','1','001','001','02','2','2',530,60,'3','01','','x','x',-7),"
             "('c1','1','5','1','002','002','01','4','1',510,50,'3','','','x','x',-7),"
             "('c2','1','5','1','002','002','01','5','2',505,NULL,'1','11','','x','x',-7),"
             "('d1','1','5','1','002','   ','  ','0','1',500,40,'1','','','x','x',-7);");
    }
    // A fresh session over the same files, as after a restart.
    void reopen()
    {
        m_mb.reset();
        m_dm.reset();
        m_dm = std::make_unique<TMainDM>(m_univ->paths);
        ASSERT_FALSE(m_dm->ReadDMTable());
        m_mb = std::make_unique<TMBDataModule>(*m_dm);
        ASSERT_FALSE(m_mb->SetTJDMRec());
    }
    void exec(const char* sql) { m_dm->UnivConn().execScript(QString::fromUtf8(sql)); }
    QString column(const char* sql)
    {
        return m_dm->UnivConn()
            .scalar(QStringLiteral("SELECT group_concat(v, ',') FROM (%1)").arg(QString::fromUtf8(sql)))
            .toString();
    }
    // Every row of the template tables and the examinees' computed columns: what a refused
    // or killed save must leave as it was.
    QString snapshot()
    {
        return column("SELECT MBH || '|' || MBMC || '|' || FJBJZT || '|' || FJBJTJDH || '|' || FJBJCS || '|' || "
                      "QTTJZT || '|' || QTTJBDS || '|' || masked_rank_list AS v FROM T_ZYCSMB ORDER BY MBH")
            + QLatin1Char('#') + column("SELECT MBH || TJDH || DM AS v FROM T_ZYCSMBXZTJB ORDER BY MBH, TJDH")
            + QLatin1Char('#') + column("SELECT MBH || CJXZDDM || ZDCJ AS v FROM T_ZYCSMBZDCJB ORDER BY MBH, CJXZDDM")
            + QLatin1Char('#') + column("SELECT ZYDH || TDDW || CSMBH AS v FROM T_JHK ORDER BY TDDW, ZYDH")
            + QLatin1Char('#') + column("SELECT KSH || ZYHG || TJHG || ZYYTFJCJ AS v FROM T_TDD ORDER BY KSH");
    }

    std::unique_ptr<University> m_univ;
    std::unique_ptr<TMainDM> m_dm;
    std::unique_ptr<TMBDataModule> m_mb;
};

} // namespace zelmar::testing
