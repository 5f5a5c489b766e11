#pragma once

// One part of a longer operation's progress. A step that is a part of something longer (the
// merge of an import, the write of a repair) draws its bar from 0 to 100 as if it were alone;
// the ProgressPart it reports through puts those positions on its share of the whole's bar.
// Parts nest: a part of a part is a share of a share.

#include "common/progress_reporter.h"

namespace zelmar {

// The part's positions 0..100 become the parent's base..base + ratio. Texts, steps and hiding
// go straight to the parent, and so does keeping answering: a foreground operation stays
// answering however deep the part it is in.
class ProgressPart : public ProgressReporter {
public:
    ProgressPart(ProgressReporter& parent, int base, int ratio)
        : m_parent(parent)
        , m_base(base)
        , m_ratio(ratio)
    {
    }
    void ShowProgress(const QString& caption, const QString& text, int stepCount, int ratio, int base) override
    {
        m_parent.ShowProgress(caption, text, stepCount, m_ratio * ratio / 100, m_base + m_ratio * base / 100);
    }
    void UpdateProgressTrans() override { m_parent.UpdateProgressTrans(); }
    void KeepAnswering() override { m_parent.KeepAnswering(); }
    void HideProgress() override { m_parent.HideProgress(); }

private:
    ProgressReporter& m_parent;
    int m_base;
    int m_ratio;
};

} // namespace zelmar
