#pragma once

// zelmarc template KIND SUB ...: the template editors' operations, one file per kind of
// template (cmd_template_unit.cpp, cmd_template_major.cpp), each registering its kind here.

#include "cli.h"

namespace zelmarc {

// Runs "template KIND ...": `args` holds the words after KIND, the global options included.
using TemplateKindRunner = int (*)(Args args);
class TemplateKindRegistration {
public:
    TemplateKindRegistration(const char* kind, const char* usage, TemplateKindRunner run);
};

} // namespace zelmarc
