// The members' adjustment opinions: reading a member's opinion package, the audit list, and
// executing or refusing the opinions.

#include "common/change_context.h"
#include "common/column_types.h"
#include "common/file_names.h"
#include "common/member_package_names.h"
#include "common/recordset_binding.h"
#include "common/recordset_file.h"
#include "common/states.h"
#include "common/zip_archive.h"
#include "group/group_error.h"
#include "group/group_internal.h"
#include "group/member_packages.h"

#include <QDir>
#include <QHash>

namespace zelmar {

using namespace group_internal;

namespace {

const QString kOpinionMember = QStringLiteral("LQJG.adtg");
// An opinion package holds a few rows per examinee: a bounded member keeps a hostile package
// from filling the disk or the memory.
constexpr qint64 kOpinionMemberLimit = qint64(64) << 20;
const QString kExecuteSource = QStringLiteral("执行组员调剂意见");
const QString kReadCaption = QStringLiteral("读取组员调剂意见");

// For a digit character c, c - '0' is its numeric value, so this is the Undetermined state as a
// number, the form KsZt holds in memory; applyExecuted assigns it to each executed examinee.
constexpr int kUndecidedNumber = code(ExamineeState::Undetermined) - '0';

// One row of the package: ksh and kszt are trimmed, tdyydm is trimmed and padded to two
// characters, and bz is kept as read.
struct OpinionRow {
    QString ksh, kszt, tdyydm, bz;
};

// A negative column index yields an empty string instead of a lookup, so a column the recordset
// lacks reads as blank.
QString cell(const Recordset& rs, qsizetype row, int column)
{
    return column < 0 ? QString() : recordsetValueText(rs, row, column);
}

// The rows of the package, or the reason it is refused.
QString readOpinionRows(const QString& file, std::vector<OpinionRow>* rows)
{
    // Any exception from opening or parsing the file becomes a refusal text, so a damaged package
    // never throws out of this function.
    Recordset rs;
    try {
        rs = OpenRecordsetFile(file);
    } catch (const std::exception& e) {
        return QStringLiteral("LQJG.adtg 不能读取: %1").arg(errorText(e));
    }
    // Columns are found by name, so their order in the file does not matter, and extra columns are
    // ignored.
    const int ksh = rs.indexOf(u"KSH"), kszt = rs.indexOf(u"KSZT"), tdyydm = rs.indexOf(u"TDYYDM"),
              bz = rs.indexOf(u"BZ");
    // All four columns are required, even though a later row may leave TDYYDM or BZ empty.
    if (ksh < 0 || kszt < 0 || tdyydm < 0 || bz < 0)
        return QStringLiteral("LQJG.adtg 缺少字段 KSH、KSZT、TDYYDM 或 BZ。");
    // Remembers each KSH seen so far, upper-cased, so two rows differing only in letter case (for
    // example "ab1" and "AB1") count as a duplicate.
    QHash<QString, qsizetype> seen;
    for (qsizetype r = 0; r < rs.rowCount(); ++r) {
        OpinionRow row { cell(rs, r, ksh).trimmed(), cell(rs, r, kszt).trimmed(), cell(rs, r, tdyydm),
            cell(rs, r, bz) };
        // The row number in messages is 1-based: recordset row 0 is reported as row 1.
        const QString where = QStringLiteral("LQJG.adtg 第 %1 行").arg(r + 1);
        // A KSH must have between 1 and 14 characters, the same width that writeMemberPackage
        // gives the KSH field of empty detail tables.
        if (row.ksh.isEmpty() || row.ksh.size() > 14)
            return where + QStringLiteral("：考生号无效。");
        const QString key = row.ksh.toUpper();
        if (seen.contains(key))
            return where + QStringLiteral("：考生 %1 出现了两次。").arg(row.ksh);
        seen.insert(key, r);
        // The code is padded to two characters first, so a one-character code passes while
        // anything longer than two is refused.
        row.tdyydm = padCode(row.tdyydm.trimmed(), 2);
        if (row.tdyydm.size() > 2)
            return where + QStringLiteral("：退档原因代码 %1 过长。").arg(row.tdyydm);
        if (row.bz.size() > 254)
            return where + QStringLiteral("：备注超过 254 个字符。");
        // Rows are appended and never cleared, so on a refusal the vector may already hold earlier
        // rows; the caller discards them in that case.
        rows->push_back(std::move(row));
    }
    return {};
}

} // namespace

// Reads the member's opinion package for the current track, checks it against the admission
// database, replaces the track's stored opinions and reports the outcome. A missing package gives
// NoPackage. Every refusal happens before the transaction in step 3, so a refused package leaves
// the database as it was.
OpinionReadResult TKVUsersDM::AddZYYHYJ(const QString& user)
{
    // Throws GroupError for a name that cannot be used as a member name, before any file name is
    // built from it.
    checkMember(user);
    const Track track = currentTrack();
    const QString caption = group_texts::kOpinionCaptionPrefix + user;
    // An empty path means the server folder holds no package for this member and track.
    const QString package = resolveEntry(m_env.serverDir, memberPackages::opinionFile(user, track.text()));
    if (package.isEmpty())
        return OpinionReadResult::NoPackage;
    // Shows the member and the reason as a warning and yields Refused, so each check below can
    // return through it.
    const auto refuse = [&](const QString& why) {
        tell(caption, QStringLiteral("组员 %1 的调剂意见数据包不能接受，没有做任何改动：\r\n%2").arg(user, why),
            MessageIcon::Warning);
        return OpinionReadResult::Refused;
    };

    // 1. Unpacked into an emptied folder: exactly the one member, of bounded size.
    const QString folder = freshFolder(m_env.serverDir, QStringLiteral("lqjg"));
    // Only the kOpinionMember entry is extracted, and only up to kOpinionMemberLimit bytes, which
    // is 64 << 20 = 67,108,864. Any other result code becomes the refusal text.
    const ZipResult rc = UnzipArchive(package, folder, kOpinionMember, kOpinionMemberLimit);
    if (rc != kZipOk)
        return refuse(zipResultText(rc));
    std::vector<OpinionRow> rows;
    if (const QString why = readOpinionRows(resolveEntry(folder, kOpinionMember), &rows); !why.isEmpty())
        return refuse(why);

    // 2. Every examinee named must be of this track and handed through this member's majors.
    Database& univ = m_main.UnivConn();
    // Points into rows, which is not changed after this point, so the pointers stay valid through
    // the insert loop.
    std::vector<const OpinionRow*> accepted;
    {
        Statement st(univ,
            QStringLiteral("SELECT T_TDD.KSZT, T_JHK.CZYHM FROM T_TDD LEFT JOIN T_JHK ON T_JHK.PCDM = T_TDD.PCDM "
                           "AND T_JHK.KLDM = T_TDD.KLDM AND T_JHK.JHXZ = T_TDD.JHXZ AND T_JHK.TDDW = T_TDD.DQTDDW "
                           "AND T_JHK.ZYDH = T_TDD.LQZY WHERE T_TDD.KSH = ?4 AND ")
                + trackWhere(QStringLiteral("T_TDD")));
        for (const OpinionRow& row : rows) {
            // The one prepared statement is rerun for each row, so it must be reset before the new
            // bindings.
            st.reset();
            st.bind(1, track.pcdm);
            st.bind(2, track.kldm);
            st.bind(3, track.jhxz);
            st.bind(4, row.ksh);
            // No row means the examinee is not in the current track. One such row refuses the
            // whole package rather than only that row.
            if (!st.step())
                return refuse(QStringLiteral("考生 %1 不是当前批次、科类、计划性质的考生。").arg(row.ksh));
            const QString state = st.text(0), owner = st.text(1);
            // Owner names compare without regard to case, like the NOCASE member columns
            // elsewhere.
            if (is(state, ExamineeState::WithMember) && owner.compare(user, Qt::CaseInsensitive) != 0)
                return refuse(QStringLiteral("考生 %1 不是发给该组员的考生。").arg(row.ksh));
            // Examinees taken back since are no longer the member's to judge.
            if (is(state, ExamineeState::WithMember) && is(row.kszt, ExamineeState::ReturnUnsent))
                accepted.push_back(&row);
        }
    }

    // 3. The track's opinions replaced in one transaction.
    {
        // Step 3 deletes the track's previous opinions even when none are accepted, so an empty
        // package also clears the old ones.
        Transaction tx(univ);
        univ.exec(
            QStringLiteral("DELETE FROM T_ZYYHYJB WHERE ") + trackWhere(), { track.pcdm, track.kldm, track.jhxz });
        // SHJG starts at Flag::On, so every accepted opinion is loaded as checked until the leader
        // unchecks it.
        Statement insert(univ,
            QStringLiteral("INSERT INTO T_ZYYHYJB (PCDM, KLDM, JHXZ, KSH, TDYYDM, BZ, SHJG) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, %1)")
                .arg(sql(Flag::On)));
        for (const OpinionRow* row : accepted) {
            insert.bind(1, track.pcdm);
            insert.bind(2, track.kldm);
            insert.bind(3, track.jhxz);
            insert.bind(4, row->ksh);
            insert.bind(5, row->tdyydm);
            insert.bind(6, row->bz);
            insert.exec();
        }
        // CLYJZYYHM names the member whose opinions wait for the audit; ReadZYYHYJ only loads
        // opinions when it is set.
        if (!accepted.empty())
            univ.exec(QStringLiteral("UPDATE T_KLJHXZZT SET CLYJZYYHM = ?4 WHERE ") + trackWhere(),
                { track.pcdm, track.kldm, track.jhxz, user });
        tx.commit();
    }
    if (!accepted.empty()) {
        // Loads the new opinions into OpinionItems and the view before the user is told.
        ReadZYYHYJ();
        tell(caption, group_texts::kOpinionsRead, MessageIcon::Information);
        return OpinionReadResult::Read;
    }
    // With nothing to judge, the member's examinees are taken back at once instead of waiting for
    // an audit.
    ResetExportedKS(user);
    tell(caption, group_texts::kNoOpinions, MessageIcon::Information);
    return OpinionReadResult::NoOpinions;
}

// OpinionMember is left unchanged; the callers that need it cleared clear it themselves.
void TKVUsersDM::clearOpinions()
{
    OpinionItems.clear();
    HasOpinions = false;
    if (m_view)
        m_view->hideOpinions();
}

// Rebuilds OpinionItems from T_ZYYHYJB for the member recorded in T_KLJHXZZT. The state is reset
// first, so every early return leaves no opinions shown.
void TKVUsersDM::ReadZYYHYJ()
{
    OpinionItems.clear();
    OpinionMember.clear();
    HasOpinions = false;
    // Opinions are matched to loaded examinee lists, so without open lists there is nothing to
    // show.
    if (!m_lists || !m_lists->IsOpen()) {
        clearOpinions();
        return;
    }
    const Track track = currentTrack();
    Database& univ = m_main.UnivConn();
    // A missing row or an empty name both mean that no opinions wait for the audit on this track.
    const QVariant member = univ.scalar(QStringLiteral("SELECT CLYJZYYHM FROM T_KLJHXZZT WHERE ") + trackWhere(),
        { track.pcdm, track.kldm, track.jhxz });
    if (!member.isValid() || member.toString().isEmpty()) {
        clearOpinions();
        return;
    }
    OpinionMember = member.toString();
    // A negative index means the reason code table is not loaded; the suggestion then holds the
    // code alone.
    const int reasons = m_main.GetDMTableIndex(QStringLiteral("TD_TDYYDM"));
    Statement st(univ,
        QStringLiteral("SELECT KSH, TDYYDM, BZ, SHJG FROM T_ZYYHYJB WHERE ") + trackWhere()
            + QStringLiteral(" ORDER BY KSH COLLATE NOCASE"));
    st.bind(1, track.pcdm);
    st.bind(2, track.kldm);
    st.bind(3, track.jhxz);
    while (st.step()) {
        // Opinions for examinees missing from the loaded lists are skipped and never shown.
        const int id = m_lists->GetKsId(st.text(0));
        if (id < 0)
            continue;
        OpinionItem item;
        // The KSH and name are taken from the lists, not from the opinion row, so the list's
        // spelling and case are used.
        item.ksh = m_lists->KsTable[size_t(id)].Ksh;
        item.name = m_lists->KsTable[size_t(id)].Xm;
        item.tdyydm = st.text(1);
        // The code followed directly by its name: code "05" with name N gives "05N".
        item.suggestion = item.tdyydm + (reasons >= 0 ? m_main.GetDMMC(reasons, item.tdyydm) : QString());
        item.remark = st.text(2);
        item.checked = is(st.text(3), Flag::On);
        OpinionItems.push_back(std::move(item));
    }
    // Set even when no rows matched, so the audit can still be executed or rejected and the
    // member's files taken back.
    HasOpinions = true;
    if (m_view)
        m_view->showOpinions(OpinionCaption());
}

// Writes each item's checked flag back to SHJG, in one transaction, so the leader's choices
// outlive closing the appendix.
void TKVUsersDM::SaveSHJGState()
{
    if (!HasOpinions || OpinionItems.empty())
        return;
    const Track track = currentTrack();
    Database& univ = m_main.UnivConn();
    Transaction tx(univ);
    // The value is bound as ?5 and KSH as ?4, because trackWhere takes ?1 to ?3.
    Statement st(univ, QStringLiteral("UPDATE T_ZYYHYJB SET SHJG = ?5 WHERE KSH = ?4 AND ") + trackWhere());
    for (const OpinionItem& item : OpinionItems) {
        st.bind(1, track.pcdm);
        st.bind(2, track.kldm);
        st.bind(3, track.jhxz);
        st.bind(4, item.ksh);
        st.bind(5, text(item.checked ? Flag::On : Flag::Off));
        st.exec();
    }
    tx.commit();
}

// Builds the tooltip-style text for one opinion; an index out of range gives an empty string.
QString TKVUsersDM::OpinionRemark(int index) const
{
    if (index < 0 || index >= int(OpinionItems.size()))
        return {};
    const OpinionItem& item = OpinionItems[size_t(index)];
    QString remark = QStringLiteral("组员的建议: ") + item.suggestion;
    if (!item.remark.isEmpty())
        remark += QStringLiteral("\r\n备注: ") + item.remark;
    return remark;
}

// Returns false when there are no opinions or the user declines. Otherwise the checked items whose
// examinee is in the lists are passed to finishAudit.
bool TKVUsersDM::ExecuteOpinions(bool ask)
{
    if (!HasOpinions)
        return false;
    if (ask && !m_env.prompter->confirm(OpinionCaption(), group_texts::kExecuteQuestion, MessageIcon::Question))
        return false;
    std::vector<int> executed;
    for (const OpinionItem& item : OpinionItems) {
        // Without lists no candidate is collected, which also keeps finishAudit from reading
        // m_lists for a candidate.
        if (!item.checked || !m_lists)
            continue;
        const int id = m_lists->GetKsId(item.ksh);
        if (id >= 0)
            executed.push_back(id);
    }
    finishAudit(executed);
    return true;
}

// Rejecting is finishing the audit with no candidates: no examinee changes, but the member's
// examinees are still taken back and the opinions removed.
bool TKVUsersDM::RejectOpinions(bool ask)
{
    if (!HasOpinions)
        return false;
    if (ask && !m_env.prompter->confirm(OpinionCaption(), group_texts::kRejectQuestion, MessageIcon::Question))
        return false;
    finishAudit({});
    return true;
}

// The checked opinions executed and the member's files taken back, in one transaction over
// both databases; the lists follow after the commit.
void TKVUsersDM::finishAudit(const std::vector<int>& candidates)
{
    const Track track = currentTrack();
    // Copied before anything clears OpinionMember, which happens at the end of this method.
    const QString member = OpinionMember;
    checkMember(member);
    const QString caption = OpinionCaption();
    // A sending left half-finished is completed first, so the take-back below sees the member's
    // state as it really is.
    recoverPending(member, track);
    Database& univ = m_main.UnivConn();
    std::vector<int> executed;
    {
        // Attaching the shared database lets one transaction update both T_TDD and
        // share.T_ZYYHLQZTB.
        const AttachedShare attached(univ, m_main.Paths().provincePinyin, m_main.Paths().univShareDb);
        const ChangeSource source(univ, kExecuteSource);
        Transaction tx(univ);
        // Only examinees still with the member: the state is checked by the statement itself.
        Statement change(univ,
            QStringLiteral("UPDATE T_TDD SET KSZT = %1, LQZY = ' ?', DQTDDW = TDDW, TDYYDM = '  ', BZ = '', "
                           "ZYHG = %2, TJHG = %2 WHERE KSH = ?4 AND KSZT = %3 AND ")
                    .arg(sql(ExamineeState::Undetermined), sql(Flag::On), sql(ExamineeState::WithMember))
                + trackWhere());
        for (const int id : candidates) {
            change.bind(1, track.pcdm);
            change.bind(2, track.kldm);
            change.bind(3, track.jhxz);
            change.bind(4, m_lists->KsTable[size_t(id)].Ksh);
            // Only examinees the statement really changed, one row or more, are passed on; an
            // examinee no longer WithMember changes nothing and is left out.
            if (change.exec() > 0)
                executed.push_back(id);
            GroupWrites().step();
        }
        // Task marks are cleared first, so only the examinees taken back next are tagged. The
        // executed ones end up untagged, and applyExecuted updates them in memory instead of
        // ReloadKSZT.
        clearTaskMarks(univ);
        univ.exec(QStringLiteral("UPDATE T_TDD SET task_tag = %1, KSZT = %2 WHERE ")
                      .arg(sql(Flag::On), sql(ExamineeState::PreAdmitted))
                + memberExamineesWhere(sql(ExamineeState::WithMember)),
            { track.pcdm, track.kldm, track.jhxz, member });
        GroupWrites().step();
        // The member's row of the track returns to Nothing, so MembersForSelection no longer
        // offers it for the audit or the take-back.
        univ.exec(QStringLiteral("UPDATE share.T_ZYYHLQZTB SET ZT = %1 WHERE YHM = ?4 AND ")
                      .arg(sql(MemberTrackState::Nothing))
                + trackWhere(),
            { track.pcdm, track.kldm, track.jhxz, member });
        univ.exec(
            QStringLiteral("DELETE FROM T_ZYYHYJB WHERE ") + trackWhere(), { track.pcdm, track.kldm, track.jhxz });
        // Clearing the marker ends the audit; ReadZYYHYJ will find no opinions for this track.
        univ.exec(QStringLiteral("UPDATE T_KLJHXZZT SET CLYJZYYHM = '' WHERE ") + trackWhere(),
            { track.pcdm, track.kldm, track.jhxz });
        GroupWrites().step();
        tx.commit();
    }
    GroupWrites().step();
    // Loads the new state of the tagged examinees, the ones taken back, into the in-memory lists.
    ReloadKSZT();
    applyExecuted(executed);
    OpinionMember.clear();
    clearOpinions();
    tell(caption, group_texts::kOpinionsDone, MessageIcon::Information);
}

// The executed examinees leave their majors for the undecided list.
void TKVUsersDM::applyExecuted(const std::vector<int>& ksIds)
{
    if (!m_lists || !m_lists->IsOpen() || ksIds.empty())
        return;
    TrackLists& lists = *m_lists;
    // The undecided list sits right after the plan records: with JhRecCount 40 it is index 41.
    const int undecided = lists.JhRecCount + 1;
    std::vector<bool> recount(lists.JhTable.size(), false);
    for (const int id : ksIds) {
        TKSItem& ks = lists.KsTable[size_t(id)];
        // The old list index is checked against the table before use; an examinee outside any list
        // is only reassigned.
        if (ks.LqZyId >= 0 && ks.LqZyId < int(lists.JhTable.size())) {
            lists.JhTable[size_t(ks.LqZyId)]->DeleteKs(&ks);
            recount[size_t(ks.LqZyId)] = true;
        }
        ks.KsZt = kUndecidedNumber;
        ks.DqTddw = ks.Tddw;
        ks.LqZyId = undecided;
        ks.ZyHg = true;
        ks.TjHg = true;
        ks.SetZyXh(lists.JhRecCount);
        lists.LQGridTableSetTDYY(ks, QStringLiteral("  "), QString());
        ks.SetTddwDxCj(lists);
        // The examinee is added to the undecided list only when that index exists in JhTable.
        if (undecided < int(lists.JhTable.size()))
            lists.JhTable[size_t(undecided)]->AddKs(&ks);
    }
    // The undecided list is recounted as well, provided that index exists.
    if (undecided < int(recount.size()))
        recount[size_t(undecided)] = true;
    // Each list is recounted once, however many examinees left it.
    for (size_t id = 0; id < recount.size(); ++id) {
        if (recount[id])
            lists.UpdateJhItem(int(id));
    }
    lists.UpdateYLS();
    lists.SetSelectedKsList(true);
    lists.SetCurrentKsList(false);
    lists.SetSelectedListItem();
    lists.RefreshKS();
}

void TKVUsersDM::InstallLeaderHooks()
{
    SessionHooks& hooks = m_main.Hooks;
    std::function<void()> opened = hooks.OpenTDDAppendix;
    // The previous hook runs first. A read failure is shown as an error and not passed on, so
    // opening the appendix still succeeds.
    hooks.OpenTDDAppendix = [this, opened] {
        if (opened)
            opened();
        try {
            ReadZYYHYJ();
        } catch (const std::exception& e) {
            tell(kReadCaption, errorText(e), MessageIcon::Error);
        }
    };
    std::function<void()> closing = hooks.CloseTDDAppendix;
    // The checked flags are saved before clearOpinions empties the items they come from, and the
    // previous hook runs last.
    hooks.CloseTDDAppendix = [this, closing] {
        try {
            if (HasOpinions)
                SaveSHJGState();
        } catch (const std::exception& e) {
            tell(kReadCaption, errorText(e), MessageIcon::Error);
        }
        clearOpinions();
        if (closing)
            closing();
    };
}

} // namespace zelmar
