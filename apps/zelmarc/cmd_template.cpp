// zelmarc template: dispatches to the kind of template named first; "unit" registers itself
// from cmd_template_unit.cpp, "major" is cmd_template_major.cpp.
#include "cmd_template.h"

#include "cmd_template_major.h"

#include <map>

namespace zelmarc {

namespace {

struct TemplateKind {
    QString usage;
    TemplateKindRunner run = nullptr;
};

std::map<QString, TemplateKind>& kinds()
{
    static std::map<QString, TemplateKind> registered;
    return registered;
}

int runTemplate(Args args, const QString&)
{
    // The kind comes first, right after the command word.
    const QStringList words = args.words();
    if (words.value(0) == QLatin1String("major"))
        return runMajorTemplateCommand(std::move(args));
    const auto it = kinds().find(words.value(0));
    if (it == kinds().end()) {
        QString usage = QStringLiteral("usage:\n");
        for (const auto& [name, kind] : kinds())
            usage += kind.usage;
        return fail(usage + QStringLiteral("  template major ..."));
    }
    return it->second.run(Args(words.mid(1)));
}

const CommandRegistration kTemplate("template",
    "  template unit|major list | show MBH [--json] | save MBH FILE.json | new MBH NAME |\n"
    "                 copy MBH NEWMBH NAME | delete MBH --yes\n",
    runTemplate);

} // namespace

TemplateKindRegistration::TemplateKindRegistration(const char* kind, const char* usage, TemplateKindRunner run)
{
    kinds()[QString::fromUtf8(kind)] = TemplateKind { QString::fromUtf8(usage), run };
}

} // namespace zelmarc
