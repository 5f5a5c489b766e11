/*
 * Keeps member accounts in the shared database's T_ZYYHB and their majors in T_JHK.CZYHM of the
 * admission database. Reads go through withUnivShare or an AttachedShare. Save first checks the
 * name, the password and every change of owner without writing. It then writes the account, the
 * owners and the member-track rows in one transaction with the shared database attached. Only
 * after that commit does it update the open track lists and rebuild the plan-library packages of
 * the member and of the former owners. Delete refuses a member still holding examinee files;
 * otherwise it clears the member's majors, member-track rows and account in one transaction.
 */
#include "group/member_accounts.h"

#include "common/member_package_names.h"
#include "common/password_field.h"
#include "common/shared_database.h"
#include "common/states.h"
#include "group/group_error.h"
#include "group/group_internal.h"
#include "group/member_packages.h"
#include "session/track_lists.h"

#include <QHash>

namespace zelmar {

using namespace group_internal;

namespace {

// A PlanMajorRow is built only to reuse its key format, so these keys match the ones Save puts
// into the owners hash, e.g. "1/2/3/1001/01".
QString trackKey(
    const QString& pcdm, const QString& kldm, const QString& jhxz, const QString& tddw, const QString& zydh)
{
    return PlanMajorRow { pcdm, kldm, jhxz, tddw, zydh, {}, {}, {} }.key();
}

// The open track's majors follow their new owners.
void followOwners(TMainDM& main, TrackLists* lists, const QHash<QString, QString>& owners)
{
    // Keys use main's current track, so only moved majors of the open track match; the loop is
    // bounded by both JhRecCount and the table size, and an entry whose TDDW index is out of range
    // is skipped.
    if (!lists || !lists->IsOpen() || owners.isEmpty())
        return;
    for (int id = 0; id < lists->JhRecCount && id < int(lists->JhTable.size()); ++id) {
        TJHItem& jh = *lists->JhTable[size_t(id)];
        if (jh.TDDW < 0 || jh.TDDW >= int(lists->CurrentTDDWTable.size()))
            continue;
        const QString key = trackKey(main.CurrentPCDM, main.CurrentKLDM, main.CurrentJHXZ,
            lists->CurrentTDDWTable[size_t(jh.TDDW)].TDDWDM, jh.ZYDH);
        if (const auto it = owners.constFind(key); it != owners.constEnd())
            jh.CZYHM = it.value();
    }
}

} // namespace

MemberAccounts::MemberAccounts(TMainDM& main, TKVUsersDM* users, TrackLists* lists)
    : m_main(main)
    , m_users(users)
    , m_lists(lists)
{
}

QString MemberAccounts::storedName(const QString& typed)
{
    // " Zhang " is stored as "zhang".
    return typed.trimmed().toLower();
}

QString MemberAccounts::NameError(const QString& stored)
{
    // The checks run in this order, so a name both empty-free with a separator and too long gets
    // the separator message.
    if (stored.isEmpty())
        return account_texts::kEmpty;
    if (stored.contains(u',') || stored.contains(u':'))
        return account_texts::kSeparator;
    if (stored.size() > kMemberNameMaxLength)
        return account_texts::kTooLong;
    if (!isSafeMemberName(stored))
        return account_texts::kUnsafe;
    return {};
}

std::vector<MemberAccount> MemberAccounts::List()
{
    std::vector<MemberAccount> accounts;
    withUnivShare(m_main.Paths().provincePinyin, m_main.Paths().univShareDb, [&](Database& share) {
        Statement st(share, QStringLiteral("SELECT YHM, YHMS, ZT, YHKL, XDMK, XJHK FROM T_ZYYHB ORDER BY YHM"));
        while (st.step()) {
            MemberAccount a;
            a.name = st.text(0);
            a.description = st.text(1);
            a.forbidden = is(st.text(2), Flag::On);
            // A field that cannot be decoded leaves password empty rather than failing the list.
            a.password = kvap::decryptPasswordField(st.text(3));
            a.newCodeLibrary = is(st.text(4), Flag::On);
            a.newPlanLibrary = is(st.text(5), Flag::On);
            accounts.push_back(std::move(a));
        }
    });
    return accounts;
}

std::optional<MemberAccount> MemberAccounts::Find(const QString& name)
{
    // Each call reads the whole list; the case-insensitive compare lets a typed spelling find the
    // stored lower-case account.
    for (MemberAccount& a : List()) {
        if (a.name.compare(name, Qt::CaseInsensitive) == 0)
            return std::move(a);
    }
    return std::nullopt;
}

std::vector<PlanMajorRow> MemberAccounts::PlanMajors()
{
    std::vector<PlanMajorRow> rows;
    Database& univ = m_main.UnivConn();
    // The share is attached to join each owner's track state; the LEFT JOIN gives NULL when the
    // owner has no member-track row, mapped to an empty ownerState so locked() is false.
    const AttachedShare attached(univ, m_main.Paths().provincePinyin, m_main.Paths().univShareDb);
    Statement st(univ,
        QStringLiteral("SELECT j.PCDM, j.KLDM, j.JHXZ, j.TDDW, j.ZYDH, j.ZYMC, j.CZYHM, z.ZT FROM main.T_JHK j "
                       "LEFT JOIN share.T_ZYYHLQZTB z ON j.PCDM = z.PCDM AND j.KLDM = z.KLDM AND j.JHXZ = z.JHXZ "
                       "AND z.YHM = j.CZYHM ORDER BY j.PCDM, j.KLDM, j.JHXZ, j.TDDW, j.ZYDH"));
    while (st.step()) {
        rows.push_back({ st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6),
            st.isNull(7) ? QString() : st.text(7) });
    }
    return rows;
}

QString MemberAccounts::MajorsMemo(const QString& name, const QString& pcdm)
{
    QString memo, group;
    // A negative index means the code table is missing, and the raw code is shown instead of its
    // name.
    const int categories = m_main.GetDMTableIndex(QStringLiteral("TD_KLDM"));
    const int natures = m_main.GetDMTableIndex(QStringLiteral("TD_JHXZDM"));
    Statement st(m_main.UnivConn(),
        QStringLiteral("SELECT KLDM, JHXZ, ZYDH, ZYMC FROM T_JHK WHERE CZYHM = ?1 AND PCDM = ?2 ORDER BY rowid"));
    st.bind(1, name);
    st.bind(2, pcdm);
    while (st.step()) {
        const QString kldm = st.text(0), jhxz = st.text(1);
        // A heading starts whenever KLDM+JHXZ changes in rowid order, so rows (1,A),(1,A),(2,A)
        // give two headed lines; a group that reappears later gets a second heading.
        if (memo.isEmpty() || kldm + jhxz != group) {
            group = kldm + jhxz;
            if (!memo.isEmpty())
                memo += QStringLiteral("\r\n");
            memo += QStringLiteral("◆") + (categories >= 0 ? m_main.GetDMMC(categories, kldm) : kldm) + QLatin1Char('-')
                + (natures >= 0 ? m_main.GetDMMC(natures, jhxz) : jhxz) + QStringLiteral(": ");
        }
        // Each major is its code followed by at most 12 characters of its name, with two spaces
        // after it.
        memo += st.text(2) + st.text(3).left(12) + QStringLiteral("  ");
    }
    return memo;
}

AccountSaveResult MemberAccounts::refuse(const QString& message)
{
    LastMessage = message;
    return AccountSaveResult::Refused;
}

AccountSaveResult MemberAccounts::Save(const AccountChange& change)
{
    // Cleared so that a Saved result carries no message from an earlier refusal.
    LastMessage.clear();
    // New names are normalized; an existing name is taken as given and then replaced by the
    // spelling Find returns.
    QString name = change.isNew ? storedName(change.name) : change.name;
    if (const QString error = NameError(name); !error.isEmpty())
        return refuse(error);
    const std::optional<MemberAccount> existing = Find(name);
    if (change.isNew && existing)
        return refuse(account_texts::kDuplicate);
    if (!change.isNew) {
        if (!existing)
            return refuse(QStringLiteral("没有用户 %1。").arg(name));
        name = existing->name;
    }
    if (change.password != change.confirmation)
        return refuse(account_texts::kPasswordsDiffer);
    if (change.password.size() > kMemberPasswordMaxLength)
        return refuse(account_texts::kPasswordTooLong);
    // The encoded password must decode back to the typed one, so a password the field cannot hold
    // is refused before any write.
    const QString stored = kvap::encryptPasswordField(change.password);
    if (stored.isEmpty() || kvap::decryptPasswordField(stored) != change.password)
        return refuse(account_texts::kPasswordNotEncoded);

    // The majors that change hands; a major whose member holds its track's files stays.
    struct Move {
        PlanMajorRow row;
        QString owner;
    };
    std::vector<Move> moves;
    QSet<QString> formerOwners;
    // Only majors whose ownership flips become moves. For example, a major of "li" that is wanted
    // here moves to name and adds "li" to formerOwners. A major of name that is no longer wanted
    // moves to no owner. One locked major refuses the whole save.
    if (change.majors) {
        for (const PlanMajorRow& row : PlanMajors()) {
            const bool owned = row.owner.compare(name, Qt::CaseInsensitive) == 0;
            const bool wanted = change.majors->contains(row.key());
            if (owned == wanted)
                continue;
            if (row.locked())
                return refuse(account_texts::kMajorHeld.arg(row.key(), row.owner));
            if (!row.owner.isEmpty() && !owned)
                formerOwners.insert(row.owner);
            moves.push_back({ row, wanted ? name : QString() });
        }
    }
    const bool majorsChanged = !moves.empty();

    Database& univ = m_main.UnivConn();
    {
        // The attach is made before the transaction starts and outlives it, because AttachedShare
        // must be made outside a transaction.
        const AttachedShare attached(univ, m_main.Paths().provincePinyin, m_main.Paths().univShareDb);
        Transaction tx(univ);
        const QString zt = text(change.forbidden ? Flag::On : Flag::Off);
        if (change.isNew) {
            // A new account always gets XDMK on and XJHK on only when it receives majors; an
            // existing account's XJHK is set only when majors changed, otherwise left as it was.
            univ.exec(QStringLiteral("INSERT INTO share.T_ZYYHB (YHM, YHMS, ZT, YHKL, XDMK, XJHK) "
                                     "VALUES (?1, ?2, ?3, ?4, %1, ?5)")
                          .arg(sql(Flag::On)),
                { name, change.description, zt, stored, text(majorsChanged ? Flag::On : Flag::Off) });
        } else {
            univ.exec(QStringLiteral("UPDATE share.T_ZYYHB SET YHMS = ?1, ZT = ?2, YHKL = ?3%1 WHERE YHM = ?4")
                          .arg(majorsChanged ? QStringLiteral(", XJHK = ") + sql(Flag::On) : QString()),
                { change.description, zt, stored, name });
        }
        // One prepared statement is reused for every move, binding ?1..?6 in the order of
        // `values`.
        Statement owner(univ,
            QStringLiteral("UPDATE main.T_JHK SET CZYHM = ?6 WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 "
                           "AND TDDW = ?4 AND ZYDH = ?5"));
        for (const Move& m : moves) {
            const QVariantList values = { m.row.pcdm, m.row.kldm, m.row.jhxz, m.row.tddw, m.row.zydh, m.owner };
            for (int i = 0; i < values.size(); ++i)
                owner.bind(i + 1, values.at(i));
            owner.exec();
        }
        // After owners change, the member-track rows are made to match T_JHK. A row whose member
        // no longer owns a major of that track is deleted. Each distinct owner and track without a
        // row gets one with BH 0 in state Nothing.
        if (majorsChanged) {
            const QString same
                = QStringLiteral("share.T_ZYYHLQZTB.PCDM = j.PCDM AND share.T_ZYYHLQZTB.KLDM = j.KLDM "
                                 "AND share.T_ZYYHLQZTB.JHXZ = j.JHXZ AND share.T_ZYYHLQZTB.YHM = j.CZYHM");
            univ.exec(QStringLiteral("DELETE FROM share.T_ZYYHLQZTB WHERE NOT EXISTS "
                                     "(SELECT * FROM main.T_JHK j WHERE %1)")
                          .arg(same));
            univ.exec(QStringLiteral("INSERT INTO share.T_ZYYHLQZTB (YHM, PCDM, KLDM, JHXZ, BH, ZT) "
                                     "SELECT DISTINCT j.CZYHM, j.PCDM, j.KLDM, j.JHXZ, 0, %1 FROM main.T_JHK j "
                                     "WHERE j.CZYHM <> '' AND NOT EXISTS (SELECT * FROM share.T_ZYYHLQZTB z "
                                     "WHERE z.PCDM = j.PCDM AND z.KLDM = j.KLDM AND z.JHXZ = j.JHXZ "
                                     "AND z.YHM = j.CZYHM)")
                          .arg(sql(MemberTrackState::Nothing)));
        }
        tx.commit();
    }
    // The in-memory lists change only after the commit, so a failed transaction leaves them
    // untouched.
    QHash<QString, QString> owners;
    for (const Move& m : moves)
        owners.insert(m.row.key(), m.owner);
    followOwners(m_main, m_lists, owners);
    if (!majorsChanged)
        return AccountSaveResult::Saved;
    if (m_users) {
        m_users->ZipMemberJHK(name);
        // A member who gave a major up has a plan library without it now.
        for (const QString& former : formerOwners) {
            if (isSafeMemberName(former))
                m_users->ZipMemberJHK(former);
        }
    }
    return AccountSaveResult::SavedWithMajors;
}

AccountDeleteResult MemberAccounts::Delete(const QString& name)
{
    LastMessage.clear();
    Database& univ = m_main.UnivConn();
    QString stored;
    {
        const AttachedShare attached(univ, m_main.Paths().provincePinyin, m_main.Paths().univShareDb);
        // The stored spelling found here is used for every following statement.
        const QVariant found = univ.scalar(QStringLiteral("SELECT YHM FROM share.T_ZYYHB WHERE YHM = ?1"), { name });
        if (!found.isValid()) {
            LastMessage = QStringLiteral("没有用户 %1。").arg(name);
            return AccountDeleteResult::NotFound;
        }
        stored = found.toString();
        // Any member-track row in a state other than Nothing means the member still holds examinee
        // files; the check runs under the same lock as the deletion.
        if (univ.scalar(QStringLiteral("SELECT 1 FROM share.T_ZYYHLQZTB WHERE YHM = ?1 AND ZT <> %1")
                            .arg(sql(MemberTrackState::Nothing)),
                    { stored })
                .isValid()) {
            LastMessage = account_texts::kDeleteRefused;
            return AccountDeleteResult::Refused;
        }
        Transaction tx(univ);
        univ.exec(QStringLiteral("UPDATE main.T_JHK SET CZYHM = '' WHERE CZYHM = ?1"), { stored });
        univ.exec(QStringLiteral("DELETE FROM share.T_ZYYHLQZTB WHERE YHM = ?1"), { stored });
        univ.exec(QStringLiteral("DELETE FROM share.T_ZYYHB WHERE YHM = ?1"), { stored });
        tx.commit();
    }
    // After the commit, every open plan entry owned by the member, compared ignoring case, loses
    // its owner, whatever its track.
    if (m_lists && m_lists->IsOpen()) {
        for (const auto& jh : m_lists->JhTable) {
            if (jh->CZYHM.compare(stored, Qt::CaseInsensitive) == 0)
                jh->CZYHM.clear();
        }
    }
    return AccountDeleteResult::Deleted;
}

} // namespace zelmar
