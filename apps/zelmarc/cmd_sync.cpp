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
#include "common/states.h"
#include "office_workstation.h"

using namespace zelmar;
using zelmarc::fail;
using zelmarc::out;

namespace {

using zelmarc::Workstation;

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
