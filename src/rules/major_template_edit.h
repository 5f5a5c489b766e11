#pragma once

// The major template editor without its window (TZYCSMBEditForm): one template at a time is
// loaded into two copies of its values, as loaded and as edited; the four kinds of change are
// told apart by comparing them. Saving tests the typed expressions with the expression
// compiler, then writes the changed parts and recomputes the extra comparison (ZYYTFJCJ) and
// the condition flag (ZYHG) of the examinees pre-admitted to the affected majors, all in one
// transaction: a failure leaves the database as it was and the edits in place. New, copy and
// delete are single transactions too. The loaded copy follows the database only after a
// commit. The window, the command line and the tests drive it alike.

#include "rules/plan_item_names.h"
#include "rules/template_dialogs.h"
#include "rules/template_edit_error.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zelmar {

class TMainDM;
class TMBDataModule;
struct TZYCSMB_TJDMRec;

// A refused edit: `message` is the text the user sees (the Part's own where it has one),
// `detail` the reason underneath it (the compiler's reason and position, the engine's text).
class MajorTemplateEditError : public TemplateEditError {
public:
    using TemplateEditError::TemplateEditError;
};

// The edited values of a major template.
struct MajorTemplateValues {
    int FJBJTJZt = 0; // kind of extra comparison 0..5
    // kind 1: position in DigitalCJZDList; kind 3: catalogue position of the feature's
    // condition; kind 5: position in RankPermCodeList; -1 otherwise
    int FJBJZDId = -1;
    QString FJBJTJStr; // kinds 2 and 4: the expression; kind 3: the selection string
    std::vector<QString> XZStr; // per catalogue entry: selection string ("" = not used)
    bool ZDFXZZt = false; // the minimum-score condition is used
    std::vector<double> ZDFXZ; // per FullCJZDList entry; kNoMinimum for none
    QString QTXZStr; // the free condition (compared trimmed)
    std::vector<bool> MaskedRanks; // per maskable rank (rank mode)
};

// One plan item (a major of a delivery unit) of the list "应用于下列选中的专业".
struct MajorPlanItem : PlanItemName {
    QString loadedMBH, loadedMBMC; // the template it used when the list was read
    bool checked = false;
    // The key of the recomputation: pcdm+kldm+jhxz+tddw+zydh.
    QString key() const { return PCDM + KLDM + JHXZ + TDDW + ZYDH; }
};

struct MajorTemplateChanges {
    bool comparison = false;
    bool conditions = false;
    bool planItems = false;
    bool maskedRanks = false;
    bool any() const { return comparison || conditions || planItems || maskedRanks; }
};

// What a save wrote and recomputed.
struct MajorTemplateSaveResult {
    MajorTemplateChanges changes;
    int planItemsMoved = 0; // T_JHK rows whose template changed
    int comparisonRows = 0; // examinees whose ZYYTFJCJ was recomputed with this template
    int conditionRows = 0; // examinees whose ZYHG was recomputed with this template
    int defaultRows = 0; // examinees recomputed with the default template (unchecked items)
};

struct MajorTemplateEntry {
    QString MBH, MBMC;
};

class MajorTemplateEditor {
public:
    // Builds the score-item, grade-combination and maskable-rank lists, reads the templates and
    // loads the default one. Needs the code tables and the condition catalogue loaded.
    MajorTemplateEditor(TMainDM& main, TMBDataModule& templates);

    // Lists offered by the editor and its dialogs.
    const QStringList& FullCJZDList() const { return m_fullCodes; }
    const QStringList& FullCJZDMCList() const { return m_fullNames; }
    int CourseStartIndex() const { return m_courseStart; }
    const QStringList& DigitalCJZDList() const { return m_digitalCodes; }
    const QStringList& DigitalCJZDMCList() const { return m_digitalNames; }
    const QStringList& RankPermCodeList() const { return m_rankPermCodes; }
    const QStringList& RankPermNameList() const { return m_rankPermNames; }
    // Maskable ranks: codes and "code name" captions (rank mode; empty otherwise).
    const QStringList& MaskableRankCodes() const { return m_maskableCodes; }
    const QStringList& MaskableRankCaptions() const { return m_maskableCaptions; }
    const std::vector<TZYCSMB_TJDMRec>& Catalogue() const;
    bool RankMode() const;

    // Templates in menu order: "00000" first, then the others in table order.
    const std::vector<MajorTemplateEntry>& Templates() const { return m_templates; }
    int TemplateIndex(const QString& code) const; // ignoring case; -1 when absent
    void ReadTemplates();

    // Loads a template (found ignoring case) into both copies and rereads the plan items.
    // Throws MajorTemplateEditError when it does not exist.
    void Load(const QString& code);
    QString CurrentMBH() const { return m_mbh; }
    QString CurrentMBMC() const { return m_mbmc; }
    bool IsDefaultMB() const;
    const MajorTemplateValues& Loaded() const { return m_loaded; }
    MajorTemplateValues& Current() { return m_current; }
    const MajorTemplateValues& Current() const { return m_current; }
    // Catalogue positions of the listed conditions, in list order.
    const std::vector<int>& ConditionRows() const { return m_conditionRows; }
    void SetConditionRows(const std::vector<int>& rows) { m_conditionRows = rows; }

    // Condition list edits. The kinds "添加..." offers: the "C"/"T" kinds not in use and the
    // "N" kind while no minimum-score condition is in use.
    std::vector<bool> OfferedForAdd() const;
    // Adds or modifies a "C"/"T" condition; the selection needs a "1" (else throws).
    void SetCodeCondition(int tjId, const QString& selection);
    // Adds or modifies the minimum-score condition.
    void SetMinimumCondition(const std::vector<double>& minima);
    void RemoveCondition(int tjId);
    // Selects whether a plan item uses the current template. A checked item of the default
    // template cannot be unchecked (false is returned, nothing changes).
    bool SetPlanItemChecked(int index, bool checked);
    bool PlanItemLocked(int index) const;
    const std::vector<MajorPlanItem>& PlanItems() const { return m_items; }

    // Texts shown by the window.
    QString ComparisonDescription(const MajorTemplateValues& v) const;
    QString DisplayXZStr(int tjId, const QString& xzStr) const; // "条件内容" of a "C"/"T" kind
    QString MinimaText(const std::vector<double>& minima) const; // "条件内容" of the "N" kind
    QString ConditionContent(int tjId) const; // of the current values
    QString PlanItemCaption(const MajorPlanItem& item, int column) const; // 0..5 as the list's columns

    // Selection strings to and from the stored form (codes joined by ";").
    QString SelectionFromStored(int tjId, const QString& stored) const;
    QString StoredFromSelection(int tjId, const QString& selection) const;

    MajorTemplateChanges Changes() const;
    // The save step. Nothing changed: nothing happens. Otherwise the expressions are tested
    // (MajorTemplateEditError with "附加比较条件表达式有错！" or "其他限制表达式有错！"), then
    // everything is written and recomputed in one transaction and the template reloaded.
    MajorTemplateSaveResult Save();
    // "新建": a copy of the default template under a new code and name, made current.
    void NewTemplate(const QString& code, const QString& name);
    // "复制": a new template with the present comparison and conditions (unsaved edits
    // included); the current template and its edits stay.
    void CopyTemplate(const QString& code, const QString& name);
    // "删除": the current template (never the default one); its plan items fall back to the
    // default template and their examinees are recomputed with it. Returns the examinee rows
    // recomputed.
    int DeleteCurrent();

    // Set once anything was saved, created or deleted: the open track must be reopened.
    bool ReloadTDDNeeded = false;

    // Checks a new template's code and name as GetNewMBName does (code trimmed, not empty, at
    // most 16 characters, not an existing code ignoring case; name at most 255 characters);
    // the message of the refusal, or nothing.
    std::optional<QString> CheckNewName(const QString& code, const QString& name) const;

private:
    void readLists();
    void readPlanItems();
    void loadComparison(const QString& kind, const QString& fjbjtjdh, const QString& fjbjcs);
    void loadConditions();
    void testExpressions(const MajorTemplateValues& v);
    void writeComparison(const QString& code, const MajorTemplateValues& v);
    void writeConditions(const QString& code, const MajorTemplateValues& v);
    int codeTableOf(int tjId) const; // the condition's code table index, or -1
    bool isCodeKind(int tjId) const;
    bool isMinimumKind(int tjId) const;

    TMainDM& m_main;
    TMBDataModule& m_mb;
    QStringList m_fullCodes, m_fullNames, m_digitalCodes, m_digitalNames, m_rankPermCodes, m_rankPermNames;
    QStringList m_maskableCodes, m_maskableCaptions;
    int m_courseStart = 0;
    std::vector<MajorTemplateEntry> m_templates;
    QString m_mbh, m_mbmc;
    MajorTemplateValues m_loaded, m_current;
    std::vector<int> m_conditionRows;
    std::vector<MajorPlanItem> m_items;
};

} // namespace zelmar
