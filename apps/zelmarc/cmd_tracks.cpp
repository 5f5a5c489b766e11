// zelmarc tracks: the batches and tracks of the workspace with their state labels; a track
// whose newest examinee-file package was refused says so, with the package and the reason.
#include "cli.h"
#include "common/catalogue.h"
#include "store/refused_packages.h"
#include "user_context.h"

// Lists every track, grouped under its batch's caption. The current track is marked with "* ", and
// a refused newest package adds a label and an indented line.
int runTracksCommand(zelmarc::Args args)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    QString positionalError;
    // Any positional word makes this a usage error; `tracks` takes only options.
    if (!args.positional(&positionalError).isEmpty() || !positionalError.isEmpty())
        return zelmarc::fail(positionalError.isEmpty() ? QStringLiteral("usage: tracks") : positionalError);
    try {
        zelmarc::ConsoleView view;
        zelmar::TMainDM dm(context.paths, &view);
        // A true result from ReadDMTable ends the command with the error exit.
        if (dm.ReadDMTable())
            return zelmarc::kExitError;
        QString current;
        dm.WithUnivShare([&](zelmar::Database& share) {
            // The current track is the three codes joined, e.g. PCDM "1", KLDM "2", JHXZ "3" gives
            // "123". It is compared with each row's joined codes below.
            current = share.scalar(QStringLiteral("SELECT DQPCDM || DQKLDM || DQJHXZ FROM T_YXZT")).toString();
        });
        zelmar::Statement st(
            dm.UnivConn(), QStringLiteral("SELECT PCDM, KLDM, JHXZ, ZT, DQTDDBH FROM T_KLJHXZZT ORDER BY PCDM, rowid"));
        const zelmar::RefusedPackages refusals = zelmar::RefusedPackages::beside(dm.UnivConn());
        QString batch;
        bool any = false;
        while (st.step()) {
            const QString pcdm = st.text(0), kldm = st.text(1), jhxz = st.text(2);
            // Rows are ordered by batch, so a caption is printed once each time the batch changes,
            // and always before the first row.
            if (!any || pcdm != batch)
                zelmarc::out(dm.BatchCaption(pcdm));
            batch = pcdm;
            QString label = zelmar::trackStateLabel(st.text(3));
            // Refusals are keyed by the same joined codes as the current track.
            const std::optional<zelmar::PackageRefusal> refusal = refusals.find(pcdm + kldm + jhxz);
            if (refusal)
                label += QStringLiteral("，最新投档单被拒收");
            zelmarc::out(QStringLiteral("  %1%2/%3/%4  %5  [%6]  %7")
                             .arg(pcdm + kldm + jhxz == current ? QStringLiteral("* ") : QStringLiteral("  "), pcdm,
                                 kldm, jhxz, dm.TrackCaption(kldm, jhxz), label)
                             .arg(st.toInt64(4)));
            if (refusal)
                zelmarc::out(QStringLiteral("      ") + refusal->package + QStringLiteral(": ")
                    + QString(refusal->reason).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
            any = true;
        }
        // Only an empty track table prints this.
        if (!any)
            zelmarc::out(QStringLiteral("no tracks"));
    } catch (const std::exception& e) {
        return zelmarc::fail(QString::fromUtf8(e.what()));
    }
    return zelmarc::kExitOk;
}
