#pragma once

// The workstation's office side without windows, for the commands that talk to the office
// (sync, upload, repair, mail): the user's session, the examinee-file import, the result
// writer, the background task thread with a pumped dispatcher and the network data module.
// start() opens the user's data and logs in with the connection options every such command
// takes (--office HOST:PORT, the password options, --ca FILE); without --office the address
// comes from the province list of the data folder and the password from the user's stored
// one. Messages go to standard output; a question is answered yes only with `yes`, otherwise
// it is printed and counted as refused.

#include "cli.h"
#include "common/message_prompter.h"
#include "common/progress_reporter.h"
#include "session/parameter_templates.h"
#include "session/session_state.h"
#include "store/examinee_import.h"
#include "sync/query_chain.h"
#include "sync/relvox/relvox_client.h"
#include "sync/result_writer.h"
#include "sync/task/main_thread_dispatcher.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"
#include "user_context.h"

#include <memory>

namespace zelmarc {

// Messages on standard output; questions answered by --yes.
class ConsoleUi : public zelmar::BusyIndicator, public zelmar::MessagePrompter, public zelmar::ProgressReporter {
public:
    explicit ConsoleUi(bool yes)
        : m_yes(yes)
    {
    }
    void ShowAnim(const QString& title, const QString&) override;
    void StopAnim() override { }
    void showMessage(const QString& caption, const QString& text, zelmar::MessageIcon) override;
    bool confirm(const QString& caption, const QString& text, zelmar::MessageIcon) override;
    void ShowProgress(const QString&, const QString&, int, int, int) override { }
    void UpdateProgressTrans() override { }
    void HideProgress() override { }

    bool refused = false;
    QString lastMessage;

private:
    bool m_yes;
};

// A message text on one line: "\r\n" become blanks.
QString oneLine(QString text);

class Workstation {
public:
    explicit Workstation(bool yes)
        : ui(yes)
    {
    }
    // Disconnects when still online.
    ~Workstation();

    // Opens the user's data and logs in; an error text, or empty. A refused login sets
    // *exitCode to kExitNegative. Positional arguments are refused.
    QString start(Args& args, int* exitCode);
    // Makes the track the open one (its state and return limit, no lists).
    QString openTrack(const QString& track);
    // Pumps completions until the workstation is idle again; then tells the template rows the
    // result import could not use.
    bool settle();

    UserContext ctx;
    ConsoleView view;
    ConsoleUi ui;
    std::unique_ptr<zelmar::TMainDM> dm;
    std::unique_ptr<zelmar::TMBDataModule> templates;
    std::unique_ptr<zelmar::TTDDDM> tdd;
    std::unique_ptr<zelmar::TResultWriter> writer;
    std::unique_ptr<zelmar::relvox::RelvoxClient> client;
    zelmar::ManualDispatcher dispatcher;
    std::unique_ptr<zelmar::TAdminBgTaskThread> thread;
    std::unique_ptr<zelmar::TNetWorkDM> net;
    QString downloadDir;
    QString uploadDir;
    int arrivals = 0;
    int refusals = 0;
};

} // namespace zelmarc
