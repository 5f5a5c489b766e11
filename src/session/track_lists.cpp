/*
 * Loads the open track's delivery units, plan items and examinees from the admission database into
 * memory, ranks the examinees inside each major, and drives the track view's menus, grid and
 * panels. OpenTDD clears everything and then runs ReadCurrentZT, loadUnits, loadPlan, loadColumns
 * and loadExaminees in that order, because each step looks up what the earlier ones built: plan
 * rows resolve unit codes, and examinees resolve both unit codes and major codes. Examinees live
 * in KsTable. The plan items in JhTable hold pointers to them in KsList, kept in
 * CompareInPlanItem's order, and two pseudo items (returned, undecided) follow the JhRecCount real
 * ones. CurrentJhList and CurrentKSList are filtered views picked through the unit and major
 * menus, and clearAll resets all of them together.
 */
#include "session/track_lists.h"

#include "common/change_context.h"
#include "common/codes.h"
#include "common/column_types.h"
#include "common/database.h"
#include "common/keep_answering.h"
#include "common/states.h"
#include "session/parameter_templates.h"

#include <QHash>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <optional>

namespace zelmar {

namespace {

// Major code of the returned pseudo item. It also stands for a blank preference slot (slotCode)
// and is the blank return reason that a repair writes.
const QString kReturnedCode = QStringLiteral("  ");
// Major code of the undecided pseudo item. loadExaminees requires an undetermined examinee's
// stored code to equal it exactly.
const QString kUndecidedCode = QStringLiteral(" ?");

// State numbers fixed at compile time, so SetTddwDxCj's switch can use them as case labels.
constexpr int kUndetermined = stateNumber(ExamineeState::Undetermined);
constexpr int kPreAdmitted = stateNumber(ExamineeState::PreAdmitted);
constexpr int kReturnUnsent = stateNumber(ExamineeState::ReturnUnsent);
constexpr int kReturnSent = stateNumber(ExamineeState::ReturnSent);
constexpr int kWithMember = stateNumber(ExamineeState::WithMember);
constexpr int kAdmitted = stateNumber(ExamineeState::Admitted);

// Three-way comparison behind every ranking key; ints and the uint32 KshOrder widen to double.
// Callers that pass (b, a) rank the higher value first.
int cmp(double a, double b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Preference and slot numbers ascending, 0 (none) last.
int cmpNumberZeroLast(int a, int b)
{
    // Example: a = 2, b = 0 compares 2 with INT_MAX and gives -1, so preference 2 ranks before no
    // preference; 0 against 0 is a tie.
    return cmp(a == 0 ? INT_MAX : a, b == 0 ? INT_MAX : b);
}

// Admitted through one of his preferences before adjusted.
int cmpViaPreference(const TKSItem& a, const TKSItem& b)
{
    // ZyXh is non-zero only when the held major matches one of slots 1..6 (SetZyXh). Such
    // examinees rank ahead of those placed without a matching slot.
    const bool pa = a.ZyXh != 0, pb = b.ZyXh != 0;
    return pa == pb ? 0 : (pa ? -1 : 1);
}

// Binary search for an exact, case-sensitive code. It returns the stored index, or -1 when the
// code is absent. The list must already be ordered by sortCodeList.
int findCode(const std::vector<std::pair<QString, int>>& list, QStringView code)
{
    const auto it = std::lower_bound(list.begin(), list.end(), code,
        [](const std::pair<QString, int>& e, QStringView c) { return QStringView(e.first).compare(c) < 0; });
    if (it == list.end() || QStringView(it->first) != code)
        return -1;
    return it->second;
}

// Stable, so when codes repeat the entry added first stays first, and findCode's lower_bound
// returns that one.
void sortCodeList(std::vector<std::pair<QString, int>>& list)
{
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// A code of a preference slot: NULL or empty counts as blank.
QStringView slotCode(QStringView code)
{
    // Example: an empty ZYDH3 reads as the returned code, so GetZyId maps that slot to the
    // returned item's id, JhRecCount.
    return code.isEmpty() ? QStringView(kReturnedCode) : code;
}

// NaN and infinities become 0. Anything else is rounded half away from zero (12.5 gives 13) and
// clamped to ±9e15 so that the cast to qint64 cannot overflow.
qint64 boundedInteger(double value)
{
    if (!std::isfinite(value))
        return 0;
    return qint64(std::clamp(std::round(value), -9.0e15, 9.0e15));
}

// An examinee whose stored state contradicts his major: back to the returned item (states
// "return unsent" and "return sent") or to the undecided item.
struct StateRepair {
    // Index into KsTable, which is also the grid query's row.
    int row;
    // True: back to the returned item. False: back to the undecided item, which also resets state,
    // return reason and remarks.
    bool toReturned;
};

// The grid columns a repair rewrites (-1: not shown).
struct RepairColumns {
    // Grid column indices of TDDW, DQTDDW, LQZY, TDYYDM, KSZT and BZ.
    int tddw, dqtddw, lqzy, tdyy, kszt, bz;
};

// The repair: one transaction, values bound; the grid's copy follows after the commit.
void writeStateRepairs(TMainDM& main, GridQuery& grid, const std::vector<TKSItem>& examinees,
    const std::vector<StateRepair>& repairs, const RepairColumns& c)
{
    // Every row is written under one change source and one transaction. The grid copy is touched
    // only after commit, so a statement that throws leaves the grid as it was.
    Database& db = main.UnivConn();
    const ChangeSource source(db, QStringLiteral("打开投档单"));
    Transaction t(db);
    // A return keeps its state but goes back to its delivery unit with the returned code as its
    // major.
    Statement toReturned(db,
        QStringLiteral("UPDATE T_TDD SET DQTDDW = TDDW, LQZY = ?1 "
                       "WHERE KSH = ?2 AND PCDM = ?3 AND KLDM = ?4 AND JHXZ = ?5"));
    // The undetermined state number is inserted into the SQL text as a constant. Everything that
    // varies per row is bound.
    Statement toUndecided(db,
        QStringLiteral("UPDATE T_TDD SET DQTDDW = TDDW, LQZY = ?1, TDYYDM = ?2, BZ = '', KSZT = %1 "
                       "WHERE KSH = ?3 AND PCDM = ?4 AND KLDM = ?5 AND JHXZ = ?6")
            .arg(sql(ExamineeState::Undetermined)));
    for (const StateRepair& r : repairs) {
        Statement& st = r.toReturned ? toReturned : toUndecided;
        // Both statements are reused for every row, so each must be reset before its parameters
        // are bound again.
        st.reset();
        // Parameter numbers shift because toUndecided has the extra TDYYDM parameter: a return
        // binds ?1..?5, an undecided repair binds ?1..?6.
        int i = 1;
        st.bindText(i++, r.toReturned ? kReturnedCode : kUndecidedCode);
        if (!r.toReturned)
            st.bindText(i++, kReturnedCode);
        st.bindText(i++, examinees[size_t(r.row)].Ksh);
        st.bindText(i++, main.CurrentPCDM);
        st.bindText(i++, main.CurrentKLDM);
        st.bindText(i++, main.CurrentJHXZ);
        st.exec();
    }
    t.commit();
    // Mirrors the SQL in the in-memory grid so that it matches the table without a re-read.
    for (const StateRepair& r : repairs) {
        if (c.dqtddw >= 0)
            grid.setText(c.dqtddw, r.row, c.tddw >= 0 ? grid.text(c.tddw, r.row) : QString());
        if (c.lqzy >= 0)
            grid.setText(c.lqzy, r.row, r.toReturned ? kReturnedCode : kUndecidedCode);
        if (!r.toReturned) {
            if (c.tdyy >= 0)
                grid.setText(c.tdyy, r.row, kReturnedCode);
            if (c.kszt >= 0)
                grid.setText(c.kszt, r.row, text(ExamineeState::Undetermined));
            if (c.bz >= 0)
                grid.setText(c.bz, r.row, QString());
        }
    }
}

// The examinee-number order: the query reads in that order already (ASCII case folded);
// anything else is sorted.
void orderByExamineeNumber(std::vector<TKSItem>& examinees, std::vector<int>& order)
{
    // `order` becomes KshLookupList, the index that GetKsId binary-searches.
    order.resize(examinees.size());
    std::iota(order.begin(), order.end(), 0);
    // Ties on the number (case folded) fall back to the row index. This makes the order strict,
    // and duplicates keep their read order.
    auto kshLess = [&](int a, int b) {
        const int c = examinees[size_t(a)].Ksh.compare(examinees[size_t(b)].Ksh, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    };
    // An O(n) check avoids the sort in the usual case, where the query already returns rows in
    // this order.
    if (!std::is_sorted(order.begin(), order.end(), kshLess))
        std::sort(order.begin(), order.end(), kshLess);
    // KshOrder is each examinee's rank in number order. It is the last tie-break of every ranking
    // and the order of a selection sorted by number.
    for (size_t i = 0; i < order.size(); ++i)
        examinees[size_t(order[i])].KshOrder = uint32_t(i);
}

// The grid columns an examinee record is read from (-1: not shown); ZYDH1..6, TDDWDM1..6 and
// ZYSXDM1..6 by slot 1..6.
struct ExamineeColumns {
    // Each field holds a column index from GridQuery::fieldIndex, or -1 when the track's layout
    // has no such column.
    int ksh, xm, jzcj, fjcj, zyhg, tjhg, tdzy, tddw, dqtddw, zyzytj, lqzy, ytzy, kszt, sdbz, tjjl, bh, tdyy, bz;
    int rankScore, rankCode, rankValue, fjRankCode, fjRankValue;
    std::array<int, 7> zydh {}, unit {}, sx {};
};

// Of all these columns only KSH is required; the others may be -1, and readers then use defaults.
ExamineeColumns examineeColumns(const GridQuery& q)
{
    auto field = [&](const char* name) { return q.fieldIndex(QString::fromLatin1(name)); };
    ExamineeColumns c {};
    c.ksh = field("KSH");
    // Thrown inside OpenTDD's step 4, where it is caught, the track is cleared and the message
    // names step 4.
    if (c.ksh < 0)
        throw DatabaseError(QStringLiteral("T_TDD 没有 KSH 字段"));
    c.xm = field("XM");
    c.jzcj = field("ZYYTJZCJ");
    c.fjcj = field("ZYYTFJCJ");
    c.zyhg = field("ZYHG");
    c.tjhg = field("TJHG");
    c.tdzy = field("TDZY");
    c.tddw = field("TDDW");
    c.dqtddw = field("DQTDDW");
    c.zyzytj = field("ZYZYTJ");
    c.lqzy = field("LQZY");
    c.ytzy = field("YTZY");
    c.kszt = field("KSZT");
    c.sdbz = field("SDBZ");
    c.tjjl = field("TJJLDM");
    c.bh = field("BH");
    c.tdyy = field("TDYYDM");
    c.bz = field("BZ");
    c.rankScore = field("ZYYTDJPX");
    c.rankCode = field("ZYYTDJLX");
    c.rankValue = field("ZYYTDJ");
    c.fjRankCode = field("ZYYTFJDJLX");
    c.fjRankValue = field("ZYYTFJDJ");
    // Slots are numbered 1..6; index 0 of the arrays stays unused.
    for (int n = 1; n <= 6; ++n) {
        c.zydh[size_t(n)] = q.fieldIndex(QStringLiteral("ZYDH%1").arg(n));
        c.unit[size_t(n)] = q.fieldIndex(QStringLiteral("TDDWDM%1").arg(n));
        c.sx[size_t(n)] = q.fieldIndex(QStringLiteral("ZYSXDM%1").arg(n));
    }
    return c;
}

// Puts right an examinee whose stored state contradicts his major (`lqzy` the stored code):
// a return goes back to the returned item of his own unit, an undetermined or pre-admitted
// examinee without a major of the plan to the undecided item. Returns whether he became a
// return (nothing when he was consistent).
std::optional<bool> repairState(TKSItem& ks, QStringView lqzy, int returned, int undecided)
{
    // A return is consistent only while it holds the returned item inside its own delivery unit
    // (DqTddw equal to Tddw).
    if ((ks.KsZt == kReturnUnsent || ks.KsZt == kReturnSent) && (ks.LqZyId != returned || ks.Tddw != ks.DqTddw)) {
        ks.DqTddw = ks.Tddw;
        ks.LqZyId = returned;
        return true;
    }
    // The stored code itself must be the undecided code: a code missing from the plan also
    // resolves to the undecided id, but is still rewritten. A pre-admitted examinee holding a
    // pseudo item (id ≥ JhRecCount) becomes undetermined.
    if ((ks.KsZt == kUndetermined && (ks.LqZyId != undecided || lqzy != kUndecidedCode || ks.Tddw != ks.DqTddw))
        || (ks.KsZt == kPreAdmitted && ks.LqZyId >= returned)) {
        ks.DqTddw = ks.Tddw;
        ks.LqZyId = undecided;
        ks.KsZt = kUndetermined;
        return false;
    }
    // Consistent: no repair is queued.
    return std::nullopt;
}

// Every examinee into the list of the major he holds, each list sorted, the majors' counts
// brought up to date.
void placeInMajors(TrackLists& lists, ProgressReporter& progress)
{
    // SetTddwDxCj reads ZyXh, which loadExaminees sets before this runs.
    for (TKSItem& ks : lists.KsTable) {
        progress.KeepAnswering();
        ks.SetTddwDxCj(lists);
        // GetZyId and repairState yield only ids 0..JhRecCount+1, and JhTable has JhRecCount+2
        // items, so each examinee lands in exactly one list.
        if (ks.LqZyId >= 0 && ks.LqZyId < int(lists.JhTable.size()))
            lists.JhTable[size_t(ks.LqZyId)]->AddKsNoSorting(&ks);
    }
    // TJHItem::SortKsByCj's order, answering from inside the sort: all of a newly imported
    // track's examinees are in one (undecided) item. What answers meanwhile (paints, timers)
    // sees the list's items, only in a passing order.
    unsigned comparisons = 0;
    // Examinees are appended first and each list is sorted once. AddKs's sorted insertion would
    // cost O(n) per examinee.
    for (auto& jh : lists.JhTable) {
        std::stable_sort(jh->KsList.begin(), jh->KsList.end(), [&](const TKSItem* a, const TKSItem* b) {
            // Answers once every 4096 comparisons, which is when the low twelve bits of the
            // counter are zero.
            if ((++comparisons & 0xfff) == 0)
                progress.KeepAnswering();
            return lists.CompareInPlanItem(*a, *b, *jh) < 0;
        });
        // Recomputes the highest, lowest and average scores and the major panel entry once the
        // list is complete.
        lists.UpdateJhItem(jh->JhId);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Items

void TKSItem::SetZyXh(int jhRecCount)
{
    // First matching slot wins. The result stays 0 for a pseudo or out-of-range major, because
    // only real plan ids are checked.
    ZyXh = 0;
    if (LqZyId < 0 || LqZyId >= jhRecCount)
        return;
    for (int n = 1; n <= 6; ++n) {
        if (ZyId[size_t(n)] == LqZyId) {
            ZyXh = n;
            return;
        }
    }
}

void TKSItem::SetTddwDxCj(const TrackLists& lists)
{
    // Only an examinee still within his delivery unit gets an adjusted score. Moved examinees and
    // those with no unit get kMissingScore.
    if (Tddw != DqTddw || Tddw < 0) {
        ZyytTddwDxCj = kMissingScore;
        return;
    }
    const TTDDWCSMB* mb = lists.UnitTemplate(Tddw);
    if (!mb) {
        // Without a unit template the base score is used unchanged.
        ZyytTddwDxCj = ZyytJzCj;
        return;
    }
    // Examinees without a placed major are scored as slot 1; placed ones use the slot that holds
    // their major. Any other state leaves the value as it stands.
    int slot = 0;
    switch (KsZt) {
    case kUndetermined:
    case kReturnUnsent:
    case kReturnSent:
        slot = 1;
        break;
    case kPreAdmitted:
    case kWithMember:
    case kAdmitted:
        slot = ZyXh;
        break;
    default:
        return;
    }
    // The unit template computes the adjusted score from the delivery preference number, the slot
    // and the base score.
    ZyytTddwDxCj = mb->CalcDxCj(ZhiYuanXh, slot, ZyytJzCj);
}

void TJHItem::SetJhs(qint64 value, int reserveLimit)
{
    // The plan number is clamped into 0..INT_MAX, so a negative count becomes 0 and a huge one
    // stays an int.
    m_jhs = int(std::clamp<qint64>(value, 0, INT_MAX));
    // The reservation is capped by reserveLimit, the track's examinee count: a plan of 100000 in a
    // track of 300 reserves 300. Capacity is only ever grown here.
    const int wanted = std::min(m_jhs, std::max(reserveLimit, 0));
    if (wanted > int(KsList.capacity()))
        KsList.reserve(size_t(wanted));
}

void TJHItem::AddKs(TKSItem* ks)
{
    // Inserting at lower_bound keeps the list sorted. A newcomer goes before the examinees it ties
    // with, because lower_bound stops at the first one that is not less.
    const auto at = std::lower_bound(KsList.begin(), KsList.end(), ks,
        [&](const TKSItem* e, const TKSItem* k) { return m_lists->CompareInPlanItem(*e, *k, *this) < 0; });
    KsList.insert(at, ks);
}

void TJHItem::AddKsNoSorting(TKSItem* ks)
{
    // Leaves the list unsorted. The caller sorts it afterwards, as placeInMajors does.
    KsList.push_back(ks);
}

bool TJHItem::DeleteKs(TKSItem* ks)
{
    // Removes the first occurrence only. It returns false, changing nothing, when the examinee is
    // not in this list.
    const auto it = std::find(KsList.begin(), KsList.end(), ks);
    if (it == KsList.end())
        return false;
    KsList.erase(it);
    return true;
}

void TJHItem::SortKsByCj()
{
    // Stable: examinees the order leaves equal (moved in from other units) keep their order.
    std::stable_sort(KsList.begin(), KsList.end(),
        [&](const TKSItem* a, const TKSItem* b) { return m_lists->CompareInPlanItem(*a, *b, *this) < 0; });
}

QString TJHItem::GetTDDW_ZYDH() const
{
    // An item with no known unit is shown as " -" followed by its code.
    if (TDDW < 0 || !m_lists || TDDW >= int(m_lists->CurrentTDDWTable.size()))
        return QStringLiteral(" -") + ZYDH;
    return m_lists->CurrentTDDWTable[size_t(TDDW)].TDDWDM + QLatin1Char('-') + ZYDH;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

struct TrackLists::Loaded {
    // Carries the examinee count from loadPlan's count query to the later steps.
    int examineeCount = 0;
};

TrackLists::TrackLists(TMainDM& main, TMBDataModule* templates, TrackView* view)
    : m_main(main)
    , m_templates(templates)
    , m_view(view)
{
}

TrackLists::~TrackLists() = default;

void TrackLists::message(const QString& caption, const QString& text, MessageIcon icon) const
{
    m_main.ShowMessage(caption, text, icon);
}

// The view is told before any pointer goes stale. The lists that point into KsTable and JhTable
// are emptied before those tables, and Generation is incremented on every clear.
void TrackLists::clearAll()
{
    if (m_view)
        m_view->listAboutToChange();
    SelectedKsList.clear();
    FocusedKsItem = nullptr;
    CurrentKSList.clear();
    CurrentJhList.clear();
    ++Generation;
    JhTable.clear();
    JhLookupLists.clear();
    JhRecCount = 0;
    TotalPlan = 0;
    KsTable.clear();
    KsTable.shrink_to_fit();
    KshLookupList.clear();
    CurrentTDDWTable.clear();
    CurrentTDDWLookupList.clear();
    KVColumn.clear();
    LQGridQuery.close();
    CurrentTDDWIndex = -1;
    CurrentJhIndex = -1;
    m_fieldZytjfc = -1;
    m_open = false;
}

bool TrackLists::OpenTDD()
{
    // Starts from empty so that a failed load never mixes with the previous track. m_progress is
    // dereferenced unconditionally and must be set before the call.
    clearAll();
    Warnings.clear();
    RepairedCount = 0;
    m_rankScores = m_main.RankScoreSupported();
    Loaded l;
    // The step number reported on failure: 0 reading the state, 1 units, 2 plan, 3 columns, 4
    // examinees.
    int step = 0;
    ProgressReporter& progress = *m_progress;
    try {
        // The grid query of a big track is one long statement: it answers from inside.
        const AnsweringStatements answering(m_main.UnivConn(), progress);
        m_main.ReadCurrentZT();
        step = 1;
        loadUnits(l);
        step = 2;
        loadPlan(l);
        step = 3;
        loadColumns(l);
        step = 4;
        loadExaminees(l);
    } catch (const std::exception& e) {
        // Any exception from any step leaves fully cleared tables and a refreshed, empty grid, and
        // OpenTDD returns false.
        clearAll();
        if (m_view)
            m_view->refreshGrid();
        message(QStringLiteral("打开投档单"),
            QStringLiteral("打开投档单第 %1 步出错:\r\n%2").arg(step).arg(QString::fromUtf8(e.what())),
            MessageIcon::Warning);
        return false;
    }
    // Marked open only after every step succeeded. CloseTDD saves column widths only for an open
    // track.
    m_open = true;
    UpdateYLS();
    m_main.TrackNeedsReload = false;
    // The track stays read-only while an upload of the track is in progress.
    m_main.TrackEditable = !processFlags().UploadingTrack.load();
    if (!Warnings.isEmpty()) {
        message(QStringLiteral("打开投档单"),
            QStringLiteral("投档单中没有以下字段，这些列显示为空:\r\n") + Warnings.join(QStringLiteral(", ")),
            MessageIcon::Warning);
    }
    // Template rows that could not be used leave conditions or minimum scores unenforced: the
    // user hears of them once per loading (with any met by reads since the last one), not per
    // examinee or per change.
    if (m_templates)
        m_templates->ShowWarnings();
    if (m_view) {
        m_view->setClientAreaVisible(true);
        m_view->setMajorPanelVisible(true);
        // Grid column set-up.
        m_view->setGridVisible(false);
        m_view->setRowCount(0);
        std::vector<int> pixels;
        // Widths convert from each column's default to pixels at the view's resolution; the first
        // column is flagged separately.
        for (size_t i = 0; i < KVColumn.size(); ++i)
            pixels.push_back(gridColumnPixels(KVColumn[i].DefaultWidth, m_view->pixelsPerInch(), i == 0));
        m_view->setGridColumns(KVColumn, pixels);
        m_view->clearMajorPanel();
    }
    // A newly opened track shows all units and all majors, and the first examinee gets focus.
    CurrentTDDWIndex = -1;
    CurrentJhIndex = -1;
    SetCurrentJhList();
    SetCurrentKsList(true);
    if (m_view)
        m_view->setGridVisible(true);
    return true;
}

void TrackLists::loadUnits(Loaded&)
{
    std::vector<TrackMenuItem> menu;
    // The menu starts with "all units" (tag -1) and a separator; each unit's tag is its index in
    // CurrentTDDWTable.
    menu.push_back({ QStringLiteral("所有的投档单位"), -1 });
    menu.push_back({ QString(), -1, true });
    if (m_templates)
        m_templates->InitTddwCSMB();
    Statement st(m_main.UnivConn(),
        QStringLiteral("SELECT TDDWDM, TDDWMC, CSMBH FROM T_TDDW WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 "
                       "ORDER BY rowid"));
    st.bindText(1, m_main.CurrentPCDM);
    st.bindText(2, m_main.CurrentKLDM);
    st.bindText(3, m_main.CurrentJHXZ);
    while (st.step()) {
        TCurrentTDDWItem unit;
        unit.TDDWDM = st.text(0);
        unit.TDDWMC = st.text(1);
        // MB stays null without a template module or when the template number is unknown to it.
        unit.MB = m_templates ? m_templates->GetTddwCSMB(st.text(2)) : nullptr;
        const int index = int(CurrentTDDWTable.size());
        // Units are numbered by their row order. When a code repeats, lookups resolve to the first
        // row once the list is sorted.
        CurrentTDDWLookupList.emplace_back(unit.TDDWDM, index);
        menu.push_back({ unit.TDDWDM + QLatin1Char(' ') + unit.TDDWMC, index });
        CurrentTDDWTable.push_back(unit);
    }
    sortCodeList(CurrentTDDWLookupList);
    if (m_view)
        m_view->setUnitMenu(menu);
}

void TrackLists::loadPlan(Loaded& l)
{
    if (m_templates)
        m_templates->InitZYCSMB();
    Database& db = m_main.UnivConn();
    // The examinee count bounds what a plan number may reserve.
    {
        // count(*) always yields one row. The value, clamped to an int, caps SetJhs's
        // reservations.
        Statement count(db, QStringLiteral("SELECT count(*) FROM T_TDD WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3"));
        count.bindText(1, m_main.CurrentPCDM);
        count.bindText(2, m_main.CurrentKLDM);
        count.bindText(3, m_main.CurrentJHXZ);
        if (count.step())
            l.examineeCount = int(std::clamp<qint64>(count.toInt64(0), 0, INT_MAX));
    }
    // One code list per unit. A plan row whose unit code is not found gets TDDW -1, is kept in no
    // list, and no examinee can resolve to it.
    JhLookupLists.assign(CurrentTDDWTable.size(), {});
    Statement st(db,
        QStringLiteral("SELECT TDDW, ZYDH, ZYDM, ZYMC, ZYLB, XZNX, JHZXS, TJSXBZ, CZYHM, CSMBH, yxxckm, jzxckm "
                       "FROM T_JHK WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 ORDER BY rowid"));
    st.bindText(1, m_main.CurrentPCDM);
    st.bindText(2, m_main.CurrentKLDM);
    st.bindText(3, m_main.CurrentJHXZ);
    while (st.step()) {
        auto jh = std::make_unique<TJHItem>();
        jh->m_lists = this;
        jh->TDDW = GetCurrentTDDWId(st.text(0));
        jh->ZYDH = st.text(1);
        jh->ZyDM = st.text(2);
        jh->Zymc = st.text(3);
        bool ok = false;
        // A category that is not a number becomes -1.
        const int category = st.text(4).trimmed().toInt(&ok);
        jh->ZyLbDm = ok ? category : -1;
        jh->Xz = st.text(5);
        // A NULL plan number counts as 0.
        const qint64 planned = st.isNull(6) ? 0 : st.toInt64(6);
        jh->SetJhs(planned, l.examineeCount);
        // Restriction codes are split, sorted and de-duplicated: "B;A;;B" becomes A, B.
        QStringList codes = st.text(7).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        std::sort(codes.begin(), codes.end());
        codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
        jh->TjSxDmList = codes;
        jh->CZYHM = st.text(8);
        jh->CSMBH = st.text(9);
        jh->MB = m_templates ? m_templates->GetZYCSMB(jh->CSMBH) : nullptr;
        // JhId always equals the item's index in JhTable, which GetZyId's results and LqZyId rely
        // on.
        jh->JhId = int(JhTable.size());
        if (jh->TDDW >= 0)
            JhLookupLists[size_t(jh->TDDW)].emplace_back(jh->ZYDH, jh->JhId);
        TotalPlan += jh->Jhs();
        if (m_rankScores)
            buildElectiveRules(*jh, st.text(10), st.text(11));
        JhTable.push_back(std::move(jh));
    }
    for (auto& list : JhLookupLists)
        sortCodeList(list);
    JhRecCount = int(JhTable.size());
    // The two pseudo items are appended after the real ones: the returned item gets id JhRecCount
    // and the undecided item JhRecCount + 1.
    auto returned = std::make_unique<TJHItem>();
    returned->ZYDH = kReturnedCode;
    auto undecided = std::make_unique<TJHItem>();
    undecided->ZYDH = kUndecidedCode;
    undecided->Zymc = QStringLiteral("未定");
    for (auto* p : { returned.get(), undecided.get() }) {
        p->m_lists = this;
        p->JhId = int(JhTable.size()) + (p == undecided.get() ? 1 : 0);
    }
    JhTable.push_back(std::move(returned));
    JhTable.push_back(std::move(undecided));
    if (m_view) {
        // Panels 3 and 4 show the plan total and the count of real majors; the pseudo items are
        // not counted.
        m_view->setStatusPanel(3, QStringLiteral("计划数") + QString::number(TotalPlan));
        m_view->setStatusPanel(4, QStringLiteral("专业数") + QString::number(JhRecCount));
    }
}

void TrackLists::buildElectiveRules(TJHItem& jh, const QString& yxxckm, const QString& jzxckm) const
{
    // Called only when rank scores are supported. It fills the allowed-course text and an
    // expression used when a course must be blank.
    const TCodeTables& codes = m_main.Codes();
    QStringList allowed;
    // Each allowed code is followed by its name, and all are joined by commas.
    for (const QString& code : yxxckm.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        allowed << code + codes.GetDMMC(kScoreItemTable, code);
    QStringList masked, remaining;
    for (const QString& code : jzxckm.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int row = codes.GetDMId(kScoreItemTable, code);
        // Unknown codes are skipped, and so is any code that is not a plain identifier, because
        // the code is spliced into the expression text.
        if (row < 0 || !isPlainIdentifier(code))
            continue;
        const int rankId = row < int(codes.CourseRankIdArray.size()) ? codes.CourseRankIdArray[size_t(row)] : -1;
        bool isMasked = false;
        // A course counts as masked when its rank type is maskable and the plan template marks
        // that rank masked.
        if (rankId >= 0 && jh.MB && rankId < int(codes.RankCodeList.size())) {
            const int at = codes.GetMaskableRankIndex(codes.RankCodeList[size_t(rankId)].first);
            isMasked = at >= 0 && at < int(jh.MB->RankMaskStatus.size()) && jh.MB->RankMaskStatus[size_t(at)];
        }
        if (isMasked)
            masked << code + codes.GetDMMC(kScoreItemTable, row);
        else
            remaining << QStringLiteral("(GKCJX") + code + QStringLiteral(" is null)");
    }
    jh.AllowedCourseStr = allowed.join(QLatin1Char(','));
    if (!masked.isEmpty())
        jh.AllowedCourseStr += QLatin1Char('(') + masked.join(QLatin1Char(',')) + QLatin1Char(')');
    jh.NotAllowedCourseExpr = remaining.join(QStringLiteral(" and "));
}

void TrackLists::loadColumns(Loaded&)
{
    Database& db = m_main.UnivConn();
    std::vector<LayoutRow> layout;
    // The track's own layout wins; an empty result falls back to the catalogue layout for this
    // screen class.
    if (m_layoutChoice == LayoutChoice::Track)
        layout = readTrackLayout(db, m_main.CurrentPCDM, m_main.CurrentKLDM, m_main.CurrentJHXZ);
    if (layout.empty())
        layout = readCatalogueLayout(db, m_screenClass, m_rankScores, m_layoutChoice == LayoutChoice::CatalogueAll);
    std::vector<TddColumn> tdd;
    for (const Database::Column& c : db.columns(QStringLiteral("T_TDD")))
        tdd.push_back({ c.name, c.declaredType });
    // A table without columns means T_TDD does not exist, which fails step 3.
    if (tdd.empty())
        throw DatabaseError(QStringLiteral("T_TDD 不存在"));
    GridLayout g = buildGridLayout(layout, m_main.Codes(), tdd);
    Warnings = g.warnings;
    LQGridQuery.open(
        db, gridQuerySql(g.fields), { m_main.CurrentPCDM, m_main.CurrentKLDM, m_main.CurrentJHXZ }, g.fields, g.kinds);
    KVColumn = std::move(g.columns);
    bindMainFields(KVColumn, LQGridQuery);
    // ZYTJFC is optional; -1 skips the category count in loadExaminees.
    m_fieldZytjfc = LQGridQuery.fieldIndex(QStringLiteral("ZYTJFC"));
    // The sort column: the last examinee-number column, else the previous track's column
    // when this track shows the same field, else none.
    if (g.sortColIndex >= 0) {
        SortColIndex = g.sortColIndex;
    } else {
        SortColIndex = -1;
        for (size_t i = 0; i < KVColumn.size(); ++i) {
            // There is no break, so the last column with the remembered name becomes the sort
            // column.
            if (!m_sortColName.isEmpty() && KVColumn[i].Name == m_sortColName)
                SortColIndex = int(i);
        }
    }
    SortColTag = SortColIndex >= 0 ? KVColumn[size_t(SortColIndex)].Tag : 0;
    // The name is remembered so that the next track can keep sorting by the same field.
    m_sortColName = SortColIndex >= 0 ? KVColumn[size_t(SortColIndex)].Name : QString();
}

void TrackLists::loadExaminees(Loaded&)
{
    const GridQuery& q = LQGridQuery;
    const TCodeTables& codes = m_main.Codes();
    const int rows = q.rowCount();
    const ExamineeColumns c = examineeColumns(q);
    const int fKsh = c.ksh, fXm = c.xm, fJzcj = c.jzcj, fFjcj = c.fjcj, fZyhg = c.zyhg, fTjhg = c.tjhg;
    const int fTdzy = c.tdzy, fTddw = c.tddw, fDqtddw = c.dqtddw, fZyzytj = c.zyzytj, fLqzy = c.lqzy, fYtzy = c.ytzy;
    const int fKszt = c.kszt, fSdbz = c.sdbz, fTjjl = c.tjjl, fBh = c.bh;
    const int fRankScore = c.rankScore, fRankCode = c.rankCode, fRankValue = c.rankValue;
    const int fFjRankCode = c.fjRankCode, fFjRankValue = c.fjRankValue;
    const std::array<int, 7>&fZydh = c.zydh, &fUnit = c.unit, &fSx = c.sx;

    // A missing column reads as an empty view.
    auto view = [&](int f, int row) { return f < 0 ? QStringView() : q.textView(f, row); };
    // Unit index per entry of a unit-code column (codes repeat; each is looked up once).
    auto unitCache = [&](int f) {
        std::vector<int> units;
        if (f < 0 || q.fieldKind(f) != GridQuery::Kind::Text)
            return units;
        // Holds entryCount + 1 entries, one per entry index, each resolved once instead of once
        // per row.
        units.resize(size_t(q.entryCount(f)) + 1);
        for (uint32_t e = 0; e < units.size(); ++e)
            units[e] = GetCurrentTDDWId(q.entryText(f, e));
        return units;
    };
    auto unitOf = [&](const std::vector<int>& cache, int f, int row) {
        if (f < 0)
            return -1;
        // A column that is not text, so has no entry table, is looked up row by row.
        return cache.empty() ? GetCurrentTDDWId(q.textView(f, row)) : cache[q.entry(f, row)];
    };
    const std::vector<int> tddwUnits = unitCache(fTddw), dqUnits = unitCache(fDqtddw);
    std::array<std::vector<int>, 7> slotUnits;
    for (int n = 1; n <= 6; ++n)
        slotUnits[size_t(n)] = unitCache(fUnit[size_t(n)]);
    // Restriction codes shared between items.
    QHash<QStringView, QString> interned;
    auto intern = [&](QStringView text) -> QString {
        const auto it = interned.constFind(text);
        if (it != interned.constEnd())
            return it.value();
        QString s = text.toString();
        interned.insert(QStringView(s), s); // the key views the stored string's shared data
        return s;
    };
    // One description per code and value pair. Separator 0x1f keeps "A" + "BC" apart from "AB" +
    // "C".
    QHash<QString, QString> rankDescCache;
    auto rankDesc = [&](int fCode, int fValue, int row) -> QString {
        if (fCode < 0 || fValue < 0)
            return QString();
        const QString code = q.text(fCode, row), value = q.text(fValue, row);
        const QString key = code + QChar(0x1f) + value;
        auto it = rankDescCache.find(key);
        if (it == rankDescCache.end())
            it = rankDescCache.insert(key, codes.GetRankPermDesc(code, value));
        return it.value();
    };
    const int categories = std::max(0, codes.ZyLbMcCount() - 1);
    // Ids of the pseudo items that loadPlan appended.
    const int returned = JhRecCount, undecided = JhRecCount + 1;

    std::vector<StateRepair> repairs;
    KsTable.clear();
    // Reserved up front. Pointers into KsTable are taken only after this loop (placeInMajors) and
    // nothing is appended later, so they stay valid.
    KsTable.reserve(size_t(rows));
    ProgressReporter& progress = *m_progress;
    for (int row = 0; row < rows; ++row) {
        progress.KeepAnswering();
        KsTable.emplace_back();
        TKSItem& ks = KsTable.back();
        ks.KsId = row;
        ks.Ksh = q.text(fKsh, row);
        if (fXm >= 0)
            ks.Xm = q.text(fXm, row);
        ks.Tddw = unitOf(tddwUnits, fTddw, row);
        ks.DqTddw = unitOf(dqUnits, fDqtddw, row);
        const QStringView lqzy = view(fLqzy, row);
        // The held major is resolved within the current unit DqTddw. A code not in that unit's
        // plan resolves to the undecided item.
        ks.LqZyId = GetZyId(ks.DqTddw, lqzy);
        bool ok = false;
        // A missing or non-numeric state reads as undetermined.
        const int state = fKszt < 0 ? kUndetermined : view(fKszt, row).trimmed().toInt(&ok);
        ks.KsZt = ok ? state : kUndetermined;
        // repairState corrects the item in memory now. Database and grid rows are rewritten after
        // the loop, all in one transaction.
        if (const std::optional<bool> toReturned = repairState(ks, lqzy, returned, undecided))
            repairs.push_back({ row, *toReturned });
        // The delivered major is resolved within the delivery unit, a blank code giving the
        // returned item.
        ks.YTZyId = GetZyId(ks.Tddw, slotCode(view(fYtzy, row)));
        bool scoreOk = false;
        const double score = fJzcj < 0 ? 0 : q.number(fJzcj, row, &scoreOk);
        // kMissingScore marks an absent score; UpdateJhItem skips it.
        ks.ZyytJzCj = scoreOk ? score : kMissingScore;
        const double extra = fFjcj < 0 ? 0 : q.number(fFjcj, row, &scoreOk);
        ks.FJBJTJ = scoreOk ? extra : kMissingScore;
        if (m_rankScores) {
            const double rankScore = fRankScore < 0 ? 0 : q.number(fRankScore, row, &scoreOk);
            // Rounded and clamped into an int. A missing rank score becomes -1.
            ks.ZyytRankPermScore = scoreOk ? int(std::clamp<qint64>(boundedInteger(rankScore), INT_MIN, INT_MAX)) : -1;
            ks.ZyytRankPermDesc = rankDesc(fRankCode, fRankValue, row);
            ks.FjBjRankPermDesc = rankDesc(fFjRankCode, fFjRankValue, row);
        }
        ks.ZyHg = is(view(fZyhg, row), Flag::On);
        ks.TjHg = is(view(fTjhg, row), Flag::On);
        ks.ZhiYuanXh = Base36Digit(view(fTdzy, row).toString());
        for (int n = 1; n <= 6; ++n) {
            const int unit = unitOf(slotUnits[size_t(n)], fUnit[size_t(n)], row);
            // Each slot's code is resolved within that slot's unit. Example: a blank ZYDH4
            // resolves to the returned item, JhRecCount.
            ks.ZyId[size_t(n)] = GetZyId(unit, slotCode(view(fZydh[size_t(n)], row)));
            if (fSx[size_t(n)] >= 0 && !q.isNull(fSx[size_t(n)], row))
                ks.TjSxDm[size_t(n)] = intern(q.textView(fSx[size_t(n)], row));
        }
        ks.Zydpyxm = !is(view(fZyzytj, row), Flag::Off);
        if (m_fieldZytjfc >= 0) {
            const QStringView fc = q.textView(m_fieldZytjfc, row);
            // Example: 5 categories and ZYTJFC "11010" count 3 ones among the first 5 characters,
            // and 3 > 5 / 2 = 2, so IsMoreZyLbFc is true.
            const int k = int(std::min<qsizetype>(categories, fc.size()));
            const int ones = int(std::count(fc.begin(), fc.begin() + k, QLatin1Char('1')));
            ks.IsMoreZyLbFc = ones > categories / 2;
        }
        ks.SdBz = is(view(fSdbz, row), Flag::On);
        // Medically fit unless the conclusion is the unfit one.
        ks.TjjlHg = !is(view(fTjjl, row), MedicalConclusion::Unfit);
        ks.TDDBH = fBh < 0 ? 0 : boundedInteger(q.number(fBh, row));
        // Needs ZyId for all six slots and JhRecCount, so it comes last in the row.
        ks.SetZyXh(JhRecCount);
    }

    if (!repairs.empty())
        writeStateRepairs(m_main, LQGridQuery, KsTable, repairs, { fTddw, fDqtddw, fLqzy, c.tdyy, fKszt, c.bz });
    RepairedCount = int(repairs.size());

    // Must come before placeInMajors: the ranking's last tie-break reads KshOrder.
    orderByExamineeNumber(KsTable, KshLookupList);
    placeInMajors(*this, progress);
    if (m_view)
        m_view->setStatusPanel(1, QStringLiteral("考生数") + QString::number(rows));
}

void TrackLists::CloseTDD()
{
    // Widths are saved only for a track that loaded completely; a failed save is reported and the
    // closing goes on.
    if (m_open && m_view) {
        // Saving the widths the user set; a failure does not stop the closing.
        const std::vector<int> pixels = m_view->columnPixels();
        if (!pixels.empty()) {
            try {
                saveLayoutWidths(m_main.UnivConn(), m_main.CurrentPCDM, m_main.CurrentKLDM, m_main.CurrentJHXZ,
                    KVColumn, pixels, m_view->pixelsPerInch());
            } catch (const std::exception& e) {
                message(QStringLiteral("关闭投档单"),
                    QStringLiteral("保存投档单显示格式出错:\r\n") + QString::fromUtf8(e.what()), MessageIcon::Warning);
            }
        }
    }
    if (m_view) {
        // Panels 1 to 4 are emptied; panel 5, the admitted count, is not touched.
        for (int panel = 1; panel <= 4; ++panel)
            m_view->setStatusPanel(panel, QString());
        m_view->hideDetailPage();
        m_view->clearMajorPanel();
        m_view->setMajorPanelVisible(false);
        m_view->setClientAreaVisible(false);
        m_view->setRowCount(0);
    }
    clearAll();
    if (m_view)
        m_view->refreshGrid();
}

// ---------------------------------------------------------------------------------------------
// Lookups

int TrackLists::GetCurrentTDDWId(QStringView tddwdm) const
{
    // Exact, case-sensitive unit code; -1 when the track has no such unit.
    return findCode(CurrentTDDWLookupList, tddwdm);
}

int TrackLists::GetKsId(const QString& ksh) const
{
    // Case-insensitive binary search over KshLookupList, which orderByExamineeNumber ordered the
    // same way. Numbers differing only in case resolve to the first.
    const auto it = std::lower_bound(KshLookupList.begin(), KshLookupList.end(), ksh,
        [&](int id, const QString& k) { return KsTable[size_t(id)].Ksh.compare(k, Qt::CaseInsensitive) < 0; });
    if (it == KshLookupList.end() || KsTable[size_t(*it)].Ksh.compare(ksh, Qt::CaseInsensitive) != 0)
        return -1;
    return *it;
}

int TrackLists::GetZyId(int tddw, QStringView zydh) const
{
    // The returned code maps to the returned item whatever the unit, so GetZyId(-1, "  ") gives
    // JhRecCount.
    if (zydh == kReturnedCode)
        return JhRecCount;
    // An unknown unit, the undecided code or a code missing from the unit's plan all fall through
    // to the undecided id.
    if (tddw >= 0 && tddw < int(JhLookupLists.size()) && zydh != kUndecidedCode) {
        const int id = findCode(JhLookupLists[size_t(tddw)], zydh);
        if (id >= 0)
            return id;
    }
    return JhRecCount + 1;
}

// ---------------------------------------------------------------------------------------------
// Ranking

int TrackLists::compareScores(const TKSItem& a, const TKSItem& b, const TTDDWCSMB* mb) const
{
    // Without rank scores only the adjusted score counts. Template order 1 breaks adjusted-score
    // ties by rank score, order 3 does the reverse, and any other value compares the adjusted
    // score alone.
    const int order = m_rankScores ? mb->RankScoreOrder() : 2;
    int c = 0;
    if (order == 1) {
        // Operands are swapped, so the higher score ranks first.
        if ((c = cmp(b.ZyytTddwDxCj, a.ZyytTddwDxCj)) != 0)
            return c;
        return cmp(b.ZyytRankPermScore, a.ZyytRankPermScore);
    }
    if (order == 3) {
        if ((c = cmp(b.ZyytRankPermScore, a.ZyytRankPermScore)) != 0)
            return c;
        return cmp(b.ZyytTddwDxCj, a.ZyytTddwDxCj);
    }
    return cmp(b.ZyytTddwDxCj, a.ZyytTddwDxCj);
}

int TrackLists::CompareInPlanItem(const TKSItem& a, const TKSItem& b, const TJHItem& jh) const
{
    // The returned and undecided lists use their own order, grouped by unit.
    if (jh.IsPseudo())
        return comparePseudo(a, b);
    const int unit = jh.TDDW;
    // Examinees delivered to this major's unit rank first. Two from other units tie, and the
    // stable sort keeps their order.
    const bool na = a.Tddw == unit, nb = b.Tddw == unit;
    if (!na && !nb)
        return 0;
    if (na != nb)
        return na ? -1 : 1;
    // Qualified for the major, then physically qualified, rank ahead.
    if (a.ZyHg != b.ZyHg)
        return a.ZyHg ? -1 : 1;
    if (a.TjHg != b.TjHg)
        return a.TjHg ? -1 : 1;
    int c = 0;
    if (const TTDDWCSMB* mb = UnitTemplate(unit)) {
        // When the unit's template flag is 1, the lower delivery preference number ranks first,
        // with none last.
        if (mb->ZhiYuanJbZt() == 1 && (c = cmpNumberZeroLast(a.ZhiYuanXh, b.ZhiYuanXh)) != 0)
            return c;
        // Flag 1 ranks by slot number. Otherwise ZyTjLowPrio decides whether via-preference
        // examinees go ahead before scores or only after them.
        if (mb->ZyJbZt() == 1) {
            if ((c = cmpNumberZeroLast(a.ZyXh, b.ZyXh)) != 0)
                return c;
        } else if (mb->ZyTjLowPrio && (c = cmpViaPreference(a, b)) != 0) {
            return c;
        }
        if ((c = compareScores(a, b, mb)) != 0)
            return c;
        if (mb->ZyJbZt() != 1 && !mb->ZyTjLowPrio && (c = cmpViaPreference(a, b)) != 0)
            return c;
    } else {
        if ((c = cmpViaPreference(a, b)) != 0)
            return c;
        if ((c = cmp(b.ZyytTddwDxCj, a.ZyytTddwDxCj)) != 0)
            return c;
    }
    // Final keys: the extra score descending, then examinee-number order, so two distinct
    // examinees tie only when both are from other units.
    if ((c = cmp(b.FJBJTJ, a.FJBJTJ)) != 0)
        return c;
    return cmp(a.KshOrder, b.KshOrder);
}

int TrackLists::comparePseudo(const TKSItem& a, const TKSItem& b) const
{
    // Groups by delivery unit ascending; unit -1 comes first.
    int c = cmp(a.Tddw, b.Tddw);
    if (c != 0)
        return c;
    if (const TTDDWCSMB* mb = UnitTemplate(a.Tddw)) {
        if (mb->ZhiYuanJbZt() == 1 && (c = cmpNumberZeroLast(a.ZhiYuanXh, b.ZhiYuanXh)) != 0)
            return c;
        if ((c = compareScores(a, b, mb)) != 0)
            return c;
    } else if ((c = cmp(b.ZyytTddwDxCj, a.ZyytTddwDxCj)) != 0) {
        return c;
    }
    return cmp(a.KshOrder, b.KshOrder);
}

// Ranks two examinees for the major in a's slot; they tie when that slot holds no real plan major.
int TrackLists::compareSlot(const TKSItem& a, const TKSItem& b, int slot) const
{
    const int id = a.ZyId[size_t(slot)];
    if (id < 0 || id >= JhRecCount)
        return 0;
    const int unit = JhTable[size_t(id)]->TDDW;
    const bool na = a.Tddw == unit, nb = b.Tddw == unit;
    if (na != nb)
        return na ? -1 : 1;
    if (!na)
        return 0;
    const TTDDWCSMB* mb = UnitTemplate(unit);
    // Both examinees belong to that major's unit: scores decide, and without a template they tie.
    return mb ? compareScores(a, b, mb) : 0;
}

// ---------------------------------------------------------------------------------------------
// Lists

QString TrackLists::unitCaption(int unit) const
{
    if (unit < 0 || unit >= int(CurrentTDDWTable.size()))
        return QString();
    return CurrentTDDWTable[size_t(unit)].TDDWDM + QLatin1Char(' ') + CurrentTDDWTable[size_t(unit)].TDDWMC;
}

void TrackLists::SetCurrentJhList()
{
    std::vector<TrackMenuItem> menu;
    auto add = [&](TrackMenuItem item) {
        // A new menu column starts at items 28, 56, and so on.
        if (!menu.empty() && menu.size() % 28 == 0)
            item.newColumn = true;
        menu.push_back(item);
    };
    const bool allUnits = CurrentTDDWIndex < 0 || CurrentTDDWIndex >= int(CurrentTDDWTable.size());
    add({ allUnits ? QStringLiteral("所有的专业")
                   : CurrentTDDWTable[size_t(CurrentTDDWIndex)].TDDWMC + QStringLiteral("的所有专业"),
        -1 });
    add({ QString(), -1, true });
    // Every item, pseudo ones included, first leaves the list. An item the unit filter skips keeps
    // JhIndex -1, so the major panel ignores it.
    for (auto& jh : JhTable)
        jh->JhIndex = -1;
    CurrentJhList.clear();
    for (int id = 0; id < JhRecCount; ++id) {
        TJHItem& jh = *JhTable[size_t(id)];
        if (!allUnits && jh.TDDW != CurrentTDDWIndex)
            continue;
        jh.JhIndex = int(CurrentJhList.size());
        CurrentJhList.push_back(&jh);
        add({ jh.ZYDH + QLatin1Char(' ') + jh.Zymc.left(20), id });
    }
    add({ QString(), -1, true });
    // The two pseudo items are listed whatever unit is chosen.
    const QString pseudoCaptions[2] = { QStringLiteral("预退档考生"), QStringLiteral("未确定专业考生") };
    for (int k = 0; k < 2; ++k) {
        TJHItem& jh = *JhTable[size_t(JhRecCount + k)];
        jh.JhIndex = int(CurrentJhList.size());
        CurrentJhList.push_back(&jh);
        add({ pseudoCaptions[k], jh.JhId });
    }
    // CurrentJhIndex is a JhId. It falls back to all majors when that item is no longer in the
    // list for the chosen unit.
    if (CurrentJhIndex >= 0 && (CurrentJhIndex >= int(JhTable.size()) || JhTable[size_t(CurrentJhIndex)]->JhIndex < 0))
        CurrentJhIndex = -1;
    if (m_view) {
        m_view->setMajorMenu(menu);
        m_view->rebuildMajorPanel();
        m_view->setUnitButton(allUnits ? QStringLiteral("所有的投档单位") : unitCaption(CurrentTDDWIndex));
    }
}

QString TrackLists::majorButtonText() const
{
    if (CurrentJhIndex < 0 || CurrentJhIndex >= int(JhTable.size())) {
        if (CurrentTDDWIndex < 0 || CurrentTDDWIndex >= int(CurrentTDDWTable.size()))
            return QStringLiteral("所有的专业");
        return CurrentTDDWTable[size_t(CurrentTDDWIndex)].TDDWMC + QStringLiteral("的所有专业");
    }
    // Ids JhRecCount and JhRecCount + 1 are the pseudo items, whose captions come from here and
    // not from ZYDH.
    if (CurrentJhIndex == JhRecCount)
        return QStringLiteral("预退档考生");
    if (CurrentJhIndex == JhRecCount + 1)
        return QStringLiteral("未确定专业考生");
    const TJHItem& jh = *JhTable[size_t(CurrentJhIndex)];
    return jh.ZYDH + QLatin1Char(' ') + jh.Zymc;
}

void TrackLists::SetCurrentKsList(bool selectFirstKs)
{
    if (m_view)
        m_view->listAboutToChange();
    // Clears indices left by the old list before the new filter is applied, so no stale row index
    // survives.
    for (TKSItem* ks : CurrentKSList)
        ks->KsIndex = -1;
    CurrentKSList.clear();
    for (TKSItem& ks : KsTable) {
        ks.KsIndex = -1;
        // The unit filter compares the current unit DqTddw; the major filter compares the held
        // major's id.
        if (CurrentTDDWIndex >= 0 && ks.DqTddw != CurrentTDDWIndex)
            continue;
        if (CurrentJhIndex >= 0 && ks.LqZyId != CurrentJhIndex)
            continue;
        ks.KsIndex = int(CurrentKSList.size());
        CurrentKSList.push_back(&ks);
    }
    if (m_view) {
        m_view->hideHintPanel();
        m_view->setRowCount(int(CurrentKSList.size()));
    }
    // Sorts the new list by the remembered column. -1 leaves it in KsTable's order.
    SortKS(SortColIndex);
    if (m_view) {
        if (selectFirstKs && !CurrentKSList.empty())
            m_view->focusRow(0);
        m_view->refreshGrid();
        m_view->setMajorButton(majorButtonText());
    }
}

void TrackLists::UnitMenuChosen(int tag)
{
    // Choosing the unit already shown rebuilds nothing.
    if (tag == CurrentTDDWIndex)
        return;
    CurrentTDDWIndex = tag >= 0 && tag < int(CurrentTDDWTable.size()) ? tag : -1;
    SetCurrentJhList();
    SetCurrentKsList(true);
}

void TrackLists::MajorMenuChosen(int tag)
{
    // Out-of-range tags, including -1 for "all majors", become -1.
    const int id = tag >= 0 && tag < int(JhTable.size()) ? tag : -1;
    if (id == CurrentJhIndex)
        return;
    CurrentJhIndex = id;
    SetCurrentKsList(true);
}

void TrackLists::SortKS(int colIndex)
{
    if (colIndex < 0 || colIndex >= int(KVColumn.size())) {
        // No column to sort by: the list stays in examinee-file order.
        SortColIndex = -1;
        SortColTag = 0;
        return;
    }
    SortColIndex = colIndex;
    SortColTag = KVColumn[size_t(colIndex)].Tag;
    m_sortColName = KVColumn[size_t(colIndex)].Name;
    try {
        sortCurrentList(colIndex);
    } catch (const std::exception& e) {
        message(QStringLiteral("考生排序"), QStringLiteral("考生排序出错。错误：") + QString::fromUtf8(e.what()),
            MessageIcon::Error);
    }
}

void TrackLists::RefreshKS()
{
    if (m_view)
        m_view->refreshGrid();
}

void TrackLists::MakeKSVisible(const QString& kshText)
{
    const int id = GetKsId(kshText.trimmed());
    if (id < 0)
        return;
    TKSItem& ks = KsTable[size_t(id)];
    // An examinee outside the current list widens the filters just enough: a different unit
    // switches to his, and a chosen major switches to his.
    if (ks.KsIndex < 0) {
        const bool majorChosen = CurrentJhIndex >= 0;
        if (CurrentTDDWIndex >= 0 && CurrentTDDWIndex != ks.DqTddw) {
            CurrentTDDWIndex = ks.DqTddw;
            SetCurrentJhList();
        }
        if (majorChosen)
            CurrentJhIndex = ks.LqZyId;
        SetCurrentKsList(false);
    }
    // Focus is set after any rebuild, so the KsIndex it uses is current.
    SetFocusedKs(&ks);
}

void TrackLists::SetFocusedKs(TKSItem* ks)
{
    // Only an examinee in the current list can take focus.
    if (!ks || ks->KsIndex < 0)
        return;
    FocusedKsItem = ks;
    if (m_view) {
        m_view->focusRow(ks->KsIndex);
        m_view->clearSelection();
        m_view->selectRow(ks->KsIndex);
    }
}

void TrackLists::SetSelectedKsList(bool sortByKsh)
{
    SelectedKsList.clear();
    if (!m_view)
        return;
    // Selected grid rows map to examinees through CurrentKSList; rows out of range are dropped.
    for (int row : m_view->selectedRows()) {
        if (row >= 0 && row < int(CurrentKSList.size()))
            SelectedKsList.push_back(CurrentKSList[size_t(row)]);
    }
    if (sortByKsh) {
        // Sorting by KshOrder puts the selection in examinee-number order, not grid order.
        std::sort(SelectedKsList.begin(), SelectedKsList.end(),
            [](const TKSItem* a, const TKSItem* b) { return a->KshOrder < b->KshOrder; });
    }
    const int focused = m_view->focusedRow();
    // Without a valid focused row the focus pointer becomes null.
    FocusedKsItem = focused >= 0 && focused < int(CurrentKSList.size()) ? CurrentKSList[size_t(focused)] : nullptr;
}

void TrackLists::SetSelectedListItem()
{
    if (!m_view)
        return;
    m_view->clearSelection();
    // The selection is restored by current row index; examinees no longer listed are skipped.
    for (TKSItem* ks : SelectedKsList) {
        if (ks->KsIndex >= 0)
            m_view->selectRow(ks->KsIndex);
    }
    if (FocusedKsItem && FocusedKsItem->KsIndex >= 0)
        m_view->focusRow(FocusedKsItem->KsIndex);
}

void TrackLists::CopyKshToClipboard()
{
    if (!m_view)
        return;
    QStringList numbers;
    for (int row : m_view->selectedRows()) {
        if (row >= 0 && row < int(CurrentKSList.size()))
            numbers << CurrentKSList[size_t(row)]->Ksh;
    }
    // One examinee number per line, joined by CRLF; with nothing selected the clipboard is left
    // alone.
    if (!numbers.isEmpty())
        m_view->setClipboardText(numbers.join(QStringLiteral("\r\n")));
}

void TrackLists::UpdateJhItem(int zyId)
{
    if (zyId < 0 || zyId >= int(JhTable.size()))
        return;
    TJHItem& jh = *JhTable[size_t(zyId)];
    // Scores at or below kMissingScore are skipped. A list without scored examinees shows 0 for
    // all three values.
    double highest = 0, lowest = 0, sum = 0;
    int scored = 0;
    for (const TKSItem* ks : jh.KsList) {
        const double s = ks->ZyytJzCj;
        if (s <= kMissingScore)
            continue;
        if (scored == 0 || s > highest)
            highest = s;
        if (scored == 0 || s < lowest)
            lowest = s;
        sum += s;
        ++scored;
    }
    jh.MaxScore = highest;
    jh.MinScore = lowest;
    jh.AveScore = scored ? sum / scored : 0;
    if (m_view && jh.JhIndex >= 0)
        m_view->updateMajorPanelItem(jh.JhIndex);
}

void TrackLists::UpdateYLS()
{
    qint64 admitted = 0;
    // Only real majors count as admitted; the returned and undecided lists are left out.
    for (int id = 0; id < JhRecCount; ++id)
        admitted += qint64(JhTable[size_t(id)]->KsList.size());
    if (m_view)
        m_view->setStatusPanel(5, QStringLiteral("已录数") + QString::number(admitted));
}

void TrackLists::LQGridTableSetTDYY(const TKSItem& ks, const QString& tdyydm, const QString& tdyybz)
{
    // KsId equals the examinee's grid row, since loadExaminees set it to the row number.
    const int fTdyy = LQGridQuery.fieldIndex(QStringLiteral("TDYYDM"));
    if (fTdyy >= 0)
        LQGridQuery.setText(fTdyy, ks.KsId, tdyydm);
    const int fBz = LQGridQuery.fieldIndex(QStringLiteral("BZ"));
    if (fBz >= 0)
        LQGridQuery.setText(fBz, ks.KsId, tdyybz);
}

} // namespace zelmar
