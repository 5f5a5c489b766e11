/*
 * Drives a ProgressView from step counts: ShowProgress sets the scale and puts the bar at its
 * base, each UpdateProgressTrans advances one step and moves the bar only when the integer
 * position changes, and KeepAnswering limits event rounds during a long foreground operation.
 */
#include "sync/task/progress_model.h"

#include <algorithm>

namespace zelmar {

ProgressModel::ProgressModel(ProgressView& view, std::function<bool()> fgLongTaskIdle)
    : m_view(view)
    , m_fgLongTaskIdle(std::move(fgLongTaskIdle))
{
}

void ProgressModel::ShowProgress(const QString& caption, const QString& text, int stepCount, int ratio, int base)
{
    if (!caption.isEmpty())
        m_view.setProgressCaption(caption);
    if (!text.isEmpty())
        m_view.setProgressText(text);
    // Clamped to at least one so the division in UpdateProgressTrans never divides by zero.
    m_stepCount = std::max(stepCount, 1);
    m_ratio = ratio;
    m_base = base;
    m_step = 0;
    m_position = base;
    m_view.setProgressPosition(base);
    m_view.showProgressView();
}

void ProgressModel::UpdateProgressTrans()
{
    if (m_step >= m_stepCount) {
        KeepAnswering();
        return;
    }
    ++m_step;
    // Example: 200 steps, ratio 100, base 0: steps 2 and 3 both give position 1, so only step 2
    // moves the bar. The 64-bit product keeps step times ratio from overflowing int.
    const int position = int(qint64(m_step) * m_ratio / m_stepCount + m_base);
    if (position != m_position) {
        m_position = position;
        m_view.setProgressPosition(position);
        if (!m_fgLongTaskIdle || m_fgLongTaskIdle()) {
            m_view.repaintNow();
            return;
        }
    }
    KeepAnswering();
}

void ProgressModel::KeepAnswering()
{
    if (m_sinceEvents.isValid() && m_sinceEvents.elapsed() < kAnswerIntervalMs)
        return;
    m_sinceEvents.start();
    if (!m_fgLongTaskIdle || m_fgLongTaskIdle())
        return; // outside a long foreground operation nothing holds completions back
    m_view.processEvents();
    m_sinceEvents.start(); // the interval counts from the end of the round
}

void ProgressModel::HideProgress()
{
    m_view.hideProgressView();
}

} // namespace zelmar
