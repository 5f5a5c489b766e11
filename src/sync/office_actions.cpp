#include "sync/office_actions.h"

#include "rules/action_enabling.h"
#include "rules/manual_admission.h"
#include "session/session_state.h"
#include "sync/query_chain.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"

#include <stdexcept>

namespace zelmar {

bool DownloadMenuBatch(const QStringList& pcTable, int index, QString& batch)
{
    // Item 0 is "所有批次", item 1 the separator, item i > 1 the batch PCTable[i - 1].
    if (index == 0) {
        batch.clear();
        return true;
    }
    if (index < 2 || index - 1 >= pcTable.size())
        return false;
    batch = pcTable.at(index - 1);
    return true;
}

void ConnectOfficeActions(const OfficeActionParts& parts)
{
    if (!parts.actions || !parts.admin || !parts.main || !parts.network || !parts.thread)
        throw std::invalid_argument("the office actions need the action form, the session and the network module");
    TNetWorkDM* net = parts.network;
    TMainDM* main = parts.main;
    TAdminMainDM* admin = parts.admin;
    TAdminBgTaskThread* thread = parts.thread;

    // The chain of the batch the window shows (all tracks before any batch is chosen).
    parts.actions->SetHandler(AdminAction::DownLoadTDD, [net, main] { net->DownLoadAllTDD(main->CurrentPCDM); });
    parts.actions->SetHandler(AdminAction::NewJHK, [net] { net->ModifyDMK(); });
    parts.actions->SetHandler(AdminAction::UpLoadJG, [net] { net->UpLoadLQJG(); });
    parts.actions->SetHandler(AdminAction::RepairTDD, [net] { net->RepairTDD(); });

    // A query-chain tick that met a running task set DelayedDownLoadAllTDD; the completion of
    // that task starts it. The mail query and the detail page install their own starters.
    DelayedRequestStarters starters;
    starters.downloadAllTDD = [net] { net->DownLoadAllTDD(); };
    thread->setDelayedRequestStarters(std::move(starters));

    // After every reading of the code tables: the prefetch options and the drop-down.
    const std::function<void()> before = main->Hooks.ReadDMKAppendix;
    const DownloadMenuSink menu = parts.downloadMenu;
    main->Hooks.ReadDMKAppendix = [before, admin, thread, net, menu] {
        if (before)
            before();
        NetworkFlags& flags = thread->flags();
        flags.setImageKinds(admin->Options.HTXZTXLX);
        flags.setAutoDownloadImages(admin->Options.ZDHTXZ);
        thread->NotifyEvent();
        if (!menu)
            return;
        menu(admin->DownloadMenuCaptions(), [admin, net](int index) {
            QString batch;
            if (DownloadMenuBatch(admin->PCTable, index, batch))
                net->DownLoadAllTDD(batch);
        });
    };
}

} // namespace zelmar
