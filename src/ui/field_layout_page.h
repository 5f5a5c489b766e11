#pragma once

// TDualListViewFrame "显示投档单": the page on which the user chooses which examinee fields
// the grid shows and in which order, for the open track or for all tracks, with the two
// display options that belong beside it ("显示各种代号", "自动解压缩 ZIP 或 RAR 格式的报名表、
// 体检表和附加表"). The page is a widget of its own so that an options window can host it;
// until that window exists, TFieldLayoutDialog "选项" shows this page alone.
//
// The lists are views of the core's FieldLayoutEditor: every add, remove and move goes
// through it (a mandatory field is never removed) and the lists are redrawn from it.

#include "session/field_layout.h"
#include "ui/options_form.h"

#include <QDialog>
#include <QWidget>

#include <functional>

class QCheckBox;
class QListWidget;
class QPushButton;

namespace zelmar {

class MessagePrompter;
class TMainDM;

class TDualListViewFrame : public QWidget {
    Q_OBJECT
public:
    explicit TDualListViewFrame(QWidget* parent = nullptr);

    // Fills the lists from the open track's layout; clears "应用于所有批次、科类、计划性质".
    void Init(Database& univ, const QString& pcdm, const QString& kldm, const QString& jhxz);
    // Writes the layout in one transaction; true when the open track's layout changed.
    bool Done(Database& univ, const std::vector<FieldLayoutEditor::GridWidth>& widths, int pixelsPerInch);

    // Editing (buttons, double clicks and drops come here).
    void addSelected(int before = -1);
    void removeSelected();
    void moveSelected(int to);
    void moveUp();
    void moveDown();

    QListWidget* excList() const { return m_exc; }
    QListWidget* incList() const { return m_inc; }
    QCheckBox* applyToAllBox() const { return m_applyToAll; }
    QCheckBox* showCodesBox() const { return m_showCodes; }
    QCheckBox* unpackFormsBox() const { return m_unpackForms; }
    const FieldLayoutEditor& editor() const { return m_editor; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refill(int selectExc, int selectInc);

    FieldLayoutEditor m_editor;
    QListWidget* m_exc = nullptr;
    QListWidget* m_inc = nullptr;
    QCheckBox* m_applyToAll = nullptr;
    QCheckBox* m_showCodes = nullptr;
    QCheckBox* m_unpackForms = nullptr;
};

// "选项" with the field layout page alone. Exec() runs it; on OK the layout and the two
// options are saved and the caller learns what changed.
class TFieldLayoutDialog : public QDialog {
    Q_OBJECT
public:
    struct Outcome {
        bool accepted = false;
        bool layoutChanged = false;
        bool codesChanged = false; // "显示各种代号" changed
    };
    TFieldLayoutDialog(TMainDM& dm, std::vector<FieldLayoutEditor::GridWidth> widths, MessagePrompter* prompter,
        QWidget* parent = nullptr);
    TDualListViewFrame* page() const { return m_page; }
    // Saves like OK does (also for tests).
    Outcome save();
    Outcome Execute();

private:
    TMainDM& m_dm;
    std::vector<FieldLayoutEditor::GridWidth> m_widths;
    MessagePrompter* m_prompter;
    TDualListViewFrame* m_page = nullptr;
};

// The field layout page inside the options window "选项": it takes over the two display boxes
// of the built-in display page; after OK the caller writes the layout (WriteLayout).
class TFieldLayoutOptionsPage : public TOptionsPage {
    Q_OBJECT
public:
    TFieldLayoutOptionsPage(TMainDM& dm, QWidget* parent = nullptr);
    QString Title() const override { return QStringLiteral("显示投档单"); }
    void LoadValues(const TOptionsValues& values) override;
    void StoreValues(TOptionsValues& values) const override;
    TDualListViewFrame* frame() const { return m_frame; }
    // Writes the layout in one transaction; true when the open track's layout changed. A
    // failure is shown ("保存配置参数失败:") and changes nothing.
    bool WriteLayout(const std::vector<FieldLayoutEditor::GridWidth>& widths, MessagePrompter* prompter);

private:
    TMainDM& m_dm;
    TDualListViewFrame* m_frame = nullptr;
};

// Adds the field layout page of the open track to `form`, in place of the display page.
TFieldLayoutOptionsPage* AddFieldLayoutPage(TOptionsForm& form, TMainDM& dm);

} // namespace zelmar
