#pragma once

// The arithmetic of the progress window, without the window: a bar advanced in steps, moved
// (and repainted) only when its integer position changes. During a long foreground operation
// the main thread's events are processed instead of a bare repaint, at most once per
// kAnswerIntervalMs however often the operation reports, so the program answers within a
// fraction of a second without slowing the operation down.

#include <QElapsedTimer>
#include <QString>

#include <functional>

namespace zelmar {

// What the model asks of a progress window.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void setProgressCaption(const QString& caption) = 0;
    virtual void setProgressText(const QString& text) = 0;
    virtual void setProgressPosition(int position) = 0;
    virtual void showProgressView() = 0;
    virtual void hideProgressView() = 0;
    // Paints the window now.
    virtual void repaintNow() = 0;
    // Lets the main thread handle its pending events.
    virtual void processEvents() = 0;
};

class ProgressModel {
public:
    // The longest the model lets pass between two rounds of events during a long foreground
    // operation, as far as the operation reports that often.
    static constexpr int kAnswerIntervalMs = 30;

    // `fgLongTaskIdle` tells whether no long foreground operation runs (repaint) or one does
    // (process events); none given counts as idle.
    explicit ProgressModel(ProgressView& view, std::function<bool()> fgLongTaskIdle = {});

    void ShowProgress(const QString& caption, const QString& text, int stepCount, int ratio, int base);
    void UpdateProgressTrans();
    // Processes the events when a long foreground operation runs and the last round is due.
    void KeepAnswering();
    void HideProgress();

    int position() const { return m_position; }
    int step() const { return m_step; }
    int stepCount() const { return m_stepCount; }

private:
    ProgressView& m_view;
    std::function<bool()> m_fgLongTaskIdle;
    int m_stepCount = 1;
    int m_ratio = 0;
    int m_base = 0;
    int m_step = 0;
    int m_position = 0;
    QElapsedTimer m_sinceEvents; // invalid until the first round
};

} // namespace zelmar
