// zelmarc sync / upload / repair: the workstation's exchanges with the office, headless.
//
//   sync [--office HOST:PORT] [PASSWORD] [--ca FILE]
//       one run of the query chain over every track; prints what arrived. A refused
//       examinee-file package is printed (track, package, row, reason) and the exit code is 1.
//   upload --track P/K/J [--yes] (connection options as above)
//       sends the track's pre-admission results after the workstation's checks
//   repair --track P/K/J [--yes] (connection options as above)
//       replaces the track's examinee files and results by the office's current copy
//   library update [--yes] (connection options as above)
//       "更新计划库(&C)": the office's code and plan library, the university's settings kept
//
// Without --office the office's address comes from the province list of the data folder and
// the password from the user's stored one. A question the workstation would ask is answered
// yes by --yes and refused otherwise: the question is printed and the exit code is 1.

#include "cli.h"
#include "common/change_context.h"
#include "common/file_names.h"
#include "common/password_field.h"
#include "common/recordset_file.h"
#include "common/shared_database.h"
#include "common/states.h"
#include "office_address.h"
#include "rules/score_evaluation.h"
#include "rules/session_opening.h"
#include "session/parameter_templates.h"
#include "store/examinee_import.h"
#include "sync/query_chain.h"
#include "sync/relvox/relvox_client.h"
#include "sync/result_writer.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"
#include "user_context.h"

#include <QDir>

#include <chrono>
#include <cstdio>
#include <memory>

using namespace zelmar;
using zelmarc::fail;
using zelmarc::OfficeAddress;
using zelmarc::officeAddress;
using zelmarc::out;

namespace {

constexpr int kEventLogin = 1;

QString oneLine(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
}

// Messages on standard output; questions answered by --yes.
class ConsoleUi : public BusyIndicator, public MessagePrompter, public ProgressReporter {
public:
    explicit ConsoleUi(bool yes)
        : m_yes(yes)
    {
    }
    void ShowAnim(const QString& title, const QString&) override
    {
        std::fprintf(stderr, "%s...\n", title.toUtf8().constData());
    }
    void StopAnim() override { }
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        out(caption + QStringLiteral(": ") + oneLine(text));
        lastMessage = text;
    }
    bool confirm(const QString& caption, const QString& text, MessageIcon) override
    {
        const QString line = caption + QStringLiteral(": ") + oneLine(text);
        if (m_yes) {
            std::fprintf(stderr, "%s --yes\n", line.toUtf8().constData());
            return true;
        }
        out(line);
        out(QStringLiteral("refused: answer with --yes"));
        refused = true;
        return false;
    }
    void ShowProgress(const QString&, const QString&, int, int, int) override { }
    void UpdateProgressTrans() override { }
    void HideProgress() override { }

    bool refused = false;
    QString lastMessage;

private:
    bool m_yes;
};

// The workstation's office side without windows: session, import, result writer, task thread
// with a pumped dispatcher, network data module.
class Workstation {
public:
    explicit Workstation(bool yes)
        : ui(yes)
    {
    }
    ~Workstation()
    {
        if (thread && networkFlags().Online) {
            thread->ExecBgTask(&TAdminBgTaskThread::DoDisconnect, {}, [](const QVariantList&, const QVariantList&) {});
            dispatcher.pumpUntil([&] { return thread->state() == BgTaskState::Idle; }, std::chrono::seconds(30));
        }
        net.reset();
        thread.reset();
    }

    // Opens the user's data and logs in; an error text, or empty.
    QString start(zelmarc::Args& args, int* exitCode)
    {
        const std::optional<QString> office = args.option(QStringLiteral("office"));
        const std::optional<QString> password = args.password(false);
        const std::optional<QString> ca = args.option(QStringLiteral("ca"));
        QString error = ctx.resolve(args);
        if (!error.isEmpty())
            return error;
        QString rest;
        if (!args.positional(&rest).isEmpty() || !rest.isEmpty())
            return rest.isEmpty() ? QStringLiteral("no positional arguments expected") : rest;
        OfficeAddress address;
        error = officeAddress(ctx, office, password, &address);
        if (!error.isEmpty())
            return error;

        const QString downloadDir = resolvePath(ctx.userDir, fileNames::kDownloadFolder);
        const QString uploadDir = resolvePath(ctx.userDir, fileNames::kUploadFolder);
        QDir().mkpath(downloadDir);
        QDir().mkpath(uploadDir);
        dm = std::make_unique<TMainDM>(ctx.paths, &view);
        zelmar::setChangeUser(dm->UnivConn(), ctx.user);
        templates = std::make_unique<TMBDataModule>(*dm);
        if (!OpenAdmissionSession(*dm, *templates))
            return QStringLiteral("the session could not be opened (code tables or condition catalogue)");
        TTDDDMEnvironment importEnv;
        importEnv.userDir = ctx.userDir;
        importEnv.downloadDir = downloadDir;
        importEnv.univShareDb = ctx.paths.univShareDb;
        importEnv.provincePinyin = ctx.province;
        importEnv.prompter = &view;
        importEnv.baselineScoring = UpdateImportedBaselines;
        tdd = std::make_unique<TTDDDM>(dm->UnivConn(), importEnv);
        writer = std::make_unique<TResultWriter>(*dm, ui);
        writer->setDownloadDir(downloadDir);
        writer->setTemplates(templates.get());
        client = std::make_unique<relvox::RelvoxClient>(ca.value_or(relvox::defaultOfficeCaFile()));
        thread = std::make_unique<TAdminBgTaskThread>(
            dispatcher, BgTaskEnvironment { client.get(), &networkFlags(), &ui, &ui, ctx.paths.commonDb });
        BgTaskSession session;
        session.userDir = ctx.userDir;
        session.downloadDir = downloadDir;
        session.provincePinyin = ctx.province;
        session.defaultPcDm = dm->Codes().DefaultPcDm;
        session.dataInitialised = true;
        thread->setSession(session);
        thread->Start();

        int status = -1;
        thread->ExecBgTask(&TAdminBgTaskThread::DoConnectToHost,
            QVariantList { address.host, address.port, ctx.user, address.password },
            [&](const QVariantList&, const QVariantList& o) { status = o.value(0).toInt(); });
        if (!dispatcher.pumpUntil([&] { return status != -1; }, std::chrono::minutes(2)) || status != 0) {
            thread->ShowNetworkErrorMsg(kEventLogin, status);
            *exitCode = zelmarc::kExitNegative;
            return QStringLiteral("cannot log in to %1:%2").arg(address.host).arg(address.port);
        }

        NetWorkEnvironment env;
        env.main = dm.get();
        env.thread = thread.get();
        env.tdd = tdd.get();
        env.flags = &networkFlags();
        env.busy = &ui;
        env.prompter = &ui;
        env.progress = &ui;
        env.downloadDir = downloadDir;
        env.uploadDir = uploadDir;
        env.results = ResultWriterHandlers(*writer);
        env.checkPassWord = [] { return true; }; // the password was just used to log in
        env.reopenTrack = [this] { dm->ReadCurrentZT(); };
        net = std::make_unique<TNetWorkDM>(env);
        QObject::connect(net.get(), &TNetWorkDM::arrived, [this](const QString& line) {
            out(line);
            ++arrivals;
        });
        // A refused package is printed on every run, also when the chain told it before.
        QObject::connect(net.get(), &TNetWorkDM::packageRefused, [this](const QString& text) {
            if (ui.lastMessage != text)
                out(oneLine(text));
            ++refusals;
        });
        return QString();
    }

    // Makes the track the open one (its state and return limit, no lists).
    QString openTrack(const QString& track)
    {
        const QStringList parts = track.split(QLatin1Char('/'));
        if (parts.size() != 3 || parts[0].size() != 1 || parts[1].size() != 1 || parts[2].size() != 1)
            return QStringLiteral("--track PCDM/KLDM/JHXZ, one character each");
        const qint64 rows = dm->UnivConn()
                                .scalar(QStringLiteral("SELECT count(*) FROM T_KLJHXZZT WHERE PCDM = ?1 AND KLDM = ?2 "
                                                       "AND JHXZ = ?3"),
                                    { parts[0], parts[1], parts[2] })
                                .toLongLong();
        if (rows == 0)
            return QStringLiteral("no track %1 in the plan").arg(track);
        dm->CurrentPCDM = parts[0];
        dm->CurrentKLDM = parts[1];
        dm->CurrentJHXZ = parts[2];
        dm->ReadCurrentZT();
        dm->TrackIsOpen = true;
        return QString();
    }

    // Pumps completions until the workstation is idle again; then tells the template rows the
    // result import could not use.
    bool settle()
    {
        const bool idle = dispatcher.pumpUntil(
            [&] { return networkFlags().NetTaskIdle && thread->state() == BgTaskState::Idle && !net->ChainRunning(); },
            std::chrono::hours(2));
        templates->ShowWarnings();
        return idle;
    }

    zelmarc::UserContext ctx;
    zelmarc::ConsoleView view;
    ConsoleUi ui;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TMBDataModule> templates;
    std::unique_ptr<TTDDDM> tdd;
    std::unique_ptr<TResultWriter> writer;
    std::unique_ptr<relvox::RelvoxClient> client;
    ManualDispatcher dispatcher;
    std::unique_ptr<TAdminBgTaskThread> thread;
    std::unique_ptr<TNetWorkDM> net;
    int arrivals = 0;
    int refusals = 0;
};

int runSync(zelmarc::Args args, const QString&)
{
    Workstation w(false);
    int code = zelmarc::kExitError;
    const QString error = w.start(args, &code);
    if (!error.isEmpty())
        return code == zelmarc::kExitError ? fail(error) : (out(error), code);
    if (!w.net->DownLoadAllTDD(QString()))
        return fail(QStringLiteral("the workstation is busy"));
    if (!w.settle())
        return fail(QStringLiteral("the query chain did not end"));
    if (w.arrivals == 0)
        out(QStringLiteral("nothing new"));
    return w.refusals > 0 ? zelmarc::kExitNegative : zelmarc::kExitOk;
}

int runTrackCommand(zelmarc::Args args, bool upload)
{
    const std::optional<QString> track = args.option(QStringLiteral("track"));
    const bool yes = args.flag(QStringLiteral("yes"));
    if (!track)
        return fail(QStringLiteral("--track PCDM/KLDM/JHXZ is required"));
    Workstation w(yes);
    int code = zelmarc::kExitError;
    QString error = w.start(args, &code);
    if (!error.isEmpty())
        return code == zelmarc::kExitError ? fail(error) : (out(error), code);
    error = w.openTrack(*track);
    if (!error.isEmpty())
        return fail(error);
    bool ok = false;
    if (upload) {
        if (w.dm->TrackState != stateNumber(TrackState::Reading))
            return fail(QStringLiteral("track %1 is in state %2; only a track being read (1) can be sent")
                            .arg(*track)
                            .arg(w.dm->TrackState));
        QObject::connect(w.net.get(), &TNetWorkDM::uploadFinished, [&](bool done) { ok = done; });
        w.net->UpLoadLQJG();
    } else {
        QObject::connect(w.net.get(), &TNetWorkDM::repairFinished, [&](bool done) { ok = done; });
        w.net->RepairTDD();
    }
    if (!w.settle())
        return fail(QStringLiteral("the exchange did not end"));
    if (w.ui.refused)
        return zelmarc::kExitNegative;
    return ok ? zelmarc::kExitOk : zelmarc::kExitNegative;
}

int runUpload(zelmarc::Args args, const QString&)
{
    return runTrackCommand(std::move(args), true);
}

int runRepair(zelmarc::Args args, const QString&)
{
    return runTrackCommand(std::move(args), false);
}

} // namespace

// zelmarc library update: "更新计划库(&C)" against the office, as the main window runs it.
int runLibraryUpdate(zelmarc::Args args)
{
    Workstation w(args.flag(QStringLiteral("yes")));
    int code = zelmarc::kExitError;
    const QString error = w.start(args, &code);
    if (!error.isEmpty())
        return code == zelmarc::kExitError ? fail(error) : (out(error), code);
    bool ok = false;
    QObject::connect(w.net.get(), &TNetWorkDM::libraryFinished, [&](bool done) { ok = done; });
    w.net->ModifyDMK();
    if (!w.settle())
        return fail(QStringLiteral("the library update did not end"));
    return ok ? zelmarc::kExitOk : zelmarc::kExitNegative;
}

namespace {

const zelmarc::CommandRegistration kSync("sync",
    "  sync [--office HOST:PORT] [PASSWORD] [--ca FILE]\n"
    "      one run of the query chain over every track; prints what arrived\n",
    runSync);
const zelmarc::CommandRegistration kUpload("upload",
    "  upload --track P/K/J [--yes] [--office HOST:PORT] [PASSWORD] [--ca FILE]\n"
    "      sends the track's pre-admission results; questions need --yes\n",
    runUpload);
const zelmarc::CommandRegistration kRepair("repair",
    "  repair --track P/K/J [--yes] [--office HOST:PORT] [PASSWORD] [--ca FILE]\n"
    "      replaces the track's examinee files and results by the office's copy\n",
    runRepair);

} // namespace
