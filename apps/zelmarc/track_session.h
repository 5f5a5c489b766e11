#pragma once

// An open track for the commands that work on examinees: the session, the templates and the
// lists, opened headless from --track PCDM/KLDM/JHXZ without remembering the track as the
// user's current one. The session is opened as the program's start opens it (code tables,
// then the condition catalogue), so a command applies every admission condition the windows
// apply.

#include "cli.h"
#include "rules/manual_admission.h"
#include "session/parameter_templates.h"
#include "session/track_lists.h"
#include "user_context.h"

#include <memory>
#include <optional>

namespace zelmarc {

// The rest of a command's arguments once it has taken its own flags and options: the user
// resolved from the global options, and the positional words. An empty text when ready, else
// the error to fail with (no user, an option without its value, an unknown option).
QString readCommandWords(Args& args, UserContext* context, QStringList* words);

struct TrackSession {
    ConsoleView view;
    std::unique_ptr<zelmar::TMainDM> dm;
    std::unique_ptr<zelmar::TMBDataModule> templates;
    std::unique_ptr<zelmar::TrackLists> lists;

    // The session without a track. Returns an empty text on success, else the error (the
    // failing step's own message was printed before).
    QString openSession(const UserContext& context);
    // The session and the track; the templates' unusable rows are printed as they load.
    // Returns an empty text on success, else the error.
    QString open(const UserContext& context, const QString& track,
        zelmar::TrackLists::LayoutChoice layout = zelmar::TrackLists::LayoutChoice::Track);
};

// The docked examinee list of the manual actions on standard error: the question and its
// examinees are printed, then answered yes with every entry checked (--yes), yes with only the
// examinees of --check checked, or refused. With `tellAnswer` a last line says which answer
// was given.
class ConsoleExamineeList : public zelmar::ExamineeListPrompter {
public:
    ConsoleExamineeList(bool yes, bool tellAnswer)
        : m_yes(yes)
        , m_tellAnswer(tellAnswer)
    {
    }
    // Confirms with only these examinee numbers (compared ignoring case) checked.
    void setChecked(const QStringList& kshs);
    void Show(const zelmar::ExamineeListRequest& request, Answer answer) override;
    void Clear() override { }

private:
    bool m_yes;
    bool m_tellAnswer;
    std::optional<QStringList> m_checked;
};

// The examinee numbers of --check KSH,... (separated by commas or blanks). An empty text on
// success, else the error: an empty list, or a number that is not among `known` (compared
// ignoring case).
QString parseCheckOption(const QString& value, const QStringList& known, QStringList* kshs);

// Chooses the unit and major of --unit and --major (a major code, "returned" or "undecided")
// as the main window's menus do. An empty text on success, else the error.
QString chooseList(zelmar::TrackLists& lists, const std::optional<QString>& unit, const std::optional<QString>& major);

} // namespace zelmarc
