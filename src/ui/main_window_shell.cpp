/*
 * Gives the bare main window its caption and a starting size of 1024 by 700 pixels.
 */
#include "ui/main_window_shell.h"

namespace zelmar {

MainWindowShell::MainWindowShell(const QString& caption, QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(caption);
    resize(1024, 700);
}

} // namespace zelmar
