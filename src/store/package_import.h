#pragma once

// The steps of one examinee-file package import, in the order TTDDDM::ImportPackage runs
// them; each shows its own text under the caption "导入投档单数据".
//
//   registration   "BMK.adtg": every row checked against the package's track. An examinee
//                  not held yet becomes a new examinee; one held already, or given again
//                  later in the package, gets that row's registration fields (the later row
//                  wins) and keeps its working columns. A receiving unit outside the track's
//                  plan is imported and named in a warning: the plan may come with the next
//                  library update.
//   scores, preferences, obedience, restrictions
//                  the side members merged into the new examinees by examinee number. Their
//                  values are composed in memory; the restrictions step then writes each new
//                  examinee once, with everything the package says about it (task_tag "1").
//   detail tables  "HKK.adtg", "JLK.adtg" and "TJK.adtg" merged by the table builder
//   baselines      the baseline scores of the rows marked task_tag "1"
//   photo list     every examinee of the package listed once per image kind
//
// The steps from registration to the baselines run inside the caller's transaction; the photo
// list is written after its commit. A row of another track, a value that does not fit its
// column or a missing field refuses the whole package: ImportError naming member and row.

#include "common/column_types.h"
#include "common/database.h"
#include "common/progress_reporter.h"
#include "common/table_builder.h"
#include "common/write_crash_points.h"
#include "store/examinee_import.h"
#include "store/package_members.h"

#include <QHash>
#include <QString>

#include <array>
#include <map>
#include <vector>

namespace zelmar {

class PackageImport {
public:
    PackageImport(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz,
        std::map<QString, PackageMember> members, ProgressReporter& progress);

    void importRegistration();
    void importScores();
    void importPreferences();
    void importObedience();
    void importRestrictionsAndWrite();
    void importDetailTables();
    // Through the caller's scoring (TTDDDMEnvironment::baselineScoring).
    void computeBaselines(const BaselineScoring& scoring);
    // After the commit; a failure is logged and leaves photoListSaved false.
    void writePhotoList(const QString& userDir);

    // One write of the import done (the crash tests count them).
    void writeStep() { m_crashPoints.step(); }
    const ExamineeImportResult& result() const { return m_result; }

private:
    // A column of T_TDD that a side member fills, with its declared type.
    struct TddColumn {
        QString name;
        ColumnType type;
    };
    // What the package says about one new examinee, until it is written.
    struct NewExaminee {
        QString key; // kshKey of the examinee number
        QString ksh;
        qsizetype bmkRow = 0; // the registration row whose fields the examinee gets
        QString unit; // receiving unit, right-aligned in 3
        std::array<QString, 12> preferenceSlots; // TDDWDM1..6, then ZYDH1..6
        QString tdzy, zytz, zyzytj, dxtj; // from the receiving unit's preference row
        bool hasReceivingRow = false;
        QString obedience;
        std::array<QString, 7> restrictions; // ZYSXDM1..6, then TJJLDM
        bool hasRestrictions = false;
    };

    void readColumns();
    ColumnType tddType(const QString& column) const;
    void beginStep(const QString& text, qsizetype rows, int share, int base);
    // A member's rows by examinee number, sorted aside while the program answers.
    KshIndex indexAside(const Recordset& rs, int kshColumn, int orderColumn = -1) const;
    // The value as the column holds it; refuses the package when it does not fit.
    QString fitted(const QString& text, const TddColumn& column, const PackageMember& member, qsizetype row,
        const QString& ksh) const;
    // Binds the registration fields of a row; refuses the package naming the field at fault.
    void bindRegistration(Statement& st, qsizetype row, const QString& ksh) const;
    void checkTrack(qsizetype row, const QString& ksh) const;
    void updateHeld(const std::vector<qsizetype>& rows);
    void bindNewExaminee(Statement& insert, size_t index) const;

    Database& m_univ;
    ProgressReporter& m_progress;
    QString m_track[3];
    std::map<QString, PackageMember> m_members;
    PackageMember *m_bmk, *m_cjk, *m_zyk, *m_tjfc, *m_tjk;
    WriteCrashPoints<PackageImport> m_crashPoints;

    bool m_rankScores = false;
    QHash<QString, ColumnType> m_tddTypes;
    QStringList m_columns; // of the insert: the registration fields, then the side columns
    std::vector<FieldPair> m_registration; // parameters 1..n
    int m_kshColumn = -1, m_bhColumn = -1, m_tddwColumn = -1, m_trackColumns[3] = { -1, -1, -1 };
    QHash<QString, int> m_scoreIndex; // upper-cased item code -> index into a row of m_scores
    QStringList m_gradeTypes; // the grade types with DJJH columns
    int m_firstSideParameter = 0;
    std::vector<TddColumn> m_sideColumns; // by the side offsets of package_import.cpp

    std::vector<NewExaminee> m_new;
    std::vector<double> m_scores; // per new examinee one value per score item; NaN: none
    std::vector<QString> m_grades; // per new examinee the DJJH texts, values then codes by type
    std::vector<QString> m_packageKsh; // every examinee of the package once, for the photo list
    ExamineeImportResult m_result;
};

} // namespace zelmar
