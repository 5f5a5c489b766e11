#pragma once

// TZYCSMBEditForm "专业参数模板编辑器": the leader edits, creates, copies and deletes major
// templates and chooses the majors (plan items) that use the template being edited. The window
// only shows and edits; loading, change detection, the save step with its recomputation, new,
// copy and delete are rules/major_template_edit.h. The extra comparison, the conditions and the
// free condition are chosen through the template dialogs. A save that fails keeps the edits on
// screen. Execute tells the caller whether the track must be reopened.

#include "rules/major_template_edit.h"
#include "rules/template_names.h"
#include "ui/template_dialog_set.h"
#include "ui/template_editor_frame.h"

#include <QAbstractTableModel>

#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;
class QTreeWidget;
class QGroupBox;

namespace zelmar {

class TAdminActionForm;
class TMainDM;
class TMBDataModule;

// "应用于下列选中的专业": every plan item with its check; the default template's own items are
// disabled while it is current.
class MajorPlanItemModel : public QAbstractTableModel {
public:
    explicit MajorPlanItemModel(MajorTemplateEditor& editor, QObject* parent = nullptr);
    void reload();
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    MajorTemplateEditor& m_editor;
};

class TZYCSMBEditForm : public TemplateEditorFrame {
public:
    static constexpr int kHelpContext = 12220;

    // `dialogs`: the condition and expression dialogs (the real ones when null); `prompter`:
    // the message boxes and questions (the window's own when null).
    TZYCSMBEditForm(TMainDM& main, TMBDataModule& templates, QWidget* parent = nullptr,
        MessagePrompter* prompter = nullptr, TemplateDialogs* dialogs = nullptr);
    ~TZYCSMBEditForm() override;

    // Shows the window for the default template; ReloadTDDNeeded tells whether anything was
    // saved or deleted.
    void Execute(bool& ReloadTDDNeeded);
    bool reloadTDDNeeded() const { return m_editor->ReloadTDDNeeded; }

    void NewTemplate() override;
    bool SaveTemplate() override;
    void CopyTemplate() override;
    void DeleteTemplate() override;
    bool OpenTemplate(const QString& mbh) override;
    // The buttons' operations, as the window runs them.
    void EditComparison();
    void AddCondition();
    void ModifyCondition();
    void DeleteCondition();
    void EditFreeCondition();

    MajorTemplateEditor& editor() { return *m_editor; }
    QLineEdit* comparisonText() const { return m_comparison; }
    QTreeWidget* conditionList() const { return m_conditions; }
    QLineEdit* freeConditionEdit() const { return m_free; }
    QListWidget* maskedRankList() const { return m_masked; }
    QGroupBox* maskedRankGroup() const { return m_maskedGroup; }
    QTableView* planItemView() const { return m_items; }
    MajorPlanItemModel* planItemModel() const { return m_itemModel; }
    QPushButton* modifyButton() const { return m_modify; }
    QPushButton* deleteButton() const { return m_delete; }

protected:
    bool hasPendingChanges() const override { return m_editor->Changes().any(); }

private:
    QWidget* buildComparison();
    QWidget* buildConditions();
    QWidget* buildMaskedRanks();
    QWidget* buildPlanItems();
    void rebuildTemplateMenu();
    void showTemplate();
    void showConditions();
    void enableConditionButtons();
    int selectedCondition() const; // catalogue position of the selected row, or -1

    TMainDM& m_main;
    TMBDataModule& m_templates;
    std::unique_ptr<MajorTemplateEditor> m_editor;
    std::unique_ptr<TemplateDialogs> m_ownDialogs;
    TemplateDialogs* m_dialogs;
    bool m_filling = false;

    QLineEdit* m_comparison = nullptr;
    QTreeWidget* m_conditions = nullptr;
    QPushButton* m_modify = nullptr;
    QPushButton* m_delete = nullptr;
    QLineEdit* m_free = nullptr;
    QGroupBox* m_maskedGroup = nullptr;
    QListWidget* m_masked = nullptr;
    QTableView* m_items = nullptr;
    MajorPlanItemModel* m_itemModel = nullptr;
};

// Registers "编辑专业模板..." on the action window: the editor runs modally and the open track
// is reopened when it saved or deleted anything.
void ConnectMajorTemplateEditor(TAdminActionForm& actions, TMainDM& main, TMBDataModule& templates, QWidget* parent,
    MessagePrompter* prompter, std::function<void(int topic)> showHelp = {});

} // namespace zelmar
