#pragma once

// TPrintNoticeForm "打印通知书": admission notices or address labels of the open track as a
// mail merge in an editor of our own.
//
// The window: "选择打印项目" (撰写通知书 / 撰写地址), "形成通知书" (新建一页 / 在本页), the
// action button, "取消" and "帮助". The action button goes through three states:
//   "编辑模板"  opens the editor (TNoticeEditor) with the kind's instruction text selected, so
//               that typing replaces it; the kind can no longer be changed;
//   "生成报表"  fills one block per admitted examinee of the open track into a new document
//               that replaces the template in the editor, then says "共有考生 %d 人。";
//   hidden      the document is made; the cancel button reads "关闭".
// The editor opens and saves templates (HTML), and shows the result to preview, print or
// save as ODT or PDF (and as .docx when the office suite's converter is on the PATH).
// Closing the window closes the editor; when the editor stays open (the user keeps a changed
// template), so does the window.

#include "reports/admission_notices.h"

#include <QDialog>

#include <functional>
#include <memory>

class QGroupBox;
class QPushButton;
class QRadioButton;
class QTextEdit;

namespace zelmar {

class MessagePrompter;
class ProgressReporter;
class TMainDM;

// The editor that stands in for the word processor: a text editor with its own tool buttons.
class TNoticeEditor : public QWidget {
    Q_OBJECT
public:
    explicit TNoticeEditor(QWidget* parent = nullptr);

    QTextEdit* edit() const { return m_edit; }
    // Starts a template: the instruction text, selected.
    void startTemplate(const QString& instruction);
    // Shows a generated document in place of the template (the editor takes it).
    void showResult(std::unique_ptr<QTextDocument> document);
    bool hasResult() const { return m_result; }

    void SetPrompter(MessagePrompter* prompter) { m_prompter = prompter; }
    // Chooses files in place of the file dialogs (tests): gets the dialog's caption and
    // filter, returns the file or an empty text for a cancel.
    using FileChooser = std::function<QString(bool save, const QString& caption, const QString& filter)>;
    void SetFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }

    void openTemplate();
    // False when nothing was saved (no file chosen, or it could not be written).
    bool saveTemplate();
    // Whether the template changed since it was started, opened or saved (a result shown is
    // no template).
    bool templateChanged() const;
    // Saves the document as ODT, PDF or .docx by the chosen name's ending.
    void saveDocument();
    void printPreview();
    void printDocument();

    QPushButton* openTemplateButton() const { return m_openBtn; }
    QPushButton* saveTemplateButton() const { return m_saveTemplateBtn; }
    QPushButton* saveDocumentButton() const { return m_saveBtn; }
    QPushButton* previewButton() const { return m_previewBtn; }
    QPushButton* printButton() const { return m_printBtn; }

protected:
    // A changed template asks "是否保存对通知书模板的修改？" (是/否/取消): 是 saves it first,
    // 取消 (or a save that did not happen) keeps the editor open.
    void closeEvent(QCloseEvent* event) override;

private:
    QString chooseFile(bool save, const QString& caption, const QString& filter);
    void updateButtons();

    QTextEdit* m_edit = nullptr;
    QPushButton* m_openBtn = nullptr;
    QPushButton* m_saveTemplateBtn = nullptr;
    QPushButton* m_previewBtn = nullptr;
    QPushButton* m_printBtn = nullptr;
    QPushButton* m_saveBtn = nullptr;
    MessagePrompter* m_prompter = nullptr;
    FileChooser m_chooser;
    QTextDocument* m_resultDocument = nullptr; // owned (child of this window)
    bool m_result = false;
};

class TPrintNoticeForm : public QDialog {
    Q_OBJECT
public:
    explicit TPrintNoticeForm(TMainDM& dm, QWidget* parent = nullptr);
    ~TPrintNoticeForm() override;

    void SetPrompter(MessagePrompter* prompter) { m_prompter = prompter; }
    // The progress window (default: one of this window's own).
    void SetProgress(ProgressReporter* progress) { m_progress = progress; }
    // Makes the editor (tests may fail it to see the message); default: a TNoticeEditor.
    void SetEditorFactory(std::function<TNoticeEditor*(QWidget* parent)> factory) { m_factory = std::move(factory); }

    // Shows the window modally for the open track.
    int Execute();
    // Resets the window to its first state (Execute does it first).
    void Prepare();

    // For tests.
    QPushButton* actionButton() const { return m_actionBtn; }
    QPushButton* cancelButton() const { return m_cancelBtn; }
    QGroupBox* kindGroup() const { return m_kindGroup; }
    QRadioButton* addressButton() const { return m_addressBtn; }
    QRadioButton* samePageButton() const { return m_samePageBtn; }
    TNoticeEditor* editor() const { return m_editor; }

protected:
    void done(int result) override;

private:
    void act();
    void editTemplate();
    void generate();

    TMainDM& m_dm;
    MessagePrompter* m_prompter = nullptr;
    ProgressReporter* m_progress = nullptr;
    std::function<TNoticeEditor*(QWidget*)> m_factory;
    QGroupBox* m_kindGroup = nullptr;
    QRadioButton* m_noticeBtn = nullptr;
    QRadioButton* m_addressBtn = nullptr;
    QRadioButton* m_newPageBtn = nullptr;
    QRadioButton* m_samePageBtn = nullptr;
    QPushButton* m_actionBtn = nullptr;
    QPushButton* m_cancelBtn = nullptr;
    TNoticeEditor* m_editor = nullptr;
    enum class Stage { NoDocument, Template, Generated } m_stage = Stage::NoDocument;
};

} // namespace zelmar
