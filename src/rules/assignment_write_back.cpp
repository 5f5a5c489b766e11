/*
 * Writes the automatic assignment's results to T_TDD and then into the track lists in memory, and
 * clears the majors of chosen units. SaveZyytResult updates one row per pass record inside one
 * transaction and steps a crash point after each statement and before the commit. Only after the
 * commit does applyResults take the examinees out of their old majors' lists, set their fields,
 * append them to their new majors and refresh the counts. ExecuteClearAllZy keeps the same order:
 * every write first, then the same list moves into the blank item. On a write error the pass is
 * dropped and the track is marked for reload.
 */
#include "common/change_context.h"
#include "common/write_crash_points.h"
#include "rules/major_assignment_internal.h"

#include <QElapsedTimer>

#include <climits>

namespace zelmar {

using namespace assignment_internal;

namespace {

// The write-back's crash points: each row's statement and the commit.
struct WriteBackWrites;
using WriteSteps = WriteCrashPoints<WriteBackWrites>;

} // namespace

// ---------------------------------------------------------------------------------------------
// The write-back: a pass's results and the clearing, each in one transaction

bool TZYYTDM::Impl::SaveZyytResult()
{
    // An empty pass writes nothing and counts as success.
    if (pass.empty())
        return true;
    TrackLists& l = q.m_lists;
    TMainDM& main = q.m_main;
    Database& db = main.UnivConn();
    QElapsedTimer clock;
    clock.start();
    try {
        WriteSteps writes;
        // Lives for the whole transaction, so the rows written here carry the run's caption as
        // their source.
        const ChangeSource source(db, zyyt_texts::kRunCaption);
        Transaction t(db);
        // Numbered parameters let ?1 and ?3 be used twice. DQTDDW takes ?2 only when the state is
        // pre-admitted; otherwise it falls back to the row's own TDDW.
        QString statement = QStringLiteral(
            "UPDATE T_TDD SET KSZT = ?1, DQTDDW = CASE WHEN ?1 = %1 THEN ?2 ELSE TDDW END, YTZY = ?3, LQZY = ?3, "
            "ZYHG = %2, TJHG = %2, ZYYTFJCJ = ?4, TDYYDM = ?5, BZ = ?6")
                                .arg(sql(ExamineeState::PreAdmitted), sql(Flag::On));
        // Parameters 7 and 8 exist only in rank mode and are bound only then.
        if (rankMode)
            statement += QStringLiteral(", zyytfjdjlx = ?7, zyytfjdj = ?8");
        // The row is matched by rowid and also by examinee number and track, so a row replaced or
        // moved since it was read matches nothing.
        statement += QStringLiteral(" WHERE rowid = ?9 AND KSH = ?10 AND PCDM = ?11 AND KLDM = ?12 AND JHXZ = ?13");
        // Row order: the pages are visited once each, as a merge by row would.
        std::sort(pass.begin(), pass.end(),
            [&](const ZyytResultRec& a, const ZyytResultRec& b) { return rowids[size_t(a.Q)] < rowids[size_t(b.Q)]; });
        // One prepared statement is rebound for every record.
        Statement st(db, statement);
        for (const ZyytResultRec& r : pass) {
            const TKSItem& ks = *q.KsQueue[size_t(r.Q)].KsItem;
            const TJHItem& jh = *l.JhTable[size_t(r.ZyId)];
            st.bindText(1, QString::number(r.KsZt));
            // Only a pre-admitted examinee gets the major's unit code. The empty text bound
            // otherwise is ignored by the CASE.
            st.bindText(2, r.KsZt == kPreAdmitted ? l.CurrentTDDWTable[size_t(jh.TDDW)].TDDWDM : QString());
            // The return item TDId stores two blanks as its major code.
            st.bindText(3, r.ZyId == q.TDId ? kTwoBlanks : jh.ZYDH);
            // A score at or below kMissingScore is stored as NULL, not as the sentinel number.
            if (r.FJBJTJ <= kMissingScore)
                st.bindNull(4);
            else
                st.bindDouble(4, r.FJBJTJ);
            st.bindText(5, r.TDYYDM);
            st.bindText(6, r.BZ);
            if (rankMode) {
                st.bindText(7, r.FjCode);
                st.bindText(8, r.FjRank);
            }
            st.bindInt64(9, rowids[size_t(r.Q)]);
            st.bindText(10, ks.Ksh);
            st.bindText(11, main.CurrentPCDM);
            st.bindText(12, main.CurrentKLDM);
            st.bindText(13, main.CurrentJHXZ);
            // Exactly one row must change. Zero means the examinee's row is gone, and the throw
            // leaves the transaction uncommitted.
            if (st.exec() != 1)
                throw DatabaseError(QStringLiteral("考生 %1 的记录已不存在").arg(ks.Ksh));
            writes.step();
        }
        // The statement is finished before the passed-over writes and the commit.
        st = Statement();
        // Runs inside the same transaction, so it commits or fails together with the rows.
        writePassedOver(db);
        writes.step();
        t.commit();
    } catch (const std::exception& e) {
        // Memory is still untouched here because applyResults runs only after a commit. The pass
        // is dropped, and the track must be reloaded to match the database.
        const QString text
            = QStringLiteral("保存专业投档结果出错，本次投档已终止，请重新打开考生投档单:\r\n") + errorText(e);
        messages << text;
        main.ShowMessage(zyyt_texts::kRunCaption, text, MessageIcon::Error);
        main.TrackNeedsReload = true;
        pass.clear();
        return false;
    }
    timings.WriteNs += clock.nsecsElapsed();
    clock.restart();
    // Swapping leaves pass empty for the next unit while applyResults reads the records.
    std::vector<ZyytResultRec> done;
    done.swap(pass);
    applyResults(done);
    timings.ApplyNs += clock.nsecsElapsed();
    return true;
}

// Moves each examinee of the committed pass in memory. First every affected major drops its
// leaving examinees with one erase each. Then fields are set and examinees appended unsorted, each
// touched major is sorted once, and the unit's majors take their YTs from yts.
void TZYYTDM::Impl::applyResults(const std::vector<ZyytResultRec>& recs)
{
    TrackLists& l = q.m_lists;
    std::vector<char> leaving(l.KsTable.size(), 0);
    std::vector<char> touched(l.JhTable.size(), 0);
    for (const ZyytResultRec& r : recs) {
        const TKSItem* ks = q.KsQueue[size_t(r.Q)].KsItem;
        leaving[size_t(ks->KsId)] = 1;
        // An examinee whose LqZyId is negative or past the table has no list to leave.
        if (ks->LqZyId >= 0 && ks->LqZyId < int(touched.size()))
            touched[size_t(ks->LqZyId)] = 1;
    }
    // Everyone leaves the list he is in, one pass per list.
    for (size_t id = 0; id < touched.size(); ++id) {
        // Only majors that held a leaving examinee are scanned.
        if (touched[id])
            std::erase_if(l.JhTable[id]->KsList, [&](const TKSItem* ks) { return leaving[size_t(ks->KsId)] != 0; });
    }
    // touched is reused to mark the target majors for sorting.
    std::fill(touched.begin(), touched.end(), 0);
    for (const ZyytResultRec& r : recs) {
        TKSItem& ks = *q.KsQueue[size_t(r.Q)].KsItem;
        TJHItem& jh = *l.JhTable[size_t(r.ZyId)];
        ks.ZyHg = true;
        ks.TjHg = true;
        ks.YTZyId = r.ZyId;
        ks.LqZyId = r.ZyId;
        ks.FJBJTJ = r.FJBJTJ;
        ks.ZyXh = r.ZyXh;
        ks.KsZt = r.KsZt;
        // A pre-admitted examinee moves to the major's unit; otherwise his current unit is his own
        // unit.
        ks.DqTddw = r.KsZt == kPreAdmitted ? jh.TDDW : ks.Tddw;
        ks.ZyytTddwDxCj = r.DxCj;
        ks.FjBjRankPermDesc = ExtraComparisonText(q.m_main.Codes(), rankMode, r.FjCode, r.FjRank, r.FJBJTJ);
        l.LQGridTableSetTDYY(ks, r.TDYYDM, r.BZ);
        jh.AddKsNoSorting(&ks);
        touched[size_t(r.ZyId)] = 1;
        ++assigned;
    }
    for (size_t id = 0; id < touched.size(); ++id) {
        if (touched[id])
            l.JhTable[id]->SortKsByCj();
    }
    // yts is 64-bit; the count is capped at INT_MAX before it is stored in the int YTs.
    for (int id = 0; id < l.JhRecCount; ++id) {
        if (l.JhTable[size_t(id)]->TDDW == q.TddwId)
            l.JhTable[size_t(id)]->YTs = int(std::min<qint64>(yts[size_t(id)], INT_MAX));
    }
}

// Clears the majors of the chosen units. Any queued run is dropped first. Only pre-admitted or
// return-unsent, unlocked examinees whose unit is flagged in units are taken; a unit index past
// units counts as not chosen.
std::optional<int> TZYYTDM::ExecuteClearAllZy(const std::vector<bool>& units)
{
    ClearKsQueue();
    if (!trackChangeable(m_main, m_lists)) {
        m_main.ShowMessage(zyyt_texts::kClearCaption, admin_texts::kNotEditableText, MessageIcon::Warning);
        return std::nullopt;
    }
    // The undetermined item follows the return item, e.g. JhRecCount 40 gives return 40 and blank
    // 41.
    BlankId = m_lists.JhRecCount + 1;
    std::vector<TKSItem*> list;
    for (TKSItem& ks : m_lists.KsTable) {
        if ((ks.KsZt == kPreAdmitted || ks.KsZt == kReturnUnsent) && !ks.SdBz && ks.Tddw >= 0
            && size_t(ks.Tddw) < units.size() && units[size_t(ks.Tddw)])
            list.push_back(&ks);
    }
    // Nothing to clear returns 0 without opening a transaction. nullopt is kept for the refusal
    // above.
    if (list.empty())
        return 0;
    Database& db = m_main.UnivConn();
    const QString blankCode = m_lists.JhTable[size_t(BlankId)]->ZYDH;
    {
        WriteSteps writes;
        const ChangeSource source(db, zyyt_texts::kClearCaption);
        Transaction t(db);
        QString statement
            = QStringLiteral("UPDATE T_TDD SET KSZT = %1, DQTDDW = TDDW, YTZY = ?1, LQZY = ?1, ZYHG = %2, "
                             "TJHG = %2, ZYYTFJCJ = 0, TDYYDM = '  ', BZ = ''")
                  .arg(sql(ExamineeState::Undetermined), sql(Flag::On));
        // In rank mode the combination columns are blanked too.
        if (m_lists.RankScores())
            statement += QStringLiteral(", zyytfjdjlx = '', zyytfjdj = ''");
        // Matched by examinee and track only; the count of changed rows is not checked here.
        statement += QStringLiteral(" WHERE KSH = ?2 AND PCDM = ?3 AND KLDM = ?4 AND JHXZ = ?5");
        Statement st(db, statement);
        for (const TKSItem* ks : list) {
            st.bindText(1, blankCode);
            st.bindText(2, ks->Ksh);
            st.bindText(3, m_main.CurrentPCDM);
            st.bindText(4, m_main.CurrentKLDM);
            st.bindText(5, m_main.CurrentJHXZ);
            st.exec();
            writes.step();
        }
        st = Statement();
        writes.step();
        t.commit();
    }
    // Memory changes only after the commit, in the same two phases as applyResults.
    std::vector<char> leaving(m_lists.KsTable.size(), 0);
    std::vector<char> touched(m_lists.JhTable.size(), 0);
    for (const TKSItem* ks : list) {
        leaving[size_t(ks->KsId)] = 1;
        if (ks->LqZyId >= 0 && ks->LqZyId < int(touched.size()))
            touched[size_t(ks->LqZyId)] = 1;
    }
    for (size_t id = 0; id < touched.size(); ++id) {
        if (touched[id])
            std::erase_if(
                m_lists.JhTable[id]->KsList, [&](const TKSItem* ks) { return leaving[size_t(ks->KsId)] != 0; });
    }
    TJHItem& blank = *m_lists.JhTable[size_t(BlankId)];
    for (TKSItem* ks : list) {
        ks->KsZt = kUndetermined;
        ks->YTZyId = BlankId;
        ks->LqZyId = BlankId;
        ks->DqTddw = ks->Tddw;
        ks->FJBJTJ = 0;
        ks->FjBjRankPermDesc = QStringLiteral("0");
        ks->ZyHg = true;
        ks->TjHg = true;
        ks->SetZyXh(m_lists.JhRecCount);
        ks->SetTddwDxCj(m_lists);
        m_lists.LQGridTableSetTDYY(*ks, kTwoBlanks, QString());
        blank.AddKsNoSorting(ks);
    }
    // Sorted once, after all cleared examinees were appended.
    blank.SortKsByCj();
    // Marks the data as changed and redraws the lists.
    processFlags().DataChanged = true;
    d->refreshViews();
    return int(list.size());
}

} // namespace zelmar
