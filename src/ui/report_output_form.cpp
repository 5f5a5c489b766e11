/*
 * Implements the output set-up dialog, the page-counting status dialog and the two functions that
 * send a prepared report to its destination. PrintReport prepares the report and fits a
 * high-resolution printer to the report's page. It then asks TReportOutputForm for a choice and
 * passes the report, the choice and that same printer to RunReportOutput. A preview goes to
 * TReportPreviewForm; the printer and PDF routes hook a per-page callback into the renderer that
 * drives TReportStatusForm. A cancel travels as a ReportCancelled exception out of the renderer
 * and ends the run without a message; other failures reach the prompter.
 */
#include "ui/report_output_form.h"

#include "common/error.h"
#include "common/message_prompter.h"
#include "reports/report_renderer.h"
#include "ui/report_preview.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace zelmar {

// Only the names "TDDReport" and "StatReport" get the English set. Any other name, an empty one
// included, gets the Chinese set. The last two texts keep "%p" for TReportStatusForm to fill in.
ReportEngineTexts reportEngineTexts(const QString& reportName)
{
    // The examinee list and the statistics come from the print module whose engine kept its
    // own titles; the administration reports' module has them in Chinese.
    if (reportName == QLatin1String("TDDReport") || reportName == QLatin1String("StatReport"))
        return { QStringLiteral("Output Options"), QStringLiteral("Report Status"), QStringLiteral("Report Preview"),
            QStringLiteral("Generating page %p"), QStringLiteral("Printing page %p") };
    return { QStringLiteral("输出选项"), QStringLiteral("报表状态"), QStringLiteral("报表预览"),
        QStringLiteral("生成第 %p 页"), QStringLiteral("打印第 %p 页") };
}

void FitPrinterToReport(QPrinter& printer, const PreparedReport& report)
{
    const ReportDef& def = report.report;
    // The report's page sizes are taken as inches, and a page wider than tall is landscape. Equal
    // sides count as portrait.
    const bool landscape = def.pageWidth > def.pageHeight;
    // The paper is always given short side first, and the orientation turns it. For example, an 11
    // × 8.5 page becomes 8.5 × 11 paper laid out landscape.
    const QSizeF paper = landscape ? QSizeF(def.pageHeight, def.pageWidth) : QSizeF(def.pageWidth, def.pageHeight);
    // With zero margins and full-page mode, the report's coordinates start at the paper's corner
    // rather than at the printable area.
    printer.setPageLayout(QPageLayout(QPageSize(paper, QPageSize::Inch),
        landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    printer.setFullPage(true);
    // The job is named by the "TitleDataText" parameter when the input carries one, else by the
    // report definition's name.
    const auto title = report.input.parameters.find(QStringLiteral("TitleDataText"));
    printer.setDocName(title != report.input.parameters.end() ? title->second : def.name);
}

// ---- output set-up -------------------------------------------------------------------------

TReportOutputForm::TReportOutputForm(const ReportEngineTexts& texts, QPrinter& printer, QWidget* parent)
    : QDialog(parent)
    , m_printer(printer)
{
    setObjectName(QStringLiteral("ReportOutputForm"));
    setWindowTitle(texts.output);

    auto* printerGroup = new QGroupBox(QStringLiteral("选中的打印机"), this);
    m_printerName = new QLabel(printerGroup);
    m_printerName->setObjectName(QStringLiteral("PrinterName"));
    m_setup = new QPushButton(QStringLiteral("设置"), printerGroup);
    m_setup->setObjectName(QStringLiteral("SetupButton"));
    auto* printerRow = new QHBoxLayout(printerGroup);
    printerRow->addWidget(m_printerName, 1);
    printerRow->addWidget(m_setup);

    auto* options = new QGroupBox(QStringLiteral("选项"), this);
    m_copies = new QSpinBox(options);
    m_copies->setObjectName(QStringLiteral("Copies"));
    // At least one copy; the printer's own count is clamped to 1 before it is shown.
    m_copies->setRange(1, 999);
    auto* copiesLabel = new QLabel(QStringLiteral("份数(&C)"), options);
    copiesLabel->setBuddy(m_copies);
    m_collate = new QCheckBox(QStringLiteral("自分页"), options);
    m_duplex = new QCheckBox(QStringLiteral("双面打"), options);
    auto* optionGrid = new QGridLayout(options);
    optionGrid->addWidget(copiesLabel, 0, 0);
    optionGrid->addWidget(m_copies, 0, 1);
    optionGrid->addWidget(m_collate, 1, 0, 1, 2);
    optionGrid->addWidget(m_duplex, 2, 0, 1, 2);

    auto* destination = new QGroupBox(QStringLiteral("报表输出到"), this);
    m_destinations = new QButtonGroup(this);
    auto* toPrinter = new QRadioButton(QStringLiteral("打印机"), destination);
    auto* toPreview = new QRadioButton(QStringLiteral("打印预览"), destination);
    auto* toFile = new QRadioButton(QStringLiteral("文件"), destination);
    // The button ids are the ReportDestination values, so checkedId converts straight back in
    // choice() and updateControls().
    m_destinations->addButton(toPrinter, int(ReportDestination::Printer));
    m_destinations->addButton(toPreview, int(ReportDestination::Preview));
    m_destinations->addButton(toFile, int(ReportDestination::File));
    m_formatLabel = new QLabel(QStringLiteral("格式:"), destination);
    m_format = new QComboBox(destination);
    m_format->setObjectName(QStringLiteral("Format"));
    m_format->addItem(QStringLiteral("PDF 文件 (*.pdf)"));
    m_formatLabel->setBuddy(m_format);
    auto* destinationGrid = new QGridLayout(destination);
    destinationGrid->addWidget(toPrinter, 0, 0, 1, 2);
    destinationGrid->addWidget(toPreview, 1, 0, 1, 2);
    destinationGrid->addWidget(toFile, 2, 0, 1, 2);
    destinationGrid->addWidget(m_formatLabel, 3, 0);
    destinationGrid->addWidget(m_format, 3, 1);
    destinationGrid->setColumnStretch(1, 1);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Set-up edits the caller's printer in place, the same printer that RunReportOutput later
    // prints on.
    connect(m_setup, &QPushButton::clicked, this, [this] { setUpPrinter(); });
    connect(m_destinations, &QButtonGroup::idClicked, this, [this] { updateControls(); });

    auto* columns = new QHBoxLayout;
    columns->addWidget(options);
    columns->addWidget(destination, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(printerGroup);
    layout->addLayout(columns);
    layout->addWidget(buttons);

    // A machine without printers still previews and writes files.
    const bool printers = !QPrinterInfo::availablePrinterNames().isEmpty();
    // Without printers, the Printer destination and "设置" are disabled, which leaves Preview and
    // File as the only choices.
    m_printerName->setText(printers ? m_printer.printerName() : QStringLiteral("(没有打印机)"));
    toPrinter->setEnabled(printers);
    m_setup->setEnabled(printers);
    m_copies->setValue(std::max(1, m_printer.copyCount()));
    m_collate->setChecked(m_printer.collateCopies());
    m_duplex->setChecked(m_printer.duplex() != QPrinter::DuplexNone);
    // Preview is checked from the start, and the group is exclusive, so checkedId always yields a
    // valid destination.
    toPreview->setChecked(true);
    // Sets the initial enabling: with Preview checked, the copies, collation, duplex and format
    // controls start disabled.
    updateControls();
}

// Any result but Accepted, closing the window included, gives no choice.
std::optional<ReportOutputChoice> TReportOutputForm::Execute()
{
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return choice();
}

// Reads only the widgets. Copies, collation and duplex reach the printer later, in
// RunReportOutput, and only for the Printer destination.
ReportOutputChoice TReportOutputForm::choice() const
{
    ReportOutputChoice c;
    c.destination = ReportDestination(m_destinations->checkedId());
    c.copies = m_copies->value();
    c.collate = m_collate->isChecked();
    c.duplex = m_duplex->isChecked();
    return c;
}

// Copies, collation and two-sided printing only mean something for the printer, and the format
// only for a file.
void TReportOutputForm::updateControls()
{
    const auto destination = ReportDestination(m_destinations->checkedId());
    const bool printing = destination == ReportDestination::Printer;
    m_copies->setEnabled(printing);
    m_collate->setEnabled(printing);
    m_duplex->setEnabled(printing);
    m_formatLabel->setEnabled(destination == ReportDestination::File);
    m_format->setEnabled(destination == ReportDestination::File);
}

// The print dialog writes into m_printer directly. On acceptance, the label and copies follow its
// printer and Printer becomes the checked destination. On cancel, nothing in this window changes.
void TReportOutputForm::setUpPrinter()
{
    QPrintDialog dialog(&m_printer, this);
    dialog.setWindowTitle(QStringLiteral("设置"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_printerName->setText(m_printer.printerName());
    m_copies->setValue(std::max(1, m_printer.copyCount()));
    m_destinations->button(int(ReportDestination::Printer))->setChecked(true);
    updateControls();
}

// ---- status --------------------------------------------------------------------------------

TReportStatusForm::TReportStatusForm(const QString& caption, const QString& pageText, QWidget* parent)
    : QDialog(parent)
    , m_pageText(pageText)
{
    setObjectName(QStringLiteral("ReportStatusForm"));
    setWindowTitle(caption);
    m_label = new QLabel(this);
    m_label->setMinimumWidth(220);
    m_label->setAlignment(Qt::AlignCenter);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    // Only sets a flag. The report stops when the next page starts and pageStarted sees it.
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_cancelled = true; });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
}

void TReportStatusForm::pageStarted(int page)
{
    // Works on a copy, so m_pageText keeps its "%p" for later pages. For example, "打印第 %p 页" with
    // page 3 gives "打印第 3 页".
    m_label->setText(QString(m_pageText).replace(QStringLiteral("%p"), QString::number(page)));
    // Shown lazily, so a report that produces no page never shows the window.
    if (!isVisible())
        show();
    // Lets a pending "取消" click be delivered while the renderer holds the thread; without it, the
    // flag could not change mid-report.
    QCoreApplication::processEvents();
    if (m_cancelled)
        throw ReportCancelled();
}

QString TReportStatusForm::text() const
{
    return m_label->text();
}

// ---- running -------------------------------------------------------------------------------

void RunReportOutput(
    PreparedReport report, const ReportOutputChoice& choice, QPrinter& printer, const ReportOutputRun& run)
{
    // Without a prompter, failures go to the silent one.
    MessagePrompter& prompter = run.prompter ? *run.prompter : silentPrompter();
    const ReportEngineTexts texts = reportEngineTexts(report.report.name);
    // The preview owns the report and its own printer; the choice's copies, collation and duplex
    // play no part there.
    if (choice.destination == ReportDestination::Preview) {
        TReportPreviewForm preview(std::move(report), run.parent);
        preview.SetPrompter(run.prompter);
        preview.Execute();
        return;
    }
    QString file;
    if (choice.destination == ReportDestination::File) {
        // A chooseFile callback replaces the save dialog. An empty name from either writes
        // nothing.
        file = run.chooseFile ? run.chooseFile()
                              : QFileDialog::getSaveFileName(run.parent, QStringLiteral("保存报表"), QString(),
                                  QStringLiteral("PDF 文件 (*.pdf)"));
        if (file.isEmpty())
            return;
        // The ".pdf" suffix is added only when the name has none, so "scores" becomes
        // "scores.pdf", while "scores.txt" stays as given.
        if (QFileInfo(file).suffix().isEmpty())
            file += QStringLiteral(".pdf");
    }
    const bool printing = choice.destination == ReportDestination::Printer;
    TReportStatusForm status(texts.status, printing ? texts.printing : texts.generating, run.parent);
    // The callback refers to the local status window, printer and run, so it is valid only while
    // this call renders.
    report.input.pageStarted = [&](int page) {
        // The watcher runs before the status check, so a test that presses "取消" there stops the
        // report on that same page.
        if (run.watch)
            run.watch(status, page);
        try {
            status.pageStarted(page);
        } catch (const ReportCancelled&) {
            // Aborting the job keeps any pages made so far from printing. The rethrow then unwinds
            // the renderer.
            if (printing)
                printer.abort(); // the pages so far never reach the printer
            throw;
        }
    };
    try {
        if (printing) {
            // The report's page is applied again after the set-up dialog, followed by the chosen
            // copies and collation. A two-sided choice maps to automatic duplex.
            FitPrinterToReport(printer, report);
            printer.setCopyCount(choice.copies);
            printer.setCollateCopies(choice.collate);
            printer.setDuplex(choice.duplex ? QPrinter::DuplexAuto : QPrinter::DuplexNone);
            paintReport(report.report, report.input, printer);
        } else {
            writeReportPdf(file, report.report, report.input);
        }
    } catch (const ReportCancelled&) {
        // A cancelled report ends silently, with no message.
        return;
    } catch (const std::exception& e) {
        // The status window is hidden first, so the error message is not left behind it.
        status.hide();
        prompter.showMessage(run.caption, errorText(e), MessageIcon::Error);
    }
}

void PrintReport(QWidget* parent, MessagePrompter* prompter, const QString& caption,
    const std::function<PreparedReport()>& prepare, const std::function<void(PreparedReport)>& hook)
{
    // Failures in prepare() are caught here too, so they are shown under caption and no window
    // opens.
    try {
        PreparedReport report = prepare();
        // When a hook is set, it receives the report, and nothing is shown or printed.
        if (hook) {
            hook(std::move(report));
            return;
        }
        // The printer is fitted before the dialog, so the print dialog opened by "设置" starts with
        // the report's paper.
        QPrinter printer(QPrinter::HighResolution);
        FitPrinterToReport(printer, report);
        TReportOutputForm form(reportEngineTexts(report.report.name), printer, parent);
        const std::optional<ReportOutputChoice> choice = form.Execute();
        // No chooseFile or watch callback is passed, so the file name comes from the save dialog.
        if (choice)
            RunReportOutput(std::move(report), *choice, printer, { parent, prompter, caption, {}, {} });
    } catch (const std::exception& e) {
        (prompter ? *prompter : silentPrompter()).showMessage(caption, errorText(e), MessageIcon::Error);
    }
}

} // namespace zelmar
