// Properties of the assignment over generated tracks: whatever the rules, scores, ties and
// states, no major takes more than its pre-delivery count, locked and finished examinees stay as
// they were, memory and database agree, and the result depends neither on the order of the
// examinee rows nor on anything but the input.

#include "assign_fixture.h"

#include <algorithm>
#include <random>

using namespace zelmar;
using namespace zelmar::testing;

namespace {

// Answers the manual actions' questions with yes.
struct YesListForProperties : ExamineeListPrompter {
    // Checks every entry the list shows, so each manual action goes ahead for all the examinees it
    // asks about.
    void Show(const ExamineeListRequest& r, Answer answer) override
    {
        answer(std::vector<bool>(r.Entries.size(), true));
    }
    void Clear() override { }
};

// Everything needed to build one random track; GeneratedRun holds it by reference, so a track must
// outlive every run built from it.
struct GeneratedTrack {
    std::vector<AssignMajor> majors;
    std::vector<std::pair<QString, int>> offsets; // "UNIT/CODE" -> YTCES
    std::vector<AssignPerson> people;
    struct UnitRules {
        // These defaults are overwritten for each unit by generate().
        int zhiYuan = 2, zy = 2, zyJc = 0;
        bool autoAdjust = true, lowPrio = false;
    };
    std::vector<UnitRules> rules;
    std::vector<std::pair<QString, int>> majorRules; // "UNIT/CODE" -> 0 none, 1 condition, 2 comparison, 3 both
};

GeneratedTrack generate(unsigned seed)
{
    // The same seed always gives the same track, which the repeat run in the test relies on.
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    GeneratedTrack g;
    const QStringList units { QStringLiteral("001"), QStringLiteral("002") };
    std::map<QString, QStringList> codes;
    for (const QString& u : units) {
        // Each unit gets three to five majors numbered from "01", so every unit has a major "01".
        const int n = pick(3, 5);
        for (int m = 1; m <= n; ++m) {
            AssignMajor major;
            major.unit = u;
            major.code = QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'));
            // Plan counts run from 0 to 6, so some majors start with no place at all.
            major.jhs = pick(0, 6);
            major.zylb = pick(0, 5) == 0 ? QStringLiteral("x") : QString::number(pick(1, 5));
            g.majors.push_back(major);
            codes[u] << major.code;
            // About one major in four gets a YTCES offset between -2 and 3, which GeneratedRun
            // writes to T_JHK.
            if (pick(0, 3) == 0)
                g.offsets.emplace_back(u + QLatin1Char('/') + major.code, pick(-2, 3));
            // Every major gets an entry here, kind 0 included; GeneratedRun::open skips the zeros.
            g.majorRules.emplace_back(u + QLatin1Char('/') + major.code, pick(0, 3));
        }
        GeneratedTrack::UnitRules r;
        r.zhiYuan = pick(1, 2);
        r.zy = pick(1, 3);
        // zyJc only takes effect when zy is 3.
        r.zyJc = pick(0, 6);
        r.autoAdjust = pick(0, 2) != 0;
        r.lowPrio = pick(0, 1) == 1;
        g.rules.push_back(r);
    }
    const int people = pick(40, 90);
    for (int i = 0; i < people; ++i) {
        AssignPerson p;
        // The numbers stay distinct through 1000 + i, but the prefix case varies, so only a
        // case-insensitive comparison orders them by number alone.
        p.ksh = QStringLiteral("%1%2").arg(pick(0, 1) ? QStringLiteral("k") : QStringLiteral("K")).arg(1000 + i);
        p.unit = units[pick(0, 1)];
        // Few distinct scores: many ties.
        p.score = pick(0, 19) == 0 ? NAN : 585 + pick(0, 5);
        // Up to six preference slots, possibly none.
        const int slotCount = pick(0, 6);
        for (int s = 0; s < slotCount; ++s) {
            const int kind = pick(0, 9);
            // Kind 0 (one in ten) leaves a slot blank, kind 1 names major "01" of a randomly drawn
            // unit in "UNIT/CODE" form (possibly the examinee's own), the rest pick one of his own
            // unit's codes.
            if (kind == 0)
                p.majors << QString();
            else if (kind == 1)
                p.majors << units[pick(0, 1)] + QLatin1Char('/') + codes[units[pick(0, 1)]].value(0);
            else
                p.majors << codes[p.unit][pick(0, int(codes[p.unit].size()) - 1)];
        }
        p.tdzy = QString::number(pick(0, 3));
        p.adjust = pick(0, 4) != 0;
        // One examinee in ten is locked and one in twenty failed the exam.
        p.locked = pick(0, 9) == 0;
        p.examFailed = pick(0, 19) == 0;
        p.xbdm = QString::number(pick(1, 2));
        p.extra = pick(0, 1);
        p.zytjfc.clear();
        // Four flags, each '1' with odds of two in three.
        for (int c = 0; c < 4; ++c)
            p.zytjfc += QLatin1Char(pick(0, 2) ? '1' : '0');
        const int state = pick(0, 9);
        // Half the examinees start with a state from 1 to 5; the other half keep whatever state
        // AssignPerson gives by default.
        if (state >= 5 && state <= 9) {
            p.kszt = QString::number(state - 4); // 1..5
            // States 2 and 3 get a blank major of two spaces, states 1, 4 and 5 one of their own
            // unit's majors.
            if (p.kszt == QLatin1String("2") || p.kszt == QLatin1String("3"))
                p.lqzy = QStringLiteral("  ");
            else
                p.lqzy = codes[p.unit][pick(0, int(codes[p.unit].size()) - 1)];
        }
        g.people.push_back(p);
    }
    return g;
}

// One generated track in its own database, its examinee rows in the order given.
class GeneratedRun {
public:
    // Majors are inserted before the offsets, since the UPDATE only matches existing T_JHK rows by
    // "TDDW/ZYDH"; rowOrder only decides the insertion order of the same examinees.
    GeneratedRun(const GeneratedTrack& g, const std::vector<size_t>& rowOrder)
        : m_g(g)
    {
        for (const AssignMajor& m : g.majors)
            t.major(m);
        for (const auto& [key, offset] : g.offsets)
            t.dm.UnivConn().exec(
                QStringLiteral("UPDATE T_JHK SET YTCES = ?1 WHERE TDDW || '/' || ZYDH = ?2"), { offset, key });
        for (size_t i : rowOrder)
            t.add(g.people[i]);
    }

    void open()
    {
        ASSERT_TRUE(t.open());
        // Unit rules are set after the track opens; index u follows the order in which generate()
        // built the rules.
        for (size_t u = 0; u < m_g.rules.size(); ++u) {
            TTDDWCSMB& mb = t.unitTemplate(int(u));
            const auto& r = m_g.rules[u];
            mb.SetZhiYuanJbZt(r.zhiYuan);
            mb.SetZyJbZt(r.zy);
            if (r.zy == 3) {
                for (int s = 1; s <= 6; ++s)
                    mb.SetZyJc(s, r.zyJc);
            }
            mb.AutoZyTj = r.autoAdjust;
            mb.ZyTjLowPrio = r.lowPrio;
        }
        for (const auto& [key, kind] : m_g.majorRules) {
            if (kind == 0)
                continue;
            // The key splits as three characters of unit, a slash, then the code, which holds for
            // the "001"/"002" keys generate() builds.
            const QByteArray unit = key.left(3).toLatin1(), code = key.mid(4).toLatin1();
            TZYCSMB& m = t.majorTemplate(unit.constData(), code.constData());
            // Bit 1 adds a condition expression, bit 2 turns on the extra comparison on GKCJX02;
            // kind 3 sets both.
            if (kind & 1)
                m.XZTJBDS = QStringLiteral("XBDM = \"1\" OR GKCJX02 > 1");
            if (kind & 2) {
                m.SetFJBJZT(1);
                m.FJBJBDS = QStringLiteral("GKCJX02");
            }
        }
        // The admin object gets the yes prompter and the assignment's options and is then handed
        // to the assignment, so open() must come before run().
        admin = std::make_unique<TAdminMainDM>(t.dm, t.lists, &t.templates);
        admin->setExamineeList(&yes);
        admin->Options = t.zyyt.Options;
        t.zyyt.setAdmin(admin.get());
    }

    // Runs over both units; ties go to the smallest examinee numbers, examinees to adjust by hand
    // are returned.
    void run()
    {
        // The counts the run starts with, per plan item.
        for (size_t u = 0; u < t.lists.CurrentTDDWTable.size(); ++u) {
            // Each plan row's Yts, keyed by ZyId, is the bound the test checks new admissions
            // against.
            TYTZYListModel model(t.lists, int(u));
            for (const auto& r : model.Rows())
                startYts[r.ZyId] = r.Yts;
        }
        // Taken before Execute, so the test can tell which rows the run changed.
        before = t.allRows();
        ZyytRunResult r = t.zyyt.Execute(t.allUnits());
        // The guard caps the pauses at 1000, so an assignment that keeps pausing fails the status
        // check instead of looping forever.
        for (int guard = 0; r.Status == ZyytStatus::NeedsDecision && guard < 1000; ++guard) {
            const ZyytPause& p = t.zyyt.Pause();
            ASSERT_FALSE(p.Entries.empty());
            QStringList all;
            for (const auto& e : p.Entries)
                all << e.Ksh;
            ZyytDecision d;
            if (p.Kind == ZyytPauseKind::SelectKs) {
                // Sorting case-insensitively and checking the first CheckCount makes the choice
                // depend only on examinee numbers; with "k1003", "K1001", "K1002" and CheckCount
                // 2, K1001 and K1002 are checked whatever order the rows came in.
                std::sort(all.begin(), all.end(),
                    [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
                d.Checked = p.CheckedFromKsh(all.mid(0, p.CheckCount));
                ++selects;
            } else {
                d.Checked = p.CheckedFromKsh(all);
                // JhRecCount is one past the last JhTable index; the reason code "04" goes with
                // it.
                d.TargetZyId = t.lists.JhRecCount;
                d.TDYYDM = QStringLiteral("04");
                ++adjusts;
            }
            // A failed check here ends run() before Resume is called.
            ASSERT_TRUE(p.CanConfirm(d.Checked));
            r = t.zyyt.Resume(d);
        }
        ASSERT_EQ(r.Status, ZyytStatus::Done) << r.Messages.join('\n').toStdString();
    }

    AssignTrack t { { QStringLiteral("001"), QStringLiteral("002") } };
    YesListForProperties yes;
    std::unique_ptr<TAdminMainDM> admin;
    // Yts per ZyId as read just before Execute.
    std::map<int, int> startYts;
    // Rows per examinee number as allRows() gave them before the run.
    std::map<QString, QString> before;
    // Pauses answered of each kind, compared between the first and the shuffled run.
    int selects = 0, adjusts = 0;

private:
    const GeneratedTrack& m_g;
};

// Returns 0 to n-1, the order generate() produced; identity(3) is {0, 1, 2}.
std::vector<size_t> identity(size_t n)
{
    std::vector<size_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

class AssignProperties : public ::testing::TestWithParam<unsigned> { };

TEST_P(AssignProperties, CountsStatesMemoryAndOrderHold)
{
    const GeneratedTrack g = generate(GetParam());
    GeneratedRun a(g, identity(g.people.size()));
    ASSERT_NO_FATAL_FAILURE(a.open());
    ASSERT_NO_FATAL_FAILURE(a.run());
    const std::map<QString, QString> after = a.t.allRows();

    // No major takes more than its pre-delivery count.
    std::map<int, int> newly;
    for (const auto& [ksh, row] : after) {
        // Each row is split on '|': field 0 is the state, fields 1 and 2 the unit and major code
        // that locate the plan item.
        const QStringList now = row.split(QLatin1Char('|')), was = a.before.at(ksh).split(QLatin1Char('|'));
        // Only examinees that went from state 0 to state 1 in this run are counted against the
        // start count.
        if (was[0] == QLatin1String("0") && now[0] == QLatin1String("1"))
            ++newly[a.t.lists.GetZyId(a.t.lists.GetCurrentTDDWId(now[1]), now[2])];
    }
    for (const auto& [zy, n] : newly) {
        // Each newly admitted row's unit and code must give a non-negative plan-item id before it
        // is used to look up startYts.
        ASSERT_GE(zy, 0);
        EXPECT_LE(n, a.startYts[zy]) << "seed " << GetParam() << " major " << zy;
    }
    // Locked and finished examinees are untouched; memory agrees with the database.
    for (const TKSItem& ks : a.t.lists.KsTable) {
        const QString& row = after.at(ks.Ksh);
        // Locked examinees and those in state 3 or above must come out with identical rows.
        if (ks.SdBz || ks.KsZt >= 3) {
            EXPECT_EQ(row, a.before.at(ks.Ksh)) << ks.Ksh.toStdString();
        }
        EXPECT_EQ(row.section('|', 0, 0), QString::number(ks.KsZt)) << ks.Ksh.toStdString();
        // LqZyId indexes JhTable, and the examinee must appear by address in that item's KsList,
        // so the in-memory links agree with his stored state.
        const TJHItem& jh = *a.t.lists.JhTable.at(size_t(ks.LqZyId));
        EXPECT_NE(std::find(jh.KsList.begin(), jh.KsList.end(), &ks), jh.KsList.end()) << ks.Ksh.toStdString();
        if (ks.KsZt == 1) {
            EXPECT_EQ(row.section('|', 2, 2), jh.ZYDH) << ks.Ksh.toStdString();
        }
    }
    // Nobody undetermined is left in a unit that ran (every pause was answered).
    for (const TKSItem& ks : a.t.lists.KsTable)
        EXPECT_TRUE(ks.KsZt != 0 || ks.SdBz) << ks.Ksh.toStdString();

    // The same input again, and the rows in another order: the same result.
    GeneratedRun same(g, identity(g.people.size()));
    ASSERT_NO_FATAL_FAILURE(same.open());
    ASSERT_NO_FATAL_FAILURE(same.run());
    EXPECT_EQ(same.t.allRows(), after);
    std::vector<size_t> shuffled = identity(g.people.size());
    // Seeded from the parameter, so each seed's shuffle is reproducible.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(GetParam() + 7));
    GeneratedRun other(g, shuffled);
    ASSERT_NO_FATAL_FAILURE(other.open());
    ASSERT_NO_FATAL_FAILURE(other.run());
    EXPECT_EQ(other.t.allRows(), after) << "seed " << GetParam();
    // The pause counts must match as well, so the shuffle changes neither the result nor the
    // questions asked.
    EXPECT_EQ(other.selects, a.selects);
    EXPECT_EQ(other.adjusts, a.adjusts);
}

// Seeds 1 through 24; the end of Range is exclusive.
INSTANTIATE_TEST_SUITE_P(Seeds, AssignProperties, ::testing::Range(1u, 25u));

} // namespace
