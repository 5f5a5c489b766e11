/*
 * Implements the frame shared by the template editors: its actions, menu bar and tool bar, the
 * drop-down button of the current template, the save step, error boxes and closing. A derived
 * editor calls buildFrame before adding its body, then showTemplates whenever its template list or
 * current template changes. The actions call back into the editor's virtual operations. When no
 * prompter is given the frame owns a DetailedModalPrompter, and saveStep is the gate that closing
 * and the editors' switching and creating pass through.
 */
#include "ui/template_editor_frame.h"

#include "common/detailed_message.h"
#include "rules/template_edit_error.h"
#include "ui/new_template_name.h"
#include "ui/template_dialog_set.h"
#include "ui/value_dialog.h"

#include <QAction>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelmar {

QString templateCaption(const QString& code, const QString& name)
{
    // For a code "A01" and a 25-character name this gives "(A01)" followed by the name's first 20
    // characters; a shorter name is kept whole.
    return QLatin1Char('(') + code + QLatin1Char(')') + name.left(20);
}

TemplateEditorFrame::TemplateEditorFrame(
    const QString& title, int helpContext, QWidget* parent, MessagePrompter* prompter)
    : QDialog(parent)
    , m_helpContext(helpContext)
    , m_prompter(prompter)
{
    setWindowTitle(title);
    if (!m_prompter) {
        // The owned prompter is parented to this window and lives in m_ownPrompter as long as the
        // frame, so m_prompter is never null after this point.
        m_ownPrompter = std::make_unique<DetailedModalPrompter>(this);
        m_prompter = m_ownPrompter.get();
    }
    // The lambda reads m_prompter when it runs, so it uses whichever prompter the constructor
    // settled on.
    askNewName = [this](const QStringList& held) { return GetNewMBName(held, this, m_prompter); };
}

TemplateEditorFrame::~TemplateEditorFrame() = default;

void TemplateEditorFrame::buildFrame(QVBoxLayout* layout)
{
    auto* newAction = new QAction(QStringLiteral("新建模板..."), this);
    newAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    connect(newAction, &QAction::triggered, this, [this] { NewTemplate(); });
    auto* saveAction = new QAction(QStringLiteral("保存当前模板..."), this);
    saveAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    connect(saveAction, &QAction::triggered, this, [this] { SaveTemplate(); });
    auto* copyAction = new QAction(QStringLiteral("从当前模板中复制一个新模板..."), this);
    connect(copyAction, &QAction::triggered, this, [this] { CopyTemplate(); });
    auto* deleteAction = new QAction(QStringLiteral("删除"), this);
    connect(deleteAction, &QAction::triggered, this, [this] { DeleteTemplate(); });
    auto* openAction = new QAction(QStringLiteral("打开另一个模板..."), this);
    // The open action has no handler of its own; it is wired further down to pop up the template
    // button's menu.
    openAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    auto* exitAction = new QAction(QStringLiteral("退出"), this);
    connect(exitAction, &QAction::triggered, this, [this] { reject(); });
    auto* helpAction = new QAction(QStringLiteral("帮助"), this);
    connect(helpAction, &QAction::triggered, this, [this] { openHelp(); });

    m_menuBar = new QMenuBar(this);
    QMenu* file = m_menuBar->addMenu(QStringLiteral("文件(&F)"));
    file->addActions({ newAction, saveAction, copyAction, deleteAction });
    file->addSeparator();
    file->addAction(openAction);
    file->addSeparator();
    file->addAction(exitAction);
    m_menuBar->addMenu(QStringLiteral("帮助(&H)"))->addAction(helpAction);
    layout->setMenuBar(m_menuBar);

    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The tool bar's buttons carry short texts; the menu's long ones are their tips.
    const auto button = [bar](QAction* action, const QString& text) {
        // The tool button triggers the menu's action, so both routes run the same handler and the
        // tool tip shows the menu's long text.
        bar->addAction(text, action, &QAction::trigger)->setToolTip(action->text());
    };
    button(newAction, QStringLiteral("新建"));
    button(saveAction, QStringLiteral("保存"));
    button(copyAction, QStringLiteral("复制"));
    button(deleteAction, QStringLiteral("删除"));
    bar->addSeparator();
    m_templateButton = new QToolButton(bar);
    m_templateButton->setObjectName(QStringLiteral("TemplateButton"));
    m_templateButton->setPopupMode(QToolButton::InstantPopup);
    m_templateButton->setToolTip(openAction->text());
    // The menu is parented to the button and is deleted with it.
    m_templateMenu = new TemplateMenu(m_templateButton);
    m_templateButton->setMenu(m_templateMenu);
    bar->addWidget(m_templateButton);
    // Ctrl+O therefore drops down the same list as clicking the button.
    connect(openAction, &QAction::triggered, m_templateButton, &QToolButton::showMenu);
    bar->addSeparator();
    button(exitAction, QStringLiteral("退出"));
    button(helpAction, QStringLiteral("帮助"));
    layout->addWidget(bar);
}

void TemplateEditorFrame::showTemplates(const std::vector<TemplateMenu::Entry>& entries, const QString& currentCaption)
{
    m_templateMenu->setTemplates(entries, [this](const QString& code) { OpenTemplate(code); });
    m_templateButton->setText(currentCaption);
}

bool TemplateEditorFrame::saveStep(bool ask)
{
    // With nothing pending the caller goes on without any question.
    if (!hasPendingChanges())
        return true;
    // Answering no still returns true, so the caller goes on and the edits are dropped by whatever
    // it does next; only a failed or refused save returns false.
    if (ask
        && !m_prompter->confirm(
            windowTitle(), QStringLiteral("当前的模板修改后还未保存\r\n现在保存吗？"), MessageIcon::Question))
        return true;
    return SaveTemplate();
}

void TemplateEditorFrame::showError(const QString& caption, const std::exception& e)
{
    // Only a TemplateEditError carries a separate detail; any other exception shows errorText(e)
    // alone.
    if (const auto* edit = dynamic_cast<const TemplateEditError*>(&e))
        showMessageWithDetail(*m_prompter, caption, edit->text(), edit->detail(), MessageIcon::Error);
    else
        m_prompter->showMessage(caption, errorText(e), MessageIcon::Error);
}

void TemplateEditorFrame::reject()
{
    // A failed or refused save keeps the dialog open.
    if (saveStep(true))
        QDialog::reject();
}

void TemplateEditorFrame::openHelp()
{
    // A host or test can route help through showHelp; otherwise ShowHelpContext opens the topic.
    if (showHelp)
        showHelp(m_helpContext);
    else
        ShowHelpContext(m_helpContext);
}

} // namespace zelmar
