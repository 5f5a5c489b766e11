/*
 * Prepares, sends and settles the upload of one track's admission results. BuildUploadTable fills
 * t_lqjg from the track's examinees and records an upload intent in the same transaction.
 * WriteResultPackage then zips that table, with optional rank parameters, and ApplyAcceptedUpload
 * moves the track and its sent returns on and drops the intent. On the main thread, UpLoadLQJG
 * first settles any intent left from an earlier send, runs its checks, asks the office for the
 * return limit in uploadLimitDone, builds and sends the package, and lets uploadDone apply the
 * answer. SettleUploadIntent decides from the office's results file whether an earlier package
 * arrived, and NetTaskIdle stays false from the start of a send until its end.
 */
#include "sync/result_upload.h"

#include "common/change_context.h"
#include "common/codes.h"
#include "common/database.h"
#include "common/file_error.h"
#include "common/file_names.h"
#include "common/recordset.h"
#include "common/recordset_file.h"
#include "common/states.h"
#include "common/time_stamp.h"
#include "common/write_crash_points.h"
#include "common/zip_archive.h"
#include "session/parameter_templates.h"
#include "session/session_state.h"
#include "store/examinee_import.h"
#include "sync/relvox/relvox.h"
#include "sync/task/network_flags.h"
#include "sync/task/office_tasks.h"
#include "sync/task/ui_hooks.h"
#include "sync/upload_intent.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <map>

namespace zelmar {

namespace {

// Passed to ShowNetworkErrorMsg when the upload returns a non-zero status.
constexpr int kEventUpload = 7;

// The three placeholders are filled by trackValues or bindTrack, always in the order pcdm, kldm,
// jhxz.
const QString kTrackWhere = QStringLiteral("PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3");

QVariantList trackValues(const TrackKey& t)
{
    return QVariantList { t.pcdm, t.kldm, t.jhxz };
}

void bindTrack(Statement& st, const TrackKey& t)
{
    st.bindText(1, t.pcdm);
    st.bindText(2, t.kldm);
    st.bindText(3, t.jhxz);
}

// The crash points of an upload: table rows, package files, state changes.
struct UploadWrites;
// Steps WriteCrashPoints<UploadWrites> once; it is called right after each write below, so the
// points follow the order of those writes.
void writePoint()
{
    WriteCrashPoints<UploadWrites>().step();
}

// The fields of r.adtg, as the upload table declares them.
std::vector<FieldDef> uploadFields()
{
    // Every column except ksh may be null; ksh is only written.
    const quint32 flags = FieldFlag::Write | FieldFlag::Nullable | FieldFlag::MaybeNull;
    // The order must match the six columns read into the recordset in WriteResultPackage, because
    // values are appended by position.
    return {
        makeField(QStringLiteral("ksh"), FieldType::WStr, 14, FieldFlag::Write),
        makeField(QStringLiteral("lqzy"), FieldType::WStr, 2, flags),
        makeField(QStringLiteral("tdyy"), FieldType::WStr, 2, flags),
        makeField(QStringLiteral("tdyybz"), FieldType::WStr, 254, flags),
        makeField(QStringLiteral("kshg"), FieldType::WStr, 1, flags),
        makeField(QStringLiteral("lqfs"), FieldType::WStr, 2, flags),
    };
}

} // namespace

// Counts the same rows that BuildUploadTable inserts (all states except ReturnSent and Admitted);
// 0 means there is nothing to send.
qint64 SendableExamineeCount(Database& univ, const TrackKey& track)
{
    return univ
        .scalar(QStringLiteral("SELECT count(*) FROM T_TDD WHERE ") + kTrackWhere
                + QStringLiteral(" AND KSZT <> %1 AND KSZT <> %2")
                      .arg(sql(ExamineeState::ReturnSent), sql(ExamineeState::Admitted)),
            trackValues(track))
        .toLongLong();
}

// Returns the question for the first plan row, in rowid order, whose plan count is below the
// number of examinees placed at its unit and major; returns empty when there is none.
QString OverQuotaQuestion(Database& univ, const TrackKey& track)
{
    // Examinees per unit and major, in one pass over the track.
    std::map<std::pair<QString, QString>, qint64> placed;
    {
        Statement st(univ,
            QStringLiteral("SELECT DQTDDW, LQZY, count(*) FROM T_TDD WHERE ") + kTrackWhere
                + QStringLiteral(" GROUP BY DQTDDW, LQZY"));
        bindTrack(st, track);
        while (st.step())
            placed[{ st.text(0), st.text(1) }] = st.toInt64(2);
    }
    Statement st(
        univ, QStringLiteral("SELECT TDDW, ZYDH, ZYMC, JHZXS FROM T_JHK WHERE ") + kTrackWhere + " ORDER BY rowid");
    bindTrack(st, track);
    while (st.step()) {
        const auto it = placed.find({ st.text(0), st.text(1) });
        const qint64 count = it == placed.end() ? 0 : it->second;
        // A null or negative plan count is 0, so any examinee placed there exceeds it; for
        // example, plan 3 with 4 placed examinees triggers the question.
        const qint64 plan = st.isNull(3) ? 0 : std::max<qint64>(st.toInt64(3), 0); // as the session's plan count
        if (plan < count)
            return st.text(0) + QLatin1Char('-') + st.text(1) + QLatin1Char(' ') + st.text(2)
                + QStringLiteral(" 等专业考生数超额，\r\n你确实要发送吗？");
    }
    return QString();
}

QString EarlyReturnQuestion(Database& univ, const TrackKey& track, const QString& zdtdzy)
{
    // Base36Digit is used both ways: it reads the limit as a number, then writes each lower number
    // as a digit.
    const int limit = Base36Digit(zdtdzy);
    QString preferences;
    // Collects the digits of every preference before the limit; for a limit read as 3, the string
    // holds the digits of 1 and 2.
    for (int i = 1; i < limit; ++i)
        preferences += Base36Digit(i);
    // A limit of 1 or less leaves no earlier preference, so there is nothing to ask.
    if (preferences.isEmpty())
        return QString();
    Statement st(univ,
        QStringLiteral("SELECT KSH, XM, TDZY FROM T_TDD WHERE ") + kTrackWhere
            + QStringLiteral(" AND KSZT = %1 AND TDZY <> '' AND jet_instr(1, ?4, TDZY) > 0 LIMIT 1")
                  .arg(sql(ExamineeState::ReturnUnsent)));
    bindTrack(st, track);
    st.bindText(4, preferences);
    if (!st.step())
        return QString();
    return QStringLiteral("%1 %2(%3志愿) 等考生是较早时投档至贵院校的，\r\n招办现在只允许%4志愿及其以后志愿的考生退档，"
                          "你确实要发送吗？")
        .arg(st.text(0), st.text(1), st.text(2), zdtdzy);
}

// Failures are reported as step 2 while majors are gathered and as step 3 while the table is
// written, so BuildResultPackage can pass the number on.
qint64 BuildUploadTable(Database& univ, const TrackKey& track, const QString& package)
{
    // Majors that several delivery units offer: an examinee moved between units for one of
    // them is sent with the new unit.
    QString several;
    try {
        Statement st(univ,
            QStringLiteral("SELECT ZYDH, COUNT(TDDW) AS TDDWGS FROM T_JHK WHERE ") + kTrackWhere
                + QStringLiteral(" GROUP BY ZYDH"));
        bindTrack(st, track);
        // Builds a semicolon-joined list such as "01;05;" of the majors offered by more than one
        // unit in the track.
        while (st.step()) {
            if (st.toInt64(1) > 1)
                several += st.text(0) + QLatin1Char(';');
        }
    } catch (const std::exception& e) {
        throw UploadStepError(2, errorText(e));
    }
    try {
        // Replacing t_lqjg and recording the intent commit together; nothing is kept when any
        // statement before commit throws.
        Transaction tx(univ);
        univ.exec(QStringLiteral("DELETE FROM t_lqjg"));
        writePoint();
        // A row is "moved" when its delivery unit differs from its current unit and its major is
        // in the list of shared majors.
        const QString moved = QStringLiteral("(TDDW <> DQTDDW AND instr(?4, LQZY) > 0)");
        // A moved row sends its current unit in tdyybz and 'T' in kshg, instead of BZ and ''.
        // Undetermined examinees are sent with an empty lqzy, and ltrim drops the leading blanks
        // of the codes.
        univ.exec(QStringLiteral("INSERT INTO t_lqjg (ksh, lqzy, tdyy, tdyybz, kshg, lqfs) "
                                 "SELECT KSH, iif(KSZT = %3, '', ltrim(LQZY, ' ')), ltrim(TDYYDM, ' '), "
                                 "iif(%1, ltrim(DQTDDW, ' '), BZ), iif(%1, 'T', ''), ltrim(LQFS, ' ') "
                                 "FROM T_TDD WHERE %2 AND KSZT <> %4 AND KSZT <> %5 ORDER BY rowid")
                      .arg(moved, kTrackWhere, sql(ExamineeState::Undetermined), sql(ExamineeState::ReturnSent),
                          sql(ExamineeState::Admitted)),
            { track.pcdm, track.kldm, track.jhxz, several });
        const qint64 rows = univ.scalar(QStringLiteral("SELECT count(*) FROM t_lqjg")).toLongLong();
        // The package path is recorded before the file exists, so the intent names the archive
        // that WriteResultPackage will write.
        recordUploadIntent(univ, track, package);
        tx.commit();
        writePoint();
        return rows;
    } catch (const std::exception& e) {
        throw UploadStepError(3, errorText(e));
    }
}

QString ResultPackagePath(const QString& uploadDir, const TrackKey& track)
{
    // The name is "lqjg_", the track's file code, "_", a time stamp and ".zip", inside uploadDir.
    return zipArchivePath(QDir(uploadDir).filePath(
        QStringLiteral("lqjg_") + TrackFileCode(track.text()) + QLatin1Char('_') + TimeStampText() + ".zip"));
}

QString WriteResultPackage(Database& univ, const TrackKey& track, const QString& uploadDir,
    const std::optional<RankParams>& rankParams, const QString& archiveName)
{
    // The lqjg folder is emptied and rebuilt; the guard removes it on every exit, including a
    // throw, so only the archive remains.
    const QString folder = QDir(uploadDir).filePath(QStringLiteral("lqjg"));
    RemoveDirectoryTree(folder, uploadDir);
    if (!QDir().mkpath(folder))
        throw FileError(QStringLiteral("不能建立目录 %1").arg(folder));
    struct FolderGuard {
        QString path, uploadDir;
        ~FolderGuard() { RemoveDirectoryTree(path, uploadDir); }
    } guard { folder, uploadDir };

    Recordset rs(uploadFields());
    {
        Statement st(univ, QStringLiteral("SELECT ksh, lqzy, tdyy, tdyybz, kshg, lqfs FROM t_lqjg ORDER BY rowid"));
        QVariantList values;
        values.reserve(6);
        while (st.step()) {
            values.clear();
            for (int c = 0; c < 6; ++c)
                values << st.value(c);
            rs.appendRow(values);
        }
    }
    rs.acceptChanges();
    SaveRecordsetFile(rs, QDir(folder).filePath(QStringLiteral("r.adtg")));
    writePoint();
    // ret_param.dat is 8 bytes: rankScoreOrder, then zyJbZt, each a little-endian 32-bit integer.
    // It is written only when parameters are given.
    if (rankParams) {
        QByteArray bytes(8, '\0');
        qToLittleEndian<qint32>(rankParams->rankScoreOrder, bytes.data());
        qToLittleEndian<qint32>(rankParams->zyJbZt, bytes.data() + 4);
        QFile f(QDir(folder).filePath(QStringLiteral("ret_param.dat")));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush())
            throw FileError(QStringLiteral("ret_param.dat: %1").arg(f.errorString()));
    }
    // BuildResultPackage passes the recorded path, so the archive and the intent agree; an empty
    // name makes a new path.
    const QString archive = archiveName.isEmpty() ? ResultPackagePath(uploadDir, track) : archiveName;
    // Any zip failure is reported with the text for kZipTargetMissing.
    if (ZipDirectory(archive, folder) != kZipOk)
        throw FileError(QStringLiteral("%1: %2").arg(archive, zipResultText(kZipTargetMissing)));
    writePoint();
    return zipArchivePath(archive);
}

RankParams TrackRankParams(TMainDM& main, const TrackKey& track)
{
    RankParams params;
    // The template code comes from the first delivery-unit row of the track; with no such row, or
    // no template for it, the default parameters are returned.
    Statement st(main.UnivConn(),
        QStringLiteral("SELECT CSMBH FROM T_TDDW WHERE ") + kTrackWhere + QStringLiteral(" ORDER BY rowid LIMIT 1"));
    bindTrack(st, track);
    if (!st.step())
        return params;
    const QString code = st.text(0);
    TMBDataModule templates(main);
    const std::unique_ptr<TTDDWCSMB> mb = templates.ReadTddwCSMB(code);
    if (mb) {
        params.rankScoreOrder = mb->RankScoreOrder();
        params.zyJbZt = mb->ZyJbZt();
    }
    return params;
}

QString BuildResultPackage(TMainDM& main, const TrackKey& track, const QString& uploadDir)
{
    // Marks the failing stage: 4 while writing the package, 5 while reading the rank parameters;
    // BuildUploadTable reports its own steps 2 and 3.
    int step = 2;
    try {
        // The path is fixed first, so the same name goes into the intent and onto the archive.
        const QString package = ResultPackagePath(uploadDir, track);
        BuildUploadTable(main.UnivConn(), track, package);
        step = 4;
        std::optional<RankParams> params;
        if (main.RankScoreSupported()) {
            step = 5;
            params = TrackRankParams(main, track);
            step = 4;
        }
        const QString written = WriteResultPackage(main.UnivConn(), track, uploadDir, params, package);
        // One package per track: the ones of earlier attempts go.
        removeOtherResultPackages(uploadDir, track, written);
        return written;
    } catch (const UploadStepError&) {
        throw;
    } catch (const std::exception& e) {
        throw UploadStepError(step, errorText(e));
    }
}

void ApplyAcceptedUpload(Database& univ, const TrackKey& track)
{
    // All four changes commit in one transaction, with a crash point after each.
    const ChangeSource source(univ, QStringLiteral("发送预录取结果"));
    Transaction tx(univ);
    univ.exec(QStringLiteral("UPDATE T_KLJHXZZT SET ZT = %1 WHERE ").arg(sql(TrackState::Auditing)) + kTrackWhere,
        trackValues(track));
    writePoint();
    // Only the examinees sent as returns (no major, a reason) become sent returns.
    univ.exec(QStringLiteral("UPDATE T_TDD SET KSZT = %1 WHERE ").arg(sql(ExamineeState::ReturnSent)) + kTrackWhere
            + QStringLiteral(" AND KSZT = %1 AND KSH IN (%2)")
                  .arg(sql(ExamineeState::ReturnUnsent), sentReturnsSelect(univ, track)),
        trackValues(track));
    writePoint();
    // The track's T_SHJGK rows go in the same transaction as the state changes.
    univ.exec(QStringLiteral("DELETE FROM T_SHJGK WHERE ") + kTrackWhere, trackValues(track));
    // The intent is dropped together with the acceptance, so a committed acceptance never leaves
    // an intent to settle again.
    dropUploadIntent(univ, track);
    writePoint();
    tx.commit();
    writePoint();
}

bool UploadOutcomeUnknown(int status)
{
    // Only these two statuses leave open whether the office got the package; uploadDone keeps the
    // intent for them and drops it for every other failure.
    return status == relvox::kErrConnectionLost || status == relvox::kErrIncompleteData;
}

namespace {

// The office's state of the track in "UnivState.dat"; nothing when unreadable or unknown.
std::optional<TrackState> officeTrackState(const QString& file)
{
    // Reads the first 4 bytes as a little-endian integer; for example, bytes 03 00 00 00 give "3"
    // for trackState. A shorter file or a value outside 0..9 gives nothing.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.read(4);
    if (bytes.size() < 4)
        return std::nullopt;
    const qint32 state = qFromLittleEndian<qint32>(bytes.constData());
    return state >= 0 && state <= 9 ? trackState(QString::number(state)) : std::nullopt;
}

} // namespace

UploadSettlement SettleUploadIntent(Database& univ, const TrackKey& track, int status, const QString& resultsFile,
    const QString& downloadDir, QString* why)
{
    // `why` is optional; each outcome other than Completed sets it when given.
    const auto tell = [&](const QString& text) {
        if (why)
            *why = text;
    };
    // Removes the results file and the unpacked folder on every return; until the folder is named,
    // only the file goes.
    struct Cleanup {
        QString file, folder, downloadDir;
        ~Cleanup()
        {
            if (!folder.isEmpty())
                RemoveDirectoryTree(folder, downloadDir);
            if (!file.isEmpty())
                QFile::remove(file);
        }
    } cleanup { resultsFile, QString(), downloadDir };
    try {
        // The office has no delivery for the track, so it cannot hold the package: the intent
        // goes.
        if (status == relvox::kNothing) {
            tell(QStringLiteral("招办尚未向本科类投档"));
            dropUploadIntent(univ, track);
            return UploadSettlement::NotHeld;
        }
        // Any other status keeps the intent, because the answer says nothing about the package.
        if (status != relvox::kOk) {
            tell(QStringLiteral("查询招办的录取结果时状态为 %1").arg(status));
            return UploadSettlement::Unknown;
        }
        cleanup.folder = QDir(downloadDir).filePath(QStringLiteral("lqjg_") + TrackFileCode(track.text()));
        RemoveDirectoryTree(cleanup.folder, downloadDir);
        if (!QDir().mkpath(cleanup.folder))
            throw FileError(QStringLiteral("不能建立目录 %1").arg(cleanup.folder));
        // Only the two needed members are extracted, up to kPackageMemberLimit.
        const ZipResult unzip
            = UnzipArchive(resultsFile, cleanup.folder, QStringLiteral("UnivState.dat;X.adtg"), kPackageMemberLimit);
        if (unzip != kZipOk)
            throw FileError(QStringLiteral("%1: %2").arg(resultsFile, zipResultText(unzip)));
        const std::optional<TrackState> state
            = officeTrackState(resolvePath(cleanup.folder, QStringLiteral("UnivState.dat")));
        if (!state)
            throw ZelmarError(QStringLiteral("UnivState.dat: 招办的科类状态无效"));
        if (*state == TrackState::NotStarted) {
            tell(QStringLiteral("招办尚未向本科类投档"));
            dropUploadIntent(univ, track);
            return UploadSettlement::NotHeld;
        }
        const Recordset results = OpenRecordsetFile(resolvePath(cleanup.folder, QStringLiteral("X.adtg")));
        QString difference;
        // Completed only when the office's X.adtg matches the recorded intent; otherwise the
        // difference is reported and the intent is dropped.
        if (officeHoldsIntent(univ, track, results, &difference)) {
            ApplyAcceptedUpload(univ, track);
            return UploadSettlement::Completed;
        }
        tell(difference);
        dropUploadIntent(univ, track);
        return UploadSettlement::NotHeld;
    } catch (const std::exception& e) {
        tell(errorText(e));
        return UploadSettlement::Unknown;
    }
}

// ---- the upload on the main thread ---------------------------------------------------------

bool TNetWorkDM::settleUpload(const TrackKey& track, std::function<void(UploadSettlement, const QString&)> then)
{
    // Returns whether the task started; `then` runs only from the completion, so a false return
    // means it is never called.
    return m_env.thread->ExecBgTask(&TAdminBgTaskThread::DoRequestRemoteResult, trackValues(track),
        [this, then = std::move(then)](const QVariantList& in, const QVariantList& out) {
            // The track is rebuilt from the task's input, not from the caller's variable.
            const TrackKey t { in.value(0).toString(), in.value(1).toString(), in.value(2).toString() };
            const int s = out.isEmpty() ? -1 : out.at(0).toInt();
            QString why;
            const UploadSettlement outcome
                = SettleUploadIntent(m_env.main->UnivConn(), t, s, out.value(1).toString(), m_env.downloadDir, &why);
            // Completed also refreshes the window through uploadAccepted; NotHeld is reported
            // through arrived; Unknown is only logged.
            if (outcome == UploadSettlement::Completed)
                uploadAccepted(t);
            else if (outcome == UploadSettlement::NotHeld)
                emit arrived(QStringLiteral("%1/%2/%3: the results prepared earlier did not reach the office (%4)")
                                 .arg(t.pcdm, t.kldm, t.jhxz, why));
            else
                qWarning().noquote() << "the pending upload of" << t.text() << "stays unsettled:" << why;
            then(outcome, why);
        });
}

void TNetWorkDM::uploadAccepted(const TrackKey& track)
{
    // Only the current track is re-read, and it is reopened only when open, so the window shows
    // the new state.
    if (isCurrentTrack(track)) {
        m_env.main->ReadCurrentZT();
        if (m_env.main->TrackIsOpen)
            reopenCurrentTrack();
    }
    emit arrived(QStringLiteral("%1/%2/%3: results sent").arg(track.pcdm, track.kldm, track.jhxz));
    message(kUploadCaption, QStringLiteral("录取结果已成功发送。"), MessageIcon::Information);
}

void TNetWorkDM::UpLoadLQJG()
{
    // Offline, busy or no open track: it returns without emitting uploadFinished.
    if (!m_flags->Online || !m_flags->NetTaskIdle || !m_env.main->TrackIsOpen)
        return;
    const TrackKey track = currentTrack();
    Database& univ = m_env.main->UnivConn();
    // Results sent before whose acceptance was never recorded are settled first: the office
    // may hold them, and a new package would replace the record of what it holds.
    std::optional<UploadIntent> pending;
    try {
        pending = findUploadIntent(univ, track);
    } catch (const std::exception& e) {
        // A failure while looking up the intent is reported as step 0.
        message(kUploadCaption, QStringLiteral("储存录取结果时第 %1 步出错：\r\n%2").arg(0).arg(errorText(e)),
            MessageIcon::Error);
        emit uploadFinished(false);
        return;
    }
    if (pending) {
        // NetTaskIdle stays false while settling. On NotHeld it is reset before the second call,
        // which needs it true; the intent is gone by then, so that call goes on to send.
        m_flags->NetTaskIdle = false;
        const bool started = settleUpload(track, [this](UploadSettlement outcome, const QString& why) {
            m_flags->NetTaskIdle = true;
            if (outcome == UploadSettlement::Completed) {
                emit uploadFinished(true);
            } else if (outcome == UploadSettlement::NotHeld) {
                UpLoadLQJG(); // the intent went: this time the track is sent
            } else {
                message(kUploadCaption, QStringLiteral("不能确认先前发送的录取结果是否已被招办接收：\r\n") + why,
                    MessageIcon::Error);
                emit uploadFinished(false);
            }
        });
        if (!started) {
            m_flags->NetTaskIdle = true;
            emit uploadFinished(false);
        }
        return;
    }
    QString overQuota;
    try {
        // The checks read the database only, and their errors are reported as step 0.
        if (SendableExamineeCount(univ, track) == 0) {
            message(kUploadCaption, QStringLiteral("没有投档考生，因此不能发送。"), MessageIcon::Error);
            emit uploadFinished(false);
            return;
        }
        overQuota = OverQuotaQuestion(univ, track);
    } catch (const std::exception& e) {
        message(kUploadCaption, QStringLiteral("储存录取结果时第 %1 步出错：\r\n%2").arg(0).arg(errorText(e)),
            MessageIcon::Error);
        emit uploadFinished(false);
        return;
    }
    // Set before the over-quota question and held through the chain until uploadDone or an
    // abandon.
    m_flags->NetTaskIdle = false;
    if (!overQuota.isEmpty() && !confirm(kUploadCaption, overQuota)) {
        m_flags->NetTaskIdle = true;
        emit uploadFinished(false);
        return;
    }
    // The office's return limit is requested first; its answer continues in uploadLimitDone.
    const bool started = m_env.thread->ExecBgTask(&TAdminBgTaskThread::DoRequestTDZYXZ, trackValues(track),
        [this](const QVariantList& in, const QVariantList& out) { uploadLimitDone(in, out); });
    if (!started) {
        m_flags->NetTaskIdle = true;
        emit uploadFinished(false);
    }
}

void TNetWorkDM::uploadLimitDone(const QVariantList& in, const QVariantList& out)
{
    const TrackKey track { in.value(0).toString(), in.value(1).toString(), in.value(2).toString() };
    const auto abandon = [&] {
        m_flags->NetTaskIdle = true;
        emit uploadFinished(false);
    };
    // Step 0 covers reading and storing the limit, step 1 the early-return check.
    int step = 0;
    QString question;
    try {
        const TrackRow row = readTrackRow(track);
        QString limit = row.zdtdzy;
        // The office's limit is stored only when the track row exists and the request succeeded;
        // otherwise the stored zdtdzy is used.
        if (row.exists && out.value(0).toInt() == 0) {
            StoreReturnLimit(track, out.value(1).toString());
            limit = readTrackRow(track).zdtdzy;
        }
        step = 1;
        question = EarlyReturnQuestion(m_env.main->UnivConn(), track, limit);
    } catch (const std::exception& e) {
        message(kUploadCaption, QStringLiteral("储存录取结果时第 %1 步出错：\r\n%2").arg(step).arg(errorText(e)),
            MessageIcon::Error);
        abandon();
        return;
    }
    if (!question.isEmpty() && !confirm(kUploadCaption, question)) {
        abandon();
        return;
    }
    // The identity check comes after both questions; refusing it abandons the send.
    if (!m_env.checkPassWord || !m_env.checkPassWord()) {
        abandon();
        return;
    }
    QString package;
    try {
        package = BuildResultPackage(*m_env.main, track, m_env.uploadDir);
    } catch (const UploadStepError& e) {
        // BuildUploadTable may already have committed an intent, but nothing left the workstation,
        // so it is dropped.
        forgetUnsentUpload(track);
        message(kUploadCaption, QStringLiteral("储存录取结果时第 %1 步出错：\r\n%2").arg(e.step()).arg(e.message()),
            MessageIcon::Error);
        abandon();
        return;
    }
    // While the package travels, the track is not editable and UploadingTrack is set; uploadDone,
    // or the branch below when the task does not start, resets both.
    m_uploadingTrack = track.text();
    processFlags().UploadingTrack = true;
    m_env.main->TrackEditable = false;
    showAnim(QStringLiteral("发送预录取结果"),
        QStringLiteral(
            "正在向服务器发送考生的预录取结果，这个过程可能持续几分钟。注意: 请勿尝试关闭本系统或重新启动计算机！"));
    QVariantList params = trackValues(track);
    // The task's input is the three track values followed by the package path.
    params << package;
    const bool started = m_env.thread->ExecBgTask(&TAdminBgTaskThread::DoUpLoadResult, params,
        [this](const QVariantList& taskIn, const QVariantList& taskOut) { uploadDone(taskIn, taskOut); });
    if (!started) {
        forgetUnsentUpload(track);
        stopAnim();
        m_uploadingTrack.clear();
        processFlags().UploadingTrack = false;
        m_env.main->TrackEditable = true;
        abandon();
    }
}

void TNetWorkDM::forgetUnsentUpload(const TrackKey& track)
{
    // Nothing left the workstation: there is nothing for the office to hold.
    try {
        // Errors are only logged, because the caller goes on to report its own failure.
        dropUploadIntent(m_env.main->UnivConn(), track);
    } catch (const std::exception& e) {
        qWarning().noquote() << "the upload intent could not be removed:" << errorText(e);
    }
}

void TNetWorkDM::uploadDone(const QVariantList& in, const QVariantList& out)
{
    // The flags are reset before the status is examined, so every outcome leaves them reset.
    stopAnim();
    m_flags->NetTaskIdle = true;
    m_env.main->TrackEditable = true;
    m_uploadingTrack.clear();
    processFlags().UploadingTrack = false;
    const TrackKey track { in.value(0).toString(), in.value(1).toString(), in.value(2).toString() };
    // An empty answer counts as status -1, which is a refusal, so the intent is dropped.
    const int s = out.isEmpty() ? -1 : out.at(0).toInt();
    if (s != 0) {
        // A refusal leaves nothing at the office; after a lost answer it may hold the package,
        // and the intent stays for the next chain or upload to settle.
        if (!UploadOutcomeUnknown(s))
            forgetUnsentUpload(track);
        m_env.thread->ShowNetworkErrorMsg(kEventUpload, s);
        emit uploadFinished(false);
        return;
    }
    try {
        // When this fails, the transaction does not commit and the intent stays, so the next
        // UpLoadLQJG settles it with the office first.
        ApplyAcceptedUpload(m_env.main->UnivConn(), track);
    } catch (const std::exception& e) {
        message(kUploadCaption, QStringLiteral("修改考生状态时出错：\r\n") + errorText(e), MessageIcon::Error);
        emit uploadFinished(false);
        return;
    }
    uploadAccepted(track);
    emit uploadFinished(true);
}

} // namespace zelmar
