#pragma once

// An open track for the commands that show lists: the session, the templates and the lists,
// opened headless from --track PCDM/KLDM/JHXZ without remembering the track as the user's
// current one.

#include "cli.h"
#include "rules/parameter_templates.h"
#include "session/track_lists.h"
#include "user_context.h"

#include <memory>

namespace zelmarc {

struct TrackSession {
    ConsoleView view;
    std::unique_ptr<zelmar::TMainDM> dm;
    std::unique_ptr<zelmar::TMBDataModule> templates;
    std::unique_ptr<zelmar::TrackLists> lists;

    // Returns an empty text on success, else the error.
    QString open(const UserContext& context, const QString& track,
        zelmar::TrackLists::LayoutChoice layout = zelmar::TrackLists::LayoutChoice::Track);
};

} // namespace zelmarc
