/*
 * Assigns the queued examinees of one delivery unit to majors. PrepareTddw asks for the
 * pre-delivery counts and priority through the list model. PrepareTddwWith then resets the state,
 * builds the queue and the condition tables, moves every examinee to a first acceptable choice
 * with NextZy, and fills the ordered set `order`. AllocateZy walks `order` one ranking tier at a
 * time: PushDown moves entries whose major has too few places to their next choice, and AssignKs
 * commits the rest into `pass`. A pause stops the walk when tied examinees outnumber the vacancies
 * or when entries need manual adjustment. yts, YTSCount and DxCjFrontIndex are shared by these
 * steps.
 */
#include "rules/assignment_reasons.h"
#include "rules/major_assignment_internal.h"

#include <QElapsedTimer>

#include <climits>
#include <cmath>
#include <numeric>
#include <sqlite3.h>

namespace zelmar {

using namespace assignment_internal;

// ---------------------------------------------------------------------------------------------
// The queue: preparing a unit, the tries of each examinee, the ranking and the allocation

bool TZYYTDM::Impl::PrepareTddw(int tddw)
{
    TrackLists& l = q.m_lists;
    const TCurrentTDDWItem& unit = l.CurrentTDDWTable[size_t(tddw)];
    // A unit without a template is skipped with a warning and does not stop the run.
    if (!unit.MB) {
        const QString text = QStringLiteral("投档单位 %1 %2 没有参数模板，跳过该单位的专业投档。")
                                 .arg(unit.TDDWDM.trimmed(), unit.TDDWMC);
        messages << text;
        q.m_main.ShowMessage(zyyt_texts::kRunCaption, text, MessageIcon::Warning);
        return false;
    }
    // The ids just past the plan stand for return (TDId) and for manual adjustment (BlankId).
    q.TDId = l.JhRecCount;
    q.BlankId = l.JhRecCount + 1;
    std::vector<int> sortOrder;
    try {
        TYTZYListModel model(l, tddw);
        // With no dialog the counts are confirmed as shown. StopRun ends the whole run; any other
        // answer other than Confirm skips only this unit.
        const PreDeliveryAnswer answer = q.m_preDelivery ? q.m_preDelivery->Execute(model) : PreDeliveryAnswer::Confirm;
        if (answer == PreDeliveryAnswer::StopRun)
            q.StopZyyt = true;
        if (answer != PreDeliveryAnswer::Confirm)
            return false;
        sortOrder = model.Confirm();
    } catch (const std::exception& e) {
        const QString text
            = QStringLiteral("投档单位 %1 的预投数保存失败:\r\n%2").arg(unit.TDDWDM.trimmed(), errorText(e));
        messages << text;
        q.m_main.ShowMessage(zyyt_texts::kRunCaption, text, MessageIcon::Error);
        return false;
    }
    QString error;
    QElapsedTimer clock;
    clock.start();
    // Wall time and thread CPU time of the preparation are added to the run's timings.
    const qint64 cpu = threadCpuNs();
    const bool prepared = q.PrepareTddwWith(tddw, sortOrder, &error);
    timings.PrepareNs += clock.nsecsElapsed();
    timings.PrepareCpuNs += threadCpuNs() - cpu;
    if (!prepared) {
        if (!error.isEmpty()) {
            messages << error;
            q.m_main.ShowMessage(kUnitCaption, error, MessageIcon::Warning);
        }
        return false;
    }
    return true;
}

bool TZYYTDM::PrepareTddwWith(int tddw, const std::vector<int>& sortOrder, QString* error)
{
    d->clear();
    TddwId = tddw;
    TDId = m_lists.JhRecCount;
    BlankId = m_lists.JhRecCount + 1;
    TDDWCSMB = m_lists.UnitTemplate(tddw);
    if (!TDDWCSMB) {
        if (error)
            *error = QStringLiteral("投档单位没有参数模板。");
        return false;
    }
    // The examinee data is remembered once per run, before the first unit changes it.
    if (d->ksData == nullptr)
        d->remember();
    if (m_admin)
        Options = m_admin->Options;
    d->notes = Options.TXTDYYBZ;
    d->rankMode = m_lists.RankScores();
    ZySortIndexArray.clear();
    // Ids outside the plan or belonging to another unit are dropped from the priority list.
    for (int id : sortOrder) {
        if (id >= 0 && id < m_lists.JhRecCount && m_lists.JhTable[size_t(id)]->TDDW == tddw)
            ZySortIndexArray.push_back(id);
    }
    // yts covers the whole plan, with 0 for other units, and negative counts become 0. YTSCount is
    // the unit's total; AssignKs uses it to choose the return reason once it reaches 0.
    d->yts.assign(m_lists.JhTable.size(), 0);
    YTSCount = 0;
    for (int id = 0; id < m_lists.JhRecCount; ++id) {
        const TJHItem& jh = *m_lists.JhTable[size_t(id)];
        if (jh.TDDW != tddw)
            continue;
        d->yts[size_t(id)] = std::max(jh.YTs, 0);
        YTSCount += d->yts[size_t(id)];
    }
    QString why;
    // The queue is built first, because the tables are sized by it and read its rowids. On failure
    // everything is cleared so no half-built unit remains.
    if (!d->BuildKsQueue(&why) || !d->BuildTables(&why)) {
        if (error)
            *error = why;
        d->clear();
        return false;
    }
    d->passedOver.reset(KsQueue.size());
    d->restricted.assign(KsQueue.size(), 0);
    d->rankKeys.assign(KsQueue.size(), {});
    for (size_t i = 0; i < KsQueue.size(); ++i) {
        const TKSItem& ks = *KsQueue[i].KsItem;
        // An examinee counts as restricted when any code from slot 1 onward is non-blank; slot 0
        // is not looked at.
        d->restricted[i]
            = std::any_of(ks.TjSxDm.begin() + 1, ks.TjSxDm.end(), [](const QString& c) { return !isBlank(c); });
        d->rankKeys[i] = { ks.ZhiYuanXh, ks.ZyytRankPermScore, ks.KshOrder };
    }
    for (TYtKsInfo& e : KsQueue) {
        // NextZy advances from this position, so the first call searches from the start of the
        // preferences.
        e.TempZyXh = kBeforeFirstPreference;
        NextZy(e);
    }
    // Sorted first, then each placed after the last: no search down the tree per entry.
    std::vector<int> sorted(KsQueue.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    std::sort(sorted.begin(), sorted.end(), d->order.key_comp());
    for (int i : sorted)
        d->order.insert(d->order.end(), i);
    // SelectNeededFront -1 means no selection pause is pending.
    DxCjFrontIndex = 0;
    ZyytStartIndex = 0;
    SelectNeededFront = -1;
    AdjustLen = 0;
    d->prepared = true;
    return true;
}

bool TZYYTDM::Impl::BuildKsQueue(QString* error)
{
    TrackLists& l = q.m_lists;
    TMainDM& main = q.m_main;
    q.KsQueue.clear();
    // Once per run: each unit's examinees and every examinee's row (the tables below and the
    // write-back reach the row by it).
    try {
        // The rows are read again only when the examinee table's size or generation has changed
        // since the last unit.
        if (trackRows.size() != l.KsTable.size() || trackRowsGeneration != l.Generation) {
            unitExaminees.assign(l.CurrentTDDWTable.size(), {});
            for (int id : l.KshLookupList) {
                const int unit = l.KsTable[size_t(id)].Tddw;
                if (unit >= 0 && size_t(unit) < unitExaminees.size())
                    unitExaminees[size_t(unit)].push_back(id);
            }
            readTrackRows(main.UnivConn());
            trackRowsGeneration = l.Generation;
        }
    } catch (const std::exception& e) {
        // The cache is dropped, so the next unit tries the read again.
        trackRows.clear();
        *error = QStringLiteral("读取待投档考生出错:\r\n") + errorText(e);
        return false;
    }
    // An invalid unit gives an empty queue and still counts as success.
    if (q.TddwId < 0 || size_t(q.TddwId) >= unitExaminees.size())
        return true;
    int undefinedRank = 0;
    for (int id : unitExaminees[size_t(q.TddwId)]) {
        TKSItem& ks = l.KsTable[size_t(id)];
        // Only undetermined examinees of this unit without the SdBz flag are queued.
        if (ks.KsZt != kUndetermined || ks.Tddw != q.TddwId || ks.SdBz)
            continue;
        if (rankMode && ks.ZyytRankPermScore < 0)
            ++undefinedRank;
        TYtKsInfo& e = q.KsQueue.emplace_back();
        e.YTKSIndex = int(q.KsQueue.size()) - 1;
        e.KsItem = &ks;
        // The previous major is kept so the result can show the change.
        e.OldZyId = ks.LqZyId;
    }
    q.YTKsNum = int(q.KsQueue.size());
    if (undefinedRank > 0) {
        // The examinees rank as if the combination scored 0; the user is told.
        messages << kBaselineUndefined + QStringLiteral("\r\n(%1 个考生)").arg(undefinedRank);
    }
    // An examinee without a row is left out. Only the adjustment preference reads the accepted
    // categories; when the lists do not hold them, the condition tables read them from the row.
    const int fc = l.LQGridQuery.fieldIndex(QStringLiteral("ZYTJFC"));
    rowids.assign(q.KsQueue.size(), -1);
    for (size_t i = 0; i < q.KsQueue.size(); ++i) {
        const TKSItem& ks = *q.KsQueue[i].KsItem;
        // trackRows is indexed by KsId, the examinee's position in KsTable.
        rowids[i] = trackRows[size_t(ks.KsId)];
        if (fc >= 0 && ks.ZhiYuanXh <= 0)
            q.KsQueue[i].ZYTJFC = l.LQGridQuery.text(fc, ks.KsId);
    }
    // Entries without a row are removed. YTKSIndex is renumbered so it stays equal to the queue
    // position the tables index, and rowids stays parallel to the queue.
    if (std::find(rowids.begin(), rowids.end(), -1) != rowids.end()) {
        std::vector<TYtKsInfo> kept;
        std::vector<qint64> keptRows;
        for (size_t i = 0; i < q.KsQueue.size(); ++i) {
            if (rowids[i] < 0)
                continue;
            kept.push_back(q.KsQueue[i]);
            kept.back().YTKSIndex = int(kept.size()) - 1;
            keptRows.push_back(rowids[i]);
        }
        q.KsQueue.swap(kept);
        rowids.swap(keptRows);
        q.YTKsNum = int(q.KsQueue.size());
    }
    return true;
}

namespace {

// Orders examinee numbers as the table's key does (letter case ignored for A-Z only).
int compareNumbers(QStringView a, QStringView b)
{
    // Example: "a12" equals "A12", and "A1" orders before "A12" because it is a prefix. Only ASCII
    // A-Z is folded.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y + 32);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

void TZYYTDM::Impl::readTrackRows(Database& db)
{
    const std::vector<TKSItem>& ks = q.m_lists.KsTable;
    trackRows.assign(ks.size(), -1);
    // The lists hold the track's examinees in the order of the table's key, so one walk of the
    // key's index (every track's numbers, no row read) meets them in their order; a number the
    // lists do not hold belongs to another track.
    Statement st(db, QStringLiteral("SELECT rowid, KSH FROM T_TDD ORDER BY KSH"));
    size_t n = 0;
    // Merges the sorted table keys with the list, which is in the same order. On a match the row
    // is recorded and n advances. A table number below the list's belongs to another track, so the
    // next row is read. A number above it means the list entry has no row yet, so n advances.
    // Example: list A2, A5 and table A1, A2, A3, A5 match A2 and A5 and skip A1 and A3.
    while (n < ks.size() && st.step()) {
        const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(st.handle(), 1));
        // The byte count divided by 2 gives the UTF-16 length. A NULL KSH gives an empty view.
        const QStringView ksh(text, text ? sqlite3_column_bytes16(st.handle(), 1) / 2 : 0);
        for (; n < ks.size(); ++n) {
            const int c = compareNumbers(ksh, ks[n].Ksh);
            if (c == 0)
                trackRows[n++] = st.toInt64(0);
            if (c <= 0)
                break;
            // c > 0: the examinee has no row (or the orders disagree: looked up below).
        }
    }
    // Examinees the walk did not meet, one by one.
    Statement one(db, QStringLiteral("SELECT rowid FROM T_TDD WHERE KSH = ?1"));
    // Entries still unmatched are looked up directly. Those not found keep -1 and are dropped from
    // the queue later.
    for (size_t i = 0; i < ks.size(); ++i) {
        if (trackRows[i] >= 0)
            continue;
        one.reset();
        one.bindText(1, ks[i].Ksh);
        if (one.step())
            trackRows[i] = one.toInt64(0);
    }
}

void TZYYTDM::NextZy(TYtKsInfo& e) const
{
    const TKSItem& ks = *e.KsItem;
    const TTDDWCSMB* mb = TDDWCSMB;
    // Gives the equivalent baseline for a preference position through the template, or the plain
    // baseline when there is no template.
    auto dxcj = [&](int position) { return mb ? mb->CalcDxCj(ks.ZhiYuanXh, position, ks.ZyytJzCj) : ks.ZyytJzCj; };
    const int listLen = int(ZySortIndexArray.size());
    // Return sorts after every listed major (sort index listLen) and has an extra comparison of 0.
    auto returnCase = [&]() {
        e.DpZySortIndex = listLen;
        e.TempZyId = TDId;
        e.TempFJBJTJ = 0;
    };
    auto setFj = [&]() {
        const int z = e.TempZyId;
        const int f = z >= 0 && size_t(z) < d->fjIndex.size() ? d->fjIndex[size_t(z)] : -2;
        // -2 gives kMissingScore, -1 gives 0, and otherwise the examinee's score from the
        // comparison table is used.
        e.TempFJBJTJ = f == -2 ? kMissingScore : (f == -1 ? 0 : d->fjTable[size_t(f)][size_t(e.YTKSIndex)].Score);
    };
    // A failed physical exam or a missing baseline sends the examinee straight to return, at the
    // adjustment position with the position-7 baseline.
    if (!ks.TjjlHg || ks.ZyytJzCj <= kMissingScore) {
        d->passOver(e, kBeforeFirstPreference, -1, ks.TjjlHg ? kWhyNoBaseline : kWhyExamFailed);
        e.TempZyXh = kAdjustmentPosition;
        e.TempZyytTddwDxCj = dxcj(7);
        returnCase();
        return;
    }
    for (;;) {
        if (e.TempZyXh < kLastPreference) {
            ++e.TempZyXh;
            e.TempZyId = ks.ZyId[size_t(e.TempZyXh)];
            int reason = -1;
            if (!CheckZy(e, e.TempZyId, &reason)) {
                // An empty slot (kRefusedNoMajor) is skipped silently. Other refusals are
                // recorded, and with notes on they append text such as "专业2已录满 ".
                if (reason != kRefusedNoMajor)
                    d->passOver(e, e.TempZyXh, e.TempZyId, reason);
                if (d->notes && reason != kRefusedNoMajor)
                    e.BZ += QStringLiteral("专业") + QString::number(e.TempZyXh) + ZyRefusalText(reason)
                        + QLatin1Char(' ');
                continue;
            }
            e.TempZyytTddwDxCj = dxcj(e.TempZyXh);
            setFj();
            return;
        }
        if (e.TempZyXh == kLastPreference) {
            e.TempZyXh = kAdjustmentPosition;
            e.TempZyytTddwDxCj = dxcj(7);
            if (!ks.Zydpyxm) {
                d->passOver(e, kAdjustmentPosition, -1, kWhyNoAdjustment);
                returnCase();
                return;
            }
            // A willing examinee enters adjustment with no major yet (-1). The sort index -1 makes
            // the next call scan the priority list from 0. AllocateZy gives such an entry no
            // places, so PushDown calls NextZy again.
            e.DpZySortIndex = -1;
            e.TempZyId = -1;
            e.TempFJBJTJ = 0;
            return;
        }
        // Adjustment: the next acceptable major of the unit's priority list.
        for (int p = std::max(e.DpZySortIndex + 1, 0); p < listLen; ++p) {
            const int z = ZySortIndexArray[size_t(p)];
            if (!CheckZy(e, z, nullptr))
                continue;
            if (ks.ZhiYuanXh <= 0) {
                // Only into the categories the examinee accepts; a category outside the text
                // (or not a number) is not accepted.
                const int cat = m_lists.JhTable[size_t(z)]->ZyLbDm;
                // Category k reads character k-1 of the accepted-categories text.
                if (cat < 1 || cat > e.ZYTJFC.size() || e.ZYTJFC.at(cat - 1) != QLatin1Char(code(Flag::On)))
                    continue;
            }
            // With AutoZyTj the major itself is taken. Otherwise the entry goes to BlankId with
            // sort index listLen+1, after return, for manual adjustment.
            if (TDDWCSMB && TDDWCSMB->AutoZyTj) {
                e.DpZySortIndex = p;
                e.TempZyId = z;
                setFj();
            } else {
                e.DpZySortIndex = listLen + 1;
                e.TempZyId = BlankId;
                e.TempFJBJTJ = 0;
            }
            return;
        }
        d->passOver(e, kAdjustmentPosition, -1, kWhyNoAdjustmentMajor);
        returnCase();
        return;
    }
}

// A negative result puts a before b. `level` reports how deep the tie went: 3 ranking, 2 major or
// adjustment position, 1 extra comparison, 0 examinee number. Without a template, rule 2 applies
// throughout.
int TZYYTDM::CompareYtKs(const TYtKsInfo& a, const TYtKsInfo& b, int* level) const
{
    auto out = [&](int s, int l) {
        if (level)
            *level = l;
        return s;
    };
    const TTDDWCSMB* mb = TDDWCSMB;
    const int zhiYuanRule = mb ? mb->ZhiYuanJbZt() : 2;
    const int zyRule = mb ? mb->ZyJbZt() : 2;
    const bool lowPrio = mb && mb->ZyTjLowPrio;
    const Impl::RankKeys ka = d->keysOf(a), kb = d->keysOf(b);
    // Rule 1 ranks by preference number ascending. 0 or below becomes INT_MAX, so the adjustment
    // preference comes last.
    if (zhiYuanRule == 1) {
        // 0 (the adjustment preference) after every positive number.
        const unsigned xa = unsigned(ka.ZhiYuanXh <= 0 ? INT_MAX : ka.ZhiYuanXh);
        const unsigned xb = unsigned(kb.ZhiYuanXh <= 0 ? INT_MAX : kb.ZhiYuanXh);
        if (xa != xb)
            return out(xa < xb ? -1 : 1, 3);
    }
    // With rule 1, or with ZyTjLowPrio when either entry is adjusting, the current position counts
    // before the score. For example, preference 2 precedes adjustment whatever the baselines.
    if (zyRule == 1 || (lowPrio && (a.TempZyXh > kLastPreference || b.TempZyXh > kLastPreference))) {
        if (a.TempZyXh != b.TempZyXh)
            return out(a.TempZyXh < b.TempZyXh ? -1 : 1, 3);
    }
    // Order 1 compares the baseline, then the rank score; order 3 the reverse; any other order
    // only the baseline. Higher values come first.
    const int r = d->rankMode && mb ? mb->RankScoreOrder() : 2;
    const int dx = sign(b.TempZyytTddwDxCj - a.TempZyytTddwDxCj); // descending
    const int rk = ka.RankPermScore == kb.RankPermScore ? 0 : (kb.RankPermScore > ka.RankPermScore ? 1 : -1);
    if (r == 1) {
        if (dx)
            return out(dx, 3);
        if (rk)
            return out(rk, 3);
    } else if (r == 3) {
        if (rk)
            return out(rk, 3);
        if (dx)
            return out(dx, 3);
    } else if (dx) {
        return out(dx, 3);
    }
    // Adjusting entries compare their position here when it was not compared earlier, then their
    // place in the priority list. Other entries differ at level 2 only when their majors differ.
    if (a.TempZyXh > kLastPreference || b.TempZyXh > kLastPreference) {
        if (zyRule != 1 && !lowPrio && a.TempZyXh != b.TempZyXh)
            return out(a.TempZyXh < b.TempZyXh ? -1 : 1, 3);
        if (a.DpZySortIndex != b.DpZySortIndex)
            return out(a.DpZySortIndex < b.DpZySortIndex ? -1 : 1, 2);
    } else if (a.TempZyId != b.TempZyId) {
        return out(a.TempZyId < b.TempZyId ? -1 : 1, 2);
    }
    if (const int f = sign(b.TempFJBJTJ - a.TempFJBJTJ))
        return out(f, 1);
    if (ka.KshOrder != kb.KshOrder)
        return out(ka.KshOrder < kb.KshOrder ? -1 : 1, 0);
    return out(0, 0);
}

// Moves `count` entries from `pos` on to their next choice and to their new places. Returns the
// position of the entry that followed the last one moved; `moved` is set when an entry stayed
// in place or moved up.
TZYYTDM::Impl::It TZYYTDM::Impl::PushDown(int count, It pos, bool& moved)
{
    if (pos == order.end())
        return pos;
    // z is the major of the first entry, which is the one found short of places.
    const int z = q.KsQueue[size_t(*pos)].TempZyId;
    for (int k = 0; k < count && pos != order.end(); ++k) {
        const int qi = *pos;
        const It next = std::next(pos);
        order.erase(pos);
        TYtKsInfo& p = q.KsQueue[size_t(qi)];
        // A major that is full; an adjustment still looking for one (no major yet) is not.
        if (p.TempZyId >= 0 && p.TempZyId < q.TDId)
            passOver(p, p.TempZyXh, p.TempZyId, kRefusedFull);
        // Only an entry that was on a preference gets the note.
        if (notes && p.TempZyXh <= kLastPreference)
            p.BZ += QStringLiteral("专业") + QString::number(p.TempZyXh) + QStringLiteral("已录满") + QLatin1Char(' ');
        // NextZy is called until the choice moves off z or reaches return. An adjustment could
        // otherwise land on z again, which still shows places left; 64 calls at most.
        for (int guard = 0; guard < 64; ++guard) {
            q.NextZy(p);
            if (p.TempZyId != z || p.TempZyId == q.TDId)
                break;
        }
        order.insert(qi);
        // Erasing from a std::set leaves `next` valid. An entry that lands after `next` is still
        // ahead of the walk, which continues from `next`. One that lands before it sets `moved`,
        // and the pass restarts.
        if (next == order.end() || order.key_comp()(qi, *next))
            moved = true;
        pos = next;
    }
    return pos;
}

void TZYYTDM::Impl::AssignKs(int qi)
{
    TYtKsInfo& e = q.KsQueue[size_t(qi)];
    const TKSItem& ks = *e.KsItem;
    ZyytResultRec r;
    r.Q = qi;
    r.ZyId = e.TempZyId;
    r.FJBJTJ = e.TempFJBJTJ;
    // Adjustment is stored as preference 0.
    r.ZyXh = e.TempZyXh < kAdjustmentPosition ? e.TempZyXh : 0;
    if (e.TempZyId < q.TDId) {
        r.KsZt = kPreAdmitted;
        r.DxCj = e.TempZyytTddwDxCj;
        r.TDYYDM = kTwoBlanks;
        // Lowering yts and YTSCount is what makes CheckZy refuse the major once its count reaches
        // 0.
        --yts[size_t(e.TempZyId)];
        --q.YTSCount;
        const int f = fjIndex[size_t(e.TempZyId)];
        if (rankMode && f >= 0) {
            const TFJTJBDSRec& rec = fjRecs[size_t(f)];
            const QString rank = fjTable[size_t(f)][size_t(e.YTKSIndex)].Rank;
            if (rec.FJBJZT == 5) {
                r.FjCode = rec.FJBJBDS;
                r.FjRank = rank;
            } else {
                r.FjCode = rank;
            }
        }
    } else {
        r.KsZt = kReturnUnsent;
        // A returned examinee gets the position-1 baseline.
        r.DxCj = q.TDDWCSMB ? q.TDDWCSMB->CalcDxCj(ks.ZhiYuanXh, 1, ks.ZyytJzCj) : ks.ZyytJzCj;
        r.BZ = e.BZ;
        // The reason depends on the case: a failed exam, no places left in the unit, willing to
        // adjust but no major found, or unwilling to adjust. An empty option becomes kTwoBlanks.
        if (!ks.TjjlHg) {
            r.TDYYDM = q.Options.TJJLTDYY;
        } else if (q.YTSCount <= 0) {
            r.TDYYDM = q.Options.CJTDYY;
        } else if (ks.Zydpyxm) {
            r.TDYYDM = q.Options.QTTDYY;
            if (notes)
                r.BZ += QStringLiteral("无合适调剂专业");
        } else {
            r.TDYYDM = q.Options.ZYTJTDYY;
        }
        if (r.TDYYDM.isEmpty())
            r.TDYYDM = kTwoBlanks;
    }
    e.TDYYDM = r.TDYYDM;
    if (r.KsZt == kPreAdmitted)
        e.BZ.clear();
    pass.push_back(std::move(r));
    // DxCjFrontIndex counts committed entries across passes. SelectNeededFront and ZyytStartIndex
    // are measured from it.
    ++q.DxCjFrontIndex;
}

void TZYYTDM::Impl::AllocateZy()
{
    q.ZyytStartIndex = q.DxCjFrontIndex;
    if (order.empty())
        return;
    pass.reserve(pass.size() + order.size());
    // Each pass walks from the front. The group loop handles the entries sharing one major. A
    // block grows while levelAt returns 0, read on CompareYtKs's scale. Example: 1 place left, and
    // B and C tie at 85 on the same major: the block B, C reaches count 2 > 1, so select is B,
    // needed 1 and tied 2.
    for (;;) {
        It i = order.begin();
        bool moved = false;
        q.SelectNeededFront = -1;
        It select = order.end();
        long long needed = 0, tied = 0;
        int level = 4;
        for (;;) {
            const It g = i;
            if (g == order.end()) {
                level = 4;
                break;
            }
            const int z = q.KsQueue[size_t(*g)].TempZyId;
            // An entry still searching for a major (-1) has no places. Return and blank have no
            // limit.
            const long long cap = z < 0 ? 0 : (z >= q.TDId ? LLONG_MAX : yts[size_t(z)]);
            long long count = 0; // entries from g to i
            level = 0;
            if (count < cap) {
                for (;;) {
                    const It s = i;
                    const long long sCount = count;
                    do {
                        ++i;
                        ++count;
                        level = levelAt(s, i);
                    } while (level == 0);
                    if (count > cap) {
                        select = s;
                        q.SelectNeededFront = int(q.DxCjFrontIndex + std::distance(order.begin(), s));
                        needed = cap - sCount;
                        tied = count - sCount;
                    }
                    // A level of 1 means the next entry has the same major but a lower extra
                    // comparison, so it is taken while places remain.
                    if (level == 1 && count < cap)
                        continue;
                    break;
                }
            }
            // The entries after the places run out, which have the same major (or all of them when
            // there were no places), are pushed to their next choice. The walk then goes on while
            // the next entry shares the front's ranking.
            if (i != order.end() && (i == g || levelAt(g, i) < 2)) {
                int run = 0;
                for (It j = i; j != order.end() && (j == i || levelAt(g, j) < 2); ++j)
                    ++run;
                i = PushDown(run, i, moved);
                level = levelAt(order.begin(), i);
            }
            if (level <= 2)
                continue;
            break;
        }
        // A pushed entry now precedes the walk, so the tier is recounted from the front.
        if (moved)
            continue;
        if (select != order.end()) {
            pauseQ.clear();
            It t = select;
            for (long long k = 0; k < tied && t != order.end(); ++k, ++t)
                pauseQ.push_back(*t);
            const TYtKsInfo& first = q.KsQueue[size_t(pauseQ.front())];
            const TJHItem& jh = *q.m_lists.JhTable[size_t(first.TempZyId)];
            const QString unitCode = q.m_lists.CurrentTDDWTable[size_t(jh.TDDW)].TDDWDM;
            showPause(ZyytPauseKind::SelectKs,
                QStringLiteral(
                    "现在有 %1 个等效基准成绩相同而且%2专业均为 %3-%4 %5 专业的考生，但是当前此专业的空缺只有 "
                    "%6 个，请自行选择。")
                    .arg(pauseQ.size())
                    .arg(first.TempZyXh > kLastPreference ? QStringLiteral("最佳调剂") : QStringLiteral("当前处理"),
                        unitCode, jh.ZYDH, jh.Zymc)
                    .arg(needed),
                int(needed));
            // The pause holds the tied entries in pauseQ; the queue is left as it is.
            return;
        }
        // Commit the tier.
        while (order.begin() != i) {
            const int qi = *order.begin();
            const int z = q.KsQueue[size_t(qi)].TempZyId;
            // Commits the tier up to i. A blank entry (past TDId) or an entry with no major stops
            // the commit.
            if (z < 0 || z > q.TDId)
                break;
            order.erase(order.begin());
            AssignKs(qi);
        }
        // Whatever the commit left before i goes to the user for manual adjustment.
        if (order.begin() != i) {
            pauseQ.clear();
            for (It t = order.begin(); t != i; ++t)
                pauseQ.push_back(*t);
            q.AdjustLen = int(pauseQ.size());
            showPause(ZyytPauseKind::AdjustKs,
                QStringLiteral("在专业投档过程中发现 %1 个考生需要由您来手工进行专业调剂。您可以选中一个或几个考生，"
                               "单击“调剂所选考生”对其进行调剂。")
                    .arg(q.AdjustLen),
                -2);
            return;
        }
        // Level 4 means the walk reached the end of the queue, so everything has been committed.
        if (level == 4)
            return;
    }
}

} // namespace zelmar
