#pragma once

// Chinese texts for Qt's standard buttons where a window builds them itself, so that they read
// 确定/取消/是/否 even where Qt's Chinese translations are not installed.

class QDialogButtonBox;
class QMessageBox;

namespace zelmar {

// Sets the Chinese text of every standard button the box holds.
void SetChineseButtonTexts(QDialogButtonBox* box);
void SetChineseButtonTexts(QMessageBox& box);

} // namespace zelmar
