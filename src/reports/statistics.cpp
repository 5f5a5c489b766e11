/*
 * Computes the statistics shown for one track: counts by registration attribute, score and grade
 * distributions, plan against first preferences or placements per major, and how placed examinees'
 * preferences were met. Every query is limited to the scope's batch, category, nature and, when
 * given, unit through trackCondition and bindTrack, which must agree on parameters ?1 to ?4.
 * Compute dispatches a node of Tree's catalogue to one builder and turns failures into StatError.
 * FillReportTables writes the same figures into the bmxx, cjxx and zyxx tables in one transaction.
 */
#include "reports/statistics.h"

#include "common/states.h"
#include "reports/score_bands.h"
#include "session/grid_query.h"

#include <algorithm>
#include <tuple>

namespace zelmar {

namespace {

struct AttributeSpec {
    const char16_t* caption;
    const char* field;
    const char* table;
};
// The order here is the attribute index used by Tree's nodes and by attributeCounts.
constexpr std::array<AttributeSpec, 5> kAttributes = { {
    { u"性别", "XBDM", "TD_XBDM" },
    { u"民族", "MZDM", "TD_MZDM" },
    { u"考生类别", "KSLBDM", "TD_KSLBDM" },
    { u"毕业类别", "BYLBDM", "TD_BYLBDM" },
    { u"政治面貌", "ZZMMDM", "TD_ZZMMDM" },
} };

const QString kNoSubject = QStringLiteral("此投档单位中不包含此科目。");
const QString kNoExaminees = QStringLiteral("目前还没有考生。");
const QString kCountCaption = QStringLiteral("人数");
const QString kShareCaption = QStringLiteral("所占比例(%)");
const QString kTotalCaption = QStringLiteral("总  计");
constexpr uint32_t kBarColour = 0xC0FFC0;
constexpr uint32_t kCountColour = 0xC0C0FF;

// Share as a percentage with two decimals, padded to six characters: 1 of 8 gives " 12.50". The
// caller must not pass a total of 0.
QString percent(qint64 count, qint64 total)
{
    return QString::asprintf("%6.2f", double(count) * 100.0 / double(total));
}

QString percentShort(qint64 count, qint64 total)
{
    return QString::asprintf("%0.2f", double(count) * 100.0 / double(total));
}

// Count per plan place: 5 applicants for 2 places gives "1 : 2.50".
QString ratio(qint64 count, qint64 plan)
{
    return QString::asprintf("1 : %0.2f", double(count) / double(plan));
}

// Inclusive score range of a band: band 9 of width 10 gives "90 - 99".
QString bandCaption(int band, int width)
{
    return QStringLiteral("%1 - %2").arg(qint64(band) * width).arg(qint64(band + 1) * width - 1);
}

QString examineeCount(qint64 total)
{
    return QStringLiteral("共有考生：%1").arg(total);
}

QString majorTitle(int mode)
{
    return mode == 0 ? QStringLiteral("专业1报考数") : QStringLiteral("预录取数");
}

// "1", "4", "5": the states of an examinee placed in a major.
QString placedStates()
{
    return sql(ExamineeState::PreAdmitted) + QLatin1Char(',') + sql(ExamineeState::WithMember) + QLatin1Char(',')
        + sql(ExamineeState::Admitted);
}

} // namespace

// An empty unit text becomes the all-units text, which every chart title starts with.
TrackStatistics::TrackStatistics(Database& univ, const TCodeTables& codes, StatScope scope)
    : m_univ(univ)
    , m_codes(codes)
    , m_scope(std::move(scope))
{
    if (m_scope.unitText.isEmpty())
        m_scope.unitText = kAllUnitsText;
}

// The catalogue of statistics in three fixed groups. A node's index selects the attribute, the
// score item (0 for the base score, i + 1 for the i-th score item), or the major mode.
std::vector<StatGroup> TrackStatistics::Tree(const TCodeTables& codes)
{
    std::vector<StatGroup> tree(3);
    tree[0].caption = QStringLiteral("报名信息");
    for (int i = 0; i < int(kAttributes.size()); ++i)
        tree[0].items.push_back({ StatKind::Attribute, i, QString::fromUtf16(kAttributes[size_t(i)].caption) });
    tree[1].caption = QStringLiteral("成绩信息");
    tree[1].items.push_back({ StatKind::Score, 0, QStringLiteral("预投基准分") });
    const TDMTable& items = codes.DMTables[kScoreItemTable];
    for (size_t i = 0; i < items.size(); ++i)
        tree[1].items.push_back({ StatKind::Score, int(i) + 1, items[i].DM + QLatin1Char(' ') + items[i].DMMC });
    tree[2].caption = QStringLiteral("专业信息");
    tree[2].items.push_back({ StatKind::Majors, 0, QStringLiteral("专业1报考取向") });
    tree[2].items.push_back({ StatKind::Majors, 1, QStringLiteral("各专业录取进展") });
    tree[2].items.push_back({ StatKind::Satisfaction, 0, QStringLiteral("报考专业满足率") });
    return tree;
}

QString TrackStatistics::trackCondition(const QString& prefix) const
{
    // ?4 is added only for a unit, and bindTrack binds it under the same test. A query appending
    // its own parameters therefore starts at ?5.
    QString condition = QStringLiteral("%1PCDM = ?1 AND %1KLDM = ?2 AND %1JHXZ = ?3").arg(prefix);
    if (!m_scope.tddw.isEmpty())
        condition += QStringLiteral(" AND %1TDDW = ?4").arg(prefix);
    return condition;
}

QString TrackStatistics::trackRows() const
{
    // NOT INDEXED makes the engine scan the table instead of using an index, which reads the
    // track's rows in table order.
    return QStringLiteral("T_TDD NOT INDEXED WHERE ") + trackCondition();
}

void TrackStatistics::bindTrack(Statement& st) const
{
    st.bindText(1, m_scope.pcdm);
    st.bindText(2, m_scope.kldm);
    st.bindText(3, m_scope.jhxz);
    if (!m_scope.tddw.isEmpty())
        st.bindText(4, m_scope.tddw);
}

// StatEmpty and StatError pass through unchanged. Any other standard exception becomes a StatError
// with its text, and a kind not handled by the switch ends in the final throw.
StatResult TrackStatistics::Compute(const StatNode& node, int bandWidth) const
{
    try {
        switch (node.kind) {
        case StatKind::Attribute:
            return attribute(node);
        case StatKind::Score:
            return score(node, bandWidth);
        case StatKind::Majors:
            return majors(node);
        case StatKind::Satisfaction:
            return satisfaction();
        }
    } catch (const StatEmpty&) {
        throw;
    } catch (const StatError&) {
        throw;
    } catch (const std::exception& e) {
        throw StatError(errorText(e));
    }
    throw StatError(QStringLiteral("unknown statistic"));
}

// --- Registration attributes -------------------------------------------------------------

std::vector<std::pair<QString, qint64>> TrackStatistics::attributeCounts(int attribute) const
{
    // `attribute` must be within kAttributes; at() throws otherwise, and Compute reports that as a
    // StatError.
    const QString field = QString::fromLatin1(kAttributes.at(size_t(attribute)).field);
    Statement st(m_univ,
        QStringLiteral("SELECT %1 AS dm, count(*) AS ks_num FROM %2 GROUP BY %1")
            .arg(quotedIdentifier(field), trackRows()));
    bindTrack(st);
    std::vector<std::pair<QString, qint64>> counts;
    const int table = TCodeTables::GetDMTableIndex(QString::fromLatin1(kAttributes.at(size_t(attribute)).table));
    while (st.step()) {
        const QString code = st.text(0);
        QString name = m_codes.GetDMMC(table, code);
        // A code the table lacks is shown as it is, so the officer sees what the file holds.
        if (name.isEmpty())
            name = code.trimmed().isEmpty() ? QStringLiteral("（空）") : code;
        counts.emplace_back(name, st.toInt64(1));
    }
    return counts;
}

StatResult TrackStatistics::attribute(const StatNode& node) const
{
    const auto counts = attributeCounts(node.index);
    qint64 total = 0;
    for (const auto& c : counts)
        total += c.second;
    StatResult r;
    r.table.captions = { node.caption, kCountCaption, kShareCaption };
    r.table.widths = { 100, 100, 150 };
    r.chart.kind = ChartKind::Pie;
    r.chart.title = m_scope.unitText + QStringLiteral("类考生") + node.caption + QStringLiteral("比例统计图");
    r.chart.series.push_back({ node.caption, 0, {} });
    for (size_t j = 0; j < counts.size(); ++j) {
        const auto& [name, count] = counts[j];
        r.table.rows.push_back({ name, QString::number(count), percent(count, total) });
        r.chart.series[0].points.push_back({ name, double(count), kChartPalette[j % kChartPalette.size()] });
    }
    r.status[0] = examineeCount(total);
    return r;
}

// --- Scores and grades -------------------------------------------------------------------

TrackStatistics::ScoreSpec TrackStatistics::scoreSpec(int index, int bandWidth) const
{
    ScoreSpec spec;
    if (index == 0) {
        spec.field = quotedIdentifier(QStringLiteral("ZYYTJZCJ"));
        spec.width = 10;
        return spec;
    }
    const TDMTable& items = m_codes.DMTables[kScoreItemTable];
    if (index < 1 || index > int(items.size()))
        throw StatError(QStringLiteral("no score item %1").arg(index));
    const QString column = QStringLiteral("GKCJX") + items[size_t(index - 1)].DM.trimmed();
    bool present = false;
    // The score column is looked for without regard to case. A track file lacking it gives
    // StatEmpty rather than an SQL error.
    for (const Database::Column& c : m_univ.columns(QStringLiteral("T_TDD")))
        present = present || c.name.compare(column, Qt::CaseInsensitive) == 0;
    if (!present)
        throw StatEmpty(kNoSubject);
    spec.field = quotedIdentifier(column);
    spec.width = bandWidth > 0 ? bandWidth : 5;
    if (m_codes.RankScoreSupported && size_t(index - 1) < m_codes.CourseRankIdArray.size())
        spec.rankId = m_codes.CourseRankIdArray[size_t(index - 1)];
    return spec;
}

// The aggregate is registered again on each call before the statement is prepared, so it exists on
// the connection whatever happened before.
std::vector<TrackStatistics::ScoreRow> TrackStatistics::scoreBands(const ScoreSpec& spec) const
{
    // One pass: the count, highest, lowest and sum of every band, gathered as the rows are read
    // (score_bands.h); the totals follow from them. The band is the floor of a floating
    // division (-0.5 falls in band -1).
    registerScoreBandAggregate(m_univ);
    Statement st(m_univ,
        QStringLiteral("SELECT zelmar_score_bands(%1, %2) FROM %3 AND %1 > ?5")
            .arg(spec.field, QString::number(spec.width), trackRows()));
    bindTrack(st);
    st.bindDouble(5, kMissingScoreBound);
    std::vector<ScoreRow> rows;
    // The aggregate yields exactly one row, and its NULL over no rows gives no records.
    if (st.step()) {
        for (const ScoreBand& b : scoreBandsFromBlob(st.value(0).toByteArray()))
            rows.push_back({ int(b.band), b.count, b.max, b.min, b.sum });
    }
    return rows;
}

std::vector<std::pair<int, qint64>> TrackStatistics::gradeCounts(const ScoreSpec& spec) const
{
    // Grades are listed highest first.
    Statement st(m_univ,
        QStringLiteral("SELECT %1 AS dj, count(*) AS ks_num FROM %2 AND %1 IS NOT NULL AND %1 > ?5 "
                       "GROUP BY %1 ORDER BY %1 DESC")
            .arg(spec.field, trackRows()));
    bindTrack(st);
    st.bindDouble(5, kMissingScoreBound);
    std::vector<std::pair<int, qint64>> counts;
    while (st.step())
        counts.emplace_back(int(st.toInt64(0)), st.toInt64(1));
    return counts;
}

StatResult TrackStatistics::grades(const StatNode& node, const ScoreSpec& spec) const
{
    const auto counts = gradeCounts(spec);
    qint64 total = 0;
    for (const auto& c : counts)
        total += c.second;
    if (total == 0)
        throw StatEmpty(kNoSubject);
    StatResult r;
    r.table.captions = { QStringLiteral("等级"), kCountCaption, kShareCaption };
    r.table.widths = { 100, 100, 150 };
    r.chart.kind = ChartKind::Bars;
    r.chart.title = m_scope.unitText + QStringLiteral("类考生") + node.caption + QStringLiteral("等级分布直方图");
    r.chart.series.push_back({ node.caption, kBarColour, {} });
    for (const auto& [grade, count] : counts) {
        // A grade without a description is shown as its number.
        QString caption = m_codes.GetRankDesc(spec.rankId, grade);
        if (caption.isEmpty())
            caption = QString::number(grade);
        r.table.rows.push_back({ caption, QString::number(count), percent(count, total) });
        r.chart.series[0].points.push_back({ caption, double(count), kBarColour });
    }
    r.status[0] = examineeCount(total);
    return r;
}

StatResult TrackStatistics::score(const StatNode& node, int bandWidth) const
{
    const ScoreSpec spec = scoreSpec(node.index, bandWidth);
    if (spec.rankId >= 0)
        return grades(node, spec);
    const auto bands = scoreBands(spec);
    qint64 total = 0;
    double sum = 0, max = 0, min = 0;
    for (const ScoreRow& b : bands) {
        // The first band sets max and min outright, because total is still 0 then.
        max = total == 0 ? b.max : std::max(max, b.max);
        min = total == 0 ? b.min : std::min(min, b.min);
        total += b.count;
        sum += b.sum;
    }
    if (total == 0)
        throw StatEmpty(kNoSubject);
    StatResult r;
    r.table.captions = { QStringLiteral("分数段"), kCountCaption, kShareCaption };
    r.table.widths = { 100, 100, 150 };
    r.chart.kind = ChartKind::Bars;
    r.chart.title = m_scope.unitText + QStringLiteral("类考生") + node.caption + QStringLiteral("分数分布直方图");
    r.chart.series.push_back({ node.caption, kBarColour, {} });
    // Gaps are listed too, unless the range is so wide that only the occupied bands make sense.
    const qint64 span = qint64(bands.back().band) - bands.front().band + 1;
    std::vector<std::pair<int, qint64>> listed;
    if (span > kMaxListedBands) {
        for (const ScoreRow& b : bands)
            listed.emplace_back(b.band, b.count);
    } else {
        size_t at = 0;
        // Walks every band in the span and fills the gaps with 0: bands 6 and 9 list 6, 7, 8 and 9
        // with 7 and 8 empty.
        for (int b = bands.front().band; b <= bands.back().band; ++b) {
            const qint64 count = at < bands.size() && bands[at].band == b ? bands[at++].count : 0;
            listed.emplace_back(b, count);
        }
    }
    // The table lists the highest band first, while the chart below runs from the lowest.
    for (auto it = listed.rbegin(); it != listed.rend(); ++it)
        r.table.rows.push_back(
            { bandCaption(it->first, spec.width), QString::number(it->second), percent(it->second, total) });
    for (const auto& [band, count] : listed)
        r.chart.series[0].points.push_back(
            { QStringLiteral("%1-").arg(qint64(band) * spec.width), double(count), kBarColour });
    r.status[0] = examineeCount(total);
    r.status[1]
        = QStringLiteral("最高分：") + shortestNumberText(max) + QStringLiteral("; 最低分：") + shortestNumberText(min);
    r.status[2] = QStringLiteral("平均分：") + QString::asprintf("%6.2f", sum / double(total));
    return r;
}

// --- Majors --------------------------------------------------------------------------------

std::vector<TrackStatistics::MajorRow> TrackStatistics::majorRows(int mode) const
{
    // The examinees are counted per (unit, major) first and joined to the plan after, so the
    // track's rows are read once whatever the number of majors. The placements are counted in
    // the index of placed examinees alone, which holds them in order; the first preferences
    // need the table's rows, read in table order (see trackRows).
    const QString unitField = mode == 0 ? QStringLiteral("TDDWDM1") : QStringLiteral("DQTDDW");
    const QString majorField = mode == 0 ? QStringLiteral("ZYDH1") : QStringLiteral("LQZY");
    const QString examinees = mode == 0 ? QStringLiteral("T_TDD NOT INDEXED") : QStringLiteral("T_TDD");
    Statement st(m_univ,
        QStringLiteral("SELECT j.TDDW, j.ZYDH, j.ZYMC, j.JHZXS, coalesce(c.ks_num, 0) FROM T_JHK j "
                       "LEFT OUTER JOIN (SELECT %1 AS tddw, %2 AS zydh, count(*) AS ks_num FROM %4 "
                       "WHERE PCDM = ?1 AND KLDM = ?2 AND JHXZ = ?3 GROUP BY %1, %2) c "
                       "ON c.tddw = j.TDDW AND c.zydh = j.ZYDH "
                       "WHERE %3 ORDER BY j.TDDW, j.ZYDH, j.ZYMC, j.JHZXS")
            .arg(unitField, majorField, trackCondition(QStringLiteral("j.")), examinees));
    bindTrack(st);
    std::vector<MajorRow> rows;
    const bool allUnits = m_scope.tddw.isEmpty();
    while (st.step()) {
        MajorRow row;
        row.caption = st.text(1) + QLatin1Char(' ') + st.text(2);
        // Without a unit in scope, the unit code leads the caption so that equal majors of
        // different units stay apart.
        if (allUnits)
            row.caption = st.text(0) + QLatin1Char('-') + row.caption;
        row.plan = st.toInt64(3);
        row.count = st.toInt64(4);
        rows.push_back(row);
    }
    return rows;
}

StatResult TrackStatistics::majors(const StatNode& node) const
{
    const int mode = node.index;
    const auto rows = majorRows(mode);
    StatResult r;
    r.table.captions = { QStringLiteral("专业名称"), QStringLiteral("招生计划数"), majorTitle(mode) };
    r.table.widths = { 150, 75, 80 };
    if (mode == 0) {
        r.table.captions << QStringLiteral("计划数:报考数");
        r.table.widths.push_back(90);
    }
    r.chart.kind = ChartKind::HorizontalBars;
    r.chart.title = m_scope.unitText + QStringLiteral("类考生") + node.caption + QStringLiteral("比例统计图");
    r.chart.series.push_back({ QStringLiteral("计划数"), kBarColour, {} });
    r.chart.series.push_back({ majorTitle(mode), kCountColour, {} });
    qint64 plan = 0, count = 0;
    for (const MajorRow& row : rows) {
        QStringList cells { row.caption, QString::number(row.plan), QString::number(row.count) };
        // The ratio is left empty for a major without plan places, avoiding a division by zero.
        if (mode == 0)
            cells << (row.plan > 0 ? ratio(row.count, row.plan) : QString());
        r.table.rows.push_back(cells);
        plan += row.plan;
        count += row.count;
        r.chart.series[0].points.push_back({ row.caption.left(13), double(plan), kBarColour });
        r.chart.series[1].points.push_back({ row.caption.left(13), double(count), kCountColour });
    }
    // The total row sums every major's plan and count and is appended after them.
    QStringList total { kTotalCaption, QString::number(plan), QString::number(count) };
    if (mode == 0)
        total << (plan > 0 ? ratio(count, plan) : QString());
    r.table.rows.push_back(total);
    r.status[0] = QStringLiteral("共有专业：%1").arg(r.table.rows.size());
    return r;
}

TrackStatistics::Satisfaction TrackStatistics::satisfactionCounts() const
{
    // Preference i counts an examinee placed in its i-th major and in none of the earlier ones:
    // the first slot that names the placement, in slot order (a blank or NULL slot never does).
    // The slot is worked out once per row in the inner query and the outer one counts every
    // figure in the same pass, without sorting the rows into groups; the inner LIMIT keeps the
    // engine from copying the slot's expression into each count. The six slots of an examinee
    // usually name majors of one unit, so the major is the comparison that tells them apart.
    QString cases;
    // Builds one WHEN per preference slot, 1 to 6, in slot order, so the first slot that matches
    // the placement wins.
    for (int i = 1; i <= 6; ++i)
        cases += QStringLiteral(" WHEN ZYDH%1 = LQZY AND TDDWDM%1 = DQTDDW THEN %1").arg(i);
    QString preferences;
    for (int i = 1; i <= 6; ++i)
        preferences += QStringLiteral(", sum(zy = %1)").arg(i);
    Statement st(m_univ,
        QStringLiteral("SELECT count(*), sum(KSZT = %1), sum(KSZT IN (%2, %3))%4 FROM ("
                       "SELECT KSZT, CASE WHEN KSZT IN (%5) THEN CASE%6 ELSE 0 END ELSE 0 END AS zy "
                       "FROM %7 LIMIT -1)")
            .arg(sql(ExamineeState::Undetermined), sql(ExamineeState::ReturnUnsent), sql(ExamineeState::ReturnSent),
                preferences, placedStates(), cases, trackRows()));
    bindTrack(st);
    Satisfaction s;
    if (st.step()) {
        s.total = st.toInt64(0);
        s.undetermined = st.toInt64(1);
        s.returned = st.toInt64(2);
        for (int i = 0; i < 6; ++i)
            s.preference[size_t(i)] = st.toInt64(3 + i);
    }
    return s;
}

StatResult TrackStatistics::satisfaction() const
{
    const Satisfaction s = satisfactionCounts();
    // An empty track gives StatEmpty, which the callers show as a message or skip.
    if (s.total < 1)
        throw StatEmpty(kNoExaminees);
    StatResult r;
    r.table.captions = { QStringLiteral("类  别"), QStringLiteral("人  数"), kShareCaption };
    r.table.widths = { 120, 80, 100 };
    r.chart.kind = ChartKind::Pie;
    r.chart.title = m_scope.unitText + QStringLiteral("类考生报考专业满足情况统计图");
    r.chart.series.push_back({ QStringLiteral("报考专业满足率"), 0, {} });
    // Whatever is left after undetermined, returned and the six preferences counts as adjusted.
    // With 100 examinees, 10 undetermined, 5 returned and 70 met by a preference, adjusted is 15.
    qint64 adjusted = s.total - s.undetermined - s.returned;
    std::vector<std::tuple<QString, qint64, uint32_t>> rows;
    for (int i = 0; i < 6; ++i) {
        adjusted -= s.preference[size_t(i)];
        // Palette entries 1 to 6 colour the preferences; 7, 0 and 1 follow for adjusted, returned
        // and undetermined.
        rows.emplace_back(QStringLiteral("第%1专业").arg(i + 1), s.preference[size_t(i)], kChartPalette[size_t(i + 1)]);
    }
    rows.emplace_back(QStringLiteral("调剂"), adjusted, kChartPalette[7]);
    rows.emplace_back(QStringLiteral("退档"), s.returned, kChartPalette[0]);
    rows.emplace_back(QStringLiteral("未定"), s.undetermined, kChartPalette[1]);
    for (const auto& [caption, count, colour] : rows) {
        r.table.rows.push_back({ caption, QString::number(count), percentShort(count, s.total) });
        r.chart.series[0].points.push_back({ caption, double(count), colour });
    }
    return r;
}

// --- Report tables -------------------------------------------------------------------------

namespace {

// Binds the cells in order. A null QString or a missing cell binds NULL, so short lists leave the
// trailing columns NULL. The reset lets the same statement insert the next row.
void insertRow(Statement& st, const QStringList& cells)
{
    for (int i = 0; i < st.parameterCount(); ++i) {
        if (i < cells.size() && !cells[i].isNull())
            st.bindText(i + 1, cells[i]);
        else
            st.bindNull(i + 1);
    }
    st.exec();
    st.reset();
}

} // namespace

void TrackStatistics::fillBmxx(Database& db, ProgressReporter& progress) const
{
    // Each table is emptied first, so it holds only this scope's figures.
    db.exec(QStringLiteral("DELETE FROM bmxx"));
    Statement insert(db, QStringLiteral("INSERT INTO bmxx (xm, xmmc, rs, szbl) VALUES (?1, ?2, ?3, ?4)"));
    for (int i = 0; i < int(kAttributes.size()); ++i) {
        const QString caption = QString::fromUtf16(kAttributes[size_t(i)].caption);
        const auto counts = attributeCounts(i);
        qint64 total = 0;
        for (const auto& c : counts)
            total += c.second;
        // Each attribute writes a caption row, a heading row and one row per value.
        insertRow(insert, { caption });
        insertRow(insert, { QString(), caption, kCountCaption, kShareCaption });
        for (const auto& [name, count] : counts)
            insertRow(
                insert, { QString(), name, QString::number(count), total > 0 ? percent(count, total) : QString() });
        progress.UpdateProgressTrans();
    }
}

void TrackStatistics::fillCjxx(Database& db, ProgressReporter& progress) const
{
    db.exec(QStringLiteral("DELETE FROM cjxx"));
    Statement insert(db, QStringLiteral("INSERT INTO cjxx (xm, fsd, rs, szbl) VALUES (?1, ?2, ?3, ?4)"));
    const std::vector<StatGroup> tree = Tree(m_codes);
    for (const StatNode& node : tree[1].items) {
        try {
            // Score items are written with 5-point bands. The base score keeps its 10 either way,
            // since scoreSpec ignores the width for it.
            const StatResult r = score(node, 5);
            insertRow(insert, { node.caption, r.table.captions[0], kCountCaption, kShareCaption });
            for (const QStringList& row : r.table.rows)
                insertRow(insert, { QString(), row[0], row[1], row[1] == QLatin1String("0") ? QString() : row[2] });
            if (r.status[1].isEmpty())
                insertRow(insert, { r.status[0] });
            else
                insertRow(insert,
                    { r.status[0], r.status[1].section(QStringLiteral("; "), 0, 0),
                        r.status[1].section(QStringLiteral("; "), 1), r.status[2] });
        } catch (const StatEmpty&) {
            // An item nobody in the scope has is left out of the report.
        }
        progress.UpdateProgressTrans();
    }
}

void TrackStatistics::fillZyxx(Database& db, ProgressReporter& progress) const
{
    db.exec(QStringLiteral("DELETE FROM zyxx"));
    Statement insert(db, QStringLiteral("INSERT INTO zyxx (xm, zymc, jhrs, bk_lqrs, bl) VALUES (?1, ?2, ?3, ?4, ?5)"));
    const std::vector<StatGroup> tree = Tree(m_codes);
    for (const StatNode& node : tree[2].items) {
        if (node.kind == StatKind::Majors) {
            const StatResult r = majors(node);
            insertRow(insert, { node.caption });
            QStringList heading { QString(), r.table.captions[0], r.table.captions[1], r.table.captions[2] };
            if (node.index == 0)
                heading << r.table.captions[3];
            insertRow(insert, heading);
            for (const QStringList& row : r.table.rows)
                insertRow(insert, QStringList { QString() } + QStringList { row[0].left(30) } + row.mid(1));
        } else {
            StatResult r;
            try {
                r = satisfaction();
            } catch (const StatEmpty&) {
                // A track without examinees leaves out the satisfaction part but still advances
                // nothing: the progress step below is skipped with it.
                continue; // nobody yet: the part is left out
            }
            insertRow(insert, { node.caption });
            insertRow(insert, { QString(), QStringLiteral("类别"), QStringLiteral("人数"), kShareCaption });
            for (const QStringList& row : r.table.rows)
                insertRow(insert, { QString(), row[0], row[1], row[2] });
        }
        progress.UpdateProgressTrans();
    }
}

// Fills the three report tables in one transaction, committed only after all three succeed. The
// progress runs from 0 to 20 for the attributes, 20 to 80 for the score items and 80 to 100 for
// the majors.
void TrackStatistics::FillReportTables(ProgressReporter& progress) const
{
    // One progress step per score item, the same nodes fillCjxx walks.
    const int items = int(Tree(m_codes)[1].items.size());
    // Hides the progress display whether the filling finishes or throws.
    struct HideOnExit {
        ProgressReporter& progress;
        ~HideOnExit() { progress.HideProgress(); }
    } hide { progress };
    Transaction transaction(m_univ);
    progress.ShowProgress(QStringLiteral("请等待"), QStringLiteral("正在生成成绩信息报表,请稍候..."), 5, 20, 0);
    fillBmxx(m_univ, progress);
    progress.ShowProgress(QString(), QString(), items, 60, 20);
    fillCjxx(m_univ, progress);
    progress.ShowProgress(QString(), QString(), 3, 20, 80);
    fillZyxx(m_univ, progress);
    transaction.commit();
}

} // namespace zelmar
