#pragma once

// The delivery-unit template editor without its window: the templates and units it lists, a
// template loaded by the editor's defaulting rules, the three kinds of change, and the save,
// new, copy and delete of a template. Each of these is one transaction with the recomputation
// of the baseline scores it causes: a failure leaves every table as before and the caller
// keeps its edits. Every value is bound; a baseline field or expression passes the expression
// compiler before anything is written.

#include "common/database.h"
#include "rules/template_edit_error.h"
#include "rules/template_names.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace zelmar {

class TCodeTables;

// One delivery-unit template as the editor shows it.
struct TDDWTemplateValues {
    static constexpr int kPreferenceSlots = 35;
    static constexpr int kMajorSlots = 6;

    QString MBH, MBMC;
    int JzCjZt = 1; // 1: a score field, 2: an expression
    QString JzCjBds; // the field code or the expression
    int ZhiYuanZt = 2; // preference rule 1..3 (outside rank mode)
    std::array<int, kPreferenceSlots> ZhiYuanJc {}; // working preference differences, slot k at [k-1]
    int ZyZt = 2; // major rule 1..3
    std::array<int, kMajorSlots> ZyJc {};
    bool AutoZyTj = false;
    bool ZyTjLowPrio = false;
    int RankScoreOrder = 1; // rank mode
    QString RankCode; // rank mode; empty for "无"
};

// One delivery unit of the list "应用于下列选中的项目".
struct TDDWUnitRow {
    QString pcdm, kldm, jhxz, tddwdm;
    QString tddwmc; // unit code + name
    QString csmbh, mbmc; // the template the unit uses as stored, and its name
    bool checked = false; // uses the current template (the user's check in the editor)
    QString key() const { return pcdm + kldm + jhxz + tddwdm; }
    // "P/K/J/UNIT" with the codes trimmed: how the command line names a unit.
    QString path() const;
};

struct TDDWTemplateChanges {
    bool baseline = false;
    bool rules = false;
    bool units = false;
    bool any() const { return baseline || rules || units; }
};

struct TDDWSaveResult {
    TDDWTemplateChanges changes;
    int recomputed = 0; // examinees recomputed with the saved template
    int recomputedWithDefault = 0; // examinees of units moved back to the default template
    int unitsChanged = 0;
};

// The difference strings the window compares: each number followed by ".".
QString differenceText(const int* values, int count);
// An edited difference: a whole number, else 0; clamped to ±99999999.
int parseDifference(const QString& text);

class TDDWTemplateEditor {
public:
    TDDWTemplateEditor(Database& univ, const TCodeTables& codes);

    bool rankMode() const { return m_rankMode; }
    // Score items offered for the baseline field (graded subjects left out in rank mode).
    const QStringList& scoreCodes() const { return m_scoreCodes; }
    const QStringList& scoreNames() const { return m_scoreNames; }
    // Rank mode: the grade combinations offered, "无" (empty code) first.
    const QStringList& rankCodes() const { return m_rankCodes; }
    const QStringList& rankNames() const { return m_rankNames; }

    struct Template {
        QString code, name;
    };
    // Every template, the default first, then the others in table order.
    std::vector<Template> templates();
    QStringList templateCodes();

    // The template by the editor's defaulting rules; nothing when there is none.
    std::optional<TDDWTemplateValues> load(const QString& mbh);
    // Every delivery unit of every track, checked when it uses `currentMbh`.
    std::vector<TDDWUnitRow> units(const QString& currentMbh);

    TDDWTemplateChanges changes(const TDDWTemplateValues& loaded, const TDDWTemplateValues& edited,
        const std::vector<TDDWUnitRow>& units) const;
    // Throws TemplateEditError("基准成绩表达式有错！", reason) when the baseline is refused.
    void checkBaseline(const TDDWTemplateValues& edited);

    // Stores what changed and recomputes the baseline scores of the affected units.
    TDDWSaveResult save(
        const TDDWTemplateValues& loaded, const TDDWTemplateValues& edited, const std::vector<TDDWUnitRow>& units);
    // A new template as a copy of the default one.
    void createTemplate(const NewTemplateName& name);
    // A new template holding `present` (no units).
    void copyTemplate(const NewTemplateName& name, const TDDWTemplateValues& present);
    // Moves the template's units to the default template with their examinees' baseline
    // scores, then removes the template. Returns the examinees recomputed. Refuses the default.
    int deleteTemplate(const QString& mbh);

private:
    void writeBaseline(const QString& mbh, const TDDWTemplateValues& v);
    void writeRules(const QString& mbh, const TDDWTemplateValues& v);
    int recompute(const QString& mbh, const QStringList& unitKeys);
    QStringList checkNewName(const NewTemplateName& name);

    Database& m_db;
    const TCodeTables& m_codes;
    bool m_rankMode;
    QStringList m_scoreCodes, m_scoreNames, m_rankCodes, m_rankNames;
};

} // namespace zelmar
