/*
 * Shows, in a modal dialog, the archiving operations for the current batch, subject and plan type
 * on the left and the returned examinees of the chosen operation on the right. Fill lists the
 * operations and selects the first one, and each change of the chosen operation reloads the table
 * through showOperation. Opening a row, exporting and printing go through callbacks the caller can
 * set before Execute: SetDetailHandler, SetLongTaskBracket, SetFileChooser and SetPreviewer.
 */
#include "ui/returned_examinees_form.h"

#include "common/message_prompter.h"
#include "reports/admin_reports.h"
#include "session/session_state.h"
#include "sync/review_lists.h"
#include "ui/action_availability.h"
#include "ui/dump_to_file_form.h"
#include "ui/report_output_form.h"
#include "ui/report_preview.h"
#include "ui/review_list_view.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace zelmar {

// The returned examinees of one operation: rows read once, cells served on demand.
class ReturnedRowsModel : public TextRowsModel<ReturnedRow> {
public:
    // Eight text columns, each pairing a heading with the ReturnedRow member it shows.
    ReturnedRowsModel()
        : TextRowsModel({ { "考生号", &ReturnedRow::ksh }, { "姓名", &ReturnedRow::xm },
            { "性别", &ReturnedRow::gender }, { "投档单位", &ReturnedRow::unit }, { "投档志愿", &ReturnedRow::tdzy },
            { "基准成绩", &ReturnedRow::score }, { "退档原因", &ReturnedRow::reason },
            { "退档时间", &ReturnedRow::time } })
    {
    }
};

namespace {

// Item role holding an operation's tdxh. Items whose operation has none carry nothing under it,
// and their table is queried with no tdxh.
constexpr int kTdxhRole = Qt::UserRole + 1;

} // namespace

TShowTuiDangKsForm::TShowTuiDangKsForm(TMainDM& dm, QWidget* parent)
    : QDialog(parent)
    , m_dm(dm)
    , m_model(std::make_unique<ReturnedRowsModel>())
{
    setObjectName(QStringLiteral("ShowTuiDangKsForm"));
    setWindowTitle(QStringLiteral("已退档考生显示"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    auto* split = new QSplitter(this);
    m_operations = new QListWidget(split);
    m_operations->setObjectName(QStringLiteral("OperationList"));
    m_table = new QTableView(split);
    m_table->setObjectName(QStringLiteral("TDKSGrid"));
    m_table->setModel(m_model.get());
    // Enter in the table opens the current row, as a double click does.
    setUpReviewTable(m_table, [this] { openDetail(m_table->currentIndex().row()); });
    split->addWidget(m_operations);
    split->addWidget(m_table);
    split->setStretchFactor(1, 4);
    split->setSizes({ 180, 580 });
    layout->addWidget(split, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_printBtn = new QPushButton(QStringLiteral("打印"), this);
    m_printBtn->setStatusTip(QStringLiteral("打印所选退档考生。"));
    m_printBtn->setToolTip(QStringLiteral("打印所选退档考生。"));
    m_exportBtn = new QPushButton(QStringLiteral("导出"), this);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    buttons->addWidget(m_printBtn);
    buttons->addWidget(m_exportBtn);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->availableGeometry().height() : 768;
    // Height is four fifths of the available screen height, at least 540 and never more than the
    // screen. A 768-pixel screen gives 614, a 600-pixel screen gives 540 and a 500-pixel screen
    // gives 500. Without a primary screen, 768 is assumed.
    resize(760, std::min(screenHeight, std::max(540, screenHeight * 4 / 5)));

    connect(m_operations, &QListWidget::currentRowChanged, this, [this](int row) { showOperation(row); });
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { openDetail(index.row()); });
    connect(m_exportBtn, &QPushButton::clicked, this, [this] { exportReturned(); });
    connect(m_printBtn, &QPushButton::clicked, this, [this] { printReturned(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

TShowTuiDangKsForm::~TShowTuiDangKsForm() = default;

// Stored here and passed on to the export form. When set, idle tells whether no other long
// operation is running.
void TShowTuiDangKsForm::SetLongTaskBracket(
    std::function<void()> begin, std::function<void()> end, std::function<bool()> idle)
{
    m_begin = std::move(begin);
    m_end = std::move(end);
    m_idle = std::move(idle);
}

void TShowTuiDangKsForm::SetDetailHandler(std::function<void(const QString&, qint64)> handler)
{
    m_detail = std::move(handler);
}

void TShowTuiDangKsForm::Fill()
{
    // Clearing first keeps a second Fill from doubling the list.
    m_operations->clear();
    for (const ReturnOperation& op :
        returnOperations(m_dm.UnivConn(), m_dm.CurrentPCDM, m_dm.CurrentKLDM, m_dm.CurrentJHXZ)) {
        auto* item = new QListWidgetItem(op.text, m_operations);
        if (op.tdxh)
            item->setData(kTdxhRole, *op.tdxh);
    }
    // Selecting the first row emits currentRowChanged, which loads its examinees through
    // showOperation.
    m_operations->setCurrentRow(0);
    // Export is enabled when no idle check was given or the check reports idle; exportReturned
    // checks again when clicked.
    m_exportBtn->setEnabled(!m_idle || m_idle());
}

int TShowTuiDangKsForm::Execute()
{
    Fill();
    return exec();
}

void TShowTuiDangKsForm::showOperation(int index)
{
    const QListWidgetItem* item = m_operations->item(index);
    std::optional<qint64> tdxh;
    if (item && item->data(kTdxhRole).isValid())
        tdxh = item->data(kTdxhRole).toLongLong();
    // Each change of operation runs the query again and replaces all rows through a model reset.
    m_model->setRows(
        returnedRows(m_dm.UnivConn(), m_dm.Codes(), m_dm.CurrentPCDM, m_dm.CurrentKLDM, m_dm.CurrentJHXZ, tdxh));
    m_table->resizeColumnsToContents();
}

void TShowTuiDangKsForm::openDetail(int row)
{
    // row() yields null outside the list, so an invalid current index opens nothing.
    const ReturnedRow* r = m_model->row(row);
    if (r && m_detail)
        m_detail(r->ksh, r->tdxh);
}

void TShowTuiDangKsForm::exportReturned()
{
    // The state may have changed since Fill enabled the button.
    if (m_idle && !m_idle())
        return;
    TDumpToFileForm form(m_dm, this);
    form.SetPrompter(m_prompter);
    form.SetLongTaskBracket(m_begin, m_end);
    // Without a chooser, the export form keeps its own file choice.
    if (m_chooser)
        form.SetFileChooser(m_chooser);
    form.ExecuteWithTDKS();
}

void TShowTuiDangKsForm::printReturned()
{
    // Applies the same tdxh rule as showOperation, read from the current item.
    const QListWidgetItem* item = m_operations->currentItem();
    std::optional<qint64> tdxh;
    if (item && item->data(kTdxhRole).isValid())
        tdxh = item->data(kTdxhRole).toLongLong();
    // The report is prepared inside the callback from the layouts at reportLayoutPath, so the work
    // happens only when PrintReport calls it.
    PrintReport(
        this, m_prompter, windowTitle(),
        [&] { return prepareReturnedReport(ReportLayouts::load(reportLayoutPath()), m_dm, tdxh); }, m_previewer);
}

} // namespace zelmar
