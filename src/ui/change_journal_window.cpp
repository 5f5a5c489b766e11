/*
 * Shows the change journal of one track in a window of its own. Query combines the fixed track
 * filter with the examinee number and an optional start time from the widgets and reloads the
 * ChangeJournalModel; the constructor runs it once so the window opens filled. ExportTo writes the
 * model's entries as tab-separated text, and CheckJournal checks the journal over the whole
 * connection, independent of the filter. Every failure is reported through the session's
 * ShowMessage. ShowChangeJournalWindow builds the track filter from the session's current batch,
 * track and plan codes.
 */
#include "ui/change_journal_window.h"

#include "session/session_state.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace zelmar {

namespace {

const QString kCaption = QStringLiteral("变更记录");

} // namespace

ChangeJournalWindow::ChangeJournalWindow(
    TMainDM& dm, const JournalFilter& track, const QString& trackCaption, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_dm(dm)
    , m_track(track)
{
    setObjectName(QStringLiteral("ChangeJournalWindow"));
    setWindowTitle(kCaption + QStringLiteral(" - ") + trackCaption);
    auto* layout = new QVBoxLayout(this);
    auto* filter = new QHBoxLayout;
    filter->addWidget(new QLabel(QStringLiteral("考生号:"), this));
    m_ksh = new QLineEdit(this);
    m_ksh->setObjectName(QStringLiteral("KshEdit"));
    m_ksh->setMaxLength(14);
    m_ksh->setPlaceholderText(QStringLiteral("全部考生"));
    filter->addWidget(m_ksh);
    m_useSince = new QCheckBox(QStringLiteral("起始时间:"), this);
    m_useSince->setObjectName(QStringLiteral("SinceCheck"));
    filter->addWidget(m_useSince);
    // The start time defaults to midnight today and stays disabled until its check box is ticked.
    m_since = new QDateTimeEdit(QDateTime(QDate::currentDate(), QTime(0, 0)), this);
    m_since->setObjectName(QStringLiteral("SinceEdit"));
    m_since->setDisplayFormat(QStringLiteral("yyyy-MM-dd hh:mm"));
    m_since->setCalendarPopup(true);
    m_since->setEnabled(false);
    filter->addWidget(m_since);
    auto* query = new QPushButton(QStringLiteral("查询(&Q)"), this);
    query->setObjectName(QStringLiteral("QueryButton"));
    // As the default button, Enter in the window runs the query; Enter in the number field is also
    // connected directly.
    query->setDefault(true);
    filter->addWidget(query);
    filter->addStretch(1);
    layout->addLayout(filter);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("JournalTable"));
    m_table->setModel(&m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);

    auto* buttons = new QHBoxLayout;
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("CountLabel"));
    buttons->addWidget(m_count, 1);
    auto* check = new QPushButton(QStringLiteral("检查完整性(&C)"), this);
    check->setObjectName(QStringLiteral("CheckButton"));
    auto* exportButton = new QPushButton(QStringLiteral("导出(&E)..."), this);
    exportButton->setObjectName(QStringLiteral("ExportButton"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("CloseButton"));
    for (QPushButton* b : { check, exportButton, close })
        buttons->addWidget(b);
    layout->addLayout(buttons);

    connect(m_useSince, &QCheckBox::toggled, m_since, &QWidget::setEnabled);
    connect(query, &QPushButton::clicked, this, &ChangeJournalWindow::Query);
    connect(m_ksh, &QLineEdit::returnPressed, this, &ChangeJournalWindow::Query);
    connect(check, &QPushButton::clicked, this, &ChangeJournalWindow::CheckJournal);
    connect(exportButton, &QPushButton::clicked, this, &ChangeJournalWindow::exportAsked);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    resize(900, 560);
    // The first query has no start time, since the check box starts unticked.
    Query();
}

void ChangeJournalWindow::Query()
{
    // A copy of the track filter, so the window's own filter fields never change m_track between
    // queries.
    JournalFilter filter = m_track;
    filter.ksh = m_ksh->text().trimmed();
    if (m_useSince->isChecked())
        filter.since = m_since->dateTime();
    try {
        // On a read error the message is shown and the count label and column widths are left as
        // they were.
        m_model.Reload(m_dm.UnivConn(), filter);
    } catch (const std::exception& e) {
        m_dm.ShowMessage(kCaption, QStringLiteral("读取变更记录出错:\r\n") + errorText(e), MessageIcon::Warning);
        return;
    }
    m_table->resizeColumnsToContents();
    m_count->setText(QStringLiteral("共 %1 条变更记录").arg(m_model.rowCount()));
}

bool ChangeJournalWindow::ExportTo(const QString& path)
{
    QFile file(path);
    QByteArray bytes = "\xEF\xBB\xBF"; // a spreadsheet opens the text as UTF-8 then
    // Line ends become CR LF before encoding, so each entry of journalTsv ends in CR LF in the
    // file.
    bytes += journalTsv(m_model.Entries()).replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toUtf8();
    // Opening, a short write or a failed flush all end in the same message with the file's error
    // text, and false.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        m_dm.ShowMessage(kCaption, QStringLiteral("导出变更记录到 %1 时出错:\r\n%2").arg(path, file.errorString()),
            MessageIcon::Warning);
        return false;
    }
    return true;
}

void ChangeJournalWindow::exportAsked()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("导出变更记录"), QStringLiteral("变更记录.txt"), QStringLiteral("文本文件 (*.txt)"));
    // An empty path means the save dialog was cancelled; the success message comes only after
    // ExportTo returned true.
    if (!path.isEmpty() && ExportTo(path))
        m_dm.ShowMessage(
            kCaption, QStringLiteral("已导出 %1 条变更记录。").arg(m_model.rowCount()), MessageIcon::Information);
}

void ChangeJournalWindow::CheckJournal()
{
    try {
        // checkJournal gets only the connection, so the check is not limited to this track or the
        // filter.
        const JournalCheck check = checkJournal(m_dm.UnivConn());
        if (check.ok())
            m_dm.ShowMessage(
                kCaption, QStringLiteral("变更记录完整，共 %1 条。").arg(check.rows), MessageIcon::Information);
        else
            m_dm.ShowMessage(kCaption,
                QStringLiteral("变更记录不完整:\r\n") + check.findings().join(QStringLiteral("\r\n")),
                MessageIcon::Warning);
    } catch (const std::exception& e) {
        m_dm.ShowMessage(kCaption, QStringLiteral("检查变更记录出错:\r\n") + errorText(e), MessageIcon::Warning);
    }
}

ChangeJournalWindow* ShowChangeJournalWindow(QWidget* parent, TMainDM& dm)
{
    JournalFilter track;
    track.pcdm = dm.CurrentPCDM;
    track.kldm = dm.CurrentKLDM;
    track.jhxz = dm.CurrentJHXZ;
    // The caption joins the batch's caption and the track's caption with a space.
    auto* window = new ChangeJournalWindow(dm, track,
        dm.BatchCaption(dm.CurrentPCDM) + QStringLiteral(" ") + dm.TrackCaption(dm.CurrentKLDM, dm.CurrentJHXZ),
        parent);
    // Closing deletes the window, so the returned pointer is only good until then.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

} // namespace zelmar
