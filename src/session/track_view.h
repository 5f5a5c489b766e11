#pragma once

// How the lists of an open track reach the main window and the major state panel: the unit
// and major menus and buttons, the status panels, the grid's columns, row count, focus and
// selection. The lists call these at the moments of update; the main window implements them,
// the command line and the tests use small ones of their own. Every method has a harmless
// default so that a headless user implements only what it shows.

#include "session/examinee_fields.h"

#include <QString>

#include <vector>

namespace zelmar {

struct TrackMenuItem {
    QString caption; // empty for a separator
    int tag = -1; // unit index or JhId; -1 for "all"
    bool separator = false;
    bool newColumn = false; // the menu starts a new column at this item
};

class TrackView {
public:
    virtual ~TrackView() = default;

    virtual void setUnitMenu(const std::vector<TrackMenuItem>& items) { (void)items; }
    virtual void setMajorMenu(const std::vector<TrackMenuItem>& items) { (void)items; }
    virtual void setUnitButton(const QString& text) { (void)text; }
    virtual void setMajorButton(const QString& text) { (void)text; }
    // Panels 1 examinees, 3 planned number, 4 majors, 5 pre-admitted.
    virtual void setStatusPanel(int panel, const QString& text)
    {
        (void)panel;
        (void)text;
    }
    virtual void setClientAreaVisible(bool visible) { (void)visible; }
    virtual void hideDetailPage() { }
    virtual void hideHintPanel() { }

    // Major state panel: rebuilt from CurrentJhList, one item redrawn, emptied.
    virtual void setMajorPanelVisible(bool visible) { (void)visible; }
    virtual void rebuildMajorPanel() { }
    virtual void updateMajorPanelItem(int jhIndex) { (void)jhIndex; }
    virtual void clearMajorPanel() { }

    // Grid: columns (widths in pixels), row count of CurrentKSList, repaint, visibility. The
    // examinee list is about to be rebuilt or emptied; refreshGrid follows once it is whole.
    virtual void listAboutToChange() { }
    virtual void setGridColumns(const std::vector<TKVColumnRec>& columns, const std::vector<int>& pixels)
    {
        (void)columns;
        (void)pixels;
    }
    virtual void setGridVisible(bool visible) { (void)visible; }
    virtual void setRowCount(int rows) { (void)rows; }
    virtual void refreshGrid() { }
    virtual int pixelsPerInch() const { return 96; }
    // Widths the user set, in pixels; empty when the grid keeps none.
    virtual std::vector<int> columnPixels() const { return {}; }

    // Focus and selection by row of CurrentKSList (-1 none).
    virtual void focusRow(int row) { (void)row; }
    virtual int focusedRow() const { return -1; }
    virtual void clearSelection() { }
    virtual void selectRow(int row) { (void)row; }
    // Selected rows in display order.
    virtual std::vector<int> selectedRows() const { return {}; }
    virtual void setClipboardText(const QString& text) { (void)text; }
};

} // namespace zelmar
