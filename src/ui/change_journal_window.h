#pragma once

// The window "变更记录": the change journal of the open track, filtered by examinee number and
// by time, checked for completeness and exported as a tab-separated text file. It only reads:
// the journal cannot be edited from the program.

#include "session/change_journal_model.h"

#include <QWidget>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QTableView;

namespace zelmar {

class TMainDM;

class ChangeJournalWindow : public QWidget {
    Q_OBJECT
public:
    // The journal of the track `track` (its pcdm, kldm, jhxz) of the session's database.
    ChangeJournalWindow(
        TMainDM& dm, const JournalFilter& track, const QString& trackCaption, QWidget* parent = nullptr);

    // Reads the journal again with the window's filter ("查询").
    void Query();
    // Writes the rows shown to `path` as UTF-8 text; false after telling the user why.
    bool ExportTo(const QString& path);
    // "检查完整性": tells the user whether rows are missing from the journal.
    void CheckJournal();
    ChangeJournalModel& Model() { return m_model; }
    QLineEdit* KshEdit() const { return m_ksh; }

private:
    void exportAsked();

    TMainDM& m_dm;
    JournalFilter m_track;
    ChangeJournalModel m_model;
    QLineEdit* m_ksh = nullptr;
    QCheckBox* m_useSince = nullptr;
    QDateTimeEdit* m_since = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_count = nullptr;
};

// Opens the window for the session's open track (deleted when closed).
ChangeJournalWindow* ShowChangeJournalWindow(QWidget* parent, TMainDM& dm);

} // namespace zelmar
