#pragma once

// What happens after a login, as far as it needs no window: the first initialisation of a
// university's data (folders, templates, the library package, the examinee tables, the
// initialised mark), the order of the normal start, and starting the leader server program.

#include "store/examinee_import.h"
#include "sync/login/login_session.h"

#include <QString>

#include <functional>

namespace zelmar {

class SessionView;

// Step 1 of the first initialisation: an empty user folder with its Download (and the image
// kinds), Upload and Server folders. A folder that already holds an admission database (a
// season whose mark was lost) is moved aside under user + "_" + time stamp instead of being
// deleted; anything else in the folder is removed. The folder is always strictly inside the
// province folder (names are checked first). Returns an empty text, or what went wrong.
QString PrepareFirstInitFolders(const LoginValues& values);

enum class FirstInitResult {
    Ok,
    Failed, // the library or the examinee tables failed (their messages were shown)
    StateUpdateFailed, // "院校状态表更新失败。" is to be shown
};

// Steps 3 and 4, after the library package was requested (`status` and `packageFile` from
// the worker): copies the template files into the user folder, loads the library, creates
// the examinee tables, builds the members' code library (`codeLibraryPackaging`, handed down
// by group work) and marks the data initialised. On failure the databases made here are
// removed again, so that the next login starts the initialisation afresh.
FirstInitResult CompleteFirstInitialisation(const LoginValues& values, const QString& commonDb, int status,
    const QString& packageFile, SessionView* view, const CodeLibraryPackaging& codeLibraryPackaging);

// Starts the leader server program beside the client as a process of its own. False (logged)
// when it is missing or cannot be started; the client goes on either way.
bool StartLeaderServer(const QString& programDir);

// The normal start in its order; an empty step is skipped. Each step that can fail returns
// true on success; the first failure ends the sequence with false (the program then ends).
struct NormalStartSteps {
    std::function<bool()> openUnivConn;
    std::function<bool()> openSession; // code tables, then the condition catalogue (OpenAdmissionSession)
    std::function<void()> prepareMail; // TMsgViewerForm::Init
    std::function<void()> startLeaderServer; // leader workstation only
    std::function<void()> initialDownloadAfterLogin;
    std::function<void()> setQueryTimer;
    std::function<void()> dockStatePanel;
    std::function<void()> setDataReady;
    std::function<void(const QString& pcdm)> changeBatch; // TMainDM::ChangeCurrTDDPc
    std::function<QString()> defaultPcDm; // the office's current batch
};
[[nodiscard]] bool RunNormalStart(const NormalStartSteps& steps, bool leader, bool online);

} // namespace zelmar
