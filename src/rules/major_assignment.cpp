/*
 * Drives the automatic assignment as a loop that can stop and resume across units. Execute resets
 * the queue, copies the unit choice and options, and enters ContinueZyyt. ContinueZyyt prepares
 * each chosen unit, allocates, saves the pass, and stops at a pause, a stop request or a write
 * failure. Resume checks that the run still waits, that the track is the same and may change,
 * applies the decision, drops stale queue entries and re-enters the loop at TddwId. TddwId, the
 * pause, m_waitingForChange and the Impl's queue carry the run between calls.
 */
#include "common/change_context.h"
#include "rules/major_assignment_internal.h"

#include <QElapsedTimer>

namespace zelmar {

using namespace assignment_internal;

// ---------------------------------------------------------------------------------------------
// Pauses

bool ZyytPause::CanConfirm(const std::vector<bool>& checked) const
{
    // No pause, or one flag per entry missing, never confirms.
    if (Kind == ZyytPauseKind::None || checked.size() != Entries.size())
        return false;
    const auto n = std::count(checked.begin(), checked.end(), true);
    // A fixed count must match exactly: with CheckCount 2, three checked is refused.
    if (CheckCount >= 0)
        return n == CheckCount;
    // -2 needs at least one checked.
    if (CheckCount == -2)
        return n >= 1;
    // Any other negative count accepts every selection.
    return true;
}

std::vector<bool> ZyytPause::CheckedFromKsh(const QStringList& kshs, QStringList* unknown) const
{
    std::vector<bool> out(Entries.size(), false);
    for (const QString& k : kshs) {
        bool found = false;
        // There is no break, so every entry with that number is checked. A number listed twice
        // changes nothing.
        for (size_t i = 0; i < Entries.size(); ++i) {
            if (Entries[i].Ksh.compare(k, Qt::CaseInsensitive) == 0) {
                out[i] = true;
                found = true;
            }
        }
        if (!found && unknown)
            *unknown << k;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The run

TZYYTDM::TZYYTDM(TMainDM& main, TrackLists& lists, TMBDataModule* templates)
    : d(std::make_unique<Impl>(*this))
    , m_main(main)
    , m_lists(lists)
    , m_templates(templates)
{
}

TZYYTDM::~TZYYTDM() = default;

std::vector<ZyytUnitRow> TZYYTDM::UnitRows(bool forClearing) const
{
    std::vector<ZyytUnitRow> rows;
    // Counts per unit the examinees in the blank item's list, i.e. those still undetermined.
    std::vector<int> undetermined(m_lists.CurrentTDDWTable.size(), 0);
    const int blank = m_lists.JhRecCount + 1;
    // Guards against a table without the blank item.
    if (blank < int(m_lists.JhTable.size())) {
        for (const TKSItem* ks : m_lists.JhTable[size_t(blank)]->KsList) {
            if (ks->Tddw >= 0 && ks->Tddw < int(undetermined.size()))
                ++undetermined[size_t(ks->Tddw)];
        }
    }
    for (size_t i = 0; i < m_lists.CurrentTDDWTable.size(); ++i) {
        const TCurrentTDDWItem& u = m_lists.CurrentTDDWTable[i];
        ZyytUnitRow r;
        r.Tddw = int(i);
        r.UnitText = QLatin1Char('(') + u.TDDWDM + QLatin1Char(')') + u.TDDWMC;
        r.HasTemplate = u.MB != nullptr;
        if (u.MB)
            r.TemplateText = QLatin1Char('(') + u.MB->MBH + QLatin1Char(')') + u.MB->MBMC;
        r.Undetermined = undetermined[i];
        // For a run, a unit is pre-checked only if it has a template and someone undetermined. For
        // clearing, nothing is pre-checked.
        r.Checked = !forClearing && r.HasTemplate && r.Undetermined > 0;
        rows.push_back(r);
    }
    return rows;
}

std::vector<int> TZYYTDM::QueueOrder() const
{
    // Copies the entries in the order the container holds them.
    return std::vector<int>(d->order.begin(), d->order.end());
}

void TZYYTDM::ClearKsQueue()
{
    // Leaves TddwId and StopZyyt as they are; Cancel resets those too.
    d->clear();
    m_pause = ZyytPause();
    m_waitingForChange = false;
}

void TZYYTDM::Cancel()
{
    ClearKsQueue();
    // TddwId -1 means no unit is in progress, so the next loop starts from unit 0.
    TddwId = -1;
    StopZyyt = true;
}

ZyytRunResult TZYYTDM::Execute(const std::vector<bool>& units)
{
    ClearKsQueue();
    ZyytRunResult result;
    if (!trackChangeable(m_main, m_lists)) {
        result.Status = ZyytStatus::Stopped;
        result.Messages << admin_texts::kNotEditableText;
        m_main.ShowMessage(zyyt_texts::kRunCaption, admin_texts::kNotEditableText, MessageIcon::Warning);
        return result;
    }
    // Units past the given flags stay unchosen, and extra flags are ignored.
    TddwSelArray.assign(m_lists.CurrentTDDWTable.size(), false);
    for (size_t i = 0; i < TddwSelArray.size() && i < units.size(); ++i)
        TddwSelArray[i] = units[i];
    // The admin module's options replace the local ones for this run.
    if (m_admin)
        Options = m_admin->Options;
    // Makes ContinueZyyt start at unit 0 and prepare it.
    TddwId = -1;
    d->remember();
    // Generation -1 forces the track rows to be read anew.
    d->trackRows.clear();
    d->trackRowsGeneration = -1;
    d->tddColumns.reset();
    return d->ContinueZyyt();
}

ZyytRunResult TZYYTDM::Resume(const ZyytDecision& decision)
{
    ZyytRunResult result;
    auto refuse = [&](const QString& text, ZyytStatus status) {
        result.Status = status;
        result.Messages << text;
        m_main.ShowMessage(zyyt_texts::kRunCaption, text, MessageIcon::Warning);
        return result;
    };
    // A resume with nothing waiting is refused without changing state.
    if (!IsWaiting())
        return refuse(QStringLiteral("没有等待继续的专业投档。"), ZyytStatus::Stopped);
    if (decision.Action == ZyytDecisionAction::Cancel) {
        Cancel();
        result.Status = ZyytStatus::Stopped;
        return result;
    }
    // If the track was reloaded, its items no longer match the queue, so the run ends.
    if (!d->sameTrack()) {
        Cancel();
        return refuse(QStringLiteral("考生投档单已重新载入，本次专业投档已终止。"), ZyytStatus::Stopped);
    }
    // Nothing is cleared, so the same decision can be given again later.
    if (!trackChangeable(m_main, m_lists)) {
        // The run stays where it is: it may go on once the results are sent.
        return refuse(admin_texts::kNotEditableText,
            m_waitingForChange ? ZyytStatus::WaitingForChange : ZyytStatus::NeedsDecision);
    }
    // Once the manual change was answered, the decision's content is ignored and the run goes on.
    if (m_waitingForChange) {
        m_waitingForChange = false;
        d->dropStale();
        return d->ContinueZyyt();
    }
    if (m_pause.Kind == ZyytPauseKind::SelectKs) {
        // A wrong action or count leaves the pause as it is and repeats the request.
        if (decision.Action != ZyytDecisionAction::Confirm || !m_pause.CanConfirm(decision.Checked)) {
            result.Status = ZyytStatus::NeedsDecision;
            result.Messages << QStringLiteral("请选定 %1 个考生。").arg(m_pause.CheckCount);
            return result;
        }
        // The unchecked ones move on to their next choice; the checked ones take the places.
        const std::vector<int> tied = d->pauseQ;
        // The tied entries are copied before the pause and pauseQ are reset.
        m_pause = ZyytPause();
        d->pauseQ.clear();
        bool moved = false;
        for (size_t i = 0; i < tied.size(); ++i) {
            if (decision.Checked[i])
                continue;
            const auto it = d->order.find(tied[i]);
            // Entries already gone from the order or already decided are not moved.
            if (it != d->order.end() && KsQueue[size_t(tied[i])].KsItem->KsZt == kUndetermined)
                d->PushDown(1, it, moved);
        }
        d->dropStale();
        return d->ContinueZyyt();
    }
    // Manual adjustment.
    if (decision.Action == ZyytDecisionAction::Confirm && decision.TargetZyId) {
        if (!m_admin)
            return refuse(QStringLiteral("无法手工调剂：没有录取操作模块。"), ZyytStatus::NeedsDecision);
        // The adjustment pause came from showPause with its own count, normally -2, i.e. at least
        // one.
        if (decision.Checked.size() != m_pause.Entries.size() || !m_pause.CanConfirm(decision.Checked)) {
            result.Status = ZyytStatus::NeedsDecision;
            result.Messages << QStringLiteral("请至少选定一个考生。");
            return result;
        }
        std::vector<TKSItem*> chosen;
        for (size_t i = 0; i < m_pause.Entries.size(); ++i) {
            if (decision.Checked[i])
                chosen.push_back(m_pause.Entries[i].Ks);
        }
        m_pause = ZyytPause();
        // The journal names the run's manual adjustment after the run.
        const ChangeSource source(m_main.UnivConn(), zyyt_texts::kRunCaption);
        // The chosen examinees move through the admin module's checked change of major, not
        // through this run's queue.
        const AdminResult r
            = m_admin->ChangeZY(chosen, *decision.TargetZyId, decision.TDYYDM, decision.TDYYBZ, m_admin->InternalCZR);
        // Pending means the change waits for an answer elsewhere. The next Resume then takes the
        // branch above and continues.
        if (r == AdminResult::Pending) {
            m_waitingForChange = true;
            result.Status = ZyytStatus::WaitingForChange;
            return result;
        }
    }
    // Reached with Continue, or with Confirm but no target. The pause is dropped and the queue
    // rechecked, so examinees changed elsewhere leave it.
    m_pause = ZyytPause();
    d->dropStale();
    return d->ContinueZyyt();
}

// Drops from the queue the examinees changed, locked or moved since they were queued (a manual
// change while the run waited); a real major of this unit they now hold uses one of its places.
void TZYYTDM::Impl::dropStale()
{
    // Collected first, then erased, so the order is not changed while it is walked.
    std::vector<int> drop;
    for (int qi : order) {
        const TKSItem* ks = q.KsQueue[size_t(qi)].KsItem;
        if (ks->KsZt != kUndetermined || ks->SdBz || ks->Tddw != q.TddwId)
            drop.push_back(qi);
    }
    for (int qi : drop) {
        order.erase(qi);
        const TKSItem* ks = q.KsQueue[size_t(qi)].KsItem;
        const int z = ks->LqZyId;
        // z below JhRecCount excludes the return and blank items. Only a real major of the current
        // unit with places left gives one back from yts and YTSCount.
        if (ks->KsZt != kUndetermined && z >= 0 && z < q.m_lists.JhRecCount
            && q.m_lists.JhTable[size_t(z)]->TDDW == q.TddwId && yts[size_t(z)] > 0) {
            --yts[size_t(z)];
            --q.YTSCount;
            q.m_lists.JhTable[size_t(z)]->YTs = int(yts[size_t(z)]);
        }
        // Each dropped entry advances DxCjFrontIndex as if it had been handled.
        ++q.DxCjFrontIndex; // no longer waits: counts as done
    }
    pauseQ.clear();
}

ZyytRunResult TZYYTDM::Impl::ContinueZyyt()
{
    // Per-call counters restart, so the result describes only this call.
    q.StopZyyt = false;
    q.m_pause = ZyytPause();
    messages.clear();
    assigned = 0;
    timings = ZyytTimings();
    ZyytStatus status = ZyytStatus::Done;
    const int units = int(q.TddwSelArray.size());
    // Starts at the unit in progress. For that unit i equals TddwId, so it is not prepared again.
    for (int i = std::max(q.TddwId, 0); i < units; ++i) {
        if (!q.TddwSelArray[size_t(i)])
            continue;
        bool ready = true;
        if (i != q.TddwId) {
            q.TddwId = i;
            // A unit that cannot be prepared is skipped and the loop goes on.
            ready = PrepareTddw(i);
        }
        if (ready) {
            QElapsedTimer clock;
            clock.start();
            const qint64 cpu = threadCpuNs();
            AllocateZy();
            timings.AllocateNs += clock.nsecsElapsed();
            timings.AllocateCpuNs += threadCpuNs() - cpu;
            // A failed save ends the whole run and forgets the unit in progress.
            if (!SaveZyytResult()) {
                status = ZyytStatus::Failed;
                q.ClearKsQueue();
                q.TddwId = -1;
                break;
            }
            processFlags().DataChanged = true;
        }
        // StopZyyt is set by showPause or by a stop during allocation.
        if (q.StopZyyt)
            break;
    }
    refreshViews();
    ZyytRunResult result;
    result.Messages = messages;
    result.Assigned = assigned;
    result.Timings = timings;
    // Failure takes precedence over a pause, and a pause over a stop; otherwise the default Done
    // stays. WaitingForChange is never set here.
    if (status == ZyytStatus::Failed)
        result.Status = status;
    else if (q.m_pause.Kind != ZyytPauseKind::None)
        result.Status = ZyytStatus::NeedsDecision;
    else if (q.StopZyyt)
        result.Status = ZyytStatus::Stopped;
    // Only a waiting run keeps its queue and unit.
    if (result.Status != ZyytStatus::NeedsDecision && result.Status != ZyytStatus::WaitingForChange) {
        clear();
        q.TddwId = -1;
    }
    return result;
}

void TZYYTDM::Impl::refreshViews()
{
    TrackLists& l = q.m_lists;
    if (!l.IsOpen())
        return;
    // Runs up to JhRecCount + 1 so the return and blank items are refreshed too, bounded by the
    // table size.
    for (int id = 0; id <= l.JhRecCount + 1 && id < int(l.JhTable.size()); ++id)
        l.UpdateJhItem(id);
    l.UpdateYLS();
    l.SetSelectedKsList(true);
    l.SetCurrentKsList(false);
    l.SetSelectedListItem();
    l.RefreshKS();
}

void TZYYTDM::Impl::showPause(ZyytPauseKind kind, const QString& message, int checkCount)
{
    ZyytPause& p = q.m_pause;
    p = ZyytPause();
    p.Kind = kind;
    p.Message = message;
    p.CheckCount = checkCount;
    if (kind == ZyytPauseKind::SelectKs) {
        p.Caption = zyyt_texts::kSelectCaption;
        p.ConfirmButton = zyyt_texts::kSelectButton;
    } else {
        p.Caption = zyyt_texts::kAdjustCaption;
        p.ConfirmButton = zyyt_texts::kAdjustButton;
    }
    for (int qi : pauseQ) {
        const TYtKsInfo& e = q.KsQueue[size_t(qi)];
        ZyytPauseEntry x;
        x.Ks = e.KsItem;
        x.Ksh = e.KsItem->Ksh;
        x.Xm = e.KsItem->Xm;
        x.ZyytJzCj = e.KsItem->ZyytJzCj;
        x.TempZyXh = e.TempZyXh;
        x.TempZyytTddwDxCj = e.TempZyytTddwDxCj;
        x.JzCjText = scoreText(x.ZyytJzCj);
        // Positions past the last preference slot show the adjustment text instead of a number.
        x.ZyXhText = e.TempZyXh > kLastPreference ? zyyt_texts::kAdjustPosition : QString::number(e.TempZyXh);
        x.DxCjText = scoreText(x.TempZyytTddwDxCj);
        p.Entries.push_back(x);
    }
    // Stopping makes ContinueZyyt leave its loop and report NeedsDecision.
    q.StopZyyt = true;
}

} // namespace zelmar
