/*
 * Runs the workstation's background office worker. Each Do* procedure turns a QVariantList of
 * arguments into a QVariantList reply, mostly with the status first, and uses the single
 * connection handle the worker owns. Online in the shared flags gates most procedures; offline()
 * replaces the reply with -1 and empty texts. Session values (folders, province, batch) are copied
 * under a mutex for each use, since the main thread may replace them at any time. When idle, the
 * worker prefetches images listed in the user's photo list, and the free functions at the end
 * create, look up and end the one instance.
 */
#include "sync/task/office_tasks.h"

#include "common/codes.h"
#include "common/file_names.h"
#include "common/recordset_file.h"
#include "common/time_stamp.h"
#include "common/workspace.h"
#include "sync/task/examinee_downloads.h"
#include "sync/task/network_flags.h"
#include "sync/task/network_messages.h"
#include "sync/task/ui_hooks.h"

#include <QDebug>
#include <QDir>

#include <memory>
#include <stdexcept>

namespace zelmar {

namespace {

// Marks a reply produced without contacting the office.
constexpr int kOfflineStatus = -1;

// A recordset cell as text: code fields stored as bytes carry UTF-16LE.
QString cellText(const QVariant& value)
{
    // Example: the bytes 41 00 42 00 give "AB", low byte first. An odd byte count cannot be UTF-16
    // and gives an empty string.
    if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        if (bytes.size() % 2 != 0)
            return QString();
        QString text(bytes.size() / 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = QChar(char16_t(quint8(bytes[2 * i]) | (quint8(bytes[2 * i + 1]) << 8)));
        return text;
    }
    return value.toString();
}

int kindOf(const QVariant& value)
{
    bool ok = false;
    const int kind = cellText(value).trimmed().toInt(&ok);
    // Anything that does not parse to 0..3, such as "4" or "x", becomes -1, which every caller
    // skips.
    return ok && kind >= 0 && kind <= 3 ? kind : -1;
}

QString imageKey(const QString& ksh, int kind, const QString& pcdm)
{
    // The 0x1f separators keep the fields apart, and the number is upper-cased. So "ab1", kind 3
    // and batch "A" give AB1, 3 and A joined by separators, matching a list row written in either
    // case.
    return ksh.toUpper() + QLatin1Char('\x1f') + QString::number(kind) + QLatin1Char('\x1f') + pcdm;
}

QString text(const QVariantList& in, int index)
{
    // A missing argument reads as empty text.
    return index < in.size() ? in.at(index).toString() : QString();
}

// A missing or non-numeric argument gives fallback, e.g. -1 for a kind or record number.
int integer(const QVariantList& in, int index, int fallback = 0)
{
    if (index >= in.size())
        return fallback;
    bool ok = false;
    const int value = in.at(index).toInt(&ok);
    return ok ? value : fallback;
}

// Owned here and created at most once, by CreateBgTaskThread.
std::unique_ptr<TAdminBgTaskThread> g_thread;

} // namespace

// Takes the same mutex that openImageList and saveImageList hold while reading or writing the
// photo list file. Each call must be matched by one KSZPHTXZKZUsed.
void KSZPHTXZKZUsing()
{
    KSZPHTXZKZMutex().lock();
}

void KSZPHTXZKZUsed()
{
    KSZPHTXZKZMutex().unlock();
}

// When the environment gives no flags, the process-wide flags are used.
TAdminBgTaskThread::TAdminBgTaskThread(MainThreadDispatcher& dispatcher, BgTaskEnvironment environment)
    : TBgTaskThread(dispatcher)
    , m_link(*environment.link)
    , m_flags(environment.flags ? environment.flags : &networkFlags())
    , m_env(std::move(environment))
{
    if (!m_env.link)
        throw std::invalid_argument("the task thread needs an office link");
}

TAdminBgTaskThread::~TAdminBgTaskThread()
{
    // Terminate runs before the members are destroyed, so the worker stops first.
    Terminate();
}

void TAdminBgTaskThread::setSession(const BgTaskSession& session)
{
    {
        std::lock_guard lock(m_sessionMutex);
        // A change of default batch raises ImageFilterChanged, so the prefetch rescans from the
        // first row. NotifyEvent is called only after the lock is released.
        if (session.defaultPcDm != m_session.defaultPcDm)
            m_flags->ImageFilterChanged = true;
        m_session = session;
    }
    NotifyEvent();
}

BgTaskSession TAdminBgTaskThread::session() const
{
    std::lock_guard lock(m_sessionMutex);
    return m_session;
}

void TAdminBgTaskThread::setDelayedRequestStarters(DelayedRequestStarters starters)
{
    m_starters = std::move(starters);
}

void TAdminBgTaskThread::ShowNetworkErrorMsg(int event, int error)
{
    if (!m_env.prompter)
        return;
    QString common = m_env.commonDbPath;
    // The common database of the data folder, else the template beside the program.
    for (const QString& dir : { Workspace::instance().dataDir(), programDir() }) {
        if (!common.isEmpty() || dir.isEmpty())
            continue;
        try {
            common = resolveEntry(dir, fileNames::kCommonDb);
        } catch (const std::exception&) {
        }
    }
    zelmar::ShowNetworkErrorMsg(*m_env.prompter, common, event, error);
}

// ---- worker lifecycle ---------------------------------------------------------------------

void TAdminBgTaskThread::ThreadStarted()
{
    // The worker starts with no connection; only DoConnectToHost sets one.
    m_connection = 0;
}

void TAdminBgTaskThread::ThreadFinishing()
{
    // The list is saved before the disconnect, so rows fetched in this run are written back on
    // shutdown.
    saveImageList();
    if (m_connection != 0) {
        m_link.DisConnect(m_connection);
        m_connection = 0;
    }
    m_flags->Online = false;
}

void TAdminBgTaskThread::AfterCallBack()
{
    // Only acts when no task is running. At most one delayed request starts per completion: the
    // first set flag, in the order listed, whose starter exists.
    if (!m_flags->NetTaskIdle)
        return;
    const std::pair<std::atomic<bool>*, std::function<void()>*> requests[] = {
        { &m_flags->DelayedDownLoadAllTDD, &m_starters.downloadAllTDD },
        { &m_flags->DelayedDownloadMessages, &m_starters.downloadMessages },
        { &m_flags->DelayedLoadDNPage, &m_starters.loadDNPage },
        { &m_flags->DelayedLoadQBZY, &m_starters.loadQBZY },
    };
    for (const auto& [flag, start] : requests) {
        if (*flag && *start) {
            (*start)();
            return;
        }
    }
}

void TAdminBgTaskThread::AfterWork()
{
    const relvox::Handle handle = m_connection;
    // 0 means no connection was made, and a live connection needs nothing done.
    if (handle == 0 || m_link.IsConnected(handle))
        return;
    // The link ended the session (the office dropped it, or it was silent past the read
    // time-out): every later call on the handle would be refused as not logged in. Offline from
    // here, so that the workstation is offered, or makes, a new login instead.
    qWarning() << "the connection to the office was lost; offline until the next login";
    m_link.DisConnect(handle);
    m_connection = 0;
    m_flags->Online = false;
}

void TAdminBgTaskThread::CallBackFailed(const QString& what)
{
    TBgTaskThread::CallBackFailed(what);
    // The completion did not get to its end: unless it handed over a further task, the
    // workstation must not stay busy.
    if (!hasPendingTask()) {
        if (m_env.busy)
            m_env.busy->StopAnim();
        m_flags->NetTaskIdle = true;
    }
}

// ---- task procedures -----------------------------------------------------------------------

bool TAdminBgTaskThread::offline(QVariantList& out, int texts) const
{
    // Example: texts = 1 gives {-1, ""}, the same shape as an online reply of status and file
    // name.
    if (m_flags->Online)
        return false;
    out = QVariantList { kOfflineStatus };
    for (int i = 0; i < texts; ++i)
        out.append(QString());
    return true;
}

QString TAdminBgTaskThread::downloadFile(const QString& name) const
{
    return QDir(session().downloadDir).filePath(name);
}

void TAdminBgTaskThread::DoConnectToHost(const QVariantList& in, QVariantList& out)
{
    // Any earlier connection is closed first, so the worker never holds more than one handle.
    if (m_connection != 0) {
        m_link.DisConnect(m_connection);
        m_connection = 0;
        m_flags->Online = false;
    }
    relvox::Handle handle = 0;
    const relvox::Status status = m_link.ConnectToHost(
        text(in, 0), integer(in, 1), text(in, 2), text(in, 3), relvox::kModeClientProgram, &handle);
    // On failure the handle is discarded and Online is cleared, so every gated procedure answers
    // offline.
    m_connection = status == relvox::kOk ? handle : 0;
    m_flags->Online = status == relvox::kOk;
    out = QVariantList { status };
}

void TAdminBgTaskThread::DoDisconnect(const QVariantList&, QVariantList& out)
{
    if (m_connection != 0)
        m_link.DisConnect(m_connection);
    m_connection = 0;
    m_flags->Online = false;
    out.clear();
}

void TAdminBgTaskThread::DoGetPhoto(const QVariantList& in, QVariantList& out)
{
    if (offline(out, 1))
        return;
    const BgTaskSession s = session();
    const ImageDownloadResult result
        = DownloadExamineeImage(m_link, m_connection, s.provincePinyin, s.downloadDir, integer(in, 1, -1), text(in, 0));
    out = QVariantList { result.status, result.fileName };
}

void TAdminBgTaskThread::DoGetQBZY(const QVariantList& in, QVariantList& out)
{
    if (offline(out, 0))
        return;
    const BgTaskSession s = session();
    QString univShare;
    try {
        // A user folder that cannot resolve the shared database is reported as
        // kDownloadLocalFailure, and no download starts.
        univShare = resolvePath(s.userDir, fileNames::kUnivShareDb);
    } catch (const std::exception&) {
        out = QVariantList { kDownloadLocalFailure };
        return;
    }
    out = QVariantList { DownloadAllPreferences(
        m_link, m_connection, univShare, s.provincePinyin, text(in, 0), s.downloadDir) };
}

void TAdminBgTaskThread::DoRequestPCDM(const QVariantList&, QVariantList& out)
{
    if (offline(out, 1))
        return;
    QString pcdm;
    relvox::Status status = m_link.RequestPCDM(m_connection, &pcdm);
    // A batch is one letter or digit (none: every batch); anything else is no batch code:
    // cutting it could walk another batch than the office's, and it names files and folders.
    if (status == relvox::kOk && !pcdm.isEmpty() && !isTrackCode(pcdm)) {
        qWarning().noquote() << "the office's batch code is not one letter or digit:" << pcdm;
        status = relvox::kErrIncompleteData;
    }
    // An unusable code is reported with kErrIncompleteData and an empty code, never the office's
    // text.
    out = QVariantList { status, status == relvox::kOk ? pcdm : QString() };
}

void TAdminBgTaskThread::DoRequestUnivProject(const QVariantList&, QVariantList& out)
{
    if (offline(out, 1))
        return;
    // The time stamp keeps each download in a new file instead of overwriting an earlier one.
    const QString file = downloadFile(QStringLiteral("yxjhk_") + TimeStampText() + QStringLiteral(".zip"));
    out = QVariantList { m_link.RequestUnivProject(m_connection, file), file };
}

void TAdminBgTaskThread::DoRequestData(const QVariantList& in, QVariantList& out)
{
    if (offline(out, 1))
        return;
    // Writes back and releases the prefetch list first; the next idle pass reopens it from the
    // file.
    saveImageList();
    // The three keys are combined into one file code. A missing record number reads as -1, giving
    // e.g. tdd_<code>_-1_<stamp>.zip.
    const QString code = TrackFileCode(text(in, 0) + text(in, 1) + text(in, 2));
    const int number = integer(in, 3, -1);
    const QString file = downloadFile(QStringLiteral("tdd_") + code + QLatin1Char('_') + QString::number(number)
        + QLatin1Char('_') + TimeStampText() + QStringLiteral(".zip"));
    out = QVariantList { m_link.RequestData(m_connection, text(in, 0), text(in, 1), text(in, 2), file, number), file };
}

void TAdminBgTaskThread::DoRepairTDD(const QVariantList& in, QVariantList& out)
{
    // The reply holds two statuses and two names, so the offline reply has four values instead of
    // offline()'s shape.
    if (m_flags->Online == false) {
        out = QVariantList { kOfflineStatus, QString(), kOfflineStatus, QString() };
        return;
    }
    saveImageList();
    const QString pcdm = text(in, 0), kldm = text(in, 1), jhxz = text(in, 2);
    const QString code = TrackFileCode(pcdm + kldm + jhxz);
    const QString files = downloadFile(
        QStringLiteral("tdd_") + code + QStringLiteral("_R_") + TimeStampText() + QStringLiteral(".zip"));
    // -1 is passed as the number, and both requests run even when the first fails. Each status is
    // reported beside its own file.
    const relvox::Status filesStatus = m_link.RequestData(m_connection, pcdm, kldm, jhxz, files, -1);
    const QString results
        = downloadFile(QStringLiteral("zbjg_") + code + QLatin1Char('_') + TimeStampText() + QStringLiteral(".zip"));
    const relvox::Status resultsStatus = m_link.RequestRemoteResult(m_connection, pcdm, kldm, jhxz, results);
    out = QVariantList { filesStatus, files, resultsStatus, results };
}

void TAdminBgTaskThread::DoRequestRemoteResult(const QVariantList& in, QVariantList& out)
{
    if (offline(out, 1))
        return;
    const QString code = TrackFileCode(text(in, 0) + text(in, 1) + text(in, 2));
    const QString file
        = downloadFile(QStringLiteral("zbjg_") + code + QLatin1Char('_') + TimeStampText() + QStringLiteral(".zip"));
    out = QVariantList { m_link.RequestRemoteResult(m_connection, text(in, 0), text(in, 1), text(in, 2), file), file };
}

void TAdminBgTaskThread::DoRequestUnivReturn(const QVariantList& in, QVariantList& out)
{
    if (offline(out, 1))
        return;
    const QString code = TrackFileCode(text(in, 0) + text(in, 1) + text(in, 2));
    const QString file
        = downloadFile(QStringLiteral("zbyj_") + code + QLatin1Char('_') + TimeStampText() + QStringLiteral(".zip"));
    out = QVariantList { m_link.RequestUnivReturn(m_connection, text(in, 0), text(in, 1), text(in, 2), file), file };
}

void TAdminBgTaskThread::DoRequestStudentList(const QVariantList& in, QVariantList& out)
{
    if (offline(out, 1))
        return;
    const QString code = TrackFileCode(text(in, 0) + text(in, 1) + text(in, 2));
    const QString file
        = downloadFile(QStringLiteral("xsmc_") + code + QLatin1Char('_') + TimeStampText() + QStringLiteral(".zip"));
    out = QVariantList { m_link.RequestStudentList(m_connection, text(in, 0), text(in, 1), text(in, 2), file), file };
}

void TAdminBgTaskThread::DoRequestTDZYXZ(const QVariantList& in, QVariantList& out)
{
    if (offline(out, 1))
        return;
    QString limit;
    const relvox::Status status = m_link.RequestTDZYXZ(m_connection, text(in, 0), text(in, 1), text(in, 2), &limit);
    // Only the first character of the reply is kept, and only on success.
    out = QVariantList { status, status == relvox::kOk ? limit.left(1) : QString() };
}

void TAdminBgTaskThread::DoUpLoadResult(const QVariantList& in, QVariantList& out)
{
    if (offline(out, 0))
        return;
    out = QVariantList { m_link.UpLoadResult(m_connection, text(in, 0), text(in, 1), text(in, 2), text(in, 3)) };
}

void TAdminBgTaskThread::DoRequestMessage(const QVariantList& in, QVariantList& out)
{
    if (offline(out, 1))
        return;
    const QString file = downloadFile(QStringLiteral("jsxx_") + TimeStampText() + QStringLiteral(".zip"));
    // With no argument the newest held time is 0.0.
    const double newestHeld = in.isEmpty() ? 0.0 : in.at(0).toDouble();
    out = QVariantList { m_link.RequestMessage(m_connection, newestHeld, file), file };
}

void TAdminBgTaskThread::DoSendMsgToUsers(const QVariantList& in, QVariantList& out)
{
    out.clear();
    const QString file = text(in, 0);
    // The group count is bounded by the groups really given.
    const int given = in.size() >= 2 ? int((in.size() - 2) / 4) : 0;
    const int count = std::clamp(integer(in, 1), 0, given);
    const bool online = m_flags->Online;
    for (int i = 0; i < count; ++i) {
        const int at = 2 + 4 * i;
        const QString pcdm = text(in, at);
        // Every group still gets a status: -1 when offline or when the group has no batch code.
        // The reply therefore has exactly count entries, in group order.
        if (!online || pcdm.isEmpty()) {
            out.append(kOfflineStatus);
            continue;
        }
        out.append(
            m_link.UpLoadMessage(m_connection, pcdm, text(in, at + 1), text(in, at + 2), text(in, at + 3), file));
    }
}

void TAdminBgTaskThread::DoUpLoadModifyPlan(const QVariantList& in, QVariantList& out)
{
    // 0 is appended, so the offline reply is {-1, 0}, the shape of status and number.
    if (offline(out, 0)) {
        out.append(0);
        return;
    }
    qint32 number = 0;
    const relvox::Status status = m_link.UpLoadModifyPlan(m_connection, text(in, 0), &number);
    out = QVariantList { status, number };
}

void TAdminBgTaskThread::DoUpNameRecruit(const QVariantList& in, QVariantList& out)
{
    if (offline(out, 1))
        return;
    const QString reply = downloadFile(QStringLiteral("pjres_") + TimeStampText() + QStringLiteral(".zip"));
    out = QVariantList { m_link.UpNameRecruit(m_connection, text(in, 0), reply), reply };
}

void TAdminBgTaskThread::DoUploadContactInfo(const QVariantList& in, QVariantList& out)
{
    if (offline(out, 0))
        return;
    // The second field is cut to at most 128 characters before upload.
    out = QVariantList { m_link.UploadContactInfo(m_connection, text(in, 0), text(in, 1).left(128), text(in, 2)) };
}

// ---- image prefetch ------------------------------------------------------------------------

bool TAdminBgTaskThread::openImageList(const BgTaskSession& s)
{
    QString path;
    try {
        // An empty user folder or a failing resolve gives an empty path, which means no list.
        path = s.userDir.isEmpty() ? QString() : resolvePath(s.userDir, fileNames::kPhotoList);
    } catch (const std::exception&) {
        path.clear();
    }
    // The same list already open is kept, together with its scan position and done rows.
    if (m_imageList && m_imageListPath == path)
        return true;
    saveImageList(); // another login's list
    if (path.isEmpty())
        return false;
    // The file is read under the shared list mutex, which KSZPHTXZKZUsing and KSZPHTXZKZUsed also
    // take.
    std::lock_guard lock(KSZPHTXZKZMutex());
    try {
        Recordset list = OpenRecordsetFile(path);
        m_kshColumn = list.indexOf(u"ksh");
        m_pcdmColumn = list.indexOf(u"pcdm");
        m_zplxColumn = list.indexOf(u"zplx");
        // A list lacking any of the three columns is not kept, so no prefetch happens.
        if (m_kshColumn < 0 || m_pcdmColumn < 0 || m_zplxColumn < 0)
            return false;
        m_imageList = std::move(list);
    } catch (const std::exception&) {
        return false; // a missing or unreadable list: no work
    }
    // A newly opened list starts scanning at row 0 with no rows done.
    m_imageListPath = path;
    m_scanFrom = 0;
    m_doneImages.clear();
    return true;
}

void TAdminBgTaskThread::saveImageList()
{
    if (!m_imageList)
        return;
    std::lock_guard lock(KSZPHTXZKZMutex());
    // The examinee-file import may have appended rows to the file meanwhile: write back the
    // file as it is now, less the rows done here.
    if (!m_doneImages.isEmpty()) {
        try {
            Recordset list = OpenRecordsetFile(m_imageListPath);
            const int ksh = list.indexOf(u"ksh"), pcdm = list.indexOf(u"pcdm"), zplx = list.indexOf(u"zplx");
            if (ksh >= 0 && pcdm >= 0 && zplx >= 0) {
                for (qsizetype row = list.rowCount() - 1; row >= 0; --row) {
                    const QString key = imageKey(cellText(list.value(row, ksh)).trimmed(),
                        kindOf(list.value(row, zplx)), cellText(list.value(row, pcdm)).trimmed());
                    // Rows whose key was done here are removed. Rows added meanwhile have no key
                    // in the set and stay.
                    if (m_doneImages.contains(key))
                        list.removeRow(row);
                }
                list.acceptChanges();
                SaveRecordsetFile(list, m_imageListPath);
            }
        } catch (const std::exception& e) {
            qWarning() << "image download list not saved:" << e.what();
        }
    }
    // Released even when the write failed. Done rows not written back are then met again on the
    // next open, where their files are found already downloaded.
    m_imageList.reset();
    m_doneImages.clear();
    m_scanFrom = 0;
}

bool TAdminBgTaskThread::DoIdleWork()
{
    if (!m_flags->Online || !m_flags->AutoDownloadImages)
        return false;
    const BgTaskSession s = session();
    if (!s.dataInitialised)
        return false;
    if (!openImageList(s))
        return false;
    // exchange clears the flag and reports it in one step, so a change raised during this pass is
    // seen on the next.
    if (m_flags->ImageFilterChanged.exchange(false))
        m_scanFrom = 0;

    Recordset& list = *m_imageList;
    const QString batch = s.defaultPcDm.trimmed();
    // At most one row is fetched per call. A skipped row advances m_scanFrom; a fetched row is
    // removed, which moves the next row into the same index.
    while (m_scanFrom < list.rowCount()) {
        const qsizetype row = m_scanFrom;
        const int kind = kindOf(list.value(row, m_zplxColumn));
        const QString pcdm = cellText(list.value(row, m_pcdmColumn)).trimmed();
        // Rows of another batch, of an unknown kind or of an unselected kind are skipped. With no
        // default batch nothing is fetched.
        if (batch.isEmpty() || pcdm != batch || kind < 0 || !m_flags->imageKindSelected(kind)) {
            ++m_scanFrom;
            continue;
        }
        const QString ksh = cellText(list.value(row, m_kshColumn)).trimmed();
        const QString key = imageKey(ksh, kind, pcdm);
        if (!isSafeExamineeNumber(ksh)) {
            // The row is dropped from memory and marked done, so the next save also removes it
            // from the file.
            list.removeRow(row); // can never be fetched
            m_doneImages.insert(key);
            return true;
        }
        const ImageDownloadResult result
            = DownloadExamineeImage(m_link, m_connection, s.provincePinyin, s.downloadDir, kind, ksh);
        // kNothing counts as done, like success. Any other status keeps the row and leaves
        // m_scanFrom on it, so a later pass retries the same row.
        if (result.status != relvox::kOk && result.status != relvox::kNothing)
            return false; // kept for a later pass; this pass ends
        list.removeRow(row);
        m_doneImages.insert(key);
        return true;
    }
    return false;
}

// ---- the program's instance ----------------------------------------------------------------

TAdminBgTaskThread* CreateBgTaskThread(MainThreadDispatcher& dispatcher, BgTaskEnvironment environment)
{
    // Created and started only once. Later calls ignore their arguments and return the existing
    // instance.
    if (!g_thread) {
        g_thread = std::make_unique<TAdminBgTaskThread>(dispatcher, std::move(environment));
        g_thread->Start();
    }
    return g_thread.get();
}

TAdminBgTaskThread* BgTaskThread()
{
    return g_thread.get();
}

void TerminateBgTaskThread()
{
    if (g_thread) {
        // Terminated before it is released; afterwards BgTaskThread returns null until a new
        // creation.
        g_thread->Terminate();
        g_thread.reset();
    }
}

} // namespace zelmar
