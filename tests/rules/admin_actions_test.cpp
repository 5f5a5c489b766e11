/*
 * Tests the manual admission actions of TAdminMainDM: changing an examinee's major, return or
 * undetermined state, changing the admission method, locking, and the dialogs, drops, grid
 * double-clicks, hooks and action form that lead to them. SetUp inserts four examinees, and open()
 * then loads the track and wires the module to ScriptedList and ScriptedDialogs, which stand in
 * for the user's answers. row(), memory() and snapshot() read the written columns and the
 * in-memory state side by side. This lets the tests show that refused, cancelled or failed changes
 * leave both untouched and that accepted ones keep them equal.
 */
#include "rules/action_enabling.h"
#include "rules/manual_admission.h"
#include "track_fixture.h"

#include <QElapsedTimer>

#include <deque>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// The docked list: records what it was asked and answers at once from a script (nothing =
// cancel), or keeps the answer for later when `defer` is set.
struct ScriptedList : ExamineeListPrompter {
    // One record per list shown: a copy of the request, plus one "KSH note" line per entry in the
    // order the module sent them.
    struct Asked {
        ExamineeListRequest request;
        QStringList lines; // "KSH note"
    };
    std::vector<Asked> asked;
    // Each Show consumes the front answer. A nullopt entry, or an empty queue, answers as a
    // cancel.
    std::deque<std::optional<std::vector<bool>>> answers;
    // Counts Clear calls; LockKSZT clears the docked list once per call.
    int cleared = 0;
    // With defer set, Show keeps the callback in pending and returns without answering, so the
    // change stays Pending until the test calls it.
    bool defer = false;
    Answer pending;
    void Show(const ExamineeListRequest& r, Answer answer) override
    {
        Asked a { r, {} };
        for (const ExamineeNote& e : r.Entries)
            a.lines << e.Ks->Ksh + QLatin1Char(' ') + e.Note;
        asked.push_back(a);
        if (defer) {
            pending = std::move(answer);
            return;
        }
        if (answers.empty()) {
            answer(std::nullopt);
            return;
        }
        auto next = answers.front();
        answers.pop_front();
        answer(next);
    }
    void Clear() override { ++cleared; }
};

// Each dialog returns its scripted optional, where an empty one means the user cancelled. calls
// records which dialogs were asked, in order.
struct ScriptedDialogs : AdminDialogs {
    std::optional<int> major;
    std::optional<ReturnReasonChoice> reason;
    std::optional<QString> method;
    QStringList calls;
    std::optional<int> SelectZY(const std::vector<TKSItem*>&) override
    {
        calls << QStringLiteral("major");
        return major;
    }
    std::optional<ReturnReasonChoice> SelectTDYY(const std::vector<TKSItem*>&) override
    {
        calls << QStringLiteral("reason");
        return reason;
    }
    std::optional<QString> SelectLQFS(const std::vector<TKSItem*>&) override
    {
        calls << QStringLiteral("method");
        return method;
    }
};

// The defaults give an undetermined examinee: state "0" and LQZY " ?", as the undetermined row and
// memory strings show. tdzy is the preference the examinee came under, which
// ReturnLimitOfTheOffice compares with LowestReturnPreference.
Examinee person(const char* ksh, double score, const char* lqzy = " ?", const char* kszt = "0", const char* tdzy = "1")
{
    Examinee e;
    e.ksh = QString::fromLatin1(ksh);
    e.xm = QStringLiteral("考生") + e.ksh;
    e.lqzy = QString::fromLatin1(lqzy);
    e.kszt = QString::fromLatin1(kszt);
    e.score = score;
    e.tdzy = QString::fromLatin1(tdzy);
    return e;
}

// Plan items of the fixture: 0 = 001/01 (restriction classes A and B), 1 = 001/02, 2 = 002/01,
// 3 = return, 4 = undetermined.
constexpr int kMajor = 0, kOtherUnit = 2, kReturn = 3, kUndecided = 4;

class AdminActions : public ::testing::Test {
protected:
    // K1 is placed in 01 (state 1), K2 and K4 are undetermined, and K3 is returned (state 2) with
    // LQZY of two spaces. Scores fall from 620 to 590.
    void SetUp() override
    {
        t.add(person("K1", 620, "01", "1"));
        t.add(person("K2", 610));
        t.add(person("K3", 600, "  ", "2"));
        t.add(person("K4", 590));
    }
    // Opens the track after the rows are in; the tests change rows before.
    void open()
    {
        ASSERT_TRUE(t.open()) << t.sessionView.messages.join(QLatin1Char('\n')).toStdString();
        // State 1 is the state in which changes are allowed. TrackSatesThatMayNotChange shows that
        // states 0 and 3 are refused.
        t.dm.TrackState = 1;
        t.dm.LowestReturnPreference = 0; // the office's return limit is tested on its own
        // The list, dialogs and operator are set before any action runs, since the actions prompt
        // through them.
        admin = std::make_unique<TAdminMainDM>(t.dm, t.lists, &t.templates);
        admin->setExamineeList(&list);
        admin->setDialogs(&dialogs);
        admin->setOperator(QStringLiteral("leader"));
    }
    // Pointers are returned in the order given. Tests pass them out of order to show that the
    // module sorts its own lists.
    std::vector<TKSItem*> items(std::initializer_list<const char*> kshs)
    {
        std::vector<TKSItem*> out;
        for (const char* k : kshs)
            out.push_back(&t.ks(k));
        return out;
    }
    // Actions that work on the grid selection (SelectNewZY, ChangeTDYY, DropOnMajor, GridDblClick)
    // read it from view.selected. A negative KsIndex means the examinee has no grid row, so the
    // assert stops the test there.
    void select(std::initializer_list<const char*> kshs)
    {
        t.view.selected.clear();
        for (const char* k : kshs) {
            TKSItem& ks = t.ks(k);
            ASSERT_GE(ks.KsIndex, 0) << k;
            t.view.selected.push_back(ks.KsIndex);
        }
    }
    // The written columns of a row: KSZT DQTDDW LQZY TDYYDM BZ ZYHG TJHG.
    QString row(const char* ksh)
    {
        // Only BZ is coalesced, so a NULL in any other column turns the whole string NULL, and
        // toString() then gives an empty string.
        return t.dm.UnivConn()
            .scalar(QStringLiteral("SELECT KSZT || '|' || DQTDDW || '|' || LQZY || '|' || TDYYDM || '|' || "
                                   "coalesce(BZ, '') || '|' || ZYHG || '|' || TJHG FROM T_TDD WHERE KSH = ?1"),
                { QString::fromLatin1(ksh) })
            .toString();
    }
    // The same columns as memory holds them.
    QString memory(const char* ksh)
    {
        const TKSItem& ks = t.ks(ksh);
        const TJHItem& jh = *t.lists.JhTable[size_t(ks.LqZyId)];
        const QString unit = ks.DqTddw >= 0 ? t.lists.CurrentTDDWTable[size_t(ks.DqTddw)].TDDWDM : QString();
        const bool listed = std::find(jh.KsList.begin(), jh.KsList.end(), &ks) != jh.KsList.end();
        // The format is state|unit code|ZYDH of the plan item|ZyHg and TjHg as two digits, plus
        // "|not listed" when the examinee is missing from that item's KsList. The unit is empty
        // when DqTddw is negative.
        return QString::number(ks.KsZt) + QLatin1Char('|') + unit + QLatin1Char('|') + jh.ZYDH + QLatin1Char('|')
            + (ks.ZyHg ? QLatin1Char('1') : QLatin1Char('0')) + (ks.TjHg ? QLatin1Char('1') : QLatin1Char('0'))
            + (listed ? QString() : QStringLiteral("|not listed"));
    }
    // Every examinee's row and memory state, to compare before and after a refused change.
    QString snapshot()
    {
        QString s;
        for (const char* k : { "K1", "K2", "K3", "K4" })
            s += row(k) + QLatin1Char('/') + memory(k) + QLatin1Char(';');
        // The trailing count of rows flagged KSLSCZBZ = '1' also catches flags left behind by a
        // failed or refused change.
        return s + t.dm.UnivConn().scalar(QStringLiteral("SELECT count(*) FROM T_TDD WHERE KSLSCZBZ = '1'")).toString();
    }
    int listSize(int zyId) const { return int(t.lists.JhTable[size_t(zyId)]->KsList.size()); }

    TrackFixture t;
    ScriptedList list;
    ScriptedDialogs dialogs;
    std::unique_ptr<TAdminMainDM> admin;
};

} // namespace

// The cases run in sequence on the same K2, so each one moves him from the previous case's target.
// A major writes state 1, the target's unit and major, a reason of two spaces and both flags 1. A
// return writes state 2, an empty major and the reason and note. No examinee is invalid, so no
// list is shown.
TEST_F(AdminActions, ChangeToEachKindOfTargetWritesRowAndMovesItem)
{
    struct Case {
        const char* name;
        int target;
        const char* code;
        const char* note;
        const char* row;
        const char* memory;
    };
    const Case cases[] = {
        { "major", kOtherUnit, "  ", "", "1|002|01|  ||1|1", "1|002|01|11" },
        { "return", kReturn, "01", "分数不够", "2|001|  |01|分数不够|1|1", "2|001|  |11" },
        { "undetermined", kUndecided, "  ", "", "0|001| ?|  ||1|1", "0|001| ?|11" },
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = listSize(c.target);
        ASSERT_EQ(admin->ChangeZY(items({ "K2" }), c.target, QString::fromUtf8(c.code), QString::fromUtf8(c.note),
                      QStringLiteral("leader")),
            AdminResult::Done);
        EXPECT_EQ(row("K2"), QString::fromUtf8(c.row));
        EXPECT_EQ(memory("K2"), QString::fromUtf8(c.memory));
        EXPECT_EQ(listSize(c.target), before + 1);
        EXPECT_TRUE(list.asked.empty());
    }
    // K2 left each list he was in before: he is in exactly one.
    int memberships = 0;
    for (const auto& jh : t.lists.JhTable)
        memberships += int(std::count(jh->KsList.begin(), jh->KsList.end(), &t.ks("K2")));
    EXPECT_EQ(memberships, 1);
    // K2 ends undetermined, so the admitted count on panel 5 is only K1.
    EXPECT_EQ(t.view.panels[5], QStringLiteral("已录数1")); // K1 only
}

// K1 is locked through SDBZ before open(), and K5, K6 and K7 have states 3, 4 and 5, which may not
// be changed. K2 is the only valid examinee.
TEST_F(AdminActions, InvalidExamineesAreListedAndLeftOutOnConfirmation)
{
    t.dm.UnivConn().execScript(QStringLiteral("UPDATE T_TDD SET SDBZ = '1' WHERE KSH = 'K1';"));
    t.add(person("K5", 580, "  ", "3"));
    t.add(person("K6", 570, "  ", "4"));
    t.add(person("K7", 560, "01", "5"));
    open();
    const QString before = snapshot();
    // Cancelled: nothing changes.
    EXPECT_EQ(admin->ChangeZY(items({ "K7", "K2", "K1", "K5", "K6" }), kOtherUnit, QStringLiteral("  "), QString(),
                  QStringLiteral("leader")),
        AdminResult::Cancelled);
    ASSERT_EQ(list.asked.size(), 1u);
    const ScriptedList::Asked& a = list.asked[0];
    EXPECT_EQ(a.request.Caption, QStringLiteral("不合格考生显示"));
    EXPECT_EQ(
        a.request.Message, QStringLiteral("下列考生无法执行本次调整。请选择是调整其他合格的考生，还是取消这次调整。"));
    EXPECT_EQ(a.request.ConfirmButton, QStringLiteral("调整其他考生"));
    EXPECT_EQ(a.request.HelpContext, 2190);
    EXPECT_FALSE(a.request.CheckBoxes);
    // Sorted by examinee number.
    EXPECT_EQ(a.lines,
        QStringList(
            { QStringLiteral("K1 考生被锁定，解除锁定方可执行操作"), QStringLiteral("K5 考生状态不允许修改操作"),
                QStringLiteral("K6 考生状态不允许修改操作"), QStringLiteral("K7 考生状态不允许修改操作") }));
    // Cancelling the invalid list means the valid K2 is not changed either.
    EXPECT_EQ(snapshot(), before);

    // Confirmed: only K2 changes.
    list.answers.push_back(std::vector<bool>(4, false));
    EXPECT_EQ(admin->ChangeZY(items({ "K7", "K2", "K1", "K5", "K6" }), kOtherUnit, QStringLiteral("  "), QString(),
                  QStringLiteral("leader")),
        AdminResult::Done);
    EXPECT_EQ(row("K2"), QStringLiteral("1|002|01|  ||1|1"));
    EXPECT_EQ(row("K1"), QStringLiteral("1|001|01|01|备注|1|1"));
    EXPECT_EQ(row("K5").left(1), QStringLiteral("3"));
    EXPECT_EQ(row("K7").left(1), QStringLiteral("5"));
}

TEST_F(AdminActions, RestrictionsAreListedAndCheckedOnesChangedAnyway)
{
    Database& db = t.dm.UnivConn();
    // Major 001/01 is restricted for classes C and A. K2 has class A in slot 1 and class C in slot
    // 3. K3's TJJLDM is 3, which the listed note calls a failed examination.
    db.execScript(QStringLiteral("UPDATE T_JHK SET TJSXBZ = 'C;A' WHERE TDDW = '001' AND ZYDH = '01';"
                                 "UPDATE T_TDD SET ZYSXDM1 = 'A', ZYSXDM3 = 'C' WHERE KSH = 'K2';"
                                 "UPDATE T_TDD SET TJJLDM = '3' WHERE KSH = 'K3';"));
    open();
    if (t.ks("K2").TjSxDm[1].isEmpty()) { // the grid query may leave the restriction columns out
        t.ks("K2").TjSxDm[1] = QStringLiteral("A");
        t.ks("K2").TjSxDm[3] = QStringLiteral("C");
    }
    // mb is a local template with a condition that K4's score of 590 does not meet. JhTable keeps
    // the pointer to it until the end of the test.
    TZYCSMB mb;
    mb.MBH = QStringLiteral("X");
    mb.XZTJBDS = QStringLiteral("ZYYTJZCJ >= 595");
    t.lists.JhTable[kMajor]->MB = &mb;

    // K2: classes A and C; K3: failed the examination; K4: below the condition.
    list.answers.push_back(std::vector<bool> { false, true, false });
    ASSERT_EQ(
        admin->ChangeZY(items({ "K4", "K3", "K2" }), kMajor, QStringLiteral("  "), QString(), QStringLiteral("leader")),
        AdminResult::Done);
    ASSERT_EQ(list.asked.size(), 1u);
    const ScriptedList::Asked& a = list.asked[0];
    EXPECT_EQ(a.request.Caption, QStringLiteral("受限考生选择"));
    EXPECT_EQ(a.request.ConfirmButton, QStringLiteral("调整所选考生"));
    EXPECT_EQ(a.request.HelpContext, 2200);
    EXPECT_TRUE(a.request.CheckBoxes);
    EXPECT_EQ(a.lines,
        QStringList({ QStringLiteral("K2 考生体检结果与该专业有冲突 (第 A C 项受限)"),
            QStringLiteral("K3 考生体检结果与该专业有冲突 (考生体检不合格)"),
            QStringLiteral("K4 考生的特征与该专业录取要求不符") }));
    // Only the checked K3 was changed, recorded as not meeting the examination.
    EXPECT_EQ(row("K3"), QStringLiteral("1|001|01|  ||1|0"));
    // K3 is placed with TjHg 0 because he failed the examination, while ZyHg stays 1.
    EXPECT_EQ(memory("K3"), QStringLiteral("1|001|01|10"));
    EXPECT_EQ(row("K2"), QStringLiteral("0|001| ?|01|备注|1|1"));
    EXPECT_EQ(row("K4"), QStringLiteral("0|001| ?|01|备注|1|1"));

    // Cancelling the restricted list leaves everything as it was.
    const QString before = snapshot();
    // The answer queue is empty now, so the restricted list is cancelled.
    EXPECT_EQ(admin->ChangeZY(items({ "K4" }), kMajor, QStringLiteral("  "), QString(), QStringLiteral("leader")),
        AdminResult::Cancelled);
    EXPECT_EQ(snapshot(), before);
    // Checked: K4 is pre-admitted with ZYHG 0.
    list.answers.push_back(std::vector<bool> { true });
    EXPECT_EQ(admin->ChangeZY(items({ "K4" }), kMajor, QStringLiteral("  "), QString(), QStringLiteral("leader")),
        AdminResult::Done);
    // K4 is placed anyway, and ZYHG is 0 because he does not meet the template's condition.
    EXPECT_EQ(row("K4"), QStringLiteral("1|001|01|  ||0|1"));
}

TEST(AdminActionsRank, ElectiveSubjectsAndTheExtraComparison)
{
    // The fixture is in rank mode, and both examinees have 500. Only R2 has a GKCJX03 value.
    TrackFixture t(true);
    for (const char* ksh : { "R1", "R2" }) {
        Examinee e;
        e.ksh = QString::fromLatin1(ksh);
        e.xm = e.ksh;
        e.score = 500.0;
        t.add(e);
    }
    t.dm.UnivConn().execScript(QStringLiteral("UPDATE T_TDD SET GKCJX03 = 80 WHERE KSH = 'R2';"));
    ASSERT_TRUE(t.open());
    t.dm.TrackState = 1;
    ASSERT_TRUE(t.lists.RankScores());
    TZYCSMB mb;
    // With the extra comparison on, each examinee placed in item 2 gets ZYYTJZCJ * 2 = 1000, both
    // in memory (FJBJTJ) and in ZYYTFJCJ.
    mb.SetFJBJZT(1);
    mb.FJBJBDS = QStringLiteral("ZYYTJZCJ * 2");
    TJHItem& jh = *t.lists.JhTable[kOtherUnit];
    jh.MB = &mb;
    jh.NotAllowedCourseExpr = QStringLiteral("(GKCJX03 is null)"); // R2 took the excluded subject
    ScriptedList list;
    // No dialogs are set: ChangeZY receives its target directly and prompts only through the list.
    TAdminMainDM admin(t.dm, t.lists, &t.templates);
    admin.setExamineeList(&list);
    list.answers.push_back(std::vector<bool> { true });
    std::vector<TKSItem*> both { &t.ks("R1"), &t.ks("R2") };
    ASSERT_EQ(
        admin.ChangeZY(both, kOtherUnit, QStringLiteral("  "), QString(), QStringLiteral("x")), AdminResult::Done);
    ASSERT_EQ(list.asked.size(), 1u);
    EXPECT_EQ(list.asked[0].lines, QStringList({ QStringLiteral("R2 考生的选测科目不合该专业录取要求") }));
    // Both changed; R2 recorded as not meeting the rules; the extra comparison in memory and rows.
    EXPECT_TRUE(t.ks("R1").ZyHg);
    EXPECT_FALSE(t.ks("R2").ZyHg);
    EXPECT_EQ(t.ks("R1").FJBJTJ, 1000.0);
    // Each entry is KSH, ZYHG and the extra score: R1 is "1" then "1000", and R2 is "0" then
    // "1000".
    EXPECT_EQ(t.dm.UnivConn()
                  .scalar(QStringLiteral("SELECT group_concat(KSH || '=' || ZYHG || cstr(ZYYTFJCJ), ' ') FROM T_TDD"))
                  .toString(),
        QStringLiteral("R1=11000 R2=01000"));
}

TEST_F(AdminActions, ReturnLimitOfTheOffice)
{
    t.add(person("K8", 550, " ?", "0", "3"));
    open();
    // This is set after open(), because open() resets it to 0. K2 came under preference 1 and is
    // held back; K8 came under 3 and may be returned.
    t.dm.LowestReturnPreference = 3;
    // K2 came under preference 1 (limited); K8 under 3 (free).
    list.answers.push_back(std::vector<bool> { false });
    ASSERT_EQ(admin->ChangeZY(
                  items({ "K8", "K2" }), kReturn, QStringLiteral("01"), QStringLiteral("低"), QStringLiteral("leader")),
        AdminResult::Done);
    ASSERT_EQ(list.asked.size(), 1u);
    EXPECT_EQ(list.asked[0].lines, QStringList({ QStringLiteral("K2 招办已经不允许这个志愿的考生退档") }));
    EXPECT_EQ(row("K8"), QStringLiteral("2|001|  |01|低|1|1"));
    EXPECT_EQ(row("K2").left(1), QStringLiteral("0"));
    // Checked: returned anyway.
    list.answers.push_back(std::vector<bool> { true });
    ASSERT_EQ(admin->ChangeZY(items({ "K2" }), kReturn, QStringLiteral("01"), QString(), QStringLiteral("leader")),
        AdminResult::Done);
    EXPECT_EQ(row("K2").left(1), QStringLiteral("2"));
    EXPECT_EQ(memory("K2"), QStringLiteral("2|001|  |11"));
}

// K1 is locked, so every change of K1 and K2 prompts, and with defer the call returns Pending
// without writing. The first answer applies the change to K2 once. A later call of the same answer
// does nothing, even after K2 has been moved again.
TEST_F(AdminActions, AChangeWaitsForTheListAndResumesOnce)
{
    t.dm.UnivConn().execScript(QStringLiteral("UPDATE T_TDD SET SDBZ = '1' WHERE KSH = 'K1';"));
    open();
    list.defer = true;
    const auto change = [&] {
        return admin->ChangeZY(
            items({ "K1", "K2" }), kOtherUnit, QStringLiteral("  "), QString(), QStringLiteral("leader"));
    };
    const QString before = snapshot();

    // Confirmed later: K2 is changed then, once.
    ASSERT_EQ(change(), AdminResult::Pending);
    EXPECT_EQ(snapshot(), before);
    // The callback is copied because every later change() replaces list.pending.
    ExamineeListPrompter::Answer answer = list.pending;
    answer(std::vector<bool> { false });
    EXPECT_EQ(row("K2"), QStringLiteral("1|002|01|  ||1|1"));
    admin->ChangeZY(items({ "K2" }), kUndecided, QStringLiteral("  "), QString(), QStringLiteral("leader"));
    const QString undecided = snapshot();
    answer(std::vector<bool> { false }); // a second answer to the same list does nothing
    EXPECT_EQ(snapshot(), undecided);

    struct Case {
        const char* name;
        std::function<void()> meanwhile;
    };
    // Each case does something while the list is open that makes the pending answer stale: a newer
    // change, a reload of the examinee files, an upload flag, or a lock that clears the list. The
    // late answer must then change nothing.
    const Case cases[] = {
        { "replaced by a newer change", [&] { admin->ChangeLQFS(items({ "K1" }), QStringLiteral("1")); } },
        { "examinee files reloaded",
            [&] {
                admin->CloseTDDAppendix();
                admin->OpenTDDAppendix();
            } },
        { "results being sent", [&] { processFlags().UploadingTrack = true; } },
        { "list emptied by a lock", [&] { admin->LockKSZT(items({ "K3" }), false); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(change(), AdminResult::Pending);
        answer = list.pending;
        c.meanwhile();
        const QString state = snapshot();
        answer(std::vector<bool> { false });
        EXPECT_EQ(snapshot(), state);
        // processFlags() is process-wide, so the upload flag is reset after each case and again at
        // the end; otherwise it would refuse changes in later tests.
        processFlags().UploadingTrack = false;
    }
    processFlags().UploadingTrack = false;
}

// Each case is a track that may not be changed: state 0, state 3, a track that is not editable,
// and an upload in progress. All four writing actions are refused, each posting one message, and
// no dialog is asked. Locking is refused only when uploading or not editable.
TEST_F(AdminActions, TrackThatMayNotChangeRefusesEveryWrite)
{
    open();
    struct Case {
        const char* name;
        int state;
        bool editable;
        bool uploading;
    };
    const Case cases[] = {
        { "not started", 0, true, false },
        { "finished", 3, true, false },
        { "not editable", 1, false, false },
        { "uploading", 2, true, true },
    };
    const QString before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.dm.TrackState = c.state;
        t.dm.TrackEditable = c.editable;
        processFlags().UploadingTrack = c.uploading;
        t.sessionView.messages.clear();
        EXPECT_EQ(admin->ChangeZY(items({ "K2" }), kMajor, QStringLiteral("  "), QString(), QStringLiteral("x")),
            AdminResult::Refused);
        EXPECT_EQ(admin->ChangeLQFS(items({ "K2" }), QStringLiteral("1")), AdminResult::Refused);
        select({ "K2" });
        dialogs.major = kMajor;
        EXPECT_EQ(admin->SelectNewZY(), AdminResult::Refused);
        EXPECT_EQ(admin->ChangeTDYY(), AdminResult::Refused);
        EXPECT_TRUE(dialogs.calls.isEmpty());
        EXPECT_EQ(t.sessionView.messages.size(), 4);
        EXPECT_EQ(snapshot(), before);
        if (c.uploading || !c.editable) {
            EXPECT_EQ(admin->LockKSZT(items({ "K2" }), true), AdminResult::Refused);
        }
    }
    processFlags().UploadingTrack = false;
}

TEST_F(AdminActions, FailedWriteLeavesMemoryAndDatabaseEqual)
{
    open();
    Database& db = t.dm.UnivConn();
    // The trigger aborts K4's update, and K2 and K4 are written together. The module must
    // therefore undo K2's change as well, in memory and in the grid cell, and report the step that
    // failed.
    db.execScript(QStringLiteral("CREATE TRIGGER refuse_k4 BEFORE UPDATE OF LQZY, LQFS, SDBZ ON T_TDD "
                                 "WHEN old.KSH = 'K4' BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
    const QString before = snapshot();
    const QString grid = t.cell("K2", "TDYYDM");
    EXPECT_EQ(admin->ChangeZY(
                  items({ "K2", "K4" }), kReturn, QStringLiteral("01"), QStringLiteral("n"), QStringLiteral("leader")),
        AdminResult::Failed);
    ASSERT_EQ(t.sessionView.messages.size(), 1);
    EXPECT_TRUE(t.sessionView.messages[0].startsWith(QStringLiteral("修改预录专业|修改预录专业第 5 步出错:\r\n")))
        << t.sessionView.messages[0].toStdString();
    EXPECT_TRUE(t.sessionView.messages[0].contains(QStringLiteral("disk full")));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(t.cell("K2", "TDYYDM"), grid);

    const QString lqfs = db.scalar(QStringLiteral("SELECT group_concat(coalesce(LQFS, '-')) FROM T_TDD")).toString();
    EXPECT_EQ(admin->ChangeLQFS(items({ "K2", "K4" }), QStringLiteral("2")), AdminResult::Failed);
    EXPECT_TRUE(t.sessionView.messages.last().startsWith(QStringLiteral("修改录取方式|修改录取方式出错:\r\n")));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT group_concat(coalesce(LQFS, '-')) FROM T_TDD")).toString(), lqfs);

    // A condition the compiler refuses fails at step 2, an extra comparison at step 4.
    TZYCSMB mb;
    mb.XZTJBDS = QStringLiteral("NOSUCHFIELD > 1");
    t.lists.JhTable[kMajor]->MB = &mb;
    EXPECT_EQ(admin->ChangeZY(items({ "K2" }), kMajor, QStringLiteral("  "), QString(), QStringLiteral("x")),
        AdminResult::Failed);
    EXPECT_TRUE(t.sessionView.messages.last().startsWith(QStringLiteral("修改预录专业|修改预录专业第 2 步出错:\r\n")));
    mb.XZTJBDS.clear();
    mb.SetFJBJZT(1);
    mb.FJBJBDS = QStringLiteral("NOSUCHFIELD * 2");
    EXPECT_EQ(admin->ChangeZY(items({ "K2" }), kMajor, QStringLiteral("  "), QString(), QStringLiteral("x")),
        AdminResult::Failed);
    EXPECT_TRUE(t.sessionView.messages.last().startsWith(QStringLiteral("修改预录专业|修改预录专业第 4 步出错:\r\n")));
    t.lists.JhTable[kMajor]->MB = nullptr;
    EXPECT_EQ(snapshot(), before);

    // The lock fails for both, so K2 stays unlocked in memory as well as in the table.
    EXPECT_EQ(admin->LockKSZT(items({ "K2", "K4" }), true), AdminResult::Failed);
    EXPECT_TRUE(
        t.sessionView.messages.last().startsWith(QStringLiteral("锁定/解锁考生状态|锁定/解锁考生状态出错:\r\n")));
    EXPECT_FALSE(t.ks("K2").SdBz);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD WHERE SDBZ = '1'")).toInt(), 0);
}

TEST_F(AdminActions, MethodAndLockWriteTheirColumnOnly)
{
    open();
    Database& db = t.dm.UnivConn();
    // All locks are cleared first so that the method change meets no locked examinee.
    db.execScript(QStringLiteral("UPDATE T_TDD SET SDBZ = '0'"));
    const QString before = row("K2") + row("K3");
    ASSERT_EQ(admin->ChangeLQFS(items({ "K3", "K2" }), QStringLiteral("2")), AdminResult::Done);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT group_concat(KSH || '=' || coalesce(LQFS, '-'), ' ') FROM "
                                       "(SELECT * FROM T_TDD ORDER BY KSH)"))
                  .toString(),
        QStringLiteral("K1=- K2=2 K3=2 K4=-"));
    // The row string has no LQFS column, so it staying the same shows that ChangeLQFS wrote LQFS
    // and nothing else.
    EXPECT_EQ(row("K2") + row("K3"), before);

    ASSERT_EQ(admin->LockKSZT(items({ "K2", "K3" }), true), AdminResult::Done);
    EXPECT_TRUE(t.ks("K2").SdBz && t.ks("K3").SdBz && !t.ks("K1").SdBz);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT group_concat(KSH, ' ') FROM T_TDD WHERE SDBZ = '1'")).toString(),
        QStringLiteral("K2 K3"));
    EXPECT_EQ(list.cleared, 1);
    // Locked examinees are listed by the next method change, and left out on confirmation.
    list.answers.push_back(std::vector<bool> { false });
    ASSERT_EQ(admin->ChangeLQFS(items({ "K3", "K4" }), QStringLiteral("3")), AdminResult::Done);
    EXPECT_EQ(list.asked.at(0).lines, QStringList({ QStringLiteral("K3 考生被锁定，解除锁定方可执行操作") }));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT LQFS FROM T_TDD WHERE KSH = 'K4'")).toString(), QStringLiteral("3"));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT LQFS FROM T_TDD WHERE KSH = 'K3'")).toString(), QStringLiteral("2"));

    ASSERT_EQ(admin->LockKSZT(items({ "K3" }), false), AdminResult::Done);
    EXPECT_FALSE(t.ks("K3").SdBz);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT group_concat(KSH, ' ') FROM T_TDD WHERE SDBZ = '1'")).toString(),
        QStringLiteral("K2"));
}

// Cancelling the major dialog cancels the whole action. Choosing the return entry then opens the
// reason dialog, and cancelling that also stores nothing. ChangeTDYY asks only for the reason.
TEST_F(AdminActions, ActionsAskTheirDialogsAndCancelStoresNothing)
{
    open();
    const QString before = snapshot();
    select({ "K2" });
    // Cancelled major dialog; a return whose reason is cancelled.
    dialogs.major.reset();
    EXPECT_EQ(admin->SelectNewZY(), AdminResult::Cancelled);
    dialogs.major = kReturn;
    dialogs.reason.reset();
    EXPECT_EQ(admin->SelectNewZY(), AdminResult::Cancelled);
    EXPECT_EQ(admin->ChangeTDYY(), AdminResult::Cancelled);
    EXPECT_EQ(admin->ChangeLQFSAction(), AdminResult::Cancelled); // no admission methods: no dialog
    EXPECT_EQ(dialogs.calls,
        QStringList(
            { QStringLiteral("major"), QStringLiteral("major"), QStringLiteral("reason"), QStringLiteral("reason") }));
    EXPECT_EQ(snapshot(), before);

    // A major: the reason is two spaces and no note.
    dialogs.major = kOtherUnit;
    ASSERT_EQ(admin->SelectNewZY(), AdminResult::Done);
    EXPECT_EQ(row("K2"), QStringLiteral("1|002|01|  ||1|1"));
    // "修改退档原因" on the pre-admitted examinee returns him.
    dialogs.reason = ReturnReasonChoice { QStringLiteral("01"), QStringLiteral("分数不够") };
    select({ "K2" });
    ASSERT_EQ(admin->ChangeTDYY(), AdminResult::Done);
    EXPECT_EQ(row("K2"), QStringLiteral("2|001|  |01|分数不够|1|1"));
    // After the return, the grid query's TDYYDM cell for K2 shows the new reason code, looked up
    // by KsId.
    const int field = t.lists.LQGridQuery.fieldIndex(QStringLiteral("TDYYDM"));
    ASSERT_GE(field, 0);
    EXPECT_EQ(t.lists.LQGridQuery.text(field, t.ks("K2").KsId), QStringLiteral("01"));
}

// A drop on the return entry opens the reason dialog, while a drop on a major writes directly. The
// double-click cases show that in state 1 the LQZY field opens the major dialog and in state 2 the
// TDYYDM field, in any letter case, opens the reason dialog. Every other field or state runs the
// detail callback.
TEST_F(AdminActions, DropsAndDoubleClicksReachTheRightChange)
{
    open();
    // A drop on the return entry asks the reason; cancelled, nothing happens.
    select({ "K2" });
    EXPECT_EQ(admin->DropOnMajor(kReturn), AdminResult::Cancelled);
    EXPECT_EQ(dialogs.calls, QStringList({ QStringLiteral("reason") }));
    EXPECT_EQ(row("K2").left(1), QStringLiteral("0"));
    ASSERT_EQ(admin->DropOnMajor(kOtherUnit), AdminResult::Done);
    EXPECT_EQ(row("K2"), QStringLiteral("1|002|01|  ||1|1"));

    struct Case {
        int state;
        const char* field;
        const char* called; // the dialog asked, or "detail"
    };
    const Case cases[] = {
        { 1, "LQZY", "major" },
        { 2, "tdyydm", "reason" },
        { 1, "XM", "detail" },
        { 0, "LQZY", "detail" },
        { 3, "TDYYDM", "detail" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        t.dm.TrackState = c.state;
        dialogs.calls.clear();
        select({ "K2" });
        admin->GridDblClick(QString::fromLatin1(c.field), [&] { dialogs.calls << QStringLiteral("detail"); });
        EXPECT_EQ(dialogs.calls, QStringList({ QString::fromLatin1(c.called) }));
    }
}

TEST_F(AdminActions, HooksAndActionsReachTheModule)
{
    open();
    // Once the hooks are installed, the data module's hooks reach the module. Each close or open
    // of the appendix increases TrackGeneration by one, which is what makes a pending list answer
    // stale.
    admin->InstallHooks();
    const int generation = admin->TrackGeneration;
    t.dm.Hooks.CloseTDDAppendix();
    t.dm.Hooks.OpenTDDAppendix();
    EXPECT_EQ(admin->TrackGeneration, generation + 2);
    select({ "K2" });
    t.dm.Hooks.SelectNewZY();
    t.dm.Hooks.ChangeTDYY();
    EXPECT_EQ(dialogs.calls, QStringList({ QStringLiteral("major"), QStringLiteral("reason") }));

    TAdminActionForm form;
    form.Connect(*admin);
    // F, G and track state 1 enable the actions. Execute returns true when the action has a
    // handler here, even when its dialog is then cancelled.
    AdminConditions c;
    c.F = c.G = true;
    c.TrackState = 1;
    form.Update(c);
    dialogs.calls.clear();
    EXPECT_TRUE(form.Execute(AdminAction::ModifyLQZY));
    EXPECT_TRUE(form.Execute(AdminAction::LockKSZT));
    EXPECT_TRUE(t.ks("K2").SdBz);
    EXPECT_TRUE(form.Execute(AdminAction::UnlockKSZT));
    EXPECT_FALSE(t.ks("K2").SdBz);
    EXPECT_FALSE(form.Execute(AdminAction::DoZYYT)); // belongs to another module: no handler here
    // With G cleared, ModifyTDYY is disabled, so Execute returns false and the reason dialog is
    // never asked.
    c.G = false;
    form.Update(c);
    EXPECT_FALSE(form.Execute(AdminAction::ModifyTDYY));
    EXPECT_EQ(dialogs.calls, QStringList({ QStringLiteral("major") }));
}

TEST_F(AdminActions, ExitAndTemplateNameChecks)
{
    open();
    // The second flag stands for other windows still open: closing is then refused with a message.
    EXPECT_TRUE(admin->MainFormCloseQuery({ false, false }));
    EXPECT_TRUE(t.sessionView.messages.isEmpty());
    EXPECT_FALSE(admin->MainFormCloseQuery({ false, true }));
    EXPECT_EQ(t.sessionView.messages.last(), QStringLiteral("退出|除主窗口外还有其他窗口尚未关闭，请先将其关闭。"));

    // A blank name, a name differing only in case and a name of 17 characters are refused, while
    // "Lit2" is accepted.
    const QStringList existing { QStringLiteral("00000"), QStringLiteral("Lit") };
    EXPECT_EQ(NewMBNameError(QStringLiteral(" "), existing), QStringLiteral("模板号不能为空。"));
    // Case differences name the same template: the editors delete by code ignoring case.
    EXPECT_EQ(NewMBNameError(QStringLiteral("LIT"), existing), QStringLiteral("模板号不能与已有模板重复。"));
    EXPECT_FALSE(NewMBNameError(QString(17, QLatin1Char('a')), existing).isEmpty());
    EXPECT_EQ(NewMBNameError(QStringLiteral("Lit2"), existing), QString());

    QString p, k, j, u;
    // The key splits into one character each for the first three parts and the rest for the unit:
    // "15100A" gives 1, 5, 1 and 00A. A key of three characters is refused.
    ASSERT_TRUE(SplitTDDWKey(QStringLiteral("15100A"), p, k, j, u));
    EXPECT_EQ(p + QLatin1Char('/') + k + QLatin1Char('/') + j + QLatin1Char('/') + u, QStringLiteral("1/5/1/00A"));
    EXPECT_FALSE(SplitTDDWKey(QStringLiteral("151"), p, k, j, u));
}

TEST_F(AdminActions, ReadDMKAppendixReadsOptionsBatchesAndUnits)
{
    // The options row is written to the shared database before open(), and ReadDMKAppendix reads
    // it back into Options.
    t.dm.WithUnivShare([](Database& share) {
        share.execScript(QStringLiteral("DELETE FROM T_YXZT; INSERT INTO T_YXZT (YXDM, cjtdyy, zytjtdyy, tjjltdyy, "
                                        "qttdyy, TXTDYYBZ, ZDHTXZ, HTXZTXLX) VALUES "
                                        "('1001', '01', '02', '03', '04', '1', '0', 'AB');"));
    });
    open();
    admin->ReadDMKAppendix();
    EXPECT_EQ(admin->Options.CJTDYY, QStringLiteral("01"));
    EXPECT_EQ(admin->Options.QTTDYY, QStringLiteral("04"));
    EXPECT_TRUE(admin->Options.TXTDYYBZ);
    EXPECT_FALSE(admin->Options.ZDHTXZ);
    // PCTable starts with an empty entry. The menu lists all batches, then a separator, then one
    // entry per batch.
    EXPECT_EQ(admin->PCTable, QStringList({ QString(), QStringLiteral("1") }));
    EXPECT_EQ(admin->TDDWDMList, QStringList({ QStringLiteral("151001"), QStringLiteral("151002") }));
    EXPECT_EQ(admin->TDDWMCList, QStringList({ QStringLiteral("本部"), QStringLiteral("分校") }));
    EXPECT_EQ(admin->DownloadMenuCaptions(),
        QStringList({ QStringLiteral("所有批次"), QStringLiteral("-"), QStringLiteral("1 本科一批") }));
    EXPECT_EQ(admin->TDDWKeyTexts(QStringLiteral("151002")),
        QStringList({ QStringLiteral("本科一批"), QStringLiteral("理工"), QStringLiteral("非定向"),
            QStringLiteral("002 分校") }));
    // A key with no unit in the unit lists gives no texts.
    EXPECT_TRUE(admin->TDDWKeyTexts(QStringLiteral("151009")).isEmpty());

    // A failing step is named; what was read before stays.
    t.dm.UnivConn().execScript(QStringLiteral("ALTER TABLE T_TDDW RENAME TO T_TDDW_OLD;"));
    try {
        admin->ReadDMKAppendix();
        ADD_FAILURE() << "no error";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("(ReadDMKAppendix.2) "))) << e.what();
    }
    EXPECT_EQ(admin->TDDWDMList.size(), 2);
}

// Starting from F, G and state 1, where every listed action is enabled, each case changes one
// condition. Clearing U keeps only locking. State 2 still allows modifying but not clearing.
// States 0 and 3 allow only locking. Without G, only ClearZY remains, and without F nothing does.
TEST(AdminActionForm, EnablingFollowsTheConditions)
{
    TAdminActionForm form;
    AdminConditions c;
    c.F = true;
    c.TrackState = 1;
    c.G = true;
    form.Update(c);
    for (AdminAction a : { AdminAction::ModifyLQZY, AdminAction::ModifyTDYY, AdminAction::ChangeLQFS,
             AdminAction::LockKSZT, AdminAction::UnlockKSZT, AdminAction::DoZYYT, AdminAction::ClearZY })
        EXPECT_TRUE(form.State(a).Enabled) << int(a);
    struct Case {
        const char* name;
        void (*change)(AdminConditions&);
        bool modify, lock, clear;
    };
    const Case cases[] = {
        { "uploading", [](AdminConditions& x) { x.U = false; }, false, true, false },
        { "state 2", [](AdminConditions& x) { x.TrackState = 2; }, true, true, false },
        { "state 0", [](AdminConditions& x) { x.TrackState = 0; }, false, true, false },
        { "state 3", [](AdminConditions& x) { x.TrackState = 3; }, false, true, false },
        { "no selection", [](AdminConditions& x) { x.G = false; }, false, false, true },
        { "no files", [](AdminConditions& x) { x.F = false; }, false, false, false },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AdminConditions x = c;
        k.change(x);
        form.Update(x);
        EXPECT_EQ(form.State(AdminAction::ModifyLQZY).Enabled, k.modify);
        EXPECT_EQ(form.State(AdminAction::ChangeLQFS).Enabled, k.modify);
        EXPECT_EQ(form.State(AdminAction::LockKSZT).Enabled, k.lock);
        EXPECT_EQ(form.State(AdminAction::ClearZY).Enabled, k.clear);
        // Execute never runs an action that is disabled.
        EXPECT_FALSE(form.Execute(AdminAction::ModifyLQZY) && !k.modify);
    }
    // UserMan is visible only once both L and D are set.
    EXPECT_FALSE(form.State(AdminAction::UserMan).Visible);
    c.L = c.D = true;
    form.Update(c);
    EXPECT_TRUE(form.State(AdminAction::UserMan).Visible);
    // A hint holds a short title and a longer text, separated by "|".
    EXPECT_EQ(form.State(AdminAction::ModifyLQZY).Hint, QStringLiteral("调整预录专业|调整所选择考生的预录专业。"));
    EXPECT_EQ(form.State(AdminAction::ModifyLQZY).Shortcut, QStringLiteral("Ctrl+H"));
}

TEST(AdminActionsPerformance, ManualMajorChangeOf5000Examinees)
{
    TrackFixture t;
    Database& db = t.dm.UnivConn();
    {
        // Inserting all 6000 examinees in one transaction keeps the set-up fast.
        Transaction tr(db);
        for (int i = 0; i < 6000; ++i) {
            Examinee e;
            e.ksh = QStringLiteral("P%1").arg(i, 6, 10, QLatin1Char('0'));
            e.xm = e.ksh;
            e.score = 400.0 + (i % 300);
            t.add(e);
        }
        tr.commit();
    }
    ASSERT_TRUE(t.open());
    t.dm.TrackState = 1;
    TAdminMainDM admin(t.dm, t.lists, &t.templates);
    std::vector<TKSItem*> chosen;
    // The first 5000 examinees of the track are moved to item 1 (001/02) in a single call. The
    // time is only printed, and the test checks the list size and the stored rows.
    for (int i = 0; i < 5000; ++i)
        chosen.push_back(&t.lists.KsTable[size_t(i)]);
    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(admin.ChangeZY(chosen, 1, QStringLiteral("  "), QString(), QStringLiteral("x")), AdminResult::Done);
    const qint64 ms = timer.elapsed();
    std::printf("[ perf ] manual major change of 5000 examinees in a track of 6000: %lld ms\n", (long long)ms);
    EXPECT_EQ(t.lists.JhTable[1]->KsList.size(), 5000u);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM T_TDD WHERE LQZY = '02' AND KSZT = '1'")).toInt(), 5000);
}
