// zelmarc expr check: checks a score expression (--score, as a baseline or a score comparison
// uses it, missing scores counting 0) or a condition expression (--condition) against the
// examinee table, as the template editors do before they store one. Prints "ok", or the
// compiler's reason with the position of the fault and exits 1.
#include "cli.h"
#include "rules/template_dialogs.h"
#include "user_context.h"

namespace {

int runExpr(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const std::optional<QString> score = args.option(QStringLiteral("score"));
    const std::optional<QString> condition = args.option(QStringLiteral("condition"));
    QString positionalError;
    const QStringList p = args.positional(&positionalError);
    if (!positionalError.isEmpty() || p != QStringList { QStringLiteral("check") } || bool(score) == bool(condition))
        return zelmarc::fail(
            positionalError.isEmpty() ? QStringLiteral("usage: expr check --score|--condition TEXT") : positionalError);
    try {
        zelmarc::ConsoleView view;
        zelmar::TMainDM dm(context.paths, &view);
        const std::optional<QString> reason = score ? zelmar::CheckScoreExpression(dm.UnivConn(), *score)
                                                    : zelmar::CheckConditionExpression(dm.UnivConn(), *condition);
        if (reason) {
            zelmarc::out(*reason);
            return zelmarc::kExitNegative;
        }
        zelmarc::out(QStringLiteral("ok"));
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
    return zelmarc::kExitOk;
}

const zelmarc::CommandRegistration kExpr("expr", "  expr check --score|--condition TEXT\n", runExpr);

} // namespace
