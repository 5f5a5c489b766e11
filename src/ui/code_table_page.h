#pragma once

// The main window's "代码表页面" action: writes the code-table page into the user folder and
// opens it with the desktop's default browser, or, where the desktop has none, in a page
// window of the program.

#include <QString>

#include <functional>

class QWidget;

namespace zelmar {

class TMainDM;

// Builds "codetable.htm" in `userDir` and opens it: through `openUrl` when given (tests, or a
// program with its own way of opening pages), else the desktop's browser and, when that
// fails, a page window of its own. A failure is shown as an error message through the
// session's view. Returns false when the page could not be written.
bool ShowCodeTableHtml(
    QWidget* parent, TMainDM& dm, const QString& userDir, const std::function<void(const QString& url)>& openUrl = {});

// Shows a UTF-16 or UTF-8 HTML file in a window of its own (deleted when closed), maximised.
QWidget* ShowHtmlPageWindow(const QString& filePath, const QString& caption, QWidget* parent = nullptr);

} // namespace zelmar
