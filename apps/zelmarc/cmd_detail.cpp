// zelmarc detail: an examinee's detail page, as the detail window generates it, for a track.
// The page goes to standard output as UTF-8 HTML, or with --html into a file as the window
// writes it (UTF-16LE with a byte-order mark).
#include "cli.h"
#include "common/downloaded_file.h"
#include "common/file_names.h"
#include "common/workspace.h"
#include "rules/examinee_history.h"
#include "session/detail_page.h"
#include "track_session.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace {

int runDetail(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    const QString pageText = args.option(QStringLiteral("page")).value_or(QStringLiteral("0"));
    const auto html = args.option(QStringLiteral("html"));
    const auto remark = args.option(QStringLiteral("remark"));
    QString positionalError;
    const QStringList positional = args.positional(&positionalError);
    bool pageOk = false;
    const int page = pageText.toInt(&pageOk);
    if (track.isEmpty() || positional.size() != 1 || !positionalError.isEmpty() || !args.missingValueError().isEmpty()
        || !pageOk || page < 0 || page > 2)
        return zelmarc::fail(positionalError.isEmpty()
                ? QStringLiteral("usage: detail KSH --track P/K/J [--page 0|1|2] [--html OUT.htm] [--remark TEXT]")
                : positionalError);
    try {
        zelmarc::TrackSession session;
        const QString openError = session.open(context, track);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        zelmar::TrackLists& lists = *session.lists;
        const QString downloadDir = QFileInfo(context.paths.univDb).dir().filePath(zelmar::fileNames::kDownloadFolder);
        zelmar::DetailPageGenerator generator(
            *session.dm, &lists, zelmar::programDir(), QDir(downloadDir).filePath(zelmar::kDetailPageFolder));
        generator.setAppendix([&](int p, const QString& ksh) {
            return p == zelmar::kHistoryDetailPage
                ? zelmar::examineeHistoryHtml(session.dm->UnivConn(), session.templates.get(), session.dm->CurrentPCDM,
                    session.dm->CurrentKLDM, session.dm->CurrentJHXZ, ksh, &lists)
                : QString();
        });
        zelmar::DetailPageRequest request;
        request.Ksh = positional.first();
        const int ksId = lists.GetKsId(request.Ksh);
        if (ksId >= 0) {
            request.KsItem = &lists.KsTable[size_t(ksId)];
            request.Ksh = request.KsItem->Ksh;
        }
        request.Remark = remark.value_or(QString());
        request.PhotoFile = zelmar::FindDownloadedFile(downloadDir, request.Ksh, 3);
        const QString text = generator.Render(page, request, request.Ksh + QStringLiteral(".htm"));
        if (html) {
            QSaveFile f(*html);
            const QByteArray bytes = zelmar::detailPageBytes(text);
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
                return zelmarc::fail(QStringLiteral("cannot write %1").arg(*html));
            zelmarc::out(QStringLiteral("%1: page %2 of %3 written").arg(*html).arg(page).arg(request.Ksh));
        } else {
            QString body = text;
            if (body.startsWith(QChar(0xFEFF)))
                body.remove(0, 1);
            std::fputs(body.toUtf8().constData(), stdout);
        }
    } catch (const zelmar::DetailPageError& e) {
        return zelmarc::fail(zelmar::kDetailPageErrorPrefix + e.message());
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
    return zelmarc::kExitOk;
}

const zelmarc::CommandRegistration kDetail(
    "detail", "  detail KSH --track P/K/J [--page 0|1|2] [--html OUT.htm] [--remark TEXT]\n", runDetail);

} // namespace
