// zelmarc template major: what the major template editor does to the data, headless. "show"
// prints a template (--json: the form "save" reads, docs/major-template-json.md); "save"
// applies such a file and runs the editor's save step, printing what it recomputed; "new",
// "copy" and "delete" are the editor's buttons. Each change is one transaction.
#include "cmd_template_major.h"

#include "rules/major_template_edit.h"
#include "rules/major_template_json.h"
#include "session/parameter_templates.h"
#include "track_session.h"

#include <QFile>
#include <QJsonDocument>

namespace {

// Printed for an unknown subcommand or a wrong number of words.
const QString kUsage = QStringLiteral(
    "usage: template major list | show MBH [--json] | save MBH FILE.json | new MBH NAME | copy MBH NEWMBH NAME | "
    "delete MBH --yes");

int listTemplates(const zelmar::MajorTemplateEditor& editor)
{
    for (const zelmar::MajorTemplateEntry& t : editor.Templates())
        zelmarc::out(t.MBH + QLatin1Char('\t') + t.MBMC);
    return zelmarc::kExitOk;
}

// With --json, prints the same object that "save" reads back. Otherwise prints labelled lines: the
// heading, the comparison, each condition, the other conditions, the masked ranks and the checked
// majors.
int showTemplate(const zelmar::MajorTemplateEditor& e, bool json)
{
    const QJsonObject doc = zelmar::majorTemplateToJson(e);
    if (json) {
        std::fputs(QJsonDocument(doc).toJson(QJsonDocument::Indented).constData(), stdout);
        return zelmarc::kExitOk;
    }
    zelmarc::out(QStringLiteral("(%1)%2").arg(e.CurrentMBH(), e.CurrentMBMC()));
    zelmarc::out(QStringLiteral("附加比较条件: ") + e.ComparisonDescription(e.Current()));
    // ConditionRows yields indices into Catalogue().
    for (int id : e.ConditionRows())
        zelmarc::out(QStringLiteral("录取条件: ") + zelmar::TMBDataModule::GetTJDescAndName(e.Catalogue()[size_t(id)])
            + QStringLiteral(" =") + e.ConditionContent(id));
    zelmarc::out(QStringLiteral("其他条件: ") + e.Current().QTXZStr);
    // Masked ranks are printed only in rank mode. Flag i of MaskedRanks matches caption i of
    // MaskableRankCaptions.
    if (e.RankMode()) {
        QStringList masked;
        for (size_t i = 0; i < e.Current().MaskedRanks.size(); ++i) {
            if (e.Current().MaskedRanks[i])
                masked << e.MaskableRankCaptions().at(qsizetype(i));
        }
        zelmarc::out(QStringLiteral("忽略的科目限制: ") + masked.join(QStringLiteral(", ")));
    }
    // Only checked plan items are listed.
    for (const zelmar::MajorPlanItem& item : e.PlanItems()) {
        if (item.checked)
            zelmarc::out(QStringLiteral("专业: ") + item.path() + QLatin1Char('\t') + item.ZYMC);
    }
    return zelmarc::kExitOk;
}

// Reads a JSON object from the file, applies it to the loaded template, runs Save, and prints
// which parts changed and how many rows were recomputed.
int saveTemplate(zelmar::MajorTemplateEditor& e, const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return zelmarc::fail(QStringLiteral("cannot read %1").arg(file));
    // The size is checked before reading, and the read is capped at the same 16 MB.
    constexpr qint64 kMaxFile = 16 * 1024 * 1024;
    if (in.size() > kMaxFile)
        return zelmarc::fail(QStringLiteral("%1 is larger than 16 MB").arg(file));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(in.read(kMaxFile), &parseError);
    // A parse error or a top-level array is refused before the editor is touched.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return zelmarc::fail(QStringLiteral("%1: not a JSON object (%2)").arg(file, parseError.errorString()));
    zelmar::applyMajorTemplateJson(e, doc.object());
    const zelmar::MajorTemplateSaveResult r = e.Save();
    // When Save reports no change, "nothing changed" is printed and the exit code is still
    // kExitOk.
    if (!r.changes.any()) {
        zelmarc::out(QStringLiteral("nothing changed"));
        return zelmarc::kExitOk;
    }
    QStringList parts;
    if (r.changes.comparison)
        parts << QStringLiteral("comparison");
    if (r.changes.conditions)
        parts << QStringLiteral("conditions");
    if (r.changes.maskedRanks)
        parts << QStringLiteral("masked ranks");
    if (r.changes.planItems)
        parts << QStringLiteral("plan items");
    zelmarc::out(QStringLiteral("saved %1: %2").arg(e.CurrentMBH(), parts.join(QStringLiteral(", "))));
    zelmarc::out(QStringLiteral("plan items moved: %1").arg(r.planItemsMoved));
    zelmarc::out(QStringLiteral("examinees recomputed: ZYYTFJCJ %1, ZYHG %2, with the default template %3")
                     .arg(r.comparisonRows)
                     .arg(r.conditionRows)
                     .arg(r.defaultRows));
    return zelmarc::kExitOk;
}

} // namespace

// Receives the full arguments, so the kind word "major" is still words[0] and the subcommand is
// words[1].
int runMajorTemplateCommand(zelmarc::Args args)
{
    const bool json = args.flag(QStringLiteral("json"));
    const bool yes = args.flag(QStringLiteral("yes"));
    zelmarc::UserContext context;
    QStringList words;
    if (const QString error = zelmarc::readCommandWords(args, &context, &words); !error.isEmpty())
        return zelmarc::fail(error);
    if (words.size() < 2 || words[0] != QLatin1String("major"))
        return zelmarc::fail(kUsage);
    const QString sub = words[1];
    const QStringList rest = words.mid(2);
    // The number of words each subcommand takes after itself: list 0, show and delete 1 (MBH),
    // save and new 2, copy 3. For example "copy T1 T2 NAME" gives rest.size() == 3.
    const int wanted = sub == QLatin1String("list")                      ? 0
        : sub == QLatin1String("show") || sub == QLatin1String("delete") ? 1
        : sub == QLatin1String("save") || sub == QLatin1String("new")    ? 2
        : sub == QLatin1String("copy")                                   ? 3
                                                                         : -1;
    if (wanted < 0 || rest.size() != wanted)
        return zelmarc::fail(kUsage);
    try {
        zelmarc::TrackSession session;
        const QString openError = session.openSession(context);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        zelmar::MajorTemplateEditor editor(*session.dm, *session.templates);
        // list and new run without loading a template; every other subcommand first loads the one
        // named by rest[0].
        if (sub == QLatin1String("list"))
            return listTemplates(editor);
        if (sub == QLatin1String("new")) {
            editor.NewTemplate(rest[0], rest[1]);
            zelmarc::out(QStringLiteral("created %1 from %2").arg(editor.CurrentMBH(), zelmar::kDefaultTemplateCode));
            return zelmarc::kExitOk;
        }
        editor.Load(rest[0]);
        if (sub == QLatin1String("show"))
            return showTemplate(editor, json);
        if (sub == QLatin1String("save"))
            return saveTemplate(editor, rest[1]);
        if (sub == QLatin1String("copy")) {
            editor.CopyTemplate(rest[1], rest[2]);
            // The new code is printed trimmed.
            zelmarc::out(QStringLiteral("copied %1 to %2").arg(editor.CurrentMBH(), rest[1].trimmed()));
            return zelmarc::kExitOk;
        }
        // Without --yes, delete prints the question as an error and changes nothing.
        if (!yes)
            return zelmarc::fail(QStringLiteral("确实要删除这个模板吗？ (answer with --yes)"));
        // Read before DeleteCurrent runs, for the message that follows.
        const QString code = editor.CurrentMBH();
        const int rows = editor.DeleteCurrent();
        zelmarc::out(QStringLiteral("deleted %1; its majors use %2; examinees recomputed: %3")
                         .arg(code, zelmar::kDefaultTemplateCode)
                         .arg(rows));
        return zelmarc::kExitOk;
    } catch (const zelmar::MajorTemplateEditError& e) {
        // Error lines are joined by CRLF in the editor's text; they are turned into plain newlines
        // for the console.
        return zelmarc::fail(e.fullText().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
}
