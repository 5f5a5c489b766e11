#pragma once

// Where a printed report goes: the output set-up window (printer, preview or a PDF file, with
// copies, collation and two-sided printing), then the status window that counts the pages
// while they are generated or printed, with "取消" to stop. The examinee list and the
// statistics are printed by one report module and the administration reports by another;
// each module keeps its own window titles and status texts.

#include "reports/report_jobs.h"

#include <QDialog>

#include <functional>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPrinter;
class QPushButton;
class QSpinBox;

namespace zelmar {

class MessagePrompter;

// The titles and status texts of the module that prints a report ("%p" is the page number).
struct ReportEngineTexts {
    QString output; // the output set-up window
    QString status; // the status window
    QString preview; // the preview
    QString generating; // status while pages are generated (preview, file)
    QString printing; // status while pages go to the printer
};
ReportEngineTexts reportEngineTexts(const QString& reportName);

enum class ReportDestination { Printer, Preview, File };

// What the output set-up window chose.
struct ReportOutputChoice {
    ReportDestination destination = ReportDestination::Preview;
    int copies = 1;
    bool collate = false;
    bool duplex = false;
};

class TReportOutputForm : public QDialog {
    Q_OBJECT
public:
    TReportOutputForm(const ReportEngineTexts& texts, QPrinter& printer, QWidget* parent = nullptr);

    // Shows the window; the choice on "确定", nothing on "取消".
    std::optional<ReportOutputChoice> Execute();
    ReportOutputChoice choice() const;

    QButtonGroup* destinations() const { return m_destinations; }
    QComboBox* format() const { return m_format; }
    QSpinBox* copies() const { return m_copies; }
    QPushButton* setupButton() const { return m_setup; }

private:
    void updateControls();
    void setUpPrinter();

    QPrinter& m_printer;
    QLabel* m_printerName = nullptr;
    QPushButton* m_setup = nullptr;
    QSpinBox* m_copies = nullptr;
    QCheckBox* m_collate = nullptr;
    QCheckBox* m_duplex = nullptr;
    QButtonGroup* m_destinations = nullptr;
    QLabel* m_formatLabel = nullptr;
    QComboBox* m_format = nullptr;
};

// The page count while a report is generated or printed. "取消" stops the report at the
// next page: the printer job is abandoned and no file is left.
class TReportStatusForm : public QDialog {
    Q_OBJECT
public:
    // `pageText` holds "%p" for the page number.
    TReportStatusForm(const QString& caption, const QString& pageText, QWidget* parent = nullptr);

    // A page starts: shows its number and lets the window answer; throws ReportCancelled
    // once "取消" was pressed.
    void pageStarted(int page);
    QString text() const;
    QPushButton* cancelButton() const { return m_cancel; }

private:
    QString m_pageText;
    QLabel* m_label = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_cancelled = false;
};

// A report stopped by the user from the status window; nothing to tell him.
class ReportCancelled : public ReportError {
public:
    ReportCancelled()
        : ReportError(QStringLiteral("报表已取消"))
    {
    }
};

// How a report chosen for a destination is produced. `chooseFile` gives the PDF's name for
// ReportDestination::File (empty: nothing is written); `watch` sees the status window while
// pages are made (tests press its "取消"). Failures are shown under `caption`; a cancelled
// report is not.
struct ReportOutputRun {
    QWidget* parent = nullptr;
    MessagePrompter* prompter = nullptr;
    QString caption;
    std::function<QString()> chooseFile;
    std::function<void(TReportStatusForm&, int page)> watch;
};
void RunReportOutput(
    PreparedReport report, const ReportOutputChoice& choice, QPrinter& printer, const ReportOutputRun& run);

// The printer's paper and orientation from the report's page, its job named by the title.
void FitPrinterToReport(QPrinter& printer, const PreparedReport& report);

// How a window prints a report: prepare it, hand it to `hook` when one is set (the tests' way
// of catching it), else ask where it goes (the output set-up window) and send it there. A
// failure to prepare it (the layouts or the data) is shown under `caption`, and nothing opens.
void PrintReport(QWidget* parent, MessagePrompter* prompter, const QString& caption,
    const std::function<PreparedReport()>& prepare, const std::function<void(PreparedReport)>& hook = {});

} // namespace zelmar
