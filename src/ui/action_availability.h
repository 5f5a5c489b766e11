#pragma once

// Actions whose work is not part of this program yet stay visible, so that the menus keep
// their familiar places, but they are disabled and their hint says why: a click never does
// nothing. The action's own hint is kept and put back once something performs the action.

#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace zelmar {

// The note added to the hint of an action nothing performs yet.
inline const QString kNotProvidedNote = QStringLiteral("此功能尚未提供");

// `provided` false: disables the action and shows the note after its hints (tool tip and
// status tip); true: puts the action's own hints back and leaves its enabled state alone.
void setActionProvided(QAction* action, bool provided);
// True while the action carries the note.
bool actionNotProvided(const QAction* action);

// A menu shows no status tip for a disabled item on its own. After this, moving the mouse over
// a disabled item of `menu` sends the item's status tip to `statusTarget` (the main window,
// which shows it in its status bar), so the reason is read where the item is.
void showStatusTipsOfDisabledItems(QMenu* menu, QWidget* statusTarget);

} // namespace zelmar
