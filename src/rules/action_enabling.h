#pragma once

// TAdminActionForm: the actions of the leader workstation's menus, toolbar and grid pop-up
// menu, and when each is enabled and visible. The main window shows the actions; this class
// decides their state from the conditions of the moment and runs the admission actions.

#include <QString>

#include <array>
#include <functional>
#include <vector>

namespace zelmar {

class TAdminMainDM;

enum class AdminAction {
    DownLoadTDD,
    NewJHK,
    UpLoadJG,
    RepairTDD,
    ModifyJH,
    PJTD,
    ViewMsg,
    ImportJG,
    ImportYXDRCJ,
    PrintNotice,
    PrintLQJZ,
    EditTDDWMB,
    EditZYCSMB,
    ModifyTJSXBZ,
    RankScoreEdit,
    DoZYYT,
    ClearZY,
    ModifyLQZY,
    ModifyTDYY,
    ChangeLQFS,
    LockKSZT,
    UnlockKSZT,
    ZBYJVisible,
    ShowTDKS,
    Options,
    UserMan,
    ExportToUsers,
    ProcessZYYHYJ,
    ReturnTDD,
    ZYYHYJVisible,
    SelectKsVisible,
    UploadContactInfo,
    Count
};

// What the enabling depends on.
struct AdminConditions {
    bool F = false; // the examinee files of a track are open
    bool U = true; // the track's results are not being uploaded
    int TrackState = 0; // S: neither 0 nor 3; S1: 1
    bool N = false; // connected to the office server
    bool I = true; // no foreground network task runs
    bool D = false; // the start-up after login has completed
    bool L = false; // leader workstation
    bool R = false; // rank mode
    bool G = false; // rows are selected in the main grid
    bool B = true; // no long foreground task runs
    bool OfficeOpinionEntries = false; // the office opinion window has entries
    bool MemberOpinionEntries = false; // the members' opinion window has entries
    bool MemberOpinionsUnderReview = false;
    bool ExamineeListEntries = false; // the docked examinee list has entries
};

struct AdminActionState {
    QString Caption;
    QString Hint;
    QString Shortcut;
    bool Enabled = false;
    bool Visible = true;
};

class TAdminActionForm {
public:
    TAdminActionForm();

    // Recomputes every action's state.
    void Update(const AdminConditions& c);
    const AdminActionState& State(AdminAction a) const { return m_states[size_t(a)]; }

    // Runs an enabled action of this module; handlers of the other modules are registered.
    // Returns false when the action is disabled or has no handler.
    bool Execute(AdminAction a);
    void SetHandler(AdminAction a, std::function<void()> handler) { m_handlers[size_t(a)] = std::move(handler); }
    bool HasHandler(AdminAction a) const { return bool(m_handlers[size_t(a)]); }
    // Registers the manual admission actions of `dm`.
    void Connect(TAdminMainDM& dm);
    // A module above the rules fills in what only it knows (group work: the opinions under
    // audit) before each update.
    void AddConditions(std::function<void(AdminConditions&)> source)
    {
        m_conditionSources.push_back(std::move(source));
    }

private:
    std::array<AdminActionState, size_t(AdminAction::Count)> m_states;
    std::array<std::function<void()>, size_t(AdminAction::Count)> m_handlers;
    std::vector<std::function<void(AdminConditions&)>> m_conditionSources;
};

} // namespace zelmar
