/*
 * Builds the export dialog and runs its three exports. Execute fills the track list from the
 * university connection, with the row matching the data module's current 批次, 科类 and 计划性质 codes
 * ticked. It then runs the dialog modally and hands the codes of the ticked rows, with the chosen
 * path, to ExportTrackFiles. ExecuteWithTDKS and ExecuteWithTextTable skip the dialog and only ask
 * for a file. Every file request goes through chooseFile, which repeats until exportFileProblem
 * finds nothing or the choice is cancelled. Every export goes through runExport, which wraps the
 * work in the optional begin/end callbacks and a progress reporter, and ends with a closing
 * message or an error message.
 */
#include "ui/dump_to_file_form.h"

#include "common/message_prompter.h"
#include "reports/examinee_export.h"
#include "session/session_state.h"
#include "session/track_lists.h"
#include "ui/progress_window.h"
#include "ui/value_dialog.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace zelmar {

namespace {

// Help topic opened by the 帮助 button.
constexpr int kHelpContext = 11120;
// These two texts are also compared in the filterSelected handler to switch the default suffix, so
// the dialog's filters and that comparison must stay identical.
const QString kDbfFilter = QStringLiteral("dBase IV 文件(*.dbf)");
const QString kXlsxFilter = QStringLiteral("Excel 2007 文件(*.xlsx)");
// The codes of a row, beside its texts.
constexpr int kTrackRole = Qt::UserRole + 1;

} // namespace

TDumpToFileForm::TDumpToFileForm(TMainDM& dm, QWidget* parent)
    : QDialog(parent)
    , m_dm(dm)
{
    setObjectName(QStringLiteral("DumpToFileForm"));
    setWindowTitle(kDumpCaption);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    m_msgLabel = new QLabel(QStringLiteral("请在下表中选择你需要导出的考生范围以及导出文件名。"), this);
    m_msgLabel->setObjectName(QStringLiteral("MsgLabel"));
    m_msgLabel->setWordWrap(true);
    layout->addWidget(m_msgLabel);

    auto* range = new QGroupBox(QStringLiteral("导出考生范围"), this);
    auto* rangeLayout = new QVBoxLayout(range);
    m_list = new QTreeWidget(range);
    m_list->setObjectName(QStringLiteral("JHXZLV"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({ QStringLiteral("批次"), QStringLiteral("科类"), QStringLiteral("计划性质") });
    m_list->header()->setSectionResizeMode(QHeaderView::Stretch);
    m_list->setMinimumHeight(160);
    rangeLayout->addWidget(m_list);
    auto* listButtons = new QHBoxLayout;
    listButtons->addStretch();
    m_allBtn = new QPushButton(QStringLiteral("全部选定"), range);
    m_invertBtn = new QPushButton(QStringLiteral("反向选择"), range);
    listButtons->addWidget(m_allBtn);
    listButtons->addWidget(m_invertBtn);
    rangeLayout->addLayout(listButtons);
    layout->addWidget(range);

    auto* fileBox = new QGroupBox(QStringLiteral("导出文件名"), this);
    auto* fileLayout = new QHBoxLayout(fileBox);
    m_pathEdit = new QLineEdit(fileBox);
    m_pathEdit->setObjectName(QStringLiteral("PathEdit"));
    // Read-only: text only arrives through selectPath, so any path shown here has already passed
    // exportFileProblem.
    m_pathEdit->setReadOnly(true);
    m_pathBtn = new QPushButton(QStringLiteral("…"), fileBox);
    m_pathBtn->setObjectName(QStringLiteral("SelectPathBtn"));
    fileLayout->addWidget(m_pathEdit, 1);
    fileLayout->addWidget(m_pathBtn);
    layout->addWidget(fileBox);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_okBtn = new QPushButton(QStringLiteral("确定"), this);
    m_okBtn->setObjectName(QStringLiteral("OKBtn"));
    // The default button; Execute disables it on each showing until selectPath has stored a file.
    m_okBtn->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    auto* help = new QPushButton(QStringLiteral("帮助"), this);
    buttons->addWidget(m_okBtn);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    layout->addLayout(buttons);
    resize(440, 400);

    // Ticks every row; unticking all is done with 反向选择 after this.
    connect(m_allBtn, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < m_list->topLevelItemCount(); ++i)
            m_list->topLevelItem(i)->setCheckState(0, Qt::Checked);
    });
    connect(m_invertBtn, &QPushButton::clicked, this, [this] {
        for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = m_list->topLevelItem(i);
            item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
    });
    connect(m_pathBtn, &QPushButton::clicked, this, [this] { selectPath(); });
    // accept only closes the dialog; Execute reads the ticks and the path after exec returns.
    connect(m_okBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, [] { ShowHelpContext(kHelpContext); });
}

void TDumpToFileForm::SetLongTaskBracket(std::function<void()> begin, std::function<void()> end)
{
    m_begin = std::move(begin);
    m_end = std::move(end);
}

void TDumpToFileForm::SetFileChooser(std::function<QString(const QString&)> chooser)
{
    m_chooser = std::move(chooser);
}

void TDumpToFileForm::fillTracks()
{
    // Cleared first so that a second Execute does not add the rows again.
    m_list->clear();
    for (const ExportTrackRow& row : exportTrackRows(m_dm.UnivConn(), m_dm.Codes())) {
        auto* item = new QTreeWidgetItem(m_list, { row.pcText, row.klText, row.jhxzText });
        // The three codes are kept in column 0 under kTrackRole, so Execute rebuilds the track
        // from them rather than from the shown texts.
        item->setData(0, kTrackRole, QStringList { row.track.pcdm, row.track.kldm, row.track.jhxz });
        // Only a row whose three codes all equal the open track starts ticked; when none matches,
        // every row starts unticked.
        const bool open = row.track.pcdm == m_dm.CurrentPCDM && row.track.kldm == m_dm.CurrentKLDM
            && row.track.jhxz == m_dm.CurrentJHXZ;
        item->setCheckState(0, open ? Qt::Checked : Qt::Unchecked);
    }
}

QString TDumpToFileForm::chooseFile(const QString& initialName)
{
    // Without a prompter set, warnings go through silentPrompter().
    MessagePrompter& prompter = m_prompter ? *m_prompter : silentPrompter();
    QString start = initialName;
    for (;;) {
        QString file;
        if (m_chooser) {
            file = m_chooser(start);
        } else {
            QFileDialog dialog(this, kDumpCaption);
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setNameFilters({ kDbfFilter, kXlsxFilter });
            // Until a filter is picked the suffix is dbf; the handler below switches it, so a
            // typed "tdd" becomes tdd.xlsx under the Excel filter and tdd.dbf otherwise.
            dialog.setDefaultSuffix(QStringLiteral("dbf"));
            connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
                dialog.setDefaultSuffix(filter == kXlsxFilter ? QStringLiteral("xlsx") : QStringLiteral("dbf"));
            });
            dialog.selectFile(start);
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
                file = dialog.selectedFiles().constFirst();
        }
        // Empty means cancelled, whether the dialog was rejected or the chooser returned nothing;
        // no message is shown.
        if (file.isEmpty())
            return QString();
        // exportFileProblem gives empty text for an acceptable file, otherwise the warning to
        // show.
        const QString problem = exportFileProblem(file);
        if (problem.isEmpty())
            return file;
        prompter.showMessage(kDumpCaption, problem, MessageIcon::Warning);
        if (m_chooser)
            return QString(); // a scripted chooser would only answer the same again
        // The rejected name becomes the next dialog's starting name so it can be corrected.
        start = file;
    }
}

void TDumpToFileForm::selectPath()
{
    const QString file = chooseFile(QStringLiteral("tdd"));
    if (file.isEmpty())
        return;
    m_pathEdit->setText(file);
    // Enabled only after a file passed chooseFile; a cancel keeps whatever path this showing
    // already had.
    m_okBtn->setEnabled(true);
}

bool TDumpToFileForm::runExport(const QString& caption, const std::function<ExportOutcome(ProgressReporter&)>& work)
{
    MessagePrompter& prompter = m_prompter ? *m_prompter : silentPrompter();
    // own holds a progress window only when SetProgress was not called; it is destroyed when
    // runExport returns.
    std::unique_ptr<TProgressForm> own;
    ProgressReporter* progress = m_progress;
    if (!progress) {
        own = std::make_unique<TProgressForm>(std::function<bool()>(), parentWidget());
        progress = own.get();
    }
    // m_end runs on both the success path and the exception path, after the progress is hidden and
    // before the message, so the bracket is always closed.
    if (m_begin)
        m_begin();
    bool done = false;
    try {
        const ExportOutcome outcome = work(*progress);
        progress->HideProgress();
        if (m_end)
            m_end();
        // Caption and text of the closing message are derived from the outcome.
        prompter.showMessage(exportClosingCaption(outcome.kind), exportClosingText(outcome), MessageIcon::Information);
        done = true;
    } catch (const std::exception& e) {
        progress->HideProgress();
        if (m_end)
            m_end();
        prompter.showMessage(caption, errorText(e), MessageIcon::Error);
    }
    return done;
}

bool TDumpToFileForm::Execute()
{
    fillTracks();
    m_pathEdit->clear();
    m_okBtn->setEnabled(false);
    if (exec() != QDialog::Accepted)
        return false;
    std::vector<ExportTrack> tracks;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = m_list->topLevelItem(i);
        if (item->checkState(0) != Qt::Checked)
            continue;
        // codes.value gives empty text for a missing entry, so a row without stored codes yields
        // empty codes instead of an out-of-range access.
        const QStringList codes = item->data(0, kTrackRole).toStringList();
        tracks.push_back({ codes.value(0), codes.value(1), codes.value(2) });
    }
    // No ticked track or no path: returns false without a message.
    if (tracks.empty() || m_pathEdit->text().isEmpty())
        return false;
    const QString file = m_pathEdit->text();
    // The lambda captures tracks and file by reference; runExport calls it before returning, while
    // both still exist.
    return runExport(kDumpCaption,
        [&](ProgressReporter& progress) { return ExportTrackFiles(m_dm.UnivConn(), tracks, file, progress); });
}

bool TDumpToFileForm::ExecuteWithTDKS()
{
    // Only the file is asked for; the track is always the open one, taken from the data module's
    // current codes.
    const QString file = chooseFile(QStringLiteral("tdks"));
    if (file.isEmpty())
        return false;
    const ExportTrack track { m_dm.CurrentPCDM, m_dm.CurrentKLDM, m_dm.CurrentJHXZ };
    return runExport(kDumpCaption,
        [&](ProgressReporter& progress) { return ExportReturnedExaminees(m_dm.UnivConn(), track, file, progress); });
}

bool TDumpToFileForm::ExecuteWithTextTable(TrackLists& lists)
{
    // The grid's texts are exported from the given lists under the text-table caption, with
    // "t_tddxx" as the proposed name.
    const QString file = chooseFile(QStringLiteral("t_tddxx"));
    if (file.isEmpty())
        return false;
    return runExport(kTextTableCaption,
        [&](ProgressReporter& progress) { return ExportGridTexts(m_dm.UnivConn(), lists, file, progress); });
}

} // namespace zelmar
