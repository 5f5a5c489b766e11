/*
 * Shows a prepared report in a QPrintPreviewWidget, with a text-only toolbar for printing, PDF
 * saving, paging and zooming. The widget asks for its pages through paintRequested, and paint
 * renders the owned report onto whatever printer it is handed, keeping the renderer's warnings.
 * Printing after the print dialog runs the same path on the form's own printer. Errors from
 * painting or saving are shown under the window title instead of closing the dialog.
 */
#include "ui/report_preview.h"

#include "common/error.h"
#include "common/message_prompter.h"
#include "ui/report_output_form.h"

#include <QFileDialog>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QToolBar>
#include <QVBoxLayout>

namespace zelmar {

TReportPreviewForm::TReportPreviewForm(PreparedReport report, QWidget* parent)
    : QDialog(parent)
    , m_report(std::move(report))
{
    setObjectName(QStringLiteral("ReportPreviewForm"));
    // Uses the same name-based texts as the output window; the output title is kept for the print
    // dialog.
    const ReportEngineTexts texts = reportEngineTexts(m_report.report.name);
    setWindowTitle(texts.preview);
    m_output = texts.output;
    // The form owns this printer, and it is sized to the report before the preview widget gets it,
    // so the previewed pages have the report's paper.
    m_printer = new QPrinter(QPrinter::HighResolution);
    FitPrinterToReport(*m_printer, m_report);

    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_print = bar->addAction(QStringLiteral("打印(&P)"));
    m_print->setObjectName(QStringLiteral("PrintAction"));
    m_print->setToolTip(QStringLiteral("打印报表"));
    m_pdf = bar->addAction(QStringLiteral("保存为PDF文件(&S)..."));
    m_pdf->setObjectName(QStringLiteral("SaveAction"));
    m_pdf->setToolTip(QStringLiteral("保存报表"));
    bar->addSeparator();
    QAction* first = bar->addAction(QStringLiteral("第一页(&F)"));
    first->setToolTip(QStringLiteral("移到第一页"));
    QAction* previous = bar->addAction(QStringLiteral("上一页"));
    previous->setToolTip(QStringLiteral("移到上一页"));
    QAction* next = bar->addAction(QStringLiteral("下一页(&N)"));
    next->setToolTip(QStringLiteral("移到下一页"));
    QAction* last = bar->addAction(QStringLiteral("最后一页(&L)"));
    last->setToolTip(QStringLiteral("移到最后一页"));
    bar->addSeparator();
    QAction* zoomIn = bar->addAction(QStringLiteral("放大(&I)"));
    zoomIn->setToolTip(QStringLiteral("放大 (+)"));
    QAction* zoomOut = bar->addAction(QStringLiteral("缩小(&O)"));
    zoomOut->setToolTip(QStringLiteral("缩小 (-)"));
    QAction* width = bar->addAction(QStringLiteral("与页面宽度一致(&W)"));
    width->setToolTip(QStringLiteral("缩放到与页面宽度一致"));
    QAction* whole = bar->addAction(QStringLiteral("与页面一致"));
    whole->setToolTip(QStringLiteral("缩放到与页面一致"));
    bar->addSeparator();
    QAction* exit = bar->addAction(QStringLiteral("退出(&X)"));
    exit->setToolTip(QStringLiteral("退出预览"));

    m_preview = new QPrintPreviewWidget(m_printer, this);
    m_preview->setObjectName(QStringLiteral("ReportPreview"));
    // The widget emits this each time it rebuilds its pages, so every refresh renders the report
    // again.
    connect(m_preview, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* printer) { paint(printer); });
    connect(m_print, &QAction::triggered, this, [this] { printReport(); });
    connect(m_pdf, &QAction::triggered, this, [this] { saveReport(); });
    connect(first, &QAction::triggered, m_preview, [this] { m_preview->setCurrentPage(1); });
    connect(previous, &QAction::triggered, m_preview,
        [this] { m_preview->setCurrentPage(std::max(1, m_preview->currentPage() - 1)); });
    connect(next, &QAction::triggered, m_preview,
        [this] { m_preview->setCurrentPage(std::min(m_preview->pageCount(), m_preview->currentPage() + 1)); });
    connect(last, &QAction::triggered, m_preview, [this] { m_preview->setCurrentPage(m_preview->pageCount()); });
    connect(zoomIn, &QAction::triggered, m_preview, [this] { m_preview->zoomIn(); });
    connect(zoomOut, &QAction::triggered, m_preview, [this] { m_preview->zoomOut(); });
    connect(width, &QAction::triggered, m_preview, &QPrintPreviewWidget::fitToWidth);
    connect(whole, &QAction::triggered, m_preview, &QPrintPreviewWidget::fitInView);
    // "退出" accepts, so Execute returns Accepted.
    connect(exit, &QAction::triggered, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_preview, 1);
    resize(1000, 700);
}

// The preview is deleted first because it paints on m_printer. As a child, it would otherwise be
// destroyed only in the QWidget destructor, after the printer was gone.
TReportPreviewForm::~TReportPreviewForm()
{
    delete m_preview;
    delete m_printer;
}

int TReportPreviewForm::Execute()
{
    // The preview always opens maximized.
    setWindowState(windowState() | Qt::WindowMaximized);
    return exec();
}

int TReportPreviewForm::pageCount() const
{
    // Forces a render first, so the count is right even before the widget has shown anything.
    m_preview->updatePreview();
    return m_preview->pageCount();
}

void TReportPreviewForm::paint(QPrinter* printer)
{
    try {
        // If painting fails, m_warnings keeps the warnings of the last successful render.
        m_warnings = paintReport(m_report.report, m_report.input, *printer).warnings;
    } catch (const std::exception& e) {
        (m_prompter ? *m_prompter : silentPrompter()).showMessage(windowTitle(), errorText(e), MessageIcon::Error);
    }
}

void TReportPreviewForm::printReport()
{
    QPrintDialog dialog(m_printer, this);
    dialog.setWindowTitle(m_output);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Renders onto the form's printer with the settings chosen in the dialog. This is the same
    // printer the preview uses.
    paint(m_printer);
}

void TReportPreviewForm::saveReport()
{
    // A chooseFile callback replaces the save dialog. The name is used as given, with no suffix
    // added.
    const QString path = m_chooseFile
        ? m_chooseFile()
        : QFileDialog::getSaveFileName(this, QStringLiteral("保存报表"), QString(), QStringLiteral("PDF 文件 (*.pdf)"));
    if (path.isEmpty())
        return;
    try {
        writeReportPdf(path, m_report.report, m_report.input);
    } catch (const std::exception& e) {
        (m_prompter ? *m_prompter : silentPrompter()).showMessage(windowTitle(), errorText(e), MessageIcon::Error);
    }
}

} // namespace zelmar
