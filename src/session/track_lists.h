#pragma once

// The open track in memory: its delivery units, its plan items (the majors of each unit, plus
// the two pseudo-majors for returned and undecided examinees) and all its examinees, each
// major's examinees in ranking order, and the two filtered lists the user looks at. Admission
// actions move examinee items between plan items; the grid and the major state panel draw from
// these structures without touching the database.
//
// Loading is the TrackLoader of TMainDM: OpenTDD reads units, plan, the grid query and the
// examinees, repairs inconsistent examinee states (one transaction, values bound), and ranks
// every major. Ranking and sorting compare precomputed values only (the position by examinee
// number stands in for the case-insensitive examinee number), never display texts.

#include "common/progress_reporter.h"
#include "common/screen_class.h"
#include "session/examinee_fields.h"
#include "session/grid_query.h"
#include "session/session_state.h"
#include "session/track_view.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zelmar {

class TMBDataModule;
class TTDDWCSMB;
class TZYCSMB;
class TrackLists;

// A missing score in every real-valued score of the lists.
inline constexpr double kMissingScore = -1e20;
// ZyytTddwDxCj before it is computed.
inline constexpr double kDxCjNotComputed = -2147483647.0;

struct TCurrentTDDWItem {
    QString TDDWDM; // code as stored
    QString TDDWMC;
    const TTDDWCSMB* MB = nullptr; // delivery-unit template, or none
};

// An examinee of the open track (a row of T_TDD). Names follow the columns; see
// docs/glossary.md for the syllables.
struct TKSItem {
    QString Ksh; // KSH: examinee number, the key of an examinee everywhere
    QString Xm; // XM: name
    int KsId = -1; // position in KsTable (= row of the grid query)
    int KsIndex = -1; // position in CurrentKSList, -1 when not shown
    double ZyytJzCj = kMissingScore; // ZYYTJZCJ: baseline score the assignment ranks by
    double ZyytTddwDxCj = kDxCjNotComputed; // baseline less the own unit's grade differences
    double FJBJTJ = kMissingScore; // ZYYTFJCJ: extra comparison value, the second ranking key
    int ZyytRankPermScore = -1; // score of the grade combination (rank mode), -1 none
    QString ZyytRankPermDesc; // the grade combination as text (rank mode)
    QString FjBjRankPermDesc; // grade combination used by a kind-5 extra comparison
    bool ZyHg = false; // ZYHG: meets the admission conditions of his major
    bool TjHg = false; // TJHG: physical exam compatible with his major
    int Tddw = -1, DqTddw = -1; // unit indexes of TDDW (delivered to) and DQTDDW (now in)
    int LqZyId = -1; // LQZY: JhId of the pre-admitted major (or of a pseudo-major)
    int YTZyId = -1; // YTZY: JhId of the major the assignment proposed
    int ZhiYuanXh = 0; // TDZY: preference number the file came under, 0 none
    std::array<int, 7> ZyId {}; // [1..6]: JhId of each preference slot's major
    int ZyXh = 0; // slot whose major is LqZyId, 0 none
    bool Zydpyxm = false; // ZYZYTJ: accepts adjustment into a major he did not name
    bool IsMoreZyLbFc = false; // accepts more than half of the major categories
    int KsZt = 0; // KSZT: the examinee state (ExamineeState) as a number
    bool SdBz = false; // SDBZ: locked against every admission action
    std::array<QString, 7> TjSxDm; // [1..6]: ZYSXDM1..6, physical-exam restriction codes
    bool TjjlHg = true; // TJJLDM is not "unfit": false makes every major refuse him
    qint64 TDDBH = 0; // number of the package that delivered him
    uint32_t KshOrder = 0; // position by examinee number ignoring case: the last tie-break

    // ZyXh from LqZyId and the slots (jhRecCount: the first pseudo item's JhId).
    void SetZyXh(int jhRecCount);
    // ZyytTddwDxCj from the own unit's template.
    void SetTddwDxCj(const TrackLists& lists);
};

// A major of the plan (a row of T_JHK), or one of the two pseudo-majors "returned" (TDId)
// and "undetermined" (BlankId) that hold the examinees without a major.
class TJHItem {
public:
    QString ZYDH; // major code within the unit
    QString ZyDM; // ZYDM: national major code
    QString Zymc; // ZYMC: name
    int ZyLbDm = -1; // ZYLB: major category, index into ZYTJFC's characters
    int TDDW = -1; // unit index, -1 for the pseudo items
    int JhId = -1; // position in the track's plan list; LqZyId/ZyId refer to it
    int JhIndex = -1; // position in CurrentJhList, -1 when not listed
    QString Xz; // XZNX: length of study
    QString CZYHM; // member user responsible for the major (group work)
    QString CSMBH; // major template code ("00000" the default)
    const TZYCSMB* MB = nullptr; // the loaded major template, or none
    QStringList TjSxDmList; // TJSXBZ: restriction codes refused; sorted, case-sensitive, no duplicates
    std::vector<TKSItem*> KsList; // the major's examinees in ranking order
    int YTs = 0; // how many the running assignment may still place here
    int XZTJIndex = -1; // the major's row in the assignment's condition table, -1 none
    int FJBJTJIndex = -1; // the major's row in the extra-comparison table, -1 none
    int CourseExprIndex = -1; // the major's row in the elective-subject table, -1 none
    double MaxScore = 0, MinScore = 0, AveScore = 0; // of its examinees' baseline scores
    QString AllowedCourseStr; // yxxckm: elective subjects allowed, ";"-separated
    QString NotAllowedCourseExpr; // jzxckm as a condition: elective subjects refused

    int Jhs() const { return m_jhs; }
    // Negative numbers count as 0; the list reserves at most `reserveLimit` places.
    void SetJhs(qint64 value, int reserveLimit);
    bool IsPseudo() const { return TDDW < 0; }

    void AddKs(TKSItem* ks); // sorted insert
    void AddKsNoSorting(TKSItem* ks);
    bool DeleteKs(TKSItem* ks); // true when it was in the list
    void SortKsByCj();
    QString GetTDDW_ZYDH() const;

private:
    friend class TrackLists;
    const TrackLists* m_lists = nullptr;
    int m_jhs = 0;
};

class TrackLists : public TrackLoader {
public:
    // `templates` may be null: units and majors then have no templates.
    TrackLists(TMainDM& main, TMBDataModule* templates = nullptr, TrackView* view = nullptr);
    ~TrackLists() override;
    TrackLists(const TrackLists&) = delete;
    TrackLists& operator=(const TrackLists&) = delete;

    void setView(TrackView* view) { m_view = view; }
    TrackView* view() const { return m_view; }
    // Keeps the program answering while a track of many examinees is read (silent without).
    // Reading shows no progress of its own: the grid stays empty until the track is whole.
    void setProgress(ProgressReporter& progress) { m_progress = &progress; }

    // Where the layout comes from: the track's own, or the catalogue's (default positions of the
    // screen class, or every field). A track without layout rows falls back to the catalogue.
    enum class LayoutChoice { Track, CatalogueDefault, CatalogueAll };
    void setLayoutChoice(LayoutChoice choice) { m_layoutChoice = choice; }
    void setScreenClass(int screenClass) { m_screenClass = screenClass; }

    // TrackLoader
    bool OpenTDD() override; // true on success (the loader's convention); failures are reported
    void CloseTDD() override;

    // Lookups (binary search).
    int GetCurrentTDDWId(QStringView tddwdm) const;
    int GetKsId(const QString& ksh) const;
    int GetZyId(int tddw, QStringView zydh) const;

    // Lists.
    void SetCurrentJhList();
    void SetCurrentKsList(bool selectFirstKs);
    void SortKS(int colIndex);
    void RefreshKS();
    void MakeKSVisible(const QString& ksh);
    void SetFocusedKs(TKSItem* ks);
    void SetSelectedKsList(bool sortByKsh);
    void SetSelectedListItem();
    void UpdateJhItem(int zyId);
    void UpdateYLS();
    void CopyKshToClipboard();
    void UnitMenuChosen(int tag);
    void MajorMenuChosen(int tag);

    // Grid texts.
    QString GetTddFieldStr(const TKSItem& ks, const TKVColumnRec& column) const;
    // The adjustment-obedience text of an examinee.
    QString ObedienceText(const TKSItem& ks) const;
    // Writes a return reason and remark into the examinee's row of the grid query.
    void LQGridTableSetTDYY(const TKSItem& ks, const QString& tdyydm, const QString& tdyybz);

    // Ranking: negative when a ranks before b inside plan item `jh` (their current unit).
    int CompareInPlanItem(const TKSItem& a, const TKSItem& b, const TJHItem& jh) const;

    // State of the open track.
    std::vector<TCurrentTDDWItem> CurrentTDDWTable;
    std::vector<std::pair<QString, int>> CurrentTDDWLookupList; // code -> index, sorted
    std::vector<std::unique_ptr<TJHItem>> JhTable;
    int JhRecCount = 0;
    std::vector<std::vector<std::pair<QString, int>>> JhLookupLists; // per unit: major code -> JhId
    qint64 TotalPlan = 0;
    std::vector<TKSItem> KsTable;
    std::vector<int> KshLookupList; // KsIds sorted by examinee number ignoring case
    std::vector<TJHItem*> CurrentJhList;
    std::vector<TKSItem*> CurrentKSList;
    std::vector<TKSItem*> SelectedKsList;
    TKSItem* FocusedKsItem = nullptr;
    int CurrentTDDWIndex = -1;
    int CurrentJhIndex = -1;
    std::vector<TKVColumnRec> KVColumn;
    int SortColIndex = -1;
    int SortColTag = 0;
    GridQuery LQGridQuery;
    QStringList Warnings; // of the last opening
    int RepairedCount = 0; // examinees whose state the last opening repaired
    // Counts the times the lists were emptied (closing, reopening): items kept from before a
    // change of it are gone.
    int Generation = 0;

    bool IsOpen() const { return m_open; }
    const TTDDWCSMB* UnitTemplate(int unit) const
    {
        return unit >= 0 && unit < int(CurrentTDDWTable.size()) ? CurrentTDDWTable[size_t(unit)].MB : nullptr;
    }
    bool RankScores() const { return m_rankScores; }
    // The parameter templates the lists were opened with (may be null).
    TMBDataModule* Templates() const { return m_templates; }
    TMainDM& Main() const { return m_main; }
    int ColumnCount() const { return int(KVColumn.size()); }

private:
    struct Loaded;
    void loadUnits(Loaded& l);
    void loadPlan(Loaded& l);
    void loadColumns(Loaded& l);
    void loadExaminees(Loaded& l);
    void buildElectiveRules(TJHItem& jh, const QString& yxxckm, const QString& jzxckm) const;
    void clearAll();
    int comparePseudo(const TKSItem& a, const TKSItem& b) const;
    int compareScores(const TKSItem& a, const TKSItem& b, const TTDDWCSMB* mb) const;
    int compareSlot(const TKSItem& a, const TKSItem& b, int slot) const;
    void sortCurrentList(int colIndex);
    QString majorButtonText() const;
    QString unitCaption(int unit) const;
    QString codeText(const TKVColumnRec& column, const QString& v) const;
    void message(const QString& caption, const QString& text, MessageIcon icon) const;

    TMainDM& m_main;
    TMBDataModule* m_templates = nullptr;
    TrackView* m_view = nullptr;
    ProgressReporter* m_progress = &silentProgress();
    LayoutChoice m_layoutChoice = LayoutChoice::Track;
    int m_screenClass = CurrentScreenClass();
    bool m_open = false;
    bool m_rankScores = false;
    QString m_sortColName; // the sort column is kept across tracks by its field
    int m_fieldZytjfc = -1;
};

} // namespace zelmar
