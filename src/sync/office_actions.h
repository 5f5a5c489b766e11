#pragma once

// The admission menu's office actions joined to the network module, and the background work
// the start-up sets going:
//
//   "接收考生投档单(&D)"   the query chain for the current batch; its drop-down ("所有批次", a
//                          separator, one item per batch) is rebuilt whenever the code tables
//                          are read (ReadDMKAppendix), and runs the chain for the chosen batch
//   "更新计划库(&C)"       TNetWorkDM::ModifyDMK
//   "发送预录取结果(&U)"   TNetWorkDM::UpLoadLQJG (checks, questions, identity check)
//   "修复投档单..."        TNetWorkDM::RepairTDD
//
// The delayed requests of the background thread get their starters (a query-chain tick that
// met a running task runs after that task's completion), and the image prefetch follows the
// options ZDHTXZ and HTXZTXLX of T_YXZT each time they are read.
//
// Nothing here knows a window: the drop-down reaches one through a callback.

#include <QStringList>

#include <functional>

namespace zelmar {

class TAdminActionForm;
class TAdminBgTaskThread;
class TAdminMainDM;
class TMainDM;
class TNetWorkDM;

// Shows the download drop-down: captions ("-" a separator); `chosen` gets the caption's index.
using DownloadMenuSink = std::function<void(const QStringList& captions, std::function<void(int index)> chosen)>;

struct OfficeActionParts {
    TAdminActionForm* actions = nullptr;
    TAdminMainDM* admin = nullptr;
    TMainDM* main = nullptr;
    TNetWorkDM* network = nullptr;
    TAdminBgTaskThread* thread = nullptr;
    DownloadMenuSink downloadMenu; // may be empty
};

// Registers the four actions, the delayed-request starters and the hook after the code tables
// are read. Call once the admission module has installed its own hooks. Every part must live
// as long as the session.
void ConnectOfficeActions(const OfficeActionParts& parts);

// The batch a drop-down item downloads: "" (every batch) for "所有批次"; nothing for the separator.
// `pcTable` is TAdminMainDM::PCTable ("" then each batch).
[[nodiscard]] bool DownloadMenuBatch(const QStringList& pcTable, int index, QString& batch);

} // namespace zelmar
