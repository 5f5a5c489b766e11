#pragma once

// What the condition and expression dialogs of the template editors show and check, without
// windows: the buttons of the expression dialog in each of its three modes, the check of a new
// rank permutation, the values and minima of the condition selection, and the texts of an
// extra comparison. The dialogs only return values; nothing here writes to the database.
//
// TemplateDialogs is how an editor asks the user for an expression, a condition or an extra
// comparison: the windows implement it with the real dialogs (ui/template_dialog_set.h), tests
// with scripted answers. Every call starts from its arguments and the lists given to Init.

#include "common/database.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zelmar {

class TCodeTables;
struct TZYCSMB_TJDMRec;

// A minimum score that is not set.
inline constexpr double kNoMinimum = -1e20;

// One button of the expression dialog: its caption and the text it puts into the box.
struct ExprButton {
    QString caption;
    QString text;
    bool newRow = false; // starts a new row in the left column
    bool narrow = false; // one of the three operator buttons of the condition mode
};

// "%-8s - %s" (or another width): the code padded with blanks, a dash and the name.
QString exprButtonCaption(const QString& code, const QString& name, int width);

// Score expressions: every numeric field of the field catalogue, in table order. Fields the
// examinee table lacks are left out in every mode, so that every inserted text compiles.
std::vector<ExprButton> ScoreExprButtons(Database& univ);
// Condition expressions: NOT, AND, OR; every catalogue condition on a code field; then, from
// a new row, every numeric field.
std::vector<ExprButton> CondExprButtons(Database& univ, const std::vector<TZYCSMB_TJDMRec>& catalogue);
// A new rank permutation: every grade type, then from a new row every subject with a grade.
std::vector<ExprButton> RankPermButtons(const TCodeTables& codes);

// The check of a new rank permutation on OK: the code as it is stored (parts joined by "/"),
// or the warning the dialog shows.
struct RankPermCheck {
    std::optional<QString> code;
    QString message; // "等级排列中涉及的等级组合或成绩项过多。" or "等级或成绩项代码不存在。"
};
inline constexpr int kMaxRankPermLength = 32;
RankPermCheck CheckNewRankPerm(const QString& text, const TCodeTables& codes);

// A typed score or condition expression checked as the template would use it; the compiler's
// reason (with the position of the fault) when it is refused, nothing when it is sound.
std::optional<QString> CheckScoreExpression(Database& univ, const QString& text);
std::optional<QString> CheckConditionExpression(Database& univ, const QString& text);

// The code-table entries a condition kind offers ("C"/"T" kinds), in table order.
struct ConditionValue {
    QString code;
    QString name;
};
std::vector<ConditionValue> ConditionValues(const TCodeTables& codes, const TZYCSMB_TJDMRec& condition);

// "1"/"0" per entry.
QString SelectionString(const std::vector<bool>& checked);
// The entries whose position holds "1" (up to the shorter of the two).
std::vector<bool> SelectionChecks(const QString& selection, int count);
// For each selected value its code immediately followed by its name and a blank.
QString DisplayXZStr(const TCodeTables& codes, const TZYCSMB_TJDMRec& condition, const QString& selection);

// One row of the minimum-score list of the selection dialog.
struct MinimumRow {
    QString name; // the score item's name
    int rankId = -1; // the subject's grade in rank mode, else -1
};
// `cjzdNames` from Init; rows from `courseStartIndex` on are subjects in the subject table's order.
std::vector<MinimumRow> MinimumRows(const TCodeTables& codes, const QStringList& cjzdNames, int courseStartIndex);

inline const QString kNoLimitText = QStringLiteral("(不限)");
// A minimum as the list shows it: blank for none, the shortest decimal text, or for a graded
// subject the grade text of the whole part ("(不限)" when there is none).
QString MinimumText(const TCodeTables& codes, const MinimumRow& row, double value);
// Typed text of a plain item: a number (C locale), else none.
double ParseMinimum(const QString& text);
// The drop-down of a graded subject: "(不限)" (kNoMinimum) and the non-empty grade texts in
// descending order of grade value.
std::vector<std::pair<QString, double>> GradeChoices(const TCodeTables& codes, int rankId);

// The selection dialog's arguments and results (TXZTJSelForm.Execute).
struct ConditionChoice {
    bool restrictionMode = true; // false: the feature of an extra comparison
    std::vector<bool> offered; // one per catalogue entry
    std::vector<double> minima; // one per score item of Init; changed on OK
    QString selection; // "C"/"T" kinds: one "1"/"0" per code-table entry
    bool kindSelectable = true;
    int kindIndex = -1; // the catalogue index chosen (preselected on entry)
};

// The extra-comparison dialog's arguments and results (TSetFJBJTJForm.Execute).
struct ExtraComparison {
    int kind = 0; // FJBJZT 0..5
    int position = -1; // kind 1: in CJZDList; kind 3: the condition; kind 5: in RankPermCodeList
    QString text; // kinds 2 and 4: the expression; kind 3: the selection string
};

// The lists the editors give the dialogs once when they open.
struct TemplateDialogLists {
    QStringList cjzdList, cjzdNames; // score items (GetScoreCodeList)
    int courseStartIndex = 0; // the first subject among them
    QStringList rankPermCodes, rankPermNames; // grade combinations (GetFullRankPermList)
};

class TemplateDialogs {
public:
    virtual ~TemplateDialogs() = default;
    virtual void Init(const TemplateDialogLists& lists) = 0;
    // Each returns true on OK with its argument changed, false (argument unchanged) on cancel.
    virtual bool ExecuteScoreExpr(QString& expr) = 0;
    virtual bool ExecuteCondExpr(QString& expr) = 0;
    virtual bool ExecuteRankPerm(QString& rankPermCode) = 0;
    virtual bool SelectCondition(ConditionChoice& choice) = 0;
    virtual bool SetExtraComparison(ExtraComparison& comparison) = 0;
};

} // namespace zelmar
