#pragma once

// TDumpToFileForm "导出投档单": the tracks to export (JHXZLV, the open track ticked, "全部选定",
// "反向选择") and the export file chosen through the save dialog; "确定" becomes available once
// a file was chosen in this showing. The three exports run as long foreground operations with
// the progress window, and end with their closing message or the error; a cancelled dialog
// or no ticked track ends without a file or a message.
//
// The save dialog offers dBase IV and Excel 2007 files; a typed ".xls" name is answered with
// the message that names ".xlsx" and the dialog is shown again.

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace zelmar {

class MessagePrompter;
class ProgressReporter;
class TMainDM;
class TrackLists;
struct ExportOutcome;

class TDumpToFileForm : public QDialog {
    Q_OBJECT
public:
    explicit TDumpToFileForm(TMainDM& dm, QWidget* parent = nullptr);

    void SetPrompter(MessagePrompter* prompter) { m_prompter = prompter; }
    // The program's progress window; without one, each export opens a progress window of its own.
    void SetProgress(ProgressReporter& progress) { m_progress = &progress; }
    // Brackets each export as a long foreground operation.
    void SetLongTaskBracket(std::function<void()> begin, std::function<void()> end);
    // Chooses the file in place of the save dialog: gets the initial name, returns the chosen
    // file or an empty text for a cancel (tests, scripted runs).
    void SetFileChooser(std::function<QString(const QString& initialName)> chooser);

    // The full export of ticked tracks (the window shown modally). True when files were written.
    bool Execute();
    // The returned examinees of the open track (only the file dialog).
    bool ExecuteWithTDKS();
    // The texts of the grid's list (only the file dialog).
    bool ExecuteWithTextTable(TrackLists& lists);

    // For tests.
    QTreeWidget* trackList() const { return m_list; }
    QLineEdit* pathEdit() const { return m_pathEdit; }
    QPushButton* okButton() const { return m_okBtn; }
    QPushButton* selectAllButton() const { return m_allBtn; }
    QPushButton* invertButton() const { return m_invertBtn; }
    QPushButton* selectPathButton() const { return m_pathBtn; }

private:
    void fillTracks();
    void selectPath();
    QString chooseFile(const QString& initialName);
    bool runExport(const QString& caption, const std::function<ExportOutcome(ProgressReporter&)>& work);

    TMainDM& m_dm;
    MessagePrompter* m_prompter = nullptr;
    ProgressReporter* m_progress = nullptr;
    std::function<void()> m_begin, m_end;
    std::function<QString(const QString&)> m_chooser;
    QLabel* m_msgLabel = nullptr;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_allBtn = nullptr;
    QPushButton* m_invertBtn = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QPushButton* m_pathBtn = nullptr;
    QPushButton* m_okBtn = nullptr;
};

} // namespace zelmar
