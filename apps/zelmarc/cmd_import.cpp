// zelmarc import PACKAGE.zip [--track P/K/J]: imports an examinee-file package of the office
// into the admission database, as the examinee-file download does, and records the track's
// new file number. Prints how many examinees were added and the file number, and the
// warnings of the package (a receiving unit outside the plan). A refused package prints the
// member, row and reason and exits 2; the databases stay as they were.

#include "cli.h"
#include "common/codes.h"
#include "common/file_names.h"
#include "common/recordset_file.h"
#include "common/states.h"
#include "common/table_builder.h"
#include "common/zip_archive.h"
#include "console_progress.h"
#include "rules/score_evaluation.h"
#include "store/change_journal.h"
#include "store/examinee_import.h"
#include "store/package_members.h"
#include "store/refused_packages.h"
#include "user_context.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace zelmar;
using zelmarc::fail;
using zelmarc::out;

namespace {

// The track of a package: the codes of its first registration row.
bool packageTrack(const QString& package, QStringList* track, QString* error)
{
    QTemporaryDir dir;
    const ZipResult rc
        = UnzipArchive(package, dir.path(), examineePackageMembers().join(QLatin1Char(';')), kPackageMemberLimit);
    if (rc != kZipOk) {
        const QString difference = rc == kZipMembersDiffer ? memberDifference(package) : QString();
        *error = QStringLiteral("%1: %2").arg(package, difference.isEmpty() ? zipResultText(rc) : difference);
        return false;
    }
    try {
        const Recordset bmk = OpenRecordsetFile(resolveEntry(dir.path(), QStringLiteral("BMK.adtg")));
        if (bmk.rowCount() == 0) {
            *error = QStringLiteral("%1 holds no examinee; give --track").arg(package);
            return false;
        }
        for (const char16_t* field : { u"PCDM", u"TDDKLDM", u"JHXZ" }) {
            const int c = bmk.indexOf(field);
            QString code = c >= 0 ? bmk.value(0, c).toString() : QString();
            if (c >= 0 && bmk.fields()[size_t(c)].type == FieldType::Bytes)
                codeTextFromBytes(bmk.value(0, c).toByteArray(), &code);
            code = code.trimmed();
            // The codes name the unpack folder: nothing from the package may become a path.
            if (!isTrackCode(code)) {
                *error = QStringLiteral("%1: [BMK.adtg 第 1 行] 字段 %2 的值 \"%3\" 不是批次、科类或计划性质代码")
                             .arg(QFileInfo(package).fileName(), QString::fromUtf16(field), code);
                return false;
            }
            *track << code;
        }
    } catch (const std::exception& e) {
        *error = QStringLiteral("%1: [BMK.adtg] %2").arg(package, QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

} // namespace

int runImportCommand(zelmarc::Args args)
{
    const std::optional<QString> trackOption = args.option(QStringLiteral("track"));
    zelmarc::UserContext context;
    const QString contextError = context.resolve(args);
    if (!contextError.isEmpty())
        return fail(contextError);
    QString error;
    const QStringList positional = args.positional(&error);
    if (!error.isEmpty())
        return fail(error);
    if (positional.size() != 1 || !QFileInfo::exists(positional.first()))
        return fail(QStringLiteral("give one existing package file"));
    const QString package = QFileInfo(positional.first()).absoluteFilePath();
    QStringList track;
    if (trackOption) {
        track = trackOption->split(QLatin1Char('/'));
        if (track.size() != 3)
            return fail(QStringLiteral("--track PCDM/KLDM/JHXZ"));
        if (const QString bad = badTrackCode(track[0], track[1], track[2]); !bad.isEmpty())
            return fail(QStringLiteral("--track: %1 is not one letter or digit").arg(bad));
    } else if (!packageTrack(package, &track, &error)) {
        return fail(error);
    }

    zelmarc::ConsoleView view;
    TTDDDMEnvironment env;
    env.userDir = context.userDir;
    env.downloadDir = resolvePath(context.userDir, fileNames::kDownloadFolder);
    env.univShareDb = context.paths.univShareDb;
    env.provincePinyin = context.province;
    env.prompter = &view;
    env.baselineScoring = UpdateImportedBaselines;
    zelmarc::ConsoleProgress progress;
    env.progress = &progress;
    try {
        Database univ(context.paths.univDb);
        zelmar::setChangeUser(univ, context.user);
        ensureChangeJournal(univ);
        TTDDDM tddDM(univ, env);
        const ExamineeImportResult r = tddDM.ImportPackage(track[0], track[1], track[2], package);
        // The track keeps the larger file number and is being read from now on.
        Transaction transaction(univ);
        Statement set(univ,
            QStringLiteral("update t_kljhxzzt\nset dqtddbh = max(coalesce(dqtddbh, 0), ?1), zt = ?5\n"
                           "where pcdm = ?2 and kldm = ?3 and jhxz = ?4"));
        set.bindInt64(1, r.newFileNumber);
        set.bindText(3, padCode(track[1], 1));
        set.bindText(4, padCode(track[2], 1));
        set.bindText(2, padCode(track[0], 1));
        set.bindText(5, text(TrackState::Reading));
        set.exec();
        transaction.commit();
        RefusedPackages::beside(univ).clear(padCode(track[0], 1) + padCode(track[1], 1) + padCode(track[2], 1));
        out(QStringLiteral("added %1 examinees (%2 known already, %3 rows repeated), file number %4")
                .arg(r.added)
                .arg(r.updated)
                .arg(r.repeated)
                .arg(r.newFileNumber));
        for (const QString& warning : r.warnings)
            out(QStringLiteral("warning: ") + warning);
        if (!r.photoListSaved)
            out(QStringLiteral("warning: the photo download list could not be written"));
    } catch (const ImportError& e) {
        // Refused whole: the databases are as they were.
        return fail(QStringLiteral("%1: refused: %2").arg(QFileInfo(package).fileName(), e.message()));
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    return zelmarc::kExitOk;
}
