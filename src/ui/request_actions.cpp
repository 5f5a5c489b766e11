/*
 * Keeps one window per request kind in a guarded pointer, so each handler either builds its form
 * or reuses the one still alive. The windows delete themselves on close, which nulls these
 * pointers, so the next trigger builds a fresh window and the accessors report null meanwhile.
 */
#include "ui/request_actions.h"

#include "rules/action_enabling.h"
#include "ui/modify_plan_form.h"
#include "ui/special_delivery_form.h"

#include <QPointer>

namespace zelmar {

namespace {

QPointer<TRequestForm> s_planChange;
QPointer<TRequestForm> s_specialDelivery;

// Init shows a new window on its pending page, or only raises one that is already visible.
template<typename Form> void openForm(QPointer<TRequestForm>& slot, const RequestActionParts& parts)
{
    if (!slot)
        slot = new Form(parts.env, parts.parent);
    slot->Init();
}

} // namespace

void ConnectRequestActions(const RequestActionParts& parts)
{
    // Without an action form or a university database nothing is connected; each handler keeps its
    // own copy of `parts`.
    if (!parts.actions || !parts.env.univ)
        return;
    parts.actions->SetHandler(AdminAction::ModifyJH, [parts] { openForm<TModifyJHForm>(s_planChange, parts); });
    parts.actions->SetHandler(AdminAction::PJTD, [parts] { openForm<TPJTDForm>(s_specialDelivery, parts); });
}

TRequestForm* OpenPlanChangeForm()
{
    return s_planChange.data();
}

TRequestForm* OpenSpecialDeliveryForm()
{
    return s_specialDelivery.data();
}

std::vector<bool> RequestWindowsOpen()
{
    // Index 0 is plan change and index 1 is special delivery; a window that exists but is hidden
    // counts as closed.
    return { s_planChange && s_planChange->isVisible(), s_specialDelivery && s_specialDelivery->isVisible() };
}

} // namespace zelmar
