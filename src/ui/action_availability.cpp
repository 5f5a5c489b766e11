/*
 * Marks menu actions as not provided and shows status tips of disabled menu items.
 * setActionProvided disables an action and appends a note to its tips, saving the originals in
 * dynamic properties so a later call can restore them; actionNotProvided reads the mark.
 * showStatusTipsOfDisabledItems gives a menu one filter that sends a disabled item's status tip to
 * a target widget as the mouse moves onto it.
 */
#include "ui/action_availability.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QStatusTipEvent>
#include <QVariant>

namespace zelmar {

namespace {

const char* const kOwnToolTip = "zelmarOwnToolTip";
const char* const kOwnStatusTip = "zelmarOwnStatusTip";
const char* const kNotProvided = "zelmarNotProvided";

// Watches a menu's mouse moves for disabled items.
class DisabledTipFilter : public QObject {
public:
    DisabledTipFilter(QMenu* menu, QWidget* target)
        : QObject(menu)
        , m_target(target)
    {
        setObjectName(kFilterName);
    }
    static inline const QString kFilterName = QStringLiteral("zelmarDisabledTipFilter");
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseMove && m_target) {
            auto* menu = static_cast<QMenu*>(watched);
            const QAction* a = menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            // Sends only on entering a new disabled item; m_shown stops repeats while the pointer
            // stays on the same one.
            if (a && !a->isEnabled() && !a->isSeparator() && a != m_shown) {
                QStatusTipEvent tip(a->statusTip());
                QApplication::sendEvent(m_target, &tip);
            }
            m_shown = a && !a->isEnabled() ? a : nullptr;
        }
        // Returns false so the menu still handles every event itself.
        return false;
    }

private:
    QPointer<QWidget> m_target;
    const QAction* m_shown = nullptr;
};

} // namespace

void showStatusTipsOfDisabledItems(QMenu* menu, QWidget* statusTarget)
{
    // The filter's object name lets a second call on the same menu find it and return; the filter
    // is the menu's child, so it is deleted with the menu.
    if (!menu || menu->findChild<QObject*>(DisabledTipFilter::kFilterName, Qt::FindDirectChildrenOnly))
        return;
    menu->installEventFilter(new DisabledTipFilter(menu, statusTarget));
}

void setActionProvided(QAction* action, bool provided)
{
    if (!action)
        return;
    const bool marked = actionNotProvided(action);
    if (provided) {
        // Restores the tips only; the action stays disabled until the caller enables it.
        if (marked) {
            action->setToolTip(action->property(kOwnToolTip).toString());
            action->setStatusTip(action->property(kOwnStatusTip).toString());
            action->setProperty(kNotProvided, false);
        }
        return;
    }
    action->setEnabled(false);
    // Already marked: returns before saving, so the saved tips stay the originals rather than ones
    // already carrying the note.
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
