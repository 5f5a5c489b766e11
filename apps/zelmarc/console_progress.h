#pragma once

// The core's progress on a terminal: one rewritten line on standard error ("正在导入成绩库...
// 12%"), nothing when standard error is not a terminal. The step arithmetic is the progress
// window's own (ProgressModel).

#include "common/progress_reporter.h"
#include "sync/task/progress_model.h"

#include <QString>

namespace zelmarc {

class ConsoleProgress : public zelmar::ProgressReporter, private zelmar::ProgressView {
public:
    ConsoleProgress();
    ~ConsoleProgress() override;

    void ShowProgress(const QString& caption, const QString& text, int stepCount, int ratio, int base) override;
    void UpdateProgressTrans() override;
    void HideProgress() override;

private:
    void setProgressCaption(const QString&) override { }
    void setProgressText(const QString& text) override { m_text = text; }
    void setProgressPosition(int position) override;
    void showProgressView() override { }
    void hideProgressView() override;
    void repaintNow() override { }
    void processEvents() override { }

    zelmar::ProgressModel m_model;
    QString m_text;
    bool m_tty;
    bool m_shown = false;
};

} // namespace zelmarc
