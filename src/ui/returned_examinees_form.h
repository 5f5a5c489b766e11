#pragma once

// TShowTuiDangKsForm "已退档考生显示": the archiving operations of the open track on the left
// (first "所有退档考生"), the returned examinees of the chosen one on the right (a virtual list
// over one query), "导出" the track's returned examinees through the export window inside the
// long-operation bracket (only while no other long operation runs), Enter or a double click
// the detail page of the archived examinee. "打印" prints the chosen operation's list (or every
// returned examinee, "所有") through the report preview.

#include "reports/report_jobs.h"

#include <QDialog>

#include <functional>
#include <memory>

class QListWidget;
class QPushButton;
class QTableView;

namespace zelmar {

class MessagePrompter;
class TMainDM;
class ReturnedRowsModel;

class TShowTuiDangKsForm : public QDialog {
    Q_OBJECT
public:
    explicit TShowTuiDangKsForm(TMainDM& dm, QWidget* parent = nullptr);
    ~TShowTuiDangKsForm() override;

    void SetPrompter(MessagePrompter* prompter) { m_prompter = prompter; }
    void SetLongTaskBracket(std::function<void()> begin, std::function<void()> end, std::function<bool()> idle);
    // The export's file choice in place of the save dialog (tests).
    void SetFileChooser(std::function<QString(const QString&)> chooser) { m_chooser = std::move(chooser); }
    // Opens the detail page of an archived examinee.
    void SetDetailHandler(std::function<void(const QString& ksh, qint64 tdxh)> handler);
    // Shows a prepared report in place of the preview window (tests).
    void SetPreviewer(std::function<void(PreparedReport)> previewer) { m_previewer = std::move(previewer); }

    // Fills the lists and shows the window modally.
    int Execute();
    // Fills the lists (Execute does it first).
    void Fill();

    // For tests.
    QListWidget* operationList() const { return m_operations; }
    QTableView* table() const { return m_table; }
    QPushButton* exportButton() const { return m_exportBtn; }
    QPushButton* printButton() const { return m_printBtn; }
    void openDetail(int row);

private:
    void showOperation(int index);
    void exportReturned();
    void printReturned();

    TMainDM& m_dm;
    MessagePrompter* m_prompter = nullptr;
    std::function<void()> m_begin, m_end;
    std::function<bool()> m_idle;
    std::function<QString(const QString&)> m_chooser;
    std::function<void(const QString&, qint64)> m_detail;
    std::function<void(PreparedReport)> m_previewer;
    QListWidget* m_operations = nullptr;
    QTableView* m_table = nullptr;
    std::unique_ptr<ReturnedRowsModel> m_model;
    QPushButton* m_printBtn = nullptr;
    QPushButton* m_exportBtn = nullptr;
};

} // namespace zelmar
