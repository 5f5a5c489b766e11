#pragma once

// The main window's "代码表页面" action: writes the code-table page into the user folder and
// opens it with the desktop's default browser.

#include <QString>

class QWidget;

namespace zelmar {

class TMainDM;

// Builds "codetable.htm" in `userDir` and opens it; a failure is shown as an error message
// through the session's view. `parent` is kept for windows that want to own a later dialog.
// Returns false when the page could not be written.
bool ShowCodeTableHtml(QWidget* parent, TMainDM& dm, const QString& userDir);

} // namespace zelmar
