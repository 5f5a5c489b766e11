#pragma once

// Why the automatic assignment passed an examinee over: for every examinee a run writes back,
// each try that did not place him (a preferred major refused, a full major, no adjustment),
// kept beside the note text the run writes into BZ, in the table t_assignment_reasons of the
// admission database. A run replaces an examinee's reasons when it writes him.
//
// ExplainExaminee reads them back for one examinee with what the track holds now: his ranking
// place and equivalent score inside each preferred major and the score of the last examinee
// admitted there. It reads the examinee's row and his reasons, and the majors' examinees from
// the open track's lists or, without them, from one pass over the track's placed examinees.

#include "common/database.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace zelmar {

class TMBDataModule;
class TrackLists;

inline const QString kAssignmentReasonsTable = QStringLiteral("t_assignment_reasons");

// Reasons of the run itself, beside the refusals of a major (ZyRefusal 0..4).
enum WhyNotReason : int {
    kWhyExamFailed = 10, // "体检不合格": every major refuses him
    kWhyNoBaseline = 11, // "无基准成绩"
    kWhyNoAdjustment = 12, // "不服从调剂": none of his majors took him and he refuses adjustment
    kWhyNoAdjustmentMajor = 13, // "无合适调剂专业": no major of the unit could take him by adjustment
};
// The text of a reason code (ZyRefusal or WhyNotReason); empty for an unknown code.
QString WhyNotText(int reason);

// Creates the table and its index when missing. Throws DatabaseError.
void ensureAssignmentReasonsTable(Database& univ);

struct PassedOverRow {
    int Position = 0; // 1..6 a preference slot, 7 adjustment, 0 before any
    QString Tddw, Zydh; // the major refused; empty for a reason of the run
    int Reason = 0;
    QString Condition; // the refusing condition's text (admission condition, elective subjects)
};

// Replaces the reasons of one examinee of the track (inside the caller's transaction).
class PassedOverWriter {
public:
    PassedOverWriter(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz);
    void write(const QString& ksh, const std::vector<PassedOverRow>& rows);

private:
    QString m_pcdm, m_kldm, m_jhxz;
    double m_time;
    Statement m_delete, m_insert;
};

// One preference slot of the examinee, or the adjustment (Position 7), as explained.
struct PreferenceExplanation {
    int Position = 0;
    QString Tddw, Zydh, Zymc; // empty for the adjustment or a reason of the run
    bool AdmittedHere = false; // his present major
    std::vector<PassedOverRow> Reasons; // why the run passed him over here
    int MajorCount = 0; // examinees pre-admitted or admitted to the major now
    int Rank = 0; // his place among them by baseline score (1 = first)
    double EquivalentScore = 0; // his baseline less the unit's grade differences for this slot
    std::optional<double> LastAdmittedScore; // lowest baseline score admitted there
};

struct ExamineeExplanation {
    bool Found = false;
    QString Ksh, Xm;
    QString Kszt, Dqtddw, Lqzy, Tdyydm, Bz;
    double Baseline = 0;
    bool HasBaseline = false;
    int ZhiYuanXh = 0;
    std::optional<QDateTime> RunAt; // when the reasons were written; nothing: never passed over
    std::vector<PreferenceExplanation> Preferences; // slots 1..6 with a major, then the rest
    // Printable lines, one per preference and reason.
    QStringList lines() const;
};

// `templates` gives the unit's grade differences (may be null: no differences). `lists`, when
// open on this track, gives each major's examinees from memory; without them the track's placed
// examinees are read once from the database. Throws DatabaseError.
ExamineeExplanation ExplainExaminee(Database& univ, TMBDataModule* templates, const QString& pcdm, const QString& kldm,
    const QString& jhxz, const QString& ksh, const TrackLists* lists = nullptr);

} // namespace zelmar
