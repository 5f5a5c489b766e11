#pragma once

// The member accounts of the admission group and the majors each member handles. Accounts
// live in T_ZYYHB of the province's shared database, where the leader server checks logins;
// a major's member is T_JHK.CZYHM of the admission database; T_ZYYHLQZTB holds one row per
// member and track in which the member handles a major.
//
// Promises: names are stored trimmed and in lower case, the form the duplicate check and the
// server compare; a name that could not safely name files, locks or rows, a password over 32
// characters or one the stored-password field cannot hold is refused before anything is
// written. Saving an account, its majors and the member-track rows is one transaction over
// both databases (the shared one attached inside its lock); the plan-library package is
// rebuilt only when the majors changed. A major whose member still holds examinee files of
// its track cannot change hands. No lock is held while the caller asks the user anything.

#include "common/states.h"
#include "session/session_state.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace zelmar {

class TKVUsersDM;
class TrackLists;

namespace account_texts {
inline const QString kManagerCaption = QStringLiteral("用户管理");
inline const QString kEditorCaption = QStringLiteral("用户属性设置");
inline const QString kDuplicate = QStringLiteral("重复的用户名！");
inline const QString kEmpty = QStringLiteral("用户名不能为空！");
inline const QString kSeparator = QStringLiteral("用户名不能包含字符“,”或“:”！");
inline const QString kUnsafe = QStringLiteral("用户名不能包含字符“/”、“\\”或控制字符，也不能是“.”或“..”！");
inline const QString kTooLong = QStringLiteral("用户名不能超过 16 个字符！");
inline const QString kPasswordsDiffer = QStringLiteral("两次输入的密码不一致！");
inline const QString kPasswordTooLong = QStringLiteral("密码不能超过 32 个字符！");
inline const QString kPasswordNotEncoded = QStringLiteral("无法对密码进行加密，用户未保存。");
inline const QString kMajorHeld = QStringLiteral("专业 %1 的考生投档单仍在组员 %2 手中，不能改变该专业的所属用户。");
inline const QString kDeleteQuestion = QStringLiteral("您确实要删除用户 %1 吗?");
inline const QString kDeleteRefused
    = QStringLiteral("你需要先强制回收已发至这个用户的\r\n所有的投档单，才能删除这个用户。");
inline const QString kMemoTitle = QStringLiteral("选中的组员用户所负责的当前批次的所有专业:");
} // namespace account_texts

struct MemberAccount {
    QString name; // YHM
    QString description; // YHMS
    bool forbidden = false; // ZT "1"
    std::optional<QString> password; // decoded YHKL; nothing when the field cannot be decoded
    bool newCodeLibrary = false; // XDMK
    bool newPlanLibrary = false; // XJHK
};

// A major of the plan as the account editor lists it.
struct PlanMajorRow {
    QString pcdm, kldm, jhxz, tddw, zydh, zymc;
    QString owner; // CZYHM
    QString ownerState; // T_ZYYHLQZTB.ZT of the owner in the major's track; empty when none
    // The owner holds examinee files of the track: the row cannot change.
    bool locked() const { return !ownerState.isEmpty() && !is(ownerState, MemberTrackState::Nothing); }
    QString key() const
    {
        return pcdm + QLatin1Char('/') + kldm + QLatin1Char('/') + jhxz + QLatin1Char('/') + tddw + QLatin1Char('/')
            + zydh;
    }
};

// What the account editor saves.
struct AccountChange {
    bool isNew = false;
    QString name; // as typed (new accounts) or as stored (existing ones)
    QString description;
    QString password;
    QString confirmation;
    bool forbidden = false;
    // The keys (PlanMajorRow::key) of the majors the member handles after saving; nothing
    // leaves the assignment unchanged.
    std::optional<QSet<QString>> majors;
};

enum class AccountSaveResult { Saved, SavedWithMajors, Refused };
enum class AccountDeleteResult { Deleted, Refused, NotFound };

class MemberAccounts {
public:
    // `users` rebuilds the plan libraries (may be null: no packages); `lists` follows the
    // majors' owners when a track is open (may be null).
    MemberAccounts(TMainDM& main, TKVUsersDM* users = nullptr, TrackLists* lists = nullptr);

    // The name as stored: trimmed, lower case.
    static QString storedName(const QString& typed);
    // Why a name cannot be stored (empty when it can): empty, "," or ":", other unsafe
    // characters, too long. The duplicate check is made by Save.
    static QString NameError(const QString& stored);

    std::vector<MemberAccount> List();
    std::optional<MemberAccount> Find(const QString& name);
    // The plan's majors with their owners and the owners' track states.
    std::vector<PlanMajorRow> PlanMajors();
    // The manager's memo: the member's majors of batch `pcdm`, grouped by category and nature.
    QString MajorsMemo(const QString& name, const QString& pcdm);

    // Checks and saves; a refusal's message is in LastMessage (the editor's caption).
    AccountSaveResult Save(const AccountChange& change);
    // Deletes an account that holds no examinee files (the question is the caller's).
    AccountDeleteResult Delete(const QString& name);

    QString LastMessage;

private:
    AccountSaveResult refuse(const QString& message);

    TMainDM& m_main;
    TKVUsersDM* m_users;
    TrackLists* m_lists;
};

} // namespace zelmar
