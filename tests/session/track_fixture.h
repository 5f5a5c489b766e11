/*
 * Seeds track 1/5/1 in the university database, then opens it through TrackLists without a window.
 * The constructor builds the session objects in member order and writes the track's state, code
 * tables, one unit template, two units, three plan rows and the layout. add() then writes one
 * T_TDD row per Examinee, and open() sets the current track codes before calling OpenTDD. ks,
 * column and cell read from the loaded lists, so they work only after open() has succeeded.
 * RecordingTrackView keeps the last value of every call, so tests can check menus, panels, rows,
 * selection and clipboard.
 */
#pragma once

// A track 1/5/1 with delivery units, plan rows, a layout and examinees, written row by row the
// way the tests need them, and a session that opens it headless.

#include "session/parameter_templates.h"
#include "session/track_lists.h"
#include "session_fixture.h"

#include <QVariantList>

namespace zelmar::testing {

// Records what the lists tell the window.
struct RecordingTrackView : TrackView {
    std::vector<TrackMenuItem> unitMenu, majorMenu;
    QString unitButton, majorButton;
    std::map<int, QString> panels;
    // -1 means setRowCount was never called.
    int rowCount = -1;
    // focusedRow() returns -1 until focusRow has been called.
    int focused = -1;
    // selectRow appends, so a row selected twice appears twice; only clearSelection empties the
    // list.
    std::vector<int> selected;
    QString clipboard;
    // columnPixels() returns this as it stands; it stays empty unless a test fills it.
    std::vector<int> widths;
    void setUnitMenu(const std::vector<TrackMenuItem>& items) override { unitMenu = items; }
    void setMajorMenu(const std::vector<TrackMenuItem>& items) override { majorMenu = items; }
    void setUnitButton(const QString& t) override { unitButton = t; }
    void setMajorButton(const QString& t) override { majorButton = t; }
    void setStatusPanel(int panel, const QString& t) override { panels[panel] = t; }
    void setRowCount(int rows) override { rowCount = rows; }
    void focusRow(int row) override { focused = row; }
    int focusedRow() const override { return focused; }
    void clearSelection() override { selected.clear(); }
    void selectRow(int row) override { selected.push_back(row); }
    std::vector<int> selectedRows() const override { return selected; }
    void setClipboardText(const QString& t) override { clipboard = t; }
    std::vector<int> columnPixels() const override { return widths; }
};

// The defaults describe an examinee of unit 001 who is still in unit 001, with major " ?", state
// "0", baseline 600 and preference 1 for major 01. Tests change only the fields they vary.
struct Examinee {
    QString ksh, xm;
    QString tddw = QStringLiteral("001"), dqtddw = QStringLiteral("001");
    QString lqzy = QStringLiteral(" ?"), kszt = QStringLiteral("0");
    QVariant score = 600.0;
    QString tdzy = QStringLiteral("1");
    QString zydh1 = QStringLiteral("01"), zydh2 = QStringLiteral("  ");
    QString zyhg = QStringLiteral("1"), tjhg = QStringLiteral("1");
    QString zytjfc = QStringLiteral("1111");
    QString xbdm = QStringLiteral("1");
    QVariant fjcj {};
};

class TrackFixture {
public:
    explicit TrackFixture(bool rankScores = false)
        : university(rankScores)
        , dm(university.paths, &sessionView)
        , templates(dm)
        , lists(dm, &templates, &view)
    {
        // lists is the last member built, so it can only be handed to dm as its track loader here,
        // in the constructor body.
        dm.setTrackLoader(&lists);
        Database& db = dm.UnivConn();
        // Unit 001 uses template '00000' and unit 002 uses 'PREF'. The first plan row has a TJSXBZ
        // list with a repeated entry. The second has a non-numeric category and a negative planned
        // number. The loading tests depend on these values.
        db.execScript(QStringLiteral(
            "INSERT INTO T_KLJHXZZT (PCDM, KLDM, JHXZ, ZT, DQTDDBH, ZDTDZY) VALUES ('1', '5', '1', '1', 3, '6');"
            "INSERT INTO TD_TDYYDM VALUES ('01', '分数不够'), ('  ', '无');"
            "INSERT INTO TD_TJJLDM VALUES ('1', '合格'), ('3', '不合格');"
            "INSERT INTO T_TDDWCSMB (MBH, MBMC, JZCJZT, JZCJBDS, ZYJBZT, ZYZYJBZT, ZYTJZT, zytj_low_prio, "
            "rank_score_order, rank_code) VALUES ('PREF', '志愿优先', '1', 'TDCJ', '1', '2', '1', '0', 1, '');"
            "INSERT INTO T_TDDW (PCDM, KLDM, JHXZ, TDDWDM, TDDWMC, CSMBH) VALUES "
            "('1', '5', '1', '001', '本部', '00000'), ('1', '5', '1', '002', '分校', 'PREF');"
            "INSERT INTO T_JHK (PCDM, KLDM, JHXZ, TDDW, ZYDH, ZYDM, ZYMC, ZYLB, XZNX, JHZXS, TJSXBZ, CSMBH) VALUES "
            "('1', '5', '1', '001', '01', '080901', '计算机科学与技术', '1', '4', 2, 'B;A;B', '00000'),"
            "('1', '5', '1', '001', '02', '070101', '数学与应用数学', 'x', '4', -5, '', '00000'),"
            "('1', '5', '1', '002', '01', '050201', '英语', '3', '4', 1, '', '00000');"
            // The layout of the track: the catalogue's defaults for 1024-pixel screens.
            "INSERT INTO T_TDDZDXHKD (PCDM, KLDM, JHXZ, ZDDH, WZSY, KD, DYWZ, DYKD) "
            "SELECT '1', '5', '1', ZDDH, WZSY1024, QSKD1024, WZSY1024, DYKD FROM T_TDDZDSX WHERE rank_only <> '1';"));
    }

    void add(const Examinee& e)
    {
        // The Examinee is bound in order as ?1 to ?15. ?3 (tddw) fills TDDW, TDDWDM1 and TDDWDM2,
        // so both preferences name the examinee's own unit. TDYYDM, BZ, TJJLDM, BH and the
        // remaining columns are fixed literals.
        dm.UnivConn().exec(
            QStringLiteral(
                "INSERT INTO T_TDD (KSH, XM, PCDM, KLDM, JHXZ, TDDW, DQTDDW, LQZY, KSZT, ZYYTJZCJ, TDZY, "
                "TDDWDM1, ZYDH1, TDDWDM2, ZYDH2, ZYHG, TJHG, ZYTJFC, XBDM, ZYYTFJCJ, ZYZYTJ, TDYYDM, BZ, SDBZ, "
                "TJJLDM, BH) "
                "VALUES (?1, ?2, '1', '5', '1', ?3, ?4, ?5, ?6, ?7, ?8, ?3, ?9, ?3, ?10, ?11, ?12, ?13, ?14, "
                "?15, '1', '01', '备注', '0', '1', 3)"),
            { e.ksh, e.xm, e.tddw, e.dqtddw, e.lqzy, e.kszt, e.score, e.tdzy, e.zydh1, e.zydh2, e.zyhg, e.tjhg,
                e.zytjfc, e.xbdm, e.fjcj });
    }

    // Opens the track the way a track choice does, without remembering it.
    bool open()
    {
        // ReadDMTable runs before the current codes are set, and the chosen track is never stored
        // anywhere. To reload without resetting the codes, call lists.OpenTDD directly.
        dm.ReadDMTable();
        dm.CurrentPCDM = QStringLiteral("1");
        dm.CurrentKLDM = QStringLiteral("5");
        dm.CurrentJHXZ = QStringLiteral("1");
        return lists.OpenTDD();
    }

    // For an unknown number GetKsId returns -1. Converted to size_t, that makes at() throw
    // std::out_of_range.
    TKSItem& ks(const char* ksh) { return lists.KsTable.at(size_t(lists.GetKsId(QString::fromLatin1(ksh)))); }
    QStringList kshs(const std::vector<TKSItem*>& items) const
    {
        QStringList out;
        for (const TKSItem* k : items)
            out << k->Ksh;
        return out;
    }
    int column(const char* name) const
    {
        // Linear search on the exact Name of each layout column; -1 when no column matches.
        for (size_t i = 0; i < lists.KVColumn.size(); ++i) {
            if (lists.KVColumn[i].Name == QLatin1String(name))
                return int(i);
        }
        return -1;
    }
    QString cell(const char* ksh, const char* columnName)
    {
        const int c = column(columnName);
        // A missing column returns marker text instead of indexing KVColumn with -1, so a
        // comparison fails with a readable value.
        if (c < 0)
            return QStringLiteral("<no column>");
        return lists.GetTddFieldStr(ks(ksh), lists.KVColumn[size_t(c)]);
    }

    // Members are built in declaration order. sessionView and view exist before dm and lists,
    // which receive pointers to them, and templates exists before lists.
    University university;
    RecordingView sessionView;
    RecordingTrackView view;
    TMainDM dm;
    TMBDataModule templates;
    TrackLists lists;
};

} // namespace zelmar::testing
