/*
 * Runs the mail query and the send against the office through the task thread. DownloadMessages
 * checks the network flags, reads the newest held send time from both databases and starts a
 * background request; its completion, fetchDone, stores the returned package through
 * StoreMailPackage and deletes it. SendMessage stores the mail in the sent box, writes and zips
 * the mail text and starts one background delivery, whose completion, sendDone, reports the
 * recipients that failed. Both paths clear NetTaskIdle while they run and set it again on
 * completion or early failure, and each checks it before starting, so one does not start while the
 * other runs; m_taskLastTime is read by the query and raised by StoreMailPackage.
 */
#include "sync/mail_exchange.h"

#include "common/database.h"
#include "common/file_names.h"
#include "common/recordset_file.h"
#include "common/states.h"
#include "common/time_stamp.h"
#include "common/write_crash_points.h"
#include "common/zip_archive.h"
#include "session/session_state.h"
#include "store/examinee_import.h"
#include "sync/mail_recipients.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace zelmar {

namespace {

// Crash tests kill a fetch at its k-th write of the admission database.
class MailFetchWrites : public WriteCrashPoints<MailFetchWrites> { };

// The fetch unpacks into Download/jsxx and the send packs from Upload/fsxx; each folder is removed
// before use and again afterwards.
const QString kFetchFolder = QStringLiteral("jsxx");
const QString kSendFolder = QStringLiteral("fsxx");
// The only member unpacked from a fetched package, and the single file a send package holds.
const QString kMailMember = QStringLiteral("XR.adtg");
const QString kMailTextFile = QStringLiteral("xs.txt");

// The send time of a row at its full precision: the office's time must come back exactly, or
// the newest mail would be fetched again.
std::optional<double> sendTime(const Recordset& rs, qsizetype row, int column)
{
    // A null time yields nothing, so that row never raises the newest time held.
    if (rs.isNull(row, column))
        return std::nullopt;
    // A Date field reads as its OLE day number itself.
    const FieldType type = rs.fields().at(size_t(column)).type;
    // Date and Double fields convert directly; other types try the recordset's precise date-time
    // first, then a double variant, then a QDateTime turned into an OLE day; anything else yields
    // nothing.
    if (type == FieldType::Date || type == FieldType::Double)
        return rs.value(row, column).toDouble();
    if (const std::optional<PreciseDateTime> precise = rs.preciseDateTime(row, column))
        return precise->oleDay();
    const QVariant v = rs.value(row, column);
    if (v.metaType().id() == QMetaType::Double)
        return v.toDouble();
    const QDateTime t = v.toDateTime();
    if (t.isValid())
        return oleDayFromDateTime(t);
    return std::nullopt;
}

// A text value; an office that writes codes as bytes fields gives their UTF-16LE text.
QString textValue(const Recordset& rs, qsizetype row, int column)
{
    // A null value gives an empty text rather than throwing.
    if (rs.isNull(row, column))
        return QString();
    if (!rs.fields().at(size_t(column)).isBinary())
        return rs.value(row, column).toString();
    const QByteArray bytes = rs.value(row, column).toByteArray();
    // An odd byte count cannot be UTF-16 units; the error counts rows from 1, so row 0 is reported
    // as 第 1 行.
    if (bytes.size() % 2 != 0)
        throw MailError(QStringLiteral("%1 第 %2 行: 不是文字").arg(kMailMember).arg(row + 1));
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(quint8(bytes[2 * i]) | (quint8(bytes[2 * i + 1]) << 8)));
    return text;
}

// Throws before StoreMailPackage opens its transaction, so a package missing a column writes
// nothing.
int requiredColumn(const Recordset& rs, const char* name)
{
    const int column = rs.indexOf(QString::fromLatin1(name));
    if (column < 0)
        throw MailError(QStringLiteral("%1 缺少字段 %2").arg(kMailMember, QString::fromLatin1(name)));
    return column;
}

} // namespace

MailExchange::MailExchange(MailEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_env(std::move(environment))
{
    // Both are dereferenced without further checks by the query and the send.
    if (!m_env.main || !m_env.tdd)
        throw std::invalid_argument("the mail exchange needs the session and the import");
    // Given flags win, then the task thread's, then the global ones.
    m_flags = m_env.flags ? m_env.flags : m_env.thread ? &m_env.thread->flags() : &networkFlags();
    // A null prompter is replaced so every later showMessage call can skip the null check.
    if (!m_env.prompter)
        m_env.prompter = &silentPrompter();
}

MailExchange::~MailExchange() = default;

QDateTime MailExchange::now() const
{
    return m_env.now ? m_env.now() : QDateTime::currentDateTime();
}

void MailExchange::showAnim(const QString& title, const QString& text)
{
    if (m_env.busy)
        m_env.busy->ShowAnim(title, text);
}

void MailExchange::stopAnim()
{
    if (m_env.busy)
        m_env.busy->StopAnim();
}

// ---- the mail query ------------------------------------------------------------------------

void MailExchange::ensureFetchState(Database& univ)
{
    // The CHECK keeps the table to one row, which the INSERT OR REPLACE in StoreMailPackage
    // overwrites.
    univ.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS mail_fetch_state ("
                             "id INTEGER PRIMARY KEY CHECK (id = 1), newest REAL NOT NULL)"));
}

// Example: shared 45000.5 and local 45001.25 give 45001.25, the case of a fetch whose copy to the
// shared database failed; a null ZJXXSJ counts as 0.
double MailExchange::ReadTaskLastTime()
{
    double shared = 0;
    m_env.main->WithUnivShare([&](Database& share) {
        const QVariant v = share.scalar(QStringLiteral("SELECT ZJXXSJ FROM T_YXZT LIMIT 1"));
        shared = v.isNull() ? 0 : v.toDouble();
    });
    Database& univ = m_env.main->UnivConn();
    double local = 0;
    // Before the first fetch the table does not exist, and the local time stays 0 instead of the
    // query failing.
    if (univ.hasTable(QStringLiteral("mail_fetch_state")))
        local = univ.scalar(QStringLiteral("SELECT newest FROM mail_fetch_state WHERE id = 1")).toDouble();
    m_taskLastTime = std::max(shared, local);
    return m_taskLastTime;
}

void MailExchange::DownloadMessages()
{
    // Offline or threadless: returns without setting DelayedDownloadMessages, so nothing is
    // retried.
    if (!m_env.thread || !m_flags->Online)
        return;
    const bool progressShown = m_env.progressVisible && m_env.progressVisible();
    // Busy: only the delay flag is set, and the task thread starts the query later.
    if (!m_flags->NetTaskIdle || progressShown || !m_env.thread->FgLongTaskIdle()) {
        m_flags->DelayedDownloadMessages = true;
        return;
    }
    m_flags->NetTaskIdle = false;
    m_flags->DelayedDownloadMessages = false;
    showAnim(QStringLiteral("查询招办信息"), QStringLiteral("正在向招办查询信件..."));
    try {
        ReadTaskLastTime();
    } catch (const std::exception& e) {
        // Without the time held the office would send every mail again: ask later.
        qWarning().noquote() << "the time of the newest mail could not be read:" << errorText(e);
        stopAnim();
        m_flags->NetTaskIdle = true;
        return;
    }
    // The held time goes to the request; the office answers with mails sent after it, and
    // fetchDone receives the status and package path.
    const bool started = m_env.thread->ExecBgTask(&TAdminBgTaskThread::DoRequestMessage,
        QVariantList { m_taskLastTime }, [this](const QVariantList&, const QVariantList& out) { fetchDone(out); });
    // Not started: the workstation is idle again and the query is left for the task thread to
    // retry.
    if (!started) {
        stopAnim();
        m_flags->NetTaskIdle = true;
        m_flags->DelayedDownloadMessages = true;
    }
}

void MailExchange::fetchDone(const QVariantList& out)
{
    // A missing status reads as -1; only status 0 leads to storing.
    const int status = out.value(0, -1).toInt();
    const QString package = out.value(1).toString();
    int stored = -1;
    QString failure;
    if (status == 0) {
        try {
            stored = StoreMailPackage(package);
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
    }
    // The package is deleted whether it was stored, failed or came with a non-zero status.
    if (!package.isEmpty())
        QFile::remove(package);
    stopAnim();
    m_flags->NetTaskIdle = true;
    // A non-zero status shows nothing; only a package that could not be stored is shown.
    if (!failure.isEmpty())
        m_env.prompter->showMessage(
            QStringLiteral("查询招办信息"), QStringLiteral("接收招办信件时出错：") + failure, MessageIcon::Warning);
    if (stored > 0)
        emit mailArrived(stored);
}

int MailExchange::StoreMailPackage(const QString& package)
{
    const QString folder = QDir(m_env.downloadDir).filePath(kFetchFolder);
    // A folder left by a fetch that was killed must not lend its files to this one.
    RemoveDirectoryTree(folder, m_env.downloadDir);
    if (!QDir().mkpath(folder))
        throw MailError(QStringLiteral("不能建立目录 %1").arg(folder));
    // The destructor removes the folder on every exit, thrown errors included.
    struct FolderGone {
        QString folder, within;
        ~FolderGone() { RemoveDirectoryTree(folder, within); }
    } cleanup { folder, m_env.downloadDir };
    // Only the mail member is unpacked, and only up to kMailPackageLimit.
    const ZipResult unzip = UnzipArchive(package, folder, kMailMember, kMailPackageLimit);
    if (unzip != kZipOk)
        throw MailError(QStringLiteral("%1: %2").arg(QFileInfo(package).fileName(), zipResultText(unzip)));
    const Recordset rs = OpenRecordsetFile(resolvePath(folder, kMailMember));
    // All four columns are checked before anything is written.
    const int yhdm = requiredColumn(rs, "yhdm"), fssj = requiredColumn(rs, "fssj");
    const int xxt = requiredColumn(rs, "xxt"), xx = requiredColumn(rs, "xx");

    Database& univ = m_env.main->UnivConn();
    MailFetchWrites crash;
    // Starting from the held time keeps a package whose rows have no usable times from lowering
    // it.
    double newest = m_taskLastTime;
    {
        Transaction transaction(univ);
        ensureFetchState(univ);
        // Every mail of one package gets the same received time.
        const QDateTime received = now();
        for (qsizetype row = 0; row < rs.rowCount(); ++row) {
            if (const std::optional<double> sent = sendTime(rs, row, fssj))
                newest = std::max(newest, *sent);
            // The sender's office user code is trimmed before it maps to a group prefix, so "ZBTD
            // " still becomes ":zbtd".
            m_env.tdd->AddMessage(text(MailBox::Inbox), MailSenderCode(textValue(rs, row, yhdm).trimmed()),
                textValue(rs, row, xxt), textValue(rs, row, xx), received);
            // Each mail is one write a crash test can stop at; the time row and the commit are the
            // next ones.
            crash.step();
        }
        univ.exec(QStringLiteral("INSERT OR REPLACE INTO mail_fetch_state (id, newest) VALUES (1, ?1)"), { newest });
        crash.step();
        transaction.commit();
    }
    crash.step(); // committed, the shared database not yet told
    // Raised only after the commit, so a failed transaction leaves the held time as the next
    // query's.
    m_taskLastTime = newest;
    // The shared database keeps the time too; when it cannot be written now the admission
    // database's copy still stops the mails from coming twice.
    try {
        m_env.main->WithUnivShare(
            [&](Database& share) { share.exec(QStringLiteral("UPDATE T_YXZT SET ZJXXSJ = ?1"), { newest }); });
    } catch (const std::exception& e) {
        qWarning().noquote() << "the time of the newest mail was not copied into the shared database:" << errorText(e);
    }
    // Counts every row, including those without a usable send time.
    return int(rs.rowCount());
}

// ---- the send ------------------------------------------------------------------------------

bool MailExchange::Online() const
{
    return m_env.thread && m_flags->Online;
}

bool MailExchange::CanSend() const
{
    // m_sending also blocks a second send between SendMessage and its completion.
    return m_env.thread && m_flags->Online && m_flags->NetTaskIdle && !m_sending;
}

QByteArray MailExchange::MailText(const QString& subject, const QString& body)
{
    QStringList lines { subject };
    if (!body.isEmpty())
        lines << body.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    QByteArray bytes;
    const auto put = [&bytes](QStringView line) {
        for (const QChar c : line) {
            const char16_t unit = c.unicode();
            bytes.append(char(unit & 0xFF));
            bytes.append(char(unit >> 8));
        }
        // The length is given because the literal holds NUL bytes, where a plain C-string append
        // would stop.
        bytes.append("\r\0\n\0", 4);
    };
    for (const QString& line : lines)
        put(line);
    return bytes;
}

QString MailExchange::SendReportText(const QStringList& failedRecipients)
{
    if (failedRecipients.isEmpty())
        return QStringLiteral("信息已发送给所有的收件人。");
    // Each failed recipient is followed by two spaces, on the line after the heading.
    QString list;
    for (const QString& r : failedRecipients)
        list += r + QStringLiteral("  ");
    return QStringLiteral("向下列收件人发送信息时失败，其余均成功。\r\n") + list;
}

bool MailExchange::SendMessage(const QString& recipients, const QString& subject, const QString& body)
{
    if (!CanSend())
        return false;
    // Only the parsed list is checked; unsendable recipients still pass here and fail later.
    if (ParseRecipients(recipients).isEmpty()) {
        // Nobody to send to: told before anything is stored, never reported as delivered.
        m_env.prompter->showMessage(QStringLiteral("新邮件"), QStringLiteral("请选择收件人。"), MessageIcon::Warning);
        return false;
    }
    // Restores the flags and busy indicator that were set just below, then reports the error.
    const auto storeFailed = [this](const QString& why) {
        m_sending = false;
        stopAnim();
        m_flags->NetTaskIdle = true;
        m_env.prompter->showMessage(
            QStringLiteral("新邮件"), QStringLiteral("储存邮件时出错：") + why, MessageIcon::Warning);
        return false;
    };
    m_sending = true;
    m_flags->NetTaskIdle = false;
    showAnim(QStringLiteral("发送邮件"), QStringLiteral("正在向招办发送邮件..."));

    // The sent box holds the mail from now on, whatever the delivery does.
    try {
        // The full recipient text is stored, descriptions and unsendable recipients included.
        m_env.tdd->AddMessage(text(MailBox::Sent), recipients, subject, body, now());
    } catch (const std::exception& e) {
        return storeFailed(errorText(e));
    }
    // Emitted before packing, so the window shows the mail even when packing or delivery fails.
    emit sentBoxChanged();

    QString package;
    const QString folder = QDir(m_env.uploadDir).filePath(kSendFolder);
    try {
        // Leftovers of an earlier send are removed so the zip holds only this mail.
        RemoveDirectoryTree(folder, m_env.uploadDir);
        if (!QDir().mkpath(folder))
            throw MailError(QStringLiteral("不能建立目录 %1").arg(folder));
        QFile file(QDir(folder).filePath(kMailTextFile));
        const QByteArray bytes = MailText(subject, body);
        // A short write or failed flush counts as failure, so a truncated text is never zipped.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
            || !file.flush())
            throw MailError(QStringLiteral("%1: %2").arg(kMailTextFile, file.errorString()));
        file.close();
        package = zipArchivePath(
            QDir(m_env.uploadDir).filePath(QStringLiteral("fsxx_") + TimeStampText() + QStringLiteral(".zip")));
        if (ZipDirectory(package, folder) != kZipOk)
            throw MailError(
                QStringLiteral("%1: %2").arg(QFileInfo(package).fileName(), zipResultText(kZipTargetMissing)));
        // The folder goes as soon as the zip exists; the zip itself lives until sendDone.
        RemoveDirectoryTree(folder, m_env.uploadDir);
    } catch (const std::exception& e) {
        RemoveDirectoryTree(folder, m_env.uploadDir);
        return storeFailed(errorText(e));
    }

    const std::vector<MailTarget> targets = MailTargets(recipients);
    // The package and count come first, then four values per target: two targets make 2 + 8 = 10
    // entries.
    QVariantList in { package, int(targets.size()) };
    QStringList names;
    for (const MailTarget& t : targets) {
        // A recipient that names no group and track goes with an empty batch: never sent.
        in << (t.sendable() ? t.pcdm : QString()) << t.kldm << t.jhxz << t.groupCode;
        names << t.recipient;
    }
    const bool started = m_env.thread->ExecBgTask(&TAdminBgTaskThread::DoSendMsgToUsers, in,
        [this, names, package](const QVariantList&, const QVariantList& out) { sendDone(names, package, out); });
    // When the task cannot start, an empty result makes every recipient count as failed, and true
    // is still returned since the mail is stored.
    if (!started)
        sendDone(names, package, QVariantList {});
    return true;
}

void MailExchange::sendDone(const QStringList& recipients, const QString& package, const QVariantList& out)
{
    stopAnim();
    m_flags->NetTaskIdle = true;
    m_sending = false;
    // The package is removed whatever the delivery result.
    QFile::remove(package);
    QStringList failed;
    for (qsizetype i = 0; i < recipients.size(); ++i)
        if (out.value(i, -1).toInt() != 0)
            failed << recipients[i];
    // The report is shown even when every recipient succeeded.
    m_env.prompter->showMessage(QStringLiteral("发送"), SendReportText(failed), MessageIcon::Warning);
    emit sendFinished(failed);
}

} // namespace zelmar
