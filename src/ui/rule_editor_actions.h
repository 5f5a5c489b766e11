#pragma once

// The settings menu's rule editors on the action window: "编辑专业模板..." runs the major
// template editor modally; "修改专业的体检受限类..." and "设置等级组合/排列对应的权重或分值(&R)..."
// open their non-modal windows (or bring them back). The open track is reopened after a change
// that its lists hold.

#include "common/progress_reporter.h"

#include <functional>

class QString;
class QWidget;

namespace zelmar {

class MessagePrompter;
class TAdminActionForm;
class TMainDM;
class TMBDataModule;

struct RuleEditorActionParts {
    TAdminActionForm* actions = nullptr;
    TMainDM* main = nullptr;
    TMBDataModule* templates = nullptr;
    QWidget* parent = nullptr;
    MessagePrompter* prompter = nullptr; // default: message boxes
    ProgressReporter* progress = &silentProgress();
    // The expression dialog composing a new rank permutation (TExprEditForm when not given).
    std::function<bool(QString& code)> composeRankPerm;
    std::function<void(int topic)> showHelp;
};

void ConnectRuleEditorActions(const RuleEditorActionParts& parts);

// Whether the restriction window or the grade-score window is open (exit waits for them).
bool RuleEditorWindowsOpen();

} // namespace zelmar
