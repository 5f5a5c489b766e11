#pragma once

// The statistics of the open track: how its examinees fall by registration attributes, by
// score bands or grades, and per major. Each statistic is one or two grouped statements over
// the track's rows (the score bands gathered as the rows are read, score_bands.h; never a
// walk over examinees in memory) and comes back as the table the
// statistics window shows (captions, widths at 96 dpi, row texts exactly as shown), a chart
// description the window draws with its chart library, and the three status texts.
//
// The report tables bmxx, cjxx and zyxx that the printed statistics read are refilled from the
// same statistics in one transaction: a failure leaves the previous contents whole.
//
// Scores at or below -1e19 are the missing-score marker and count as absent, like NULL. A
// score statistic whose range would give more than kMaxListedBands bands lists only the bands
// that hold examinees, so one stray value cannot produce millions of rows.

#include "common/database.h"
#include "common/error.h"
#include "common/progress_reporter.h"
#include "session/code_tables.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

namespace zelmar {

// The chart colours as 0xRRGGBB, used by index.
inline constexpr std::array<uint32_t, 8> kChartPalette
    = { 0xC0C0C0, 0xC0C0FF, 0xFFC0C0, 0xC0FFC0, 0xFFFFC0, 0xFFC0FF, 0xC0FFFF, 0xE0E0E0 };
inline constexpr int kMaxListedBands = 1000;
inline constexpr double kMissingScoreBound = -1e19;

enum class StatKind {
    Attribute, // index 0..4: 性别, 民族, 考生类别, 毕业类别, 政治面貌
    Score, // index 0: 预投基准分; i >= 1: the i-th score item of TD_CJXDM
    Majors, // index 0: 专业1报考取向, 1: 各专业录取进展
    Satisfaction, // 报考专业满足率
};

struct StatNode {
    StatKind kind = StatKind::Attribute;
    int index = 0;
    QString caption;
};

struct StatGroup {
    QString caption; // "报名信息", "成绩信息", "专业信息"
    std::vector<StatNode> items;
};

struct StatTable {
    QStringList captions;
    std::vector<int> widths; // pixels at 96 dpi
    std::vector<QStringList> rows;
};

enum class ChartKind { Pie, Bars, HorizontalBars };

struct ChartPoint {
    QString label;
    double value = 0;
    uint32_t colour = 0; // 0xRRGGBB
};

struct ChartSeries {
    QString name;
    uint32_t colour = 0;
    std::vector<ChartPoint> points;
};

struct StatChart {
    ChartKind kind = ChartKind::Pie;
    QString title;
    std::vector<ChartSeries> series;
};

struct StatResult {
    StatTable table;
    StatChart chart;
    std::array<QString, 3> status;
};

// A statistic that has nothing to show: the text is the warning the user sees
// ("此投档单位中不包含此科目。", "目前还没有考生。").
class StatEmpty : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

// Any other failure of a statistic (the window prefixes "统计时出错:\r\n").
class StatError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

// The track and the unit filter the statistics run over.
struct StatScope {
    QString pcdm, kldm, jhxz;
    QString tddw; // the unit's code as stored; empty for all units
    QString unitText; // the filter's text: "所有投档单位" or code + " " + name
};

inline const QString kAllUnitsText = QStringLiteral("所有投档单位");

class TrackStatistics {
public:
    TrackStatistics(Database& univ, const TCodeTables& codes, StatScope scope);

    // The statistics tree under "统计信息": the three groups, the score items in table order.
    static std::vector<StatGroup> Tree(const TCodeTables& codes);
    // One statistic. `bandWidth` is the "单科分数段:" value (5 when not positive). Throws
    // StatEmpty when there is nothing to show and StatError on any other failure.
    StatResult Compute(const StatNode& node, int bandWidth = 5) const;
    // Refills bmxx, cjxx and zyxx in one transaction (score bands of the items 5 wide, the
    // baseline 10), with progress "请等待" / "正在生成成绩信息报表,请稍候...".
    void FillReportTables(ProgressReporter& progress = silentProgress()) const;

private:
    struct ScoreRow {
        int band = 0;
        qint64 count = 0;
        double max = 0, min = 0, sum = 0;
    };
    struct MajorRow {
        QString caption;
        qint64 plan = 0;
        qint64 count = 0;
    };
    struct Satisfaction {
        qint64 total = 0, undetermined = 0, returned = 0;
        std::array<qint64, 6> preference {};
    };
    struct ScoreSpec {
        QString field; // quoted column name
        int rankId = -1; // grade statistic when >= 0
        int width = 10;
    };

    QString trackCondition(const QString& prefix = QString()) const;
    // "T_TDD NOT INDEXED WHERE <track>": the rows of a statement that needs columns no index
    // holds, read straight through the table. An index that leads with the track's columns
    // and goes on with others (the placed examinees' unit and major) gives the track's rows in
    // its own order, and fetching each row from the table then jumps about the file: three
    // times the work of one pass. The track is most of the table whenever the figures matter.
    QString trackRows() const;
    void bindTrack(Statement& st) const;
    ScoreSpec scoreSpec(int index, int bandWidth) const;

    StatResult attribute(const StatNode& node) const;
    StatResult score(const StatNode& node, int bandWidth) const;
    StatResult grades(const StatNode& node, const ScoreSpec& spec) const;
    StatResult majors(const StatNode& node) const;
    StatResult satisfaction() const;

    std::vector<std::pair<QString, qint64>> attributeCounts(int attribute) const;
    std::vector<ScoreRow> scoreBands(const ScoreSpec& spec) const;
    std::vector<std::pair<int, qint64>> gradeCounts(const ScoreSpec& spec) const;
    std::vector<MajorRow> majorRows(int mode) const;
    Satisfaction satisfactionCounts() const;

    void fillBmxx(Database& db, ProgressReporter& progress) const;
    void fillCjxx(Database& db, ProgressReporter& progress) const;
    void fillZyxx(Database& db, ProgressReporter& progress) const;

    Database& m_univ;
    const TCodeTables& m_codes;
    StatScope m_scope;
};

} // namespace zelmar
