#pragma once

// The main window's "修改招生计划..." and "批件投档...": each opens its window (TModifyJHForm,
// TPJTDForm) or brings forward the one already open. While either is open the main window
// refuses to close (RequestWindowsOpen feeds its side-window check).

#include "ui/request_form.h"

#include <vector>

class QWidget;

namespace zelmar {

class TAdminActionForm;

struct RequestActionParts {
    TAdminActionForm* actions = nullptr;
    RequestFormEnvironment env;
    QWidget* parent = nullptr; // the main window
};

void ConnectRequestActions(const RequestActionParts& parts);

// The open windows: plan change first, then special delivery (null when closed).
TRequestForm* OpenPlanChangeForm();
TRequestForm* OpenSpecialDeliveryForm();
// One flag per window, true while it is open.
std::vector<bool> RequestWindowsOpen();

} // namespace zelmar
