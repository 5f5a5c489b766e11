#pragma once

// Shared by the files of the automatic major assignment (the state machine, the queue, the
// condition tables, the write-back and the pre-delivery list) and by nothing else: the run's
// private state TZYYTDM::Impl, the record a pass writes back, and the small helpers they share.
// Callers use rules/major_assignment.h only.

#include "common/database.h"
#include "common/expression_compiler.h"
#include "common/states.h"
#include "rules/major_assignment.h"
#include "rules/score_evaluation.h"
#include "session/parameter_templates.h"
#include "session/process_flags.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>

namespace zelmar {

namespace assignment_internal {

inline const QString kUnitCaption = QStringLiteral("专业投档");
inline const QString kBaselineUndefined
    = QStringLiteral("投档单位模板中部分等级所对应的权重/分值还未定义，\r\n请定义完毕后再进行专业投档");
inline const QString kComparisonUndefined
    = QStringLiteral("专业模板中部分等级所对应的权重/分值还未定义，\r\n请定义完毕后再进行专业投档");
inline const QString kTwoBlanks = QStringLiteral("  ");

constexpr int kUndetermined = stateNumber(ExamineeState::Undetermined);
constexpr int kPreAdmitted = stateNumber(ExamineeState::PreAdmitted);
constexpr int kReturnUnsent = stateNumber(ExamineeState::ReturnUnsent);

// A score as the docked list shows it: empty when missing, else at most two decimals.
inline QString scoreText(double v)
{
    if (v <= kMissingScore)
        return QString();
    return QLocale::c().toString(v, 'f', 2).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

inline qint64 threadCpuNs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// No restriction code: empty or blanks only.
inline bool isBlank(const QString& code)
{
    return std::all_of(code.cbegin(), code.cend(), [](QChar c) { return c == QLatin1Char(' '); });
}

inline int sign(double d)
{
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

inline bool trackChangeable(TMainDM& main, const TrackLists& lists)
{
    return lists.IsOpen() && !processFlags().UploadingTrack && main.TrackEditable
        && main.TrackState != stateNumber(TrackState::NotStarted)
        && main.TrackState != stateNumber(TrackState::Finished);
}

} // namespace assignment_internal

// What AssignKs decided for an entry; written by the pass's write-back, then copied into memory.
struct ZyytResultRec {
    int Q = -1; // queue index
    int ZyId = -1;
    int KsZt = 0;
    int ZyXh = 0;
    double DxCj = kMissingScore;
    double FJBJTJ = 0;
    QString TDYYDM, BZ;
    QString FjCode, FjRank; // rank mode: what the extra comparison stores
};

// Why the run passed an examinee over at one try (rules/assignment_reasons.h).
struct ZyytPassedOver {
    int Position = 0; // 1..6 a preference slot, 7 adjustment, 0 before any
    int ZyId = -1; // the major refused, -1 none
    int Reason = 0; // ZyRefusal, or a WhyNotReason of the run itself
};

// The tries that passed the unit's queued examinees over: one log for the unit with a chain per
// examinee in the order of his tries, so that noting a try never allocates for one examinee and
// the log's room is kept from unit to unit.
class PassedOverLog {
public:
    // Empty, for `examinees` queue indexes.
    void reset(size_t examinees)
    {
        m_tries.clear();
        m_tries.reserve(examinees * 2);
        m_first.assign(examinees, -1);
        m_last.assign(examinees, -1);
    }
    void add(int queueIndex, const ZyytPassedOver& why)
    {
        if (queueIndex < 0 || size_t(queueIndex) >= m_first.size())
            return;
        const int at = int(m_tries.size());
        m_tries.push_back({ why, -1 });
        int& last = m_last[size_t(queueIndex)];
        (last < 0 ? m_first[size_t(queueIndex)] : m_tries[size_t(last)].next) = at;
        last = at;
    }
    // Calls `f` with each try of the examinee, in order.
    template<typename F> void forEach(int queueIndex, F&& f) const
    {
        if (queueIndex < 0 || size_t(queueIndex) >= m_first.size())
            return;
        for (int at = m_first[size_t(queueIndex)]; at >= 0; at = m_tries[size_t(at)].next)
            f(m_tries[size_t(at)].why);
    }

private:
    struct Try {
        ZyytPassedOver why;
        int next; // the examinee's next try, -1 none
    };
    std::vector<Try> m_tries;
    std::vector<int> m_first, m_last; // per queue index, -1 none
};

struct TZYYTDM::Impl {
    TZYYTDM& q;
    explicit Impl(TZYYTDM& owner)
        : q(owner)
        , order(Cmp { &owner })
    {
    }

    struct Cmp {
        const TZYYTDM* dm;
        bool operator()(int a, int b) const
        {
            return dm->CompareYtKs(dm->KsQueue[size_t(a)], dm->KsQueue[size_t(b)], nullptr) < 0;
        }
    };
    using Order = std::set<int, Cmp>;
    using It = Order::iterator;

    Order order;
    bool prepared = false;
    bool notes = false;
    bool rankMode = false;
    std::vector<qint64> yts; // working pre-delivery counts per plan item
    // Condition tables: [condition][queue index].
    std::vector<std::vector<char>> zyhg, course;
    std::vector<TFJTJBDSRec> fjRecs;
    std::vector<std::vector<TZyytFjBjTjRec>> fjTable;
    std::vector<int> xztjIndex, fjIndex, courseIndex; // per plan item
    std::vector<qint64> rowids; // per queue index: the examinee's row of T_TDD
    // Per queue index: he has a physical-exam restriction code (most have none, and then the
    // majors' refused codes need not be searched).
    std::vector<char> restricted;
    // Per queue index: the examinee's ranking keys, copied when the unit is prepared, so that
    // the queue's comparisons read two small arrays instead of the track's examinee table.
    struct RankKeys {
        int ZhiYuanXh = 0; // TKSItem::ZhiYuanXh
        int RankPermScore = -1; // TKSItem::ZyytRankPermScore
        uint32_t KshOrder = 0; // TKSItem::KshOrder
    };
    std::vector<RankKeys> rankKeys;
    RankKeys keysOf(const TYtKsInfo& e) const
    {
        if (size_t(e.YTKSIndex) < rankKeys.size())
            return rankKeys[size_t(e.YTKSIndex)];
        return { e.KsItem->ZhiYuanXh, e.KsItem->ZyytRankPermScore, e.KsItem->KshOrder };
    }
    // Read once per run: per examinee of the track (KsId) his row; per unit its examinees by
    // number (KsIds).
    std::vector<qint64> trackRows;
    std::vector<std::vector<int>> unitExaminees;
    int trackRowsGeneration = -1;
    // The columns T_TDD's expressions may name, read once per run.
    std::optional<ExpressionColumns> tddColumns;
    std::vector<int> pauseQ; // queue indexes of the pause's entries
    std::vector<ZyytResultRec> pass; // committed since the last write-back
    PassedOverLog passedOver;
    void passOver(const TYtKsInfo& e, int position, int zyId, int reason)
    {
        passedOver.add(e.YTKSIndex, { position, zyId, reason });
    }
    QStringList messages;
    int assigned = 0;
    ZyytTimings timings;
    // What the run was started on: a reload makes it void.
    const TKSItem* ksData = nullptr;
    size_t ksSize = 0;
    int generation = 0;
    QString track;

    int levelAt(It a, It b) const
    {
        if (a == order.end() || b == order.end())
            return 4;
        int level = 0;
        q.CompareYtKs(q.KsQueue[size_t(*a)], q.KsQueue[size_t(*b)], &level);
        return level;
    }
    int currentGeneration() const
    {
        return q.m_lists.Generation * 65536 + (q.m_admin ? q.m_admin->TrackGeneration : 0);
    }
    QString trackKey() const
    {
        TMainDM& m = q.m_main;
        return m.CurrentPCDM + QLatin1Char('/') + m.CurrentKLDM + QLatin1Char('/') + m.CurrentJHXZ;
    }
    void remember()
    {
        ksData = q.m_lists.KsTable.data();
        ksSize = q.m_lists.KsTable.size();
        generation = currentGeneration();
        track = trackKey();
    }
    bool sameTrack() const
    {
        return q.m_lists.IsOpen() && ksData == q.m_lists.KsTable.data() && ksSize == q.m_lists.KsTable.size()
            && generation == currentGeneration() && track == trackKey();
    }

    void clear()
    {
        order.clear();
        q.KsQueue.clear();
        zyhg.clear();
        restricted.clear();
        rankKeys.clear();
        course.clear();
        fjRecs.clear();
        fjTable.clear();
        pauseQ.clear();
        pass.clear();
        passedOver.reset(0);
        prepared = false;
    }

    It PushDown(int count, It pos, bool& moved);
    void AssignKs(int qi);
    void AllocateZy();
    bool SaveZyytResult();
    // Why the examinees of the pass were passed over (inside the write-back's transaction).
    void writePassedOver(Database& db);
    void applyResults(const std::vector<ZyytResultRec>& recs);
    void dropStale();
    void showPause(ZyytPauseKind kind, const QString& message, int checkCount);
    ZyytRunResult ContinueZyyt();
    bool PrepareTddw(int tddw);
    bool BuildKsQueue(QString* error);
    void readTrackRows(Database& db);
    bool BuildTables(QString* error);
    void refreshViews();
};

} // namespace zelmar
