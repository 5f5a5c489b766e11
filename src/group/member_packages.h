#pragma once

// TKVUsersDM: the leader workstation's side of group work. It writes the packages the leader
// server hands to members (the code library for all, a plan library per member, the examinee
// files of a track per member) into the Server folder, takes examinee files back, reads the
// opinion packages members send and executes or refuses their opinions after the leader's
// audit.
//
// Promises:
// - A package is built under a temporary name and renamed into place while its named lock is
//   held, so the server never copies a half-written one; the shared-database lock is never
//   held while a package is packed.
// - Taking files back and finishing an audit change the admission and the shared database in
//   one transaction (the shared database attached to the admission connection, inside its
//   lock); the open track's lists follow only after the commit.
// - Sending builds the package under a pending name first, then hands the examinees over ("4")
//   in one transaction of the admission database that also records the sending as under way;
//   the member's row counts on under the shared-database lock for that one statement, and the
//   package is renamed into place. A run that dies before that commit leaves nothing behind (its
//   pending package is deleted); one that dies after it is completed by the next operation on
//   that member and track and by the start of the module (RecoverPendingPackages). When the
//   member's row changed meanwhile (the opinions arrived), the examinees this sending handed
//   over go back to the leader and the sending is refused.
// - An opinion package is checked whole before anything changes: one member "LQJG.adtg" of
//   bounded size, only examinees of this track handed to this member's majors, known field
//   widths. A refused package is reported and changes nothing.
// Assumes: the main thread; the session's open track is the current track.

#include "common/message_prompter.h"
#include "common/progress_reporter.h"
#include "session/session_state.h"
#include "session/track_lists.h"

#include <QString>

#include <vector>

namespace zelmar {

// Texts the user sees.
namespace group_texts {
inline const QString kSendCaption = QStringLiteral("向组员发档");
inline const QString kOpinionCaptionPrefix = QStringLiteral(" 组员调剂建议 - ");
inline const QString kOpinionsRead = QStringLiteral("已读出该组员的调剂意见，\r\n请予审核。");
inline const QString kNoOpinions = QStringLiteral("该组员没有任何调剂请求，\r\n现在可以继续向其发档了。");
inline const QString kOpinionsDone = QStringLiteral("该组员的调剂意见已处理完毕，\r\n现在可以继续向其发档了。");
inline const QString kExecuteQuestion = QStringLiteral("你要执行选中的该组员的建议\r\n并回收投档单吗？");
inline const QString kRejectQuestion = QStringLiteral("你要否决该组员所有的\r\n建议并回收投档单吗？");
} // namespace group_texts

// Where the module works and whom it tells.
struct UsersEnvironment {
    QString serverDir; // the login's Server folder
    MessagePrompter* prompter = &silentPrompter(); // messages and yes/no questions
    ProgressReporter* progress = &silentProgress();
};

// One opinion of the member under audit, as the opinion window lists it.
struct OpinionItem {
    QString ksh;
    QString name; // the examinee's name
    QString suggestion; // the proposed return reason: code followed by its name
    QString remark;
    QString tdyydm; // the bare reason code
    bool checked = true;
};

// The opinion window: shown when opinions wait for audit, hidden when none.
class OpinionView {
public:
    virtual ~OpinionView() = default;
    virtual void showOpinions(const QString& caption) = 0;
    virtual void hideOpinions() = 0;
};

// A member in the member selection of the current track.
struct MemberTrackRow {
    QString yhm, yhms;
    QString zt; // MemberTrackState code
    qint64 bh = 0;
};

// The three uses of the member selection.
enum class MemberSelection { Send, Audit, TakeBack };

// How reading an opinion package ended.
enum class OpinionReadResult { NoPackage, Refused, NoOpinions, Read };

// Builds the members' code library from `univ` into `serverDir` and flags it for every member:
// ZipAllDMK without a session, as the first initialisation of a university's data runs it.
void ZipCodeLibrary(
    Database& univ, const QString& serverDir, const QString& univShareDb, const QString& provincePinyin);

// ZipCodeLibrary into the Server folder of `userDir`: the shape InitTDDDB's last step takes
// (TTDDDMEnvironment::codeLibraryPackaging).
void BuildCodeLibraryPackage(
    Database& univ, const QString& userDir, const QString& univShareDb, const QString& provincePinyin);

// The Server folder of a user folder.
QString serverFolderOf(const QString& userDir);

class TKVUsersDM {
public:
    // `lists` may be null (no track in memory: only the databases change).
    TKVUsersDM(TMainDM& main, TrackLists* lists, UsersEnvironment environment);
    void setOpinionView(OpinionView* view) { m_view = view; }
    void setPrompter(MessagePrompter* prompter) { m_env.prompter = prompter ? prompter : &silentPrompter(); }
    const QString& serverDir() const { return m_env.serverDir; }

    // ---- packages ----
    void ZipAllDMK();
    void ZipMemberJHK(const QString& user);
    // ZipAllDMK, then ZipMemberJHK for every member account.
    void ModifyDMK();
    // Hands the member's pre-admitted examinees of the current track to the member. Refused
    // (GroupError) for an unknown member and while the member's opinions wait for audit.
    // Reports on the environment's progress, or on `progress` when it is one member of several.
    void ZipMemberTDD(const QString& user) { ZipMemberTDD(user, *m_env.progress); }
    void ZipMemberTDD(const QString& user, ProgressReporter& progress);
    ProgressReporter& progress() const { return *m_env.progress; }
    // Takes back the member's examinee files of the current track.
    void ResetExportedKS(const QString& user);
    // Copies KSZT of the examinees marked task_tag "1" into the track's lists.
    void ReloadKSZT();
    // Puts in place, or deletes, the examinee packages a run that died left pending.
    void RecoverPendingPackages();

    // The members of the current track the selection dialog offers in `mode`, by user name.
    std::vector<MemberTrackRow> MembersForSelection(MemberSelection mode);

    // ---- opinions ----
    OpinionReadResult AddZYYHYJ(const QString& user);
    // Reads the opinions waiting for audit in the current track into OpinionItems and shows or
    // hides the window.
    void ReadZYYHYJ();
    // Stores the check marks of the opinion list.
    void SaveSHJGState();
    // "提交": after the question (unless `ask` is false), executes the checked opinions whose
    // examinee is still with the member, then finishes. False when the user said no.
    bool ExecuteOpinions(bool ask = true);
    // "放弃": after the question, finishes without executing anything.
    bool RejectOpinions(bool ask = true);
    QString OpinionCaption() const { return group_texts::kOpinionCaptionPrefix + OpinionMember; }
    // The opinion window's remark for the detail page of item `index`.
    QString OpinionRemark(int index) const;

    std::vector<OpinionItem> OpinionItems;
    QString OpinionMember; // the member whose opinions are listed
    bool HasOpinions = false;

    // The leader's hooks: opening a track reads its opinions, closing it stores their marks
    // (chained after the hooks installed before).
    void InstallLeaderHooks();

private:
    struct Track {
        QString pcdm, kldm, jhxz;
        QString text() const { return pcdm + kldm + jhxz; }
    };
    Track currentTrack() const;
    void checkMember(const QString& user) const;
    void recoverPending(const QString& user, const Track& track);
    // The steps of a sending to a member (ZipMemberTDD).
    struct MemberSending {
        QString folder; // the unpacked package
        qsizetype rows = 0; // examinee files in it
        QStringList handedNow; // pre-admitted until this sending: what a failed sending gives back
    };
    qint64 memberTrackRow(const QString& user, const Track& track);
    MemberSending writeMemberPackage(const QString& user, const Track& track, qint64 newBh);
    void markSentExaminees(const QString& user, const Track& track, qint64 newBh, qsizetype sending);
    bool countMemberSending(const QString& user, const Track& track, qint64 oldBh, qint64 newBh);
    void undoSending(const QString& user, const Track& track, const QStringList& handedNow);
    void finishAudit(const std::vector<int>& executed);
    void applyExecuted(const std::vector<int>& ksIds);
    void clearOpinions();
    void tell(const QString& caption, const QString& text, MessageIcon icon);

    TMainDM& m_main;
    TrackLists* m_lists;
    UsersEnvironment m_env;
    OpinionView* m_view = nullptr;
};

} // namespace zelmar
