/*
 * Provides two helpers shared by the session tests. RecordingView is a SessionView that keeps
 * whatever the session code shows as plain strings, so tests can compare them. University builds
 * owner-writable copies of the template databases in a temporary folder and fills in code rows and
 * an examinee table. A test makes a University, passes its paths and a RecordingView to TMainDM,
 * and reads the view's fields after each call. The folder and its files last only as long as the
 * University object.
 */
#pragma once

// A university's databases in a temporary folder, made from the template files beside the
// program, with an examinee table and a few code rows: what the session and rules tests share.

#include "common/database.h"
#include "common/file_names.h"
#include "common/workspace.h"
#include "session/session_state.h"
#include "store/examinee_tables.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

namespace zelmar::testing {

// Each message is stored as "caption|text" with the icon dropped. Menus keep only their captions
// and are replaced on each call, and each button keeps the last text set.
struct RecordingView : SessionView {
    QStringList messages, batchItems, trackItems;
    QString univButton, batchButton, trackButton, stateButton;
    void showMessage(const QString& caption, const QString& text, MessageIcon) override
    {
        messages << caption + QLatin1Char('|') + text;
    }
    void setBatchMenu(const std::vector<SessionMenuItem>& items) override
    {
        batchItems.clear();
        for (const auto& i : items)
            batchItems << i.caption;
    }
    void setTrackMenu(const std::vector<SessionMenuItem>& items) override
    {
        trackItems.clear();
        for (const auto& i : items)
            trackItems << i.caption;
    }
    void setUnivButton(const QString& t) override { univButton = t; }
    void setBatchButton(const QString& t) override { batchButton = t; }
    void setTrackButton(const QString& t) override { trackButton = t; }
    void setStateButton(const QString& t) override { stateButton = t; }
};

class University {
public:
    explicit University(bool rankScores)
    {
        const QString programDir = zelmar::programDir();
        // Each template must exist beside the program; a missing one throws, so the test fails at
        // construction.
        for (const QString& name : { fileNames::kUnivDb, fileNames::kUnivShareDb, fileNames::kCommonDb }) {
            if (!QFile::copy(QDir(programDir).filePath(name), m_dir.filePath(name)))
                throw std::runtime_error("template database missing: " + name.toStdString());
            // The copies are set to owner read and write so the tests can change them.
            QFile::setPermissions(m_dir.filePath(name), QFile::ReadOwner | QFile::WriteOwner);
        }
        paths.univDb = m_dir.filePath(fileNames::kUnivDb);
        paths.univShareDb = m_dir.filePath(fileNames::kUnivShareDb);
        paths.commonDb = m_dir.filePath(fileNames::kCommonDb);
        // The process id keeps the province name distinct between test processes.
        paths.provincePinyin = QStringLiteral("test") + QString::number(QCoreApplication::applicationPid());
        paths.provinceName = QStringLiteral("某省");
        Database db(paths.univDb);
        db.execScript(QStringLiteral(
            "INSERT INTO TD_CJXDM VALUES ('01', '语文', '000'), ('02', '数学', '000'), ('03', '技术', 'A1');"
            "INSERT INTO TD_PCDM VALUES ('1', '本科一批', '', ''), ('2', '本科二批', '', '');"
            "INSERT INTO TD_KLDM VALUES ('1', '文史', ''), ('5', '理工', '');"
            "INSERT INTO TD_JHXZDM VALUES ('1', '非定向'), ('2', '定向');"
            "INSERT INTO TD_XBDM VALUES ('1', '男'), ('2', '女');"
            "INSERT INTO TD_MZDM VALUES ('01', '汉族');"
            "INSERT INTO TD_ZYLBDM VALUES (1, '工学'), (3, '理学');"));
        // With rank scores, the grade settings are switched on and grade types A1 and B2 are added
        // with their grade names. Score item 03 is of type A1.
        if (rankScores) {
            db.execScript(QStringLiteral(
                "UPDATE t_common_params SET rank_score_supported = '1', rank_perm_code_list = 'A1/C03,B2', "
                "user_rank_perm_code_list = 'B2/A1', req_course_maskable_rank_list = 'A1, ZZ';"
                "INSERT INTO TD_CJXLXDM VALUES ('000', '分数', 0), ('B2', '学考', 1), ('A1', '选考', 1);"
                "INSERT INTO td_djdm VALUES ('A1', 1, 'A'), ('A1', 2, 'B'), ('B2', 1, '合格'), ('A1', -3, 'X');"));
        }
        // The examinee table is built from the same score items, 01 to 03, and with rank scores
        // also from grade types A1 and B2.
        ExamineeTableLayout layout;
        layout.scoreItemCodes = { QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03") };
        if (rankScores)
            layout.gradeTypeCodes = { QStringLiteral("A1"), QStringLiteral("B2") };
        layout.rankScores = rankScores;
        db.exec(joinStatement(createExamineeTableLines(ExamineeTableKind::Current, layout)));
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    SessionPaths paths;

private:
    // m_dir is constructed before the constructor body runs, so the copies have a folder. As a
    // QTemporaryDir, it removes that folder when destroyed.
    QTemporaryDir m_dir;
};

} // namespace zelmar::testing
