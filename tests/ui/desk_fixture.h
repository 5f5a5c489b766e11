#pragma once

// The whole workstation offscreen: the program folder's templates, a documents folder, a
// generated province answering through a scripted office link, the start-up with its
// first initialisation and the real main window, logged in online as university 1001. The
// prompter records every message and answers questions from a script.

#include "common/database.h"
#include "common/file_names.h"
#include "common/workspace.h"
#include "modal_polling.h"
#include "province/generated_province.h"
#include "province/province_season.h"
#include "province_relvox.h"
#include "rules/action_enabling.h"
#include "rules/manual_admission.h"
#include "session/session_state.h"
#include "session/track_lists.h"
#include "sync/login/login_session.h"
#include "sync/query_chain.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "ui/login_form.h"
#include "ui/main_window.h"
#include "ui/startup_sequence.h"
#include "ui/value_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace zelmar::testing {

inline const QString kDeskUniversity = QStringLiteral("1001");
inline const QString kDeskUser = QStringLiteral("10001");
inline const QString kDeskPassword = QStringLiteral("demo1234");

struct DeskMessage {
    QString caption, text;
    MessageIcon icon;
    QString line() const { return caption + QStringLiteral(": ") + text; }
};

// Records messages; answers questions from `answers` (yes when it runs out). `onMessage` runs
// as a message is shown, to look at the program at that moment.
class DeskPrompter : public MessagePrompter {
public:
    void showMessage(const QString& caption, const QString& text, MessageIcon icon) override
    {
        messages.push_back({ caption, text, icon });
        if (onMessage)
            onMessage(messages.back());
    }
    bool confirm(const QString& caption, const QString& text, MessageIcon) override
    {
        questions << caption + QStringLiteral(": ") + text;
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QStringList lines() const
    {
        QStringList all;
        for (const DeskMessage& m : messages)
            all << m.line();
        return all;
    }
    std::vector<DeskMessage> messages;
    QStringList questions;
    std::deque<bool> answers;
    std::function<void(const DeskMessage&)> onMessage;
};

// Logs in through the login dialog as soon as it shows.
inline void whenLoginShows(bool online)
{
    whenModalShows<TLoginForm>([online](TLoginForm& form) {
        form.SSLabelClick(QStringLiteral("11"));
        form.userEdit()->setText(kDeskUser);
        form.passwordEdit()->setText(kDeskPassword);
        QTest::mouseClick(online ? form.onlineButton() : form.offlineButton(), Qt::LeftButton);
    });
}

// Answers the identity check: types `password`, or cancels when it is empty.
inline void whenIdentityCheckShows(const QString& password, QString* title = nullptr)
{
    whenModalShows<TKVInputValuesForm>([password, title](TKVInputValuesForm& dialog) {
        if (title)
            *title = dialog.windowTitle();
        if (password.isEmpty()) {
            QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
            return;
        }
        if (auto* edit = qobject_cast<QLineEdit*>(dialog.editor(0)))
            edit->setText(password);
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    });
}

class Desk {
public:
    // `examinees` per track in the province; `delivered` files of track 1/1/1 of the current
    // batch are delivered before the start, so the first query chain brings them.
    explicit Desk(int examinees = 30, int delivered = 12)
    {
        program = root.filePath(QStringLiteral("program"));
        QDir().mkpath(program);
        for (const QString& name : { fileNames::kCommonDb, fileNames::kUnivDb, fileNames::kUnivShareDb,
                 fileNames::kProvinceList, fileNames::kServerSettings })
            if (!CopyTemplateFile(m_templates, program, name))
                qFatal("template %s missing", qPrintable(name));
        qputenv("ZELMAR_PROGRAM_DIR", QFile::encodeName(program));
        qputenv("ZELMAR_DOCUMENTS_DIR", QFile::encodeName(root.filePath(QStringLiteral("documents"))));
        qputenv("ZELMAR_LOCK_DIR", QFile::encodeName(root.filePath(QStringLiteral("locks"))));
        networkFlags().reset();
        currentLogin() = LoginValues();

        office::GenerateOptions options;
        options.seed = 11;
        options.examineesPerTrack = examinees;
        options.universities = 1;
        provinceDir = root.filePath(QStringLiteral("province"));
        office::generateProvince(provinceDir, options);
        province = std::make_unique<office::GeneratedProvince>(provinceDir);
        batch = province->currentBatch();
        if (delivered > 0)
            deliver(delivered);
        window.SetPrompter(&prompter);
    }

    // The window goes before the session it shows (members end in reverse order).
    ~Desk() { qputenv("ZELMAR_PROGRAM_DIR", QFile::encodeName(m_templates)); }

    // Delivers files of track 1/1/1; returns how many went to the university.
    int deliver(int count)
    {
        int delivered = 0;
        for (const office::DeliveryCount& c :
            office::deliverFiles(provinceDir, batch, QStringLiteral("1"), QStringLiteral("1"), count, kDeskUniversity))
            delivered += c.yxdm.trimmed() == kDeskUniversity ? c.delivered : 0;
        return delivered;
    }

    // Starts online; true once the start-up and the first query chain are done.
    bool startOnline()
    {
        StartupWindow w;
        w.widget = &window;
        w.setCaptionSuffix = [this](const QString& s) { window.SetCaptionSuffix(s); };
        w.sessionView = [this]() -> SessionView* { return &window; };
        w.trackView = [this]() -> TrackView* { return &window; };
        w.attachSession
            = [this](TMainDM& dm, TrackLists& lists, TMBDataModule&, TAdminActionForm& actions, TAdminMainDM& admin) {
                  window.AttachSession(dm, lists);
                  window.AttachAdmin(actions, &admin);
              };
        w.setDataReady = [this](bool ready) { window.SetDataReady(ready); };
        w.updateStatusBar = [this] { window.UpdateStatusBar(); };
        w.setDownloadMenu = [this](const QStringList& captions, std::function<void(int)> chosen) {
            window.SetDownloadMenu(captions, std::move(chosen));
        };
        MainFormEnvironment env;
        env.fgLongTaskIdle = [this] { return !start || !start->BgThread() || start->BgThread()->FgLongTaskIdle(); };
        env.compact = [](const QString&) {};
        window.SetEnvironment(env);

        StartupOptions options;
        auto owned = std::make_unique<ProvinceRelvox>(*province, kDeskUniversity);
        link = owned.get();
        options.link = std::move(owned);
        options.prompter = &prompter;
        start.emplace(std::move(options), w);
        QSignalSpy finished(&*start, &TStartRunningDM::startupFinished);
        whenLoginShows(true);
        if (!start->Start())
            return false;
        if (!QTest::qWaitFor([&] { return finished.size() == 1; }, 60000) || !finished.at(0).at(0).toBool())
            return false;
        return waitIdle();
    }

    bool waitIdle(int timeoutMs = 60000)
    {
        return QTest::qWaitFor(
            [this] { return flags().NetTaskIdle.load() && start->BgThread()->state() == BgTaskState::Idle; },
            timeoutMs);
    }

    NetworkFlags& flags() const { return start->BgThread()->flags(); }
    TMainDM& main() const { return *start->MainDM(); }
    TNetWorkDM& network() const { return *start->NetWorkDM(); }
    Database& univ() const { return start->MainDM()->UnivConn(); }
    qint64 scalar(const QString& sql) const { return univ().scalar(sql).toLongLong(); }
    QString text(const QString& sql) const { return univ().scalar(sql).toString(); }
    void shareExec(const QString& sql) const
    {
        start->MainDM()->WithUnivShare([&](Database& share) { share.exec(sql); });
    }

    // Triggers an admission action the way a click does; false when it is disabled.
    bool click(AdminAction a)
    {
        window.UpdateActions();
        QAction* action = window.adminAction(a);
        if (!action->isEnabled())
            return false;
        action->trigger();
        return true;
    }
    bool enabled(AdminAction a)
    {
        window.UpdateActions();
        return window.adminAction(a)->isEnabled();
    }

    QTemporaryDir root;
    QString program, provinceDir, batch;
    std::unique_ptr<office::GeneratedProvince> province;
    DeskPrompter prompter;
    ProvinceRelvox* link = nullptr;

private:
    QString m_templates = programDir();

public:
    std::optional<TStartRunningDM> start;
    TKVMainForm window;
};

} // namespace zelmar::testing
