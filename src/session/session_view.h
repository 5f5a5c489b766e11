#pragma once

#include "common/message_icon.h"

// How the session model reaches the main window: the batch and track menus, the university,
// batch, track and state buttons, the detail page's image actions and message boxes. The
// model calls these at the moments of update; windows implement the interface, the command
// line and the tests use small ones of their own.

#include <QString>

#include <vector>

namespace zelmar {

struct SessionMenuItem {
    QString caption; // batch: code + " " + name; track: KLDM + " " + name + " - " + JHXZ + " " + name
    QString pcdm;
    QString kldm; // empty for batch items
    QString jhxz;
    int tag = 0; // track items: index into KL_JHXZTable
};

class SessionView {
public:
    virtual ~SessionView() = default;
    virtual void showMessage(const QString& caption, const QString& text, MessageIcon icon) = 0;
    // Choosing an item calls TMainDM::BatchMenuChosen / TrackMenuChosen with it.
    virtual void setBatchMenu(const std::vector<SessionMenuItem>& items) { (void)items; }
    virtual void setTrackMenu(const std::vector<SessionMenuItem>& items) { (void)items; }
    virtual void setUnivButton(const QString& text) { (void)text; }
    virtual void setBatchButton(const QString& text) { (void)text; }
    virtual void setTrackButton(const QString& text) { (void)text; }
    // "[" + state label + "]", or empty text for a state without label.
    virtual void setStateButton(const QString& text) { (void)text; }
    virtual void setImageActionCaptions(const QString& bmb, const QString& tjb, const QString& fjb)
    {
        (void)bmb;
        (void)tjb;
        (void)fjb;
    }
    // The examinee detail page prepares itself after the code tables are read.
    virtual void prepareDetailPage() { }
};

} // namespace zelmar
