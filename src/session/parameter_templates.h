#pragma once

// Parameter templates: how a delivery unit computes its baseline score and weighs preferences
// and majors (TTDDWCSMB), and which extra comparison, conditions and minimum scores a major
// uses (TZYCSMB). TMBDataModule loads the templates the open track uses, the catalogue of
// condition kinds, and turns a major template's conditions into condition texts of the query
// dialect; those texts are only ever evaluated through the expression compiler.

#include "common/database.h"

#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace zelmar {

class TMainDM;

inline const QString kDefaultTemplateCode = QStringLiteral("00000");

class TTDDWCSMB {
public:
    QString MBH, MBMC;
    QString JzCjBds;
    bool AutoZyTj = false;
    bool ZyTjLowPrio = false;
    QString RankScoreCode;

    static constexpr int kPreferenceSlots = 35; // 1..34 between preferences, 35 to the adjustment one
    static constexpr int kMajorSlots = 6; // 1..5 between majors, 6 to the adjustment major

    int ZhiYuanJbZt() const { return m_zhiYuanJbZt; }
    // 1..3, anything else 2; 3 clears the preference differences.
    void SetZhiYuanJbZt(int value);
    int ZyJbZt() const { return m_zyJbZt; }
    void SetZyJbZt(int value);
    int RankScoreOrder() const { return m_rankScoreOrder; }
    // 1..3, anything else 1; clears RankScoreCode.
    void SetRankScoreOrder(int value);

    int ZhiYuanJc(int slot) const; // 1..35
    void SetZhiYuanJc(int slot, int points);
    int ZyJc(int slot) const; // 1..6
    void SetZyJc(int slot, int points);

    // The equivalent score: the baseline score less the differences of the preferences before
    // TDZhiYuan (0 = the adjustment preference) and of the majors before ZyXh (7 or 0 = the
    // adjustment major). A missing score (≤ -1e20) stays as it is. O(1) by prefix sums.
    double CalcDxCj(int TDZhiYuan, int ZyXh, double score) const;

private:
    void updatePrefixSums();
    int m_zhiYuanJbZt = 2;
    int m_zyJbZt = 2;
    int m_rankScoreOrder = 1;
    std::array<int, kPreferenceSlots + 1> m_zhiYuanJc {}; // index 0 unused
    std::array<int, kMajorSlots + 1> m_zyJc {};
    std::array<double, kPreferenceSlots + 2> m_zhiYuanPrefix {}; // [k] = sum of slots 1..k
    std::array<double, kMajorSlots + 2> m_zyPrefix {};
};

class TZYCSMB {
public:
    QString MBH, MBMC;
    int FJBJZT() const { return m_fjbjzt; }
    // 0..5 (anything else 0); clears FJBJBDS.
    void SetFJBJZT(int kind);
    QString FJBJBDS; // the comparison ready for evaluation
    QString XZTJBDS; // the whole admission condition, empty for none
    std::vector<bool> RankMaskStatus; // per maskable rank code (rank mode)
    // Why the template cannot be evaluated (a free condition the compiler refused), or empty.
    QString Problem;

private:
    int m_fjbjzt = 0;
};

struct TZYCSMB_TJDMRec {
    QString TJCode;
    QString Name; // field code (kind "T"), upper case
    QString Desc;
    QChar ColType; // "C", "T", "N" or the kind letter
    int DMTableIndex = -1;
};

class TMBDataModule {
public:
    explicit TMBDataModule(TMainDM& main);
    ~TMBDataModule();

    // Loads the condition catalogue; true on failure (after the message).
    [[nodiscard]] bool SetTJDMRec();
    int GetTJId(const QString& tjdm) const;
    static QString GetTJDescAndName(const TZYCSMB_TJDMRec& rec);
    const std::vector<TZYCSMB_TJDMRec>& ZYCSMB_TJDMRec() const { return m_tjdm; }
    int ZYCSMB_TJDMCount() const { return int(m_tjdm.size()); }

    void InitTddwCSMB();
    std::unique_ptr<TTDDWCSMB> ReadTddwCSMB(const QString& mbh);
    const TTDDWCSMB* GetTddwCSMB(const QString& mbh) const;
    void InitZYCSMB();
    std::unique_ptr<TZYCSMB> ReadZYCSMB(const QString& mbh);
    const TZYCSMB* GetZYCSMB(const QString& mbh) const;

    // One condition as a condition text ("" when it gives none).
    QString BuildTJCondition(int conditionIndex, const QString& values) const;

    // Rows skipped while reading templates, and refused free conditions: what the user is told.
    // Each one is a condition, minimum score or comparison that will not be applied.
    QStringList Warnings;
    // The warnings gathered so far, each once, in the order met; the list is emptied.
    QStringList TakeWarnings();
    // Shows the gathered warnings in one message through the session's view and empties them;
    // nothing when there are none. Called where templates load, so each is told once.
    void ShowWarnings();

private:
    QStringList trackTemplateCodes(const QString& templateTable, const QString& ownerTable);
    QString minimumScoreText(const QString& mbh);
    std::unique_ptr<QStringList> numericColumns();

    TMainDM& m_main;
    std::vector<TZYCSMB_TJDMRec> m_tjdm;
    std::vector<std::pair<QString, int>> m_tjdmLookup; // sorted code -> index
    std::vector<std::pair<QString, std::unique_ptr<TTDDWCSMB>>> m_tddwList; // sorted by code
    std::vector<std::pair<QString, std::unique_ptr<TZYCSMB>>> m_zyList;
};

// The text of a minimum score in a condition: two decimals when they are exact, else the
// shortest exact digits; "." whatever the locale.
QString minimumScoreNumber(double value);

} // namespace zelmar
