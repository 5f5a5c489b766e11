#pragma once

// The progress window of long operations: an always-on-top dialog with a message and a bar.
// The step arithmetic lives in the core (ProgressModel); this is its window.

#include "sync/task/progress_model.h"
#include "sync/task/ui_hooks.h"

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;

namespace zelmar {

class TProgressForm : public QDialog, public ProgressReporter, private ProgressView {
    Q_OBJECT
public:
    // `fgLongTaskIdle`: whether no long foreground operation runs (then a step repaints the
    // bar; during one it lets the main thread handle its events except user input).
    explicit TProgressForm(std::function<bool()> fgLongTaskIdle = {}, QWidget* parent = nullptr);

    void ShowProgress(const QString& caption, const QString& text, int stepCount, int ratio, int base) override;
    void UpdateProgressTrans() override;
    void KeepAnswering() override;
    void HideProgress() override;

    QString message() const;
    int position() const;
    const QProgressBar* bar() const { return m_bar; }

private:
    void setProgressCaption(const QString& caption) override;
    void setProgressText(const QString& text) override;
    void setProgressPosition(int position) override;
    void showProgressView() override;
    void hideProgressView() override;
    void repaintNow() override;
    void processEvents() override;

    QLabel* m_message = nullptr;
    QProgressBar* m_bar = nullptr;
    ProgressModel m_model;
};

} // namespace zelmar
