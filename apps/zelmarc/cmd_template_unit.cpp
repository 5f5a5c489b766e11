// zelmarc template unit: the delivery-unit template editor's operations. "save" takes the
// template in its JSON form (docs/unit-template-json.md), applies it as the window's save step does
// (only what differs from the stored template is written, in one transaction with the
// recomputed baseline scores) and prints what changed and how many examinees were recomputed.
#include "cmd_template.h"
#include "rules/unit_template_edit.h"
#include "track_session.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Upper bound for a save file: 1 << 20 = 1,048,576 bytes. A larger file is refused before it is
// parsed, and no more than this is ever read.
constexpr qint64 kMaxJsonBytes = 1 << 20;

// Copies the first `count` ints into a JSON array, keeping their order. A count of 0 gives an
// empty array.
QJsonArray numbers(const int* values, int count)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array.append(values[i]);
    return array;
}

// Builds the JSON form that show prints and save reads back. Baseline kind 1 becomes "field" and
// any other value becomes "expression". Rank mode decides whether the rank keys or the preference
// keys appear, and "units" lists the paths of checked units only. fromJson maps "field" back to 1
// and "expression" to 2, so a template shown with --json and saved unchanged keeps its values.
QJsonObject toJson(const zelmar::TDDWTemplateValues& v, const std::vector<zelmar::TDDWUnitRow>& units, bool rankMode)
{
    QJsonObject o;
    o[QStringLiteral("MBH")] = v.MBH;
    o[QStringLiteral("MBMC")] = v.MBMC;
    o[QStringLiteral("baseline")] = QJsonObject {
        { QStringLiteral("kind"), v.JzCjZt == 1 ? QStringLiteral("field") : QStringLiteral("expression") },
        { QStringLiteral("text"), v.JzCjBds }
    };
    if (rankMode) {
        o[QStringLiteral("rankScoreOrder")] = v.RankScoreOrder;
        o[QStringLiteral("rankCode")] = v.RankCode;
    } else {
        o[QStringLiteral("preferenceRule")] = v.ZhiYuanZt;
        o[QStringLiteral("preferenceDifferences")] = numbers(v.ZhiYuanJc.data(), int(v.ZhiYuanJc.size()));
    }
    o[QStringLiteral("majorRule")] = v.ZyZt;
    o[QStringLiteral("majorDifferences")] = numbers(v.ZyJc.data(), int(v.ZyJc.size()));
    o[QStringLiteral("autoAdjust")] = v.AutoZyTj;
    o[QStringLiteral("adjustLowPriority")] = v.ZyTjLowPrio;
    QJsonArray list;
    for (const zelmar::TDDWUnitRow& u : units) {
        if (u.checked)
            list.append(u.path());
    }
    o[QStringLiteral("units")] = list;
    return o;
}

// A rule 1..3, a whole number difference, or a refusal naming the key.
bool readRule(const QJsonValue& value, int* rule)
{
    // A value passes only if it is a JSON number equal to its integer reading and lies in 1..3.
    // toInt yields 0 for a fraction, so 2.5 fails the equality while 2.0 passes as 2. On failure
    // *rule is left as it was.
    if (!value.isDouble() || value.toDouble() != double(value.toInt()) || value.toInt() < 1 || value.toInt() > 3)
        return false;
    *rule = value.toInt();
    return true;
}

// Fills `out` from an array of exactly N numbers, each whole and at most 99,999,999 in magnitude.
// A wrong length or any bad element returns false, but elements before a bad one have already been
// written into `out`.
template<size_t N> bool readDifferences(const QJsonValue& value, std::array<int, N>* out)
{
    const QJsonArray array = value.toArray();
    if (!value.isArray() || array.size() != qsizetype(N))
        return false;
    for (size_t i = 0; i < N; ++i) {
        const QJsonValue v = array.at(qsizetype(i));
        // Whole numbers are detected through a qint64 cast, so 3.0 passes and 3.5 fails. The
        // magnitude bound keeps the int conversion below within range.
        if (!v.isDouble() || v.toDouble() != double(qint64(v.toDouble())) || std::abs(v.toDouble()) > 99999999)
            return false;
        (*out)[i] = int(v.toDouble());
    }
    return true;
}

// Applies the JSON form to `v` (keys left out keep their values) and the unit checks.
QString fromJson(
    const QJsonObject& o, zelmar::TDDWTemplateValues& v, std::vector<zelmar::TDDWUnitRow>& units, bool rankMode)
{
    // Any key outside this list fails the whole file, so a misspelt key such as "majorRules" is
    // reported rather than ignored. The check runs before any value is applied.
    static const QStringList known { "MBH", "MBMC", "baseline", "preferenceRule", "preferenceDifferences", "majorRule",
        "majorDifferences", "autoAdjust", "adjustLowPriority", "rankScoreOrder", "rankCode", "units" };
    for (const QString& key : o.keys()) {
        if (!known.contains(key))
            return QStringLiteral("unknown key %1").arg(key);
    }
    // The file may name its template only if the name matches the one being saved, compared
    // trimmed and without regard to case. Leaving MBH out skips this check.
    if (o.contains(QStringLiteral("MBH"))
        && o.value(QStringLiteral("MBH")).toString().trimmed().compare(v.MBH.trimmed(), Qt::CaseInsensitive) != 0)
        return QStringLiteral("the file is template %1, not %2").arg(o.value(QStringLiteral("MBH")).toString(), v.MBH);
    // baseline must be an object whose kind is "field" or "expression" and whose text is a string.
    // A value that is not an object reads as an empty object and is refused.
    if (o.contains(QStringLiteral("baseline"))) {
        const QJsonObject b = o.value(QStringLiteral("baseline")).toObject();
        const QString kind = b.value(QStringLiteral("kind")).toString();
        if ((kind != QLatin1String("field") && kind != QLatin1String("expression"))
            || !b.value(QStringLiteral("text")).isString())
            return QStringLiteral("baseline wants {\"kind\": \"field\"|\"expression\", \"text\": ...}");
        v.JzCjZt = kind == QLatin1String("field") ? 1 : 2;
        v.JzCjBds = b.value(QStringLiteral("text")).toString();
    }
    // In rank mode a preference key is refused before readRule runs, and outside rank mode the
    // rank keys below are refused. Checks run in this fixed sequence, so the first failing key in
    // this sequence is reported, not the first one in the file.
    if (o.contains(QStringLiteral("preferenceRule"))
        && (rankMode || !readRule(o.value(QStringLiteral("preferenceRule")), &v.ZhiYuanZt)))
        return QStringLiteral("preferenceRule wants 1, 2 or 3 (not in rank mode)");
    if (o.contains(QStringLiteral("preferenceDifferences"))
        && (rankMode || !readDifferences(o.value(QStringLiteral("preferenceDifferences")), &v.ZhiYuanJc)))
        return QStringLiteral("preferenceDifferences wants 35 whole numbers (not in rank mode)");
    if (o.contains(QStringLiteral("majorRule")) && !readRule(o.value(QStringLiteral("majorRule")), &v.ZyZt))
        return QStringLiteral("majorRule wants 1, 2 or 3");
    if (o.contains(QStringLiteral("majorDifferences"))
        && !readDifferences(o.value(QStringLiteral("majorDifferences")), &v.ZyJc))
        return QStringLiteral("majorDifferences wants 6 whole numbers");
    // Both flags accept only JSON true or false. A number such as 1 is refused rather than read as
    // true.
    for (const auto& [key, flag] :
        { std::pair { "autoAdjust", &v.AutoZyTj }, std::pair { "adjustLowPriority", &v.ZyTjLowPrio } }) {
        if (!o.contains(QLatin1String(key)))
            continue;
        if (!o.value(QLatin1String(key)).isBool())
            return QStringLiteral("%1 wants true or false").arg(QLatin1String(key));
        *flag = o.value(QLatin1String(key)).toBool();
    }
    if (o.contains(QStringLiteral("rankScoreOrder"))
        && (!rankMode || !readRule(o.value(QStringLiteral("rankScoreOrder")), &v.RankScoreOrder)))
        return QStringLiteral("rankScoreOrder wants 1, 2 or 3 (rank mode only)");
    if (o.contains(QStringLiteral("rankCode"))) {
        if (!rankMode || !o.value(QStringLiteral("rankCode")).isString())
            return QStringLiteral("rankCode wants a text (rank mode only)");
        v.RankCode = o.value(QStringLiteral("rankCode")).toString();
    }
    // Listed units become checked and every other unit becomes unchecked. removeAll drops all
    // copies of a path at once, and whatever stays in `paths` matched no unit, so the first
    // leftover is reported. Non-string entries read as empty text. Example: units A and B with the
    // list ["A","A","C"] leaves A checked, B unchecked, and reports "C".
    if (o.contains(QStringLiteral("units"))) {
        const QJsonArray list = o.value(QStringLiteral("units")).toArray();
        QStringList paths;
        for (const QJsonValue& p : list)
            paths << p.toString();
        for (zelmar::TDDWUnitRow& u : units)
            u.checked = paths.removeAll(u.path()) > 0;
        if (!paths.isEmpty())
            return QStringLiteral("no delivery unit %1 (units are named P/K/J/UNIT)").arg(paths.first());
    }
    return QString();
}

// Joins the changed parts in a fixed order. For example, changed baseline and units with 3 units
// moved gives "baseline, units (3 moved)". runUnit never prints the empty result, because it stops
// at "nothing changed" first.
QString changeText(const zelmar::TDDWSaveResult& r)
{
    QStringList parts;
    if (r.changes.baseline)
        parts << QStringLiteral("baseline");
    if (r.changes.rules)
        parts << QStringLiteral("rules");
    if (r.changes.units)
        parts << QStringLiteral("units (%1 moved)").arg(r.unitsChanged);
    return parts.join(QStringLiteral(", "));
}

// Checks the command words, then opens the session. list, new and delete are handled without
// loading a template; copy, show and save need the named template loaded first.
int runUnit(zelmarc::Args args)
{
    const bool json = args.flag(QStringLiteral("json"));
    const bool yes = args.flag(QStringLiteral("yes"));
    zelmarc::UserContext context;
    QStringList p;
    if (const QString error = zelmarc::readCommandWords(args, &context, &p); !error.isEmpty())
        return zelmarc::fail(error);
    const QString sub = p.value(0);
    // `want` is the number of words each subcommand needs, its own name included: "copy MBH NEWMBH
    // NAME" is 4. An unknown subcommand gets -1, which no word count can equal, so it falls
    // through to the usage message.
    const int want = sub == QLatin1String("list")                        ? 1
        : sub == QLatin1String("show") || sub == QLatin1String("delete") ? 2
        : sub == QLatin1String("save") || sub == QLatin1String("new")    ? 3
        : sub == QLatin1String("copy")                                   ? 4
                                                                         : -1;
    // --json is allowed only with show and --yes only with delete. Either flag used with any other
    // subcommand is a usage error.
    if (want != p.size() || (json && sub != QLatin1String("show")) || (yes && sub != QLatin1String("delete")))
        return zelmarc::fail(QStringLiteral("usage: template unit list | show MBH [--json] | save MBH FILE.json | "
                                            "new MBH NAME | copy MBH NEWMBH NAME | delete MBH --yes"));
    try {
        // The session is opened inside the try block, so anything thrown while it opens reaches
        // the handlers below and becomes a failing exit.
        zelmarc::TrackSession session;
        const QString openError = session.openSession(context);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        zelmar::TDDWTemplateEditor editor(session.dm->UnivConn(), session.dm->Codes());
        if (sub == QLatin1String("list")) {
            // For each template, counts its checked delivery units; each bool adds 0 or 1.
            for (const auto& t : editor.templates()) {
                int count = 0;
                for (const zelmar::TDDWUnitRow& u : editor.units(t.code))
                    count += u.checked;
                zelmarc::out(QStringLiteral("%1\t%2\t%3 units").arg(t.code, t.name).arg(count));
            }
            return zelmarc::kExitOk;
        }
        const QString mbh = p.at(1);
        if (sub == QLatin1String("new")) {
            editor.createTemplate({ mbh, p.at(2) });
            zelmarc::out(
                QStringLiteral("template %1 created from %2").arg(mbh.trimmed(), zelmar::kDefaultTemplateCode));
            return zelmarc::kExitOk;
        }
        if (sub == QLatin1String("delete")) {
            // A delete without --yes passes the usage check but stops here, before anything is
            // removed.
            if (!yes)
                return zelmarc::fail(QStringLiteral("确实要删除这个模板吗？ (add --yes)"));
            const int recomputed = editor.deleteTemplate(mbh);
            zelmarc::out(QStringLiteral("template %1 deleted; %2 examinees recomputed with %3")
                             .arg(mbh.trimmed())
                             .arg(recomputed)
                             .arg(zelmar::kDefaultTemplateCode));
            return zelmarc::kExitOk;
        }
        // A template that does not load ends copy, show and save with an error.
        const std::optional<zelmar::TDDWTemplateValues> loaded = editor.load(mbh);
        if (!loaded)
            return zelmarc::fail(QStringLiteral("no delivery-unit template %1").arg(mbh));
        // Fetched once: show uses these rows for its unit list, and save uses them as the starting
        // checks that fromJson edits.
        std::vector<zelmar::TDDWUnitRow> units = editor.units(loaded->MBH);
        if (sub == QLatin1String("copy")) {
            editor.copyTemplate({ p.at(2), p.at(3) }, *loaded);
            zelmarc::out(QStringLiteral("template %1 copied to %2").arg(loaded->MBH, p.at(2).trimmed()));
            return zelmarc::kExitOk;
        }
        if (sub == QLatin1String("show")) {
            const QJsonObject o = toJson(*loaded, units, editor.rankMode());
            if (json) {
                zelmarc::out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented)).trimmed());
                return zelmarc::kExitOk;
            }
            // QJsonObject keeps its keys sorted, so the text form lists them alphabetically rather
            // than in the order toJson set them.
            for (const QString& key : o.keys()) {
                const QJsonValue v = o.value(key);
                // Numbers are printed through toInt. Arrays and objects are printed as compact
                // JSON on one line.
                const QString text = v.isString() ? v.toString()
                    : v.isBool()                  ? (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                    : v.isDouble()                ? QString::number(v.toInt())
                                                  : QString::fromUtf8(QJsonDocument(
                                                      v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject()))
                                                                          .toJson(QJsonDocument::Compact));
                zelmarc::out(key + QLatin1Char('\t') + text);
            }
            return zelmarc::kExitOk;
        }
        // save
        QFile file(p.at(2));
        if (!file.open(QIODevice::ReadOnly))
            return zelmarc::fail(QStringLiteral("cannot read %1").arg(p.at(2)));
        // The size is checked before reading, so an oversized file is refused without being
        // parsed.
        if (file.size() > kMaxJsonBytes)
            return zelmarc::fail(QStringLiteral("%1 is larger than %2 bytes").arg(p.at(2)).arg(kMaxJsonBytes));
        QJsonParseError parseError;
        // A file that is not a single JSON object fails, with the parser's message added after the
        // file name.
        const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxJsonBytes), &parseError);
        if (!doc.isObject())
            return zelmarc::fail(QStringLiteral("%1: %2").arg(p.at(2), parseError.errorString()));
        // fromJson edits a copy, so save can compare the stored values with the edited ones and
        // write only the differences.
        zelmar::TDDWTemplateValues edited = *loaded;
        const QString jsonError = fromJson(doc.object(), edited, units, editor.rankMode());
        if (!jsonError.isEmpty())
            return zelmarc::fail(QStringLiteral("%1: %2").arg(p.at(2), jsonError));
        const zelmar::TDDWSaveResult r = editor.save(*loaded, edited, units);
        // When the edited values and unit checks match what is stored, nothing is reported as
        // saved and the exit is still a success.
        if (!r.changes.any()) {
            zelmarc::out(QStringLiteral("nothing changed"));
            return zelmarc::kExitOk;
        }
        zelmarc::out(QStringLiteral("saved %1: %2").arg(loaded->MBH, changeText(r)));
        zelmarc::out(QStringLiteral("%1 examinees recomputed with %2, %3 with %4")
                         .arg(r.recomputed)
                         .arg(loaded->MBH)
                         .arg(r.recomputedWithDefault)
                         .arg(zelmar::kDefaultTemplateCode));
    } catch (const zelmar::TemplateEditError& e) {
        // TemplateEditError is tried before the general handler, so its text and any detail print
        // together on one line.
        return zelmarc::fail(e.detail().isEmpty() ? e.text() : e.text() + QLatin1Char(' ') + e.detail());
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
    return zelmarc::kExitOk;
}

// A namespace-scope object, so it is constructed before main runs. It hands the kind name "unit",
// its usage lines and runUnit to TemplateKindRegistration.
const zelmarc::TemplateKindRegistration kUnit("unit",
    "  template unit list\n"
    "  template unit show MBH [--json]\n"
    "  template unit save MBH FILE.json\n"
    "  template unit new MBH NAME\n"
    "  template unit copy MBH NEWMBH NAME\n"
    "  template unit delete MBH --yes\n",
    runUnit);

} // namespace
