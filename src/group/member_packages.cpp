// The packages the leader client prepares for members, and taking examinee files back.

#include "group/member_packages.h"

#include "common/change_context.h"
#include "common/file_names.h"
#include "common/member_package_names.h"
#include "common/recordset_file.h"
#include "common/shared_database.h"
#include "common/states.h"
#include "group/group_error.h"
#include "group/group_internal.h"
#include "group/table_recordset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>

namespace zelmar {

using namespace group_internal;

namespace {

// The code tables of the code library, in package order.
const char* const kCodeTables[] = { "TD_BYLBDM", "TD_CJXDM", "TD_DQDM", "TD_JHXZDM", "TD_KLDM", "TD_KSLBDM",
    "TD_KSLXDM", "TD_LQFSDM", "TD_MZDM", "TD_PCDM", "TD_TDYYDM", "TD_TJJLDM", "TD_WYYZDM", "TD_XBDM", "TD_XTDWDM",
    "TD_ZCDM", "TD_ZYTZDM", "TD_ZZMMDM", "td_zylbdm", "td_zysxdm", "t_common_params" };
// The plan tables copied whole into every member's plan library, after the member's own
// T_ZYYHLQZTB rows.
const char* const kPlanTables[]
    = { "T_JHK", "T_TDDWCSMB", "T_TDDWCSMBZYJCB", "T_ZYCSMB", "T_ZYCSMBXZTJB", "T_ZYCSMBZDCJB" };
// Tables with several rows per examinee; only the rows joined to the sent T_TDD rows by KSH are
// packaged.
const char* const kDetailTables[] = { "T_KSHKCJ", "T_KSJL", "T_TJXX" };

const QString kPendingSuffix = QStringLiteral(".pending");
const QString kSendSource = QStringLiteral("向组员发档");
const QString kTakeBackSource = QStringLiteral("回收组员投档单");

// The pending package of a serial number: the final name, the number, the suffix.
QString pendingName(const QString& finalName, qint64 bh)
{
    // For a final name F and serial number 7 this gives "F.7.pending", which recoverPending finds
    // by the prefix "F." and the suffix.
    return finalName + QLatin1Char('.') + QString::number(bh) + kPendingSuffix;
}

// The sendings under way: written with the examinees they hand over, removed once the
// member's row and package follow.
const QString kSendingTable = QStringLiteral("t_member_sending");

// IF NOT EXISTS allows calling this before every sending. The key allows one row per member and
// track, so a newer sending replaces the older row.
void ensureSendingTable(Database& univ)
{
    univ.execScript(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (YHM TEXT(16) COLLATE NOCASE NOT NULL, "
                                   "PCDM BINARY TEXT(2) NOT NULL, KLDM BINARY TEXT(2) NOT NULL, "
                                   "JHXZ BINARY TEXT(2) NOT NULL, BH LONG INTEGER, "
                                   "PRIMARY KEY (YHM, PCDM, KLDM, JHXZ))")
                        .arg(kSendingTable));
}

// A missing table means no sending was ever recorded, so there is nothing to delete.
void clearSending(Database& univ, const QString& user, const QString& pcdm, const QString& kldm, const QString& jhxz)
{
    if (univ.hasTable(kSendingTable))
        univ.exec(QStringLiteral("DELETE FROM %1 WHERE YHM = ?4 AND ").arg(kSendingTable) + trackWhere(),
            { pcdm, kldm, jhxz, user });
}

bool rankScoresSupported(Database& univ)
{
    // A missing row or a NULL value gives an invalid QVariant, which counts as not supported.
    const QVariant v = univ.scalar(QStringLiteral("SELECT rank_score_supported FROM t_common_params LIMIT 1"));
    return v.isValid() && is(v.toString(), Flag::On);
}

} // namespace

QString serverFolderOf(const QString& userDir)
{
    return resolvePath(userDir, fileNames::kServerFolder);
}

// Missing prompter or progress objects are replaced by silent ones, so later calls through them
// need no null check.
TKVUsersDM::TKVUsersDM(TMainDM& main, TrackLists* lists, UsersEnvironment environment)
    : m_main(main)
    , m_lists(lists)
    , m_env(std::move(environment))
{
    if (!m_env.prompter)
        m_env.prompter = &silentPrompter();
    if (!m_env.progress)
        m_env.progress = &silentProgress();
}

TKVUsersDM::Track TKVUsersDM::currentTrack() const
{
    // Every operation here is scoped to one track, so any empty part of it stops the operation
    // with GroupError.
    if (m_main.CurrentPCDM.isEmpty() || m_main.CurrentKLDM.isEmpty() || m_main.CurrentJHXZ.isEmpty())
        throw GroupError(QStringLiteral("没有打开的批次、科类和计划性质。"));
    return { m_main.CurrentPCDM, m_main.CurrentKLDM, m_main.CurrentJHXZ };
}

void TKVUsersDM::checkMember(const QString& user) const
{
    if (!isSafeMemberName(user))
        throw GroupError(QStringLiteral("“%1”不是有效的组员用户名。").arg(user));
}

void TKVUsersDM::tell(const QString& caption, const QString& text, MessageIcon icon)
{
    m_env.prompter->showMessage(caption, text, icon);
}

// ---- code and plan libraries -------------------------------------------------------------------

void ZipCodeLibrary(Database& univ, const QString& serverDir, const QString& univShareDb, const QString& provincePinyin)
{
    // The folder is emptied first, so tables from an earlier build cannot end up in the new
    // package.
    const QString folder = freshFolder(serverDir, QStringLiteral("dmk"));
    withUnivShare(provincePinyin, univShareDb, [&](Database& share) {
        saveTableRecordset(share, QStringLiteral("T_YXZT"), folder);
        saveTableRecordset(share, QStringLiteral("T_QBZYK"), folder);
    });
    for (const char* table : kCodeTables)
        saveTableRecordset(univ, QString::fromLatin1(table), folder);
    // The two extra code tables are packaged only when t_common_params says so.
    if (rankScoresSupported(univ)) {
        saveTableRecordset(univ, QStringLiteral("td_cjxlxdm"), folder);
        saveTableRecordset(univ, QStringLiteral("td_djdm"), folder);
    }
    saveTableRecordset(univ, QStringLiteral("T_TDDZDSX"), folder);
    saveTableRecordset(univ, QStringLiteral("T_TDDW"), folder);
    // The package is built under a working name; the served file is replaced only after it is
    // complete.
    const QString built = packFolder(serverDir, folder, QStringLiteral("dmk-building.zip"));
    {
        // The rename happens while the code library's named lock is held.
        const ScopedNamedLock lock(memberPackages::codeLibraryLock(provincePinyin));
        renameInPlace(built, resolvePath(serverDir, memberPackages::codeLibraryFile()));
    }
    // No WHERE clause: every member account is flagged as having a new code library.
    withUnivShare(provincePinyin, univShareDb,
        [](Database& share) { share.exec(QStringLiteral("UPDATE T_ZYYHB SET XDMK = ") + sql(Flag::On)); });
}

void BuildCodeLibraryPackage(
    Database& univ, const QString& userDir, const QString& univShareDb, const QString& provincePinyin)
{
    ZipCodeLibrary(univ, serverFolderOf(userDir), univShareDb, provincePinyin);
}

void TKVUsersDM::ZipAllDMK()
{
    ZipCodeLibrary(m_main.UnivConn(), m_env.serverDir, m_main.Paths().univShareDb, m_main.Paths().provincePinyin);
}

// Packages the member's own track rows and the whole plan tables, replaces the member's plan
// library under its lock, then sets XJHK for that member only.
void TKVUsersDM::ZipMemberJHK(const QString& user)
{
    checkMember(user);
    const SessionPaths& paths = m_main.Paths();
    Database& univ = m_main.UnivConn();
    const QString folder = freshFolder(m_env.serverDir, QStringLiteral("jhk"));
    withUnivShare(paths.provincePinyin, paths.univShareDb, [&](Database& share) {
        saveTableRecordset(share, QStringLiteral("T_ZYYHLQZTB"), folder,
            QStringLiteral("FROM T_ZYYHLQZTB WHERE YHM = ?1 ORDER BY rowid"), { user });
    });
    for (const char* table : kPlanTables)
        saveTableRecordset(univ, QString::fromLatin1(table), folder);
    const QString built = packFolder(m_env.serverDir, folder, QStringLiteral("jhk-building.zip"));
    {
        const ScopedNamedLock lock(memberPackages::planLibraryLock(user, paths.provincePinyin));
        renameInPlace(built, resolvePath(m_env.serverDir, memberPackages::planLibraryFile(user)));
    }
    withUnivShare(paths.provincePinyin, paths.univShareDb, [&](Database& share) {
        share.exec(QStringLiteral("UPDATE T_ZYYHB SET XJHK = %1 WHERE YHM = ?1").arg(sql(Flag::On)), { user });
    });
}

// Rebuilds the code library, then each member's plan library.
void TKVUsersDM::ModifyDMK()
{
    ZipAllDMK();
    QStringList users;
    withUnivShare(m_main.Paths().provincePinyin, m_main.Paths().univShareDb, [&](Database& share) {
        Statement st(share, QStringLiteral("SELECT YHM FROM T_ZYYHB ORDER BY rowid"));
        while (st.step())
            users << st.text(0);
    });
    // The names are collected first, so ZipMemberJHK, which opens the shared database itself, runs
    // outside this callback.
    for (const QString& user : users) {
        // An account of an older version whose name cannot name a file is left without a
        // plan library rather than stopping everyone else's.
        if (!isSafeMemberName(user)) {
            qWarning("member account %s has an unsafe name: no plan library", qUtf8Printable(user));
            continue;
        }
        ZipMemberJHK(user);
    }
}

// ---- examinee files ----------------------------------------------------------------------------

namespace {

// The member's examinees a sending takes: the pre-admitted ones and those with him already.
QString sendingWhere()
{
    // Both states are passed as one comma-separated list to memberExamineesWhere.
    return memberExamineesWhere(sql(ExamineeState::PreAdmitted) + QLatin1Char(',') + sql(ExamineeState::WithMember));
}

} // namespace

// Sends the member's current examinee files in five steps, ordered so that a failure at any point
// leaves either no handover or one that recoverPending can complete.
void TKVUsersDM::ZipMemberTDD(const QString& user, ProgressReporter& progress)
{
    checkMember(user);
    const Track track = currentTrack();
    // The destructor hides the progress on every exit, including when a step throws.
    struct Hide {
        ProgressReporter& p;
        ~Hide() { p.HideProgress(); }
    } hide { progress };
    progress.ShowProgress(group_texts::kSendCaption,
        QStringLiteral("正在向 ") + user + QStringLiteral(" 组员发送投档单信息，请稍候..."), 6, 100, 0);
    // A sending left by an earlier run is completed or discarded before a new number is taken.
    recoverPending(user, track);

    // 1. The member's row of the track, made when missing so that the package is served.
    const qint64 oldBh = memberTrackRow(user, track);
    progress.UpdateProgressTrans();
    // A new row gives BH 0, so the first sending is number 1.
    const qint64 newBh = oldBh + 1;

    // 2. The package, built before anything changes from the rows the marking will mark.
    const MemberSending sending = writeMemberPackage(user, track, newBh);
    progress.UpdateProgressTrans();
    const QString finalName = memberPackages::examineeFile(user, track.text());
    const QString pending = QDir(m_env.serverDir).filePath(pendingName(finalName, newBh));
    // The pending name carries the number, so recoverPending can tell this package from one of a
    // run that died earlier.
    renameInPlace(packFolder(m_env.serverDir, sending.folder, QStringLiteral("tdd-building.zip")), pending);
    GroupWrites().step();
    progress.UpdateProgressTrans();

    // 3. The examinees become "4" in one transaction of the admission database, which also
    //    records that this sending is under way: a run that dies after it is completed by the
    //    next start (recoverPending), one that dies before it leaves nothing behind.
    try {
        // If marking fails, no examinee was handed over, so the package built for it is deleted
        // before the error goes on.
        markSentExaminees(user, track, newBh, sending.rows);
    } catch (...) {
        QFile::remove(pending);
        throw;
    }
    GroupWrites().step();
    progress.UpdateProgressTrans();
    ReloadKSZT();

    // 4. The member's row counts on, inside the shared-database lock for this statement only.
    const bool counted = countMemberSending(user, track, oldBh, newBh);
    GroupWrites().step();
    if (!counted) {
        // The member's opinions arrived meanwhile (or the row is gone): the examinees this
        // sending handed over go back to the leader, and the package is dropped.
        undoSending(user, track, sending.handedNow);
        QFile::remove(pending);
        ReloadKSZT();
        throw GroupError(QStringLiteral("组员 %1 的发档状态在发档时被改变了，本次发档已撤销，请重新发档。").arg(user));
    }
    progress.UpdateProgressTrans();

    // 5. The package replaces the member's previous one; the sending is complete.
    {
        const SessionPaths& paths = m_main.Paths();
        const ScopedNamedLock lock(
            memberPackages::examineeLock(user, paths.provincePinyin, track.pcdm, track.kldm, track.jhxz));
        // The final name is taken under the examinee package lock, replacing any previous package.
        renameInPlace(pending, resolvePath(m_env.serverDir, finalName));
    }
    GroupWrites().step();
    Database& univ = m_main.UnivConn();
    // Removing the sending row last means a crash before this point is finished by recoverPending.
    clearSending(univ, user, track.pcdm, track.kldm, track.jhxz);
    GroupWrites().step();
    progress.UpdateProgressTrans();
}

// The sending number the member's row of the track holds (0 for a new row); refused while
// the member's opinions wait for the audit.
qint64 TKVUsersDM::memberTrackRow(const QString& user, const Track& track)
{
    const SessionPaths& paths = m_main.Paths();
    const QVariantList memberValues = { track.pcdm, track.kldm, track.jhxz, user };
    qint64 oldBh = 0;
    withUnivShare(paths.provincePinyin, paths.univShareDb, [&](Database& share) {
        if (!share.scalar(QStringLiteral("SELECT 1 FROM T_ZYYHB WHERE YHM = ?1"), { user }).isValid())
            throw GroupError(QStringLiteral("没有组员用户 %1。").arg(user));
        Statement st(share, QStringLiteral("SELECT BH, ZT FROM T_ZYYHLQZTB WHERE YHM = ?4 AND ") + trackWhere());
        for (int i = 0; i < memberValues.size(); ++i)
            st.bind(i + 1, memberValues.at(i));
        if (st.step()) {
            if (is(st.text(1), MemberTrackState::OpinionsReceived))
                throw GroupError(QStringLiteral("组员 %1 的调剂意见尚未审核，不能向其发档。").arg(user));
            oldBh = st.toInt64(0);
        } else {
            // memberValues holds pcdm, kldm, jhxz and user, so YHM takes ?4 and the track values
            // take ?1 to ?3.
            share.exec(QStringLiteral("INSERT INTO T_ZYYHLQZTB (YHM, PCDM, KLDM, JHXZ, BH, ZT) "
                                      "VALUES (?4, ?1, ?2, ?3, 0, %1)")
                           .arg(sql(MemberTrackState::Nothing)),
                memberValues);
        }
    });
    return oldBh;
}

// The examinee files of the member's majors and their detail rows, unpacked in a fresh folder
// of the Server folder, with the sending number.
TKVUsersDM::MemberSending TKVUsersDM::writeMemberPackage(const QString& user, const Track& track, qint64 newBh)
{
    Database& univ = m_main.UnivConn();
    const QVariantList memberValues = { track.pcdm, track.kldm, track.jhxz, user };
    const QString selected = sendingWhere();
    const QString folder = freshFolder(m_env.serverDir, QStringLiteral("tdd"));
    MemberSending out;
    out.folder = folder;
    try {
        Recordset tdd = tableRecordset(univ, QStringLiteral("T_TDD"),
            QStringLiteral("FROM T_TDD WHERE ") + selected + " ORDER BY T_TDD.rowid", memberValues);
        const int kszt = tdd.indexOf(u"KSZT"), tag = tdd.indexOf(u"task_tag"), ksh = tdd.indexOf(u"KSH");
        for (qsizetype r = 0; r < tdd.rowCount(); ++r) {
            // Only examinees that were PreAdmitted are listed in handedNow; those already
            // WithMember were handed over before.
            if (kszt >= 0 && ksh >= 0 && is(tdd.value(r, kszt).toString(), ExamineeState::PreAdmitted))
                out.handedNow << tdd.value(r, ksh).toString();
            // The packaged copy already shows the state and the tag that markSentExaminees will
            // write, so the member receives the state after the handover.
            if (kszt >= 0)
                tdd.setValue(r, kszt, text(ExamineeState::WithMember));
            if (tag >= 0)
                tdd.setValue(r, tag, text(Flag::On));
        }
        tdd.acceptChanges();
        // markSentExaminees compares its update count with this number to detect examinees that
        // changed in between.
        out.rows = tdd.rowCount();
        SaveRecordsetFile(tdd, QDir(folder).filePath(QStringLiteral("T_TDD.adtg")));
    } catch (const GroupError&) {
        throw;
    } catch (const std::exception& e) {
        throw GroupError(QStringLiteral("[T_TDD] ") + errorText(e));
    }
    for (const char* detail : kDetailTables) {
        const QString table = QString::fromLatin1(detail);
        if (univ.hasTable(table)) {
            saveTableRecordset(univ, table, folder,
                QStringLiteral("FROM %1 JOIN T_TDD ON %1.KSH = T_TDD.KSH WHERE ").arg(table) + selected
                    + QStringLiteral(" ORDER BY %1.rowid").arg(table),
                memberValues);
        } else {
            // Examinees without detail rows yet: the member still finds every table.
            Recordset empty({ makeField(QStringLiteral("KSH"), FieldType::WStr, 14,
                FieldFlag::Write | FieldFlag::Nullable | FieldFlag::MaybeNull) });
            SaveRecordsetFile(empty, QDir(folder).filePath(table + QStringLiteral(".adtg")));
        }
    }
    {
        // The serial number is written as four little-endian bytes, truncated to 32 bits: BH 1
        // gives 01 00 00 00.
        QByteArray bytes(4, '\0');
        qToLittleEndian<qint32>(qint32(newBh), bytes.data());
        QFile f(QDir(folder).filePath(QStringLiteral("TDDBH.dat")));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != 4 || !f.flush())
            throw GroupError(QStringLiteral("TDDBH.dat: %1").arg(f.errorString()));
    }
    return out;
}

void TKVUsersDM::markSentExaminees(const QString& user, const Track& track, qint64 newBh, qsizetype sending)
{
    Database& univ = m_main.UnivConn();
    const QVariantList memberValues = { track.pcdm, track.kldm, track.jhxz, user };
    const QString selected = sendingWhere();
    const ChangeSource source(univ, kSendSource);
    Transaction tx(univ);
    // Clearing the marks first means that ReloadKSZT afterwards reads only this sending's
    // examinees.
    clearTaskMarks(univ);
    const int marked = univ.exec(QStringLiteral("UPDATE T_TDD SET task_tag = %1, KSZT = %2 WHERE ")
                                     .arg(sql(Flag::On), sql(ExamineeState::WithMember))
            + selected,
        memberValues);
    GroupWrites().step();
    // A different count means the examinee set changed since packaging; the throw comes before the
    // commit, so the sending row is never written.
    if (marked != sending)
        throw GroupError(QStringLiteral("组员 %1 的考生在打包时发生了变化，请重新发档。").arg(user));
    ensureSendingTable(univ);
    univ.exec(QStringLiteral("INSERT OR REPLACE INTO %1 (YHM, PCDM, KLDM, JHXZ, BH) VALUES (?4, ?1, ?2, ?3, ?5)")
                  .arg(kSendingTable),
        { track.pcdm, track.kldm, track.jhxz, user, newBh });
    tx.commit();
}

// True only when exactly one row moved from oldBh to newBh and the member's opinions had not
// arrived. Any exception also gives false. For example, oldBh 3 and newBh 4: if BH is already 4,
// no row matches and the sending is undone.
bool TKVUsersDM::countMemberSending(const QString& user, const Track& track, qint64 oldBh, qint64 newBh)
{
    const SessionPaths& paths = m_main.Paths();
    bool counted = false;
    try {
        withUnivShare(paths.provincePinyin, paths.univShareDb, [&](Database& share) {
            counted
                = share.exec(QStringLiteral("UPDATE T_ZYYHLQZTB SET BH = ?5, ZT = %1 WHERE YHM = ?4 AND BH = ?6 "
                                            "AND ZT <> %2 AND ")
                                 .arg(sql(MemberTrackState::PackagePrepared), sql(MemberTrackState::OpinionsReceived))
                          + trackWhere(),
                      { track.pcdm, track.kldm, track.jhxz, user, newBh, oldBh })
                == 1;
        });
    } catch (...) {
        counted = false;
    }
    return counted;
}

// A sending that cannot be counted: the examinees it handed over are pre-admitted again.
void TKVUsersDM::undoSending(const QString& user, const Track& track, const QStringList& handedNow)
{
    Database& univ = m_main.UnivConn();
    const ChangeSource source(univ, kSendSource);
    Transaction tx(univ);
    // The state test means an examinee changed since the handover, for example one already taken
    // back, is left alone.
    Statement back(univ,
        QStringLiteral("UPDATE T_TDD SET KSZT = %1 WHERE KSH = ?4 AND KSZT = %2 AND ")
                .arg(sql(ExamineeState::PreAdmitted), sql(ExamineeState::WithMember))
            + trackWhere());
    for (const QString& ksh : handedNow) {
        back.bind(1, track.pcdm);
        back.bind(2, track.kldm);
        back.bind(3, track.jhxz);
        back.bind(4, ksh);
        back.exec();
    }
    // The sending row goes in the same transaction, so recoverPending will not count a sending
    // that was undone.
    clearSending(univ, user, track.pcdm, track.kldm, track.jhxz);
    tx.commit();
}

// Takes back every examinee the member holds on the current track: WithMember becomes PreAdmitted
// and is tagged for ReloadKSZT, and the member's row returns to Nothing, all in one transaction
// over both databases.
void TKVUsersDM::ResetExportedKS(const QString& user)
{
    checkMember(user);
    const Track track = currentTrack();
    recoverPending(user, track);
    Database& univ = m_main.UnivConn();
    {
        const AttachedShare attached(univ, m_main.Paths().provincePinyin, m_main.Paths().univShareDb);
        const ChangeSource source(univ, kTakeBackSource);
        Transaction tx(univ);
        clearTaskMarks(univ);
        GroupWrites().step();
        univ.exec(QStringLiteral("UPDATE T_TDD SET task_tag = %1, KSZT = %2 WHERE ")
                      .arg(sql(Flag::On), sql(ExamineeState::PreAdmitted))
                + memberExamineesWhere(sql(ExamineeState::WithMember)),
            { track.pcdm, track.kldm, track.jhxz, user });
        GroupWrites().step();
        univ.exec(QStringLiteral("UPDATE share.T_ZYYHLQZTB SET ZT = %1 WHERE YHM = ?4 AND ")
                      .arg(sql(MemberTrackState::Nothing))
                + trackWhere(),
            { track.pcdm, track.kldm, track.jhxz, user });
        GroupWrites().step();
        tx.commit();
    }
    GroupWrites().step();
    ReloadKSZT();
}

// Copies the state of the tagged T_TDD rows into the lists. Rows not in the lists are skipped, and
// a state that is not a number becomes 0 (" 4" trimmed gives 4).
void TKVUsersDM::ReloadKSZT()
{
    if (!m_lists || !m_lists->IsOpen())
        return;
    Statement st(m_main.UnivConn(),
        QStringLiteral("SELECT KSH, KSZT FROM T_TDD WHERE task_tag = %1 ORDER BY rowid").arg(sql(Flag::On)));
    while (st.step()) {
        const int id = m_lists->GetKsId(st.text(0));
        if (id < 0)
            continue;
        bool ok = false;
        const int state = st.text(1).trimmed().toInt(&ok);
        m_lists->KsTable[size_t(id)].KsZt = ok ? state : 0;
    }
}

// ---- pending packages --------------------------------------------------------------------------

void TKVUsersDM::recoverPending(const QString& user, const Track& track)
{
    Database& univ = m_main.UnivConn();
    const QString finalName = memberPackages::examineeFile(user, track.text());
    const QString prefix = finalName + QLatin1Char('.');
    QStringList pending;
    // Hidden and system files are listed too, so no leftover is missed; names match without regard
    // to case.
    for (const QString& entry : QDir(m_env.serverDir).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (entry.startsWith(prefix, Qt::CaseInsensitive) && entry.endsWith(kPendingSuffix, Qt::CaseInsensitive))
            pending << entry;
    }
    // -1 means no sending is recorded.
    qint64 sendingBh = -1;
    if (univ.hasTable(kSendingTable)) {
        const QVariant bh
            = univ.scalar(QStringLiteral("SELECT BH FROM %1 WHERE YHM = ?4 AND ").arg(kSendingTable) + trackWhere(),
                { track.pcdm, track.kldm, track.jhxz, user });
        if (bh.isValid())
            sendingBh = bh.toLongLong();
    }
    if (pending.isEmpty() && sendingBh < 0)
        return;
    if (sendingBh >= 0) {
        // The examinees were handed over: the member's row counts on (once) and the package
        // is put in place.
        withUnivShare(m_main.Paths().provincePinyin, m_main.Paths().univShareDb, [&](Database& share) {
            // The update only matches BH = sendingBh - 1, so a second run does nothing: with
            // sendingBh 5, BH moves from 4 to 5 once.
            share.exec(QStringLiteral("UPDATE T_ZYYHLQZTB SET BH = ?5, ZT = %1 WHERE YHM = ?4 AND BH = ?6 AND ")
                           .arg(sql(MemberTrackState::PackagePrepared))
                    + trackWhere(),
                { track.pcdm, track.kldm, track.jhxz, user, sendingBh, sendingBh - 1 });
        });
    }
    for (const QString& entry : pending) {
        const QString path = QDir(m_env.serverDir).filePath(entry);
        // With no recorded sending the name compared is "F.-1.pending", which matches no built
        // package, so every pending file is deleted.
        if (entry.compare(pendingName(finalName, sendingBh), Qt::CaseInsensitive) == 0) {
            const ScopedNamedLock lock(
                memberPackages::examineeLock(user, m_main.Paths().provincePinyin, track.pcdm, track.kldm, track.jhxz));
            renameInPlace(path, resolvePath(m_env.serverDir, finalName));
        } else {
            // Built by a run that died before its examinees were handed over.
            QFile::remove(path);
        }
    }
    // The sending row is removed only after its package is in place.
    if (sendingBh >= 0)
        clearSending(univ, user, track.pcdm, track.kldm, track.jhxz);
}

// Runs recoverPending for every member and track that might have a sending left over, but returns
// early when there is neither a recorded sending nor a pending file.
void TKVUsersDM::RecoverPendingPackages()
{
    Database& univ = m_main.UnivConn();
    // This quick check lists visible files only; recoverPending itself also looks at hidden ones.
    const QStringList entries = QDir(m_env.serverDir).entryList(QDir::Files);
    const bool sending = univ.hasTable(kSendingTable)
        && univ.scalar(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(kSendingTable)).isValid();
    if (!sending && !std::any_of(entries.begin(), entries.end(), [](const QString& e) {
            return e.endsWith(kPendingSuffix, Qt::CaseInsensitive);
        }))
        return;
    // A pair may appear twice, once from each source; the second recoverPending call finds nothing
    // left to do.
    std::vector<std::pair<QString, Track>> rows;
    if (sending) {
        Statement st(univ, QStringLiteral("SELECT YHM, PCDM, KLDM, JHXZ FROM %1").arg(kSendingTable));
        while (st.step())
            rows.push_back({ st.text(0), { st.text(1), st.text(2), st.text(3) } });
    }
    withUnivShare(m_main.Paths().provincePinyin, m_main.Paths().univShareDb, [&](Database& share) {
        Statement st(share, QStringLiteral("SELECT YHM, PCDM, KLDM, JHXZ FROM T_ZYYHLQZTB ORDER BY rowid"));
        while (st.step())
            rows.push_back({ st.text(0), { st.text(1), st.text(2), st.text(3) } });
    });
    for (const auto& [user, track] : rows) {
        // Unsafe names are skipped, because a file name would be built from them.
        if (isSafeMemberName(user))
            recoverPending(user, track);
    }
}

// ---- member selection --------------------------------------------------------------------------

std::vector<MemberTrackRow> TKVUsersDM::MembersForSelection(MemberSelection mode)
{
    const Track track = currentTrack();
    std::vector<MemberTrackRow> rows;
    withUnivShare(m_main.Paths().provincePinyin, m_main.Paths().univShareDb, [&](Database& share) {
        Statement st(share,
            QStringLiteral("SELECT T_ZYYHB.YHM, T_ZYYHB.YHMS, T_ZYYHLQZTB.ZT, T_ZYYHLQZTB.BH FROM T_ZYYHB "
                           "JOIN T_ZYYHLQZTB ON T_ZYYHLQZTB.YHM = T_ZYYHB.YHM WHERE ")
                + trackWhere(QStringLiteral("T_ZYYHLQZTB")) + QStringLiteral(" ORDER BY T_ZYYHB.YHM"));
        st.bind(1, track.pcdm);
        st.bind(2, track.kldm);
        st.bind(3, track.jhxz);
        while (st.step()) {
            MemberTrackRow row { st.text(0), st.text(1), st.text(2), st.toInt64(3) };
            const bool received = is(row.zt, MemberTrackState::OpinionsReceived);
            const bool holding = is(row.zt, MemberTrackState::PackagePrepared) || is(row.zt, MemberTrackState::Fetched);
            if ((mode == MemberSelection::Send && !received) || (mode == MemberSelection::Audit && received)
                || (mode == MemberSelection::TakeBack && holding))
                rows.push_back(row);
        }
    });
    return rows;
}

} // namespace zelmar
