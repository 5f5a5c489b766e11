#pragma once

// The frame the two template editors share: the menu bar "文件(&F)"/"帮助(&H)" and the tool
// bar with the same operations ("新建", "保存", "复制", "删除", "退出", "帮助"), the drop-down
// button of the current template with the list of templates (Ctrl+O), the save step with its
// question "当前的模板修改后还未保存\r\n现在保存吗？" before switching, creating or closing,
// and the error boxes with the compiler's reason under the editor's text. Each editor
// supplies its operations and tells whether it holds unsaved changes.

#include "rules/template_names.h"
#include "ui/template_menu.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QMenuBar;
class QToolButton;
class QVBoxLayout;

namespace zelmar {

class MessagePrompter;

class TemplateEditorFrame : public QDialog {
public:
    ~TemplateEditorFrame() override;

    // The operations of the menu and the tool bar.
    virtual void NewTemplate() = 0;
    virtual bool SaveTemplate() = 0; // false when the save failed or was refused
    virtual void CopyTemplate() = 0;
    virtual void DeleteTemplate() = 0;
    // Switches to another template after the save step; false when it stays.
    virtual bool OpenTemplate(const QString& mbh) = 0;

    // Closing ("退出", Esc, the close box): allowed only when the save step allows it.
    void reject() override;

    // Asks the code and name of a new template (GetNewMBName unless a test replaces it).
    std::function<std::optional<NewTemplateName>(const QStringList& heldCodes)> askNewName;
    // Shows a help topic (the help file's own viewer when empty).
    std::function<void(int topic)> showHelp;

    QMenuBar* menuBar() const { return m_menuBar; }
    QToolButton* templateButton() const { return m_templateButton; }
    TemplateMenu* templateMenu() const { return m_templateMenu; }

protected:
    // `prompter`: the message boxes and questions (the window's own when null).
    TemplateEditorFrame(const QString& title, int helpContext, QWidget* parent, MessagePrompter* prompter);

    // Puts the menu bar and the tool bar on top of `layout`; call before adding the body.
    void buildFrame(QVBoxLayout* layout);
    // Refills the template list and shows the current template's caption on its button.
    void showTemplates(const std::vector<TemplateMenu::Entry>& entries, const QString& currentCaption);
    // The save step: nothing to do without changes; asks first when `ask` ("否" goes on
    // without saving); false when the operation that called it must stop.
    bool saveStep(bool ask);
    virtual bool hasPendingChanges() const = 0;
    // An operation's failure: the editor's text with its reason under it, or the engine's text.
    void showError(const QString& caption, const std::exception& e);
    MessagePrompter& prompter() const { return *m_prompter; }

private:
    void openHelp();

    int m_helpContext;
    std::unique_ptr<MessagePrompter> m_ownPrompter;
    MessagePrompter* m_prompter;
    QMenuBar* m_menuBar = nullptr;
    QToolButton* m_templateButton = nullptr;
    TemplateMenu* m_templateMenu = nullptr;
};

// "(code)name" with the first 20 characters of the name, as the template list shows it.
QString templateCaption(const QString& code, const QString& name);

} // namespace zelmar
