#include "ui/action_availability.h"

#include <QAction>
#include <QVariant>

namespace zelmar {

namespace {

const char* const kOwnToolTip = "zelmarOwnToolTip";
const char* const kOwnStatusTip = "zelmarOwnStatusTip";
const char* const kNotProvided = "zelmarNotProvided";

} // namespace

void setActionProvided(QAction* action, bool provided)
{
    if (!action)
        return;
    const bool marked = actionNotProvided(action);
    if (provided) {
        if (marked) {
            action->setToolTip(action->property(kOwnToolTip).toString());
            action->setStatusTip(action->property(kOwnStatusTip).toString());
            action->setProperty(kNotProvided, false);
        }
        return;
    }
    action->setEnabled(false);
    if (marked)
        return;
    const QString tip = action->toolTip(), status = action->statusTip();
    action->setProperty(kOwnToolTip, tip);
    action->setProperty(kOwnStatusTip, status);
    action->setProperty(kNotProvided, true);
    action->setToolTip(tip + QStringLiteral("（") + kNotProvidedNote + QStringLiteral("）"));
    action->setStatusTip(status + QStringLiteral("（") + kNotProvidedNote + QStringLiteral("）"));
}

bool actionNotProvided(const QAction* action)
{
    return action && action->property(kNotProvided).toBool();
}

} // namespace zelmar
