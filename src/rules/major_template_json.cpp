/*
 * Converts the major template editor's current state to a JSON object and applies such an object
 * back. majorTemplateToJson reads Current(), ConditionRows() and the checked plan items, and
 * writes comparison fields by kind plus display texts. applyMajorTemplateJson checks each given
 * key against the editor's lists and condition catalogue while filling local copies of the values,
 * the condition order and the plan-item checks. A refusal throws MajorTemplateEditError through
 * refuse and leaves the editor untouched. Only after every check passes are the copies handed to
 * the editor; nothing is written to the database here, which stays with the editor's Save.
 */
#include "rules/major_template_json.h"

#include "rules/major_template_edit.h"
#include "session/parameter_templates.h"

#include <QJsonArray>

#include <cmath>

namespace zelmar {

namespace {

// Gives the codes of a selection as a JSON array, using the stored form split on ";" with each
// code trimmed; an empty stored form is skipped because splitting an empty QString yields one
// empty element, which would otherwise appear as a "" code.
QJsonArray valuesOf(const MajorTemplateEditor& e, int tjId, const QString& selection)
{
    QJsonArray values;
    const QString stored = e.StoredFromSelection(tjId, selection);
    if (!stored.isEmpty()) {
        for (const QString& code : stored.split(QLatin1Char(';')))
            values.append(code.trimmed());
    }
    return values;
}

// Marked [[noreturn]] so that helpers such as conditionId and listPosition can end with a refusal
// and need no return value; the message names the JSON key that failed.
[[noreturn]] void refuse(const QString& key, const QString& why)
{
    throw MajorTemplateEditError(QStringLiteral("模板文件中 %1 有错：%2").arg(key, why));
}

// Returns the catalogue position whose TJCode equals the trimmed string, ignoring case; a
// non-string or an unknown code is refused.
int conditionId(const MajorTemplateEditor& e, const QJsonValue& value, const QString& key)
{
    if (!value.isString())
        refuse(key, QStringLiteral("应为条件代码"));
    for (size_t i = 0; i < e.Catalogue().size(); ++i) {
        if (e.Catalogue()[i].TJCode.compare(value.toString().trimmed(), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    refuse(key, QStringLiteral("条件代码 %1 不在条件代码表中").arg(value.toString()));
}

// The selection string of a list of code values; every value must be in the code table.
QString selectionOf(const MajorTemplateEditor& e, int tjId, const QJsonValue& value, const QString& key)
{
    if (!value.isArray())
        refuse(key, QStringLiteral("应为代码的数组"));
    QStringList codes;
    for (const QJsonValue& v : value.toArray()) {
        if (!v.isString())
            refuse(key, QStringLiteral("代码应为文字"));
        codes << v.toString().trimmed();
    }
    const QString selection = e.SelectionFromStored(tjId, codes.join(QLatin1Char(';')));
    // Each code is converted on its own so that one unknown code is reported by name, even when
    // the others in the same list would produce '1's.
    for (const QString& code : codes) {
        if (e.SelectionFromStored(tjId, code).indexOf(QLatin1Char('1')) < 0)
            refuse(key, QStringLiteral("代码 %1 不在代码表中").arg(code));
    }
    // An empty array gives a selection without any '1' and is refused, as no examinee would meet
    // the condition.
    if (!selection.contains(QLatin1Char('1')))
        refuse(key, QStringLiteral("至少应选择一项，否则将没有考生符合条件"));
    return selection;
}

// Position of the trimmed string in `list`, ignoring case; `what` names the kind of entry in the
// refusal text.
int listPosition(const QStringList& list, const QJsonValue& value, const QString& key, const QString& what)
{
    if (!value.isString())
        refuse(key, QStringLiteral("应为%1").arg(what));
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).compare(value.toString().trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    refuse(key, QStringLiteral("%1 %2 不存在").arg(what, value.toString()));
}

// The id and string are reset before filling so nothing from the previous kind survives; kind 0
// sets only the kind. Example: {"kind":1,"field":X} stores the position of X in DigitalCJZDList as
// FJBJZDId.
void applyComparison(const MajorTemplateEditor& e, const QJsonObject& c, MajorTemplateValues& v)
{
    const QJsonValue kindValue = c.value(QStringLiteral("kind"));
    const int kind = kindValue.isDouble() ? kindValue.toInt(-1) : -1;
    // The kind must be a JSON number that is a whole value from 0 to 5, and 5 only in rank mode: 3
    // and 3.0 pass, while 2.5 fails the double comparison and "3" fails isDouble.
    if (kind < 0 || kind > 5 || double(kind) != kindValue.toDouble() || (kind == 5 && !e.RankMode()))
        refuse(QStringLiteral("comparison.kind"), QStringLiteral("应为 0 到 5 的整数（5 仅用于等级成绩）"));
    v.FJBJTJZt = kind;
    v.FJBJZDId = -1;
    v.FJBJTJStr.clear();
    switch (kind) {
    case 1:
        v.FJBJZDId = listPosition(e.DigitalCJZDList(), c.value(QStringLiteral("field")),
            QStringLiteral("comparison.field"), QStringLiteral("成绩项"));
        break;
    case 2:
    case 4:
        if (!c.value(QStringLiteral("expression")).isString())
            refuse(QStringLiteral("comparison.expression"), QStringLiteral("应为表达式"));
        v.FJBJTJStr = c.value(QStringLiteral("expression")).toString();
        break;
    case 3: {
        const int id = conditionId(e, c.value(QStringLiteral("condition")), QStringLiteral("comparison.condition"));
        // The catalogue entry must be a "C" or "T" kind, since only those have a selection string
        // to compare.
        const QChar type = e.Catalogue()[size_t(id)].ColType;
        if (type != QLatin1Char('C') && type != QLatin1Char('T'))
            refuse(QStringLiteral("comparison.condition"), QStringLiteral("附加比较只能用代码类特征"));
        v.FJBJZDId = id;
        v.FJBJTJStr = selectionOf(e, id, c.value(QStringLiteral("values")), QStringLiteral("comparison.values"));
        break;
    }
    case 5:
        v.FJBJZDId = listPosition(e.RankPermCodeList(), c.value(QStringLiteral("code")),
            QStringLiteral("comparison.code"), QStringLiteral("等级成绩组合"));
        break;
    default:
        break;
    }
}

// Replaces the whole condition list. Every catalogue selection is cleared, the minimum condition
// is switched off with kNoMinimum for every score item, and the order is emptied; each array item
// is then appended in turn. A condition given twice is refused.
void applyConditions(
    const MajorTemplateEditor& e, const QJsonValue& list, MajorTemplateValues& v, std::vector<int>& rows)
{
    if (!list.isArray())
        refuse(QStringLiteral("conditions"), QStringLiteral("应为数组"));
    v.XZStr.assign(e.Catalogue().size(), QString());
    v.ZDFXZZt = false;
    v.ZDFXZ.assign(size_t(e.FullCJZDList().size()), kNoMinimum);
    rows.clear();
    for (const QJsonValue& item : list.toArray()) {
        // A non-object item becomes an empty object, so the missing "condition" is undefined and
        // conditionId refuses it as not a string.
        const QJsonObject o = item.toObject();
        const int id = conditionId(e, o.value(QStringLiteral("condition")), QStringLiteral("conditions[].condition"));
        if (std::find(rows.begin(), rows.end(), id) != rows.end())
            refuse(QStringLiteral("conditions"),
                QStringLiteral("条件 %1 出现了两次").arg(e.Catalogue()[size_t(id)].TJCode));
        const QChar type = e.Catalogue()[size_t(id)].ColType;
        if (type == QLatin1Char('C') || type == QLatin1Char('T')) {
            v.XZStr[size_t(id)]
                = selectionOf(e, id, o.value(QStringLiteral("values")), QStringLiteral("conditions[].values"));
        } else if (type == QLatin1Char('N')) {
            const QJsonValue minima = o.value(QStringLiteral("minima"));
            if (!minima.isObject() && !minima.isUndefined())
                refuse(QStringLiteral("conditions[].minima"), QStringLiteral("应为 成绩项: 最低分 的对象"));
            const QJsonObject m = minima.toObject();
            for (auto it = m.begin(); it != m.end(); ++it) {
                const int at = listPosition(e.FullCJZDList(), QJsonValue(it.key()),
                    QStringLiteral("conditions[].minima"), QStringLiteral("成绩项"));
                if (!it.value().isDouble() || !std::isfinite(it.value().toDouble()))
                    refuse(QStringLiteral("conditions[].minima.%1").arg(it.key()), QStringLiteral("最低分应为数值"));
                v.ZDFXZ[size_t(at)] = it.value().toDouble();
            }
            v.ZDFXZZt = true;
        } else {
            refuse(QStringLiteral("conditions[].condition"),
                QStringLiteral("条件 %1 不能在模板中编辑").arg(o.value(QStringLiteral("condition")).toString()));
        }
        rows.push_back(id);
    }
}

} // namespace

// Fields are written per kind as applyComparison reads them, and the conditions follow
// ConditionRows order. The "description" and "content" texts are for reading only: applyComparison
// and applyConditions look up just the keys they use, so an exported object can be applied again.
QJsonObject majorTemplateToJson(const MajorTemplateEditor& e)
{
    const MajorTemplateValues& v = e.Current();
    QJsonObject doc;
    doc.insert(QStringLiteral("code"), e.CurrentMBH());
    doc.insert(QStringLiteral("name"), e.CurrentMBMC());
    QJsonObject c;
    c.insert(QStringLiteral("kind"), v.FJBJTJZt);
    switch (v.FJBJTJZt) {
    case 1:
        c.insert(QStringLiteral("field"), e.DigitalCJZDList().value(v.FJBJZDId));
        break;
    case 2:
    case 4:
        c.insert(QStringLiteral("expression"), v.FJBJTJStr);
        break;
    case 3:
        c.insert(QStringLiteral("condition"), e.Catalogue()[size_t(v.FJBJZDId)].TJCode);
        c.insert(QStringLiteral("values"), valuesOf(e, v.FJBJZDId, v.FJBJTJStr));
        break;
    case 5:
        c.insert(QStringLiteral("code"), e.RankPermCodeList().value(v.FJBJZDId));
        break;
    default:
        break;
    }
    c.insert(QStringLiteral("description"), e.ComparisonDescription(v));
    doc.insert(QStringLiteral("comparison"), c);
    QJsonArray conditions;
    for (int id : e.ConditionRows()) {
        const TZYCSMB_TJDMRec& rec = e.Catalogue()[size_t(id)];
        QJsonObject o;
        o.insert(QStringLiteral("condition"), rec.TJCode);
        o.insert(QStringLiteral("description"), TMBDataModule::GetTJDescAndName(rec));
        if (rec.ColType == QLatin1Char('C') || rec.ColType == QLatin1Char('T')) {
            o.insert(QStringLiteral("values"), valuesOf(e, id, v.XZStr[size_t(id)]));
        } else if (rec.ColType == QLatin1Char('N')) {
            QJsonObject minima;
            for (size_t i = 0; i < v.ZDFXZ.size(); ++i) {
                // Only real minima are written, so a minimum left at kNoMinimum is also the
                // default that applyConditions restores on the way back.
                if (v.ZDFXZ[i] > kNoMinimum)
                    minima.insert(e.FullCJZDList().at(qsizetype(i)), v.ZDFXZ[i]);
            }
            o.insert(QStringLiteral("minima"), minima);
        }
        o.insert(QStringLiteral("content"), e.ConditionContent(id));
        conditions.append(o);
    }
    doc.insert(QStringLiteral("conditions"), conditions);
    doc.insert(QStringLiteral("free_condition"), v.QTXZStr);
    // The masked ranks are listed by code and only in rank mode, matching the refusal of
    // "masked_ranks" outside it.
    if (e.RankMode()) {
        QJsonArray masked;
        for (size_t i = 0; i < v.MaskedRanks.size(); ++i) {
            if (v.MaskedRanks[i])
                masked.append(e.MaskableRankCodes().at(qsizetype(i)));
        }
        doc.insert(QStringLiteral("masked_ranks"), masked);
    }
    QJsonArray items;
    for (const MajorPlanItem& item : e.PlanItems()) {
        if (item.checked)
            items.append(item.path());
    }
    doc.insert(QStringLiteral("plan_items"), items);
    return doc;
}

// An unknown top-level key is refused before anything is read. A key that is absent keeps the
// editor's current value for that part.
void applyMajorTemplateJson(MajorTemplateEditor& e, const QJsonObject& doc)
{
    static const QStringList known { QStringLiteral("code"), QStringLiteral("name"), QStringLiteral("comparison"),
        QStringLiteral("conditions"), QStringLiteral("free_condition"), QStringLiteral("masked_ranks"),
        QStringLiteral("plan_items") };
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (!known.contains(it.key()))
            refuse(it.key(), QStringLiteral("未知的键"));
    }
    MajorTemplateValues v = e.Current();
    std::vector<int> rows = e.ConditionRows();
    if (doc.contains(QStringLiteral("comparison"))) {
        if (!doc.value(QStringLiteral("comparison")).isObject())
            refuse(QStringLiteral("comparison"), QStringLiteral("应为对象"));
        applyComparison(e, doc.value(QStringLiteral("comparison")).toObject(), v);
    }
    if (doc.contains(QStringLiteral("conditions")))
        applyConditions(e, doc.value(QStringLiteral("conditions")), v, rows);
    if (doc.contains(QStringLiteral("free_condition"))) {
        if (!doc.value(QStringLiteral("free_condition")).isString())
            refuse(QStringLiteral("free_condition"), QStringLiteral("应为表达式文字"));
        // Stored trimmed, as the free condition is compared trimmed when changes are detected.
        v.QTXZStr = doc.value(QStringLiteral("free_condition")).toString().trimmed();
    }
    if (doc.contains(QStringLiteral("masked_ranks"))) {
        if (!e.RankMode())
            refuse(QStringLiteral("masked_ranks"), QStringLiteral("只用于等级成绩"));
        if (!doc.value(QStringLiteral("masked_ranks")).isArray())
            refuse(QStringLiteral("masked_ranks"), QStringLiteral("应为等级代码的数组"));
        // Replaces the whole set: listed codes become masked and every other maskable rank
        // unmasked; an unknown code is refused.
        v.MaskedRanks.assign(size_t(e.MaskableRankCodes().size()), false);
        for (const QJsonValue& code : doc.value(QStringLiteral("masked_ranks")).toArray())
            v.MaskedRanks[size_t(listPosition(
                e.MaskableRankCodes(), code, QStringLiteral("masked_ranks"), QStringLiteral("可忽略的等级")))]
                = true;
    }
    // Stays empty when "plan_items" is absent, so the final loop changes no check. When present,
    // every unlisted item is unchecked. A path must equal an item's path exactly after trimming.
    std::vector<bool> checks;
    if (doc.contains(QStringLiteral("plan_items"))) {
        if (!doc.value(QStringLiteral("plan_items")).isArray())
            refuse(QStringLiteral("plan_items"), QStringLiteral("应为 批次/科类/计划性质/投档单位/专业 的数组"));
        checks.assign(e.PlanItems().size(), false);
        for (const QJsonValue& path : doc.value(QStringLiteral("plan_items")).toArray()) {
            int found = -1;
            for (size_t i = 0; i < e.PlanItems().size() && found < 0; ++i) {
                if (e.PlanItems()[i].path() == path.toString().trimmed())
                    found = int(i);
            }
            if (found < 0)
                refuse(QStringLiteral("plan_items"), QStringLiteral("专业 %1 不在计划中").arg(path.toString()));
            checks[size_t(found)] = true;
        }
        // A locked item left out is refused here, before anything is applied, so the later
        // SetPlanItemChecked calls never meet a refused uncheck halfway through.
        for (size_t i = 0; i < checks.size(); ++i) {
            if (!checks[i] && e.PlanItemLocked(int(i)))
                refuse(QStringLiteral("plan_items"),
                    QStringLiteral("专业 %1 使用缺省模板，不能取消").arg(e.PlanItems()[i].path()));
        }
    }
    // Everything checked: apply as one.
    e.Current() = v;
    // The condition order is set together with the values so that ConditionRows lists exactly the
    // conditions whose selections or minima were filled in.
    e.SetConditionRows(rows);
    for (size_t i = 0; i < checks.size(); ++i)
        e.SetPlanItemChecked(int(i), checks[i]);
}

} // namespace zelmar
