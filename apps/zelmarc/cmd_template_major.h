#pragma once

#include "cli.h"

// zelmarc template major list|show|save|new|copy|delete: the major template editor's
// operations (cmd_template_major.cpp). `args` are the words after "template", "major" first.
int runMajorTemplateCommand(zelmarc::Args args);
