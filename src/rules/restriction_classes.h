#pragma once

// The physical-restriction classes of the majors without their window (TSetTJSXBZForm): for
// every restriction code of TD_ZYSXDM, which plan items (rows of T_JHK) refuse examinees of
// that class. Each plan item carries a selection string over the codes, one character per
// code ("1" = restricted), as loaded and as edited. Saving writes the changed items' TJSXBZ
// and recomputes the compatibility flag TJHG of the examinees pre-admitted, sent to a member
// or admitted to those majors, in one transaction: a failure changes nothing and keeps the
// edits. A restriction code matches whole codes of TJSXBZ only, so an empty code matches
// nothing (as the assignment decides it).

#include "common/error.h"
#include "rules/plan_item_names.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zelmar {

class TMainDM;

class RestrictionError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

struct RestrictionPlanItem : PlanItemName {
    QString storedTJSXBZ; // as read
    QString loaded; // selection string as loaded
    QString working; // selection string as edited
};

struct RestrictionSaveResult {
    int planItems = 0; // T_JHK rows written
    int examinees = 0; // T_TDD rows whose TJHG was recomputed
};

class RestrictionClasses {
public:
    // Reads the restriction codes and every plan item (Init). Throws RestrictionError with the
    // reading error's text.
    explicit RestrictionClasses(TMainDM& main);

    const QStringList& SxDhList() const { return m_codes; }
    const QStringList& Descriptions() const { return m_descriptions; }
    // The position of a code (exactly, else ignoring blanks around it), or -1.
    int CodeIndex(const QString& code) const;
    const std::vector<RestrictionPlanItem>& Items() const { return m_items; }
    // The position of a plan item named "P/K/J/UNIT/MAJOR" (codes trimmed, exact), or -1.
    int ItemIndex(const QString& path) const;

    bool IsRestricted(int item, int code) const;
    void SetRestricted(int item, int code, bool restricted);
    // The list's captions: 0 batch, 1 category, 2 plan nature, 3 unit, 4 major.
    QString ItemCaption(const RestrictionPlanItem& item, int column) const;
    // TJSXBZ as a selection string would store it: the codes of the "1" positions joined by ";".
    QString StoredForm(const QString& selection) const;
    bool Changed() const;

    // "确定": writes the changed items and recomputes TJHG of their examinees, one
    // transaction. Nothing changed: nothing is written. Throws RestrictionError with the
    // engine's text; the edits stay.
    RestrictionSaveResult Save();

private:
    TMainDM& m_main;
    QStringList m_codes, m_descriptions;
    std::vector<RestrictionPlanItem> m_items;
};

} // namespace zelmar
