/*
 * Runs the workstation's office chain from a terminal. ConsoleUi turns messages into printed lines
 * and answers confirmations from --yes. Workstation::start resolves the options, opens the
 * admission session, starts the background thread and logs in, then builds the network module
 * whose signals print arrivals and refusals. openTrack and settle use the objects start created,
 * so start must succeed first. The destructor disconnects while online, then releases the network
 * module before the thread.
 */
#include "office_workstation.h"

#include "common/change_context.h"
#include "common/file_names.h"
#include "office_address.h"
#include "rules/score_evaluation.h"
#include "rules/session_opening.h"
#include "sync/task/network_flags.h"

#include <QDir>

#include <chrono>
#include <cstdio>

using namespace zelmar;

namespace zelmarc {

namespace {

constexpr int kEventLogin = 1;

} // namespace

// Replaces only CRLF pairs; a lone LF stays in the text.
QString oneLine(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
}

void ConsoleUi::ShowAnim(const QString& title, const QString&)
{
    std::fprintf(stderr, "%s...\n", title.toUtf8().constData());
}

void ConsoleUi::showMessage(const QString& caption, const QString& text, MessageIcon)
{
    out(caption + QStringLiteral(": ") + oneLine(text));
    // Remembered so the packageRefused handler can skip a refusal text already printed here.
    lastMessage = text;
}

bool ConsoleUi::confirm(const QString& caption, const QString& text, MessageIcon)
{
    const QString line = caption + QStringLiteral(": ") + oneLine(text);
    // With --yes, the question is echoed to standard error and accepted. Without it, the question
    // is printed, the answer is refused, and `refused` is set for the caller.
    if (m_yes) {
        std::fprintf(stderr, "%s --yes\n", line.toUtf8().constData());
        return true;
    }
    out(line);
    out(QStringLiteral("refused: answer with --yes"));
    refused = true;
    return false;
}

Workstation::~Workstation()
{
    // The disconnect is queued only while online, and the wait is capped at 30 seconds so a
    // stalled host cannot hold the exit.
    if (thread && networkFlags().Online) {
        thread->ExecBgTask(&TAdminBgTaskThread::DoDisconnect, {}, [](const QVariantList&, const QVariantList&) {});
        dispatcher.pumpUntil([&] { return thread->state() == BgTaskState::Idle; }, std::chrono::seconds(30));
    }
    // net is released before thread.
    net.reset();
    thread.reset();
}

QString Workstation::start(Args& args, int* exitCode)
{
    const std::optional<QString> office = args.option(QStringLiteral("office"));
    const std::optional<QString> password = args.password(false);
    const std::optional<QString> ca = args.option(QStringLiteral("ca"));
    QString error = ctx.resolve(args);
    if (!error.isEmpty())
        return error;
    QString rest;
    // Any positional word is an error; a parse error from positional is returned as it is.
    if (!args.positional(&rest).isEmpty() || !rest.isEmpty())
        return rest.isEmpty() ? QStringLiteral("no positional arguments expected") : rest;
    OfficeAddress address;
    error = officeAddress(ctx, office, password, &address);
    if (!error.isEmpty())
        return error;

    downloadDir = resolvePath(ctx.userDir, fileNames::kDownloadFolder);
    uploadDir = resolvePath(ctx.userDir, fileNames::kUploadFolder);
    // The download and upload folders are created before the import environment and writer are
    // given their paths.
    QDir().mkpath(downloadDir);
    QDir().mkpath(uploadDir);
    dm = std::make_unique<TMainDM>(ctx.paths, &view);
    zelmar::setChangeUser(dm->UnivConn(), ctx.user);
    templates = std::make_unique<TMBDataModule>(*dm);
    // Fails before any network object exists when the code tables or condition catalogue cannot be
    // loaded.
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

    // -1 marks "no answer yet"; the login callback replaces it with the task's status, and 0 means
    // success.
    int status = -1;
    thread->ExecBgTask(&TAdminBgTaskThread::DoConnectToHost,
        QVariantList { address.host, address.port, ctx.user, address.password },
        [&](const QVariantList&, const QVariantList& o) { status = o.value(0).toInt(); });
    // A timeout after 2 minutes and a non-zero status both end here. The network error message is
    // shown and the caller gets kExitNegative.
    if (!dispatcher.pumpUntil([&] { return status != -1; }, std::chrono::minutes(2)) || status != 0) {
        thread->ShowNetworkErrorMsg(kEventLogin, status);
        *exitCode = kExitNegative;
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
    // Each arrival is printed and counted in `arrivals`.
    QObject::connect(net.get(), &TNetWorkDM::arrived, [this](const QString& line) {
        out(line);
        ++arrivals;
    });
    // A refused package is printed on every run, also when the chain told it before.
    QObject::connect(net.get(), &TNetWorkDM::packageRefused, [this](const QString& text) {
        // Counted even when the text matches the last message and is not printed again.
        if (ui.lastMessage != text)
            out(oneLine(text));
        ++refusals;
    });
    return QString();
}

QString Workstation::openTrack(const QString& track)
{
    // The track must be three one-character codes, e.g. "1/2/3"; "12/3/4" is refused.
    const QStringList parts = track.split(QLatin1Char('/'));
    if (parts.size() != 3 || parts[0].size() != 1 || parts[1].size() != 1 || parts[2].size() != 1)
        return QStringLiteral("--track PCDM/KLDM/JHXZ, one character each");
    // The track must exist in T_KLJHXZZT before it becomes current.
    const qint64 rows = dm->UnivConn()
                            .scalar(QStringLiteral("SELECT count(*) FROM T_KLJHXZZT WHERE PCDM = ?1 AND KLDM = ?2 "
                                                   "AND JHXZ = ?3"),
                                { parts[0], parts[1], parts[2] })
                            .toLongLong();
    if (rows == 0)
        return QStringLiteral("no track %1 in the plan").arg(track);
    // The codes are set first because ReadCurrentZT reads the state of the current track; only
    // then is the track marked open.
    dm->CurrentPCDM = parts[0];
    dm->CurrentKLDM = parts[1];
    dm->CurrentJHXZ = parts[2];
    dm->ReadCurrentZT();
    dm->TrackIsOpen = true;
    return QString();
}

bool Workstation::settle()
{
    // Waits up to 2 hours until no network task is pending, the thread is idle and no chain runs.
    // Template warnings are shown either way, and the result tells whether idleness was reached.
    const bool idle = dispatcher.pumpUntil(
        [&] { return networkFlags().NetTaskIdle && thread->state() == BgTaskState::Idle && !net->ChainRunning(); },
        std::chrono::hours(2));
    templates->ShowWarnings();
    return idle;
}

} // namespace zelmarc
