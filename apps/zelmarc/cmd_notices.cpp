// zelmarc notices: what the notice window fills, without it.
//   notices --track P/K/J [--address] [--same-page] --template FILE OUT.odt|OUT.pdf
// One block per admitted examinee of the track, in examinee-number order; "<#XM>" marks the
// blocks of the template (.htm/.html as rich text, else plain UTF-8 text). --address fills
// address labels in place of notices, --same-page lets the copies of the template follow each
// other in place of each starting a new page. Prints "共有考生 %d 人。".
#include "cli.h"
#include "common/database.h"
#include "console_progress.h"
#include "reports/admission_notices.h"
#include "session/session_state.h"
#include "track_session.h"

#include <QFileInfo>
#include <QTextDocument>

#include <algorithm>

namespace {

const char* const kUsage = "usage: notices --track P/K/J [--address] [--same-page] --template FILE OUT.odt|OUT.pdf";

int runNotices(zelmarc::Args args, const QString&)
{
    zelmarc::UserContext context;
    const QString error = context.resolve(args);
    if (!error.isEmpty())
        return zelmarc::fail(error);
    const QString track = args.option(QStringLiteral("track")).value_or(QString());
    const QString templateFile = args.option(QStringLiteral("template")).value_or(QString());
    const zelmar::NoticeKind kind
        = args.flag(QStringLiteral("address")) ? zelmar::NoticeKind::Address : zelmar::NoticeKind::Notice;
    const zelmar::NoticePaging paging
        = args.flag(QStringLiteral("same-page")) ? zelmar::NoticePaging::SamePage : zelmar::NoticePaging::NewPage;
    QString positionalError;
    const QStringList positional = args.positional(&positionalError);
    if (!positionalError.isEmpty() || !args.missingValueError().isEmpty() || positional.size() != 1 || track.isEmpty()
        || templateFile.isEmpty())
        return zelmarc::fail(positionalError.isEmpty() ? QString::fromLatin1(kUsage) : positionalError);
    const QString out = positional[0];
    const QString suffix = QFileInfo(out).suffix().toLower();
    if (suffix != QLatin1String("odt") && suffix != QLatin1String("pdf"))
        return zelmarc::fail(QStringLiteral("OUT must end in .odt or .pdf"));
    const QStringList codes = track.split(QLatin1Char('/'));
    if (codes.size() != 3 || std::any_of(codes.begin(), codes.end(), [](const QString& c) { return c.size() != 1; }))
        return zelmarc::fail(QStringLiteral("--track wants three one-character codes PCDM/KLDM/JHXZ"));
    try {
        QTextDocument marked;
        marked.setDefaultFont(zelmar::noticeDefaultFont());
        zelmar::loadNoticeTemplate(templateFile, marked);
        if (zelmar::markNoticeBlocks(marked) == 0)
            return zelmarc::fail(zelmar::kNoNoticeBlocks);
        zelmarc::TrackSession session;
        const QString openError = session.openSession(context);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        const std::vector<QStringList> rows
            = zelmar::admittedForNotices(session.dm->UnivConn(), kind, codes[0], codes[1], codes[2]);
        if (rows.empty())
            return zelmarc::fail(zelmar::kNoAdmittedExaminees);
        zelmarc::ConsoleProgress progress;
        zelmar::NoticeMergeOutcome outcome;
        if (suffix == QLatin1String("pdf")) {
            outcome = zelmar::writeMergedNoticesPdf(marked, kind, paging, rows, out, progress);
        } else {
            outcome = zelmar::writeMergedNoticesOdt(marked, kind, paging, rows, out, progress);
        }
        progress.HideProgress();
        zelmarc::out(out);
        zelmarc::out(zelmar::noticeCountText(outcome.examinees));
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
    return zelmarc::kExitOk;
}

const zelmarc::CommandRegistration kNotices(
    "notices", "  notices --track P/K/J [--address] [--same-page] --template FILE OUT.odt|OUT.pdf\n", runNotices);

} // namespace
