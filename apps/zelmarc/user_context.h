#pragma once

// The user folder a command works on, chosen by the global options --home DIR (the documents
// folder holding the data folder), --province PINYIN and --user NAME. Without --home the
// documents folder is the workstation's own; without --province or --user the only folder
// present is taken.

#include "cli.h"
#include "session/session_state.h"

#include <QString>

namespace zelmarc {

struct UserContext {
    QString dataDir; // ends with "/"
    QString userDir; // ends with "/"
    QString province;
    QString user;
    zelmar::SessionPaths paths;

    // Takes the global options from `args`. Returns an empty text on success, else the error.
    QString resolve(Args& args);
};

// A session view for the command line: messages go to standard error.
class ConsoleView : public zelmar::SessionView {
public:
    void showMessage(const QString& caption, const QString& text, zelmar::MessageIcon icon) override;
};

} // namespace zelmarc
