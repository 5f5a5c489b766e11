#pragma once

// Whether a menu action of the main window opens its window, seen from a test.

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace zelmar::testing {

// Triggers `action` and says whether a top-level window of type T was showing while it ran;
// the window is closed as soon as the action's own event loop runs (a modal window returns
// from its exec).
template<class T> bool actionOpensWindow(QAction* action)
{
    bool opened = false;
    QTimer::singleShot(0, [&opened] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* form = qobject_cast<T*>(w)) {
                opened = form->isVisible();
                form->close();
            }
        }
    });
    action->trigger();
    return opened;
}

} // namespace zelmar::testing
