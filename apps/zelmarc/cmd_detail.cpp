// zelmarc detail: an examinee's detail page, as the detail window generates it, for a track.
// The page goes to standard output as UTF-8 HTML, or with --html into a file as the window
// writes it (UTF-16LE with a byte-order mark).
//
// --fetch photo|forms|preferences first brings from the office what the window fetches on
// demand, logging in as the user of the folder (connection options as for `zelmarc sync`):
// the photo, the three forms (archived ones unpacked beside themselves when the option to
// unpack them is on), or all the examinee's preferences into the shared database. What is held
// already is not fetched again. A failed fetch is printed; the page is still written, and the
// exit code is 1.
#include "cli.h"
#include "common/downloaded_file.h"
#include "common/file_names.h"
#include "common/form_archive.h"
#include "common/workspace.h"
#include "office_address.h"
#include "rules/examinee_history.h"
#include "session/detail_page.h"
#include "sync/relvox/relvox_client.h"
#include "sync/task/examinee_downloads.h"
#include "sync/task/network_messages.h"
#include "track_session.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace {

const char* const kUsage = "  detail KSH --track P/K/J [--page 0|1|2] [--html OUT.htm] [--remark TEXT]\n"
                           "         [--fetch photo|forms|preferences [--office HOST:PORT] [--ca FILE]]\n";

enum class Fetch { None, Photo, Forms, Preferences };

// A missing option means no fetch; an unknown word gives nullopt, which runDetail treats as a
// usage error.
std::optional<Fetch> fetchKind(const std::optional<QString>& text)
{
    if (!text)
        return Fetch::None;
    if (*text == QLatin1String("photo"))
        return Fetch::Photo;
    if (*text == QLatin1String("forms"))
        return Fetch::Forms;
    if (*text == QLatin1String("preferences"))
        return Fetch::Preferences;
    return std::nullopt;
}

QString statusText(zelmar::relvox::Status status)
{
    const QString detail = zelmar::relvox::RelvoxClient::lastErrorText();
    // Puts the status number, and the client's last error text when it has one, on one line.
    return QStringLiteral("下载失败 (%1)").arg(status) + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail);
}

// What the window's on-demand downloads do, on a connection of its own. False when a download
// failed (printed); an error text to stop with in `error`.
bool fetchFromOffice(const zelmarc::UserContext& context, const zelmar::TMainDM& dm, Fetch kind, const QString& ksh,
    const zelmarc::OfficeAddress& address, const QString& ca, const QString& downloadDir, QString* error)
{
    namespace relvox = zelmar::relvox;
    // The number is checked before any connection is made.
    if (!zelmar::isSafeExamineeNumber(ksh)) {
        *error = QStringLiteral("%1 cannot be fetched: not an examinee number of 1 to 14 letters and digits").arg(ksh);
        return false;
    }
    // Without --ca the client uses the default office certificate file.
    relvox::RelvoxClient client(ca.isEmpty() ? relvox::defaultOfficeCaFile() : ca);
    relvox::Handle h = 0;
    const relvox::Status login = client.ConnectToHost(
        address.host, address.port, context.user, address.password, relvox::kModeClientProgram, &h);
    // A failed login is an error to stop with, and its CRLF line breaks are turned into spaces so
    // the message stays on one line.
    if (login != relvox::kOk) {
        *error = zelmar::networkErrorMessage(context.paths.commonDb, 1, login)
                     .replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        return false;
    }
    // Logs out on every return once the login has succeeded.
    struct Logout {
        relvox::RelvoxClient& c;
        relvox::Handle h;
        ~Logout() { c.DisConnect(h); }
    } logout { client, h };
    // Preferences go into the shared database in a single download and then return at once.
    if (kind == Fetch::Preferences) {
        const relvox::Status st
            = zelmar::DownloadAllPreferences(client, h, context.paths.univShareDb, context.province, ksh, downloadDir);
        zelmarc::out(QStringLiteral("全部志愿: ") + (st == relvox::kOk ? QStringLiteral("已下载") : statusText(st)));
        return st == relvox::kOk;
    }
    const zelmar::TCodeTables& codes = dm.Codes();
    // Indices 0 to 2 are the three forms and 3 is the photo, the same numbering the downloads and
    // FindDownloadedFile use.
    const QString names[4] = { codes.BmbName, codes.TjbName, codes.FjbName, QStringLiteral("照片") };
    const QString defaults[3] = { QStringLiteral("报名表"), QStringLiteral("体检表"), QStringLiteral("附加表") };
    bool ok = true;
    // Photo runs the loop for image 3 alone; forms runs it for images 0 to 2.
    for (int image = kind == Fetch::Photo ? 3 : 0; image <= (kind == Fetch::Photo ? 3 : 2); ++image) {
        // A form whose name is blank in the code tables is shown under its default name.
        const QString name = image < 3 && names[image].trimmed().isEmpty() ? defaults[image] : names[image];
        const zelmar::ImageDownloadResult got
            = zelmar::DownloadExamineeImage(client, h, context.province, downloadDir, image, ksh);
        // One failed download does not stop the others; it only makes the result false.
        if (got.status != relvox::kOk) {
            zelmarc::out(name + QStringLiteral(": ") + statusText(got.status));
            ok = false;
            continue;
        }
        zelmarc::out(name + QStringLiteral(": ") + got.fileName);
        // Only forms are unpacked, and only when the archive option is on and the file is a form
        // archive.
        if (image < 3 && codes.ArchiveImageFlag && zelmar::isFormArchive(got.fileName)) {
            if (zelmar::UnpackFormArchive(got.fileName) == zelmar::kZipOk) {
                zelmarc::out(name + QStringLiteral(": ") + zelmar::formArchiveFolder(got.fileName));
            } else {
                zelmarc::out(QStringLiteral("不能解压缩文件 ") + QFileInfo(got.fileName).fileName());
                ok = false;
            }
        }
    }
    return ok;
}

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
    const std::optional<Fetch> fetch = fetchKind(args.option(QStringLiteral("fetch")));
    const auto office = args.option(QStringLiteral("office"));
    const auto ca = args.option(QStringLiteral("ca"));
    // The password is only used by officeAddress when a fetch is asked for.
    const std::optional<QString> password = args.password(false);
    QString positionalError;
    const QStringList positional = args.positional(&positionalError);
    bool pageOk = false;
    const int page = pageText.toInt(&pageOk);
    // The page must be 0, 1 or 2, and there must be exactly one positional examinee number.
    if (track.isEmpty() || positional.size() != 1 || !positionalError.isEmpty() || !args.missingValueError().isEmpty()
        || !pageOk || page < 0 || page > 2 || !fetch)
        return zelmarc::fail(
            positionalError.isEmpty() ? QStringLiteral("usage:\n") + QString::fromLatin1(kUsage) : positionalError);
    // The address is resolved before the track is opened, so a bad address fails before any work.
    zelmarc::OfficeAddress address;
    if (*fetch != Fetch::None) {
        const QString addressError = zelmarc::officeAddress(context, office, password, &address);
        if (!addressError.isEmpty())
            return zelmarc::fail(addressError);
    }
    // Stays true when nothing is fetched.
    bool fetched = true;
    try {
        zelmarc::TrackSession session;
        const QString openError = session.open(context, track);
        if (!openError.isEmpty())
            return zelmarc::fail(openError);
        zelmar::TrackLists& lists = *session.lists;
        // Absolute, so that the page's image links hold wherever the page is saved.
        const QString downloadDir
            = QFileInfo(context.paths.univDb).absoluteDir().filePath(zelmar::fileNames::kDownloadFolder);
        zelmar::DetailPageGenerator generator(
            *session.dm, &lists, zelmar::programDir(), QDir(downloadDir).filePath(zelmar::kDetailPageFolder));
        // Only the history page gets an appendix; the other pages get an empty one.
        generator.setAppendix([&](int p, const QString& ksh) {
            return p == zelmar::kHistoryDetailPage
                ? zelmar::examineeHistoryHtml(session.dm->UnivConn(), session.templates.get(), session.dm->CurrentPCDM,
                    session.dm->CurrentKLDM, session.dm->CurrentJHXZ, ksh, &lists)
                : QString();
        });
        zelmar::DetailPageRequest request;
        request.Ksh = positional.first();
        // An examinee not found in the track is still rendered under the number as given, with no
        // KsItem; one that is found takes the number as stored.
        const int ksId = lists.GetKsId(request.Ksh);
        if (ksId >= 0) {
            request.KsItem = &lists.KsTable[size_t(ksId)];
            request.Ksh = request.KsItem->Ksh;
        }
        request.Remark = remark.value_or(QString());
        if (*fetch != Fetch::None) {
            QString fetchError;
            fetched = fetchFromOffice(
                context, *session.dm, *fetch, request.Ksh, address, ca.value_or(QString()), downloadDir, &fetchError);
            // An error text means the login or the examinee number failed, and that stops the
            // command; failed downloads only clear `fetched`.
            if (!fetchError.isEmpty())
                return zelmarc::fail(fetchError);
            request.Online = true;
        }
        // Looked up after the fetch, so a photo just downloaded is used.
        request.PhotoFile = zelmar::FindDownloadedFile(downloadDir, request.Ksh, 3);
        const QString text = generator.Render(page, request, request.Ksh + QStringLiteral(".htm"));
        if (html) {
            // QSaveFile writes to a temporary file and replaces the target only on commit, so a
            // failed write leaves any old page in place.
            QSaveFile f(*html);
            const QByteArray bytes = zelmar::detailPageBytes(text);
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
                return zelmarc::fail(QStringLiteral("cannot write %1").arg(*html));
            zelmarc::out(QStringLiteral("%1: page %2 of %3 written").arg(*html).arg(page).arg(request.Ksh));
        } else {
            QString body = text;
            // The byte-order mark is dropped for standard output, which gets UTF-8.
            if (body.startsWith(QChar(0xFEFF)))
                body.remove(0, 1);
            std::fputs(body.toUtf8().constData(), stdout);
        }
    } catch (const zelmar::DetailPageError& e) {
        return zelmarc::fail(zelmar::kDetailPageErrorPrefix + e.message());
    } catch (const std::exception& e) {
        return zelmarc::fail(zelmar::errorText(e));
    }
    // The page has been written either way; a failed download turns the exit into kExitNegative.
    return fetched ? zelmarc::kExitOk : zelmarc::kExitNegative;
}

const zelmarc::CommandRegistration kDetail("detail", kUsage, runDetail);

} // namespace
