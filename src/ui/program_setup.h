#pragma once

// What both programs do before they open their first window: compute the screen class from the
// screen they start on (the catalogue's default column positions and widths follow it), and
// load Qt's own Chinese texts so that standard buttons and the texts of Qt's own dialogs read
// 确定/取消/是/否 rather than their English originals.

class QScreen;

namespace zelmar {

// The screen class of `screen` (the primary screen when null): its width in device-independent
// pixels, scaled to 96 dots per inch by its logical resolution. 1 when there is no screen.
int DetectScreenClass(const QScreen* screen = nullptr);

// Installs Qt's Chinese translations (qtbase_zh_CN from Qt's translation folder) into the
// application. False when they are not installed; the program's own dialogs then still show
// Chinese button texts (standard_buttons.h).
bool InstallQtChineseTranslations();

// Both of the above, once, after the application object exists.
void SetUpProgram();

} // namespace zelmar
