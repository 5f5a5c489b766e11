/*
 * Makes admission notices or address sheets from a template in two windows: TPrintNoticeForm, a
 * small dialog whose single action button moves it from NoDocument to Template to Generated, and
 * TNoticeEditor, a separate window created on first use. "编辑模板" creates or reuses the editor and
 * fills it with the instruction text for the chosen kind, and the user then edits or opens a
 * template there. "生成报表" clones the editor's document, marks its notice blocks, reads the admitted
 * examinees of the current track and merges them into a new document, which the editor then shows
 * in place of the template. m_result switches the editor from its template buttons to its preview,
 * print and save buttons. Closing the dialog closes the editor first, and an editor that refuses
 * to close keeps the dialog open as well.
 */
#include "ui/print_notice_form.h"

#include "common/message_prompter.h"
#include "session/session_state.h"
#include "ui/progress_window.h"
#include "ui/standard_buttons.h"
#include "ui/value_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

namespace zelmar {

namespace {

constexpr int kHelpContext = 12130;
const QString kTemplateFilter = QStringLiteral("通知书模板(*.html *.htm *.txt)");
const QString kOdtFilter = QStringLiteral("OpenDocument 文本(*.odt)");
const QString kPdfFilter = QStringLiteral("PDF 文件(*.pdf)");
const QString kDocxFilter = QStringLiteral("Word 文档(*.docx)");
const QString kSaveTemplateQuestion = QStringLiteral("是否保存对通知书模板的修改？");

// The office suite's converter writes .docx; it is optional and only offered when present.
QString docxConverter()
{
    // Empty when no soffice is found on the search path; callers test for that before offering or
    // using .docx.
    return QStandardPaths::findExecutable(QStringLiteral("soffice"));
}

// Converts an ODT into `target` (.docx) through the converter; an empty text on success.
QString convertToDocx(const QTextDocument& document, const QString& target)
{
    // The temporary folder and the files written into it are removed when `work` goes out of
    // scope, whatever the outcome.
    QTemporaryDir work;
    if (!work.isValid())
        return QStringLiteral("无法建立临时文件夹。");
    const QString odt = work.filePath(QStringLiteral("notices.odt"));
    writeNoticesOdt(document, odt);
    QProcess convert;
    // The converter names its output after the input's base name, so converting notices.odt yields
    // notices.docx in the same folder.
    convert.start(docxConverter(),
        { QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("docx"),
            QStringLiteral("--outdir"), work.path(), odt });
    const QString made = work.filePath(QStringLiteral("notices.docx"));
    // A run counts as failed when it does not finish within 600000 ms (ten minutes), exits with a
    // nonzero code or leaves no output.
    if (!convert.waitForFinished(600000) || convert.exitCode() != 0 || !QFileInfo::exists(made))
        return QStringLiteral("无法转换为 Word 文档。");
    // QFile::copy does not overwrite an existing file, so any file already at the target is
    // removed first.
    QFile::remove(target);
    if (!QFile::copy(made, target))
        return QStringLiteral("无法写入文件“%1”。").arg(target);
    return QString();
}

} // namespace

// ---- the editor --------------------------------------------------------------------------------

TNoticeEditor::TNoticeEditor(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("NoticeEditor"));
    m_edit = new QTextEdit(this);
    m_edit->setObjectName(QStringLiteral("NoticeText"));
    m_edit->setAcceptRichText(true);
    // The default font applies to text that carries no font of its own, such as the instruction
    // text set by startTemplate.
    m_edit->document()->setDefaultFont(noticeDefaultFont());
    m_openBtn = new QPushButton(QStringLiteral("打开模板..."), this);
    m_saveTemplateBtn = new QPushButton(QStringLiteral("保存模板..."), this);
    m_previewBtn = new QPushButton(QStringLiteral("打印预览..."), this);
    m_printBtn = new QPushButton(QStringLiteral("打印..."), this);
    m_saveBtn = new QPushButton(QStringLiteral("保存文档..."), this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : { m_openBtn, m_saveTemplateBtn })
        buttons->addWidget(b);
    buttons->addSpacing(16);
    for (QPushButton* b : { m_previewBtn, m_printBtn, m_saveBtn })
        buttons->addWidget(b);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_edit, 1);
    resize(720, 600);
    connect(m_openBtn, &QPushButton::clicked, this, &TNoticeEditor::openTemplate);
    connect(m_saveTemplateBtn, &QPushButton::clicked, this, &TNoticeEditor::saveTemplate);
    connect(m_saveBtn, &QPushButton::clicked, this, &TNoticeEditor::saveDocument);
    connect(m_previewBtn, &QPushButton::clicked, this, &TNoticeEditor::printPreview);
    connect(m_printBtn, &QPushButton::clicked, this, &TNoticeEditor::printDocument);
    updateButtons();
}

void TNoticeEditor::updateButtons()
{
    // Before a result, only the template buttons are enabled; once a result is shown, only the
    // preview, print and save buttons are.
    m_openBtn->setEnabled(!m_result);
    m_saveTemplateBtn->setEnabled(!m_result);
    m_previewBtn->setEnabled(m_result);
    m_printBtn->setEnabled(m_result);
    m_saveBtn->setEnabled(m_result);
}

void TNoticeEditor::startTemplate(const QString& instruction)
{
    m_result = false;
    m_edit->setPlainText(instruction);
    // The instruction text counts as unchanged, so closing without an edit asks nothing; selecting
    // all of it lets the first keystroke replace it.
    m_edit->document()->setModified(false);
    m_edit->selectAll();
    m_edit->setFocus();
    updateButtons();
}

void TNoticeEditor::showResult(std::unique_ptr<QTextDocument> document)
{
    // The editor's own first document goes with the edit control; a result shown before is ours.
    QTextDocument* shownBefore = m_resultDocument;
    // The QTextEdit does not delete a document it is given, so the result is parented to the
    // editor, which then owns it. The first document stays with the edit control, and only an
    // earlier result is deleted, after the new one is shown so the control never points to a
    // deleted document.
    m_resultDocument = document.release();
    m_resultDocument->setParent(this);
    m_edit->setDocument(m_resultDocument);
    delete shownBefore;
    m_result = true;
    updateButtons();
}

QString TNoticeEditor::chooseFile(bool save, const QString& caption, const QString& filter)
{
    // A chooser set for tests takes the place of the file dialogs.
    if (m_chooser)
        return m_chooser(save, caption, filter);
    // Opening starts in the "notices" folder beside the executable; saving starts in the dialog's
    // default folder.
    return save ? QFileDialog::getSaveFileName(this, caption, QString(), filter)
                : QFileDialog::getOpenFileName(this, caption,
                    QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("notices")), filter);
}

void TNoticeEditor::openTemplate()
{
    const QString file = chooseFile(false, QStringLiteral("打开模板"), kTemplateFilter);
    if (file.isEmpty())
        return;
    try {
        loadNoticeTemplate(file, *m_edit->document());
        // A freshly loaded template counts as unchanged, so closing right after opening one does
        // not ask to save.
        m_edit->document()->setModified(false);
    } catch (const std::exception& e) {
        (m_prompter ? *m_prompter : silentPrompter())
            .showMessage(windowTitle(), QString::fromUtf8(e.what()), MessageIcon::Warning);
    }
}

bool TNoticeEditor::saveTemplate()
{
    QString file = chooseFile(true, QStringLiteral("保存模板"), kTemplateFilter);
    if (file.isEmpty())
        return false;
    if (QFileInfo(file).suffix().isEmpty())
        file += QStringLiteral(".html");
    try {
        saveNoticeTemplate(*m_edit->document(), file);
    } catch (const std::exception& e) {
        (m_prompter ? *m_prompter : silentPrompter())
            .showMessage(windowTitle(), QString::fromUtf8(e.what()), MessageIcon::Warning);
        return false;
    }
    m_edit->document()->setModified(false);
    return true;
}

bool TNoticeEditor::templateChanged() const
{
    // Only a template can be changed: once a result is shown, closing never asks.
    return !m_result && m_edit->document()->isModified();
}

void TNoticeEditor::closeEvent(QCloseEvent* event)
{
    if (!templateChanged()) {
        event->accept();
        return;
    }
    QMessageBox question(QMessageBox::Question, windowTitle(), kSaveTemplateQuestion,
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    SetChineseButtonTexts(question);
    question.setDefaultButton(QMessageBox::Yes);
    const int answer = question.exec();
    // "Yes" closes only when the save succeeds, so a cancelled file dialog or a failed write keeps
    // the window open; "Cancel" always keeps it open.
    if (answer == QMessageBox::No || (answer == QMessageBox::Yes && saveTemplate()))
        event->accept();
    else
        event->ignore();
}

void TNoticeEditor::saveDocument()
{
    QStringList filters { kOdtFilter, kPdfFilter };
    // .docx is offered only when the converter is present.
    if (!docxConverter().isEmpty())
        filters << kDocxFilter;
    QString file = chooseFile(true, QStringLiteral("保存文档"), filters.join(QStringLiteral(";;")));
    if (file.isEmpty())
        return;
    QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix.isEmpty()) {
        // A name without a suffix is written as ODT.
        file += QStringLiteral(".odt");
        suffix = QStringLiteral("odt");
    }
    MessagePrompter& prompter = m_prompter ? *m_prompter : silentPrompter();
    try {
        if (suffix == QLatin1String("pdf")) {
            writeNoticesPdf(*m_edit->document(), file);
        } else if (suffix == QLatin1String("docx") && !docxConverter().isEmpty()) {
            const QString problem = convertToDocx(*m_edit->document(), file);
            if (!problem.isEmpty())
                prompter.showMessage(windowTitle(), problem, MessageIcon::Warning);
        } else if (suffix == QLatin1String("odt")) {
            writeNoticesOdt(*m_edit->document(), file);
        } else {
            // Any other suffix writes nothing and only warns.
            prompter.showMessage(windowTitle(), QStringLiteral("请选择 .odt 或 .pdf 文件。"), MessageIcon::Warning);
        }
    } catch (const std::exception& e) {
        prompter.showMessage(windowTitle(), QString::fromUtf8(e.what()), MessageIcon::Warning);
    }
}

void TNoticeEditor::printPreview()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog preview(&printer, this);
    preview.setWindowTitle(windowTitle());
    QTextDocument* document = m_edit->document();
    // The preview calls paintRequested on every re-render; the captured document stays alive while
    // the preview runs modally.
    connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
        [document](QPrinter* target) { document->print(target); });
    preview.exec();
}

void TNoticeEditor::printDocument()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(windowTitle());
    // Nothing prints when the print dialog is cancelled.
    if (dialog.exec() == QDialog::Accepted)
        m_edit->document()->print(&printer);
}

// ---- the window --------------------------------------------------------------------------------

TPrintNoticeForm::TPrintNoticeForm(TMainDM& dm, QWidget* parent)
    : QDialog(parent)
    , m_dm(dm)
{
    setObjectName(QStringLiteral("PrintNoticeForm"));
    setWindowTitle(kNoticeCaption);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_kindGroup = new QGroupBox(QStringLiteral("选择打印项目"), this);
    m_noticeBtn = new QRadioButton(QStringLiteral("撰写通知书"), m_kindGroup);
    m_addressBtn = new QRadioButton(QStringLiteral("撰写地址"), m_kindGroup);
    m_noticeBtn->setChecked(true);
    auto* kindLayout = new QVBoxLayout(m_kindGroup);
    kindLayout->addWidget(m_noticeBtn);
    kindLayout->addWidget(m_addressBtn);
    auto* pagingGroup = new QGroupBox(QStringLiteral("形成通知书"), this);
    m_newPageBtn = new QRadioButton(QStringLiteral("新建一页"), pagingGroup);
    m_samePageBtn = new QRadioButton(QStringLiteral("在本页"), pagingGroup);
    m_newPageBtn->setChecked(true);
    auto* pagingLayout = new QVBoxLayout(pagingGroup);
    pagingLayout->addWidget(m_newPageBtn);
    pagingLayout->addWidget(m_samePageBtn);
    auto* groups = new QHBoxLayout;
    groups->addWidget(m_kindGroup);
    groups->addWidget(pagingGroup);
    m_actionBtn = new QPushButton(QStringLiteral("编辑模板"), this);
    m_actionBtn->setDefault(true);
    m_cancelBtn = new QPushButton(QStringLiteral("取消"), this);
    auto* help = new QPushButton(QStringLiteral("帮助"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_actionBtn);
    buttons->addWidget(m_cancelBtn);
    buttons->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups);
    layout->addLayout(buttons);
    connect(m_actionBtn, &QPushButton::clicked, this, &TPrintNoticeForm::act);
    connect(m_cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, [] { ShowHelpContext(kHelpContext); });
}

TPrintNoticeForm::~TPrintNoticeForm() = default;

// Each showing starts again at NoDocument with the kind choice enabled and the action button
// visible, undoing what editTemplate and generate changed.
void TPrintNoticeForm::Prepare()
{
    m_kindGroup->setEnabled(true);
    m_actionBtn->setText(QStringLiteral("编辑模板"));
    m_actionBtn->show();
    m_cancelBtn->setText(QStringLiteral("取消"));
    m_stage = Stage::NoDocument;
}

int TPrintNoticeForm::Execute()
{
    Prepare();
    return exec();
}

void TPrintNoticeForm::act()
{
    // In the Generated stage the button is hidden and act does nothing.
    if (m_stage == Stage::NoDocument)
        editTemplate();
    else if (m_stage == Stage::Template)
        generate();
}

void TPrintNoticeForm::editTemplate()
{
    MessagePrompter& prompter = m_prompter ? *m_prompter : silentPrompter();
    try {
        if (!m_editor) {
            // A factory, when set, builds the editor; a null result becomes an exception, reported
            // below as the editor being unavailable.
            m_editor = m_factory ? m_factory(this) : new TNoticeEditor(this);
            if (!m_editor)
                throw NoticeError(kEditorUnavailable);
            m_editor->SetPrompter(m_prompter);
        }
        m_editor->setWindowTitle(windowTitle());
        m_editor->startTemplate(
            noticeInstructionText(m_addressBtn->isChecked() ? NoticeKind::Address : NoticeKind::Notice));
        m_editor->show();
    } catch (const std::exception&) {
        prompter.showMessage(windowTitle(), kEditorUnavailable, MessageIcon::Warning);
        return;
    }
    // The kind is locked once its instructions are shown, so generate reads the same kind that
    // startTemplate used.
    m_kindGroup->setEnabled(false);
    m_actionBtn->setText(QStringLiteral("生成报表"));
    m_stage = Stage::Template;
    // The dialog is brought back above the editor just shown, so its "生成报表" button stays within
    // reach.
    raise();
    activateWindow();
}

void TPrintNoticeForm::generate()
{
    MessagePrompter& prompter = m_prompter ? *m_prompter : silentPrompter();
    if (!m_editor)
        return;
    const NoticeKind kind = m_addressBtn->isChecked() ? NoticeKind::Address : NoticeKind::Notice;
    const NoticePaging paging = m_samePageBtn->isChecked() ? NoticePaging::SamePage : NoticePaging::NewPage;
    std::unique_ptr<TProgressForm> own;
    // An injected progress reporter is used when present; otherwise a TProgressForm is made here
    // and destroyed on leaving generate.
    ProgressReporter* progress = m_progress;
    if (!progress) {
        own = std::make_unique<TProgressForm>(std::function<bool()>(), this);
        progress = own.get();
    }
    try {
        // Blocks are marked on a clone, so the template in the editor stays as the user left it.
        std::unique_ptr<QTextDocument> marked(m_editor->edit()->document()->clone());
        // With no marked block, or later with no admitted examinee, the stage stays at Template,
        // so the user can change the template or choice and try again.
        if (markNoticeBlocks(*marked) == 0) {
            prompter.showMessage(windowTitle(), kNoNoticeBlocks, MessageIcon::Warning);
            return;
        }
        const std::vector<QStringList> rows
            = admittedForNotices(m_dm.UnivConn(), kind, m_dm.CurrentPCDM, m_dm.CurrentKLDM, m_dm.CurrentJHXZ);
        if (rows.empty()) {
            prompter.showMessage(windowTitle(), kNoAdmittedExaminees, MessageIcon::Warning);
            return;
        }
        auto filled = std::make_unique<QTextDocument>();
        const NoticeMergeOutcome outcome = mergeNotices(*marked, kind, paging, rows, *filled, *progress);
        // The progress window is hidden before the result is shown and the count message appears.
        progress->HideProgress();
        m_editor->showResult(std::move(filled));
        prompter.showMessage(windowTitle(), noticeCountText(outcome.examinees), MessageIcon::Information);
    } catch (const std::exception&) {
        progress->HideProgress();
        prompter.showMessage(windowTitle(), kSimpleTextOnly, MessageIcon::Warning);
        return;
    }
    // From here on only the editor acts: the action button is hidden and "取消" reads "关闭".
    m_stage = Stage::Generated;
    m_actionBtn->hide();
    m_cancelBtn->setText(QStringLiteral("关闭"));
}

void TPrintNoticeForm::done(int result)
{
    // The editor goes with the window (it stands for the word processor asked to quit); a
    // user who keeps a changed template keeps both open.
    if (m_editor) {
        // close() returns false when the editor's closeEvent refuses, for example when the user
        // cancels saving a changed template; the dialog then stays open too.
        if (!m_editor->close())
            return;
        // The editor is deleted by the event loop, and the cleared pointer makes the next
        // editTemplate create a new one.
        m_editor->deleteLater();
        m_editor = nullptr;
    }
    QDialog::done(result);
}

} // namespace zelmar
