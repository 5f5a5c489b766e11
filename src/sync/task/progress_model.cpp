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
    if (m_step >= m_stepCount)
        return;
    ++m_step;
    const int position = int(qint64(m_step) * m_ratio / m_stepCount + m_base);
    if (position == m_position)
        return;
    m_position = position;
    m_view.setProgressPosition(position);
    if (!m_fgLongTaskIdle || m_fgLongTaskIdle())
        m_view.repaintNow();
    else
        m_view.processEvents();
}

void ProgressModel::HideProgress()
{
    m_view.hideProgressView();
}

} // namespace zelmar
