#pragma once

#include "common/message_prompter.h"

// How the session model reaches the main window: the batch and track menus, the university,
// batch, track and state buttons, the detail page's image actions and message boxes. The
// model calls these at the moments of update; windows implement the interface, the command
// line and the tests use small ones of their own. Its message boxes are the one prompter
// interface, so a view is also where the session's messages go.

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

class SessionView : public MessagePrompter {
public:
    void showMessage(const QString& caption, const QString& text, MessageIcon icon) override = 0;
    // The session only informs; a view that is also asked questions answers them itself.
    bool confirm(const QString& caption, const QString& text, MessageIcon icon) override
    {
        (void)caption;
        (void)text;
        (void)icon;
        return false;
    }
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

// The view of a session nobody watches: every message and update goes nowhere.
inline SessionView& silentSessionView()
{
    class Silent : public SessionView {
    public:
        void showMessage(const QString&, const QString&, MessageIcon) override { }
    };
    static Silent silent;
    return silent;
}

} // namespace zelmar
