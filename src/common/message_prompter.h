#pragma once

#include "common/message_icon.h"

// The one way the core reaches the user with a message: every message box of the workstation
// goes through a prompter. The windows implement it, the command line prints, tests record;
// silentPrompter() is the default where nobody is listening, so callers never test for one.

#include <QString>

namespace zelmar {

class MessagePrompter {
public:
    virtual ~MessagePrompter() = default;
    // Shows a message with an OK button.
    virtual void showMessage(const QString& caption, const QString& text, MessageIcon icon) = 0;
    // A yes/no confirmation; true for yes.
    virtual bool confirm(const QString& caption, const QString& text, MessageIcon icon) = 0;
};

// Shows nothing and answers every confirmation with no, as a run without a user must.
inline MessagePrompter& silentPrompter()
{
    class Silent : public MessagePrompter {
    public:
        void showMessage(const QString&, const QString&, MessageIcon) override { }
        bool confirm(const QString&, const QString&, MessageIcon) override { return false; }
    };
    static Silent silent;
    return silent;
}

} // namespace zelmar
