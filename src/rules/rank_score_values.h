#pragma once

// The scores (weights) of grade combinations without their window (TRankScoreValueForm): for
// one rank-permutation code at a time, every combination that occurs among the examinees is
// listed with its score in t_rank_2_score, edited, and saved in one transaction. Scores are
// whole numbers of at least 0 or blank (no row). New rank permutations are checked and added
// to user_rank_perm_code_list; one already listed is chosen instead of being added twice.
// Closing recomputes every examinee's baseline score.

#include "common/error.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zelmar {

class TMainDM;
class TCodeTables;
class ProgressReporter;

class RankScoreError : public ZelmarError {
public:
    using ZelmarError::ZelmarError;
};

struct RankScoreRow {
    QString rank; // the combination as stored (grades and subject scores, each followed by "/")
    QString caption; // GetRankPermDesc of the code and the combination
    std::optional<double> score; // as edited; nothing = blank
    std::optional<double> loaded; // as read or last saved
};

// A score typed by the user: a whole number of at least 0, or nothing (blank) for anything
// else; `valid` tells whether the text was blank or such a number.
std::optional<double> parseRankScore(const QString& text, bool* valid = nullptr);
// The text of a score: the whole number, or empty for blank.
QString rankScoreText(const std::optional<double>& score);

// A new rank permutation composed by the user: at most 32 characters, parts separated by "/",
// blanks or control characters, each a grade type of the rank-code list or "C" + a subject
// code. Returns the parts joined by "/"; throws RankScoreError with "等级排列中涉及的等级组合
// 或成绩项过多。" or "等级或成绩项代码不存在。".
QString normaliseRankPerm(const TCodeTables& codes, const QString& text);

class RankScoreValues {
public:
    // Fills the code list (rank permutations, single rank codes, graded subjects). Nothing is
    // selected yet.
    explicit RankScoreValues(TMainDM& main);

    const QStringList& Codes() const { return m_codes; }
    const QStringList& Names() const { return m_names; }
    int CurrentIndex() const { return m_index; }
    QString CurrentCode() const { return m_index >= 0 ? m_codes.at(m_index) : QString(); }
    // The position of a code (ignoring case), or -1.
    int IndexOf(const QString& code) const;

    // Chooses a code (-1: none): first adds, in one transaction, the combinations that occur
    // among the examinees and are missing, then lists the code's rows, highest combination
    // first. Unsaved edits of the code shown before are dropped: ask first (HasUnsavedEdits).
    void Select(int index);
    bool HasUnsavedEdits() const;

    std::vector<RankScoreRow>& Rows() { return m_rows; }
    const std::vector<RankScoreRow>& Rows() const { return m_rows; }
    // Sets a row's score from typed text; text that is not a whole number ≥ 0 leaves the score
    // blank and returns false.
    bool SetScore(int row, const QString& text);
    void Restore(); // every score := its loaded score
    void Clear(); // every score blank
    void Multiply(int factor); // whole scores times factor (1..1000); blank stays blank
    void SortByScore(); // highest first, blank last

    // Writes the rows whose score changed: a score updates or adds its row, a blank deletes it.
    // One transaction; returns the rows written. Throws RankScoreError; the edits stay.
    int Save();

    // Adds a new permutation (normalised first). A code already listed is selected instead.
    // Returns the position selected.
    int AddPermutation(const QString& text);

    // Set once something was saved.
    bool ReloadTddNeeded = false;
    // Closing: the baseline scores of every examinee under his unit's template. Returns the
    // rows written; throws RankScoreError.
    int RecomputeBaselines(ProgressReporter& progress);

private:
    void refillCodes();

    TMainDM& m_main;
    QStringList m_codes, m_names;
    int m_index = -1;
    std::vector<RankScoreRow> m_rows;
};

} // namespace zelmar
