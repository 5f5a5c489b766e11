#pragma once

// TReportPreviewForm: a prepared report shown page by page before it goes out, over Qt's
// print preview; from it the report goes to a printer or into a PDF file. The report is painted
// by the core's renderer on the preview's printer, so what is seen is what prints.

#include "reports/report_jobs.h"

#include <QDialog>

#include <functional>

class QAction;
class QPrinter;
class QPrintPreviewWidget;

namespace zelmar {

class MessagePrompter;

class TReportPreviewForm : public QDialog {
    Q_OBJECT
public:
    TReportPreviewForm(PreparedReport report, QWidget* parent = nullptr);
    ~TReportPreviewForm() override;

    void SetPrompter(MessagePrompter* prompter) { m_prompter = prompter; }
    // Where "保存为PDF文件..." writes; by default a file dialog asks.
    void SetFileChooser(std::function<QString()> chooser) { m_chooseFile = std::move(chooser); }

    int Execute();

    QPrintPreviewWidget* preview() const { return m_preview; }
    QAction* printAction() const { return m_print; }
    QAction* pdfAction() const { return m_pdf; }
    int pageCount() const;
    QStringList warnings() const { return m_warnings; }

private:
    void paint(QPrinter* printer);
    void printReport();
    void saveReport();

    PreparedReport m_report;
    QString m_output; // the print dialog's title
    MessagePrompter* m_prompter = nullptr;
    std::function<QString()> m_chooseFile;
    QPrinter* m_printer = nullptr;
    QPrintPreviewWidget* m_preview = nullptr;
    QAction* m_print = nullptr;
    QAction* m_pdf = nullptr;
    QStringList m_warnings;
};

} // namespace zelmar
