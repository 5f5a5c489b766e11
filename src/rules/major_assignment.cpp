#include "rules/major_assignment.h"

#include "common/database.h"
#include "common/expression_compiler.h"
#include "common/states.h"
#include "common/write_crash_points.h"
#include "rules/row_selector.h"
#include "rules/score_evaluation.h"
#include "session/parameter_templates.h"
#include "session/process_flags.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <set>
#include <unordered_map>

namespace zelmar {

namespace {

const QString kUnitCaption = QStringLiteral("专业投档");
const QString kBaselineUndefined
    = QStringLiteral("投档单位模板中部分等级所对应的权重/分值还未定义，\r\n请定义完毕后再进行专业投档");
const QString kComparisonUndefined
    = QStringLiteral("专业模板中部分等级所对应的权重/分值还未定义，\r\n请定义完毕后再进行专业投档");
const QString kTwoBlanks = QStringLiteral("  ");

// The examinee states as TKSItem::KsZt holds them: the state's digit as a number.
constexpr int stateNumber(ExamineeState state)
{
    return code(state) - '0';
}
constexpr int kUndetermined = stateNumber(ExamineeState::Undetermined);
constexpr int kPreAdmitted = stateNumber(ExamineeState::PreAdmitted);
constexpr int kReturnUnsent = stateNumber(ExamineeState::ReturnUnsent);

// The write-back's crash points: each row's statement and the commit.
struct WriteBackWrites;
using WriteSteps = WriteCrashPoints<WriteBackWrites>;

QString errorText(const std::exception& e)
{
    if (const auto* x = dynamic_cast<const ExpressionError*>(&e))
        return x->message();
    if (const auto* x = dynamic_cast<const EvaluationError*>(&e))
        return x->message();
    return QString::fromUtf8(e.what());
}

// A score as the docked list shows it: empty when missing, else at most two decimals.
QString scoreText(double v)
{
    if (v <= kMissingScore)
        return QString();
    return QLocale::c().toString(v, 'f', 2).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

qint64 threadCpuNs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// No restriction code: empty or blanks only.
bool isBlank(const QString& code)
{
    return std::all_of(code.cbegin(), code.cend(), [](QChar c) { return c == QLatin1Char(' '); });
}

int sign(double d)
{
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

} // namespace

QString ZyRefusalText(int code)
{
    static const QString texts[] = { QStringLiteral("体检受限"), QStringLiteral("录取条件受限"),
        QStringLiteral("投档单位不匹配"), QStringLiteral("已录满"), QStringLiteral("选测科目不合要求") };
    return code >= 0 && code < 5 ? texts[code] : QString();
}

QString ExtraComparisonText(
    const TCodeTables& codes, bool rankMode, const QString& fjCode, const QString& fjRank, double fjbjtj)
{
    const bool noValue = fjbjtj <= kMissingScore;
    const QString valueText = noValue ? QString() : QString::number(fjbjtj, 'g', 15);
    if (!rankMode)
        return valueText;
    if (!fjRank.isEmpty())
        return codes.GetRankPermDesc(fjCode, fjRank);
    // A single rank code stores the grade itself as the value.
    const QString code = fjCode.trimmed();
    if (!code.isEmpty() && code != QLatin1String("000") && !code.contains(QLatin1Char('/'))) {
        const int rankId = codes.GetRankId(code);
        if (rankId >= 0) {
            if (noValue)
                return QString();
            const double rounded = std::round(fjbjtj);
            return std::abs(rounded) <= INT_MAX ? codes.GetRankDesc(rankId, int(rounded)) : QString();
        }
    }
    return valueText;
}

// ---------------------------------------------------------------------------------------------
// Pre-delivery list

TYTZYListModel::TYTZYListModel(TrackLists& lists, int tddw, QObject* parent)
    : QAbstractTableModel(parent)
    , m_lists(lists)
    , m_tddw(tddw)
{
    const TTDDWCSMB* mb = lists.UnitTemplate(tddw);
    m_movable = mb && mb->AutoZyTj;
    if (tddw < 0 || tddw >= int(lists.CurrentTDDWTable.size()))
        return;
    TMainDM& main = lists.Main();
    Statement st(main.UnivConn(),
        QStringLiteral("SELECT YTCES, YXXH FROM T_JHK WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 AND TDDW = ?4 "
                       "AND ZYDH = ?5"));
    std::vector<std::pair<qint64, size_t>> priority;
    for (int id = 0; id < lists.JhRecCount; ++id) {
        const TJHItem& jh = *lists.JhTable[size_t(id)];
        if (jh.TDDW != tddw)
            continue;
        Row r;
        r.ZyId = id;
        r.Zydh = jh.ZYDH;
        r.Zymc = jh.Zymc;
        r.Jhs = jh.Jhs();
        r.Yls = int(jh.KsList.size());
        r.Kqs = r.Jhs - r.Yls;
        r.Yts = r.Kqs;
        qint64 yxxh = LLONG_MAX;
        st.bindText(1, main.CurrentPCDM);
        st.bindText(2, main.CurrentKLDM);
        st.bindText(3, main.CurrentJHXZ);
        st.bindText(4, lists.CurrentTDDWTable[size_t(tddw)].TDDWDM);
        st.bindText(5, jh.ZYDH);
        if (st.step()) {
            r.Yts = r.Kqs + int(std::clamp<qint64>(st.toInt64(0), -1000000000, 1000000000));
            if (!st.isNull(1))
                yxxh = st.toInt64(1);
            r.StoredYxxh = st.isNull(1) ? -1 : yxxh;
        }
        st.reset();
        r.Yts = std::max(r.Yts, 0);
        priority.emplace_back(yxxh, m_rows.size());
        m_rows.push_back(r);
    }
    if (m_movable) {
        std::stable_sort(
            priority.begin(), priority.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Row> sorted;
        for (const auto& p : priority)
            sorted.push_back(m_rows[p.second]);
        m_rows.swap(sorted);
    }
}

int TYTZYListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TYTZYListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TYTZYListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_rows.size()))
        return {};
    const Row& r = m_rows[size_t(index.row())];
    if (role == ChangedRole)
        return r.Yts != r.Kqs;
    if (role == ZyIdRole)
        return r.ZyId;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case ColXh:
        return index.row() + 1;
    case ColZydh:
        return r.Zydh;
    case ColZymc:
        return r.Zymc;
    case ColJhs:
        return r.Jhs;
    case ColYls:
        return r.Yls;
    case ColKqs:
        return r.Kqs;
    case ColYts:
        return r.Yts;
    default:
        return {};
    }
}

QVariant TYTZYListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char16_t* names[] = { u"序号", u"代码", u"专业名称", u"计划数", u"已录数", u"空缺数", u"预投数" };
    return section >= 0 && section < ColumnCount ? QString::fromUtf16(names[section]) : QVariant();
}

QString TYTZYListModel::Message() const
{
    QString text = QStringLiteral("下面将要进行以下投档单位的专业投档操作，请设置有关专业的预投数");
    if (m_movable)
        text += QStringLiteral("和优先顺序");
    if (m_tddw >= 0 && m_tddw < int(m_lists.CurrentTDDWTable.size())) {
        const TCurrentTDDWItem& u = m_lists.CurrentTDDWTable[size_t(m_tddw)];
        text += QStringLiteral(":\r\n  ") + u.TDDWDM + QLatin1Char(' ') + u.TDDWMC;
    }
    return text;
}

bool TYTZYListModel::MoveRow(int from, int to)
{
    const int n = int(m_rows.size());
    if (!m_movable || from < 0 || from >= n || to < 0 || to >= n || from == to)
        return false;
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    const Row r = m_rows[size_t(from)];
    m_rows.erase(m_rows.begin() + from);
    m_rows.insert(m_rows.begin() + to, r);
    endMoveRows();
    emit dataChanged(index(std::min(from, to), ColXh), index(std::max(from, to), ColXh));
    return true;
}

QString TYTZYListModel::YtsPrompt(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return QString();
    const Row& r = m_rows[size_t(row)];
    return QStringLiteral("请输入 %1 专业 (当前空缺数为 %2) 的预投档数。").arg(r.Zydh).arg(r.Kqs);
}

QString TYTZYListModel::SetYtsText(int row, const QString& text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok || v < 0 || v > INT_MAX || !SetYts(row, int(v)))
        return zyyt_texts::kYtsError;
    return QString();
}

bool TYTZYListModel::SetYts(int row, int value)
{
    if (row < 0 || row >= int(m_rows.size()) || value < 0)
        return false;
    Row& r = m_rows[size_t(row)];
    r.Yts = value;
    r.Edited = true;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    return true;
}

std::vector<int> TYTZYListModel::Confirm()
{
    TMainDM& main = m_lists.Main();
    Database& db = main.UnivConn();
    const QString unit = m_lists.CurrentTDDWTable.at(size_t(m_tddw)).TDDWDM;
    {
        Transaction t(db);
        Statement offset(db,
            QStringLiteral("UPDATE T_JHK SET YTCES = ?1 WHERE PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4 AND TDDW = ?5 "
                           "AND ZYDH = ?6"));
        Statement order(db,
            QStringLiteral("UPDATE T_JHK SET YXXH = ?1 WHERE PCDM = ?2 AND KLDM = ?3 AND JHXZ = ?4 AND TDDW = ?5 "
                           "AND ZYDH = ?6"));
        for (size_t j = 0; j < m_rows.size(); ++j) {
            const Row& r = m_rows[j];
            for (Statement* st : { &offset, &order }) {
                if (st == &offset && !r.Edited)
                    continue;
                if (st == &order && (!m_movable || r.StoredYxxh == qint64(j)))
                    continue;
                st->bindInt64(1, st == &offset ? qint64(r.Yts) - r.Kqs : qint64(j));
                st->bindText(2, main.CurrentPCDM);
                st->bindText(3, main.CurrentKLDM);
                st->bindText(4, main.CurrentJHXZ);
                st->bindText(5, unit);
                st->bindText(6, r.Zydh);
                st->exec();
            }
        }
        t.commit();
    }
    for (size_t j = 0; j < m_rows.size(); ++j) {
        if (m_movable)
            m_rows[j].StoredYxxh = qint64(j);
    }
    std::vector<int> ids;
    for (const Row& r : m_rows) {
        m_lists.JhTable[size_t(r.ZyId)]->YTs = r.Yts;
        ids.push_back(r.ZyId);
    }
    return ids;
}

// ---------------------------------------------------------------------------------------------
// Pauses

bool ZyytPause::CanConfirm(const std::vector<bool>& checked) const
{
    if (Kind == ZyytPauseKind::None || checked.size() != Entries.size())
        return false;
    const auto n = std::count(checked.begin(), checked.end(), true);
    if (CheckCount >= 0)
        return n == CheckCount;
    if (CheckCount == -2)
        return n >= 1;
    return true;
}

std::vector<bool> ZyytPause::CheckedFromKsh(const QStringList& kshs, QStringList* unknown) const
{
    std::vector<bool> out(Entries.size(), false);
    for (const QString& k : kshs) {
        bool found = false;
        for (size_t i = 0; i < Entries.size(); ++i) {
            if (Entries[i].Ksh.compare(k, Qt::CaseInsensitive) == 0) {
                out[i] = true;
                found = true;
            }
        }
        if (!found && unknown)
            *unknown << k;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The run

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
    // Per examinee of the track (KsId), read once per run: his row and accepted categories.
    std::vector<qint64> trackRows;
    std::vector<QString> trackCategories;
    int trackRowsGeneration = -1;
    std::vector<int> pauseQ; // queue indexes of the pause's entries
    std::vector<ZyytResultRec> pass; // committed since the last write-back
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
        course.clear();
        fjRecs.clear();
        fjTable.clear();
        pauseQ.clear();
        pass.clear();
        prepared = false;
    }

    It PushDown(int count, It pos, bool& moved);
    void AssignKs(int qi);
    void AllocateZy();
    bool SaveZyytResult();
    void applyResults(const std::vector<ZyytResultRec>& recs);
    void dropStale();
    void showPause(ZyytPauseKind kind, const QString& message, int checkCount);
    ZyytRunResult ContinueZyyt();
    bool PrepareTddw(int tddw);
    bool BuildKsQueue(QString* error);
    bool BuildTables(QString* error);
    void refreshViews();
};

TZYYTDM::TZYYTDM(TMainDM& main, TrackLists& lists, TMBDataModule* templates)
    : d(std::make_unique<Impl>(*this))
    , m_main(main)
    , m_lists(lists)
    , m_templates(templates)
{
}

TZYYTDM::~TZYYTDM() = default;

std::vector<ZyytUnitRow> TZYYTDM::UnitRows(bool forClearing) const
{
    std::vector<ZyytUnitRow> rows;
    std::vector<int> undetermined(m_lists.CurrentTDDWTable.size(), 0);
    const int blank = m_lists.JhRecCount + 1;
    if (blank < int(m_lists.JhTable.size())) {
        for (const TKSItem* ks : m_lists.JhTable[size_t(blank)]->KsList) {
            if (ks->Tddw >= 0 && ks->Tddw < int(undetermined.size()))
                ++undetermined[size_t(ks->Tddw)];
        }
    }
    for (size_t i = 0; i < m_lists.CurrentTDDWTable.size(); ++i) {
        const TCurrentTDDWItem& u = m_lists.CurrentTDDWTable[i];
        ZyytUnitRow r;
        r.Tddw = int(i);
        r.UnitText = QLatin1Char('(') + u.TDDWDM + QLatin1Char(')') + u.TDDWMC;
        r.HasTemplate = u.MB != nullptr;
        if (u.MB)
            r.TemplateText = QLatin1Char('(') + u.MB->MBH + QLatin1Char(')') + u.MB->MBMC;
        r.Undetermined = undetermined[i];
        r.Checked = !forClearing && r.HasTemplate && r.Undetermined > 0;
        rows.push_back(r);
    }
    return rows;
}

std::vector<int> TZYYTDM::QueueOrder() const
{
    return std::vector<int>(d->order.begin(), d->order.end());
}

void TZYYTDM::ClearKsQueue()
{
    d->clear();
    m_pause = ZyytPause();
    m_waitingForChange = false;
}

void TZYYTDM::Cancel()
{
    ClearKsQueue();
    TddwId = -1;
    StopZyyt = true;
}

namespace {

bool trackChangeable(TMainDM& main, const TrackLists& lists)
{
    return lists.IsOpen() && !processFlags().UploadingTrack && main.TrackEditable && main.TrackState != 0
        && main.TrackState != 3;
}

} // namespace

ZyytRunResult TZYYTDM::Execute(const std::vector<bool>& units)
{
    ClearKsQueue();
    ZyytRunResult result;
    if (!trackChangeable(m_main, m_lists)) {
        result.Status = ZyytStatus::Stopped;
        result.Messages << admin_texts::kNotEditableText;
        m_main.ShowMessage(zyyt_texts::kRunCaption, admin_texts::kNotEditableText, MessageIcon::Warning);
        return result;
    }
    TddwSelArray.assign(m_lists.CurrentTDDWTable.size(), false);
    for (size_t i = 0; i < TddwSelArray.size() && i < units.size(); ++i)
        TddwSelArray[i] = units[i];
    if (m_admin)
        Options = m_admin->Options;
    TddwId = -1;
    d->remember();
    d->trackRows.clear();
    return d->ContinueZyyt();
}

ZyytRunResult TZYYTDM::Resume(const ZyytDecision& decision)
{
    ZyytRunResult result;
    auto refuse = [&](const QString& text, ZyytStatus status) {
        result.Status = status;
        result.Messages << text;
        m_main.ShowMessage(zyyt_texts::kRunCaption, text, MessageIcon::Warning);
        return result;
    };
    if (!IsWaiting())
        return refuse(QStringLiteral("没有等待继续的专业投档。"), ZyytStatus::Stopped);
    if (decision.Action == ZyytDecisionAction::Cancel) {
        Cancel();
        result.Status = ZyytStatus::Stopped;
        return result;
    }
    if (!d->sameTrack()) {
        Cancel();
        return refuse(QStringLiteral("考生投档单已重新载入，本次专业投档已终止。"), ZyytStatus::Stopped);
    }
    if (!trackChangeable(m_main, m_lists)) {
        // The run stays where it is: it may go on once the results are sent.
        return refuse(admin_texts::kNotEditableText,
            m_waitingForChange ? ZyytStatus::WaitingForChange : ZyytStatus::NeedsDecision);
    }
    if (m_waitingForChange) {
        m_waitingForChange = false;
        d->dropStale();
        return d->ContinueZyyt();
    }
    if (m_pause.Kind == ZyytPauseKind::SelectKs) {
        if (decision.Action != ZyytDecisionAction::Confirm || !m_pause.CanConfirm(decision.Checked)) {
            result.Status = ZyytStatus::NeedsDecision;
            result.Messages << QStringLiteral("请选定 %1 个考生。").arg(m_pause.CheckCount);
            return result;
        }
        // The unchecked ones move on to their next choice; the checked ones take the places.
        const std::vector<int> tied = d->pauseQ;
        m_pause = ZyytPause();
        d->pauseQ.clear();
        bool moved = false;
        for (size_t i = 0; i < tied.size(); ++i) {
            if (decision.Checked[i])
                continue;
            const auto it = d->order.find(tied[i]);
            if (it != d->order.end() && KsQueue[size_t(tied[i])].KsItem->KsZt == kUndetermined)
                d->PushDown(1, it, moved);
        }
        d->dropStale();
        return d->ContinueZyyt();
    }
    // Manual adjustment.
    if (decision.Action == ZyytDecisionAction::Confirm && decision.TargetZyId) {
        if (!m_admin)
            return refuse(QStringLiteral("无法手工调剂：没有录取操作模块。"), ZyytStatus::NeedsDecision);
        if (decision.Checked.size() != m_pause.Entries.size() || !m_pause.CanConfirm(decision.Checked)) {
            result.Status = ZyytStatus::NeedsDecision;
            result.Messages << QStringLiteral("请至少选定一个考生。");
            return result;
        }
        std::vector<TKSItem*> chosen;
        for (size_t i = 0; i < m_pause.Entries.size(); ++i) {
            if (decision.Checked[i])
                chosen.push_back(m_pause.Entries[i].Ks);
        }
        m_pause = ZyytPause();
        const AdminResult r
            = m_admin->ChangeZY(chosen, *decision.TargetZyId, decision.TDYYDM, decision.TDYYBZ, m_admin->InternalCZR);
        if (r == AdminResult::Pending) {
            m_waitingForChange = true;
            result.Status = ZyytStatus::WaitingForChange;
            return result;
        }
    }
    m_pause = ZyytPause();
    d->dropStale();
    return d->ContinueZyyt();
}

// Drops from the queue the examinees changed, locked or moved since they were queued (a manual
// change while the run waited); a real major of this unit they now hold uses one of its places.
void TZYYTDM::Impl::dropStale()
{
    std::vector<int> drop;
    for (int qi : order) {
        const TKSItem* ks = q.KsQueue[size_t(qi)].KsItem;
        if (ks->KsZt != kUndetermined || ks->SdBz || ks->Tddw != q.TddwId)
            drop.push_back(qi);
    }
    for (int qi : drop) {
        order.erase(qi);
        const TKSItem* ks = q.KsQueue[size_t(qi)].KsItem;
        const int z = ks->LqZyId;
        if (ks->KsZt != kUndetermined && z >= 0 && z < q.m_lists.JhRecCount
            && q.m_lists.JhTable[size_t(z)]->TDDW == q.TddwId && yts[size_t(z)] > 0) {
            --yts[size_t(z)];
            --q.YTSCount;
            q.m_lists.JhTable[size_t(z)]->YTs = int(yts[size_t(z)]);
        }
        ++q.DxCjFrontIndex; // no longer waits: counts as done
    }
    pauseQ.clear();
}

ZyytRunResult TZYYTDM::Impl::ContinueZyyt()
{
    q.StopZyyt = false;
    q.m_pause = ZyytPause();
    messages.clear();
    assigned = 0;
    timings = ZyytTimings();
    ZyytStatus status = ZyytStatus::Done;
    const int units = int(q.TddwSelArray.size());
    for (int i = std::max(q.TddwId, 0); i < units; ++i) {
        if (!q.TddwSelArray[size_t(i)])
            continue;
        bool ready = true;
        if (i != q.TddwId) {
            q.TddwId = i;
            ready = PrepareTddw(i);
        }
        if (ready) {
            QElapsedTimer clock;
            clock.start();
            const qint64 cpu = threadCpuNs();
            AllocateZy();
            timings.AllocateNs += clock.nsecsElapsed();
            timings.AllocateCpuNs += threadCpuNs() - cpu;
            if (!SaveZyytResult()) {
                status = ZyytStatus::Failed;
                q.ClearKsQueue();
                q.TddwId = -1;
                break;
            }
            processFlags().DataChanged = true;
        }
        if (q.StopZyyt)
            break;
    }
    refreshViews();
    ZyytRunResult result;
    result.Messages = messages;
    result.Assigned = assigned;
    result.Timings = timings;
    if (status == ZyytStatus::Failed)
        result.Status = status;
    else if (q.m_pause.Kind != ZyytPauseKind::None)
        result.Status = ZyytStatus::NeedsDecision;
    else if (q.StopZyyt)
        result.Status = ZyytStatus::Stopped;
    if (result.Status != ZyytStatus::NeedsDecision && result.Status != ZyytStatus::WaitingForChange) {
        clear();
        q.TddwId = -1;
    }
    return result;
}

void TZYYTDM::Impl::refreshViews()
{
    TrackLists& l = q.m_lists;
    if (!l.IsOpen())
        return;
    for (int id = 0; id <= l.JhRecCount + 1 && id < int(l.JhTable.size()); ++id)
        l.UpdateJhItem(id);
    l.UpdateYLS();
    l.SetSelectedKsList(true);
    l.SetCurrentKsList(false);
    l.SetSelectedListItem();
    l.RefreshKS();
}

bool TZYYTDM::Impl::PrepareTddw(int tddw)
{
    TrackLists& l = q.m_lists;
    const TCurrentTDDWItem& unit = l.CurrentTDDWTable[size_t(tddw)];
    if (!unit.MB) {
        const QString text = QStringLiteral("投档单位 %1 %2 没有参数模板，跳过该单位的专业投档。")
                                 .arg(unit.TDDWDM.trimmed(), unit.TDDWMC);
        messages << text;
        q.m_main.ShowMessage(zyyt_texts::kRunCaption, text, MessageIcon::Warning);
        return false;
    }
    q.TDId = l.JhRecCount;
    q.BlankId = l.JhRecCount + 1;
    std::vector<int> sortOrder;
    try {
        TYTZYListModel model(l, tddw);
        const int r = q.m_preDelivery ? q.m_preDelivery->Execute(model) : 0;
        if (r == -2)
            q.StopZyyt = true;
        if (r < 0)
            return false;
        sortOrder = model.Confirm();
    } catch (const std::exception& e) {
        const QString text
            = QStringLiteral("投档单位 %1 的预投数保存失败:\r\n%2").arg(unit.TDDWDM.trimmed(), errorText(e));
        messages << text;
        q.m_main.ShowMessage(zyyt_texts::kRunCaption, text, MessageIcon::Error);
        return false;
    }
    QString error;
    QElapsedTimer clock;
    clock.start();
    const qint64 cpu = threadCpuNs();
    const bool prepared = q.PrepareTddwWith(tddw, sortOrder, &error);
    timings.PrepareNs += clock.nsecsElapsed();
    timings.PrepareCpuNs += threadCpuNs() - cpu;
    if (!prepared) {
        if (!error.isEmpty()) {
            messages << error;
            q.m_main.ShowMessage(kUnitCaption, error, MessageIcon::Warning);
        }
        return false;
    }
    return true;
}

bool TZYYTDM::PrepareTddwWith(int tddw, const std::vector<int>& sortOrder, QString* error)
{
    d->clear();
    TddwId = tddw;
    TDId = m_lists.JhRecCount;
    BlankId = m_lists.JhRecCount + 1;
    TDDWCSMB = m_lists.UnitTemplate(tddw);
    if (!TDDWCSMB) {
        if (error)
            *error = QStringLiteral("投档单位没有参数模板。");
        return false;
    }
    if (d->ksData == nullptr)
        d->remember();
    if (m_admin)
        Options = m_admin->Options;
    d->notes = Options.TXTDYYBZ;
    d->rankMode = m_lists.RankScores();
    ZySortIndexArray.clear();
    for (int id : sortOrder) {
        if (id >= 0 && id < m_lists.JhRecCount && m_lists.JhTable[size_t(id)]->TDDW == tddw)
            ZySortIndexArray.push_back(id);
    }
    d->yts.assign(m_lists.JhTable.size(), 0);
    YTSCount = 0;
    for (int id = 0; id < m_lists.JhRecCount; ++id) {
        const TJHItem& jh = *m_lists.JhTable[size_t(id)];
        if (jh.TDDW != tddw)
            continue;
        d->yts[size_t(id)] = std::max(jh.YTs, 0);
        YTSCount += d->yts[size_t(id)];
    }
    QString why;
    if (!d->BuildKsQueue(&why) || !d->BuildTables(&why)) {
        if (error)
            *error = why;
        d->clear();
        return false;
    }
    for (TYtKsInfo& e : KsQueue) {
        e.TempZyXh = kBeforeFirstPreference;
        NextZy(e);
    }
    for (int i = 0; i < int(KsQueue.size()); ++i)
        d->order.insert(i);
    DxCjFrontIndex = 0;
    ZyytStartIndex = 0;
    SelectNeededFront = -1;
    AdjustLen = 0;
    d->prepared = true;
    return true;
}

bool TZYYTDM::Impl::BuildKsQueue(QString* error)
{
    TrackLists& l = q.m_lists;
    TMainDM& main = q.m_main;
    q.KsQueue.clear();
    int undefinedRank = 0;
    for (int id : l.KshLookupList) {
        TKSItem& ks = l.KsTable[size_t(id)];
        if (ks.KsZt != kUndetermined || ks.Tddw != q.TddwId || ks.SdBz)
            continue;
        if (rankMode && ks.ZyytRankPermScore < 0)
            ++undefinedRank;
        TYtKsInfo e;
        e.YTKSIndex = int(q.KsQueue.size());
        e.KsItem = &ks;
        e.OldZyId = ks.LqZyId;
        q.KsQueue.push_back(e);
    }
    q.YTKsNum = int(q.KsQueue.size());
    if (undefinedRank > 0) {
        // The examinees rank as if the combination scored 0; the user is told.
        messages << kBaselineUndefined + QStringLiteral("\r\n(%1 个考生)").arg(undefinedRank);
    }
    // Each queued examinee's row: its rowid (the tables below and the write-back reach the row
    // by it) and its accepted categories. An examinee without a row is left out.
    try {
        Database& db = main.UnivConn();
        if (trackRows.size() != l.KsTable.size() || trackRowsGeneration != l.Generation) {
            trackRowsGeneration = l.Generation;
            // Once per run: the row and the accepted categories of every examinee of the track.
            trackRows.assign(l.KsTable.size(), -1);
            trackCategories.assign(l.KsTable.size(), QString());
            // The lists hold the track's rows in the order of this query (by examinee number):
            // the n-th row is the n-th examinee unless the track changed, then he is looked up.
            const int fc = l.LQGridQuery.fieldIndex(QStringLiteral("ZYTJFC"));
            Statement st(db,
                QStringLiteral("SELECT rowid, KSH, ZYTJFC FROM T_TDD WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 "
                               "ORDER BY KSH"));
            st.bindText(1, main.CurrentPCDM);
            st.bindText(2, main.CurrentKLDM);
            st.bindText(3, main.CurrentJHXZ);
            for (size_t n = 0; st.step(); ++n) {
                const QString ksh = st.text(1);
                const int id = n < l.KsTable.size() && l.KsTable[n].Ksh == ksh ? int(n) : l.GetKsId(ksh);
                if (id < 0)
                    continue;
                trackRows[size_t(id)] = st.toInt64(0);
                // Only the adjustment preference reads the accepted categories.
                if (l.KsTable[size_t(id)].ZhiYuanXh <= 0)
                    trackCategories[size_t(id)] = fc >= 0 ? l.LQGridQuery.text(fc, id) : st.text(2);
            }
        }
        rowids.assign(q.KsQueue.size(), -1);
        for (size_t i = 0; i < q.KsQueue.size(); ++i) {
            const size_t id = size_t(q.KsQueue[i].KsItem->KsId);
            rowids[i] = trackRows[id];
            q.KsQueue[i].ZYTJFC = trackCategories[id];
        }
        if (std::count(rowids.begin(), rowids.end(), -1) > 0) {
            std::vector<TYtKsInfo> kept;
            std::vector<qint64> keptRows;
            for (size_t i = 0; i < q.KsQueue.size(); ++i) {
                if (rowids[i] < 0)
                    continue;
                kept.push_back(q.KsQueue[i]);
                kept.back().YTKSIndex = int(kept.size()) - 1;
                keptRows.push_back(rowids[i]);
            }
            q.KsQueue.swap(kept);
            rowids.swap(keptRows);
            q.YTKsNum = int(q.KsQueue.size());
        }
        // The queue in a temporary table: conditions and comparisons join it by rowid.
        Transaction t(db);
        db.execScript(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS zyyt_queue "
                                     "(zrow INTEGER PRIMARY KEY, zpos INTEGER NOT NULL);"
                                     "DELETE FROM temp.zyyt_queue;"));
        Statement ins(db, QStringLiteral("INSERT OR IGNORE INTO temp.zyyt_queue VALUES (?1, ?2)"));
        for (size_t i = 0; i < q.KsQueue.size(); ++i) {
            ins.bindInt64(1, rowids[i]);
            ins.bindInt64(2, qint64(i));
            ins.exec();
        }
        ins = Statement();
        t.commit();
    } catch (const std::exception& e) {
        *error = QStringLiteral("读取待投档考生出错:\r\n") + errorText(e);
        return false;
    }
    return true;
}

bool TZYYTDM::Impl::BuildTables(QString* error)
{
    TrackLists& l = q.m_lists;
    TMainDM& main = q.m_main;
    Database& db = main.UnivConn();
    const size_t n = q.KsQueue.size();
    const size_t items = l.JhTable.size();
    xztjIndex.assign(items, -2);
    fjIndex.assign(items, -2);
    courseIndex.assign(items, -2);
    QStringList conditions, courses, comparisons;
    for (int id = 0; id < l.JhRecCount; ++id) {
        const TJHItem& jh = *l.JhTable[size_t(id)];
        if (jh.TDDW != q.TddwId)
            continue;
        if (!jh.MB || jh.MB->XZTJBDS.trimmed().isEmpty()) {
            xztjIndex[size_t(id)] = -1;
        } else {
            qsizetype at = conditions.indexOf(jh.MB->XZTJBDS);
            if (at < 0) {
                at = conditions.size();
                conditions << jh.MB->XZTJBDS;
            }
            xztjIndex[size_t(id)] = int(at);
        }
        if (!rankMode || jh.NotAllowedCourseExpr.trimmed().isEmpty()) {
            courseIndex[size_t(id)] = -1;
        } else {
            qsizetype at = courses.indexOf(jh.NotAllowedCourseExpr);
            if (at < 0) {
                at = courses.size();
                courses << jh.NotAllowedCourseExpr;
            }
            courseIndex[size_t(id)] = int(at);
        }
        if (!jh.MB)
            continue;
        if (jh.MB->FJBJZT() == 0 || jh.MB->FJBJBDS.trimmed().isEmpty()) {
            fjIndex[size_t(id)] = -1;
            continue;
        }
        const QString key = QString::number(jh.MB->FJBJZT()) + QLatin1Char(';') + jh.MB->FJBJBDS;
        qsizetype at = comparisons.indexOf(key);
        if (at < 0) {
            at = comparisons.size();
            comparisons << key;
            fjRecs.push_back({ jh.MB->FJBJZT(), jh.MB->FJBJBDS });
        }
        fjIndex[size_t(id)] = int(at);
    }
    try {
        const ExpressionColumns columns = ExpressionColumns::fromTable(db, QStringLiteral("T_TDD"));
        // One statement for the unit: a column per distinct condition, two per distinct extra
        // comparison (grade combination, value); each examinee's row is visited once.
        SqlFragment f;
        f << QStringLiteral("SELECT r.zpos");
        for (const QStringList* texts : { &conditions, &courses }) {
            for (const QString& text : *texts)
                f << QStringLiteral(", CASE WHEN (") << RowSelector::condition(text).render(columns)
                  << QStringLiteral(") THEN 1 ELSE 0 END");
        }
        std::vector<bool> rankKind;
        for (const TFJTJBDSRec& rec : fjRecs) {
            const bool rank = rec.FJBJZT == 5 && rankMode;
            rankKind.push_back(rank);
            if (rank) {
                const SqlFragment combination
                    = compileJetExpression(RankPermCode2QueryExpr(rec.FJBJBDS), columns, ExpressionUse::Text).sql;
                f << QStringLiteral(", ") << combination
                  << QStringLiteral(", (SELECT s.score FROM t_rank_2_score s WHERE s.rank_code = ");
                f.bind(rec.FJBJBDS);
                f << QStringLiteral(" AND s.rank = ") << combination << QStringLiteral(")");
            } else if (rec.FJBJZT == 1 || rec.FJBJZT == 2) {
                f << QStringLiteral(", '', ")
                  << compileJetExpression(AddIfNullToExpr(rec.FJBJBDS), columns, ExpressionUse::Value).sql;
            } else if (rec.FJBJZT == 3 || rec.FJBJZT == 4) {
                f << QStringLiteral(", '', iif(")
                  << compileJetExpression(rec.FJBJBDS, columns, ExpressionUse::Condition).sql
                  << QStringLiteral(", 1, 0)");
            } else {
                f << QStringLiteral(", '', 0");
            }
        }
        f << QStringLiteral(" FROM temp.zyyt_queue r CROSS JOIN T_TDD ON T_TDD.rowid = r.zrow");
        zyhg.assign(size_t(conditions.size()), std::vector<char>(n, 0));
        course.assign(size_t(courses.size()), std::vector<char>(n, 0));
        fjTable.assign(fjRecs.size(), std::vector<TZyytFjBjTjRec>(n));
        if (conditions.isEmpty() && courses.isEmpty() && fjRecs.empty())
            return true;
        std::vector<QSet<QString>> undefined(fjRecs.size());
        Statement st(db, f.sql);
        bindFragmentValues(st, f.values);
        const int nc = int(conditions.size()), nk = int(courses.size());
        while (st.step()) {
            const qint64 pos = st.toInt64(0);
            if (pos < 0 || pos >= qint64(n))
                continue;
            for (int c = 0; c < nc; ++c)
                zyhg[size_t(c)][size_t(pos)] = st.toInt64(1 + c) != 0;
            for (int c = 0; c < nk; ++c)
                course[size_t(c)][size_t(pos)] = st.toInt64(1 + nc + c) != 0;
            for (size_t c = 0; c < fjRecs.size(); ++c) {
                const int col = 1 + nc + nk + 2 * int(c);
                TZyytFjBjTjRec& v = fjTable[c][size_t(pos)];
                if (rankKind[c])
                    v.Rank = st.text(col);
                if (st.isNull(col + 1)) {
                    // An undefined combination scores 0 (as the stored comparison does); the user is told.
                    if (rankKind[c]) {
                        v.Score = 0;
                        undefined[c].insert(v.Rank);
                    }
                    continue;
                }
                bool ok = false;
                const double d = st.value(col + 1).toDouble(&ok);
                if (ok)
                    v.Score = d;
            }
        }
        for (size_t c = 0; c < fjRecs.size(); ++c) {
            if (undefined[c].isEmpty())
                continue;
            QStringList list(undefined[c].begin(), undefined[c].end());
            list.sort();
            messages << kComparisonUndefined + QStringLiteral("\r\n(") + fjRecs[c].FJBJBDS + QStringLiteral(": ")
                    + list.mid(0, 20).join(QStringLiteral(", ")) + QStringLiteral(")");
        }
    } catch (const std::exception& e) {
        *error = QStringLiteral("投档单位 %1 的录取条件或附加比较无法计算:\r\n%2")
                     .arg(l.CurrentTDDWTable[size_t(q.TddwId)].TDDWDM.trimmed(), errorText(e));
        return false;
    }
    return true;
}

bool TZYYTDM::CheckZy(const TYtKsInfo& e, int zyId, int* reason) const
{
    auto refuse = [&](int code) {
        if (reason)
            *reason = code;
        return false;
    };
    if (zyId < 0 || zyId >= m_lists.JhRecCount)
        return refuse(kRefusedNoMajor);
    const TJHItem& jh = *m_lists.JhTable[size_t(zyId)];
    if (jh.TDDW != TddwId)
        return refuse(kRefusedOtherUnit);
    if (size_t(zyId) >= d->yts.size() || d->yts[size_t(zyId)] <= 0)
        return refuse(kRefusedFull);
    const TKSItem& ks = *e.KsItem;
    for (int slot = 1; slot <= 6; ++slot) {
        const QString& code = ks.TjSxDm[size_t(slot)];
        if (!isBlank(code) && std::binary_search(jh.TjSxDmList.cbegin(), jh.TjSxDmList.cend(), code))
            return refuse(kRefusedPhysical);
    }
    const int x = size_t(zyId) < d->xztjIndex.size() ? d->xztjIndex[size_t(zyId)] : -2;
    if (x == -2 || (x >= 0 && !d->zyhg[size_t(x)][size_t(e.YTKSIndex)]))
        return refuse(kRefusedCondition);
    if (d->rankMode) {
        const int c = size_t(zyId) < d->courseIndex.size() ? d->courseIndex[size_t(zyId)] : -2;
        if (c == -2 || (c >= 0 && !d->course[size_t(c)][size_t(e.YTKSIndex)]))
            return refuse(kRefusedCourse);
    }
    if (reason)
        *reason = -1;
    return true;
}

void TZYYTDM::NextZy(TYtKsInfo& e) const
{
    const TKSItem& ks = *e.KsItem;
    const TTDDWCSMB* mb = TDDWCSMB;
    auto dxcj = [&](int position) { return mb ? mb->CalcDxCj(ks.ZhiYuanXh, position, ks.ZyytJzCj) : ks.ZyytJzCj; };
    const int listLen = int(ZySortIndexArray.size());
    auto returnCase = [&]() {
        e.DpZySortIndex = listLen;
        e.TempZyId = TDId;
        e.TempFJBJTJ = 0;
    };
    auto setFj = [&]() {
        const int z = e.TempZyId;
        const int f = z >= 0 && size_t(z) < d->fjIndex.size() ? d->fjIndex[size_t(z)] : -2;
        e.TempFJBJTJ = f == -2 ? kMissingScore : (f == -1 ? 0 : d->fjTable[size_t(f)][size_t(e.YTKSIndex)].Score);
    };
    if (!ks.TjjlHg || ks.ZyytJzCj <= kMissingScore) {
        e.TempZyXh = kAdjustmentPosition;
        e.TempZyytTddwDxCj = dxcj(7);
        returnCase();
        return;
    }
    for (;;) {
        if (e.TempZyXh < kLastPreference) {
            ++e.TempZyXh;
            e.TempZyId = ks.ZyId[size_t(e.TempZyXh)];
            int reason = -1;
            if (!CheckZy(e, e.TempZyId, &reason)) {
                if (d->notes && reason != kRefusedNoMajor)
                    e.BZ += QStringLiteral("专业") + QString::number(e.TempZyXh) + ZyRefusalText(reason)
                        + QLatin1Char(' ');
                continue;
            }
            e.TempZyytTddwDxCj = dxcj(e.TempZyXh);
            setFj();
            return;
        }
        if (e.TempZyXh == kLastPreference) {
            e.TempZyXh = kAdjustmentPosition;
            e.TempZyytTddwDxCj = dxcj(7);
            if (!ks.Zydpyxm) {
                returnCase();
                return;
            }
            e.DpZySortIndex = -1;
            e.TempZyId = -1;
            e.TempFJBJTJ = 0;
            return;
        }
        // Adjustment: the next acceptable major of the unit's priority list.
        for (int p = std::max(e.DpZySortIndex + 1, 0); p < listLen; ++p) {
            const int z = ZySortIndexArray[size_t(p)];
            if (!CheckZy(e, z, nullptr))
                continue;
            if (ks.ZhiYuanXh <= 0) {
                // Only into the categories the examinee accepts; a category outside the text
                // (or not a number) is not accepted.
                const int cat = m_lists.JhTable[size_t(z)]->ZyLbDm;
                if (cat < 1 || cat > e.ZYTJFC.size() || e.ZYTJFC.at(cat - 1) != QLatin1Char(code(Flag::On)))
                    continue;
            }
            if (TDDWCSMB && TDDWCSMB->AutoZyTj) {
                e.DpZySortIndex = p;
                e.TempZyId = z;
                setFj();
            } else {
                e.DpZySortIndex = listLen + 1;
                e.TempZyId = BlankId;
                e.TempFJBJTJ = 0;
            }
            return;
        }
        returnCase();
        return;
    }
}

int TZYYTDM::CompareYtKs(const TYtKsInfo& a, const TYtKsInfo& b, int* level) const
{
    auto out = [&](int s, int l) {
        if (level)
            *level = l;
        return s;
    };
    const TTDDWCSMB* mb = TDDWCSMB;
    const int zhiYuanRule = mb ? mb->ZhiYuanJbZt() : 2;
    const int zyRule = mb ? mb->ZyJbZt() : 2;
    const bool lowPrio = mb && mb->ZyTjLowPrio;
    const TKSItem& ka = *a.KsItem;
    const TKSItem& kb = *b.KsItem;
    if (zhiYuanRule == 1) {
        // 0 (the adjustment preference) after every positive number.
        const unsigned xa = unsigned(ka.ZhiYuanXh <= 0 ? INT_MAX : ka.ZhiYuanXh);
        const unsigned xb = unsigned(kb.ZhiYuanXh <= 0 ? INT_MAX : kb.ZhiYuanXh);
        if (xa != xb)
            return out(xa < xb ? -1 : 1, 3);
    }
    if (zyRule == 1 || (lowPrio && (a.TempZyXh > kLastPreference || b.TempZyXh > kLastPreference))) {
        if (a.TempZyXh != b.TempZyXh)
            return out(a.TempZyXh < b.TempZyXh ? -1 : 1, 3);
    }
    const int r = d->rankMode && mb ? mb->RankScoreOrder() : 2;
    const int dx = sign(b.TempZyytTddwDxCj - a.TempZyytTddwDxCj); // descending
    const int rk
        = ka.ZyytRankPermScore == kb.ZyytRankPermScore ? 0 : (kb.ZyytRankPermScore > ka.ZyytRankPermScore ? 1 : -1);
    if (r == 1) {
        if (dx)
            return out(dx, 3);
        if (rk)
            return out(rk, 3);
    } else if (r == 3) {
        if (rk)
            return out(rk, 3);
        if (dx)
            return out(dx, 3);
    } else if (dx) {
        return out(dx, 3);
    }
    if (a.TempZyXh > kLastPreference || b.TempZyXh > kLastPreference) {
        if (zyRule != 1 && !lowPrio && a.TempZyXh != b.TempZyXh)
            return out(a.TempZyXh < b.TempZyXh ? -1 : 1, 3);
        if (a.DpZySortIndex != b.DpZySortIndex)
            return out(a.DpZySortIndex < b.DpZySortIndex ? -1 : 1, 2);
    } else if (a.TempZyId != b.TempZyId) {
        return out(a.TempZyId < b.TempZyId ? -1 : 1, 2);
    }
    if (const int f = sign(b.TempFJBJTJ - a.TempFJBJTJ))
        return out(f, 1);
    if (ka.KshOrder != kb.KshOrder)
        return out(ka.KshOrder < kb.KshOrder ? -1 : 1, 0);
    return out(0, 0);
}

// Moves `count` entries from `pos` on to their next choice and to their new places. Returns the
// position of the entry that followed the last one moved; `moved` is set when an entry stayed
// in place or moved up.
TZYYTDM::Impl::It TZYYTDM::Impl::PushDown(int count, It pos, bool& moved)
{
    if (pos == order.end())
        return pos;
    const int z = q.KsQueue[size_t(*pos)].TempZyId;
    for (int k = 0; k < count && pos != order.end(); ++k) {
        const int qi = *pos;
        const It next = std::next(pos);
        order.erase(pos);
        TYtKsInfo& p = q.KsQueue[size_t(qi)];
        if (notes && p.TempZyXh <= kLastPreference)
            p.BZ += QStringLiteral("专业") + QString::number(p.TempZyXh) + QStringLiteral("已录满") + QLatin1Char(' ');
        for (int guard = 0; guard < 64; ++guard) {
            q.NextZy(p);
            if (p.TempZyId != z || p.TempZyId == q.TDId)
                break;
        }
        order.insert(qi);
        if (next == order.end() || order.key_comp()(qi, *next))
            moved = true;
        pos = next;
    }
    return pos;
}

void TZYYTDM::Impl::AssignKs(int qi)
{
    TYtKsInfo& e = q.KsQueue[size_t(qi)];
    const TKSItem& ks = *e.KsItem;
    ZyytResultRec r;
    r.Q = qi;
    r.ZyId = e.TempZyId;
    r.FJBJTJ = e.TempFJBJTJ;
    r.ZyXh = e.TempZyXh < kAdjustmentPosition ? e.TempZyXh : 0;
    if (e.TempZyId < q.TDId) {
        r.KsZt = kPreAdmitted;
        r.DxCj = e.TempZyytTddwDxCj;
        r.TDYYDM = kTwoBlanks;
        --yts[size_t(e.TempZyId)];
        --q.YTSCount;
        const int f = fjIndex[size_t(e.TempZyId)];
        if (rankMode && f >= 0) {
            const TFJTJBDSRec& rec = fjRecs[size_t(f)];
            const QString rank = fjTable[size_t(f)][size_t(e.YTKSIndex)].Rank;
            if (rec.FJBJZT == 5) {
                r.FjCode = rec.FJBJBDS;
                r.FjRank = rank;
            } else {
                r.FjCode = rank;
            }
        }
    } else {
        r.KsZt = kReturnUnsent;
        r.DxCj = q.TDDWCSMB ? q.TDDWCSMB->CalcDxCj(ks.ZhiYuanXh, 1, ks.ZyytJzCj) : ks.ZyytJzCj;
        r.BZ = e.BZ;
        if (!ks.TjjlHg) {
            r.TDYYDM = q.Options.TJJLTDYY;
        } else if (q.YTSCount <= 0) {
            r.TDYYDM = q.Options.CJTDYY;
        } else if (ks.Zydpyxm) {
            r.TDYYDM = q.Options.QTTDYY;
            if (notes)
                r.BZ += QStringLiteral("无合适调剂专业");
        } else {
            r.TDYYDM = q.Options.ZYTJTDYY;
        }
        if (r.TDYYDM.isEmpty())
            r.TDYYDM = kTwoBlanks;
    }
    e.TDYYDM = r.TDYYDM;
    if (r.KsZt == kPreAdmitted)
        e.BZ.clear();
    pass.push_back(std::move(r));
    ++q.DxCjFrontIndex;
}

void TZYYTDM::Impl::showPause(ZyytPauseKind kind, const QString& message, int checkCount)
{
    ZyytPause& p = q.m_pause;
    p = ZyytPause();
    p.Kind = kind;
    p.Message = message;
    p.CheckCount = checkCount;
    if (kind == ZyytPauseKind::SelectKs) {
        p.Caption = zyyt_texts::kSelectCaption;
        p.ConfirmButton = zyyt_texts::kSelectButton;
    } else {
        p.Caption = zyyt_texts::kAdjustCaption;
        p.ConfirmButton = zyyt_texts::kAdjustButton;
    }
    for (int qi : pauseQ) {
        const TYtKsInfo& e = q.KsQueue[size_t(qi)];
        ZyytPauseEntry x;
        x.Ks = e.KsItem;
        x.Ksh = e.KsItem->Ksh;
        x.Xm = e.KsItem->Xm;
        x.ZyytJzCj = e.KsItem->ZyytJzCj;
        x.TempZyXh = e.TempZyXh;
        x.TempZyytTddwDxCj = e.TempZyytTddwDxCj;
        x.JzCjText = scoreText(x.ZyytJzCj);
        x.ZyXhText = e.TempZyXh > kLastPreference ? zyyt_texts::kAdjustPosition : QString::number(e.TempZyXh);
        x.DxCjText = scoreText(x.TempZyytTddwDxCj);
        p.Entries.push_back(x);
    }
    q.StopZyyt = true;
}

void TZYYTDM::Impl::AllocateZy()
{
    q.ZyytStartIndex = q.DxCjFrontIndex;
    if (order.empty())
        return;
    for (;;) {
        It i = order.begin();
        bool moved = false;
        q.SelectNeededFront = -1;
        It select = order.end();
        long long needed = 0, tied = 0;
        int level = 4;
        for (;;) {
            const It g = i;
            if (g == order.end()) {
                level = 4;
                break;
            }
            const int z = q.KsQueue[size_t(*g)].TempZyId;
            const long long cap = z < 0 ? 0 : (z >= q.TDId ? LLONG_MAX : yts[size_t(z)]);
            long long count = 0; // entries from g to i
            level = 0;
            if (count < cap) {
                for (;;) {
                    const It s = i;
                    const long long sCount = count;
                    do {
                        ++i;
                        ++count;
                        level = levelAt(s, i);
                    } while (level == 0);
                    if (count > cap) {
                        select = s;
                        q.SelectNeededFront = int(q.DxCjFrontIndex + std::distance(order.begin(), s));
                        needed = cap - sCount;
                        tied = count - sCount;
                    }
                    if (level == 1 && count < cap)
                        continue;
                    break;
                }
            }
            if (i != order.end() && (i == g || levelAt(g, i) < 2)) {
                int run = 0;
                for (It j = i; j != order.end() && (j == i || levelAt(g, j) < 2); ++j)
                    ++run;
                i = PushDown(run, i, moved);
                level = levelAt(order.begin(), i);
            }
            if (level <= 2)
                continue;
            break;
        }
        if (moved)
            continue;
        if (select != order.end()) {
            pauseQ.clear();
            It t = select;
            for (long long k = 0; k < tied && t != order.end(); ++k, ++t)
                pauseQ.push_back(*t);
            const TYtKsInfo& first = q.KsQueue[size_t(pauseQ.front())];
            const TJHItem& jh = *q.m_lists.JhTable[size_t(first.TempZyId)];
            const QString unitCode = q.m_lists.CurrentTDDWTable[size_t(jh.TDDW)].TDDWDM;
            showPause(ZyytPauseKind::SelectKs,
                QStringLiteral(
                    "现在有 %1 个等效基准成绩相同而且%2专业均为 %3-%4 %5 专业的考生，但是当前此专业的空缺只有 "
                    "%6 个，请自行选择。")
                    .arg(pauseQ.size())
                    .arg(first.TempZyXh > kLastPreference ? QStringLiteral("最佳调剂") : QStringLiteral("当前处理"),
                        unitCode, jh.ZYDH, jh.Zymc)
                    .arg(needed),
                int(needed));
            return;
        }
        // Commit the tier.
        while (order.begin() != i) {
            const int qi = *order.begin();
            const int z = q.KsQueue[size_t(qi)].TempZyId;
            if (z < 0 || z > q.TDId)
                break;
            order.erase(order.begin());
            AssignKs(qi);
        }
        if (order.begin() != i) {
            pauseQ.clear();
            for (It t = order.begin(); t != i; ++t)
                pauseQ.push_back(*t);
            q.AdjustLen = int(pauseQ.size());
            showPause(ZyytPauseKind::AdjustKs,
                QStringLiteral("在专业投档过程中发现 %1 个考生需要由您来手工进行专业调剂。您可以选中一个或几个考生，"
                               "单击“调剂所选考生”对其进行调剂。")
                    .arg(q.AdjustLen),
                -2);
            return;
        }
        if (level == 4)
            return;
    }
}

bool TZYYTDM::Impl::SaveZyytResult()
{
    if (pass.empty())
        return true;
    TrackLists& l = q.m_lists;
    TMainDM& main = q.m_main;
    Database& db = main.UnivConn();
    QElapsedTimer clock;
    clock.start();
    try {
        WriteSteps writes;
        Transaction t(db);
        QString statement = QStringLiteral(
            "UPDATE T_TDD SET KSZT = ?1, DQTDDW = CASE WHEN ?1 = %1 THEN ?2 ELSE TDDW END, YTZY = ?3, LQZY = ?3, "
            "ZYHG = %2, TJHG = %2, ZYYTFJCJ = ?4, TDYYDM = ?5, BZ = ?6")
                                .arg(sql(ExamineeState::PreAdmitted), sql(Flag::On));
        if (rankMode)
            statement += QStringLiteral(", zyytfjdjlx = ?7, zyytfjdj = ?8");
        statement += QStringLiteral(" WHERE rowid = ?9 AND KSH = ?10 AND PCDM = ?11 AND KLDM = ?12 AND JHXZ = ?13");
        // Row order: the pages are visited once each, as a merge by row would.
        std::sort(pass.begin(), pass.end(),
            [&](const ZyytResultRec& a, const ZyytResultRec& b) { return rowids[size_t(a.Q)] < rowids[size_t(b.Q)]; });
        Statement st(db, statement);
        for (const ZyytResultRec& r : pass) {
            const TKSItem& ks = *q.KsQueue[size_t(r.Q)].KsItem;
            const TJHItem& jh = *l.JhTable[size_t(r.ZyId)];
            st.bindText(1, QString::number(r.KsZt));
            st.bindText(2, r.KsZt == kPreAdmitted ? l.CurrentTDDWTable[size_t(jh.TDDW)].TDDWDM : QString());
            st.bindText(3, r.ZyId == q.TDId ? kTwoBlanks : jh.ZYDH);
            if (r.FJBJTJ <= kMissingScore)
                st.bindNull(4);
            else
                st.bindDouble(4, r.FJBJTJ);
            st.bindText(5, r.TDYYDM);
            st.bindText(6, r.BZ);
            if (rankMode) {
                st.bindText(7, r.FjCode);
                st.bindText(8, r.FjRank);
            }
            st.bindInt64(9, rowids[size_t(r.Q)]);
            st.bindText(10, ks.Ksh);
            st.bindText(11, main.CurrentPCDM);
            st.bindText(12, main.CurrentKLDM);
            st.bindText(13, main.CurrentJHXZ);
            if (st.exec() != 1)
                throw DatabaseError(QStringLiteral("考生 %1 的记录已不存在").arg(ks.Ksh));
            writes.step();
        }
        st = Statement();
        writes.step();
        t.commit();
    } catch (const std::exception& e) {
        const QString text
            = QStringLiteral("保存专业投档结果出错，本次投档已终止，请重新打开考生投档单:\r\n") + errorText(e);
        messages << text;
        main.ShowMessage(zyyt_texts::kRunCaption, text, MessageIcon::Error);
        main.TrackNeedsReload = true;
        pass.clear();
        return false;
    }
    timings.WriteNs += clock.nsecsElapsed();
    clock.restart();
    std::vector<ZyytResultRec> done;
    done.swap(pass);
    applyResults(done);
    timings.ApplyNs += clock.nsecsElapsed();
    return true;
}

void TZYYTDM::Impl::applyResults(const std::vector<ZyytResultRec>& recs)
{
    TrackLists& l = q.m_lists;
    std::vector<char> leaving(l.KsTable.size(), 0);
    std::vector<char> touched(l.JhTable.size(), 0);
    for (const ZyytResultRec& r : recs) {
        const TKSItem* ks = q.KsQueue[size_t(r.Q)].KsItem;
        leaving[size_t(ks->KsId)] = 1;
        if (ks->LqZyId >= 0 && ks->LqZyId < int(touched.size()))
            touched[size_t(ks->LqZyId)] = 1;
    }
    // Everyone leaves the list he is in, one pass per list.
    for (size_t id = 0; id < touched.size(); ++id) {
        if (touched[id])
            std::erase_if(l.JhTable[id]->KsList, [&](const TKSItem* ks) { return leaving[size_t(ks->KsId)] != 0; });
    }
    std::fill(touched.begin(), touched.end(), 0);
    for (const ZyytResultRec& r : recs) {
        TKSItem& ks = *q.KsQueue[size_t(r.Q)].KsItem;
        TJHItem& jh = *l.JhTable[size_t(r.ZyId)];
        ks.ZyHg = true;
        ks.TjHg = true;
        ks.YTZyId = r.ZyId;
        ks.LqZyId = r.ZyId;
        ks.FJBJTJ = r.FJBJTJ;
        ks.ZyXh = r.ZyXh;
        ks.KsZt = r.KsZt;
        ks.DqTddw = r.KsZt == kPreAdmitted ? jh.TDDW : ks.Tddw;
        ks.ZyytTddwDxCj = r.DxCj;
        ks.FjBjRankPermDesc = ExtraComparisonText(q.m_main.Codes(), rankMode, r.FjCode, r.FjRank, r.FJBJTJ);
        l.LQGridTableSetTDYY(ks, r.TDYYDM, r.BZ);
        jh.AddKsNoSorting(&ks);
        touched[size_t(r.ZyId)] = 1;
        ++assigned;
    }
    for (size_t id = 0; id < touched.size(); ++id) {
        if (touched[id])
            l.JhTable[id]->SortKsByCj();
    }
    for (int id = 0; id < l.JhRecCount; ++id) {
        if (l.JhTable[size_t(id)]->TDDW == q.TddwId)
            l.JhTable[size_t(id)]->YTs = int(std::min<qint64>(yts[size_t(id)], INT_MAX));
    }
}

int TZYYTDM::ExecuteClearAllZy(const std::vector<bool>& units)
{
    ClearKsQueue();
    if (!trackChangeable(m_main, m_lists)) {
        m_main.ShowMessage(zyyt_texts::kClearCaption, admin_texts::kNotEditableText, MessageIcon::Warning);
        return -1;
    }
    BlankId = m_lists.JhRecCount + 1;
    std::vector<TKSItem*> list;
    for (TKSItem& ks : m_lists.KsTable) {
        if ((ks.KsZt == kPreAdmitted || ks.KsZt == kReturnUnsent) && !ks.SdBz && ks.Tddw >= 0
            && size_t(ks.Tddw) < units.size() && units[size_t(ks.Tddw)])
            list.push_back(&ks);
    }
    if (list.empty())
        return 0;
    Database& db = m_main.UnivConn();
    const QString blankCode = m_lists.JhTable[size_t(BlankId)]->ZYDH;
    {
        WriteSteps writes;
        Transaction t(db);
        QString statement
            = QStringLiteral("UPDATE T_TDD SET KSZT = %1, DQTDDW = TDDW, YTZY = ?1, LQZY = ?1, ZYHG = %2, "
                             "TJHG = %2, ZYYTFJCJ = 0, TDYYDM = '  ', BZ = ''")
                  .arg(sql(ExamineeState::Undetermined), sql(Flag::On));
        if (m_lists.RankScores())
            statement += QStringLiteral(", zyytfjdjlx = '', zyytfjdj = ''");
        statement += QStringLiteral(" WHERE KSH = ?2 AND PCDM = ?3 AND KLDM = ?4 AND JHXZ = ?5");
        Statement st(db, statement);
        for (const TKSItem* ks : list) {
            st.bindText(1, blankCode);
            st.bindText(2, ks->Ksh);
            st.bindText(3, m_main.CurrentPCDM);
            st.bindText(4, m_main.CurrentKLDM);
            st.bindText(5, m_main.CurrentJHXZ);
            st.exec();
            writes.step();
        }
        st = Statement();
        writes.step();
        t.commit();
    }
    std::vector<char> leaving(m_lists.KsTable.size(), 0);
    std::vector<char> touched(m_lists.JhTable.size(), 0);
    for (const TKSItem* ks : list) {
        leaving[size_t(ks->KsId)] = 1;
        if (ks->LqZyId >= 0 && ks->LqZyId < int(touched.size()))
            touched[size_t(ks->LqZyId)] = 1;
    }
    for (size_t id = 0; id < touched.size(); ++id) {
        if (touched[id])
            std::erase_if(
                m_lists.JhTable[id]->KsList, [&](const TKSItem* ks) { return leaving[size_t(ks->KsId)] != 0; });
    }
    TJHItem& blank = *m_lists.JhTable[size_t(BlankId)];
    for (TKSItem* ks : list) {
        ks->KsZt = kUndetermined;
        ks->YTZyId = BlankId;
        ks->LqZyId = BlankId;
        ks->DqTddw = ks->Tddw;
        ks->FJBJTJ = 0;
        ks->FjBjRankPermDesc = QStringLiteral("0");
        ks->ZyHg = true;
        ks->TjHg = true;
        ks->SetZyXh(m_lists.JhRecCount);
        ks->SetTddwDxCj(m_lists);
        m_lists.LQGridTableSetTDYY(*ks, kTwoBlanks, QString());
        blank.AddKsNoSorting(ks);
    }
    blank.SortKsByCj();
    processFlags().DataChanged = true;
    d->refreshViews();
    return int(list.size());
}

} // namespace zelmar
