/*
 * Reads the code tables, then the condition catalogue, stopping at the first read reporting
 * failure.
 */
#include "rules/session_opening.h"

#include "session/parameter_templates.h"
#include "session/session_state.h"

namespace zelmar {

bool OpenAdmissionSession(TMainDM& main, TMBDataModule& templates)
{
    if (main.ReadDMTable())
        return false;
    return !templates.SetTJDMRec();
}

} // namespace zelmar
