/*
 * Builds each administrator action's caption, shortcut and hint from a static text table, then
 * recomputes every action's enabled and visible flags from a set of conditions and runs the
 * handler of an action that is enabled. The constructor fills the per-action states once. Update
 * derives the flags, Execute consults the flags the last Update left, and Connect binds five of
 * the examinee actions to the data module. Handlers set through SetHandler are what Execute calls.
 */
#include "rules/action_enabling.h"

#include "common/states.h"
#include "rules/manual_admission.h"

namespace zelmar {

namespace {

// One row of the text table. An empty shortcut means the action has no key.
struct ActionText {
    AdminAction action;
    const char* caption;
    const char* sentence;
    const char* shortcut;
};

// Captions and the sentences of the hints ("caption without accelerator|sentence").
const ActionText kTexts[] = {
    { AdminAction::DownLoadTDD, "接收考生投档单(&D)", "接收当前批次的考生投档单。", "" },
    { AdminAction::NewJHK, "更新计划库(&C)", "从招办更新代码库与计划库。", "" },
    { AdminAction::UpLoadJG, "发送预录取结果(&U)", "向招办发送当前科类的预录取结果。", "" },
    { AdminAction::RepairTDD, "修复投档单...", "向招办申请修复考生投档单。", "" },
    { AdminAction::ModifyJH, "修改招生计划...", "向招办申请修改招生计划。", "" },
    { AdminAction::PJTD, "批件投档...", "向招办申请批件投档。", "" },
    { AdminAction::ViewMsg, "通信中心", "查看与招办往来的信件。", "" },
    { AdminAction::ImportJG, "导入预录取结果...", "从文件导入预录取结果。", "" },
    { AdminAction::ImportYXDRCJ, "输入特殊成绩...", "从文件导入考生的特殊成绩。", "" },
    { AdminAction::PrintNotice, "打印通知书...", "打印录取通知书。", "" },
    { AdminAction::PrintLQJZ, "打印录取进展...", "打印当前科类的录取进展。", "" },
    { AdminAction::EditTDDWMB, "编辑投档单位模板...", "编辑投档单位的参数模板。", "" },
    { AdminAction::EditZYCSMB, "编辑专业模板...", "编辑专业的参数模板。", "" },
    { AdminAction::ModifyTJSXBZ, "修改专业的体检受限类...", "修改各专业的体检受限类。", "" },
    { AdminAction::RankScoreEdit, "设置等级组合/排列对应的权重或分值(&R)...", "设置等级组合或排列对应的权重或分值。",
        "" },
    { AdminAction::DoZYYT, "自动分配专业(&Y)...", "为所选投档单位的考生自动分配专业。", "" },
    { AdminAction::ClearZY, "清除预录专业...", "清除考生的预录专业。", "" },
    { AdminAction::ModifyLQZY, "调整预录专业(&D)...", "调整所选择考生的预录专业。", "Ctrl+H" },
    { AdminAction::ModifyTDYY, "修改退档原因(&N)...", "修改所选择考生的退档原因。", "Ctrl+Del" },
    { AdminAction::ChangeLQFS, "修改录取方式...", "修改所选择考生的录取方式。", "" },
    { AdminAction::LockKSZT, "锁定考生状态", "锁定所选择考生的状态，使其不被修改。", "" },
    { AdminAction::UnlockKSZT, "解除对考生状态的锁定", "解除对所选择考生状态的锁定。", "" },
    { AdminAction::ZBYJVisible, "招办意见信息", "显示或隐藏招办意见信息。", "" },
    { AdminAction::ShowTDKS, "退档考生信息...", "查看退档考生信息。", "" },
    { AdminAction::Options, "选项(&O)...", "设置系统选项。", "" },
    { AdminAction::UserMan, "用户管理...", "管理组员用户。", "" },
    { AdminAction::ExportToUsers, "向组员发档...", "向组员发送考生投档单。", "" },
    { AdminAction::ProcessZYYHYJ, "审核组员的调剂意见...", "审核组员提交的调剂意见。", "" },
    { AdminAction::ReturnTDD, "强制回收组员的投档单...", "强制回收发给组员的投档单。", "" },
    { AdminAction::ZYYHYJVisible, "组员调剂意见信息", "显示或隐藏组员调剂意见信息。", "" },
    { AdminAction::SelectKsVisible, "考生相关操作提示信息", "显示或隐藏考生相关操作提示信息。", "" },
    { AdminAction::UploadContactInfo, "更新联系信息...", "向招办更新联系信息。", "" },
};

// Turns a menu caption into the hint's caption. For "接收考生投档单(&D)", at is the index of "(", and
// at+3 is ")", so the four characters "(&D)" go, giving "接收考生投档单".
QString withoutAccelerator(QString caption)
{
    const qsizetype at = caption.indexOf(QStringLiteral("(&"));
    // The bound check keeps caption[at + 3] inside the string when "(&" ends the caption. In that
    // case nothing is removed here.
    if (at >= 0 && at + 3 < caption.size() && caption[at + 3] == QLatin1Char(')'))
        caption.remove(at, 4);
    // Any ampersand left elsewhere goes too, so a bare accelerator letter stays as plain text.
    caption.remove(QLatin1Char('&'));
    // A trailing ellipsis is dropped, e.g. "修复投档单..." becomes "修复投档单".
    if (caption.endsWith(QStringLiteral("...")))
        caption.chop(3);
    return caption;
}

} // namespace

TAdminActionForm::TAdminActionForm()
{
    for (const ActionText& t : kTexts) {
        // States are indexed by the action's enumerator value. An action missing from kTexts keeps
        // whatever state it already had.
        AdminActionState& s = m_states[size_t(t.action)];
        s.Caption = QString::fromUtf8(t.caption);
        s.Shortcut = QString::fromLatin1(t.shortcut);
        // Hints have the form "caption|sentence", e.g. "修复投档单|向招办申请修复考生投档单。".
        s.Hint = withoutAccelerator(s.Caption) + QLatin1Char('|') + QString::fromUtf8(t.sentence);
    }
}

void TAdminActionForm::Update(const AdminConditions& given)
{
    // Works on a copy so the condition sources can adjust it without touching the caller's value.
    // Each source sees the changes of the ones before it.
    AdminConditions c = given;
    for (const auto& source : m_conditionSources)
        source(c);
    const bool F = c.F, U = c.U, N = c.N, I = c.I, D = c.D, G = c.G, B = c.B;
    // S holds while the track is neither not started nor finished. S1 holds only while it is being
    // read.
    const bool S
        = c.TrackState != stateNumber(TrackState::NotStarted) && c.TrackState != stateNumber(TrackState::Finished);
    const bool S1 = c.TrackState == stateNumber(TrackState::Reading);
    // Enabled is forced false when the action is hidden, so no hidden action reports itself
    // enabled. RankScoreEdit, UserMan and UploadContactInfo pass true, so visibility alone decides
    // them.
    auto set = [&](AdminAction a, bool enabled, bool visible = true) {
        m_states[size_t(a)].Enabled = enabled && visible;
        m_states[size_t(a)].Visible = visible;
    };
    set(AdminAction::DownLoadTDD, N && D && I);
    set(AdminAction::NewJHK, N && I);
    set(AdminAction::UpLoadJG, N && I && F && S1);
    set(AdminAction::RepairTDD, F && I && N);
    set(AdminAction::ModifyJH, D);
    set(AdminAction::PJTD, D);
    set(AdminAction::ViewMsg, D);
    set(AdminAction::ImportJG, D && B);
    set(AdminAction::ImportYXDRCJ, D && B);
    set(AdminAction::PrintNotice, F);
    set(AdminAction::PrintLQJZ, F);
    set(AdminAction::EditTDDWMB, D);
    set(AdminAction::EditZYCSMB, D);
    set(AdminAction::ModifyTJSXBZ, D);
    set(AdminAction::RankScoreEdit, true, c.R && D);
    set(AdminAction::DoZYYT, F && U && S);
    set(AdminAction::ClearZY, F && U && S1);
    set(AdminAction::ModifyLQZY, F && U && S && G);
    set(AdminAction::ModifyTDYY, F && U && S && G);
    set(AdminAction::ChangeLQFS, F && U && S && G);
    set(AdminAction::LockKSZT, F && G);
    set(AdminAction::UnlockKSZT, F && G);
    set(AdminAction::ZBYJVisible, F && c.OfficeOpinionEntries);
    set(AdminAction::ShowTDKS, F && U);
    set(AdminAction::Options, F);
    set(AdminAction::UserMan, true, c.L && D);
    set(AdminAction::ExportToUsers, B && F && S, c.L);
    set(AdminAction::ProcessZYYHYJ, F && U && S && !c.MemberOpinionsUnderReview, c.L);
    set(AdminAction::ReturnTDD, F && U && S, c.L);
    set(AdminAction::ZYYHYJVisible, F && c.MemberOpinionEntries, c.L);
    set(AdminAction::SelectKsVisible, c.ExamineeListEntries);
    set(AdminAction::UploadContactInfo, true);
}

bool TAdminActionForm::Execute(AdminAction a)
{
    const size_t i = size_t(a);
    // A disabled action, or one with no handler, does nothing and returns false.
    if (!m_states[i].Enabled || !m_handlers[i])
        return false;
    m_handlers[i]();
    return true;
}

// The handlers capture dm by reference, so dm must outlive any later Execute of these actions.
void TAdminActionForm::Connect(TAdminMainDM& dm)
{
    SetHandler(AdminAction::ModifyLQZY, [&dm] { dm.SelectNewZY(); });
    SetHandler(AdminAction::ModifyTDYY, [&dm] { dm.ChangeTDYY(); });
    SetHandler(AdminAction::ChangeLQFS, [&dm] { dm.ChangeLQFSAction(); });
    // Locking and unlocking share one data-module method, chosen by its flag.
    SetHandler(AdminAction::LockKSZT, [&dm] { dm.LockKSZT(true); });
    SetHandler(AdminAction::UnlockKSZT, [&dm] { dm.LockKSZT(false); });
}

} // namespace zelmar
