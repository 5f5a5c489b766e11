#pragma once

// The admission menu's file imports: "输入特殊成绩..." (from a table of a file through the
// field mapping, or typed in the direct-entry window) and "导入预录取结果...". Each runs as a
// long foreground operation, is one transaction with its recomputations, shows the report of
// the rows refused and left alone in a list that saves as text, and reopens the open track.

#include "common/progress_reporter.h"

#include <functional>

class QWidget;

namespace zelmar {

class MessagePrompter;
class TAdminActionForm;
class TMainDM;
class TMBDataModule;
class TrackLists;

struct TableImportActionParts {
    TAdminActionForm* actions = nullptr;
    TMainDM* main = nullptr;
    TMBDataModule* templates = nullptr;
    TrackLists* lists = nullptr;
    QWidget* parent = nullptr;
    MessagePrompter* prompter = nullptr; // default: message boxes
    ProgressReporter* progress = &silentProgress();
    std::function<void()> beginFgLongTask, endFgLongTask;
};

void ConnectTableImportActions(const TableImportActionParts& parts);

// The two imports themselves (what the actions run).
void ExecuteImpYXDRCJ(const TableImportActionParts& parts);
void ExecuteImpLQJG(const TableImportActionParts& parts);

} // namespace zelmar
