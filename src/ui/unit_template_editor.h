#pragma once

// TTDDWCSMBEditForm "投档单位参数模板编辑器": the leader edits, creates, copies and deletes
// delivery-unit templates and chooses the units that use the template being edited. The window
// only shows and edits; loading, change detection, saving with the recomputation of baseline
// scores, new, copy and delete are rules/unit_template_edit.h. A save that fails keeps the
// edits on screen. Execute tells the caller whether the track must be reopened.

#include "rules/unit_template_edit.h"
#include "ui/template_dialog_set.h"
#include "ui/template_editor_frame.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;

namespace zelmar {

class TAdminActionForm;
class TMainDM;
class TMBDataModule;
class TemplateDialogs;

class TTDDWCSMBEditForm : public TemplateEditorFrame {
    Q_OBJECT
public:
    // `dialogs`: the expression dialog's provider (the real one when null); `prompter`: the
    // message boxes and questions (the window's own when null).
    TTDDWCSMBEditForm(TMainDM& main, const TMBDataModule& templates, QWidget* parent = nullptr,
        MessagePrompter* prompter = nullptr, TemplateDialogs* dialogs = nullptr);
    ~TTDDWCSMBEditForm() override;

    // Shows the window for the default template; true when anything was saved or deleted.
    bool Execute(bool& ReloadTDDNeeded);
    bool reloadTDDNeeded() const { return m_reloadTDDNeeded; }

    void NewTemplate() override;
    bool SaveTemplate() override;
    void CopyTemplate() override;
    void DeleteTemplate() override;
    bool OpenTemplate(const QString& mbh) override;

    QString CurrentMBH() const { return m_current; }
    TDDWTemplateValues currentValues() const;
    TDDWTemplateChanges pendingChanges() const;
    TDDWTemplateEditor& editor() { return *m_editor; }

    QComboBox* fieldList() const { return m_fieldList; }
    QLineEdit* expressionEdit() const { return m_expression; }
    QPushButton* expressionButton() const { return m_expressionButton; }
    QButtonGroup* baselineKind() const { return m_baselineKind; }
    QButtonGroup* preferenceRule() const { return m_preferenceRule; }
    QButtonGroup* majorRule() const { return m_majorRule; }
    QButtonGroup* rankOrder() const { return m_rankOrder; }
    QComboBox* rankList() const { return m_rankList; }
    QTableWidget* preferenceTable() const { return m_preferenceTable; }
    QTableWidget* majorTable() const { return m_majorTable; }
    QCheckBox* autoAdjustBox() const { return m_autoAdjust; }
    QCheckBox* lowPriorityBox() const { return m_lowPriority; }
    QTreeWidget* unitList() const { return m_units; }
    QGroupBox* preferenceGroup() const { return m_preferenceGroup; }
    QGroupBox* rankGroup() const { return m_rankGroup; }

protected:
    bool hasPendingChanges() const override { return pendingChanges().any(); }

private:
    QWidget* buildBaseline();
    QWidget* buildPreference();
    QWidget* buildRank();
    QWidget* buildMajor();
    QWidget* buildUnits();
    void rebuildTemplateMenu();
    void loadCurrent();
    void showDifferences(QTableWidget* table, int rule, const int* values, int count);
    void readDifferences();
    void fillUnits();
    std::vector<TDDWUnitRow> unitStates() const;

    TMainDM& m_main;
    const TMBDataModule& m_templates;
    std::unique_ptr<TDDWTemplateEditor> m_editor;
    std::unique_ptr<TemplateDialogs> m_ownDialogs;
    TemplateDialogs* m_dialogs;

    QString m_current = QStringLiteral("00000");
    TDDWTemplateValues m_loaded;
    std::vector<TDDWUnitRow> m_unitRows;
    std::array<int, TDDWTemplateValues::kPreferenceSlots> m_zhiYuanJc {};
    std::array<int, TDDWTemplateValues::kMajorSlots> m_zyJc {};
    bool m_reloadTDDNeeded = false;
    bool m_filling = false;

    QButtonGroup* m_baselineKind = nullptr;
    QComboBox* m_fieldList = nullptr;
    QLineEdit* m_expression = nullptr;
    QPushButton* m_expressionButton = nullptr;
    QGroupBox* m_preferenceGroup = nullptr;
    QButtonGroup* m_preferenceRule = nullptr;
    QTableWidget* m_preferenceTable = nullptr;
    QGroupBox* m_rankGroup = nullptr;
    QButtonGroup* m_rankOrder = nullptr;
    QComboBox* m_rankList = nullptr;
    QButtonGroup* m_majorRule = nullptr;
    QTableWidget* m_majorTable = nullptr;
    QCheckBox* m_autoAdjust = nullptr;
    QCheckBox* m_lowPriority = nullptr;
    QTreeWidget* m_units = nullptr;
};

// Registers "编辑投档单位模板..." on the action window: the editor runs modally and the open
// track is reopened when it saved or deleted anything.
void ConnectUnitTemplateEditor(TAdminActionForm& actions, TMainDM& main, const TMBDataModule& templates,
    QWidget* parent, MessagePrompter* prompter);

} // namespace zelmar
