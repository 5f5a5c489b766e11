#pragma once

// "提交招办" of the plan-change and special-delivery windows, without the windows: the
// identity check, the report table and package, the exchange on the background thread with
// the busy animation, and the completion that numbers the page, marks the refused rows or
// shows the office's refusal (network events 20 and 22). The window (or the command line)
// supplies the pieces; the completion runs on the main thread through the task runner's
// dispatcher.
//
// While a request travels, NetTaskIdle is false and the window's UploadingIdle is false (it
// then refuses to close and disables its editing actions); both return to true on every path.

#include "sync/request_common.h"

#include <QString>

#include <functional>

namespace zelmar {

class BusyIndicator;
class Database;
class MessagePrompter;
class TAdminBgTaskThread;

enum class RequestSendOutcome {
    NotSent, // refused before anything left (busy, offline, identity check, start refused)
    LocalFailure, // the package could not be made, or the answer could not be applied
    OfficeRefused, // a non-zero status from the office (event 20 or 22 shown)
    PartlyRefused, // special delivery: rows carry the office's error codes, all still pending
    Accepted, // the page was numbered
};

struct RequestSendEnvironment {
    Database* univ = nullptr;
    TAdminBgTaskThread* thread = nullptr;
    BusyIndicator* busy = nullptr;
    MessagePrompter* prompter = nullptr; // silent when null
    std::function<bool()> checkPassWord; // the identity check; none counts as refused
    QString uploadDir, downloadDir;
    QString provinceName; // "…已提交" + province + "招办，…"
    QString windowCaption; // the animation's title
    std::function<void(bool idle)> setUploadingIdle;
    std::function<void()> storePendingEdit;
    std::function<void(RequestSendOutcome outcome)> finished; // after every outcome
};

// Both return true when the request went to the background thread (the outcome comes with
// `finished`), false when nothing was sent (`finished` has then been called already).
bool SendPlanChangeRequest(const RequestSendEnvironment& env);
bool SendSpecialDeliveryRequest(const RequestSendEnvironment& env);

} // namespace zelmar
