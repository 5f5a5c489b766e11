/*
 * Connects the settings menu's rule-editor actions to their windows. Each handler builds its
 * window's environment from a copy of the parts struct, and both windows get a callback that
 * reloads the open track after a change.
 */
#include "ui/rule_editor_actions.h"

#include "rules/action_enabling.h"
#include "session/session_state.h"
#include "ui/expr_edit_form.h"
#include "ui/major_template_editor.h"
#include "ui/rank_score_values_form.h"
#include "ui/restriction_classes_form.h"

namespace zelmar {

namespace {

std::function<void()> reopenTrack(TMainDM* main)
{
    // Reloads only while a track is open, by switching again to the current subject and plan type.
    return [main] {
        if (main->TrackIsOpen)
            main->ChangeCurrTDDKlJhxz(main->CurrentKLDM, main->CurrentJHXZ);
    };
}

} // namespace

void ConnectRuleEditorActions(const RuleEditorActionParts& parts)
{
    // The template editor is connected only when a template module is given.
    if (parts.templates)
        ConnectMajorTemplateEditor(*parts.actions, *parts.main, *parts.templates, parts.parent, parts.prompter);
    parts.actions->SetHandler(AdminAction::ModifyTJSXBZ, [parts] {
        RestrictionFormEnvironment env;
        env.main = parts.main;
        env.prompter = parts.prompter;
        env.reopenTrack = reopenTrack(parts.main);
        env.showHelp = parts.showHelp;
        env.parent = parts.parent;
        TSetTJSXBZForm::Init(env);
    });
    parts.actions->SetHandler(AdminAction::RankScoreEdit, [parts] {
        RankScoreFormEnvironment env;
        env.main = parts.main;
        env.prompter = parts.prompter;
        env.progress = parts.progress;
        env.composeRankPerm = parts.composeRankPerm;
        // When no composer is supplied and templates exist, the default opens the expression
        // editor modally, with the grade-score window passed in.
        if (!env.composeRankPerm && parts.templates) {
            env.composeRankPerm = [parts](QString& code) {
                TExprEditForm form(*parts.main, *parts.templates, TRankScoreValueForm::Open(), parts.prompter);
                return form.ExecuteRankPerm(code);
            };
        }
        env.reopenTrack = reopenTrack(parts.main);
        env.showHelp = parts.showHelp;
        env.parent = parts.parent;
        TRankScoreValueForm::Init(env);
    });
}

bool RuleEditorWindowsOpen()
{
    // True while either window is open.
    return TSetTJSXBZForm::Open() || TRankScoreValueForm::Open();
}

} // namespace zelmar
