// zelmarc template: the parameter-template editors without windows, one kind per word
// ("major": cmd_template_major.cpp).
#include "cli.h"
#include "cmd_template_major.h"

namespace {

int runTemplate(zelmarc::Args args, const QString&)
{
    return runMajorTemplateCommand(std::move(args));
}

const zelmarc::CommandRegistration kTemplate("template",
    "  template major list | show MBH [--json] | save MBH FILE.json | new MBH NAME | copy MBH NEWMBH NAME |\n"
    "                 delete MBH --yes\n",
    runTemplate);

} // namespace
